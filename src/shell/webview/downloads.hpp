// Files the pages offer for download (an attachment, a link with the
// download attribute, blob and data URLs): saved in the Downloads folder
// under a safe, free name, never over a file that exists, and told to the
// user by a desktop notification.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantaglide::shell::webview {

// Takes over the downloads of `context`. Calling it again for the same
// context does nothing. GUI thread.
void handle_downloads(WebKitWebContext* context);

}  // namespace vantaglide::shell::webview
