#include "tools/api-server/command_line.h"

#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include "tools/api-server/url_prefix.h"

namespace vimo::api_server {
namespace {

// The lines of the fault kinds go between the two parts, indented under the option texts.
constexpr std::string_view kUsageHead = R"(usage: api-server [options]

Serves the release manifest (/config), packages (/packages/), installer web files
(/installer/) and /healthz, for development, demos and tests.

  --listen HOST:PORT   address to listen on (default 127.0.0.1:8080; port 0 picks a free
                       one); "listening on URL" is printed once ready
  --tls-cert FILE      serve HTTPS with this certificate (PEM); needs --tls-key
  --tls-key FILE       private key (PEM) of the certificate
  --origin URL         prefix of manifest addresses (default: where it listens)
  --packages DIR       folder of <name>-<major>.<minor>.<build>.msi packages
  --installer DIR      folder served under /installer/
  --mirror URL         also list URL/packages/<file> in the manifest (repeatable)
  --fault RULE         inject a fault (repeatable), RULE = PATH-PREFIX:KIND[=VALUE];
                       PATH-PREFIX "*" matches every path; for each kind the first
                       matching rule applies; a body cut short keeps the headers of
                       the whole, as a connection that fails does. KIND is one of
)";
constexpr std::string_view kUsageTail = R"(  --quiet              no request log on stderr
  --help               show this text
)";
constexpr std::string_view kFaultKindIndent = "                         ";

Result<std::pair<std::string, int>> ParseListen(const std::string& text) {
  auto fail = [&] { return Fail("--listen \"" + text + "\": expected HOST:PORT"); };
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return fail();
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto portText = std::string_view(text).substr(colon + 1);
  int port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (host.empty() || portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port < 0 || port > 65535)
    return fail();
  return std::pair{host, port};
}

// Applies the value of one option; the error names what is wrong with it.
using Setter = Error (*)(ApiServerOptions&, const std::string&);

Error SetListen(ApiServerOptions& o, const std::string& v) {
  auto listen = ParseListen(v);
  if (!listen) return listen.error();
  std::tie(o.host, o.port) = *listen;
  return {};
}

Error SetOrigin(ApiServerOptions& o, const std::string& v) {
  auto prefix = NormalizeUrlPrefix(v);
  if (!prefix) return Error::Wrap("--origin", prefix.error());
  o.origin = *prefix;
  return {};
}

Error AddMirror(ApiServerOptions& o, const std::string& v) {
  auto prefix = NormalizeUrlPrefix(v);
  if (!prefix) return Error::Wrap("--mirror", prefix.error());
  o.mirrors.push_back(*prefix);
  return {};
}

Error AddFault(ApiServerOptions& o, const std::string& v) {
  auto fault = ParseFault(v);
  if (!fault) return fault.error();
  o.faults.push_back(*fault);
  return {};
}

const std::map<std::string, Setter, std::less<>> kValued = {
    {"--listen", SetListen},
    {"--tls-cert", [](ApiServerOptions& o, const std::string& v) { o.tlsCert = v; return Error(); }},
    {"--tls-key", [](ApiServerOptions& o, const std::string& v) { o.tlsKey = v; return Error(); }},
    {"--origin", SetOrigin},
    {"--packages", [](ApiServerOptions& o, const std::string& v) { o.packagesDir = v; return Error(); }},
    {"--installer", [](ApiServerOptions& o, const std::string& v) { o.installerDir = v; return Error(); }},
    {"--mirror", AddMirror},
    {"--fault", AddFault},
};

}  // namespace

std::string Usage() {
  return std::string(kUsageHead) + FaultKindsUsage(kFaultKindIndent) + std::string(kUsageTail);
}

Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "--help" || name == "--quiet") {
      if (value) return Fail(name + " takes no value");
      (name == "--help" ? cl.help : cl.options.quiet) = true;
      continue;
    }
    auto setter = kValued.find(name);
    if (setter == kValued.end()) return Fail("unknown option \"" + name + "\"");
    if (!value) {
      if (i + 1 >= args.size()) return Fail(name + " needs a value");
      value = args[++i];
    }
    if (auto err = setter->second(cl.options, *value)) return Fail(err);
  }
  if (cl.options.tlsCert.empty() != cl.options.tlsKey.empty()) return Fail("--tls-cert and --tls-key go together");
  return cl;
}

}  // namespace vimo::api_server
