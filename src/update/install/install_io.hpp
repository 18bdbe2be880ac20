// Small checked wrappers over the POSIX calls the installer makes. Every
// failure becomes an I/O error whose text is the system's description
// followed by " (os error N)".
#pragma once

#include "update/core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace vantaglide::update {

// "<description> (os error <code>)", e.g. "No such file or directory (os error 2)".
Error os_error(int code);

// An owned file descriptor, closed on destruction unless released first.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the result (a failed close can mean lost data).
  Result<void> close();

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and EINTR.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

// Creates `path` (which must not exist) with mode 0666 reduced by the umask,
// writes `bytes`, flushes them to the disk and closes the file.
Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Flushes a directory's entries (a rename or a new file in it) to the disk.
Result<void> sync_directory(const std::filesystem::path& directory);

}  // namespace vantaglide::update
