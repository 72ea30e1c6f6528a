// The token read started with the host answers the page's first request, and only that one.
#include "host/bridge/token_read_ahead.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quelo::host {
namespace {

// A store whose reads stay pending until the test answers them, as the Secret Service's D-Bus round trips do.
class PendingStore : public platform::SecretStore {
 public:
  explicit PendingStore(std::string token) : token_(std::move(token)) {}
  // Reads are queued rather than answered, so each test chooses when the early read and any later
  // read finish, and in what order.
  void read_token(platform::SecretCompletion done) override { reads.push_back(std::move(done)); }
  // Writes complete at once with an empty value; this is where the "ok:" entries in the recorded
  // answers come from.
  void write_token(std::string token, platform::SecretCompletion done) override {
    token_ = std::move(token);
    ++writes;
    done(std::string());
  }
  // Answers the oldest pending read with what the store holds now, or with `failure`.
  void answer_read(std::optional<std::string> failure = std::nullopt) {
    auto done = std::move(reads.front());
    reads.pop_front();
    // With a failure the completion gets an error and the held token is not read.
    if (failure) return done(std::unexpected(*failure));
    // The token is taken when the read is answered, not when it started, so a write made in
    // between is what that read reports.
    done(token_);
  }
  std::deque<platform::SecretCompletion> reads;
  int writes = 0;

 private:
  std::string token_;
};

struct Answers {
  std::vector<std::string> texts;
  // The completion captures this, so the Answers object must outlive every completion it hands
  // out; entries read "ok:<token>" or "error:<reason>".
  platform::SecretCompletion record() {
    return [this](Result result) { texts.push_back(result ? "ok:" + *result : "error:" + result.error()); };
  }
};

// Building the TokenReadAhead starts the early read at once; store stays a raw pointer into the
// object the reader now owns, so it is only usable while reader holds a value.
struct Fixture {
  Fixture() {
    auto owned = std::make_unique<PendingStore>("early");
    store = owned.get();
    reader.emplace(std::move(owned));
  }
  PendingStore* store;
  std::optional<TokenReadAhead> reader;
  Answers answers;
};

TEST(TokenReadAhead, ReadsTheStoreAsSoonAsItIsBuilt) {
  Fixture f;
  EXPECT_EQ(f.store->reads.size(), 1u);
}

TEST(TokenReadAhead, FirstRequestAfterTheEarlyReadFinishedIsAnsweredAtOnce) {
  Fixture f;
  f.store->answer_read();
  f.reader->read_token(f.answers.record());
  EXPECT_EQ(f.answers.texts, std::vector<std::string>{"ok:early"});
  EXPECT_TRUE(f.store->reads.empty());
}

TEST(TokenReadAhead, FirstRequestBeforeTheEarlyReadFinishedWaitsForIt) {
  Fixture f;
  f.reader->read_token(f.answers.record());
  EXPECT_TRUE(f.answers.texts.empty());
  EXPECT_EQ(f.store->reads.size(), 1u) << "the request must not start a second read";
  f.store->answer_read();
  EXPECT_EQ(f.answers.texts, std::vector<std::string>{"ok:early"});
}

// Trace: the early read gives "ok:early", the write gives "ok:", and only the request after the
// write queues a new store read, whose answer is "ok:changed".
TEST(TokenReadAhead, LaterRequestsReadTheStoreAgain) {
  Fixture f;
  f.store->answer_read();
  f.reader->read_token(f.answers.record());
  f.reader->write_token("changed", f.answers.record());
  f.reader->read_token(f.answers.record());
  ASSERT_EQ(f.store->reads.size(), 1u);
  f.store->answer_read();
  EXPECT_EQ(f.answers.texts, (std::vector<std::string>{"ok:early", "ok:", "ok:changed"}));
}

TEST(TokenReadAhead, AWriteBeforeTheFirstRequestMakesTheEarlyReadStale) {
  Fixture f;
  f.store->answer_read();
  f.reader->write_token("saved", f.answers.record());
  f.reader->read_token(f.answers.record());
  ASSERT_EQ(f.store->reads.size(), 1u) << "the first request after a write reads the store";
  f.store->answer_read();
  EXPECT_EQ(f.answers.texts, (std::vector<std::string>{"ok:", "ok:saved"}));
}

// The failed early read answers the first request with its error; the second request starts a new
// read, which returns the held "early".
TEST(TokenReadAhead, AFailedEarlyReadIsReportedOnceAndTheNextRequestTriesAgain) {
  Fixture f;
  f.store->answer_read("no secret service");
  f.reader->read_token(f.answers.record());
  f.reader->read_token(f.answers.record());
  f.store->answer_read();
  EXPECT_EQ(f.answers.texts, (std::vector<std::string>{"error:no secret service", "ok:early"}));
}

TEST(TokenReadAhead, TheEarlyReadMayFinishAfterTheReaderIsGone) {
  Fixture f;
  // The completion is moved out before reset, so it can still be called after both the reader and
  // the store it owned are destroyed.
  auto pending = std::move(f.store->reads.front());
  f.reader.reset();
  pending(std::string("late"));  // must neither crash nor call anyone
}

TEST(TokenReadAhead, TheEarlyReadFinishingOnAnotherThreadReachesTheWaitingRequest) {
  // Two hundred rounds let the store thread's completion and the request arrive in varying order;
  // in every round the request must get exactly one answer.
  for (int round = 0; round < 200; ++round) {
    Fixture f;
    auto pending = std::move(f.store->reads.front());
    std::thread store_thread([&] { pending(std::string("threaded")); });
    f.reader->read_token(f.answers.record());
    store_thread.join();
    ASSERT_EQ(f.answers.texts, std::vector<std::string>{"ok:threaded"}) << "round " << round;
  }
}

}  // namespace
}  // namespace quelo::host
