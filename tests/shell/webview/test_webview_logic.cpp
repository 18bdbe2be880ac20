#include "shell/webview/automation.hpp"
#include "shell/webview/data_directory.hpp"
#include "shell/webview/mouse_navigation.hpp"
#include "shell/webview/pending_scripts.hpp"
#include "shell/webview/proxy.hpp"
#include "shell/webview/resize_edge.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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
  EXPECT_EQ(default_data_directory("id", "relative/dir", "/home/u"), fs::path("/home/u/.local/share/id"));
}

TEST(DataDirectory, NoHomeIsAnError) {
  EXPECT_FALSE(default_data_directory("id", std::nullopt, std::nullopt).has_value());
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
  auto result = ensure_directory(root / "blocker" / "child");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("blocker"), std::string::npos);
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
  EXPECT_TRUE(pending.hold(a));
  EXPECT_TRUE(pending.hold(b));
  EXPECT_EQ(pending.release(), (std::vector<std::string>{"a()", "b()"}));
  std::string c = "c()";
  EXPECT_FALSE(pending.hold(c));
  EXPECT_EQ(c, "c()");  // left for the caller to run
  EXPECT_TRUE(pending.release().empty());  // the queue never comes back
  EXPECT_FALSE(pending.open());
}

TEST(Proxy, HttpAndSocks5Addresses) {
  EXPECT_EQ(proxy_uri("http://proxy.test:3128"), "http://proxy.test:3128");
  EXPECT_EQ(proxy_uri("http://user:pw@proxy.test:3128/path"), "http://proxy.test:3128");
  EXPECT_EQ(proxy_uri("socks5://127.0.0.1:1080"), "socks5://127.0.0.1:1080");
  EXPECT_FALSE(proxy_uri("ftp://proxy.test:21").has_value());
  EXPECT_FALSE(proxy_uri("http://proxy.test").has_value());  // no port
  EXPECT_FALSE(proxy_uri("not a url").has_value());
}

struct EdgeCase {
  double x, y;
  std::optional<ResizeEdge> edge;
};

class ResizeEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(ResizeEdges, BorderOfFivePixels) {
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
  EXPECT_EQ(dom_buttons_bit(8), 8u);
  EXPECT_EQ(dom_buttons_bit(9), 16u);
}

TEST(SideButtons, OnlyAnUncancelledMouseupNavigates) {
  SideButtonEvent press{.release = false, .gdk_button = 8, .x = 10.5, .y = 20, .buttons = 8};
  std::string down = side_button_script(press);
  EXPECT_NE(down.find("new MouseEvent('mousedown'"), std::string::npos);
  EXPECT_EQ(down.find("history"), std::string::npos);

  SideButtonEvent back{.release = true, .gdk_button = 8, .x = 10.5, .y = 20};
  std::string up = side_button_script(back);
  EXPECT_NE(up.find("new MouseEvent('mouseup'"), std::string::npos);
  EXPECT_NE(up.find("button: 3"), std::string::npos);
  EXPECT_NE(up.find("if (target.dispatchEvent(event)) { window.history.back(); }"), std::string::npos);
  EXPECT_NE(up.find("const x = 10.5, y = 20;"), std::string::npos);

  SideButtonEvent forward{.release = true, .gdk_button = 9};
  EXPECT_NE(side_button_script(forward).find("window.history.forward();"), std::string::npos);
}

}  // namespace
}  // namespace vantaglide::shell::webview
