// The Linux transport: libcurl, one exchange per call, redirects left to the client.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/outside_text.h"
#include "net/ca_bundle_openssl.h"
#include "net/curl_exchange_linux.h"
#include "net/curl_multi_pool_linux.h"
#include "net/curl_share_linux.h"
#include "net/field_syntax.h"
#include "net/transport_settings.h"

namespace vimo::net {
namespace {

// Larger than curl's default of 16 KiB, for throughput; it also bounds the chunk an
// exchange holds.
constexpr long kBufferSize = 128 * 1024;

// What the requests of one transport share. A response body keeps it alive, as its handles
// depend on it, even after the transport is gone.
struct TransportState {
  explicit TransportState(const TransportSettings& s)
      : settings(s),
        pool(std::make_shared<CurlMultiPool>(
            s.maxIdleConnections > 0 ? static_cast<std::size_t>(s.maxIdleConnections) : SIZE_MAX,
            s.idleConnectionTimeout.count() > 0 ? CurlMultiPool::Clock::duration(s.idleConnectionTimeout)
                                                : CurlMultiPool::Clock::duration::max())) {
    if (s.extraCaFile.empty()) return;
    // Read once; a bundle that cannot be used fails every request rather than quietly
    // trusting less than asked.
    if (auto bundle = CaBundle::Load(s.extraCaFile))
      extraCa = std::move(*bundle);
    else
      extraCaError = bundle.error();
  }

  TransportSettings settings;
  CurlShare share;
  std::shared_ptr<CurlMultiPool> pool;  // after `share`: idle connections close before it goes
  std::shared_ptr<const CaBundle> extraCa;
  Error extraCaError;
};

// The request's header lines as curl takes them ("Name;" sends an empty value, "Name:"
// suppresses one curl would add), or why the request cannot be sent.
Result<std::vector<std::string>> HeaderLines(const Request& r) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : r.headers.fields()) {
    if (!IsToken(name) || !IsFieldValue(value)) return Fail("invalid header field " + QuoteOutside(name));
    if (!r.host.empty() && SameFieldName(name, "Host")) continue;
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!r.host.empty()) {
    if (!IsFieldValue(r.host)) return Fail("invalid Host " + QuoteOutside(r.host));
    lines.push_back("Host: " + r.host);
  }
  // curl's own defaults, which this client does not send unless asked to.
  if (!r.headers.has("Accept")) lines.emplace_back("Accept:");
  if (r.body) {
    if (!r.headers.has("Content-Type")) lines.emplace_back("Content-Type:");
    if (!r.headers.has("Expect")) lines.emplace_back("Expect:");
  }
  return lines;
}

// Connections are reused per origin and route.
std::string OriginKey(const Url& url, const std::string& proxy) {
  std::string host = url.hostname();
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string port = url.port();
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  return url.scheme + "://" + host + ":" + port + (proxy.empty() ? "" : " via " + proxy);
}

long Seconds(std::chrono::milliseconds d) {
  return static_cast<long>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(d).count()));
}

CURLcode AddExtraCa(CURL*, void* sslCtx, void* bundle) {
  return static_cast<const CaBundle*>(bundle)->addTo(static_cast<SSL_CTX*>(sslCtx)) ? CURLE_OK
                                                                                    : CURLE_SSL_CACERT_BADFILE;
}

// Sets curl options, remembering the first failure.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class T>
  void set(CURLoption option, T value) {
    CURLcode rc = curl_easy_setopt(easy_, option, value);
    if (result_ == CURLE_OK) result_ = rc;
  }
  CURLcode result() const { return result_; }

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

CURLcode Configure(CURL* easy, const TransportState& state, const Request& r, const Url& url,
                   const std::string& proxy) {
  const TransportSettings& s = state.settings;
  Options o(easy);
  o.set(CURLOPT_URL, r.url.c_str());
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_FOLLOWLOCATION, 0L);
  o.set(CURLOPT_PATH_AS_IS, 1L);
  o.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);  // bodies arrive as sent
  o.set(CURLOPT_SHARE, state.share.get());
  o.set(CURLOPT_BUFFERSIZE, kBufferSize);
  o.set(CURLOPT_HTTP_VERSION, url.scheme == "https" ? long{CURL_HTTP_VERSION_2TLS} : long{CURL_HTTP_VERSION_1_1});
  // Always explicit, so that curl never consults the environment on its own.
  o.set(CURLOPT_PROXY, proxy.c_str());
  o.set(CURLOPT_NOPROXY, "");
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (r.body) {
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    o.set(CURLOPT_COPYPOSTFIELDS, r.body->c_str());
  }
  if (r.method == "HEAD")
    o.set(CURLOPT_NOBODY, 1L);
  else if (r.method != (r.body ? "POST" : "GET"))
    o.set(CURLOPT_CUSTOMREQUEST, r.method.c_str());

  if (s.keepAliveInterval.count() > 0) {
    o.set(CURLOPT_TCP_KEEPALIVE, 1L);
    o.set(CURLOPT_TCP_KEEPIDLE, Seconds(s.keepAliveInterval));
    o.set(CURLOPT_TCP_KEEPINTVL, Seconds(s.keepAliveInterval));
  }
  o.set(CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(s.expectContinueTimeout.count()));
  if (s.idleConnectionTimeout.count() > 0) o.set(CURLOPT_MAXAGE_CONN, Seconds(s.idleConnectionTimeout));
  if (state.extraCa) {
    o.set(CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
    o.set(CURLOPT_SSL_CTX_DATA, const_cast<CaBundle*>(state.extraCa.get()));
  }
  return o.result();
}

class CurlBody final : public Body {
 public:
  CurlBody(std::shared_ptr<const TransportState> state, std::unique_ptr<CurlExchange> exchange)
      : state_(std::move(state)), exchange_(std::move(exchange)) {}

  Result<std::size_t> read(char* buf, std::size_t len) override {
    if (!exchange_) return Fail("read on closed response body");
    return exchange_->read(buf, len);
  }

  Error close() override {
    exchange_.reset();
    return {};
  }

 private:
  std::shared_ptr<const TransportState> state_;  // declared first: outlives the exchange
  std::unique_ptr<CurlExchange> exchange_;
};

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const TransportSettings& settings) : state_(std::make_shared<TransportState>(settings)) {}

  Result<ResponsePtr> RoundTrip(const Request& request) override {
    if (Error e = request.ctx.err()) return Fail(e);
    if (state_->extraCaError) return Fail(state_->extraCaError);
    auto url = Url::Parse(request.url);
    if (!url) return Fail(url.error());
    if (url->scheme != "http" && url->scheme != "https")
      return Fail("unsupported protocol scheme " + QuoteOutside(url->scheme));
    if (!IsToken(request.method)) return Fail("invalid method " + QuoteOutside(request.method));
    auto lines = HeaderLines(request);
    if (!lines) return Fail(lines.error());
    std::string proxy = state_->settings.proxy.proxyFor(*url);

    const TransportSettings& s = state_->settings;
    CurlLimits limits{s.connectTimeout, url->scheme == "https" ? s.tlsHandshakeTimeout : std::chrono::milliseconds{0},
                      s.responseHeaderTimeout};
    auto exchange = std::make_unique<CurlExchange>(state_->pool, OriginKey(*url, proxy), request.ctx, limits);
    if (!exchange->valid() || !exchange->setHeaderLines(*lines)) return Fail("curl: out of memory");
    if (CURLcode rc = Configure(exchange->easy(), *state_, request, *url, proxy); rc != CURLE_OK)
      return Fail(std::string("curl: ") + curl_easy_strerror(rc));
    if (Error e = exchange->awaitHeaders()) return Fail(e);

    auto response = std::make_unique<Response>();
    response->status = exchange->status();
    response->headers = exchange->headers();
    response->contentLength = DeclaredLength(response->headers);
    response->request = request;
    response->body = std::make_unique<CurlBody>(state_, std::move(exchange));
    return response;
  }

 private:
  std::shared_ptr<const TransportState> state_;
};

}  // namespace

std::shared_ptr<Transport> NewTransport(const TransportSettings& settings) {
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlTransport>(settings);
}

}  // namespace vimo::net
