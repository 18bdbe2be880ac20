#include "verify/release_check.hpp"

#include "update/install/appimage_package.hpp"
#include "update/check/check.hpp"
#include "update/download/minisign.hpp"
#include "update/install/package_format.hpp"
#include "update/install/package_version.hpp"
#include "update/download/release_facts.hpp"

#include <fmt/format.h>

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
                       const CheckOptions& options, const PackageSource& packages) {
  std::vector<std::string> reader_names;
  for (auto kind : readers) reader_names.push_back(kind_name(kind));
  const std::string label = fmt::format("{} ({} copies)", key, joined(reader_names));
  const auto failed = [&](const std::string& message) {
    return ReportLine{false, fmt::format("FAIL {}: {}", label, message)};
  };

  auto package = packages(entry.url);
  if (!package) return failed(fmt::format("{}: {}", entry.url.href(), package.error().message));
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
    lines.push_back(check_entry(key, entry, found->second, manifest, options, packages));
  }
  lines.insert(lines.end(), unserved.begin(), unserved.end());
  return lines;
}

}  // namespace vantaglide::release
