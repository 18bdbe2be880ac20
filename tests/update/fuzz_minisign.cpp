// Fuzzes signature verification with arbitrary key text, signature text and
// package. The first byte chooses how the inputs are made:
//   bit 0/1  pass the key/signature text base64-encoded (the minisign
//            structure checks) rather than as is (the base64 decoder);
//   bit 2    start from a real key and signature instead, with fuzzed
//            bytes written over them, to reach the key-id and Ed25519 steps;
//   bit 3    with bit 2, a legacy signature instead of a pre-hashed one.
// Also checks that every text the strict base64 decoder accepts is the
// canonical encoding of what it decoded to, that the real signatures
// verify, and that an edited one verifies only when the edits left every
// signed part as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include "update/base64.hpp"
#include "update/minisign.hpp"

namespace {

// Public halves made once by `minisign -G -W` and `minisign -S [-l]` over
// kSignedMessage; the secret key was thrown away.
constexpr std::string_view kKey =
    "untrusted comment: minisign public key E5A2C19472B93366\n"
    "RWRmM7lylMGi5fHOj20tIV1VPOCUN2Lv30aKV+iVOuMO/ry8j3A4ZsDo\n";
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RURmM7lylMGi5cUZHsl1NFAKBTHZcVXCs6nY+SWpEtP7lV23P+z452HLpz0ZxeYHnOqjIYFzbmS6eHKUriLc1Wbt428m5GavWw8=\n"
    "trusted comment: release 1.0.19\n"
    "2tQDy2zno5/dGWHRNVTKNCg+mNrqtgp7AfsePPHDJiEiJM5XqU1DwQSDKCQmm8bb3oAXj6wSQ4DaU5IzKRjYAQ==\n";
constexpr std::string_view kLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWRmM7lylMGi5RLybveLtb+bPS1k3VsfNpHctkY05FKLB7rkNdack7S+rABrmuAmhBTJAWYkGL3IhTvDHFuXg7PptCP1Rr9uZAA=\n"
    "trusted comment: legacy\n"
    "HgkRtcRVIO8/6zPYmyiyHmNRLpY4E/3n2WnVcWN6mNTrGhdrQbKrFG7zqnLPp+Kt/9CcQLvjJNA7dWL7HA5LDg==\n";
constexpr std::string_view kSignedMessage = "vantaglide package";

std::string encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void check_canonical(const std::string& text) {
  const auto decoded = vantaglide::update::decode_base64(text);
  if (!decoded) return;
  const std::string bytes(decoded->begin(), decoded->end());
  if (encode(bytes) != text) std::abort();
}

// Writes a few fuzzed bytes over `text` at fuzzed places.
std::string overwrite(std::string_view original, FuzzedDataProvider& input) {
  std::string text(original);
  const auto edits = input.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < edits; ++i) {
    const auto at = input.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
    text[at] = static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
  }
  return text;
}

std::string_view line(std::string_view text, int index) {
  for (int i = 0; i < index; ++i) text.remove_prefix(text.find('\n') + 1);
  return text.substr(0, text.find('\n'));
}

std::string decode_line(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    std::abort();  // the verifier accepted a line minisign cannot read
  }
  out.resize(size);
  return out;
}

// The signature covers neither the untrusted comments nor the key id (a
// hint that must only agree between key and signature), and the key's
// algorithm bytes are checked for form only. Everything else must be as
// signed.
void check_only_unsigned_parts_changed(std::string_view key, std::string_view original_key,
                                       std::string_view signature,
                                       std::string_view original_signature,
                                       std::span<const std::uint8_t> package) {
  const auto key_blob = decode_line(line(key, 1));
  const auto signature_blob = decode_line(line(signature, 1));
  const auto original_signature_blob = decode_line(line(original_signature, 1));
  const bool same =
      key_blob.substr(10) == decode_line(line(original_key, 1)).substr(10) &&
      signature_blob.substr(0, 2) == original_signature_blob.substr(0, 2) &&
      signature_blob.substr(10) == original_signature_blob.substr(10) &&
      line(signature, 2) == line(original_signature, 2) &&
      line(signature, 3) == line(original_signature, 3) &&
      std::string_view(reinterpret_cast<const char*>(package.data()), package.size()) ==
          kSignedMessage;
  if (!same) std::abort();
}

void check_real_pair_verifies() {
  for (auto signature : {kSignature, kLegacySignature}) {
    if (!vantaglide::update::verify_signature(bytes_of(kSignedMessage), encode(signature),
                                              encode(kKey))) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool checked = (check_real_pair_verifies(), true);
  (void)checked;

  FuzzedDataProvider input(data, size);
  const auto mode = input.ConsumeIntegral<std::uint8_t>();
  if (mode & 4) {
    const std::string_view original = (mode & 8) ? kLegacySignature : kSignature;
    const std::string key = overwrite(kKey, input);
    const std::string signature = overwrite(original, input);
    auto package = input.ConsumeRemainingBytes<std::uint8_t>();
    if (package.empty()) package.assign(kSignedMessage.begin(), kSignedMessage.end());
    if (vantaglide::update::verify_signature(package, encode(signature), encode(key))) {
      check_only_unsigned_parts_changed(key, kKey, signature, original, package);
    }
    return 0;
  }

  std::string key = input.ConsumeRandomLengthString(512);
  std::string signature = input.ConsumeRandomLengthString(1024);
  const auto package = input.ConsumeRemainingBytes<std::uint8_t>();
  check_canonical(key);
  check_canonical(signature);
  if (mode & 1) key = encode(key);
  if (mode & 2) signature = encode(signature);
  (void)vantaglide::update::verify_signature(package, signature, key);
  return 0;
}
