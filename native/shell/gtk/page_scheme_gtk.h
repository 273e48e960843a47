// The local origin's URI scheme on WebKitGTK: each request goes to the program's page handler
// on a thread of its own, and its answer streams back through a pipe.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "net/http.h"

namespace vimo::shell::gtk {

struct Shell;

// Requests in flight. Main thread only.
class PageScheme {
 public:
  explicit PageScheme(Shell& shell) : shell_(shell) {}
  PageScheme(const PageScheme&) = delete;
  PageScheme& operator=(const PageScheme&) = delete;
  ~PageScheme();

  // Registers the scheme on `context` as secure and CORS-enabled.
  void install(WebKitWebContext* context);
  // Starts the answer of request `id` with its status line and headers.
  void respond(std::uint64_t id, int status, const net::Headers& headers);

 private:
  struct Pending {
    WebKitURISchemeRequest* request;
    int readFd;
  };
  static void OnRequest(WebKitURISchemeRequest* request, gpointer self);
  void start(WebKitURISchemeRequest* request);

  Shell& shell_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t nextId_ = 1;
};

}  // namespace vimo::shell::gtk
