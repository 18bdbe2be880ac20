// Test fixtures: the scripted HTTPS server (tests/support/tls_server.py) and
// tinyproxy, each run as a child process on 127.0.0.1, plus small helpers for
// temporary directories and environment variables.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantaglide::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as in the request line
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // arrival order
  std::string alpn;
  std::string handshake_error;  // set for connections that failed TLS

  // Every value of a header, case-insensitive name.
  std::vector<std::string> header_values(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TlsServer {
 public:
  struct Options {
    std::string cert_names = "DNS:localhost,IP:127.0.0.1";
    bool plain = false;  // plain HTTP instead of TLS
  };

  // Starts the server with {"/path": response, ...} (see tls_server.py) and
  // waits until it listens. Throws std::runtime_error when it cannot start.
  using Routes = std::map<std::string, nlohmann::json>;

  explicit TlsServer(Routes routes);
  TlsServer(Options options, Routes routes);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return port_; }
  // The test CA that signed the server certificate (PEM).
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  std::vector<RecordedRequest> requests() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool plain_ = false;
};

// tinyproxy on 127.0.0.1 with its own configuration and log.
class Tinyproxy {
 public:
  Tinyproxy();  // throws std::runtime_error when it cannot start
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int port() const { return port_; }
  std::string url() const;
  std::string log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 that refuses connections until the test process
// ends: bound and never listened on, so nothing else can take it meanwhile.
int closed_port();

}  // namespace vantaglide::test
