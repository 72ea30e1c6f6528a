/*
 * Parses an absolute URL string into a Url by the WHATWG URL Standard's parser, run without a base
 * URL, and writes a Url back out with href. parse_url decodes the input's UTF-8 into code points,
 * trims it, drops tabs and newlines, and hands it to Parser, whose run loop steps one code point
 * at a time through the State values while filling url_. The host text goes through parse_host,
 * which picks IPv6, an opaque host, or a domain. A domain is mapped to ASCII with ICU's UTS #46
 * and then may turn into an IPv4 address. Components are percent-encoded byte by byte with the set
 * each part needs, and any failure returns one of the fixed reason strings below.
 */
#include "net/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <limits>

#include "common/utf8.h"

namespace quelo::net {
namespace {

// These reasons are the whole error text a caller gets on the unexpected side of parse_url's
// result.
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadIdn = "invalid international domain name";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

using Failure = std::unexpected<std::string>;
// Wraps a reason so every function here that returns std::expected<..., std::string> can return it
// directly.
Failure fail(std::string_view reason) { return Failure(std::string(reason)); }

// Lies above every Unicode code point (at most 0x10FFFF), so reading past the input yields a value
// that no real character can equal, and the states test for the end like any other character.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---- code points and UTF-8 ----

std::u32string decode_utf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    // lo and hi bound only the first continuation byte: E0 needs A0..BF (no overlongs), ED needs
    // 80..9F (no surrogates), F0 needs 90..BF and F4 needs 80..8F (nothing above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 would only start overlong forms, so they fall to the else with F5..FF and stray
    // continuation bytes, and each becomes a single U+FFFD.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Example: E2 82 41 needs two continuation bytes; 82 passes, 41 fails, j stops on 41, so the
    // output is U+FFFD followed by 'A'.
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= in.size()) {
        ok = false;
        break;
      }
      auto c = static_cast<unsigned char>(in[j]);
      if (c < lo || c > hi) {
        ok = false;
        break;
      }
      lo = 0x80, hi = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    // A broken sequence becomes one U+FFFD and decoding resumes at the offending byte.
    out.push_back(ok ? cp : 0xFFFD);
    i = j;
  }
  return out;
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
int hex_value(char32_t c) { return hex_digit_value(c); }

// ---- percent-encoding ----

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Every byte outside printable ASCII is in every set, so all bytes of a non-ASCII character get
// encoded. query is contained in special_query and in path, and path in userinfo. fragment only
// shares the C0 rule.
bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  if (set == EncodeSet::c0_control) return false;
  if (set == EncodeSet::fragment) return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
  bool query = b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || b == '\'';
  bool path = query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
  if (set == EncodeSet::path) return path;
  return path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= ']') || b == '|';
}

// Encodes the code point's UTF-8 bytes one by one with uppercase hex: 'é' (C3 A9) in the path set
// gives "%C3%A9", while 'a' stays as it is.
void percent_encode(std::string& out, char32_t cp, EncodeSet set) {
  std::string bytes;
  append_utf8(bytes, cp);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}


// ---- hosts ----

bool is_forbidden_host_cp(char32_t c) {
  // Any of these in a host fails the parse; for a non-special scheme they are the only check made
  // on the host's characters.
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// A domain must also be free of controls, DEL and '%'. The check runs after percent-decoding and
// IDNA, so an encoded forbidden character is still caught.
bool is_forbidden_domain_cp(char32_t c) { return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Takes the text between the brackets and returns it serialised with brackets, as lowercase hex.
// compress holds the index of the piece that follows "::", or -1 when the input has none.
std::expected<std::string, std::string> parse_ipv6(const std::u32string& in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
  // A leading colon is accepted only as "::"; ":1::" fails here.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kBadIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail(kBadIpv6);
    // A colon met here is the second of a "::", because a piece's own trailing colon is consumed
    // further down; a second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return fail(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits make one piece; a fifth digit is neither ':' nor the end, so the
    // parse fails below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p, ++length;
    }
    // A dot after the digits starts an embedded IPv4 part. The loop rewinds to read them again as
    // decimal, and the part needs two free pieces, so there must be no more than six before it.
    if (at(p) == '.') {
      if (length == 0) return fail(kBadIpv6);
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail(kBadIpv6);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail(kBadIpv6);
        }
        if (!is_ascii_digit(at(p))) return fail(kBadIpv6);
        while (is_ascii_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return fail(kBadIpv6);
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail(kBadIpv6);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kBadIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return fail(kBadIpv6);
    } else if (at(p) != kEof) {
      return fail(kBadIpv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces written after the "::" to the end. For "1::2", piece is 2 and compress is 1,
  // so one swap moves address[1] into address[7], giving 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return fail(kBadIpv6);
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A run at the start needs both colons because no piece came before it. Elsewhere the
      // previous piece already added one colon. A run reaching the end leaves "1::", and all zeros
      // give "[::]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    unsigned v = address[i];
    std::string piece_text;
    // do/while so that a zero piece prints "0"; no leading zeros are ever written.
    do {
      piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece_text;
    if (i != 7) out += ":";
  }
  out += "]";
  return out;
}

// Returns nullopt for a part that is not a number; saturates far above 2^32 so overflow stays a failure later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16 && is_ascii_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = std::min<std::uint64_t>(value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

// Always yields at least one part, and a trailing dot yields an empty last part: "a.b." gives
// {"a", "b", ""}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// One trailing empty label is ignored before the last label is tested. The last label counts as a
// number if it is all decimal digits or parses as hex or octal, so "host.0x1" counts and "foo."
// and "." do not.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kBadIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(kBadIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kBadIpv4);
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kBadIpv4);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// Returns nullptr when ICU cannot open the mapper, and domain_to_ascii then fails every non-ASCII
// domain. The static local is initialised once, even when several threads call at the same time.
const UIDNA* uts46() {
  // Immutable once opened, so one instance serves every thread.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// ICU 72 carries the IDNA mapping of Unicode 15.0; these code points changed their mapping in Unicode 15.1 and 16.0
// and browsers follow the newer table. An empty replacement means the code point is dropped.
std::string update_idna_mapping(const std::string& domain) {
  struct Remap {
    char32_t from;
    char32_t to;
  };
  static constexpr Remap kRemaps[] = {
      {0x1E9E, 0x00DF}, {0x04C0, 0x04CF}, {0x2183, 0x2184}, {0x180E, 0},      {0x2F868, 0x36FC},
      {0x2F874, 0x5F53}, {0x2F91F, 0x43AB}, {0x2F95F, 0x7AEE}, {0x2F9BF, 0x45D7}, {0x206A, 0},
      {0x206B, 0},       {0x206C, 0},       {0x206D, 0},       {0x206E, 0},       {0x206F, 0},
  };
  std::string out;
  for (char32_t c : decode_utf8(domain)) {
    // Each code point is looked up linearly in the small table; input bytes that are not valid
    // UTF-8 have already become U+FFFD through decode_utf8.
    auto remap = std::find_if(std::begin(kRemaps), std::end(kRemaps), [c](const Remap& r) { return r.from == c; });
    if (remap == std::end(kRemaps))
      append_utf8(out, c);
    else if (remap->to != 0)
      append_utf8(out, remap->to);
  }
  return out;
}

std::expected<std::string, std::string> domain_to_ascii(const std::string& input) {
  // An ASCII domain is only lower-cased: browsers leave even malformed "xn--" labels alone.
  if (std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower = input;
    for (auto& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return lower;
  }
  std::string domain = update_idna_mapping(input);
  const UIDNA* idna = uts46();
  if (idna == nullptr) return fail(kBadIdn);
  // Browsers skip the DNS length and hyphen checks (VerifyDnsLength and CheckHyphens are off).
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // First guess at the output size. ICU reports the length it needs on overflow, so the second
  // pass has a buffer of the right size, and a third pass is never tried.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // Any error outside the ignored ones fails the host, including the bidi and CONTEXTJ checks
    // requested when the mapper was opened.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return fail(kBadIdn);
    out.resize(static_cast<std::size_t>(length));
    // A domain that maps to nothing, for example one made only of dropped code points, is a
    // failure.
    if (out.empty()) return fail(kBadIdn);
    return out;
  }
  return fail(kBadIdn);
}

std::expected<std::string, std::string> parse_host(const std::u32string& in, bool special) {
  if (!in.empty() && in.front() == '[') {
    // "[" alone ends in '[', and any text opened with '[' but not closed with ']' fails as an IPv6
    // address.
    if (in.back() != ']' || in.size() < 2) return fail(kBadIpv6);
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!special) {
    std::string out;
    for (char32_t c : in) {
      if (is_forbidden_host_cp(c)) return fail(kBadDomainChar);
      percent_encode(out, c, EncodeSet::c0_control);
    }
    return out;
  }
  // Percent-decoding comes before IDNA, so "%41.com" becomes "A.com" and then "a.com". Bytes that
  // decode to invalid UTF-8 turn into U+FFFD before mapping.
  std::string domain = to_utf8(decode_utf8(percent_decode(to_utf8(in))));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (is_forbidden_domain_cp(static_cast<unsigned char>(c))) return fail(kBadDomainChar);
  // Once the last label looks numeric, the whole host must be IPv4: "example.1" fails, because
  // "example" is not a number.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- the state machine ----

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // The port state compares against this, so an explicit default port is dropped and href omits
  // it.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string lower(s);
  for (auto& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

class Parser {
 public:
  explicit Parser(std::u32string input) : in_(std::move(input)) {}

  // Each iteration reads in_[p_], or kEof past the end. A state that sets --p_ hands the same
  // character to the next state. The loop stops only when the end has been seen with p_ past the
  // input, so a rewind at the end still gets one more pass.
  std::expected<Url, std::string> run() {
    State state = State::scheme_start;
    std::u32string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    for (p_ = 0;; ++p_) {
      char32_t c = p_ < in_.size() ? in_[p_] : kEof;
      switch (state) {
        case State::scheme_start:
          if (is_ascii_alpha(c)) {
            buffer.push_back(ascii_lower(c));
            state = State::scheme;
          } else {
            return fail(kNoBase);
          }
          break;

        case State::scheme:
          if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(ascii_lower(c));
          } else if (c == ':') {
            url_.scheme = to_utf8(buffer);
            buffer.clear();
            if (url_.scheme == "file") {
              state = State::file;
            } else if (url_.is_special()) {
              state = State::special_authority_slashes;
            } else if (next_is('/')) {
              state = State::path_or_authority;
              ++p_;
            } else {
              url_.has_opaque_path = true;
              state = State::opaque_path;
            }
          } else {
            // Without a scheme the input is relative, and there is no base to resolve it against.
            return fail(kNoBase);
          }
          break;

        // Special schemes accept missing slashes: "http:example.com" reaches the authority state
        // with 'e' read again.
        case State::special_authority_slashes:
          state = State::special_authority_ignore_slashes;
          if (c == '/' && next_is('/'))
            ++p_;
          else
            --p_;
          break;

        case State::special_authority_ignore_slashes:
          if (c != '/' && c != '\\') {
            state = State::authority;
            --p_;
          }
          break;

        case State::path_or_authority:
          if (c == '/') {
            state = State::authority;
          } else {
            state = State::path;
            --p_;
          }
          break;

        case State::authority:
          if (c == '@') {
            // A second '@' shows that the earlier one belonged to the userinfo. In "a@b@c" the
            // username becomes "a", then "a%40b", and the host is "c".
            if (at_sign_seen) buffer.insert(0, U"%40");
            at_sign_seen = true;
            for (char32_t cp : buffer) {
              // Only the first ':' splits username from password; later colons are percent-encoded
              // into the password.
              if (cp == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              percent_encode(password_token_seen ? url_.password : url_.username, cp, EncodeSet::userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
            p_ -= buffer.size() + 1;
            buffer.clear();
            state = State::host;
          } else {
            buffer.push_back(c);
          }
          break;

        case State::host:
          // A colon inside brackets is part of an IPv6 address, not the start of a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail(kEmptyHost);
            auto host = parse_host(buffer, url_.is_special());
            if (!host) return Failure(host.error());
            url_.host = std::move(*host);
            buffer.clear();
            state = State::port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            --p_;
            if (url_.is_special() && buffer.empty()) return fail(kEmptyHost);
            auto host = parse_host(buffer, url_.is_special());
            if (!host) return Failure(host.error());
            url_.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(c);
          }
          break;

        case State::port:
          if (is_ascii_digit(c)) {
            buffer.push_back(c);
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char32_t d : buffer) {
                port = port * 10 + (d - '0');
                // Checked on every digit, so a long run of digits fails instead of wrapping
                // around.
                if (port > 65535) return fail(kBadPort);
              }
              if (default_port(url_.scheme) == port)
                url_.port.reset();
              else
                url_.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::path_start;
            --p_;
          } else {
            return fail(kBadPort);
          }
          break;

        case State::file:
          url_.host = "";
          if (c == '/' || c == '\\') {
            state = State::file_slash;
          } else {
            state = State::path;
            --p_;
          }
          break;

        case State::file_slash:
          if (c == '/' || c == '\\') {
            state = State::file_host;
          } else {
            state = State::path;
            --p_;
          }
          break;

        case State::file_host:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            std::string text = to_utf8(buffer);
            if (is_windows_drive_letter(text)) {
              // "file://C:/" names a drive, not a host; the letter carries on into the path.
              path_buffer_ = text;
              buffer.clear();
              state = State::path;
            } else if (buffer.empty()) {
              url_.host = "";
              state = State::path_start;
            } else {
              auto host = parse_host(buffer, true);
              if (!host) return Failure(host.error());
              url_.host = *host == "localhost" ? "" : std::move(*host);
              buffer.clear();
              state = State::path_start;
            }
          } else {
            buffer.push_back(c);
          }
          break;

        case State::path_start:
          // For special schemes a leading '/' or '\' is consumed here, and any other character is
          // read again as the first of the path.
          if (url_.is_special()) {
            state = State::path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            url_.query = "";
            state = State::query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            state = State::path;
            if (c != '/') --p_;
          }
          break;

        case State::path: {
          bool slash = c == '/' || (url_.is_special() && c == '\\');
          if (c == kEof || slash || c == '?' || c == '#') {
            std::string segment = path_buffer_;
            // ".." drops the last segment; at the end of the path it also adds an empty one, so
            // "/a/b/.." gives {"a", ""} and the href "/a/".
            if (is_double_dot(segment)) {
              shorten_path();
              if (!slash) url_.path.emplace_back();
            } else if (is_single_dot(segment) && !slash) {
              url_.path.emplace_back();
            } else if (!is_single_dot(segment)) {
              if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(segment)) segment[1] = ':';
              url_.path.push_back(segment);
            }
            path_buffer_.clear();
            if (c == '?') {
              url_.query = "";
              state = State::query;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::fragment;
            }
          } else {
            percent_encode(path_buffer_, c, EncodeSet::path);
          }
          break;
        }

        case State::opaque_path:
          if (c == '?') {
            url_.query = "";
            state = State::query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::fragment;
          } else if (c == ' ') {
            // A space before a query or fragment would be lost when the address is read back, so keep it encoded.
            char32_t next = p_ + 1 < in_.size() ? in_[p_ + 1] : kEof;
            url_.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
          } else if (c != kEof) {
            percent_encode(url_.opaque_path, c, EncodeSet::c0_control);
          }
          break;

        case State::query:
          // The query is buffered and encoded only at its end; a special scheme also encodes the
          // single quote, as %27.
          if (c == '#' || c == kEof) {
            auto set = url_.is_special() ? EncodeSet::special_query : EncodeSet::query;
            for (char32_t cp : buffer) percent_encode(*url_.query, cp, set);
            buffer.clear();
            if (c == '#') {
              url_.fragment = "";
              state = State::fragment;
            }
          } else {
            buffer.push_back(c);
          }
          break;

        case State::fragment:
          if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::fragment);
          break;
      }
      if (c == kEof && p_ >= in_.size()) break;
    }
    return std::move(url_);
  }

 private:
  bool next_is(char32_t c) const { return p_ + 1 < in_.size() && in_[p_ + 1] == c; }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  std::u32string in_;
  std::size_t p_ = 0;
  Url url_;
  std::string path_buffer_;
};

// Covers every C0 control and the space; parse_url trims these only at the two ends.
bool is_c0_or_space(char32_t c) { return c <= 0x20; }

}  // namespace

bool Url::is_special() const { return special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  // The "//" follows only when a host exists, and the "@" only when a username or password is
  // present.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (has_opaque_path) {
    out += opaque_path;
  } else {
    // Without a host, a path starting with an empty segment would be written as "//", which reads
    // back as an authority. Adding "/." keeps it a path: {"", "x"} gives "web+x:/.//x".
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view input) {
  // The limit is on bytes and is checked before decoding, so nothing larger than the uint32 range
  // is ever turned into code points.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);
  std::u32string code_points = decode_utf8(input);
  std::size_t first = 0, last = code_points.size();
  while (first < last && is_c0_or_space(code_points[first])) ++first;
  while (last > first && is_c0_or_space(code_points[last - 1])) --last;
  std::u32string cleaned;
  cleaned.reserve(last - first);
  for (std::size_t i = first; i < last; ++i)
    if (code_points[i] != '\t' && code_points[i] != '\n' && code_points[i] != '\r') cleaned.push_back(code_points[i]);
  return Parser(std::move(cleaned)).run();
}


}  // namespace quelo::net
