// Downloads one package with the update client's own code and verifies it,
// as the update task does. Prints one JSON line with the timings:
//   bench_download <url> <signature file> <public key file>
//   bench_download --verify <package file> <signature file> <public key file>
// The second form only times the verification of a package read from disk.
// The trust store comes from SSL_CERT_FILE, as in the program.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <sodium.h>

#include "support/files.hpp"
#include "update/download/download.hpp"
#include "update/download/minisign.hpp"
#include "update/core/url.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace update = vantaglide::update;
using vantaglide::bench::base64;
using vantaglide::bench::read_file;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int verify_only(const char* package_file, const char* signature_file, const char* key_file) {
  const std::string bytes = read_file(package_file);
  const std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size());
  const std::string signature = base64(read_file(signature_file));
  const std::string key = base64(read_file(key_file));
  const auto start = Clock::now();
  const auto verified = update::verify_signature(package, signature, key);
  const auto end = Clock::now();
  if (!verified) {
    std::fprintf(stderr, "%s\n", verified.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", fmt::format(R"({{"bytes": {}, "verify_s": {:.4f}, "peak_rss_kib": {}}})",
                                  bytes.size(), seconds(end - start), peak_rss_kib())
                          .c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--verify") {
    return verify_only(argv[2], argv[3], argv[4]);
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s <url> <signature file> <public key file>\n"
                 "       %s --verify <package file> <signature file> <public key file>\n",
                 argv[0], argv[0]);
    return 2;
  }
  auto url = update::parse_url(argv[1]);
  if (!url) {
    std::fprintf(stderr, "%s\n", url.error().message.c_str());
    return 2;
  }
  update::UpdateRecord record;
  record.download_url = *url;
  record.signature = base64(read_file(argv[2]));
  record.settings.pubkey = base64(read_file(argv[3]));

  std::size_t chunks = 0;
  Clock::time_point finished;
  const auto start = Clock::now();
  const auto package = update::download(
      record, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; },
      [&] { finished = Clock::now(); });
  const auto end = Clock::now();
  if (!package) {
    std::fprintf(stderr, "%s\n", package.error().message.c_str());
    return 1;
  }

  std::printf("%s\n",
              fmt::format(R"({{"bytes": {}, "chunks": {}, "download_s": {:.4f}, "verify_s": {:.4f}, )"
                          R"("total_s": {:.4f}, "peak_rss_kib": {}}})",
                          package->size(), chunks, seconds(finished - start),
                          seconds(end - finished), seconds(end - start), peak_rss_kib())
                  .c_str());
  return 0;
}
