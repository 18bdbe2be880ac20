// One AppImage update up to the verified image, with the update client's
// own code, by delta or by the whole image. Prints one JSON line:
//   bench_delta (--delta | --whole) <manifest url> <public key file> <running AppImage> <running version>
//               [--primed=MiB]
// Timed from asking for the manifest until the new image has verified;
// nothing is installed. The trust store comes from SSL_CERT_FILE. With
// --primed, the process first takes and frees that much memory in huge
// pages (see PRIMED_MIB in run.py), and its peak memory is counted from
// after that.
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "support/files.hpp"
#include "update/check/check.hpp"
#include "update/check/manifest.hpp"
#include "update/core/http_client.hpp"
#include "update/download/delta_update.hpp"
#include "update/download/download.hpp"
#include "update/download/package_memory.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace update = vantaglide::update;
using vantaglide::bench::base64;
using vantaglide::bench::read_file;

// VmHWM: the peak since the start, or since prime().
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void prime(std::size_t mib) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t size = mib << 20;
  void* map = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  auto* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(map) + kHuge - 1) & ~(kHuge - 1));
  madvise(aligned, size, MADV_HUGEPAGE);
  std::memset(aligned, 1, size);
  munmap(map, size + kHuge);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kPrimed = "--primed=";
  const bool primed = argc == 7 && std::string_view(argv[6]).starts_with(kPrimed);
  if ((argc != 6 && !primed) || (std::string_view(argv[1]) != "--delta" && std::string_view(argv[1]) != "--whole")) {
    std::fprintf(stderr,
                 "usage: %s (--delta | --whole) <manifest url> <public key file> <running AppImage> <version> "
                 "[--primed=MiB]\n",
                 argv[0]);
    return 2;
  }
  if (primed) prime(std::stoul(std::string(std::string_view(argv[6]).substr(kPrimed.size()))));
  const bool by_delta = std::string_view(argv[1]) == "--delta";
  auto url = update::parse_url(argv[2]);
  if (!url) return fail(url.error().message);
  const std::string pubkey = base64(read_file(argv[3]));

  const auto start = Clock::now();
  update::Request request{*url, {}, std::nullopt, std::nullopt, false};
  request.headers.add("accept", "application/json");
  auto response = update::fetch_all(request);
  if (!response) return fail(response.error().message);
  std::uint64_t transferred = response->body.size();
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(response->body.begin(), response->body.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  auto manifest = update::read_manifest(value);
  if (!manifest) return fail(manifest.error().message);
  auto entry = update::resolve_platform(*manifest, std::string("linux-x86_64"), std::nullopt);
  if (!entry) return fail(entry.error().message);

  update::UpdateRecord record;
  record.current_version = argv[5];
  record.version = manifest->version.to_string();
  record.download_url = entry->url;
  record.signature = entry->signature;
  record.deltas = entry->deltas;
  record.settings.pubkey = pubkey;
  record.install_path = argv[4];
  const auto count = [&](std::size_t n, std::optional<std::uint64_t>) { transferred += n; };

  std::size_t image_size = 0;
  if (by_delta) {
    auto image = update::rebuild_from_delta_or_error(record, count, update::package_memory_bound);
    if (!image) return fail("delta: " + image.error().message);
    image_size = image->bytes().size();
  } else {
    auto image = update::download(record, count, {});
    if (!image) return fail("whole: " + image.error().message);
    image_size = image->size();
  }
  const auto end = Clock::now();
  std::printf("%s\n", fmt::format(R"({{"image_bytes": {}, "transferred_bytes": {}, "total_s": {:.4f}, )"
                                  R"("peak_rss_kib": {}}})",
                                  image_size, transferred, std::chrono::duration<double>(end - start).count(),
                                  peak_rss_kib())
                          .c_str());
  return 0;
}
