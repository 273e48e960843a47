// Runs the program's page handler for one request, on the request's own worker, the same way
// in both backends.
#pragma once

#include <exception>

#include "shell/page.h"

namespace vimo::shell {

// No handler answers 404; a handler that throws answers 500 rather than ending the program.
inline void RunPageHandler(const PageHandler& handler, PageResponse& response, const PageRequest& page) {
  if (!handler) {
    response.writeHeader(404);
    return;
  }
  try {
    handler(response, page);
  } catch (const std::exception&) {
    response.writeHeader(500);
  }
}

}  // namespace vimo::shell
