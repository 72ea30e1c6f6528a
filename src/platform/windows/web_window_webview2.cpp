// The main window: a Win32 window holding the web view (web_view_webview2.cpp), and the UI loop.
#include <dwmapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_request.h"
#include "platform/stay_on_top.h"
#include "platform/windows/utf16.h"
#include "platform/windows/web_window_webview2_impl.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/window_placement_win32.h"

namespace quelo::platform {
namespace {

// Registered by init_ui and used by create_main_window; the two must match.
constexpr const wchar_t* kWindowClass = L"QueloMainWindow";
// Private message that carries a heap-allocated task in LPARAM from run_on_ui_thread to
// window_procedure.
constexpr UINT kRunTaskMessage = WM_APP + 1;
// Resource id of the icon group that init_ui loads for the window class.
constexpr WORD kIconGroup = 32512;
// Declared by the Windows 10 20H1 SDK; MinGW-w64 10 does not have it yet.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

// The first failure after the window exists (the web view could not be started); the UI loop stops with it.
std::optional<std::string>& loop_failure() {
  // A function-local static, so every caller sees the same slot; it is empty until stop_ui_loop
  // fills it.
  static std::optional<std::string> failure;
  return failure;
}

}  // namespace

void stop_ui_loop(std::string reason) {
  // Only the first reason is kept; later calls post another quit without replacing it. The quit
  // message makes GetMessageW return 0, which ends run_ui_loop.
  if (!loop_failure()) loop_failure() = std::move(reason);
  PostQuitMessage(1);
}

std::string hresult_text(HRESULT result) { return system_error_text(static_cast<unsigned long>(result)); }

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WebWindow::create stores the Impl pointer. The pointer is null before that and after a failed
  // start.
  auto* impl = reinterpret_cast<WebWindow::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      // The controller exists only after on_controller. Earlier resizes are skipped, and
      // on_controller sets the bounds itself.
      if (impl != nullptr && impl->controller) {
        RECT bounds;
        GetClientRect(window, &bounds);
        impl->controller->put_Bounds(bounds);
      }
      return 0;
    case WM_DPICHANGED: {
      // lparam points to the rectangle Windows suggests for the new DPI; applying it keeps the
      // window's size in step with the monitor's scale.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kRunTaskMessage: {
      // The unique_ptr takes over the task that run_on_ui_thread allocated and deletes it after it
      // runs.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case WM_DESTROY:
      // Closing the only window ends the program at once; calls in flight are abandoned, not awaited. A
      // window that never got its web view (start-up failed) leaves the exit status to the caller.
      if (impl == nullptr) return 0;
      // std::_Exit skips destructors and the usual flush of C streams, so every stream is flushed
      // first.
      std::fflush(nullptr);
      std::_Exit(0);
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Sizes the window so that its client area is `width` × `height` logical pixels at the window's DPI.
void size_client_area(HWND window, int width, int height) {
  // Logical pixels are scaled from 96 DPI: 800 at 144 DPI is MulDiv(800, 144, 96) = 1200 device
  // pixels. AdjustWindowRectExForDpi then adds the borders and caption for that DPI, so the client
  // area ends up 1200 wide.
  const UINT dpi = GetDpiForWindow(window);
  RECT frame{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
  // Only the size changes; keep_window_placement sets the position afterwards.
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

std::expected<HWND, std::string> create_main_window(const WebWindowSettings& settings) {
  DWORD style = WS_OVERLAPPEDWINDOW;
  // A window that cannot be resized loses its sizing border and maximize button.
  if (!settings.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const DWORD ex_style = settings.always_on_top ? WS_EX_TOPMOST : 0;
  // The width and height given here size the outer frame; size_client_area corrects it afterwards
  // so that the client area has those sizes.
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
  // The kept placement is applied only when there is a profile folder, and before the window is
  // shown, so the window first appears in its kept place.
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
  // run_on_ui_thread compares the caller's thread with this one.
  impl->ui_thread = GetCurrentThreadId();
  impl->profile_dir = settings.profile_dir.wstring();
  impl->rules.microphone_origin = settings.microphone_origin;

  auto window = create_main_window(settings);
  if (!window) return std::unexpected(window.error());
  impl->window = *window;
  // The pointer is set before the web view starts, so window_procedure finds impl for WM_SIZE and
  // WM_DESTROY.
  SetWindowLongPtrW(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));

  const HRESULT started = start_web_view(*impl, *loader);
  if (FAILED(started)) {
    // The pointer is cleared first so that WM_DESTROY sees null and returns instead of ending the
    // process, and the caller gets the error.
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

void WebWindow::confine_top_frame_to(const std::string& origin) { impl_->rules.top_frame_origin = origin; }

void WebWindow::load(const std::string& url) {
  // top_frame learns which URL is the app page, whether the navigation happens now or later.
  impl_->top_frame.showing_app_page(url);
  if (impl_->view) {
    impl_->view->Navigate(utf16_from_utf8(url).c_str());
    return;
  }
  // Without a view, the URL waits for configure_web_view to load it after the page scripts. A
  // later call replaces an earlier one.
  impl_->pending_url = utf16_from_utf8(url);
}

void WebWindow::set_always_on_top(bool on_top) { set_topmost(impl_->window, on_top); }

bool WebWindow::allows_always_on_top() {
  return desktop_allows_stay_on_top({.session = SessionType::windows, .backend = WindowBackend::win32});
}

void WebWindow::on_document_title(std::function<void(const std::string&)> observer) {
  impl_->title_observer = std::move(observer);
}

void run_on_ui_thread(WebWindow& window, std::function<void()> task) {
  WebWindow::Impl& impl = window.impl();
  // On the UI thread the task runs inline, before this function returns.
  if (GetCurrentThreadId() == impl.ui_thread) return task();
  auto* queued = new std::function<void()>(std::move(task));
  // If the message cannot be posted, the task is freed without running.
  if (!PostMessageW(impl.window, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(queued))) delete queued;
}

std::string local_origin(std::string_view scheme) { return app_origin(scheme, AppOriginForm::localhost_name); }

std::expected<void, std::string> init_ui() {
  // Per-monitor awareness is set before any window exists, so WM_DPICHANGED is delivered and
  // GetDpiForWindow reports each monitor's DPI.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The UI thread joins a single-threaded COM apartment before any WebView2 call is made.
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
  // GetMessageW returns -1 on error and 0 on quit, and both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Normal closing ends the process inside WM_DESTROY, so leaving the loop is reported as a
  // failure, with stop_ui_loop's reason if one was kept.
  if (loop_failure()) return std::unexpected(*loop_failure());
  return std::unexpected("the event loop stopped while the window was open");
}

}  // namespace quelo::platform
