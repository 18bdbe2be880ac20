// Test helpers around the real minisign tool: key pairs made for the test
// run in a temporary directory, and signatures made by `minisign -S`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

namespace vantaglide::test::tool {

inline std::string base64_encode(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

inline std::string base64_decode(const std::string& text) {
  gsize size = 0;
  guchar* decoded = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(decoded), size);
  g_free(decoded);
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program found on PATH (no shell) and fails the test when it does
// not exit with status 0.
inline void run_tool(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(dir.c_str(), argv.data(), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH), nullptr, nullptr,
                                    &out, &err, &status, &error);
  const std::string message = error ? error->message : (err ? err : "");
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  ASSERT_TRUE(spawned) << message;
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[0] << ": " << message;
}

// A temporary directory removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    gchar* made = g_dir_make_tmp("vg-minisign-XXXXXX", nullptr);
    path = made ? made : "";
    g_free(made);
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A minisign key pair made with `minisign -G -W` (no password).
struct MinisignKey {
  std::filesystem::path dir;
  std::string pub_text;    // the .pub file
  std::string pub_base64;  // what the program is configured with

  std::filesystem::path seckey() const { return dir / "minisign.key"; }

  static MinisignKey generate(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    MinisignKey key{dir, {}, {}};
    run_tool({"minisign", "-G", "-f", "-W", "-p", (dir / "minisign.pub").string(), "-s",
              key.seckey().string()},
             dir);
    key.pub_text = read_file(dir / "minisign.pub");
    key.pub_base64 = base64_encode(key.pub_text);
    return key;
  }

  // The .minisig text for `data`: pre-hashed, or legacy when asked.
  std::string sign_text(std::span<const std::uint8_t> data, bool legacy = false,
                        const std::string& trusted_comment = "release 1.0.19") const {
    const auto message = dir / "package.bin";
    const auto sig = dir / "package.bin.minisig";
    write_file(message, data);
    std::vector<std::string> args = {"minisign", "-S", "-s", seckey().string(), "-m",
                                     message.string(), "-x", sig.string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    run_tool(args, dir);
    return read_file(sig);
  }

  // What a release manifest carries: the base64 of the .minisig file.
  std::string sign(std::span<const std::uint8_t> data, bool legacy = false) const {
    return base64_encode(sign_text(data, legacy));
  }
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vantaglide::test::tool
