// The web view inside the main window: a WebView2 controller, its settings, the window's rules in its
// events, and the host's own origin answered from memory.
#include <shlwapi.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/app_request.h"
#include "platform/local_answer.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/environment_options_webview2.h"
#include "platform/windows/utf16.h"
#include "platform/windows/web_window_webview2_impl.h"

using Microsoft::WRL::ComPtr;

namespace quelo::platform {
namespace {

// WebView2's requests in the window's terms; the rules decide.
bool allows(const WebWindow::Impl& impl, RequestKind kind,
            std::optional<std::string_view> frame_url = std::nullopt) {
  // The URL the top frame shows now is read from the view, so the rules can judge a request
  // against it. Before the view exists, or when the read fails, an empty text is passed.
  LPWSTR shown = nullptr;
  const std::string shown_url =
      impl.view && SUCCEEDED(impl.view->get_Source(&shown)) ? take_text(shown) : std::string();
  // frame_url is nullopt for calls that name no frame, such as new windows and downloads.
  return impl.rules.allows({.kind = kind, .frame_url = frame_url, .shown_url = shown_url});
}

// Wraps the answer's body in an in-memory COM stream and builds a WebView2 response from the
// status, the reason and the header block, converted to UTF-16. SHCreateMemStream copies the
// bytes, so answer may end after this returns. If creation fails, the returned pointer is null.
ComPtr<ICoreWebView2WebResourceResponse> make_response(ICoreWebView2Environment& environment,
                                                       const LocalAnswer& answer) {
  // Attach takes over the reference that SHCreateMemStream returns without adding another one.
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                  static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  environment.CreateWebResourceResponse(stream.Get(), answer.status, utf16_from_utf8(answer.reason).c_str(),
                                        utf16_from_utf8(header_block(answer.headers)).c_str(), &response);
  return response;
}

// For a request caught by one of the filters, the URI is tried against each local source in the
// order they were added. The first source whose origin yields a path answers it. When no source
// matches, no response is set and WebView2 handles the request on its own.
void answer_local_request(WebWindow::Impl& impl, ICoreWebView2WebResourceRequestedEventArgs& args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri_text = nullptr;
  // If either the request or its URI cannot be read, nothing is answered.
  if (FAILED(args.get_Request(&request)) || FAILED(request->get_Uri(&uri_text))) return;
  const std::string uri = take_text(uri_text);
  for (const LocalSource& source : impl.local_sources) {
    const auto path = app_request_path(uri, source.origin);
    if (!path) continue;
    const LocalAnswer answer = answer_local_request(source.responder, *path, impl.rules.microphone_origin);
    if (auto response = make_response(*impl.environment.Get(), answer)) args.put_Response(response.Get());
    // The loop returns after the first matching source even when no response could be built, so
    // later sources are not consulted.
    return;
  }
}

// Everything the web view is told before its first page: settings, handlers, scripts; then the page.
void configure_web_view(WebWindow::Impl& impl) {
  // on_controller has set impl.view just before this call, and the view is used here without a
  // check.
  ICoreWebView2& view = *impl.view.Get();
  ComPtr<ICoreWebView2Settings> settings;
  // If the settings cannot be fetched, WebView2's defaults remain and the rest of the setup still
  // runs.
  if (SUCCEEDED(view.get_Settings(&settings))) {
    settings->put_IsZoomControlEnabled(FALSE);
    // With the built-in dialogs off, the ScriptDialogOpening handler below decides each dialog.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    // Web messages are switched on so the page can post messages to the host.
    settings->put_IsWebMessageEnabled(TRUE);
  }
  // QueryInterface with the SDK's interface ids: MinGW-w64 knows no __uuidof for WebView2's interfaces, which
  // ComPtr::As would need.
  ComPtr<ICoreWebView2Controller4> controller4;
  // Dropped files are swallowed by the window instead of being opened by the web view.
  if (SUCCEEDED(impl.controller->QueryInterface(IID_ICoreWebView2Controller4,
                                                reinterpret_cast<void**>(controller4.GetAddressOf()))))
    controller4->put_AllowExternalDrop(FALSE);

  // Only this one token variable is used, and each add_ call overwrites it, so the registrations
  // are not kept for removal.
  EventRegistrationToken token;
  // Every handler captures impl by raw pointer, so impl must outlive the web view and its
  // handlers.
  WebWindow::Impl* raw = &impl;
  view.add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
          [raw](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            // The top frame's own navigations: frames inside it have events of their own.
            LPWSTR uri = nullptr;
            // A failed URI read gives an empty target, which is still put to the rules.
            const std::string target = SUCCEEDED(args->get_Uri(&uri)) ? take_text(uri) : std::string();
            // The navigation is cancelled only when the rules refuse it; otherwise it goes on
            // untouched.
            if (!allows(*raw, RequestKind::show_in_top_frame, target)) args->put_Cancel(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  // Whatever the top frame ends up showing, however it got there (about:blank, blob:, data:, a step back), is
  // kept only if the rules allow it; anything else gives way to the app's page at once.
  view.add_SourceChanged(
      callback<ICoreWebView2SourceChangedEventHandler, IID_ICoreWebView2SourceChangedEventHandler>(
          [raw](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) -> HRESULT {
            LPWSTR source = nullptr;
            const std::string shown =
                SUCCEEDED(sender->get_Source(&source)) ? take_text(source) : std::string();
            // When top_frame rejects what was committed, the view is sent to the app page. That
            // navigation raises this event again, this time with the app page's URL.
            if (raw->top_frame.committed(shown) == TopFrame::Act::show_app_page)
              sender->Navigate(utf16_from_utf8(raw->top_frame.app_page()).c_str());
            return S_OK;
          })
          .Get(),
      &token);
  view.add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [raw](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // When the rules refuse, Handled is set without supplying a new window, so no window
            // opens. When they allow it, WebView2 opens the window its own way.
            if (!allows(*raw, RequestKind::open_window)) args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  view.add_PermissionRequested(
      callback<ICoreWebView2PermissionRequestedEventHandler,
               IID_ICoreWebView2PermissionRequestedEventHandler>(
          [raw](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            // WebView2 names the frame that asks.
            COREWEBVIEW2_PERMISSION_KIND kind{};
            LPWSTR requester = nullptr;
            // Only microphone requests get their own kind; camera, location and every other
            // permission fall under other_permission.
            args->get_PermissionKind(&kind);
            // The requesting URI is judged as the frame URL. A failed read gives an empty text.
            const std::string requester_url =
                SUCCEEDED(args->get_Uri(&requester)) ? take_text(requester) : "";
            const bool allowed =
                allows(*raw,
                       kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE ? RequestKind::microphone
                                                                       : RequestKind::other_permission,
                       requester_url);
            // An explicit state is set for every request, so WebView2 never shows its own
            // permission prompt.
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
          [raw](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) -> HRESULT {
            COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
            args->get_Kind(&kind);
            // beforeunload maps to leave_page_prompt; alert, confirm and prompt map to
            // script_dialog.
            if (allows(*raw, kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD
                                 ? RequestKind::leave_page_prompt
                                 : RequestKind::script_dialog))
              args->Accept();
            return S_OK;
          })
          .Get(),
      &token);
  view.add_DocumentTitleChanged(
      callback<ICoreWebView2DocumentTitleChangedEventHandler,
               IID_ICoreWebView2DocumentTitleChangedEventHandler>([raw](ICoreWebView2* sender,
                                                                        IUnknown*) -> HRESULT {
        LPWSTR title = nullptr;
        // The title is read only when an observer is registered, and take_text frees the text
        // WebView2 allocated.
        if (raw->title_observer && SUCCEEDED(sender->get_DocumentTitle(&title)))
          raw->title_observer(take_text(title));
        return S_OK;
      }).Get(),
      &token);
  // DownloadStarting exists only on ICoreWebView2_4. When the runtime lacks that interface, no
  // download handler is added and WebView2 handles downloads by default.
  ComPtr<ICoreWebView2_4> view4;
  if (SUCCEEDED(
          impl.view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.GetAddressOf())))) {
    view4->add_DownloadStarting(
        callback<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler>(
            [raw](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
              if (allows(*raw, RequestKind::download)) return S_OK;
              // Cancel stops a refused download, and Handled keeps WebView2's download UI from
              // appearing for it.
              args->put_Cancel(TRUE);
              args->put_Handled(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
  }
  // One filter per local source, built from its origin and covering every resource context, so
  // that only those URLs raise WebResourceRequested.
  for (const LocalSource& source : impl.local_sources) {
    view.AddWebResourceRequestedFilter(utf16_from_utf8(app_request_pattern(source.origin)).c_str(),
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

  // Callbacks queued by when_web_view_ready run once the handlers are in place and before any
  // script or page. The list is then cleared so none runs twice.
  for (auto& ready : impl.on_ready) ready(view);
  impl.on_ready.clear();

  // The page may only load once every script is in place, so it is started by the last script's answer.
  auto remaining = std::make_shared<std::size_t>(impl.scripts.size());
  auto navigate = [raw] {
    // pending_url is set by load() while there is no view yet. Without an earlier load() nothing
    // is navigated, and the URL is cleared so it is used only once.
    if (raw->pending_url) raw->view->Navigate(raw->pending_url->c_str());
    raw->pending_url.reset();
  };
  // With no scripts to wait for, the page starts at once.
  if (impl.scripts.empty()) return navigate();
  for (const std::wstring& script : impl.scripts) {
    view.AddScriptToExecuteOnDocumentCreated(
        script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                 IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            [remaining, navigate](HRESULT result, LPCWSTR) -> HRESULT {
                              // A refused script stops the UI loop and leaves the counter above
                              // zero, so the page is not loaded.
                              if (FAILED(result)) {
                                stop_ui_loop("the web view refused a page script: " + hresult_text(result));
                                return S_OK;
                              }
                              if (--*remaining == 0) navigate();
                              return S_OK;
                            })
                            .Get());
  }
}

// Second step of the start: it keeps the controller and its view, fits the view to the client
// area, then configures it. A failure or null controller ends the UI loop instead.
HRESULT on_controller(WebWindow::Impl& impl, HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    stop_ui_loop("the web view could not be created: " + hresult_text(result));
    return S_OK;
  }
  // The controller is stored before anything else, so from here on WM_SIZE in window_procedure
  // resizes the view.
  impl.controller = controller;
  impl.controller->get_CoreWebView2(&impl.view);
  RECT bounds;
  GetClientRect(impl.window, &bounds);
  impl.controller->put_Bounds(bounds);
  configure_web_view(impl);
  return S_OK;
}

// First step of the start: it keeps the environment, which make_response needs later, and asks for
// a controller in the main window.
HRESULT on_environment(WebWindow::Impl& impl, HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    stop_ui_loop("the WebView2 runtime could not be started: " + hresult_text(result));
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
  // A failure to ask for the controller at all stops the loop with the same text as a failed
  // creation.
  if (FAILED(started)) stop_ui_loop("the web view could not be created: " + hresult_text(started));
  return S_OK;
}

}  // namespace

// Asks the loader for an environment, with profile_dir as the user data folder and a null browser
// folder, which selects the installed runtime. Only this request's HRESULT is returned; later
// failures arrive through stop_ui_loop.
HRESULT start_web_view(WebWindow::Impl& impl, const WebView2Loader& loader) {
  WebWindow::Impl* raw = &impl;
  return loader.create_environment(
      nullptr, impl.profile_dir.c_str(), make_environment_options().Get(),
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [raw](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            return on_environment(*raw, result, environment);
          })
          .Get());
}

void when_web_view_ready(WebWindow& window, std::function<void(ICoreWebView2& view)> use) {
  WebWindow::Impl& impl = window.impl();
  // Once the view exists, use runs at once. Before that it waits in on_ready until
  // configure_web_view.
  if (impl.view) return use(*impl.view.Get());
  impl.on_ready.push_back(std::move(use));
}

// Returns null until on_controller has stored the view.
ICoreWebView2* web_view_of(WebWindow& window) { return window.impl().view.Get(); }

}  // namespace quelo::platform
