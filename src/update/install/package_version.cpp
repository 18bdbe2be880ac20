/*
 * Extracts the version text a package carries in its own bytes and judges it against the running
 * version. read_package_version picks the reader: libarchive for the nested archives of a .deb,
 * direct header walks for an .rpm and for an ELF image. The readers return nothing when a
 * structure or range does not fit, and pass what they find through version_text.
 * check_package_version takes such a text, has upstream_version reduce it to a comparable version,
 * and accepts only a newer one when both sides parse.
 */
#include "update/install/package_version.hpp"

#include "update/install/appimage_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vantaglide::update {
namespace {

// Lets the unique_ptr free the reader on every return path, including the early ones after a
// failed open.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// A version is one short line of visible ASCII.
std::optional<std::string> version_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionBytes) return std::nullopt;
  for (const char c : text) {
    // This holds whether char is signed or not: a byte from 0x80 up is either negative, hence
    // below ' ', or above '~'. Spaces fail too, so "1.2 3" is no version.
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  return std::string(text);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Setting bit 0x20 folds 'V' (0x56) to 'v' (0x76). The trick is exact only when one
           // side is all letters, as "Version" is here.
           return (x | 0x20) == (y | 0x20);
         });
}

// The Version field of a control file's first paragraph (field names are
// case-insensitive).
std::optional<std::string> control_version(std::string_view control) {
  while (!control.empty()) {
    const std::size_t end = control.find('\n');
    const std::string_view line = control.substr(0, end);
    // A last line without a newline consumes the rest, so each pass shortens `control` and the
    // loop ends.
    control.remove_prefix(end == std::string_view::npos ? control.size() : end + 1);
    if (trim(line).empty()) break;  // end of the first paragraph
    const std::size_t colon = line.find(':');
    // The line is not trimmed before this comparison, so an indented continuation line such as "
    // Version: 9" does not match. Splitting at the first colon keeps an epoch: "Version:
    // 1:2.4.0-1" gives "1:2.4.0-1".
    if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), "Version")) {
      return version_text(trim(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

// Reads the current entry's data, at most `limit` bytes; nothing when it is
// longer or cannot be read.
std::optional<std::vector<std::uint8_t>> entry_data(archive* reader, archive_entry* entry, std::size_t limit) {
  // A declared size over the limit is refused before any data is read. The loop below still
  // counts, since the size may be unset.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(limit)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[16384];
  for (;;) {
    const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    // `data` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 20000 and
    // 16384 bytes held, a chunk of 3616 fits and one of 3617 does not.
    if (static_cast<std::size_t>(n) > limit - data.size()) return std::nullopt;
    data.insert(data.end(), buffer, buffer + n);
  }
}

std::string_view entry_name(archive_entry* entry) {
  // libarchive can return null for a name; the empty view then matches none of the names looked
  // for.
  const char* name = archive_entry_pathname(entry);
  return name ? std::string_view(name) : std::string_view();
}

std::optional<std::string> version_in_control_archive(std::span<const std::uint8_t> control_tar) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return std::nullopt;
  // The compression is detected from the bytes, so the member's suffix, such as .gz or .xz, is not
  // consulted.
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), control_tar.data(), control_tar.size()) != ARCHIVE_OK) {
    return std::nullopt;
  }
  archive_entry* entry = nullptr;
  for (int i = 0; i < kMaxControlArchiveEntries && archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK;
       ++i) {
    std::string_view name = entry_name(entry);
    // Tar archives may store the file as "./control" or "control"; both are accepted.
    if (name.starts_with("./")) name.remove_prefix(2);
    if (name != "control") {
      // Skipping means decompressing: no large entry is passed over.
      if (archive_entry_size(entry) > static_cast<la_int64_t>(kMaxControlFileBytes)) return std::nullopt;
      continue;
    }
    // A directory or link called control ends the search with nothing; later entries are not
    // tried.
    if (archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
    auto data = entry_data(reader.get(), entry, kMaxControlFileBytes);
    if (!data) return std::nullopt;
    return control_version(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  }
  return std::nullopt;
}

std::uint32_t big_endian_32(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Each byte is widened before the shift, as 0x80 << 24 would not fit a signed int. Callers must
  // have checked that four bytes exist at `at`. The bytes 00 00 03 E9 give 1001.
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

template <typename T>
T little_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value = 0;
  // Runs from the highest byte down, testing i before decrementing so that the unsigned index
  // stops at 0. The two bytes 40 00 give 0x0040, which is 64.
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[at + i]);
  return value;
}

// One rpm header structure at `offset`: its index and data store.
struct RpmHeader {
  std::size_t index = 0;  // offset of the first index entry
  // Number of index entries, 16 bytes each.
  std::uint32_t count = 0;
  std::size_t store = 0;  // offset of the data store
  std::uint32_t store_size = 0;
  // First byte after the data store, before any padding.
  std::size_t end = 0;
};

constexpr std::uint8_t kRpmHeaderMagic[] = {0x8E, 0xAD, 0xE8, 0x01};
constexpr std::size_t kRpmLeadSize = 96;
constexpr std::uint32_t kRpmTagVersion = 1001;
constexpr std::uint32_t kRpmTypeString = 6;

std::optional<RpmHeader> rpm_header_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The first test keeps the subtraction from wrapping. The 16 bytes are the magic, four reserved
  // bytes, the entry count and the store size.
  if (offset > bytes.size() || bytes.size() - offset < 16) return std::nullopt;
  if (!std::equal(std::begin(kRpmHeaderMagic), std::end(kRpmHeaderMagic), bytes.begin() + offset)) {
    return std::nullopt;
  }
  RpmHeader header;
  header.count = big_endian_32(bytes, offset + 8);
  header.store_size = big_endian_32(bytes, offset + 12);
  header.index = offset + 16;
  // In 64 bits: neither count can overflow what is compared.
  const std::uint64_t length = std::uint64_t{header.count} * 16 + header.store_size;
  if (length > bytes.size() - header.index) return std::nullopt;
  // For a header at 96 with 2 entries and a 10-byte store, index is 112, store is 112 + 32 = 144
  // and end is 154.
  header.store = header.index + std::size_t{header.count} * 16;
  header.end = header.store + header.store_size;
  return header;
}

std::optional<std::uint64_t> section_end(std::uint64_t offset, std::uint64_t size, std::size_t file_size) {
  // Compares by subtraction because offset + size could wrap: in a 200-byte file, offset 100 with
  // a size near 2^64 would add up to a small, plausible end.
  if (offset > file_size || size > file_size - offset) return std::nullopt;
  return offset + size;
}

}  // namespace

std::optional<std::string> read_deb_version(std::span<const std::uint8_t> package) {
  if (!is_debian_package(package)) return std::nullopt;
  ArchiveReader reader(archive_read_new());
  if (!reader) return std::nullopt;
  archive_read_support_format_ar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) return std::nullopt;
  archive_entry* entry = nullptr;
  // debian-binary, then control.tar.*: dpkg itself wants it second.
  for (int i = 0; i < 3 && archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK; ++i) {
    std::string_view name = entry_name(entry);
    // GNU-style ar archives end member names with a slash.
    if (name.ends_with('/')) name.remove_suffix(1);
    if (name != "control.tar" && !name.starts_with("control.tar.")) continue;
    // The limit applies to the member as stored, still compressed; the file inside has its own
    // limit.
    auto control_tar = entry_data(reader.get(), entry, kMaxControlArchiveBytes);
    if (!control_tar) return std::nullopt;
    return version_in_control_archive(*control_tar);
  }
  return std::nullopt;
}

std::optional<std::string> read_rpm_version(std::span<const std::uint8_t> package) {
  if (!is_rpm_package(package)) return std::nullopt;
  const auto signature = rpm_header_at(package, kRpmLeadSize);
  if (!signature) return std::nullopt;
  // The signature header is padded to a multiple of 8 bytes.
  const std::size_t main_offset = (signature->end + 7) / 8 * 8;
  const auto header = rpm_header_at(package, main_offset);
  if (!header) return std::nullopt;
  for (std::uint32_t i = 0; i < header->count; ++i) {
    // An index entry holds tag, type, store offset and value count, four bytes each. rpm_header_at
    // has already checked that all `count` entries lie inside the package.
    const std::size_t at = header->index + std::size_t{i} * 16;
    if (big_endian_32(package, at) != kRpmTagVersion) continue;
    const std::uint32_t offset = big_endian_32(package, at + 8);
    if (big_endian_32(package, at + 4) != kRpmTypeString || offset >= header->store_size) return std::nullopt;
    // The view stops at the end of this header's store, so the search for the terminator cannot
    // run into the payload; a string without one is refused.
    const auto store = package.subspan(header->store + offset, header->store_size - offset);
    const auto nul = std::find(store.begin(), store.end(), std::uint8_t{0});
    if (nul == store.end()) return std::nullopt;
    return version_text(std::string_view(reinterpret_cast<const char*>(store.data()),
                                         static_cast<std::size_t>(nul - store.begin())));
  }
  return std::nullopt;
}

std::optional<std::string> read_appimage_version(std::span<const std::uint8_t> image) {
  constexpr std::size_t kHeader = 64, kSectionHeader = 64;
  if (image.size() < kHeader || image[0] != 0x7f || image[1] != 'E' || image[2] != 'L' || image[3] != 'F' ||
      image[4] != 2 /* 64-bit */ || image[5] != 1 /* little-endian */) {
    return std::nullopt;
  }
  // These are the ELF header's section table offset, entry size, entry count and the index of the
  // section that holds the names.
  const auto table = little_endian<std::uint64_t>(image, 0x28);
  const auto entry_size = little_endian<std::uint16_t>(image, 0x3A);
  const auto count = little_endian<std::uint16_t>(image, 0x3C);
  const auto names_index = little_endian<std::uint16_t>(image, 0x3E);
  // An image with no sections fails here as well, since any index is >= 0.
  if (entry_size != kSectionHeader || names_index >= count) return std::nullopt;
  // Checks the whole table once, which is what lets the reads through section(i) below go without
  // a check for i < count.
  if (!section_end(table, std::uint64_t{count} * kSectionHeader, image.size())) return std::nullopt;
  auto section = [&](std::size_t i) { return table + i * kSectionHeader; };

  // In a section header, 0x18 holds the file offset of the contents and 0x20 their size.
  const std::uint64_t names_offset = little_endian<std::uint64_t>(image, section(names_index) + 0x18);
  const std::uint64_t names_size = little_endian<std::uint64_t>(image, section(names_index) + 0x20);
  if (!section_end(names_offset, names_size, image.size())) return std::nullopt;
  const std::string_view names(reinterpret_cast<const char*>(image.data() + names_offset), names_size);

  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t name = little_endian<std::uint32_t>(image, section(i));
    // A name offset outside the table skips that section only; it also keeps substr from throwing.
    if (name >= names.size()) continue;
    const std::string_view rest = names.substr(name);
    if (rest.substr(0, rest.find('\0')) != kAppImageVersionSection) continue;
    const std::uint64_t offset = little_endian<std::uint64_t>(image, section(i) + 0x18);
    const std::uint64_t size = little_endian<std::uint64_t>(image, section(i) + 0x20);
    // Unlike a bad name, a bad range on the matching section ends the search.
    if (!section_end(offset, size, image.size())) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(image.data() + offset), size);
    // Cuts padding after the text, then trailing newlines and spaces: "1.4.0\n" followed by zero
    // bytes becomes "1.4.0".
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return version_text(text);
  }
  return std::nullopt;
}

std::optional<std::string> read_package_version(InstallKind kind, std::span<const std::uint8_t> package) {
  switch (kind) {
    case InstallKind::Debian:
      return read_deb_version(package);
    case InstallKind::Rpm:
      return read_rpm_version(package);
    case InstallKind::AppImage:
      break;
  }
  if (!is_gzip_archive(package)) return read_appimage_version(package);
  // The section lies in the runtime, at the start of the entry.
  auto head = read_appimage_entry_head(package, kMaxAppImageRuntimeBytes);
  // Two levels are tested: the call may fail, or succeed without a value.
  if (!head || !*head) return std::nullopt;
  return read_appimage_version(**head);
}

std::optional<Version> upstream_version(InstallKind kind, std::string_view package_version) {
  // Only Debian text is cut: "1:2.4.0-3" loses "1:" and then "-3", leaving "2.4.0". For the other
  // kinds a hyphen stays, as it can begin a semantic version's pre-release part. An empty or
  // non-numeric epoch, as in ":2.4.0", gives nothing.
  if (kind == InstallKind::Debian) {
    if (const std::size_t colon = package_version.find(':'); colon != std::string_view::npos) {
      const std::string_view epoch = package_version.substr(0, colon);
      if (epoch.empty() || !std::all_of(epoch.begin(), epoch.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      package_version.remove_prefix(colon + 1);
    }
    // As dpkg reads it: the revision follows the last hyphen.
    if (const std::size_t hyphen = package_version.rfind('-'); hyphen != std::string_view::npos) {
      package_version = package_version.substr(0, hyphen);
    }
  }
  auto parsed = parse_version(package_version);
  if (!parsed) return std::nullopt;
  return *parsed;
}

Result<void> check_package_version(InstallKind kind, const std::optional<std::string>& own,
                                   std::string_view running) {
  if (!own) {
    // Every AppImage the release build makes carries its version section:
    // one without it is older than the check, and nothing else vouches for
    // its age when the signature names no version.
    if (kind != InstallKind::AppImage) return {};
    return fail(ErrorKind::ReleaseFacts,
                fmt::format("the package holds no version of its own: an AppImage without its {} section",
                            kAppImageVersionSection));
  }
  const auto version = upstream_version(kind, *own);
  const auto current = parse_version(running);
  // Without two parsed versions there is no order to test, so the package passes this check.
  if (!version || !current) return {};
  // Strictly newer: with 2.4.0 running, 2.4.1 passes and 2.4.0 is refused. The message quotes the
  // package's full text, including any epoch and revision.
  if (*version > *current) return {};
  return fail(ErrorKind::ReleaseFacts,
              fmt::format("the package holds version {}, which is not newer than the running version {}", *own,
                          running));
}

}  // namespace vantaglide::update
