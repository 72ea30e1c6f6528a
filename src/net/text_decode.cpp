/*
 * Turns response-body bytes into UTF-8 text, read by read, choosing the encoding as the Encoding
 * Standard's label table directs. BodyDecoder buffers the first bytes until a byte-order mark is
 * ruled in or out, then fixes its mode once. Each later decode carries across reads whatever is
 * unfinished: a UTF-8 tail in waiting_, or the ICU converter's state plus a held surrogate. finish
 * flushes them. windows-1252 and x-user-defined are decoded by hand, replacement gives a single
 * U+FFFD, and every other encoding goes through ICU with a callback that writes U+FFFD for bad
 * input.
 */
#include "net/text_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/utf8.h"

namespace quelo::net {
namespace {

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view trim(std::string_view s) {
  // Only ASCII whitespace counts as blank.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct Encoding {
  std::string_view name;       // the Encoding Standard's name
  // Empty for replacement and x-user-defined, which BodyDecoder decodes without ICU.
  std::string_view converter;  // the ICU converter that implements it
  std::initializer_list<std::string_view> labels;
};

// The label table of the Encoding Standard.
const std::array<Encoding, 40>& encodings() {
  // Built on first use. Several rows use a converter whose name differs from the encoding's, and
  // ISO-8859-8-I shares the ISO-8859-8 converter.
  static const std::array<Encoding, 40> table{{
      {"UTF-8",
       "UTF-8",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987",
        "l2", "latin2"}},
      {"ISO-8859-3",
       "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988",
        "l3", "latin3"}},
      {"ISO-8859-4",
       "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988",
        "l4", "latin4"}},
      {"ISO-8859-5",
       "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6",
       "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6",
        "iso_8859-6:1987"}},
      {"ISO-8859-7",
       "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       "ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15",
       "ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "ibm-1168", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macos-0_2-10.2", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874",
       "windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       "windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       "windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "macos-7_3-10.2", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       "windows-936",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
        "x-gbk"}},
      {"gb18030", "gb18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS",
       "windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR",
       "windows-949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
        "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement",
       "",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       "UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  }};
  return table;
}

const Encoding* encoding_for_label(std::string_view label) {
  // Trimmed and ASCII-lowercased, so " UTF-8 " matches utf-8; otherwise labels must match exactly.
  std::string wanted = ascii_lowercase(trim(label));
  // Most bodies carry no charset at all; no label is empty.
  if (wanted.empty()) return nullptr;
  for (const auto& encoding : encodings())
    if (std::find(encoding.labels.begin(), encoding.labels.end(), wanted) != encoding.labels.end())
      return &encoding;
  return nullptr;
}

// windows-1252 as the Encoding Standard defines it: every byte maps, 0x80–0x9F through this table.
std::string decode_windows_1252(std::string_view bytes) {
  // Indexed by byte minus 0x80; bytes below 0x80 and from 0xA0 up map to the code point of the
  // same value.
  static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // A lower bound: bytes from 0x80 up take two or three UTF-8 bytes.
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    append_utf8(out, (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up move into U+F780–U+F7FF: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
    append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
  }
  return out;
}

// Every malformed or unmapped sequence becomes one U+FFFD, as the Encoding Standard asks (ICU would use
// U+001A for some single-byte code pages).
void substitute_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                      UConverterCallbackReason reason, UErrorCode* status) {
  // Other callback reasons, such as reset or close, pass through untouched. Clearing status lets
  // the conversion go on after the substitute instead of stopping with the error.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  static const UChar kReplacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

// Appends UTF-16 code units as UTF-8. A high surrogate at the very end may still get its low half from the
// next call, so it is handed back through `held` instead of being written; a lone surrogate otherwise becomes
// U+FFFD.
void append_utf16(std::string& out, std::u16string_view units, char16_t& held) {
  out.reserve(out.size() + units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (held != 0) {
      if (c >= 0xDC00 && c <= 0xDFFF) {
        // For example, held 0xD83D and unit 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((char32_t{held} - 0xD800) << 10) + (c - 0xDC00);
        held = 0;
        append_utf8(out, c);
        continue;
      }
      // A high surrogate without a following low one becomes U+FFFD, and the current unit is then
      // handled on its own.
      held = 0;
      append_utf8(out, 0xFFFD);
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      held = static_cast<char16_t>(c);
      continue;
    }
    // A low surrogate with no high one before it.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    append_utf8(out, c);
  }
}

// How many bytes at the end begin a UTF-8 sequence that is valid so far but not complete yet: they wait for
// the rest of it, which may come with the next read.
std::size_t incomplete_utf8_tail(std::string_view bytes) {
  // at(1) is the last byte.
  const auto at = [&](std::size_t back) { return static_cast<unsigned char>(bytes[bytes.size() - back]); };
  // A sequence has at most four bytes, so an unfinished one starts among the last three.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const unsigned char lead = at(back);
    // An ASCII byte ends any sequence before it, so nothing waits.
    if (lead < 0x80) return 0;
    if (lead <= 0xBF) continue;  // a continuation byte: its lead is further back
    // Bytes that can never lead a sequence (C0, C1, F5–FF) get length 0, so the check below
    // returns 0 and they are decoded now as malformed.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // For example, ...E2 82 waits for one more byte, while ...E2 82 AC reaches E2 at back 3 with
    // length 3 and is complete.
    if (length <= back) return 0;  // complete, or no lead at all
    for (std::size_t i = 1; i < back; ++i) {
      unsigned char low = 0x80, high = 0xBF;
      // Second-byte ranges are narrowed as UTF-8 defines them, to rule out overlong forms,
      // surrogates and code points past U+10FFFF. A prefix that can never complete is not held.
      if (i == 1 && lead == 0xE0) low = 0xA0;
      if (i == 1 && lead == 0xED) high = 0x9F;
      if (i == 1 && lead == 0xF0) low = 0x90;
      if (i == 1 && lead == 0xF4) high = 0x8F;
      if (at(back - i) < low || at(back - i) > high) return 0;
    }
    return back;
  }
  // Three continuation bytes with no lead: nothing waits; they are decoded as they are.
  return 0;
}

}  // namespace

// One ICU converter kept across reads, so a character whose bytes arrive in two reads is decoded whole.
struct BodyDecoder::IcuConverter {
  explicit IcuConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    converter = ucnv_open(name, &status);
    // A name this ICU build lacks falls back to UTF-8.
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      converter = ucnv_open("UTF-8", &status);
    }
    ucnv_setToUCallBack(converter, substitute_replacement_character, nullptr, nullptr, nullptr, &status);
  }
  ~IcuConverter() { ucnv_close(converter); }

  void decode(std::string& out, std::string_view bytes, bool flush) {
    // An empty view may carry a null data pointer, so the source points at a literal instead.
    const char* source = bytes.empty() ? "" : bytes.data();
    const char* source_end = source + bytes.size();
    std::array<UChar, 4096> units;
    while (true) {
      UErrorCode status = U_ZERO_ERROR;
      UChar* target = units.data();
      // With flush set, ICU treats this as the end, so a partial sequence left in its state is
      // reported and replaced.
      ucnv_toUnicode(converter, &target, units.data() + units.size(), &source, source_end, nullptr, flush,
                     &status);
      append_utf16(out, std::u16string_view(units.data(), static_cast<std::size_t>(target - units.data())),
                   held_surrogate);
      // Overflow means the 4096-unit buffer filled while input remains, so the loop drains it and
      // continues; any other status ends the loop.
      if (status != U_BUFFER_OVERFLOW_ERROR) break;
    }
    // At the end, a held high surrogate can no longer get its partner.
    if (flush && held_surrogate != 0) {
      held_surrogate = 0;
      append_utf8(out, 0xFFFD);
    }
  }

  UConverter* converter = nullptr;
  char16_t held_surrogate = 0;
};

BodyDecoder::BodyDecoder(std::string_view content_type) : content_type_(content_type) {}
BodyDecoder::~BodyDecoder() = default;

// A byte-order mark decides first and is dropped; otherwise the Content-Type's charset, when it is a label of
// the Encoding Standard; otherwise UTF-8.
void BodyDecoder::choose_encoding() {
  const char* bom_converter = nullptr;
  // A UTF-8 mark wins over any charset and is stripped.
  if (waiting_.starts_with("\xEF\xBB\xBF")) {
    waiting_.erase(0, 3);
    mode_ = Mode::utf8;
    return;
  }
  if (waiting_.starts_with("\xFE\xFF")) bom_converter = "UTF-16BE";
  if (waiting_.starts_with("\xFF\xFE")) bom_converter = "UTF-16LE";
  if (bom_converter != nullptr) {
    waiting_.erase(0, 2);
    mode_ = Mode::icu;
    icu_ = std::make_unique<IcuConverter>(bom_converter);
    return;
  }
  const Encoding* encoding = encoding_for_label(charset_of(content_type_));
  // A missing or unknown charset means UTF-8.
  if (encoding == nullptr || encoding->name == "UTF-8") {
    mode_ = Mode::utf8;
  } else if (encoding->name == "replacement") {
    mode_ = Mode::replacement;
  } else if (encoding->name == "x-user-defined") {
    mode_ = Mode::x_user_defined;
  } else if (encoding->name == "windows-1252") {
    mode_ = Mode::windows_1252;
  } else {
    mode_ = Mode::icu;
    // Copied into a std::string because ucnv_open needs a null-terminated name, and a string_view
    // need not end in one.
    icu_ = std::make_unique<IcuConverter>(std::string(encoding->converter).c_str());
  }
}

std::string BodyDecoder::decode(std::string_view bytes) { return run(bytes, false); }

// Flushing decodes any bytes held back, and unfinished sequences become U+FFFD.
std::string BodyDecoder::finish() { return run({}, true); }

std::string BodyDecoder::run(std::string_view bytes, bool flush) {
  // The mode is decided once; later reads skip this step.
  if (mode_ == Mode::undecided) {
    waiting_.append(bytes);
    bytes = {};
    // Too few bytes to tell whether they open with a byte-order mark: wait for more.
    const bool may_be_mark = waiting_.size() < 3 && (std::string_view("\xEF\xBB\xBF").starts_with(waiting_) ||
                                                     std::string_view("\xFE\xFF").starts_with(waiting_) ||
                                                     std::string_view("\xFF\xFE").starts_with(waiting_));
    // Also holds for an empty first read: an empty waiting_ is a prefix of every mark, so the
    // decoder stays undecided and returns "".
    if (may_be_mark && !flush) return {};
    choose_encoding();
  }
  // Bytes held back by the last read go first.
  std::string joined;
  if (!waiting_.empty()) {
    // waiting_ is cleared after the move so it is reliably empty before the modes below refill it.
    joined = std::move(waiting_);
    joined.append(bytes);
    waiting_.clear();
    bytes = joined;
  }
  std::string out;
  switch (mode_) {
    case Mode::utf8: {
      // On flush no tail is kept, so an unfinished sequence is handed to ICU below and becomes
      // U+FFFD.
      const std::size_t tail = flush ? 0 : incomplete_utf8_tail(bytes);
      // Copied out before the suffix is cut, since bytes may point into joined or the caller's
      // buffer.
      waiting_.assign(bytes.substr(bytes.size() - tail));
      bytes.remove_suffix(tail);
      // Well-formed UTF-8 decodes to itself, so only text with a malformed sequence takes the round trip
      // through ICU's converter and UTF-16, which costs dozens of instructions a byte.
      if (is_well_formed_utf8(bytes)) return std::string(bytes);
      // A fresh converter flushed at once is enough, because the unfinished tail was already cut
      // off and kept.
      IcuConverter("UTF-8").decode(out, bytes, true);
      return out;
    }
    case Mode::icu:
      // ICU keeps partial sequences in its own state, so waiting_ stays empty in this mode.
      icu_->decode(out, bytes, flush);
      return out;
    case Mode::windows_1252:
      return decode_windows_1252(bytes);
    case Mode::x_user_defined:
      return decode_x_user_defined(bytes);
    case Mode::replacement:
      // The whole body, however long, is one error.
      if (bytes.empty() || replaced_) return {};
      replaced_ = true;
      // U+FFFD in UTF-8.
      return "\xEF\xBF\xBD";
    case Mode::undecided:
      break;
  }
  return out;
}

std::string charset_of(std::string_view content_type) {
  // Scans each parameter after a ';'; the parameter name matches case-insensitively and the first
  // charset wins. For example, text/html; Charset="koi8-r" gives koi8-r.
  for (std::size_t start = content_type.find(';'); start != std::string_view::npos;) {
    std::size_t end = content_type.find(';', start + 1);
    std::string_view parameter =
        trim(content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && ascii_lowercase(trim(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim(parameter.substr(equals + 1));
      // The value is cut at the next quote; with no closing quote it runs to the end of the
      // parameter.
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.find('"', 1) - 1);
      return std::string(value);
    }
    start = end;
  }
  return {};
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  BodyDecoder decoder(content_type);
  std::string text = decoder.decode(bytes);
  // finish is appended so a trailing partial sequence still becomes U+FFFD.
  text += decoder.finish();
  return text;
}

}  // namespace quelo::net
