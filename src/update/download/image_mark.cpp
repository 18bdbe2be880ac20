/*
 * Stores a file's digest next to the size and modification time it had, as one line of text in an
 * extended attribute, and gives the digest back only while both still match. Writing and reading
 * take the stamp through the same conversion from fstat data, so an untouched file compares equal.
 * Setting an attribute leaves the modification time alone, so a mark does not invalidate itself.
 * Each failure to read or match ends in no digest.
 */
#include "update/download/image_mark.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <charconv>

namespace vantaglide::update {
namespace {

constexpr std::size_t kDigestHexLength = 128;

// True for empty text as well, so the caller checks the length separately.
bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A decimal number that is all of `text`, without sign or leading zeros.
template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" is caught by the end check
  // and an overflow by the error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

FileStamp file_stamp(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::string image_mark_text(const FileStamp& stamp, std::string_view blake2b_hex) {
  return fmt::format("{} {}.{:09} {}", stamp.size, stamp.mtime_sec, stamp.mtime_nsec, blake2b_hex);
}

std::optional<std::string> digest_from_image_mark(std::string_view text, const FileStamp& stamp) {
  const auto first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view size = text.substr(0, first);
  const std::string_view time = text.substr(first + 1, second - first - 1);
  const std::string_view digest = text.substr(second + 1);

  const auto dot = time.find('.');
  // The fraction must have nine digits as written by image_mark_text: 42 ns is "000000042",
  // whereas "42" is refused.
  if (dot == std::string_view::npos || time.size() - dot - 1 != 9) return std::nullopt;
  const auto seconds = whole_number<std::int64_t>(time.substr(0, dot));
  const std::string_view nanos_text = time.substr(dot + 1);
  std::int64_t nanos = 0;
  // Parsed here because whole_number refuses the leading zeros that the padding produces.
  const auto [end, error] = std::from_chars(nanos_text.data(), nanos_text.data() + nanos_text.size(), nanos);
  if (error != std::errc() || end != nanos_text.data() + nanos_text.size() || nanos < 0) return std::nullopt;

  const auto bytes = whole_number<std::uint64_t>(size);
  if (!bytes || !seconds) return std::nullopt;
  if (digest.size() != kDigestHexLength || !is_lower_hex(digest)) return std::nullopt;
  if (FileStamp{*bytes, *seconds, nanos} != stamp) return std::nullopt;
  return std::string(digest);
}

void mark_image(const std::filesystem::path& path, std::uint64_t size, std::string_view blake2b_hex) {
  if (blake2b_hex.size() != kDigestHexLength) return;
  // The size check and the attribute both go through this descriptor, so they concern the same
  // file even if the path is replaced meanwhile. O_NOFOLLOW makes a symbolic link at the end of
  // the path fail.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == size) {
    const std::string mark = image_mark_text(file_stamp(info), blake2b_hex);
    (void)::fsetxattr(fd, kImageMarkAttribute, mark.data(), mark.size(), 0);
  }
  ::close(fd);
}

std::optional<std::string> marked_digest(int fd, const struct stat& info) {
  // The longest mark is 20 + 1 + 20 + 1 + 9 + 1 + 128 = 180 bytes. An attribute larger than the
  // buffer makes the call fail, which counts as no mark.
  char mark[256];
  const ssize_t length = ::fgetxattr(fd, kImageMarkAttribute, mark, sizeof mark);
  if (length <= 0) return std::nullopt;
  return digest_from_image_mark(std::string_view(mark, static_cast<std::size_t>(length)), file_stamp(info));
}

}  // namespace vantaglide::update
