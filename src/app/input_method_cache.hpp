// GTK's input-method module cache of the AppImage, with the host's modules
// added: pure text work, no file system.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::app {

// The cache GTK reads (GTK_IM_MODULE_FILE) from the bundle's cache and the
// host's caches, in that order:
// - every module of the bundle, as the bundle names it (relative to the
//   program's working directory);
// - each module of a host cache that the bundle lacks, named by an absolute
//   path that `usable` accepts, with only the contexts (input methods) no
//   module before it offers.
// A module left with no context is left out. Modules are ordered by file
// name, as in GTK's own cache, so that GTK picks the one it would pick on
// the host: GTK_IM_MODULE first, then the defaults for the locale.
std::string merged_module_cache(std::string_view bundle_cache, const std::vector<std::string>& host_caches,
                                const std::function<bool(const std::string& module)>& usable);

}  // namespace vantaglide::app
