#pragma once
// What the tests run by tests/platform/with_cold_keyring.sh do to the session's GNOME Keyring beside
// Vigil: which of the script's two runs this is, items of another program that share the names of
// Vigil's attributes, a collection besides the login one (the default one, if need be), and the unlock
// a user gives a password for (through GNOME Keyring's own interface for that, which needs no
// prompter). Needs libsecret.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vigil::test {

// The script's run: `seed` stores what a test needs in a keyring unlocked with the login password,
// `cold` finds it in a new daemon that nobody unlocked. Neither outside the script.
enum class KeyringPhase { none, seed, cold };

inline KeyringPhase keyring_phase() {
  const char* phase = std::getenv("VIGIL_KEYRING_PHASE");
  if (phase == nullptr) return KeyringPhase::none;
  if (std::string_view(phase) == "seed") return KeyringPhase::seed;
  return std::string_view(phase) == "cold" ? KeyringPhase::cold : KeyringPhase::none;
}

inline std::string login_password() {
  const char* password = std::getenv("VIGIL_KEYRING_PASSWORD");
  return password != nullptr ? password : "";
}

inline constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

// A schema of that name with the two attributes of Vigil's entries.
inline SecretSchema schema_named(const char* name) {
  SecretSchema schema{};
  schema.name = name;
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// Another program's items: the same attribute names as Vigil's, under a schema of its own.
inline const SecretSchema* other_program_schema() {
  static const SecretSchema schema = schema_named("org.example.notes");
  return &schema;
}

// What GError says, freed.
inline std::string error_text(GError* error) {
  if (error == nullptr) return "no reason given";
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// Stores an item in `collection` (a D-Bus path, or SECRET_COLLECTION_DEFAULT) under `schema`.
inline void store_item(const SecretSchema* schema, const char* collection, const std::string& service,
                       const std::string& account, const std::string& secret) {
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(schema, collection, "item", secret.c_str(), nullptr, &error, "service",
                                 service.c_str(), "account", account.c_str(), nullptr);
  ASSERT_TRUE(stored) << error_text(error);
}

inline void store_other_programs_item(const std::string& service, const std::string& account,
                                      const std::string& secret) {
  store_item(other_program_schema(), SECRET_COLLECTION_DEFAULT, service, account, secret);
}

// An entry as Vigil writes it, but in `collection`: one a sign-in of an earlier setup left there.
inline void store_vigil_entry_in(const char* collection, const std::string& service,
                                 const std::string& account, const std::string& secret) {
  const SecretSchema schema = schema_named(service.c_str());
  store_item(&schema, collection, service, account, secret);
}

// The other program's secret for that service and account, as it reads it (none when it is gone).
inline std::optional<std::string> other_programs_secret(const std::string& service,
                                                        const std::string& account) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(other_program_schema(), nullptr, &error, "service",
                                              service.c_str(), "account", account.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << error_text(error);
  if (secret == nullptr) return std::nullopt;
  std::string out = secret;
  secret_password_free(secret);
  return out;
}

// Calls a method of GNOME Keyring's interface for handing it a collection's password directly, with
// `password` as its last argument. It goes in a plain session: the bus is the test's own.
inline GVariant* call_with_password(const char* method, GVariant* first, const std::string& password,
                                    const GVariantType* reply, GError** error) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (bus == nullptr) return nullptr;
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  GVariant* answer = nullptr;
  if (opened != nullptr) {
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", nullptr, &session);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    answer = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                         "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", method,
                                         g_variant_new("(@*@(oayays))", first, secret), reply,
                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
    g_variant_unref(opened);
  } else {
    g_variant_unref(g_variant_ref_sink(first));
  }
  g_object_unref(bus);
  return answer;
}

// A collection of its own, with its own password; answers its D-Bus path.
inline std::string create_collection(const std::string& label, const std::string& password) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string(label.c_str()));
  GError* error = nullptr;
  GVariant* answer = call_with_password("CreateWithMasterPassword", g_variant_builder_end(&properties),
                                        password, G_VARIANT_TYPE("(o)"), &error);
  EXPECT_NE(answer, nullptr) << error_text(error);
  if (answer == nullptr) return {};
  const gchar* path = nullptr;
  g_variant_get(answer, "(&o)", &path);
  std::string out = path;
  g_variant_unref(answer);
  return out;
}

// Makes the collection at `path` the default one, as the user does in the keyring's own window (GNOME
// Keyring keeps that in its files, for the next daemon too).
inline void make_default_collection(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error_text(error);
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                 "org.freedesktop.Secret.Service", "SetAlias",
                                                 g_variant_new("(so)", "default", path.c_str()), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  ASSERT_NE(answer, nullptr) << error_text(error);
  g_variant_unref(answer);
}

// Unlocks the collection at `path` as the user does who types its password into the keyring's prompt.
inline void unlock_collection(const std::string& path, const std::string& password) {
  GError* error = nullptr;
  GVariant* answer = call_with_password("UnlockWithMasterPassword", g_variant_new_object_path(path.c_str()),
                                        password, nullptr, &error);
  ASSERT_NE(answer, nullptr) << error_text(error);
  g_variant_unref(answer);
}

}  // namespace vigil::test
