// The running image's digest, kept on the file itself.
//
// When the updater installs an AppImage, the signature check has just
// taken the image's BLAKE2b-512. The updater keeps it on the installed
// file as an extended attribute, with the file's size and modification
// time, so that the next update chooses its delta without hashing the
// whole running file first. A file changed since then no longer matches
// its mark, and a file system without extended attributes keeps none: the
// file is hashed as before. A mark only chooses a delta. The rebuilt image
// is verified by its signature whatever the mark said, so a wrong mark
// costs only the whole download.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::update {

inline constexpr const char* kImageMarkAttribute = "user.vantaglide.blake2b";

// What a mark holds of the file it was made for.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp file_stamp(const struct stat& info);

// "<size> <seconds>.<nanoseconds> <digest>", the digest as 128 lower-case
// hex digits.
std::string image_mark_text(const FileStamp& stamp, std::string_view blake2b_hex);

// The digest a mark names, when the mark is well formed and made for a
// file with exactly this stamp.
std::optional<std::string> digest_from_image_mark(std::string_view text, const FileStamp& stamp);

// Marks the regular file at `path` when it is `size` bytes long. Best
// effort: nothing is reported.
void mark_image(const std::filesystem::path& path, std::uint64_t size, std::string_view blake2b_hex);

// The digest the open file `fd` is marked with, when its mark matches
// `info` (fstat of the same descriptor).
std::optional<std::string> marked_digest(int fd, const struct stat& info);

}  // namespace vantaglide::update
