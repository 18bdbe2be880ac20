// The delta decoder with real patches: made by libzstd's patch mode as the
// release tool makes them (the zstd program), and hostile ones written byte
// by byte where zstd would never make them.
#include "update/download/delta_decoder.hpp"

#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "delta_patches.hpp"
#include "test_minisign_tool.hpp"

namespace vantaglide::update {
namespace {

using Bytes = std::vector<std::uint8_t>;
using delta_test::noise;
using delta_test::patch_from;

// An "old image" and a "new image" that differs as a release does: a few
// bytes changed, a block inserted, the tail moved along.
struct Release {
  Bytes old_image = noise(3 << 20, 1);
  Bytes new_image;
  Release() {
    new_image = old_image;
    for (std::size_t at : {100u, 70000u, 2000000u}) new_image[at] ^= 0x5a;
    const Bytes inserted = noise(4096, 7);
    new_image.insert(new_image.begin() + 1500000, inserted.begin(), inserted.end());
  }
};

std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A frame header of our own: no content size, no checksum, window 2^log.
Bytes frame_header(int window_log) {
  Bytes out = {0x28, 0xb5, 0x2f, 0xfd, 0x00};
  out.push_back(static_cast<std::uint8_t>((window_log - 10) << 3));
  return out;
}

void append_block(Bytes& out, int type, std::uint32_t size, bool last) {
  const std::uint32_t header = (size << 3) | (static_cast<std::uint32_t>(type) << 1) | (last ? 1u : 0u);
  out.push_back(static_cast<std::uint8_t>(header));
  out.push_back(static_cast<std::uint8_t>(header >> 8));
  out.push_back(static_cast<std::uint8_t>(header >> 16));
}

// `content` as raw blocks: a valid frame that needs no history at all.
Bytes raw_frame(std::span<const std::uint8_t> content, int window_log) {
  Bytes out = frame_header(window_log);
  const std::size_t block = std::min<std::size_t>(std::size_t{1} << window_log, 128 * 1024);
  for (std::size_t at = 0; at < content.size(); at += block) {
    const std::size_t size = std::min(block, content.size() - at);
    append_block(out, 0, static_cast<std::uint32_t>(size), at + size == content.size());
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
               content.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return out;
}

std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

constexpr std::uint64_t kBound = std::uint64_t{64} << 20;

TEST(DeltaDecoder, RebuildsTheNewImageFromTheOldOneAndASmallPatch) {
  const Release release;
  const Bytes patch = patch_from(release.old_image, release.new_image);
  // The inserted block and a few changed bytes, not the 3 MiB image.
  EXPECT_LT(patch.size(), 16u * 1024) << patch.size();
  auto image = apply_delta(release.old_image, patch, kBound);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(text(image->bytes()), text(release.new_image));
}

TEST(DeltaDecoder, ReadsPatchesMadeByTheZstdProgram) {
  const Release release;
  test::tool::TempDir dir;
  test::tool::write_file(dir.path / "old", release.old_image);
  test::tool::write_file(dir.path / "new", release.new_image);
  test::tool::run_tool({"zstd", "-q", "-19", "--long=27", "--patch-from=old", "new", "-o", "patch"}, dir.path);
  const std::string patch = test::tool::read_file(dir.path / "patch");
  EXPECT_LT(patch.size(), 16u * 1024);
  auto image = apply_delta(release.old_image, test::tool::bytes_of(patch), kBound);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(text(image->bytes()), text(release.new_image));
}

TEST(DeltaDecoder, RefusesEveryBrokenPatchWithoutAnImage) {
  const Release release;
  const Bytes patch = patch_from(release.old_image, release.new_image);
  Bytes other_base = release.old_image;
  other_base[1000] ^= 1;
  other_base[2500000] ^= 1;
  Bytes two_frames = patch;
  two_frames.insert(two_frames.end(), patch.begin(), patch.end());

  struct Case {
    const char* name;
    Bytes base;
    Bytes patch;
  };
  const Case cases[] = {
      {"made from another base: the checksum fails", other_base, patch},
      {"cut short", release.old_image, Bytes(patch.begin(), patch.begin() + static_cast<long>(patch.size() / 2))},
      {"cut to its header", release.old_image, Bytes(patch.begin(), patch.begin() + 6)},
      {"empty", release.old_image, {}},
      {"not zstd", release.old_image, noise(4096, 3)},
      {"a second frame after the first", release.old_image, two_frames},
      {"no base at all", {}, patch},
  };
  for (const auto& c : cases) {
    auto image = apply_delta(c.base, c.patch, kBound);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().kind, ErrorKind::InvalidFormat) << c.name;
  }
}

TEST(DeltaDecoder, RefusesAWindowAboveTheBoundEvenForAnImageItWouldRebuild) {
  const Bytes content = noise(300 * 1024, 9);
  // Raw blocks decode the same whatever window the header names: only the
  // claim differs.
  auto small = apply_delta({}, raw_frame(content, 20), kBound);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(text(small->bytes()), text(content));

  EXPECT_EQ(delta_window_log_max(kBound), 26);
  auto huge = apply_delta({}, raw_frame(content, 30), kBound);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message.find("does not decode"), std::string::npos) << huge.error().message;
}

TEST(DeltaDecoder, StopsAnEndlessExpansionAtTheBoundWithMemoryToMatch) {
  // 4 bytes per 128 KiB block: half a MiB of patch would make 16 GiB.
  Bytes patch = frame_header(20);
  for (int i = 0; i < 128 * 1024; ++i) {
    append_block(patch, 1, 128 * 1024, false);
    patch.push_back(0x42);
  }
  const std::uint64_t bound = std::uint64_t{16} << 20;
  const std::uint64_t before = peak_resident_bytes();
  auto image = apply_delta({}, patch, bound);
  ASSERT_FALSE(image);
  EXPECT_NE(image.error().message.find("larger than its bound"), std::string::npos) << image.error().message;
  // What was written is the bound at most, plus the decoder's own few
  // hundred KiB.
  EXPECT_LE(peak_resident_bytes(), before + bound + (std::uint64_t{4} << 20));
}

TEST(DeltaDecoder, BoundsGrowWithTheRunningImageAndNeverPassTheMemory) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  EXPECT_EQ(delta_output_bound(100 * MiB, UINT64_MAX), 264 * MiB);
  EXPECT_EQ(delta_output_bound(100 * MiB, 150 * MiB), 150 * MiB);
  EXPECT_EQ(delta_output_bound(0, UINT64_MAX), 64 * MiB);
  EXPECT_EQ(delta_output_bound(UINT64_MAX, 1000), 1000u);
  // A 100 MiB image's patch asks for a 128 MiB window (zstd's patch mode);
  // its bound allows 512 MiB, never more than 2 GiB.
  EXPECT_EQ(delta_window_log_max(264 * MiB), 29);
  EXPECT_EQ(delta_window_log_max(UINT64_MAX), 31);
  EXPECT_EQ(delta_window_log_max(1), 10);
}

}  // namespace
}  // namespace vantaglide::update
