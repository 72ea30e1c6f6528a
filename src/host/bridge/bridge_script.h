// The page side of the bridge: defines the frozen global hostBridge before any of the page's scripts run.
#pragma once

#include <string_view>

namespace quelo::host {

// A function expression; the channel calls it with
// post(name, argumentsJson, isBytesPayload, resolve, reject, onPiece). The helpers it uses are taken before the
// page's own scripts can replace them.
inline constexpr std::string_view kBridgeScript = R"js((function (post) {
  'use strict';
  const PromiseOf = Promise;
  const stringify = JSON.stringify;
  const toText = String;
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  function call(name, args, resolve, reject, onPiece) {
    try {
      if (isBytes(args)) return post(toText(name), '', true, resolve, reject, onPiece);
      const text = args === undefined || args === null ? '{}' : stringify(args);
      post(toText(name), text === undefined ? '{}' : text, false, resolve, reject, onPiece);
    } catch (error) {
      reject(toText(error && error.message !== undefined ? error.message : error));
    }
  }

  function invoke(name, args) {
    return new PromiseOf((resolve, reject) => call(name, args, resolve, reject));
  }

  // Like invoke, and onPiece gets each piece of the answer, in order, until the promise settles and never after;
  // whatever onPiece throws stays with the page.
  function stream(name, args, onPiece) {
    return new PromiseOf((resolve, reject) => {
      let settled = false;
      const piece = (text) => {
        if (settled) return;
        try {
          onPiece(text);
        } catch (error) {
          // The page's own failure: the call goes on.
        }
      };
      const settleWith = (settle) => (value) => {
        settled = true;
        settle(value);
      };
      call(name, args, settleWith(resolve), settleWith(reject), piece);
    });
  }

  function setAlwaysOnTop(alwaysOnTop) {
    return new PromiseOf((resolve, reject) =>
      call('window.set_always_on_top', { alwaysOnTop: alwaysOnTop }, () => resolve(), reject));
  }

  Object.defineProperty(window, 'hostBridge', {
    value: Object.freeze({ invoke: invoke, stream: stream, setAlwaysOnTop: setAlwaysOnTop }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
}))js";

}  // namespace quelo::host
