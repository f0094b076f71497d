/*
 * Locks the test session's default Secret Service collection for one scope, then unlocks it again.
 * The constructor gets the service, resolves the default alias to a collection and locks that
 * collection. The destructor runs only if the collection was found: it unlocks it through
 * gnome-keyring over the session bus, using the launcher's password, then drops both references.
 * Any failed step is reported as a test failure, and the steps after it are skipped.
 */
#pragma once
// Test support for the credential-store tests against the private Secret
// Service of this folder's launcher: the default collection locked while a
// LockedKeyring lives.

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

namespace vossmark {

// Locks the default collection (the keyring the program stores in) while it
// lives, then unlocks it again with the keyring's password through
// gnome-keyring's own unlock call: there is no prompter in the test session.
class LockedKeyring {
public:
    LockedKeyring() {
        GError* error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        EXPECT_NE(service_, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (!service_) return;
        // Reached only with a service. A null collection_ left here keeps the destructor from
        // unlocking or unreferencing it.
        collection_ = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                       nullptr, &error);
        EXPECT_NE(collection_, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (!collection_) return;
        GList* objects = g_list_append(nullptr, collection_);
        // The lock call returns how many of the listed objects it locked. With one collection in
        // the list, 1 means it was locked.
        EXPECT_EQ(secret_service_lock_sync(service_, objects, nullptr, nullptr, &error), 1)
            << (error ? error->message : "");
        g_clear_error(&error);
        g_list_free(objects);
    }
    ~LockedKeyring() {
        // Unlock runs before the unreference, while collection_ can still supply the object path
        // the call names.
        if (collection_) unlock();
        if (collection_) g_object_unref(collection_);
        if (service_) g_object_unref(service_);
    }

private:
    void unlock() {
        const char* password = std::getenv("VOSSMARK_TEST_KEYRING_PASSWORD");
        // An ASSERT in a void member returns from unlock only, so the destructor still releases
        // both references.
        ASSERT_NE(password, nullptr) << "run through this folder's launcher";
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(bus, nullptr) << error->message;
        GVariant* opened = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
            g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        ASSERT_NE(opened, nullptr) << error->message;
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        // The session path is borrowed from opened ("&o"), so opened is released only after the
        // unlock call has used it.
        g_variant_get(opened, "(v&o)", &output, &session);
        // The secret has empty parameters and, as its value, the password's bytes without the
        // terminator.
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
        GVariant* done = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_)), secret), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        EXPECT_NE(done, nullptr) << error->message;
        g_clear_error(&error);
        if (done) g_variant_unref(done);
        g_variant_unref(output);
        g_variant_unref(opened);
        g_object_unref(bus);
    }

    SecretService* service_ = nullptr;
    SecretCollection* collection_ = nullptr;
};

}  // namespace vossmark
