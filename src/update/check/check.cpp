/*
 * Asks the endpoints in order for a release manifest and turns the first readable one into an
 * UpdateRecord if its release counts as newer. ask() sorts a response into an outcome and check()
 * decides what follows: unreachable hosts, non-success statuses and unusable manifests lead to the
 * next endpoint, and 204 ends the search with no update. A broken or oversized body or invalid
 * JSON ends it with an error. resolve_platform() then picks the download and signature.
 */
#include "update/check/check.hpp"

#include "update/core/http_client.hpp"
#include "update/check/url_template.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantaglide::update {
namespace {

constexpr std::string_view kOs = "linux";

std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

// What asking one endpoint gave.
struct Answer {
  // check() reads `error` for Unreachable and `body` for Body; the other two kinds are decided by
  // the status alone.
  enum class Kind { Unreachable, NotSuccess, NoContent, Body } kind;
  Error error;  // Unreachable
  ResponseHead head;
  std::vector<std::uint8_t> body;
};

// Sends the request; a failure before the head is an answer (the loop moves
// on), a failure while the body arrives is the decode error (the check ends),
// and so is a body larger than any manifest.
Result<Answer> ask(const Request& request) {
  Answer answer{Answer::Kind::Unreachable, {}, {}, {}};
  // Set by the callbacks to tell apart failures before the head, during the body and from the size
  // limit.
  bool head_seen = false;
  bool too_large = false;
  auto result = fetch(
      request,
      [&](const ResponseHead& head) {
        head_seen = true;
        answer.head = head;
        return head.status >= 200 && head.status <= 299 && head.status != 204;
      },
      [&](std::span<const std::uint8_t> chunk) {
        // The stored body stays within the limit, so the subtraction cannot wrap, whereas adding
        // the sizes could. With 1048000 bytes held, a chunk of 576 still fits and one of 577 stops
        // the transfer.
        if (chunk.size() > kMaxManifestBytes - answer.body.size()) {
          too_large = true;
          return false;  // stops the transfer: nothing more is read
        }
        answer.body.insert(answer.body.end(), chunk.begin(), chunk.end());
        return true;
      });
  // Tested before `result`, so the size message is reported whatever fetch returns for a stopped
  // transfer.
  if (too_large) return fail(ErrorKind::Http, manifest_too_large_message(answer.head.url.href()));
  if (!result) {
    // A client that cannot be built ends the check; so does a body that
    // breaks off. Other failures before the head let the next endpoint try.
    if (is_builder_error(result.error())) return std::unexpected(result.error());
    if (head_seen) {
      return fail(ErrorKind::Http, fmt::format("error decoding response body for url ({})",
                                               answer.head.url.href()));
    }
    answer.error = result.error();
    return answer;
  }
  // 204 lies inside the success range, so it needs its own test before the remaining statuses
  // count as a body.
  if (answer.head.status < 200 || answer.head.status > 299) answer.kind = Answer::Kind::NotSuccess;
  else if (answer.head.status == 204) answer.kind = Answer::Kind::NoContent;
  else answer.kind = Answer::Kind::Body;
  return answer;
}

}  // namespace

std::string manifest_too_large_message(std::string_view url) {
  // Shifting right by 20 divides by 1048576, turning bytes into MiB.
  return fmt::format("the release manifest is larger than {} MiB ({} bytes) for url ({})",
                     kMaxManifestBytes >> 20, kMaxManifestBytes, url);
}

std::vector<std::string> fallback_target_keys(std::optional<PackageKind> kind) {
  std::vector<std::string> keys;
  if (kind) keys.push_back(fmt::format("{}-{}-{}", kOs, kArch, package_kind_name(*kind)));
  keys.push_back(fmt::format("{}-{}", kOs, kArch));
  return keys;
}

Result<ResolvedEntry> resolve_platform(const Manifest& manifest, const std::optional<std::string>& target,
                                       std::optional<PackageKind> kind) {
  // An override is final: a missing URL or signature is returned as its error and no fallback key
  // is tried.
  if (target) {
    auto url = manifest.download_url(*target);
    if (!url) return std::unexpected(url.error());
    auto signature = manifest.signature(*target);
    if (!signature) return std::unexpected(signature.error());
    return ResolvedEntry{std::move(*url), std::move(*signature), manifest.deltas(*target)};
  }
  const auto keys = fallback_target_keys(kind);
  for (const auto& key : keys) {
    auto url = manifest.download_url(key);
    auto signature = manifest.signature(key);
    // A key counts only when it has both URL and signature. If the package-specific entry lacks
    // its signature, the search goes on to the plain "linux-x86_64" style key.
    if (url && signature) return ResolvedEntry{std::move(*url), std::move(*signature), manifest.deltas(key)};
  }
  return fail(ErrorKind::NoFallbackPlatform,
              fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object",
                          quoted_list(keys)));
}

Result<std::optional<UpdateRecord>> check(const Updater& updater) {
  Headers headers = updater.headers;
  // An accept header supplied by the caller is kept.
  if (!headers.contains("accept")) headers.add("accept", "application/json");
  ensure_trust_store_environment();
  // Used for the URL template and the record. resolve_platform gets the raw optional instead,
  // since a filled-in "linux" would count as an override and disable the fallback keys.
  const std::string os = updater.target.value_or(std::string(kOs));
  const std::optional<PackageKind> kind = package_kind();

  // Holds the latest unreachable or bad-manifest error; a non-success status neither sets nor
  // clears it. If one endpoint is unreachable and the next answers 404, the first error is
  // returned; if they all answer 404, the result is ReleaseNotFound.
  std::optional<Error> last_error;
  std::optional<Manifest> manifest;
  for (const Url& endpoint : updater.endpoints) {
    const std::string filled = fill_url_template(
        endpoint.href(), TemplateValues{updater.current_version.to_string(), os, updater.arch,
                                        std::string(bundle_type_name(kind))});
    auto url = parse_url(filled);
    // An endpoint that does not parse once filled in ends the check instead of being skipped.
    if (!url) return std::unexpected(url.error());

    Request request{std::move(*url), headers, updater.timeout, updater.proxy, updater.no_proxy};
    // The endpoint is https; the unsigned manifest never continues in the clear.
    request.https_redirects_only = !updater.settings.dangerous_insecure_transport_protocol;
    auto answer = ask(request);
    if (!answer) return std::unexpected(answer.error());
    if (answer->kind == Answer::Kind::Unreachable) {
      last_error = answer->error;
      continue;
    }
    if (answer->kind == Answer::Kind::NotSuccess) continue;
    if (answer->kind == Answer::Kind::NoContent) return std::optional<UpdateRecord>();

    nlohmann::json value;
    try {
      value = nlohmann::json::parse(answer->body.begin(), answer->body.end());
    } catch (const std::exception&) {  // not JSON, or more than memory can hold
      return fail(ErrorKind::Http,
                  fmt::format("error decoding response body for url ({})", answer->head.url.href()));
    }
    // Valid JSON that is not a usable manifest moves on to the next endpoint, unlike the parse
    // failure above.
    auto read = read_manifest(value);
    if (!read) {
      last_error = read.error();
      continue;
    }
    // Drops errors from earlier endpoints, which would otherwise fail the check despite this
    // manifest.
    last_error.reset();
    manifest = std::move(*read);
    break;
  }
  if (last_error) return std::unexpected(*last_error);
  if (!manifest) return fail(ErrorKind::ReleaseNotFound, "Could not fetch a valid release JSON from the remote");

  // A custom comparator replaces the version test entirely, so it can also accept an equal or
  // older release.
  const bool newer = updater.version_comparator
                         ? updater.version_comparator(updater.current_version, *manifest)
                         : manifest->version > updater.current_version;
  // Resolved even when the release is not newer: a manifest without this
  // platform is an error either way.
  auto entry = resolve_platform(*manifest, updater.target, kind);
  if (!entry) return std::unexpected(entry.error());
  if (!newer) return std::optional<UpdateRecord>();

  UpdateRecord record;
  record.current_version = updater.current_version.to_string();
  record.version = manifest->version.to_string();
  record.date = manifest->pub_date;
  record.body = manifest->notes;
  record.target = os;
  record.download_url = std::move(entry->url);
  record.signature = std::move(entry->signature);
  record.deltas = std::move(entry->deltas);
  record.settings = updater.settings;
  record.app_name = updater.app_name;
  record.install_path = updater.install_path;
  // Takes the caller's headers, without the accept header added for the manifest request.
  record.headers = updater.headers;
  record.proxy = updater.proxy;
  record.no_proxy = updater.no_proxy;
  // Keeps only whether a custom rule was used, not the rule itself.
  record.custom_version_rule = static_cast<bool>(updater.version_comparator);
  return std::optional<UpdateRecord>(std::move(record));
}

}  // namespace vantaglide::update
