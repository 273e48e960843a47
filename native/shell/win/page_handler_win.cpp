// The local origin's requests on WebView2.
#include "shell/win/page_handler_win.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include "shell/queued_page_response.h"
#include "shell/run_page_handler.h"
#include "shell/win/com_win.h"

namespace vimo::shell::win {
namespace {

// What the handler has written and the web view not yet read.
struct Pipe {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<char> bytes;
  bool ended = false;       // the handler is done: the reader sees the end once the bytes are read
  bool readerGone = false;  // the web view released the stream
};

// The body as the web view reads it: Read blocks until the handler writes or ends. Read-only
// and forward-only; the web view never needs more.
class BodyStream final : public ComObject<BodyStream, IStream, ISequentialStream> {
 public:
  BodyStream(std::shared_ptr<Pipe> pipe, Derived ctx) : pipe_(std::move(pipe)), ctx_(std::move(ctx)) {}
  ~BodyStream() {
    {
      std::lock_guard lock(pipe_->mu);
      pipe_->readerGone = true;
    }
    pipe_->cv.notify_all();
    ctx_.cancel();  // the web view gave up on the request, or read it all
  }

  HRESULT STDMETHODCALLTYPE Read(void* out, ULONG size, ULONG* read) override {
    if (read) *read = 0;
    if (!out) return STG_E_INVALIDPOINTER;
    if (size == 0) return S_OK;
    std::unique_lock lock(pipe_->mu);
    pipe_->cv.wait(lock, [&] { return !pipe_->bytes.empty() || pipe_->ended; });
    const std::size_t n = std::min<std::size_t>(size, pipe_->bytes.size());
    std::copy_n(pipe_->bytes.begin(), n, static_cast<char*>(out));
    pipe_->bytes.erase(pipe_->bytes.begin(), pipe_->bytes.begin() + std::ptrdiff_t(n));
    position_ += n;
    lock.unlock();
    pipe_->cv.notify_all();  // room for the handler's next write
    if (read) *read = ULONG(n);
    return n > 0 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  // Only the position can be asked for.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    if (move.QuadPart != 0 || origin != STREAM_SEEK_CUR) return STG_E_INVALIDFUNCTION;
    if (position) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::shared_ptr<Pipe> pipe_;
  Derived ctx_;
  ULONGLONG position_ = 0;  // reader's thread
};

// Hands a response's head to the page server's pending request.
struct ServerHead {
  using Shell = win::Shell;
  static void Respond(Shell& s, std::uint64_t id, int status, const net::Headers& headers) {
    if (s.pages) s.pages->respond(id, status, headers);
  }
};

// The handler's side of one request: the head travels to the UI thread through the queue,
// the body through the pipe.
class StreamResponse final : public QueuedPageResponse<ServerHead> {
 public:
  StreamResponse(std::shared_ptr<Shell> shell, std::uint64_t id, std::shared_ptr<Pipe> pipe, Derived ctx)
      : QueuedPageResponse(std::move(shell), id), pipe_(std::move(pipe)), ctx_(std::move(ctx)) {}
  ~StreamResponse() override {
    writeHeader(200);
    {
      std::lock_guard lock(pipe_->mu);
      pipe_->ended = true;
    }
    pipe_->cv.notify_all();
  }

  Error write(std::string_view bytes) override {
    writeHeader(200);
    // A cancel (the web view released the stream, or the shell ended) wakes the wait below.
    auto hook = ctx_.ctx.onDone([pipe = pipe_] {
      { std::lock_guard lock(pipe->mu); }
      pipe->cv.notify_all();
    });
    std::unique_lock lock(pipe_->mu);
    while (!bytes.empty()) {
      pipe_->cv.wait(lock, [&] {
        return pipe_->readerGone || pipe_->bytes.size() < kPageStreamCapacity || ctx_.ctx.done();
      });
      if (pipe_->readerGone) return Error::New("page response: the web view has gone");
      if (auto e = ctx_.ctx.err()) return e;
      const std::size_t n = std::min(bytes.size(), kPageStreamCapacity - pipe_->bytes.size());
      pipe_->bytes.insert(pipe_->bytes.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
      bytes.remove_prefix(n);
      pipe_->cv.notify_all();
    }
    return {};
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  Derived ctx_;
};

const wchar_t* ReasonPhrase(int status) {
  switch (status) {
    case 200: return L"OK";
    case 204: return L"No Content";
    case 206: return L"Partial Content";
    case 304: return L"Not Modified";
    case 400: return L"Bad Request";
    case 403: return L"Forbidden";
    case 404: return L"Not Found";
    case 405: return L"Method Not Allowed";
    case 416: return L"Range Not Satisfiable";
    case 500: return L"Internal Server Error";
    default: return L"";
  }
}

net::Headers RequestHeaders(ICoreWebView2WebResourceRequest* request) {
  net::Headers out;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (FAILED(request->get_Headers(&headers)) || !headers || FAILED(headers->GetIterator(&it)) || !it) return out;
  BOOL has = FALSE;
  while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) out.add(TakeString(name), TakeString(value));
    BOOL next = FALSE;
    if (FAILED(it->MoveNext(&next)) || !next) break;
  }
  return out;
}

}  // namespace

PageServer::~PageServer() {
  // Requests still waiting when the shell ends are completed unanswered; the page is going away.
  for (auto& [id, p] : pending_) p.deferral->Complete();
}

HRESULT PageServer::install(ICoreWebView2* view) {
  const std::wstring filter = Utf8ToWide(kOrigin.origin() + "/*");
  HRESULT hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;
  EventRegistrationToken token{};
  auto* handler = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                          ICoreWebView2WebResourceRequestedEventArgs*>::New(
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        start(args);
        return S_OK;
      });
  hr = view->add_WebResourceRequested(handler, &token);
  handler->Release();
  return hr;
}

void PageServer::start(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return;
  LPWSTR uri = nullptr;
  LPWSTR method = nullptr;
  request->get_Uri(&uri);
  request->get_Method(&method);
  auto page = kOrigin.requestFor(TakeString(uri));
  std::string verb = TakeString(method);
  if (!page) return;  // not ours: the web view goes on as if unfiltered
  page->method = verb.empty() ? "GET" : verb;
  page->headers = RequestHeaders(request.Get());

  Pending p;
  p.args = args;
  if (FAILED(args->GetDeferral(&p.deferral)) || !p.deferral) return;
  Derived ctx = WithCancel(shell_.life.ctx);
  page->ctx = ctx.ctx;
  auto pipe = std::make_shared<Pipe>();
  p.body.Attach(new BodyStream(pipe, ctx));

  const std::uint64_t id = nextId_++;
  pending_[id] = std::move(p);
  shell_.spawn([id, pipe, ctx, page = std::move(*page)](const std::shared_ptr<Shell>& s) {
    {
      StreamResponse response(s, id, pipe, ctx);
      RunPageHandler(s->options.handler, response, page);
    }
  });
}

void PageServer::respond(std::uint64_t id, int status, const net::Headers& headers) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending p = std::move(it->second);
  pending_.erase(it);

  std::string text;
  for (const auto& [name, value] : headers.fields()) text += name + ": " + value + "\r\n";
  text += std::string("Content-Security-Policy: ") + kFramePolicy;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (shell_.environment &&
      SUCCEEDED(shell_.environment->CreateWebResourceResponse(p.body.Get(), status, ReasonPhrase(status),
                                                             Utf8ToWide(text).c_str(), &response)) &&
      response) {
    p.args->put_Response(response.Get());
  }
  p.deferral->Complete();
}

}  // namespace vimo::shell::win
