// The delta path against a real TLS server: the running file read once,
// the delta fetched as a package is, the image rebuilt and verified with
// the release's signature. Each failure is a reason, never an image.
#include "update/download/delta_update.hpp"

#include <zstd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "delta_patches.hpp"
#include "support/required.hpp"
#include "update/download/image_mark.hpp"
#include "test_minisign_tool.hpp"
#include "update/support/tls_server.hpp"

namespace vantaglide::update {
namespace {

using nlohmann::json;
using test::tool::bytes_of;
using Bytes = std::vector<std::uint8_t>;
using delta_test::noise;
using delta_test::patch_from;

std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

const MemoryBound unbounded = [] { return std::numeric_limits<std::uint64_t>::max(); };

class DeltaUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new test::tool::TempDir();
    key_ = new test::tool::MinisignKey(test::tool::MinisignKey::generate(keys_->path / "key"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete keys_;
  }

  void SetUp() override {
    old_image_ = noise(2 << 20, 1);
    new_image_ = old_image_;
    new_image_[12345] ^= 1;
    const Bytes inserted = noise(3000, 5);
    new_image_.insert(new_image_.begin() + 700000, inserted.begin(), inserted.end());
    patch_ = patch_from(old_image_, new_image_);
    running_ = dir_.path / "Vantaglide.AppImage";
    test::tool::write_file(running_, old_image_);
  }

  static json serve(const Bytes& body, json fields = json::object()) {
    fields["body_base64"] = test::tool::base64_encode(text(body));
    return fields;
  }

  UpdateRecord record_for(const test::TlsServer& server, const std::string& delta_path, const Bytes& signed_image) {
    UpdateRecord record;
    record.version = "1.0.19";
    record.current_version = "1.0.18";
    record.target = "linux";
    record.download_url = *parse_url(server.url("/whole"));
    record.signature = key_->sign(signed_image);
    record.settings.pubkey = key_->pub_base64;
    record.install_path = running_;
    record.deltas.push_back(
        Delta{*parse_version("1.0.18"), blake2b_hex(old_image_), *parse_url(server.url(delta_path)), patch_.size()});
    return record;
  }

  void trust(const test::TlsServer& server) {
    env_.clear();
    env_.push_back(std::make_unique<test::ScopedEnv>("SSL_CERT_FILE", server.ca_file()));
    env_.push_back(std::make_unique<test::ScopedEnv>("SSL_CERT_DIR", keys_->path.string()));
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
  }

  static inline test::tool::TempDir* keys_ = nullptr;
  static inline test::tool::MinisignKey* key_ = nullptr;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  test::tool::TempDir dir_;
  std::filesystem::path running_;
  Bytes old_image_, new_image_, patch_;
};

TEST_F(DeltaUpdate, RebuildsAndVerifiesTheImageFromTheDeltaAlone) {
  test::TlsServer server({{"/delta", serve(patch_)}, {"/whole", serve(new_image_)}});
  trust(server);
  std::size_t reported = 0;
  auto image = rebuild_from_delta_or_error(record_for(server, "/delta", new_image_),
                                           [&](std::size_t n, std::optional<std::uint64_t>) { reported += n; },
                                           unbounded);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(text(image->bytes()), text(new_image_));
  EXPECT_EQ(reported, patch_.size());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/delta");
  EXPECT_EQ(requests[0].header_values("accept"), std::vector<std::string>{"application/octet-stream"});
}

// Where a delta names its base's XXH3, that digest alone chooses it; the
// rebuilt image is still held to the signature.
TEST_F(DeltaUpdate, TheRunningFilesXXH3ChoosesTheDelta) {
  const std::string right = xxh3_hex(old_image_);
  const std::string wrong(32, '0');
  struct Case {
    const char* name;
    std::string xxh3;
    std::string blake2b;
    bool rebuilt;
  };
  const Case cases[] = {
      {"XXH3 alone, of the running file", right, "", true},
      {"both, the BLAKE2b another file's", right, std::string(128, '0'), true},
      {"both, the XXH3 another file's", wrong, blake2b_hex(old_image_), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TlsServer server({{"/delta", serve(patch_)}, {"/whole", serve(new_image_)}});
    trust(server);
    auto record = record_for(server, "/delta", new_image_);
    record.deltas[0].xxh3 = c.xxh3;
    record.deltas[0].blake2b = c.blake2b;
    auto image = rebuild_from_delta_or_error(record, {}, unbounded);
    ASSERT_EQ(image.has_value(), c.rebuilt) << (image ? "" : image.error().message);
    if (image) {
      EXPECT_EQ(text(image->bytes()), text(new_image_));
    }
    EXPECT_EQ(server.requests().size(), c.rebuilt ? 1u : 0u) << "a delta is fetched only for the running file";
  }
}

TEST_F(DeltaUpdate, EveryFailureIsAReasonAndNoImage) {
  // Another base: one that holds the new image's bytes where the running
  // file differs, so that the patch copies them from there.
  Bytes other_base = new_image_;
  other_base[999] ^= 0xff;
  const Bytes from_other_base = patch_from(other_base, new_image_);
  Bytes grown_patch = patch_;
  grown_patch.push_back(0);

  struct Case {
    const char* name;
    json delta_route;
    std::function<void(UpdateRecord&)> change = [](UpdateRecord&) {};
    bool asks_for_delta = true;
  };
  const Case cases[] = {
      {"the signature is the whole image's, the delta makes another", serve(patch_),
       [&](UpdateRecord& r) { r.signature = key_->sign(old_image_); }},
      {"made from another base", serve(from_other_base)},
      {"cut short by the server", serve(patch_, {{"cut_after", patch_.size() / 2}})},
      {"shorter than announced", serve(Bytes(patch_.begin(), patch_.end() - 10))},
      {"longer than the manifest's size", serve(grown_patch)},
      {"not found", json{{"status", 404}}},
      {"another running version", serve(patch_), [](UpdateRecord& r) { r.current_version = "1.0.17"; }, false},
      {"the running file changed", serve(patch_),
       [&](UpdateRecord&) { test::tool::write_file(running_, other_base); }, false},
      {"the running file is gone", serve(patch_),
       [&](UpdateRecord& r) { r.install_path = dir_.path / "missing"; }, false},
      {"the running file is larger than memory allows", serve(patch_), [](UpdateRecord&) {}, false},
      {"a plain http address", serve(patch_),
       [](UpdateRecord& r) { r.deltas[0].url.scheme = "http"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::tool::write_file(running_, old_image_);
    test::TlsServer server({{"/delta", c.delta_route}, {"/whole", serve(new_image_)}});
    trust(server);
    auto record = record_for(server, "/delta", new_image_);
    c.change(record);
    const bool small_memory = std::string(c.name).find("memory") != std::string::npos;
    const MemoryBound bound = [&] { return small_memory ? std::uint64_t{1} << 20 : UINT64_MAX; };
    auto image = rebuild_from_delta_or_error(record, {}, bound);
    EXPECT_FALSE(image);
    EXPECT_FALSE(rebuild_from_delta(record, {}, bound)) << "a Debian copy never takes the delta path";
    const auto requests = server.requests();
    std::size_t delta_requests = 0;
    for (const auto& r : requests) {
      EXPECT_NE(r.path, "/whole") << "the whole image is the caller's to fetch";
      if (r.path == "/delta") ++delta_requests;
    }
    EXPECT_EQ(delta_requests > 0, c.asks_for_delta);
  }
}

// The mark an update leaves on the image it installed chooses the next
// delta in place of the file's digest, but only while it matches the file.
// Here the mark names another digest than the file's: the delta made for
// that digest is taken when the mark counts, and none when it does not.
TEST_F(DeltaUpdate, AMarkThatMatchesTheFileChoosesTheDelta) {
  const std::string marked(128, 'c');
  const auto mark_running = [&](const FileStamp& stamp) {
    const std::string text = image_mark_text(stamp, marked);
    return ::setxattr(running_.c_str(), kImageMarkAttribute, text.data(), text.size(), 0) == 0;
  };
  const auto stamp_of_running = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(running_.c_str(), &info), 0);
    return file_stamp(info);
  };
  VG_REQUIRE(mark_running(stamp_of_running()),
             "the temporary directory's file system keeps no extended attributes of users");

  struct Case {
    const char* name;
    std::function<FileStamp()> stamp;
    bool taken;
  };
  const Case cases[] = {
      {"made for this file", stamp_of_running, true},
      {"made for another size",
       [&] {
         auto stamp = stamp_of_running();
         ++stamp.size;
         return stamp;
       },
       false},
      {"made before the file was last written",
       [&] {
         auto stamp = stamp_of_running();
         stamp.mtime_nsec = (stamp.mtime_nsec + 1) % 1'000'000'000;
         return stamp;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::tool::write_file(running_, old_image_);
    ASSERT_TRUE(mark_running(c.stamp()));
    test::TlsServer server({{"/delta", serve(patch_)}, {"/whole", serve(new_image_)}});
    trust(server);
    auto record = record_for(server, "/delta", new_image_);
    record.deltas[0].blake2b = marked;
    auto image = rebuild_from_delta_or_error(record, {}, unbounded);
    if (c.taken) {
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(text(image->bytes()), text(new_image_));
      EXPECT_EQ(image->blake2b_hex, blake2b_hex(new_image_)) << "the new image's digest, for its own mark";
    } else {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().message, "no delta starts from the running file's bytes");
    }
  }
}

TEST_F(DeltaUpdate, ReadsTheRunningFileOnceAndWhole) {
  auto bytes = read_file_bounded(running_, UINT64_MAX);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(text(bytes->bytes()), text(old_image_));
  auto bounded = read_file_bounded(running_, old_image_.size() - 1);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().kind, ErrorKind::Io);
  EXPECT_FALSE(read_file_bounded(dir_.path, UINT64_MAX)) << "a directory is not an image";
}

}  // namespace
}  // namespace vantaglide::update
