#include "shell/webview/downloads.hpp"

#include "shell/webview/download_name.hpp"
#include "shell/webview/download_notice.hpp"
#include "shell/webview/download_target.hpp"
#include "shell/webview/notifications.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>

namespace vantaglide::shell::webview {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHandledKey = "vantaglide-downloads";
constexpr const char* kJobKey = "vantaglide-download-job";

// One download from the engine's first question to its end; owned by the
// WebKitDownload.
struct Job {
  fs::path folder;
  std::string name;                    // the safe name it is saved under
  std::optional<PartialFile> partial;  // while the engine writes it
  std::string failure;                 // why it failed, "" while it has not
  bool cancelled = false;              // ended without the user needing to know

  ~Job() {
    // A download dropped without its end (the program quits) leaves nothing.
    if (partial) discard_partial_file(*partial);
  }
};

Job* job_of(WebKitDownload* download) { return static_cast<Job*>(g_object_get_data(G_OBJECT(download), kJobKey)); }

void notify_failed(const std::string& name, const std::string& reason) {
  notify_desktop([name, reason](bool markup) { return failed_notice(name, reason, markup); });
}

void notify_saved(const fs::path& file) {
  std::string path = file.string();
  std::string name = file.filename().string();
  std::string folder = file.parent_path().filename().string();
  notify_desktop([path, name, folder](bool markup) { return saved_notice(path, name, folder, markup); });
}

// The engine asks where to write: into a partial file of our own, which it
// may overwrite because nobody else's file can have that name.
gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
  Job* job = job_of(download);
  if (!job) return FALSE;
  job->name = safe_download_name(suggested ? suggested : "");
  job->folder = downloads_folder();
  auto partial = create_partial_file(job->folder, job->name);
  if (!partial) {
    job->failure = partial.error();
    webkit_download_cancel(download);
    return TRUE;
  }
  g_autofree char* uri = g_filename_to_uri(partial->path.c_str(), nullptr, nullptr);
  if (!uri) {
    discard_partial_file(*partial);
    job->failure = "cannot name the file " + partial->path.string();
    webkit_download_cancel(download);
    return TRUE;
  }
  job->partial = std::move(*partial);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (!job->failure.empty()) return;  // our own cancel, reason kept
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    job->cancelled = true;
    job->failure = "cancelled";
    return;
  }
  job->failure = error && error->message ? error->message : "unknown error";
}

// After "failed", or after the last byte: the partial file goes, or becomes
// the user's file under the first free name.
void on_finished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  std::optional<PartialFile> partial = std::exchange(job->partial, std::nullopt);
  if (job->failure.empty() && partial) {
    auto saved = publish_partial_file(*partial, job->folder, job->name);
    if (saved) {
      notify_saved(*saved);
      return;
    }
    job->failure = saved.error();
  }
  if (partial) discard_partial_file(*partial);
  if (job->failure.empty()) job->failure = "the download ended without a file";
  if (!job->cancelled) notify_failed(job->name, job->failure);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* job = new Job;
  g_object_set_data_full(G_OBJECT(download), kJobKey, job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), kHandledKey)) return;
  g_object_set_data(G_OBJECT(context), kHandledKey, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace vantaglide::shell::webview
