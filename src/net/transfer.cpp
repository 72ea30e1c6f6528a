#include "net/transfer.h"

#include <algorithm>
#include <cerrno>

#include "net/metadata_guard.h"
#include "net/socket_headers.h"
#include "net/text_decode.h"

namespace quelo::net {
namespace {

constexpr int kMaxRedirects = 10;
// What the system says when nothing listens at the address; Winsock has a number of its own for it.
#ifdef _WIN32
constexpr long kConnectionRefused = WSAECONNREFUSED;
#else
constexpr long kConnectionRefused = ECONNREFUSED;
#endif

// "30 s", or "250 ms" for a limit a test shortened below whole seconds.
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// "4 MiB", "64 KiB" or "1000 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes != 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::any_of(names.begin(), names.end(),
                       [&](auto name) { return equals_ignoring_case(header.first, name); });
  });
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

Transfer::Transfer(HttpRequest request, HttpCompletion done, const TransferLimits& limits)
    : request_(std::move(request)), done_(std::move(done)), limits_(limits) {}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_lines_);
}

HttpFailure Transfer::failure_for_current_url(std::string_view kind) const {
  return HttpFailure{std::string(kind) + " for url (" + url_text_ + ")"};
}

std::optional<HttpFailure> Transfer::prepare() {
  url_text_ = request_.url.href();
  if (easy_ == nullptr) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) return failure_for_current_url("builder error");
    // The client profile: nothing carries over between calls, HTTP/1.1, verified TLS, no content coding, no
    // User-Agent, and redirects followed here so every target can be checked first. libcurl keeps the connect
    // limit and a request's own deadline; silence is watched by the runtime (see silent_until).
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
  }

  curl_slist_free_all(header_lines_);
  header_lines_ = nullptr;
  bool has_accept = false, has_content_type = false;
  for (const auto& [name, value] : request_.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) return HttpFailure{"builder error"};
    has_accept = has_accept || equals_ignoring_case(name, "Accept");
    has_content_type = has_content_type || equals_ignoring_case(name, "Content-Type");
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_lines_ = curl_slist_append(header_lines_, line.c_str());
  }
  if (!has_accept) header_lines_ = curl_slist_append(header_lines_, "Accept: */*");
  // libcurl would otherwise label a POST body as a form and ask the server for 100-continue.
  if (!has_content_type) header_lines_ = curl_slist_append(header_lines_, "Content-Type:");
  header_lines_ = curl_slist_append(header_lines_, "Expect:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_lines_);

  if (curl_easy_setopt(easy_, CURLOPT_URL, url_text_.c_str()) != CURLE_OK)
    return failure_for_current_url("builder error");
  if (request_.post) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
  } else {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  // One decision only, ours: an empty proxy text stops libcurl from reading the proxy variables, and an empty
  // exception list from applying no_proxy by rules of its own, which could send directly, past the address
  // check, a call that we think a proxy carries.
  proxy_ = request_.proxies.proxy_for(request_.url);
  using_proxy_ = !proxy_.empty();
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
  const auto now = std::chrono::steady_clock::now();
  long timeout_ms = 0;  // none
  if (request_.deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*request_.deadline - now);
    timeout_ms = std::max<long>(1, static_cast<long>(left.count()));
  }
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeout_ms);
  deadline_first_ = request_.deadline && *request_.deadline <= now + limits_.connect;

  head_complete_ = false;
  piece_decoder_.reset();
  refused_address_ = false;
  held_ = false;
  body_too_large_ = false;
  last_heard_ = now;
  body_bytes_.clear();
  return std::nullopt;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  transfer->last_heard_ = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->head_complete_ = false;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &status);
    // Trailers of a chunked body end with a blank line too; only the first one after a final status counts.
    if (status < 200 || transfer->head_complete_) return size * count;
    transfer->head_complete_ = true;
    if (status <= 299 && transfer->request_.pieces) {
      char* content_type = nullptr;
      curl_easy_getinfo(transfer->easy_, CURLINFO_CONTENT_TYPE, &content_type);
      transfer->piece_decoder_ = std::make_unique<BodyDecoder>(content_type != nullptr ? content_type : "");
    }
  }
  return size * count;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  transfer->last_heard_ = std::chrono::steady_clock::now();
  if (!transfer->piece_decoder_) {
    if (size * count > transfer->limits_.buffered_body_bytes - transfer->body_bytes_.size()) {
      transfer->body_too_large_ = true;
      return 0;  // stops the transfer
    }
    transfer->body_bytes_.append(data, size * count);
    return size * count;
  }
  PieceStream& pieces = *transfer->request_.pieces;
  if (pieces.abandoned()) return 0;  // stops the transfer
  // The bytes are not taken now: libcurl hands them over again once the transfer is resumed.
  if (pieces.hold_if_full()) {
    transfer->held_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  pieces.put(transfer->piece_decoder_->decode(std::string_view(data, size * count)));
  return size * count;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(self);
  // A name can resolve to the metadata address whatever it is called; without a proxy, this is the address
  // the request would really go to.
  if (transfer->request_.guard_metadata && !transfer->using_proxy_ && is_metadata_address(&address->addr)) {
    transfer->refused_address_ = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

void Transfer::resume() {
  // Before unpausing: libcurl may hand over the held bytes, and pause again, within the call.
  held_ = false;
  last_heard_ = std::chrono::steady_clock::now();
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

std::optional<std::chrono::steady_clock::time_point> Transfer::silent_until() const {
  if (held_) return std::nullopt;
  return last_heard_ + limits_.stall;
}

HttpFailure Transfer::stall_failure() const {
  return failure_for_current_url("nothing received for " + duration_text(limits_.stall));
}

HttpFailure Transfer::failure_before_head(CURLcode code) const {
  if (refused_address_) return HttpFailure{std::string(kBlockedMetadataText), true};
  long sent = 0;
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &sent);
  // Nothing went out before libcurl's timer ran out: that is the connect limit, unless the request's own
  // deadline comes first (then it is an ordinary sending error, as it always was).
  if (code == CURLE_OPERATION_TIMEDOUT && sent == 0 && !deadline_first_)
    return failure_for_current_url("no connection within " + duration_text(limits_.connect));
  // Once a request went out, whatever came back (an SSH banner, say) is a failed exchange with that peer, not
  // an address the client could not use.
  if (sent > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY)) {
    HttpFailure failure = failure_for_current_url("error sending request");
    failure.cause = FailureCause::not_http;
    return failure;
  }
  bool unusable = sent == 0 && (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ||
                                code == CURLE_BAD_FUNCTION_ARGUMENT || code == CURLE_NOT_BUILT_IN);
  HttpFailure failure = failure_for_current_url(unusable ? "builder error" : "error sending request");
  long os_error = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_error);
  if (code == CURLE_COULDNT_CONNECT && os_error == kConnectionRefused)
    failure.cause = FailureCause::connection_refused;
  return failure;
}

std::optional<HttpOutcome> Transfer::after_hop(CURLcode code) {
  if (body_too_large_)
    return std::unexpected(
        failure_for_current_url("response body over " + size_text(limits_.buffered_body_bytes)));
  if (code != CURLE_OK && !head_complete_) return std::unexpected(failure_before_head(code));
  char* content_type = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &content_type);
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (piece_decoder_) {
    // Pieces already handed on cannot be taken back, so a body that breaks off fails the call.
    if (code != CURLE_OK) return std::unexpected(failure_for_current_url("request or response body error"));
    request_.pieces->put(piece_decoder_->finish());
    return HttpResponse{status, {}, content_type != nullptr ? content_type : ""};
  }
  // The head arrived: a body that breaks off is read as empty, and that is no error.
  if (code != CURLE_OK) body_bytes_.clear();

  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    char* location = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) return follow_redirect(status, location);
  }
  const std::string type = content_type != nullptr ? content_type : "";
  return HttpResponse{status, decode_body(body_bytes_, type), type};
}

std::optional<HttpOutcome> Transfer::follow_redirect(long status, const char* location) {
  auto target = parse_url(location);
  if (!target) return std::unexpected(failure_for_current_url("error following redirect"));
  if (redirects_ == kMaxRedirects)
    return std::unexpected(failure_for_current_url("error following redirect"));
  if (request_.guard_metadata) {
    if (auto refusal = refuse_target(*target)) return std::unexpected(HttpFailure{*refusal, true});
  } else if (target->scheme != "http" && target->scheme != "https") {
    return std::unexpected(failure_for_current_url("error following redirect"));
  }
  // As browsers do: 303, and 301/302 after a POST, continue as GET without the body; 307 and 308 repeat the
  // POST.
  if (status == 303 || ((status == 301 || status == 302) && request_.post)) {
    request_.post = false;
    request_.body.clear();
    remove_headers(request_.headers, {"Content-Type", "Content-Length", "Content-Encoding",
                                      "Content-Language", "Content-Location"});
  }
  // Credentials meant for one origin are not handed to another.
  if (!same_origin(request_.url, *target))
    remove_headers(request_.headers, {"Authorization", "Cookie", "Proxy-Authorization"});
  request_.url = std::move(*target);
  ++redirects_;
  return std::nullopt;
}

}  // namespace quelo::net
