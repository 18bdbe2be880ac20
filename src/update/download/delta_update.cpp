#include "update/download/delta_update.hpp"

#include "update/core/package_kind.hpp"
#include "update/download/delta_choice.hpp"
#include "update/install/package_format.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantaglide::update {
namespace {

std::unexpected<Error> delta_error(std::string message) { return fail(ErrorKind::InvalidFormat, std::move(message)); }

std::unexpected<Error> io_error(int code) {
  return fail(ErrorKind::Io, fmt::format("{} (os error {})", std::strerror(code), code));
}

// Only a hint, as for a downloaded package: fewer page faults.
void ask_for_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string blake2b_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes.data(), bytes.size(), nullptr, 0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

Result<std::vector<std::uint8_t>> read_file_bounded(const std::filesystem::path& path, std::uint64_t bound) {
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return io_error(errno);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return io_error(errno);
  if (!S_ISREG(info.st_mode)) return fail(ErrorKind::Io, "the running copy is not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > bound) return fail(ErrorKind::Io, "the running copy does not fit in the available memory");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  ask_for_huge_pages(bytes.data(), bytes.capacity());
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      // The file may have grown since fstat: read on, under the bound.
      if (bytes.size() >= bound) break;
      bytes.resize(std::min<std::uint64_t>(bound, bytes.size() + (std::size_t{1} << 20)));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

Result<ImageBuffer> rebuild_from_delta_or_error(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                const MemoryBound& memory_bound) {
  auto running = parse_version(record.current_version);
  if (!running) return delta_error("the running version is not a version");
  const auto candidates =
      deltas_from(record.deltas, *running, record.settings.dangerous_insecure_transport_protocol);
  if (candidates.empty()) return delta_error("no delta starts from the running version");

  // Read once: the digest and the rebuild see the same bytes, whatever
  // happens to the file meanwhile.
  auto base = read_file_bounded(record.install_path, memory_bound());
  if (!base) return std::unexpected(std::move(base.error()));
  if (sodium_init() < 0) return delta_error("libsodium cannot start");
  const auto delta = choose_delta(candidates, blake2b_hex(*base));
  if (!delta) return delta_error("no delta starts from the running file's bytes");

  // The manifest's size of the delta bounds what is read, with the memory.
  const std::uint64_t announced = delta->size;
  const MemoryBound delta_bound = [&] { return std::min(memory_bound(), announced); };
  auto patch = fetch_package(record, delta->url, on_chunk, delta_bound);
  if (!patch) return std::unexpected(std::move(patch.error()));

  auto image = apply_delta(*base, *patch, delta_output_bound(base->size(), memory_bound()));
  if (!image) return std::unexpected(std::move(image.error()));
  // Neither buffer is needed once the image is made.
  std::vector<std::uint8_t>().swap(*patch);
  std::vector<std::uint8_t>().swap(*base);
  if (auto verified = verify_package(image->bytes(), record); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  return image;
}

std::optional<ImageBuffer> rebuild_from_delta(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                              const MemoryBound& memory_bound) {
  if (record.deltas.empty() || install_kind(package_kind()) != InstallKind::AppImage) return std::nullopt;
  auto image = rebuild_from_delta_or_error(record, on_chunk, memory_bound);
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace vantaglide::update
