/*
 * Checks JSON text in one pass with a hand-written syntax checker; only text that passes is parsed
 * into a value by nlohmann::json. The checker stops at the first problem and records its byte
 * offset, which describe turns into a line and column for the message. parse_header_map builds on
 * this and accepts only an object whose members are all strings.
 */
#include "net/json_reader.h"

#include <algorithm>

namespace quelo::net {
namespace {

struct SyntaxError {
  std::string_view problem;
  std::size_t offset;  // bytes consumed when the problem was seen
};

// Walks the text once and names the first problem with the wording and position users of serde-based gateways
// know: a problem found while looking at a byte points just past it, an end of input points at the end.
class SyntaxChecker {
 public:
  explicit SyntaxChecker(std::string_view text) : s_(text) {}

  // The depth of 128 is decremented before each '[' or '{' is entered, and reaching zero fails, so
  // 127 nested containers are allowed and the 128th opening bracket is reported.
  std::optional<SyntaxError> check() {
    if (auto error = value(128)) return error;
    skip_whitespace();
    // For example, "1 x" reports trailing characters at column 3, one past the x.
    if (i_ < s_.size()) return peek_error("trailing characters");
    return std::nullopt;
  }

 private:
  using Failure = std::optional<SyntaxError>;

  Failure error(std::string_view problem) const { return SyntaxError{problem, i_}; }
  Failure peek_error(std::string_view problem) const { return SyntaxError{problem, std::min(i_ + 1, s_.size())}; }
  bool at_end() const { return i_ >= s_.size(); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  void skip_whitespace() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  Failure value(int depth) {
    skip_whitespace();
    if (at_end()) return peek_error("EOF while parsing a value");
    switch (s_[i_]) {
      // The first letter is consumed here, so "nul" reports EOF, and "nulx" reports an ident error
      // just past the x.
      case 'n': ++i_; return ident("ull");
      case 't': ++i_; return ident("rue");
      case 'f': ++i_; return ident("alse");
      // A minus must be followed by a digit: "-" reports EOF and "-a" an invalid number.
      case '-': ++i_; return number();
      case '"': ++i_; return string();
      case '[':
        if (--depth == 0) return peek_error("recursion limit exceeded");
        ++i_;
        return array(depth);
      case '{':
        if (--depth == 0) return peek_error("recursion limit exceeded");
        ++i_;
        return object(depth);
      default:
        if (is_digit(s_[i_])) return number();
        return peek_error("expected value");
    }
  }

  Failure ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return error("EOF while parsing a value");
      if (s_[i_++] != expected) return error("expected ident");
    }
    return std::nullopt;
  }

  // A leading zero may not be followed by another digit, so "01" is an invalid number at column 2.
  // A '.' needs at least one digit after it, and an exponent takes an optional sign and at least
  // one digit.
  Failure number() {
    if (at_end()) return error("EOF while parsing a value");
    char first = s_[i_++];
    if (first == '0') {
      if (!at_end() && is_digit(s_[i_])) return peek_error("invalid number");
    } else if (is_digit(first)) {
      while (!at_end() && is_digit(s_[i_])) ++i_;
    } else {
      return error("invalid number");
    }
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      if (at_end()) return peek_error("EOF while parsing a value");
      if (!is_digit(s_[i_])) return peek_error("invalid number");
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return error("EOF while parsing a value");
      if (!is_digit(s_[i_++])) return error("invalid number");
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    return std::nullopt;
  }

  // Reads \uXXXX after the "\u"; gives the code unit or an error.
  std::expected<unsigned, SyntaxError> hex_escape() {
    // With fewer than four bytes left, the position jumps to the end and EOF is reported there,
    // whatever those bytes are.
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return std::unexpected(*error("EOF while parsing a string"));
    }
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      if (!is_hex(c)) return std::unexpected(*error("invalid escape"));
      // OR-ing with 0x20 folds 'A'–'F' onto 'a'–'f', so "00Ff" gives 255.
      n = n * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return n;
  }

  Failure unicode_escape() {
    auto unit = hex_escape();
    if (!unit) return unit.error();
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (*unit < 0xD800 || *unit > 0xDBFF) return std::nullopt;
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return error("EOF while parsing a string");
      if (s_[i_++] != expected) return error("unexpected end of hex escape");
    }
    auto low = hex_escape();
    if (!low) return low.error();
    if (*low < 0xDC00 || *low > 0xDFFF) return error("lone leading surrogate in hex escape");
    return std::nullopt;
  }

  Failure string() {
    while (true) {
      if (at_end()) return error("EOF while parsing a string");
      char c = s_[i_++];
      if (c == '"') return std::nullopt;
      // Raw bytes below 0x20, tab and newline included, must be escaped inside a string.
      if (static_cast<unsigned char>(c) < 0x20)
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') continue;
      if (at_end()) return error("EOF while parsing a string");
      char escape = s_[i_++];
      if (escape == 'u') {
        if (auto problem = unicode_escape()) return problem;
      } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
        return error("invalid escape");
      }
    }
  }

  // The first pass accepts ']' for an empty list. Every later element needs a comma first, and a
  // ']' right after that comma is a trailing comma, so "[1,]" fails at column 4.
  Failure array(int depth) {
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return peek_error("EOF while parsing a list");
      if (s_[i_] == ']') {
        ++i_;
        return std::nullopt;
      }
      if (!first) {
        if (s_[i_] != ',') return peek_error("expected `,` or `]`");
        ++i_;
        skip_whitespace();
        if (at_end()) return peek_error("EOF while parsing a value");
        if (s_[i_] == ']') return peek_error("trailing comma");
      }
      if (auto problem = value(depth)) return problem;
    }
  }

  Failure object(int depth) {
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return peek_error("EOF while parsing an object");
      if (s_[i_] == '}') {
        ++i_;
        return std::nullopt;
      }
      if (!first) {
        if (s_[i_] != ',') return peek_error("expected `,` or `}`");
        ++i_;
        skip_whitespace();
      }
      if (at_end()) return peek_error("EOF while parsing a value");
      // Only reached after a comma, since a '}' on the first pass has already returned as an empty
      // object.
      if (s_[i_] == '}') return peek_error("trailing comma");
      if (s_[i_] != '"') return peek_error("key must be a string");
      ++i_;
      if (auto problem = string()) return problem;
      skip_whitespace();
      if (at_end()) return peek_error("EOF while parsing an object");
      if (s_[i_] != ':') return peek_error("expected `:`");
      ++i_;
      if (auto problem = value(depth)) return problem;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::string describe(std::string_view text, std::string_view problem, std::size_t offset) {
  std::string_view before = text.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t last_newline = before.rfind('\n');
  std::size_t column = last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
  return std::string(problem) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text) {
  if (auto problem = SyntaxChecker(text).check()) return std::unexpected(describe(text, problem->problem, problem->offset));
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Only a number too large for a double gets past the checker and still fails here.
  if (value.is_discarded()) return std::unexpected(describe(text, "number out of range", text.size()));
  return value;
}

std::optional<HeaderList> parse_header_map(std::string_view text) {
  auto value = parse_json_value(text);
  // A valid value that is not an object, such as an array, gives nothing.
  if (!value || !value->is_object()) return std::nullopt;
  HeaderList headers;
  // nlohmann::json keeps object members in a std::map, so the list comes out sorted by name rather
  // than in the text's order.
  for (const auto& [name, member] : value->items()) {
    // One member with a value that is not a text, such as a number or null, rejects the whole
    // object.
    if (!member.is_string()) return std::nullopt;
    headers.emplace_back(name, member.get<std::string>());
  }
  return headers;
}

}  // namespace quelo::net
