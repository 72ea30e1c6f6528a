// Sends links meant for a new window to the desktop instead of letting the page navigate.
#pragma once

#include <string_view>

namespace quelo::host {

// A function expression; the channel calls it with its post function. `open` is called without waiting for it.
inline constexpr std::string_view kLinkInterceptorScript = R"js((function (post) {
  'use strict';
  const stringify = JSON.stringify;
  const ignore = () => {};
  const schemes = ['http://', 'https://', 'mailto:', 'tel:'];

  function nearestAnchor(element) {
    for (let node = element; node; node = node.parentElement) {
      if (typeof node.matches === 'function' && node.matches('a')) return node;
    }
    return null;
  }

  function onClick(event) {
    const anchor = nearestAnchor(event.target);
    if (!anchor) return;
    const address = anchor.href;
    if (typeof address !== 'string' || address === '') return;
    if (!schemes.some((scheme) => address.startsWith(scheme))) return;
    if (anchor.target !== '_blank') return;
    post('opener.open', stringify({ path: address }), false, ignore, ignore);
    event.preventDefault();
  }

  function install() {
    if (document.body) document.body.addEventListener('click', onClick);
  }

  if (document.readyState === 'complete' || document.readyState === 'interactive') install();
  else window.addEventListener('DOMContentLoaded', install, true);
}))js";

}  // namespace quelo::host
