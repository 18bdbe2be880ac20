// Where the checked release comes from: a manifest file or an https
// address, and packages fetched from their URLs or read from a directory
// holding the files about to be published.
#pragma once

#include "verify/release_check.hpp"

#include "update/core/error.hpp"
#include "update/check/manifest.hpp"
#include "update/core/url.hpp"

#include <filesystem>
#include <optional>

namespace vantaglide::release {

update::Result<update::Manifest> manifest_from_file(const std::filesystem::path& path);

// Asked as the program asks (accept: application/json); nothing for 204.
update::Result<std::optional<update::Manifest>> manifest_from_url(const update::Url& url);

// GET with accept: application/octet-stream, as the program downloads.
PackageSource packages_from_network();

// The file in `directory` named like the last path segment of the URL.
PackageSource packages_from_directory(const std::filesystem::path& directory);

// The *.AppImage file in `directory` with the given BLAKE2b-512 digest.
BaseSource bases_from_directory(const std::filesystem::path& directory);

}  // namespace vantaglide::release
