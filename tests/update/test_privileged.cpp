#include "update/install/install.hpp"
#include "update/install/privileged.hpp"
#include "update/install/privileged_secret.hpp"
#include "update/install/temp_dir.hpp"

#include "update/test_install_fixture.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <map>
#include <set>
#include <sstream>

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;
using nlohmann::json;

const fs::path kStandins = fs::path(VG_SOURCE_DIR) / "tests/program/standins";

// The hex buffer holds two digits per digest byte plus the terminating zero that sodium_bin2hex
// writes; one byte less and that call would abort.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Compares password_from_dialog_output byte for byte, so both the number of replacement characters
// and the trimming at each end are fixed. Spaces inside the password have to survive.
TEST(DialogPassword, DecodedAsUtf8WithReplacementAndTrimmed) {
  struct Case {
    std::string name, output, password;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // One replacement stands for the longest prefix that could still have become a character. F0 9F
  // 98 is a good start of a four-byte sequence, so the three bytes give one. E0 may not be
  // followed by 80, so E0 80 80 gives three, and F4 90 80 80 gives four because 90 already leads
  // past U+10FFFF.
  const std::vector<Case> cases{
      {"line feed", "pw\n", "pw"},
      {"ascii white space around", " \t pw \r\n", "pw"},
      {"inner spaces stay", " my pass word\n", "my pass word"},
      {"unicode white space around", "\xE2\x80\xA8\xC2\xA0pw\xE3\x80\x80\xC2\x85", "pw"},
      {"non-ascii password", "p\xC3\xA4ss\xE2\x82\xAC\n", "p\xC3\xA4ss\xE2\x82\xAC"},
      {"stray byte", "\xFFpw", fffd + "pw"},
      {"truncated two-byte sequence", "p\xC3", "p" + fffd},
      {"overlong encoding", "\xE0\x80\x80", fffd + fffd + fffd},
      {"surrogate", "a\xED\xA0\x80z", "a" + fffd + fffd + fffd + "z"},
      {"truncated four-byte sequence", "\xF0\x9F\x98x", fffd + "x"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"only white space", " \n\t", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SecretBytes password = password_from_dialog_output(bytes_of(c.output));
    EXPECT_EQ(text_of(password.view()), c.password) << c.name;
  }
}

// Appends byte by byte so that the buffer has to grow while keeping its earlier content. The
// moved-from object is read on purpose: SecretBytes has to be empty after a move, so that one
// object alone holds the secret.
TEST(DialogPassword, SecretBytesGrowAndWipe) {
  SecretBytes secret;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    // The letters repeat after 26, so a lost or shifted block shows up: index 26 is 'a' again and
    // the last, 299, is 'n'.
    secret.push_back(static_cast<std::uint8_t>('a' + i % 26));
    expected += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(text_of(secret.view()), expected);
  SecretBytes moved = std::move(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(moved.size(), 300u);
  moved.wipe();
  EXPECT_TRUE(moved.empty());
}

// The package path is one argument of its own and comes last, with no shell quoting. The password
// appears in none of these lists; sudo -S reads it from standard input instead.
TEST(PrivilegeChain, CommandLinesAreExact) {
  const fs::path package = "/tmp/vantaglide-deb-package-AbC123/package.deb";
  using Args = std::vector<std::string>;
  EXPECT_EQ(pkexec_command(kDpkg, package), (Args{"pkexec", "dpkg", "-i", package}));
  EXPECT_EQ(zenity_command(), (Args{"zenity", "--password", "--title=Authentication Required",
                                    "--text=Enter your password to install the update:"}));
  EXPECT_EQ(kdialog_command(), (Args{"kdialog", "--password", "Enter your password to install the update:"}));
  EXPECT_EQ(sudo_with_password_command(kRpm, "/p/package.rpm"), (Args{"sudo", "-S", "rpm", "-U", "/p/package.rpm"}));
  EXPECT_EQ(sudo_command(kDpkg, package), (Args{"sudo", "dpkg", "-i", package}));
  EXPECT_EQ(package_dir_prefix(kDpkg), "vantaglide-deb-package-");
  EXPECT_EQ(package_dir_prefix(kRpm), "vantaglide-rpm-package-");
}

// A PATH holding only the chosen stand-ins, a log of their calls, and the
// behaviour variables of tests/program/standins/standin.py.
struct StandinWorld {
  // Has to stay the first member: bin, tmp and log are initialised from it, in order of
  // declaration.
  Scratch root;
  fs::path bin = root / "bin";
  fs::path tmp = root / "tmp";
  fs::path log = root / "calls.jsonl";
  // Keeps the overrides for as long as the world lives. They are held by pointer so that the
  // vector can grow without moving a ScopedVariable.
  std::vector<std::unique_ptr<ScopedVariable>> variables;

  // PATH is replaced, not extended, so a tool left out of `tools` counts as not installed even if
  // the host has it.
  StandinWorld(const std::set<std::string>& tools, const std::map<std::string, std::string>& behaviour) {
    fs::create_directories(bin);
    fs::create_directories(tmp);
    for (const auto& tool : tools) fs::create_symlink(kStandins / tool, bin / tool);
    set("PATH", bin.string());
    set("VG_STANDIN_LOG", log.string());
    // A name missing from `behaviour` is passed on as nullopt instead of being skipped, so each
    // world settles all seven variables.
    for (const char* name : {"PKEXEC", "ZENITY", "KDIALOG", "SUDO", "SUDO_PASSWORD", "DPKG", "RPM"}) {
      auto found = behaviour.find(name);
      variables.push_back(std::make_unique<ScopedVariable>(
          std::string("VG_STANDIN_") + name,
          found == behaviour.end() ? std::nullopt : std::optional(found->second)));
    }
  }
  void set(const std::string& name, std::optional<std::string> value) {
    variables.push_back(std::make_unique<ScopedVariable>(name, std::move(value)));
  }
  // The log has one JSON object per line, in the order of the calls. Nothing creates it
  // beforehand, so tests in which no tool runs rely on an unwritten log giving an empty list.
  std::vector<json> calls() const {
    std::vector<json> out;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<std::optional<fs::path>> locations() const { return {tmp}; }
};

// Renames password-fed sudo to "sudo -S", so that an expected list can tell it from the plain sudo
// tried last.
std::vector<std::string> names_of(const std::vector<json>& calls) {
  std::vector<std::string> names;
  for (const auto& call : calls) {
    std::string name = call["name"];
    // The emptiness check has to come first: indexing a const json array past its end is
    // undefined.
    if (name == "sudo" && !call["args"].empty() && call["args"][0] == "-S") name = "sudo -S";
    names.push_back(name);
  }
  return names;
}

// An ar archive start followed by 1000 filler bytes. The filler wraps at 256 and so contains each
// byte value, zero included; a copy that stopped at a zero byte or treated the data as text would
// change the hash.
std::vector<std::uint8_t> a_debian_package() {
  auto bytes = bytes_of("!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n");
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

// Runs the whole chain once per case. A pkexec that is missing or fails leads to the dialogs,
// kdialog is asked only if zenity gave no password, and plain sudo is the last resort.
TEST(PrivilegeChain, TriesPkexecThenADialogPasswordThenPlainSudo) {
  const std::set<std::string> all{"pkexec", "zenity", "kdialog", "sudo", "dpkg"};
  using Names = std::vector<std::string>;
  struct Case {
    std::string name;
    std::set<std::string> tools;
    std::map<std::string, std::string> behaviour;
    std::optional<std::string> error;  // nothing: the install succeeds
    Names calls;
    // The trimmed password plus one line feed. It is looked at only for a sudo -S call, so cases
    // without one leave it unset.
    std::optional<std::string> sudo_input;
  };
  // A failing dpkg does not end the chain, so with both pkexec and sudo granting, dpkg runs twice.
  // A wrong password from zenity leads straight to plain sudo, without asking kdialog. A missing
  // pkexec or dialog is passed over, but a missing sudo ends the install with the system's own
  // error.
  const std::vector<Case> cases{
      {"pkexec succeeds: no dialog, no sudo", all, {{"PKEXEC", "ok"}}, std::nullopt, Names{"pkexec", "dpkg"}},
      {"pkexec dismissed, zenity password", all,
       {{"ZENITY", "print:pw\n"}, {"SUDO_PASSWORD", "pw"}}, std::nullopt,
       Names{"pkexec", "zenity", "sudo -S", "dpkg"}, "pw\n"},
      {"no pkexec, zenity cancelled, kdialog password", {"zenity", "kdialog", "sudo", "dpkg"},
       {{"KDIALOG", "print:  p\xC3\xA4ss word \t\n"}, {"SUDO_PASSWORD", "p\xC3\xA4ss word"}}, std::nullopt,
       Names{"zenity", "kdialog", "sudo -S", "dpkg"}, "p\xC3\xA4ss word\n"},
      {"an empty password is still tried", all, {{"ZENITY", "print:\n"}, {"SUDO_PASSWORD", ""}}, std::nullopt,
       Names{"pkexec", "zenity", "sudo -S", "dpkg"}, "\n"},
      {"dialogs cancelled and plain sudo fails", all, {}, "Failed to install package",
       Names{"pkexec", "zenity", "kdialog", "sudo"}},
      {"wrong password, then plain sudo fails", all, {{"ZENITY", "print:wrong"}, {"SUDO_PASSWORD", "pw"}},
       "Failed to install package", Names{"pkexec", "zenity", "sudo -S", "sudo"}, "wrong\n"},
      {"no dialogs installed, plain sudo succeeds", {"pkexec", "sudo", "dpkg"}, {{"SUDO", "ok"}}, std::nullopt,
       Names{"pkexec", "sudo", "dpkg"}},
      {"package tool fails under pkexec, then under plain sudo", all,
       {{"PKEXEC", "ok"}, {"SUDO", "ok"}, {"DPKG", "1"}}, "Failed to install package",
       Names{"pkexec", "dpkg", "zenity", "kdialog", "sudo", "dpkg"}},
      {"sudo missing after a password", {"pkexec", "zenity", "dpkg"}, {{"ZENITY", "print:pw"}},
       "No such file or directory (os error 2)", Names{"pkexec", "zenity"}},
      {"nothing installed at all", {}, {}, "No such file or directory (os error 2)", Names{}},
  };

  const auto package = a_debian_package();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinWorld world(c.tools, c.behaviour);
    auto result = install_with_privileges(package, kDpkg, world.locations());
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *c.error);
      // The kind follows from the message: a chain that ran out of options is PackageInstall,
      // while a sudo that could not be started is Io.
      EXPECT_EQ(result.error().kind, c.error->starts_with("Failed") ? ErrorKind::PackageInstall : ErrorKind::Io);
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
    auto calls = world.calls();
    EXPECT_EQ(names_of(calls), c.calls);
    // Holds after failures too: the staged copy has to be gone by the time the call returns.
    EXPECT_TRUE(entries_of(world.tmp).empty()) << "staging directory left behind";

    // Path from the latest pkexec or sudo call. The log lists that call before the dpkg it runs,
    // so the value is set, and is the matching one, when dpkg's arguments are compared.
    std::optional<fs::path> staged;
    for (const auto& call : calls) {
      std::string name = call["name"];
      std::vector<std::string> args = call["args"];
      if (name == "zenity") {
        auto command = zenity_command();
        // The logged arguments leave out the program name, hence the comparison from the second
        // element on.
        EXPECT_EQ(args, std::vector<std::string>(command.begin() + 1, command.end()));
      }
      if (name == "zenity" || name == "kdialog") {
        EXPECT_TRUE(call["stdin_dev_null"]) << name;
      }
      if (name == "kdialog") {
        EXPECT_EQ(args, (std::vector<std::string>{"--password", kdialog_command()[2]}));
      }
      if (name == "sudo" && args.at(0) == "-S") {
        EXPECT_EQ(call["stdin"], c.sudo_input);
      }
      if (name == "pkexec" || name == "sudo") {
        ASSERT_GE(args.size(), 3u);
        staged = args.back();
        // Compared from the end, because sudo may have -S in front: both "-S dpkg -i path" and
        // "dpkg -i path" end in the same three arguments.
        EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end() - 1), (std::vector<std::string>{"dpkg", "-i"}));
      }
      if (name == "dpkg") {
        EXPECT_EQ(args, (std::vector<std::string>{"-i", staged->string()}));
        // Existence and hash were recorded while dpkg ran. They cannot be checked here, as the
        // staging directory has been removed since.
        EXPECT_TRUE(call["package_exists"]);
        EXPECT_EQ(call["package_sha256"], sha256_hex(package));
      }
    }
    // Stays unset when neither pkexec nor sudo ran, as with nothing installed.
    if (staged) {
      EXPECT_EQ(staged->filename(), "package.deb");
      EXPECT_EQ(staged->parent_path().parent_path(), world.tmp);
      EXPECT_TRUE(staged->parent_path().filename().string().starts_with("vantaglide-deb-package-"));
    }
  }
}

// Goes through install, which takes no list of locations, to show that PackageKind::Rpm selects
// rpm -U and the .rpm file name.
TEST(PrivilegeChain, RpmBuildsRunRpmUpgrade) {
  StandinWorld world({"pkexec", "rpm"}, {{"PKEXEC", "ok"}});
  std::vector<std::uint8_t> package{0xED, 0xAB, 0xEE, 0xDB};
  package.resize(97, 0);
  fs::path install_path = world.root / "vantaglide";
  write_file(install_path, "program", 0755);
  // Has to be set before install is called, so that staging happens inside this world.
  world.set("TMPDIR", world.tmp.string());
  auto result = install(package, PackageKind::Rpm, install_path);
  ASSERT_TRUE(result) << result.error().message;
  auto calls = world.calls();
  ASSERT_EQ(names_of(calls), (std::vector<std::string>{"pkexec", "rpm"}));
  std::vector<std::string> args = calls[1]["args"];
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "-U");
  EXPECT_EQ(fs::path(args[1]).filename(), "package.rpm");
  EXPECT_EQ(calls[1]["package_size"], 97);
  EXPECT_EQ(read_file(install_path), "program") << "the package tool alone changes installed files";
}

// Locations are tried in order, and both a directory that does not exist and an unset entry are
// passed over. When none is usable the install fails before any tool runs, so nobody is asked for
// a password in vain.
TEST(PrivilegeChain, StagingFallsBackThroughTheLocations) {
  const auto package = a_debian_package();
  {
    // Each world has its own block, so its overrides end before the next world sets the same
    // variables.
    StandinWorld world({"pkexec", "dpkg"}, {{"PKEXEC", "ok"}});
    fs::path cache = world.root / "cache";
    fs::create_directories(cache);
    auto result = install_with_privileges(package, kDpkg, {world.root / "missing", std::nullopt, cache});
    ASSERT_TRUE(result) << result.error().message;
    std::vector<std::string> args = world.calls().at(0)["args"];
    // Two levels up from the package file: first the staging directory, then the location it was
    // made in.
    EXPECT_EQ(fs::path(args.back()).parent_path().parent_path(), cache);
    EXPECT_TRUE(entries_of(cache).empty());
  }
  {
    StandinWorld world({"pkexec", "dpkg"}, {{"PKEXEC", "ok"}});
    auto result = install_with_privileges(package, kDpkg, {world.root / "missing", world.root / "gone"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::TempDir);
    EXPECT_EQ(result.error().message, "failed to create temporary directory");
    EXPECT_TRUE(world.calls().empty());
  }
}

}  // namespace
}  // namespace vantaglide::update
