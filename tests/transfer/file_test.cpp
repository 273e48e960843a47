// Resumable downloads against raw loopback servers that send exactly the fault under test.
#include "transfer/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "transfer/client.h"

namespace vimo::transfer {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::RequestHead;
using test::ScriptedServer;

std::string Resource(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

const std::string kData = Resource(1000);

// Serves kData with ranges answered as a well-behaved server would.
void ServeRanges(const RequestHead& req, Connection& conn) {
  auto range = req.header("range");
  if (range.empty()) {
    conn.reply(200, kData);
    return;
  }
  size_t from = std::stoul(range.substr(6));
  if (from >= kData.size()) {
    conn.reply(416, "", {"Content-Range: bytes */1000"});
    return;
  }
  conn.reply(206, kData.substr(from),
             {"Content-Range: bytes " + std::to_string(from) + "-999/1000"});
}

class FileTest : public ::testing::Test {
 protected:
  Error Fetch(ScriptedServer& server, std::int64_t size, const FileTimings& timings = {},
              const Context& ctx = Context::Background()) {
    return File(ctx, client_, server.url("/pkg.msi"), path_, size,
                [&](const TransferProgress& p) { reports_.push_back(p); }, {}, timings);
  }
  std::string onDisk() const { return test::ReadFile(path_); }

  test::TempDir dir_;
  std::string path_ = dir_.file("pkg.msi.part");
  net::Client client_ = Client();
  std::vector<TransferProgress> reports_;
};

TEST_F(FileTest, FreshDownloadReportsFromZeroToTheEnd) {
  ScriptedServer server(ServeRanges);
  ASSERT_FALSE(Fetch(server, 1000));
  EXPECT_EQ(onDisk(), kData);
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_EQ(reports_.front().received, 0);
  EXPECT_EQ(reports_.front().route, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(reports_.back().received, 1000);
  EXPECT_EQ(reports_.back().total, 1000);
  EXPECT_EQ(server.requests().at(0).header("accept-encoding"), "identity");
  EXPECT_EQ(server.requests().at(0).header("range"), "");
}

TEST_F(FileTest, UnknownSizeTakesTheDeclaredLength) {
  ScriptedServer server(ServeRanges);
  ASSERT_FALSE(Fetch(server, 0));
  EXPECT_EQ(onDisk(), kData);
  EXPECT_EQ(reports_.back().total, 1000);
}

TEST_F(FileTest, CompleteFileMakesNoRequestAndNoReport) {
  ScriptedServer server(ServeRanges);
  test::WriteFile(path_, kData);
  ASSERT_FALSE(Fetch(server, 1000));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(reports_.empty());
}

TEST_F(FileTest, LongerFileIsDeletedAndFetchedWhole) {
  ScriptedServer server(ServeRanges);
  test::WriteFile(path_, kData + "extra");
  ASSERT_FALSE(Fetch(server, 1000));
  EXPECT_EQ(onDisk(), kData);
  EXPECT_EQ(server.requests().at(0).header("range"), "");
}

TEST_F(FileTest, PartialFileIsResumedWithARange) {
  ScriptedServer server(ServeRanges);
  test::WriteFile(path_, kData.substr(0, 100));
  ASSERT_FALSE(Fetch(server, 1000));
  EXPECT_EQ(onDisk(), kData);
  EXPECT_EQ(server.requests().at(0).header("range"), "bytes=100-");
  EXPECT_EQ(reports_.front().received, 100);
}

TEST_F(FileTest, ServerIgnoringTheRangeRewritesFromTheStart) {
  ScriptedServer server([](const RequestHead&, Connection& conn) { conn.reply(200, kData); });
  test::WriteFile(path_, std::string(100, 'x'));
  ASSERT_FALSE(Fetch(server, 1000));
  EXPECT_EQ(onDisk(), kData);
  EXPECT_EQ(reports_.front().received, 0);
}

TEST_F(FileTest, ResumeAnswersThatDoNotContinueTheFileAreRefused) {
  struct Case {
    std::string contentRange;
    std::int64_t size;
  } cases[] = {
      {"bytes 100-499/1000", 1000},
      {"bytes 0-999/1000", 1000},
      {"bytes 100-999/*", 1000},
      {"bytes 100-999/1000", 2000},
      {"bytes 100-9223372036854775807/9223372036854775807", 1000},
      {"bytes 100--1/0", 1000},
      {"", 1000},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const RequestHead&, Connection& conn) {
      conn.reply(206, kData.substr(100), {"Content-Range: " + c.contentRange});
    });
    test::WriteFile(path_, kData.substr(0, 100));
    EXPECT_EQ(Fetch(server, c.size).message(), "invalid resume response") << c.contentRange;
    EXPECT_EQ(onDisk(), kData.substr(0, 100)) << "the partial file must survive";
  }
}

TEST_F(FileTest, RangeAnswerFillsInAnUnknownSize) {
  ScriptedServer server(ServeRanges);
  test::WriteFile(path_, kData.substr(0, 100));
  ASSERT_FALSE(Fetch(server, 0));
  EXPECT_EQ(onDisk(), kData);
  EXPECT_EQ(reports_.front().total, 1000);
}

TEST_F(FileTest, Answer416ToAResumeStartsOverInTheSameCall) {
  int calls = 0;
  ScriptedServer server([&](const RequestHead& req, Connection& conn) {
    if (++calls == 1) conn.reply(416, "", {"Content-Range: bytes */1000"});
    else ServeRanges(req, conn);
  });
  test::WriteFile(path_, kData.substr(0, 500));
  ASSERT_FALSE(Fetch(server, 1000));
  EXPECT_EQ(onDisk(), kData);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].header("range"), "");
}

// Serves `data` with ranges, as a well-behaved server would.
ScriptedServer::Handler RangesOf(std::string data) {
  return [data = std::move(data)](const RequestHead& req, Connection& conn) {
    auto range = req.header("range");
    std::size_t from = range.empty() ? 0 : std::stoul(range.substr(6));
    if (from == 0) {
      conn.reply(200, data);
      return;
    }
    conn.reply(206, data.substr(from),
               {"Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(data.size() - 1) + "/" +
                std::to_string(data.size())});
  };
}

// The file ends up holding the whole resource, whatever was on disk before.
TEST_F(FileTest, FileHoldsTheResourceWhateverWasThereBefore) {
  const std::string big = Resource(3 << 20);  // many blocks of the transfer
  struct Case {
    std::string name;
    std::string resource;
    std::string partial;
    bool ignoreRanges;
    bool answer416First;
  };
  const Case cases[] = {
      {"fresh", kData, "", false, false},
      {"resumed", kData, kData.substr(0, 100), false, false},
      {"range ignored", kData, std::string(100, 'x'), true, false},
      {"416, then whole", kData, kData.substr(0, 500), false, true},
      {"complete already", kData, kData, false, false},
      {"large, resumed", big, big.substr(0, 3 << 19), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto ranges = RangesOf(c.resource);
    ScriptedServer server([&](const RequestHead& req, Connection& conn) {
      if (c.answer416First && ++calls == 1) conn.reply(416, "", {"Content-Range: bytes */1000"});
      else if (c.ignoreRanges) conn.reply(200, c.resource);
      else ranges(req, conn);
    });
    std::filesystem::remove(path_);
    if (!c.partial.empty()) test::WriteFile(path_, c.partial);
    Error err = File(Context::Background(), client_, server.url("/pkg.msi"), path_,
                     static_cast<std::int64_t>(c.resource.size()));
    ASSERT_FALSE(err) << err.message();
    EXPECT_TRUE(onDisk() == c.resource);
  }
}

// The rate is this call's bytes, resumed ones excluded, over the time since the transfer
// started, read from the transfer's clock; so is the spacing of the reports between the first
// and the last. The test's clock moves only when a report arrives.
TEST_F(FileTest, RateAndReportSpacingFollowTheTransfersClock) {
  const std::string resource = Resource(3 << 20);  // many blocks of the transfer
  const auto size = static_cast<std::int64_t>(resource.size());
  const std::int64_t offset = 1 << 20;
  struct Case {
    const char* name;
    std::chrono::seconds firstStep;  // the clock's advance at the report of the start
    std::chrono::seconds step;       // its advance at every later report
    bool everyBlockReports;
  } cases[] = {
      {"the clock stops after the first block", 2s, 0s, false},
      {"a second passes per report", 1s, 1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(RangesOf(resource));
    test::WriteFile(path_, resource.substr(0, offset));
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    auto now = start;
    FileTimings timings;
    timings.reportEvery = 1s;
    timings.now = [&] { return now; };
    std::vector<TransferProgress> seen;
    std::vector<double> wantRates;
    auto record = [&](const TransferProgress& p) {
      double seconds = std::chrono::duration<double>(now - start).count();
      wantRates.push_back(seen.empty() ? 0 : static_cast<double>(p.received - offset) / seconds);
      now += seen.empty() ? c.firstStep : c.step;
      seen.push_back(p);
    };

    Error err = File(Context::Background(), client_, server.url("/pkg.msi"), path_, size, record, {}, timings);
    ASSERT_FALSE(err) << err.message();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), (TransferProgress{offset, size, "127.0.0.1:" + std::to_string(server.port()), 0}));
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].rate, wantRates[i]) << "report " << i;
    EXPECT_EQ(seen.back().received, size);
    if (c.everyBlockReports) {
      EXPECT_GE(seen.size(), 1u + (2 << 20) / 131072);  // the start, then each block of at most 128 KiB
      EXPECT_EQ(seen.back().rate, static_cast<double>(2 << 20) / static_cast<double>(seen.size() - 1));
    } else {
      EXPECT_EQ(seen.size(), 3u);  // the start, the first block, the end
      EXPECT_EQ(seen.back().rate, 1048576.0);  // 2 MiB in 2 s
    }
  }
}

TEST_F(FileTest, StatusFailures) {
  struct Case {
    std::string partial;
    int status;
    const char* want;
  } cases[] = {
      {"", 404, "HTTP 404"},
      {"", 416, "HTTP 416"},
      {"abc", 416, "HTTP 416"},  // a second 416, after the restart
      {"", 503, "HTTP 503"},
      {"", 302, "HTTP 302"},  // a redirect without a Location is an answer of its own
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const RequestHead&, Connection& conn) { conn.reply(c.status, ""); });
    std::remove(path_.c_str());
    if (!c.partial.empty()) test::WriteFile(path_, c.partial);
    EXPECT_EQ(Fetch(server, 1000).message(), c.want) << c.status;
  }
}

TEST_F(FileTest, DeclaredLengthMustMatchWhatIsStillExpected) {
  ScriptedServer server([](const RequestHead&, Connection& conn) { conn.reply(200, kData.substr(0, 999)); });
  EXPECT_EQ(Fetch(server, 1000).message(), "unexpected download length");
}

TEST_F(FileTest, BodyPastTheSizeWritesNothingBeyondIt) {
  // No declared length: the server just keeps sending, then closes.
  ScriptedServer server([](const RequestHead&, Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kData + kData);
    conn.close();
  });
  EXPECT_EQ(Fetch(server, 1000).message(), "download exceeds expected size");
  EXPECT_LE(onDisk().size(), 1000u);
  EXPECT_EQ(onDisk(), kData.substr(0, onDisk().size()));
}

TEST_F(FileTest, EarlyEndIsUnexpectedEOFAndTheNextCallResumes) {
  struct Case {
    const char* name;
    std::string head;  // with or without a declared length
  } cases[] = {
      {"declared", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"},
      {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::remove(path_.c_str());
    int calls = 0;
    ScriptedServer server([&](const RequestHead& req, Connection& conn) {
      if (++calls > 1) return ServeRanges(req, conn);
      conn.send(c.head + kData.substr(0, 400));
      conn.close();
    });
    Error first = Fetch(server, 1000);
    EXPECT_EQ(first.message(), "unexpected EOF") << c.name;
    EXPECT_TRUE(first.is(errors::UnexpectedEOF())) << c.name;
    EXPECT_EQ(onDisk(), kData.substr(0, 400)) << c.name;

    ASSERT_FALSE(Fetch(server, 1000)) << c.name;
    EXPECT_EQ(server.requests().back().header("range"), "bytes=400-") << c.name;
    EXPECT_EQ(onDisk(), kData) << c.name;
  }
}

TEST_F(FileTest, StallCancelsTheTransferAndKeepsTheBytes) {
  ScriptedServer server([](const RequestHead&, Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kData.substr(0, 300));
    conn.hold();
  });
  FileTimings quick;
  quick.stall = 100ms;
  Error err = Fetch(server, 1000, quick);
  EXPECT_TRUE(err.is(errors::ContextCanceled())) << err.message();
  EXPECT_EQ(onDisk(), kData.substr(0, 300));
}

TEST_F(FileTest, CallerCancelFromAnotherThreadEndsABlockedRead) {
  std::promise<void> stalled;
  ScriptedServer server([&](const RequestHead&, Connection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kData.substr(0, 200));
    stalled.set_value();
    conn.hold();
  });
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto canceller = std::async(std::launch::async, [&, c = cancel] {
    stalled.get_future().wait();
    c();
  });
  Error err = Fetch(server, 1000, {}, ctx);
  canceller.get();
  EXPECT_TRUE(err.is(errors::ContextCanceled())) << err.message();
  // Cancelled from the caller, the partial file keeps what arrived (0 or 200 bytes, as the read raced).
  EXPECT_EQ(onDisk(), kData.substr(0, onDisk().size()));
}

TEST_F(FileTest, AddressCheckRunsBeforeTheDiskIsTouched) {
  test::WriteFile(path_, "partial");
  EXPECT_EQ(File(Context::Background(), client_, "http://example.com/a.msi", path_, 10).message(), "HTTPS required");
  auto custom = [](const std::string&) { return Error::New("refused by caller"); };
  EXPECT_EQ(File(Context::Background(), client_, "https://example.com/a.msi", path_, 10, {}, custom).message(),
            "refused by caller");
  EXPECT_EQ(onDisk(), "partial");
}

}  // namespace
}  // namespace vimo::transfer
