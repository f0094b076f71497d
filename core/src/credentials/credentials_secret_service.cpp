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
#include <memory>
#include <string>
#include <utility>

#include <libsecret/secret.h>

#include "credentials/credentials.hpp"
#include "text/utf8.hpp"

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

// ---- owners of the GLib objects: each is released once, on every path ----

// The error a libsecret call reports through its GError** argument.
class CallError {
public:
    CallError() = default;
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    ~CallError() {
        if (error_) g_error_free(error_);
    }
    GError** out() { return &error_; }
    const GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

// A list that holds a reference to each of its objects.
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Secret = std::unique_ptr<SecretValue, SecretValueUnref>;

// A failed libsecret call. No store at all (no session bus, nothing that
// owns or could start the Secret Service's name on it) is NoStore: the
// caller then keeps the credentials elsewhere. A service that is there but
// cannot be used now (a locked keyring, no default keyring that could be
// used or created, access refused, no answer in time) is "Couldn't access
// platform secure storage" too, but not NoStore. Anything else is a
// platform failure. The GError message never holds the secret.
CredentialError from_gerror(const GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    enum class Access { Fails, NoStore, NoAccess };
    Access access = Access::Fails;
    if (error) {
        if (error->domain == G_IO_ERROR) {
            access = Access::NoStore;  // connecting to the bus failed
        } else if (error->domain == G_DBUS_ERROR) {
            switch (error->code) {
                case G_DBUS_ERROR_SERVICE_UNKNOWN:
                case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
                case G_DBUS_ERROR_NO_SERVER:
                case G_DBUS_ERROR_DISCONNECTED:
                case G_DBUS_ERROR_AUTH_FAILED:
                case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
                case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
                case G_DBUS_ERROR_SPAWN_FAILED:
                case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
                case G_DBUS_ERROR_SPAWN_NO_MEMORY: access = Access::NoStore; break;
                case G_DBUS_ERROR_ACCESS_DENIED:
                case G_DBUS_ERROR_TIMEOUT:
                case G_DBUS_ERROR_TIMED_OUT:
                // No default keyring, and none could be made (gnome-keyring
                // answers calls on a missing collection with UnknownMethod).
                case G_DBUS_ERROR_UNKNOWN_OBJECT:
                case G_DBUS_ERROR_UNKNOWN_METHOD: access = Access::NoAccess; break;
                default: break;
            }
        } else if (error->domain == SECRET_ERROR) {
            if (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT)
                access = Access::NoAccess;
        }
    }
    switch (access) {
        case Access::NoStore: return CredentialError::no_store(std::move(message));
        case Access::NoAccess: return CredentialError::no_storage_access(std::move(message));
        case Access::Fails: break;
    }
    return CredentialError::platform_failure(std::move(message));
}

// The items of one entry, split into unlocked ones (secrets loaded) and
// locked ones.
struct Found {
    ObjectList unlocked;
    ObjectList locked;
};

CredentialResult<Found> search(const std::string& service, const std::string& account) {
    const HashTable attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    CallError error;
    ObjectList items(secret_service_search_sync(
        nullptr, item_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, error.out()));
    if (error) return unexpected(from_gerror(error.get()));
    Found found;
    for (GList* i = items.get(); i; i = i->next) {
        ObjectList& list = secret_item_get_locked(SECRET_ITEM(i->data)) ? found.locked : found.unlocked;
        list.reset(g_list_append(list.release(), i->data));
    }
    g_list_free(items.release());  // the items now belong to the two lists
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
            CallError error;
            const gint unlocked = secret_service_unlock_sync(nullptr, found->locked.get(), nullptr, nullptr,
                                                             error.out());
            if (error) return unexpected(from_gerror(error.get()));
            if (unlocked > 0) found = search(svc, account);
            if (!found) return unexpected(std::move(found).error());
        }
        if (!found->unlocked) {
            if (found->locked)
                return unexpected(CredentialError::no_storage_access("the keyring that holds the entry is locked"));
            return unexpected(CredentialError::no_entry());
        }
        std::string text;
        {
            const Secret value(secret_item_get_secret(SECRET_ITEM(found->unlocked->data)));
            if (!value) return unexpected(CredentialError::platform_failure("the item's secret could not be read"));
            gsize length = 0;
            const gchar* data = secret_value_get(value.get(), &length);
            text.assign(data ? data : "", data ? length : 0);
        }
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
            CallError error;
            secret_password_clear_sync(item_schema(), nullptr, error.out(), "service", svc.c_str(), "account",
                                       account.c_str(), nullptr);
            if (error) return unexpected(from_gerror(error.get()));
        }
        const Secret secret(
            secret_value_new(value.data() ? value.data() : "", static_cast<gssize>(value.size()), "text/plain"));
        CallError error;
        const gboolean ok = secret_password_store_binary_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                              secret.get(), nullptr, error.out(), "service",
                                                              svc.c_str(), "account", account.c_str(), nullptr);
        if (!ok || error) {
            if (!error) return unexpected(CredentialError::platform_failure("the item could not be stored"));
            return unexpected(from_gerror(error.get()));
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialStore> platform_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace vossmark

#endif  // _WIN32
