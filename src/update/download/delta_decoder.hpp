// Rebuilding a new AppImage from the running one and a zstd patch (a frame
// compressed with the old image as its prefix, "patch-from"). Nothing the
// patch claims is trusted: the window it asks for and the bytes it makes
// are bounded by the caller's limit, and the result is only a candidate
// until the release signature has verified it.
#pragma once

#include "update/core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vantaglide::update {

// Bytes in an anonymous private mapping of a fixed size, of which only the
// pages written are ever resident: the decoder writes straight into it, so
// no window buffer and no growing copy exist beside it.
class ImageBuffer {
 public:
  ImageBuffer() = default;
  explicit ImageBuffer(std::size_t capacity);  // capacity 0 or a failed map: !valid()
  ImageBuffer(ImageBuffer&& other) noexcept;
  ImageBuffer& operator=(ImageBuffer&& other) noexcept;
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  ~ImageBuffer();

  bool valid() const { return data_ != nullptr; }
  // Takes the memory of the first `bytes` now rather than page by page as
  // they are written (where the kernel can: Linux 5.14 and later).
  void prefault(std::size_t bytes);
  std::uint8_t* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t size) { size_ = size; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// A new image of more than twice the running one's size plus 64 MiB is
// not rebuilt: such a release is fetched whole. With `available`, the
// memory the machine has for it, the smaller of the two.
std::uint64_t delta_output_bound(std::uint64_t base_size, std::uint64_t available);

// The largest window a patch may ask for: the first power of two at or
// above the output bound (zstd's patch mode picks at most that), never
// above zstd's own limit of 2 GiB.
int delta_window_log_max(std::uint64_t output_bound);

// Decodes `patch`, one zstd frame and nothing after it, against `base`.
// Fails (ErrorKind::InvalidFormat with a short reason, never shown) on a window above
// delta_window_log_max(output_bound), output beyond `output_bound`, a
// corrupt or truncated frame, a checksum that does not match (a patch made
// from other bytes), or bytes after the frame.
Result<ImageBuffer> apply_delta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
                                std::uint64_t output_bound);

// The same into `image`, whose capacity is the output bound.
Result<ImageBuffer> apply_delta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
                                ImageBuffer image);

}  // namespace vantaglide::update
