/*
 * Checks how a MIME type is found from an asset's first bytes. The helpers build minimal file
 * images, just the fields that identify a format, and samples() maps each recogniser's name to one
 * such image. One test pins the order of content_recognisers(); another runs each recogniser on
 * its own sample and then passes the same bytes to sniff_content, which shows that no earlier
 * recogniser claims them for a different type. The rest cover near neighbours, input without a
 * match and the HTML tag rules. A new recogniser therefore needs both a sample and a place in
 * kExpectedOrder.
 */
#include "shell/assets/content_sniffer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantaglide::shell {
namespace {

using namespace std::string_literals;

using Bytes = std::vector<std::uint8_t>;

// Copies by the string's length, so zero bytes survive. A literal containing them needs the `s`
// suffix, or it ends at the first one before it gets here.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Low byte first: 0x8664 becomes 64 86. Values must fit in 16 bits, as higher bits are cut off.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A ZIP local file header with its (stored) data.
std::string zip_entry(const std::string& name, const std::string& data) {
  // The fixed part is 30 bytes, so the name starts at offset 30 and the data after "mimetype" at
  // 38. Both size fields are equal because the data is stored uncompressed. The lengths also let a
  // reader step to a following entry: with "[Content_Types].xml" (19 bytes) and "<Types/>" (8
  // bytes), the next one begins at 57.
  return "PK\x03\x04"s + le16(20) + le16(0) + le16(0) + le32(0) + le32(0) + le32(static_cast<unsigned>(data.size())) +
         le32(static_cast<unsigned>(data.size())) + le16(static_cast<unsigned>(name.size())) + le16(0) + name + data;
}

// A compound file whose root directory entry carries `class_id`.
std::string ole_file(const std::string& class_id) {
  // The signature is followed by a header of 512 bytes, nearly all zero; the two fields set below
  // are what leads a reader to the directory.
  std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;
  header.resize(512, '\0');
  // The field is a power of two: 2^9 is 512.
  header.replace(30, 2, le16(9));   // 512-byte sectors
  // Sector n starts at (n + 1) * 512, so sector 0 is at offset 512, where `root` is appended.
  header.replace(48, 4, le32(0));   // directory in sector 0, right after the header
  std::string root(128, '\0');
  // The name is in UTF-16, two bytes per character, hence a zero after each letter.
  root.replace(0, 10, "R\0o\0o\0t\0 \0"s);
  // `class_id` must be 16 bytes long; another length would change the size of the 128-byte entry.
  // In the finished file it sits at 512 + 80 = 592.
  root.replace(80, 16, class_id);
  return header + root;
}

// Builds the opening box of an MP4-family file: length, "ftyp", major brand, four bytes of minor
// version, then the compatible brands. Each brand has exactly four characters, so short ones are
// padded with spaces, as in "M4V ".
std::string ftyp(const std::string& major, const std::string& compatible) {
  std::string box = "ftyp" + major + "\0\0\0\0"s + compatible;
  // The length counts its own four bytes: for "heic" with "mif1heic" it is 4 + 4 + 4 + 8 + 4 = 24.
  // It is stored big-endian with just the last byte set, so a box must stay under 256 bytes.
  unsigned size = static_cast<unsigned>(box.size() + 4);
  return std::string{0, 0, 0, static_cast<char>(size)} + box;
}

// Makes a 128-byte image in which programs and libraries differ by one bit.
std::string pe_file(bool dll) {
  std::string file = "MZ";
  file.resize(60, '\0');
  // This offset field lies at byte 60 and points to byte 64, where the "PE" signature follows
  // directly. After it come the machine type and the number of sections.
  file += le32(64) + "PE\0\0"s + le16(0x8664) + le16(1);
  // The flags are 18 bytes into the header that follows the 4-byte signature, so the gap is filled
  // up to 64 + 22 = 86.
  file.resize(64 + 22, '\0');
  // 0x2000 is the bit that marks a library; the other bits are the same in both cases.
  file += le16(dll ? 0x2022 : 0x0022);
  file.resize(128, '\0');
  return file;
}

// For formats whose mark is not at the start: "BOOKMOBI" sits at 60 and "DICM" at 128.
std::string at_offset(std::size_t offset, const std::string& text) { return std::string(offset, '\0') + text; }

// These are the 16 bytes as ole_file writes them into the directory entry. Without the `s` suffix
// this one would end after three bytes, at its first zero.
const std::string kWordClass = "\x06\x09\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"s;
const std::string kExcelClass = "\x20\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"s;
const std::string kPowerPointClass = "\x10\x8D\x81\x64\x9B\x4F\xCF\x11\x86\xEA\x00\xAA\x00\xB9\x29\xE8"s;

// One sample of each recogniser, by its name.
const std::map<std::string, std::string>& samples() {
  // Some literals are split, as in "\x7F" "ELF", because a hex escape takes in each hex digit that
  // follows, here the E. The "ole" sample has a class ID unlike the three above, so it must get
  // the general type. "epub" and "epub-archive" hold the same bytes and share a type, so it does
  // not matter which of the two answers.
  static const std::map<std::string, std::string> kSamples = {
      {"wasm", "\0asm\x01\0\0\0\x01\x04"s},
      {"elf", "\x7F" "ELF\x02\x01\x01\0"s},
      {"exe", pe_file(false)},
      {"dll", pe_file(true)},
      {"java", "\xCA\xFE\xBA\xBE\0\0\0\x34"s},
      {"llvm", "BC\xC0\xDE\x35\x14\0\0"s},
      {"mach", "\xCF\xFA\xED\xFE\x07\0\0\x01"s},
      {"dex", "dex\n035\0"s},
      {"dey", "dey\n036\0"s},
      {"der", "\x30\x82\x03\x0A\x30\x82"s},
      {"coff", "\x64\x86\x03\0"s},
      {"pem", "-----BEGIN CERTIFICATE-----\nMIIB\n"},
      {"epub", zip_entry("mimetype", "application/epub+zip")},
      {"mobi", at_offset(60, "BOOKMOBI")},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s},
      {"jp2", "\0\0\0\x0CjP  \r\n\x87\n"s},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s},
      {"gif", "GIF89a\x01\0\x01\0"s},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s},
      {"cr2", "II*\0\x10\0\0\0CR\x02\0"s},
      {"tiff", "II*\0\x08\0\0\0"s},
      {"bmp", "BM\x36\x04\0\0"s},
      {"jxr", "II\xBC\x01"s},
      {"psd", "8BPS\0\x01"s},
      {"ico", "\0\0\x01\0\x01\0\x10\x10"s},
      {"heif", ftyp("heic", "mif1heic")},
      {"avif", ftyp("avif", "mif1miaf")},
      {"jxl", "\xFF\x0A\xFA\x1F"s},
      {"ora", zip_entry("mimetype", "image/openraster")},
      {"djvu", "AT&TFORM\0\0\x10\0DJVUINFO"s},
      {"mp4", ftyp("isom", "isomiso2avc1mp41")},
      {"m4v", ftyp("M4V ", "M4V M4A mp42isom")},
      {"mkv", "\x1A\x45\xDF\xA3\x01\0\0\0\0\0\0\x23\x42\x86\x81\x01\x42\x82\x88matroska"s},
      {"webm", "\x1A\x45\xDF\xA3\x01\0\0\0\0\0\0\x1F\x42\x86\x81\x01\x42\x82\x84webm"s},
      {"mov", ftyp("qt  ", "qt  ")},
      {"avi", "RIFF\x24\0\0\0AVI LIST"s},
      {"wmv", "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\0\xAA"s},
      {"mpeg", "\0\0\x01\xBA\x44\0"s},
      {"flv", "FLV\x01\x05\0\0\0\x09"s},
      {"midi", "MThd\0\0\0\x06\0\x01"s},
      {"mp3", "ID3\x04\0\0\0\0\0\0"s},
      {"m4a", ftyp("M4A ", "M4A mp42isom")},
      {"opus", "OggS\0\x02"s + std::string(22, '\0') + "OpusHead\x01\x02"s},
      {"ogg", "OggS\0\x02"s + std::string(22, '\0') + "\x01vorbis"s},
      {"flac", "fLaC\0\0\0\x22"s},
      {"wav", "RIFF\x24\0\0\0WAVEfmt "s},
      {"amr", "#!AMR\n\x3C"},
      {"aac", "\xFF\xF1\x50\x80"s},
      {"aiff", "FORM\0\0\0\x24" "AIFFCOMM"s},
      {"dsf", "DSD \x1C\0\0\0"s},
      {"ape", "MAC \x96\x0F\0\0"s},
      {"woff", "wOFF\0\x01\0\0"s},
      {"woff2", "wOF2\0\x01\0\0"s},
      {"ttf", "\0\x01\0\0\0\x0B\0\x80"s},
      {"otf", "OTTO\0\x0A\0\x80"s},
      {"doc", ole_file(kWordClass)},
      {"docx", zip_entry("[Content_Types].xml", "<Types/>") + zip_entry("word/document.xml", "<w/>")},
      {"xls", ole_file(kExcelClass)},
      {"xlsx", zip_entry("[Content_Types].xml", "<Types/>") + zip_entry("xl/workbook.xml", "<x/>")},
      {"ppt", ole_file(kPowerPointClass)},
      {"pptx", zip_entry("[Content_Types].xml", "<Types/>") + zip_entry("ppt/presentation.xml", "<p/>")},
      {"odt", zip_entry("mimetype", "application/vnd.oasis.opendocument.text")},
      {"ods", zip_entry("mimetype", "application/vnd.oasis.opendocument.spreadsheet")},
      {"odp", zip_entry("mimetype", "application/vnd.oasis.opendocument.presentation")},
      {"epub-archive", zip_entry("mimetype", "application/epub+zip")},
      {"zip", zip_entry("hello.txt", "hello")},
      {"tar", std::string(100, 'f') + std::string(157, '\0') + "ustar\0" "00"s},
      {"par2", "PAR2\0PKT\x40\0"s},
      {"rar", "Rar!\x1A\x07\x01\0"s},
      {"gz", "\x1F\x8B\x08\0\0\0\0\0"s},
      {"bz2", "BZh91AY&SY"},
      {"bz3", "BZ3v1\0\0\x10"s},
      {"7z", "7z\xBC\xAF\x27\x1C\0\x04"s},
      {"xz", "\xFD" "7zXZ\0\0\x04"s},
      {"pdf", "%PDF-1.7\n%\xE2\xE3"s},
      {"swf", "FWS\x0A\0\0\0\0"s},
      {"rtf", "{\\rtf1\\ansi\\deff0"},
      {"eot", "\x20\x01\0\0\0\0\0\0\x02\0\x01\0"s + std::string(22, '\0') + "LP\0\0"s},
      {"ps", "%!PS-Adobe-3.0\n"},
      {"sqlite", "SQLite format 3\0\x10\0"s},
      {"nes", "NES\x1A\x02\x01"s},
      {"crx", "Cr24\x03\0\0\0"s},
      {"cab", "MSCF\0\0\0\0"s},
      {"deb", "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n"},
      {"ar", "!<arch>\nfoo.o/          0           0     0     644     4         `\n"},
      {"Z", "\x1F\x9D\x90\x68"s},
      {"lz", "LZIP\x01\x0C"s},
      {"rpm", "\xED\xAB\xEE\xDB\x03\0"s},
      {"dcm", at_offset(128, "DICM\x02\0")},
      {"zst", "\x28\xB5\x2F\xFD\x04\0"s},
      {"lz4", "\x04\x22\x4D\x18\x64\x40"s},
      {"ole", ole_file(std::string(16, '\x11'))},
      {"cpio", "070701000A1B2C"},
      {"html", "<!DOCTYPE html>\n<html lang=\"en\">"},
      {"xml", "<?xml version=\"1.0\"?><root/>"},
      {"sh", "#!/bin/sh\necho hi\n"},
  };
  return kSamples;
}

// The recognisers' types, in the order they must be tried.
const std::vector<std::string> kExpectedOrder = {
    "application/wasm", "application/x-executable", "application/vnd.microsoft.portable-executable",
    "application/vnd.microsoft.portable-executable", "application/java", "application/x-llvm",
    "application/x-mach-binary", "application/vnd.android.dex", "application/vnd.android.dey",
    "application/x-x509-ca-cert", "application/x-executable", "application/x-x509-ca-cert", "application/epub+zip",
    "application/x-mobipocket-ebook", "image/jpeg", "image/jp2", "image/png", "image/gif", "image/webp",
    "image/x-canon-cr2", "image/tiff", "image/bmp", "image/vnd.ms-photo", "image/vnd.adobe.photoshop",
    "image/vnd.microsoft.icon", "image/heif", "image/avif", "image/jxl", "image/openraster", "image/vnd.djvu",
    "video/mp4", "video/x-m4v", "video/x-matroska", "video/webm", "video/quicktime", "video/x-msvideo",
    "video/x-ms-wmv", "video/mpeg", "video/x-flv", "audio/midi", "audio/mpeg", "audio/m4a", "audio/opus",
    "audio/ogg", "audio/x-flac", "audio/x-wav", "audio/amr", "audio/aac", "audio/x-aiff", "audio/x-dsf",
    "audio/x-ape", "application/font-woff", "application/font-woff", "application/font-sfnt",
    "application/font-sfnt", "application/msword",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "application/vnd.ms-powerpoint",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation", "application/epub+zip", "application/zip",
    "application/x-tar", "application/x-par2", "application/vnd.rar", "application/gzip", "application/x-bzip2",
    "application/vnd.bzip3", "application/x-7z-compressed", "application/x-xz", "application/pdf",
    "application/x-shockwave-flash", "application/rtf", "application/octet-stream", "application/postscript",
    "application/vnd.sqlite3", "application/x-nintendo-nes-rom", "application/x-google-chrome-extension",
    "application/vnd.ms-cab-compressed", "application/vnd.debian.binary-package", "application/x-unix-archive",
    "application/x-compress", "application/x-lzip", "application/x-rpm", "application/dicom", "application/zstd",
    "application/x-lz4", "application/x-ole-storage", "application/x-cpio", "text/html", "text/xml",
    "text/x-shellscript"};

// Order decides between formats that begin alike: the "cr2" and "tiff" samples both start with
// "II*\0", and "deb" and "ar" with "!<arch>", so the more specific one has to come first.
TEST(ContentSniffer, RecognisersAreTriedInTheFixedOrder) {
  auto recognisers = content_recognisers();
  // The sizes must agree before the loop, which indexes both lists with the same counter.
  ASSERT_EQ(recognisers.size(), kExpectedOrder.size());
  for (std::size_t i = 0; i < recognisers.size(); ++i) {
    // The name is printed because several recognisers share a type, such as those for "elf" and
    // "coff".
    EXPECT_EQ(recognisers[i].mime, kExpectedOrder[i]) << "recogniser " << i << " (" << recognisers[i].name << ")";
  }
}

TEST(ContentSniffer, EachRecogniserKnowsItsSampleAndSniffingGivesItsType) {
  for (const auto& recogniser : content_recognisers()) {
    SCOPED_TRACE(std::string(recogniser.name));
    auto sample = samples().find(std::string(recogniser.name));
    // A recogniser without an entry in samples() ends the test here, before the iterator is used.
    ASSERT_NE(sample, samples().end()) << "no sample";
    Bytes data = bytes(sample->second);
    EXPECT_TRUE(recogniser.matches(data));
    auto sniffed = sniff_content(data);
    ASSERT_TRUE(sniffed.has_value());
    EXPECT_EQ(*sniffed, recogniser.mime);
  }
}

TEST(ContentSniffer, CloseRelativesAreToldApart) {
  // A Java class starts with the same four bytes. The number after them tells the two apart: 2 is
  // a small count of architectures, while the "java" sample has 0x34, a class file version.
  EXPECT_EQ(sniff_content(bytes("\xCA\xFE\xBA\xBE\0\0\0\x02"s)), "application/x-mach-binary");  // fat binary
  // The major brand is the generic "mif1"; the AVIF type has to come from the compatible brands.
  EXPECT_EQ(sniff_content(bytes(ftyp("mif1", "mif1avif"))), "image/avif");
  // A leading "mimetype" entry is not enough: with content that is not a known document type the
  // file remains a plain ZIP.
  EXPECT_EQ(sniff_content(bytes(zip_entry("mimetype", "text/plain"))), "application/zip");
  // Same signature as a Debian package, but the first member is not "debian-binary".
  EXPECT_EQ(sniff_content(bytes("!<arch>\nlib.o/")), "application/x-unix-archive");
}

TEST(ContentSniffer, NothingMatchesPlainTextOrEmptyInput) {
  EXPECT_FALSE(sniff_content(bytes("console.log('hi');\n")).has_value());
  EXPECT_FALSE(sniff_content(bytes("body { color: red }")).has_value());
  EXPECT_FALSE(sniff_content(Bytes{}).has_value());
  // Three of the eight bytes of the PNG signature: short input must give no match and must not be
  // read past its end.
  EXPECT_FALSE(sniff_content(bytes("\x89PN"s)).has_value());  // cut short
}

struct HtmlCase {
  const char* text;
  bool html;
};

class HtmlRecogniser : public testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlRecogniser, MatchesTheListedTagsFollowedBySpaceOrBracket) {
  // An empty result and a different type both count as not HTML, so the negative cases do not
  // demand that nothing matches.
  bool is_html = sniff_content(bytes(GetParam().text)) == std::optional<std::string_view>("text/html");
  EXPECT_EQ(is_html, GetParam().html) << GetParam().text;
}

// The letter case of a tag is ignored. Space, tab, CR, LF and form feed may come before it, but a
// vertical tab or other text may not. "<html" fails because nothing follows the name, "<htmlx>"
// because a letter does, and "<h2>" because "h1" is the heading in the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlRecogniser,
    testing::Values(HtmlCase{"<!DOCTYPE html>", true}, HtmlCase{"<!doctype HTML >", true},
                    HtmlCase{" \t\r\n\f<html>", true}, HtmlCase{"<HEAD>", true}, HtmlCase{"<script src=x>", true},
                    HtmlCase{"<iframe>", true}, HtmlCase{"<h1>Title", true}, HtmlCase{"<div class=a>", true},
                    HtmlCase{"<font>", true}, HtmlCase{"<table>", true}, HtmlCase{"<a href=x>", true},
                    HtmlCase{"<style>", true}, HtmlCase{"<title>", true}, HtmlCase{"<b>", true},
                    HtmlCase{"<body>", true}, HtmlCase{"<br>", true}, HtmlCase{"<p>", true},
                    HtmlCase{"<!-- note -->", true}, HtmlCase{"<pre>", false}, HtmlCase{"<htmlx>", false},
                    HtmlCase{"<html", false}, HtmlCase{"\v<html>", false}, HtmlCase{"x<html>", false},
                    HtmlCase{"<span>", false}, HtmlCase{"<h2>", false}));

}  // namespace
}  // namespace vantaglide::shell
