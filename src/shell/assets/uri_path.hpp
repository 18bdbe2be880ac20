// Where a request under the asset scheme leads: the start URL of a window,
// the origin its responses carry, and the asset path a request URI names.
#pragma once

#include <string>
#include <string_view>

namespace vantaglide::shell {

inline constexpr std::string_view kAssetScheme = "glide";
inline constexpr std::string_view kAssetBaseUrl = "glide://localhost";

// The address a window with application path `app_path` loads:
// "index.html" gives the base URL itself, other paths are resolved against
// it ("about.html" -> "glide://localhost/about.html").
std::string start_url_for(std::string_view app_path);

// "null" for a data: URL or a URL without host, otherwise
// scheme://host[:port].
std::string window_origin(std::string_view url);

// The asset path of a request URI: query and fragment cut off, the base URL
// removed (another host counts as the root), one trailing "/" dropped,
// percent-decoded (invalid UTF-8 becomes U+FFFD), the leading "/" dropped;
// the root is "index.html".
std::string asset_path_from_uri(std::string_view uri);

// Percent-decodes `text` (a "%" without two hex digits stays as it is);
// bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_utf8(std::string_view text);

}  // namespace vantaglide::shell
