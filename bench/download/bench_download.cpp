// Downloads one package with the update client's own code and verifies it,
// as the update task does. Prints one JSON line with the timings:
//   bench_download <url> <signature file> <public key file>
// The trust store comes from SSL_CERT_FILE, as in the program.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <sodium.h>

#include "update/download.hpp"
#include "update/url.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace update = vantaglide::update;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <url> <signature file> <public key file>\n", argv[0]);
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

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s\n",
              fmt::format(R"({{"bytes": {}, "chunks": {}, "download_s": {:.4f}, "verify_s": {:.4f}, )"
                          R"("total_s": {:.4f}, "peak_rss_kib": {}}})",
                          package->size(), chunks, seconds(finished - start),
                          seconds(end - finished), seconds(end - start), usage.ru_maxrss)
                  .c_str());
  return 0;
}
