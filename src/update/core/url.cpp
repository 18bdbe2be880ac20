// The basic URL parser of the WHATWG URL standard, without state overrides
// (the program never edits a URL in place). Input is processed byte by byte:
// every delimiter is ASCII and every byte above 0x7F is percent-encoded
// wherever a code point would be, so this matches the code-point algorithm.
#include "update/core/url.hpp"

#include "update/core/utf8.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vantaglide::update {
namespace {

// Lies outside the byte range 0 to 255, so the int predicates below answer false for it and end of
// input needs no separate test.
constexpr int kEof = -1;

// The states parse_url moves through; its switch has one case for each. A state either consumes
// the current byte or steps back so that the next state sees the same byte again.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

std::unexpected<Error> url_error(std::string message) {
  return fail(ErrorKind::Url, std::move(message));
}

// These tests are ASCII-only and independent of the locale. They take an int so that kEof can be
// passed; a plain char must go through unsigned char first.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }
// Requires is_hex(c). For `F`, lower gives `f`, and 'f' - 'a' + 10 is 15.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// Percent-encode sets, as predicates on a byte.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets build on one another, starting from control bytes, 0x7F and everything above it. None
// of them contains `%`, so an escape already in the input passes through unchanged instead of
// being encoded twice.
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// The apostrophe is encoded only for special schemes: `?a='b'` becomes `?a=%27b%27` under https
// but stays as it is under an unknown scheme.
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
// Covers the delimiters `:`, `@` and `/`, so a user name or password written by href() cannot be
// taken for the end of its part when the text is parsed again.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';  // [ \ ] ^
}

// Appends the byte itself or its escape in upper-case hex. For 0xE9 the high half indexes `E` and
// the low half `9`, giving `%E9`.
void append_encoded(std::string& out, unsigned char c, bool (*in_set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// A domain has been percent-decoded once by the time it is tested, so a `%` still present is an
// error: `a%2541` decodes to `a%41` and is refused. Opaque hosts are not decoded and may keep
// their `%`.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Leading/trailing C0 controls and spaces go, tabs and newlines anywhere go.
std::string preprocess(std::string_view raw) {
  // The bytes are compared as unsigned. As signed chars, bytes from 0x80 up would be negative and
  // be trimmed along with the spaces.
  std::size_t start = 0, end = raw.size();
  while (start < end && static_cast<unsigned char>(raw[start]) <= 0x20) ++start;
  while (end > start && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  // Removal happens before any parsing, so a line break inside a scheme or host does not split it:
  // `ht\ntps` reads as `https`.
  std::string out;
  for (char c : raw.substr(start, end - start)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return to_valid_utf8(out);
}

// Expects lower case, which the parser ensures when it stores a scheme. For these schemes a
// backslash counts as a slash, and all but `file` need a non-empty host.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Accepts `C:` and the older `C|`. The path state rewrites the second form to the first.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// The letter must be a complete segment: `C|/x` and `C:` match, `C:x` does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}
// Segments are compared in encoded form, where `%2e` is still three characters, so the escaped
// spellings of a dot need their own match. Otherwise `%2e%2e` would stay in the path as an
// ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// --- hosts -----------------------------------------------------------------

// One IPv4 part: decimal, 0x hexadecimal or 0 octal. nullopt on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is a failure, so `1..2` is no address.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only a bare `0x` gets here, and it counts as zero. A single `0` is too short for the octal
  // branch and is read as decimal.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : s) {
    int c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap keeps long digit strings from wrapping round to a small number. It is still above
    // the largest limit parse_ipv4 applies, 2^32, so a capped value is rejected there.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: too big anyway
  }
  return value;
}

// Gives at least one part, and an empty last one after a trailing separator: `a.` yields `a` and
// an empty view. The parts point into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Looks only at the last label, ignoring one trailing dot. When this is true the host must be a
// valid IPv4 address, so `foo.1` is an error and not a name.
bool ends_in_a_number(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Plain digits count even when they are no valid number. `09` is bad octal, yet it must reach
  // parse_ipv4 and fail there instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return url_error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return url_error("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return url_error("invalid IPv4 address");
  }
  // With n parts the last one covers 5 - n bytes: four parts allow values below 256, two allow
  // values below 2^24, and one allows values below 2^32.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return url_error("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Expects the text without its brackets. `piece` is the next of the eight 16-bit slots to fill,
// and `compress` is the slot following `::`, or -1 when none has been seen.
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end yields kEof, so the lookahead below needs no bounds checks.
  auto c = [&](std::size_t at) { return at < input.size() ? static_cast<unsigned char>(input[at]) : kEof; };
  auto bad = [] { return url_error("invalid IPv6 address"); };
  // A leading colon is valid only as part of `::`. The pair takes up one zero slot, which is why
  // `piece` moves on as well.
  if (c(p) == ':') {
    if (c(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return bad();
    // The colon after a piece is consumed further down, so one found here is the second of a `::`.
    // Another `::` would make the address ambiguous and is refused.
    if (c(p) == ':') {
      if (compress != -1) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(c(p)));
      ++p;
      ++length;
    }
    // A dot means the digits just read as hex began an embedded IPv4 address. The position goes
    // back over them so that they are read again as decimal.
    if (c(p) == '.') {
      if (length == 0) return bad();
      p -= length;
      // The IPv4 tail fills two slots, so at most six may be taken already.
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (c(p) != kEof) {
        // -1 marks that no digit has been read yet. A value of 0 followed by another digit is a
        // leading zero, which is refused.
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) ++p;
          else return bad();
        }
        if (!is_digit(c(p))) return bad();
        while (is_digit(c(p))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return bad();
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad();
          ++p;
        }
        // Two decimal parts share one slot: for `192.168` it holds 192 first, then 192 * 256 + 168
        // = 0xC0A8. The slot number moves on after the second and fourth part.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      // The loop above ran to the end of the input, so the IPv4 part is necessarily the last one.
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single trailing colon, as in `1:`, is an error. In `1::` a second colon follows, and the
      // next round handles it.
      if (c(p) == kEof) return bad();
    } else if (c(p) != kEof) {
      return bad();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces that follow `::` to the end. For `1::2` the slots hold 1, 0, 2 with `piece`
    // 3 and `compress` 2, so one swap puts the 2 into slot 7 and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // best_len starts at 1 and must be exceeded, so a single zero piece is not shortened, and of two
  // equal runs the first wins.
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Inside the address the previous piece has already written its colon, so one more completes
      // the `::`. At the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    unsigned v = address[i];
    // The body runs at least once, so a zero piece prints as `0`. Leading zeros are dropped:
    // 0x00A8 prints as `a8`.
    do {
      h.insert(h.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += h;
    if (i != 7) out += ':';
  }
  out += "]";
  return out;
}

// There are three routes: plain ASCII is only lower-cased, ASCII with an `xn--` label is checked
// by libidn2 but kept as written in lower case, and everything else is converted to punycode.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered;
  for (char c : domain) lowered += lower(static_cast<unsigned char>(c));
  bool punycode = false;
  for (auto label : split(lowered, '.')) {
    if (label.substr(0, 4) == "xn--") punycode = true;
  }
  std::string result;
  if (ascii && !punycode) {
    result = lowered;
  } else if (ascii) {
    // Labels already in punycode must decode.
    char* unicode = nullptr;
    // Only success counts here; the decoded text is discarded. The conversion below then applies
    // the library's rules in the other direction as well.
    if (idn2_to_unicode_8z8z(lowered.c_str(), &unicode, 0) != IDN2_OK) {
      return url_error("invalid international domain name");
    }
    // libidn2 allocates its output, which the caller must free.
    std::free(unicode);
    char* check = nullptr;
    int rc = idn2_to_ascii_8z(lowered.c_str(), &check, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::free(check);
    if (rc != IDN2_OK) return url_error("invalid international domain name");
    result = lowered;
  } else {
    char* out = nullptr;
    // Nontransitional processing keeps letters such as `ß` distinct instead of turning them into
    // `ss`.
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || out == nullptr) {
      std::free(out);
      return url_error("invalid international domain name");
    }
    result = out;
    std::free(out);
  }
  if (result.empty()) return url_error("invalid international domain name");
  // Tested on the final text because percent-decoding may have introduced delimiters: `a%2Fb`
  // arrives as `a/b` and is refused here.
  for (char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return url_error("invalid domain character");
    }
  }
  return result;
}

// Brackets are tested first, as they mean IPv6 for every scheme. Only non-special schemes pass
// `is_opaque`; their hosts keep case and escapes and get no IPv4 treatment.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return url_error("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    std::string out;
    for (char ch : input) {
      auto c = static_cast<unsigned char>(ch);
      if (is_forbidden_host_byte(c)) return url_error("invalid domain character");
      append_encoded(out, c, in_c0_control_set);
    }
    return out;
  }
  std::string decoded = percent_decode(input);
  // Refuses escapes that decode to malformed UTF-8, which show up as a difference after
  // to_valid_utf8.
  if (to_valid_utf8(decoded) != decoded) return url_error("invalid international domain name");
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

// parse_url uses this to drop a redundant port, and port_or_default to put it back. `file` has no
// default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Decodes in a single pass, so `%2541` becomes `%41` and no more. A `%` without two hex digits
// after it is copied unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        is_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_hex(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  // An opaque path is stored whole as the first element, with no slash added.
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  // Segments are stored without slashes: one empty segment gives `/`, and `a` plus an empty one
  // gives `/a/`.
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::path_and_query() const {
  std::string out = pathname();
  // A present but empty query still writes its `?`, so `/a?` and `/a` stay distinct. The fragment
  // is left out.
  if (query) out += "?" + *query;
  return out;
}

// Strips the brackets from an IPv6 host. A missing host and an empty one both give an empty
// string.
std::string Url::host_name() const {
  if (!host) return {};
  if (host->size() >= 2 && host->front() == '[') return host->substr(1, host->size() - 2);
  return *host;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port ? port : default_port(scheme);
}

Url Url::without_credentials() const {
  Url copy = *this;
  copy.username.clear();
  copy.password.clear();
  return copy;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path starting with an empty segment would print as `//p` and be read back
    // as a host. The `/.` prevents this and vanishes again when parsed, since a single dot segment
    // is dropped.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Runs a state machine over the preprocessed bytes, collecting the current part in `buffer`.
// `base` may be null, in which case only absolute input succeeds. `--p` cancels the loop's
// increment, so the next state sees the same byte. The first error ends parsing, and no partial
// URL is returned.
Result<Url> parse_url(std::string_view raw, const Url* base) {
  const std::string input = preprocess(raw);
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  Url url;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  State state = State::SchemeStart;
  // Tests the byte after `p`, whereas `rest` begins at `p` itself.
  auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) {
    return p + 1 < size && input[static_cast<std::size_t>(p + 1)] == ch;
  };
  auto rest = [&](std::ptrdiff_t p) {
    return p < size ? std::string_view(input).substr(static_cast<std::size_t>(p)) : std::string_view();
  };

  // The index is signed because a restart sets it to -1, and stepping back at the first byte does
  // the same.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
    // Computed before the switch, so it is out of date once a case sets the scheme. Those cases
    // call url.is_special() again.
    const bool special = url.is_special();
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          // Must come before the special-scheme tests, which `file` would also match.
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            // Skips the slash just seen by the lookahead.
            ++p;
          } else {
            url.opaque_path = true;
            url.path = {""};
            state = State::OpaquePath;
          }
        } else {
          // There was no colon after a valid scheme start, so text such as `foo/bar` is reread
          // from its first byte as a relative reference. The loop turns -1 into 0.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        // The relative states dereference `base` without a test and rely on this check.
        if (!base) return url_error("relative URL without a base");
        // An opaque path has no segments to resolve against, so only a fragment can be added to
        // such a base.
        if (base->opaque_path && c != '#') {
          return url_error("relative URL with a cannot-be-a-base base");
        }
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // The scheme has to be set before the next line, which asks whether it is special.
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Starts from the base and replaces what the reference names. With base path `/a/b`,
          // `?q` keeps the path, `#f` keeps path and query, and `c` drops the query and the last
          // segment to give `/a/c`. Empty input keeps everything but the fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash keeps the base's authority but not its path or query.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The last `@` ends the credentials, so an earlier one belongs to them and is restored
          // as an escape. In `a@b@h` the user name grows from `a` to `a%40b`, and `h` is the host.
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates name from password; later ones are encoded into the
            // password as `%3A`.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return url_error("empty host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return url_error("empty host");
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return url_error("empty host");
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so the value cannot grow far enough to overflow 32 bits.
              if (port > 65535) return url_error("invalid port number");
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return url_error("invalid port number");
        }
        break;

      case State::File:
        url.scheme = "file";
        // An empty host is not a missing one: href() writes the `//` only when a host is present.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference starting with a drive letter replaces the base path entirely; any other
            // loses just its last segment.
            if (!starts_with_windows_drive_letter(rest(p))) shorten_path(url);
            else url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::unexpected(host.error());
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A final dot segment leaves a trailing slash: `/a/b/..` drops `b` and adds an empty
            // segment, giving `/a/`. When a slash follows, the next segment supplies the ending.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive; there `C|` becomes `C:`.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // Only control and non-ASCII bytes are encoded here. Slashes and dots have no meaning in
          // an opaque path and stay as written.
          append_encoded(url.path[0], static_cast<unsigned char>(c), in_c0_control_set);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(*url.query, static_cast<unsigned char>(c),
                         special ? in_special_query_set : in_query_set);
        }
        break;

      case State::Fragment:
        // No state follows this one, so a further `#` is kept as ordinary text.
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }
    // Tested after the switch so that each state reached at the end also sees kEof. A case that
    // steps back there leaves `p` below `size` and gets another round.
    if (p >= size) break;
  }
  return url;
}

}  // namespace vantaglide::update
