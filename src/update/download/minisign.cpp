/*
 * Checks data against a minisign signature and public key, both given as base64 of the whole text
 * file. Each input is decoded to text, cut into lines and parsed into a fixed-size structure, the
 * key before the signature. After the key ids match, two Ed25519 checks follow: one over the data
 * or its digest, one over the signature joined with the trusted comment. Results are returned only
 * when both pass, and the first failure ends the check with its own error. The other two entry
 * points wrap check_signature and pass on less of its result.
 */
#include "update/download/minisign.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <sodium.h>

#include "update/download/base64.hpp"

namespace vantaglide::update {
namespace {

constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
// 2 + 8 + 32 = 42 bytes for a key; the signature blob below is 2 + 8 + 64 = 74.
constexpr std::size_t kKeyBlobSize = kAlgorithmSize + kKeyIdSize + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBlobSize = kAlgorithmSize + kKeyIdSize + crypto_sign_BYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using KeyId = std::array<std::uint8_t, kKeyIdSize>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// Legacy signs the data's bytes directly, Prehashed signs their 64-byte BLAKE2b digest.
enum class Mode { Legacy, Prehashed };

// Valid only as long as the text it was parsed from, because the trusted comment is a view.
// check_signature keeps that text in a local until it returns.
struct Signature {
  Mode mode = Mode::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string_view trusted_comment;  // points into the decoded signature text
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

std::unexpected<Error> invalid_encoding() {
  return fail(ErrorKind::Signature, "Invalid encoding in minisign data");
}

std::unexpected<Error> unsupported_algorithm() {
  return fail(ErrorKind::Signature,
              "This signature algorithm is not supported by this implementation");
}

std::unexpected<Error> verification_failed() {
  return fail(ErrorKind::Signature, "The signature verification failed");
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF. NUL is an ordinary character here, while GLib's check stops at
// it, so each NUL is stepped over.
bool is_utf8(std::span<const std::uint8_t> bytes) {
  const auto* text = reinterpret_cast<const gchar*>(bytes.data());
  const gchar* const end = text + bytes.size();
  while (text < end) {
    const gchar* stop = nullptr;
    // On failure `stop` is at the first byte not accepted. For "a", NUL, "b" that is the NUL, and
    // the next round starts at "b"; another byte there means malformed text.
    if (g_utf8_validate(text, end - text, &stop)) return true;
    if (*stop != '\0') return false;
    text = stop + 1;
  }
  return true;
}

// Standard base64, then UTF-8: the text of a minisign file.
Result<std::string> decode_text(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_utf8(*bytes)) {
    return fail(ErrorKind::SignatureText,
                fmt::format("The signature {} could not be decoded, please check if it is a valid "
                            "base64 string. The signature must be the contents of the `.sig` file "
                            "produced by the application bundler, as a string.",
                            base64));
  }
  return std::string(bytes->begin(), bytes->end());
}

// Lines end at line feeds only; a carriage return stays part of its line.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t wanted) {
  std::vector<std::string_view> lines;
  // Yields at most `wanted` lines and ignores what follows them. Text ending in a line feed still
  // gives an empty last line if one more is wanted: "a\n" with 2 gives "a" and "".
  while (lines.size() < wanted) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads two bytes without checking the length, so the blob must hold at least those.
bool algorithm_supported(std::span<const std::uint8_t> blob) {
  return blob[0] == 'E' && (blob[1] == 'd' || blob[1] == 'D');
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text, 2);
  if (lines.size() < 2) return invalid_encoding();
  const auto blob = decode_minisign_line(lines[1], kKeyBlobSize);
  if (!blob) return invalid_encoding();
  if (!algorithm_supported(*blob)) return unsupported_algorithm();

  PublicKey key;
  // Bytes 0-1 are the algorithm, 2-9 the key id and 10-41 the key itself.
  auto at = blob->begin() + kAlgorithmSize;
  std::copy_n(at, kKeyIdSize, key.key_id.begin());
  std::copy_n(at + kKeyIdSize, key.key.size(), key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines(text, 4);
  if (lines.size() < 4) return invalid_encoding();
  const auto blob = decode_minisign_line(lines[1], kSignatureBlobSize);
  if (!blob) return invalid_encoding();
  const auto global = decode_minisign_line(lines[3], crypto_sign_BYTES);
  // All encoding checks come before the algorithm check, so a signature with both faults is
  // reported as invalid encoding.
  if (!global || !lines[2].starts_with(kTrustedPrefix)) return invalid_encoding();

  Signature sig;
  if ((*blob)[0] != 'E') return unsupported_algorithm();
  if ((*blob)[1] == 'd') {
    sig.mode = Mode::Legacy;
  } else if ((*blob)[1] == 'D') {
    sig.mode = Mode::Prehashed;
  } else {
    return unsupported_algorithm();
  }
  auto at = blob->begin() + kAlgorithmSize;
  std::copy_n(at, kKeyIdSize, sig.key_id.begin());
  std::copy_n(at + kKeyIdSize, sig.signature.size(), sig.signature.begin());
  // The prefix is dropped because the global signature covers only the text after it. A carriage
  // return at the end of the line stays, and so counts as signed text.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

}  // namespace

Result<CheckedSignature> check_signature(std::span<const std::uint8_t> data,
                                        std::string_view signature_base64,
                                        std::string_view pubkey_base64) {
  // A repeated call returns 1, which is success too; only a negative result means that libsodium
  // cannot be used.
  if (sodium_init() < 0) return verification_failed();

  const auto key_text = decode_text(pubkey_base64);
  if (!key_text) return std::unexpected(key_text.error());
  const auto key = parse_public_key(*key_text);
  if (!key) return std::unexpected(key.error());

  const auto sig_text = decode_text(signature_base64);
  if (!sig_text) return std::unexpected(sig_text.error());
  const auto sig = parse_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());

  // The id is just a label and proves nothing about the signature. Comparing it first gives a
  // clearer message for a wrong key and avoids hashing the data.
  if (sig->key_id != key->key_id) {
    return fail(ErrorKind::Signature,
                "The signature was created with a different key than the one provided");
  }

  // libsodium's check is the strict one: besides a non-canonical S and the
  // neutral point as key it also refuses every small-order key or R and
  // non-canonical key encodings. minisign's own signer never makes those.
  int verified = -1;
  CheckedSignature checked;
  if (sig->mode == Mode::Prehashed) {
    // The maximum size is 64 bytes, which makes this BLAKE2b-512. The null key of length 0 selects
    // the unkeyed hash, as minisign uses it.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0) != 0) {
      return verification_failed();
    }
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                           key->key.data());
    // 64 bytes give 128 digits, plus the terminating NUL that sodium_bin2hex writes. The text is
    // filled in before `verified` is examined, but `checked` leaves the function only after both
    // signatures have passed.
    char hex[crypto_generichash_BYTES_MAX * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    checked.blake2b_hex = hex;
  } else {
    // No digest is taken on this path, so blake2b_hex stays empty.
    verified = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                           key->key.data());
  }
  if (verified != 0) return verification_failed();

  // The global signature binds the trusted comment to this signature.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  // The order is fixed: the 64 raw signature bytes, then the comment without its prefix. A 20-byte
  // comment makes a message of 84 bytes. Without this check the comment could be altered while the
  // data still verified.
  global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                  global_message.size(), key->key.data()) != 0) {
    return verification_failed();
  }
  // Copied into a string because the view refers to sig_text, which is destroyed on return.
  checked.trusted_comment = std::string(sig->trusted_comment);
  return checked;
}

Result<std::string> verify_signature_comment(std::span<const std::uint8_t> data,
                                             std::string_view signature_base64,
                                             std::string_view pubkey_base64) {
  auto checked = check_signature(data, signature_base64, pubkey_base64);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(checked->trusted_comment);
}

Result<void> verify_signature(std::span<const std::uint8_t> data,
                              std::string_view signature_base64,
                              std::string_view pubkey_base64) {
  // Runs the full check, global signature included, and drops only the comment.
  auto comment = verify_signature_comment(data, signature_base64, pubkey_base64);
  if (!comment) return std::unexpected(std::move(comment.error()));
  return {};
}

}  // namespace vantaglide::update
