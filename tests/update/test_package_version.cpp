// The version a package declares in its own bytes: real .deb, .rpm and
// AppImage fixtures made by dpkg-deb, rpmbuild and objcopy while the tests
// run, and hostile ones (truncated, huge, nested) made by hand.
#include "update/install/package_version.hpp"

#include "support/required.hpp"
#include "update/test_install_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cstdlib>

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;
using Bytes = std::vector<std::uint8_t>;

Bytes read_bytes(const fs::path& path) {
  const std::string text = read_file(path);
  return {text.begin(), text.end()};
}

// ASSERT_EQ needs a function returning void, which is why the builders returning Bytes go through
// this helper. A failure ends only this helper; the caller continues and may read a file that was
// not made.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

Bytes debian_package(const fs::path& dir, std::string_view version, std::string_view compression = "gzip") {
  // The compression is part of both names, so one test can build several packages in the same
  // directory without mixing them.
  const fs::path root = dir / fmt::format("root-{}", compression);
  fs::create_directories(root / "DEBIAN");
  write_file(root / "DEBIAN" / "control",
             fmt::format("Package: vantaglide\nVersion: {}\nArchitecture: amd64\n"
                         "Maintainer: Test <test@example.invalid>\nDescription: version test\n",
                         version));
  const fs::path out = dir / fmt::format("package-{}.deb", compression);
  // --root-owner-group records root as the owner of the entries without the test having to run as
  // root.
  run(fmt::format("dpkg-deb --root-owner-group -Z{} --build '{}' '{}' >/dev/null", compression, root.string(),
                  out.string()));
  return read_bytes(out);
}

Bytes rpm_package(const fs::path& dir, std::string_view version, std::string_view release) {
  write_file(dir / "v.spec", fmt::format("Name: vantaglide\nVersion: {}\nRelease: {}\nSummary: version test\n"
                                         "License: none\nBuildArch: noarch\n%description\nversion test\n"
                                         "%files\n",
                                         version, release));
  // Setting _topdir keeps the whole build tree inside the test directory and decides where the
  // finished package is looked for below.
  run(fmt::format("rpmbuild --quiet --define '_topdir {}' -bb '{}' >/dev/null 2>&1", (dir / "top").string(),
                  (dir / "v.spec").string()));
  // rpmbuild picks the subdirectory and file name from the architecture, version and release, so
  // the package is found by its extension.
  for (const auto& entry : fs::recursive_directory_iterator(dir / "top" / "RPMS")) {
    if (entry.path().extension() == ".rpm") return read_bytes(entry.path());
  }
  // FAIL() would not compile in a function that returns a value; ADD_FAILURE records the failure
  // and lets it return empty bytes.
  ADD_FAILURE() << "rpmbuild made no package";
  return {};
}

// An ELF program (this machine's /bin/true) with the version section added
// the way the release build adds it, followed by other bytes as an
// AppImage's image follows its runtime.
Bytes appimage_with_version(const fs::path& dir, std::string_view version) {
  // The file's bytes become the section's content as they are, so no newline is added after the
  // version.
  write_file(dir / "version.txt", version);
  const fs::path out = dir / "runtime";
  run(fmt::format("objcopy --add-section {}='{}' /bin/true '{}'", kAppImageVersionSection,
                  (dir / "version.txt").string(), out.string()));
  Bytes bytes = read_bytes(out);
  // The filler goes after the ELF data, so the offsets in its headers stay valid.
  bytes.insert(bytes.end(), 100000, 0x5a);
  return bytes;
}

// "!<arch>\n" and members, as ar writes them.
Bytes ar_archive(const std::vector<std::pair<std::string, Bytes>>& members) {
  std::string out = "!<arch>\n";
  for (const auto& [name, data] : members) {
    // The fields take 16 + 12 + 6 + 6 + 8 + 10 = 58 bytes, and the closing backtick and newline
    // make the 60-byte header ar requires. The size is the unpadded length of the data.
    out += fmt::format("{:<16}{:<12}{:<6}{:<6}{:<8}{:<10}`\n", name, 0, 0, 0, 100644, data.size());
    out.append(data.begin(), data.end());
    // Members start at even offsets. A 7-byte member gets one filler byte that its size field does
    // not count.
    if (data.size() % 2) out += '\n';
  }
  return {out.begin(), out.end()};
}

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::uint64_t little_endian_of(const Bytes& bytes, std::size_t at, std::size_t width = 8) {
  std::uint64_t value = 0;
  // Goes from the highest byte down: for the bytes 34 12 and width 2, value becomes 0x12 and then
  // 0x1234.
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

// A tar archive of (name, bytes) entries through the given filter.
Bytes tar_archive(const std::vector<std::pair<std::string, std::string>>& entries, int filter = ARCHIVE_FILTER_GZIP) {
  std::size_t estimate = 1 << 16;
  // libarchive cannot grow the memory buffer, so it has to be large enough beforehand. 1024 covers
  // an entry's 512-byte header and up to 511 bytes of padding; the initial 64 KiB covers the end
  // of the archive and the filter's own bytes.
  for (const auto& entry : entries) estimate += entry.second.size() + 1024;
  Bytes out(estimate);
  archive* writer = archive_write_new();
  archive_write_add_filter(writer, filter);
  archive_write_set_format_ustar(writer);
  std::size_t used = 0;
  // libarchive keeps pointers to both the buffer and `used`, so `out` must not be resized until
  // the writer is closed.
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const auto& [name, content] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // A tar header stores the size ahead of the data, so it must be set before the header is
    // written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end blocks and flushes the filter. `used` is final only after this, so the
  // buffer is trimmed last.
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

// `data` gzip-compressed, through libarchive's raw writer.
Bytes gzip(const Bytes& data) {
  // Data that does not compress comes out slightly larger than it went in, hence the spare 64 KiB.
  Bytes out(data.size() + (1 << 16));
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  // The raw format stores the bytes of a single entry without name or size, so the result is a
  // bare gzip stream and the entry needs only a file type.
  archive_write_set_format_raw(writer);
  std::size_t used = 0;
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(writer, entry);
  archive_write_data(writer, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

// The data member stays empty because the version comes from the control member alone. `member`
// lets a case name an uncompressed control.tar.
Bytes deb_of(const Bytes& control_tar, const std::string& member = "control.tar.gz") {
  return ar_archive({{"debian-binary", text_bytes("2.0\n")}, {member, control_tar}, {"data.tar.gz", {}}});
}

const std::string kControl = "Package: vantaglide\nVersion: 1.0.5-1\nArchitecture: amd64\n";

class PackageVersion : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so files are shared within one test but not between
  // tests.
  Scratch scratch_;
};

TEST_F(PackageVersion, ReadsTheVersionOfARealDebianPackageInEveryCompression) {
  for (const char* compression : {"gzip", "xz", "zstd", "none"}) {
    SCOPED_TRACE(compression);
    const Bytes package = debian_package(scratch_.path(), "2:1.0.5-3", compression);
    // The readers return the field as written, with epoch 2 and revision 3; upstream_version is
    // what takes those off.
    EXPECT_EQ(read_deb_version(package), "2:1.0.5-3");
    EXPECT_EQ(read_package_version(InstallKind::Debian, package), "2:1.0.5-3");
  }
}

TEST_F(PackageVersion, ReadsTheVersionTagOfARealRpmPackage) {
  const Bytes package = rpm_package(scratch_.path(), "1.0.5", "7");
  EXPECT_EQ(read_rpm_version(package), "1.0.5") << "the release is not part of it";
  EXPECT_EQ(read_package_version(InstallKind::Rpm, package), "1.0.5");
  EXPECT_EQ(read_deb_version(package), std::nullopt);
}

TEST_F(PackageVersion, ReadsTheVersionSectionOfAnAppImageRawOrInAnArchive) {
  const Bytes image = appimage_with_version(scratch_.path(), "1.0.19");
  EXPECT_EQ(read_appimage_version(image), "1.0.19");
  EXPECT_EQ(read_package_version(InstallKind::AppImage, image), "1.0.19");
  const std::string text(image.begin(), image.end());
  // The image comes second and inside a directory, so the reader has to go past another entry to
  // reach it.
  const Bytes archive = make_tar_gz({{.path = "notes.txt", .content = "x"}, {.path = "out/App.AppImage", .content = text}});
  EXPECT_EQ(read_package_version(InstallKind::AppImage, archive), "1.0.19");
  EXPECT_EQ(read_appimage_version(read_bytes("/bin/true")), std::nullopt) << "a program without the section";
}

TEST_F(PackageVersion, AHandMadeDebianPackageWithAnyControlArchiveLayout) {
  struct Case {
    const char* what;
    Bytes package;
    std::optional<std::string> expected;
  };
  // One byte over the limit. Where it follows kControl, a good Version line still stands at the
  // start of the file, so a reader that merely cut the file short would return 1.0.5-1 and fail
  // the case.
  const std::string big(kMaxControlFileBytes + 1, 'x');
  // The control member may come second or third in the ar archive but not fourth. Within the
  // control archive, small entries ahead of the control file are skipped, and only the first
  // paragraph of that file counts.
  const std::vector<Case> cases{
      {"gzip", deb_of(tar_archive({{"./control", kControl}})), "1.0.5-1"},
      {"plain tar, no leading ./", deb_of(tar_archive({{"control", kControl}}, ARCHIVE_FILTER_NONE), "control.tar"),
       "1.0.5-1"},
      {"after other small files", deb_of(tar_archive({{"./md5sums", "abc  usr/bin/x\n"}, {"./control", kControl}})),
       "1.0.5-1"},
      {"field name in other case, blanks around the value",
       deb_of(tar_archive({{"./control", "Package: v\nversion:   1.0.7  \n"}})), "1.0.7"},
      {"Version only in a later paragraph", deb_of(tar_archive({{"./control", "Package: v\n\nVersion: 1.0.7\n"}})),
       std::nullopt},
      {"no Version field", deb_of(tar_archive({{"./control", "Package: v\n"}})), std::nullopt},
      {"a version with a control character", deb_of(tar_archive({{"./control", "Version: 1.0\x01\n"}})),
       std::nullopt},
      {"a version too long", deb_of(tar_archive({{"./control", "Version: " + std::string(300, '1') + "\n"}})),
       std::nullopt},
      {"control file over its bound", deb_of(tar_archive({{"./control", kControl + big}})), std::nullopt},
      {"a huge entry before control is not passed over",
       deb_of(tar_archive({{"./huge", big}, {"./control", kControl}})), std::nullopt},
      {"control archive nested in the control archive",
       deb_of(tar_archive({{"./control.tar.gz", std::string(reinterpret_cast<const char*>(
                                                                 tar_archive({{"./control", kControl}}).data()),
                                                             tar_archive({{"./control", kControl}}).size())}})),
       std::nullopt},
      {"control member third", ar_archive({{"debian-binary", text_bytes("2.0\n")}, {"data.tar.gz", {}},
                                           {"control.tar.gz", tar_archive({{"./control", kControl}})}}),
       "1.0.5-1"},
      {"control member fourth", ar_archive({{"debian-binary", text_bytes("2.0\n")}, {"a", {}}, {"b", {}},
                                            {"control.tar.gz", tar_archive({{"./control", kControl}})}}),
       std::nullopt},
      {"control member that is no archive", deb_of(text_bytes("not an archive")), std::nullopt},
      {"not a .deb at all", text_bytes("!<arch>\nsomething-else\n"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_deb_version(c.package), c.expected) << c.what;
}

TEST_F(PackageVersion, HostileDebianPackagesEndInNoVersion) {
  // Truncated at every length: a version, when one is read, is the right one.
  const Bytes whole = debian_package(scratch_.path(), "1.0.5-3");
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const auto version = read_deb_version(std::span(whole).first(length));
    // A cut that falls after the control member can still yield the version, so a result is
    // allowed here, but not a shortened one such as "1.0.5".
    if (version) {
      EXPECT_EQ(*version, "1.0.5-3") << "cut at " << length;
    }
  }

  // A control archive gzip-compressed thirty times over.
  Bytes layered = tar_archive({{"./control", kControl}}, ARCHIVE_FILTER_NONE);
  // Each pass wraps the previous output, and the innermost tar still holds a good control file, so
  // the depth of nesting is what makes the read fail.
  for (int i = 0; i < 30; ++i) layered = gzip(layered);
  EXPECT_EQ(read_deb_version(deb_of(layered)), std::nullopt);

  // A control member that announces more than its bound.
  Bytes huge_member = deb_of(Bytes(kMaxControlArchiveBytes + 1, 0));
  EXPECT_EQ(read_deb_version(huge_member), std::nullopt);

  // Megabytes of zeros before control, compressed to a few KiB: refused by
  // the entry's announced size, without inflating it.
  Bytes bomb_tar = tar_archive({{"./zeros", std::string(8 << 20, '\0')}, {"./control", kControl}}, ARCHIVE_FILTER_NONE);
  EXPECT_EQ(read_deb_version(deb_of(gzip(bomb_tar))), std::nullopt);
}

// An rpm header: the lead, the signature header and the main header, with
// index entries (tag, type, offset, count) over a data store.
struct RpmIndex {
  // Each entry becomes 16 bytes in the file. The offset counts from the start of the data store,
  // not of the file.
  std::uint32_t tag, type, offset, count;
};

void put32(Bytes& out, std::uint32_t value) {
  // RPM headers are big-endian: 1001, which is 0x3E9, is written as 00 00 03 E9.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// `count` and `store_size` replace the true values in the header only, so a case can announce more
// than the bytes that follow. Left out, they match the real index and store.
Bytes rpm_header(const std::vector<RpmIndex>& index, const Bytes& store, std::optional<std::uint32_t> count = {},
                 std::optional<std::uint32_t> store_size = {}) {
  // Three magic bytes, the header version 1 and four reserved bytes. With the two sizes below they
  // form a 16-byte preamble before the index.
  Bytes out{0x8E, 0xAD, 0xE8, 0x01, 0, 0, 0, 0};
  put32(out, count.value_or(static_cast<std::uint32_t>(index.size())));
  put32(out, store_size.value_or(static_cast<std::uint32_t>(store.size())));
  for (const auto& e : index) {
    put32(out, e.tag);
    put32(out, e.type);
    put32(out, e.offset);
    put32(out, e.count);
  }
  out.insert(out.end(), store.begin(), store.end());
  return out;
}

Bytes rpm_of(const Bytes& main_header) {
  Bytes out{0xED, 0xAB, 0xEE, 0xDB};
  // The lead has a fixed size of 96 bytes, and the signature header starts right after it.
  out.resize(96, 0);
  Bytes signature = rpm_header({{1000, 4, 0, 1}}, {0, 0, 0, 5, 0, 0, 0});  // 7 bytes: padded to 8
  out.insert(out.end(), signature.begin(), signature.end());
  // The main header starts at a multiple of 8. The signature header takes 16 + 16 + 7 = 39 bytes,
  // so the size here is 96 + 39 = 135 and rounds up to 136.
  out.resize((out.size() + 7) / 8 * 8, 0);
  out.insert(out.end(), main_header.begin(), main_header.end());
  out.resize(std::max<std::size_t>(out.size(), 97), 0);
  return out;
}

TEST_F(PackageVersion, HandMadeAndHostileRpmHeaders) {
  // The explicit length 17 keeps both zero bytes: 11 bytes of name, then the version at offset 11
  // with 6 bytes. The literal is split because "\01" would be read as one octal escape.
  const Bytes store = text_bytes(std::string("vantaglide\0" "1.0.9\0", 17));
  struct Case {
    const char* what;
    Bytes package;
    std::optional<std::string> expected;
  };
  // Tag 1001 with type 6 is the version as a string. Offset 17 equals the store's size and is the
  // first one out of range. The string without its end uses a 16-byte store, so the search for the
  // zero byte must stop at the store's edge. A count of 0xFFFFFFFF times 16 bytes per entry does
  // not fit in 32 bits.
  const std::vector<Case> cases{
      {"name and version", rpm_of(rpm_header({{1000, 6, 0, 1}, {1001, 6, 11, 1}}, store)), "1.0.9"},
      {"no version tag", rpm_of(rpm_header({{1000, 6, 0, 1}}, store)), std::nullopt},
      {"version tag of another type", rpm_of(rpm_header({{1001, 4, 11, 1}}, store)), std::nullopt},
      {"offset past the store", rpm_of(rpm_header({{1001, 6, 17, 1}}, store)), std::nullopt},
      {"offset far past the store", rpm_of(rpm_header({{1001, 6, 0xFFFFFFFF, 1}}, store)), std::nullopt},
      {"string without its end", rpm_of(rpm_header({{1001, 6, 11, 1}}, text_bytes(std::string("vantaglide\0" "1.0.9", 16)))),
       std::nullopt},
      {"index count beyond the file", rpm_of(rpm_header({{1001, 6, 11, 1}}, store, 0xFFFFFFFF)), std::nullopt},
      {"store size beyond the file", rpm_of(rpm_header({{1001, 6, 11, 1}}, store, {}, 0xFFFFFFF0)), std::nullopt},
      {"no main header", rpm_of({}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_rpm_version(c.package), c.expected) << c.what;

  const Bytes whole = rpm_package(scratch_.path(), "1.0.5", "7");
  // Steps of 7 keep the run short and, having no factor in common with 8, still cut at every
  // position relative to the 8-byte alignment.
  for (std::size_t length = 0; length <= whole.size(); length += 7) {
    const auto version = read_rpm_version(std::span(whole).first(length));
    if (version) {
      EXPECT_EQ(*version, "1.0.5") << "cut at " << length;
    }
  }
}

TEST_F(PackageVersion, HostileElfFilesEndInNoVersion) {
  const Bytes image = appimage_with_version(scratch_.path(), "1.0.19");
  // Returns a copy of the image with `width` bytes at `at` replaced by `value` in little-endian
  // order. Each case thus differs from a readable image in one field.
  auto changed = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    Bytes copy = image;
    for (std::size_t i = 0; i < width; ++i) copy[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return copy;
  };
  // In a 64-bit ELF header the section table's offset is at 0x28, the size of one section header
  // at 0x3A, their count at 0x3C and the index of the names section at 0x3E. Byte 4 is the class.
  const std::uint64_t table = little_endian_of(image, 0x28);
  // The overflowing offset is 0xFFFFFFFFFFFFFFF7; adding one 64-byte header wraps round to 55,
  // which would look like a valid position. A count of 0xFFFF claims 65535 * 64 = 4194240 bytes of
  // headers. The last case finds the names section's own header, 64 bytes per index into the
  // table, and overwrites its offset field at 0x18.
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"section table past the end", changed(0x28, image.size(), 8)},
      {"section table offset that overflows", changed(0x28, ~std::uint64_t{0} - 8, 8)},
      {"huge section count", changed(0x3C, 0xFFFF, 2)},
      {"names section out of range", changed(0x3E, 0xFFFF, 2)},
      {"other entry size", changed(0x3A, 40, 2)},
      {"32-bit class", changed(4, 1, 1)},
      {"names table that overflows", changed(table + 0x18 + 64 * little_endian_of(image, 0x3E, 2), ~std::uint64_t{0}, 8)},
  };
  for (const auto& [what, bytes] : cases) EXPECT_EQ(read_appimage_version(bytes), std::nullopt) << what;
  // Cut anywhere before the end of the section headers.
  const std::size_t elf_end = table + 64 * little_endian_of(image, 0x3C, 2);
  // Unlike the truncated .deb and .rpm files, no cut here may give a version, because the section
  // table is incomplete at each of these lengths.
  for (std::size_t length = 0; length < elf_end; length += 97) {
    EXPECT_EQ(read_appimage_version(std::span(image).first(length)), std::nullopt) << "cut at " << length;
  }
}

TEST(UpstreamVersion, InTheProgramsVersionOrder) {
  struct Case {
    InstallKind kind;
    const char* text;
    std::optional<std::string> expected;
  };
  // For Debian the epoch before the colon and the part after the last hyphen are dropped, so
  // 1.0.0-rc.1-2 keeps its -rc.1. An epoch that is empty or not a number gives no version. An
  // AppImage version has no revision, so its -rc.1 stays, and two numbers alone are not enough.
  const std::vector<Case> cases{
      {InstallKind::Debian, "1.0.5", "1.0.5"},
      {InstallKind::Debian, "1.0.5-1", "1.0.5"},
      {InstallKind::Debian, "2:1.0.5-3", "1.0.5"},
      {InstallKind::Debian, "1.0.0-rc.1-2", "1.0.0-rc.1"},
      {InstallKind::Debian, "x:1.0.5", std::nullopt},
      {InstallKind::Debian, ":1.0.5", std::nullopt},
      {InstallKind::Debian, "1.0~rc1", std::nullopt},
      {InstallKind::Rpm, "1.0.5", "1.0.5"},
      {InstallKind::AppImage, "1.0.19-rc.1", "1.0.19-rc.1"},
      {InstallKind::AppImage, "1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto version = upstream_version(c.kind, c.text);
    // Turns the parsed version into optional text, so that a missing version compares equal to an
    // expected nullopt.
    EXPECT_EQ(version ? std::optional(version->to_string()) : std::nullopt, c.expected) << c.text;
  }
}

// A .deb or .rpm whose version cannot be read passes (its signed fields
// decide); every AppImage the release build makes carries its version, so
// one without it is older than this check and refused.
TEST(CheckPackageVersion, RefusesWhatIsNotNewerAndAnAppImageWithoutItsVersion) {
  // `own` is what the package says about itself, empty when it could not be read. An empty `error`
  // means the check must pass.
  struct Case {
    InstallKind kind;
    std::optional<std::string> own;
    std::optional<std::string> error;
  };
  // An equal version is refused as well: 1.0.18-9 loses its revision and equals 1.0.18, though the
  // message quotes the full text. A pre-release sorts below its release, so 1.0.18-rc.1 is refused
  // while 1.0.19-rc.1 passes. 1:0.9 becomes 0.9, which has too few numbers to be ordered.
  const std::vector<Case> cases{
      {InstallKind::Debian, "1.0.5-1",
       "the package holds version 1.0.5-1, which is not newer than the running version 1.0.18"},
      {InstallKind::Debian, "1.0.18-9",
       "the package holds version 1.0.18-9, which is not newer than the running version 1.0.18"},
      {InstallKind::Rpm, "1.0.18",
       "the package holds version 1.0.18, which is not newer than the running version 1.0.18"},
      {InstallKind::AppImage, "1.0.19-rc.1", std::nullopt},
      {InstallKind::AppImage, "1.0.18-rc.1",
       "the package holds version 1.0.18-rc.1, which is not newer than the running version 1.0.18"},
      {InstallKind::Debian, "1.0.19-1", std::nullopt},
      {InstallKind::Debian, "1:0.9", std::nullopt},  // not a version the program orders: signed fields decide
      {InstallKind::Debian, std::nullopt, std::nullopt},
      {InstallKind::Rpm, std::nullopt, std::nullopt},
      {InstallKind::AppImage, std::nullopt,
       "the package holds no version of its own: an AppImage without its .vantaglide.version section"},
  };
  for (const auto& c : cases) {
    auto result = check_package_version(c.kind, c.own, "1.0.18");
    SCOPED_TRACE(c.own.value_or("(none)"));
    if (!c.error) {
      EXPECT_TRUE(result) << result.error().message;
      continue;
    }
    // Stops the test if the package was accepted, because the lines below read the error, which
    // exists only on a refusal.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::ReleaseFacts);
    EXPECT_EQ(result.error().message, *c.error);
  }
}

}  // namespace
}  // namespace vantaglide::update
