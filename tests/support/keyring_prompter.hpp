#pragma once
// The desktop's keyring prompter, played by the test: GNOME Keyring shows each of its prompts (to
// unlock a collection, among others) through whoever owns "org.gnome.keyring.SystemPrompter" on the
// session bus, which the desktop's prompter (gcr-prompter) does in a real session. In the tests' own
// D-Bus sessions the bus would start that one, which has no display and so ends every prompt as
// dismissed at once; owning the name first, the test decides what becomes of each prompt, and sees it
// come. Needs gio (libsecret's dependencies bring it).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vigil::test {

class KeyringPrompter {
 public:
  enum class Answer {
    refuse,  // every prompt is refused before it shows, as by a prompter that can't show one
    never,   // every prompt is taken and left open: the user never answers it
  };

  explicit KeyringPrompter(Answer answer) : answer_(answer), context_(g_main_context_new()) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (connection_ == nullptr) give_up("no session bus", error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &error);
    if (node == nullptr) give_up("the prompter's interface", error);
    // Its calls come in the context the object is registered in: the prompter's thread's.
    g_main_context_push_thread_default(context_);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/org/gnome/keyring/Prompter",
                                                      node->interfaces[0], &vtable, this, nullptr, &error);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    if (registration_ == 0) give_up("registering the prompter", error);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      while (!stopping_) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
    // Only the first owner of the name gets the keyring's prompts; a name another one holds is a
    // broken test.
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 reply = 0;
    if (owned != nullptr) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    if (reply != 1 /* PRIMARY_OWNER */) give_up("the prompter's name is taken", error);
  }

  ~KeyringPrompter() { stop(); }
  KeyringPrompter(const KeyringPrompter&) = delete;
  KeyringPrompter& operator=(const KeyringPrompter&) = delete;

  // How many prompts the keyring has begun.
  int prompts() {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

  // Waits for the keyring to begin a prompt: false when none came in `deadline`.
  bool wait_for_prompt(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    return prompted_.wait_for(lock, deadline, [this] { return prompts_ > 0; });
  }

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.gnome.keyring.internal.Prompter'>"
      "<method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>"
      "<method name='PerformPrompt'><arg type='o' name='callback' direction='in'/>"
      "<arg type='s' name='type' direction='in'/><arg type='a{sv}' name='properties' direction='in'/>"
      "<arg type='s' name='exchange' direction='in'/></method>"
      "<method name='StopPrompting'><arg type='o' name='callback' direction='in'/></method>"
      "</interface></node>";

  [[noreturn]] void give_up(const std::string& what, GError* error) {
    stop();
    std::string text = what;
    if (error != nullptr) {
      text += ": ";
      text += error->message;
      g_error_free(error);
    }
    throw std::runtime_error(text);
  }

  // A prompt begins with BeginPrompting; the keyring then waits for the prompter to call it back
  // (PromptReady), which this one never does.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<KeyringPrompter*>(data);
    const bool begins = std::string(method) == "BeginPrompting";
    if (begins) {
      std::lock_guard lock(self->mutex_);
      ++self->prompts_;
      self->prompted_.notify_all();
    }
    if (begins && self->answer_ == Answer::refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "no prompt can be shown here");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      g_main_context_wakeup(context_);
      thread_.join();
    }
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    registration_ = 0;
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    if (context_ != nullptr) g_main_context_unref(context_);
    context_ = nullptr;
  }

  const Answer answer_;
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable prompted_;
  int prompts_ = 0;
};

}  // namespace vigil::test
