/*
 * Checks the scripts that a page gets before its own code: how templates are filled, which scripts
 * there are and in what order, and how they behave when run. program_scripts() builds them from
 * the program's configuration, the text tests search them for marks, and the last test writes them
 * to files and runs them in an outside script engine.
 */
#include "config/app_config.hpp"
#include "shell/bridge/page_bridge.hpp"
#include "shell/bridge/page_scripts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantaglide::shell::bridge {
namespace {

// Full of characters with a meaning in scripts, markup or patterns, but without quotes or
// backslashes. The tests rely on that: the key's script literal is the key between double quotes,
// and the shell command can put it in single quotes.
constexpr const char* kKey = "k3y+K3Y.-:=^!/*?&<>(";

std::vector<std::string> program_scripts() {
  static const auto context = config::build_context();
  auto bridge = build_page_bridge(kKey, compose_transport_script(kKey), *context);
  return page_scripts_for(*bridge, "main");
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  // Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
  // "aaa".
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST(PageScripts, FillTemplate) {
  auto filled = fill_template("a __TEMPLATE_x__ b __TEMPLATE_y__ __TEMPLATE_x__", {{"x", "1"}, {"y", "\"2\""}});
  ASSERT_TRUE(filled);
  EXPECT_EQ(*filled, "a 1 b \"2\" 1");
  // A name without a value and a mark that is never closed both fail, so no half-filled script can
  // reach a page.
  EXPECT_FALSE(fill_template("__TEMPLATE_z__", {{"x", "1"}}));
  EXPECT_FALSE(fill_template("__TEMPLATE_z", {}));
  // Inserted values aren't scanned again, so a value that looks like a mark stays as text.
  EXPECT_EQ(fill_template("__TEMPLATE_x__", {{"x", "__TEMPLATE_y__"}}).value(), "__TEMPLATE_y__");
}

TEST(PageScripts, OrderAndContents) {
  auto scripts = program_scripts();
  // message port, namespace, transport, metadata, main, then path, event, window
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_NE(scripts[0].find("messageHandlers['ipc']"), std::string::npos);
  EXPECT_NE(scripts[1].find("'isGlide'"), std::string::npos);
  EXPECT_NE(scripts[3].find("currentWebview"), std::string::npos);
  EXPECT_NE(scripts[5].find("plugins.path"), std::string::npos);
  EXPECT_NE(scripts[6].find("__GLIDE_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
  EXPECT_NE(scripts[7].find("data-glide-drag-region"), std::string::npos);
  EXPECT_EQ(scripts[4].find("Object.freeze(Object.prototype)"), std::string::npos);
  // The key is written once, into the transport, as a script literal.
  std::string all;
  for (const auto& s : scripts) all += s;
  EXPECT_EQ(count(all, kKey), 1u);
  EXPECT_EQ(count(scripts[2], std::string("\"") + kKey + "\""), 1u);
  EXPECT_EQ(count(all, "__TEMPLATE_"), 0u);
}

TEST(PageScripts, PrototypeFreezeWhenConfigured) {
  PageScriptSettings settings;
  settings.freeze_prototype = true;
  auto scripts = initialization_scripts(compose_transport_script(kKey), settings, {});
  // With no plugin scripts given, only the first five of the eight remain.
  ASSERT_EQ(scripts.size(), 5u);
  // rfind from position 0 can match only at the start, so the freeze must be the first thing the
  // script does.
  EXPECT_EQ(scripts[4].rfind("Object.freeze(Object.prototype)", 0), 0u);
}

// The scripts run in a script engine standing in for a page.
TEST(PageScripts, BehaveAsAPageExpects) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("vg-page-scripts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto scripts = program_scripts();
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // Names run from 00.js to 07.js, so sorting them gives the order of the scripts. The temporary
    // stream is closed at the end of the statement, so the files are complete before the engine
    // starts.
    std::ofstream(dir / ("0" + std::to_string(i) + ".js")) << scripts[i];
  }
  std::ifstream core_template(VG_SOURCE_DIR "/src/shell/bridge/scripts/core.js");
  std::stringstream core;
  core << core_template.rdbuf();
  auto filled = fill_template(core.str(), {{"os_name", "\"linux\""}});
  ASSERT_TRUE(filled);
  auto core_path = dir / "core.filled";
  std::ofstream(core_path) << *filled;

  std::string command = std::string(VG_NODE) + " " VG_SCRIPT_HARNESS " " + dir.string() + " '" + kKey +
                        "' " + core_path.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  // Removed before the checks, so a failed one leaves no files behind; the output is already in
  // memory.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << output;
  // Requires a line from the harness itself, so an exit status of 0 without that check having
  // passed isn't enough.
  EXPECT_NE(output.find("ok   a call made before the dispatcher exists"), std::string::npos) << output;
}

}  // namespace
}  // namespace vantaglide::shell::bridge
