// get_token and set_token over a store: empty means none, failures become plain texts.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace quelo::host::testing {
namespace {

// Setting an empty token removes it: the get_token that follows resolves with "", just as it did
// before anything was stored.
TEST(TokenCommands, RoundTripAndEmptyRemoves) {
  BridgeFixture bridge;
  EXPECT_EQ(bridge.call("get_token", "{}"), Result(""));
  EXPECT_EQ(bridge.call("set_token", R"({"token":"s3cret"})"), Result(""));
  EXPECT_EQ(bridge.call("get_token", "{}"), Result("s3cret"));
  EXPECT_EQ(bridge.call("set_token", R"({"token":""})"), Result(""));
  EXPECT_EQ(bridge.call("get_token", "{}"), Result(""));
}

// Both failure texts give only the operation and the store's reason; the token passed to set_token
// does not appear in the rejection.
TEST(TokenCommands, AnUnreachableStoreRejectsWithAPlainTextThatNeverCarriesTheToken) {
  BridgeFixture bridge;
  bridge.secrets.unreachable = true;
  EXPECT_EQ(rejection(bridge.call("get_token", "{}")), "Could not read the token: no secret service");
  const auto saved = bridge.call("set_token", R"({"token":"s3cret"})");
  EXPECT_EQ(rejection(saved), "Could not save the token: no secret service");
}

}  // namespace
}  // namespace quelo::host::testing
