// Decoding a UTF-8 body as browsers do: well-formed text comes through unchanged, and every malformed
// sequence becomes U+FFFD exactly where the Encoding Standard's decoder puts one.
#include "net/text_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelo::net {
namespace {

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The Encoding Standard's UTF-8 decoder, step by step as it is written there, as the reference.
std::string reference_utf8_decode(const std::string& bytes) {
  std::string out;
  char32_t code_point = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x7;
      } else {
        out += kReplacement;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacement;
      --i;  // the byte starts over
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      append_utf8(out, code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) out += kReplacement;
  return out;
}

struct Utf8Case {
  std::string name;
  std::string bytes;
  std::string text;
};
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8Body : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Body, DecodesAsTheEncodingStandardDoes) {
  for (std::string type :
       {"application/json", "text/plain; charset=utf-8", "text/plain; charset=no-such-label"})
    EXPECT_EQ(decode_body(GetParam().bytes, type), GetParam().text) << type;
  // The byte-order mark is read before the decoder runs.
  std::string after_mark =
      GetParam().bytes.starts_with("\xEF\xBB\xBF") ? GetParam().bytes.substr(3) : GetParam().bytes;
  EXPECT_EQ(reference_utf8_decode(after_mark), GetParam().text) << "the reference itself";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Body,
    ::testing::Values(
        Utf8Case{"ascii", "{\"a\":1}", "{\"a\":1}"},
        Utf8Case{"nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        Utf8Case{"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Utf8Case{"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        Utf8Case{"noncharacter_is_text", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
        Utf8Case{"lone_continuation",
                 "a\x80"
                 "b",
                 "a" + kReplacement + "b"},
        Utf8Case{"overlong_two_bytes", "\xC0\x80", kReplacement + kReplacement},
        Utf8Case{"overlong_three_bytes", "\xE0\x80\x80", kReplacement + kReplacement + kReplacement},
        Utf8Case{"overlong_four_bytes", "\xF0\x8F\xBF\xBF",
                 kReplacement + kReplacement + kReplacement + kReplacement},
        Utf8Case{"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        Utf8Case{"past_the_last_code_point", "\xF4\x90\x80\x80",
                 kReplacement + kReplacement + kReplacement + kReplacement},
        Utf8Case{"lead_bytes_never_used", "\xF5\xFF", kReplacement + kReplacement},
        Utf8Case{"cut_short_before_ascii",
                 "\xE2\x82"
                 "A",
                 kReplacement + "A"},
        Utf8Case{"cut_short_at_the_end", "a\xF0\x9F\x98", "a" + kReplacement},
        Utf8Case{"second_byte_order_mark_is_text", "\xEF\xBB\xBF\xEF\xBB\xBFh", "\xEF\xBB\xBFh"}));

// Every byte pair, and every run of three and four bytes drawn from the values where UTF-8's rules change,
// decode as the reference does, whether they are well-formed or not.
TEST(Utf8BodyExhaustive, ShortSequencesMatchTheReference) {
  const std::vector<unsigned char> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                            0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                            0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> bodies;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) bodies.push_back({'a', static_cast<char>(a), static_cast<char>(b)});
  for (auto a : edges)
    for (auto b : edges)
      for (auto c : edges) {
        bodies.push_back({'a', static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (auto d : {0x41, 0x80, 0x8F, 0x90, 0xBF, 0xC2, 0xF4})
          bodies.push_back(
              {'a', static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
      }
  int mismatches = 0;
  for (const auto& body : bodies) {
    std::string got = decode_body(body, "application/json");
    if (got != reference_utf8_decode(body) && ++mismatches <= 5) {
      std::string hex;
      for (unsigned char byte : body)
        hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
      ADD_FAILURE() << "bytes " << hex;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The body read in pieces: the texts of the reads joined.
std::string decode_in_reads(const std::string& body, std::string_view content_type,
                            const std::vector<std::size_t>& cuts) {
  BodyDecoder decoder(content_type);
  std::string text;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    text += decoder.decode(std::string_view(body).substr(from, cut - from));
    from = cut;
  }
  text += decoder.decode(std::string_view(body).substr(from));
  return text + decoder.finish();
}

// However the bytes are split into reads, the text is that of the whole body: a character split between two
// reads comes out whole, and a malformed one gives the same U+FFFD as in one read.
TEST(BodyDecoderReads, EverySplitOfShortSequencesMatchesTheReference) {
  const std::vector<unsigned char> edges = {0x41, 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0,
                                            0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xBB, 0xFE, 0xFF};
  int mismatches = 0;
  for (auto a : edges)
    for (auto b : edges)
      for (auto c : edges)
        for (auto d : {0x41, 0x80, 0xBF, 0xF0}) {
          const std::string body{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                 static_cast<char>(d), 'z'};
          const std::string after_mark = body.starts_with("\xEF\xBB\xBF") ? body.substr(3) : body;
          // A UTF-16 mark makes the body UTF-16, which the whole-body decoder reads.
          const bool utf16 = body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE");
          const std::string expected =
              utf16 ? decode_body(body, "text/plain") : reference_utf8_decode(after_mark);
          for (std::size_t i = 0; i <= body.size(); ++i)
            for (std::size_t j = i; j <= body.size(); ++j)
              if (decode_in_reads(body, "text/plain", {i, j}) != expected && ++mismatches <= 5)
                ADD_FAILURE() << "split at " << i << " and " << j << " of " << ::testing::PrintToString(body);
        }
  EXPECT_EQ(mismatches, 0);
}

TEST(BodyDecoderReads, OtherEncodingsSplitAnywhereDecodeAsTheWholeBody) {
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"\xFF\xFEh\x00\x3D\xD8\x00\xDE\x00\xD8!\x00"s, "text/plain"},             // UTF-16LE, a lone surrogate
      {"\xFE\xFF\x00h\xD8\x3D\xDE\x00\x00"s, "text/plain; charset=iso-8859-1"},  // UTF-16BE cut short
      {"\x82\xA0x\x83\x41\x82", "text/plain; charset=shift_jis"},                // cut inside a character
      {"\xA4\xA2\xA4", "text/plain; charset=euc-jp"},
      {"\x80\xE9\x81", "text/plain; charset=windows-1252"},
      {"\xEF\xBB\xBF\xE2\x82\xAC", "text/plain; charset=koi8-r"},  // UTF-8 mark wins
      {"abc", "text/plain; charset=iso-2022-kr"},                  // the replacement encoding
  };
  for (const auto& [body, type] : bodies) {
    const std::string whole = decode_body(body, type);
    for (std::size_t i = 0; i <= body.size(); ++i)
      for (std::size_t j = i; j <= body.size(); ++j)
        EXPECT_EQ(decode_in_reads(body, type, {i, j}), whole) << type << " split at " << i << ", " << j;
  }
  EXPECT_EQ(decode_body("\xFF\xFEh\x00\x3D\xD8\x00\xDE"s, "text/plain"), "h\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_body("\x82\xA0x\x83\x41\x82", "text/plain; charset=shift_jis"),
            "\xE3\x81\x82x\xE3\x82\xA2\xEF\xBF\xBD");
}

TEST(BodyDecoderReads, ABodyOfOnlyPartOfAMarkIsText) {
  for (std::string_view body : {"\xEF", "\xEF\xBB", "\xFE", "\xFF"}) {
    BodyDecoder decoder("text/plain");
    EXPECT_EQ(decoder.decode(body), "") << "waits to see whether a mark follows";
    EXPECT_EQ(decoder.finish(), decode_body(body, "text/plain"));
  }
  EXPECT_EQ(decode_body("\xEF\xBB", "text/plain"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quelo::net
