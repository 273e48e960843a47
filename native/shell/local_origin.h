// The shell's own origin, from which the page handler serves every page: the one origin
// allowed to load into the window and to reach the bound operations. Each backend has its
// own, since each web view serves the program's pages under a different kind of address.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/page.h"

namespace vimo::shell {

struct LocalOrigin {
  std::string_view scheme;
  std::string_view host;

  std::string origin() const;    // "scheme://host"
  std::string startUri() const;  // the first page: the origin's root

  // Whether `uri` is an address on this origin (scheme and host exactly, no user or port).
  bool contains(const std::string& uri) const;

  // The method-independent parts of a page request for `uri` on this origin: path, rawPath
  // and rawQuery. Fails for any other origin or a malformed address.
  Result<PageRequest> requestFor(const std::string& uri) const;
};

// WebKitGTK: a scheme of the program's own.
inline constexpr LocalOrigin kSchemeOrigin{"vimo", "app"};
// WebView2: its request filter serves only http, https and file at the runtimes we support,
// so the pages come from an https name that never resolves.
inline constexpr LocalOrigin kHttpsOrigin{"https", "app.vimo.invalid"};

// Sent with every answer from the origin: no frames from other origins.
inline constexpr const char* kFramePolicy = "frame-src 'self'; child-src 'self'";

}  // namespace vimo::shell
