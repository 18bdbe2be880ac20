/*
 * Reads a release manifest from disk or over HTTP and builds the callbacks that later supply
 * package and delta base bytes. Both manifest routes end in the same size check, JSON parse and
 * update::read_manifest call, so they accept the same content. The factories do no reading or
 * fetching themselves; that happens on each call of the returned function, and nothing is cached
 * between calls. Failures come back as Result errors.
 */
#include "verify/release_source.hpp"

#include "update/check/check.hpp"
#include "update/download/delta_update.hpp"
#include "update/download/download.hpp"
#include "update/core/http_client.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vantaglide::release {
namespace {

using update::ErrorKind;
using update::fail;
using update::Result;

// An empty file is a success with no bytes. Reaching the end of the file doesn't set badbit, so
// the check after reading reports only a real read error.
Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ErrorKind::Io, fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(ErrorKind::Io, fmt::format("cannot read {}", path.string()));
  return bytes;
}

// The program reads no manifest past its bound; neither does the check.
Result<update::Manifest> parse_manifest(std::span<const std::uint8_t> body, const std::string& where) {
  // A body of exactly kMaxManifestBytes still passes. The test comes before parsing so that an
  // oversized body is never built into a JSON tree.
  if (body.size() > update::kMaxManifestBytes) {
    return fail(ErrorKind::Http, update::manifest_too_large_message(where));
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body.begin(), body.end());
  } catch (const std::exception&) {
    // Malformed JSON becomes an Http error for local files too, with the path standing where the
    // URL would be.
    return fail(ErrorKind::Http, fmt::format("error decoding response body for url ({})", where));
  }
  return update::read_manifest(value);
}

update::Request request_for(const update::Url& url, std::string accept) {
  update::Request request{url, {}, std::nullopt, std::nullopt, false};
  request.headers.add("accept", std::move(accept));
  return request;
}

}  // namespace

Result<update::Manifest> manifest_from_file(const std::filesystem::path& path) {
  auto body = read_bytes(path);
  if (!body) return std::unexpected(body.error());
  return parse_manifest(*body, path.string());
}

Result<std::optional<update::Manifest>> manifest_from_url(const update::Url& url) {
  auto response = update::fetch_all(request_for(url, "application/json"));
  if (!response) return std::unexpected(response.error());
  const long status = response->head.status;
  // This must come before the parse: 204 lies within 200 to 299, so its empty body would otherwise
  // be reported as a decoding error.
  if (status == 204) return std::optional<update::Manifest>{};
  if (status < 200 || status > 299) {
    return fail(ErrorKind::ReleaseNotFound, fmt::format("the server answered {} {} for {}", status,
                                                        response->head.reason, url.href()));
  }
  auto manifest = parse_manifest(response->body, response->head.url.href());
  if (!manifest) return std::unexpected(manifest.error());
  return std::optional(std::move(*manifest));
}

PackageSource packages_from_network() {
  return [](const update::Url& url) -> Result<std::vector<std::uint8_t>> {
    auto response = update::fetch_all(request_for(url, "application/octet-stream"));
    if (!response) return std::unexpected(response.error());
    if (response->head.status < 200 || response->head.status > 299) {
      return fail(ErrorKind::Network, update::download_status_message(response->head.status));
    }
    return std::move(response->body);
  };
}

PackageSource packages_from_directory(const std::filesystem::path& directory) {
  // The directory is captured by value because the returned function outlives the reference
  // parameter.
  return [directory](const update::Url& url) -> Result<std::vector<std::uint8_t>> {
    const std::string name = url.path.empty() ? "" : update::percent_decode(url.path.back());
    // The name is checked after decoding, so a last segment such as "a%2Fb" becomes "a/b" and is
    // refused instead of reaching into a subdirectory.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return fail(ErrorKind::Io, "the URL names no file");
    }
    return read_bytes(directory / name);
  };
}

BaseSource bases_from_directory(const std::filesystem::path& directory) {
  return [directory](const update::Delta& delta) -> Result<std::vector<std::uint8_t>> {
    std::error_code error;
    // If the directory can't be opened, the loop runs zero times and the reason stays in error for
    // the check below.
    for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
      if (!item.is_regular_file(error) || item.path().extension() != ".AppImage") continue;
      auto bytes = read_bytes(item.path());
      // An unreadable candidate is passed over, since a later file may still match.
      if (!bytes) continue;
      // The quick digest first: the slow one only for a file it lets through.
      if (!delta.xxh3.empty() && update::xxh3_hex(*bytes) != delta.xxh3) continue;
      // A digest the delta leaves empty is not compared; when both are given, both must match the
      // same bytes that are returned.
      if (!delta.blake2b.empty() && update::blake2b_hex(*bytes) != delta.blake2b) continue;
      return bytes;
    }
    if (error) return fail(ErrorKind::Io, fmt::format("cannot list {}: {}", directory.string(), error.message()));
    return fail(ErrorKind::Io, fmt::format("no AppImage in {} has its base's digests{}{}", directory.string(),
                                           delta.xxh3.empty() ? "" : " xxh3 " + delta.xxh3,
                                           delta.blake2b.empty() ? "" : " blake2b " + delta.blake2b));
  };
}

}  // namespace vantaglide::release
