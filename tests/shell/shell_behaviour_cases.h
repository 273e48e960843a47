// What the shell's window does the same on every backend, as tables of cases over the window
// tests' program (shell_test_program.h). Each backend's window test sends the cases through
// its own driver (Linux: the page's own script over the automation channel; Windows: the
// fake runtime's page) and checks what came back with the checks here.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/local_origin.h"

namespace vimo::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One request of the page to the local origin and the answer the handler gives.
struct PageRequestCase {
  std::string name;
  std::string method;
  std::string target;   // path and query, as the page asks for it
  HeaderPairs headers;  // the page's own request headers
  int status;
  HeaderPairs answerHeaders;        // expected; names in lower case
  std::optional<std::string> body;  // the exact body, when given
  nlohmann::json echo;              // else the members the /echo page's JSON body must have
};

inline std::vector<PageRequestCase> PageRequestCases() {
  using nlohmann::json;
  return {
      {"status and headers", "GET", "/status", {}, 418,
       {{"x-test", "teapot"}, {"content-type", "text/plain"},
        {"content-security-policy", "frame-src 'self'; child-src 'self'"}},
       "short and stout", nullptr},
      {"raw path, query and headers", "GET", "/a%20b/echo?x=1%202&y", {{"X-Probe", "probe value"}}, 200,
       {{"content-type", "application/json"}, {"x-method", "GET"}}, std::nullopt,
       json{{"method", "GET"}, {"path", "/a b/echo"}, {"rawPath", "/a%20b/echo"}, {"rawQuery", "x=1%202&y"},
            {"probe", "probe value"}}},
      {"plain path", "GET", "/echo", {}, 200, {{"x-method", "GET"}}, std::nullopt,
       json{{"path", "/echo"}, {"rawPath", ""}, {"rawQuery", ""}, {"probe", ""}}},
      {"HEAD", "HEAD", "/echo", {}, 200, {{"x-method", "HEAD"}}, "", nullptr},
      {"missing page", "GET", "/missing", {}, 404, {}, "", nullptr},
  };
}

// Header text "Name: value" lines (CRLF or LF) as a map with lower-case names.
inline std::map<std::string, std::string> HeaderMap(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      std::size_t v = line.find_first_not_of(' ', colon + 1);
      out[name] = v == std::string::npos ? "" : line.substr(v);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The answer a backend got for `c`; `headers` holds at least the expected names (lower case).
inline void ExpectPageAnswer(const PageRequestCase& c, int status, const std::map<std::string, std::string>& headers,
                             const std::string& body) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(status, c.status);
  for (const auto& [name, value] : c.answerHeaders) {
    auto it = headers.find(name);
    EXPECT_EQ(it == headers.end() ? "(none)" : it->second, value) << name;
  }
  if (c.body) {
    EXPECT_EQ(body, *c.body);
  }
  if (!c.echo.is_null()) {
    auto got = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(got.is_object()) << body;
    for (const auto& [key, value] : c.echo.items()) EXPECT_EQ(got.value(key, nlohmann::json()), value) << key;
  }
}

// Page requests made at once, and the bodies that prove their handlers ran side by side:
// each handler waits (bounded) for the others, so a backend that ran them one at a time
// answers "alone" or "stalled" instead of hanging.
struct ConcurrentRequestsCase {
  std::string name;
  std::vector<std::string> targets;
  std::vector<std::string> bodies;  // in the order of `targets`
};

inline std::vector<ConcurrentRequestsCase> ConcurrentRequestsCases() {
  const std::string together = "/together?group=four&n=4";
  return {
      {"four handlers at once", {together, together, together, together},
       {"together", "together", "together", "together"}},
      {"a slow page does not hold a quick one", {"/slow", "/quick"}, {"after quick", "quick"}},
  };
}

// A call of the page to a bound operation and its outcome.
struct BindingCallCase {
  std::string name;
  std::string binding;
  nlohmann::json args;  // an array
  nlohmann::json result;    // expected result, when `error` is empty
  std::string error;        // expected message
  bool errorPrefix = false;  // `error` is only the message's beginning
};

inline std::vector<BindingCallCase> BindingCallCases() {
  using nlohmann::json;
  const json mixed = json::parse(R"([1, "two", {"three": [3]}, null, true])");
  return {
      {"result is the value", "Echo", mixed, mixed, "", false},
      {"no arguments", "Echo", json::array(), json::array(), "", false},
      {"a failure rejects with its message", "Fail", json::array({"Service refused: busy · 忙"}), nullptr,
       "Service refused: busy · 忙", false},
      // The operation throws on what the page sent: the call fails, the program goes on.
      {"an operation that throws", "Fail", json::array(), nullptr, "Fail: ", true},
      {"still answering", "Echo", json::array({"still here"}), json::array({"still here"}), "", false},
  };
}

// `answer` is {"result": ...} or {"error": "..."}.
inline void ExpectCallAnswer(const BindingCallCase& c, const nlohmann::json& answer) {
  SCOPED_TRACE(c.name);
  if (c.error.empty()) {
    EXPECT_EQ(answer, nlohmann::json({{"result", c.result}}));
    return;
  }
  ASSERT_TRUE(answer.contains("error")) << answer;
  const std::string message = answer["error"].get<std::string>();
  if (c.errorPrefix) {
    EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
  } else {
    EXPECT_EQ(message, c.error);
  }
}

// An address the window must not load, written for the backend's own origin: each is turned
// away in turn, and the page stays on the origin.
struct RefusedNavigationCase {
  std::string name;
  std::string address;
};

inline std::vector<RefusedNavigationCase> RefusedNavigationCases(const shell::LocalOrigin& origin) {
  const std::string scheme(origin.scheme), host(origin.host);
  return {
      {"another origin", "https://example.com/"},
      {"a host that begins like the origin's", scheme + "://" + host + ".example.com/"},
      {"the origin's host with a port", scheme + "://" + host + ":8443/"},
      {"the origin's host with a user", scheme + "://user@" + host + "/"},
      {"the origin's host on plain http", "http://" + host + "/"},
  };
}

}  // namespace vimo::test
