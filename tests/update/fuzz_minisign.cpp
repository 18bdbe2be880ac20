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
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include "update/download/base64.hpp"
#include "update/download/minisign.hpp"

namespace {

constexpr std::string_view kSignedMessage = "vantaglide package";

std::string encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A key and two signatures (pre-hashed and legacy) over kSignedMessage, in
// the minisign file formats, made with a key pair generated when the fuzzer
// starts; the secret half is wiped once they are made.
struct RealPair {
  std::string key;
  std::string signature;
  std::string legacy_signature;
};

std::string signature_file(std::string_view algorithm, std::string_view key_id,
                           std::string_view signed_bytes, std::string_view trusted_comment,
                           const unsigned char* secret_key) {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), secret_key);
  const std::string signature_bytes(reinterpret_cast<const char*>(signature), sizeof signature);
  const std::string global_input = signature_bytes + std::string(trusted_comment);
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key);
  return "untrusted comment: signature made by the fuzzer\n" +
         encode(std::string(algorithm) + std::string(key_id) + signature_bytes) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" +
         encode(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

const RealPair& real_pair() {
  static const RealPair pair = [] {
    if (sodium_init() < 0) std::abort();
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(public_key, secret_key);
    std::string key_id(8, '\0');
    randombytes_buf(key_id.data(), key_id.size());

    char hex[17];
    std::string id_reversed(key_id.rbegin(), key_id.rend());  // shown as a little-endian number
    sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char*>(id_reversed.data()), 8);
    std::string id_text(hex);
    for (char& c : id_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(kSignedMessage.data()),
                       kSignedMessage.size(), nullptr, 0);
    RealPair made;
    made.key = "untrusted comment: minisign public key " + id_text + "\n" +
               encode("Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key), sizeof public_key)) +
               "\n";
    made.signature = signature_file("ED", key_id, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                                    "release 1.0.19", secret_key);
    made.legacy_signature = signature_file("Ed", key_id, kSignedMessage, "legacy", secret_key);
    sodium_memzero(secret_key, sizeof secret_key);
    return made;
  }();
  return pair;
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
  const RealPair& pair = real_pair();
  for (const std::string& signature : {pair.signature, pair.legacy_signature}) {
    if (!vantaglide::update::verify_signature(bytes_of(kSignedMessage), encode(signature),
                                              encode(pair.key))) {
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
    const RealPair& pair = real_pair();
    const std::string_view original = (mode & 8) ? pair.legacy_signature : pair.signature;
    const std::string key = overwrite(pair.key, input);
    const std::string signature = overwrite(original, input);
    auto package = input.ConsumeRemainingBytes<std::uint8_t>();
    if (package.empty()) package.assign(kSignedMessage.begin(), kSignedMessage.end());
    if (vantaglide::update::verify_signature(package, encode(signature), encode(key))) {
      check_only_unsigned_parts_changed(key, pair.key, signature, original, package);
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
