/*
 * Decides between GPU and software rendering from an optional override and a directory of device
 * nodes, here a temporary one filled with plain files.
 */
#include "shell/webview/software_rendering.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantaglide::shell::webview {
namespace {

namespace fs = std::filesystem;

class DriDirectory : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vg-dri-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dri = pattern;
  }
  void TearDown() override { fs::remove_all(dri); }
  fs::path dri;
};

TEST_F(DriDirectory, NoRenderNodeMeansSoftware) {
  EXPECT_TRUE(renders_in_software(std::nullopt, dri));
  // A directory that does not exist counts like an empty one and is no error.
  EXPECT_TRUE(renders_in_software(std::nullopt, dri / "missing"));
  std::ofstream(dri / "card0") << "";  // a display controller alone renders nothing
  EXPECT_TRUE(renders_in_software(std::nullopt, dri));
}

TEST_F(DriDirectory, UsableRenderNodeMeansGpu) {
  std::ofstream(dri / "renderD128") << "";
  EXPECT_FALSE(renders_in_software(std::nullopt, dri));
  // An override of "0" does not force software rendering, so the render node decides as if nothing
  // were set.
  EXPECT_FALSE(renders_in_software("0", dri));
  EXPECT_TRUE(renders_in_software("1", dri));  // forced software rendering
  EXPECT_TRUE(renders_in_software("true", dri));
}

}  // namespace
}  // namespace vantaglide::shell::webview
