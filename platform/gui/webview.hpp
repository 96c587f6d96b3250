#pragma once
// A GTK window with a WebKitGTK view: the page is served from a custom URI scheme, talks to the
// program through one script-message handler whose answers the page sees as Promises, and gets
// events pushed by evaluating script. Nothing GTK or WebKit leaks into this header; every method
// runs on the main thread unless it says otherwise.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vigil::platform::gui {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A request to the custom scheme, split at the authority: for "vigil://localhost/a?b" the host
// is "localhost" and the target "/a?b" (as sent, still percent-encoded).
struct SchemeRequest {
  std::string host;
  std::string target;
};

struct WebEngineOptions {
  std::string scheme;              // e.g. "vigil"
  std::filesystem::path data_dir;  // persistent website data: local storage survives restarts
  std::filesystem::path cache_dir;
  std::function<SchemeResponse(const SchemeRequest&)> serve;  // must not throw
};

// The web context shared by every window: the scheme handler, its security registration
// (secure, CORS-enabled) and the persistent data store. Create once, before any window, and
// keep it alive longer than every window.
class WebEngine {
 public:
  explicit WebEngine(WebEngineOptions options);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The answer to one script message. Move-only; answer once, from any thread (the answer is
// handed to the main thread). Dropping it unanswered leaves the page's Promise pending.
class ScriptReply {
 public:
  ScriptReply() = default;
  ScriptReply(ScriptReply&&) noexcept;
  ScriptReply& operator=(ScriptReply&&) noexcept;
  ~ScriptReply();

  // Resolves the page's Promise with this JSON text (the page script parses it).
  void resolve(std::string json_text);
  // Rejects the page's Promise with this text.
  void reject(std::string message);

  struct State;
  explicit ScriptReply(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// One message the page posted: its value as JSON text, and the address of the page that was
// loaded in the view when it arrived.
struct ScriptMessage {
  std::string json;
  std::string page_uri;
};

struct RgbaColor {
  std::uint8_t red = 255, green = 255, blue = 255, alpha = 255;
};

enum class WindowTheme { follow_system, light, dark };

// Why the web process that ran a window's page ended.
enum class WebProcessEnd { crashed, exceeded_memory_limit, ended_by_request };

struct WindowOptions {
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool resizable = true;
  RgbaColor background;
  std::string url;              // the first page
  std::string init_script;      // injected into the top frame at document start
  std::string message_handler;  // the page posts to window.webkit.messageHandlers[<this>]
  bool devtools = false;
  // Every callback runs on the main thread and must not throw.
  std::function<void(ScriptMessage, ScriptReply)> on_message;
  std::function<bool(std::string_view uri)> allow_navigation;  // false: the navigation is refused
  std::function<void()> on_destroyed;                          // the user closed the window
  // The page asked for a new window (a "_blank" link, window.open) at this address; no window
  // is ever opened.
  std::function<void(std::string_view uri)> on_new_window;
  // The web process that ran the page ended: the window keeps the page's last picture and
  // answers no input until `reload` or `show_notice`.
  std::function<void(WebProcessEnd why)> on_web_process_ended;
};

class WebViewWindow {
 public:
  // Builds the window hidden; `show` or `present` makes it visible.
  WebViewWindow(WebEngine& engine, WindowOptions options);
  ~WebViewWindow();
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  // False once the user closed the window; every other method then does nothing.
  bool alive() const;
  void show();
  void unminimize();
  void focus();  // raises the window and gives it the keyboard focus
  void set_theme(WindowTheme theme);
  // Runs script in the page's main world; the result is dropped.
  void evaluate(const std::string& script);
  // Starts moving the window with the pointer, from the last button press inside the page.
  void begin_move_drag();
  std::string current_uri() const;
  // Loads the first page again, in a new web process when the last one ended, and puts the
  // page back in place of a notice. The page's session storage is kept, as a browser tab keeps
  // it; only a new window starts without.
  void reload();
  // Shows `text` in place of the page, with one button labelled `button` that calls `on_press`
  // (on the main thread; it must not throw). The page stays hidden until `reload`.
  void show_notice(const std::string& text, const std::string& button, std::function<void()> on_press);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vigil::platform::gui
