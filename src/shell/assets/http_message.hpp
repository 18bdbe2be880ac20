// Requests and responses under the shell's own URL schemes, as plain data:
// built and read anywhere (often on a worker), exchanged with WebKit only on
// the GUI thread (scheme_request.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantaglide::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The largest request body read from a page. Every body a page sends here
// is a bridge call, answered from its name and headers; the bridge's own
// bound on a call's text is the same 16 MiB. Past it nothing is read.
inline constexpr std::size_t kMaxRequestBodyBytes = std::size_t{16} << 20;

struct SchemeRequest {
  std::string uri;
  std::string method = "GET";
  HeaderList headers;
  std::vector<std::uint8_t> body;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // in the order they were added
  std::vector<std::uint8_t> body;
};

// First value of `name`, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// Whether the record can stand for an HTTP request: an absolute URI with a
// scheme, a token as method, token header names and header values without
// line breaks or NUL.
bool is_valid_request(const SchemeRequest& request);

// True when every byte is visible ASCII (32..126) or TAB.
bool is_visible_ascii(std::string_view text);

std::string ascii_lower(std::string_view text);

}  // namespace vantaglide::shell
