// UTF-8 and percent-encoding as every layer reads them: the URL parser, the body decoder and the page's asset
// paths. Unicode's table of well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace quelo {

// Appends one code point (U+0000 to U+10FFFF) as UTF-8.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The bounds of the second byte of a sequence led by `lead` (the others run from 0x80 to 0xBF), and its
// length; 0 for a byte that leads no sequence.
struct Utf8Lead {
  std::size_t length;
  unsigned char low;
  unsigned char high;
};
inline Utf8Lead utf8_lead(unsigned char lead) {
  if (lead < 0x80) return {1, 0x80, 0xBF};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF)
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  if (lead >= 0xF0 && lead <= 0xF4)
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  return {0, 0, 0};
}

// How many of the bytes at `at` are a well-formed sequence so far, stopping at the first that cannot continue
// it (at most the sequence's length).
inline std::size_t utf8_valid_prefix(std::string_view bytes, std::size_t at) {
  const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(bytes[at]));
  if (lead.length <= 1) return lead.length;
  std::size_t run = 1;
  while (run < lead.length && at + run < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[at + run]);
    const unsigned char low = run == 1 ? lead.low : 0x80;
    const unsigned char high = run == 1 ? lead.high : 0xBF;
    if (next < low || next > high) break;
    ++run;
  }
  return run;
}

// The length of the well-formed sequence at `at`, or 0 when the bytes there are not one.
inline std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  const std::size_t length = utf8_lead(static_cast<unsigned char>(bytes[at])).length;
  return length > 0 && utf8_valid_prefix(bytes, at) == length ? length : 0;
}

inline bool is_well_formed_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The bytes with each ill-formed part replaced by one U+FFFD: the longest start of a valid sequence, or one
// byte (the replacement decoders use).
inline std::string to_well_formed_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (const std::size_t length = utf8_sequence_length(bytes, at); length > 0) {
      out.append(bytes, at, length);
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      at += std::max<std::size_t>(1, utf8_valid_prefix(bytes, at));
    }
  }
  return out;
}

inline int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Each "%" and two hex digits becomes its byte; anything else, a lone "%" included, stays as it is.
inline std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit_value(in[i + 1]) >= 0 &&
        hex_digit_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(in[i + 1]) * 16 + hex_digit_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace quelo
