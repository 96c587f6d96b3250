#pragma once
// Locks the default collection of the session's Secret Service (GNOME Keyring's "login"), as after a
// login that didn't unlock it. In the tests' own D-Bus sessions no prompt can be shown: GNOME
// Keyring's prompter has no display, so every prompt to unlock it ends as if the user had dismissed
// it. Needs libsecret.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace vigil::test {

inline void lock_default_keyring_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) g_object_unref(service);
  ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_EQ(locked, 1) << (error != nullptr ? error->message : "not locked");
}

}  // namespace vigil::test
