// The router against three HTTPS origins on loopback: choosing by health probes, moving on
// from failing origins, and dropping an origin only for failures that are the origin's.
#include "routing/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <latch>

#include "routing/https_origin.h"

namespace vimo::routing {
namespace {

using namespace std::chrono_literals;
using test::HealthAnswer;
using test::HttpsOrigin;
using ::testing::HasSubstr;

const test::TestCA& CA() {
  static const test::TestCA ca = [] {
    // An origin still writing to a connection the client dropped must not end the tests.
    std::signal(SIGPIPE, SIG_IGN);
    return test::TestCA();
  }();
  return ca;
}

HealthAnswer Says(std::string body, int status = 200) {
  HealthAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}
HealthAnswer RedirectsTo(std::string path) {
  HealthAnswer answer;
  answer.location = std::move(path);
  return answer;
}
HealthAnswer Held() {
  HealthAnswer answer;
  answer.held = true;
  return answer;
}
const HealthAnswer kUnhealthy = Says(R"({"ok":false})");

net::Request Get(const std::string& url, const Context& ctx = Context::Background()) {
  net::Request request;
  request.url = url;
  request.ctx = ctx;
  return request;
}

struct Answer {
  int status = 0;
  std::string body;
};

class RouterTest : public ::testing::Test {
 protected:
  // Handshakes under a sanitizer can take longer than the product's choice allows.
  RouterTest() { build({.choiceDeadline = 60s}); }
  void build(const Timings& timings) {
    auto routed = Client(
        [this](const std::string& origin) {
          std::lock_guard lock(mu_);
          changes_.push_back(origin);
        },
        Origins{{origins_[0].address(), origins_[1].address(), origins_[2].address()},
                "https://localhost:" + std::to_string(general_.port())},
        {.extraCaFile = CA().caFile()}, timings);
    client_ = routed.client;
    router_ = routed.router;
  }
  ~RouterTest() override {
    gate_.open();
    probes_.release();
  }

  std::string api(const std::string& path) const { return "https://localhost:" + std::to_string(general_.port()) + path; }

  Result<Answer> fetch(const std::string& url, const std::string& method = "GET") {
    net::Request request = Get(url);
    request.method = method;
    if (method == "POST") request.body = "{}";
    auto response = client_.send(std::move(request));
    if (!response) return Fail(response.error());
    auto body = net::ReadAtMost(*(*response)->body, 1 << 21);
    if (!body) return Fail(body.error());
    return Answer{(*response)->status, body->data};
  }

  // Makes a first request and returns the origin that answered it. Every later choice
  // leaves one origin out, so its probes come in twos.
  HttpsOrigin& settle() {
    probes_.holdInGroups(3);
    auto answer = fetch(api("/v1/who"));
    probes_.holdInGroups(2);
    EXPECT_TRUE(answer) << answer.error().message();
    return named(answer ? answer->body : "");
  }
  HttpsOrigin& named(const std::string& name) {
    for (auto& o : origins_)
      if (o.name() == name) return o;
    ADD_FAILURE() << "no origin " << name;
    return origins_[0];
  }
  std::vector<int> healthHits() const {
    return {origins_[0].healthHits(), origins_[1].healthHits(), origins_[2].healthHits()};
  }
  // Health hits expected after one more probe batch that leaves `out` out.
  std::vector<int> afterBatch(std::vector<int> hits, const HttpsOrigin& out) const {
    for (int i = 0; i < 3; ++i)
      if (&origins_[i] != &out) ++hits[i];
    return hits;
  }
  std::vector<std::string> changes() {
    std::lock_guard lock(mu_);
    return changes_;
  }

  test::Gate gate_;
  test::ProbeGroups probes_;
  HttpsOrigin origins_[3] = {{CA(), "1", gate_, probes_}, {CA(), "2", gate_, probes_}, {CA(), "3", gate_, probes_}};
  // Listens on the general origin's port, which routed requests must never reach.
  HttpsOrigin general_{CA(), "general", gate_, probes_};
  net::Client client_{nullptr, nullptr};
  std::shared_ptr<Router> router_;
  std::mutex mu_;
  std::vector<std::string> changes_;
};

TEST_F(RouterTest, FirstOriginToAnswerWinsWhateverItsPlace) {
  probes_.holdInGroups(3);
  origins_[0].answerHealth(Held());
  origins_[1].answerHealth(Held());

  auto answer = fetch(api("/v1/who?x=1"));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->body, "3");
  EXPECT_EQ(healthHits(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(changes(), std::vector<std::string>{origins_[2].address()});
  auto probe = origins_[2].lastHealthHeaders();
  EXPECT_EQ(httplib::detail::get_header_value(probe, "Accept", 0, ""), std::string("application/json"));
  EXPECT_EQ(httplib::detail::get_header_value(probe, "Cache-Control", 0, ""), std::string("no-cache, no-store"));
  EXPECT_EQ(router_->CurrentURL(api("/v1/who?x=1")), origins_[2].address() + "/v1/who?x=1");

  // The active origin now serves the general address and the other origins' own addresses.
  for (const auto& url : {api("/v1/who"), origins_[0].address() + "/v1/who"}) {
    auto again = fetch(url);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->body, "3");
  }
  EXPECT_EQ(healthHits(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(general_.whoHits() + general_.healthHits(), 0);
}

TEST_F(RouterTest, AddressesOutsideTheAPIPassThroughUnprobed) {
  const struct {
    std::string url, answeredBy;
  } cases[] = {
      {"https://localhost:" + std::to_string(origins_[0].port()) + "/v1/who", "1"},
      {"https://LOCALHOST:" + std::to_string(general_.port()) + "/v1/who", "general"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = fetch(c.url);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->body, c.answeredBy);
    EXPECT_EQ(router_->CurrentURL(c.url), c.url);
  }
  EXPECT_EQ(healthHits(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(general_.healthHits(), 0);
  EXPECT_TRUE(changes().empty());
}

struct StatusCase {
  int status;
  bool movesOn;
};

class StatusTest : public RouterTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, OnlyGatewayFailuresMoveARequestOn) {
  HttpsOrigin& first = settle();
  const auto hits = healthHits();
  first.answerWho(GetParam().status);

  auto answer = fetch(api("/v1/who"));
  ASSERT_TRUE(answer) << answer.error().message();
  if (GetParam().movesOn) {
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body, first.name());
    EXPECT_EQ(healthHits(), afterBatch(hits, first));
    EXPECT_EQ(changes().size(), 2u);
  } else {
    EXPECT_EQ(answer->status, GetParam().status);
    EXPECT_EQ(answer->body, first.name());
    EXPECT_EQ(healthHits(), hits);
    EXPECT_EQ(changes().size(), 1u);
  }
  EXPECT_EQ(first.whoHits(), 2);
}

INSTANTIATE_TEST_SUITE_P(Router, StatusTest,
                         ::testing::Values(StatusCase{502, true}, StatusCase{503, true}, StatusCase{504, true},
                                           StatusCase{500, false}, StatusCase{501, false}, StatusCase{404, false},
                                           StatusCase{429, false}),
                         [](const auto& info) { return "HTTP" + std::to_string(info.param.status); });

TEST_F(RouterTest, RepeatedRequestFailingAgainReturnsTheFailure) {
  HttpsOrigin& first = settle();
  auto hits = healthHits();
  for (auto& o : origins_) o.answerWho(503);

  auto answer = fetch(api("/v1/who"));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 503);
  HttpsOrigin& second = named(answer->body);
  EXPECT_NE(&second, &first);
  // Two attempts, each followed by a choice that leaves its origin out.
  EXPECT_EQ(healthHits(), afterBatch(afterBatch(hits, first), second));
  int attempts = 0;
  for (auto& o : origins_) attempts += o.whoHits();
  EXPECT_EQ(attempts, 3);
  EXPECT_NE(router_->CurrentURL(api("/v1/who")), second.address() + "/v1/who");
}

TEST_F(RouterTest, RequestWithBodyIsNotRepeatedButTheNextOneMovesOn) {
  HttpsOrigin& first = settle();
  auto hits = healthHits();
  first.answerWho(502);

  auto answer = fetch(api("/v1/who"), "POST");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 502);
  EXPECT_EQ(answer->body, first.name());
  EXPECT_EQ(first.whoHits(), 2);
  hits = afterBatch(hits, first);
  EXPECT_EQ(healthHits(), hits);

  auto next = fetch(api("/v1/who"));
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->status, 200);
  EXPECT_NE(next->body, first.name());
  EXPECT_EQ(first.whoHits(), 2);
  EXPECT_EQ(healthHits(), hits);
}

TEST_F(RouterTest, NoHealthyOriginFailsAndTheNextRequestProbesAgain) {
  for (auto& o : origins_) o.answerHealth(kUnhealthy);
  for (int round = 1; round <= 2; ++round) {
    auto answer = fetch(api("/v1/who"));
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().message(), HasSubstr("没有可用的 API 线路"));
    EXPECT_EQ(healthHits(), (std::vector<int>{round, round, round}));
  }
  EXPECT_TRUE(changes().empty());
}

TEST_F(RouterTest, ChoiceEndsAtItsDeadline) {
  for (auto& o : origins_) o.answerHealth(Held());
  build({.choiceDeadline = 200ms});
  auto answer = fetch(api("/v1/who"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is(errors::ContextDeadlineExceeded())) << answer.error().message();
  EXPECT_THAT(answer.error().message(), HasSubstr("context deadline exceeded"));
}

TEST_F(RouterTest, ConcurrentFailuresOnOneOriginShareOneChoice) {
  HttpsOrigin& first = settle();
  const auto hits = healthHits();
  // All three requests reach the failing origin before any of them gets its answer.
  std::latch together(3);
  first.gatherWho(&together);
  first.answerWho(503);

  std::vector<std::future<Result<Answer>>> requests;
  for (int i = 0; i < 3; ++i) requests.push_back(std::async(std::launch::async, [&] { return fetch(api("/v1/who")); }));
  std::string movedTo;
  for (auto& r : requests) {
    auto answer = r.get();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body, first.name());
    if (movedTo.empty()) movedTo = answer->body;
    EXPECT_EQ(answer->body, movedTo);
  }
  EXPECT_EQ(healthHits(), afterBatch(hits, first));
  EXPECT_EQ(changes().size(), 2u);
}

struct HealthCase {
  std::string name;
  HealthAnswer answer;
  bool healthy;
};

class HealthTest : public RouterTest, public ::testing::WithParamInterface<HealthCase> {};

TEST_P(HealthTest, OnlyAnOkObjectIsHealthy) {
  origins_[0].answerHealth(GetParam().answer);
  origins_[1].answerHealth(kUnhealthy);
  origins_[2].answerHealth(kUnhealthy);
  auto answer = fetch(api("/v1/who"));
  if (GetParam().healthy) {
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->body, "1");
  } else {
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().message(), HasSubstr("没有可用的 API 线路"));
  }
}

const std::string kPadding(9000, ' ');

INSTANTIATE_TEST_SUITE_P(
    Router, HealthTest,
    ::testing::Values(HealthCase{"OkTrue", {}, true},
                      HealthCase{"FirstValueOnly", Says(R"({"ok":true} {"ok":false})"), true},
                      HealthCase{"WhitespaceBeyondTheLimit", Says(R"({"ok":true})" + kPadding), true},
                      HealthCase{"OkFalse", kUnhealthy, false},
                      HealthCase{"OkAsText", Says(R"({"ok":"true"})"), false},
                      HealthCase{"OkMissing", Says("{}"), false},
                      HealthCase{"NotAnObject", Says(R"([{"ok":true}])"), false},
                      HealthCase{"Malformed", Says(R"({"ok":tru)"), false},
                      HealthCase{"Empty", Says(""), false},
                      HealthCase{"OverTheLimit", Says(R"({"pad":")" + kPadding + R"(","ok":true})"), false},
                      HealthCase{"ServerError", Says(R"({"ok":true})", 500), false},
                      HealthCase{"NoContent", Says("", 204), false},
                      HealthCase{"Redirect", RedirectsTo("/healthy"), false}),
    [](const auto& info) { return info.param.name; });

// What a request does on the active origin, and whether that should drop the origin.
struct DropCase {
  std::string name;
  std::function<void(const net::Client& client, const std::string& apiBase)> act;
  bool drops;
};

class DropTest : public RouterTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTest, OnlyTheOriginsOwnFailuresDropIt) {
  HttpsOrigin& first = settle();
  auto hits = healthHits();
  GetParam().act(client_, api(""));

  auto answer = fetch(api("/v1/who"));
  ASSERT_TRUE(answer) << answer.error().message();
  if (GetParam().drops) {
    EXPECT_NE(answer->body, first.name());
    EXPECT_EQ(healthHits(), afterBatch(hits, first));
  } else {
    EXPECT_EQ(answer->body, first.name());
    EXPECT_EQ(healthHits(), hits);
  }
}

void ReadSome(net::Body& body) {
  char buf[1000];
  auto n = body.read(buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_GT(*n, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Router, DropTest,
    ::testing::Values(
        DropCase{"BodyBreaksOff",
                 [](const net::Client& client, const std::string& api) {
                   auto response = client.send(Get(api + "/v1/broken"));
                   ASSERT_TRUE(response) << response.error().message();
                   EXPECT_FALSE(net::ReadAtMost(*(*response)->body, 1 << 20));
                 },
                 true},
        DropCase{"RequestDeadlinePasses",
                 [](const net::Client& client, const std::string& api) {
                   auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
                   auto response = client.send(Get(api + "/v1/stall", ctx));
                   ASSERT_FALSE(response);
                   EXPECT_TRUE(response.error().is(errors::ContextDeadlineExceeded())) << response.error().message();
                 },
                 true},
        DropCase{"CallerClosesEarly",
                 [](const net::Client& client, const std::string& api) {
                   auto response = client.send(Get(api + "/v1/big"));
                   ASSERT_TRUE(response) << response.error().message();
                   ReadSome(*(*response)->body);
                   EXPECT_FALSE((*response)->body->close());
                   char buf[10];
                   EXPECT_FALSE((*response)->body->read(buf, sizeof buf));
                 },
                 false},
        DropCase{"CallerCancels",
                 [](const net::Client& client, const std::string& api) {
                   auto [ctx, cancel] = WithCancel(Context::Background());
                   auto response = client.send(Get(api + "/v1/big", ctx));
                   ASSERT_TRUE(response) << response.error().message();
                   ReadSome(*(*response)->body);
                   cancel();
                   auto rest = net::ReadAtMost(*(*response)->body, 1 << 21);
                   ASSERT_FALSE(rest);
                   EXPECT_TRUE(rest.error().is(errors::ContextCanceled())) << rest.error().message();
                 },
                 false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vimo::routing
