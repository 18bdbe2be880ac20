// The delta path of an AppImage update: rebuild the new image from the
// running file and a small patch, then verify it with the release's own
// signature exactly as a whole download is verified.
#pragma once

#include "update/core/error.hpp"
#include "update/core/updater.hpp"
#include "update/download/delta_decoder.hpp"
#include "update/download/download.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantaglide::update {

// A rebuilt image that passed the release's checks, with the BLAKE2b-512
// that its signature check took (empty for a signature of the bytes).
struct VerifiedImage {
  ImageBuffer image;
  std::string blake2b_hex;

  std::span<const std::uint8_t> bytes() const { return image.bytes(); }
};

// The verified new image, or nothing when no delta serves this copy: it is
// not an AppImage, no delta starts from its version and its file's bytes,
// or fetching, rebuilding or verifying failed. Nothing is printed or
// written; the caller then downloads the whole package. The running file
// is read once, and the digests and the rebuild use those same bytes; the
// slow digest (BLAKE2b) is taken only for a delta that names no other,
// and not for a file marked by the update that installed it
// (image_mark.hpp).
std::optional<VerifiedImage> rebuild_from_delta(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                              const MemoryBound& memory_bound);

// The same steps with their reasons, for any kind of copy (tests).
Result<VerifiedImage> rebuild_from_delta_or_error(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                const MemoryBound& memory_bound);

// BLAKE2b-512 of `bytes` in lower-case hex, as `b2sum` prints it.
std::string blake2b_hex(std::span<const std::uint8_t> bytes);

// XXH3-128 of `bytes` in lower-case hex, as `xxhsum -H2` prints it.
std::string xxh3_hex(std::span<const std::uint8_t> bytes);

// The whole file at `path`, read once into memory of its own; ErrorKind::Io
// when it cannot be read, is larger than `bound` or grows by more than
// 1 MiB while it is read.
Result<ImageBuffer> read_file_bounded(const std::filesystem::path& path, std::uint64_t bound);

// The running image: its bytes as read_file_bounded reads them, and the
// digest its mark names when the mark matches the file as it was read.
struct RunningImage {
  ImageBuffer bytes;
  std::optional<std::string> marked_blake2b_hex;
};

Result<RunningImage> read_running_image(const std::filesystem::path& path, std::uint64_t bound);

}  // namespace vantaglide::update
