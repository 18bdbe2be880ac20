/*
 * Turns an update endpoint's JSON into a Manifest and answers lookups on it by target.
 * read_manifest works in two steps: read_fields checks the JSON type of the known fields and
 * gathers them in Fields, then the form rules choose between the platform map and the single
 * top-level entry. The map wins whenever it is present, even if empty. Malformed deltas are
 * dropped quietly, while a malformed known field elsewhere fails the whole read with
 * ErrorKind::Manifest. The lookups return copies and leave the manifest unchanged.
 */
#include "update/check/manifest.hpp"

#include "update/core/json_fields.hpp"

#include <algorithm>
#include <array>

namespace vantaglide::update {
namespace {

using Json = nlohmann::json;

std::unexpected<Error> manifest_error(std::string message) {
  return fail(ErrorKind::Manifest, std::move(message));
}

// Fields as read, before the form rules apply.
struct Fields {
  // An empty optional stands for a missing key and, except for version, also for an explicit null.
  // The form rules in read_manifest treat the two alike.
  std::optional<Version> version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<Url> url;
  std::optional<std::string> signature;
};

// Two layers of absence: the outer Result reports a value of the wrong type, while the inner
// optional is empty for null, which is accepted.
Result<std::optional<std::string>> optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return manifest_error(invalid_type(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

// Wraps the parser's message in a new error of kind Manifest, because read_manifest promises that
// kind for its failures. Null is refused here, so a caller that accepts null has to test for it
// first, as read_field does for the top-level url.
Result<Url> read_url(const Json& value) {
  if (!value.is_string()) return manifest_error(invalid_type(value, "a string"));
  auto url = parse_url(value.get_ref<const std::string&>());
  if (!url) return manifest_error(url.error().message);
  return url;
}

Result<Version> read_version(const Json& value) {
  if (!value.is_string()) return manifest_error(invalid_type(value, "a string"));
  // The view points into the JSON string, so dropping a prefix copies nothing: "v1.4.0" is parsed
  // as "1.4.0". A capital "V" stays and is left to parse_version.
  std::string_view text = value.get_ref<const std::string&>();
  // Every leading "v" goes; nothing else is trimmed.
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto version = parse_version(text);
  if (!version) return manifest_error(version.error());
  return *version;
}

// A digest of `digits` hex digits in lower case, or nothing.
std::optional<std::string> read_digest(const Json& object, const char* key, std::size_t digits) {
  const auto field = object.find(key);
  if (field == object.end() || !field->is_string()) return std::nullopt;
  std::string digest = field->get<std::string>();
  const bool hex = std::all_of(digest.begin(), digest.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  // The length must match exactly: 127 digits where 128 are asked for give nothing. Lowering the
  // case afterwards makes "AB" and "ab" the same digest, the form Delta documents.
  if (digest.size() != digits || !hex) return std::nullopt;
  std::transform(digest.begin(), digest.end(), digest.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
  return digest;
}

// A delta names its base by either digest or both. A digest key that is
// present but malformed makes the whole delta unusable, as any other
// malformed field does.
std::optional<Delta> read_delta(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto from = value.find("from");
  const auto url = value.find("url");
  const auto size = value.find("size");
  if (from == value.end() || url == value.end() || size == value.end()) return std::nullopt;
  if (!from->is_string() || !url->is_string() || !size->is_number_integer()) return std::nullopt;
  // A signed value has to be tested before it is read as unsigned below, where -1 would wrap to
  // 18446744073709551615 and pass the zero test. An unsigned zero is caught later by bytes == 0.
  if (!size->is_number_unsigned() && size->get<std::int64_t>() <= 0) return std::nullopt;
  const bool names_blake2b = value.contains("blake2b");
  const bool names_xxh3 = value.contains("xxh3");
  if (!names_blake2b && !names_xxh3) return std::nullopt;
  // An optional that holds an empty string, unlike nullopt. It lets the test below tell a digest
  // that was not named, which is fine, from one that was named but malformed, which rejects the
  // delta.
  const std::optional<std::string> none_named{std::in_place};
  auto blake2b = names_blake2b ? read_digest(value, "blake2b", 128) : none_named;
  auto xxh3 = names_xxh3 ? read_digest(value, "xxh3", 32) : none_named;
  auto version = parse_version(from->get_ref<const std::string&>());
  auto address = parse_url(url->get_ref<const std::string&>());
  const auto bytes = size->get<std::uint64_t>();
  if (!version || !address || !blake2b || !xxh3 || bytes == 0) return std::nullopt;
  // The values follow the member order of Delta. Both digests are strings, so swapping them would
  // still compile.
  return Delta{std::move(*version), std::move(*blake2b), std::move(*address), bytes, std::move(*xxh3)};
}

// A `deltas` value of any other shape only means that none can be used.
std::vector<Delta> read_deltas(const Json& value) {
  std::vector<Delta> deltas;
  if (!value.is_array()) return deltas;
  for (const auto& item : value) {
    if (auto delta = read_delta(item)) deltas.push_back(std::move(*delta));
  }
  return deltas;
}

// Unknown keys are skipped. A null url or signature is an error here, although read_field accepts
// null for the top-level ones.
Result<PlatformEntry> read_platform_entry(const Json& value) {
  if (!value.is_object()) return manifest_error(invalid_type(value, "a map"));
  std::optional<Url> url;
  std::optional<std::string> signature;
  std::vector<Delta> deltas;
  for (const auto& [key, item] : value.items()) {
    if (key == "url") {
      auto parsed = read_url(item);
      if (!parsed) return std::unexpected(parsed.error());
      url = std::move(*parsed);
    } else if (key == "signature") {
      if (!item.is_string()) return manifest_error(invalid_type(item, "a string"));
      signature = item.get<std::string>();
    } else if (key == "deltas") {
      deltas = read_deltas(item);
    }
  }
  // Presence is tested after the loop because the keys may come in any order. A missing field is
  // an error, while missing deltas just leave the list empty.
  if (!url) return manifest_error(missing_field("url"));
  if (!signature) return manifest_error(missing_field("signature"));
  return PlatformEntry{std::move(*url), std::move(*signature), std::move(deltas)};
}

Result<std::optional<std::map<std::string, PlatformEntry>>> read_platforms(const Json& value) {
  using Platforms = std::optional<std::map<std::string, PlatformEntry>>;
  if (value.is_null()) return Platforms();
  if (!value.is_object()) return manifest_error(invalid_type(value, "a map"));
  std::map<std::string, PlatformEntry> platforms;
  for (const auto& [key, item] : value.items()) {
    auto entry = read_platform_entry(item);
    // One bad entry fails the whole manifest, even if it belongs to a platform this copy will
    // never ask for. Bad deltas inside an entry do not have that effect.
    if (!entry) return std::unexpected(entry.error());
    platforms.insert_or_assign(key, std::move(*entry));
  }
  return Platforms(std::move(platforms));
}

// The order is a contract: read_fields casts array positions to Field and indexes its seen table
// by it, and field_name indexes kNames by it. A new field needs its place in all of these, and the
// count of 6 raised.
enum class Field { Version, Notes, PubDate, Platforms, Url, Signature };

Result<void> read_field(Fields& fields, Field field, const Json& value) {
  switch (field) {
    case Field::Version: {
      auto version = read_version(value);
      if (!version) return std::unexpected(version.error());
      fields.version = std::move(*version);
      return {};
    }
    case Field::Notes:
    case Field::PubDate:
    case Field::Signature: {
      auto text = optional_string(value);
      if (!text) return std::unexpected(text.error());
      (field == Field::Notes ? fields.notes : field == Field::PubDate ? fields.pub_date : fields.signature) =
          std::move(*text);
      return {};
    }
    case Field::Platforms: {
      auto platforms = read_platforms(value);
      if (!platforms) return std::unexpected(platforms.error());
      fields.platforms = std::move(*platforms);
      return {};
    }
    case Field::Url: {
      // Null leaves fields.url empty, as if the key were missing. That matters in the flat form,
      // where read_manifest then reports the url as not set.
      if (value.is_null()) return {};
      auto url = read_url(value);
      if (!url) return std::unexpected(url.error());
      fields.url = std::move(*url);
      return {};
    }
  }
  return {};
}

std::optional<Field> field_of(std::string_view key) {
  if (key == "version" || key == "name") return Field::Version;
  if (key == "notes") return Field::Notes;
  if (key == "pub_date") return Field::PubDate;
  if (key == "platforms") return Field::Platforms;
  if (key == "url") return Field::Url;
  if (key == "signature") return Field::Signature;
  return std::nullopt;
}

std::string_view field_name(Field field) {
  static constexpr std::array<std::string_view, 6> kNames = {"version", "notes", "pub_date",
                                                             "platforms", "url", "signature"};
  return kNames[static_cast<std::size_t>(field)];
}

Result<Fields> read_fields(const Json& value) {
  Fields fields;
  if (value.is_array()) {
    // The array form: version, notes, pub_date, platforms, url, signature.
    if (value.size() != 6) {
      return manifest_error(
          fmt::format("invalid length {}, expected an array of 6 elements", value.size()));
    }
    // Position i is read as the Field with that value, so value[3] is the platforms slot. An
    // unused slot holds null, except slot 0, since read_version requires a string.
    for (std::size_t i = 0; i < 6; ++i) {
      auto read = read_field(fields, static_cast<Field>(i), value[i]);
      if (!read) return std::unexpected(read.error());
    }
    return fields;
  }
  if (!value.is_object()) return manifest_error(invalid_type(value, "a release manifest"));
  std::array<bool, 6> seen{};
  for (const auto& [key, item] : value.items()) {
    auto field = field_of(key);
    if (!field) continue;
    auto index = static_cast<std::size_t>(*field);
    // "name" and "version" share one slot, so an object holding both is refused as a duplicate of
    // "version" instead of one silently overriding the other. Keys in a parsed JSON object are
    // already unique, so this alias is what can trigger the test.
    if (seen[index]) return manifest_error(duplicate_field(field_name(*field)));
    seen[index] = true;
    auto read = read_field(fields, *field, item);
    if (!read) return std::unexpected(read.error());
  }
  return fields;
}

std::string platform_not_found(std::string_view target) {
  return fmt::format("the platform `{}` was not found in the response `platforms` object", target);
}

}  // namespace

Result<Manifest> read_manifest(const nlohmann::json& value) {
  auto fields = read_fields(value);
  if (!fields) return std::unexpected(fields.error());
  if (!fields->version) return manifest_error(missing_field("version"));

  Manifest manifest;
  manifest.version = std::move(*fields->version);
  manifest.notes = std::move(fields->notes);
  // The date is checked in both forms and before the form is chosen, so a malformed pub_date fails
  // the read even when the rest is usable.
  if (fields->pub_date) {
    auto date = parse_rfc3339(*fields->pub_date);
    if (!date) return manifest_error(fmt::format("invalid value for `pub_date`: {}", date.error()));
    manifest.pub_date = *date;
  }
  // An empty map counts as present: "platforms": {} reads without error, and each later lookup
  // then ends in PlatformNotFound. Although ignored, a top-level url was already parsed by
  // read_fields, so a malformed one has failed before this point.
  if (fields->platforms) {
    // Static form: a top-level url and signature are ignored.
    manifest.platforms = std::move(fields->platforms);
    return manifest;
  }
  if (!fields->url) return manifest_error("the `url` field was not set on the updater response");
  if (!fields->signature) {
    return manifest_error("the `signature` field was not set on the updater response");
  }
  // The deltas member is left empty, as the flat form has no place to list them.
  manifest.flat = PlatformEntry{std::move(*fields->url), std::move(*fields->signature)};
  return manifest;
}

Result<Url> Manifest::download_url(std::string_view target) const {
  // In the flat form the target is not looked at, so the same url answers for each one. A Manifest
  // with neither form set, such as a default-constructed one, falls through to PlatformNotFound.
  if (!platforms && flat) return flat->url;
  if (!platforms) return fail(ErrorKind::PlatformNotFound, platform_not_found(target));
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end()) return fail(ErrorKind::PlatformNotFound, platform_not_found(target));
  return entry->second.url;
}

Result<std::string> Manifest::signature(std::string_view target) const {
  if (!platforms && flat) return flat->signature;
  if (!platforms) return fail(ErrorKind::PlatformNotFound, platform_not_found(target));
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end()) return fail(ErrorKind::PlatformNotFound, platform_not_found(target));
  return entry->second.signature;
}

// An unknown target gives an empty list, not an error: having no delta is a normal outcome, and
// download_url already reports the missing platform.
std::vector<Delta> Manifest::deltas(std::string_view target) const {
  if (!platforms) return {};
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end()) return {};
  return entry->second.deltas;
}

}  // namespace vantaglide::update
