// The URL parser over arbitrary bytes. Besides not crashing: a parsed address serialises to printable ASCII (an
// opaque path may keep its spaces), parses again to the same href, and its host never holds a code point the host
// grammar forbids.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/url.h"

using quelo::fuzz::check;

namespace {

// The set that a non-special host is checked against.
bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // A special scheme's domain forbids everything the host set forbids, plus C0 controls, '%' and
  // DEL.
  return is_forbidden_host_char(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

void check_host(const quelo::net::Url& url) {
  // An address with no host has nothing to check.
  if (!url.host) return;
  const std::string& host = *url.host;
  if (host.starts_with('[')) {
    // A host of only "[]" fails here, because it needs at least one character between the
    // brackets.
    check(host.size() > 2 && host.ends_with(']'), "an IPv6 host is bracketed", host);
    for (char c : std::string_view(host).substr(1, host.size() - 2))
      check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':', "an IPv6 host holds hex digits and ':'",
            host);
    return;
  }
  for (char c : host) {
    // Special schemes get the stricter domain rule and must be lower case; other schemes get only
    // the host rule.
    if (url.is_special()) {
      check(!is_forbidden_domain_char(c), "a domain holds no forbidden domain code point", host);
      check(!(c >= 'A' && c <= 'Z'), "a domain is lower case", host);
    } else {
      check(!is_forbidden_host_char(c), "an opaque host holds no forbidden host code point", host);
    }
  }
  // file is the one special scheme allowed an empty host.
  if (url.is_special() && url.scheme != "file") check(!host.empty(), "a special address other than file has a host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = quelo::net::parse_url(input);
  if (!url) {
    // Every rejected input must carry a non-empty reason text.
    check(!url.error().empty(), "a failure names its reason");
    return 0;
  }
  check(!url->scheme.empty(), "a parsed address has a scheme");
  for (char c : url->scheme) check(!(c >= 'A' && c <= 'Z'), "the scheme is lower case", url->scheme);
  check_host(*url);

  const std::string href = url->href();
  for (char c : href)
    check(c >= 0x20 && c < 0x7F, "the href is printable ASCII (everything else is percent-encoded)", href);

  // Serialising must be idempotent: parsing the href must give back the same href and the same
  // host.
  const auto again = quelo::net::parse_url(href);
  check(again.has_value(), "the href parses again", href);
  // Reaching this line means check did not abort, so again holds a value; the detail shows both
  // hrefs side by side.
  check(again->href() == href, "the href parses again to itself", href + "  →  " + again->href());
  check(again->host == url->host, "the host survives a second parse", href);
  return 0;
}
