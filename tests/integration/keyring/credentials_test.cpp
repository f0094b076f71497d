// The credential store against a real Secret Service (gnome-keyring in a
// private D-Bus session, started by this folder's launcher).

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "credentials/credentials.hpp"
#include "locked_keyring.hpp"
#include "support/test_child.hpp"

namespace vossmark {
namespace {

// Builds a schema once, on first call, that matches items on their "service" and "account"
// attributes whatever schema name they were stored under. The clears and raw stores below
// therefore reach items written by any tool.
const SecretSchema* attribute_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s;
        // Zeroing leaves every unused attribute slot with a null name, which libsecret takes as
        // the end of the list, so only the two attributes set below count.
        std::memset(&s, 0, sizeof s);
        s.name = "org.example.Other";  // another tool's schema: matched on attributes only
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Every item of the service "vossmark", as (account attribute, label), asked
// of the Secret Service over D-Bus directly.
std::vector<std::pair<std::string, std::string>> service_items() {
    // Returns an empty list when the bus or the search fails. The failed expectation has already
    // marked the test, so a later comparison with the expected items fails too rather than passing
    // silently.
    std::vector<std::pair<std::string, std::string>> out;
    GError* error = nullptr;
    // The process's shared session-bus connection; the reference taken here is dropped on every
    // return path.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(bus, nullptr) << (error ? error->message : "");
    if (!bus) {
        g_clear_error(&error);
        return out;
    }
    // Each D-Bus call records a non-fatal failure and returns null on error, then clears the
    // shared error so the next call starts with none. Callers skip a step whose reply is null.
    auto call = [&](const char* path, const char* interface, const char* method, GVariant* args,
                    const GVariantType* reply_type) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, args,
                                                      reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        EXPECT_NE(reply, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        return reply;
    };

    GVariantBuilder attrs;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attrs, "{ss}", "service", "vossmark");
    // Searching on the service attribute alone finds every item of the service whatever its other
    // attributes. The reply holds two path arrays, unlocked items first and locked items second.
    GVariant* found = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                           g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"));
    if (!found) {
        g_object_unref(bus);
        return out;
    }
    for (int which = 0; which < 2; ++which) {  // unlocked, then locked items
        GVariant* paths = g_variant_get_child_value(found, static_cast<gsize>(which));
        GVariantIter it;
        g_variant_iter_init(&it, paths);
        const gchar* path = nullptr;
        // "&o" borrows each path from the reply, so the paths must be read before the child array
        // is released below.
        while (g_variant_iter_next(&it, "&o", &path)) {
            std::string account, label;
            // Properties.Get wraps the value in a variant, so each reply is unwrapped twice: first
            // the tuple, then the inner variant.
            if (GVariant* v = call(path, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"),
                                   G_VARIANT_TYPE("(v)"))) {
                GVariant* inner = nullptr;
                g_variant_get(v, "(v)", &inner);
                label = g_variant_get_string(inner, nullptr);
                g_variant_unref(inner);
                g_variant_unref(v);
            }
            if (GVariant* v = call(path, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                                   G_VARIANT_TYPE("(v)"))) {
                GVariant* inner = nullptr;
                g_variant_get(v, "(v)", &inner);
                const gchar* value = nullptr;
                // An item without an "account" attribute still gets a row, with an empty account.
                if (g_variant_lookup(inner, "account", "&s", &value)) account = value;
                g_variant_unref(inner);
                g_variant_unref(v);
            }
            // One row per item found, even when both property reads failed, so stray items still
            // change the count.
            out.emplace_back(account, label);
        }
        g_variant_unref(paths);
    }
    g_variant_unref(found);
    g_object_unref(bus);
    // Sorting makes the result independent of the order the service returns items in, e.g.
    // ("password", …) before ("username", …).
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each fixture test an empty starting point by removing every item whose service is
// "vossmark", under any schema.
void clear_service() {
    GError* error = nullptr;
    secret_password_clear_sync(attribute_schema(), nullptr, &error, "service", "vossmark", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

// Stores raw bytes as an entry's value, as a foreign tool might.
void store_raw(const char* account, const std::string& bytes) {
    // Stored as binary so the bytes reach the keyring unchecked. This is how the encoding test
    // plants a value that is not UTF-8.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(attribute_schema(), SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                      "service", "vossmark", "account", account, nullptr);
    secret_value_unref(value);
    ASSERT_EQ(error, nullptr) << error->message;
}

// The store under test: the Secret Service of the test session.
std::shared_ptr<CredentialStore> secret_service() { return platform_credential_store(); }

// Builds the long test values, e.g. repeat(emoji, 640) is 2560 bytes and 1280 UTF-16 units.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

class SecretServiceCredentials : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixture tests skip before touching the keyring when the child-process variable is set,
        // so a child run never clears the test session's items.
        if (std::getenv("VOSSMARK_KEYRING_CHILD")) GTEST_SKIP() << "child process of the unreachable-store test";
        clear_service();
    }
};

TEST_F(SecretServiceCredentials, EmptyStoreFailsOnTheUserName) {
    // The failure names the username, so it is looked up before the password.
    auto r = load_credentials(secret_service());
    ASSERT_FALSE(r);
    EXPECT_EQ(display_broker_error(r.error()),
              "config error: Failed to load username from keyring: No matching entry found in secure storage");
}

TEST_F(SecretServiceCredentials, UserNameWithoutPasswordFailsOnThePassword) {
    // Only the username item exists, so loading gets past the username and fails on the password.
    auto entry = credential_entry(secret_service(), "username");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set_password("trader"));
    auto r = load_credentials(secret_service());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to load password from keyring: No matching entry found in secure storage");
}

TEST_F(SecretServiceCredentials, ValuesRoundTrip) {
    // The key emoji is four UTF-8 bytes but two UTF-16 units, so length limits counted in UTF-16
    // differ from byte counts.
    const std::string emoji = "\xF0\x9F\x94\x91";  // U+1F511, two UTF-16 units
    struct Case {
        const char* name;
        std::string username, password;
    };
    const Case cases[] = {
        {"plain", "trader", "s3cret pass"},
        {"empty values", "", ""},
        {"non-ASCII", "zo\xC3\xAB", "\xD0\xBF\xD0\xB0\xD1\x80" + emoji},
        {"1280 UTF-16 units", repeat("u", 1280), repeat(emoji, 640)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(save_credentials(secret_service(), c.username, c.password));
        auto r = load_credentials(secret_service());
        ASSERT_TRUE(r) << display_broker_error(r.error());
        EXPECT_EQ(r->first, c.username);
        EXPECT_EQ(r->second, c.password);
    }
}

TEST_F(SecretServiceCredentials, SavingTwiceReplacesTheTwoItems) {
    ASSERT_TRUE(save_credentials(secret_service(), "first", "one"));
    ASSERT_TRUE(save_credentials(secret_service(), "second", "two"));
    auto r = load_credentials(secret_service());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, "second");
    EXPECT_EQ(r->second, "two");
    const std::vector<std::pair<std::string, std::string>> expected = {{"password", "password.vossmark"},
                                                                       {"username", "username.vossmark"}};
    // Exactly two items remain after two saves, with the labels "<entry>.vossmark", so a save
    // replaces items instead of adding them.
    EXPECT_EQ(service_items(), expected);
}

TEST_F(SecretServiceCredentials, OverlongPasswordIsRefusedAndTheUserNameStays) {
    ASSERT_TRUE(save_credentials(secret_service(), "old", "old-pass"));
    // 640 emoji plus "x" is 1281 UTF-16 units, one unit over what is accepted.
    auto r = save_credentials(secret_service(), "new", repeat("\xF0\x9F\x94\x91", 640) + "x");  // 1281 units
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Failed to save password to keyring: Attribute 'password encoded as UTF-16' is longer than platform "
              "limit of 2560 chars");
    // The username was written before the password was refused, so the store now pairs the new
    // username with the old password.
    auto now = load_credentials(secret_service());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->first, "new");
    EXPECT_EQ(now->second, "old-pass");
}

TEST_F(SecretServiceCredentials, ForeignItemThatIsNotUtf8IsAnEncodingFailure) {
    // The length argument keeps the embedded zero byte; 0xFF can never occur in UTF-8.
    store_raw("username", std::string("\xFF\xFE\x00\x41", 4));
    auto r = load_credentials(secret_service());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to load username from keyring: Data is not UTF-8 encoded");
}

TEST_F(SecretServiceCredentials, LockedKeyringIsNoAccessNotAMissingEntry) {
    ASSERT_TRUE(save_credentials(secret_service(), "trader", "s3cret"));
    {
        // The keyring stays locked only inside this scope.
        LockedKeyring locked;
        auto load = load_credentials(secret_service());
        ASSERT_FALSE(load);
        EXPECT_EQ(load.error().message,
                  "Failed to load username from keyring: Couldn't access platform secure storage: the keyring "
                  "that holds the entry is locked");

        auto save = save_credentials(secret_service(), "other", "pass");
        ASSERT_FALSE(save);
        const std::string prefix = "Failed to save username to keyring: Couldn't access platform secure storage: ";
        // Only the fixed prefix is compared; the service's own wording follows it.
        EXPECT_EQ(save.error().message.substr(0, prefix.size()), prefix) << save.error().message;

        // A locked keyring is a store that answered: the credentials do not
        // fall back to the configuration file.
        auto read = read_credentials(platform_credential_store());
        ASSERT_FALSE(read);
        // False here marks a store that answered but refused, as opposed to the unreachable bus in
        // the child test, where it is true.
        EXPECT_FALSE(read.error().store_unreachable);
        auto written = write_credentials(platform_credential_store(), "other", "pass");
        ASSERT_FALSE(written);
        EXPECT_FALSE(written.error().store_unreachable);
    }
    // Unlocked again, the entries are as they were before the refused save.
    auto load = load_credentials(secret_service());
    ASSERT_TRUE(load) << load.error().message;
    EXPECT_EQ(load->first, "trader");
    EXPECT_EQ(load->second, "s3cret");
}

// Items of the service and entry that other tools left, with attributes of
// their own, must not hide what a save stores.
TEST_F(SecretServiceCredentials, SaveReplacesEveryMatchingItem) {
    // A second foreign schema with an extra "origin" attribute. Its items still match on service
    // and account, so a plain attribute lookup could find them.
    const SecretSchema* extra = [] {
        static SecretSchema s = [] {
            SecretSchema x;
            std::memset(&x, 0, sizeof x);
            x.name = "org.freedesktop.Secret.Generic";
            x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
            x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
            x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
            x.attributes[2] = {"origin", SECRET_SCHEMA_ATTRIBUTE_STRING};
            return x;
        }();
        return &s;
    }();
    // Each entry gets two foreign items: one carrying "origin" and one raw item under the
    // attribute-only schema.
    for (const char* entry : {"username", "password"}) {
        const std::string old = std::string("old ") + entry;
        GError* error = nullptr;
        secret_password_store_sync(extra, SECRET_COLLECTION_DEFAULT, "left by another tool", old.c_str(), nullptr,
                                   &error, "service", "vossmark", "account", entry, "origin", "other-tool", nullptr);
        ASSERT_EQ(error, nullptr) << error->message;
        store_raw(entry, old);  // another tool's schema
    }
    ASSERT_TRUE(save_credentials(secret_service(), "new user", "new password"));
    auto r = load_credentials(secret_service());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->first, "new user");
    EXPECT_EQ(r->second, "new password");
    const std::vector<std::pair<std::string, std::string>> expected = {{"password", "password.vossmark"},
                                                                       {"username", "username.vossmark"}};
    // Only the two items of the save are left, so every matching foreign item was replaced.
    EXPECT_EQ(service_items(), expected);
}

// A session bus that cannot be reached. GLib keeps one bus connection per
// process, so this runs in a child process (this program again, filtered to
// the one test) whose D-Bus address points nowhere.
TEST(UnreachableSecretService, EveryCallReportsNoAccess) {
    // This branch runs only in the child process. Its assertions decide the child's exit status,
    // which the parent checks.
    if (vossmark_test::in_test_child()) {
        auto load = load_credentials(secret_service());
        ASSERT_FALSE(load);
        const std::string prefix = "Failed to load username from keyring: Couldn't access platform secure storage: ";
        EXPECT_EQ(load.error().message.substr(0, prefix.size()), prefix) << load.error().message;
        // Something must follow the prefix: the reason the bus could not be reached.
        EXPECT_GT(load.error().message.size(), prefix.size());

        auto save = save_credentials(secret_service(), "u", "p");
        ASSERT_FALSE(save);
        const std::string save_prefix = "Failed to save username to keyring: Couldn't access platform secure storage: ";
        EXPECT_EQ(save.error().message.substr(0, save_prefix.size()), save_prefix) << save.error().message;

        // No bus at all: no credential store on this machine.
        auto read = read_credentials(platform_credential_store());
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().store_unreachable) << read.error().error.message;
        auto written = write_credentials(platform_credential_store(), "u", "p");
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().store_unreachable) << written.error().error.message;
        return;
    }

    // Nothing ever listens at this socket path, so every D-Bus connection in the child fails.
    const std::string dead_socket = std::string(::testing::TempDir()) + "vossmark-no-bus";
    EXPECT_EQ(vossmark_test::run_test_in_child({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dead_socket}}), 0)
        << "the child's assertions failed (see its output above)";
}

}  // namespace
}  // namespace vossmark
