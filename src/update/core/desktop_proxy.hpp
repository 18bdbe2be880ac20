// The desktop's proxy for an update request: what GIO's proxy resolver
// (glib-networking: GNOME's settings, libproxy elsewhere) answers for the
// address, turned into a proxy for libcurl. The web view reaches its server
// through the same settings, so the updater follows them when the
// environment names no proxy. Pure logic.
#pragma once

#include <span>
#include <string>

namespace vantaglide::update {

// The resolver's answer, proxy addresses in order of preference
// ("direct://" for none), as libcurl's proxy string: "" for a direct
// connection, else "<scheme>://[<user info>@]<host>:<port>". The first
// entry that can be used decides; entries of other kinds are passed over,
// and an answer with none that can be used means direct. A SOCKS 5 proxy
// (the resolver's "socks" or "socks5") resolves host names itself, as
// GIO's own connections through it do.
std::string curl_proxy_from_answer(std::span<const std::string> answer);

}  // namespace vantaglide::update
