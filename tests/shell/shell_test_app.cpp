// The window tests' program (shell_test_program.h) as a process of its own, with the
// single-instance rule.
// Usage: shell_test_app <work dir> <instance id> [arguments forwarded to a running instance]
#include <cstdio>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell_test_program.h"

namespace shell = vimo::shell;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_test_app <work dir> <instance id> [arguments]\n");
    return 2;
  }
  std::string work = argv[1];
  vimo::test::TestProgram app;
  shell::Options options = vimo::test::TestProgramOptions(app, work);
  options.single.id = argv[2];
  options.single.arguments.assign(argv + 3, argv + argc);
  options.single.onSecondInstance = [&app](const std::vector<std::string>& args, const std::string& dir) {
    std::string entry = "second:";
    for (const auto& a : args) entry += " " + a;
    app.log.add(entry);
    app.log.add("second dir: " + dir);
    if (auto ctx = app.context()) {
      ctx->unminimise();
      ctx->show();
    }
  };

  vimo::Error err = shell::Run(options);
  if (err) {
    std::fprintf(stderr, "shell_test_app: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
