// The credential store on systems without Windows Credential Manager: the
// freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC …) through
// libsecret.
//
// Each entry is one item with the attributes service = "vossmark" and
// account = the entry name ("username" or "password"), labelled like the
// Windows target name ("username.vossmark"). Items are stored in the default
// collection, the user's persistent keyring. Lookups match on the two
// attributes only (not on the schema name or further attributes), so an item
// made by another tool for the same entry is found too; storing therefore
// first removes every unlocked item that matches, and the service holds no
// more than the two items afterwards. A locked keyring is told apart from a
// missing entry.
#ifndef _WIN32

#include <cstring>
#include <utility>

#include <libsecret/secret.h>

#include "credentials.hpp"
#include "diag.hpp"

namespace vossmark {
namespace {

const SecretSchema* item_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// A failed libsecret call. Not reaching the service at all (no session bus,
// no Secret Service on it, a locked keyring, no default keyring that could be
// used or created) is "Couldn't access platform secure storage"; anything
// else is a platform failure. The GError
// message never holds the secret.
CredentialError from_gerror(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    bool no_access = false;
    if (error) {
        if (error->domain == G_IO_ERROR) {
            no_access = true;  // connecting to the bus failed
        } else if (error->domain == G_DBUS_ERROR) {
            switch (error->code) {
                case G_DBUS_ERROR_SERVICE_UNKNOWN:
                case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
                case G_DBUS_ERROR_NO_SERVER:
                case G_DBUS_ERROR_DISCONNECTED:
                case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
                case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
                case G_DBUS_ERROR_SPAWN_FAILED:
                case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
                case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                case G_DBUS_ERROR_ACCESS_DENIED:
                case G_DBUS_ERROR_AUTH_FAILED:
                case G_DBUS_ERROR_TIMEOUT:
                case G_DBUS_ERROR_TIMED_OUT:
                // No default keyring, and none could be made (gnome-keyring
                // answers calls on a missing collection with UnknownMethod).
                case G_DBUS_ERROR_UNKNOWN_OBJECT:
                case G_DBUS_ERROR_UNKNOWN_METHOD:
                    no_access = true;
                    break;
                default:
                    break;
            }
        } else if (error->domain == SECRET_ERROR) {
            no_access = error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT;
        }
        g_error_free(error);
    }
    return no_access ? CredentialError::no_storage_access(std::move(message))
                     : CredentialError::platform_failure(std::move(message));
}

// The items of one entry, split into unlocked ones (secrets loaded) and
// locked ones. Owns both lists.
struct Found {
    GList* unlocked = nullptr;
    GList* locked = nullptr;
    Found() = default;
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;
    Found(Found&& o) noexcept : unlocked(std::exchange(o.unlocked, nullptr)), locked(std::exchange(o.locked, nullptr)) {}
    Found& operator=(Found&& o) noexcept {
        std::swap(unlocked, o.unlocked);
        std::swap(locked, o.locked);
        return *this;
    }
    ~Found() {
        g_list_free_full(unlocked, g_object_unref);
        g_list_free_full(locked, g_object_unref);
    }
};

CredentialResult<Found> search(const std::string& service, const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(nullptr, item_schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                                             SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return unexpected(from_gerror(error));
    }
    Found found;
    for (GList* i = items; i; i = i->next) {
        if (secret_item_get_locked(SECRET_ITEM(i->data))) found.locked = g_list_append(found.locked, i->data);
        else found.unlocked = g_list_append(found.unlocked, i->data);
    }
    g_list_free(items);  // the items now belong to the two lists
    return found;
}

class SecretServiceStore : public CredentialStore {
public:
    // The first unlocked item of the entry. When only locked items hold it,
    // the Secret Service is asked to unlock them (on a desktop it asks the
    // user); if they stay locked, the store could not be read, which is not
    // the same as an entry that does not exist.
    CredentialResult<std::string> get(std::string_view service, std::string_view entry) override {
        const std::string svc(service), account(entry);
        auto found = search(svc, account);
        if (!found) return unexpected(std::move(found).error());
        if (!found->unlocked && found->locked) {
            GError* error = nullptr;
            const gint unlocked = secret_service_unlock_sync(nullptr, found->locked, nullptr, nullptr, &error);
            if (error) return unexpected(from_gerror(error));
            if (unlocked > 0) found = search(svc, account);
            if (!found) return unexpected(std::move(found).error());
        }
        if (!found->unlocked) {
            if (found->locked)
                return unexpected(CredentialError::no_storage_access("the keyring that holds the entry is locked"));
            return unexpected(CredentialError::no_entry());
        }
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(found->unlocked->data));
        if (!value) return unexpected(CredentialError::platform_failure("the item's secret could not be read"));
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::string text(data ? data : "", data ? length : 0);
        secret_value_unref(value);
        if (!is_valid_utf8(text)) return unexpected(CredentialError::bad_encoding());
        return text;
    }

    // Every unlocked item of the entry goes first, also those that other
    // tools made with attributes of their own: storing replaces only an item
    // with exactly the same attributes, and any other one could be what a
    // later read finds.
    CredentialResult<void> set(std::string_view service, std::string_view entry, std::string_view value) override {
        const std::string svc(service), account(entry);
        const std::string label = account + "." + svc;
        {
            GError* error = nullptr;
            secret_password_clear_sync(item_schema(), nullptr, &error, "service", svc.c_str(), "account",
                                       account.c_str(), nullptr);
            if (error) return unexpected(from_gerror(error));
        }
        SecretValue* secret = secret_value_new(value.data() ? value.data() : "", static_cast<gssize>(value.size()),
                                               "text/plain");
        GError* error = nullptr;
        const gboolean ok = secret_password_store_binary_sync(item_schema(), SECRET_COLLECTION_DEFAULT,
                                                              label.c_str(), secret, nullptr, &error, "service",
                                                              svc.c_str(), "account", account.c_str(), nullptr);
        secret_value_unref(secret);
        if (!ok || error) {
            if (!error) return unexpected(CredentialError::platform_failure("the item could not be stored"));
            return unexpected(from_gerror(error));
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialStore> platform_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace vossmark

#endif  // _WIN32
