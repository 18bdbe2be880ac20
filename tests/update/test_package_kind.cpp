// The package kind: the marker table, the marker of this build, and a copy of
// this very test program whose marker the packaging tool rewrote.
#include "update/core/package_kind.hpp"

#include "update/support/tls_server.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace vantaglide::update {
namespace {

namespace fs = std::filesystem;

// Started as a probe by the tests below: print the kind and leave before any
// test runs.
const bool probe_done = [] {
  // This initialiser runs before main, so a probe process prints its kind before gtest starts. In
  // a normal run the variable is unset and the tests go on.
  if (std::getenv("VG_PACKAGE_KIND_PROBE") == nullptr) return false;
  auto kind = package_kind();
  std::printf("%s", kind ? std::string(package_kind_name(*kind)).c_str() : "none");
  // _Exit does not flush stdio buffers, so without this call the kind could be lost when stdout is
  // a pipe.
  std::fflush(stdout);
  std::_Exit(0);
}();

// Returns what the command printed, with stderr merged in so that error messages can be searched.
// The exit status is dropped; status_of gives that instead.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

// The value is the raw wait status, so compare it with zero and not with a particular exit code.
int status_of(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

const std::string kMarkerTool = std::string(VG_BINARY_DIR) + "/tools/marker/marker";

// Put together at run time: a whole marker among this program's own bytes
// would be one marker too many for the tool.
std::string marker_with(std::string_view code) {
  return std::string("VANTAGLIDE-PACKAGE") + "-KIND:" + std::string(code);
}

TEST(PackageKind, TheMarkerCodeDecides) {
  struct Case {
    std::string code;
    std::optional<PackageKind> kind;
  } cases[] = {
      {"DEB", PackageKind::Deb},     {"RPM", PackageKind::Rpm},  {"APP", PackageKind::AppImage},
      {"MSI", PackageKind::Msi},     {"NSS", PackageKind::Nsis}, {"deb", std::nullopt},
      {"XYZ", std::nullopt},         {"DE", std::nullopt},       {"DEBX", std::nullopt},
  };
  // Codes match exactly: lower case, a missing letter and an extra letter all give no kind.
  for (const auto& c : cases) {
    EXPECT_EQ(package_kind_from_marker(marker_with(c.code)), c.kind) << c.code;
  }
  EXPECT_EQ(package_kind_from_marker(std::string_view()), std::nullopt);
}

TEST(PackageKind, NamesUsedInURLsAndKeys) {
  EXPECT_EQ(package_kind_name(PackageKind::Deb), "deb");
  EXPECT_EQ(package_kind_name(PackageKind::Rpm), "rpm");
  EXPECT_EQ(package_kind_name(PackageKind::AppImage), "appimage");
  EXPECT_EQ(package_kind_name(PackageKind::Msi), "msi");
  EXPECT_EQ(package_kind_name(PackageKind::Nsis), "nsis");
  EXPECT_EQ(bundle_type_name(std::nullopt), "unknown");
}

// The default marker is DEB. The test below starts from a copy of this same program.
TEST(PackageKind, APlainBuildIsADebianPackage) { EXPECT_EQ(package_kind(), PackageKind::Deb); }

TEST(PackageKind, IsReadFromTheBytesOfTheRunningFile) {
  ASSERT_TRUE(fs::exists(kMarkerTool)) << "build the marker tool first";
  test::TempDir dir;
  const fs::path copy = dir.path() / "probe";
  // The tool works on a copy because Linux refuses to write to a program file that is being
  // executed.
  fs::copy_file("/proc/self/exe", copy);
  struct Case {
    std::string code;
    std::string kind;
  } cases[] = {{"RPM", "rpm"}, {"APP", "appimage"}, {"XYZ", "none"}, {"DEB", "deb"}};
  // The same copy is rewritten in turn, so the tool must find the marker it wrote the time before.
  // It accepts XYZ as a code, while the program then reports no kind.
  for (const auto& c : cases) {
    ASSERT_EQ(status_of(kMarkerTool + " " + copy.string() + " " + c.code), 0) << c.code;
    // The copy must stay executable after the rewrite, or the probe on the next line could not
    // start.
    EXPECT_TRUE(fs::status(copy).permissions() == fs::status("/proc/self/exe").permissions());
    EXPECT_EQ(run("VG_PACKAGE_KIND_PROBE=1 " + copy.string()), c.kind) << c.code;
  }
}

TEST(MarkerTool, NeedsExactlyOneMarkerAndAThreeLetterCode) {
  ASSERT_TRUE(fs::exists(kMarkerTool)) << "build the marker tool first";
  test::TempDir dir;
  // The zero byte is built by count because appending the literal "\0" would add nothing.
  const std::string marker = marker_with("DEB") + std::string(1, '\0');
  auto write = [&](const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the tool gets the path.
    std::ofstream(dir.path() / name, std::ios::binary) << content;
    return (dir.path() / name).string();
  };
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // The length 5 keeps the zero byte after "head". The marker sits between other bytes, which must
  // come through unchanged.
  std::string one = write("one", std::string("head\0", 5) + marker + "tail");
  EXPECT_EQ(status_of(kMarkerTool + " " + one + " RPM"), 0);
  EXPECT_EQ(read(one), std::string("head\0", 5) + marker_with("RPM") + std::string(1, '\0') + "tail");

  // Here the code is followed by 't' and not by a zero byte.
  std::string unterminated = write("unterminated", marker_with("DEB") + "tail");
  EXPECT_NE(status_of(kMarkerTool + " " + unterminated + " RPM"), 0) << "a marker ends in a zero byte";

  std::string none = write("none", "no marker here");
  EXPECT_NE(run(kMarkerTool + " " + none + " RPM").find("no package-kind marker"), std::string::npos);
  EXPECT_EQ(read(none), "no marker here");

  // With two markers the tool cannot tell which one counts, so it reports the number and leaves
  // the file alone.
  std::string two = write("two", marker + "--" + marker);
  EXPECT_NE(run(kMarkerTool + " " + two + " RPM").find("2 package-kind markers"), std::string::npos);
  EXPECT_EQ(read(two), marker + "--" + marker);

  for (const char* code : {"RP", "RPMS", "R\\ M", "''"}) {
    EXPECT_NE(status_of(kMarkerTool + " " + one + " " + code), 0) << code;
  }
  EXPECT_NE(status_of(kMarkerTool + " " + (dir.path() / "missing").string() + " RPM"), 0);
  // Makes sure the directory has entries, since the loop below would pass without checking
  // anything if it were empty.
  EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".marker-"), std::string::npos) << "no temporary file left";
  }
}

}  // namespace
}  // namespace vantaglide::update
