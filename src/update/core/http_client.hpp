// The update client's one HTTP client (libcurl underneath).
//
// Every request gets a client of its own: HTTP/1.1 only (ALPN offers only
// http/1.1), TLS 1.2 or 1.3 verified against the trust store named by
// SSL_CERT_FILE and SSL_CERT_DIR, certificate and host-name checks always on,
// at most 10 redirects, user info sent as basic authentication, no
// compression, proxies as chosen below.
#pragma once

#include "update/core/error.hpp"
#include "update/core/headers.hpp"
#include "update/core/url.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

// "glide-updater/<version>": the product token sent as `user-agent`.
extern const std::string_view kUserAgent;

inline constexpr int kMaxRedirects = 10;

struct Request {
  Url url;  // user info, if any, goes out as basic authentication
  Headers headers;
  // Total time limit, from connecting until the body has been read.
  std::optional<std::chrono::milliseconds> timeout;
  // Explicit proxy for every scheme (http, https, socks4/4a/5/5h).
  std::optional<Url> proxy;
  // No proxy at all, not even one from the environment.
  bool no_proxy = false;
  // Without either, the proxy variables apply; when none of HTTP_PROXY,
  // HTTPS_PROXY and ALL_PROXY (either case) is set, the desktop's settings
  // do, asked of GIO's proxy resolver for each address (desktop_proxy*).
  // NO_PROXY applies to both.
  // A redirect from https to any other scheme fails the request with
  // "error following redirect for url (U)", U the refused address.
  bool https_redirects_only = false;
};

struct ResponseHead {
  long status = 0;
  std::string reason;  // as the server sent it
  Url url;             // after redirects, without user info
  Headers headers;     // raw values in arrival order
};

// Return false to stop the transfer; fetch() then returns success.
using HeadHandler = std::function<bool(const ResponseHead&)>;
using ChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;

// Sends a GET request and streams the response: `on_head` once when the final
// (non-redirect) head has arrived, then `on_chunk` for every body chunk as it
// arrives. Errors (ErrorKind::Http):
//   "builder error"                          the client cannot be made (bad
//                                            proxy URL, no trust anchor at all)
//   "error sending request for url (U)"      no response head (DNS, connect,
//                                            TLS, time limit, proxy)
//   "error following redirect for url (U)"   an 11th redirect, or a redirect
//                                            to a scheme other than http(s)
//   "request or response body error for url (U)"  failure after the head
// U is the URL of the request concerned, without user info.
Result<void> fetch(const Request& request, const HeadHandler& on_head,
                   const ChunkHandler& on_chunk);

struct Response {
  ResponseHead head;
  std::vector<std::uint8_t> body;
};

// True for "builder error": the client could not be made at all.
bool is_builder_error(const Error& error);

// fetch() reading the whole body into memory.
Result<Response> fetch_all(const Request& request);

// For the release check: sets SSL_CERT_FILE to
// "/etc/ssl/certs/ca-certificates.crt" and SSL_CERT_DIR to "/etc/ssl/certs"
// when they are not set at all (an empty value counts as set). The change is
// made under the lock every environment read of the update client takes;
// the application calls this once at start-up, before other threads run, so
// the later call from the check finds nothing to change.
void ensure_trust_store_environment();

// getenv() under the same lock.
std::optional<std::string> read_environment(const char* name);

}  // namespace vantaglide::update
