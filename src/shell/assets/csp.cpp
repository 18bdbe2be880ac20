/*
 * Produces an HTML page and its matching policy text in one pass. rewrite_csp turns the configured
 * policy into a directive map, swaps the nonce placeholders in the page for numbers from the nonce
 * source, adds those numbers and the configured hashes to the map, and writes the map out as
 * header text. Page and policy must travel together, because a nonce works only when both carry
 * the same number.
 */
#include "shell/assets/csp.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantaglide::shell {
namespace {

std::string_view trim(std::string_view text) {
  const char* spaces = " \t\n\r\f\v";
  auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(spaces);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The piece is added before the end test, so the text after the last separator counts too:
  // "a;b;" gives "a", "b" and "". Even empty text gives one piece, so words.front() in
  // parse_policy has something to return.
  while (true) {
    auto end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Replaces every placeholder with a fresh nonce; returns the nonces in order.
std::vector<std::uint64_t> replace_placeholders(std::string& html, std::string_view placeholder,
                                                const NonceSource& next_nonce) {
  std::vector<std::uint64_t> nonces;
  std::size_t at = 0;
  while ((at = html.find(placeholder, at)) != std::string::npos) {
    std::uint64_t nonce = next_nonce();
    std::string text = std::to_string(nonce);
    html.replace(at, placeholder.size(), text);
    // Searching resumes after the inserted digits, so new text is not scanned again. Each
    // occurrence draws its own nonce.
    at += text.size();
    nonces.push_back(nonce);
  }
  return nonces;
}

void add_sources(config::CspDirectives& directives, const std::string& directive,
                 const std::vector<std::uint64_t>& nonces, const std::vector<std::string>& hashes) {
  // With nothing to add, the directive stays as configured, or absent.
  if (nonces.empty() && hashes.empty()) return;
  auto& sources = directives[directive];
  // A script-src or style-src created here replaces default-src for its kind, so 'self' keeps
  // same-origin files loading. An empty list with nonces 5 and 9 becomes 'self' 'nonce-5'
  // 'nonce-9'.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  for (auto nonce : nonces) sources.push_back("'nonce-" + std::to_string(nonce) + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

config::CspDirectives parse_policy(const config::ContentSecurityPolicy& policy) {
  if (const auto* map = std::get_if<config::CspDirectives>(&policy)) return *map;
  config::CspDirectives directives;
  for (const auto& part : split(std::get<std::string>(policy), ';')) {
    std::string_view directive = trim(part);
    if (directive.empty()) continue;
    auto words = split(directive, ' ');
    std::string name = words.front();
    words.erase(words.begin());
    directives[name] = std::move(words);
  }
  return directives;
}

std::string serialize_policy(const config::CspDirectives& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

std::uint64_t random_nonce() {
  unsigned char bytes[8];
  std::size_t filled = 0;
  // getrandom may be interrupted by a signal, so the loop continues from the bytes already filled.
  // The device branch reads all eight afresh instead.
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // A kernel without getrandom: the device gives the same bytes.
      std::FILE* device = std::fopen("/dev/urandom", "rb");
      bool read = device && std::fread(bytes, 1, sizeof bytes, device) == sizeof bytes;
      if (device) std::fclose(device);
      if (!read) std::abort();  // no source of unpredictable nonces
      break;
    }
  }
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);  // native endianness
  return value;
}

RewrittenPage rewrite_csp(std::string html, const config::ContentSecurityPolicy& policy,
                          const config::DisableCspModification& disabled,
                          const std::vector<config::CspHash>& hashes, const NonceSource& next_nonce) {
  config::CspDirectives directives = parse_policy(policy);
  std::vector<std::string> script_hashes;
  std::vector<std::string> style_hashes;
  for (const auto& hash : hashes) {
    (hash.kind == config::CspHash::Kind::Script ? script_hashes : style_hashes).push_back(hash.value);
  }
  // A forbidden directive gains neither nonces nor hashes, and its placeholders stay in the page
  // unchanged.
  if (!disabled.forbids("script-src")) {
    add_sources(directives, "script-src", replace_placeholders(html, kScriptNoncePlaceholder, next_nonce),
                script_hashes);
  }
  if (!disabled.forbids("style-src")) {
    add_sources(directives, "style-src", replace_placeholders(html, kStyleNoncePlaceholder, next_nonce),
                style_hashes);
  }
  return {std::move(html), serialize_policy(directives)};
}

}  // namespace vantaglide::shell
