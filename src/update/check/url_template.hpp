// Filling an endpoint's URL template.
#pragma once

#include <string>
#include <string_view>

namespace vantaglide::update {

struct TemplateValues {
  std::string current_version;  // canonical version text, not yet encoded
  std::string target;           // "linux" or the target key override
  std::string arch;             // "x86_64"
  std::string bundle_type;      // "deb", ... or "unknown"
};

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} in
// both their literal and their percent-encoded (%7B%7B...%7D%7D) forms.
// The version is percent-encoded first (controls, DEL, "+" and non-ASCII).
std::string fill_url_template(std::string_view serialized_url, const TemplateValues& values);

// "%XX" (upper-case hex) for 0x00-0x1F, 0x7F, '+' and bytes above 0x7F.
std::string percent_encode_version(std::string_view text);

}  // namespace vantaglide::update
