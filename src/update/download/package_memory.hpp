// How much of the machine's memory a downloaded package may take: the whole
// package is held in memory, so one that cannot fit in what is available is
// refused with one line instead of being ended by the kernel's
// out-of-memory killer part-way through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::update {

// The MemAvailable line of /proc/meminfo text, in bytes; none when the line
// is missing or not "MemAvailable:", blanks, a decimal number and " kB".
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);

// The share of the available memory a package may take: one part in this.
inline constexpr std::uint64_t kPackageMemoryShare = 2;

// The most memory a package may take, its buffer's growth included: half of
// MemAvailable, itself never more than the machine's physical memory; half
// the physical memory alone when /proc/meminfo cannot be read; no bound when
// neither is known.
std::uint64_t package_memory_bound();

// "the package of N bytes does not fit in the available memory (M bytes)"
std::string package_too_large_message(std::uint64_t announced, std::uint64_t bound);
// "the package does not fit in the available memory (M bytes)"
std::string package_too_large_message(std::uint64_t bound);

}  // namespace vantaglide::update
