// vantaglide-release-verify --key <public key file> [--packages DIR]
//     [--previous DIR] [--current-version V] <manifest file or https URL>
//
// Checks a release as installed copies will see it and prints one line per
// platform entry. Exit status: 0 when every entry passes, 1 on any problem,
// 2 on a usage error.
#include "verify/release_check.hpp"
#include "verify/release_source.hpp"

#include "update/core/http_client.hpp"
#include "update/core/updater.hpp"
#include "update/check/url_template.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vantaglide;

constexpr std::string_view kUsage =
    "usage: vantaglide-release-verify --key PUBLIC_KEY [--packages DIR] [--previous DIR] [--current-version VERSION] "
    "MANIFEST_FILE_OR_HTTPS_URL\n";

struct Arguments {
  std::string key_file;
  std::optional<std::string> packages;
  std::optional<std::string> previous;
  std::optional<std::string> current_version;
  std::string source;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments args;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--key" && has_value) args.key_file = argv[++i];
    else if (arg == "--packages" && has_value) args.packages = argv[++i];
    else if (arg == "--current-version" && has_value) args.current_version = argv[++i];
    else if (arg == "--previous" && has_value) args.previous = argv[++i];
    else if (arg.starts_with("--")) return std::nullopt;
    else positional.push_back(arg);
  }
  if (args.key_file.empty() || positional.size() != 1) return std::nullopt;
  args.source = positional[0];
  return args;
}

// The program's `pubkey` setting: the base64 of the whole .pub file.
std::optional<std::string> pubkey_setting(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string value(encoded);
  g_free(encoded);
  return value;
}

int report(const std::vector<release::ReportLine>& lines) {
  int problems = 0;
  for (const auto& line : lines) {
    std::puts(line.text.c_str());
    if (!line.ok) ++problems;
  }
  return problems;
}

// Each kind of copy fills the endpoint template with its own bundle type, as
// the program does; copies that ask the same address are checked together.
int check_url(const update::Url& endpoint, release::CheckOptions options, const release::PackageSource& packages) {
  const std::string version = options.running ? options.running->to_string() : "0.0.0";
  std::vector<std::pair<std::string, std::vector<update::PackageKind>>> addresses;
  for (auto kind : options.kinds) {
    const std::string filled = update::fill_url_template(
        endpoint.href(),
        update::TemplateValues{version, "linux", std::string(update::kArch), std::string(update::bundle_type_name(kind))});
    auto same = std::find_if(addresses.begin(), addresses.end(), [&](const auto& a) { return a.first == filled; });
    if (same == addresses.end()) addresses.push_back({filled, {kind}});
    else same->second.push_back(kind);
  }

  int problems = 0;
  for (const auto& [address, kinds] : addresses) {
    std::printf("manifest %s\n", address.c_str());
    auto url = update::parse_url(address);
    if (!url) {
      std::printf("FAIL %s: %s\n", address.c_str(), url.error().message.c_str());
      ++problems;
      continue;
    }
    auto manifest = release::manifest_from_url(*url);
    if (!manifest) {
      std::printf("FAIL %s: %s\n", address.c_str(), manifest.error().message.c_str());
      ++problems;
      continue;
    }
    if (!*manifest) {
      std::printf("none %s: no release offered (204)\n", address.c_str());
      continue;
    }
    options.kinds = kinds;
    std::printf("version %s\n", (*manifest)->version.to_string().c_str());
    problems += report(release::check_release(**manifest, options, packages));
  }
  return problems;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_arguments(argc, argv);
  if (!args) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  release::CheckOptions options;
  const auto pubkey = pubkey_setting(args->key_file);
  if (!pubkey) {
    std::fprintf(stderr, "vantaglide-release-verify: cannot read public key %s\n", args->key_file.c_str());
    return 2;
  }
  options.pubkey_base64 = *pubkey;
  if (args->current_version) {
    auto running = update::parse_version(*args->current_version);
    if (!running) {
      std::fprintf(stderr, "vantaglide-release-verify: --current-version: %s\n", running.error().c_str());
      return 2;
    }
    options.running = *running;
  }
  if (args->previous) options.bases = release::bases_from_directory(*args->previous);
  update::ensure_trust_store_environment();
  const auto packages =
      args->packages ? release::packages_from_directory(*args->packages) : release::packages_from_network();

  int problems = 0;
  if (args->source.starts_with("https://") || args->source.starts_with("http://")) {
    auto endpoint = update::parse_url(args->source);
    if (!endpoint || endpoint->scheme != "https") {
      std::fprintf(stderr, "vantaglide-release-verify: the manifest address must be an https URL: %s\n",
                   args->source.c_str());
      return 2;
    }
    problems = check_url(*endpoint, options, packages);
  } else {
    auto manifest = release::manifest_from_file(args->source);
    std::printf("manifest %s\n", args->source.c_str());
    if (!manifest) {
      std::printf("FAIL %s: %s\n", args->source.c_str(), manifest.error().message.c_str());
      problems = 1;
    } else {
      std::printf("version %s\n", manifest->version.to_string().c_str());
      problems = report(release::check_release(*manifest, options, packages));
    }
  }
  std::printf("%s: %d problem%s\n", problems == 0 ? "release verified" : "release refused", problems,
              problems == 1 ? "" : "s");
  return problems == 0 ? 0 : 1;
}
