#include "shell/single_instance.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace vimo::shell {
namespace {

std::string uniqueId(const std::string& name) { return "vimo-test-" + std::to_string(::getpid()) + "-" + name; }

// Collects the second starts a claim receives.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> starts;

  SecondInstanceFunc handler() {
    return [this](const std::vector<std::string>& args, const std::string& cwd) {
      std::lock_guard lock(mu);
      starts.emplace_back(args, cwd);
      cv.notify_all();
    };
  }
  // The deadline only keeps a broken hand-over from hanging the test.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return starts.size() >= count; });
  }
};

std::string currentDirectory() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

TEST(SingleInstance, SecondStartHandsArgumentsAndWorkingDirectoryOver) {
  Inbox inbox;
  const std::string id = uniqueId("forward");
  auto holder = ClaimInstance(id, {"--runtime"}, inbox.handler());
  ASSERT_TRUE(holder) << holder.error().message();
  ASSERT_TRUE(*holder);

  const std::vector<std::vector<std::string>> cases = {
      {"--runtime", "--mode=update", "--wait-pid=1234"},
      {},
      {"with blank", "\"quoted\"", "'single'", "", "back\\slash\\", "line\nbreak", "ünïcødé 安装", ""},
      {std::string("nul\0inside", 10)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto second = ClaimInstance(id, cases[i], [](const auto&, const auto&) { ADD_FAILURE() << "not the holder"; });
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(*second);
  }
  ASSERT_TRUE(inbox.waitFor(cases.size()));
  std::lock_guard lock(inbox.mu);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(inbox.starts[i].first, cases[i]) << i;
    EXPECT_EQ(inbox.starts[i].second, currentDirectory());
  }
}

TEST(SingleInstance, ConcurrentStartsReachTheHandlerOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  Inbox inbox;
  const std::string id = uniqueId("serial");
  auto handler = inbox.handler();
  auto holder = ClaimInstance(id, {}, [&](const std::vector<std::string>& args, const std::string& cwd) {
    int now = ++inside;
    most = std::max(most.load(), now);
    handler(args, cwd);
    --inside;
  });
  ASSERT_TRUE(holder && *holder);
  std::vector<std::thread> starts;
  for (int i = 0; i < 8; ++i)
    starts.emplace_back([&, i] {
      auto second = ClaimInstance(id, {"--wait-pid=" + std::to_string(i)}, {});
      EXPECT_TRUE(second && !*second);
    });
  for (auto& t : starts) t.join();
  ASSERT_TRUE(inbox.waitFor(8));
  EXPECT_EQ(most.load(), 1);
}

// A handler that takes long (a dialog, a refresh) keeps no later start waiting: each is
// acknowledged at once and handled afterwards, one at a time.
TEST(SingleInstance, StartsAreAcknowledgedWhileTheHandlerIsBusy) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void release() {
      {
        std::lock_guard lock(mu);
        open = true;
      }
      cv.notify_all();
    }
    void pass() {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
    }
  } gate;
  Inbox inbox;
  auto handler = inbox.handler();
  const std::string id = uniqueId("busy");
  auto holder = ClaimInstance(id, {}, [&](const std::vector<std::string>& args, const std::string& cwd) {
    gate.pass();
    handler(args, cwd);
  });
  ASSERT_TRUE(holder && *holder);
  // Opened before the holder goes, whatever fails: its worker is joined then.
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.release(); }
  } openAtEnd{gate};

  std::vector<std::thread> starts;
  std::atomic<int> handedOver{0};
  for (int i = 0; i < 24; ++i)
    starts.emplace_back([&, i] {
      auto second = ClaimInstance(id, {"--wait-pid=" + std::to_string(i)}, {});
      EXPECT_TRUE(second) << second.error().message();
      if (second && !*second) ++handedOver;
    });
  for (auto& t : starts) t.join();
  EXPECT_EQ(handedOver.load(), 24);
  {
    std::lock_guard lock(inbox.mu);
    EXPECT_TRUE(inbox.starts.empty());
  }
  gate.release();
  EXPECT_TRUE(inbox.waitFor(24));
}

TEST(SingleInstance, FreeAgainOnceTheHolderIsGone) {
  const std::string id = uniqueId("release");
  Inbox inbox;
  {
    auto first = ClaimInstance(id, {}, inbox.handler());
    ASSERT_TRUE(first && *first);
  }
  auto again = ClaimInstance(id, {}, inbox.handler());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(*again);
}

TEST(SingleInstance, FreeAgainAfterTheHoldingProcessIsKilled) {
  const std::string id = uniqueId("killed");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv{const_cast<char*>(SINGLE_INSTANCE_HOLDER), const_cast<char*>(id.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, SINGLE_INSTANCE_HOLDER, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char ready[6] = {};
  EXPECT_EQ(::read(out[0], ready, 5), 5);
  ::close(out[0]);
  EXPECT_STREQ(ready, "ready");

  auto second = ClaimInstance(id, {"--mode=repair"}, {});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(*second);

  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  auto after = ClaimInstance(id, {}, [](const auto&, const auto&) {});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_TRUE(*after);
}

TEST(SingleInstance, TwoIdentitiesDoNotMeet) {
  Inbox a, b;
  auto first = ClaimInstance(uniqueId("one"), {}, a.handler());
  auto second = ClaimInstance(uniqueId("two"), {}, b.handler());
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(second && *second);
  auto toTwo = ClaimInstance(uniqueId("two"), {"--mode=install"}, {});
  ASSERT_TRUE(toTwo && !*toTwo);
  ASSERT_TRUE(b.waitFor(1));
  std::lock_guard lock(a.mu);
  EXPECT_TRUE(a.starts.empty());
}

// Raw connections to the holder's socket, as another program of the same user could make.
int connectRaw(const std::string& id) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = id + "-" + std::to_string(::getuid());
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  return fd;
}

TEST(SingleInstance, MalformedMessagesAreDropped) {
  Inbox inbox;
  const std::string id = uniqueId("malformed");
  auto holder = ClaimInstance(id, {}, inbox.handler());
  ASSERT_TRUE(holder && *holder);
  const std::vector<std::string> garbage = {
      std::string("\xff\xff\xff\x7f", 4),                        // far too long
      std::string("\x08\0\0\0\x01\0\0\0\x09\0\0\0", 12),         // argument past the end
      std::string("\x04\0\0\0\xff\xff\0\0", 8),                  // too many arguments
      std::string("\x0c\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 16),   // bytes after the directory
      std::string("\x02\0", 2),                                  // cut short
  };
  for (const auto& g : garbage) {
    int fd = connectRaw(id);
    ASSERT_EQ(::send(fd, g.data(), g.size(), MSG_NOSIGNAL), static_cast<ssize_t>(g.size()));
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 0);  // closed without an answer
    ::close(fd);
  }
  auto second = ClaimInstance(id, {"--mode=update"}, {});
  ASSERT_TRUE(second && !*second);
  ASSERT_TRUE(inbox.waitFor(1));
  std::lock_guard lock(inbox.mu);
  ASSERT_EQ(inbox.starts.size(), 1u);
  EXPECT_EQ(inbox.starts[0].first, std::vector<std::string>{"--mode=update"});
}

}  // namespace
}  // namespace vimo::shell
