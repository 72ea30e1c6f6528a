// The page side of the bridge: defines the frozen global hostBridge before any of the page's scripts run.
#pragma once

#include <string_view>

namespace quelo::host {

// A function expression; the channel calls it with post(name, argumentsJson, isBytesPayload, resolve, reject).
// The helpers it uses are taken before the page's own scripts can replace them.
inline constexpr std::string_view kBridgeScript = R"js((function (post) {
  'use strict';
  const PromiseOf = Promise;
  const stringify = JSON.stringify;
  const toText = String;
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  function call(name, args, resolve, reject) {
    try {
      if (isBytes(args)) return post(toText(name), '', true, resolve, reject);
      const text = args === undefined || args === null ? '{}' : stringify(args);
      post(toText(name), text === undefined ? '{}' : text, false, resolve, reject);
    } catch (error) {
      reject(toText(error && error.message !== undefined ? error.message : error));
    }
  }

  function invoke(name, args) {
    return new PromiseOf((resolve, reject) => call(name, args, resolve, reject));
  }

  function setAlwaysOnTop(alwaysOnTop) {
    return new PromiseOf((resolve, reject) =>
      call('window.set_always_on_top', { alwaysOnTop: alwaysOnTop }, () => resolve(), reject));
  }

  Object.defineProperty(window, 'hostBridge', {
    value: Object.freeze({ invoke: invoke, setAlwaysOnTop: setAlwaysOnTop }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
}))js";

}  // namespace quelo::host
