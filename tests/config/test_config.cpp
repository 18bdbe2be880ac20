/*
 * Checks the configuration built into the program against the values it is meant to ship with:
 * identity, main window, updater section, package information, start page, icon and access control
 * lists. The tests read one shared context, which is built on first use and not changed
 * afterwards. Many expectations are exact counts or complete lists, so a deliberate change to the
 * configuration has to be made here as well. Two stored forms are unpacked to look inside them:
 * the updater's key, which is base64 within base64, and the start page, which is compressed with
 * Brotli.
 */
#include "build_settings.hpp"
#include "config/app_config.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

using namespace vantaglide;

namespace {

const config::Context& context() {
  // A local static is built once, by the first test that asks, and lives until the program ends,
  // so references into it stay valid across tests.
  static const config::Context built = *config::build_context();
  return built;
}

// Collects six bits for each character and hands out a byte whenever eight are there. For "RWQ"
// the values are 17, 22 and 16: after two characters 12 bits hold 1110, whose top eight give 69,
// "E"; the four left over and the next six give 100, "d". The text may hold only characters of the
// alphabet, then padding, so callers must cut off a newline first.
std::string base64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    // Padding ends the data; the fewer than eight bits still held are filler and are dropped.
    if (c == '=') break;
    value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already handed out stay in value, and the mask removes them; as value is unsigned,
      // those shifted out at the top are simply lost.
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

TEST(Configuration, Identity) {
  const auto& id = context().config.identity;
  EXPECT_EQ(id.product_name, "Vantaglide");
  EXPECT_EQ(id.version, build::kVersion);
  EXPECT_EQ(id.identifier, "ai.vantaglide.desktop");
  EXPECT_EQ(id.identifier.size(), 21u);
  EXPECT_FALSE(id.main_binary_name);
  EXPECT_FALSE(context().config.app.enable_gtk_app_id);
}

TEST(Configuration, MainWindowEntry) {
  // An assertion that stops the test, because the next line takes the first element.
  ASSERT_EQ(context().config.app.windows.size(), 1u);
  const config::WindowConfig& w = context().config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vantaglide");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_LT(*w.min_width, w.width);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus && w.drag_drop_enabled);
  EXPECT_FALSE(w.center || w.maximized || w.transparent || w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.devtools);
  EXPECT_FALSE(w.data_directory);
}

TEST(Configuration, WindowKeysInDeclarationOrder) {
  // ordered_json keeps keys in the order they were inserted; the plain json type would sort them
  // and hide the declaration order.
  nlohmann::ordered_json json = config::to_json(context().config.app.windows[0]);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 61u);
  const std::vector<std::string> expected_start = {"label", "create", "url", "userAgent",
                                                   "dragDropEnabled", "center", "x", "y"};
  // Only the first eight keys and the last are compared by name; the count of 61 covers the rest,
  // so a new key changes that number too.
  EXPECT_TRUE(std::equal(expected_start.begin(), expected_start.end(), keys.begin()));
  EXPECT_EQ(keys.back(), "generalAutofillEnabled");
  EXPECT_EQ(json["title"], "Vantaglide");
  EXPECT_TRUE(json["maxWidth"].is_null());
  EXPECT_EQ(json["titleBarStyle"], "Visible");
  EXPECT_EQ(json["scrollBarStyle"], "default");
  // A set drops repeated keys, so its size stays 61 only if all of them differ.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 61u) << "keys repeat";
}

TEST(Configuration, UpdaterPluginSection) {
  const auto& plugins = context().config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const nlohmann::ordered_json& updater = plugins.at("updater");
  std::vector<std::string> keys;
  for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_EQ(updater["endpoints"][0], std::string(build::kUpdateEndpoint));
  // The library reads a list of pairs that start with a string as an object, so this is
  // installMode with the value passive.
  EXPECT_EQ(updater["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));

  // The key is a minisign public key file: two lines, the second the
  // base64 of "Ed", an 8-byte key id and a 32-byte key.
  std::string pubkey = updater["pubkey"];
  // The setting holds the whole key file in base64, and the file's second line is base64 again,
  // hence the second decoding below.
  std::string text = base64_decode(pubkey);
  auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);
  std::string key_line = text.substr(newline + 1);
  ASSERT_FALSE(key_line.empty());
  EXPECT_EQ(key_line.back(), '\n');
  std::string record = base64_decode(key_line.substr(0, key_line.size() - 1));
  // 2 + 8 + 32 = 42 bytes, which base64 writes as 56 characters without padding.
  EXPECT_EQ(record.size(), 42u);
  EXPECT_EQ(record.substr(0, 2), "Ed");
}

TEST(Configuration, PackageInformation) {
  const auto& info = context().package_info;
  EXPECT_EQ(info.name, "Vantaglide");
  EXPECT_EQ(info.authors, "Vantaglide");
  EXPECT_EQ(info.description, "Vantaglide desktop application");
  EXPECT_EQ(info.crate_name, "vantaglide");
  // The version is kept in parsed form, so this also shows that printing it gives back the text it
  // came from.
  EXPECT_EQ(info.version.to_string(), build::kVersion);
}

TEST(Configuration, SecurityAndPackagingSections) {
  const auto& c = context().config;
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_EQ(c.security.disable_csp_modification.kind, config::DisableCspModification::Kind::None);
  EXPECT_FALSE(c.security.asset_protocol.enabled);
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_FALSE(c.security.headers);
  EXPECT_EQ(c.build.frontend_dist, "../src");
  EXPECT_EQ(c.bundle.icons.front(), "icons/32x32.png");
  EXPECT_EQ(c.bundle.icons.size(), 5u);
  EXPECT_EQ(c.bundle.rpm_release, "1");
}

TEST(AssetTable, HoldsTheStartPageCompressed) {
  const auto& assets = context().assets;
  EXPECT_EQ(assets.size(), 1u);
  auto stored = assets.get("/index.html");
  ASSERT_TRUE(stored);
  // Lookup is by exact key: the leading slash and the case count, and "/" does not stand for the
  // start page.
  for (const char* missing : {"index.html", "/INDEX.html", "/index.htm", "/"}) {
    EXPECT_FALSE(assets.get(missing)) << missing;
  }
  EXPECT_TRUE(assets.global_hashes().empty());
  EXPECT_TRUE(assets.html_hashes("/index.html").empty());

  // The decoder takes the room available in decoded_size and puts the size written there. A page
  // that grows beyond 64 KiB would make this call fail until the buffer grows with it.
  std::vector<std::uint8_t> decoded(64 * 1024);
  std::size_t decoded_size = decoded.size();
  ASSERT_EQ(BrotliDecoderDecompress(stored->size(), stored->data(), &decoded_size, decoded.data()),
            BROTLI_DECODER_RESULT_SUCCESS);
  std::ifstream source(VG_SOURCE_DIR "/assets/index.html", std::ios::binary);
  std::string original((std::istreambuf_iterator<char>(source)), {});
  // If the source page could not be opened, original is empty and this comparison fails.
  EXPECT_LT(stored->size(), original.size());
  EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + decoded_size), original);
}

TEST(WindowIcon, IsA32By32RgbaImageInPlace) {
  const auto& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels of four bytes each make 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Referenced where it lies, not copied.
  EXPECT_EQ(icon.rgba.data(), config::default_window_icon().rgba.data());
  // Rounded corners are transparent, the middle is opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  // Alpha is the last of a pixel's four bytes: row 16, column 16 is pixel 528, so its alpha is at
  // index 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(AccessControl, ManifestsNameEveryCommandAndGrantNothing) {
  const auto& acl = context().access_control;
  std::vector<std::string> plugins;
  for (const auto& [key, manifest] : acl.manifests) plugins.push_back(key);
  EXPECT_EQ(plugins, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                               "core:menu", "core:path", "core:resources",
                                               "core:tray", "core:webview", "core:window",
                                               "updater"}));
  std::size_t permissions = 0;
  for (const auto& [key, manifest] : acl.manifests) {
    permissions += manifest.permissions.size();
    EXPECT_TRUE(manifest.sets.contains("default")) << key;
  }
  // The sum over all manifests: a permission added to or dropped from one of them changes this
  // number.
  EXPECT_EQ(permissions, 334u);
  EXPECT_TRUE(acl.capabilities.empty());

  const auto& window = acl.manifests.at("core:window");
  for (const char* command : {"set_size", "title", "start_dragging", "internal_toggle_maximize"}) {
    // The permission's name uses the converted form of the command, while its allow list holds the
    // command as it is written.
    std::string allow = "allow-" + config::kebab_case(command);
    ASSERT_TRUE(window.permissions.contains(allow)) << allow;
    EXPECT_EQ(window.permissions.at(allow).allow, std::vector<std::string>{command});
    EXPECT_TRUE(window.permissions.contains("deny-" + config::kebab_case(command)));
  }
  EXPECT_EQ(acl.manifests.at("updater").sets.at("default").permissions,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
  EXPECT_TRUE(acl.manifests.at("core").permissions.empty());
  // The core manifest has no permissions of its own, yet its default set lists nine entries, as
  // many as there are "core:" manifests above.
  EXPECT_EQ(acl.manifests.at("core").sets.at("default").permissions.size(), 9u);
}
