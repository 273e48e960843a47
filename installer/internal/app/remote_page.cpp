/*
 * Answers the web view's requests by fetching from the server of one configured page. remotePage
 * checks the address and builds a Page that its handler shares across requests; Handle then
 * filters each request, sends it upstream under a timeout and chooses the answer. The start page
 * is read whole and its base tag rewritten before anything is sent, so any failure up to then can
 * still become the built-in page. Other resources are streamed as they arrive, with a short list
 * of headers, and fail with a plain 404 or 502.
 */
#include "app/remote_page.h"

#include <memory>
#include <utility>

#include "app/base_tag.h"
#include "app/fallback_page.h"
#include "base/url.h"
#include "transfer/url_rule.h"

namespace vimo::app {
namespace {

// A start page above 2 MiB is replaced by the fallback page, not cut.
constexpr std::size_t kMaxStartPage = 2 * 1024 * 1024;

// The request headers the web view may pass on: conditional and ranged requests only.
constexpr const char* kForwardedRequestHeaders[] = {"Range", "If-Range", "If-None-Match", "If-Modified-Since"};
// The answer headers a passed-through resource keeps.
constexpr const char* kForwardedAnswerHeaders[] = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                                                   "ETag",         "Last-Modified",  "Cache-Control"};

// What the handler needs for each request. It is built once and shared as const, so requests
// change nothing in it.
struct Page {
  Url url;
  std::string text;
  std::string path;  // decoded
  net::Client client;
  PageOptions options;
};

void Plain(shell::PageResponse& response, int status, const std::string& message) {
  response.headers().set("Content-Type", "text/plain; charset=utf-8");
  response.headers().set("X-Content-Type-Options", "nosniff");
  response.writeHeader(status);
  response.write(message + "\n");
}
void NotFound(shell::PageResponse& response) { Plain(response, 404, "404 page not found"); }
void NetworkError(shell::PageResponse& response) { Plain(response, 502, "Network error"); }

void Html(shell::PageResponse& response, std::string_view document) {
  response.headers().set("Content-Type", "text/html; charset=utf-8");
  // Keeps the web view from storing the document, so a fallback page is not shown from the cache
  // once the real one can be fetched.
  response.headers().set("Cache-Control", "no-store");
  response.writeHeader(200);
  response.write(document);
}

// A redirect stays on the page's scheme and host, or moves between the API's origins, at
// most twice in one exchange.
net::RedirectPolicy PagePolicy(const Url& page, const std::string& pageText, APIRule isAPI) {
  return [scheme = page.scheme, host = page.host, pageText, isAPI = std::move(isAPI)](
             const net::Request& next, const std::vector<net::Request>& via) -> Error {
    static const Error refused = Error::New("unexpected page redirect");
    // Three earlier requests are the first one and two redirects, so a third redirect is refused.
    if (via.size() >= 3) return refused;
    auto url = Url::Parse(next.url);
    if (!url || url->scheme != scheme) return refused;
    if (url->host == host) return {};
    // Both ends have to be API addresses: a page outside the API cannot be redirected into it, and
    // an empty rule leaves only the page's own host.
    if (isAPI && isAPI(pageText) && isAPI(next.url)) return {};
    return refused;
  };
}

// A dot segment, a backslash or an escaped separator could make the server resolve the
// path outside the page's folder even though it begins with the folder's path.
bool SafeResourcePath(const std::string& path, const std::string& rawPath) {
  if (path.find('\\') != std::string::npos) return false;
  // Looks at each segment between slashes. The bound includes path.size() so that the empty
  // segment after a trailing slash ends the loop normally.
  for (std::size_t begin = 0; begin <= path.size();) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string_view segment(path.data() + begin, end - begin);
    if (segment == "." || segment == "..") return false;
    begin = end + 1;
  }
  // The checks above saw the decoded path, but the raw one is sent. Requiring both to agree makes
  // the checks hold for it too: "/a/%2e%2e/b" decodes to "/a/../b", which is refused above if path
  // says the same and here if it does not.
  auto decoded = PercentDecode(rawPath);
  return decoded && *decoded == path;
}

// The upstream address of a resource: the page's scheme and host with the request's path and
// query. Empty when the request's raw path does not survive as written.
std::string ResourceTarget(const Url& page, const std::string& rawPath, const std::string& rawQuery) {
  std::string text = page.scheme + "://" + page.host + rawPath;
  if (!rawQuery.empty()) text += "?" + rawQuery;
  auto url = Url::Parse(text);
  // Parsing the joined text again shows whether the parts stayed where they were put. A raw path
  // "/a?b" would come back as path "/a" with query "b", so the result is empty and Handle answers
  // 502.
  if (!url || url->rawPath != rawPath || url->rawQuery.value_or("") != rawQuery || url->host != page.host) return {};
  return text;
}

void PassThrough(shell::PageResponse& response, net::Response& upstream) {
  for (const char* name : kForwardedAnswerHeaders) {
    std::string value = upstream.headers.get(name);
    if (!value.empty()) response.headers().set(name, value);
  }
  // The upstream status goes out unchanged, so partial and not-modified answers keep their
  // meaning. Once it is sent, a failed read below can only end the body early.
  response.writeHeader(upstream.status);
  if (!upstream.body) return;
  char buf[32 * 1024];
  for (;;) {
    auto n = upstream.body->read(buf, sizeof buf);
    if (!n || *n == 0) return;
    if (response.write(std::string_view(buf, *n))) return;
  }
}

void ServeStartPage(shell::PageResponse& response, net::Response& upstream, const std::string& pagePath) {
  if (!upstream.body) return Html(response, FallbackPage());
  auto read = net::ReadAtMost(*upstream.body, kMaxStartPage);
  if (!read || read->truncated || read->data.empty()) return Html(response, FallbackPage());
  // The page's own base tags are removed first so that the inserted one takes effect. Relative
  // links then resolve under pagePath, where Handle accepts them.
  Html(response, InsertBaseTag(StripBaseTags(read->data), pagePath));
}

void Handle(const Page& page, shell::PageResponse& response, const shell::PageRequest& request) {
  const bool start = request.path == "/" || request.path == "/index.html";
  if (request.method != "GET" && request.method != "HEAD") return NotFound(response);
  const std::string& rawPath = request.rawPath.empty() ? request.path : request.rawPath;
  // The two start addresses skip the folder check because they map to the configured page address;
  // everything else has to lie under the page's path.
  if (!start && (!request.path.starts_with(page.path) || !SafeResourcePath(request.path, rawPath)))
    return NotFound(response);

  // The context also covers reading the body, so it has to stay alive until the answer is
  // finished; cancelOnExit ends it on every return.
  auto [ctx, cancel] = WithTimeout(request.ctx, page.options.timeout);
  CancelOnExit cancelOnExit(cancel);

  net::Request upstreamRequest;
  upstreamRequest.method = request.method;
  upstreamRequest.url = start ? page.text : ResourceTarget(page.url, rawPath, request.rawQuery);
  upstreamRequest.ctx = ctx;
  if (upstreamRequest.url.empty()) return NetworkError(response);
  for (const char* name : kForwardedRequestHeaders) {
    std::string value = request.headers.get(name);
    if (!value.empty()) upstreamRequest.headers.set(name, value);
  }
  upstreamRequest.headers.set("Cache-Control", "no-cache");

  auto sent = page.client.send(std::move(upstreamRequest));
  if (!sent) return start ? Html(response, FallbackPage()) : NetworkError(response);
  // The answer closes its body when `sent` goes, on every way out below.
  net::Response& upstream = **sent;
  // An error status or another content type would put something other than the page in the window,
  // so both lead to the fallback.
  if (start && (upstream.status != 200 ||
                upstream.headers.get("Content-Type").find("text/html") == std::string::npos))
    return Html(response, FallbackPage());
  // A HEAD request has no document to rewrite and takes the pass-through.
  if (start && request.method == "GET") return ServeStartPage(response, upstream, page.path);
  PassThrough(response, upstream);
}

}  // namespace

Result<shell::PageHandler> remotePage(const std::string& pageURL, const net::Client& routerClient, APIRule isAPI) {
  return remotePage(pageURL, routerClient, std::move(isAPI), PageOptions{});
}

Result<shell::PageHandler> remotePage(const std::string& pageURL, const net::Client& routerClient, APIRule isAPI,
                                      const PageOptions& options) {
  // Checked before parsing so that the caller gets the URL rule's own error.
  if (auto err = transfer::ValidateURL(pageURL)) return Fail(err);
  auto url = Url::Parse(pageURL);
  if (!url) return Fail(url.error());
  // The client uses the router's transport but its own redirect policy. The shared pointer in the
  // handler keeps the Page alive as long as any copy of the handler.
  auto page = std::make_shared<const Page>(Page{
      .url = *url,
      .text = pageURL,
      .path = url->path(),
      .client = net::Client(routerClient.transport(), PagePolicy(*url, pageURL, std::move(isAPI))),
      .options = options,
  });
  return [page](shell::PageResponse& response, const shell::PageRequest& request) {
    Handle(*page, response, request);
  };
}

}  // namespace vimo::app
