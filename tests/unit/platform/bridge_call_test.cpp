// A call as the JSON channels hand it over (Chromium's binding, WebView2's web messages): read the same way
// whichever brought it; a message with no call to answer is dropped, a call without its name or arguments
// refused.
#include "platform/bridge_call.h"

#include <gtest/gtest.h>

namespace quelo::platform {
namespace {

TEST(BridgeCall, ReadOnceForEveryJsonChannel) {
  struct Case {
    const char* what;
    const char* message;
    bool answered;        // false: dropped unheard
    const char* refusal;  // "" for a call that goes on
  };
  const Case cases[] = {
      {"a whole call", R"({"id":7,"name":"http_post","args":"{\"url\":\"x\"}","bytes":false,"stream":true})",
       true, ""},
      {"not an object", R"([1,2])", false, ""},
      {"no id", R"({"name":"x","args":"{}"})", false, ""},
      {"an id that is not a whole number", R"({"id":"7","name":"x","args":"{}"})", false, ""},
      {"a fractional id", R"({"id":7.5,"name":"x","args":"{}"})", false, ""},
      {"no name", R"({"id":3,"args":"{}"})", true, "Malformed bridge call"},
      {"a name that is not text", R"({"id":3,"name":5,"args":"{}"})", true, "Malformed bridge call"},
      {"arguments as an object, not text", R"({"id":3,"name":"x","args":{}})", true, "Malformed bridge call"},
  };
  for (const Case& c : cases) {
    const auto read = read_bridge_call(nlohmann::json::parse(c.message));
    ASSERT_EQ(read.has_value(), c.answered) << c.what;
    if (!read) continue;
    EXPECT_EQ(read->refusal.value_or(""), c.refusal) << c.what;
  }
  const auto call = read_bridge_call(nlohmann::json::parse(cases[0].message));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->name, "http_post");
  EXPECT_EQ(call->arguments_json, R"({"url":"x"})");
  EXPECT_FALSE(call->bytes_payload);
  EXPECT_TRUE(call->streaming);
  // A flag of the wrong type reads as absent.
  const auto odd =
      read_bridge_call(nlohmann::json::parse(R"({"id":1,"name":"x","args":"{}","bytes":"yes","stream":1})"));
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->bytes_payload);
  EXPECT_FALSE(odd->streaming);
}

}  // namespace
}  // namespace quelo::platform
