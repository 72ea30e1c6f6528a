/*
 * Turns a response body's bytes into UTF-8 text, choosing the decoder the way the Encoding
 * Standard does. A byte-order mark wins; otherwise the Content-Type's charset parameter is looked
 * up in the label table, and a missing or unknown label means UTF-8. charset_of extracts that
 * parameter and encoding_for_label maps it to a table entry. decode_body then picks the path:
 * well-formed UTF-8 is returned as it is, windows-1252 and x-user-defined are mapped byte by byte,
 * and the replacement encoding yields one U+FFFD. Every other encoding goes through an ICU
 * converter into UTF-16, then back to UTF-8, with each malformed sequence replaced by U+FFFD.
 */
#include "text_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quelo::commands {
namespace {

// Only A–Z change, so bytes above 0x7F pass through untouched; the result is compared against the
// table's lowercase labels.
std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view trim(std::string_view s) {
  // Only space, tab, LF, CR and form feed count as blanks; other control bytes stay.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A label matches only after it has been trimmed and lowercased. An empty converter marks the
// entries that decode_body handles itself, so they never reach ICU.
struct Encoding {
  std::string_view name;       // the Encoding Standard's name
  std::string_view converter;  // the ICU converter that implements it
  std::initializer_list<std::string_view> labels;
};

// The label table of the Encoding Standard.
const std::array<Encoding, 40>& encodings() {
  // Built once, on the first call. Lookups scan it in order, and the first entry holding a label
  // wins.
  static const std::array<Encoding, 40> table{{
      {"UTF-8", "UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3", "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4", "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5", "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6", "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", "ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "ibm-1168", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macos-0_2-10.2", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "macos-7_3-10.2", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK", "windows-936",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "gb18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", "windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", "windows-949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
        "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement", "", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
                           "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", "UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  }};
  return table;
}

const Encoding* encoding_for_label(std::string_view label) {
  // For example, "\tLatin1 " becomes "latin1", which is found in the windows-1252 entry.
  std::string wanted = ascii_lowercase(trim(label));
  // Most bodies carry no charset at all; no label is empty.
  if (wanted.empty()) return nullptr;
  for (const auto& encoding : encodings())
    if (std::find(encoding.labels.begin(), encoding.labels.end(), wanted) != encoding.labels.end()) return &encoding;
  return nullptr;
}

// Writes one code point in one to three bytes, so it only takes code points below U+10000. Every
// caller stays below that: the windows-1252 table, x-user-defined's U+F780–U+F7FF, and ICU units
// after surrogate pairs are combined.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, U+00E9 is written as C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// windows-1252 as the Encoding Standard defines it: every byte maps, 0x80–0x9F through this table.
std::string decode_windows_1252(std::string_view bytes) {
  static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // This is a lower bound, since each byte from 0x80 up grows to two or three.
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // Bytes outside 0x80–0x9F are their own code point; for example, 0xE9 becomes U+00E9.
    append_utf8(out, (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // 0x80–0xFF map in order onto U+F780–U+F7FF; for example, 0xFF becomes U+F7FF, written EF 9F
    // BF.
    append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
  }
  return out;
}

// Every malformed or unmapped sequence becomes one U+FFFD, as the Encoding Standard asks (ICU would use U+001A
// for some single-byte code pages).
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                      UConverterCallbackReason reason, UErrorCode* status) {
  // ICU also calls back for reset, close and clone, and those calls must leave the status alone.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  static const UChar kReplacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

std::string decode_with_icu(std::string_view bytes, const char* converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  // The unique_ptr closes the converter on every return path.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(converter_name, &status), ucnv_close);
  // A converter name ICU cannot open falls back to decoding as UTF-8.
  if (U_FAILURE(status)) return decode_with_icu(bytes, "UTF-8");
  ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr, nullptr, &status);
  // Two units per byte plus 16 is only a first guess. On overflow, ICU reports the length it
  // needs, and the second pass gets exactly that room plus one.
  std::u16string utf16(bytes.size() * 2 + 16, u'\0');
  int32_t length = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    // The reset makes the retry start from the first byte rather than from the state the overflow
    // left behind.
    ucnv_resetToUnicode(converter.get());
    length = ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    utf16.assign(static_cast<std::size_t>(length) + 1, u'\0');
  }
  // Any other failure yields an empty string; a buffer filled exactly, with no room for a
  // terminator, is still a complete result.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  // Drops the unused tail of the buffer.
  utf16.resize(static_cast<std::size_t>(length));

  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, written F0 9F
      // 98 80; the ++i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      continue;
    }
    // A surrogate that is not part of a pair becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    append_utf8(out, c);
  }
  return out;
}

// Whether the bytes are well-formed UTF-8 (Unicode's table of well-formed byte sequences: no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool is_well_formed_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    // Requires byte `at` past the lead to exist and to lie in [low, high], so a sequence cut off
    // by the end of the input fails.
    auto continuation = [&](std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
      return p + at < end && p[at] >= low && p[at] <= high;
    };
    unsigned char lead = *p;
    std::size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      if (!continuation(1)) return false;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // After E0 the second byte must be at least 0xA0, which rules out overlong forms; after ED
      // it must be at most 0x9F, which rules out surrogates.
      unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
      if (!continuation(1, low, high) || !continuation(2)) return false;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // After F0 the second byte must be at least 0x90, which rules out overlong forms; after F4
      // it must be at most 0x8F, which rules out anything past U+10FFFF.
      unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
      if (!continuation(1, low, high) || !continuation(2) || !continuation(3)) return false;
    } else {
      // 0x80–0xC1 (continuation bytes and overlong two-byte leads) and 0xF5–0xFF never start a
      // sequence.
      return false;
    }
    p += length;
  }
  return true;
}

// Well-formed UTF-8 decodes to itself, so only a body with a malformed sequence takes the round trip through ICU's
// converter and UTF-16, which costs dozens of instructions a byte.
std::string decode_utf8(std::string_view bytes) {
  if (is_well_formed_utf8(bytes)) return std::string(bytes);
  return decode_with_icu(bytes, "UTF-8");
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  // Takes the first parameter after a ';' whose name is charset in any case. For example,
  // "text/html; Charset=\"utf-8\"" gives utf-8.
  for (std::size_t start = content_type.find(';'); start != std::string_view::npos;) {
    std::size_t end = content_type.find(';', start + 1);
    std::string_view parameter =
        trim(content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && ascii_lowercase(trim(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim(parameter.substr(equals + 1));
      // Strips the quotes; if there is no closing quote, find gives npos and the value runs to the
      // end.
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.find('"', 1) - 1);
      return std::string(value);
    }
    // A parameter without '=', or with another name, is skipped; an end of npos stops the loop.
    start = end;
  }
  // An empty result is what encoding_for_label turns into no encoding.
  return {};
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  const char* bom_converter = nullptr;
  // A byte-order mark outranks any charset parameter, and the mark itself is dropped before
  // decoding.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bom_converter = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    bom_converter = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    bom_converter = "UTF-16LE";
    bytes.remove_prefix(2);
  }
  if (bom_converter != nullptr)
    return bom_converter == std::string_view("UTF-8") ? decode_utf8(bytes) : decode_with_icu(bytes, bom_converter);

  const Encoding* encoding = encoding_for_label(charset_of(content_type));
  // A missing or unknown label falls back to UTF-8.
  if (encoding == nullptr || encoding->name == "UTF-8") return decode_utf8(bytes);
  // A non-empty body becomes a single U+FFFD (EF BF BD), however long it was; an empty body stays
  // empty.
  if (encoding->name == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding->name == "x-user-defined") return decode_x_user_defined(bytes);
  // This entry also holds the iso-8859-1, us-ascii and latin1 labels, so those bodies map
  // 0x80–0x9F through the table too.
  if (encoding->name == "windows-1252") return decode_windows_1252(bytes);
  // The name is copied into a std::string because a string_view need not end in a null; the
  // temporary lives until the call returns.
  return decode_with_icu(bytes, std::string(encoding->converter).c_str());
}

}  // namespace quelo::commands
