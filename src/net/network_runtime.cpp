/*
 * Runs every HTTP transfer of the process on one thread that drives a libcurl multi handle. Other
 * threads reach that thread only through post, which queues a job under mutex_ and wakes the poll.
 * send must also run on that thread, so active_ needs no lock. Each turn of run executes the
 * queued jobs, drives curl and collects the hops that ended. It then either restarts a transfer
 * for its next hop or hands its result to finish, fails stalled transfers, and polls until the
 * nearest stall deadline. A streamed request is bound to its PieceStream, so the receiver's take
 * and abandon come back as posted resume and cancel jobs.
 */
#include "net/network_runtime.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/transfer.h"

namespace quelo::net {

// libcurl's multi interface drives every transfer of the process.
class NetworkRuntime::Impl {
 public:
  explicit Impl(TransferLimits limits);
  ~Impl();

  void post(std::function<void()> job);
  void send(HttpRequest request, HttpCompletion done);

 private:
  void run();
  void start(std::unique_ptr<Transfer> transfer);
  void hop_ended(CURL* easy, CURLcode code);
  // Fails every transfer whose peer has been silent past the stall limit; the time until the next one could
  // be, at most a second.
  std::chrono::milliseconds end_stalled_transfers();
  void finish(std::unique_ptr<Transfer> transfer, HttpOutcome outcome);
  std::unique_ptr<Transfer> take_active(CURL* easy);
  Transfer* transfer_for(const PieceStream* pieces);
  void resume(const PieceStream* pieces);
  void cancel(const PieceStream* pieces);

  // Copied into every Transfer that send creates.
  const TransferLimits limits_;
  CURLM* multi_ = nullptr;
  // Guards only jobs_ and stopping_, the two members the network thread shares with other threads.
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
  bool stopping_ = false;
  // Keyed by easy handle, because curl's done messages name only the handle; owns each transfer
  // while its handle is in multi_.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
  std::thread thread_;
};

NetworkRuntime::Impl::Impl(TransferLimits limits) : limits_(limits) {
  // A function-local static, so curl_global_init runs once per process however many runtimes are
  // built, and thread-safely.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)global_init;
  multi_ = curl_multi_init();
  // Started only after multi_ exists, since run uses it at once.
  thread_ = std::thread([this] { run(); });
}

NetworkRuntime::Impl::~Impl() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Breaks curl_multi_poll, which could otherwise sleep up to a second before the loop checks
  // stopping_.
  curl_multi_wakeup(multi_);
  // Joined before cleanup, because run still removes handles from multi_ after it leaves its loop.
  thread_.join();
  curl_multi_cleanup(multi_);
}

void NetworkRuntime::Impl::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  // Woken outside the lock; the job runs at the start of the next loop turn, after jobs posted
  // before it.
  curl_multi_wakeup(multi_);
}

void NetworkRuntime::Impl::send(HttpRequest request, HttpCompletion done) {
  if (auto pieces = request.pieces) {
    // The stream keeps no reference to the transfer: both hops look it up again by its stream on this thread,
    // so a call that ended in between is simply not found.
    const PieceStream* key = pieces.get();
    // These callbacks fire on the receiver's thread from take or abandon, so they only post. key
    // is never dereferenced, only compared with each live transfer's stream.
    const bool running = pieces->bind([this, key] { post([this, key] { resume(key); }); },
                                      [this, key] { post([this, key] { cancel(key); }); });
    // The completion is destroyed here without being called.
    if (!running) return;  // the receiver is already gone
  }
  start(std::make_unique<Transfer>(std::move(request), std::move(done), limits_));
}

Transfer* NetworkRuntime::Impl::transfer_for(const PieceStream* pieces) {
  for (auto& [easy, transfer] : active_)
    if (transfer->pieces() == pieces) return transfer.get();
  return nullptr;
}

void NetworkRuntime::Impl::resume(const PieceStream* pieces) {
  if (Transfer* transfer = transfer_for(pieces)) transfer->resume();
}

// Erasing destroys the transfer and its completion uncalled; abandon has already cleared the
// stream's callbacks.
void NetworkRuntime::Impl::cancel(const PieceStream* pieces) {
  Transfer* transfer = transfer_for(pieces);
  if (transfer == nullptr) return;
  CURL* easy = transfer->easy();
  curl_multi_remove_handle(multi_, easy);
  active_.erase(easy);
}

void NetworkRuntime::Impl::start(std::unique_ptr<Transfer> transfer) {
  // start serves both the first hop and each later one; a transfer that fails to prepare is
  // finished at once and never joins multi_.
  if (auto failure = transfer->prepare()) {
    finish(std::move(transfer), std::unexpected(std::move(*failure)));
    return;
  }
  CURL* easy = transfer->easy();
  active_.emplace(easy, std::move(transfer));
  curl_multi_add_handle(multi_, easy);
}

std::unique_ptr<Transfer> NetworkRuntime::Impl::take_active(CURL* easy) {
  auto found = active_.find(easy);
  // Null when the handle is no longer tracked.
  if (found == active_.end()) return nullptr;
  curl_multi_remove_handle(multi_, easy);
  std::unique_ptr<Transfer> transfer = std::move(found->second);
  active_.erase(found);
  return transfer;
}

void NetworkRuntime::Impl::hop_ended(CURL* easy, CURLcode code) {
  std::unique_ptr<Transfer> transfer = take_active(easy);
  if (!transfer) return;
  // A transfer with no outcome yet needs another hop: start prepares it again and re-adds its
  // handle.
  if (auto outcome = transfer->after_hop(code)) return finish(std::move(transfer), std::move(*outcome));
  start(std::move(transfer));
}

std::chrono::milliseconds NetworkRuntime::Impl::end_stalled_transfers() {
  const auto now = std::chrono::steady_clock::now();
  // Starting a second ahead caps every poll at one second, even with no stall clock running.
  auto next_check = now + std::chrono::seconds(1);
  std::vector<CURL*> stalled;
  for (auto& [easy, transfer] : active_) {
    const auto silent_until = transfer->silent_until();
    if (!silent_until) continue;
    if (*silent_until <= now)
      stalled.push_back(easy);
    else
      next_check = std::min(next_check, *silent_until);
  }
  // Finished only after the scan, because take_active erases from active_, which the loop above is
  // iterating.
  for (CURL* easy : stalled) {
    std::unique_ptr<Transfer> transfer = take_active(easy);
    HttpFailure failure = transfer->stall_failure();
    finish(std::move(transfer), std::unexpected(std::move(failure)));
  }
  // Rounded up so the poll does not wake just before the deadline; for example, 2.3 ms left waits
  // 3 ms.
  return std::chrono::ceil<std::chrono::milliseconds>(next_check - now);
}

void NetworkRuntime::Impl::finish(std::unique_ptr<Transfer> transfer, HttpOutcome outcome) {
  // Unbound first, so a late take or abandon no longer posts jobs aimed at this transfer.
  if (PieceStream* pieces = transfer->pieces()) pieces->unbind();
  // Release the connection before the caller hears of the result.
  auto done = transfer->take_completion();
  transfer.reset();
  done(std::move(outcome));
}

void NetworkRuntime::Impl::run() {
  while (true) {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // Swapped out under the lock and run without it, so a job may post further jobs; those wait
      // for the next turn.
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();

    int running = 0;
    curl_multi_perform(multi_, &running);
    std::vector<std::pair<CURL*, CURLcode>> ended;
    int queued = 0;
    // Collected before hop_ended runs, because it removes and re-adds handles while curl's message
    // queue is being read.
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued))
      if (message->msg == CURLMSG_DONE) ended.emplace_back(message->easy_handle, message->data.result);
    for (auto [easy, code] : ended) hop_ended(easy, code);
    if (!ended.empty()) continue;  // redirects were just added: drive them before waiting

    const auto wait = end_stalled_transfers();
    // Waits for socket activity, a wakeup from post or the destructor, or the stall deadline;
    // negative waits are clamped to 0.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 0)), nullptr);
  }
  // Calls still in flight are abandoned: their peers may never answer, and nobody waits for them any more.
  for (auto& [easy, transfer] : active_) {
    curl_multi_remove_handle(multi_, easy);
    if (PieceStream* pieces = transfer->pieces()) pieces->unbind();
  }
  // Clearing destroys the abandoned transfers together with their uncalled completions.
  active_.clear();
}

NetworkRuntime::NetworkRuntime(TransferLimits limits) : impl_(std::make_unique<Impl>(limits)) {}
NetworkRuntime::~NetworkRuntime() = default;

void NetworkRuntime::post(std::function<void()> job) { impl_->post(std::move(job)); }
void NetworkRuntime::send(HttpRequest request, HttpCompletion done) {
  impl_->send(std::move(request), std::move(done));
}

}  // namespace quelo::net
