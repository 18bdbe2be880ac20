/*
 * Checks that packages are recognised by their leading bytes and size, and that bytes of the wrong
 * format leave the disk as it was. Small builders make minimal Debian and RPM look-alikes. The
 * first tests hand these straight to the recognisers and to the mapping from package kind to
 * install method. The later ones send them through install() with its environment variables
 * pointed into a scratch directory, then compare directory listings and the target file with the
 * state before the call.
 */
#include "update/install/install.hpp"
#include "update/install/package_format.hpp"

#include "update/test_install_fixture.hpp"

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;

// The prefix is 21 bytes: 8 for "!<arch>\n" and 13 for "debian-binary". A size below 21 would cut
// into it, since resize also shrinks.
std::vector<std::uint8_t> debian(std::size_t size) {
  auto bytes = bytes_of("!<arch>\ndebian-binary");
  bytes.resize(size, 0x20);
  return bytes;
}

std::vector<std::uint8_t> rpm(std::size_t size) {
  std::vector<std::uint8_t> bytes{0xED, 0xAB, 0xEE, 0xDB};
  bytes.resize(size, 0x03);
  return bytes;
}

TEST(PackageFormat, SignaturesAndSizeLimits) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool deb, rpm, gzip;
  };
  auto deb_prefix_only = bytes_of("!<arch>\ndebian-binar");  // 20 bytes
  auto deb_wrong = debian(60);
  // Index 8 is the first byte after "!<arch>\n", so this is still an ar archive but its first
  // member is no longer "debian-binary".
  deb_wrong[8] = 'D';
  auto rpm_wrong = rpm(200);
  rpm_wrong[3] = 0xDC;
  const std::vector<Case> cases{
      {"debian, 21 bytes", debian(21), true, false, false},
      {"debian, large", debian(4096), true, false, false},
      {"debian prefix cut to 20 bytes", deb_prefix_only, false, false, false},
      {"debian magic with a wrong letter", deb_wrong, false, false, false},
      {"rpm, 97 bytes", rpm(97), false, true, false},
      {"rpm, 96 bytes", rpm(96), false, false, false},
      {"rpm magic with a wrong byte", rpm_wrong, false, false, false},
      {"gzip", {0x1F, 0x8B, 0x08}, false, false, true},
      {"gzip with another method", {0x1F, 0x8B, 0x07, 0x00}, false, false, false},
      {"two gzip bytes", {0x1F, 0x8B}, false, false, false},
      {"empty", {}, false, false, false},
  };
  // All three recognisers run on every case, so bytes of one format must also be turned down by
  // the other two.
  for (const auto& c : cases) {
    EXPECT_EQ(is_debian_package(c.bytes), c.deb) << c.name;
    EXPECT_EQ(is_rpm_package(c.bytes), c.rpm) << c.name;
    EXPECT_EQ(is_gzip_archive(c.bytes), c.gzip) << c.name;
  }
}

TEST(PackageFormat, MethodFollowsThePackageKind) {
  EXPECT_EQ(install_kind(PackageKind::Deb), InstallKind::Debian);
  EXPECT_EQ(install_kind(PackageKind::Rpm), InstallKind::Rpm);
  // An absent kind and the two Windows kinds fall back to the AppImage method.
  for (auto other : {std::optional(PackageKind::AppImage), std::optional(PackageKind::Msi),
                     std::optional(PackageKind::Nsis), std::optional<PackageKind>()}) {
    EXPECT_EQ(install_kind(other), InstallKind::AppImage);
  }
  // For an AppImage this check accepts any bytes. The refusal comes later, inside install(), as
  // the last test shows with debian(64).
  EXPECT_TRUE(check_package_format(InstallKind::AppImage, bytes_of("anything at all")));
  EXPECT_TRUE(check_package_format(InstallKind::Debian, debian(21)));
  EXPECT_TRUE(check_package_format(InstallKind::Rpm, rpm(97)));
}

// A package of the wrong format is refused before anything is written: no
// staging directory in any candidate location, no child process.
TEST(PackageFormat, WrongFormatIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    PackageKind kind;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases{
      {"rpm given to a Debian build", PackageKind::Deb, rpm(300)},
      {"text given to a Debian build", PackageKind::Deb, bytes_of("#!/bin/sh\necho not a package\n")},
      {"96-byte rpm", PackageKind::Rpm, rpm(96)},
      {"deb given to an RPM build", PackageKind::Rpm, debian(300)},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    fs::create_directories(scratch / "tmp");
    fs::create_directories(scratch / "home" / ".cache");
    fs::create_directories(scratch / "bin");
    write_file(scratch / "bin" / "vantaglide", "program", 0755);
    ScopedVariable tmpdir("TMPDIR", (scratch / "tmp").string());
    // Without XDG_CACHE_HOME the standard cache directory is $HOME/.cache, which is why that
    // directory is made above and listed below.
    ScopedVariable cache("XDG_CACHE_HOME", std::nullopt);
    ScopedVariable home("HOME", (scratch / "home").string());
    // This directory is not created, so a tool looked up through PATH cannot be found.
    ScopedVariable path("PATH", (scratch / "no-tools").string());

    auto result = install(c.bytes, c.kind, scratch / "bin" / "vantaglide");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidFormat) << c.name;
    EXPECT_EQ(result.error().message, "invalid updater binary format") << c.name;
    EXPECT_TRUE(entries_of(scratch / "tmp").empty()) << c.name;
    EXPECT_TRUE(entries_of(scratch / "home" / ".cache").empty()) << c.name;
    EXPECT_EQ(entries_of(scratch / "bin"), std::vector<std::string>{"vantaglide"}) << c.name;
  }
}

// Without a Debian or RPM kind an AppImage for this machine replaces the
// file at the install path; a Debian package does not.
TEST(PackageFormat, OtherKindsReplaceTheAppImage) {
  // The test program is itself an ELF file for this machine, so its first 4096 bytes supply a
  // header with the right architecture.
  const std::string self = read_file("/proc/self/exe");
  std::vector<std::uint8_t> appimage(self.begin(), self.begin() + 4096);
  // An AppImage of type 2 carries 'A', 'I', 2 at offset 8, inside the 16-byte ELF identification.
  appimage[8] = 'A';
  appimage[9] = 'I';
  appimage[10] = 2;
  for (auto kind : {std::optional(PackageKind::AppImage), std::optional<PackageKind>()}) {
    Scratch scratch;
    fs::create_directories(scratch / "tmp");
    write_file(scratch / "App.AppImage", "old", 0755);
    ScopedVariable tmpdir("TMPDIR", (scratch / "tmp").string());
    // The refusal is tried first, while the target still holds "old"; the accepted install below
    // then overwrites that same file.
    auto refused = install(debian(64), kind, scratch / "App.AppImage");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid updater binary format");
    EXPECT_EQ(read_file(scratch / "App.AppImage"), "old");

    auto result = install(appimage, kind, scratch / "App.AppImage");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_file(scratch / "App.AppImage"), std::string(appimage.begin(), appimage.end()));
    EXPECT_EQ(mode_of(scratch / "App.AppImage"), 0755);
  }
}

}  // namespace
}  // namespace vantaglide::update
