/*
 * Runs a WebKitGTK page inside a GTK window. A single WebEngine owns the web context and the data
 * store, and sends every request for the custom scheme to `serve`. Each WebViewWindow builds its
 * own view on that context and injects the init script. Messages the page posts to the handler
 * reach `on_message` together with a ScriptReply, and that reply's State moves the answer back to
 * the main thread through `post_to_main`. A window keeps a raw pointer to the engine's Impl, so
 * the engine must be created first and destroyed last. Inside the window, a GtkStack switches
 * between the live page and a notice that has one button.
 */
#include "platform/gui/webview.hpp"

// Before the X11 headers, whose macros (Status, None, ...) clash with ordinary names.
#include "platform/gui/toolkit.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <utility>

namespace vigil::platform::gui {

// ---- web engine ------------------------------------------------------------------------------

struct WebEngine::Impl {
  WebEngineOptions options;
  // Both references are owned here and dropped in the destructor, the context before the data
  // manager.
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* context = nullptr;
  // Under a WebDriver (test builds only): views are made controllable, and the driver's session
  // is handed the newest one, the window a user would be looking at.
  bool automation = false;
  // This is a plain pointer, not a reference. A window clears it when it is closed or destroyed
  // while it is still the newest, so it can be null.
  WebKitWebView* newest_view = nullptr;
};

namespace {

SchemeRequest split_scheme_uri(std::string_view uri) {
  SchemeRequest req;
  auto sep = uri.find("://");
  std::string_view rest = sep == std::string_view::npos ? std::string_view{} : uri.substr(sep + 3);
  auto host_end = rest.find_first_of("/?#");
  req.host = std::string(rest.substr(0, host_end));
  std::string_view target = host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
  req.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return req;
}

// `data` is the engine's Impl, as registered in the constructor. The body is served in full with
// its exact length, and the status is taken from `serve` as is.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* impl = static_cast<WebEngine::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SchemeResponse resp = impl->options.serve(split_scheme_uri(uri != nullptr ? uri : ""));

  // g_bytes_new copies the body, so `resp` can go away once this function returns.
  GBytes* bytes = g_bytes_new(resp.body.data(), resp.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(resp.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(resp.status), nullptr);
  if (!resp.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, resp.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : resp.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // This comes after the loop, so a Content-Type that `serve` put in `headers` is replaced rather
  // than sent twice.
  if (!resp.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", resp.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request has been finished with the response, so each object made here drops its own
  // reference.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

#ifdef VIGIL_WEBDRIVER
// WebKitWebDriver starts the program with the address of its inspector server in this variable;
// only then does the web context accept an automation session.
bool started_by_webdriver() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && *server != '\0';
}

// Can return null if the newest window has already gone.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) noexcept {
  return static_cast<WebEngine::Impl*>(data)->newest_view;
}

// The handler is connected once per automation session, and each one is given the same engine
// Impl.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}
#endif

}  // namespace

// The options are moved into the Impl first, so `o` and the C strings passed to WebKit refer to
// the stored copy. `impl_.get()` stays valid for the engine's whole life because the Impl lives on
// the heap.
WebEngine::WebEngine(WebEngineOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const auto& o = impl_->options;
  impl_->data_manager = webkit_website_data_manager_new("base-data-directory", o.data_dir.c_str(),
                                                        "base-cache-directory", o.cache_dir.c_str(), nullptr);
  impl_->context = webkit_web_context_new_with_website_data_manager(impl_->data_manager);
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(impl_->context, o.scheme.c_str(), on_scheme_request, impl_.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  // The page's scheme counts as a secure origin and may take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, o.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, o.scheme.c_str());
#ifdef VIGIL_WEBDRIVER
  if (started_by_webdriver()) {
    impl_->automation = true;
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
  }
#endif
}

// The null checks cover a constructor whose WebKit calls returned nothing.
WebEngine::~WebEngine() {
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  if (impl_->data_manager != nullptr) g_object_unref(impl_->data_manager);
}

// ---- script replies --------------------------------------------------------------------------

struct ScriptReply::State {
  // Both are references taken in `on_script_message`, one each, and released only by this
  // destructor.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  ~State() {
    // Only ever released on the main thread (see finish()).
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
    if (context != nullptr) g_object_unref(context);
  }
};

namespace {

// WebKit objects are only touched on the main thread; the state's last owner is the posted job.
void finish(std::shared_ptr<ScriptReply::State> state, std::optional<std::string> json, std::string error) {
  // The lambda takes the last reference to the state, so the WebKit calls and the State destructor
  // both run on the main thread.
  post_to_main([state = std::move(state), json = std::move(json), error = std::move(error)]() mutable {
    if (json) {
      // The reply is a JavaScript string holding the JSON text, not a parsed value.
      JSCValue* value = jsc_value_new_string(state->context, json->c_str());
      webkit_script_message_reply_return_value(state->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(state->reply, error.c_str());
    }
    // Resetting here releases the WebKit references while the job runs, instead of waiting until
    // the job object itself is destroyed.
    state.reset();
  });
}

}  // namespace

ScriptReply::ScriptReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
ScriptReply::ScriptReply(ScriptReply&&) noexcept = default;
ScriptReply& ScriptReply::operator=(ScriptReply&&) noexcept = default;

// A moved-from or already-answered reply has a null `state_` and posts nothing. When another owner
// still holds the state, that owner drops it instead.
ScriptReply::~ScriptReply() {
  // The WebKit references must be dropped on the main thread, whichever thread drops us.
  if (state_ && state_.use_count() == 1) {
    post_to_main([s = std::move(state_)]() mutable { s.reset(); });
  }
}

// std::exchange leaves `state_` null. A second resolve or reject, and the destructor, then do
// nothing, so only the first answer is sent.
void ScriptReply::resolve(std::string json_text) {
  if (state_) finish(std::exchange(state_, nullptr), std::move(json_text), {});
}

void ScriptReply::reject(std::string message) {
  if (state_) finish(std::exchange(state_, nullptr), std::nullopt, std::move(message));
}

// ---- window ----------------------------------------------------------------------------------

struct WebViewWindow::Impl {
  WindowOptions options;
  // Points into the WebEngine's Impl and is never owned. The engine must outlive this window.
  WebEngine::Impl* engine = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The page and, in its place once it is given up, a notice with one button.
  GtkWidget* stack = nullptr;
  GtkWidget* notice = nullptr;
  GtkWidget* notice_label = nullptr;
  GtkWidget* notice_button = nullptr;
  std::function<void()> notice_action;
  // Kept so the destructor can disconnect it before destroying the window itself. That way
  // `on_destroyed` fires only when the user closes the window.
  gulong destroy_handler = 0;
  // The last single button press on the view. A `button` of 0 means no press has been recorded
  // yet.
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
};

namespace {

// Nulls every widget pointer, which makes `alive()` false and turns the other methods into no-ops.
// `newest_view` is cleared only when it still points at this view.
void on_window_destroy(GtkWidget*, gpointer data) noexcept {
  auto* impl = static_cast<WebViewWindow::Impl*>(data);
  if (impl->engine->newest_view == impl->view) impl->engine->newest_view = nullptr;
  impl->window = nullptr;
  impl->view = nullptr;
  impl->stack = impl->notice = impl->notice_label = impl->notice_button = nullptr;
  if (impl->options.on_destroyed) impl->options.on_destroyed();
}

// Takes its own references to the reply and the JS context so that both outlive this signal. A
// value that cannot be turned into JSON leaves `msg.json` empty.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) noexcept {
  auto* impl = static_cast<WebViewWindow::Impl*>(data);
  auto state = std::make_shared<ScriptReply::State>();
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  ScriptMessage msg;
  if (char* json = jsc_value_to_json(value, 0); json != nullptr) {
    msg.json = json;
    g_free(json);
  }
  if (impl->view != nullptr) {
    if (const char* uri = webkit_web_view_get_uri(impl->view); uri != nullptr) msg.page_uri = uri;
  }
  // Returning TRUE tells WebKit the message is handled, with the answer arriving later through the
  // ScriptReply.
  impl->options.on_message(std::move(msg), ScriptReply(std::move(state)));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  auto* impl = static_cast<WebViewWindow::Impl*>(data);
  switch (type) {
    // The address is passed on, but the request is always ignored, so no window ever opens.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && impl->options.on_new_window) impl->options.on_new_window(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      // A navigation is refused when its URI is null, when no `allow_navigation` is set, or when
      // that callback returns false. FALSE leaves the decision to WebKit's default.
      if (uri == nullptr || !impl->options.allow_navigation || !impl->options.allow_navigation(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    // Response decisions and any other type get the default handling.
    default:
      return FALSE;
  }
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
  auto* impl = static_cast<WebViewWindow::Impl*>(data);
  // Double and triple presses arrive with other event types and do not overwrite the press that
  // was recorded.
  if (event->type == GDK_BUTTON_PRESS) {
    impl->last_press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                        event->time};
  }
  return FALSE;  // the page still gets the press
}

// Returning null means no new view is created. This blocks window.open, alongside the new-window
// policy above.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
  return nullptr;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
  auto* impl = static_cast<WebViewWindow::Impl*>(data);
  // A view that is being torn down has no page to bring back.
  if (impl->view == nullptr || !impl->options.on_web_process_ended) return;
  // Any reason other than a crash or the memory limit is reported as `ended_by_request`.
  impl->options.on_web_process_ended(reason == WEBKIT_WEB_PROCESS_CRASHED ? WebProcessEnd::crashed
                                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                         ? WebProcessEnd::exceeded_memory_limit
                                         : WebProcessEnd::ended_by_request);
}

void on_notice_button(GtkButton*, gpointer data) noexcept {
  auto* impl = static_cast<WebViewWindow::Impl*>(data);
  // A copy: the action may replace the notice and its action.
  if (auto action = impl->notice_action) action();
}

// A plain GTK notice: a wrapped line of text above one button, centred in the window.
void build_notice(WebViewWindow::Impl& impl) {
  // `&impl` is passed to the click handler. It stays valid because the Impl lives on the heap for
  // the window's whole life.
  impl.notice = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(impl.notice, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(impl.notice, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(impl.notice, 32);
  gtk_widget_set_margin_end(impl.notice, 32);
  impl.notice_label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(impl.notice_label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(impl.notice_label), 60);
  gtk_label_set_justify(GTK_LABEL(impl.notice_label), GTK_JUSTIFY_CENTER);
  impl.notice_button = gtk_button_new();
  gtk_widget_set_halign(impl.notice_button, GTK_ALIGN_CENTER);
  g_signal_connect(impl.notice_button, "clicked", G_CALLBACK(on_notice_button), &impl);
  gtk_container_add(GTK_CONTAINER(impl.notice), impl.notice_label);
  gtk_container_add(GTK_CONTAINER(impl.notice), impl.notice_button);
  gtk_widget_show_all(impl.notice);
}

}  // namespace

WebViewWindow::WebViewWindow(WebEngine& engine, WindowOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->engine = &engine.impl();
  const auto& o = impl_->options;

  // Owned by this window and released in the destructor after its handlers are disconnected.
  impl_->content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(o.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->content, script);
  webkit_user_script_unref(script);
  // A null world name registers the handler in the page's default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(impl_->content,
                                                                         o.message_handler.c_str(), nullptr);
  // The detail after "::" limits this connection to messages sent to this one handler name.
  const std::string signal = "script-message-with-reply-received::" + o.message_handler;
  g_signal_connect(impl_->content, signal.c_str(), G_CALLBACK(on_script_message), impl_.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, o.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // The view is marked as controlled by automation only when the engine was started under a
  // WebDriver.
  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.impl().context,
                                             "user-content-manager", impl_->content, "settings", settings,
                                             "is-controlled-by-automation",
                                             impl_->engine->automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // Each new window becomes the view an automation session is handed.
  impl_->engine->newest_view = impl_->view;
  g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(on_decide_policy), impl_.get());
  g_signal_connect(impl_->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(impl_->view, "button-press-event", G_CALLBACK(on_button_press), impl_.get());
  g_signal_connect(impl_->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl_.get());
  // Scales each 0–255 channel to 0–1. For example, 128 gives about 0.502 and 255 gives 1.0.
  GdkRGBA bg{o.background.red / 255.0, o.background.green / 255.0, o.background.blue / 255.0,
             o.background.alpha / 255.0};
  webkit_web_view_set_background_color(impl_->view, &bg);

  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(impl_->window);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  GdkGeometry geometry{};
  geometry.min_width = o.min_width;
  geometry.min_height = o.min_height;
  // Only the minimum size is hinted, and a minimum of 0 by 0 leaves the window unconstrained.
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, o.resizable ? TRUE : FALSE);
  if (o.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  impl_->stack = gtk_stack_new();
  build_notice(*impl_);
  // The view is shown on its own because the window is built hidden and `gtk_widget_show_all` is
  // never called on it.
  gtk_widget_show(GTK_WIDGET(impl_->view));
  gtk_container_add(GTK_CONTAINER(impl_->stack), GTK_WIDGET(impl_->view));
  gtk_container_add(GTK_CONTAINER(impl_->stack), impl_->notice);
  // The page is shown first; the notice takes its place only through `show_notice`.
  gtk_stack_set_visible_child(GTK_STACK(impl_->stack), GTK_WIDGET(impl_->view));
  gtk_widget_show(impl_->stack);
  gtk_container_add(GTK_CONTAINER(impl_->window), impl_->stack);
  impl_->destroy_handler =
      g_signal_connect(impl_->window, "destroy", G_CALLBACK(on_window_destroy), impl_.get());

  // Loading starts while the window is still hidden.
  webkit_web_view_load_uri(impl_->view, o.url.c_str());
}

// Disconnects the handlers that carry this Impl before freeing it, so no late signal can reach
// freed memory. After the user has closed the window, both pointers are null and only the content
// manager is released.
WebViewWindow::~WebViewWindow() {
  if (impl_->engine->newest_view == impl_->view) impl_->engine->newest_view = nullptr;
  if (impl_->view != nullptr) g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  if (impl_->window != nullptr) {
    g_signal_handler_disconnect(impl_->window, impl_->destroy_handler);
    gtk_widget_destroy(impl_->window);
  }
  if (impl_->content != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->content, impl_.get());
    g_object_unref(impl_->content);
  }
}

bool WebViewWindow::alive() const {
  return impl_->window != nullptr;
}

void WebViewWindow::show() {
  if (impl_->window != nullptr) gtk_widget_show(impl_->window);
}

void WebViewWindow::unminimize() {
  if (impl_->window != nullptr) gtk_window_deiconify(GTK_WINDOW(impl_->window));
}

void WebViewWindow::focus() {
  if (impl_->window == nullptr) return;
  // Window managers only raise a window for a recent user action; outside of one (a hand-over
  // from a second start) the X server's current time stands in for it.
  guint32 time = gtk_get_current_event_time();
  GdkWindow* gdk_window = gtk_widget_get_window(impl_->window);
  if (time == GDK_CURRENT_TIME && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    time = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(GTK_WINDOW(impl_->window), time);
  // The keyboard focus goes to the notice's button when the notice is in front, and to the page
  // otherwise.
  const bool notice_shown = gtk_stack_get_visible_child(GTK_STACK(impl_->stack)) == impl_->notice;
  gtk_widget_grab_focus(notice_shown ? impl_->notice_button : GTK_WIDGET(impl_->view));
}

void WebViewWindow::set_theme(WindowTheme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  // GTK keeps the preference per process; "follow the system" goes back to what the desktop
  // had set before this program first changed it.
  static const gboolean desktop_prefers_dark = [settings] {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }();
  const gboolean dark = theme == WindowTheme::dark    ? TRUE
                        : theme == WindowTheme::light ? FALSE
                                                      : desktop_prefers_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void WebViewWindow::evaluate(const std::string& script) {
  if (impl_->view == nullptr) return;
  // No callbacks are passed, so the result and any error are discarded. The length is passed
  // explicitly.
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewWindow::begin_move_drag() {
  // Does nothing until a press on the page has been recorded.
  if (impl_->window == nullptr || impl_->last_press.button == 0) return;
  const auto& p = impl_->last_press;
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), static_cast<gint>(p.button), p.x_root, p.y_root,
                             p.time);
}

std::string WebViewWindow::current_uri() const {
  if (impl_->view == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri != nullptr ? uri : "";
}

void WebViewWindow::reload() {
  if (impl_->view == nullptr) return;
  // The page is brought back in front before loading. Loading always starts from `options.url`,
  // not from the address currently shown.
  gtk_stack_set_visible_child(GTK_STACK(impl_->stack), GTK_WIDGET(impl_->view));
  webkit_web_view_load_uri(impl_->view, impl_->options.url.c_str());
}

void WebViewWindow::show_notice(const std::string& text, const std::string& button,
                                std::function<void()> on_press) {
  if (impl_->window == nullptr) return;
  gtk_label_set_text(GTK_LABEL(impl_->notice_label), text.c_str());
  gtk_button_set_label(GTK_BUTTON(impl_->notice_button), button.c_str());
  // Replaces any earlier action. `on_notice_button` runs a copy, so the action can safely call
  // this method again.
  impl_->notice_action = std::move(on_press);
  gtk_stack_set_visible_child(GTK_STACK(impl_->stack), impl_->notice);
  gtk_widget_grab_focus(impl_->notice_button);
}

}  // namespace vigil::platform::gui
