// Fuzzes signature verification with arbitrary key text, signature text and
// package. The first byte chooses whether the two texts are passed as they
// are (exercising the base64 decoder) or base64-encoded first (exercising
// the minisign structure checks). Also checks that every text the strict
// base64 decoder accepts is the canonical encoding of what it decoded to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include "update/base64.hpp"
#include "update/minisign.hpp"

namespace {

std::string encode(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

void check_canonical(const std::string& text) {
  const auto decoded = vantaglide::update::decode_base64(text);
  if (!decoded) return;
  const std::string bytes(decoded->begin(), decoded->end());
  if (encode(bytes) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto mode = input.ConsumeIntegral<std::uint8_t>();
  std::string key = input.ConsumeRandomLengthString(512);
  std::string signature = input.ConsumeRandomLengthString(1024);
  const std::vector<std::uint8_t> package = input.ConsumeRemainingBytes<std::uint8_t>();

  check_canonical(key);
  check_canonical(signature);
  if (mode & 1) key = encode(key);
  if (mode & 2) signature = encode(signature);
  (void)vantaglide::update::verify_signature(package, signature, key);
  return 0;
}
