// HTTP field rules every transport applies: which names and values may be sent, and the body
// length a response declares.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/http.h"

namespace vimo::net {

// A token as HTTP defines it (methods and field names).
bool IsToken(std::string_view s);
// A value without line breaks or NUL, which would let it forge further fields.
bool IsFieldValue(std::string_view s);
bool SameFieldName(std::string_view a, std::string_view b);
// Content-Length as declared; -1 when absent, malformed or overridden by Transfer-Encoding.
std::int64_t DeclaredLength(const Headers& headers);

}  // namespace vimo::net
