#include "transfer/url_rule.h"

#include <gtest/gtest.h>

namespace vimo::transfer {
namespace {

TEST(ValidateURL, AcceptanceTable) {
  struct Case {
    const char* address;
    const char* want;  // "" when accepted
  } cases[] = {
      {"https://example.com/a.msi", ""},
      {"HTTPS://example.com/", ""},
      {"https://example.com/a.msi?x=1", ""},
      {"https://example.com/a.msi#", ""},
      {"http://localhost/a", ""},
      {"http://localhost:8080/a", ""},
      {"http://127.0.0.1:1/a", ""},
      {"http://example.com/a", "HTTPS required"},
      {"http://127.0.0.2/a", "HTTPS required"},
      {"http://LOCALHOST/a", "HTTPS required"},
      {"ftp://example.com/a", "HTTPS required"},
      {"https://user@example.com/a", "invalid URL"},
      {"https://:pw@example.com/a", "invalid URL"},
      {"https://example.com/a.msi#part", "invalid URL"},
      {"https:///a", "invalid URL"},
      {"https://:443/a", "invalid URL"},
      {"", "invalid URL"},
      {"example.com/a.msi", "invalid URL"},
      {"https://example.com/%gg", "invalid URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateURL(c.address).message(), c.want) << c.address;
}

}  // namespace
}  // namespace vimo::transfer
