/*
 * Fills the placeholders of an endpoint URL by plain text substitution, one placeholder spelling
 * after another over the whole string. Only the version is percent-encoded on the way in; target,
 * arch and bundle type are inserted as given.
 */
#include "update/check/url_template.hpp"

#include <array>
#include <utility>

namespace vantaglide::update {
namespace {

// Searching resumes behind the inserted text, so a value that contains `from` is not expanded
// again and the loop ends. `from` must not be empty, since an empty string matches at every
// position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string percent_encode_version(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // "+" is encoded because query parsers commonly read it as a space: "1.2.0+5" becomes
    // "1.2.0%2B5".
    if (c <= 0x1F || c == 0x7F || c == '+' || c > 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string fill_url_template(std::string_view serialized_url, const TemplateValues& values) {
  const std::string version = percent_encode_version(values.current_version);
  // The URL parser escapes braces in paths but not in queries: both forms.
  const std::array<std::pair<std::string_view, std::string_view>, 8> replacements = {{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", values.target},
      {"%7B%7Barch%7D%7D", values.arch},
      {"%7B%7Bbundle_type%7D%7D", values.bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", values.target},
      {"{{arch}}", values.arch},
      {"{{bundle_type}}", values.bundle_type},
  }};
  std::string text(serialized_url);
  for (const auto& [from, to] : replacements) replace_all(text, from, to);
  return text;
}

}  // namespace vantaglide::update
