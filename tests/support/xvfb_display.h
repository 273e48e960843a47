// A private X display for tests of real windows: Xvfb on a free display number with openbox
// as its window manager. DISPLAY names it for this process and its children while it lives.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "support/child_process.h"

namespace vimo::test {

class XvfbDisplay {
 public:
  // Ready when the server has announced its display and the window manager owns its selection;
  // fails when either takes longer than `wait`.
  static Result<std::unique_ptr<XvfbDisplay>> Start(std::chrono::milliseconds wait = std::chrono::seconds(30));
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

 private:
  XvfbDisplay() = default;
  std::string name_;
  std::optional<std::string> previous_;  // DISPLAY before this one
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> manager_;
};

}  // namespace vimo::test
