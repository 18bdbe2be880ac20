// The name a downloaded file is saved under, made safe from whatever the
// page or the server suggested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantaglide::shell::webview {

// Used when nothing usable is left of the suggested name.
inline constexpr std::string_view kFallbackDownloadName = "download";

// Upper bound of a safe name in bytes. Leaves room below the file system's
// 255-byte limit for " (N)" and for the partial file's longer name.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The suggested name as a plain file name: only what follows the last '/'
// or '\', invalid UTF-8 replaced, control and text-direction characters
// turned into '_', no leading dots or spaces, no trailing spaces, at most
// kMaxDownloadNameBytes bytes cut on a character boundary with the
// extension kept, and kFallbackDownloadName when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The name's extension, dot included ("" when there is none): the last
// one, or a compressed tarball's two ("report.tar.gz" -> ".tar.gz").
std::string_view download_extension(std::string_view name);

// `name` for number 0, and "report (1).csv" for number 1 and "report.csv":
// the number goes before the extension, as file managers do.
std::string numbered_download_name(std::string_view name, unsigned number);

}  // namespace vantaglide::shell::webview
