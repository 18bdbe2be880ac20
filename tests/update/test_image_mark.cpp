// The digest mark an installed AppImage carries: read back only for the
// file it was made for, and never from a text that is not a whole mark.
#include "update/download/image_mark.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "support/required.hpp"
#include "test_minisign_tool.hpp"

namespace vantaglide::update {
namespace {

const std::string kDigest(128, 'a');
// The nanosecond value has one digit so that the zero padding shows: the mark must read
// .000000005, and the form .5 is refused further down.
const FileStamp kStamp{123456789, 1765000000, 5};

TEST(ImageMark, ReadsBackTheDigestForTheFileItWasMadeFor) {
  const std::string mark = image_mark_text(kStamp, kDigest);
  EXPECT_EQ(mark, "123456789 1765000000.000000005 " + kDigest);
  EXPECT_EQ(digest_from_image_mark(mark, kStamp), kDigest);
}

// Rows that give no stamp are read against kStamp, so there the text alone must be refused. The
// first three rows do the reverse: they keep the good text and move one field of the stamp by one,
// which shows that size, seconds and nanoseconds are each compared.
TEST(ImageMark, NamesNoDigestForAnotherFileOrABrokenText) {
  const std::string good = image_mark_text(kStamp, kDigest);
  struct Case {
    const char* name;
    std::string text;
    FileStamp stamp = kStamp;
  };
  const Case cases[] = {
      {"another size", good, {kStamp.size + 1, kStamp.mtime_sec, kStamp.mtime_nsec}},
      {"another second", good, {kStamp.size, kStamp.mtime_sec + 1, kStamp.mtime_nsec}},
      {"another nanosecond", good, {kStamp.size, kStamp.mtime_sec, kStamp.mtime_nsec + 1}},
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a longer digest", good + "a"},
      {"upper-case digest", "123456789 1765000000.000000005 " + std::string(128, 'A')},
      {"not hex", "123456789 1765000000.000000005 " + std::string(127, 'a') + "g"},
      {"no nanoseconds", "123456789 1765000000 " + kDigest},
      {"short nanoseconds", "123456789 1765000000.5 " + kDigest},
      {"signed size", "+123456789 1765000000.000000005 " + kDigest},
      {"leading zero", "0123456789 1765000000.000000005 " + kDigest},
      {"size too large", "99999999999999999999999 1765000000.000000005 " + kDigest},
      {"two spaces", "123456789  1765000000.000000005 " + kDigest},
      {"trailing newline", good + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest_from_image_mark(c.text, c.stamp), std::nullopt);
  }
}

TEST(ImageMark, MarksOnlyARegularFileOfTheGivenSize) {
  test::tool::TempDir dir;
  const auto probe = dir.path / "probe";
  test::tool::write_file(probe, std::vector<std::uint8_t>{1});
  // Tried on a separate file, so the image itself still has no attribute when the first unmarked
  // check reads it.
  VG_REQUIRE(::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0,
             "the temporary directory's file system keeps no extended attributes of users");
  const auto image = dir.path / "Vantaglide.AppImage";
  test::tool::write_file(image, std::vector<std::uint8_t>(1000, 7));
  // A missing attribute and an empty one both come back as "". getxattr adds no closing NUL, so
  // the string is built from the returned length. A mark for this image takes 4 + 1 + 10 + 1 + 9 +
  // 1 + 128 = 154 bytes, which fits the buffer.
  const auto read_mark = [&] {
    char text[256];
    const ssize_t n = ::getxattr(image.c_str(), kImageMarkAttribute, text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
  };

  mark_image(image, 999, kDigest);
  EXPECT_EQ(read_mark(), "") << "a file of another size is left unmarked";
  mark_image(dir.path, 1000, kDigest);
  mark_image(image, 1000, "abc");
  EXPECT_EQ(read_mark(), "") << "nor is a digest that is not one";

  mark_image(image, 1000, kDigest);
  struct stat info {};
  // Setting an extended attribute changes a file's ctime but not its mtime, so a stamp taken after
  // marking still equals the one inside the mark.
  ASSERT_EQ(::stat(image.c_str(), &info), 0);
  EXPECT_EQ(digest_from_image_mark(read_mark(), file_stamp(info)), kDigest);

  // Written to since: the mark no longer counts.
  test::tool::write_file(image, std::vector<std::uint8_t>(1000, 8));
  // The new content has the same 1000 bytes, so size alone cannot tell the two apart. The stamp
  // must be taken afresh, because info still describes the file before the write.
  ASSERT_EQ(::stat(image.c_str(), &info), 0);
  EXPECT_EQ(digest_from_image_mark(read_mark(), file_stamp(info)), std::nullopt);
}

}  // namespace
}  // namespace vantaglide::update
