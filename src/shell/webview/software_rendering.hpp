// Whether the web engine will composite with the CPU rather than a GPU.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

typedef struct _WebKitSettings WebKitSettings;

namespace vantaglide::shell::webview {

// True when LIBGL_ALWAYS_SOFTWARE asks for software rendering, or when no
// DRM render node under `dri` can be opened for reading and writing (no GPU,
// or none this user may use: virtual machines, remote and headless
// displays).
bool renders_in_software(const std::optional<std::string>& libgl_always_software,
                         const std::filesystem::path& dri = "/dev/dri");

// On machines that render in software, turns GTK's overlay scrollbars off
// (classic scrollbars instead): their fade animation is otherwise
// composited frame by frame on the CPU after every page load. Leaves GPU
// machines and an explicit GTK_OVERLAY_SCROLLING alone. Main thread, before
// the first web view is created.
void prefer_classic_scrollbars_without_gpu();

// On the same machines, has the web view draw its pages on the CPU instead
// of compositing them through a software-emulated GPU: the emulation keeps
// burning processor time after every load and doubles the page process's
// memory. GPU machines keep the engine's default. Main thread.
void prefer_cpu_drawing_without_gpu(WebKitSettings* settings);

}  // namespace vantaglide::shell::webview
