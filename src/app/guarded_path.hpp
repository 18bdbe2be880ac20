// Whether a path is safe to load code or settings from: nobody but root and
// the given user can change what it names.
#pragma once

#include <string>

#include <sys/types.h>

namespace vantaglide::app {

// True when the absolute `path` resolves, and the file or directory it ends
// at, every directory on the way and every directory holding a link
// followed on the way are owned by root or `user` and writable by neither
// group nor others. A path that cannot be looked up is not guarded.
bool guarded_path(const std::string& path, uid_t user);

// The same for one file system entry alone (not followed if a link).
bool guarded_entry(const std::string& path, uid_t user);

}  // namespace vantaglide::app
