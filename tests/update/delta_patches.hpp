// Images and patches for the delta tests: noise that does not compress,
// and patches made as the zstd program's --patch-from makes them.
#pragma once

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace vantaglide::update::delta_test {

using Bytes = std::vector<std::uint8_t>;

// Bytes that no compressor shortens, the same for the same seed.
inline Bytes noise(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

// The old image as the prefix, long-distance matching, a window that
// covers it, a checksum.
inline Bytes patch_from(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target,
                        int window_log = 23) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_refPrefix(cctx, base.data(), base.size());
  Bytes out(ZSTD_compressBound(target.size()));
  const std::size_t size = ZSTD_compress2(cctx, out.data(), out.size(), target.data(), target.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

}  // namespace vantaglide::update::delta_test
