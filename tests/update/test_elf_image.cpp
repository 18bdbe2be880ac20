#include "update/install/appimage_package.hpp"
#include "update/install/elf_image.hpp"
#include "update/install/install.hpp"

#include "update/test_install_fixture.hpp"

#include <elf.h>

#include <string>
#include <vector>

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;

// The leading bytes of this test program: an ELF executable for the machine
// the tests run on.
std::vector<std::uint8_t> own_executable(std::size_t length = 4096) {
  const std::string all = read_file("/proc/self/exe");
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(length, all.size()))};
}

std::vector<std::uint8_t> with_mark(std::vector<std::uint8_t> bytes, std::uint8_t type = 2) {
  bytes[8] = 'A';
  bytes[9] = 'I';
  bytes[10] = type;
  return bytes;
}

std::vector<std::uint8_t> changed(std::vector<std::uint8_t> bytes, std::size_t offset,
                                  std::vector<std::uint8_t> value) {
  std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ElfImage, AcceptsOnlyAnAppImageExecutableForThisMachine) {
  const auto appimage = with_mark(own_executable());
  const auto machine = this_machine();
  const std::uint8_t other_machine = machine.machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"AppImage type 2 for this machine", appimage, true},
      {"just the ELF header", std::vector(appimage.begin(), appimage.begin() + kElfHeadSize), true},
      {"position-independent executable", changed(appimage, 16, {ET_DYN, 0}), true},
      {"fixed-address executable", changed(appimage, 16, {ET_EXEC, 0}), true},
      {"ELF without the AppImage mark", own_executable(), false},
      {"AppImage type 1 mark", with_mark(own_executable(), 1), false},
      {"mark in other letter case", changed(appimage, 8, {'a', 'i', 2}), false},
      {"another architecture", changed(appimage, 18, {other_machine, 0}), false},
      {"architecture in the other byte order", changed(appimage, 18, {0, EM_X86_64}), false},
      {"32-bit class", changed(appimage, EI_CLASS, {ELFCLASS32}), false},
      {"big-endian data", changed(appimage, EI_DATA, {ELFDATA2MSB}), false},
      {"unknown ELF version", changed(appimage, EI_VERSION, {0}), false},
      {"relocatable object", changed(appimage, 16, {ET_REL, 0}), false},
      {"core file", changed(appimage, 16, {ET_CORE, 0}), false},
      {"broken magic", changed(appimage, 1, {'e'}), false},
      {"header cut one byte short", std::vector(appimage.begin(), appimage.begin() + kElfHeadSize - 1), false},
      {"empty", {}, false},
      {"shell script", bytes_of("#!/bin/sh\nexec true\n"), false},
      {"Debian package", bytes_of("!<arch>\ndebian-binary   1234567890123456789012345678901234567890123456789"),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_appimage_for(c.bytes, machine), c.accepted) << c.name;
  }
  // The architecture is the caller's: the same bytes fit a machine of theirs.
  EXPECT_TRUE(is_appimage_for(changed(appimage, 18, {other_machine, 0}),
                              {machine.elf_class, machine.data, other_machine}));
}

TEST(AppImagePackage, ChecksTheBytesThatWouldBeInstalled) {
  const auto appimage = with_mark(own_executable());
  const auto plain_elf = own_executable();
  struct Case {
    std::string name;
    std::vector<std::uint8_t> package;
    bool accepted;
  };
  const Case cases[] = {
      {"raw AppImage", appimage, true},
      {"raw ELF without mark", plain_elf, false},
      {"raw text", bytes_of("new program bytes"), false},
      {"archive entry that is an AppImage",
       make_tar_gz({{.path = "notes.txt", .content = "notes"},
                    {.path = "out/App.AppImage", .content = text_of(appimage), .mode = 0755}}),
       true},
      {"archive whose first AppImage entry is a script",
       make_tar_gz({{.path = "a/App.AppImage", .content = "#!/bin/sh\n", .mode = 0755},
                    {.path = "b/App.AppImage", .content = text_of(appimage), .mode = 0755}}),
       false},
      {"archive entry shorter than an ELF header",
       make_tar_gz({{.path = "App.AppImage", .content = text_of(appimage).substr(0, 40), .mode = 0755}}), false},
      {"archive entry that is a directory comes first",
       make_tar_gz({{.path = "dir.AppImage", .mode = 0755, .type = AE_IFDIR},
                    {.path = "App.AppImage", .content = text_of(appimage), .mode = 0755}}),
       true},
      // The replacement itself reports the missing entry.
      {"archive without an AppImage entry", make_tar_gz({{.path = "App.appimage", .content = "x"}}), true},
  };
  for (const auto& c : cases) {
    const auto result = check_appimage_package(c.package);
    if (c.accepted) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidFormat) << c.name;
    EXPECT_EQ(result.error().message, "invalid updater binary format") << c.name;
  }
}

// The refusal comes before any file is made or moved.
TEST(AppImagePackage, InstallRefusesBeforeTouchingTheInstalledFile) {
  const std::string old_program = text_of(with_mark(own_executable(8192)));
  const std::string foreign = text_of(changed(with_mark(own_executable()), 18, {EM_AARCH64, 0}));
  for (const auto& package : {bytes_of("#!/bin/sh\necho new\n"), bytes_of(foreign),
                              make_tar_gz({{.path = "App.AppImage", .content = foreign, .mode = 0755}})}) {
    Scratch scratch;
    fs::create_directories(scratch / "tmp");
    fs::create_directories(scratch / "apps");
    write_file(scratch / "apps" / "App.AppImage", old_program, 0755);
    const auto before = fs::last_write_time(scratch / "apps" / "App.AppImage");
    ScopedVariable tmpdir("TMPDIR", (scratch / "tmp").string());

    const auto result = install(package, PackageKind::AppImage, scratch / "apps" / "App.AppImage");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "invalid updater binary format");
    EXPECT_EQ(read_file(scratch / "apps" / "App.AppImage"), old_program);
    EXPECT_EQ(mode_of(scratch / "apps" / "App.AppImage"), 0755);
    EXPECT_EQ(fs::last_write_time(scratch / "apps" / "App.AppImage"), before);
    EXPECT_EQ(entries_of(scratch / "apps"), std::vector<std::string>{"App.AppImage"});
    EXPECT_TRUE(entries_of(scratch / "tmp").empty());
  }
}

}  // namespace
}  // namespace vantaglide::update
