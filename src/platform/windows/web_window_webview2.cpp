// The main window: a Win32 window holding a WebView2 controller.
#include "platform/windows/web_window_webview2.h"

#include <dwmapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge_channel.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/utf16.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/window_placement_win32.h"

using Microsoft::WRL::ComPtr;

namespace quelo::platform {
namespace {

constexpr const wchar_t* kWindowClass = L"QueloMainWindow";
constexpr UINT kRunTaskMessage = WM_APP + 1;
constexpr WORD kIconGroup = 32512;
// Declared by the Windows 10 20H1 SDK; MinGW-w64 10 does not have it yet.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

// The first failure after the window exists (the web view could not be started); the UI loop stops with it.
std::optional<std::string>& loop_failure() {
  static std::optional<std::string> failure;
  return failure;
}

void stop_loop(std::string reason) {
  if (!loop_failure()) loop_failure() = std::move(reason);
  PostQuitMessage(1);
}

std::string hresult_text(HRESULT result) { return system_error_text(static_cast<unsigned long>(result)); }

struct LocalSource {
  std::string origin;  // "http://quelo.localhost"
  LocalResponder responder;
};

}  // namespace

struct WebWindow::Impl {
  HWND window = nullptr;
  DWORD ui_thread = 0;
  std::wstring profile_dir;
  std::string top_frame_origin;
  std::string microphone_origin;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::vector<LocalSource> local_sources;
  std::vector<std::wstring> scripts;
  std::vector<std::function<void(ICoreWebView2&)>> on_ready;
  std::optional<std::wstring> pending_url;
  std::function<void(const std::string&)> title_observer;
};

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* impl = reinterpret_cast<WebWindow::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (impl != nullptr && impl->controller) {
        RECT bounds;
        GetClientRect(window, &bounds);
        impl->controller->put_Bounds(bounds);
      }
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kRunTaskMessage: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case WM_DESTROY:
      // Closing the only window ends the program at once; calls in flight are abandoned, not awaited. A
      // window that never got its web view (start-up failed) leaves the exit status to the caller.
      if (impl == nullptr) return 0;
      std::fflush(nullptr);
      std::_Exit(0);
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The path of a request to one of the host's own origins, without query or fragment; nothing for others.
std::optional<std::string> local_path(const std::string& uri, const std::string& origin) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : rest;
}

ComPtr<ICoreWebView2WebResourceResponse> make_response(ICoreWebView2Environment& environment, int status,
                                                       const wchar_t* reason, const std::string& body,
                                                       const std::string& headers) {
  ComPtr<IStream> stream;
  stream.Attach(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  environment.CreateWebResourceResponse(stream.Get(), status, reason, utf16_from_utf8(headers).c_str(),
                                        &response);
  return response;
}

void answer_local_request(WebWindow::Impl& impl, ICoreWebView2WebResourceRequestedEventArgs& args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri_text = nullptr;
  if (FAILED(args.get_Request(&request)) || FAILED(request->get_Uri(&uri_text))) return;
  const std::string uri = take_text(uri_text);
  for (const LocalSource& source : impl.local_sources) {
    const auto path = local_path(uri, source.origin);
    if (!path) continue;
    auto answer = source.responder(*path);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!answer) {
      response = make_response(*impl.environment.Get(), 404, L"Not Found", answer.error(),
                               "Content-Type: text/plain; charset=utf-8");
    } else {
      std::string headers = "Content-Type: " + answer->mime_type;
      for (const auto& [name, value] : answer->headers) {
        if (name != "Content-Type") headers += "\r\n" + name + ": " + value;
      }
      response = make_response(*impl.environment.Get(), 200, L"OK", answer->body, headers);
    }
    if (response) args.put_Response(response.Get());
    return;
  }
}

// Everything the web view is told before its first page: settings, handlers, scripts; then the page.
void configure_web_view(WebWindow::Impl& impl) {
  ICoreWebView2& view = *impl.view.Get();
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view.get_Settings(&settings))) {
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
  }
  // QueryInterface with the SDK's interface ids: MinGW-w64 knows no __uuidof for WebView2's interfaces, which
  // ComPtr::As would need.
  ComPtr<ICoreWebView2Controller4> controller4;
  // Dropped files are swallowed by the window instead of being opened by the web view.
  if (SUCCEEDED(impl.controller->QueryInterface(IID_ICoreWebView2Controller4,
                                                reinterpret_cast<void**>(controller4.GetAddressOf()))))
    controller4->put_AllowExternalDrop(FALSE);

  EventRegistrationToken token;
  WebWindow::Impl* raw = &impl;
  view.add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
          [raw](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            // The top frame only ever shows the host's own page; frames inside it go their own way.
            LPWSTR uri = nullptr;
            if (raw->top_frame_origin.empty() || FAILED(args->get_Uri(&uri))) return S_OK;
            if (origin_of(take_text(uri)) != raw->top_frame_origin) args->put_Cancel(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  view.add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Links meant for a new window are opened outside by the link interceptor; nothing opens in here.
            args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  view.add_PermissionRequested(
      callback<ICoreWebView2PermissionRequestedEventHandler,
               IID_ICoreWebView2PermissionRequestedEventHandler>(
          [raw](ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PERMISSION_KIND kind{};
            LPWSTR requester = nullptr;
            LPWSTR shown = nullptr;
            args->get_PermissionKind(&kind);
            const std::string requester_origin =
                SUCCEEDED(args->get_Uri(&requester)) ? origin_of(take_text(requester)) : std::string();
            const std::string shown_origin =
                SUCCEEDED(sender->get_Source(&shown)) ? origin_of(take_text(shown)) : std::string();
            // The microphone only for the avatar's frame, and only while the window shows the host's page.
            const bool own_page = raw->top_frame_origin.empty() || shown_origin == raw->top_frame_origin;
            const bool allowed = kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE && own_page &&
                                 !raw->microphone_origin.empty() &&
                                 requester_origin == raw->microphone_origin;
            args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                    : COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .Get(),
      &token);
  view.add_ScriptDialogOpening(
      callback<ICoreWebView2ScriptDialogOpeningEventHandler,
               IID_ICoreWebView2ScriptDialogOpeningEventHandler>(
          // With the default dialogs off, a dialog that is not accepted here is dismissed unanswered.
          [](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs*) -> HRESULT { return S_OK; })
          .Get(),
      &token);
  view.add_DocumentTitleChanged(
      callback<ICoreWebView2DocumentTitleChangedEventHandler,
               IID_ICoreWebView2DocumentTitleChangedEventHandler>([raw](ICoreWebView2* sender,
                                                                        IUnknown*) -> HRESULT {
        LPWSTR title = nullptr;
        if (raw->title_observer && SUCCEEDED(sender->get_DocumentTitle(&title)))
          raw->title_observer(take_text(title));
        return S_OK;
      }).Get(),
      &token);
  ComPtr<ICoreWebView2_4> view4;
  if (SUCCEEDED(
          impl.view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.GetAddressOf())))) {
    view4->add_DownloadStarting(
        callback<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
              args->put_Cancel(TRUE);
              args->put_Handled(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
  }
  for (const LocalSource& source : impl.local_sources) {
    view.AddWebResourceRequestedFilter(utf16_from_utf8(source.origin + "/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  view.add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler,
               IID_ICoreWebView2WebResourceRequestedEventHandler>(
          [raw](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            answer_local_request(*raw, *args);
            return S_OK;
          })
          .Get(),
      &token);

  for (auto& ready : impl.on_ready) ready(view);
  impl.on_ready.clear();

  // The page may only load once every script is in place, so it is started by the last script's answer.
  auto remaining = std::make_shared<std::size_t>(impl.scripts.size());
  auto navigate = [raw] {
    if (raw->pending_url) raw->view->Navigate(raw->pending_url->c_str());
    raw->pending_url.reset();
  };
  if (impl.scripts.empty()) return navigate();
  for (const std::wstring& script : impl.scripts) {
    view.AddScriptToExecuteOnDocumentCreated(
        script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                 IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            [remaining, navigate](HRESULT result, LPCWSTR) -> HRESULT {
                              if (FAILED(result)) {
                                stop_loop("the web view refused a page script: " + hresult_text(result));
                                return S_OK;
                              }
                              if (--*remaining == 0) navigate();
                              return S_OK;
                            })
                            .Get());
  }
}

HRESULT on_controller(WebWindow::Impl& impl, HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    stop_loop("the web view could not be created: " + hresult_text(result));
    return S_OK;
  }
  impl.controller = controller;
  impl.controller->get_CoreWebView2(&impl.view);
  RECT bounds;
  GetClientRect(impl.window, &bounds);
  impl.controller->put_Bounds(bounds);
  configure_web_view(impl);
  return S_OK;
}

HRESULT on_environment(WebWindow::Impl& impl, HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    stop_loop("the WebView2 runtime could not be started: " + hresult_text(result));
    return S_OK;
  }
  impl.environment = environment;
  WebWindow::Impl* raw = &impl;
  const HRESULT started = environment->CreateCoreWebView2Controller(
      impl.window, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                       [raw](HRESULT created, ICoreWebView2Controller* controller) -> HRESULT {
                         return on_controller(*raw, created, controller);
                       })
                       .Get());
  if (FAILED(started)) stop_loop("the web view could not be created: " + hresult_text(started));
  return S_OK;
}

// Sizes the window so that its client area is `width` × `height` logical pixels at the window's DPI.
void size_client_area(HWND window, int width, int height) {
  const UINT dpi = GetDpiForWindow(window);
  RECT frame{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

std::expected<HWND, std::string> create_main_window(const WebWindowSettings& settings) {
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!settings.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const DWORD ex_style = settings.always_on_top ? WS_EX_TOPMOST : 0;
  HWND window = CreateWindowExW(ex_style, kWindowClass, utf16_from_utf8(settings.title).c_str(), style,
                                CW_USEDEFAULT, CW_USEDEFAULT, settings.width, settings.height, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr)
    return std::unexpected("the window could not be created: " + system_error_text(GetLastError()));
  if (settings.prefer_dark_theme) {
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof dark);
  }
  size_client_area(window, settings.width, settings.height);
  if (!settings.profile_dir.empty()) keep_window_placement(window, settings.profile_dir / L"window-placement");
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  return window;
}

HWND window_handle_of(WebWindow& window) { return window.impl().window; }

void set_topmost(HWND window, bool on_top) {
  SetWindowPos(window, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebWindow::~WebWindow() = default;

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(const WebWindowSettings& settings) {
  auto loader = load_webview2();
  if (!loader) return std::unexpected(loader.error());

  auto impl = std::make_unique<Impl>();
  impl->ui_thread = GetCurrentThreadId();
  impl->profile_dir = settings.profile_dir.wstring();
  impl->microphone_origin = settings.microphone_origin;

  auto window = create_main_window(settings);
  if (!window) return std::unexpected(window.error());
  impl->window = *window;
  SetWindowLongPtrW(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));

  Impl* raw = impl.get();
  const HRESULT started =
      loader->create_environment(nullptr, impl->profile_dir.c_str(), nullptr,
                                 callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                     [raw](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                                       return on_environment(*raw, result, environment);
                                     })
                                     .Get());
  if (FAILED(started)) {
    SetWindowLongPtrW(impl->window, GWLP_USERDATA, 0);
    DestroyWindow(impl->window);
    return std::unexpected("the WebView2 runtime could not be started: " + hresult_text(started));
  }
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

void WebWindow::serve_local_scheme(const std::string& scheme, LocalResponder responder) {
  impl_->local_sources.push_back({local_origin(scheme), std::move(responder)});
}

void WebWindow::add_script_before_page(const std::string& source) {
  impl_->scripts.push_back(utf16_from_utf8(source));
}

void WebWindow::confine_top_frame_to(const std::string& origin) { impl_->top_frame_origin = origin; }

void WebWindow::load(const std::string& url) {
  if (impl_->view) {
    impl_->view->Navigate(utf16_from_utf8(url).c_str());
    return;
  }
  impl_->pending_url = utf16_from_utf8(url);
}

void WebWindow::set_always_on_top(bool on_top) { set_topmost(impl_->window, on_top); }

void WebWindow::on_document_title(std::function<void(const std::string&)> observer) {
  impl_->title_observer = std::move(observer);
}

void when_web_view_ready(WebWindow& window, std::function<void(ICoreWebView2& view)> use) {
  WebWindow::Impl& impl = window.impl();
  if (impl.view) return use(*impl.view.Get());
  impl.on_ready.push_back(std::move(use));
}

ICoreWebView2* web_view_of(WebWindow& window) { return window.impl().view.Get(); }

void run_on_ui_thread(WebWindow& window, std::function<void()> task) {
  WebWindow::Impl& impl = window.impl();
  if (GetCurrentThreadId() == impl.ui_thread) return task();
  auto* queued = new std::function<void()>(std::move(task));
  if (!PostMessageW(impl.window, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(queued))) delete queued;
}

std::string local_origin(std::string_view scheme) {
  // WebView2 serves a host's own content under a name of the reserved .localhost domain, over plain HTTP; the
  // engine counts such an origin as a secure context.
  return "http://" + std::string(scheme) + ".localhost";
}

std::expected<void, std::string> init_ui() {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return std::unexpected("COM could not be started on the UI thread");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                                     LR_DEFAULTCOLOR | LR_SHARED));
  window_class.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR | LR_SHARED));
  if (RegisterClassExW(&window_class) == 0)
    return std::unexpected("the window class could not be registered: " + system_error_text(GetLastError()));
  return {};
}

std::expected<void, std::string> run_ui_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (loop_failure()) return std::unexpected(*loop_failure());
  return std::unexpected("the event loop stopped while the window was open");
}

}  // namespace quelo::platform
