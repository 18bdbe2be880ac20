/*
 * Reads and writes small files as a unit, so callers get complete contents or a plain failure.
 */
#include "shell/small_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

namespace vantaglide::shell {

std::string program_cache_directory() { return std::string(g_get_user_cache_dir()) + "/vantaglide"; }

std::optional<std::string> read_small_file(const std::string& path, std::size_t largest, bool follow_links) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  ssize_t got = 0;
  // May overshoot by up to one buffer, which is how an oversized file is noticed: with `largest`
  // 10, an 11-byte file ends the loop at 11 and is refused below.
  while (text.size() <= largest) {
    got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  if (got < 0 || text.size() > largest) return std::nullopt;
  return text;
}

bool write_whole_file(const std::string& path, std::string_view text) {
  std::string part = path + ".XXXXXX";
  int fd = g_mkstemp_full(part.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t wrote = write(fd, text.data() + written, text.size() - written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    written += static_cast<std::size_t>(wrote);
  }
  // close comes first in the condition so that the descriptor is released even after a short
  // write, and its own error counts as a failed write.
  const bool whole = close(fd) == 0 && written == text.size();
  if (whole && rename(part.c_str(), path.c_str()) == 0) return true;
  unlink(part.c_str());
  return false;
}

}  // namespace vantaglide::shell
