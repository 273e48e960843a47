// Address parsing with the rules the network code relies on: a lowered scheme, the host
// as written (port included), user information and fragment detected, path decoded.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace vimo {

struct Url {
  std::string scheme;                   // lower case; empty for a relative reference
  std::optional<std::string> userinfo;  // present when the authority has an "@"
  std::string host;                     // host as written, with ":port" when given
  std::string rawPath;                  // path as written (percent escapes kept)
  std::optional<std::string> rawQuery;  // after "?", when there is one
  std::optional<std::string> fragment;  // after "#", when there is one
  bool hasAuthority = false;            // the reference had "//"

  // Fails on control characters, bad percent escapes, a bad port or a malformed authority.
  static Result<Url> Parse(const std::string& text);

  // The host without port or IPv6 brackets.
  std::string hostname() const;
  // The port text; empty when none is given.
  std::string port() const;
  // The decoded path.
  std::string path() const;
  // Path and query as sent on the request line ("/" when the path is empty).
  std::string requestTarget() const;
  // Resolves a reference (as in a Location header) against this address.
  Url resolve(const Url& ref) const;
  std::string str() const;
};

// Decodes %XX escapes; fails on a malformed escape.
Result<std::string> PercentDecode(const std::string& text);

}  // namespace vimo
