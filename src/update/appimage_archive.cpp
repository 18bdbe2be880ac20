/*
 * Finds the first regular *.AppImage file in an in-memory tar archive and streams its contents to
 * the caller's descriptor. Headers are walked in archive order and filtered by type and name
 * before any data is copied. An unreadable archive or one without a match gives an empty optional,
 * while a failed copy is an Io error and may leave partial output behind.
 */
#include "update/appimage_archive.hpp"

#include "update/install_io.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>

#include <fmt/format.h>

namespace vantaglide::update {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// A tar hard link can be reported as a regular file, hence the second test.
bool is_plain_file(archive_entry* entry) {
  // Directories, links and devices named *.AppImage are not a program.
  return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
}

bool copy_entry_data(archive* reader, int out_fd) {
  std::array<std::uint8_t, 64 * 1024> buffer;
  for (;;) {
    la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) return false;
    if (!write_all(out_fd, std::span(buffer.data(), static_cast<std::size_t>(got)))) return false;
  }
}

}  // namespace

bool has_appimage_extension(std::string_view entry_path) {
  while (entry_path.ends_with('/')) entry_path.remove_suffix(1);
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the name.
  std::string_view name = entry_path.substr(entry_path.rfind('/') + 1);
  if (name == "." || name == "..") return false;
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".AppImage" is refused and "a.AppImage"
  // accepted. The comparison is case-sensitive.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "AppImage";
}

Result<std::optional<AppImageEntry>> extract_appimage_entry(std::span<const std::uint8_t> archive_bytes,
                                                            int out_fd,
                                                            const std::filesystem::path& install_path) {
  ArchivePtr reader(archive_read_new());
  if (!reader) return fail(ErrorKind::Io, "out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());  // ustar, GNU and PAX
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return std::optional<AppImageEntry>{};  // an unreadable archive has no entry
  }

  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader.get(), &entry);
    // Warnings still leave a usable header. The end of the archive and a damaged header both count
    // as no entry.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::optional<AppImageEntry>{};
    const char* path = archive_entry_pathname(entry);
    if (!path || !is_plain_file(entry) || !has_appimage_extension(path)) continue;

    // The mask keeps the permission bits and drops the file type, setuid, setgid and sticky bits:
    // 0104755 becomes 0755.
    AppImageEntry found{path, static_cast<mode_t>(archive_entry_mode(entry) & 0777),
                        timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    if (!copy_entry_data(reader.get(), out_fd)) {
      return fail(ErrorKind::Io,
                  fmt::format("failed to unpack `{}` into `{}`", found.path, install_path.native()));
    }
    return found;
  }
}

}  // namespace vantaglide::update
