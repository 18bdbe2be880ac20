// Update servers and machines that misbehave: a body that cannot be held,
// a redirect from https to plain http, a directory that cannot be synced
// after the new AppImage is in place. Real HTTPS and HTTP servers on
// 127.0.0.1.
#include "update/install/appimage.hpp"
#include "update/check/check.hpp"
#include "update/core/http_client.hpp"
#include "update/download/download.hpp"
#include "test_minisign_tool.hpp"
#include "update/support/tls_server.hpp"
#include "update/test_install_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>

namespace vantaglide::update {
namespace {

using nlohmann::json;
using test::ScopedEnv;
using test::TlsServer;
namespace fs = std::filesystem;

class Hostile : public ::testing::Test {
 protected:
  void trust(const TlsServer& server) {
    cert_file_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", server.ca_file());
  }

  std::unique_ptr<ScopedEnv> cert_file_;
  ScopedEnv cert_dir_{"SSL_CERT_DIR", "/nonexistent-cert-dir"};
  ScopedEnv p1_{"HTTPS_PROXY", std::nullopt}, p2_{"https_proxy", std::nullopt},
      p3_{"HTTP_PROXY", std::nullopt}, p4_{"http_proxy", std::nullopt},
      p5_{"ALL_PROXY", std::nullopt}, p6_{"all_proxy", std::nullopt};
};

TEST_F(Hostile, AHandlerThatCannotHoldTheBodyEndsTheTransferWithAnError) {
  TlsServer server({{"/big", {{"body", std::string(300000, 'x')}}}});
  trust(server);
  const std::string url = server.url("/big");
  struct Case {
    const char* name;
    bool fail_in_head;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"body", false, "request or response body error for url (" + url + ")"},
           {"head", true, "request or response body error for url (" + url + ")"}}) {
    SCOPED_TRACE(c.name);
    std::size_t held = 0;
    auto result = fetch(
        Request{*parse_url(url)},
        [&](const ResponseHead&) -> bool {
          if (c.fail_in_head) throw std::bad_alloc();
          return true;
        },
        [&](std::span<const std::uint8_t> chunk) -> bool {
          // Holds the first 64 KiB, then runs out of memory.
          if (held + chunk.size() > 65536) throw std::bad_alloc();
          held += chunk.size();
          return true;
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Http);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// A resource served over plain http and over TLS, and redirects from TLS to
// each: the same three cases for every request the update client makes.
struct RedirectWorld {
  struct Case {
    const char* name;
    std::string path;
    bool insecure_allowed;
    std::optional<std::string> error;  // nothing: the resource arrives
    std::size_t plain_requests;
  };

  RedirectWorld(const std::string& path, const json& answer, int status)
      : path(path),
        plain(TlsServer::Options{.plain = true}, {{path, answer}}),
        server({{"/to-http", {{"redirect", "http://user:secret@127.0.0.1:" + std::to_string(plain.port()) + path},
                              {"status", status}}},
                {"/to-https", {{"redirect", path}}},
                {path, answer}}) {}

  // The refusal names the plain address without its credentials.
  std::vector<Case> cases() {
    return {{"https to http is refused, the address named without credentials", "/to-http", false,
             "error following redirect for url (" + plain.url(path) + ")", 0},
            {"https to https is followed", "/to-https", false, std::nullopt, 0},
            {"with dangerousInsecureTransportProtocol the redirect is followed", "/to-http", true, std::nullopt, 1}};
  }

  // Requests the plain server got since the last call.
  std::size_t new_plain_requests() {
    const std::size_t now = plain.requests().size();
    const std::size_t seen = now - plain_seen;
    plain_seen = now;
    return seen;
  }

  std::string path;
  TlsServer plain;
  TlsServer server;
  std::size_t plain_seen = 0;
};

TEST_F(Hostile, TheReleaseCheckNeverFollowsHttpsToPlainHttp) {
  json manifest = {{"version", "2.0.0"},
                   {"platforms", {{"linux-x86_64", {{"url", "https://127.0.0.1:1/p"}, {"signature", "S"}}}}}};
  RedirectWorld world("/m.json", {{"json", manifest}}, 301);
  trust(world.server);
  for (const auto& c : world.cases()) {
    SCOPED_TRACE(c.name);
    UpdaterBuilder b;
    b.settings.endpoints = {*parse_url(world.server.url(c.path))};
    b.settings.pubkey = "KEY";
    b.settings.dangerous_insecure_transport_protocol = c.insecure_allowed;
    b.app_name = "Vantaglide";
    b.current_version = *parse_version("1.0.0");
    auto updater = build_updater(std::move(b));
    ASSERT_TRUE(updater) << updater.error().message;
    auto result = check(*updater);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, ErrorKind::Http);
      EXPECT_EQ(result.error().message, *c.error);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_TRUE(result->has_value());
    }
    EXPECT_EQ(world.new_plain_requests(), c.plain_requests) << "requests over plain http";
  }
}

TEST_F(Hostile, ThePackageDownloadNeverFollowsHttpsToPlainHttp) {
  test::tool::TempDir keys;
  const auto key = test::tool::MinisignKey::generate(keys.path / "key");
  const std::string package(70000, 'p');
  RedirectWorld world("/p.bin", {{"body", package}}, 302);
  trust(world.server);
  for (const auto& c : world.cases()) {
    SCOPED_TRACE(c.name);
    UpdateRecord record;
    record.version = "1.0.19";
    record.current_version = "1.0.18";
    record.download_url = *parse_url(world.server.url(c.path));
    record.signature = key.sign(test::tool::bytes_of(package));
    record.settings.pubkey = key.pub_base64;
    record.settings.dangerous_insecure_transport_protocol = c.insecure_allowed;
    std::size_t chunks = 0;
    auto result = download(record, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, {});
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, ErrorKind::Http);
      EXPECT_EQ(result.error().message, *c.error);
      EXPECT_EQ(chunks, 0u);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->size(), package.size());
    }
    EXPECT_EQ(world.new_plain_requests(), c.plain_requests) << "requests over plain http";
  }
}

TEST(AppImageInPlace, ADirectoryThatCannotBeSyncedAfterTheRenameIsStillAnInstall) {
  using namespace vantaglide::test::install;
  Scratch scratch;
  fs::path apps = scratch / "apps";
  fs::create_directories(apps);
  fs::path app = apps / "Vantaglide.AppImage";
  write_file(app, "old version", 0755);
  fs::path moved = scratch / "apps-moved";

  const auto package = bytes_of("new version");
  // The directory is moved away just before it would be synced: opening it
  // for the sync fails, after the new file has taken the install path.
  auto result = replace_appimage(package, app, {scratch.path()}, [&](std::string_view step) {
    if (step == "fsync-dir") fs::rename(apps, moved);
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_file(moved / "Vantaglide.AppImage"), "new version");
  EXPECT_EQ(mode_of(moved / "Vantaglide.AppImage"), 0755u);
  EXPECT_EQ(entries_of(scratch.path()), (std::vector<std::string>{"apps-moved"})) << "private directory removed";
}

}  // namespace
}  // namespace vantaglide::update
