// Shared helpers of the installer tests: scratch directories on a chosen file
// system, files, environment overrides and gzip-compressed tar archives made
// with libarchive's writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantaglide::test::install {

namespace fs = std::filesystem;

// A directory under `base` (default /tmp), removed with its contents.
class Scratch {
 public:
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable string
  // that ends in them. A failure is recorded with ADD_FAILURE because the ASSERT macros return
  // from the function, which a constructor does not allow.
  explicit Scratch(const fs::path& base = "/tmp") {
    std::string pattern = (base / "vg-install-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp in " << base << " failed";
    path_ = pattern;
  }
  ~Scratch() {
    // The error_code overload reports a failed removal through its argument, so that no
    // filesystem_error leaves the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets an environment variable for the lifetime of the object, or unsets it when the value is
// nullopt, and then restores what was there. The environment belongs to the whole process, so
// nested objects for one name must end in reverse order of creation, as block scope ensures.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv runs, since the pointer from getenv may not survive a
    // change. An empty old_ means the variable was not set, which differs from set to "", and
    // makes the destructor unset it.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Whole files in one read: the crash tests compare megabytes many times, and
// a byte-by-byte read of them is slow under the sanitizers.
inline std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives "", the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

inline void write_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the permissions change. Setting them explicitly gives the exact mode whatever the umask, also
  // on a file that already existed.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(),
                                                              static_cast<std::streamsize>(content.size()));
  fs::permissions(path, static_cast<fs::perms>(mode));
}

inline mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644. After a failed stat the zeroed struct makes this 0.
  return info.st_mode & 07777;
}

// Lists the names directly inside `dir`, not those in its subdirectories. They are sorted because
// directory order is unspecified; a directory that cannot be opened gives an empty list.
inline std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// One archive member. `content` is used only for regular files; make_tar_gz stores other types
// with size 0. The fixed default mtime keeps the entry headers from depending on the clock.
struct TarEntry {
  std::string path;
  std::string content;
  mode_t mode = 0644;
  std::time_t mtime = 1'600'000'000;
  unsigned type = AE_IFREG;
};

enum class TarFormat { Pax, Gnu };

// A gzip-compressed tar archive holding `entries` in order.
inline std::vector<std::uint8_t> make_tar_gz(const std::vector<TarEntry>& entries,
                                             TarFormat format = TarFormat::Pax) {
  std::vector<std::uint8_t> out(1 << 20);
  for (;;) {
    // Each pass writes the whole archive anew with a fresh writer, because the memory writer works
    // on a buffer of fixed size and the resize below may move it.
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    if (format == TarFormat::Gnu) archive_write_set_format_gnutar(writer);
    else archive_write_set_format_pax_restricted(writer);
    std::size_t used = 0;
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& e : entries) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.path.c_str());
      archive_entry_set_filetype(entry, e.type);
      archive_entry_set_perm(entry, e.mode);
      archive_entry_set_mtime(entry, e.mtime, 0);
      // The size goes into the header, so it must be set before the header is written and must
      // equal the bytes that follow.
      archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
      archive_write_header(writer, entry);
      if (e.type == AE_IFREG) archive_write_data(writer, e.content.data(), e.content.size());
      archive_entry_free(entry);
    }
    // Closing flushes the end of the archive and the gzip stream, so `used` is the final length
    // only after this call. The writer is freed on both outcomes.
    int closed = archive_write_close(writer);
    archive_write_free(writer);
    if (closed == ARCHIVE_OK) {
      out.resize(used);
      return out;
    }
    // The buffer grows from 1 MiB to 4 MiB, then 16 MiB, until the archive fits.
    out.resize(out.size() * 4);  // did not fit
  }
}

}  // namespace vantaglide::test::install
