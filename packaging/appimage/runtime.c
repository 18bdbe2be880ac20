/* The start of Vantaglide's AppImage file: a static executable followed by a
 * squashfs image of the AppDir. It mounts that image through FUSE (or, where
 * FUSE cannot be used, extracts it to a temporary directory), sets APPIMAGE,
 * APPDIR, OWD and ARGV0 and starts AppRun from it.
 *
 *   --appimage-extract   writes the image to ./squashfs-root and exits; an
 *                        existing squashfs-root is written into only where
 *                        it holds this user's own directories, never
 *                        through a link
 *   --appimage-offset    prints where the image starts and exits
 *
 * A mount is served by a child process of its own, which detaches the mount
 * exactly once when the program has exited and ends when the last file in it
 * is closed. Later starts of the same file run from a copy unpacked in the
 * user's cache (see "the unpacked tree kept in the user's cache"), with the
 * runtime waiting beside the program for as long as it runs. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 32
#include <ll.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "unpacked_cache.h"

static const char kName[] = "Vantaglide";

static int fail(const char *what) {
  fprintf(stderr, "%s AppImage: %s: %s\n", kName, what, strerror(errno));
  return 127;
}

/* The image starts where the ELF file ends: after its section header table,
 * which the linker puts last. */
static off_t image_offset(const char *self) {
  unsigned char header[64];
  int fd = open(self, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = pread(fd, header, sizeof header, 0);
  close(fd);
  if (got != (ssize_t)sizeof header || memcmp(header, "\177ELF", 4) != 0 || header[4] != 2) return -1;
  uint64_t shoff;
  uint16_t shentsize, shnum;
  memcpy(&shoff, header + 0x28, 8);
  memcpy(&shentsize, header + 0x3A, 2);
  memcpy(&shnum, header + 0x3C, 2);
  return (off_t)(shoff + (uint64_t)shentsize * shnum);
}

static const char *temp_base(void) {
  const char *tmp = getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

/* ---- extraction ---------------------------------------------------------- */

static bool write_file(sqfs *fs, sqfs_inode *inode, int dir, const char *name) {
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static char buffer[1 << 16];
  bool ok = true;
  for (sqfs_off_t at = 0; ok && at < (sqfs_off_t)inode->xtra.reg.file_size;) {
    sqfs_off_t size = sizeof buffer;
    if (sqfs_read_range(fs, inode, at, &size, buffer) != SQFS_OK || size <= 0) { ok = false; break; }
    for (sqfs_off_t done = 0; done < size;) {
      ssize_t n = write(fd, buffer + done, (size_t)(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) { ok = false; break; }
      done += n;
    }
    at += size;
  }
  /* Set-user-ID and the like are never carried out of the image. */
  if (ok && fchmod(fd, inode->base.mode & 0777) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  return ok;
}

/* A directory this user made, not a link to one: what extraction may write
 * into when it is already there. */
static bool own_directory(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

/* The directory holding `path` (relative to `root`), reached without
 * following a link; `*name` is set to the last component. Each directory on
 * the way was made or checked by extraction before (parents come first). */
static int open_parent(int root, char *path, const char **name) {
  int fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
  char *component = path;
  for (char *slash; fd >= 0 && (slash = strchr(component, '/')) != NULL; component = slash + 1) {
    *slash = '\0';
    int next = openat(fd, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    *slash = '/';
    close(fd);
    fd = next;
  }
  *name = component;
  return fd;
}

/* Makes directory `name` in `dir`, or accepts one this user already made
 * there. Anything else in its place (a link, a file, another user's
 * directory) is refused: extraction never writes through it. */
static bool make_directory(int dir, const char *name, mode_t mode) {
  if (mkdirat(dir, name, mode) == 0) return true;
  if (errno != EEXIST) return false;
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0 && own_directory(fd);
  if (fd >= 0) close(fd);
  errno = EEXIST;
  return ok;
}

/* Removes a file or link left in the place of one of the image's files (by
 * an earlier extraction); the entry itself goes, never what a link names. */
static bool clear_place(int dir, const char *name) {
  return unlinkat(dir, name, 0) == 0 || errno == ENOENT;
}

static bool extract_entry(sqfs *fs, sqfs_inode *inode, int root, char *path) {
  const char *name;
  int dir = open_parent(root, path, &name);
  if (dir < 0) return false;
  bool ok = true;
  if (S_ISDIR(inode->base.mode)) {
    ok = make_directory(dir, name, (inode->base.mode & 0777) | 0700);
  } else if (S_ISREG(inode->base.mode)) {
    ok = clear_place(dir, name) && write_file(fs, inode, dir, name);
  } else if (S_ISLNK(inode->base.mode)) {
    char target[PATH_MAX];
    size_t size = sizeof target;
    ok = sqfs_readlink(fs, inode, target, &size) == SQFS_OK && clear_place(dir, name) &&
         symlinkat(target, dir, name) == 0;
  }
  close(dir);
  return ok;
}

/* Writes the image into `dest`, which is made, or must be a directory this
 * user made (as from an earlier extraction). */
static bool extract(const char *self, off_t offset, const char *dest) {
  if (mkdir(dest, 0755) != 0 && errno != EEXIST) return false;
  int root = open(dest, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return false;
  if (!own_directory(root)) {
    close(root);
    errno = EEXIST;
    return false;
  }
  sqfs fs;
  if (sqfs_open_image(&fs, self, (size_t)offset) != SQFS_OK) { close(root); return false; }
  sqfs_traverse trv;
  if (sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
    sqfs_destroy(&fs);
    close(root);
    return false;
  }
  bool ok = true;
  sqfs_err err = SQFS_OK;
  char path[PATH_MAX];
  while (ok && sqfs_traverse_next(&trv, &err)) {
    if (trv.dir_end) continue;
    const char *name = sqfs_dentry_name(&trv.entry);
    if (!name || !strcmp(name, ".") || !strcmp(name, "..") || strchr(name, '/')) { ok = false; break; }
    if (snprintf(path, sizeof path, "%s", trv.path) >= (int)sizeof path) { ok = false; break; }
    sqfs_inode inode;
    if (sqfs_inode_get(&fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) { ok = false; break; }
    ok = extract_entry(&fs, &inode, root, path);
  }
  if (err != SQFS_OK) ok = false;
  sqfs_traverse_close(&trv);
  sqfs_destroy(&fs);
  close(root);
  return ok;
}

static int remove_entry(const char *path, const struct stat *st, int type, struct FTW *ftw) {
  (void)st; (void)type; (void)ftw;
  return remove(path);
}

static void remove_tree(const char *path) { nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

/* ---- the unpacked tree kept in the user's cache -------------------------- */

/* Reading the program and its libraries through FUSE, decompressing each
 * page on one thread and with every page cache dropped at each new mount,
 * makes the start far slower than the installed program's. So the image is
 * also kept unpacked in the user's cache, one directory per image:
 *
 *   $XDG_CACHE_HOME/vantaglide/unpacked/<hash of the image>/
 *       AppDir/     the image's contents
 *       source      the AppImage file it came from and that file's identity
 *                   (device, inode, size, modification and change times)
 *       complete    written last: how many entries and bytes AppDir holds
 *
 * An entry is made in a directory of its own (part-*), every file and
 * directory of it synced to disk, `complete` written and synced, and only
 * then renamed into place: after a power loss an entry is either whole or
 * not there. A start whose file matches a `source` runs from that AppDir
 * when `complete` is there and AppDir still holds what it names (a tree
 * that lost files or bytes is not used). The runtime then stays beside the
 * program, holding a shared lock on the entry (a descriptor no other
 * process has), and passes the program's start report on. A program that
 * ends before it reports its start, through the loader or a crash, marks
 * the entry as not to be used again (its `complete` goes) and it is removed;
 * a program the loader could not start at all is then run from the mount.
 *
 * Otherwise the image is mounted, and while the program runs a low-priority
 * process of the mount's server, some seconds after the start, hashes the
 * image and unpacks it next to the cache or, for a copy of an image already
 * there, points that directory's `source` at this file. It also removes the
 * directories whose file is gone or changed (an update replaces the file)
 * or that have no `complete`, unless a program still runs from them. Ending
 * with the program, it leaves nothing half made. */

enum { kCacheDelaySeconds = 8, kHashHexLength = 16 };

struct identity {
  unsigned long long dev, ino;
  long long size, mtime_s, mtime_ns, ctime_s, ctime_ns;
};

static bool identity_of(const char *path, struct identity *id) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *id = (struct identity){(unsigned long long)st.st_dev, (unsigned long long)st.st_ino, (long long)st.st_size,
                          (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec,
                          st.st_ctim.tv_nsec};
  return true;
}

static bool same_identity(const struct identity *a, const struct identity *b) {
  return a->dev == b->dev && a->ino == b->ino && a->size == b->size && a->mtime_s == b->mtime_s &&
         a->mtime_ns == b->mtime_ns && a->ctime_s == b->ctime_s && a->ctime_ns == b->ctime_ns;
}


/* Opens (making it when missing) a directory that must be this user's own
 * and closed to others; `parent` is a directory descriptor or AT_FDCWD. */
static int private_directory(int parent, const char *name) {
  if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

/* The cache directory, or -1 when there is none that is safe to use. The
 * user's cache directory is taken as it is (it may be a link); the two of
 * ours in it must be real directories of this user, closed to others. */
static int open_cache(void) {
  char path[PATH_MAX];
  if (!cache_path(path, sizeof path)) return -1;
  char *ours = path + strlen(path) - strlen(kCacheDir);
  ours[-1] = '\0';
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
  int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (char *part = ours, *slash; dir >= 0 && part; part = slash ? slash + 1 : NULL) {
    slash = strchr(part, '/');
    if (slash) *slash = '\0';
    int next = private_directory(dir, part);
    close(dir);
    dir = next;
  }
  return dir;
}

static bool is_hash_name(const char *name) {
  if (strlen(name) != kHashHexLength) return false;
  for (const char *c = name; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  return true;
}

/* The file and identity written in `<entry>/source`. */
static bool read_source(int cache, const char *entry, char *path, size_t size, struct identity *id) {
  char name[kHashHexLength + 16], text[PATH_MAX + 256];
  snprintf(name, sizeof name, "%s/source", entry);
  int fd = openat(cache, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  char *newline = strchr(text, '\n');
  if (!newline || (size_t)(newline - text) >= size) return false;
  memcpy(path, text, (size_t)(newline - text));
  path[newline - text] = '\0';
  return sscanf(newline + 1, "%llu %llu %lld %lld %lld %lld %lld", &id->dev, &id->ino, &id->size, &id->mtime_s,
                &id->mtime_ns, &id->ctime_s, &id->ctime_ns) == 7;
}

/* Writes `text` as file `name` in `dir`: through a temporary name, synced
 * before the rename and the directory after it, so that it is on disk
 * whole, or as it was before. */
static bool write_durably(int dir, const char *name, const char *text, size_t size) {
  char temp[64];
  snprintf(temp, sizeof temp, "%s.new", name);
  int fd = openat(dir, temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text, size) == (ssize_t)size && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  return ok && renameat(dir, temp, dir, name) == 0 && fsync(dir) == 0;
}

static bool write_source(int dir, const char *self, const struct identity *id) {
  char text[PATH_MAX + 256];
  int n = snprintf(text, sizeof text, "%s\n%llu %llu %lld %lld %lld %lld %lld\n", self, id->dev, id->ino, id->size,
                   id->mtime_s, id->mtime_ns, id->ctime_s, id->ctime_ns);
  if (n >= (int)sizeof text || strchr(self, '\n')) return false;
  return write_durably(dir, "source", text, (size_t)n);
}

/* What an unpacked tree holds: its entries of every kind and the bytes of
 * its files. A file cut short or gone changes it. */
struct tree_summary {
  unsigned long long entries, bytes;
};

static const char kCompleteName[] = "complete";

/* nftw() takes no argument for its callback: the walk's state. */
static struct tree_summary walked;
static bool walk_syncs, walk_failed;

static int summarize_entry(const char *path, const struct stat *st, int type, struct FTW *ftw) {
  (void)ftw;
  if (type == FTW_NS || type == FTW_DNR) {
    walk_failed = true;
    return 1;
  }
  ++walked.entries;
  if (S_ISREG(st->st_mode)) walked.bytes += (unsigned long long)st->st_size;
  if (walk_syncs && (S_ISREG(st->st_mode) || S_ISDIR(st->st_mode))) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced) {
      walk_failed = true;
      return 1;
    }
  }
  return 0;
}

/* Sums up the tree at `path`; with `sync`, also puts each of its files and
 * directories on disk (a directory after what it holds). */
static bool summarize_tree(const char *path, bool sync, struct tree_summary *summary) {
  walked = (struct tree_summary){0, 0};
  walk_syncs = sync;
  walk_failed = false;
  if (nftw(path, summarize_entry, 16, FTW_PHYS | FTW_DEPTH) != 0 || walk_failed) return false;
  *summary = walked;
  return true;
}

static bool write_complete(int entry, const struct tree_summary *summary) {
  char text[96];
  int n = snprintf(text, sizeof text, "entries %llu\nbytes %llu\n", summary->entries, summary->bytes);
  return write_durably(entry, kCompleteName, text, (size_t)n);
}

static bool read_complete(int entry, struct tree_summary *summary) {
  char text[96];
  int fd = openat(entry, kCompleteName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  return sscanf(text, "entries %llu\nbytes %llu\n", &summary->entries, &summary->bytes) == 2;
}

/* Removes entry `name` of the cache, renamed first so that no start picks
 * up a directory being removed. The caller holds its lock exclusively. */
static void remove_cache_entry(const char *cache, const char *name) {
  char from[PATH_MAX], doomed[PATH_MAX];
  snprintf(from, sizeof from, "%s/%s", cache, name);
  snprintf(doomed, sizeof doomed, "%s/part-%s-removed", cache, name);
  if (rename(from, doomed) == 0) remove_tree(doomed);
}

/* An entry that must not be used again: its mark goes first, so that no
 * start takes it any more, then the entry itself, unless another program
 * still runs from it (a later clean-up removes it then). */
static void drop_entry(int entry, const char *cache, const char *name) {
  if (unlinkat(entry, kCompleteName, 0) == 0) fsync(entry);
  /* Made exclusive from shared: the shared lock may be lost on failure,
   * which no longer matters. */
  if (flock(entry, LOCK_EX | LOCK_NB) == 0) remove_cache_entry(cache, name);
}

/* The cache entry made from this very file, whole as it was made: its
 * descriptor, locked shared against removal (the caller keeps it for as
 * long as the program runs), or -1. `appdir` receives its AppDir, `name`
 * the entry's name. An entry found damaged is dropped. */
static int cached_appdir(const char *self, char *appdir, size_t size, char name[kHashHexLength + 1]) {
  struct identity mine;
  char base[PATH_MAX];
  if (!identity_of(self, &mine) || !cache_path(base, sizeof base)) return -1;
  int cache = open_cache();
  if (cache < 0) return -1;
  DIR *listing = fdopendir(dup(cache));
  int found = -1;
  for (struct dirent *e; listing && found < 0 && (e = readdir(listing)) != NULL;) {
    char path[PATH_MAX];
    struct identity id;
    if (!is_hash_name(e->d_name) || !read_source(cache, e->d_name, path, sizeof path, &id)) continue;
    if (strcmp(path, self) != 0 || !same_identity(&id, &mine)) continue;
    int entry = openat(cache, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) continue;
    struct tree_summary recorded, now;
    if (flock(entry, LOCK_SH | LOCK_NB) != 0 || !read_complete(entry, &recorded) ||
        snprintf(appdir, size, "%s/%s/AppDir", base, e->d_name) >= (int)size) {
      close(entry);
      continue;
    }
    if (!summarize_tree(appdir, false, &now) || now.entries != recorded.entries || now.bytes != recorded.bytes) {
      drop_entry(entry, base, e->d_name);
      close(entry);
      continue;
    }
    snprintf(name, kHashHexLength + 1, "%s", e->d_name);
    found = entry;
  }
  if (listing) closedir(listing);
  close(cache);
  return found;
}

/* A hash of the image's bytes (64 bits, as hex): names its cache entry. */
static bool image_hash(const char *self, off_t offset, char hex[kHashHexLength + 1]) {
  int fd = open(self, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static uint64_t words[1 << 17];
  uint64_t a = 0xcbf29ce484222325ull, b = 0x9e3779b97f4a7c15ull;
  off_t at = offset;
  ssize_t got;
  while ((got = pread(fd, words, sizeof words, at)) > 0) {
    size_t count = (size_t)got / 8;
    if (got % 8) {
      memset((char *)words + got, 0, 8 - (size_t)got % 8);
      ++count;
    }
    for (size_t i = 0; i < count; ++i) {
      a = (a ^ words[i]) * 0x100000001b3ull;
      b = ((b ^ words[i]) * 0xff51afd7ed558ccdull);
      b ^= b >> 29;
    }
    at += got;
  }
  close(fd);
  if (got < 0) return false;
  uint64_t h = a ^ (b * 0xc4ceb9fe1a85ec53ull) ^ (uint64_t)(at - offset);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  snprintf(hex, kHashHexLength + 1, "%016llx", (unsigned long long)h);
  return true;
}

/* Removes cache entries whose file is gone or has changed or that are not
 * complete, and unpacking directories left by an interrupted start, unless
 * a program holds them. */
static void remove_stale_entries(int cache, const char *cache_path) {
  DIR *listing = fdopendir(dup(cache));
  if (!listing) return;
  for (struct dirent *e; (e = readdir(listing)) != NULL;) {
    bool part = !strncmp(e->d_name, "part-", 5);
    if (!part && !is_hash_name(e->d_name)) continue;
    int entry = openat(cache, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) continue;
    bool stale = part;
    if (!part) {
      char path[PATH_MAX];
      struct identity recorded, now;
      struct tree_summary made;
      stale = !read_source(cache, e->d_name, path, sizeof path, &recorded) || !identity_of(path, &now) ||
              !same_identity(&recorded, &now) || !read_complete(entry, &made);
    }
    if (stale && flock(entry, LOCK_EX | LOCK_NB) == 0) {
      if (part) {
        char from[PATH_MAX];
        snprintf(from, sizeof from, "%s/%s", cache_path, e->d_name);
        remove_tree(from);
      } else {
        remove_cache_entry(cache_path, e->d_name);
      }
    }
    close(entry);
  }
  closedir(listing);
}

/* In the caching process: fills the cache for this image. `part` is the
 * directory it unpacks into, made and locked by the caller. */
static int fill_cache(const char *self, off_t offset, const char *cache, const char *part) {
  int dir = open(cache, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return 1;
  remove_stale_entries(dir, cache);

  struct identity mine;
  char hash[kHashHexLength + 1];
  if (!identity_of(self, &mine) || !image_hash(self, offset, hash)) return 1;
  /* A copy of an image unpacked before: that entry now names this file.
   * One without its mark (the clean-up above could not take it) is left to
   * the program still running from it. */
  int existing = openat(dir, hash, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct tree_summary made;
  if (existing >= 0)
    return flock(existing, LOCK_EX | LOCK_NB) == 0 && read_complete(existing, &made) &&
                   write_source(existing, self, &mine)
               ? 0
               : 1;

  char appdir[PATH_MAX];
  snprintf(appdir, sizeof appdir, "%s/AppDir", part);
  int part_fd = open(part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (part_fd < 0 || !extract(self, offset, appdir)) return 1;
  /* On disk before the mark, and the mark before the entry is published:
   * after a power loss at any point there is no entry, or a whole one. */
  if (!summarize_tree(appdir, true, &made) || !write_source(part_fd, self, &mine) || !write_complete(part_fd, &made))
    return 1;
  /* Kept only when the file is still the one unpacked. */
  struct identity after;
  if (!identity_of(self, &after) || !same_identity(&mine, &after)) return 1;
  char target[PATH_MAX];
  snprintf(target, sizeof target, "%s/%s", cache, hash);
  return rename(part, target) == 0 && fsync(dir) == 0 ? 0 : 1;
}

/* Starts the caching process (from the mount's server), or returns -1.
 * `part` receives the directory it works in. It waits for the program's
 * start to pass, then works at the lowest CPU and I/O priority. */
static pid_t start_caching(const char *self, off_t offset, char *part, size_t part_size) {
  char cache[PATH_MAX];
  part[0] = '\0';
  int dir = open_cache();
  if (dir < 0) return -1;
  close(dir);
  if (!cache_path(cache, sizeof cache)) return -1;
  if (snprintf(part, part_size, "%s/part-XXXXXX", cache) >= (int)part_size || !mkdtemp(part)) {
    part[0] = '\0';
    return -1;
  }
  /* Locked from now on (the lock is shared with the child): no other
   * start's clean-up takes it for an abandoned one. */
  int lock = open(part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    rmdir(part);
    part[0] = '\0';
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_NAME, "vantaglide-cache");
    setpriority(PRIO_PROCESS, 0, 19);
    syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, 3 << 13 /* IOPRIO_CLASS_IDLE */);
    sleep(kCacheDelaySeconds);
    _exit(fill_cache(self, offset, cache, part));
  }
  close(lock);
  if (pid < 0) {
    rmdir(part);
    part[0] = '\0';
  }
  return pid;
}

/* Once the program has ended: the caching process ends too (if it has not
 * finished), and what it leaves is removed. */
static void stop_caching(pid_t pid, const char *part) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {}
  struct stat st;
  if (part[0] && lstat(part, &st) == 0) remove_tree(part);
}

/* Started from the cache: entries of images that are gone or changed are
 * removed by a process of its own, so that the start does not wait. */
static void clean_cache_in_background(int entry) {
  pid_t pid = fork();
  if (pid == 0) {
    /* The entry stays locked by the runtime alone. */
    close(entry);
    setsid();
    if (fork() == 0) {
      prctl(PR_SET_NAME, "vantaglide-cache");
      setpriority(PRIO_PROCESS, 0, 19);
      syscall(SYS_ioprio_set, 1, 0, 3 << 13);
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) { dup2(null, 0); dup2(null, 1); dup2(null, 2); }
      char cache[PATH_MAX];
      int dir = open_cache();
      if (dir >= 0 && cache_path(cache, sizeof cache)) remove_stale_entries(dir, cache);
      _exit(0);
    }
    _exit(0);
  }
  if (pid > 0) while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {}
}

/* ---- mount --------------------------------------------------------------- */

/* Lazily detached: files still open in the image stay readable, and the
 * kernel ends the connection once the last of them is closed. */
static void detach(const char *mountpoint) {
  if (geteuid() == 0 && umount2(mountpoint, MNT_DETACH) == 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    char *args[] = {"fusermount3", "-u", "-z", "-q", (char *)mountpoint, NULL};
    execv("/usr/bin/fusermount3", args);
    execv("/bin/fusermount3", args);
    execvp("fusermount3", args);
    _exit(127);
  }
  if (pid > 0) while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {}
}

/* The program's processes fault in their libraries all at once, a page
 * and its neighbours at a time, far apart. So reads are decompressed on
 * several threads, each with an image of its own (the squashfs library
 * keeps no locks), and each keeps the blocks it decompressed for the
 * neighbouring pages' requests to come. Everything else (names,
 * attributes, directories, from the image's small metadata blocks) is
 * served under one lock. */
#ifndef VG_READ_THREADS_MAX
#define VG_READ_THREADS_MAX 2
#endif
#ifndef VG_BLOCK_CACHE_BYTES
#define VG_BLOCK_CACHE_BYTES (16 << 20)
#endif

static pthread_mutex_t metadata_lock = PTHREAD_MUTEX_INITIALIZER;
static __thread sqfs *reader;

#define LOCKED(call)                       \
  do {                                     \
    pthread_mutex_lock(&metadata_lock);    \
    call;                                  \
    pthread_mutex_unlock(&metadata_lock);  \
  } while (0)

static void op_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  LOCKED(sqfs_ll_op_getattr(req, ino, fi));
}
static void op_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  LOCKED(sqfs_ll_op_opendir(req, ino, fi));
}
static void op_releasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  LOCKED(sqfs_ll_op_releasedir(req, ino, fi));
}
static void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi) {
  LOCKED(sqfs_ll_op_readdir(req, ino, size, off, fi));
}
static void op_lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  LOCKED(sqfs_ll_op_lookup(req, parent, name));
}

/* Set when the connection starts, if the kernel can open files without
 * asking: a start opens some six hundred files of the image, each open and
 * close a round trip to the server otherwise. Files then open with no
 * request (the kernel keeps their cached pages, as it does for the
 * keep-cache answer of an OPEN) and are never released; a READ finds its
 * inode by the node id. The mount is read-only, so no open for writing
 * gets this far. */
static bool no_open;

static void op_init(void *userdata, struct fuse_conn_info *conn) {
  (void)userdata;
  if (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) {
    conn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
    no_open = true;
  }
}

static void op_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  if (no_open) {
    fuse_reply_err(req, ENOSYS); /* the kernel's sign to stop asking */
    return;
  }
  LOCKED(sqfs_ll_op_open(req, ino, fi));
}
static void op_create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, struct fuse_file_info *fi) {
  LOCKED(sqfs_ll_op_create(req, parent, name, mode, fi));
}
static void op_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi) {
  LOCKED(sqfs_ll_op_release(req, ino, fi));
}
static void op_readlink(fuse_req_t req, fuse_ino_t ino) { LOCKED(sqfs_ll_op_readlink(req, ino)); }
static void op_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  LOCKED(sqfs_ll_op_listxattr(req, ino, size));
}
static void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size) {
  LOCKED(sqfs_ll_op_getxattr(req, ino, name, size));
}
static void op_forget(fuse_req_t req, fuse_ino_t ino, unsigned long nlookup) {
  LOCKED(sqfs_ll_op_forget(req, ino, nlookup));
}
static void op_statfs(fuse_req_t req, fuse_ino_t ino) { LOCKED(stfs_ll_op_statfs(req, ino)); }

/* A read, from this thread's own image where it has one. The file's inode
 * was read at open and is kept in the handle, or, with no open, is looked
 * up by its node id. */
static void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi) {
  sqfs_ll *ll = fuse_req_userdata(req);
  sqfs_inode looked_up;
  sqfs_inode *inode = (sqfs_inode *)(intptr_t)fi->fh;
  if (!inode) {
    sqfs_err found;
    LOCKED(found = sqfs_ll_inode(ll, &looked_up, ino));
    if (found != SQFS_OK) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    if (!S_ISREG(looked_up.base.mode)) {
      fuse_reply_err(req, EISDIR);
      return;
    }
    inode = &looked_up;
  }
  char *buffer = malloc(size ? size : 1);
  if (!buffer) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  sqfs_off_t got = (sqfs_off_t)size;
  sqfs_err read;
  if (reader) read = sqfs_read_range(reader, inode, off, &got, buffer);
  else LOCKED(read = sqfs_read_range(&ll->fs, inode, off, &got, buffer));
  if (read != SQFS_OK) fuse_reply_err(req, EIO);
  else fuse_reply_buf(req, got > 0 ? buffer : NULL, got > 0 ? (size_t)got : 0);
  free(buffer);
}

static struct fuse_lowlevel_ops image_ops(void) {
  struct fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.init = op_init;
  ops.getattr = op_getattr;
  ops.opendir = op_opendir;
  ops.releasedir = op_releasedir;
  ops.readdir = op_readdir;
  ops.lookup = op_lookup;
  ops.open = op_open;
  ops.create = op_create;
  ops.release = op_release;
  ops.read = op_read;
  ops.readlink = op_readlink;
  ops.listxattr = op_listxattr;
  ops.getxattr = op_getxattr;
  ops.forget = op_forget;
  ops.statfs = op_statfs;
  return ops;
}

/* Room for as many decompressed data blocks as VG_BLOCK_CACHE_BYTES holds
 * (the library keeps eight). */
static void enlarge_block_cache(sqfs *fs) {
  size_t count = VG_BLOCK_CACHE_BYTES / (fs->sb.block_size ? fs->sb.block_size : 1);
  if (count <= SQUASHFS_CACHED_BLKS) return;
  sqfs_cache bigger;
  if (sqfs_block_cache_init(&bigger, count) != SQFS_OK) return;
  sqfs_cache_destroy(&fs->data_cache);
  fs->data_cache = bigger;
}

/* ---- read-ahead ---------------------------------------------------------- */

/* The image names, in .read-ahead at its top, the files that the program
 * reads from its start to its first page, in the order it first opens them
 * (those it maps only sparsely left out). A line is a path, alone (the
 * whole file) or followed by a tab and the pieces of VG_READ_AHEAD_PIECE
 * bytes the start reads of it ("0-3,7": pieces 0 to 3 and piece 7). A
 * thread of the mount's server puts them into the kernel's cache of the
 * mount at once, ahead of the program: its page faults then find their
 * pages there instead of each waiting for a request to be served (the
 * kernel asks a FUSE file for at most 128 KiB at a time). A list file that
 * is missing or unreadable reads nothing ahead. */
#define VG_READ_AHEAD_LIST ".read-ahead"
#define VG_READ_AHEAD_LIST_MAX (256 << 10)
#define VG_READ_AHEAD_CHUNK (1 << 20)
/* The unit of a list's pieces: the image's blocks, and the most the kernel
 * asks of a FUSE file at once. */
#define VG_READ_AHEAD_PIECE (128 << 10)
/* The last piece any file can have (its end still an off_t). */
#define VG_READ_AHEAD_LAST_PIECE ((unsigned long)(LONG_MAX / VG_READ_AHEAD_PIECE) - 1)

struct read_ahead {
  const char *mountpoint;
  struct fuse_session *session;
  const char *self;
  off_t offset;
  pthread_t thread;
  bool started;
  _Atomic bool stop; /* the program has ended: nothing more is needed */
};

/* The next run of pieces that `*pieces` names ("0-3,7"), moving past it;
 * false at the end or at anything else. */
static bool next_pieces(const char **pieces, unsigned long *first, unsigned long *last) {
  const char *at = *pieces;
  if (*at < '0' || *at > '9') return false;
  char *end;
  *first = strtoul(at, &end, 10);
  *last = *first;
  if (*end == '-') {
    at = end + 1;
    if (*at < '0' || *at > '9') return false;
    *last = strtoul(at, &end, 10);
  }
  if ((*end != ',' && *end != '\0') || *last < *first || *last > VG_READ_AHEAD_LAST_PIECE) return false;
  *pieces = *end == ',' ? end + 1 : end;
  return true;
}

/* Hands the kernel bytes [at, end) of the file, decompressed from the image;
 * false when it will not take them. */
static bool store_range(sqfs *fs, sqfs_inode *inode, fuse_ino_t ino, sqfs_off_t at, sqfs_off_t end, char *buffer,
                        const struct read_ahead *ahead) {
  if (end > (sqfs_off_t)inode->xtra.reg.file_size) end = (sqfs_off_t)inode->xtra.reg.file_size;
  while (at < end && !ahead->stop) {
    sqfs_off_t size = end - at < VG_READ_AHEAD_CHUNK ? end - at : VG_READ_AHEAD_CHUNK;
    if (sqfs_read_range(fs, inode, at, &size, buffer) != SQFS_OK || size <= 0) return true;
    struct fuse_bufvec piece = FUSE_BUFVEC_INIT((size_t)size);
    piece.buf[0].mem = buffer;
    if (fuse_lowlevel_notify_store(ahead->session, ino, at, &piece, 0) != 0) return false;
    at += size;
  }
  return true;
}

/* Reads bytes [at, end) of the open file through the mount. */
static void read_range(int fd, off_t at, off_t end, char *buffer, const struct read_ahead *ahead) {
  while (at < end && !ahead->stop) {
    size_t size = end - at < VG_READ_AHEAD_CHUNK ? (size_t)(end - at) : VG_READ_AHEAD_CHUNK;
    ssize_t got = pread(fd, buffer, size, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    at += got;
  }
}

/* Puts file `name` of the image (or the pieces of it that `pieces` names)
 * into the kernel's cache of the mount: decompressed here from the
 * thread's own image and handed to the kernel in large pieces (no request,
 * no round trip), while the mount's threads stay free for the program's own
 * reads. The file is opened through the mount first, so that the kernel
 * knows it (and keeps it while it is open). Where the kernel will not take
 * the pieces, they are read through the mount instead. */
static void read_through(int root, sqfs *fs, const char *name, const char *pieces, char *buffer,
                         const struct read_ahead *ahead) {
  int fd = openat(root, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  sqfs_inode inode;
  bool found = false;
  bool store = fs && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               sqfs_inode_get(fs, &inode, sqfs_inode_root(fs)) == SQFS_OK &&
               sqfs_lookup_path(fs, &inode, name, &found) == SQFS_OK && found && S_ISREG(inode.base.mode);
  /* No pieces named: the whole file, as one run. */
  unsigned long first = 0, last = VG_READ_AHEAD_LAST_PIECE;
  for (bool more = !pieces || next_pieces(&pieces, &first, &last); more && !ahead->stop;
       more = pieces && next_pieces(&pieces, &first, &last)) {
    off_t at = (off_t)first * VG_READ_AHEAD_PIECE;
    off_t end = ((off_t)last + 1) * VG_READ_AHEAD_PIECE;
    if (store) store = store_range(fs, &inode, st.st_ino, at, end, buffer, ahead);
    if (!store) read_range(fd, at, end, buffer, ahead);
  }
  close(fd);
}

static void *read_ahead(void *arg) {
  struct read_ahead *ahead = arg;
  int root = open(ahead->mountpoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return NULL;
  sqfs fs;
  bool have_image = sqfs_open_image(&fs, ahead->self, (size_t)ahead->offset) == SQFS_OK;
  char *list = malloc(VG_READ_AHEAD_LIST_MAX + 1);
  char *buffer = malloc(VG_READ_AHEAD_CHUNK);
  int fd = list && buffer ? openat(root, VG_READ_AHEAD_LIST, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  size_t length = 0;
  if (fd >= 0) {
    for (;;) {
      ssize_t got = read(fd, list + length, VG_READ_AHEAD_LIST_MAX - length);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += (size_t)got;
      if (length == VG_READ_AHEAD_LIST_MAX) break;
    }
    close(fd);
    list[length] = '\0';
    /* Paths in the image, one a line, each with its pieces or none;
     * absolute ones and any with ".." are passed over. */
    for (char *line = list, *next; line && *line && !ahead->stop; line = next) {
      next = strchr(line, '\n');
      if (next) *next++ = '\0';
      char *pieces = strchr(line, '\t');
      if (pieces) *pieces++ = '\0';
      if (line[0] == '\0' || line[0] == '/' || strstr(line, "..")) continue;
      read_through(root, have_image ? &fs : NULL, line, pieces, buffer, ahead);
    }
  }
  free(buffer);
  free(list);
  if (have_image) sqfs_destroy(&fs);
  close(root);
  return NULL;
}

static void start_read_ahead(struct read_ahead *ahead) {
  ahead->started = pthread_create(&ahead->thread, NULL, read_ahead, ahead) == 0;
}

/* Tells the thread to stop and waits for it: its open files keep the
 * detached mount's connection, so it goes before the serving threads. */
static void stop_read_ahead(struct read_ahead *ahead) {
  ahead->stop = true;
  if (ahead->started) pthread_join(ahead->thread, NULL);
  ahead->started = false;
}

struct server {
  struct fuse_session *session;
  const char *self;
  off_t offset;
};

/* A thread taking the kernel's requests until the connection ends (the
 * mount is detached and its last file closed). */
static void *serve_requests(void *arg) {
  const struct server *server = arg;
  sqfs fs;
  if (sqfs_open_image(&fs, server->self, (size_t)server->offset) == SQFS_OK) {
    enlarge_block_cache(&fs);
    reader = &fs;
  }
  struct fuse_buf buf = {0};
  for (;;) {
    int res = fuse_session_receive_buf(server->session, &buf);
    if (res == -EINTR || res == -EAGAIN) continue;
    if (res <= 0) break; /* -ENODEV: the last user is gone */
    fuse_session_process_buf(server->session, &buf);
  }
  free(buf.mem);
  if (reader) sqfs_destroy(&fs);
  reader = NULL;
  return NULL;
}

/* The mount's server, in the child. Tells `ready` once the image is mounted,
 * then serves it (and fills the cache meanwhile, when asked); when process
 * `app` has exited the mount is detached (once) and served until the kernel
 * closes the connection. */
static int serve(const char *self, off_t offset, const char *mountpoint, int ready, pid_t app, bool cache) {
  int pidfd = (int)syscall(SYS_pidfd_open, app, 0);
  if (getppid() != app) return 1;
  sqfs_ll *ll = sqfs_ll_open(self, (size_t)offset);
  if (!ll) return 1;
  enlarge_block_cache(&ll->fs);
  char *argv[] = {(char *)kName, "-o", "ro,nodev,nosuid,subtype=vantaglide", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, argv);
  struct fuse_lowlevel_ops ops = image_ops();
  sqfs_ll_chan ch;
  if (sqfs_ll_mount(&ch, mountpoint, &args, &ops, sizeof ops, ll) != SQFS_OK) return 1;
  if (write(ready, "1", 1) != 1) { detach(mountpoint); return 1; }
  close(ready);
  /* The program's terminal and pipes are its own: the server holds none. */
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) { dup2(null, 0); dup2(null, 1); dup2(null, 2); if (null > 2) close(null); }

  /* Forked before any thread of the server exists. */
  char part[PATH_MAX] = "";
  pid_t caching = cache ? start_caching(self, offset, part, sizeof part) : -1;

  /* One thread for each processor, up to two (each holds a block cache of
   * its own): on one processor more threads only take turns. */
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  int wanted = processors < 1 ? 1 : processors > VG_READ_THREADS_MAX ? VG_READ_THREADS_MAX : (int)processors;
  struct server server = {ch.session, self, offset};
  pthread_t threads[VG_READ_THREADS_MAX];
  int started = 0;
  while (started < wanted && pthread_create(&threads[started], NULL, serve_requests, &server) == 0) ++started;

  /* The files the start needs, read ahead while the threads serve them
   * (never where this thread must serve alone: it would wait on itself). */
  struct read_ahead ahead = {.mountpoint = mountpoint, .session = ch.session, .self = self, .offset = offset};
  if (started > 0) start_read_ahead(&ahead);

  /* This thread watches the program; where no thread could be made, it
   * also serves the requests itself. */
  int fd = started == 0 ? fuse_session_fd(ch.session) : -1;
  struct fuse_buf buf = {0};
  bool detached = false;
  while (fd >= 0 || !detached) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {detached ? -1 : pidfd, POLLIN, 0}};
    /* Without pidfd (kernels before 5.3) the parent is looked at each second. */
    int n = poll(fds, 2, (!detached && pidfd < 0) ? 1000 : -1);
    if (n < 0 && errno != EINTR) break;
    if (!detached && ((pidfd >= 0 && fds[1].revents) || (pidfd < 0 && getppid() != app))) {
      if (caching > 0) kill(caching, SIGKILL);
      stop_read_ahead(&ahead);
      detach(mountpoint);
      detached = true;
      rmdir(mountpoint);
    }
    if (n > 0 && fds[0].revents) {
      int res = fuse_session_receive_buf(ch.session, &buf);
      if (res == -EINTR || res == -EAGAIN) continue;
      if (res <= 0) break; /* -ENODEV: the last user is gone */
      fuse_session_process_buf(ch.session, &buf);
    }
  }
  if (!detached) {
    detach(mountpoint);
    rmdir(mountpoint);
  }
  free(buf.mem);
  stop_read_ahead(&ahead);
  for (int i = 0; i < started; ++i) pthread_join(threads[i], NULL);
  fuse_session_destroy(ch.session);
  stop_caching(caching, part);
  return 0;
}

/* Mounts the image and returns its directory, or NULL when FUSE is not usable. */
static char *mount_image(const char *self, off_t offset, bool cache) {
  static char dir[PATH_MAX];
  if (access("/dev/fuse", R_OK | W_OK) != 0) return NULL;
  if (snprintf(dir, sizeof dir, "%s/.mount_%s-XXXXXX", temp_base(), kName) >= (int)sizeof dir) return NULL;
  if (!mkdtemp(dir)) return NULL;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) { rmdir(dir); return NULL; }
  pid_t app = getpid();
  pid_t server = fork();
  if (server < 0) { rmdir(dir); return NULL; }
  if (server == 0) {
    close(ready[0]);
    /* A Ctrl-C or hang-up meant for the program must not take its files away. */
    setsid();
    _exit(serve(self, offset, dir, ready[1], app, cache));
  }
  close(ready[1]);
  char byte;
  ssize_t got;
  while ((got = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {}
  close(ready[0]);
  if (got == 1) return dir;
  while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {}
  rmdir(dir);
  return NULL;
}

/* ---- extract and run ----------------------------------------------------- */

static pid_t child;

static void forward(int sig) {
  if (child > 0) kill(child, sig);
}

static int extract_and_run(const char *self, off_t offset, char **argv) {
  char dir[PATH_MAX], apprun[PATH_MAX + 16];
  if (snprintf(dir, sizeof dir, "%s/.run_%s-XXXXXX", temp_base(), kName) >= (int)sizeof dir) return fail("TMPDIR");
  if (!mkdtemp(dir)) return fail("cannot make a temporary directory");
  if (!extract(self, offset, dir)) {
    remove_tree(dir);
    errno = EIO;
    return fail("cannot extract the image");
  }
  setenv("APPDIR", dir, 1);
  snprintf(apprun, sizeof apprun, "%s/AppRun", dir);
  child = fork();
  if (child < 0) { remove_tree(dir); return fail("fork"); }
  if (child == 0) {
    argv[0] = apprun;
    execv(apprun, argv);
    _exit(fail("cannot start AppRun"));
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = forward;
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGHUP, &action, NULL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  remove_tree(dir);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

/* ---- run from the cache ------------------------------------------------- */

/* The program's start report (after an update, the program that started
 * this one waits for it): the variable naming the pipe it writes to once
 * its window and start page are up. */
static const char kStartReport[] = "VANTAGLIDE_START_REPORT_FD";

/* The report pipe that the starting program passed on, or -1. */
static int inherited_report(void) {
  const char *value = getenv(kStartReport);
  if (!value) return -1;
  char *end;
  long fd = strtol(value, &end, 10);
  unsetenv(kStartReport);
  struct stat st;
  if (end == value || *end || fd <= 2 || fd > INT_MAX || fstat((int)fd, &st) != 0 || !S_ISFIFO(st.st_mode))
    return -1;
  fcntl((int)fd, F_SETFD, FD_CLOEXEC);
  return (int)fd;
}

/* How a program ended that did not start: the loader could not start it,
 * or it crashed (as it does on a library or data file gone bad). */
static bool failed_to_start(int status, bool reported) {
  if (reported) return false;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127;
  switch (WIFSIGNALED(status) ? WTERMSIG(status) : 0) {
    case SIGSEGV: case SIGBUS: case SIGILL: case SIGFPE: case SIGABRT: case SIGTRAP: case SIGSYS:
      return true;
    default:
      return false;
  }
}

/* Runs AppRun from the cache entry `entry` (locked, and kept by this
 * process alone: no program started from the tree, and no program those
 * start, holds the lock) and waits for the program's end, passing signals
 * and its start report on. Returns its exit status, or -1 when the loader
 * could not start it: the entry is then dropped and the caller runs the
 * image from the mount. */
static int run_from_cache(const char *appdir, int entry, const char *name, char **argv) {
  char apprun[PATH_MAX + 16], cache[PATH_MAX];
  snprintf(apprun, sizeof apprun, "%s/AppRun", appdir);
  if (!cache_path(cache, sizeof cache)) return -1;
  int report = inherited_report();
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) {
    if (report >= 0) close(report);
    return -1;
  }
  /* Forwarded to the program; held back until it exists, so that none
   * sent meanwhile is lost. */
  sigset_t forwarded, before;
  sigemptyset(&forwarded);
  sigaddset(&forwarded, SIGINT);
  sigaddset(&forwarded, SIGTERM);
  sigaddset(&forwarded, SIGHUP);
  sigaddset(&forwarded, SIGQUIT);
  sigprocmask(SIG_BLOCK, &forwarded, &before);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = forward;
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGHUP, &action, NULL);
  sigaction(SIGQUIT, &action, NULL);
  pid_t parent = getpid();
  child = fork();
  if (child != 0) sigprocmask(SIG_SETMASK, &before, NULL);
  if (child < 0) {
    if (report >= 0) close(report);
    close(started[0]);
    close(started[1]);
    return -1;
  }
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, NULL);
    /* Ends with the runtime, as it would if it were the runtime's own process. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    char value[16];
    snprintf(value, sizeof value, "%d", started[1]);
    fcntl(started[1], F_SETFD, 0);
    setenv(kStartReport, value, 1);
    setenv("APPDIR", appdir, 1);
    argv[0] = apprun;
    execv(apprun, argv);
    _exit(fail("cannot start AppRun"));
  }
  close(started[1]);
  /* The report's reader may be gone (the program that waited for it gave
   * up): that must not end this process, nor so the program. */
  struct sigaction ignore, pipe_before;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &pipe_before);

  int pidfd = (int)syscall(SYS_pidfd_open, child, 0);
  bool reported = false, ended = false;
  int status = 0;
  while (!ended) {
    struct pollfd fds[2] = {{started[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
    /* Without pidfd (kernels before 5.3) the child is looked at each second. */
    int n = poll(fds, 2, pidfd < 0 ? 1000 : -1);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && fds[0].revents) {
      char byte;
      ssize_t got = read(started[0], &byte, 1);
      if (got == 1 && !reported) {
        reported = true;
        if (report >= 0 && write(report, &byte, 1) < 0) {}
        if (report >= 0) close(report);
        report = -1;
      } else if (got == 0 || (got < 0 && errno != EINTR)) {
        close(started[0]);
        started[0] = -1;
      }
    }
    if (n == 0 || (n > 0 && fds[1].revents)) ended = waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  /* A report written just before the end still counts. */
  if (started[0] >= 0) {
    char byte;
    fcntl(started[0], F_SETFL, O_NONBLOCK);
    if (!reported && read(started[0], &byte, 1) == 1) {
      reported = true;
      if (report >= 0 && write(report, &byte, 1) < 0) {}
    }
    close(started[0]);
  }
  if (pidfd >= 0) close(pidfd);

  if (failed_to_start(status, reported)) {
    drop_entry(entry, cache, name);
    if (WIFEXITED(status)) {
      close(entry);
      fprintf(stderr, "%s AppImage: its copy in %s did not start; started from the image\n", kName, cache);
      if (report >= 0) {
        char value[16];
        snprintf(value, sizeof value, "%d", report);
        fcntl(report, F_SETFD, 0);
        setenv(kStartReport, value, 1);
      }
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      sigaction(SIGPIPE, &pipe_before, NULL);
      child = 0;
      return -1;
    }
  }
  if (report >= 0) close(report);
  close(entry);
  if (WIFSIGNALED(status)) {
    /* Ended the same way, for whoever waits for this process; without a
     * core file of the runtime's own. */
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(WTERMSIG(status), SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, WTERMSIG(status));
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

/* Descriptors of cache entries that an older runtime left open in the
 * program it started, and that this file's start inherited from it (the
 * relaunch after an update): closed, so that the old tree is not kept. */
static void close_inherited_entries(void) {
  char base[PATH_MAX], real[PATH_MAX];
  if (!cache_path(base, sizeof base)) return;
  bool resolved = realpath(base, real) != NULL;
  DIR *listing = opendir("/proc/self/fd");
  if (!listing) return;
  for (struct dirent *e; (e = readdir(listing)) != NULL;) {
    char *end;
    long fd = strtol(e->d_name, &end, 10);
    if (*end || end == e->d_name || fd <= 2 || fd == dirfd(listing)) continue;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%ld", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    size_t b = strlen(base), r = resolved ? strlen(real) : 0;
    if ((!strncmp(target, base, b) && target[b] == '/') || (resolved && !strncmp(target, real, r) && target[r] == '/'))
      close((int)fd);
  }
  closedir(listing);
}

int main(int argc, char **argv) {
  char self[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return fail("cannot find its own file");
  self[len] = '\0';
  off_t offset = image_offset(self);
  if (offset <= 0) {
    errno = ENOEXEC;
    return fail("no image found");
  }
  if (argc > 1 && !strcmp(argv[1], "--appimage-offset")) {
    printf("%lld\n", (long long)offset);
    return 0;
  }
  if (argc > 1 && !strcmp(argv[1], "--appimage-extract")) {
    errno = 0;
    if (!extract(self, offset, "squashfs-root")) {
      if (errno == 0) errno = EIO;
      return fail("cannot extract the image to squashfs-root");
    }
    return 0;
  }

  close_inherited_entries();
  char owd[PATH_MAX];
  if (getcwd(owd, sizeof owd)) setenv("OWD", owd, 1);
  setenv("APPIMAGE", self, 1);
  setenv("ARGV0", argv[0] ? argv[0] : "", 1);

  const char *wanted = getenv("APPIMAGE_EXTRACT_AND_RUN");
  if (wanted && wanted[0] == '1') return extract_and_run(self, offset, argv);

  char cached[PATH_MAX], name[kHashHexLength + 1];
  int entry = cached_appdir(self, cached, sizeof cached, name);
  if (entry >= 0) {
    clean_cache_in_background(entry);
    int status = run_from_cache(cached, entry, name, argv);
    if (status >= 0) return status;
  }

  char apprun[PATH_MAX + 16];
  char *dir = mount_image(self, offset, true);
  if (!dir) return extract_and_run(self, offset, argv);

  snprintf(apprun, sizeof apprun, "%s/AppRun", dir);
  setenv("APPDIR", dir, 1);
  argv[0] = apprun;
  execv(apprun, argv);
  return fail("cannot start AppRun");
}
