// The WebView2 COM interfaces the Windows shell uses, declared by us from Microsoft's published
// reference, because the SDK cannot be installed on the build machines.
#pragma once

// Every interface below exists at runtime 94.0.992.31 (SDK 1.0.992.28), the oldest runtime the
// shell accepts, except the marked newer ones, which the shell only queries for. Vtables are
// ABI: each interface lists every method in the published order, the ones the shell never calls
// included, and a newer interface starts with its base's methods.
// tests/win/shell/webview2_vtable_test.cpp checks every slot and IID against a separate table.

#include <windows.h>
#include <objidl.h>   // IStream
#include <oaidl.h>    // VARIANT
#include <eventtoken.h>

// Value types.

struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

enum COREWEBVIEW2_MOVE_FOCUS_REASON {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS,
};

enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT {
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG,
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG,
};

enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER,
};

enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND {
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS,
};

enum COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT {
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_TOP_LEFT,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_TOP_RIGHT,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_BOTTOM_LEFT,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_BOTTOM_RIGHT,
};

enum COREWEBVIEW2_PREFERRED_COLOR_SCHEME {
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO,
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT,
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK,
};

// Interfaces that only appear as parameters of slots the shell never calls: the slot needs a
// pointer type, not the interface's methods.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2CookieManager;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2ZoomFactorChangedEventHandler;
// Parameters of the newer web view interfaces' slots.
struct ICoreWebView2BasicAuthenticationRequestedEventHandler;
struct ICoreWebView2ClientCertificateRequestedEventHandler;
struct ICoreWebView2ContextMenuRequestedEventHandler;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler;
struct ICoreWebView2IsDocumentPlayingAudioChangedEventHandler;
struct ICoreWebView2IsMutedChangedEventHandler;
struct ICoreWebView2PrintSettings;
struct ICoreWebView2PrintToPdfCompletedHandler;
struct ICoreWebView2StatusBarTextChangedEventHandler;
struct ICoreWebView2TrySuspendCompletedHandler;

// Interfaces declared below that refer to each other.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2DOMContentLoadedEventHandler;
struct ICoreWebView2Deferral;
struct ICoreWebView2Environment;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebResourceResponse;

// Shorthand for the pure virtual COM methods below; all return HRESULT.
#define VIMO_WV2_METHOD(name) virtual HRESULT STDMETHODCALLTYPE name

// Environment and its options.

struct ICoreWebView2Environment : public IUnknown {
  VIMO_WV2_METHOD(CreateCoreWebView2Controller)(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  VIMO_WV2_METHOD(CreateWebResourceResponse)(IStream* content, int status_code,
                                             LPCWSTR reason_phrase, LPCWSTR headers,
                                             ICoreWebView2WebResourceResponse** response) = 0;
  VIMO_WV2_METHOD(get_BrowserVersionString)(LPWSTR* version) = 0;
  VIMO_WV2_METHOD(add_NewBrowserVersionAvailable)(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
      EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_NewBrowserVersionAvailable)(EventRegistrationToken token) = 0;
};

// Implemented by the shell and handed to the environment factory.
struct ICoreWebView2EnvironmentOptions : public IUnknown {
  VIMO_WV2_METHOD(get_AdditionalBrowserArguments)(LPWSTR* value) = 0;
  VIMO_WV2_METHOD(put_AdditionalBrowserArguments)(LPCWSTR value) = 0;
  VIMO_WV2_METHOD(get_Language)(LPWSTR* value) = 0;
  VIMO_WV2_METHOD(put_Language)(LPCWSTR value) = 0;
  VIMO_WV2_METHOD(get_TargetCompatibleBrowserVersion)(LPWSTR* value) = 0;
  VIMO_WV2_METHOD(put_TargetCompatibleBrowserVersion)(LPCWSTR value) = 0;
  VIMO_WV2_METHOD(get_AllowSingleSignOnUsingOSPrimaryAccount)(BOOL* allow) = 0;
  VIMO_WV2_METHOD(put_AllowSingleSignOnUsingOSPrimaryAccount)(BOOL allow) = 0;
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

// Controller: the host window's side of a web view.

struct ICoreWebView2Controller : public IUnknown {
  VIMO_WV2_METHOD(get_IsVisible)(BOOL* visible) = 0;
  VIMO_WV2_METHOD(put_IsVisible)(BOOL visible) = 0;
  VIMO_WV2_METHOD(get_Bounds)(RECT* bounds) = 0;
  VIMO_WV2_METHOD(put_Bounds)(RECT bounds) = 0;
  VIMO_WV2_METHOD(get_ZoomFactor)(double* factor) = 0;
  VIMO_WV2_METHOD(put_ZoomFactor)(double factor) = 0;
  VIMO_WV2_METHOD(add_ZoomFactorChanged)(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                         EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_ZoomFactorChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(SetBoundsAndZoomFactor)(RECT bounds, double factor) = 0;
  VIMO_WV2_METHOD(MoveFocus)(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  VIMO_WV2_METHOD(add_MoveFocusRequested)(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                          EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_MoveFocusRequested)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_GotFocus)(ICoreWebView2FocusChangedEventHandler* handler,
                                EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_GotFocus)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_LostFocus)(ICoreWebView2FocusChangedEventHandler* handler,
                                 EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_LostFocus)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_AcceleratorKeyPressed)(
      ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_AcceleratorKeyPressed)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(get_ParentWindow)(HWND* parent) = 0;
  VIMO_WV2_METHOD(put_ParentWindow)(HWND parent) = 0;
  VIMO_WV2_METHOD(NotifyParentWindowPositionChanged)() = 0;
  VIMO_WV2_METHOD(Close)() = 0;
  VIMO_WV2_METHOD(get_CoreWebView2)(ICoreWebView2** web_view) = 0;
};

// Since SDK 1.0.774.44.
struct ICoreWebView2Controller2 : public ICoreWebView2Controller {
  VIMO_WV2_METHOD(get_DefaultBackgroundColor)(COREWEBVIEW2_COLOR* color) = 0;
  VIMO_WV2_METHOD(put_DefaultBackgroundColor)(COREWEBVIEW2_COLOR color) = 0;
};

// The web view.

struct ICoreWebView2 : public IUnknown {
  VIMO_WV2_METHOD(get_Settings)(ICoreWebView2Settings** settings) = 0;
  VIMO_WV2_METHOD(get_Source)(LPWSTR* uri) = 0;
  VIMO_WV2_METHOD(Navigate)(LPCWSTR uri) = 0;
  VIMO_WV2_METHOD(NavigateToString)(LPCWSTR html) = 0;
  VIMO_WV2_METHOD(add_NavigationStarting)(ICoreWebView2NavigationStartingEventHandler* handler,
                                          EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_NavigationStarting)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_ContentLoading)(ICoreWebView2ContentLoadingEventHandler* handler,
                                      EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_ContentLoading)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_SourceChanged)(ICoreWebView2SourceChangedEventHandler* handler,
                                     EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_SourceChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_HistoryChanged)(ICoreWebView2HistoryChangedEventHandler* handler,
                                      EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_HistoryChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_NavigationCompleted)(ICoreWebView2NavigationCompletedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_NavigationCompleted)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_FrameNavigationStarting)(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_FrameNavigationStarting)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_FrameNavigationCompleted)(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_FrameNavigationCompleted)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_ScriptDialogOpening)(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_ScriptDialogOpening)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_PermissionRequested)(ICoreWebView2PermissionRequestedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_PermissionRequested)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_ProcessFailed)(ICoreWebView2ProcessFailedEventHandler* handler,
                                     EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_ProcessFailed)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(AddScriptToExecuteOnDocumentCreated)(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  VIMO_WV2_METHOD(RemoveScriptToExecuteOnDocumentCreated)(LPCWSTR id) = 0;
  VIMO_WV2_METHOD(ExecuteScript)(LPCWSTR script,
                                 ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  VIMO_WV2_METHOD(CapturePreview)(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format,
                                  IStream* image,
                                  ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
  VIMO_WV2_METHOD(Reload)() = 0;
  VIMO_WV2_METHOD(PostWebMessageAsJson)(LPCWSTR json) = 0;
  VIMO_WV2_METHOD(PostWebMessageAsString)(LPCWSTR text) = 0;
  VIMO_WV2_METHOD(add_WebMessageReceived)(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                          EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_WebMessageReceived)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(CallDevToolsProtocolMethod)(
      LPCWSTR method, LPCWSTR parameters_json,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  VIMO_WV2_METHOD(get_BrowserProcessId)(UINT32* pid) = 0;
  VIMO_WV2_METHOD(get_CanGoBack)(BOOL* can) = 0;
  VIMO_WV2_METHOD(get_CanGoForward)(BOOL* can) = 0;
  VIMO_WV2_METHOD(GoBack)() = 0;
  VIMO_WV2_METHOD(GoForward)() = 0;
  VIMO_WV2_METHOD(GetDevToolsProtocolEventReceiver)(
      LPCWSTR event_name, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  VIMO_WV2_METHOD(Stop)() = 0;
  VIMO_WV2_METHOD(add_NewWindowRequested)(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                          EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_NewWindowRequested)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_DocumentTitleChanged)(
      ICoreWebView2DocumentTitleChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_DocumentTitleChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(get_DocumentTitle)(LPWSTR* title) = 0;
  VIMO_WV2_METHOD(AddHostObjectToScript)(LPCWSTR name, VARIANT* object) = 0;
  VIMO_WV2_METHOD(RemoveHostObjectFromScript)(LPCWSTR name) = 0;
  VIMO_WV2_METHOD(OpenDevToolsWindow)() = 0;
  VIMO_WV2_METHOD(add_ContainsFullScreenElementChanged)(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_ContainsFullScreenElementChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(get_ContainsFullScreenElement)(BOOL* contains) = 0;
  VIMO_WV2_METHOD(add_WebResourceRequested)(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_WebResourceRequested)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(AddWebResourceRequestedFilter)(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  VIMO_WV2_METHOD(RemoveWebResourceRequestedFilter)(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  VIMO_WV2_METHOD(add_WindowCloseRequested)(
      ICoreWebView2WindowCloseRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_WindowCloseRequested)(EventRegistrationToken token) = 0;
};

// Since SDK 1.0.705.50.
struct ICoreWebView2_2 : public ICoreWebView2 {
  VIMO_WV2_METHOD(add_WebResourceResponseReceived)(
      ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_WebResourceResponseReceived)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(NavigateWithWebResourceRequest)(ICoreWebView2WebResourceRequest* request) = 0;
  VIMO_WV2_METHOD(add_DOMContentLoaded)(ICoreWebView2DOMContentLoadedEventHandler* handler,
                                        EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_DOMContentLoaded)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(get_CookieManager)(ICoreWebView2CookieManager** manager) = 0;
  VIMO_WV2_METHOD(get_Environment)(ICoreWebView2Environment** environment) = 0;
};

// Newer than the floor, so only ever queried: the chain up to ICoreWebView2_13 (SDK 1.0.1210.39),
// whose profile carries the preferred colour scheme. Each level in the published order.

struct ICoreWebView2_3 : public ICoreWebView2_2 {
  VIMO_WV2_METHOD(TrySuspend)(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
  VIMO_WV2_METHOD(Resume)() = 0;
  VIMO_WV2_METHOD(get_IsSuspended)(BOOL* isSuspended) = 0;
  VIMO_WV2_METHOD(SetVirtualHostNameToFolderMapping)(LPCWSTR hostName, LPCWSTR folderPath,
                                                     COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) = 0;
  VIMO_WV2_METHOD(ClearVirtualHostNameToFolderMapping)(LPCWSTR hostName) = 0;
};

struct ICoreWebView2_4 : public ICoreWebView2_3 {
  VIMO_WV2_METHOD(add_FrameCreated)(ICoreWebView2FrameCreatedEventHandler* handler,
                                    EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_FrameCreated)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(add_DownloadStarting)(ICoreWebView2DownloadStartingEventHandler* handler,
                                        EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_DownloadStarting)(EventRegistrationToken token) = 0;
};

struct ICoreWebView2_5 : public ICoreWebView2_4 {
  VIMO_WV2_METHOD(add_ClientCertificateRequested)(ICoreWebView2ClientCertificateRequestedEventHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_ClientCertificateRequested)(EventRegistrationToken token) = 0;
};

struct ICoreWebView2_6 : public ICoreWebView2_5 {
  VIMO_WV2_METHOD(OpenTaskManagerWindow)() = 0;
};

struct ICoreWebView2_7 : public ICoreWebView2_6 {
  VIMO_WV2_METHOD(PrintToPdf)(LPCWSTR resultFilePath, ICoreWebView2PrintSettings* printSettings,
                              ICoreWebView2PrintToPdfCompletedHandler* handler) = 0;
};

struct ICoreWebView2_8 : public ICoreWebView2_7 {
  VIMO_WV2_METHOD(add_IsMutedChanged)(ICoreWebView2IsMutedChangedEventHandler* handler,
                                      EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_IsMutedChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(get_IsMuted)(BOOL* value) = 0;
  VIMO_WV2_METHOD(put_IsMuted)(BOOL value) = 0;
  VIMO_WV2_METHOD(add_IsDocumentPlayingAudioChanged)(ICoreWebView2IsDocumentPlayingAudioChangedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_IsDocumentPlayingAudioChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(get_IsDocumentPlayingAudio)(BOOL* value) = 0;
};

struct ICoreWebView2_9 : public ICoreWebView2_8 {
  VIMO_WV2_METHOD(add_IsDefaultDownloadDialogOpenChanged)(
      ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_IsDefaultDownloadDialogOpenChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(get_IsDefaultDownloadDialogOpen)(BOOL* value) = 0;
  VIMO_WV2_METHOD(OpenDefaultDownloadDialog)() = 0;
  VIMO_WV2_METHOD(CloseDefaultDownloadDialog)() = 0;
  VIMO_WV2_METHOD(get_DefaultDownloadDialogCornerAlignment)(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT* value) = 0;
  VIMO_WV2_METHOD(put_DefaultDownloadDialogCornerAlignment)(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value) = 0;
  VIMO_WV2_METHOD(get_DefaultDownloadDialogMargin)(POINT* value) = 0;
  VIMO_WV2_METHOD(put_DefaultDownloadDialogMargin)(POINT value) = 0;
};

struct ICoreWebView2_10 : public ICoreWebView2_9 {
  VIMO_WV2_METHOD(add_BasicAuthenticationRequested)(ICoreWebView2BasicAuthenticationRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_BasicAuthenticationRequested)(EventRegistrationToken token) = 0;
};

struct ICoreWebView2_11 : public ICoreWebView2_10 {
  VIMO_WV2_METHOD(CallDevToolsProtocolMethodForSession)(
      LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  VIMO_WV2_METHOD(add_ContextMenuRequested)(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                            EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_ContextMenuRequested)(EventRegistrationToken token) = 0;
};

struct ICoreWebView2_12 : public ICoreWebView2_11 {
  VIMO_WV2_METHOD(add_StatusBarTextChanged)(ICoreWebView2StatusBarTextChangedEventHandler* handler,
                                            EventRegistrationToken* token) = 0;
  VIMO_WV2_METHOD(remove_StatusBarTextChanged)(EventRegistrationToken token) = 0;
  VIMO_WV2_METHOD(get_StatusBarText)(LPWSTR* value) = 0;
};

struct ICoreWebView2Profile : public IUnknown {
  VIMO_WV2_METHOD(get_ProfileName)(LPWSTR* value) = 0;
  VIMO_WV2_METHOD(get_IsInPrivateModeEnabled)(BOOL* value) = 0;
  VIMO_WV2_METHOD(get_ProfilePath)(LPWSTR* value) = 0;
  VIMO_WV2_METHOD(get_DefaultDownloadFolderPath)(LPWSTR* value) = 0;
  VIMO_WV2_METHOD(put_DefaultDownloadFolderPath)(LPCWSTR value) = 0;
  VIMO_WV2_METHOD(get_PreferredColorScheme)(COREWEBVIEW2_PREFERRED_COLOR_SCHEME* value) = 0;
  VIMO_WV2_METHOD(put_PreferredColorScheme)(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) = 0;
};

struct ICoreWebView2_13 : public ICoreWebView2_12 {
  VIMO_WV2_METHOD(get_Profile)(ICoreWebView2Profile** value) = 0;
};

// Settings.

struct ICoreWebView2Settings : public IUnknown {
  VIMO_WV2_METHOD(get_IsScriptEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_IsScriptEnabled)(BOOL enabled) = 0;
  VIMO_WV2_METHOD(get_IsWebMessageEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_IsWebMessageEnabled)(BOOL enabled) = 0;
  VIMO_WV2_METHOD(get_AreDefaultScriptDialogsEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_AreDefaultScriptDialogsEnabled)(BOOL enabled) = 0;
  VIMO_WV2_METHOD(get_IsStatusBarEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_IsStatusBarEnabled)(BOOL enabled) = 0;
  VIMO_WV2_METHOD(get_AreDevToolsEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_AreDevToolsEnabled)(BOOL enabled) = 0;
  VIMO_WV2_METHOD(get_AreDefaultContextMenusEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_AreDefaultContextMenusEnabled)(BOOL enabled) = 0;
  VIMO_WV2_METHOD(get_AreHostObjectsAllowed)(BOOL* allowed) = 0;
  VIMO_WV2_METHOD(put_AreHostObjectsAllowed)(BOOL allowed) = 0;
  VIMO_WV2_METHOD(get_IsZoomControlEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_IsZoomControlEnabled)(BOOL enabled) = 0;
  VIMO_WV2_METHOD(get_IsBuiltInErrorPageEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_IsBuiltInErrorPageEnabled)(BOOL enabled) = 0;
};

// Since SDK 1.0.864.35, like Settings3. Only a base of Settings3 here; the shell leaves the user
// agent alone.
struct ICoreWebView2Settings2 : public ICoreWebView2Settings {
  VIMO_WV2_METHOD(get_UserAgent)(LPWSTR* user_agent) = 0;
  VIMO_WV2_METHOD(put_UserAgent)(LPCWSTR user_agent) = 0;
};

struct ICoreWebView2Settings3 : public ICoreWebView2Settings2 {
  VIMO_WV2_METHOD(get_AreBrowserAcceleratorKeysEnabled)(BOOL* enabled) = 0;
  VIMO_WV2_METHOD(put_AreBrowserAcceleratorKeysEnabled)(BOOL enabled) = 0;
};

// Messages from the page.

struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
  VIMO_WV2_METHOD(get_Source)(LPWSTR* uri) = 0;
  VIMO_WV2_METHOD(get_WebMessageAsJson)(LPWSTR* json) = 0;
  VIMO_WV2_METHOD(TryGetWebMessageAsString)(LPWSTR* text) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(ICoreWebView2* sender,
                          ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Requests the shell answers itself.

struct ICoreWebView2Deferral : public IUnknown {
  VIMO_WV2_METHOD(Complete)() = 0;
};

struct ICoreWebView2HttpHeadersCollectionIterator : public IUnknown {
  VIMO_WV2_METHOD(GetCurrentHeader)(LPWSTR* name, LPWSTR* value) = 0;
  VIMO_WV2_METHOD(get_HasCurrentHeader)(BOOL* has) = 0;
  VIMO_WV2_METHOD(MoveNext)(BOOL* has_next) = 0;
};

struct ICoreWebView2HttpRequestHeaders : public IUnknown {
  VIMO_WV2_METHOD(GetHeader)(LPCWSTR name, LPWSTR* value) = 0;
  VIMO_WV2_METHOD(GetHeaders)(LPCWSTR name,
                              ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
  VIMO_WV2_METHOD(Contains)(LPCWSTR name, BOOL* contains) = 0;
  VIMO_WV2_METHOD(SetHeader)(LPCWSTR name, LPCWSTR value) = 0;
  VIMO_WV2_METHOD(RemoveHeader)(LPCWSTR name) = 0;
  VIMO_WV2_METHOD(GetIterator)(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};

struct ICoreWebView2HttpResponseHeaders : public IUnknown {
  VIMO_WV2_METHOD(AppendHeader)(LPCWSTR name, LPCWSTR value) = 0;
  VIMO_WV2_METHOD(Contains)(LPCWSTR name, BOOL* contains) = 0;
  VIMO_WV2_METHOD(GetHeader)(LPCWSTR name, LPWSTR* value) = 0;
  VIMO_WV2_METHOD(GetHeaders)(LPCWSTR name,
                              ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
  VIMO_WV2_METHOD(GetIterator)(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};

struct ICoreWebView2WebResourceRequest : public IUnknown {
  VIMO_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
  VIMO_WV2_METHOD(put_Uri)(LPCWSTR uri) = 0;
  VIMO_WV2_METHOD(get_Method)(LPWSTR* method) = 0;
  VIMO_WV2_METHOD(put_Method)(LPCWSTR method) = 0;
  VIMO_WV2_METHOD(get_Content)(IStream** content) = 0;
  VIMO_WV2_METHOD(put_Content)(IStream* content) = 0;
  VIMO_WV2_METHOD(get_Headers)(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

struct ICoreWebView2WebResourceResponse : public IUnknown {
  VIMO_WV2_METHOD(get_Content)(IStream** content) = 0;
  VIMO_WV2_METHOD(put_Content)(IStream* content) = 0;
  VIMO_WV2_METHOD(get_Headers)(ICoreWebView2HttpResponseHeaders** headers) = 0;
  VIMO_WV2_METHOD(get_StatusCode)(int* status_code) = 0;
  VIMO_WV2_METHOD(put_StatusCode)(int status_code) = 0;
  VIMO_WV2_METHOD(get_ReasonPhrase)(LPWSTR* reason_phrase) = 0;
  VIMO_WV2_METHOD(put_ReasonPhrase)(LPCWSTR reason_phrase) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
  VIMO_WV2_METHOD(get_Request)(ICoreWebView2WebResourceRequest** request) = 0;
  VIMO_WV2_METHOD(get_Response)(ICoreWebView2WebResourceResponse** response) = 0;
  VIMO_WV2_METHOD(put_Response)(ICoreWebView2WebResourceResponse* response) = 0;
  VIMO_WV2_METHOD(GetDeferral)(ICoreWebView2Deferral** deferral) = 0;
  VIMO_WV2_METHOD(get_ResourceContext)(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(ICoreWebView2* sender,
                          ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Navigation and new windows.

struct ICoreWebView2NavigationStartingEventArgs : public IUnknown {
  VIMO_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
  VIMO_WV2_METHOD(get_IsUserInitiated)(BOOL* user_initiated) = 0;
  VIMO_WV2_METHOD(get_IsRedirected)(BOOL* redirected) = 0;
  VIMO_WV2_METHOD(get_RequestHeaders)(ICoreWebView2HttpRequestHeaders** headers) = 0;
  VIMO_WV2_METHOD(get_Cancel)(BOOL* cancel) = 0;
  VIMO_WV2_METHOD(put_Cancel)(BOOL cancel) = 0;
  VIMO_WV2_METHOD(get_NavigationId)(UINT64* id) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(ICoreWebView2* sender,
                          ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
  VIMO_WV2_METHOD(get_Uri)(LPWSTR* uri) = 0;
  VIMO_WV2_METHOD(put_NewWindow)(ICoreWebView2* new_window) = 0;
  VIMO_WV2_METHOD(get_NewWindow)(ICoreWebView2** new_window) = 0;
  VIMO_WV2_METHOD(put_Handled)(BOOL handled) = 0;
  VIMO_WV2_METHOD(get_Handled)(BOOL* handled) = 0;
  VIMO_WV2_METHOD(get_IsUserInitiated)(BOOL* user_initiated) = 0;
  VIMO_WV2_METHOD(GetDeferral)(ICoreWebView2Deferral** deferral) = 0;
  VIMO_WV2_METHOD(get_WindowFeatures)(ICoreWebView2WindowFeatures** features) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(ICoreWebView2* sender,
                          ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// Document ready and scripts.

struct ICoreWebView2DOMContentLoadedEventArgs : public IUnknown {
  VIMO_WV2_METHOD(get_NavigationId)(UINT64* id) = 0;
};

struct ICoreWebView2DOMContentLoadedEventHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(ICoreWebView2* sender, ICoreWebView2DOMContentLoadedEventArgs* args) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(HRESULT result, LPCWSTR id) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
  VIMO_WV2_METHOD(Invoke)(HRESULT result, LPCWSTR result_as_json) = 0;
};

#undef VIMO_WV2_METHOD

// Interface IDs, for __uuidof and QueryInterface.
__CRT_UUID_DECL(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43,
                0x6f, 0x46, 0xa1, 0xfc)
__CRT_UUID_DECL(ICoreWebView2EnvironmentOptions, 0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95,
                0xa9, 0xce, 0xb9, 0xd1, 0xc5)
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8,
                0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7,
                0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)
__CRT_UUID_DECL(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97,
                0xa5, 0x60, 0x33, 0x4f)
__CRT_UUID_DECL(ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee,
                0x3f, 0xa9, 0x6e, 0xab)
__CRT_UUID_DECL(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93,
                0x77, 0x5e)
__CRT_UUID_DECL(ICoreWebView2_2, 0x9e8f0cf8, 0xe670, 0x4b5e, 0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3,
                0x18, 0x4c)
__CRT_UUID_DECL(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50,
                0x49, 0x9f, 0x00)
__CRT_UUID_DECL(ICoreWebView2_3, 0xa0d6df20, 0x3b92, 0x416d, 0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72,
                0x78, 0x57)
__CRT_UUID_DECL(ICoreWebView2_4, 0x20d02d59, 0x6df2, 0x42dc, 0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b,
                0x13, 0x02)
__CRT_UUID_DECL(ICoreWebView2_5, 0xbedb11b8, 0xd63c, 0x11eb, 0xb8, 0xbc, 0x02, 0x42, 0xac, 0x13,
                0x00, 0x03)
__CRT_UUID_DECL(ICoreWebView2_6, 0x499aadac, 0xd92c, 0x4589, 0x8a, 0x75, 0x11, 0x1b, 0xfc, 0x16,
                0x77, 0x95)
__CRT_UUID_DECL(ICoreWebView2_7, 0x79c24d83, 0x09a3, 0x45ae, 0x94, 0x18, 0x48, 0x7f, 0x32, 0xa5,
                0x87, 0x40)
__CRT_UUID_DECL(ICoreWebView2_8, 0xe9632730, 0x6e1e, 0x43ab, 0xb7, 0xb8, 0x7b, 0x2c, 0x9e, 0x62,
                0xe0, 0x94)
__CRT_UUID_DECL(ICoreWebView2_9, 0x4d7b2eab, 0x9fdc, 0x468d, 0xb9, 0x98, 0xa9, 0x26, 0x0b, 0x5e,
                0xd6, 0x51)
__CRT_UUID_DECL(ICoreWebView2_10, 0xb1690564, 0x6f5a, 0x4983, 0x8e, 0x48, 0x31, 0xd1, 0x14, 0x3f,
                0xec, 0xdb)
__CRT_UUID_DECL(ICoreWebView2_11, 0x0be78e56, 0xc193, 0x4051, 0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0,
                0x8b, 0xdb)
__CRT_UUID_DECL(ICoreWebView2_12, 0x35d69927, 0xbcfa, 0x4566, 0x93, 0x49, 0x6b, 0x3e, 0x0d, 0x15,
                0x4c, 0xac)
__CRT_UUID_DECL(ICoreWebView2_13, 0xf75f09a8, 0x667e, 0x4983, 0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31,
                0x5e, 0x84)
__CRT_UUID_DECL(ICoreWebView2Profile, 0x79110ad3, 0xcd5d, 0x4373, 0x8b, 0xc3, 0xc6, 0x06, 0x58, 0xf1,
                0x7a, 0x5f)
__CRT_UUID_DECL(ICoreWebView2Settings2, 0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac,
                0x22, 0x4d, 0x2a)
__CRT_UUID_DECL(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d,
                0xeb, 0x5e, 0xba)
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92,
                0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49)
__CRT_UUID_DECL(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e,
                0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)
__CRT_UUID_DECL(ICoreWebView2Deferral, 0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf,
                0x3e, 0x4e, 0xe0)
__CRT_UUID_DECL(ICoreWebView2HttpHeadersCollectionIterator, 0x0702fc30, 0xf43b, 0x47bb, 0xab,
                0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad, 0x9f)
__CRT_UUID_DECL(ICoreWebView2HttpRequestHeaders, 0xe86cac0e, 0x5523, 0x465c, 0xb5, 0x36, 0x8f,
                0xb9, 0xfc, 0x8c, 0x8c, 0x60)
__CRT_UUID_DECL(ICoreWebView2HttpResponseHeaders, 0x03c5ff5a, 0x9b45, 0x4a88, 0x88, 0x1c, 0x89,
                0xa9, 0xf3, 0x28, 0x61, 0x9c)
__CRT_UUID_DECL(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3,
                0xf4, 0x46, 0xce, 0xa6, 0xa5)
__CRT_UUID_DECL(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83,
                0x0e, 0xf7, 0x5a, 0xae, 0xc9)
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe,
                0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a)
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80,
                0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18,
                0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49)
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d,
                0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3)
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32,
                0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9)
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97,
                0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)
__CRT_UUID_DECL(ICoreWebView2DOMContentLoadedEventArgs, 0x16b1e21a, 0xc503, 0x44f2, 0x84, 0xc9,
                0x70, 0xab, 0xa5, 0x03, 0x12, 0x83)
__CRT_UUID_DECL(ICoreWebView2DOMContentLoadedEventHandler, 0x4bac7e9c, 0x199e, 0x49ed, 0x87, 0xed,
                0x24, 0x93, 0x03, 0xac, 0xf0, 0x19)
__CRT_UUID_DECL(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3,
                0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17)
__CRT_UUID_DECL(ICoreWebView2ExecuteScriptCompletedHandler, 0x49511172, 0xcc67, 0x4bca, 0x99, 0x23,
                0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc)
