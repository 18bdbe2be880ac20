// The custom proxy of a web view's data manager.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vantaglide::shell::webview {

// "http://host:port" or "socks5://host:port" for a configured http or
// socks5 proxy address; other kinds, and addresses without host or port,
// are refused.
std::expected<std::string, std::string> proxy_uri(std::string_view configured);

}  // namespace vantaglide::shell::webview
