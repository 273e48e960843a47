// Shorthands for the transport tests: settings the test runner's proxy variables cannot
// reroute, a GET request, and a whole body.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "net/http.h"
#include "net/transport_settings.h"

namespace vimo::test {

inline net::TransportSettings LocalSettings() {
  net::TransportSettings settings;
  settings.proxy = {};
  return settings;
}

inline net::Request Get(const std::string& url, Context ctx = Context::Background()) {
  net::Request r;
  r.url = url;
  r.ctx = std::move(ctx);
  return r;
}

// The body up to 16 MiB; a failure to read it fails the test.
inline std::string ReadAll(net::Body& body) {
  auto read = net::ReadAtMost(body, 16 << 20);
  EXPECT_TRUE(read.has_value()) << read.error().message();
  return read ? read->data : std::string();
}

}  // namespace vimo::test
