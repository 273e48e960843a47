// One transfer step at a time, so that bench/run.sh can time it and read its peak memory:
//   transfer_bench download URL FILE SIZE
//   transfer_bench verify FILE SIZE SHA256
#include <cstdio>
#include <cstdlib>
#include <string>

#include "transfer/client.h"
#include "transfer/file.h"
#include "transfer/verify.h"

int main(int argc, char** argv) {
  using namespace vimo;
  std::string mode = argc > 1 ? argv[1] : "";
  Error err;
  if (mode == "download" && argc == 5) {
    err = transfer::File(Context::Background(), transfer::Client(), argv[2], argv[3], std::atoll(argv[4]));
  } else if (mode == "verify" && argc == 5) {
    err = transfer::Verify(Context::Background(), argv[2], std::atoll(argv[3]), argv[4]);
  } else {
    std::fprintf(stderr, "usage: transfer_bench download URL FILE SIZE | verify FILE SIZE SHA256\n");
    return 2;
  }
  if (err) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
