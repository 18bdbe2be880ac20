#include "verify/release_check.hpp"

#include "update/install/appimage_package.hpp"
#include "update/check/check.hpp"
#include "update/download/delta_decoder.hpp"
#include "update/download/minisign.hpp"
#include "update/install/package_format.hpp"
#include "update/install/package_version.hpp"
#include "update/download/release_facts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace vantaglide::release {
namespace {

using update::PackageKind;

constexpr std::string_view kFlatEntry = "url/signature";

std::string kind_name(PackageKind kind) { return std::string(update::package_kind_name(kind)); }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The manifest key the program reads for a copy of `kind`, as its target key
// resolution picks it; the flat form has one entry for every kind.
std::optional<std::string> entry_read_by(const update::Manifest& manifest, PackageKind kind) {
  if (!update::resolve_platform(manifest, std::nullopt, kind)) return std::nullopt;
  if (!manifest.platforms) return std::string(kFlatEntry);
  for (const auto& key : update::fallback_target_keys(kind)) {
    if (manifest.platforms->contains(key)) return key;
  }
  return std::nullopt;
}

// What an installed copy of `kind` does with these verified bytes before it
// writes any: the signed facts, then the package format.
update::Result<void> accepted_by(PackageKind kind, const update::ReleaseFacts& facts,
                                 std::span<const std::uint8_t> package, const update::Manifest& manifest,
                                 const CheckOptions& options) {
  const auto install = update::install_kind(kind);
  update::ExpectedRelease expected{manifest.version.to_string(), std::nullopt,
                                   std::string(update::install_kind_name(install))};
  if (options.running) expected.running_version = options.running->to_string();
  if (auto fits = update::check_release_facts(facts, expected); !fits) return fits;
  if (auto format = update::check_package_format(install, package); !format) return format;
  // The version the package itself declares, when it declares one, is the
  // manifest's: installed copies refuse it when it is not newer than theirs.
  if (const auto own = update::read_package_version(install, package)) {
    const auto version = update::upstream_version(install, *own);
    if (!version || *version != manifest.version) {
      return update::fail(update::ErrorKind::ReleaseFacts,
                          fmt::format("the package holds version {}, but the manifest offers version {}", *own,
                                      manifest.version.to_string()));
    }
    if (options.running) {
      if (auto newer = update::check_package_version(install, own, options.running->to_string()); !newer) {
        return newer;
      }
    }
  }
  if (install == update::InstallKind::AppImage) return update::check_appimage_package(package);
  return {};
}

ReportLine check_entry(const std::string& key, const update::PlatformEntry& entry,
                       const std::vector<PackageKind>& readers, const update::Manifest& manifest,
                       const CheckOptions& options, const PackageSource& packages,
                       std::vector<std::uint8_t>& fetched) {
  std::vector<std::string> reader_names;
  for (auto kind : readers) reader_names.push_back(kind_name(kind));
  const std::string label = fmt::format("{} ({} copies)", key, joined(reader_names));
  const auto failed = [&](const std::string& message) {
    return ReportLine{false, fmt::format("FAIL {}: {}", label, message)};
  };

  auto package = packages(entry.url);
  if (!package) return failed(fmt::format("{}: {}", entry.url.href(), package.error().message));
  fetched = *package;
  auto comment = update::verify_signature_comment(*package, entry.signature, options.pubkey_base64);
  if (!comment) return failed(comment.error().message);
  auto facts = update::read_release_facts(*comment);
  if (!facts) return failed(facts.error().message);
  for (auto kind : readers) {
    if (auto accepted = accepted_by(kind, *facts, *package, manifest, options); !accepted) {
      if (readers.size() == 1) return failed(accepted.error().message);
      return failed(fmt::format("{} copies: {}", kind_name(kind), accepted.error().message));
    }
  }

  std::string signed_facts = "signed without version and kind: older signed packages could be offered in its place";
  if (facts->version || facts->kind) {
    signed_facts = fmt::format("signed version {}, kind {}", facts->version.value_or("(none)"),
                               facts->kind.value_or("(none)"));
  }
  return {true, fmt::format("ok   {}: {} bytes, {}", label, package->size(), signed_facts)};
}

// A delta as an installed copy of that base uses it: fetched under its
// announced size, decoded within the client's bounds, then the result must
// be the signed image itself.
ReportLine check_delta(const std::string& key, const update::Delta& delta, std::span<const std::uint8_t> image,
                       const CheckOptions& options, const PackageSource& packages) {
  const std::string label = fmt::format("{} delta from {}", key, delta.from.to_string());
  const auto failed = [&](const std::string& message) {
    return ReportLine{false, fmt::format("FAIL {}: {}", label, message)};
  };
  if (delta.url.scheme != "https") return failed(fmt::format("{}: not an https address", delta.url.href()));
  if (image.empty()) return failed("the image it leads to could not be read");
  if (!options.bases) return failed("not checked: name the directory of earlier AppImages with --previous");
  auto base = options.bases(delta);
  if (!base) return failed(base.error().message);
  auto patch = packages(delta.url);
  if (!patch) return failed(fmt::format("{}: {}", delta.url.href(), patch.error().message));
  if (patch->size() != delta.size) {
    return failed(fmt::format("the delta has {} bytes, the manifest says {}", patch->size(), delta.size));
  }
  auto rebuilt = update::apply_delta(*base, *patch, update::delta_output_bound(base->size(), UINT64_MAX));
  if (!rebuilt) return failed(rebuilt.error().message);
  const auto bytes = rebuilt->bytes();
  if (!std::equal(bytes.begin(), bytes.end(), image.begin(), image.end())) {
    return failed("it rebuilds other bytes than the signed AppImage");
  }
  return {true, fmt::format("ok   {}: {} bytes ({:.2f}% of the image), rebuilds the signed AppImage", label,
                            patch->size(), 100.0 * static_cast<double>(patch->size()) / image.size())};
}

}  // namespace

std::vector<ReportLine> check_release(const update::Manifest& manifest, const CheckOptions& options,
                                      const PackageSource& packages) {
  std::map<std::string, std::vector<PackageKind>> readers;
  std::vector<ReportLine> lines;
  std::vector<ReportLine> unserved;
  for (auto kind : options.kinds) {
    if (auto key = entry_read_by(manifest, kind)) {
      readers[*key].push_back(kind);
    } else {
      unserved.push_back({true, fmt::format("none {} copies: no entry for them, they are offered no update",
                                            kind_name(kind))});
    }
  }

  std::map<std::string, update::PlatformEntry> entries;
  if (manifest.platforms) entries = *manifest.platforms;
  else if (manifest.flat) entries.emplace(kFlatEntry, *manifest.flat);
  for (const auto& [key, entry] : entries) {
    auto found = readers.find(key);
    if (found == readers.end()) {
      lines.push_back({true, fmt::format("skip {}: no copy of this program reads it", key)});
      continue;
    }
    std::vector<std::uint8_t> image;
    lines.push_back(check_entry(key, entry, found->second, manifest, options, packages, image));
    // Only AppImage copies read deltas.
    if (std::find(found->second.begin(), found->second.end(), PackageKind::AppImage) == found->second.end()) continue;
    for (const auto& delta : entry.deltas) lines.push_back(check_delta(key, delta, image, options, packages));
  }
  lines.insert(lines.end(), unserved.begin(), unserved.end());
  return lines;
}

}  // namespace vantaglide::release
