#include "msi/library_lock_linux.h"

namespace vimo::msi::standin {

std::mutex& LibraryMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace vimo::msi::standin
