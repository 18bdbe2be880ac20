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
 * is closed. */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 32
#include <ll.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

static struct fuse_lowlevel_ops image_ops(void) {
  struct fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = sqfs_ll_op_getattr;
  ops.opendir = sqfs_ll_op_opendir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.lookup = sqfs_ll_op_lookup;
  ops.open = sqfs_ll_op_open;
  ops.create = sqfs_ll_op_create;
  ops.release = sqfs_ll_op_release;
  ops.read = sqfs_ll_op_read;
  ops.readlink = sqfs_ll_op_readlink;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.forget = sqfs_ll_op_forget;
  ops.statfs = stfs_ll_op_statfs;
  return ops;
}

/* The mount's server, in the child. Tells `ready` once the image is mounted,
 * then serves it; when process `app` has exited the mount is detached (once)
 * and served until the kernel closes the connection. */
static int serve(const char *self, off_t offset, const char *mountpoint, int ready, pid_t app) {
  int pidfd = (int)syscall(SYS_pidfd_open, app, 0);
  if (getppid() != app) return 1;
  sqfs_ll *ll = sqfs_ll_open(self, (size_t)offset);
  if (!ll) return 1;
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

  int fd = fuse_session_fd(ch.session);
  struct fuse_buf buf = {0};
  bool detached = false;
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {detached ? -1 : pidfd, POLLIN, 0}};
    /* Without pidfd (kernels before 5.3) the parent is looked at each second. */
    int n = poll(fds, 2, (!detached && pidfd < 0) ? 1000 : -1);
    if (n < 0 && errno != EINTR) break;
    if (!detached && ((pidfd >= 0 && fds[1].revents) || (pidfd < 0 && getppid() != app))) {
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
  fuse_session_destroy(ch.session);
  return 0;
}

/* Mounts the image and returns its directory, or NULL when FUSE is not usable. */
static char *mount_image(const char *self, off_t offset) {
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
    _exit(serve(self, offset, dir, ready[1], app));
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

  char owd[PATH_MAX];
  if (getcwd(owd, sizeof owd)) setenv("OWD", owd, 1);
  setenv("APPIMAGE", self, 1);
  setenv("ARGV0", argv[0] ? argv[0] : "", 1);

  const char *wanted = getenv("APPIMAGE_EXTRACT_AND_RUN");
  char *dir = (wanted && wanted[0] == '1') ? NULL : mount_image(self, offset);
  if (!dir) return extract_and_run(self, offset, argv);

  char apprun[PATH_MAX + 16];
  snprintf(apprun, sizeof apprun, "%s/AppRun", dir);
  setenv("APPDIR", dir, 1);
  argv[0] = apprun;
  execv(apprun, argv);
  return fail("cannot start AppRun");
}
