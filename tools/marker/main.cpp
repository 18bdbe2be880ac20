// marker <executable> <CODE>
//
// Rewrites the three letters after the package-kind prefix in a finished
// executable, e.g. "marker vantaglide RPM". The file must hold the marker
// (prefix, three printable characters, a terminating zero) exactly once. The new file replaces the old one in a single rename and
// keeps its permission bits.
#include "build_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "marker: %s\n", message.c_str());
  return 1;
}

bool valid_code(const std::string& code) {
  if (code.size() != 3) return false;
  for (char c : code) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: marker <executable> <CODE>");
  const std::string path = argv[1];
  const std::string code = argv[2];
  if (!valid_code(code)) return fail("the code must be three printable ASCII characters: " + code);

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path + ": " + std::strerror(errno));
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string data = buffer.str();

  const std::string prefix(vantaglide::build::kPackageKindPrefix);
  std::size_t found = std::string::npos;
  int count = 0;
  for (std::size_t at = data.find(prefix); at != std::string::npos; at = data.find(prefix, at + 1)) {
    const std::size_t end = at + prefix.size() + 3;
    if (end >= data.size() || data[end] != '\0' || !valid_code(data.substr(at + prefix.size(), 3))) continue;
    found = at;
    ++count;
  }
  if (count == 0) return fail("no package-kind marker in " + path);
  if (count > 1) return fail(std::to_string(count) + " package-kind markers in " + path + "; expected exactly one");
  data.replace(found + prefix.size(), 3, code);

  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fail("cannot stat " + path + ": " + std::strerror(errno));
  std::string temp = path + ".marker-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return fail("cannot create a file next to " + path + ": " + std::strerror(errno));
  bool ok = write_all(fd, data) && fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temp.c_str());
    return fail("cannot replace " + path + ": " + std::strerror(error));
  }
  return 0;
}
