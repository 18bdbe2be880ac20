#include "update/download/download.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "update/core/http_client.hpp"
#include "update/install/appimage_archive.hpp"
#include "update/install/appimage_package.hpp"
#include "update/install/elf_image.hpp"
#include "update/download/delta_update.hpp"
#include "update/download/image_mark.hpp"
#include "update/install/install.hpp"
#include "update/download/minisign.hpp"
#include "update/download/package_memory.hpp"
#include "update/install/package_format.hpp"
#include "update/install/package_version.hpp"
#include "update/core/package_kind.hpp"
#include "update/download/release_facts.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace vantaglide::update {
namespace {

// The reason phrases of the IANA HTTP status code registry.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

Request download_request(const UpdateRecord& record, const Url& url) {
  Request request{url, record.headers, record.timeout, record.proxy, record.no_proxy};
  // As for the release check: what began over https never continues in the clear.
  request.https_redirects_only = !record.settings.dangerous_insecure_transport_protocol;
  if (!request.headers.contains("accept")) {
    request.headers.add("accept", "application/octet-stream");
  }
  return request;
}

// Filling a large fresh buffer costs one page fault per 4 KiB page; in huge
// pages, where the kernel has them, a package of hundreds of MiB arrives
// with a few hundred faults instead of tens of thousands. Only a hint.
void ask_for_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Taking the announced size at once spares the copies of a doubling buffer,
// and with them a moment where an old and a new buffer are both resident.
// The size is only a hint: a body of another length still arrives whole,
// and a size that cannot be had leaves the buffer to grow as it goes.
void reserve_for(std::vector<std::uint8_t>& package, std::uint64_t total) {
  // A size beyond the machine's memory cannot be a real package; don't ask
  // the allocator for it.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0 &&
      total > static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)) {
    return;
  }
  if (total > package.max_size()) return;
  try {
    package.reserve(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return;
  } catch (const std::length_error&) {
    return;
  }
  ask_for_huge_pages(package.data(), package.capacity());
}

// Growing a buffer copies what it holds into a new block while the old one
// is still resident: for that moment the package is in memory twice. The
// bound covers that moment too, so a buffer holding `held` bytes grows only
// while twice that fits under the bound, and then straight to the bound:
// the new block is only address space until the bytes arrive, so one growth
// is all a body needs, however it arrives. Where the system will not give
// that much address space at once, the buffer doubles, still under the
// bound. Returns false when the package cannot grow within the bound.
bool make_room(std::vector<std::uint8_t>& package, std::size_t more, std::uint64_t bound) {
  const std::size_t needed = package.size() + more;
  if (needed <= package.capacity()) return true;
  if (package.size() > bound / 2) return false;
  // Never more than the machine holds, whatever the bound says: a package
  // cannot be larger, and the allocator is not asked for the impossible.
  std::uint64_t most = std::min<std::uint64_t>(bound, package.max_size());
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    most = std::min(most, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size));
  }
  if (needed > most) return false;
  try {
    package.reserve(static_cast<std::size_t>(most));
  } catch (const std::bad_alloc&) {
    const std::uint64_t doubled = std::max<std::uint64_t>(needed, std::uint64_t{package.capacity()} * 2);
    package.reserve(static_cast<std::size_t>(std::min(doubled, most)));
  } catch (const std::length_error&) {
    return false;
  }
  ask_for_huge_pages(package.data(), package.capacity());
  return true;
}

// A signature's version and kind fields, when it has them, must fit this
// update and this copy of the program.
Result<void> check_signed_facts(std::string_view trusted_comment, const UpdateRecord& record) {
  auto facts = read_release_facts(trusted_comment);
  if (!facts) return std::unexpected(std::move(facts.error()));
  ExpectedRelease expected{record.version, std::nullopt,
                           std::string(install_kind_name(install_kind(package_kind())))};
  if (!record.custom_version_rule) expected.running_version = record.current_version;
  return check_release_facts(*facts, expected);
}

// Whether an AppImage copy would install these bytes: an AppImage for this
// machine, or an archive holding one. Bytes it would not install are
// refused by the install with its own reason, not for a missing version.
bool would_install_appimage(std::span<const std::uint8_t> package) {
  if (!check_appimage_package(package)) return false;
  if (!is_gzip_archive(package)) return true;
  auto head = read_appimage_entry_head(package, kElfHeadSize);
  return head && *head;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

std::string download_status_message(long status) {
  return fmt::format("`Download request failed with status: {} {}`", status,
                     reason_phrase(status));
}

Result<std::vector<std::uint8_t>> download(const UpdateRecord& record,
                                           const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish) {
  return download(record, on_chunk, on_finish, package_memory_bound);
}

Result<std::vector<std::uint8_t>> fetch_package(const UpdateRecord& record, const Url& url,
                                                const ChunkCallback& on_chunk, const MemoryBound& memory_bound) {
  std::optional<long> refused_status;
  std::optional<std::uint64_t> total;
  std::uint64_t bound = 0;
  std::optional<std::string> too_large;
  std::vector<std::uint8_t> package;

  const auto on_head = [&](const ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return false;  // no body is read
    }
    if (const auto length = head.headers.first("content-length")) {
      total = parse_content_length(*length);
    }
    // Measured now, when the transfer begins.
    bound = memory_bound();
    if (total && *total > bound) {
      too_large = package_too_large_message(*total, bound);
      return false;
    }
    if (total) reserve_for(package, *total);
    return true;
  };
  const auto on_body = [&](std::span<const std::uint8_t> chunk) {
    if (chunk.size() > bound - package.size()) {
      too_large = package_too_large_message(bound);
      return false;
    }
    if (!make_room(package, chunk.size(), bound)) {
      too_large = package_too_large_message(bound);
      return false;
    }
    if (on_chunk) on_chunk(chunk.size(), total);
    package.insert(package.end(), chunk.begin(), chunk.end());
    return true;
  };

  if (auto fetched = fetch(download_request(record, url), on_head, on_body); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  if (refused_status) return fail(ErrorKind::Network, download_status_message(*refused_status));
  if (too_large) return fail(ErrorKind::PackageTooLarge, std::move(*too_large));
  return package;
}

Result<std::string> verify_package(std::span<const std::uint8_t> package, const UpdateRecord& record) {
  auto checked = check_signature(package, record.signature, record.settings.pubkey);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (auto fits = check_signed_facts(checked->trusted_comment, record); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // A plain signature names no version: the package's own must be newer too.
  if (!record.custom_version_rule) {
    const InstallKind kind = install_kind(package_kind());
    auto own = read_package_version(kind, package);
    if (own || kind != InstallKind::AppImage || would_install_appimage(package)) {
      auto newer = check_package_version(kind, own, record.current_version);
      if (!newer) return std::unexpected(std::move(newer.error()));
    }
  }
  return std::move(checked->blake2b_hex);
}

namespace {

struct VerifiedPackage {
  std::vector<std::uint8_t> bytes;
  std::string blake2b_hex;
};

Result<VerifiedPackage> download_verified(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                          const FinishCallback& on_finish, const MemoryBound& memory_bound) {
  auto package = fetch_package(record, record.download_url, on_chunk, memory_bound);
  if (!package) return std::unexpected(std::move(package.error()));
  if (on_finish) on_finish();
  auto digest = verify_package(*package, record);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return VerifiedPackage{std::move(*package), std::move(*digest)};
}

// An AppImage put in place as the verified bytes themselves (not unpacked
// from an archive) is marked with their digest.
void mark_installed_image(const UpdateRecord& record, std::span<const std::uint8_t> installed,
                          std::string_view blake2b_hex) {
  if (install_kind(package_kind()) != InstallKind::AppImage || is_gzip_archive(installed)) return;
  mark_image(record.install_path, installed.size(), blake2b_hex);
}

}  // namespace

Result<std::vector<std::uint8_t>> download(const UpdateRecord& record,
                                           const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish,
                                           const MemoryBound& memory_bound) {
  auto package = download_verified(record, on_chunk, on_finish, memory_bound);
  if (!package) return std::unexpected(std::move(package.error()));
  return std::move(package->bytes);
}

Result<void> download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                  const FinishCallback& on_finish, const Installer& installer) {
  // An AppImage copy first tries to rebuild the image from a delta; any
  // failure there is silent and leaves the whole download below to serve.
  if (auto image = rebuild_from_delta(record, on_chunk, package_memory_bound)) {
    if (on_finish) on_finish();
    auto installed = installer(image->bytes());
    if (installed) mark_installed_image(record, image->bytes(), image->blake2b_hex);
    return installed;
  }
  auto package = download_verified(record, on_chunk, on_finish, package_memory_bound);
  if (!package) return std::unexpected(std::move(package.error()));
  auto installed = installer(package->bytes);
  if (installed) mark_installed_image(record, package->bytes, package->blake2b_hex);
  return installed;
}

Result<void> download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                  const FinishCallback& on_finish) {
  return download_and_install(record, on_chunk, on_finish,
                              [&record](std::span<const std::uint8_t> package) {
                                return install(package, package_kind(), record.install_path);
                              });
}

}  // namespace vantaglide::update
