// Building an updater and the release check, against a real HTTPS server on
// 127.0.0.1. This build's marker reads DEB: the keys tried are
// linux-x86_64-deb, then linux-x86_64.
#include "update/check/check.hpp"

#include "update/core/http_client.hpp"
#include "update/support/tls_server.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vantaglide::update {
namespace {

using nlohmann::json;
using test::ScopedEnv;
using test::TlsServer;

// The parse result is dereferenced unchecked, so the text must be a valid version.
Version version_of(std::string_view text) { return *parse_version(text); }

json platform(const std::string& url, const std::string& signature) {
  return {{"url", url}, {"signature", signature}};
}

// The version is above the fixture's default current version 1.0.0, so this manifest counts as an
// update. It has no linux-x86_64-deb entry, so a check that uses it also goes through the fallback
// to the plain linux-x86_64 key.
json newer_manifest() {
  return {{"version", "2.0.0"},
          {"notes", "Fixes"},
          {"pub_date", "2024-05-01T10:00:00Z"},
          {"platforms", {{"linux-x86_64", platform("https://dl.example/app.deb", "SIG")}}}};
}

// Fixture that isolates a check from the machine's own network settings. Trust comes from the test
// server's CA file, proxy variables are cleared, and one port without a listener stands for an
// unreachable endpoint. A test calls serve() first, then builds its endpoints with url() or
// closed() and passes them to run().
class Check : public ::testing::Test {
 protected:
  // Must run before url() or requests(), which dereference server_. The server is made first
  // because SSL_CERT_FILE has to name its CA file by the time the check connects.
  void serve(TlsServer::Routes routes) {
    server_ = std::make_unique<TlsServer>(std::move(routes));
    cert_file_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", server_->ca_file());
  }
  std::string url(std::string_view path) const { return server_->url(path); }
  std::string closed(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(closed_port_) + std::string(path);
  }
  std::vector<test::RecordedRequest> requests() const { return server_->requests(); }

  // Endpoints may still hold {{...}} placeholders here; parse_url has to accept them, since its
  // result is dereferenced unchecked. The public key is a plain word because the check copies it
  // into the record as it stands, as it does with the manifest's signature.
  UpdaterBuilder builder(const std::vector<std::string>& endpoints, std::string_view current = "1.0.0") {
    UpdaterBuilder b;
    for (const auto& e : endpoints) b.settings.endpoints.push_back(*parse_url(e));
    b.settings.pubkey = "KEY";
    b.app_name = "Vantaglide";
    b.current_version = version_of(current);
    return b;
  }

  // The result has two layers: an error means the check failed, while a value holding nullopt
  // means it succeeded and found no update. ASSERT_TRUE cannot be used here because it returns
  // void, so a build failure is recorded with EXPECT_TRUE and then handed back as the error.
  Result<std::optional<UpdateRecord>> run(UpdaterBuilder b) {
    auto updater = build_updater(std::move(b));
    EXPECT_TRUE(updater) << updater.error().message;
    if (!updater) return std::unexpected(updater.error());
    return check(*updater);
  }

  Result<std::optional<UpdateRecord>> run(const std::vector<std::string>& endpoints,
                                          std::string_view current = "1.0.0") {
    return run(builder(endpoints, current));
  }

  // Members are destroyed in reverse order, so the SSL_CERT_FILE setting ends before the server
  // whose file it names.
  std::unique_ptr<TlsServer> server_;
  std::unique_ptr<ScopedEnv> cert_file_;
  // Set to a missing directory instead of being left unset, because the updater fills an unset
  // SSL_CERT_DIR with /etc/ssl/certs and the system's certificates would then count as well.
  ScopedEnv cert_dir_{"SSL_CERT_DIR", "/nonexistent-cert-dir"};
  // Both spellings are cleared because HTTP clients commonly read either one. A proxy taken from
  // the developer's environment could receive the requests meant for the local server.
  ScopedEnv proxy_{"HTTPS_PROXY", std::nullopt}, proxy_lower_{"https_proxy", std::nullopt},
      all_proxy_{"ALL_PROXY", std::nullopt}, all_proxy_lower_{"all_proxy", std::nullopt};
  // Picked once per test, so the URL in an expected error message carries the same port as the
  // endpoint that was tried.
  int closed_port_ = test::closed_port();
};

TEST(BuildUpdater, NeedsAtLeastOneEndpoint) {
  UpdaterBuilder b;
  auto updater = build_updater(b);
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error().kind, ErrorKind::NoEndpoints);
  EXPECT_EQ(updater.error().message, "Updater does not have any endpoints set.");

  b.settings.endpoints = {*parse_url("https://a.example/x")};
  b.endpoints = std::vector<Url>{};
  EXPECT_FALSE(build_updater(b)) << "an empty override replaces the settings' list";
}

// Without executable_path the install path is the running program, which here is the test binary
// itself, so the expected value is read from /proc/self/exe. The expected architecture ties this
// test to x86_64 builds.
TEST(BuildUpdater, TakesTheOverrideListAndTheInstallPath) {
  UpdaterBuilder b;
  b.settings.endpoints = {*parse_url("https://a.example/x")};
  b.endpoints = std::vector<Url>{*parse_url("https://b.example/y")};
  auto updater = build_updater(b);
  ASSERT_TRUE(updater);
  ASSERT_EQ(updater->endpoints.size(), 1u);
  EXPECT_EQ(updater->endpoints[0].href(), "https://b.example/y");
  EXPECT_EQ(updater->arch, "x86_64");
  EXPECT_EQ(updater->install_path, std::filesystem::read_symlink("/proc/self/exe"));

  b.executable_path = "/opt/Vantaglide.AppImage";
  EXPECT_EQ(build_updater(b)->install_path, "/opt/Vantaglide.AppImage");
}

TEST_F(Check, FillsTheTemplateAndSendsTheExpectedHeaders) {
  serve({{"/updater/linux-x86_64.json", {{"json", newer_manifest()}}}});
  // {{target}} is filled with the system name alone, here linux, and not with a manifest key such
  // as linux-x86_64-deb. Together with {{arch}} it gives linux-x86_64.
  auto result = run({url("/updater/{{target}}-{{arch}}.json")});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/updater/linux-x86_64.json");
  EXPECT_EQ(seen[0].header_values("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen[0].header("user-agent"), std::string(kUserAgent));
  EXPECT_EQ(seen[0].alpn, "http/1.1");
}

// The default application/json must give way to the caller's value and not be sent beside it,
// which is why the full list of Accept values is compared. The default is also absent from a
// record's headers, so the count of 2 is exactly the caller's own pair.
TEST_F(Check, ACallersAcceptHeaderIsSentUnchanged) {
  serve({{"/m", {{"json", newer_manifest()}}}});
  auto b = builder({url("/m")});
  b.headers.add("Accept", "application/vnd.release+json");
  b.headers.add("X-Channel", "beta");
  auto result = run(std::move(b));
  ASSERT_TRUE(result && *result);
  auto seen = requests();
  EXPECT_EQ(seen[0].header_values("accept"), std::vector<std::string>{"application/vnd.release+json"});
  EXPECT_EQ(seen[0].header("x-channel"), "beta");
  const Headers& carried = (*result)->headers;
  EXPECT_EQ(carried.size(), 2u) << "the record carries the caller's headers only";
}

TEST_F(Check, BuildMetadataOfTheCurrentVersionArrivesEncoded) {
  serve({{"/m", {{"json", newer_manifest()}}}});
  // A bare + in a query is commonly read as a space, which would turn build metadata into
  // different text on the server. It therefore arrives as %2B, while the dots and the hyphen stay
  // as they are.
  auto result = run({url("/m?v={{current_version}}&k={{bundle_type}}")}, "1.0.0-rc.1+build.5");
  ASSERT_TRUE(result) << result.error().message;
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/m?v=1.0.0-rc.1%2Bbuild.5&k=deb");
}

TEST_F(Check, ReturnsARecordWithEveryField) {
  auto manifest = newer_manifest();
  // The leading v is dropped in the record. 2.0.0-beta.1 still counts as newer than 1.0.0, because
  // the major number decides before the pre-release part is looked at.
  manifest["version"] = "v2.0.0-beta.1";
  serve({{"/m", {{"json", manifest}}}});
  auto result = run({closed("/first"), url("/m")});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result) << "the second endpoint offers a newer release";
  const UpdateRecord& record = **result;
  EXPECT_EQ(record.current_version, "1.0.0");
  EXPECT_EQ(record.version, "2.0.0-beta.1");
  ASSERT_TRUE(record.date);
  EXPECT_EQ(record.date->to_string(), "2024-05-01T10:00:00Z");
  EXPECT_EQ(record.body, "Fixes");
  EXPECT_EQ(record.target, "linux");
  EXPECT_EQ(record.download_url.href(), "https://dl.example/app.deb");
  EXPECT_EQ(record.signature, "SIG");
  EXPECT_EQ(record.settings.pubkey, "KEY");
  EXPECT_EQ(record.app_name, "Vantaglide");
  EXPECT_EQ(record.install_path, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_TRUE(record.headers.empty());
  EXPECT_FALSE(record.timeout);
}

// An unreachable endpoint, a failure status or a manifest without its version lets the check go on
// to the next endpoint. A 204, a body that is not JSON or a version that is not newer settles it
// at once. When the list runs out, the error kept from an endpoint is reported; failure statuses
// alone leave none, so the general message appears instead.
TEST_F(Check, EndpointOutcomesInOrder) {
  json same_version = newer_manifest();
  same_version["version"] = "1.0.0";
  serve({{"/ok", {{"json", newer_manifest()}}},
         {"/missing", {{"status", 404}}},
         {"/gone", {{"status", 500}}},
         {"/nocontent", {{"status", 204}}},
         {"/notjson", {{"body", "<html>nope</html>"}}},
         {"/noversion", {{"json", {{"notes", "x"}}}}},
         {"/same", {{"json", same_version}}}});
  enum class Expect { Record, Nothing, Error };
  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    Expect expect;
    std::string message;
    std::vector<std::string> asked;  // paths the server saw
  } cases[] = {
      {"unreachable, then a valid manifest", {closed("/a"), url("/ok")}, Expect::Record, "", {"/ok"}},
      {"404, then unreachable", {url("/missing"), closed("/b")}, Expect::Error,
       "error sending request for url (" + closed("/b") + ")", {"/missing"}},
      {"unreachable, then 204", {closed("/a"), url("/nocontent"), url("/ok")}, Expect::Nothing, "",
       {"/nocontent"}},
      {"not JSON stops the check", {url("/notjson"), url("/ok")}, Expect::Error,
       "error decoding response body for url (" + url("/notjson") + ")", {"/notjson"}},
      {"no version, then a valid manifest", {url("/noversion"), url("/ok")}, Expect::Record, "",
       {"/noversion", "/ok"}},
      {"no version only", {url("/noversion")}, Expect::Error, "missing field `version`", {"/noversion"}},
      {"only failure statuses", {url("/missing"), url("/gone")}, Expect::Error,
       "Could not fetch a valid release JSON from the remote", {"/missing", "/gone"}},
      {"unreachable only", {closed("/a")}, Expect::Error,
       "error sending request for url (" + closed("/a") + ")", {}},
      {"not newer", {url("/same")}, Expect::Nothing, "", {"/same"}},
  };
  for (const auto& c : cases) {
    // One server serves all the cases and its request list keeps growing, so the paths of this
    // case are those after the count taken here. Unreachable endpoints leave no trace in that
    // list.
    std::size_t before = requests().size();
    auto result = run(c.endpoints);
    auto seen = requests();
    std::vector<std::string> asked;
    for (std::size_t i = before; i < seen.size(); ++i) asked.push_back(seen[i].path);
    EXPECT_EQ(asked, c.asked) << c.name;
    switch (c.expect) {
      case Expect::Record:
        // The text after an ASSERT is built only when it fails, so error() is not touched on a
        // result that holds a value.
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_TRUE(*result) << c.name;
        break;
      case Expect::Nothing:
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_FALSE(*result) << c.name;
        break;
      case Expect::Error:
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        break;
    }
  }
}

// With a single endpoint the kind shows what stopped it: a failure status ends as ReleaseNotFound,
// a manifest without a version as Manifest and a failed connection as Http. Callers can tell these
// apart without comparing messages.
TEST_F(Check, ErrorKindsOfTheLoop) {
  serve({{"/missing", {{"status", 404}}}, {"/noversion", {{"json", {{"notes", "x"}}}}}});
  EXPECT_EQ(run({url("/missing")}).error().kind, ErrorKind::ReleaseNotFound);
  EXPECT_EQ(run({url("/noversion")}).error().kind, ErrorKind::Manifest);
  EXPECT_EQ(run({closed("/x")}).error().kind, ErrorKind::Http);
}

// The -deb key wins over the plain one, keys are compared with their letter case, and a platforms
// object takes precedence over a top-level url, which serves when there is no such object. The
// last row offers the current version 1.0.0 with no entries and still fails, so a missing platform
// is an error even when there is nothing newer to install.
TEST_F(Check, PicksThePlatformEntry) {
  auto with = [](json platforms) {
    return json{{"version", "2.0.0"}, {"platforms", std::move(platforms)}};
  };
  serve({{"/both", {{"json", with({{"linux-x86_64", platform("https://dl.example/plain", "P")},
                                   {"linux-x86_64-deb", platform("https://dl.example/deb", "D")}})}}},
         {"/plain", {{"json", with({{"linux-x86_64", platform("https://dl.example/plain", "P")}})}}},
         {"/case", {{"json", with({{"Linux-x86_64", platform("https://dl.example/plain", "P")}})}}},
         {"/toplevel", {{"json", json{{"version", "2.0.0"},
                                      {"url", "https://dl.example/top"},
                                      {"signature", "T"},
                                      {"platforms", {{"linux-x86_64", platform("https://dl.example/plain", "P")}}}}}}},
         {"/flat", {{"json", json{{"version", "2.0.0"}, {"url", "https://dl.example/flat"}, {"signature", "F"}}}}},
         {"/same-no-entry", {{"json", json{{"version", "1.0.0"}, {"platforms", json::object()}}}}}});
  const std::string none =
      "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the "
      "response `platforms` object";
  struct Case {
    std::string path;
    std::string url_or_error;
  } cases[] = {
      {"/both", "https://dl.example/deb"},
      {"/plain", "https://dl.example/plain"},
      {"/case", none},
      {"/toplevel", "https://dl.example/plain"},
      {"/flat", "https://dl.example/flat"},
      {"/same-no-entry", none},
  };
  for (const auto& c : cases) {
    auto result = run({url(c.path)});
    if (c.url_or_error.starts_with("https://")) {
      ASSERT_TRUE(result && *result) << c.path;
      EXPECT_EQ((*result)->download_url.href(), c.url_or_error) << c.path;
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().kind, ErrorKind::NoFallbackPlatform) << c.path;
      EXPECT_EQ(result.error().message, c.url_or_error) << c.path;
    }
  }
}

// An override replaces the whole list of keys, with no fallback to linux-x86_64, and also fills
// {{target}} in the endpoint. In the second half the manifest does offer linux-x86_64, yet the
// check fails, with a kind and message of their own that name the single key.
TEST_F(Check, ATargetOverrideIsTheOnlyKeyAndTheRecordsTarget) {
  json custom = {{"version", "2.0.0"},
                 {"platforms", {{"custom", platform("https://dl.example/c", "C")},
                                {"linux-x86_64", platform("https://dl.example/p", "P")}}}};
  json plain = {{"version", "2.0.0"},
                {"platforms", {{"linux-x86_64", platform("https://dl.example/p", "P")}}}};
  serve({{"/custom/m", {{"json", custom}}}, {"/other/m", {{"json", plain}}}});
  auto b = builder({url("/{{target}}/m")});
  b.target = "custom";
  // The builder is passed by copy and not moved, because it is changed and run again below.
  auto result = run(b);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->target, "custom");
  EXPECT_EQ((*result)->download_url.href(), "https://dl.example/c");

  b.target = "other";
  result = run(b);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::PlatformNotFound);
  EXPECT_EQ(result.error().message, "the platform `other` was not found in the response `platforms` object");
}

TEST_F(Check, AFilledTemplateThatIsNoURLEndsTheCheck) {
  serve({{"/m", {{"json", newer_manifest()}}}});
  // The template itself passes parse_url with its braces. The fault appears once the target is
  // filled in and its space lands in the host name, so it belongs to the check and not to building
  // the updater.
  auto b = builder({"https://{{target}}.example/m", url("/m")});
  b.target = "bad host";
  auto result = run(b);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Url);
  EXPECT_EQ(result.error().message, "invalid domain character");
  EXPECT_TRUE(requests().empty()) << "later endpoints are not tried";
}

TEST_F(Check, AVersionComparatorDecides) {
  json same = newer_manifest();
  same["version"] = "1.0.0";
  serve({{"/m", {{"json", same}}}});
  auto b = builder({url("/m")});
  std::string seen_current;
  // The comparator replaces the rule that a release must be newer: 1.0.0 against 1.0.0 would
  // otherwise give no update. It captures a local by reference, which is sound because it is
  // called before run() returns.
  b.version_comparator = [&](const Version& current, const Manifest& manifest) {
    seen_current = current.to_string();
    return manifest.version == current;  // reinstall the same version
  };
  auto result = run(b);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(seen_current, "1.0.0");
  EXPECT_EQ((*result)->version, "1.0.0");
}

TEST_F(Check, ManifestVersionsAndDates) {
  // The date defaults to null, which the check accepts as having no date, so the version rows test
  // the version alone.
  auto manifest = [](json version, json date = nullptr) {
    json m = newer_manifest();
    m["version"] = std::move(version);
    m["pub_date"] = std::move(date);
    return m;
  };
  serve({{"/v", {{"json", manifest("v1.2.0")}}},
         {"/vv", {{"json", manifest("vv1.2.0")}}},
         {"/V", {{"json", manifest("V1.2.0")}}},
         {"/short", {{"json", manifest("1.2")}}},
         {"/space-date", {{"json", manifest("1.2.0", "2024-05-01 10:00:00+02:00")}}},
         {"/date-only", {{"json", manifest("1.2.0", "2024-05-01")}}}});
  struct Case {
    std::string path;
    std::string version_or_error;
  } cases[] = {
      {"/v", "1.2.0"},
      {"/vv", "1.2.0"},
      {"/V", "unexpected character 'V' while parsing major version number"},
      {"/short", "unexpected end of input while parsing minor version number"},
      {"/space-date", "1.2.0"},
      {"/date-only", "invalid value for `pub_date`: the 'separator' component could not be parsed"},
  };
  for (const auto& c : cases) {
    auto result = run({url(c.path)});
    if (c.version_or_error == "1.2.0") {
      ASSERT_TRUE(result && *result) << c.path;
      EXPECT_EQ((*result)->version, "1.2.0") << c.path;
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().message, c.version_or_error) << c.path;
    }
  }
}

TEST_F(Check, LeavesAnExistingTrustStoreSettingAndUsesIt) {
  serve({{"/m", {{"json", newer_manifest()}}}});
  const std::string ca = server_->ca_file();
  // Overrides the fixture's setting for this test, so that the updater meets an unset variable.
  // SSL_CERT_FILE keeps the value from serve(), and the successful TLS connection shows that
  // filling in the directory did not displace it.
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  auto result = run({url("/m")});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(*result);
  EXPECT_EQ(read_environment("SSL_CERT_FILE"), ca);
  EXPECT_EQ(read_environment("SSL_CERT_DIR"), "/etc/ssl/certs") << "an unset one is filled in";
}

// The error names the address that delivered the bad body, /final, and not the configured endpoint
// /start, so the message points to the response that has to be looked at.
TEST_F(Check, ADecodeErrorNamesTheURLAfterRedirects) {
  serve({{"/start", {{"redirect", "/final"}}}, {"/final", {{"body", "not json"}}}});
  auto result = run({url("/start")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "error decoding response body for url (" + url("/final") + ")");
}

TEST_F(Check, ABodyThatBreaksOffIsADecodeError) {
  // The body breaks off after 100 of its 50000 bytes. By then the endpoint has answered, so this
  // is treated like a body that is not JSON and ends the check, unlike a connection that was never
  // made; /ok is not asked.
  serve({{"/cut", {{"body", std::string(50000, ' ')}, {"cut_after", 100}}}, {"/ok", {{"json", newer_manifest()}}}});
  auto result = run({url("/cut"), url("/ok")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "error decoding response body for url (" + url("/cut") + ")");
  EXPECT_EQ(requests().size(), 1u);
}

// A valid manifest padded with white space to `size` bytes.
std::string padded_manifest(std::size_t size) {
  std::string text = newer_manifest().dump();
  // JSON allows trailing white space, so the size alone decides the outcome. A size below the
  // length of the dumped text would cut the manifest instead of padding it.
  text.resize(size, ' ');
  return text;
}

// The bound is inclusive: 1048576 bytes pass and 1048577 do not. A chunked response announces no
// total length, so that row can be refused only by counting the bytes as they arrive.
TEST_F(Check, StopsReadingAManifestPastItsBound) {
  struct Case {
    const char* path;
    json route;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"/at-bound", {{"body", padded_manifest(kMaxManifestBytes)}}, true},
      {"/one-over", {{"body", padded_manifest(kMaxManifestBytes + 1)}}, false},
      {"/chunked", {{"body", padded_manifest(kMaxManifestBytes + 1)}, {"chunked", true}}, false},
      {"/far-over", {{"body", padded_manifest(64 * kMaxManifestBytes)}}, false},
  };
  TlsServer::Routes routes;
  for (const auto& c : cases) routes[c.path] = c.route;
  serve(routes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The second endpoint would give a valid manifest, so falling through to it after a refusal
    // would turn the expected error into a record. In the accepted case the first endpoint already
    // settles the check, which makes one request for each of the four cases.
    auto result = run({url(c.path), url("/at-bound")});
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_TRUE(*result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, ErrorKind::Http);
      EXPECT_EQ(result.error().message,
                "the release manifest is larger than 1 MiB (1048576 bytes) for url (" + url(c.path) + ")");
    }
  }
  EXPECT_EQ(requests().size(), cases.size()) << "a refused manifest ends the check";
}

}  // namespace
}  // namespace vantaglide::update
