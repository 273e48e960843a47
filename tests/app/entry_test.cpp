/*
 * Runs Entry, which turns the program's arguments into either a launch of the maintenance copy or
 * a run of the runtime, with its contacts to the outside replaced by recording callbacks. Entry
 * parses first, then checks the mode, the process id and LOCALAPPDATA in that order, and only then
 * takes one of the two paths, chosen by --runtime. Check refusals, help and failed launches all
 * end with status 0, parser errors with 2, and the runtime path with the runtime's own status.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "app/maintenance_copy.h"
#include "platform/paths.h"

namespace vimo::app {
namespace {

// Entry with every seam recording what reached it.
struct Harness {
  // Holds a usable directory by default, so a test gets past this check unless it changes the
  // entry.
  std::map<std::string, std::string> env{{"LOCALAPPDATA", "/home/u/.local/appdata"}};
  std::vector<std::string> lines;
  std::vector<std::string> boxes;
  // Stays empty when the launch was not asked for; run works the same way for the runtime.
  std::optional<std::pair<std::string, std::vector<std::string>>> launched;
  // Default-constructed it means success.
  Error launchResult;
  struct Run {
    LaunchOptions options;
    Directories directories;
    std::vector<std::string> arguments;
  };
  std::optional<Run> run;
  int runStatus = 0;
  // Sends the launch to the real LaunchRuntime on the host's layer instead of recording it;
  // launched then stays empty.
  bool realLaunch = false;

  int operator()(const std::vector<std::string>& args) {
    EntrySeams seams;
    seams.environment = [this](const std::string& name) {
      auto it = env.find(name);
      // A missing variable reads as an empty string, so Entry cannot tell it from one set to
      // nothing.
      return it == env.end() ? std::string() : it->second;
    };
    seams.report.errorLine = [this](const std::string& line) { lines.push_back(line); };
    seams.report.startupError = [this](const Error& err) { boxes.push_back(err.message()); };
    seams.launchRuntime = [this](const std::string& cache, const std::vector<std::string>& a) {
      if (realLaunch) {
        auto layer = HostMaintenanceLayer();
        return LaunchRuntime(*layer, cache, a);
      }
      launched.emplace(cache, a);
      return launchResult;
    };
    seams.runRuntime = [this](const LaunchOptions& o, const Directories& d, const std::vector<std::string>& a,
                              const StartupReport& report) {
      // Both reporting callbacks must reach the runtime, which has errors of its own to show.
      EXPECT_TRUE(report.errorLine && report.startupError);
      run = Run{o, d, a};
      return runStatus;
    };
    return Entry(args, seams);
  }
};

TEST(EntryChecks, RefusalsInOrder) {
  struct Case {
    std::vector<std::string> args;
    bool localAppData;
    std::string line;
  };
  // Mode names are case-sensitive, so "Update" is refused. The process ids here parse as 64-bit
  // numbers but do not fit 32 bits: 0x100000000 is 4294967296, one too many.
  const std::vector<Case> cases = {
      {{"--mode=Update"}, true, "invalid mode"},
      {{"--mode="}, true, "invalid mode"},
      {{"--mode", "UNINSTALL"}, true, "invalid mode"},
      {{"--wait-pid=4294967296"}, true, "invalid process ID"},
      {{"--wait-pid=0x100000000"}, true, "invalid process ID"},
      {{}, false, "LOCALAPPDATA unavailable"},
      {{"--runtime"}, false, "LOCALAPPDATA unavailable"},
      // The first failing check is the only one written.
      {{"--mode=bogus", "--wait-pid=99999999999"}, false, "invalid mode"},
      {{"--mode=bogus"}, false, "invalid mode"},
      {{"--wait-pid=99999999999"}, false, "invalid process ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + (c.args.empty() ? "" : " " + c.args[0]));
    Harness h;
    if (!c.localAppData) h.env.clear();
    EXPECT_EQ(h(c.args), 0);
    EXPECT_EQ(h.lines, std::vector<std::string>{c.line});
    // These refusals go to standard error alone; the box is for failures of the launch.
    EXPECT_TRUE(h.boxes.empty());
    EXPECT_FALSE(h.launched);
    EXPECT_FALSE(h.run);
  }
}

TEST(EntryChecks, EmptyLocalAppDataIsUnavailable) {
  Harness h;
  h.env["LOCALAPPDATA"] = "";
  EXPECT_EQ(h({}), 0);
  EXPECT_EQ(h.lines, std::vector<std::string>{"LOCALAPPDATA unavailable"});
}

// Help writes the usage text alone and ends with 0. A parser error writes its message first, then
// the usage, and ends with 2.
TEST(EntryChecks, HelpAndParserErrors) {
  for (const char* help : {"-h", "-help", "--help"}) {
    Harness h;
    EXPECT_EQ(h({help}), 0);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_TRUE(h.lines[0].starts_with("Usage of VimoSetup:")) << h.lines[0];
    EXPECT_FALSE(h.launched || h.run);
  }
  Harness h;
  EXPECT_EQ(h({"--bogus"}), 2);
  ASSERT_EQ(h.lines.size(), 2u);
  EXPECT_EQ(h.lines[0], "flag provided but not defined: -bogus");
  EXPECT_TRUE(h.lines[1].starts_with("Usage of VimoSetup:"));
  EXPECT_TRUE(h.boxes.empty());
  EXPECT_FALSE(h.launched || h.run);
}

TEST(EntryLaunch, WithoutRuntimeStartsTheCopyWithTheArgumentsAsReceived) {
  Harness h;
  // The trailing slash must not show up as a double one in the cache path below.
  h.env["LOCALAPPDATA"] = "/home/u/appdata/";
  const std::vector<std::string> args{"--mode", "update", "-wait-pid=42", "--", "tail"};
  EXPECT_EQ(h(args), 0);
  ASSERT_TRUE(h.launched);
  EXPECT_EQ(h.launched->first, "/home/u/appdata/VimoInstaller");
  // The arguments go on exactly as typed, with the single dash, the split "--mode update" and the
  // words after "--" intact, not rebuilt from the parsed options.
  EXPECT_EQ(h.launched->second, args);
  EXPECT_TRUE(h.lines.empty());
  EXPECT_TRUE(h.boxes.empty());
  EXPECT_FALSE(h.run);
}

// The copy starts with "--runtime" in front of what it is given, so a received --runtime
// option must not reach it: "--runtime=false" after it would make the copy start a copy.
TEST(EntryLaunch, TheCopyReceivesNoRuntimeOption) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> forwarded;
  };
  // The values are all false ones, since a true one would run the runtime here instead of
  // launching a copy. In the third row both runtime options go while "--mode", "repair" and
  // "-wait-pid=7" keep their order. Dropping has to follow the parser's reading: after --ui-url
  // the same text is a value, and "--" or "tail" ends the options.
  const std::vector<Case> cases = {
      {{"--runtime=false"}, {}},
      {{"--runtime=0", "--mode=update"}, {"--mode=update"}},
      {{"-runtime=False", "--mode", "repair", "--runtime=f", "-wait-pid=7"}, {"--mode", "repair", "-wait-pid=7"}},
      // A value that looks like the option, and anything after the options, stay.
      {{"--ui-url", "--runtime=false"}, {"--ui-url", "--runtime=false"}},
      {{"--runtime=FALSE", "--", "--runtime=false"}, {"--", "--runtime=false"}},
      {{"--runtime=0", "tail", "--runtime=0"}, {"tail", "--runtime=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Harness h;
    EXPECT_EQ(h(c.args), 0);
    ASSERT_TRUE(h.launched);
    EXPECT_EQ(h.launched->second, c.forwarded);
    EXPECT_FALSE(h.run);
  }
}

// The status stays 0 although nothing was started; the error is reported through both channels
// instead.
TEST(EntryLaunch, FailureGoesToStandardErrorAndTheBoxWithStatusZero) {
  Harness h;
  h.launchResult = Error::New("disk on fire");
  EXPECT_EQ(h({"--mode=repair"}), 0);
  EXPECT_EQ(h.lines, std::vector<std::string>{"disk on fire"});
  EXPECT_EQ(h.boxes, std::vector<std::string>{"disk on fire"});
}

TEST(EntryLaunch, RelativeLocalAppDataIsAnInvalidMaintenanceCache) {
  Harness h;
  // The refusal comes from LaunchRuntime itself: Entry's own check is content with any value that
  // is not empty, so the relative path gets that far.
  h.realLaunch = true;
  h.env["LOCALAPPDATA"] = "relative/appdata";
  EXPECT_EQ(h({"--mode=update"}), 0);
  EXPECT_EQ(h.lines, std::vector<std::string>{"invalid maintenance cache"});
  EXPECT_EQ(h.boxes, std::vector<std::string>{"invalid maintenance cache"});
}

TEST(EntryRuntime, RunsTheRuntimeWithOptionsAndDirectories) {
  Harness h;
  // Double and trailing slashes are cleaned once, and the other four directories are built from
  // the cleaned path.
  h.env["LOCALAPPDATA"] = "/home/u//appdata/";
  const std::vector<std::string> args{"--runtime", "--mode=uninstall", "--wait-pid=4294967295",
                                      "--ui-url=http://127.0.0.1:9/p/", "--config-url", "http://127.0.0.1:9/c"};
  EXPECT_EQ(h(args), 0);
  ASSERT_TRUE(h.run);
  EXPECT_FALSE(h.launched);
  EXPECT_TRUE(h.run->options.runtime);
  EXPECT_EQ(h.run->options.mode, "uninstall");
  EXPECT_EQ(h.run->options.waitPID, 4294967295u);
  EXPECT_EQ(h.run->options.uiURL, "http://127.0.0.1:9/p/");
  EXPECT_EQ(h.run->options.configURL, "http://127.0.0.1:9/c");
  // Unlike the launch path, the runtime gets the arguments with --runtime still among them.
  EXPECT_EQ(h.run->arguments, args);
  EXPECT_EQ(h.run->directories.localAppData, "/home/u/appdata");
  EXPECT_EQ(h.run->directories.installation, "/home/u/appdata/Programs/Vimo Launcher");
  EXPECT_EQ(h.run->directories.cache, "/home/u/appdata/VimoInstaller");
  EXPECT_EQ(h.run->directories.dataRoot, "/home/u/appdata/VimoLauncher");
  EXPECT_EQ(h.run->directories.webview, "/home/u/appdata/VimoInstaller/webview");
}

// A failed launch is reported and ends with 0, whereas here the runtime's status passes through
// and Entry adds no message of its own.
TEST(EntryRuntime, TheRuntimesExitStatusIsTheProgramsOwn) {
  Harness h;
  h.runStatus = 1;  // e.g. the WebView2 runtime's install declined
  EXPECT_EQ(h({"--runtime"}), 1);
  EXPECT_TRUE(h.lines.empty());
  EXPECT_TRUE(h.boxes.empty());
}

TEST(EntryRuntime, DefaultsComeFromTheFirstBuiltInOrigin) {
  Harness h;
  EXPECT_EQ(h({"--runtime"}), 0);
  ASSERT_TRUE(h.run);
  EXPECT_EQ(h.run->options.mode, "auto");
  EXPECT_EQ(h.run->options.waitPID, 0u);
  EXPECT_TRUE(h.run->options.uiURL.starts_with("https://")) << h.run->options.uiURL;
  EXPECT_TRUE(h.run->options.uiURL.ends_with("/installer/"));
  EXPECT_EQ(h.run->options.configURL,
            h.run->options.uiURL.substr(0, h.run->options.uiURL.size() - 11) + "/config");
}

}  // namespace
}  // namespace vimo::app
