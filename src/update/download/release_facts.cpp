/*
 * Collects the version and kind that a trusted comment names, then compares them with the release
 * about to be installed. read_release_facts only splits text and rejects repeated names; versions
 * are parsed in check_release_facts, so a malformed one is refused there. Both refuse through
 * refused(), which gives the error kind ErrorKind::ReleaseFacts.
 */
#include "update/download/release_facts.hpp"

#include "update/core/version.hpp"

#include <fmt/format.h>

namespace vantaglide::update {
namespace {

constexpr std::string_view kVersionField = "version";
constexpr std::string_view kKindField = "kind";

std::unexpected<Error> refused(std::string message) {
  return fail(ErrorKind::ReleaseFacts, std::move(message));
}

// Every leading "v" goes, as for the manifest's version.
std::optional<Version> signed_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = parse_version(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

Result<ReleaseFacts> read_release_facts(std::string_view trusted_comment) {
  ReleaseFacts facts;
  for (;;) {
    const auto tab = trusted_comment.find('\t');
    // Without a further tab, find gives npos and substr takes all that is left, so the last field
    // goes through the same steps before the loop ends.
    const std::string_view field = trusted_comment.substr(0, tab);
    const auto colon = field.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = field.substr(0, colon);
      std::optional<std::string>* slot = name == kVersionField ? &facts.version
                                         : name == kKindField  ? &facts.kind
                                                               : nullptr;
      if (slot) {
        // The optional, not the text, records that a field was seen: `kind:` stores an empty
        // string, and a second `kind:` is still refused.
        if (*slot) {
          return refused(fmt::format("the package's signature names `{}` more than once", name));
        }
        *slot = std::string(field.substr(colon + 1));
      }
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return facts;
}

Result<void> check_release_facts(const ReleaseFacts& facts, const ExpectedRelease& expected) {
  if (facts.version) {
    const auto offered = signed_version(expected.manifest_version);
    const auto version = signed_version(*facts.version);
    // Text that does not parse, on either side, counts as a mismatch; testing both optionals first
    // also keeps the dereferences valid.
    if (!version || !offered || *version != *offered) {
      return refused(fmt::format("the package is signed for version {}, but the manifest offers version {}",
                                 *facts.version, expected.manifest_version));
    }
    if (expected.running_version) {
      const auto running = signed_version(*expected.running_version);
      // Strictly newer: with 1.4.0 running, a package signed for 1.4.0 is refused just as one for
      // 1.3.9 is.
      if (!running || !(*version > *running)) {
        return refused(fmt::format("the package is signed for version {}, which is not newer than the "
                                   "running version {}",
                                   *facts.version, *expected.running_version));
      }
    }
  }
  if (facts.kind && *facts.kind != expected.kind) {
    return refused(fmt::format("the package is signed as kind {}, but this copy of the program is kind {}",
                               *facts.kind, expected.kind));
  }
  return {};
}

}  // namespace vantaglide::update
