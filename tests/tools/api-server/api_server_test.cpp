// The api server as clients see it over loopback HTTP(S): health, manifest, packages with
// ranges, installer files.
#include <nlohmann/json.hpp>

#include <functional>

#include "server_fixture.h"
#include "raw_client.h"
#include "support/test_ca.h"

namespace vimo::api_server::test {
namespace {

using vimo::test::WriteFile;
using Json = nlohmann::json;

// SHA-256 of "abc", as published with the algorithm.
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class ApiServerTest : public ServerFixture {};

TEST_F(ApiServerTest, HealthzAnswersOk) {
  start();
  auto res = client().Get("/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(res->body), Json::parse(R"({"ok":true})"));
}

TEST_F(ApiServerTest, ConfigNamesTheHighestVersionWithItsDigestSizeAndMirrors) {
  WriteFile((packages() / "VimoLauncher-1.10.0.msi").string(), "abc");
  // Below 1.10.0 when compared as numbers, above it when compared as text.
  WriteFile((packages() / "VimoLauncher-1.9.0.msi").string(), "older");
  // Not packages: a missing part, another extension, a partial download.
  WriteFile((packages() / "VimoLauncher-9.9.msi").string(), "x");
  WriteFile((packages() / "VimoLauncher-9.9.9.exe").string(), "x");
  WriteFile((packages() / "VimoLauncher-9.9.9.msi.part").string(), "x");
  std::filesystem::create_directory(packages() / "Folder-9.9.9.msi");
  ApiServerOptions options;
  options.mirrors = {"http://127.0.0.1:9/mirror/", "https://localhost:8443"};
  auto& server = start(options);

  auto res = client().Get("/config");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto release = Json::parse(res->body).at("latestRelease");
  EXPECT_EQ(release.at("version"), "1.10.0");
  EXPECT_EQ(release.at("downloadUrl"), server.listenUrl() + "/packages/VimoLauncher-1.10.0.msi");
  EXPECT_EQ(release.at("sha256"), kAbcSha256);
  EXPECT_EQ(release.at("size"), 3);
  EXPECT_EQ(release.at("mirrors"), Json::array({"http://127.0.0.1:9/mirror/packages/VimoLauncher-1.10.0.msi",
                                                "https://localhost:8443/packages/VimoLauncher-1.10.0.msi"}));
}

TEST_F(ApiServerTest, ConfigHasNoReleaseWithoutPackages) {
  WriteFile((packages() / "readme.txt").string(), "no packages here");
  start();
  auto res = client().Get("/config");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body), Json::parse(R"({"latestRelease":null})"));
}

TEST_F(ApiServerTest, ConfigFollowsPackageChanges) {
  auto file = (packages() / "VimoLauncher-2.0.1.msi").string();
  WriteFile(file, "first contents");
  start();
  auto first = Json::parse(client().Get("/config")->body).at("latestRelease");

  // A different size, so the cached digest cannot pass for the new one.
  WriteFile(file, "abc");
  auto second = Json::parse(client().Get("/config")->body).at("latestRelease");
  EXPECT_EQ(second.at("sha256"), kAbcSha256);
  EXPECT_EQ(second.at("size"), 3);
  EXPECT_NE(first.at("sha256"), second.at("sha256"));

  WriteFile((packages() / "VimoLauncher-2.1.0.msi").string(), "newer");
  EXPECT_EQ(Json::parse(client().Get("/config")->body).at("latestRelease").at("version"), "2.1.0");
}

TEST_F(ApiServerTest, ConfigUsesTheGivenOriginAndEncodesFileNames) {
  WriteFile((packages() / "Vimo Launcher+beta-1.0.0.msi").string(), "abc");
  ApiServerOptions options;
  options.origin = "http://localhost:9000/base/";
  start(options);
  auto release = Json::parse(client().Get("/config")->body).at("latestRelease");
  EXPECT_EQ(release.at("downloadUrl"), "http://localhost:9000/base/packages/Vimo%20Launcher%2Bbeta-1.0.0.msi");

  auto res = client().Get("/packages/Vimo%20Launcher%2Bbeta-1.0.0.msi");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "abc");
}

TEST_F(ApiServerTest, AnotherInstanceServesAsMirror) {
  WriteFile((packages() / "VimoLauncher-1.0.0.msi").string(), "abc");
  auto& mirror = start();
  ApiServerOptions options;
  options.mirrors = {mirror.listenUrl()};
  auto& primary = start(options);

  httplib::Client primaryClient("127.0.0.1", primary.port());
  auto release = Json::parse(primaryClient.Get("/config")->body).at("latestRelease");
  auto mirrorUrl = release.at("mirrors").at(0).get<std::string>();
  ASSERT_TRUE(mirrorUrl.starts_with(mirror.listenUrl()));
  auto res = httplib::Client("127.0.0.1", mirror.port()).Get(mirrorUrl.substr(mirror.listenUrl().size()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "abc");
}

TEST_F(ApiServerTest, PackagesAnswerRanges) {
  const std::string data = "0123456789";
  WriteFile((packages() / "VimoLauncher-1.0.0.msi").string(), data);
  start();
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {nullptr, 200, "0123456789", ""},
      {"bytes=3-", 206, "3456789", "bytes 3-9/10"},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=5-999", 206, "56789", "bytes 5-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-50", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=99-100", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      // Several ranges are answered with the whole body.
      {"bytes=0-1,4-5", 200, "0123456789", ""},
  };
  auto cli = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    httplib::Headers headers;
    if (c.range) headers.emplace("Range", c.range);
    auto res = cli.Get("/packages/VimoLauncher-1.0.0.msi", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(std::string(c.body).size()));
    EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
    if (c.status != 416) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    }
  }
}

TEST_F(ApiServerTest, HeadGivesTheHeadersAlone) {
  WriteFile((packages() / "VimoLauncher-1.0.0.msi").string(), "0123456789");
  start();
  struct Case {
    const char* range;
    int status;
    const char* contentLength;
    const char* contentRange;
  } cases[] = {
      {nullptr, 200, "10", ""},
      {"bytes=4-", 206, "6", "bytes 4-9/10"},
      {"bytes=10-", 416, "0", "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    // Raw, to see that no body follows the head: the server closes right after it.
    RawConnection connection(port());
    connection.send(std::string("HEAD /packages/VimoLauncher-1.0.0.msi HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                    (c.range ? std::string("Range: ") + c.range + "\r\n" : "") + "Connection: close\r\n\r\n");
    auto head = connection.readHead();
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.header("content-length"), c.contentLength);
    EXPECT_EQ(head.header("content-range"), c.contentRange);
    EXPECT_EQ(head.header("accept-ranges"), "bytes");
    EXPECT_EQ(connection.readToEnd(), "");
  }
}

TEST_F(ApiServerTest, UnknownPathsAndMissingPackagesAre404) {
  start();
  for (const char* path : {"/", "/nothing", "/packages/", "/packages/VimoLauncher-1.0.0.msi", "/healthz/x",
                           "/installerx"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

class InstallerFilesTest : public ServerFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(installer() / "assets");
    WriteFile((installer() / "index.html").string(), "<!doctype html>");
    WriteFile((installer() / "app.js").string(), "console.log(1)");
    WriteFile((installer() / "assets" / "style.css").string(), "body{}");
    WriteFile((installer() / "assets" / "data.json").string(), "{}");
    WriteFile((installer() / "assets" / "logo.png").string(), "\x89PNG");
    WriteFile((installer() / "assets" / "icon.svg").string(), "<svg/>");
    WriteFile((installer() / "assets" / "index.html").string(), "assets index");
    WriteFile((installer() / "notes.bin").string(), "bytes");
    WriteFile((root() / "secret.txt").string(), "secret");
    std::filesystem::create_directory(root() / "outside");
    WriteFile((root() / "outside" / "secret.txt").string(), "secret");
    std::filesystem::create_symlink(root() / "outside", installer() / "link-out");
    std::filesystem::create_symlink(root() / "secret.txt", installer() / "secret-link.txt");
    std::filesystem::create_symlink(installer() / "app.js", installer() / "alias.js");
    start();
  }
};

TEST_F(InstallerFilesTest, ServesFilesWithTheirContentTypes) {
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  } cases[] = {
      {"/installer/", "<!doctype html>", "text/html; charset=utf-8"},
      {"/installer/index.html", "<!doctype html>", "text/html; charset=utf-8"},
      {"/installer/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"/installer/assets/style.css", "body{}", "text/css; charset=utf-8"},
      {"/installer/assets/data.json", "{}", "application/json"},
      {"/installer/assets/logo.png", "\x89PNG", "image/png"},
      {"/installer/assets/icon.svg", "<svg/>", "image/svg+xml"},
      {"/installer/assets/", "assets index", "text/html; charset=utf-8"},
      {"/installer/notes.bin", "bytes", "application/octet-stream"},
      // A link that stays inside the folder is followed.
      {"/installer/alias.js", "console.log(1)", "text/javascript; charset=utf-8"},
  };
  auto cli = client();
  for (const auto& c : cases) {
    auto res = cli.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
  }
}

TEST_F(InstallerFilesTest, FolderWithoutSlashIsRedirected) {
  auto res = client().Get("/installer");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 301);
  EXPECT_EQ(res->get_header_value("Location"), "/installer/");
}

TEST_F(InstallerFilesTest, NeverServesOutsideTheFolder) {
  // Sent raw: a client library may tidy these paths before they leave.
  for (const char* target : {
           "/installer/../secret.txt",
           "/installer/assets/../../secret.txt",
           "/installer/%2e%2e/secret.txt",
           "/installer/assets/..%2f..%2fsecret.txt",
           "/installer/..%5csecret.txt",
           "/installer//etc/passwd",
           "/installer/link-out/secret.txt",
           "/installer/secret-link.txt",
           "/installer/assets",
           "/installer/missing.html",
       }) {
    auto exchange = RawGet(port(), target);
    EXPECT_EQ(exchange.head.status, 404) << target;
    EXPECT_EQ(exchange.body, "") << target;
  }
}

TEST(ApiServerStart, RefusesBadSettings) {
  vimo::test::TempDir dir;
  WriteFile(dir.file("file"), "x");
  struct Case {
    const char* what;
    std::function<void(ApiServerOptions&)> set;
  } cases[] = {
      {"missing packages folder", [&](ApiServerOptions& o) { o.packagesDir = dir.file("missing"); }},
      {"packages not a folder", [&](ApiServerOptions& o) { o.packagesDir = dir.file("file"); }},
      {"missing installer folder", [&](ApiServerOptions& o) { o.installerDir = dir.file("missing"); }},
      {"certificate without key", [&](ApiServerOptions& o) { o.tlsCert = dir.file("file"); }},
      {"unreadable certificate", [&](ApiServerOptions& o) { o.tlsCert = o.tlsKey = dir.file("missing"); }},
      {"origin not http", [](ApiServerOptions& o) { o.origin = "ftp://127.0.0.1/"; }},
      {"mirror with a query", [](ApiServerOptions& o) { o.mirrors = {"http://127.0.0.1:1/?x=1"}; }},
  };
  for (const auto& c : cases) {
    ApiServerOptions options;
    options.port = 0;
    c.set(options);
    ApiServer server(options);
    EXPECT_TRUE(server.start()) << c.what;
  }
}

TEST_F(ApiServerTest, ServesOverHttps) {
  vimo::test::TestCA ca;
  WriteFile((packages() / "VimoLauncher-1.0.0.msi").string(), "0123456789");
  ApiServerOptions options;
  options.tlsCert = ca.certFile();
  options.tlsKey = ca.keyFile();
  auto& server = start(options);
  ASSERT_TRUE(server.listenUrl().starts_with("https://127.0.0.1:"));

  httplib::Client cli(server.listenUrl());
  cli.set_ca_cert_path(ca.caFile().c_str());
  cli.enable_server_certificate_verification(true);
  auto config = cli.Get("/config");
  ASSERT_TRUE(config) << httplib::to_string(config.error());
  auto release = Json::parse(config->body).at("latestRelease");
  EXPECT_EQ(release.at("downloadUrl"), server.listenUrl() + "/packages/VimoLauncher-1.0.0.msi");

  auto part = cli.Get("/packages/VimoLauncher-1.0.0.msi", {{"Range", "bytes=6-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "6789");
}

}  // namespace
}  // namespace vimo::api_server::test
