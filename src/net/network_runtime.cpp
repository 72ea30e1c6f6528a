#include "net/network_runtime_impl.h"
#include "net/transfer.h"

namespace quelo::net {

NetworkRuntime::Impl::Impl() {
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)global_init;
  multi_ = curl_multi_init();
  thread_ = std::thread([this] { run(); });
}

NetworkRuntime::Impl::~Impl() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
}

void NetworkRuntime::Impl::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  curl_multi_wakeup(multi_);
}

void NetworkRuntime::Impl::send(HttpRequest request, HttpCompletion done) {
  if (auto pieces = request.pieces) {
    // The stream keeps no reference to the transfer: both hops look it up again by its stream on this thread,
    // so a call that ended in between is simply not found.
    const PieceStream* key = pieces.get();
    const bool running = pieces->bind([this, key] { post([this, key] { resume(key); }); },
                                      [this, key] { post([this, key] { cancel(key); }); });
    if (!running) return;  // the receiver is already gone
  }
  start(std::make_unique<Transfer>(std::move(request), std::move(done)));
}

Transfer* NetworkRuntime::Impl::transfer_for(const PieceStream* pieces) {
  for (auto& [easy, transfer] : active_)
    if (transfer->pieces() == pieces) return transfer.get();
  return nullptr;
}

void NetworkRuntime::Impl::resume(const PieceStream* pieces) {
  if (Transfer* transfer = transfer_for(pieces)) curl_easy_pause(transfer->easy(), CURLPAUSE_CONT);
}

void NetworkRuntime::Impl::cancel(const PieceStream* pieces) {
  Transfer* transfer = transfer_for(pieces);
  if (transfer == nullptr) return;
  CURL* easy = transfer->easy();
  curl_multi_remove_handle(multi_, easy);
  active_.erase(easy);
}

void NetworkRuntime::Impl::start(std::unique_ptr<Transfer> transfer) {
  if (auto failure = transfer->prepare()) {
    finish(std::move(transfer), std::unexpected(std::move(*failure)));
    return;
  }
  CURL* easy = transfer->easy();
  active_.emplace(easy, std::move(transfer));
  curl_multi_add_handle(multi_, easy);
}

void NetworkRuntime::Impl::hop_ended(CURL* easy, CURLcode code) {
  auto found = active_.find(easy);
  if (found == active_.end()) return;
  curl_multi_remove_handle(multi_, easy);
  std::unique_ptr<Transfer> transfer = std::move(found->second);
  active_.erase(found);
  if (auto outcome = transfer->after_hop(code)) return finish(std::move(transfer), std::move(*outcome));
  start(std::move(transfer));
}

void NetworkRuntime::Impl::finish(std::unique_ptr<Transfer> transfer, HttpOutcome outcome) {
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
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();

    int running = 0;
    curl_multi_perform(multi_, &running);
    std::vector<std::pair<CURL*, CURLcode>> ended;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued))
      if (message->msg == CURLMSG_DONE) ended.emplace_back(message->easy_handle, message->data.result);
    for (auto [easy, code] : ended) hop_ended(easy, code);
    if (!ended.empty()) continue;  // redirects were just added: drive them before waiting

    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // Calls still in flight are abandoned: their peers may never answer, and nobody waits for them any more.
  for (auto& [easy, transfer] : active_) {
    curl_multi_remove_handle(multi_, easy);
    if (PieceStream* pieces = transfer->pieces()) pieces->unbind();
  }
  active_.clear();
}

NetworkRuntime::NetworkRuntime() : impl_(std::make_unique<Impl>()) {}
NetworkRuntime::~NetworkRuntime() = default;

NetworkRuntime::Impl& runtime_impl(NetworkRuntime& runtime) { return *runtime.impl_; }

}  // namespace quelo::net
