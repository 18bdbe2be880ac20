// Picking the new AppImage out of an update shipped as a gzip-compressed tar
// archive.
#pragma once

#include "update/core/error.hpp"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

// True when the last component of an archive entry path has the extension
// "AppImage" (the text after its last dot, compared exactly). A name that
// only starts with a dot (".AppImage") has no extension.
bool has_appimage_extension(std::string_view entry_path);

struct AppImageEntry {
  std::string path;  // GNU long name, else PAX path, else the header name
  mode_t mode = 0;   // the header's permission bits, masked with 0777
  timespec mtime{};  // the header's modification time
};

// Reads the archive's entries in order and writes the contents of the first
// regular file whose path has the "AppImage" extension to `out_fd`. Reading
// stops at the first entry that cannot be read. Nothing when no entry
// matched; a failure while writing the entry is "failed to unpack `<entry>`
// into `<install_path>`".
Result<std::optional<AppImageEntry>> extract_appimage_entry(std::span<const std::uint8_t> archive_bytes,
                                                            int out_fd,
                                                            const std::filesystem::path& install_path);

// The first `length` bytes (fewer when the entry is shorter) of the entry
// that extract_appimage_entry() would install; nothing when there is none.
Result<std::optional<std::vector<std::uint8_t>>> read_appimage_entry_head(
    std::span<const std::uint8_t> archive_bytes, std::size_t length);

}  // namespace vantaglide::update
