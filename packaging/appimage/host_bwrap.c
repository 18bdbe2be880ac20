/* The bundled web engine starts bubblewrap through this program (its path
 * to /usr/bin/bwrap is replaced by one to this file, make_appdir.py) to
 * confine its web process and the D-Bus proxy. Both run the host's bwrap,
 * which must not load the bundle's libraries: on a host whose C library is
 * older than the bundle's, the bundle's C library would end it at once.
 *
 * - bwrap itself runs with the host's own library path (the value AppRun
 *   kept as VANTAGLIDE_HOST_LD_LIBRARY_PATH, else none).
 * - A command of the bundle (a relative path: the engine runs in the bundle
 *   directory) keeps what the engine asked for: its --setenv of the bundle's
 *   library path and the bundle's variables.
 * - A command of the host (xdg-dbus-proxy) gets the host's value of each
 *   variable the bundle set, given after the engine's own options, which
 *   bwrap applies in order.
 * - Every command sees the images the runtime keeps unpacked in the user's
 *   cache read-only. The engine gives its web process the whole cache
 *   directory to write, and those trees run unconfined at later starts: a
 *   page that took over the web process must not be able to change them.
 *   Given after the engine's options, this mount lies over the engine's.
 *
 * The engine's form is "--args FD -- COMMAND ARGS...". Linked statically, so
 * that it runs on any host whatever the library path holds. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle_variables.h"
#include "unpacked_cache.h"

static const char kBwrap[] = "/usr/bin/bwrap";
static const char kHostPrefix[] = VG_HOST_VALUE_PREFIX;

static const char *const kBundleVariables[] = {VG_BUNDLE_VARIABLES};
enum { kVariables = sizeof kBundleVariables / sizeof kBundleVariables[0] };

/* The host's value of `name`, or NULL when the host had none. */
static const char *host_value(const char *name) {
  char key[64];
  if (snprintf(key, sizeof key, "%s%s", kHostPrefix, name) >= (int)sizeof key) return NULL;
  return getenv(key);
}

/* The runtime's cache of unpacked images (unpacked_cache.h). Made here as the
 * runtime makes it (this user's, closed to others) when it is not there yet,
 * as on the first start of an image, whose unpacking begins later: so that
 * the read-only mount is there from the web process's start. */
static char *unpacked_images(void) {
  static char path[PATH_MAX];
  if (!cache_path(path, sizeof path)) return NULL;
  char *ours = strrchr(path, '/');
  *ours = '\0';
  mkdir(path, 0700);  /* vantaglide: its parent, the cache directory, the engine has made */
  *ours = '/';
  mkdir(path, 0700);
  return path;
}

/* Whether `command` is the host's: an absolute path outside $APPDIR. */
static int host_command(const char *command) {
  if (command[0] != '/') return 0;
  const char *appdir = getenv("APPDIR");
  if (!appdir || !*appdir) return 1;
  size_t length = strlen(appdir);
  while (length > 1 && appdir[length - 1] == '/') length--;
  return !(strncmp(command, appdir, length) == 0 && command[length] == '/');
}

int main(int argc, char **argv) {
  /* Where the command starts: after "--", skipping the value of --args. */
  int separator = -1;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) {
      separator = i;
      break;
    }
    if (strcmp(argv[i], "--args") == 0) i++;
  }
  int has_command = separator > 0 && separator + 1 < argc;
  int for_host = has_command && host_command(argv[separator + 1]);
  char *unpacked = has_command ? unpacked_images() : NULL;

  /* bwrap, the options before "--", three words for the unpacked images and
   * for each variable, the rest. */
  char **args = calloc((size_t)argc + 3 * kVariables + 5, sizeof *args);
  if (!args) return 127;
  int n = 0;
  args[n++] = (char *)kBwrap;
  int copy_until = has_command ? separator : argc;
  for (int i = 1; i < copy_until; i++) args[n++] = argv[i];
  if (unpacked) {
    args[n++] = "--ro-bind-try";
    args[n++] = unpacked;
    args[n++] = unpacked;
  }
  if (for_host) {
    for (int v = 0; v < kVariables; v++) {
      const char *value = host_value(kBundleVariables[v]);
      if (value) {
        args[n++] = "--setenv";
        args[n++] = (char *)kBundleVariables[v];
        args[n++] = (char *)value;
      } else {
        args[n++] = "--unsetenv";
        args[n++] = (char *)kBundleVariables[v];
      }
    }
  }
  if (has_command) {
    for (int i = separator; i < argc; i++) args[n++] = argv[i];
  }
  args[n] = NULL;

  const char *library_path = host_value("LD_LIBRARY_PATH");
  if (library_path) {
    setenv("LD_LIBRARY_PATH", library_path, 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
  execv(kBwrap, args);
  fprintf(stderr, "vantaglide: %s: %s\n", kBwrap, strerror(errno));
  return 127;
}
