#include "net/winhttp_error_win.h"

#include <winhttp.h>

#include <string>

namespace vimo::net {
namespace {

const char* Meaning(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "host name not resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset or closed";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "operation cancelled";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case ERROR_WINHTTP_INVALID_URL: return "invalid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unsupported scheme";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "secure channel error";
    case ERROR_WINHTTP_SECURE_FAILURE: return "server certificate not trusted";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "certificate authority not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "certificate name does not match";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate expired or not yet valid";
    case ERROR_WINHTTP_RESEND_REQUEST: return "request must be resent";
    case ERROR_WINHTTP_HEADER_NOT_FOUND: return "header not found";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "response header too large";
    case ERROR_WINHTTP_INCORRECT_HANDLE_STATE: return "incorrect handle state";
    case ERROR_WINHTTP_AUTODETECTION_FAILED: return "proxy auto-detection failed";
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT: return "proxy script could not be downloaded";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    default: return "request failed";
  }
}

}  // namespace

Error WinHttpError(DWORD code) {
  return Error::New("WinHTTP error " + std::to_string(code) + ": " + Meaning(code));
}

}  // namespace vimo::net
