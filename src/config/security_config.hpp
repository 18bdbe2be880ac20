// Security settings of the compiled-in configuration.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantaglide::config {

// A policy is either one text ("default-src 'self'; img-src *") or a map of
// directive name to sources.
using CspDirectives = std::map<std::string, std::vector<std::string>>;
using ContentSecurityPolicy = std::variant<std::string, CspDirectives>;

// Which directives the asset server may not rewrite with nonces and hashes.
struct DisableCspModification {
  enum class Kind { None, All, Listed };
  Kind kind = Kind::None;
  std::vector<std::string> directives;  // only for Kind::Listed

  bool forbids(const std::string& directive) const {
    switch (kind) {
      case Kind::None: return false;
      case Kind::All: return true;
      case Kind::Listed:
        for (const auto& d : directives) {
          if (d == directive) return true;
        }
        return false;
    }
    return false;
  }
};

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
};

enum class Pattern { Brownfield };

struct SecurityConfig {
  std::optional<ContentSecurityPolicy> csp;
  std::optional<ContentSecurityPolicy> dev_csp;
  bool freeze_prototype = false;
  DisableCspModification disable_csp_modification;
  AssetProtocol asset_protocol;
  Pattern pattern = Pattern::Brownfield;
  std::vector<std::string> capabilities;
  std::optional<std::map<std::string, std::string>> headers;
};

}  // namespace vantaglide::config
