// Small files of the program's own (caches, records) read and written whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::shell {

// $XDG_CACHE_HOME/vantaglide (else ~/.cache/vantaglide), where the
// program keeps its caches and records; not made here.
std::string program_cache_directory();

// The file's contents; none when it cannot be read, is a link (with
// `follow_links` false) or holds more than `largest` bytes.
std::optional<std::string> read_small_file(const std::string& path, std::size_t largest, bool follow_links = true);

// Puts `text` at `path` (mode 0600) whole or not at all: written beside it,
// then renamed over it.
bool write_whole_file(const std::string& path, std::string_view text);

}  // namespace vantaglide::shell
