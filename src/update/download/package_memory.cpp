#include "update/download/package_memory.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace vantaglide::update {
namespace {

constexpr std::string_view kMemAvailable = "MemAvailable:";

std::optional<std::uint64_t> physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// /proc/meminfo is about 1.5 KiB; its MemAvailable line is the third.
std::optional<std::string> read_meminfo() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(16384, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

}  // namespace

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  while (!meminfo.empty()) {
    const std::size_t end = meminfo.find('\n');
    std::string_view line = meminfo.substr(0, end);
    meminfo.remove_prefix(end == std::string_view::npos ? meminfo.size() : end + 1);
    if (!line.starts_with(kMemAvailable)) continue;
    line.remove_prefix(kMemAvailable.size());
    while (line.starts_with(' ') || line.starts_with('\t')) line.remove_prefix(1);
    if (!line.ends_with(" kB")) return std::nullopt;
    line.remove_suffix(3);
    if (line.empty()) return std::nullopt;
    std::uint64_t kib = 0;
    for (const char c : line) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (kib > (std::numeric_limits<std::uint64_t>::max() / 1024 - digit) / 10) return std::nullopt;
      kib = kib * 10 + digit;
    }
    return kib * 1024;
  }
  return std::nullopt;
}

std::uint64_t package_memory_bound() {
  std::uint64_t memory = physical_memory().value_or(std::numeric_limits<std::uint64_t>::max());
  if (const auto text = read_meminfo()) {
    if (const auto available = parse_mem_available(*text)) memory = std::min(memory, *available);
  }
  // Half of it. The package is not the last thing the update holds: a .deb
  // or .rpm is then written to a staging directory (on a /tmp in memory, a
  // second copy of it), the package tool runs beside it, and the desktop
  // and this program's own web engine go on meanwhile. What a server sends
  // must never push the session into the out-of-memory killer; a real
  // package is a small part of even a small machine's available memory.
  return memory / kPackageMemoryShare;
}

std::string package_too_large_message(std::uint64_t announced, std::uint64_t bound) {
  return fmt::format("the package of {} bytes does not fit in the available memory ({} bytes)", announced, bound);
}

std::string package_too_large_message(std::uint64_t bound) {
  return fmt::format("the package does not fit in the available memory ({} bytes)", bound);
}

}  // namespace vantaglide::update
