// The updater settings reader, its validation and the start-up initialisation.
#include "update/core/settings.hpp"

#include <gtest/gtest.h>

namespace vantaglide::update {
namespace {

using Json = nlohmann::ordered_json;

// Throws on malformed JSON, so a slip in a test's own text ends that test instead of reaching the
// settings reader.
Json parse(std::string_view text) { return Json::parse(text); }

// Mixes both spellings of the keys, with hyphens and in camel case, and adds unknown keys at both
// levels, which are ignored rather than refused.
TEST(UpdaterSettings, ReadsEveryKeyAndAlias) {
  auto settings = read_updater_settings(parse(R"({
    "endpoints": ["HTTPS://Releases.Example.com/updater/{{target}}-{{arch}}.json?v={{current_version}}"],
    "pubkey": "KEY",
    "windows": {"install-mode": "quiet", "installer-args": ["/S", "/D=x"], "other": 1},
    "dangerous-insecure-transport-protocol": true,
    "dangerousAcceptInvalidCerts": true,
    "dangerous-accept-invalid-hostnames": false,
    "unknown": {"ignored": true}
  })"));
  ASSERT_TRUE(settings) << settings.error().message;
  ASSERT_EQ(settings->endpoints.size(), 1u);
  // The endpoint has been through a URL parser: scheme and host are in small letters, and braces
  // are percent-encoded in the path but left alone in the query. A placeholder therefore has two
  // spellings in href(), `%7B%7Btarget%7D%7D` before the question mark and `{{current_version}}`
  // after it, and code that fills them in must know both.
  EXPECT_EQ(settings->endpoints[0].href(),
            "https://releases.example.com/updater/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json?v={{current_version}}");
  EXPECT_EQ(settings->pubkey, "KEY");
  ASSERT_TRUE(settings->windows);
  EXPECT_EQ(settings->windows->install_mode, InstallMode::Quiet);
  EXPECT_EQ(settings->windows->installer_args, (std::vector<std::string>{"/S", "/D=x"}));
  EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
  EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
}

// Only `pubkey` is required. A null `windows` counts as no section at all, whereas `{}` makes a
// section filled with the defaults, passive mode and no arguments.
TEST(UpdaterSettings, DefaultsAndNullWindows) {
  for (auto text : {R"({"pubkey": "K"})", R"({"pubkey": "K", "windows": null})"}) {
    auto settings = read_updater_settings(parse(text));
    ASSERT_TRUE(settings) << text;
    EXPECT_TRUE(settings->endpoints.empty());
    EXPECT_FALSE(settings->windows);
    EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
    EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
    EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
  }
  auto windows = read_updater_settings(parse(R"({"pubkey": "K", "windows": {}})"));
  // The order matters: the result has to hold settings before its optional section can be looked
  // at.
  ASSERT_TRUE(windows && windows->windows);
  EXPECT_EQ(windows->windows->install_mode, InstallMode::Passive);
  EXPECT_TRUE(windows->windows->installer_args.empty());
}

// Type errors name the value found and the type wanted, so 5 is an integer and 1.5 a floating
// point. The two spellings of a key fill one field: giving both is a duplicate even with equal
// values, as with the two empty argument lists, and the message uses the camel case name. A bad
// endpoint is reported in the URL parser's words.
TEST(UpdaterSettings, RejectsWithTheReadersMessages) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"endpoints": []})", "missing field `pubkey`"},
      {R"({})", "missing field `pubkey`"},
      {R"(null)", "invalid type: null, expected a map"},
      {R"([])", "invalid type: sequence, expected a map"},
      {R"({"pubkey": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"pubkey": "K", "endpoints": "https://a"})",
       "invalid type: string \"https://a\", expected a sequence"},
      {R"({"pubkey": "K", "endpoints": [true]})", "invalid type: boolean `true`, expected a string"},
      {R"({"pubkey": "K", "endpoints": ["/relative"]})", "relative URL without a base"},
      {R"({"pubkey": "K", "endpoints": ["https://exa mple.com/"]})", "invalid domain character"},
      {R"({"pubkey": "K", "endpoints": ["https://a:99999/"]})", "invalid port number"},
      {R"({"pubkey": "K", "windows": {"installMode": "silent"}})",
       "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey": "K", "windows": {"installMode": "passive", "install-mode": "quiet"}})",
       "duplicate field `installMode`"},
      {R"({"pubkey": "K", "windows": {"installerArgs": [], "installer-args": []}})",
       "duplicate field `installerArgs`"},
      {R"({"pubkey": "K", "windows": "passive"})", "invalid type: string \"passive\", expected a map"},
      {R"({"pubkey": "K", "dangerousInsecureTransportProtocol": true, "dangerous-insecure-transport-protocol": true})",
       "duplicate field `dangerousInsecureTransportProtocol`"},
      {R"({"pubkey": "K", "dangerous-accept-invalid-certs": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"pubkey": "K", "dangerousAcceptInvalidHostnames": 1.5})",
       "invalid type: floating point `1.5`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto settings = read_updater_settings(parse(c.text));
    ASSERT_FALSE(settings) << c.text;
    EXPECT_EQ(settings.error().message, c.message) << c.text;
  }
}

// Reading and validating are separate steps. The reader accepts any URL that parses, `ftp`
// included, and the protocol is judged afterwards. One `http` entry spoils a list of otherwise
// good ones, and an empty list passes because nothing in it breaks the rule.
TEST(UpdaterSettings, OnlyHttpsEndpointsUnlessInsecureTransportIsAllowed) {
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"pubkey": "K", "endpoints": ["https://a/x", "HTTPS://b/y"]})", true},
      {R"({"pubkey": "K", "endpoints": []})", true},
      {R"({"pubkey": "K", "endpoints": ["https://a/x", "http://b/y"]})", false},
      {R"({"pubkey": "K", "endpoints": ["ftp://a/x"]})", false},
      {R"({"pubkey": "K", "endpoints": ["http://a/x"], "dangerousInsecureTransportProtocol": true})", true},
      {R"({"pubkey": "K", "endpoints": ["http://a/x"], "dangerousInsecureTransportProtocol": false})", false},
  };
  for (const auto& c : cases) {
    auto settings = read_updater_settings(parse(c.text));
    // Reading must succeed even in the refused cases; otherwise the refusal would not come from
    // the validation.
    ASSERT_TRUE(settings) << c.text;
    auto valid = validate_updater_settings(*settings);
    EXPECT_EQ(valid.has_value(), c.valid) << c.text;
    if (!valid) {
      EXPECT_EQ(valid.error().kind, ErrorKind::InsecureTransport);
      EXPECT_EQ(valid.error().message, insecure);
    }
  }
}

// Start-up takes the `updater` section, reads it and validates it. A failure of either step comes
// back as one string with the same prefix, followed by that step's own message.
TEST(InitialiseUpdater, MakesTheStateOrThePluginConfigurationError) {
  std::map<std::string, Json> plugins;
  plugins["updater"] = parse(R"({"endpoints": ["https://a/x"], "pubkey": "K", "windows": {"installMode": "passive"}})");
  auto state = initialise_updater(plugins);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->settings.pubkey, "K");
  // Target, headers and version comparator are not taken from the section; they start out empty.
  EXPECT_FALSE(state->target);
  EXPECT_TRUE(state->headers.empty());
  EXPECT_FALSE(state->version_comparator);

  // Replaces the whole section, so nothing of the earlier good one is left. This text reads well
  // and fails in validation; the next one already fails in the reader.
  plugins["updater"] = parse(R"({"endpoints": ["http://a/x"], "pubkey": "K"})");
  EXPECT_EQ(initialise_updater(plugins).error(),
            "error deserializing 'plugins.updater' within your config file: The configured updater "
            "endpoint must use a secure protocol like `https`.");

  plugins["updater"] = parse(R"({"endpoints": []})");
  EXPECT_EQ(initialise_updater(plugins).error(),
            "error deserializing 'plugins.updater' within your config file: missing field `pubkey`");

  plugins.clear();
  // A missing section is an error too, not a switched-off updater. Only the failure is checked
  // here, not its text.
  EXPECT_FALSE(initialise_updater(plugins)) << "no updater section at all";
}

}  // namespace
}  // namespace vantaglide::update
