// The network thread behind NetworkRuntime: libcurl's multi interface drives every transfer of the process.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/http_client.h"
#include "net/network_runtime.h"

namespace quelo::net {

class Transfer;

struct NetworkRuntime::Impl {
  Impl();
  ~Impl();

  // Runs the job on the network thread; callable from any thread.
  void post(std::function<void()> job);
  // Starts a request; network thread only. A request with pieces is bound to its stream while it runs, so the
  // receiver can resume it when held and drop it when gone.
  void send(HttpRequest request, HttpCompletion done);

 private:
  void run();
  void start(std::unique_ptr<Transfer> transfer);
  void hop_ended(CURL* easy, CURLcode code);
  void finish(std::unique_ptr<Transfer> transfer, HttpOutcome outcome);
  Transfer* transfer_for(const PieceStream* pieces);
  void resume(const PieceStream* pieces);
  void cancel(const PieceStream* pieces);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
  std::thread thread_;
};

NetworkRuntime::Impl& runtime_impl(NetworkRuntime& runtime);

}  // namespace quelo::net
