// Turns a response body into text the way browsers do (the WHATWG Encoding Standard's decode).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quelo::net {

// Decodes a body read by read. A byte-order mark decides first and is dropped; otherwise the Content-Type's
// charset, when it is a label of the Encoding Standard; otherwise UTF-8. Malformed sequences become U+FFFD. A
// character whose bytes arrive in two reads comes out whole with the later one, so the texts of all the reads
// joined are the text of the whole body. Gives UTF-8.
class BodyDecoder {
 public:
  explicit BodyDecoder(std::string_view content_type);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // The text of the next bytes; bytes of a character that is not complete yet wait for the next call.
  std::string decode(std::string_view bytes);
  // The text of whatever waits at the end of the body: an unfinished character becomes U+FFFD.
  std::string finish();

 private:
  enum class Mode { undecided, utf8, icu, windows_1252, x_user_defined, replacement };
  struct IcuConverter;

  void choose_encoding();
  std::string run(std::string_view bytes, bool flush);

  std::string content_type_;
  Mode mode_ = Mode::undecided;
  std::string waiting_;  // the opening bytes until the encoding is chosen, then an unfinished UTF-8 character
  std::unique_ptr<IcuConverter> icu_;
  bool replaced_ = false;
};

// The whole body at once.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// The charset parameter of a Content-Type value, unquoted, or empty.
std::string charset_of(std::string_view content_type);

}  // namespace quelo::net
