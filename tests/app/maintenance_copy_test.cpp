/*
 * Launches real copies of a recorder program through LaunchRuntime in a temporary cache, then
 * compares the directories left on disk with what each copy reports about itself. The launching
 * tests make the FIFO argv.fifo in the cache before the start, and the records read from it show
 * the arguments, descriptors and session the copy really got. Run directories laid out beforehand
 * stand for earlier starts, and a forked process holding a lock makes one of them count as in use.
 * The refusal tests need no FIFO, since they expect the start to fail before a copy runs.
 */
#include "app/maintenance_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/command_line.h"
#include "app/entry.h"
#include "app/interleaved_maintenance_layer.h"
#include "support/temp_dir.h"

namespace vimo::app {
namespace {

namespace fs = std::filesystem;

// Sorted, because directory_iterator gives entries in no particular order and the tests compare
// whole lists.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A process that holds a run directory's lock the way a running copy does.
class LockHolder {
 public:
  // Returns only after the child has reported on the ready pipe, so the lock is already held when
  // a test goes on to launch. The child opens the lock file itself after the fork, so the lock
  // belongs to its own open file and ends with that process.
  explicit LockHolder(const std::string& lockPath) {
    int ready[2], release[2];
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(release, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // The child must drop its inherited write end, or its read below would never see the end of
      // the pipe and the destructor would wait forever.
      close(release[1]);
      close(ready[0]);
      int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
      // A failed open or flock is still reported, as 'n', so the parent fails its check instead of
      // blocking.
      char c = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);  // until the test closes its end
      // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
      // test process.
      _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // rather than hang.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
  }
  ~LockHolder() {
    // Closing the last write end ends the child's blocking read; waiting for its exit then makes
    // sure the lock is released.
    close(release_);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Reads what `copies` recorders write to the FIFO, each record ending with its "lock-cloexec"
// field, and then up to the FIFO's end, when every copy has closed it; the deadline only keeps
// a broken start from hanging the test.
std::vector<std::string> readRecords(const std::string& fifo, int copies) {
  // The read end comes first: a non-blocking open for reading succeeds without a writer, while one
  // for writing fails with ENXIO when there is no reader.
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  // A writer of our own, so that the FIFO does not end between one copy's record and the next.
  int keep = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(keep, 0);
  std::vector<std::string> records;
  std::string data;
  int complete = 0;
  // Moves each field ended by a null byte from data to records and leaves an unfinished one for
  // the next read. With "arg a", a null byte and "fd 0" in data, "arg a" is taken and "fd 0"
  // stays.
  auto take = [&] {
    for (std::size_t end; (end = data.find('\0')) != std::string::npos; data.erase(0, end + 1)) {
      records.push_back(data.substr(0, end));
      if (records.back().starts_with("lock-cloexec ")) ++complete;
    }
  };
  for (;;) {
    // Once all expected copies have reported, our own writer goes, so that read returns 0 as soon
    // as the last copy closes its end.
    if (keep >= 0 && complete >= copies) {
      close(keep);
      keep = -1;
    }
    pollfd p{fd, POLLIN, 0};
    // The 60 seconds apply to each wait for data, not to the whole report.
    if (poll(&p, 1, 60000) <= 0) {
      ADD_FAILURE() << "the copy never reported";
      break;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero is the end of the FIFO and ends the loop, as does a real error; EAGAIN only means no
    // data yet.
    if (n <= 0 && !(n < 0 && errno == EAGAIN)) break;
    if (n > 0) data.append(buf, static_cast<std::size_t>(n));
    take();
  }
  if (keep >= 0) close(keep);
  close(fd);
  return records;
}

std::vector<std::string> readRecord(const std::string& fifo) { return readRecords(fifo, 1); }

std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MaintenanceCopyTest : public ::testing::Test {
 protected:
  // Only the paths are set here. A test that does not call makeRun has to create the cache itself
  // before putting the FIFO in it.
  void SetUp() override {
    cache_ = tmp_.path() / "appdata" / "VimoInstaller";
    runtime_ = cache_ / "runtime";
  }
  // Nobody locks the run.lock written here, so the directory looks like one whose copy has ended,
  // unless a LockHolder takes it.
  fs::path makeRun(const std::string& name, bool withCopy) {
    fs::create_directories(runtime_ / name);
    if (withCopy) test::WriteFile((runtime_ / name / kMaintenanceCopyName).string(), "old copy");
    test::WriteFile((runtime_ / name / "run.lock").string(), "");
    return runtime_ / name;
  }

  test::TempDir tmp_;
  fs::path cache_;
  fs::path runtime_;
};

// Of the entries laid out, only run-1 and run-2 may go. The others each have a reason to stay: a
// held lock, a foreign file inside, another name, or not being a directory.
TEST_F(MaintenanceCopyTest, ClearsFinishedCopiesKeepsTheRunningOneAndStartsANewCopy) {
  makeRun("run-1", true);
  makeRun("run-2", true);
  makeRun("run-3", true);
  fs::create_directories(runtime_ / "run-4-kept");
  test::WriteFile((runtime_ / "run-4-kept" / "notes.txt").string(), "not only a copy");
  fs::create_directories(runtime_ / "other");
  test::WriteFile((runtime_ / "run-9").string(), "a file named like a run directory");
  LockHolder running((runtime_ / "run-3" / "run.lock").string());
  ASSERT_EQ(mkfifo((cache_ / "argv.fifo").c_str(), 0600), 0);

  auto layer = HostMaintenanceLayer(VIMO_TEST_RECORDER);
  // Blanks, quotes, an empty string and a non-ASCII letter must each arrive as one unchanged
  // argument.
  const std::vector<std::string> args{"--mode=update", "--wait-pid=42", "with blank", "\"quoted\"", "", "ü"};
  Error err = LaunchRuntime(*layer, cache_.string(), args);
  ASSERT_FALSE(err) << err.message();
  layer.reset();  // the first process ends; the copy keeps its lock

  auto record = readRecord((cache_ / "argv.fifo").string());
  std::vector<std::string> received;
  std::map<int, std::string> fds;
  for (const auto& r : record) {
    if (r.starts_with("arg ")) received.push_back(r.substr(4));
    if (r.starts_with("fd ")) {
      // The number runs from position 3 to the next blank: "fd 3 /x" gives key 3 and value "/x".
      auto space = r.find(' ', 3);
      fds[std::stoi(r.substr(3, space - 3))] = r.substr(space + 1);
    }
  }
  std::vector<std::string> expected{"--runtime"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(received, expected);

  auto entries = names(runtime_);
  std::vector<std::string> newRuns;
  for (const auto& n : entries)
    if (n.starts_with("run-") && n != "run-3" && n != "run-4-kept" && n != "run-9") newRuns.push_back(n);
  ASSERT_EQ(newRuns.size(), 1u) << testing::PrintToString(entries);
  const fs::path fresh = runtime_ / newRuns[0];
  std::vector<std::string> expectedEntries{"other", "run-3", "run-4-kept", "run-9", newRuns[0]};
  std::sort(expectedEntries.begin(), expectedEntries.end());
  EXPECT_EQ(entries, expectedEntries);
  EXPECT_TRUE(fs::exists(runtime_ / "run-3" / kMaintenanceCopyName));
  EXPECT_TRUE(fs::exists(runtime_ / "run-4-kept" / "notes.txt"));
  EXPECT_TRUE(fs::is_regular_file(runtime_ / "run-9"));
  // Position 4 skips "run-"; whatever follows must be digits only.
  EXPECT_EQ(newRuns[0].find_first_not_of("0123456789", 4), std::string::npos) << newRuns[0];

  // The copy: byte for byte, owner-only, in an owner-only directory.
  const fs::path copy = fresh / kMaintenanceCopyName;
  EXPECT_EQ(fileBytes(copy), fileBytes(VIMO_TEST_RECORDER));
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
  // clear too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Standard streams on the null device, the run lock as fd 3, nothing else inherited; a
  // session of its own; the lock kept from what the copy starts later.
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1], "/dev/null");
  EXPECT_EQ(fds[2], "/dev/null");
  EXPECT_EQ(fds[3], (fresh / "run.lock").string());
  // The lookups above insert any missing key, so this size shows that no further descriptor was
  // open, while the value checks show that these four were.
  EXPECT_EQ(fds.size(), 4u) << testing::PrintToString(fds);
  EXPECT_NE(std::find(record.begin(), record.end(), "session own"), record.end());
  EXPECT_NE(std::find(record.begin(), record.end(), "lock-cloexec yes"), record.end());
}

// run-5 holds nothing but a free lock file and run-6 is empty, without even a lock file; both
// count as finished.
TEST_F(MaintenanceCopyTest, AFinishedDirectoryWithoutItsCopyGoesToo) {
  makeRun("run-5", false);
  fs::create_directories(runtime_ / "run-6");
  ASSERT_EQ(mkfifo((cache_ / "argv.fifo").c_str(), 0600), 0);
  auto layer = HostMaintenanceLayer(VIMO_TEST_RECORDER);
  ASSERT_FALSE(LaunchRuntime(*layer, cache_.string(), {}));
  EXPECT_EQ(readRecord((cache_ / "argv.fifo").string()).front(), "arg --runtime");
  EXPECT_FALSE(fs::exists(runtime_ / "run-5"));
  EXPECT_FALSE(fs::exists(runtime_ / "run-6"));
}

// Two first starts at the same moment: the second one clears the cache while the first has
// made its run directory but not yet marked it as in use. Each keeps its own directory and
// starts its own copy.
TEST_F(MaintenanceCopyTest, AStartClearingWhileAnotherSetsUpLeavesItsRunDirectoryAlone) {
  fs::create_directories(cache_);
  ASSERT_EQ(mkfifo((cache_ / "argv.fifo").c_str(), 0600), 0);
  Error second;
  // The callback runs a complete second start inside the first one's makeRunDirectory call, so its
  // clearing meets a run directory that is not locked yet.
  auto first = std::make_unique<test::InterleavedMaintenanceLayer>(HostMaintenanceLayer(VIMO_TEST_RECORDER), [&] {
    auto layer = HostMaintenanceLayer(VIMO_TEST_RECORDER);
    second = LaunchRuntime(*layer, cache_.string(), {"--mode=repair"});
  });
  Error err = LaunchRuntime(*first, cache_.string(), {"--mode=update"});
  first.reset();
  EXPECT_FALSE(err) << err.message();
  EXPECT_FALSE(second) << second.message();

  std::vector<std::vector<std::string>> received(1);
  // Waits only for starts that succeeded, so a failed one does not cost the full deadline.
  for (const auto& r : readRecords((cache_ / "argv.fifo").string(), int(!err) + int(!second))) {
    if (r.starts_with("arg ")) received.back().push_back(r.substr(4));
    // Each closing field opens a new group, so two copies leave three groups, the last one empty
    // and removed below. Sorting then makes the order of the reports irrelevant.
    if (r.starts_with("lock-cloexec ")) received.emplace_back();
  }
  received.pop_back();
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::vector<std::string>>{{"--runtime", "--mode=repair"},
                                                             {"--runtime", "--mode=update"}}));
  std::vector<std::string> runs;
  for (const auto& n : names(runtime_))
    if (n.starts_with("run-")) runs.push_back(n);
  ASSERT_EQ(runs.size(), 2u) << testing::PrintToString(names(runtime_));
  for (const auto& run : runs) EXPECT_TRUE(fs::exists(runtime_ / run / kMaintenanceCopyName)) << run;
}

// What the started copy really receives runs it as the runtime, whatever --runtime value
// the first process was given.
TEST_F(MaintenanceCopyTest, TheCopyRunsAsTheRuntimeWhateverRuntimeValueWasReceived) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--runtime=false"}, std::vector<std::string>{"--runtime=0", "--mode=update"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    fs::create_directories(cache_);
    ASSERT_EQ(mkfifo((cache_ / "argv.fifo").c_str(), 0600), 0);
    std::vector<std::string> lines;
    EntrySeams seams;
    // The FIFO lies in cache_, so the copy's record is found only if Entry derives that same
    // folder from LOCALAPPDATA.
    seams.environment = [&](const std::string& name) {
      return name == "LOCALAPPDATA" ? (tmp_.path() / "appdata").string() : std::string();
    };
    seams.report.errorLine = [&](const std::string& line) { lines.push_back(line); };
    seams.report.startupError = [&](const Error& err) { lines.push_back(err.message()); };
    seams.launchRuntime = [](const std::string& cache, const std::vector<std::string>& a) {
      auto layer = HostMaintenanceLayer(VIMO_TEST_RECORDER);
      return LaunchRuntime(*layer, cache, a);
    };
    seams.runRuntime = [&](const LaunchOptions&, const Directories&, const std::vector<std::string>&,
                           const StartupReport&) {
      ADD_FAILURE() << "the first process ran the runtime";
      return 0;
    };
    EXPECT_EQ(Entry(args, seams), 0);
    EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);

    std::vector<std::string> received;
    for (const auto& r : readRecord((cache_ / "argv.fifo").string()))
      if (r.starts_with("arg ")) received.push_back(r.substr(4));
    // Parses the arguments the copy really received, so a "--runtime=false" passed on from the
    // first process must not turn the runtime off.
    auto outcome = ParseCommandLine(received, "https://api.example");
    ASSERT_TRUE(std::holds_alternative<ParsedOptions>(outcome)) << testing::PrintToString(received);
    const auto& parsed = std::get<ParsedOptions>(outcome);
    EXPECT_TRUE(parsed.runtime) << testing::PrintToString(received);
    EXPECT_EQ(parsed.mode, args.size() > 1 ? "update" : "auto");
    // The next round makes the FIFO again, and mkfifo fails on an existing path.
    fs::remove(cache_ / "argv.fifo");
  }
}

TEST(MaintenanceCopyRefusal, InvalidMaintenanceCache) {
  test::TempDir tmp;
  // One relative path, then absolute ones whose last part differs in case, has an extra letter or
  // is a folder below the right name.
  for (const std::string& cache : {std::string("relative/VimoInstaller"), tmp.file("vimoinstaller"),
                                   tmp.file("VimoInstallerX"), tmp.file("VimoInstaller/sub")}) {
    auto layer = HostMaintenanceLayer(VIMO_TEST_RECORDER);
    Error err = LaunchRuntime(*layer, cache, {"--mode=update"});
    EXPECT_EQ(err.message(), "invalid maintenance cache") << cache;
  }
  // The refusal has to come before any directory is made.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(MaintenanceCopyRefusal, FileSystemErrorsComeBackUnwrapped) {
  test::TempDir tmp;
  // The maintenance cache cannot be made below a file.
  test::WriteFile(tmp.file("VimoInstaller"), "a file");
  auto layer = HostMaintenanceLayer(VIMO_TEST_RECORDER);
  // The name itself is acceptable here, so the error must come from the file system and not from
  // the name check.
  Error err = LaunchRuntime(*layer, tmp.file("VimoInstaller"), {});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message(), "invalid maintenance cache");

  // A missing executable fails at opening it, after its run directory was made.
  const std::string cache = tmp.file("second/VimoInstaller");
  auto missing = HostMaintenanceLayer(tmp.file("no-such-program"));
  err = LaunchRuntime(*missing, cache, {});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("no-such-program"), std::string::npos) << err.message();
  // Every directory made on the way is owner-only.
  for (const char* made : {"second", "second/VimoInstaller", "second/VimoInstaller/runtime"}) {
    struct stat st {};
    ASSERT_EQ(stat(tmp.file(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
  }
}

}  // namespace
}  // namespace vimo::app
