// Proxies come from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY (either case) and from nothing else.
#pragma once

#include <string>

#include "net/url.h"

namespace quelo::net {

struct ProxySettings {
  std::string http;
  std::string https;
  std::string all;
  std::string no_proxy;

  // Read once per call, on the caller's thread, so later changes to the environment never race with a transfer.
  static ProxySettings from_environment();

  // The proxy address for this URL, or empty for a direct connection.
  std::string proxy_for(const Url& url) const;
};

}  // namespace quelo::net
