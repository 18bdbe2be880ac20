#include "update/download/download.hpp"

#include <chrono>
#include <fstream>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/address_sanitizer.hpp"
#include <nlohmann/json.hpp>

#include "test_minisign_tool.hpp"
#include "update/download/package_memory.hpp"
#include "update/support/tls_server.hpp"

namespace vantaglide::update {
namespace {

using nlohmann::json;
using test::tool::bytes_of;

// What the callbacks saw, in order: a chunk length, or "finish".
struct Events {
  std::vector<std::size_t> chunks;
  std::vector<std::optional<std::uint64_t>> totals;
  int finishes = 0;
  bool chunk_after_finish = false;

  ChunkCallback on_chunk() {
    return [this](std::size_t length, std::optional<std::uint64_t> total) {
      if (finishes > 0) chunk_after_finish = true;
      chunks.push_back(length);
      totals.push_back(total);
    };
  }
  FinishCallback on_finish() {
    return [this] { ++finishes; };
  }
  std::size_t received() const {
    std::size_t sum = 0;
    for (auto n : chunks) sum += n;
    return sum;
  }
};

const MemoryBound unbounded = [] { return std::numeric_limits<std::uint64_t>::max(); };

std::string make_package(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return bytes;
}

class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new test::tool::TempDir();
    key_ = new test::tool::MinisignKey(test::tool::MinisignKey::generate(keys_->path / "key"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete keys_;
  }

  static json at(const std::string& path, json response) {
    json routes = json::object();
    routes[path] = std::move(response);
    return routes;
  }

  // A route serving `package` with extra response fields.
  static json route(const std::string& package, json fields = json::object()) {
    fields["body_base64"] = test::tool::base64_encode(package);
    return fields;
  }

  UpdateRecord record_for(const test::TlsServer& server, std::string_view path,
                          const std::string& signed_package) {
    UpdateRecord record;
    record.version = "1.0.19";
    record.current_version = "1.0.18";
    record.target = "linux";
    record.download_url = *parse_url(server.url(path));
    record.signature = key_->sign(bytes_of(signed_package));
    record.settings.pubkey = key_->pub_base64;
    record.app_name = "Vantaglide";
    return record;
  }

  // The test CA is the whole trust store; no proxy from the environment.
  void trust(const test::TlsServer& server) {
    env_.clear();
    env_.push_back(std::make_unique<test::ScopedEnv>("SSL_CERT_FILE", server.ca_file()));
    env_.push_back(std::make_unique<test::ScopedEnv>("SSL_CERT_DIR", keys_->path.string()));
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                             "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
  }

  static inline test::tool::TempDir* keys_ = nullptr;
  static inline test::tool::MinisignKey* key_ = nullptr;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  const std::string package_ = make_package(300 * 1024 + 17);
};

TEST_F(Download, DeliversEveryChunkInOrderThenFinishesOnce) {
  test::TlsServer server(at("/pkg", route(package_)));
  trust(server);
  Events events;
  const auto result = download(record_for(server, "/pkg", package_), events.on_chunk(),
                               events.on_finish());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(std::string(result->begin(), result->end()), package_);
  EXPECT_GT(events.chunks.size(), 1u);
  EXPECT_EQ(events.received(), package_.size());
  for (const auto& total : events.totals) EXPECT_EQ(total, package_.size());
  EXPECT_EQ(events.finishes, 1);
  EXPECT_FALSE(events.chunk_after_finish);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_TRUE(requests[0].header("user-agent").value_or("").starts_with("glide-updater/"));
  EXPECT_EQ(requests[0].alpn, "http/1.1");
}

TEST_F(Download, SendsTheCallersHeadersAndKeepsTheirAccept) {
  test::TlsServer server(at("/pkg", route(package_)));
  trust(server);
  auto record = record_for(server, "/pkg", package_);
  record.headers.add("Accept", "text/plain");
  record.headers.add("X-Channel", "beta");
  const auto result = download(record, {}, {});
  ASSERT_TRUE(result) << result.error().message;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"text/plain"});
  EXPECT_EQ(requests[0].header("x-channel"), "beta");
  // The record is left as it was.
  EXPECT_EQ(record.headers.all("accept"), std::vector<std::string>{"text/plain"});
}

TEST_F(Download, FollowsRedirectsAndSendsUserInfoAsBasicAuthentication) {
  json routes = json::object();
  routes["/latest"] = {{"redirect", "/pkg"}};
  routes["/pkg"] = route(package_);
  test::TlsServer server(routes);
  trust(server);
  auto record = record_for(server, "/latest", package_);
  record.download_url = *parse_url(fmt::format("https://releases:s%40cret@127.0.0.1:{}/latest",
                                               server.port()));
  Events events;
  const auto result = download(record, events.on_chunk(), events.on_finish());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->size(), package_.size());
  EXPECT_EQ(events.totals.front(), package_.size());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/latest");
  EXPECT_EQ(requests[0].header("authorization"),
            "Basic " + test::tool::base64_encode("releases:s@cret"));
  EXPECT_EQ(requests[1].target, "/pkg");
}

TEST_F(Download, VerifiesAnEmptyBody) {
  test::TlsServer server(at("/pkg", route("")));
  trust(server);
  Events events;
  const auto result = download(record_for(server, "/pkg", ""), events.on_chunk(),
                               events.on_finish());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(events.chunks.empty());
  EXPECT_EQ(events.finishes, 1);
}

struct StatusCase {
  int status;
  std::string_view message;
};

TEST_F(Download, RefusesStatusesOutside2xx) {
  const StatusCase cases[] = {
      {304, "`Download request failed with status: 304 Not Modified`"},
      {404, "`Download request failed with status: 404 Not Found`"},
      {410, "`Download request failed with status: 410 Gone`"},
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {599, "`Download request failed with status: 599 <unknown status code>`"},
      {499, "`Download request failed with status: 499 <unknown status code>`"},
  };
  json routes = json::object();
  for (const auto& c : cases) {
    routes[fmt::format("/{}", c.status)] = {{"status", c.status}, {"body", "no package here"}};
  }
  test::TlsServer server(routes);
  trust(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Events events;
    const auto result = download(record_for(server, fmt::format("/{}", c.status), package_),
                                 events.on_chunk(), events.on_finish());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Network);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(events.chunks.empty());
    EXPECT_EQ(events.finishes, 0);
  }
}

struct LengthCase {
  const char* name;
  std::vector<std::string> values;  // Content-Length fields, in order
  std::optional<std::uint64_t> total;
};

// The body travels chunked, so the fields below are only what the server
// announces: the whole body must arrive whatever they say. Memory is taken
// as unbounded here; announced sizes beyond it are refused (below).
TEST_F(Download, PassesTheAnnouncedTotalOnUnchanged) {
  const LengthCase cases[] = {
      {"plus", {"+123"}, 123},
      {"trailing-letter", {"12a"}, std::nullopt},
      {"missing", {}, std::nullopt},
      {"repeated", {"4096", "99"}, 4096},
      {"overflow", {"18446744073709551616"}, std::nullopt},
      {"largest", {"18446744073709551615"}, 18446744073709551615u},
      {"more-than-memory", {"4611686018427387904"}, 4611686018427387904u},
  };
  json routes = json::object();
  for (const auto& c : cases) {
    json headers = json::array();
    for (const auto& v : c.values) headers.push_back({"Content-Length", v});
    routes[fmt::format("/{}", c.name)] = route(package_, {{"chunked", true}, {"headers", headers}});
  }
  test::TlsServer server(routes);
  trust(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    const auto result = download(record_for(server, fmt::format("/{}", c.name), package_),
                                 events.on_chunk(), events.on_finish(), unbounded);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->size(), package_.size());
    ASSERT_FALSE(events.totals.empty());
    for (const auto& total : events.totals) EXPECT_EQ(total, c.total);
  }
}

// A package that cannot fit in the memory found available ends in one error:
// before the body when its size is announced, else once the received bytes
// pass the bound. At the bound it still arrives whole.
TEST_F(Download, RefusesAPackageThatCannotFitInAvailableMemory) {
  const std::uint64_t size = package_.size();
  struct Case {
    const char* name;
    json fields;
    std::uint64_t bound;
    std::optional<std::string> error;  // nothing: the package arrives
    bool body_read;
  };
  const std::vector<Case> cases{
      {"announced, at the bound", json::object(), size, std::nullopt, true},
      {"unannounced, at the bound", {{"chunked", true}}, size, std::nullopt, true},
      {"announced, one byte over", json::object(), size - 1,
       fmt::format("the package of {} bytes does not fit in the available memory ({} bytes)", size, size - 1),
       false},
      {"unannounced, one byte over", {{"chunked", true}}, size - 1,
       fmt::format("the package does not fit in the available memory ({} bytes)", size - 1), true},
      {"announced below its real size", {{"headers", json::array({json::array({"Content-Length", "1000"})})}, {"chunked", true}}, 64 * 1024,
       "the package does not fit in the available memory (65536 bytes)", true},
  };
  json routes = json::object();
  for (std::size_t i = 0; i < cases.size(); ++i) routes[fmt::format("/{}", i)] = route(package_, cases[i].fields);
  test::TlsServer server(routes);
  trust(server);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Events events;
    int asked = 0;
    const auto result = download(record_for(server, fmt::format("/{}", i), package_), events.on_chunk(),
                                 events.on_finish(), [&] {
                                   ++asked;
                                   return c.bound;
                                 });
    EXPECT_EQ(asked, 1);
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->size(), package_.size());
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::PackageTooLarge);
    EXPECT_EQ(result.error().message, *c.error);
    EXPECT_EQ(events.finishes, 0);
    EXPECT_LE(events.received(), c.bound) << "no more than the bound was taken in";
    EXPECT_EQ(!events.chunks.empty(), c.body_read);
  }
}

// What a download holds at its peak, measured in a child process: VmHWM
// from where the peak was reset to just before the download, in bytes.
struct PeakOutcome {
  std::string result;  // "ok <size>" or the error message
  std::uint64_t growth = 0;
};

std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string name = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::stoull(line.substr(name.size()));
  }
  return 0;
}

PeakOutcome peak_of_download(const UpdateRecord& warm_up, const UpdateRecord& record, std::uint64_t bound) {
  int fds[2];
  if (::pipe(fds) != 0) return {"no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // A first small transfer sets up what every transfer shares (the TLS
    // library, the trust store): not the package's.
    (void)download(warm_up, {}, {}, [bound] { return bound; });
    {
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    }
    const std::uint64_t before = status_kib("VmRSS");
    const auto package = download(record, {}, {}, [bound] { return bound; });
    const std::uint64_t peak = status_kib("VmHWM");
    const std::string report = fmt::format("{}\n{}", (peak - std::min(peak, before)) * 1024,
                                           package ? fmt::format("ok {}", package->size()) : package.error().message);
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::size_t newline = text.find('\n');
  if (!WIFEXITED(status) || newline == std::string::npos) return {"the child failed: " + text};
  return {text.substr(newline + 1), std::stoull(text.substr(0, newline))};
}

// The bound covers all the memory the package takes, the moment a growing
// buffer is copied included, whatever length the server announces. A body
// that cannot grow within it is refused.
TEST_F(Download, APackageNeverTakesMoreMemoryThanTheBound) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t bound = 48 * kMiB;
  // What the child holds besides the package: the transfer's buffers,
  // pages the allocator rounds to.
  constexpr std::uint64_t slack = 4 * kMiB;
  const std::string package = make_package(40 * kMiB);
  test::tool::TempDir files;
  const auto body = files.path / "package.bin";
  test::tool::write_file(body, bytes_of(package));
  auto announced = [](std::uint64_t length) {
    return json::array({json::array({"Content-Length", std::to_string(length)})});
  };
  struct Case {
    const char* name;
    json fields;
    std::string result;
  };
  const std::vector<Case> cases{
      {"no length", {{"chunked", true}}, fmt::format("ok {}", package.size())},
      {"a low length", {{"chunked", true}, {"headers", announced(kMiB)}}, fmt::format("ok {}", package.size())},
      // Taken at its word, then found longer past half the bound: growing
      // would hold it twice.
      {"a length past half the bound, but low", {{"chunked", true}, {"headers", announced(30 * kMiB)}},
       fmt::format("the package does not fit in the available memory ({} bytes)", bound)},
      {"the true length", json::object(), fmt::format("ok {}", package.size())},
  };
  json routes = json::object();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json fields = cases[i].fields;
    fields["body_file"] = body.string();
    routes[fmt::format("/{}", i)] = fields;
  }
  routes["/warm-up"] = route("small");
  test::TlsServer server(routes);
  trust(server);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto outcome = peak_of_download(record_for(server, "/warm-up", "small"),
                                          record_for(server, fmt::format("/{}", i), package), bound);
    EXPECT_EQ(outcome.result, cases[i].result);
    // The address sanitizer keeps freed blocks in quarantine and a shadow
    // of every block: its resident size says nothing of the program's.
    if (!kAddressSanitizer) {
      EXPECT_LE(outcome.growth, bound + slack) << outcome.growth / kMiB << " MiB at the peak";
    }
  }
}

// The program's own bound: this machine's available memory.
TEST_F(Download, RefusesAnAnnouncedSizeBeyondThisMachinesMemoryBeforeTheBody) {
  const std::uint64_t huge = std::uint64_t{1} << 60;
  test::TlsServer server(at("/pkg", route(package_, {{"content_length", huge}})));
  trust(server);
  Events events;
  const auto result = download(record_for(server, "/pkg", package_), events.on_chunk(), events.on_finish());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::PackageTooLarge);
  const std::string prefix = fmt::format("the package of {} bytes does not fit in the available memory (", huge);
  EXPECT_EQ(result.error().message.substr(0, prefix.size()), prefix) << result.error().message;
  EXPECT_TRUE(events.chunks.empty());
  const std::uint64_t bound = package_memory_bound();
  EXPECT_GT(bound, 0u);
  EXPECT_LE(bound, static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
}

TEST(ParseMemAvailable, ReadsTheLineInBytes) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"MemTotal:       24683536 kB\nMemFree:        16450124 kB\nMemAvailable:   20941200 kB\n",
       std::uint64_t{20941200} * 1024},
      {"MemAvailable:\t0 kB", 0},
      {"MemTotal:       24683536 kB\n", std::nullopt},
      {"MemAvailable:   12x kB\n", std::nullopt},
      {"MemAvailable:   12\n", std::nullopt},
      {"MemAvailable:    kB\n", std::nullopt},
      {"MemAvailable:   -12 kB\n", std::nullopt},
      {"MemAvailable:   18014398509481984 kB\n", std::nullopt},  // 2^54 KiB: bytes overflow
      {"MemAvailable:   18014398509481983 kB\n", std::uint64_t{18014398509481983} * 1024},
      {"XMemAvailable:  5 kB\nMemAvailable: 7 kB\n", 7 * 1024},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_mem_available(text), expected) << text;
  }
}

TEST(ParseContentLength, ReadsAnUnsignedDecimalNumber) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"123", 123},
      {"+123", 123},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {" 12", std::nullopt},
      {"\t12", std::nullopt},
      {"0x10", std::nullopt},
      {"1\xd9\xa3", std::nullopt},
  };
  for (const auto& [text, total] : cases) {
    EXPECT_EQ(parse_content_length(text), total) << text;
  }
}

struct HttpFailure {
  const char* name;
  std::string path;  // on the server; empty for a port nobody listens on
  const char* message;
  std::size_t most_received;
};

TEST_F(Download, EndsWithTheHttpClientsErrorAndNoFinish) {
  // A negative length is broken framing (RFC 9112, section 6.3): the HTTP
  // stack refuses the response before any head reaches the download, even
  // when the body itself is chunked. As a total it would count as none.
  json negative = json::array({json::array({"Content-Length", "-1"})});
  json routes = json::object();
  routes["/cut"] = route(package_, {{"cut_after", 100000}});
  routes["/negative"] = route(package_, {{"chunked", true}, {"headers", negative}});
  test::TlsServer server(routes);
  trust(server);
  const HttpFailure cases[] = {
      {"connection cut mid-body", "/cut", "request or response body error for url ({})", 100000},
      {"negative length", "/negative", "error sending request for url ({})", 0},
      {"nobody listening", "", "error sending request for url ({})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = record_for(server, c.path, package_);
    if (c.path.empty()) {
      record.download_url =
          *parse_url(fmt::format("https://127.0.0.1:{}/pkg", test::closed_port()));
    }
    Events events;
    const auto result = download(record, events.on_chunk(), events.on_finish());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Http);
    EXPECT_EQ(result.error().message, fmt::format(fmt::runtime(c.message), record.download_url.href()));
    EXPECT_LE(events.received(), c.most_received);
    EXPECT_EQ(events.finishes, 0);
  }
  EXPECT_EQ(parse_content_length("-1"), std::nullopt);
}

TEST_F(Download, FinishesBeforeRefusingABadSignature) {
  std::string served = package_;
  served[served.size() / 2] ^= 0x01;
  test::TlsServer server(at("/pkg", route(served)));
  trust(server);
  Events events;
  int installs = 0;
  const auto result = download_and_install(
      record_for(server, "/pkg", package_), events.on_chunk(), events.on_finish(),
      [&](std::span<const std::uint8_t>) -> Result<void> {
        ++installs;
        return {};
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Signature);
  EXPECT_EQ(result.error().message, "The signature verification failed");
  EXPECT_EQ(events.finishes, 1);
  EXPECT_EQ(events.received(), served.size());
  EXPECT_EQ(installs, 0);
}

TEST_F(Download, HandsVerifiedBytesToTheInstaller) {
  test::TlsServer server(at("/pkg", route(package_)));
  trust(server);
  const auto record = record_for(server, "/pkg", package_);
  std::string installed;
  const auto ok = download_and_install(record, {}, {}, [&](std::span<const std::uint8_t> bytes) {
    installed.assign(bytes.begin(), bytes.end());
    return Result<void>{};
  });
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(installed, package_);

  // An installer error comes back unchanged.
  const auto failed = download_and_install(record, {}, {}, [](std::span<const std::uint8_t>) {
    return Result<void>(fail(ErrorKind::PackageInstall, "Failed to install package"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::PackageInstall);
  EXPECT_EQ(failed.error().message, "Failed to install package");
}

TEST_F(Download, CanBeRepeatedAfterAFailure) {
  test::TlsServer server(at("/pkg", json::array({{{"status", 503}}, route(package_)})));
  trust(server);
  const auto record = record_for(server, "/pkg", package_);
  const auto first = download(record, {}, {});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message,
            "`Download request failed with status: 503 Service Unavailable`");
  const auto second = download(record, {}, {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->size(), package_.size());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Download, HasNoTimeLimitUnlessTheRecordSetsOne) {
  json slow = route(package_, {{"stall_after", 5000}, {"stall_seconds", 1.5}});
  test::TlsServer server(at("/pkg", slow));
  trust(server);
  auto record = record_for(server, "/pkg", package_);
  const auto unlimited = download(record, {}, {});
  ASSERT_TRUE(unlimited) << unlimited.error().message;

  record.timeout = std::chrono::milliseconds(500);
  Events events;
  const auto limited = download(record, events.on_chunk(), events.on_finish());
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, ErrorKind::Http);
  EXPECT_EQ(events.finishes, 0);
}

TEST_F(Download, ChoosesTheProxyByTheRecord) {
  test::TlsServer server(at("/pkg", route(package_)));
  trust(server);
  const std::string dead_proxy = fmt::format("http://127.0.0.1:{}", test::closed_port());
  test::ScopedEnv https_proxy("HTTPS_PROXY", dead_proxy);
  test::ScopedEnv lower_proxy("https_proxy", dead_proxy);
  auto record = record_for(server, "/pkg", package_);

  // The environment's proxy applies by default ...
  EXPECT_FALSE(download(record, {}, {}));
  // ... and not with the no-proxy flag.
  record.no_proxy = true;
  const auto direct = download(record, {}, {});
  EXPECT_TRUE(direct) << direct.error().message;

  // An explicit proxy wins over the environment's.
  test::Tinyproxy proxy;
  record.no_proxy = false;
  record.proxy = *parse_url(proxy.url());
  const auto proxied = download(record, {}, {});
  ASSERT_TRUE(proxied) << proxied.error().message;
  EXPECT_NE(proxy.log().find(fmt::format("127.0.0.1:{}", server.port())), std::string::npos)
      << proxy.log();
}

}  // namespace
}  // namespace vantaglide::update
