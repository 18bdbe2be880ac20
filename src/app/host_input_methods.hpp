// The AppImage's input methods: the bundle's own GTK modules, and the
// host's (IBus, Fcitx, ...) from wherever the host keeps them.
#pragma once

namespace vantaglide::app {

// When AppRun named the bundle's module cache in GTK_IM_MODULE_FILE, writes
// the bundle's cache merged with the host's into the user's cache directory
// and names that instead. Runs before the toolkit starts and before any
// other thread exists. Leaves the bundle's cache where the host has none,
// or where the merged one cannot be written.
void add_host_input_methods();

}  // namespace vantaglide::app
