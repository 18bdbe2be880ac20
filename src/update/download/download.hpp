// Downloading an update package into memory and accepting it only when its
// minisign signature verifies against the configured public key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/core/error.hpp"
#include "update/core/updater.hpp"

namespace vantaglide::update {

// (length of this chunk, total length from Content-Length or none), once per
// body chunk in arrival order.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
// Once, after the last chunk and before the signature is checked.
using FinishCallback = std::function<void()>;
// Applies verified package bytes (the package installer).
using Installer = std::function<Result<void>(std::span<const std::uint8_t>)>;

// Fetches the record's download URL and returns the package once its
// signature verifies. Runs on the calling (worker) thread; both callbacks
// are called on it. Nothing is written to disk. The record is not changed,
// so a failed download can be repeated.
Result<std::vector<std::uint8_t>> download(const UpdateRecord& record,
                                           const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish);

// The most bytes a package may have; asked once, when the response head has
// arrived. package_memory_bound() in the program.
using MemoryBound = std::function<std::uint64_t()>;

// download() with another bound. A Content-Length above it fails before the
// body is read, and a body that grows past it stops the transfer; both with
// ErrorKind::PackageTooLarge.
Result<std::vector<std::uint8_t>> download(const UpdateRecord& record,
                                           const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish,
                                           const MemoryBound& memory_bound);

// The body at `url` (the package, or a delta), fetched as a package is:
// the record's headers, proxy and https-only redirects, held in memory
// under `memory_bound`, `on_chunk` per chunk. Not verified.
Result<std::vector<std::uint8_t>> fetch_package(const UpdateRecord& record, const Url& url,
                                                const ChunkCallback& on_chunk, const MemoryBound& memory_bound);

// The checks a package passes before it is installed: its signature with
// the configured key, the signed version and kind, and the version the
// package itself declares. On success the package's BLAKE2b-512 in hex,
// which the signature check took (empty for a signature of the bytes
// themselves).
Result<std::string> verify_package(std::span<const std::uint8_t> package, const UpdateRecord& record);

// download(), then install() with the verified bytes, the package kind of
// the running copy and the record's install path. An installer error is
// returned unchanged. An AppImage copy offered a delta from its own file
// rebuilds the image from it instead (delta_update.hpp) and downloads the
// whole package only when that fails; the finish callback then comes once
// the rebuilt image has verified. An installed AppImage is marked with its
// digest (image_mark.hpp) for the next update's choice of delta.
Result<void> download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                  const FinishCallback& on_finish);

// The same with another installer.
Result<void> download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                  const FinishCallback& on_finish, const Installer& installer);

// The total length a Content-Length value gives: an unsigned 64-bit decimal
// number with an optional leading "+"; none for anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// "`Download request failed with status: 404 Not Found`"; a code without a
// registered reason phrase shows "<unknown status code>".
std::string download_status_message(long status);

}  // namespace vantaglide::update
