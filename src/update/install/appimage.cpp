#include "update/install/appimage.hpp"

#include "update/install/appimage_archive.hpp"
#include "update/install/install_io.hpp"
#include "update/install/package_format.hpp"
#include "update/install/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantaglide::update {
namespace {

constexpr std::size_t kWriteChunk = 1 << 20;

void step(const FileStepHook& hook, std::string_view name) {
  if (hook) hook(name);
}

Result<struct stat> stat_path(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error(errno));
  return info;
}

// The first candidate directory on the install path's file system, private
// (0700) and locked from its first moment. Directories made on other file
// systems are removed again.
Result<TempDir> make_private_dir(dev_t install_device,
                                 const std::vector<std::optional<std::filesystem::path>>& locations,
                                 const FileStepHook& hook) {
  for (const auto& location : locations) {
    if (!location) continue;
    step(hook, "mkdir");
    auto created = create_update_dir(*location, kAppImageDirPrefix);
    if (!created) return std::unexpected(created.error());
    TempDir dir(std::move(*created));
    auto info = stat_path(dir.path());
    if (!info) return std::unexpected(info.error());
    if (info->st_dev != install_device) {
      step(hook, "rmdir");
      continue;  // `dir` removes itself
    }
    return dir;
  }
  return fail(ErrorKind::TempDirNotOnSameMountPoint,
              "temp directory is not on the same mount point as the AppImage");
}

// Keeps the installed file reachable under the backup name: a hard link where
// the file system has them, else a copy.
Result<void> keep_backup(const std::filesystem::path& install_path, const std::filesystem::path& backup,
                         const FileStepHook& hook) {
  step(hook, "link-backup");
  if (::link(install_path.c_str(), backup.c_str()) == 0) return {};
  step(hook, "copy-backup");
  std::error_code error;
  if (!std::filesystem::copy_file(install_path, backup, error)) return std::unexpected(os_error(error.value()));
  return {};
}

Result<void> write_chunks(int fd, std::span<const std::uint8_t> bytes, const FileStepHook& hook) {
  while (!bytes.empty()) {
    auto chunk = bytes.first(std::min(bytes.size(), kWriteChunk));
    step(hook, "write");
    if (auto written = write_all(fd, chunk); !written) return written;
    bytes = bytes.subspan(chunk.size());
  }
  return {};
}

// Writes the new program to `staged`: complete, flushed, with its final
// permission bits and times.
Result<void> write_staged(std::span<const std::uint8_t> package, const std::filesystem::path& staged,
                          const std::filesystem::path& install_path, mode_t installed_mode,
                          const FileStepHook& hook) {
  step(hook, "create");
  UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(os_error(errno));

  if (is_gzip_archive(package)) {
    step(hook, "unpack");
    auto entry = extract_appimage_entry(package, fd.get(), install_path);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) {
      return fail(ErrorKind::AppImageNotInArchive, "binary for the current target not found in the archive");
    }
    step(hook, "chmod");
    if (::fchmod(fd.get(), (*entry)->mode) != 0) return std::unexpected(os_error(errno));
    const timespec times[2] = {(*entry)->mtime, (*entry)->mtime};
    step(hook, "set-times");
    if (::futimens(fd.get(), times) != 0) return std::unexpected(os_error(errno));
  } else {
    if (auto written = write_chunks(fd.get(), package, hook); !written) return written;
    step(hook, "chmod");
    if (::fchmod(fd.get(), installed_mode) != 0) return std::unexpected(os_error(errno));
  }

  step(hook, "fsync");
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error(errno));
  step(hook, "close");
  return fd.close();
}

// Marks a private directory whose old file could not be put back. The mark
// is what keeps it: an empty file costs no space on a full disk. Its text
// tells a person what to do; writing it is best effort.
void mark_kept(const std::filesystem::path& dir, const std::filesystem::path& install_path) {
  const auto marker = dir / kAppImageKeptMarkerName;
  UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  const std::string text = "The update could not put the previous version back. It is " +
                           std::string(kAppImageBackupName) + " in this directory; move it to " +
                           install_path.string() + " to use it again.\n";
  (void)write_all(fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  (void)::fsync(fd.get());
}

}  // namespace

Result<void> replace_appimage(std::span<const std::uint8_t> package, const std::filesystem::path& install_path,
                              const std::vector<std::optional<std::filesystem::path>>& locations,
                              const FileStepHook& before_step, KeptAppImage* keep) {
  auto installed = stat_path(install_path);
  if (!installed) return std::unexpected(installed.error());

  auto dir = make_private_dir(installed->st_dev, locations, before_step);
  if (!dir) return std::unexpected(dir.error());

  // Read again: the permission bits the new file takes over.
  auto current = stat_path(install_path);
  if (!current) return std::unexpected(current.error());
  const mode_t installed_mode = current->st_mode & 07777;

  const auto backup = dir->path() / kAppImageBackupName;
  if (auto kept = keep_backup(install_path, backup, before_step); !kept) return kept;

  const auto staged = dir->path() / kAppImageStagedName;
  if (auto written = write_staged(package, staged, install_path, installed_mode, before_step); !written) {
    return written;
  }

  // The one step that changes the install path, atomically.
  step(before_step, "rename");
  if (::rename(staged.c_str(), install_path.c_str()) != 0) return std::unexpected(os_error(errno));

  // The new version is in place from here on: a directory that cannot be
  // synced leaves the rename to the file system's own write-back, and the
  // install still counts as done (the task restarts into it).
  step(before_step, "fsync-dir");
  auto parent = install_path.parent_path();
  (void)sync_directory(parent.empty() ? "." : parent);

  if (keep) {
    *keep = KeptAppImage(std::move(*dir), install_path);
    return {};
  }
  step(before_step, "remove-dir");
  dir->remove();
  return {};
}

Result<void> KeptAppImage::restore() {
  if (!dir_) return std::unexpected(os_error(ENOENT));
  if (::rename(backup_.c_str(), install_path_.c_str()) != 0) {
    const int error = errno;
    mark_kept(dir_.path(), install_path_);
    (void)sync_directory(dir_.path());
    dir_.release();
    return std::unexpected(os_error(error));
  }
  auto parent = install_path_.parent_path();
  (void)sync_directory(parent.empty() ? "." : parent);
  dir_.remove();
  return {};
}

}  // namespace vantaglide::update
