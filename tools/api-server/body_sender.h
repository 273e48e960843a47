// Answers a request with a body, serving one byte range and applying the body faults.
#pragma once

#include <httplib.h>

#include <string>

#include "tools/api-server/body.h"
#include "tools/api-server/fault.h"
#include "tools/api-server/stop_signal.h"

namespace vimo::api_server {

// The body goes out through a content provider without a length: httplib then leaves the
// status, Content-Length and Content-Range to us, which lets a fault declare a wrong length
// and keeps httplib's own range handling (which does not check offsets against the size)
// out of the way. `stop` ends throttling and stalls when the server stops.
void SendBody(const httplib::Request& req, httplib::Response& res, Body body, const std::string& contentType,
              const FaultPlan& plan, StopSignal& stop);

}  // namespace vimo::api_server
