/* Where the runtime keeps images unpacked (runtime.c), which the bundle's
 * bwrap also keeps read-only for the web process (host_bwrap.c):
 * $XDG_CACHE_HOME (or ~/.cache)/vantaglide/unpacked. */
#ifndef VANTAGLIDE_UNPACKED_CACHE_H
#define VANTAGLIDE_UNPACKED_CACHE_H

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

static const char kCacheDir[] = "vantaglide/unpacked";

/* The cache's path in `path`; false when neither variable names an
 * absolute directory or the path does not fit. */
static bool cache_path(char *path, size_t size) {
  const char *xdg = getenv("XDG_CACHE_HOME"), *home = getenv("HOME");
  int n;
  if (xdg && xdg[0] == '/') n = snprintf(path, size, "%s/%s", xdg, kCacheDir);
  else if (home && home[0] == '/') n = snprintf(path, size, "%s/.cache/%s", home, kCacheDir);
  else return false;
  return n > 0 && n < (int)size;
}

#endif
