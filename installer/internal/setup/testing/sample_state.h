// A state with every member set to a value unlike the empty one, for tests of what shows or
// carries the whole record: the page's fixture is written from it.
#pragma once

#include "setup/state.h"

namespace vimo::setup {

State SampleState();

}  // namespace vimo::setup
