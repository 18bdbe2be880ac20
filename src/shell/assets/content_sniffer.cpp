/*
 * Guesses a MIME type from the bytes of some content. sniff_content walks a fixed table from top
 * to bottom and returns the type of the first recogniser that matches, so a narrow format has to
 * stand above a broader one that shares its signature. The recognisers are built from small
 * helpers that compare signatures at given offsets, plus a few that walk ISO media, ZIP, OLE2 and
 * PE structures. Input too short for a signature simply fails to match it.
 */
#include "shell/assets/content_sniffer.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace vantaglide::shell {
namespace {

using namespace std::string_view_literals;

// Answers false when fewer bytes are left than sig needs, so callers comparing signatures need no
// size check of their own. An empty sig matches wherever offset is within the view. Signatures
// with zero bytes therefore need the sv suffix: as a plain literal, one that begins with a zero
// byte would become empty and match everything.
bool at(ByteView b, std::size_t offset, std::string_view sig) {
  if (b.size() < offset + sig.size()) return false;
  // char may be signed, so both sides are compared as unsigned bytes; otherwise 0x89 could be -119
  // on one side and 137 on the other.
  return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char s, std::uint8_t x) { return static_cast<std::uint8_t>(s) == x; });
}

bool starts(ByteView b, std::string_view sig) { return at(b, 0, sig); }

bool starts_any(ByteView b, std::initializer_list<std::string_view> sigs) {
  return std::any_of(sigs.begin(), sigs.end(), [&](std::string_view s) { return starts(b, s); });
}

// Reads four bytes, low byte first, without a range check: the caller must know that offset + 4 is
// within the view. 80 00 00 00 gives 128. The casts come before the shifts, since a byte promoted
// to int and shifted by 24 could overflow it.
std::uint32_t le32(ByteView b, std::size_t offset) {
  return static_cast<std::uint32_t>(b[offset]) | static_cast<std::uint32_t>(b[offset + 1]) << 8 |
         static_cast<std::uint32_t>(b[offset + 2]) << 16 | static_cast<std::uint32_t>(b[offset + 3]) << 24;
}

// The same precondition holds for two bytes; 09 00 gives 9.
std::uint16_t le16(ByteView b, std::size_t offset) {
  return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}

// The needle has to lie wholly within the first limit bytes. With a limit of 4096, a four-letter
// needle is found at offset 4092 but not at 4093. A limit beyond the view is cut to its size.
bool contains_within(ByteView b, std::size_t limit, std::string_view needle) {
  auto end = b.begin() + static_cast<std::ptrdiff_t>(std::min(limit, b.size()));
  return std::search(b.begin(), end, needle.begin(), needle.end(), [](std::uint8_t x, char s) {
           return x == static_cast<std::uint8_t>(s);
         }) != end;
}

// ISO base media files: "ftyp" box at offset 4, then the major brand and the
// compatible brands up to the end of the box.
bool ftyp_brand(ByteView b, std::initializer_list<std::string_view> brands, bool major_only = false) {
  if (!at(b, 4, "ftyp")) return false;
  auto is_one = [&](std::size_t offset) {
    return std::any_of(brands.begin(), brands.end(), [&](std::string_view br) { return at(b, offset, br); });
  };
  // The major brand is at offset 8. The four bytes at 12 are a minor version, not a brand, so the
  // search for compatible brands below starts at 16.
  if (is_one(8)) return true;
  if (major_only || b.size() < 8) return false;
  // The box size is stored high byte first and may claim more than is there, so it is capped at
  // the view. A size of 24 leaves the brands at 16 and 20 to check; below 20 there are none.
  std::size_t box = std::min<std::size_t>((static_cast<std::size_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3],
                                          b.size());
  for (std::size_t offset = 16; offset + 4 <= box; offset += 4) {
    if (is_one(offset)) return true;
  }
  return false;
}

// ZIP containers that name their type in a leading stored "mimetype" entry.
bool zip_mimetype(ByteView b, std::string_view mime) {
  // A local file header is 30 bytes long, with the eight-letter name right after it and the
  // content at 30 + 8 = 38. This holds only when the entry comes first, is stored uncompressed and
  // has no extra field.
  return starts(b, "PK\x03\x04"sv) && at(b, 30, "mimetype") && at(b, 38, mime);
}

// Office Open XML: a ZIP whose entries include a part under `folder`.
bool zip_has_entry_under(ByteView b, std::string_view folder) {
  if (!starts(b, "PK\x03\x04"sv)) return false;
  std::size_t offset = 0;
  const std::string_view header = "PK\x03\x04"sv;
  while (true) {
    // Entries are found by scanning for the next local header signature, not through the central
    // directory or the stored sizes.
    auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(offset), b.end(), header.begin(), header.end(),
                          [](std::uint8_t x, char s) { return x == static_cast<std::uint8_t>(s); });
    if (it == b.end()) return false;
    offset = static_cast<std::size_t>(it - b.begin());
    if (offset + 30 > b.size()) return false;
    std::size_t name_length = le16(b, offset + 26);
    // The length check keeps a short name from matching with the help of bytes that follow it.
    // word/document.xml has 17 characters, enough for the five of word/.
    if (at(b, offset + 30, folder) && name_length >= folder.size()) return true;
    // Moves past this signature, so that the next search cannot find it again and loop forever.
    offset += 4;
  }
}

constexpr std::string_view kOle = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv;

// Compound (OLE2) files: the class id of the root directory entry tells
// Word, Excel and PowerPoint documents apart.
bool ole_class_id(ByteView b, std::initializer_list<std::string_view> class_ids) {
  if (!starts(b, kOle) || b.size() < 52) return false;
  // The field holds the sector size as a power of two; a value of 9 gives 512. The cap of 16 keeps
  // a wild value from shifting too far.
  std::size_t sector_size = std::size_t{1} << std::min<std::uint16_t>(le16(b, 30), 16);
  // The header takes up the space before sector 0, so sector n starts at (n + 1) * sector_size.
  // With 512-byte sectors and the directory in sector 1, the root entry is at 1024 and its class
  // id, 80 bytes in, at 1104. An offset beyond the view just fails to match.
  std::size_t directory = (static_cast<std::size_t>(le32(b, 48)) + 1) * sector_size;
  return std::any_of(class_ids.begin(), class_ids.end(),
                     [&](std::string_view id) { return at(b, directory + 80, id); });
}

// Each class id is sixteen bytes, in the order they have in the file. The sv suffix keeps the zero
// bytes; without it this one would end after three.
constexpr std::string_view kWordClass = "\x06\x09\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"sv;
constexpr std::string_view kExcelClass = "\x20\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"sv;
constexpr std::string_view kExcel5Class = "\x10\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"sv;
constexpr std::string_view kPowerPointClass = "\x10\x8D\x81\x64\x9B\x4F\xCF\x11\x86\xEA\x00\xAA\x00\xB9\x29\xE8"sv;

// Needs the PE header, so an MZ file without one gives false whichever kind is asked for. The exe
// recogniser therefore tests for not being a DLL, and thereby also takes plain DOS programs.
bool is_pe(ByteView b, bool dll) {
  if (!starts(b, "MZ") || b.size() < 64) return false;
  std::size_t pe = le32(b, 60);
  if (!at(b, pe, "PE\0\0"sv) || b.size() < pe + 24) return false;
  // The flags lie at 22 within the 24 bytes checked above, and 0x2000 marks a DLL: 0x2102 has the
  // bit, 0x0102 does not.
  bool is_dll = (le16(b, pe + 22) & 0x2000) != 0;
  return is_dll == dll;
}

bool is_html(ByteView b) {
  // Written in upper case, because only the input is folded before the comparison.
  static constexpr std::array<std::string_view, 17> kStarts = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",   "<!--"};
  std::size_t i = 0;
  while (i < b.size() && (b[i] == '\t' || b[i] == '\n' || b[i] == '\f' || b[i] == '\r' || b[i] == ' ')) ++i;
  for (std::string_view start : kStarts) {
    if (b.size() < i + start.size() + 1) continue;
    bool same = std::equal(start.begin(), start.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
                           [](char s, std::uint8_t x) {
                             char c = static_cast<char>(x);
                             if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                             return s == c;
                           });
    // The delimiter tells a tag from a longer one with the same start: header begins like HEAD but
    // goes on with e, so it is refused, and body is not taken for B. The size check above counts
    // this extra byte.
    std::uint8_t next = b[i + start.size()];
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

// Skips a UTF-8 byte order mark and white space first. Unlike in is_html, case matters, and the
// trailing space is part of the match, so an xml-stylesheet instruction does not pass.
bool is_xml(ByteView b) {
  std::size_t i = at(b, 0, "\xEF\xBB\xBF"sv) ? 3 : 0;
  while (i < b.size() && (b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == ' ')) ++i;
  return at(b, i, "<?xml ");
}

// The order decides between entries that accept the same bytes: cr2 stands before tiff, opus
// before ogg, deb before ar, and the Office and OpenDocument types before zip and ole. A new entry
// belongs above any broader one that would also accept its files. Some literals are split in two,
// as in the elf entry, since a hex escape would otherwise swallow a following character that is a
// hex digit.
const ContentRecogniser kRecognisers[] = {
    {"wasm", "application/wasm", [](ByteView b) { return starts(b, "\0asm\x01\0\0\0"sv); }},
    {"elf", "application/x-executable", [](ByteView b) { return starts(b, "\x7F" "ELF"sv); }},
    {"exe", "application/vnd.microsoft.portable-executable",
     [](ByteView b) { return starts(b, "MZ") && !is_pe(b, true); }},
    {"dll", "application/vnd.microsoft.portable-executable", [](ByteView b) { return is_pe(b, true); }},
    // Class files carry a major version of 45 or more where fat Mach-O files
    // carry a small architecture count.
    {"java", "application/java",
     [](ByteView b) { return starts(b, "\xCA\xFE\xBA\xBE"sv) && b.size() >= 8 && ((b[6] << 8) | b[7]) >= 45; }},
    {"llvm", "application/x-llvm", [](ByteView b) { return starts_any(b, {"BC\xC0\xDE"sv, "\xDE\xC0\x17\x0B"sv}); }},
    {"mach", "application/x-mach-binary",
     [](ByteView b) {
       // The last signature is shared with class files: a fat file with two architectures has 2 in
       // the field the java entry reads, below its 45, so it arrives here.
       return starts_any(b, {"\xFE\xED\xFA\xCE"sv, "\xFE\xED\xFA\xCF"sv, "\xCE\xFA\xED\xFE"sv, "\xCF\xFA\xED\xFE"sv,
                             "\xCA\xFE\xBA\xBE"sv});
     }},
    {"dex", "application/vnd.android.dex", [](ByteView b) { return starts(b, "dex\n") && at(b, 7, "\0"sv); }},
    {"dey", "application/vnd.android.dey", [](ByteView b) { return starts(b, "dey\n") && at(b, 7, "\0"sv); }},
    {"der", "application/x-x509-ca-cert", [](ByteView b) { return starts(b, "\x30\x82"sv); }},
    {"coff", "application/x-executable",
     [](ByteView b) { return starts_any(b, {"\x4C\x01"sv, "\x64\x86"sv, "\x64\xAA"sv, "\x00\x02"sv}); }},
    {"pem", "application/x-x509-ca-cert", [](ByteView b) { return starts(b, "-----BEGIN CERTIFICATE-----"); }},
    {"epub", "application/epub+zip", [](ByteView b) { return zip_mimetype(b, "application/epub+zip"); }},
    {"mobi", "application/x-mobipocket-ebook", [](ByteView b) { return at(b, 60, "BOOKMOBI"); }},
    {"jpeg", "image/jpeg", [](ByteView b) { return starts(b, "\xFF\xD8\xFF"sv); }},
    {"jp2", "image/jp2", [](ByteView b) { return starts(b, "\0\0\0\x0CjP  \r\n\x87\n"sv); }},
    {"png", "image/png", [](ByteView b) { return starts(b, "\x89PNG\r\n\x1A\n"sv); }},
    {"gif", "image/gif", [](ByteView b) { return starts_any(b, {"GIF87a", "GIF89a"}); }},
    {"webp", "image/webp", [](ByteView b) { return starts(b, "RIFF") && at(b, 8, "WEBP"); }},
    {"cr2", "image/x-canon-cr2",
     [](ByteView b) { return starts_any(b, {"II*\0"sv, "MM\0*"sv}) && at(b, 8, "CR"); }},
    {"tiff", "image/tiff", [](ByteView b) { return starts_any(b, {"II*\0"sv, "MM\0*"sv}); }},
    {"bmp", "image/bmp", [](ByteView b) { return starts(b, "BM"); }},
    {"jxr", "image/vnd.ms-photo", [](ByteView b) { return starts(b, "II\xBC"sv); }},
    {"psd", "image/vnd.adobe.photoshop", [](ByteView b) { return starts(b, "8BPS"); }},
    {"ico", "image/vnd.microsoft.icon", [](ByteView b) { return starts(b, "\0\0\x01\0"sv); }},
    {"heif", "image/heif",
     [](ByteView b) {
       if (ftyp_brand(b, {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"}, true)) return true;
       // These major brands name only the general image container, so a compatible brand must
       // confirm the coding. A mif1 file that lists avif instead is left for the next entry.
       return ftyp_brand(b, {"mif1", "msf1"}, true) && ftyp_brand(b, {"heic", "heix", "hevc", "hevx"});
     }},
    {"avif", "image/avif", [](ByteView b) { return ftyp_brand(b, {"avif", "avis"}); }},
    {"jxl", "image/jxl",
     [](ByteView b) { return starts_any(b, {"\xFF\x0A"sv, "\0\0\0\x0CJXL \r\n\x87\n"sv}); }},
    {"ora", "image/openraster", [](ByteView b) { return zip_mimetype(b, "image/openraster"); }},
    {"djvu", "image/vnd.djvu", [](ByteView b) { return starts(b, "AT&TFORM") && at(b, 12, "DJV"); }},
    {"mp4", "video/mp4",
     [](ByteView b) {
       // Only the major brand counts, so a QuickTime file that lists isom merely as compatible is
       // left for mov below. Brands are four bytes, hence the padding space in some.
       return ftyp_brand(b, {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
                             "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NDSH", "NDSM", "NDSP", "NDSS",
                             "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P "},
                         true);
     }},
    {"m4v", "video/x-m4v", [](ByteView b) { return ftyp_brand(b, {"M4V "}, true); }},
    {"mkv", "video/x-matroska",
     [](ByteView b) { return starts(b, "\x1A\x45\xDF\xA3"sv) && contains_within(b, 4096, "matroska"); }},
    {"webm", "video/webm",
     [](ByteView b) { return starts(b, "\x1A\x45\xDF\xA3"sv) && contains_within(b, 4096, "webm"); }},
    {"mov", "video/quicktime",
     [](ByteView b) {
       // Files without an ftyp box are recognised by the type of their first box, which stands at
       // offset 4 after the size.
       return ftyp_brand(b, {"qt  "}, true) || at(b, 4, "moov") || at(b, 4, "mdat") || at(b, 4, "wide") ||
              at(b, 4, "pnot") || at(b, 4, "skip");
     }},
    {"avi", "video/x-msvideo", [](ByteView b) { return starts(b, "RIFF") && at(b, 8, "AVI "); }},
    {"wmv", "video/x-ms-wmv", [](ByteView b) { return starts(b, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"sv); }},
    {"mpeg", "video/mpeg",
     [](ByteView b) { return starts(b, "\0\0\x01"sv) && b.size() > 3 && b[3] >= 0xB0 && b[3] <= 0xBF; }},
    {"flv", "video/x-flv", [](ByteView b) { return starts(b, "FLV\x01"sv); }},
    {"midi", "audio/midi", [](ByteView b) { return starts(b, "MThd"); }},
    {"mp3", "audio/mpeg",
     [](ByteView b) { return starts_any(b, {"ID3", "\xFF\xFB"sv, "\xFF\xF3"sv, "\xFF\xF2"sv}); }},
    {"m4a", "audio/m4a", [](ByteView b) { return ftyp_brand(b, {"M4A "}, true); }},
    {"opus", "audio/opus", [](ByteView b) { return starts(b, "OggS") && at(b, 28, "OpusHead"); }},
    {"ogg", "audio/ogg", [](ByteView b) { return starts(b, "OggS"); }},
    {"flac", "audio/x-flac", [](ByteView b) { return starts(b, "fLaC"); }},
    {"wav", "audio/x-wav", [](ByteView b) { return starts(b, "RIFF") && at(b, 8, "WAVE"); }},
    {"amr", "audio/amr", [](ByteView b) { return starts(b, "#!AMR\n"); }},
    {"aac", "audio/aac", [](ByteView b) { return starts_any(b, {"\xFF\xF1"sv, "\xFF\xF9"sv}); }},
    {"aiff", "audio/x-aiff", [](ByteView b) { return starts(b, "FORM") && at(b, 8, "AIFF"); }},
    {"dsf", "audio/x-dsf", [](ByteView b) { return starts(b, "DSD "); }},
    {"ape", "audio/x-ape", [](ByteView b) { return starts(b, "MAC "); }},
    {"woff", "application/font-woff", [](ByteView b) { return starts(b, "wOFF"); }},
    {"woff2", "application/font-woff", [](ByteView b) { return starts(b, "wOF2"); }},
    {"ttf", "application/font-sfnt", [](ByteView b) { return starts(b, "\0\x01\0\0\0"sv); }},
    {"otf", "application/font-sfnt", [](ByteView b) { return starts(b, "OTTO\0"sv); }},
    {"doc", "application/msword",
     [](ByteView b) { return starts(b, "\xDB\xA5\x2D\x00"sv) || ole_class_id(b, {kWordClass}); }},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     [](ByteView b) { return zip_has_entry_under(b, "word/"); }},
    {"xls", "application/vnd.ms-excel", [](ByteView b) { return ole_class_id(b, {kExcelClass, kExcel5Class}); }},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     [](ByteView b) { return zip_has_entry_under(b, "xl/"); }},
    {"ppt", "application/vnd.ms-powerpoint", [](ByteView b) { return ole_class_id(b, {kPowerPointClass}); }},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     [](ByteView b) { return zip_has_entry_under(b, "ppt/"); }},
    {"odt", "application/vnd.oasis.opendocument.text",
     [](ByteView b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.text"); }},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet",
     [](ByteView b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {"odp", "application/vnd.oasis.opendocument.presentation",
     [](ByteView b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.presentation"); }},
    {"epub-archive", "application/epub+zip", [](ByteView b) { return zip_mimetype(b, "application/epub+zip"); }},
    {"zip", "application/zip",
     [](ByteView b) { return starts_any(b, {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv}); }},
    {"tar", "application/x-tar", [](ByteView b) { return at(b, 257, "ustar"); }},
    {"par2", "application/x-par2", [](ByteView b) { return starts(b, "PAR2\0PKT"sv); }},
    {"rar", "application/vnd.rar",
     [](ByteView b) { return starts_any(b, {"Rar!\x1A\x07\x00"sv, "Rar!\x1A\x07\x01\x00"sv}); }},
    {"gz", "application/gzip", [](ByteView b) { return starts(b, "\x1F\x8B\x08"sv); }},
    {"bz2", "application/x-bzip2", [](ByteView b) { return starts(b, "BZh"); }},
    {"bz3", "application/vnd.bzip3", [](ByteView b) { return starts(b, "BZ3v1"); }},
    {"7z", "application/x-7z-compressed", [](ByteView b) { return starts(b, "7z\xBC\xAF\x27\x1C"sv); }},
    {"xz", "application/x-xz", [](ByteView b) { return starts(b, "\xFD" "7zXZ\0"sv); }},
    {"pdf", "application/pdf", [](ByteView b) { return starts(b, "%PDF-"); }},
    {"swf", "application/x-shockwave-flash", [](ByteView b) { return starts_any(b, {"FWS", "CWS", "ZWS"}); }},
    {"rtf", "application/rtf", [](ByteView b) { return starts(b, "{\\rtf"); }},
    {"eot", "application/octet-stream",
     [](ByteView b) {
       return at(b, 34, "LP") && (at(b, 8, "\x02\0\x01"sv) || at(b, 8, "\x01\0\0"sv) || at(b, 8, "\x02\0\x02"sv));
     }},
    {"ps", "application/postscript", [](ByteView b) { return starts(b, "%!"); }},
    {"sqlite", "application/vnd.sqlite3", [](ByteView b) { return starts(b, "SQLite format 3\0"sv); }},
    {"nes", "application/x-nintendo-nes-rom", [](ByteView b) { return starts(b, "NES\x1A"sv); }},
    {"crx", "application/x-google-chrome-extension", [](ByteView b) { return starts(b, "Cr24"); }},
    {"cab", "application/vnd.ms-cab-compressed", [](ByteView b) { return starts_any(b, {"MSCF", "ISc("}); }},
    {"deb", "application/vnd.debian.binary-package", [](ByteView b) { return starts(b, "!<arch>\ndebian-binary"); }},
    {"ar", "application/x-unix-archive", [](ByteView b) { return starts(b, "!<arch>\n"); }},
    {"Z", "application/x-compress", [](ByteView b) { return starts_any(b, {"\x1F\xA0"sv, "\x1F\x9D"sv}); }},
    {"lz", "application/x-lzip", [](ByteView b) { return starts(b, "LZIP"); }},
    {"rpm", "application/x-rpm", [](ByteView b) { return starts(b, "\xED\xAB\xEE\xDB"sv); }},
    {"dcm", "application/dicom", [](ByteView b) { return at(b, 128, "DICM"); }},
    {"zst", "application/zstd",
     [](ByteView b) {
       // A frame, or a skippable frame (magic 0x184D2A50..5F).
       return starts(b, "\x28\xB5\x2F\xFD"sv) || (b.size() >= 4 && (b[0] & 0xF0) == 0x50 && at(b, 1, "\x2A\x4D\x18"sv));
     }},
    {"lz4", "application/x-lz4", [](ByteView b) { return starts(b, "\x04\x22\x4D\x18"sv); }},
    {"ole", "application/x-ole-storage", [](ByteView b) { return starts(b, kOle); }},
    {"cpio", "application/x-cpio",
     [](ByteView b) { return starts_any(b, {"070707", "070701", "070702", "\xC7\x71"sv, "\x71\xC7"sv}); }},
    {"html", "text/html", is_html},
    {"xml", "text/xml", is_xml},
    {"sh", "text/x-shellscript", [](ByteView b) { return starts(b, "#!/"); }},
};

}  // namespace

std::span<const ContentRecogniser> content_recognisers() { return kRecognisers; }

// Empty input matches nothing and gives nullopt. The returned view refers to static table data, so
// it does not depend on the lifetime of bytes.
std::optional<std::string_view> sniff_content(ByteView bytes) {
  for (const auto& recogniser : kRecognisers) {
    if (recogniser.matches(bytes)) return recogniser.mime;
  }
  return std::nullopt;
}

}  // namespace vantaglide::shell
