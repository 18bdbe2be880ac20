// Where a call comes from: one of the program's own pages, or elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::shell::bridge {

enum class OriginKind { Local, Remote };

struct OriginRule {
  std::string start_url;                   // the asset scheme's start URL
  std::vector<std::string> custom_schemes;  // schemes the application registers itself
};

// Local when `url` is under the start URL's scheme and domain, when the start
// URL can express it relatively, or when its scheme is one of the
// application's own; anything else, including text that is no URL, is remote.
OriginKind classify_origin(const OriginRule& rule, std::string_view url);

}  // namespace vantaglide::shell::bridge
