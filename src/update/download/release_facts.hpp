// The release facts a signature may carry: the package's own version and
// kind, written by the release tool as tab-separated `name:value` fields of
// minisign's trusted comment, which the global signature covers. Pure logic.
#pragma once

#include "update/core/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::update {

struct ReleaseFacts {
  std::optional<std::string> version;  // `version:` field, as written
  std::optional<std::string> kind;     // `kind:` field: deb, rpm or appimage
};

// Reads the `version:` and `kind:` fields of a trusted comment, in any order
// among minisign's own and unknown ones. A field name matches exactly (the
// text before the field's first colon); values are taken as they stand, with
// no white space removed. A field given twice is an error: the signer's
// intent is then unknown.
Result<ReleaseFacts> read_release_facts(std::string_view trusted_comment);

// What the installing copy expects of the package.
struct ExpectedRelease {
  std::string manifest_version;                // canonical text of the offered version
  std::optional<std::string> running_version;  // set while the newer-than rule is in force
  std::string kind;                            // the running copy's install kind name
};

// A signed version must equal the manifest's (as semantic versions, leading
// "v"s ignored) and be newer than the running version; a signed kind must be
// the running copy's. Absent fields are not checked.
Result<void> check_release_facts(const ReleaseFacts& facts, const ExpectedRelease& expected);

}  // namespace vantaglide::update
