// The HTTP client against a real HTTPS server on 127.0.0.1 with a test CA.
#include "update/core/http_client.hpp"

#include "update/support/tls_server.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace vantaglide::update {
namespace {

using test::ScopedEnv;
using test::TlsServer;
using nlohmann::json;

Url url_of(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string base64(std::string_view raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Every test trusts only the server's test CA and starts with no proxy set.
class HttpClient : public ::testing::Test {
 protected:
  void trust(const TlsServer& server) {
    cert_file_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", server.ca_file());
  }

  ScopedEnv cert_dir_{"SSL_CERT_DIR", "/nonexistent-cert-dir"};
  std::unique_ptr<ScopedEnv> cert_file_;
  ScopedEnv p1_{"HTTPS_PROXY", std::nullopt}, p2_{"https_proxy", std::nullopt},
      p3_{"HTTP_PROXY", std::nullopt}, p4_{"http_proxy", std::nullopt},
      p5_{"ALL_PROXY", std::nullopt}, p6_{"all_proxy", std::nullopt},
      p7_{"NO_PROXY", std::nullopt}, p8_{"no_proxy", std::nullopt};
};

TEST_F(HttpClient, SendsItsHeadersOverHttp11AndReadsTheResponse) {
  TlsServer server({{"/m", {{"status", 200},
                            {"headers", json::array({json::array({"X-Repeat", "one"}),
                                                     json::array({"Content-Type", "application/json"}),
                                                     json::array({"X-Repeat", "two"})})},
                            {"body", "{\"a\":1}"}}}});
  trust(server);
  Request request{url_of(server.url("/m?q={x}")), {{"accept", "application/json"}, {"X-Extra", "1"}}};
  auto response = fetch_all(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->head.reason, "OK");
  EXPECT_EQ(text_of(response->body), "{\"a\":1}");
  EXPECT_EQ(response->head.headers.all("x-repeat"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(response->head.headers.first("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(response->head.url.href(), server.url("/m?q={x}"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/m?q={x}");
  EXPECT_EQ(seen.alpn, "http/1.1");
  EXPECT_EQ(seen.header_values("accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen.header("user-agent"), std::string(kUserAgent));
  EXPECT_EQ(kUserAgent.size(), 27u);
  EXPECT_TRUE(kUserAgent.starts_with("glide-updater/"));
  EXPECT_EQ(seen.header("x-extra"), "1");
  EXPECT_FALSE(seen.header("accept-encoding")) << "no compression is asked for";
  EXPECT_FALSE(seen.header("authorization"));
}

TEST_F(HttpClient, DeliversTheBodyChunkByChunk) {
  std::string big(3 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  test::TempDir dir;
  std::ofstream(dir.path() / "big.bin", std::ios::binary) << big;
  TlsServer server({{"/big", {{"body_file", (dir.path() / "big.bin").string()}, {"chunked", true}}}});
  trust(server);
  std::string received;
  int chunks = 0, heads = 0;
  auto result = fetch(
      Request{url_of(server.url("/big"))},
      [&](const ResponseHead& head) {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_TRUE(received.empty());
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        ++chunks;
        received.append(chunk.begin(), chunk.end());
        return true;
      });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(heads, 1);
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(received, big);
}

TEST_F(HttpClient, StoppingAtTheHeadIsNotAnError) {
  TlsServer server({{"/x", {{"status", 404}, {"body", "not here"}}}});
  trust(server);
  bool body_seen = false;
  auto result = fetch(
      Request{url_of(server.url("/x"))}, [](const ResponseHead& head) { return head.status == 200; },
      [&](std::span<const std::uint8_t>) { return body_seen = true; });
  EXPECT_TRUE(result);
  EXPECT_FALSE(body_seen);
}

TEST_F(HttpClient, FollowsTenRedirectsButNotEleven) {
  TlsServer server({{"/ten", {{"redirect_chain", 10}, {"then", {{"body", "arrived"}}}}},
                    {"/eleven", {{"redirect_chain", 11}, {"status", 307}}}});
  trust(server);
  auto ten = fetch_all(Request{url_of(server.url("/ten"))});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(text_of(ten->body), "arrived");
  EXPECT_EQ(ten->head.url.href(), server.url("/ten?hop=10"));

  auto eleven = fetch_all(Request{url_of(server.url("/eleven"))});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, ErrorKind::Http);
  EXPECT_EQ(eleven.error().message,
            "error following redirect for url (" + server.url("/eleven?hop=10") + ")");
}

TEST_F(HttpClient, RefusesARedirectToAnotherScheme) {
  TlsServer server({{"/r", {{"redirect", "ftp://127.0.0.1/file"}}}});
  trust(server);
  auto result = fetch_all(Request{url_of(server.url("/r"))});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "error following redirect for url (" + server.url("/r") + ")");
}

TEST_F(HttpClient, SendsUserInfoAsBasicAuthentication) {
  TlsServer server({{"/auth", {{"body", "ok"}}}});
  trust(server);
  std::string with_credentials =
      "https://us%20er:p%40ss:w@127.0.0.1:" + std::to_string(server.port()) + "/auth";
  auto response = fetch_all(Request{url_of(with_credentials)});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.url.href(), server.url("/auth")) << "no user info in the response URL";
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/auth");
  EXPECT_EQ(requests[0].header("authorization"), "Basic " + base64("us er:p@ss:w"));
}

TEST_F(HttpClient, KeepsCredentialsOnTheSameOriginOnly) {
  TlsServer landing({{"/landing", {{"body", "ok"}}}});
  // 127.0.0.1 and localhost are different origins.
  const std::string away = "https://localhost:" + std::to_string(landing.port()) + "/landing";
  TlsServer first({{"/same", {{"redirect", "/here"}}}, {"/here", {{"body", "ok"}}},
                   {"/away", {{"redirect", away}}}});
  test::TempDir dir;
  const auto bundle = dir.path() / "bundle.pem";
  {
    std::ofstream out(bundle);
    out << std::ifstream(landing.ca_file()).rdbuf() << std::ifstream(first.ca_file()).rdbuf();
  }
  ScopedEnv file("SSL_CERT_FILE", bundle.string());
  const std::string origin = "https://u:p@127.0.0.1:" + std::to_string(first.port());

  auto same = fetch_all(Request{url_of(origin + "/same"), {{"Cookie", "c=1"}}});
  ASSERT_TRUE(same) << same.error().message;
  auto seen = first.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/here");
  EXPECT_EQ(seen[1].header("authorization"), "Basic " + base64("u:p"));
  EXPECT_EQ(seen[1].header("cookie"), "c=1");

  auto crossed = fetch_all(Request{url_of(origin + "/away"), {{"Cookie", "c=1"}, {"X-Kept", "1"}}});
  ASSERT_TRUE(crossed) << crossed.error().message;
  EXPECT_EQ(crossed->head.url.href(), away);
  auto there = landing.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0].header("authorization")) << "credentials must not follow to another origin";
  EXPECT_FALSE(there[0].header("cookie"));
  EXPECT_EQ(there[0].header("x-kept"), "1");
}

TEST_F(HttpClient, FailuresBeforeTheHeadAreSendErrors) {
  TlsServer server({{"/slow", {{"delay", 3}, {"body", "late"}}}});
  trust(server);
  const std::string closed = "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/x";
  struct Case {
    std::string name;
    Request request;
    std::string url_in_message;
  } cases[] = {
      {"nobody listens", Request{url_of(closed)}, closed},
      {"time limit", Request{url_of(server.url("/slow")), {}, std::chrono::milliseconds(400)},
       server.url("/slow")},
  };
  for (const auto& c : cases) {
    auto result = fetch_all(c.request);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, ErrorKind::Http) << c.name;
    EXPECT_EQ(result.error().message, "error sending request for url (" + c.url_in_message + ")") << c.name;
  }
}

TEST_F(HttpClient, FailuresWhileTheBodyArrivesAreBodyErrors) {
  std::string body(100000, 'b');
  TlsServer server({{"/cut", {{"body", body}, {"cut_after", 5000}}},
                    {"/stall", {{"body", body}, {"stall_after", 5000}, {"stall_seconds", 4}}}});
  trust(server);
  struct Case {
    std::string path;
    std::optional<std::chrono::milliseconds> timeout;
  } cases[] = {{"/cut", std::nullopt}, {"/stall", std::chrono::milliseconds(1500)}};
  for (const auto& c : cases) {
    std::size_t received = 0;
    bool head = false;
    auto result = fetch(
        Request{url_of(server.url(c.path)), {}, c.timeout},
        [&](const ResponseHead&) { return head = true; },
        [&](std::span<const std::uint8_t> chunk) {
          received += chunk.size();
          return true;
        });
    ASSERT_FALSE(result) << c.path;
    EXPECT_TRUE(head) << c.path;
    EXPECT_LT(received, body.size()) << c.path;
    EXPECT_EQ(result.error().message,
              "request or response body error for url (" + server.url(c.path) + ")");
  }
}

TEST_F(HttpClient, VerifiesTheCertificateAndTheHostName) {
  TlsServer server({{"/x", {{"body", "ok"}}}});
  TlsServer misnamed({.cert_names = "DNS:other.test"}, {{"/x", {{"body", "ok"}}}});
  {
    // The system store does not hold the test CA.
    ScopedEnv file("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
    auto result = fetch_all(Request{url_of(server.url("/x"))});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "error sending request for url (" + server.url("/x") + ")");
  }
  {
    ScopedEnv file("SSL_CERT_FILE", misnamed.ca_file());
    auto result = fetch_all(Request{url_of(misnamed.url("/x"))});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "error sending request for url (" + misnamed.url("/x") + ")");
  }
  for (const auto& r : server.requests()) EXPECT_TRUE(r.method.empty()) << "no request may get through";
}

TEST_F(HttpClient, ReadsTrustAnchorsFromCertificateDirectories) {
  TlsServer server({{"/x", {{"body", "ok"}}}});
  test::TempDir dir;
  // OpenSSL looks certificates up in directories by subject hash.
  std::string command = "openssl x509 -hash -noout -in " + server.ca_file();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char hash[64] = {};
  ASSERT_TRUE(fgets(hash, sizeof hash, pipe.get()));
  std::string name = std::string(hash).substr(0, 8) + ".0";
  std::filesystem::copy_file(server.ca_file(), dir.path() / name);

  ScopedEnv file("SSL_CERT_FILE", "");
  ScopedEnv dirs("SSL_CERT_DIR", "/nonexistent-a:" + dir.path().string());
  auto result = fetch_all(Request{url_of(server.url("/x"))});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(text_of(result->body), "ok");
}

TEST_F(HttpClient, FindsTheFirstCertificateOfABundleWhereverItStarts) {
  TlsServer server({{"/x", {{"body", "ok"}}}});
  std::string ca;
  {
    std::ifstream in(server.ca_file());
    ca.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  test::TempDir dir;
  // Text before the first certificate, as bundles with comments have: the
  // marker at the start, straddling the boundary of two 4 KiB reads, and
  // far into the file.
  for (std::size_t prefix : {std::size_t{0}, std::size_t{4096 - 10}, std::size_t{4096 * 3 + 5}, std::size_t{200000}}) {
    const auto bundle = dir.path() / ("bundle-" + std::to_string(prefix) + ".pem");
    std::ofstream(bundle) << std::string(prefix, '#') << "\n" << ca;
    ScopedEnv file("SSL_CERT_FILE", bundle.string());
    auto result = fetch_all(Request{url_of(server.url("/x"))});
    ASSERT_TRUE(result) << prefix << ": " << result.error().message;
    EXPECT_EQ(text_of(result->body), "ok") << prefix;
  }
}

TEST_F(HttpClient, TrustsTheUsersCertificateFileBesideTheSystemDirectory) {
  // The system directory is left to OpenSSL's lookups by hash; a file the
  // user names is still loaded.
  TlsServer server({{"/x", {{"body", "ok"}}}});
  ScopedEnv file("SSL_CERT_FILE", server.ca_file());
  ScopedEnv dirs("SSL_CERT_DIR", "/etc/ssl/certs");
  auto result = fetch_all(Request{url_of(server.url("/x"))});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(text_of(result->body), "ok");
}

TEST_F(HttpClient, WithoutAnyTrustAnchorTheClientCannotBeBuilt) {
  test::TempDir dir;
  std::ofstream(dir.path() / "empty.pem") << "no certificates here\n";
  for (std::string file : {std::string("/nonexistent.pem"), (dir.path() / "empty.pem").string(), std::string()}) {
    ScopedEnv f("SSL_CERT_FILE", file);
    auto result = fetch_all(Request{url_of("https://127.0.0.1:9/x")});
    ASSERT_FALSE(result) << file;
    EXPECT_EQ(result.error().message, "builder error") << file;
    EXPECT_TRUE(is_builder_error(result.error()));
  }
}

TEST_F(HttpClient, AnExplicitProxyOfAnUnknownKindCannotBeUsed) {
  Request request{url_of("https://127.0.0.1:9/x")};
  request.proxy = url_of("ftp://127.0.0.1:21");
  ScopedEnv f("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
  auto result = fetch_all(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "builder error");
}

TEST_F(HttpClient, EnsuresTrustStoreVariablesOnlyWhenUnset) {
  {
    ScopedEnv file("SSL_CERT_FILE", std::nullopt);
    ScopedEnv dir("SSL_CERT_DIR", "");
    ensure_trust_store_environment();
    EXPECT_EQ(read_environment("SSL_CERT_FILE"), "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(read_environment("SSL_CERT_DIR"), "") << "an empty value counts as set";
  }
  {
    ScopedEnv file("SSL_CERT_FILE", "/custom.pem");
    ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
    ensure_trust_store_environment();
    EXPECT_EQ(read_environment("SSL_CERT_FILE"), "/custom.pem");
    EXPECT_EQ(read_environment("SSL_CERT_DIR"), "/etc/ssl/certs");
  }
}

// Through tinyproxy: the CONNECT lines in its log show which requests it carried.
class HttpClientProxy : public HttpClient {};

TEST_F(HttpClientProxy, UsesTheProxyTheEnvironmentNames) {
  TlsServer server({{"/x", {{"body", "ok"}}}});
  trust(server);
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(server.port());
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    test::Tinyproxy proxy;
    ScopedEnv env(variable, proxy.url());
    auto result = fetch_all(Request{url_of(server.url("/x"))});
    ASSERT_TRUE(result) << variable << ": " << result.error().message;
    EXPECT_NE(proxy.log().find(connect), std::string::npos) << variable << " was not used";
  }
}

TEST_F(HttpClientProxy, GoesAroundTheProxyForNoProxyHostsAndTheNoProxyFlag) {
  TlsServer server({{"/x", {{"body", "ok"}}}});
  trust(server);
  test::Tinyproxy proxy;
  ScopedEnv env("HTTPS_PROXY", proxy.url());
  {
    ScopedEnv no_proxy("NO_PROXY", "example.com,127.0.0.1");
    auto result = fetch_all(Request{url_of(server.url("/x"))});
    ASSERT_TRUE(result) << result.error().message;
  }
  {
    ScopedEnv no_proxy("no_proxy", "127.0.0.1");
    auto result = fetch_all(Request{url_of(server.url("/x"))});
    ASSERT_TRUE(result) << result.error().message;
  }
  {
    Request request{url_of(server.url("/x"))};
    request.no_proxy = true;
    auto result = fetch_all(request);
    ASSERT_TRUE(result) << result.error().message;
  }
  EXPECT_EQ(proxy.log().find("CONNECT 127.0.0.1"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpClientProxy, AnExplicitProxyWinsOverTheEnvironment) {
  TlsServer server({{"/x", {{"body", "ok"}}}});
  trust(server);
  test::Tinyproxy proxy;
  ScopedEnv env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(test::closed_port()));
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  Request request{url_of(server.url("/x"))};
  request.proxy = url_of(proxy.url());
  auto result = fetch_all(request);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
}

TEST_F(HttpClientProxy, AnUnreachableProxyIsASendError) {
  TlsServer server({{"/x", {{"body", "ok"}}}});
  trust(server);
  ScopedEnv env("HTTPS_PROXY", "127.0.0.1:" + std::to_string(test::closed_port()));
  auto result = fetch_all(Request{url_of(server.url("/x"))});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "error sending request for url (" + server.url("/x") + ")");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vantaglide::update
