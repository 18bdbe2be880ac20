/*
 * Builds the texts of the notifications for finished and failed downloads, escaping the body when
 * the notification service reads markup.
 */
#include "shell/webview/download_notice.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace vantaglide::shell::webview {
namespace {

std::string as_body(const std::string& text, bool markup) {
  if (!markup) return text;
  g_autofree char* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  return escaped;
}

}  // namespace

DownloadNotice saved_notice(const std::string& file, std::string_view file_name, std::string_view folder_name,
                            bool markup) {
  return DownloadNotice{"Download complete",
                        as_body(fmt::format("{} was saved in {}", file_name, folder_name), markup),
                        "transfer.complete", file};
}

// Escaping happens after formatting, so special characters in the reason are covered as well as
// those in the name. `file` stays empty because a failed download has nothing to show in the file
// manager.
DownloadNotice failed_notice(std::string_view file_name, std::string_view reason, bool markup) {
  std::string text = file_name.empty() ? fmt::format("A file could not be downloaded: {}", reason)
                                       : fmt::format("{} could not be downloaded: {}", file_name, reason);
  return DownloadNotice{"Download failed", as_body(text, markup), "transfer.error", ""};
}

}  // namespace vantaglide::shell::webview
