/*
 * Decodes a zstd patch against an old image into one fixed anonymous mapping that serves as both
 * output and match history. A byte bound becomes the mapping's capacity; the overload taking an
 * ImageBuffer reads that capacity back, derives the window limit from it and runs the decoder
 * until one frame ends. Ownership of the mapping passes through apply_delta to the caller on
 * success, and on an error the mapping is released. The base is only referenced, so its bytes must
 * stay in place and unchanged for the whole call.
 */
#include "update/download/delta_decoder.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer, in libzstd since 1.4.4
#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>

namespace vantaglide::update {
namespace {

constexpr std::uint64_t kOutputSlack = std::uint64_t{64} << 20;

std::unexpected<Error> delta_error(std::string message) { return fail(ErrorKind::InvalidFormat, std::move(message)); }

struct DCtxFree {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

}  // namespace

ImageBuffer::ImageBuffer(std::size_t capacity) {
  if (capacity == 0) return;
  // MAP_NORESERVE: the bound is only an address range; memory is taken
  // page by page as the decoder writes.
  void* map = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // The members keep their defaults, so valid() is false and the destructor has nothing to unmap.
  if (map == MAP_FAILED) return;
  // A new image of 100 MiB is written in a few hundred huge-page faults
  // instead of tens of thousands, where the kernel has huge pages.
  madvise(map, capacity, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(map);
  capacity_ = capacity;
}

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
  // Without this test a self-move would unmap the very pages it goes on to keep.
  if (this != &other) {
    if (data_) munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ImageBuffer::~ImageBuffer() {
  if (data_) munmap(data_, capacity_);
}

void ImageBuffer::prefault(std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (data_ && bytes > 0) madvise(data_, std::min(bytes, capacity_), MADV_POPULATE_WRITE);
#else
  (void)bytes;
#endif
}

std::uint64_t delta_output_bound(std::uint64_t base_size, std::uint64_t available) {
  // Tested by division because the doubling itself could wrap. A 100 MiB base gives 264 MiB, or
  // 200 MiB when only that much is available.
  const std::uint64_t limit = base_size > (UINT64_MAX - kOutputSlack) / 2 ? UINT64_MAX : base_size * 2 + kOutputSlack;
  return std::min(limit, available);
}

int delta_window_log_max(std::uint64_t output_bound) {
  // Taking one off first keeps exact powers of two: 256 MiB gives 28, while 264 MiB gives 29, a
  // 512 MiB window. A bound of 0 gives 0, which the clamp raises to zstd's minimum.
  const int log = static_cast<int>(std::bit_width(output_bound > 0 ? output_bound - 1 : 0));
  return std::clamp(log, ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX_64);
}

Result<ImageBuffer> apply_delta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
                                std::uint64_t output_bound) {
  if (output_bound == 0 || output_bound > SIZE_MAX) return delta_error("no room for the new image");
  return apply_delta(base, patch, ImageBuffer(static_cast<std::size_t>(output_bound)));
}

Result<ImageBuffer> apply_delta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
                                ImageBuffer image) {
  if (!image.valid()) return delta_error("no room for the new image");
  const std::uint64_t output_bound = image.capacity();
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return delta_error("the decoder cannot be made");
  const auto set = [&](ZSTD_dParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), parameter, value));
  };
  // With a stable output buffer the decoder looks back into the output itself, so `out` must keep
  // its address and size across the calls below, with only its pos moving.
  if (!set(ZSTD_d_windowLogMax, delta_window_log_max(output_bound)) || !set(ZSTD_d_stableOutBuffer, 1)) {
    return delta_error("the decoder refuses its bounds");
  }
  // The running image is the patch's history, by reference: no copy.
  if (ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), base.data(), base.size()))) {
    return delta_error("the decoder refuses the running image");
  }

  ZSTD_inBuffer in{patch.data(), patch.size(), 0};
  ZSTD_outBuffer out{image.data(), image.capacity(), 0};
  for (;;) {
    const std::size_t in_before = in.pos;
    const std::size_t out_before = out.pos;
    const std::size_t left = ZSTD_decompressStream(dctx.get(), &out, &in);
    if (ZSTD_isError(left)) {
      if (ZSTD_getErrorCode(left) == ZSTD_error_dstSize_tooSmall) {
        return delta_error("the new image would be larger than its bound");
      }
      return delta_error(fmt::format("the delta does not decode: {}", ZSTD_getErrorName(left)));
    }
    if (left == 0) break;  // the frame is complete
    // This comes after the completion test, so an image that exactly fills its capacity is
    // accepted.
    if (out.pos == out.size) return delta_error("the new image would be larger than its bound");
    if (in.pos == in.size) return delta_error("the delta ends before its frame does");
    if (in.pos == in_before && out.pos == out_before) return delta_error("the decoder makes no progress");
  }
  if (in.pos != in.size) return delta_error("the delta holds more than one frame");
  image.set_size(out.pos);
  return image;
}

}  // namespace vantaglide::update
