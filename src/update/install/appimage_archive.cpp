/*
 * Walks a gzip-compressed tar archive in memory with libarchive and delivers the data of its first
 * matching program file. Both public functions create their own reader, let find_appimage_entry
 * advance it to the entry's header, and then read data from that position, so no other header may
 * be read in between. The entry pointer belongs to the reader and must not outlive it.
 */
#include "update/install/appimage_archive.hpp"

#include "update/install/install_io.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace vantaglide::update {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The hard-link test is separate because libarchive can report a tar hard link as a regular file,
// with its target held in another field.
bool is_plain_file(archive_entry* entry) {
  // Directories, links and devices named *.AppImage are not a program.
  return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
}

bool copy_entry_data(archive* reader, int out_fd) {
  std::array<std::uint8_t, 64 * 1024> buffer;
  for (;;) {
    la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got == 0) return true;
    // Negative results include ARCHIVE_WARN, so a warning that is tolerated for a header ends the
    // copy here. Bytes already written stay in `out_fd`.
    if (got < 0) return false;
    if (!write_all(out_fd, std::span(buffer.data(), static_cast<std::size_t>(got)))) return false;
  }
}

}  // namespace

bool has_appimage_extension(std::string_view entry_path) {
  while (entry_path.ends_with('/')) entry_path.remove_suffix(1);
  // With no slash in the path, rfind gives npos and adding 1 wraps to 0, so the whole path is the
  // name.
  std::string_view name = entry_path.substr(entry_path.rfind('/') + 1);
  if (name == "." || name == "..") return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "AppImage";
}

namespace {

// Opens the archive and moves to the first regular-file entry whose path has
// the "AppImage" extension; nothing when there is none (or the archive
// cannot be read). Extraction and the format check find the same entry.
Result<std::optional<archive_entry*>> find_appimage_entry(archive* reader,
                                                          std::span<const std::uint8_t> archive_bytes) {
  // Filter and format must be enabled before the open. Only these two are, so an archive in
  // another format counts as unreadable.
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);  // ustar, GNU and PAX
  if (archive_read_open_memory(reader, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return std::optional<archive_entry*>{};  // an unreadable archive has no entry
  }
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader, &entry);
    // ARCHIVE_WARN still yields a usable header. Other statuses, ARCHIVE_EOF among them, end the
    // search with no entry.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::optional<archive_entry*>{};
    const char* path = archive_entry_pathname(entry);
    if (path && is_plain_file(entry) && has_appimage_extension(path)) return std::optional(entry);
  }
}

}  // namespace

Result<std::optional<AppImageEntry>> extract_appimage_entry(std::span<const std::uint8_t> archive_bytes,
                                                            int out_fd,
                                                            const std::filesystem::path& install_path) {
  ArchivePtr reader(archive_read_new());
  if (!reader) return fail(ErrorKind::Io, "out of memory");
  auto entry = find_appimage_entry(reader.get(), archive_bytes);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::optional<AppImageEntry>{};

  // Copied out now because the result outlives the reader that owns the entry. The mask drops the
  // set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
  AppImageEntry found{archive_entry_pathname(**entry), static_cast<mode_t>(archive_entry_mode(**entry) & 0777),
                      timespec{archive_entry_mtime(**entry), archive_entry_mtime_nsec(**entry)}};
  if (!copy_entry_data(reader.get(), out_fd)) {
    return fail(ErrorKind::Io, fmt::format("failed to unpack `{}` into `{}`", found.path, install_path.native()));
  }
  return found;
}

Result<std::optional<std::vector<std::uint8_t>>> read_appimage_entry_head(
    std::span<const std::uint8_t> archive_bytes, std::size_t length) {
  using Head = std::optional<std::vector<std::uint8_t>>;
  ArchivePtr reader(archive_read_new());
  if (!reader) return fail(ErrorKind::Io, "out of memory");
  auto entry = find_appimage_entry(reader.get(), archive_bytes);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return Head{};

  std::vector<std::uint8_t> head(length);
  std::size_t filled = 0;
  while (filled < length) {
    la_ssize_t got = archive_read_data(reader.get(), head.data() + filled, length - filled);
    if (got <= 0) break;  // the end, or an entry that breaks off: too short to pass
    filled += static_cast<std::size_t>(got);
  }
  // Cut to what was really read, so that a 40-byte entry gives 40 bytes and fails a later size
  // test instead of passing it with zero padding.
  head.resize(filled);
  return Head(std::move(head));
}

}  // namespace vantaglide::update
