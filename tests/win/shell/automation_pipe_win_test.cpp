// The automation pipe under real clients: lines in and answers out in order, replies from
// other threads, several clients, text that is not ASCII or not valid, clients dropped, and
// the pipe ending under connections and pending replies.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf16_win.h"
#include "shell/win/automation_pipe_win.h"
#include "support/owner_only_pipe_win.h"

namespace vimo::shell {
namespace {

using nlohmann::json;

constexpr DWORD kGuardMs = 20000;  // only a failure guard: nothing here should take long
constexpr std::size_t kMaxLine = 16 * 1024 * 1024;

std::string UniquePipeName() {
  static std::atomic<int> next{0};
  return "\\\\.\\pipe\\vimo-automation-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(next++);
}

// A client as a test driver would be one: opens the pipe, writes lines, reads answer lines.
class Client {
 public:
  enum class Read { Line, Closed, TimedOut };

  explicit Client(const std::string& name) {
    const std::wstring wide = Utf8ToWide(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    for (;;) {
      pipe_ = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                          nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
      // Every instance is taken until the pipe makes its next one.
      if (std::chrono::steady_clock::now() >= deadline) break;
      WaitNamedPipeW(wide.c_str(), kGuardMs);
    }
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE) << "open " << name << ": " << GetLastError();
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Client() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (event_) CloseHandle(event_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool open() const { return pipe_ != INVALID_HANDLE_VALUE; }

  // False when the pipe refused the bytes (closed) or took too long.
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
      DWORD moved = 0;
      if (io(true, const_cast<char*>(bytes.data() + done), chunk, moved) != Read::Line) return false;
      done += moved;
    }
    return true;
  }

  // The next answer line, without its '\n'.
  Read readLine(std::string& line) {
    for (;;) {
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return Read::Line;
      }
      char chunk[4096];
      DWORD moved = 0;
      if (Read r = io(false, chunk, sizeof chunk, moved); r != Read::Line) return r;
      buffered_.append(chunk, moved);
    }
  }

  // The answer to the request just sent, parsed; null when none came.
  json answer() {
    std::string line;
    Read r = readLine(line);
    EXPECT_EQ(r, Read::Line);
    if (r != Read::Line) return nullptr;
    return json::parse(line, nullptr, false);
  }

 private:
  Read io(bool write, char* data, DWORD size, DWORD& moved) {
    OVERLAPPED ov{};
    ov.hEvent = event_;
    ResetEvent(event_);
    BOOL ok = write ? WriteFile(pipe_, data, size, nullptr, &ov) : ReadFile(pipe_, data, size, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return Read::Closed;
    if (WaitForSingleObject(event_, kGuardMs) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_, &ov);
      GetOverlappedResult(pipe_, &ov, &moved, TRUE);
      return Read::TimedOut;
    }
    if (!GetOverlappedResult(pipe_, &ov, &moved, FALSE) || moved == 0) return Read::Closed;
    return Read::Line;
  }

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  std::string buffered_;
};

// The requests the pipe handed over, each with its reply, for the test to answer when it likes.
class Requests {
 public:
  AutomationPipe::RequestFunc func() {
    return [this](std::string line, AutomationReply reply) {
      std::lock_guard lock(mu_);
      queue_.push_back({std::move(line), std::move(reply)});
      cv_.notify_all();
    };
  }
  struct Request {
    std::string line;
    AutomationReply reply;
  };
  std::optional<Request> next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kGuardMs), [&] { return !queue_.empty(); })) {
      ADD_FAILURE() << "no request came";
      return std::nullopt;
    }
    Request r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
};

AutomationPipe::RequestFunc Echo() {
  return [](std::string line, AutomationReply reply) { reply({{"result", line}}); };
}

std::unique_ptr<AutomationPipe> Listen(const std::string& name, AutomationPipe::RequestFunc f) {
  auto pipe = AutomationPipe::Listen(name, std::move(f));
  EXPECT_TRUE(pipe) << pipe.error().message();
  return pipe ? std::move(*pipe) : nullptr;
}

TEST(AutomationPipeWin, AnswersEachLineInOrder) {
  const std::string name = UniquePipeName();
  auto pipe = Listen(name, Echo());
  ASSERT_TRUE(pipe);
  Client client(name);
  ASSERT_TRUE(client.open());

  const std::vector<std::string> lines = {
      R"({"eval": "return 1 + 1"})",
      "grüße, 日本語, emoji \xF0\x9F\x98\x80",  // UTF-8 in, the same UTF-8 back
      "",
      std::string(200000, 'x'),  // longer than one pipe buffer both ways
      R"({"window": true})",
  };
  // One at a time, then all in one write: the pipe splits at the newlines either way.
  for (const auto& line : lines) {
    ASSERT_TRUE(client.send(line + "\n"));
    EXPECT_EQ(client.answer(), json({{"result", line}})) << line.substr(0, 40);
  }
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  ASSERT_TRUE(client.send(all));
  for (const auto& line : lines) EXPECT_EQ(client.answer(), json({{"result", line}})) << line.substr(0, 40);
}

TEST(AutomationPipeWin, ReadsTheNextRequestOnlyOnceTheLastIsAnswered) {
  const std::string name = UniquePipeName();
  Requests requests;
  std::atomic<bool> firstAnswered{false};
  std::atomic<bool> readEarly{false};
  auto pipe = Listen(name, [&, queue = requests.func()](std::string line, AutomationReply reply) {
    if (line == "second" && !firstAnswered) readEarly = true;
    queue(std::move(line), std::move(reply));
  });
  ASSERT_TRUE(pipe);
  Client client(name);
  ASSERT_TRUE(client.open());

  ASSERT_TRUE(client.send("first\nsecond\n"));
  auto first = requests.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line, "first");
  // Answered from another thread, twice: only the first answer goes out.
  std::thread replier([&] {
    firstAnswered = true;
    first->reply({{"result", 1}});
    first->reply({{"result", "again"}});
  });
  replier.join();
  EXPECT_EQ(client.answer(), json({{"result", 1}}));
  auto second = requests.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->line, "second");
  EXPECT_FALSE(readEarly) << "the second request was handed over before the first was answered";
  second->reply({{"result", 2}});
  EXPECT_EQ(client.answer(), json({{"result", 2}}));
}

TEST(AutomationPipeWin, ServesClientsSideBySide) {
  const std::string name = UniquePipeName();
  Requests requests;
  auto pipe = Listen(name, requests.func());
  ASSERT_TRUE(pipe);
  Client a(name);
  Client b(name);
  ASSERT_TRUE(a.open() && b.open());

  // a's request waits unanswered while b is answered.
  ASSERT_TRUE(a.send("from a\n"));
  auto fromA = requests.next();
  ASSERT_TRUE(fromA);
  EXPECT_EQ(fromA->line, "from a");
  ASSERT_TRUE(b.send("from b\n"));
  auto fromB = requests.next();
  ASSERT_TRUE(fromB);
  EXPECT_EQ(fromB->line, "from b");
  fromB->reply({{"result", "b"}});
  EXPECT_EQ(b.answer(), json({{"result", "b"}}));
  fromA->reply({{"result", "a"}});
  EXPECT_EQ(a.answer(), json({{"result", "a"}}));
}

TEST(AutomationPipeWin, ReplacesInvalidUtf8InAnswers) {
  const std::string name = UniquePipeName();
  auto pipe = Listen(name, [](std::string, AutomationReply reply) { reply({{"result", "a\xFF" "b"}}); });
  ASSERT_TRUE(pipe);
  Client client(name);
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(client.send("x\n"));
  std::string line;
  ASSERT_EQ(client.readLine(line), Client::Read::Line);
  EXPECT_EQ(line, "{\"result\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(AutomationPipeWin, DropsAClientWhoseLineIsTooLong) {
  const std::string name = UniquePipeName();
  std::atomic<int> handed{0};
  auto pipe = Listen(name, [&](std::string line, AutomationReply reply) {
    ++handed;
    reply({{"result", line.size()}});
  });
  ASSERT_TRUE(pipe);
  {
    Client client(name);
    ASSERT_TRUE(client.open());
    // The write may already fail when the pipe lets go mid-line.
    client.send(std::string(kMaxLine + 1024 * 1024, 'y') + "\n");
    std::string line;
    EXPECT_EQ(client.readLine(line), Client::Read::Closed) << line.substr(0, 40);
  }
  EXPECT_EQ(handed, 0);
  Client next(name);  // the pipe itself goes on
  ASSERT_TRUE(next.open());
  ASSERT_TRUE(next.send("ok\n"));
  EXPECT_EQ(next.answer(), json({{"result", 2}}));
}

// The pipe ends under a connected client: waiting for its next line, or with its answer
// still to come (the late reply then does nothing).
TEST(AutomationPipeWin, EndsUnderConnectedClients) {
  enum class State { Idle, ReplyPending, NeverSent };
  for (State state : {State::Idle, State::ReplyPending, State::NeverSent}) {
    SCOPED_TRACE(static_cast<int>(state));
    const std::string name = UniquePipeName();
    Requests requests;
    auto pipe = Listen(name, requests.func());
    ASSERT_TRUE(pipe);
    Client client(name);
    ASSERT_TRUE(client.open());
    std::optional<Requests::Request> pending;
    if (state != State::NeverSent) {
      ASSERT_TRUE(client.send("hello\n"));
      pending = requests.next();
      ASSERT_TRUE(pending);
      if (state == State::Idle) {
        pending->reply({{"result", true}});
        EXPECT_EQ(client.answer(), json({{"result", true}}));
      }
    }
    {
      // Ended on another thread, as a program ends its channel while a driver waits: once the
      // driver's connection has ended, nothing of this pipe listens at the name any more, so
      // connecting again reaches whoever listens there next.
      std::jthread ending([&pipe] { pipe.reset(); });
      std::string line;
      EXPECT_EQ(client.readLine(line), Client::Read::Closed) << line;
      HANDLE again = CreateFileW(Utf8ToWide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
      EXPECT_EQ(again, INVALID_HANDLE_VALUE) << "the ending pipe still took a connection";
      if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    }
    if (pending) pending->reply({{"result", "late"}});  // harmless, from here or any thread
    EXPECT_EQ(requests.waiting(), 0u);
  }
}

TEST(AutomationPipeWin, EndsWithoutClients) {
  const std::string name = UniquePipeName();
  auto pipe = Listen(name, Echo());
  ASSERT_TRUE(pipe);
  pipe.reset();
  HANDLE h = CreateFileW(Utf8ToWide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "the pipe still listens";
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Only this user may open it.
TEST(AutomationPipeWin, AdmitsOnlyTheUser) {
  const std::string name = UniquePipeName();
  auto pipe = Listen(name, Echo());
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(vimo::test::AdmitsOnlyTheCurrentUser(name));
}

}  // namespace
}  // namespace vimo::shell
