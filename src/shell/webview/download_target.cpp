/*
 * Chooses the downloads folder and carries a download from a hidden partial file to its final
 * name. create_partial_file reserves a unique path, and publish_partial_file later moves that file
 * to the first free numbered name without replacing an existing file. When publishing fails the
 * partial file is left in place, and discard_partial_file removes it together with the engine's
 * work file beside it.
 */
#include "shell/webview/download_target.hpp"

#include "shell/webview/download_name.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantaglide::shell::webview {
namespace {

namespace fs = std::filesystem;

// Enough for any folder a user keeps; past it a download fails instead of
// probing forever.
constexpr unsigned kMaxNumberedNames = 10000;

std::string error_text(int error) { return std::generic_category().message(error); }

// Taken sends publish_partial_file on to the next number, while Failed ends its search with the
// text for `error`.
enum class Moved { Done, Taken, Failed };

// rename(2) that refuses to replace: atomically, where the file system
// supports it, else by a hard link, else by claiming the name with an
// exclusive create and moving onto that claim of our own.
Moved move_no_replace(const fs::path& from, const fs::path& to, int& error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Moved::Done;
  error = errno;
  if (error == EEXIST) return Moved::Taken;
  // These three codes mean that the kernel or file system lacks the no-replace rename, so another
  // method may still work. Other errors would only recur.
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return Moved::Failed;

  // link also fails with EEXIST on an existing name, so nothing is replaced. Both names refer to
  // the same file until the partial one is unlinked.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return Moved::Done;
  }
  error = errno;
  if (error == EEXIST) return Moved::Taken;
  if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return Moved::Failed;

  // Last resort for file systems without hard links: O_EXCL lets only one creator win the name,
  // and the rename below then replaces just that empty file.
  int claim = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (claim < 0) {
    error = errno;
    return error == EEXIST ? Moved::Taken : Moved::Failed;
  }
  close(claim);
  if (rename(from.c_str(), to.c_str()) == 0) return Moved::Done;
  error = errno;
  // Without this an empty file would stay behind under the download's name. errno is saved first
  // because unlink may change it.
  unlink(to.c_str());
  return Moved::Failed;
}

fs::path work_file_of(const fs::path& partial) { return fs::path(partial.string() + std::string(kEngineWorkSuffix)); }

}  // namespace

fs::path downloads_folder(const char* special, const fs::path& home) {
  if (special && *special) {
    fs::path folder(special);
    std::error_code ignored;
    // Normalizing keeps a trailing slash, so "/home/a/" matches "/home/a" only through the second
    // comparison. equivalent also sees through links; when it fails, say because the folder does
    // not exist, it returns false and the folder counts as distinct from home.
    bool is_home = folder.lexically_normal() == home.lexically_normal() ||
                   folder.lexically_normal() == (home / "").lexically_normal() ||
                   fs::equivalent(folder, home, ignored);
    if (folder.is_absolute() && !is_home) return folder;
  }
  return home / "Downloads";
}

fs::path downloads_folder() {
  return downloads_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), fs::path(g_get_home_dir()));
}

std::expected<PartialFile, std::string> create_partial_file(const fs::path& folder, std::string_view name) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected("cannot create the folder " + folder.string() + ": " + made.message());

  // For "a.csv" the template is ".a.csv.XXXXXX.part": the leading dot hides the file, and GLib
  // fills in the X's although they are not at the end.
  std::string path = (folder / ("." + std::string(name) + ".XXXXXX.part")).string();
  // O_CREAT | O_EXCL with a random name and the user's usual permissions
  // (0666 less the umask), unlike mkstemp's 0600.
  int fd = g_mkstemp_full(path.data(), O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    return std::unexpected("cannot create a file in " + folder.string() + ": " + error_text(error));
  }
  close(fd);
  return PartialFile{fs::path(path)};
}

std::expected<fs::path, std::string> publish_partial_file(const PartialFile& partial, const fs::path& folder,
                                                          std::string_view name) {
  // With "a.csv" and "a (1).csv" present, numbers 0 and 1 come back Taken and 2 yields "a
  // (2).csv". Trying the move itself, rather than testing for existence first, leaves no gap in
  // which another program could take the name.
  for (unsigned number = 0; number < kMaxNumberedNames; ++number) {
    fs::path target = folder / numbered_download_name(name, number);
    int error = 0;
    switch (move_no_replace(partial.path, target, error)) {
      case Moved::Done:
        // The work file may not exist, so the result of unlink is ignored.
        unlink(work_file_of(partial.path).c_str());
        return target;
      case Moved::Taken:
        continue;
      case Moved::Failed:
        return std::unexpected("cannot save " + target.string() + ": " + error_text(error));
    }
  }
  return std::unexpected("cannot save " + std::string(name) + " in " + folder.string() + ": no free name");
}

void discard_partial_file(const PartialFile& partial) {
  unlink(partial.path.c_str());
  unlink(work_file_of(partial.path).c_str());
}

}  // namespace vantaglide::shell::webview
