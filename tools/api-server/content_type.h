// Content types of the files the server hands out, by file extension.
#pragma once

#include <string>
#include <string_view>

namespace vimo::api_server {

// "application/octet-stream" for extensions it does not know.
std::string ContentTypeFor(std::string_view fileName);

}  // namespace vimo::api_server
