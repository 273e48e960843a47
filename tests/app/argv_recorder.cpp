// Stands in for the installer in maintenance copy tests: reports its arguments, its open
// descriptors and its session to the FIFO "argv.fifo" two levels above its own directory
// (the cache directory), then adopts the run lock and reports whether fd 3 is close-on-exec.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "app/maintenance_copy.h"

namespace {

std::string fdList() {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || std::stoi(name) == dirfd(d)) continue;
    char target[4096];
    ssize_t n = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
    out += "fd " + name + " " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + '\0';
  }
  closedir(d);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string record;
  for (int i = 1; i < argc; ++i) record += std::string("arg ") + argv[i] + '\0';
  record += fdList();
  record += std::string("session ") + (getsid(0) == getpid() ? "own" : "shared") + '\0';
  vimo::app::AdoptRunLock();
  int flags = fcntl(3, F_GETFD);
  record += std::string("lock-cloexec ") + (flags >= 0 && (flags & FD_CLOEXEC) ? "yes" : "no") + '\0';

  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  std::string fifo(exe, static_cast<std::size_t>(n));
  for (int up = 0; up < 3; ++up) fifo.resize(fifo.rfind('/'));
  int fd = open((fifo + "/argv.fifo").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const char* p = record.data();
  std::size_t left = record.size();
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w <= 0) return 1;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  close(fd);
  return 0;
}
