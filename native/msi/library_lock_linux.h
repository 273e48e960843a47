// libmsi and libgcab take no locks of their own: every use of either goes through this one
// process-wide mutex.
#pragma once

#include <mutex>

namespace vimo::msi::standin {

std::mutex& LibraryMutex();

}  // namespace vimo::msi::standin
