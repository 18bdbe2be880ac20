/*
 * Runs the test servers as child processes and talks to them through files in a temporary
 * directory. Each constructor writes a configuration, spawns the child and polls a file until the
 * child reports that it is ready; later calls read the child's log back. A destructor stops its
 * child first, and only then does the directory member go away with the files. A constructor that
 * throws gets no destructor call, so it has to stop or reap its child itself.
 */
#include "update/support/tls_server.hpp"

#include "update/core/headers.hpp"

#include <fmt/format.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Children get the environment as it is at spawn time, including changes a live ScopedEnv has
// made.
extern char** environ;

namespace vantaglide::test {
namespace {

namespace fs = std::filesystem;

// A missing file reads as empty text, which lets callers poll a log before the child has created
// it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The argv pointers borrow from args, which outlives the call. posix_spawnp searches PATH and
// returns the error number itself, hence strerror(rc) and not errno.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", args[0], std::strerror(rc)));
  return pid;
}

// Asks with SIGTERM, waits about 2 seconds (100 x 20 ms), then kills and reaps. The guard matters
// because kill treats 0 and negative ids as process groups or as every process it may signal.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A true result has also reaped the child, so the pid may be reused and must not be signalled
// afterwards.
bool exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// Only a hint: the socket is closed again before the caller starts its server, so another process
// can still take the port.
bool can_bind(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (update::header_name_equals(n, name)) values.push_back(v);
  }
  return values;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto values = header_values(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "vg-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before setenv or unsetenv can invalidate the pointer; old_ stays empty if the variable
  // was unset, which differs from an empty value.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

TlsServer::TlsServer(Routes routes) : TlsServer(Options{}, std::move(routes)) {}

TlsServer::TlsServer(Options options, Routes routes) {
  fs::path config = dir_.path() / "routes.json";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the child starts.
  std::ofstream(config) << nlohmann::json{{"routes", nlohmann::json(routes)}}.dump();
  fs::path port_file = dir_.path() / "port";
  std::vector<std::string> args = {
      VG_PYTHON, std::string(VG_SOURCE_DIR) + "/tests/support/tls_server.py",
      "--config", config.string(), "--port-file", port_file.string(),
      "--ca-file", ca_file(), "--log-file", (dir_.path() / "requests.log").string(),
      "--cert-names", options.cert_names};
  plain_ = options.plain;
  if (plain_) args.push_back("--plain");
  pid_ = spawn(args);
  // The port file is the ready signal, awaited for about 30 seconds (600 x 50 ms).
  for (int i = 0; i < 600; ++i) {
    if (fs::exists(port_file)) {
      port_ = std::stoi(read_file(port_file));
      return;
    }
    if (exited(pid_)) {
      pid_ = -1;
      throw std::runtime_error("the test TLS server exited at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop(pid_);
  throw std::runtime_error("the test TLS server did not start in time");
}

TlsServer::~TlsServer() { stop(pid_); }

std::string TlsServer::url(std::string_view path, std::string_view host) const {
  return fmt::format("http{}://{}:{}{}", plain_ ? "" : "s", host, port_, path);
}

// Parses the whole log anew on each call, one JSON object per line, so the result covers only what
// the server has written so far.
std::vector<RecordedRequest> TlsServer::requests() const {
  std::vector<RecordedRequest> result;
  std::istringstream lines(read_file(dir_.path() / "requests.log"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    auto entry = nlohmann::json::parse(line);
    RecordedRequest r;
    r.method = entry.value("method", "");
    r.target = entry.value("target", "");
    r.path = entry.value("path", "");
    r.query = entry.value("query", "");
    r.handshake_error = entry.value("handshake_error", "");
    // A null or absent alpn leaves the field empty; converting null to a string would throw.
    if (entry.contains("alpn") && entry["alpn"].is_string()) r.alpn = entry["alpn"];
    if (entry.contains("headers")) {
      for (const auto& h : entry["headers"]) r.headers.emplace_back(h[0], h[1]);
    }
    result.push_back(std::move(r));
  }
  return result;
}

Tinyproxy::Tinyproxy() {
  // tinyproxy cannot listen on port 0: try the free ports of the test range
  // until one instance says it accepts connections (tests may run in parallel).
  const fs::path log_file = dir_.path() / "tinyproxy.log";
  const fs::path config = dir_.path() / "tinyproxy.conf";
  for (int candidate = 21050; candidate <= 21069; ++candidate) {
    if (!can_bind(candidate)) continue;
    std::error_code ec;
    // A log left by an earlier candidate could already say "Accepting connections" and make this
    // one look ready.
    fs::remove(log_file, ec);
    std::ofstream(config) << fmt::format(
        "Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
        "LogFile \"{}\"\nAllow 127.0.0.1\n",
        candidate, log_file.string());
    // -d keeps tinyproxy in the foreground, so this pid is the proxy itself and stop reaches it.
    pid_t pid = spawn({"tinyproxy", "-d", "-c", config.string()});
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      if ((gone = exited(pid))) break;
      if (read_file(log_file).find("Accepting connections") != std::string::npos) {
        pid_ = pid;
        port_ = candidate;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // A child that exited was already reaped in the loop; one still silent after about 5 seconds
    // is stopped before the next port is tried.
    if (!gone) stop(pid);
  }
  throw std::runtime_error("tinyproxy did not start on any port of 21050-21069");
}

Tinyproxy::~Tinyproxy() { stop(pid_); }

std::string Tinyproxy::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string Tinyproxy::log() const { return read_file(dir_.path() / "tinyproxy.log"); }

int closed_port() {
  // The descriptor stays open for the rest of the process on purpose.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot hold a closed port on 127.0.0.1");
  }
  return ntohs(addr.sin_port);
}

}  // namespace vantaglide::test
