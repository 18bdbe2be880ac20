// Names, folders and files of downloads: what is saved where, and that no
// file of the user's is ever replaced.
#include "shell/webview/download_name.hpp"
#include "shell/webview/download_notice.hpp"
#include "shell/webview/download_target.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

namespace vantaglide::shell::webview {
namespace {

namespace fs = std::filesystem;

// --- names ----------------------------------------------------------------------

struct NameCase {
  // The raw name as it arrives. It may hold either kind of path separator, control characters or
  // bytes that are not UTF-8.
  std::string suggested;
  std::string expected;
};

// The table fixes several rules at once. Only what follows the last slash or backslash counts,
// leading dots and spaces and trailing spaces go, and each control, bidi or line separator
// character becomes one underscore. A name with nothing left becomes "download": "dir/" ends in
// its separator, so its last part is empty, and "..." loses all its dots.
TEST(DownloadName, SuggestedNamesBecomeSafeNames) {
  const std::vector<NameCase> cases = {
      {"report.csv", "report.csv"},
      {"../x", "x"},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\x.txt", "x.txt"},
      {".bashrc", "bashrc"},
      {"...hidden.txt", "hidden.txt"},
      {" . leading.txt", "leading.txt"},
      {"trailing.txt   ", "trailing.txt"},
      {"a\nb\tc\rd.csv", "a_b_c_d.csv"},
      {std::string("bell\x07\x1b[31m.csv"), "bell__[31m.csv"},
      {"del\x7f.csv", "del_.csv"},
      {"c1\xc2\x85.csv", "c1_.csv"},                             // U+0085, a C1 control
      {"invoice\xe2\x80\xaetxt.exe", "invoice_txt.exe"},         // U+202E, right-to-left override
      {"isolate\xe2\x81\xa6x\xe2\x81\xa9.pdf", "isolate_x_.pdf"},  // U+2066 .. U+2069
      {"line\xe2\x80\xa8sep.txt", "line_sep.txt"},               // U+2028
      {"bad\xff\xfeutf8.txt", "bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt"},  // replaced, not dropped
      {"Übersicht – März.pdf", "Übersicht – März.pdf"},
      {"ნაკრები.zip", "ნაკრები.zip"},
      {"\xd9\x81\xd8\xa7\xdb\x8c\xe2\x80\x8c\xd9\x84.txt", "\xd9\x81\xd8\xa7\xdb\x8c\xe2\x80\x8c\xd9\x84.txt"},  // ZWNJ stays
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"dir/", "download"},
      {"   ", "download"},
      {"...", "download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << "suggested: " << c.suggested;
  }
}

// The length is passed so that the check covers the whole string, and a NUL byte inside it counts
// as invalid instead of ending the text early.
bool valid_utf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

TEST(DownloadName, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  struct LongCase {
    std::string suggested;
    // The ending that must survive the cut. Where it is empty the ends_with check below passes for
    // any name, so those cases test only length, encoding and stability.
    std::string extension;
  };
  std::string umlauts;
  // 10000 bytes of two-byte characters, so a cut at an arbitrary byte could leave half of one
  // behind.
  for (int i = 0; i < 5000; ++i) umlauts += "ü";  // two bytes each
  std::string cjk;
  // 9000 bytes. The "x" put before them in the table shifts each character start to 1, 4, 7 and so
  // on, so the cut cannot be right merely because the limit is a multiple of three.
  for (int i = 0; i < 3000; ++i) cjk += "\xe6\x96\x87";  // three bytes each
  const std::vector<LongCase> cases = {
      {std::string(10000, 'a') + ".csv", ".csv"},
      {umlauts + ".pdf", ".pdf"},
      {"x" + cjk + ".tar.gz", ".tar.gz"},
      {std::string(10000, 'b'), ""},
      {"name." + std::string(10000, 'e'), ""},  // an "extension" this long is no type
      {std::string(9000, 'c') + "   .txt", ".txt"},
  };
  for (const auto& c : cases) {
    std::string name = safe_download_name(c.suggested);
    EXPECT_LE(name.size(), kMaxDownloadNameBytes) << c.suggested.substr(0, 20);
    // A UTF-8 character has at most four bytes, so stepping back to the start of a character gives
    // up at most three bytes of the limit. A shorter result would mean that more was dropped than
    // needed.
    EXPECT_GE(name.size(), kMaxDownloadNameBytes - 3) << "cut no further than a character";
    EXPECT_TRUE(valid_utf8(name)) << name;
    EXPECT_TRUE(name.ends_with(c.extension)) << name;
    // Cleaning a name twice must give the same result as cleaning it once, or a name would change
    // whenever it passed through the function again.
    EXPECT_EQ(name, safe_download_name(name)) << "a safe name stays as it is";
    // What stands before the extension. The extension must not use up the whole limit, and the
    // stem must not end in a space in front of it.
    std::string stem = name.substr(0, name.size() - c.extension.size());
    EXPECT_FALSE(stem.empty());
    EXPECT_NE(stem.back(), ' ');
  }
}

// The extension is the part that a number is put in front of. ".tar.gz" and ".tar.zst" count as
// one, but only with a stem before them: ".tar.gz" alone yields ".gz", with ".tar" as the stem. A
// version such as "v1.2.3" simply yields ".3".
TEST(DownloadName, ExtensionsAndNumberedNames) {
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {"report.csv", ".csv"}, {"archive.tar.gz", ".tar.gz"}, {"archive.tar.zst", ".tar.zst"},
      {"notes", ""},          {"v1.2.3", ".3"},                {"photo.JPEG", ".JPEG"},
      {".tar.gz", ".gz"},     {"data.gz", ".gz"},
  };
  for (const auto& [name, extension] : extensions) EXPECT_EQ(download_extension(name), extension) << name;

  // Number 0 gives the plain name, so counting up from 0 tries the wanted name first and "(1)"
  // next.
  EXPECT_EQ(numbered_download_name("report.csv", 0), "report.csv");
  EXPECT_EQ(numbered_download_name("report.csv", 1), "report (1).csv");
  EXPECT_EQ(numbered_download_name("report.csv", 12), "report (12).csv");
  EXPECT_EQ(numbered_download_name("archive.tar.gz", 2), "archive (2).tar.gz");
  EXPECT_EQ(numbered_download_name("download", 3), "download (3)");
}

// --- the Downloads folder ------------------------------------------------------------

TEST(DownloadsFolder, TheUsersFolderElseDownloadsInHome) {
  const fs::path home = "/home/u";
  EXPECT_EQ(downloads_folder("/home/u/Téléchargements", home), fs::path("/home/u/Téléchargements"));
  EXPECT_EQ(downloads_folder("/data/incoming", home), fs::path("/data/incoming"));
  // Unset, and the ways an unset or disabled folder reads.
  EXPECT_EQ(downloads_folder(nullptr, home), fs::path("/home/u/Downloads"));
  EXPECT_EQ(downloads_folder("", home), fs::path("/home/u/Downloads"));
  // The home directory itself is not accepted as the downloads folder. The comparison has to see
  // through spelling: a trailing slash or a "." component still names the same directory.
  EXPECT_EQ(downloads_folder("/home/u", home), fs::path("/home/u/Downloads"));
  EXPECT_EQ(downloads_folder("/home/u/", home), fs::path("/home/u/Downloads"));
  EXPECT_EQ(downloads_folder("/home/./u", home), fs::path("/home/u/Downloads"));
  // A relative path must not end up relative to the working directory. The result is the absolute
  // folder in home.
  EXPECT_EQ(downloads_folder("Downloads", home), fs::path("/home/u/Downloads"));
}

// --- files -----------------------------------------------------------------------------

class DownloadFiles : public testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
  // array and not a pointer to a literal.
  void SetUp() override {
    char pattern[] = "/tmp/vg-downloads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    // The folder is only named here, not created. Tests that put files there first create it
    // themselves, and the others leave that to create_partial_file.
    folder = root / "Downloads";
  }
  void TearDown() override { fs::remove_all(root); }

  // Replaces what is there. The temporary stream is closed at the end of the statement, so the
  // text is on file before the next step of a test reads or renames it.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // A file that cannot be opened reads as an empty string, without an error.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Lists hidden files too, so a forgotten partial or work file shows up. A symbolic link appears
  // under its own name, whether or not its target exists. The folder must exist, or the iterator
  // throws.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
  }

  // A download as the engine does it: replace the partial file by its own
  // work file, renamed onto it when complete.
  PartialFile downloaded(const std::string& name, const std::string& text) {
    auto partial = create_partial_file(folder, name);
    EXPECT_TRUE(partial.has_value()) << partial.error();
    fs::path work = partial->path.string() + std::string(kEngineWorkSuffix);
    write(work, text);
    // The rename puts another file at the partial path. The one that create_partial_file made is
    // gone, and only the path still leads to the download.
    fs::rename(work, partial->path);
    return *partial;
  }

  fs::path root;
  fs::path folder;
};

// Asking twice for one name before either download is published must give two files. The part
// between ".report.csv." and ".part" keeps them apart, and the leading dot hides them.
TEST_F(DownloadFiles, APartialFileIsNewAndHidden) {
  auto first = create_partial_file(folder, "report.csv");
  auto second = create_partial_file(folder, "report.csv");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(fs::is_directory(folder)) << "the missing folder is created";
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->path.parent_path(), folder);
  std::string name = first->path.filename().string();
  EXPECT_TRUE(name.starts_with(".report.csv.")) << name;
  EXPECT_TRUE(name.ends_with(".part")) << name;
  EXPECT_EQ(fs::file_size(first->path), 0u);
  EXPECT_EQ(names().size(), 2u);

  // The user's usual permissions, not a private temporary file's.
  mode_t mask = umask(0);
  // The umask can only be read by setting it, so it is put back at once. It belongs to the whole
  // process.
  umask(mask);
  // With a umask of 022 this expects 0644, where mkstemp would have given 0600.
  EXPECT_EQ(fs::status(first->path).permissions(), static_cast<fs::perms>(0666 & ~mask));

  // Only the first download gets a work file, as if it were broken off before the rename. The
  // second has none, so discarding must cope with both states.
  write(first->path.string() + std::string(kEngineWorkSuffix), "half a download");
  discard_partial_file(*first);
  discard_partial_file(*second);
  EXPECT_TRUE(names().empty()) << "discarding leaves nothing, the engine's work file neither";
}

TEST_F(DownloadFiles, NoFolderNoPartialFile) {
  write(root / "Downloads", "a file where the folder should be");
  auto partial = create_partial_file(folder, "report.csv");
  EXPECT_FALSE(partial.has_value());
  EXPECT_EQ(read(root / "Downloads"), "a file where the folder should be");
}

// The first download finds "report.csv" taken and gets (1). The second passes (1), (2) and the
// link at (3) and gets (4), and the third gets (5). Gaps are filled first, and the numbers need
// not follow on from the highest one in use.
TEST_F(DownloadFiles, TakenNamesGetTheFirstFreeNumberAndStayUntouched) {
  fs::create_directories(folder);
  write(folder / "report.csv", "my own notes");
  write(folder / "report (2).csv", "my second notes");
  // fs::exists follows links and would call this name free, so a check built on it would choose
  // (3). The entry itself has to count.
  fs::create_symlink(root / "nowhere", folder / "report (3).csv");  // dangling: still taken

  std::vector<fs::path> saved;
  for (int i = 0; i < 3; ++i) {
    auto path = publish_partial_file(downloaded("report.csv", "download " + std::to_string(i)), folder, "report.csv");
    ASSERT_TRUE(path.has_value()) << path.error();
    saved.push_back(*path);
  }
  EXPECT_EQ(saved, (std::vector<fs::path>{folder / "report (1).csv", folder / "report (4).csv",
                                          folder / "report (5).csv"}));
  EXPECT_EQ(read(folder / "report.csv"), "my own notes");
  EXPECT_EQ(read(folder / "report (2).csv"), "my second notes");
  EXPECT_FALSE(fs::exists(root / "nowhere")) << "nothing was written through the link";
  EXPECT_EQ(read(folder / "report (1).csv"), "download 0");
  EXPECT_EQ(read(folder / "report (5).csv"), "download 2");
  EXPECT_EQ(names(), (std::set<std::string>{"report.csv", "report (1).csv", "report (2).csv", "report (3).csv",
                                            "report (4).csv", "report (5).csv"}))
      << "no partial or work file is left";
}

// The name is free when the partial file is made and taken by the time it is published. The final
// name must therefore be settled at publishing, not carried over from the start.
TEST_F(DownloadFiles, AFileThatAppearsWhileTheDownloadRunsIsKept) {
  PartialFile partial = downloaded("report.csv", "the download");
  write(folder / "report.csv", "written meanwhile by another program");
  auto path = publish_partial_file(partial, folder, "report.csv");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, folder / "report (1).csv");
  EXPECT_EQ(read(folder / "report.csv"), "written meanwhile by another program");
  EXPECT_EQ(read(*path), "the download");
}

TEST_F(DownloadFiles, ConcurrentDownloadsOfOneNameEachGetAFileOfTheirOwn) {
  fs::create_directories(folder);
  write(folder / "report.csv", "my own notes");
  constexpr int kDownloads = 64;
  std::vector<PartialFile> partials;
  // The partial files are all made beforehand on this thread, so the threads compete over nothing
  // but the final names.
  for (int i = 0; i < kDownloads; ++i) partials.push_back(downloaded("report.csv", "download " + std::to_string(i)));

  std::vector<std::thread> threads;
  // One slot for each thread, allocated before they start. No two threads write the same string,
  // so no lock is needed, and the results are read only after the joins.
  std::vector<std::string> failures(kDownloads);
  // Holds the threads back until all of them exist. Without it the early ones could finish before
  // the last is created, and hardly any would overlap.
  std::atomic<bool> go = false;
  for (int i = 0; i < kDownloads; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto path = publish_partial_file(partials[i], folder, "report.csv");
      if (!path) failures[i] = path.error();
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  EXPECT_EQ(read(folder / "report.csv"), "my own notes");
  std::set<std::string> contents;
  // Reads exactly "report (1).csv" to "report (64).csv", so the numbers have to be free of gaps.
  // Two downloads that shared a file would leave fewer than 64 different texts.
  for (int n = 1; n <= kDownloads; ++n) contents.insert(read(folder / numbered_download_name("report.csv", n)));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kDownloads)) << "every download has its own file";
  // 64 downloads and the user's own file make 65. This count is needed beside the one above: a
  // single missing file would read as "" and still pass as a different text.
  EXPECT_EQ(names().size(), static_cast<std::size_t>(kDownloads + 1));
}

TEST_F(DownloadFiles, AFailedPublishLeavesThePartialFileForTheCallerToDiscard) {
  PartialFile partial = downloaded("report.csv", "the download");
  fs::remove(partial.path);  // gone under the program's feet
  auto path = publish_partial_file(partial, folder, "report.csv");
  EXPECT_FALSE(path.has_value());
  // Discarding must accept a path that is already gone. The empty folder afterwards also shows
  // that the failed publish left no reserved target name behind.
  discard_partial_file(partial);
  EXPECT_TRUE(names().empty());
}

// --- notices ---------------------------------------------------------------------------

TEST(DownloadNotice, SavedAndFailedTexts) {
  // The path goes into the file field, while the body is built from the display name and folder
  // name given separately. The last argument says whether the body is read as markup.
  DownloadNotice saved = saved_notice("/home/u/Downloads/report (1).csv", "report (1).csv", "Downloads", false);
  EXPECT_EQ(saved.summary, "Download complete");
  EXPECT_EQ(saved.body, "report (1).csv was saved in Downloads");
  EXPECT_EQ(saved.category, "transfer.complete");
  EXPECT_EQ(saved.file, "/home/u/Downloads/report (1).csv");

  DownloadNotice failed = failed_notice("report.csv", "Connection terminated unexpectedly", false);
  EXPECT_EQ(failed.summary, "Download failed");
  EXPECT_EQ(failed.body, "report.csv could not be downloaded: Connection terminated unexpectedly");
  EXPECT_EQ(failed.category, "transfer.error");
  EXPECT_EQ(failed.file, "");
  // Without a name the sentence starts with "A file", so it still reads properly.
  EXPECT_EQ(failed_notice("", "refused", false).body, "A file could not be downloaded: refused");
}

// Each special character is escaped exactly once. Were "&" replaced after "<", the result would
// hold "&amp;lt;" where "&lt;" is expected.
TEST(DownloadNotice, MarkupIsEscapedOnlyForServicesThatReadIt) {
  EXPECT_EQ(saved_notice("/d/a<b>&c.csv", "a<b>&c.csv", "Downloads", true).body,
            "a&lt;b&gt;&amp;c.csv was saved in Downloads");
  EXPECT_EQ(saved_notice("/d/a<b>&c.csv", "a<b>&c.csv", "Downloads", false).body,
            "a<b>&c.csv was saved in Downloads");
  EXPECT_EQ(failed_notice("<i>x</i>", "r", true).body, "&lt;i&gt;x&lt;/i&gt; could not be downloaded: r");
}

}  // namespace
}  // namespace vantaglide::shell::webview
