/*
 * Takes over a pipe descriptor whose number arrives in an environment variable, and later sends
 * one byte through it. The caller owns the descriptor from the first call until the second closes
 * it.
 */
#include "update/relaunch/start_report.hpp"

#include "update/relaunch/start_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vantaglide::update {

std::optional<int> take_start_report() {
  const char* value = std::getenv(kStartReportVariable);
  if (!value) return std::nullopt;
  const std::string_view text(value);
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  ::unsetenv(kStartReportVariable);
  // from_chars stops at the first character it cannot use: "7x" gives 7 but leaves end short of
  // the text. Numbers 0 to 2 are the standard streams.
  if (error != std::errc() || end != text.data() + text.size() || fd <= STDERR_FILENO) return std::nullopt;

  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return std::nullopt;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
  return fd;
}

void send_start_report(int fd) {
  const char byte = 1;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace vantaglide::update
