// The fuzzers' invariant check: a broken invariant stops the run with the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quelo::fuzz {

[[noreturn]] inline void broken(const char* invariant, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s\n  %.*s\n", invariant, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, const char* invariant, std::string_view detail = {}) {
  if (!holds) broken(invariant, detail);
}

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
inline bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace quelo::fuzz
