// The Content-Type of an asset: from its content, else from its extension.
#pragma once

#include "shell/assets/content_sniffer.hpp"

#include <string>
#include <string_view>

namespace vantaglide::shell {

// Type by the text after the last "." of `path` (the whole path when there
// is none); unknown extensions are text/html.
std::string_view mime_from_extension(std::string_view path);

// Paths ending in ".svg" go by extension; otherwise the content decides, and
// the extension only when no recogniser matches or the content looks like
// plain text.
std::string mime_type_of(ByteView bytes, std::string_view path);

}  // namespace vantaglide::shell
