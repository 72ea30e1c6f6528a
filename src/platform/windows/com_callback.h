// COM objects of our own for WebView2's callback interfaces: MinGW-w64 has no WRL implements.h or event.h,
// so each handler is one small class around a function.
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

#include "platform/windows/com_object.h"

namespace quelo::platform {

template <typename Interface, const IID& kInterfaceId, typename Method = decltype(&Interface::Invoke)>
class Callback;

template <typename Interface, const IID& kInterfaceId, typename Owner, typename... Args>
class Callback<Interface, kInterfaceId, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final
    : public ComObject<Interface, kInterfaceId> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // The caller owns the one reference the object starts with.
  static Interface* make(Function function) { return new Callback(std::move(function)); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  explicit Callback(Function function) : function_(std::move(function)) {}
  ~Callback() override = default;

  Function function_;
};

}  // namespace quelo::platform

#include <wrl/client.h>

namespace quelo::platform {

// Wraps `function` as a handler object for a WebView2 call, which keeps its own reference.
template <typename Interface, const IID& kInterfaceId, typename Function>
Microsoft::WRL::ComPtr<Interface> callback(Function&& function) {
  Microsoft::WRL::ComPtr<Interface> handler;
  handler.Attach(Callback<Interface, kInterfaceId>::make(std::forward<Function>(function)));
  return handler;
}

}  // namespace quelo::platform
