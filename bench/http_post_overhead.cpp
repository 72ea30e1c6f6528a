// What the relay (http_post) costs on top of libcurl, and how it copes with many slow calls at once.
//
// 1. Per call: http_post against plain libcurl (a new easy handle per call, the same request on the wire) to
//    the same loopback server, interleaved call by call over several rounds so both see the same machine:
//    the median per call of each, their ratio per round and the ratio's spread over the rounds.
// 2. Many at once: N concurrent http_post calls to a loopback peer that answers each after a delay, over a
//    few runs: wall time, by when the last request had reached the peer, how many failed, and the process's
//    peak resident memory before and after.
//
// It prints figures and never fails on a time. Options (defaults shown): --rounds=5 --calls=1000
// --concurrent=1000 --runs=3 --delay-ms=200 --reply-bytes=0 (a longer reply, mostly non-ASCII text, shows
// costs that grow with the reply; 0 is the short chat reply)
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "support/loopback_peers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quelo::Result;
using quelo::net::NetworkRuntime;

struct Options {
  int rounds = 5;
  int calls = 1000;
  int concurrent = 1000;
  int runs = 3;
  int delay_ms = 200;
  int reply_bytes = 0;  // 0: the short chat reply
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  const std::pair<std::string_view, int*> known[] = {
      {"--rounds=", &options.rounds},         {"--calls=", &options.calls},
      {"--concurrent=", &options.concurrent}, {"--runs=", &options.runs},
      {"--delay-ms=", &options.delay_ms},     {"--reply-bytes=", &options.reply_bytes}};
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    bool matched = false;
    for (auto [prefix, target] : known) {
      if (!argument.starts_with(prefix)) continue;
      auto value = argument.substr(prefix.size());
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), *target);
      matched = error == std::errc() && end == value.data() + value.size() &&
                (*target > 0 || (*target == 0 && (target == &options.reply_bytes || target == &options.runs)));
    }
    if (!matched) {
      std::fprintf(stderr, "unknown or bad option: %s\n", argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

// The request both clients send: what the page's chat call relays, with the caller's one header.
const std::string kBody = R"({"model":"openclaw:main","messages":[{"role":"user","content":"hello"}]})";
const std::string kHeadersJson = R"({"Content-Type":"application/json"})";

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Plain libcurl as a caller would write it for the same request: a fresh easy handle, HTTP/1.1, the header
// lines http_post sends for these arguments (Accept and Content-Type given, no Expect), the same body.
// Returns whether it got a 200.
bool plain_curl_post(const std::string& url) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: */*");
  headers = curl_slist_append(headers, "Expect:");
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  long status = 0;
  bool ok = curl_easy_perform(easy) == CURLE_OK;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return ok && status == 200;
}

// One relay, waited for on this thread as the host waits for its result.
Result relayed_post(NetworkRuntime& runtime, const std::string& url) {
  std::promise<Result> settled;
  auto result = settled.get_future();
  quelo::commands::http_post(runtime, url, kHeadersJson, kBody,
                             [&settled](Result outcome) { settled.set_value(std::move(outcome)); });
  return result.get();
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n\n    ";
    else
      out += c;
  }
  return out;
}

// The comparison is only fair if both send the same bytes; a raw peer shows exactly what each one sent.
void print_request_profile(NetworkRuntime& runtime) {
  quelo::testing_support::RawPeer peer(
      [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
  relayed_post(runtime, peer.url("/echo"));
  plain_curl_post(peer.url("/echo"));
  auto requests = peer.requests();
  if (requests.size() == 2 && requests[0] == requests[1]) {
    std::printf("request profile: both send the same %zu bytes\n    %s\n", requests[0].size(),
                printable(requests[0]).c_str());
    return;
  }
  std::printf("request profile: the two requests DIFFER, the per-call figures compare unlike requests\n");
  for (std::size_t i = 0; i < requests.size(); ++i)
    std::printf("  %s:\n    %s\n", i == 0 ? "http_post" : "libcurl", printable(requests[i]).c_str());
}

// The gateway's answer to a chat call, its text lengthened to about `bytes` bytes when asked.
std::string chat_reply(int bytes) {
  std::string text = "ok";
  while (static_cast<int>(text.size()) + 40 < bytes) text += " Grüße, привет, 你好";
  return R"({"choices":[{"message":{"content":")" + text + R"("}}]})";
}

void print_per_call(NetworkRuntime& runtime, const Options& options) {
  const std::string reply = chat_reply(options.reply_bytes);
  quelo::testing_support::HttpServer server;
  server.server.Post("/echo", [&reply](const httplib::Request&, httplib::Response& response) {
    response.set_content(reply, "application/json");
  });
  server.start();
  const std::string url = server.url("/echo");

  int failures = 0;
  for (int i = 0; i < 50; ++i) {  // warm up: page in both paths, start the server's workers
    failures += !relayed_post(runtime, url);
    failures += !plain_curl_post(url);
  }

  std::printf(
      "\nper call: %d rounds x %d calls of each, interleaved one by one (first one alternates), %zu-byte "
      "reply\n",
      options.rounds, options.calls, reply.size());
  std::printf("  round   http_post us   libcurl us    ratio\n");
  std::vector<double> relay_medians, plain_medians, ratios;
  for (int round = 1; round <= options.rounds; ++round) {
    std::vector<double> relay, plain;
    for (int call = 0; call < options.calls; ++call) {
      auto time_relay = [&] {
        auto start = Clock::now();
        failures += !relayed_post(runtime, url);
        relay.push_back(micros_since(start));
      };
      auto time_plain = [&] {
        auto start = Clock::now();
        failures += !plain_curl_post(url);
        plain.push_back(micros_since(start));
      };
      // Alternating which goes first keeps either from always meeting the server or the caches just after the
      // other.
      if (call % 2 == 0) {
        time_relay();
        time_plain();
      } else {
        time_plain();
        time_relay();
      }
    }
    relay_medians.push_back(median(relay));
    plain_medians.push_back(median(plain));
    ratios.push_back(relay_medians.back() / plain_medians.back());
    std::printf("  %5d   %12.1f   %10.1f   %6.3f\n", round, relay_medians.back(), plain_medians.back(),
                ratios.back());
  }
  auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("  median  %12.1f   %10.1f   %6.3f   (ratio over rounds: %.3f to %.3f)\n",
              median(relay_medians), median(plain_medians), median(ratios), *low, *high);
  std::printf("  http_post per call: %+.1f us against plain libcurl; calls that failed: %d\n",
              median(relay_medians) - median(plain_medians), failures);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ConcurrentRun {
  double wall_ms = 0;
  int succeeded = 0;
  int failed = 0;
  int unanswered = 0;
  std::string first_error;
  Clock::time_point started;
  std::vector<double> settled_ms;  // when each call settled, from the first call's start
};

ConcurrentRun run_concurrent(NetworkRuntime& runtime, const std::string& url, int calls) {
  struct Tally {
    std::mutex mutex;
    std::condition_variable all_done;
    int finished = 0, succeeded = 0;
    std::string first_error;
    std::vector<double> settled_ms;
  };
  auto tally = std::make_shared<Tally>();
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    quelo::commands::http_post(runtime, url, kHeadersJson, kBody, [tally, calls, start](Result result) {
      std::lock_guard lock(tally->mutex);
      tally->settled_ms.push_back(micros_since(start) / 1000);
      if (result)
        ++tally->succeeded;
      else if (tally->first_error.empty())
        tally->first_error = result.error();
      if (++tally->finished == calls) tally->all_done.notify_one();
    });
  }
  std::unique_lock lock(tally->mutex);
  tally->all_done.wait_for(lock, 60s, [&] { return tally->finished == calls; });
  ConcurrentRun run;
  run.started = start;
  run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.succeeded = tally->succeeded;
  run.failed = tally->finished - tally->succeeded;
  run.unanswered = calls - tally->finished;
  run.first_error = tally->first_error;
  run.settled_ms = tally->settled_ms;
  return run;
}

void print_concurrent(NetworkRuntime& runtime, const Options& options) {
  quelo::testing_support::SlowPeer slow(std::chrono::milliseconds(options.delay_ms));
  std::printf("\nmany at once: %d concurrent http_post calls, peer answers each after %d ms, %d runs\n",
              options.concurrent, options.delay_ms, options.runs);
  std::printf(
      "  run   wall ms   all sent by ms   settled ms: first / median / last   succeeded   failed   "
      "unanswered\n");
  // The peak includes the in-process peer's few bytes per connection, which are small beside libcurl's
  // handles.
  long rss_before = peak_rss_kib();
  std::vector<double> walls;
  for (int run = 1; run <= options.runs; ++run) {
    ConcurrentRun result = run_concurrent(runtime, slow.url("/slow"), options.concurrent);
    walls.push_back(result.wall_ms);
    auto& settled = result.settled_ms;
    std::sort(settled.begin(), settled.end());
    double all_sent_ms =
        std::chrono::duration<double, std::milli>(slow.last_request_at() - result.started).count();
    std::printf("  %3d   %7.0f   %14.0f               %6.0f / %6.0f / %6.0f   %9d   %6d   %10d%s%s\n", run,
                result.wall_ms, all_sent_ms, settled.empty() ? 0 : settled.front(),
                settled.empty() ? 0 : median(settled), settled.empty() ? 0 : settled.back(), result.succeeded,
                result.failed, result.unanswered,
                result.first_error.empty() ? "" : "   first error: ", result.first_error.c_str());
    // Abandoned calls would still hold their connections in the next run; better to stop here.
    if (result.unanswered > 0) break;
  }
  long rss_after = peak_rss_kib();
  auto [low, high] = std::minmax_element(walls.begin(), walls.end());
  std::printf("  wall time: median %.0f ms (%.0f to %.0f), %.0f ms above the peer's delay\n", median(walls),
              *low, *high, median(walls) - options.delay_ms);
  std::printf("  peak resident memory: %ld KiB before, %ld KiB after (%+.1f KiB per concurrent call)\n",
              rss_before, rss_after, static_cast<double>(rss_after - rss_before) / options.concurrent);
}

void print_load(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return 2;

  // Each concurrent call holds two descriptors here: the relay's socket and the peer's end of it.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  // Both clients read the proxy variables; the figures are for direct loopback calls.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    unsetenv(name);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::printf("http_post overhead benchmark\n");
  print_load("at start");
  std::printf("cores: %u, open files allowed: %llu, libcurl %s (%s)\n", std::thread::hardware_concurrency(),
              static_cast<unsigned long long>(files.rlim_cur), curl->version,
              curl->ssl_version != nullptr ? curl->ssl_version : "no TLS");

  {
    NetworkRuntime runtime;
    print_request_profile(runtime);
    print_per_call(runtime, *options);
    if (options->runs > 0) print_concurrent(runtime, *options);  // --runs=0: per-call figures only
  }
  print_load("at end");
  curl_global_cleanup();
  return 0;
}
