/*
 * Builds the page-side scripts: a random page key, the bridge that defines window.__VIGIL__ with
 * that key closed over, and the one-line scripts that push an event into it. In the bridge, invoke
 * posts each command with the key and parses the answered text as JSON. listen registers the event
 * with the program before adding the callback locally. deliver calls each callback from a copy of
 * the set, so a callback that unlistens during delivery does not make others be skipped.
 */
#include "app/shell/bridge.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/context/asset_server.hpp"
#include "base/json.hpp"

namespace vigil::app {

std::string new_page_key() {
  // Each random_u64 is written as 16 zero-padded hex digits, giving 32 in all.
  return fmt::format("{:016x}{:016x}", context::random_u64(), context::random_u64());
}

std::string bridge_script(std::string_view page_key) {
  // The script ends early when the vigil handler is missing or the object already exists, so a
  // second injection leaves the frozen, non-writable object in place.
  std::string script = R"JS((() => {
  "use strict";
  const key = @KEY@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vigil;
  if (!channel || window.__VIGIL__) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();

  const invoke = (command, args) =>
    post({ cmd: String(command), args: args == null ? {} : args, key }).then(
      (text) => JSON.parse(text),
      (error) => { throw error instanceof Error ? error.message : String(error); });

  const unlisten = (event, callback) => {
    const set = listeners.get(event);
    if (set) set.delete(callback);
    return invoke("plugin:event|unlisten", { event }).then(() => undefined);
  };

  const listen = (event, callback) =>
    invoke("plugin:event|listen", { event }).then(() => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return () => unlisten(event, callback);
    });

  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of [...set]) {
      try { callback(payload); } catch (error) { console.error(error); }
    }
  };

  const startDragging = () => invoke("plugin:window|start_dragging", {}).then(() => undefined);

  Object.defineProperty(window, "__VIGIL__", {
    value: Object.freeze({ invoke, listen, unlisten, startDragging, __deliver: deliver }),
    enumerable: false, configurable: false, writable: false,
  });

  // A link that would open a new window goes to the default browser instead: a primary click
  // without Meta or Alt, not handled by the page, on a web, mail or phone link whose target (or
  // the document's base target) is "_blank", or with Ctrl or Shift held, becomes a request for a
  // new window, which the program hands to the browser (the page itself may call no opener).
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!link) return;
    const base = document.querySelector("base[target]");
    const target = link.target || (base ? base.target : "");
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    window.open(url.href, "_blank", "noopener");
  });

  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute("data-vigil-drag-region")) return;
    e.preventDefault();
    startDragging().catch(() => {});
  }, true);
})();
)JS";
  // Kept in the closure: no other script of the page can read it off a global.
  const std::string literal = Json(std::string(page_key)).dump(-1, ' ', true, Json::error_handler_t::replace);
  // Replaces the one placeholder (5 characters long) with the key as an ASCII-only JSON string
  // literal.
  script.replace(script.find("@KEY@"), 5, literal);
  return script;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  // Both go in as JSON string literals, parsed in the page: no text of theirs is ever code.
  const std::string event_literal =
      Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace);
  // The payload, already JSON text, is wrapped once more as a string so the page parses it with
  // JSON.parse instead of running it.
  const std::string payload_literal =
      Json(std::string(payload_json)).dump(-1, ' ', false, Json::error_handler_t::replace);
  // Without the bridge object in the page, the script does nothing.
  return "window.__VIGIL__ && window.__VIGIL__.__deliver(" + event_literal + ", JSON.parse(" +
         payload_literal + "));";
}

}  // namespace vigil::app
