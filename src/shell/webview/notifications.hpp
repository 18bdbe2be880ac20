// Desktop notifications about downloads, through the notification service
// on the session bus (org.freedesktop.Notifications). Everything is
// asynchronous: a missing or silent service stalls nothing, and then the
// notification is simply not shown.
#pragma once

#include "shell/webview/download_notice.hpp"

#include <functional>

namespace vantaglide::shell::webview {

// Shows the notice `make` builds; `make` learns whether the service reads
// markup in the body. A notice with a file has an action that shows the
// file in the file manager (the folder opened when no file manager offers
// that). GUI thread.
void notify_desktop(std::function<DownloadNotice(bool markup)> make);

}  // namespace vantaglide::shell::webview
