/*
 * Performs HTTP GET requests through libcurl and follows redirects itself. fetch turns the request
 * into a Hop and loops: choose_proxy picks the route, exchange runs one transfer on a fresh
 * handle, and the outcome either ends the call or rewrites the Hop for the next address. During a
 * transfer libcurl calls on_header_line and on_body, which record their progress in a
 * TransferState and pass the final head and body chunks to the caller's handlers. The trust store
 * is worked out once per fetch, the proxy anew for each hop.
 */
#include "update/core/http_client.hpp"

#include "update/core/desktop_proxy.hpp"
#include "update/core/desktop_proxy_lookup.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace vantaglide::update {

// 27 characters, like the product tokens the update server has always seen.
const std::string_view kUserAgent = "glide-updater/2.1.0-glide.1";

namespace {

// Used both by trust_store and by ensure_trust_store_environment, so filling in the unset
// variables does not change which certificates are looked for.
constexpr const char* kDefaultCertFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kDefaultCertDir = "/etc/ssl/certs";

// Guards the process environment for read_environment and ensure_trust_store_environment. It is
// not recursive, so code that holds it must call getenv directly.
std::mutex& environment_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::unexpected<Error> http_error(std::string message) {
  return fail(ErrorKind::Http, std::move(message));
}
// is_builder_error recognises this failure by its exact text, so the two strings must change
// together.
std::unexpected<Error> builder_error() { return http_error("builder error"); }

// Strips the user info first, so a password in the URL cannot end up in an error message.
std::string for_url(std::string_view what, const Url& url) {
  return fmt::format("{} for url ({})", what, url.without_credentials().href());
}

// Global initialisation has to finish before the first handle is made, and concurrent fetch calls
// may get here together; call_once makes the later ones wait for the first.
void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- trust store -------------------------------------------------------------

struct TrustStore {
  std::optional<std::string> file;
  std::optional<std::string> dirs;  // colon-separated, as OpenSSL reads it
};

// Reads only as far as the first certificate marker: a bundle that holds
// certificates says so on its first lines, and the TLS library reads the
// file itself afterwards.
bool file_has_certificate(const std::string& path) {
  static constexpr std::string_view kMarkers[] = {"-----BEGIN CERTIFICATE-----",
                                                  "-----BEGIN TRUSTED CERTIFICATE-----"};
  // The longer marker has 35 characters, so at most 34 of them can sit at the end of one read with
  // the rest still to come. Keeping 40 bytes is enough to join the halves.
  constexpr std::size_t kKeep = 40;  // longer than a marker: one may straddle two reads
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string window;
  char buffer[4096];
  // The last, short read sets the fail bit but still delivers bytes; testing gcount keeps that
  // tail from being skipped.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    window.append(buffer, static_cast<std::size_t>(in.gcount()));
    for (auto marker : kMarkers) {
      if (window.find(marker) != std::string::npos) return true;
    }
    if (window.size() > kKeep) window.erase(0, window.size() - kKeep);
  }
  return false;
}

// A name OpenSSL gives a certificate in a hashed directory: eight hex digits
// of the subject hash, a dot, a sequence number.
bool is_hash_name(std::string_view name) {
  // "0a1b2c3d.0" passes: the first dot is at index 8 and a digit follows. "0a1b2c3d." fails
  // because nothing follows the dot, and upper-case hex digits are refused.
  const std::size_t dot = name.find('.');
  if (dot != 8 || dot + 1 == name.size()) return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, hex) && std::all_of(name.begin() + 9, name.end(), digit);
}

enum class DirectoryKind { Unusable, Plain, Hashed };

// Stops at the first hash name it meets. An empty or unreadable directory is Unusable, while a
// listing that breaks off part-way counts as Plain, which keeps the directory in use without
// letting it stand in for the bundle.
DirectoryKind directory_kind(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return DirectoryKind::Unusable;
  std::filesystem::directory_iterator it(path, ec), end;
  if (ec || it == end) return DirectoryKind::Unusable;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_hash_name(it->path().filename().native())) return DirectoryKind::Hashed;
  }
  return DirectoryKind::Plain;
}

bool is_system_bundle(const std::string& file) {
  std::error_code ec;
  // The string comparison settles the usual case without touching the disk; equivalent also
  // recognises the bundle through a symbolic link or another spelling. A lookup error counts as a
  // different file.
  return file == kDefaultCertFile || std::filesystem::equivalent(file, kDefaultCertFile, ec);
}

// The PEM file of SSL_CERT_FILE and the directories of SSL_CERT_DIR that can
// be used; empty when no trust anchor at all can be loaded.
//
// The system bundle is left out when the system directory is hashed: the
// distribution writes both from the same set of certificates, and OpenSSL
// reads only the one certificate it looks up by hash from the directory,
// where it would parse every certificate of the bundle first. Any other
// file is used as given.
TrustStore trust_store() {
  TrustStore store;
  // The default applies only when the variable is unset. A variable set to an empty string yields
  // one empty piece below and therefore no directory.
  std::string dirs = read_environment("SSL_CERT_DIR").value_or(kDefaultCertDir);
  std::string usable;
  bool system_directory_hashed = false;
  std::size_t start = 0;
  // The bound includes dirs.size() so that an empty list or a trailing colon still produces its
  // last, empty piece, which is then skipped. After the final piece start becomes size + 1 and the
  // loop ends.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    const DirectoryKind kind = dir.empty() ? DirectoryKind::Unusable : directory_kind(dir);
    if (kind != DirectoryKind::Unusable) usable += (usable.empty() ? "" : ":") + dir;
    std::error_code ec;
    // Only the system's own hashed directory can replace the system bundle; a hashed directory
    // elsewhere may hold quite different certificates.
    if (kind == DirectoryKind::Hashed && std::filesystem::equivalent(dir, kDefaultCertDir, ec)) {
      system_directory_hashed = true;
    }
    start = end + 1;
  }
  if (!usable.empty()) store.dirs = usable;
  std::string file = read_environment("SSL_CERT_FILE").value_or(kDefaultCertFile);
  const bool served_by_directory = system_directory_hashed && is_system_bundle(file);
  if (!file.empty() && !served_by_directory && file_has_certificate(file)) store.file = file;
  return store;
}

// --- proxies -------------------------------------------------------------------

struct ProxyChoice {
  std::string proxy;     // "" for none
  std::string no_proxy;  // curl's no-proxy list
};

bool is_proxy_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

// The order of the names is their precedence. An empty value counts as unset and the search goes
// on to the next name.
std::optional<std::string> first_environment(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = read_environment(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// An environment proxy value as a URL; "host:port" means http. Unusable
// values are ignored, as if the variable were not set.
std::optional<std::string> environment_proxy_url(const std::string& value) {
  // Without the added scheme, a value such as "proxy:3128" could be read as a URL whose scheme is
  // "proxy".
  std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
  auto url = parse_url(text);
  if (!url || !is_proxy_scheme(url->scheme) || !url->host || url->host->empty()) return std::nullopt;
  return url->href();
}

// Precedence runs from the request's no_proxy, through its explicit proxy, to the environment and
// last the desktop. An unusable explicit proxy is an error, whereas an unusable environment value
// leaves the choice empty.
Result<ProxyChoice> choose_proxy(const Request& request, const Url& target) {
  if (request.no_proxy) return ProxyChoice{};
  if (request.proxy) {
    const Url& proxy = *request.proxy;
    if (!is_proxy_scheme(proxy.scheme) || !proxy.host || proxy.host->empty()) return builder_error();
    // The empty exclusion list makes an explicit proxy apply to every host, whatever NO_PROXY
    // says.
    return ProxyChoice{proxy.href(), ""};
  }
  // The variable for the target's scheme wins over ALL_PROXY. If only HTTPS_PROXY is set and the
  // target is http, no proxy is used and the desktop is not asked, because the environment does
  // name a proxy.
  std::optional<std::string> value;
  if (target.scheme == "https") value = first_environment({"HTTPS_PROXY", "https_proxy"});
  else value = first_environment({"HTTP_PROXY", "http_proxy"});
  if (!value) value = first_environment({"ALL_PROXY", "all_proxy"});
  ProxyChoice choice;
  if (value) {
    if (auto url = environment_proxy_url(*value)) choice.proxy = *url;
  } else if (!first_environment({"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"})) {
    // The environment names no proxy at all: the desktop's settings, which
    // the web view follows, decide. A program started from the desktop's
    // menu rarely has the variables. NO_PROXY below still applies.
    const auto answer = ask_desktop_proxy_resolver(target);
    choice.proxy = curl_proxy_from_answer(answer);
  }
  choice.no_proxy = first_environment({"NO_PROXY", "no_proxy"}).value_or("");
  return choice;
}

// --- one request ------------------------------------------------------------

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Credentials {
  std::string username;
  std::string password;
};

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// What one exchange with one server ended in.
struct Exchange {
  // Stopped means a handler returned false, which fetch reports as success. Redirect and
  // BadRedirect both come with location filled in; BadRedirect marks a target whose scheme is
  // neither http nor https.
  enum class Outcome { Finished, Stopped, Redirect, BadRedirect, Failed } outcome = Outcome::Finished;
  bool head_seen = false;
  std::optional<Url> location;
};

// Shared between exchange and the libcurl callbacks. The pointers are borrowed, so what they refer
// to must outlive curl_easy_perform. abort marks a transfer that a callback ended itself, which
// tells it apart from an error libcurl found.
struct TransferState {
  CURL* handle = nullptr;
  const Url* url = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  ResponseHead head;
  Exchange exchange;
  bool abort = false;
};

std::string trim(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                         text[end - 1] == '\n')) {
    --end;
  }
  return std::string(text.substr(start, end - start));
}

// The response head is complete: decide between following a redirect and
// handing the head to the caller.
bool head_complete(TransferState& state, long status) {
  state.head.status = status;
  state.head.url = state.url->without_credentials();
  if (status >= 100 && status < 200) {
    state.head = ResponseHead{};  // an interim response; the real one follows
    return true;
  }
  if (is_redirect_status(status)) {
    if (auto location = state.head.headers.first("location")) {
      // The current URL serves as the base, so a relative location such as "/v2/app" resolves
      // against the server that sent it.
      auto next = parse_url(*location, state.url);
      if (next) {
        bool http = next->scheme == "http" || next->scheme == "https";
        state.exchange.outcome = http ? Exchange::Outcome::Redirect : Exchange::Outcome::BadRedirect;
        state.exchange.location = std::move(*next);
        state.abort = true;
        return false;
      }
    }
  }
  // Set before the handler runs, so that a handler that throws is reported as a failure after the
  // head and not as a request that got no answer.
  state.exchange.head_seen = true;
  if (!(*state.on_head)(state.head)) {
    state.exchange.outcome = Exchange::Outcome::Stopped;
    state.abort = true;
    return false;
  }
  return true;
}

// Nothing may unwind through libcurl's frames: a callback that throws (a
// buffer that cannot grow any more, std::bad_alloc) ends the transfer as
// a failed one.
size_t fail_transfer(TransferState& state) {
  state.exchange.outcome = Exchange::Outcome::Failed;
  state.abort = true;
  return 0;
}

size_t read_header_line(TransferState& state, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A status line: a new response begins (after an interim one).
    state.head = ResponseHead{};
    // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason is "Not Found". A
    // status line without a second space leaves the reason empty.
    std::size_t first_space = line.find(' ');
    std::size_t second_space =
        first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (second_space != std::string_view::npos) state.head.reason = trim(line.substr(second_space + 1));
    return line.size();
  }
  // The blank line closes the head. The status comes from libcurl, which has already parsed the
  // status line, rather than from a second parse here.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
    return head_complete(state, status) ? line.size() : 0;
  }
  std::size_t colon = line.find(':');
  // Lines without a colon are passed over and still reported as consumed, since any smaller count
  // would end the transfer.
  if (colon != std::string_view::npos) {
    state.head.headers.add(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return line.size();
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  try {
    return read_header_line(state, std::string_view(data, size * count));
  } catch (...) {
    return fail_transfer(state);
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  const size_t length = size * count;
  if (state.abort) return 0;
  if (length == 0) return 0;
  try {
    // The span points into libcurl's buffer and holds only during the call; a handler that needs
    // the bytes later must copy them.
    if (!(*state.on_chunk)(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
      state.exchange.outcome = Exchange::Outcome::Stopped;
      state.abort = true;
      return 0;
    }
  } catch (...) {
    return fail_transfer(state);
  }
  return length;
}

struct Hop {
  Url url;  // without user info
  std::optional<Credentials> credentials;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  ProxyChoice proxy;
  TrustStore trust;
};

// Sets every option of one request on a fresh handle; false when libcurl
// refuses one (the client cannot be built).
bool configure(CURL* handle, const Hop& hop, const std::string& target, curl_slist* header_list,
               TransferState& state) {
  auto ok = [](CURLcode code) { return code == CURLE_OK; };
  // A null path is passed on purpose: it replaces the location libcurl was built with, so only
  // what trust_store chose is loaded.
  const char* cafile = hop.trust.file ? hop.trust.file->c_str() : nullptr;
  const char* capath = hop.trust.dirs ? hop.trust.dirs->c_str() : nullptr;
  // The chain stops at the first refused option. The empty proxy and no-proxy strings matter too:
  // they keep libcurl from consulting the environment itself. CONNECT headers are suppressed
  // because a proxy's own 200 reply would otherwise look like the final head. The header list and
  // state are not copied by libcurl and must stay alive until the transfer ends.
  bool good =
      ok(curl_easy_setopt(handle, CURLOPT_URL, target.c_str())) &&
      ok(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https")) &&
      ok(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L)) &&
      ok(curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L)) &&
      ok(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L)) &&
      ok(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))) &&
      ok(curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))) &&
      ok(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L)) &&
      ok(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L)) &&
      ok(curl_easy_setopt(handle, CURLOPT_CAINFO, cafile)) &&
      ok(curl_easy_setopt(handle, CURLOPT_CAPATH, capath)) &&
      ok(curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, cafile)) &&
      ok(curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, capath)) &&
      ok(curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L)) &&
      ok(curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L)) &&
      ok(curl_easy_setopt(handle, CURLOPT_PROXY, hop.proxy.proxy.c_str())) &&
      ok(curl_easy_setopt(handle, CURLOPT_NOPROXY, hop.proxy.no_proxy.c_str())) &&
      ok(curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)) &&
      ok(curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(kUserAgent).c_str())) &&
      ok(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list)) &&
      ok(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line)) &&
      ok(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state)) &&
      ok(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body)) &&
      ok(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state));
  if (good && hop.credentials) {
    good = ok(curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC))) &&
           ok(curl_easy_setopt(handle, CURLOPT_USERNAME, hop.credentials->username.c_str())) &&
           ok(curl_easy_setopt(handle, CURLOPT_PASSWORD, hop.credentials->password.c_str()));
  }
  if (good && hop.timeout) {
    // libcurl takes 0 as no time limit, so the value is held at 1 millisecond or more.
    long ms = std::max<long>(1, static_cast<long>(hop.timeout->count()));
    good = ok(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, ms));
  }
  return good;
}

// One request to one server on a client of its own.
Result<Exchange> exchange(const Hop& hop, const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return builder_error();

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& field : hop.headers.fields()) {
    // "name;" is how libcurl sends a header with an empty value.
    std::string line = field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
    // On failure the old list is untouched and still owned by header_list. On success the returned
    // head is usually the same pointer, so ownership is released before the reset; otherwise the
    // reset would free the list it has just taken.
    curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
    if (appended == nullptr) return builder_error();
    (void)header_list.release();
    header_list.reset(appended);
  }

  // Only the copy sent to the server loses its fragment; hop.url keeps it for the response head
  // and for messages.
  Url target_url = hop.url;
  target_url.fragment.reset();
  const std::string target = target_url.href();
  TransferState state;
  state.handle = handle.get();
  state.url = &hop.url;
  state.on_head = &on_head;
  state.on_chunk = &on_chunk;
  if (!configure(handle.get(), hop, target, header_list.get(), state)) return builder_error();

  CURLcode code = curl_easy_perform(handle.get());
  // abort is tested before the curl code because a callback that stops the transfer also makes
  // curl_easy_perform return an error. The outcome the callback recorded must win over that code.
  Exchange result = std::move(state.exchange);
  if (state.abort) return result;  // stopped on purpose: redirect or caller
  if (code != CURLE_OK) {
    result.outcome = Exchange::Outcome::Failed;
    return result;
  }
  if (!result.head_seen) {
    // No final head reached the callback (e.g. an empty reply).
    result.outcome = Exchange::Outcome::Failed;
    return result;
  }
  result.outcome = Exchange::Outcome::Finished;
  return result;
}

// libcurl takes the name and password as plain text, so URL escapes are undone here: "a%40b"
// becomes "a@b".
std::optional<Credentials> credentials_of(const Url& url) {
  if (!url.has_credentials()) return std::nullopt;
  return Credentials{percent_decode(url.username), percent_decode(url.password)};
}

// Builds a new list instead of erasing in place; the remaining fields keep their order and their
// duplicates.
void drop_sensitive_headers(Headers& headers) {
  Headers kept;
  for (const auto& field : headers.fields()) {
    if (header_name_equals(field.name, "authorization") || header_name_equals(field.name, "cookie") ||
        header_name_equals(field.name, "cookie2") ||
        header_name_equals(field.name, "proxy-authorization") ||
        header_name_equals(field.name, "www-authenticate")) {
      continue;
    }
    kept.add(field.name, field.value);
  }
  headers = std::move(kept);
}

}  // namespace

std::optional<std::string> read_environment(const char* name) {
  std::lock_guard lock(environment_mutex());
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // The copy is made while the lock is held, since a later setenv may invalidate the pointer
  // getenv returned.
  return std::string(value);
}

void ensure_trust_store_environment() {
  std::lock_guard lock(environment_mutex());
  if (std::getenv("SSL_CERT_FILE") == nullptr) setenv("SSL_CERT_FILE", kDefaultCertFile, 0);
  if (std::getenv("SSL_CERT_DIR") == nullptr) setenv("SSL_CERT_DIR", kDefaultCertDir, 0);
}

}  // namespace vantaglide::update

namespace vantaglide::update {

Result<void> fetch(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  curl_global();
  using Clock = std::chrono::steady_clock;
  // One deadline covers all hops. Without a timeout the value is simply the present moment and is
  // not consulted.
  const Clock::time_point deadline = Clock::now() + request.timeout.value_or(std::chrono::milliseconds(0));

  Hop hop;
  hop.url = request.url.without_credentials();
  hop.credentials = credentials_of(request.url);
  hop.headers = request.headers;
  hop.trust = trust_store();
  // With neither a file nor a directory no server could be verified, so the request fails before
  // anything is sent, even for an http address.
  if (!hop.trust.file && !hop.trust.dirs) return builder_error();

  for (int redirects = 0;; ++redirects) {
    // Chosen again for each hop, because a redirect can change the scheme and host the choice
    // depends on.
    auto proxy = choose_proxy(request, hop.url);
    if (!proxy) return std::unexpected(proxy.error());
    hop.proxy = std::move(*proxy);
    if (request.timeout) {
      // Measured after the proxy lookup, so its time counts as well. With a 30 second limit and 4
      // seconds spent on the first hop, the second gets at most 26.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return http_error(for_url("error sending request", hop.url));
      hop.timeout = left;
    }

    auto result = exchange(hop, on_head, on_chunk);
    if (!result) return std::unexpected(result.error());
    switch (result->outcome) {
      case Exchange::Outcome::Finished:
      case Exchange::Outcome::Stopped:
        return {};
      case Exchange::Outcome::Failed:
        return http_error(for_url(result->head_seen ? "request or response body error"
                                                    : "error sending request",
                                  hop.url));
      case Exchange::Outcome::BadRedirect:
        return http_error(for_url("error following redirect", hop.url));
      case Exchange::Outcome::Redirect:
        break;
    }
    // redirects counts those already followed: values 0 to 9 let another through, and at 10 the
    // eleventh is refused.
    if (redirects == kMaxRedirects) return http_error(for_url("error following redirect", hop.url));
    Url next = std::move(*result->location);
    if (request.https_redirects_only && hop.url.scheme == "https" && next.scheme != "https") {
      return http_error(for_url("error following redirect", next));
    }
    // Credentials and cookies never travel to another origin.
    if (!same_origin(hop.url, next)) {
      drop_sensitive_headers(hop.headers);
      hop.credentials.reset();
    }
    // Runs after the reset above, so user info written in the new address survives a change of
    // origin. On the same origin, an address without user info keeps the earlier credentials.
    if (auto credentials = credentials_of(next)) hop.credentials = std::move(credentials);
    hop.url = next.without_credentials();
  }
}

bool is_builder_error(const Error& error) {
  return error.kind == ErrorKind::Http && error.message == "builder error";
}

// Any final status counts as success here, a 404 included, so callers must look at head.status.
// The body has no size limit; running out of memory while it grows is caught in on_body and comes
// back as a body error.
Result<Response> fetch_all(const Request& request) {
  Response response;
  auto result = fetch(
      request,
      [&](const ResponseHead& head) {
        response.head = head;
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        response.body.insert(response.body.end(), chunk.begin(), chunk.end());
        return true;
      });
  if (!result) return std::unexpected(result.error());
  return response;
}

}  // namespace vantaglide::update
