// The local origin's URI scheme on WebKitGTK.
#include "shell/gtk/page_scheme_gtk.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <poll.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "base/done_signal_linux.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/local_origin.h"
#include "shell/queued_page_response.h"
#include "shell/run_page_handler.h"

namespace vimo::shell::gtk {
namespace {

// Hands a response's head to the scheme's pending request.
struct SchemeHead {
  using Shell = gtk::Shell;
  static void Respond(Shell& s, std::uint64_t id, int status, const net::Headers& headers) {
    if (s.scheme) s.scheme->respond(id, status, headers);
  }
};

// The handler's side of one request: the head travels to the main thread through the queue,
// the body through the pipe.
class PipeResponse final : public QueuedPageResponse<SchemeHead> {
 public:
  PipeResponse(std::shared_ptr<Shell> shell, std::uint64_t id, int fd, Derived ctx)
      : QueuedPageResponse(std::move(shell), id), fd_(fd), ctx_(std::move(ctx)) {}
  ~PipeResponse() override {
    writeHeader(200);
    ::close(fd_);
  }

  Error write(std::string_view bytes) override {
    writeHeader(200);
    while (!bytes.empty()) {
      if (auto e = ctx_.ctx.err()) return e;
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The web view reads no more for now: wait for room, or for the request or shell to end.
        if (auto e = waitWritable()) return e;
        continue;
      }
      if (n < 0) {
        // The web view closed its end: it gave up on the request.
        ctx_.cancel();
        return Error::New("page response: the web view has gone");
      }
      bytes.remove_prefix(std::size_t(n));
    }
    return {};
  }

 private:
  int fd_;
  Error waitWritable() {
    auto done = DoneSignal::For(ctx_.ctx);
    if (!done) return Error::New("page response: cannot wait for the web view");
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {done->fd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return ctx_.ctx.err();
  }

  Derived ctx_;
};

void CollectHeader(const char* name, const char* value, gpointer headers) {
  static_cast<net::Headers*>(headers)->add(name, value);
}

}  // namespace

PageScheme::~PageScheme() {
  for (auto& [id, p] : pending_) {
    ::close(p.readFd);
    g_object_unref(p.request);
  }
}

void PageScheme::install(WebKitWebContext* context) {
  // A handler writing after the web view dropped its request gets EPIPE, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string scheme(kOrigin.scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), OnRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void PageScheme::OnRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<PageScheme*>(self)->start(request);
}

void PageScheme::start(WebKitURISchemeRequest* request) {
  auto page = kOrigin.requestFor(webkit_uri_scheme_request_get_uri(request));
  int fds[2];
  if (!page || pipe2(fds, O_CLOEXEC) != 0) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED,
                                        page ? "cannot open a pipe" : page.error().message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The handler's writes must not block past the end of the request or the shell.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  page->method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    soup_message_headers_foreach(headers, CollectHeader, &page->headers);
  Derived ctx = WithCancel(shell_.life.ctx);
  page->ctx = ctx.ctx;

  std::uint64_t id = nextId_++;
  pending_[id] = {WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), fds[0]};
  shell_.spawn([id, fd = fds[1], ctx, page = std::move(*page)](const std::shared_ptr<Shell>& s) {
    {
      PipeResponse response(s, id, fd, ctx);
      RunPageHandler(s->options.handler, response, page);
    }
    ctx.cancel();
  });
}

void PageScheme::respond(std::uint64_t id, int status, const net::Headers& headers) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending p = it->second;
  pending_.erase(it);

  GInputStream* body = g_unix_input_stream_new(p.readFd, TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, -1);
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers.fields()) soup_message_headers_append(fields, name.c_str(), value.c_str());
  soup_message_headers_append(fields, "Content-Security-Policy", kFramePolicy);
  if (headers.has("Content-Type"))
    webkit_uri_scheme_response_set_content_type(response, headers.get("Content-Type").c_str());
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(p.request, response);
  g_object_unref(response);
  g_object_unref(body);
  g_object_unref(p.request);
}

}  // namespace vimo::shell::gtk
