#include "shell/webview/automation.hpp"
#include "shell/webview/data_directory.hpp"
#include "shell/webview/mouse_navigation.hpp"
#include "shell/webview/pending_scripts.hpp"
#include "shell/webview/proxy.hpp"
#include "shell/webview/resize_edge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vantaglide::shell::webview {
namespace {

namespace fs = std::filesystem;

TEST(DataDirectory, XdgDataHomeWinsOverHome) {
  EXPECT_EQ(default_data_directory("ai.vantaglide.desktop", "/xdg/data", "/home/u"),
            fs::path("/xdg/data/ai.vantaglide.desktop"));
  EXPECT_EQ(default_data_directory("ai.vantaglide.desktop", std::nullopt, "/home/u"),
            fs::path("/home/u/.local/share/ai.vantaglide.desktop"));
}

TEST(DataDirectory, EmptyOrRelativeXdgDataHomeIsIgnored) {
  EXPECT_EQ(default_data_directory("id", "", "/home/u"), fs::path("/home/u/.local/share/id"));
  // A relative value would make the data directory depend on where the program was started.
  EXPECT_EQ(default_data_directory("id", "relative/dir", "/home/u"), fs::path("/home/u/.local/share/id"));
}

TEST(DataDirectory, NoHomeIsAnError) {
  EXPECT_FALSE(default_data_directory("id", std::nullopt, std::nullopt).has_value());
  // An empty home counts as none. Otherwise the result would be a path without a proper root.
  EXPECT_FALSE(default_data_directory("id", std::nullopt, "").has_value());
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vg-webview-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(TempDir, EnsureDirectoryCreatesMissingParents) {
  fs::path nested = root / "a" / "b" / "ai.vantaglide.desktop";
  ASSERT_TRUE(ensure_directory(nested).has_value());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(ensure_directory(nested).has_value());  // existing is fine
}

TEST_F(TempDir, EnsureDirectoryFailsOnAFileInTheWay) {
  std::ofstream(root / "blocker") << "x";
  // The file stands where a parent directory is needed. The error has to name the path, so that
  // the user can find the obstacle.
  auto result = ensure_directory(root / "blocker" / "child");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("blocker"), std::string::npos);
  // Here the file is the target itself. That something exists under the name is not enough, it has
  // to be a directory.
  EXPECT_FALSE(ensure_directory(root / "blocker").has_value());
}

TEST(Automation, OnlyExactlyTrue) {
  EXPECT_TRUE(automation_requested("true"));
  for (const char* value : {"TRUE", "True", "1", "yes", "true ", " true", ""}) {
    EXPECT_FALSE(automation_requested(value)) << value;
  }
  EXPECT_FALSE(automation_requested(nullptr));
}

TEST(PendingScripts, HoldsUntilReleasedThenRunsAtOnce) {
  PendingScripts pending;
  std::string a = "a()", b = "b()";
  // True means that the script was queued and the caller must not run it. False, as after the
  // release below, leaves both the string and the job of running it with the caller.
  EXPECT_TRUE(pending.hold(a));
  EXPECT_TRUE(pending.hold(b));
  // Scripts come out in the order they were held, since a later one may rely on an earlier one.
  EXPECT_EQ(pending.release(), (std::vector<std::string>{"a()", "b()"}));
  std::string c = "c()";
  EXPECT_FALSE(pending.hold(c));
  EXPECT_EQ(c, "c()");  // left for the caller to run
  EXPECT_TRUE(pending.release().empty());  // the queue never comes back
  EXPECT_FALSE(pending.open());
}

TEST(Proxy, HttpAndSocks5Addresses) {
  EXPECT_EQ(proxy_uri("http://proxy.test:3128"), "http://proxy.test:3128");
  // Only scheme, host and port are kept. The user, password and path are dropped.
  EXPECT_EQ(proxy_uri("http://user:pw@proxy.test:3128/path"), "http://proxy.test:3128");
  EXPECT_EQ(proxy_uri("socks5://127.0.0.1:1080"), "socks5://127.0.0.1:1080");
  EXPECT_FALSE(proxy_uri("ftp://proxy.test:21").has_value());
  EXPECT_FALSE(proxy_uri("http://proxy.test").has_value());  // no port
  EXPECT_FALSE(proxy_uri("not a url").has_value());
}

struct EdgeCase {
  double x, y;
  // Empty for a point inside the window that belongs to no border.
  std::optional<ResizeEdge> edge;
};

class ResizeEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(ResizeEdges, BorderOfFivePixels) {
  // In a window of 800 by 600 the left border covers x below 5 and the right one x from 795 on. So
  // 4.9 is West and 5 is nothing, while 795 is East and 794.9 is nothing.
  EXPECT_EQ(resize_edge_at(GetParam().x, GetParam().y, 800, 600, 5), GetParam().edge);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeEdges,
    testing::Values(EdgeCase{0, 0, ResizeEdge::NorthWest}, EdgeCase{799, 0, ResizeEdge::NorthEast},
                    EdgeCase{0, 599, ResizeEdge::SouthWest}, EdgeCase{799, 599, ResizeEdge::SouthEast},
                    EdgeCase{400, 4, ResizeEdge::North}, EdgeCase{400, 595, ResizeEdge::South},
                    EdgeCase{4.9, 300, ResizeEdge::West}, EdgeCase{795, 300, ResizeEdge::East},
                    EdgeCase{5, 300, std::nullopt}, EdgeCase{794.9, 300, std::nullopt},
                    EdgeCase{400, 300, std::nullopt}));

TEST(ResizeEdges, ValuesMatchGdkWindowEdgeOrder) {
  // GDK_WINDOW_EDGE_NORTH_WEST = 0 ... GDK_WINDOW_EDGE_SOUTH_EAST = 7
  EXPECT_EQ(static_cast<int>(ResizeEdge::NorthWest), 0);
  EXPECT_EQ(static_cast<int>(ResizeEdge::West), 3);
  EXPECT_EQ(static_cast<int>(ResizeEdge::SouthEast), 7);
}

TEST(SideButtons, MapToDomButtonsAndMasks) {
  EXPECT_EQ(dom_side_button(8), 3);
  EXPECT_EQ(dom_side_button(9), 4);
  EXPECT_FALSE(dom_side_button(1).has_value());
  // The mask has the bit of the DOM button number set: button 8 maps to 3 and 1 << 3 is 8, button
  // 9 maps to 4 and 1 << 4 is 16.
  EXPECT_EQ(dom_buttons_bit(8), 8u);
  EXPECT_EQ(dom_buttons_bit(9), 16u);
}

// What a stand-in page saw when the script ran in it (see side_button_page.js).
nlohmann::json run_in_page(const std::string& script, bool cancel) {
  const fs::path file = fs::temp_directory_path() / ("vg-side-button-" + std::to_string(::getpid()) + ".js");
  std::ofstream(file) << script;
  // Error output is merged in, so a script that fails to run spoils the JSON and its message
  // appears in the test failure.
  const std::string command = std::string(VG_NODE) + " " VG_SIDE_BUTTON_PAGE " " + file.string() +
                              (cancel ? " cancel" : "") + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  fs::remove(file);
  // The last argument turns exceptions off. Bad or empty output, as after a failed popen, gives a
  // discarded value that the next check reports.
  auto seen = nlohmann::json::parse(output, nullptr, false);
  EXPECT_FALSE(seen.is_discarded()) << output;
  return seen;
}

struct SideButtonCase {
  const char* name;
  SideButtonEvent event;
  bool page_cancels;
  const char* type;
  int button;
  // The history calls expected from the page. Empty means that it must not navigate.
  std::vector<std::string> history;
};

// A press sends its event but leaves the history alone. A release navigates only after the page
// has had its chance to cancel the event.
TEST(SideButtons, OnlyAnUncancelledMouseupNavigates) {
  const SideButtonCase cases[] = {
      {"back pressed", {.release = false, .gdk_button = 8, .buttons = 8}, false, "mousedown", 3, {}},
      {"back released", {.release = true, .gdk_button = 8}, false, "mouseup", 3, {"back"}},
      {"forward released", {.release = true, .gdk_button = 9}, false, "mouseup", 4, {"forward"}},
      {"back released, page cancels", {.release = true, .gdk_button = 8}, true, "mouseup", 3, {}},
      {"forward released, page cancels", {.release = true, .gdk_button = 9}, true, "mouseup", 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = run_in_page(side_button_script(c.event), c.page_cancels);
    // Stops the test here, because the next line reads the first event.
    ASSERT_EQ(seen["events"].size(), 1u);
    const auto& event = seen["events"][0];
    EXPECT_EQ(event["type"], c.type);
    EXPECT_EQ(event["button"], c.button);
    EXPECT_EQ(event["buttons"], c.event.buttons);
    EXPECT_EQ(event["bubbles"], true);
    EXPECT_EQ(event["cancelable"], true);
    EXPECT_EQ(seen["history"].get<std::vector<std::string>>(), c.history);
  }
}

TEST(SideButtons, TheEventCarriesThePointerAndModifiers) {
  SideButtonEvent press{.gdk_button = 9, .x = 10.5, .y = 20, .click_count = 2, .buttons = 16,
                        .ctrl = true, .shift = true};
  auto seen = run_in_page(side_button_script(press), false);
  EXPECT_EQ(seen["point"], nlohmann::json::array({10.5, 20}));
  ASSERT_EQ(seen["events"].size(), 1u);
  const auto& event = seen["events"][0];
  for (const char* name : {"clientX", "x", "layerX", "pageX"}) EXPECT_EQ(event[name], 10.5) << name;
  for (const char* name : {"clientY", "y", "layerY", "pageY"}) EXPECT_EQ(event[name], 20) << name;
  // Screen positions add the window's origin: 100 + 10.5 is 110.5, and 50 + 20 is 70.
  EXPECT_EQ(event["screenX"], 110.5);  // the stand-in window sits at (100, 50)
  EXPECT_EQ(event["screenY"], 70);
  EXPECT_EQ(event["detail"], 2);
  EXPECT_EQ(event["ctrlKey"], true);
  EXPECT_EQ(event["shiftKey"], true);
  EXPECT_EQ(event["altKey"], false);
  EXPECT_EQ(event["metaKey"], false);
}

}  // namespace
}  // namespace vantaglide::shell::webview
