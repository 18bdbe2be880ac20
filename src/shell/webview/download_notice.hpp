// What the desktop notification about a download says.
#pragma once

#include <string>
#include <string_view>

namespace vantaglide::shell::webview {

struct DownloadNotice {
  std::string summary;
  std::string body;
  std::string category;  // the notification category of the desktop's rules
  std::string file;      // the saved file to show in the file manager, or ""
};

// A file saved as `file` (full path) in the folder named `folder_name`.
// `markup` escapes the body for a notification service that reads markup
// there, so a name like "a<b>&c.csv" shows as it is.
DownloadNotice saved_notice(const std::string& file, std::string_view file_name, std::string_view folder_name,
                            bool markup);

// A download of `file_name` ("" when no name was known yet) that failed
// with `reason`.
DownloadNotice failed_notice(std::string_view file_name, std::string_view reason, bool markup);

}  // namespace vantaglide::shell::webview
