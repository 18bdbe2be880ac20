/*
 * Keeps header fields in arrival order in one vector and finds them by a linear scan, with
 * header_name_equals deciding each match. Lookups hand out copies, so a later add cannot
 * invalidate them.
 */
#include "update/core/headers.hpp"

#include <algorithm>

namespace vantaglide::update {

bool header_name_equals(std::string_view a, std::string_view b) {
  // Folds only A to Z, so the locale plays no part. The size test must come first: std::equal
  // trusts b to be as long as a.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

void Headers::add(std::string name, std::string value) {
  fields_.push_back(HeaderField{std::move(name), std::move(value)});
}

bool Headers::contains(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const HeaderField& f) { return header_name_equals(f.name, name); });
}

std::optional<std::string> Headers::first(std::string_view name) const {
  for (const auto& f : fields_) {
    if (header_name_equals(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& f : fields_) {
    if (header_name_equals(f.name, name)) values.push_back(f.value);
  }
  return values;
}

}  // namespace vantaglide::update
