// Verification of a release's minisign signature against the public key
// compiled into the program. Only bytes that pass it reach the installer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/core/error.hpp"

namespace vantaglide::update {

// `signature_base64` is the standard base64 of a minisign .minisig file and
// `pubkey_base64` that of a minisign .pub file. Fails with ErrorKind::Base64,
// SignatureText or Signature; checks run in a fixed order and the key id is
// compared before any signature arithmetic.
Result<void> verify_signature(std::span<const std::uint8_t> data,
                              std::string_view signature_base64,
                              std::string_view pubkey_base64);

// The same check; on success the trusted comment (line 3 after its
// "trusted comment: " prefix), which the global signature has covered.
Result<std::string> verify_signature_comment(std::span<const std::uint8_t> data,
                                             std::string_view signature_base64,
                                             std::string_view pubkey_base64);

// What a passed check knows of the data.
struct CheckedSignature {
  std::string trusted_comment;
  // BLAKE2b-512 of the data in lower-case hex, taken for a signature of the
  // data's digest (the release tool's kind); empty for one of the data itself.
  std::string blake2b_hex;
};

// The same check, with what it learnt.
Result<CheckedSignature> check_signature(std::span<const std::uint8_t> data,
                                             std::string_view signature_base64,
                                             std::string_view pubkey_base64);

}  // namespace vantaglide::update
