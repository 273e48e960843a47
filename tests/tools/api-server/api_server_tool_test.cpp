// The api-server executable: its ready line, its stop on SIGTERM and its exit codes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vimo::api_server {
namespace {

// The tool run with `args`, its standard output read through a pipe.
class Tool {
 public:
  // The pipe is made before the fork so that both processes hold it. The child puts the write end
  // in place of its standard output, and the parent keeps the read end.
  explicit Tool(std::vector<std::string> args) {
    args.insert(args.begin(), VIMO_API_SERVER_EXE);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      // These pointers borrow the strings in args, which must stay unchanged until execv. The null
      // at the end is how execv finds the end of the list. If execv returns, it has failed, and
      // the child leaves with 127, which wait() then reports.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has just closed its own copy of the write end. Without that, readLine() would
    // never see end of file after the tool exits.
    out_ = ::fdopen(fds[0], "r");
  }
  ~Tool() {
    // wait() resets pid_ to -1, so a tool already reaped is not signalled here. The check matters:
    // kill with -1 addresses every process the caller may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    std::fclose(out_);
  }

  std::string readLine() {
    std::string line;
    for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status; -1 when it did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
};

TEST(ApiServerTool, PrintsWhereItListensAndStopsOnSigterm) {
  // Port 0 lets the system pick a free port, so the ready line is the one place to learn it.
  Tool tool({"--listen", "127.0.0.1:0", "--quiet"});
  std::string line = tool.readLine();
  const std::string prefix = "listening on http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  int port = std::stoi(line.substr(prefix.size()));

  auto res = httplib::Client("127.0.0.1", port).Get("/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  tool.signal(SIGTERM);
  EXPECT_EQ(tool.wait(), 0);
}

TEST(ApiServerTool, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--help"}, 0},
      {{"--bogus"}, 2},
      {{"--fault", "*:rate=0"}, 2},
      {{"--listen", "127.0.0.1:0", "--packages", "/nonexistent/vimo-packages"}, 1},
  };
  // A bad command line gives 2. The last row is well formed but names a directory that does not
  // exist, and gives 1.
  for (const auto& c : cases) {
    Tool tool(c.args);
    EXPECT_EQ(tool.wait(), c.code) << c.args.front();
  }
}

}  // namespace
}  // namespace vimo::api_server
