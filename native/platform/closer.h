// A held resource released by `Close`: the operation lock, the maintenance event,
// a test file. Closing twice does nothing the second time.
#pragma once

#include "base/error.h"

namespace vimo::platform {

class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

}  // namespace vimo::platform
