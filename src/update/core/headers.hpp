// An ordered multimap of HTTP header fields. Names compare case-insensitively;
// values are kept byte for byte as they were added or received.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

struct HeaderField {
  std::string name;
  std::string value;
};

class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<HeaderField> fields) : fields_(fields) {}

  // Appends a field; existing fields with the same name stay.
  void add(std::string name, std::string value);
  bool contains(std::string_view name) const;
  // The first value under `name`, if any.
  std::optional<std::string> first(std::string_view name) const;
  // Every value under `name`, in the order they were added or received.
  std::vector<std::string> all(std::string_view name) const;

  const std::vector<HeaderField>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<HeaderField> fields_;
};

bool header_name_equals(std::string_view a, std::string_view b);

}  // namespace vantaglide::update
