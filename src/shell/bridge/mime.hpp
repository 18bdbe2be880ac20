// Just enough MIME type parsing to tell which body format a call uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantaglide::shell::bridge {

// "Type/Sub; charset=x" -> "type/sub"; nullopt when the text is not a MIME
// type (RFC 9110 media-type syntax).
std::optional<std::string> mime_essence(std::string_view text);

}  // namespace vantaglide::shell::bridge
