// The desktop shell of the Windows build until its web view backend arrives: no window.
#include "shell/shell.h"

namespace vimo::shell {

Error Run(const Options&) { return Error::New("no window is available"); }

}  // namespace vimo::shell
