#pragma once
// The page's bridge to the program, injected into the main window's top frame before any page
// script runs. The web UI sees exactly this object:
//
//   window.__VIGIL__ = {
//     invoke(command: string, args?: object): Promise<any>
//         Calls one command by name with a JSON argument object (absent or null: {}).
//         Resolves with the command's JSON answer (null for commands without a result);
//         rejects with the error as a plain string, a short sentence meant for the user
//         (e.g. "Unknown theme", "Command foo not allowed by ACL").
//     listen(event: string, callback: (payload: any) => void): Promise<() => void>
//         Subscribes to a pushed event ("state": the StatusSnapshot). Resolves with the
//         function that unsubscribes this callback.
//     unlisten(event: string, callback): Promise<void>
//         Drops a callback that `listen` registered.
//     startDragging(): Promise<void>
//         Starts moving the window with the pointer; call it from a primary-button mousedown.
//   }
//
// A primary-button press directly on an element carrying the attribute `data-vigil-drag-region`
// starts the move by itself, so a title strip needs no script. (The web UI's own `data-drag-region`
// title bar calls startDragging itself; handling it here too would start two moves.)
// The object's presence is how the UI knows it runs inside the desktop program; in a plain
// browser it is absent and the UI's preview back end answers instead.
//
// Under the hood: `invoke` posts {cmd, args, key} to window.webkit.messageHandlers.vigil, `key`
// being the page key that the shell wrote into this script (the gate drops a message without
// it: a frame or script that did not get the bridge cannot call commands); listen,
// unlisten and startDragging are the commands "plugin:event|listen", "plugin:event|unlisten"
// and "plugin:window|start_dragging", so every call passes the same access gate and the same
// command registry (their bodies: app/shell/commands.hpp).
#include <string>
#include <string_view>

namespace vigil::app {

inline constexpr std::string_view kBridgeMessageHandler = "vigil";

// A new page key: 128 random bits as 32 hexadecimal digits.
std::string new_page_key();

// The script injected at document start, carrying `page_key`.
std::string bridge_script(std::string_view page_key);

// The script that delivers a payload, given as JSON text, to the page's listeners of `event`.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace vigil::app
