// The release manifest an update endpoint returns.
#pragma once

#include "update/core/delta_entry.hpp"
#include "update/core/error.hpp"
#include "update/core/rfc3339.hpp"
#include "update/core/url.hpp"
#include "update/core/version.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

struct PlatformEntry {
  Url url;
  std::string signature;
  // Optional `deltas` list. Entries that are not well formed are left out:
  // a copy that cannot use a delta downloads the whole package, as copies
  // that know nothing of deltas do.
  std::vector<Delta> deltas;
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Static form: target key -> entry. Absent in the flat form.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // Flat form: the top-level url and signature. Absent in the static form.
  std::optional<PlatformEntry> flat;

  // The download URL / signature for `target`: the platform entry in the
  // static form (ErrorKind::PlatformNotFound when missing), the top-level
  // value in the flat form.
  Result<Url> download_url(std::string_view target) const;
  Result<std::string> signature(std::string_view target) const;
  // The deltas of the platform entry under `target`; none in the flat form.
  std::vector<Delta> deltas(std::string_view target) const;
};

// Reads a manifest from a JSON object, or from an array holding version,
// notes, pub_date, platforms, url and signature in that order. Failures
// carry ErrorKind::Manifest.
Result<Manifest> read_manifest(const nlohmann::json& value);

}  // namespace vantaglide::update
