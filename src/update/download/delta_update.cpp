#include "update/download/delta_update.hpp"

#include "update/core/package_kind.hpp"
#include "update/download/delta_choice.hpp"
#include "update/download/image_mark.hpp"
#include "update/install/package_format.hpp"

#include <fmt/format.h>
#include <sodium.h>
// Compiled into this file: no library of it is linked or shipped.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace vantaglide::update {
namespace {

std::unexpected<Error> delta_error(std::string message) { return fail(ErrorKind::InvalidFormat, std::move(message)); }

std::unexpected<Error> io_error(int code) {
  return fail(ErrorKind::Io, fmt::format("{} (os error {})", std::strerror(code), code));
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

std::string xxh3_hex(std::span<const std::uint8_t> bytes) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  char hex[sizeof canonical.digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, canonical.digest, sizeof canonical.digest);
  return hex;
}

namespace {

Result<ImageBuffer> read_bounded(const FdCloser& file, const struct stat& info, std::uint64_t bound) {
  if (!S_ISREG(info.st_mode)) return fail(ErrorKind::Io, "the running copy is not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > bound) return fail(ErrorKind::Io, "the running copy does not fit in the available memory");
  // Room for the file as fstat saw it and a little growth, within the
  // bound; a file that grows past that is not read.
  constexpr std::uint64_t kGrowth = std::uint64_t{1} << 20;
  const std::uint64_t capacity = std::min(bound, size + kGrowth);
  if (capacity > SIZE_MAX) return fail(ErrorKind::Io, "the running copy does not fit in the address space");
  ImageBuffer bytes(static_cast<std::size_t>(capacity));
  if (!bytes.valid()) return fail(ErrorKind::Io, "no room to read the running copy");
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.capacity()) {
      char probe = 0;
      ssize_t more = 0;
      while ((more = ::read(file.fd, &probe, 1)) < 0 && errno == EINTR) {
      }
      if (more != 0) return fail(ErrorKind::Io, "the running copy grew while it was read");
      break;
    }
    const ssize_t n = ::read(file.fd, bytes.data() + used, bytes.capacity() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.set_size(used);
  return bytes;
}

}  // namespace

Result<RunningImage> read_running_image(const std::filesystem::path& path, std::uint64_t bound) {
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return io_error(errno);
  struct stat before {};
  if (fstat(file.fd, &before) != 0) return io_error(errno);
  auto mark = marked_digest(file.fd, before);
  auto bytes = read_bounded(file, before, bound);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A mark counts only for the bytes it was made for: a file written to
  // while it was read has another time or size by now.
  struct stat after {};
  if (mark && (fstat(file.fd, &after) != 0 || file_stamp(after) != file_stamp(before))) mark.reset();
  return RunningImage{std::move(*bytes), std::move(mark)};
}

Result<ImageBuffer> read_file_bounded(const std::filesystem::path& path, std::uint64_t bound) {
  auto running = read_running_image(path, bound);
  if (!running) return std::unexpected(std::move(running.error()));
  return std::move(running->bytes);
}

Result<VerifiedImage> rebuild_from_delta_or_error(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                  const MemoryBound& memory_bound) {
  auto running = parse_version(record.current_version);
  if (!running) return delta_error("the running version is not a version");
  const auto candidates =
      deltas_from(record.deltas, *running, record.settings.dangerous_insecure_transport_protocol);
  if (candidates.empty()) return delta_error("no delta starts from the running version");

  // The new image's memory is made ready on another processor while the
  // running file is read, the digests taken and the delta fetched (taking
  // fresh pages can cost as much as the rebuild itself, and on a virtual
  // machine as much as reading the running file): as much as the running
  // image, within the bound. The thread ends before the rebuild writes.
  struct stat running_file {};
  if (::stat(record.install_path.c_str(), &running_file) != 0) return io_error(errno);
  const auto running_size = static_cast<std::uint64_t>(std::max<off_t>(running_file.st_size, 0));
  ImageBuffer image_memory(static_cast<std::size_t>(delta_output_bound(running_size, memory_bound())));
  std::jthread prepare;
  try {
    prepare = std::jthread([&image_memory, running_size] {
      image_memory.prefault(static_cast<std::size_t>(std::min<std::uint64_t>(running_size, image_memory.capacity())));
    });
  } catch (const std::system_error&) {
    // No thread to be had: the pages are taken as the rebuild writes them.
  }

  // Read once: the digests (or the mark made for these bytes) and the
  // rebuild see the same bytes, whatever happens to the file meanwhile.
  auto running_image = read_running_image(record.install_path, memory_bound());
  if (!running_image) return std::unexpected(std::move(running_image.error()));
  ImageBuffer* base = &running_image->bytes;
  if (sodium_init() < 0) return delta_error("libsodium cannot start");

  // XXH3 is taken whole in the time BLAKE2b takes a few megabytes; BLAKE2b
  // only for a delta that names no XXH3, and only when no mark names it.
  FileDigests digests;
  digests.xxh3 = xxh3_hex(base->bytes());
  if (blake2b_needed(candidates)) {
    digests.blake2b =
        running_image->marked_blake2b_hex ? *running_image->marked_blake2b_hex : blake2b_hex(base->bytes());
  }
  const auto delta = choose_delta(candidates, digests);
  if (!delta) return delta_error("no delta starts from the running file's bytes");

  // The manifest's size of the delta bounds what is read, with the memory.
  const std::uint64_t announced = delta->size;
  const MemoryBound delta_bound = [&] { return std::min(memory_bound(), announced); };
  auto patch = fetch_package(record, delta->url, on_chunk, delta_bound);
  if (!patch) return std::unexpected(std::move(patch.error()));

  if (prepare.joinable()) prepare.join();
  auto image = apply_delta(base->bytes(), *patch, std::move(image_memory));
  if (!image) return std::unexpected(std::move(image.error()));
  // Neither buffer is needed once the image is made.
  std::vector<std::uint8_t>().swap(*patch);
  *base = ImageBuffer();
  auto verified = verify_package(image->bytes(), record);
  if (!verified) return std::unexpected(std::move(verified.error()));
  return VerifiedImage{std::move(*image), std::move(*verified)};
}

std::optional<VerifiedImage> rebuild_from_delta(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                              const MemoryBound& memory_bound) {
  if (record.deltas.empty() || install_kind(package_kind()) != InstallKind::AppImage) return std::nullopt;
  auto image = rebuild_from_delta_or_error(record, on_chunk, memory_bound);
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace vantaglide::update
