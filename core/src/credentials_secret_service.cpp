// The credential store on systems without Windows Credential Manager: the
// freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC …) through
// libsecret.
//
// Each entry is one item with the attributes service = "vossmark" and
// account = the entry name ("username" or "password"), labelled like the
// Windows target name ("username.vossmark"). Items are stored in the default
// collection, the user's persistent keyring; storing replaces an item with
// the same attributes, so the service never holds more than the two items.
// Lookups match on the two attributes only (not on the schema name), so an
// item made by another tool with the same attributes is found too.
#ifndef _WIN32

#include <cstring>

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

class SecretServiceStore : public CredentialStore {
public:
    CredentialResult<std::string> get(std::string_view service, std::string_view entry) override {
        const std::string svc(service), account(entry);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(item_schema(), nullptr, &error, "service",
                                                                svc.c_str(), "account", account.c_str(), nullptr);
        if (error) {
            if (value) secret_value_unref(value);
            return unexpected(from_gerror(error));
        }
        if (!value) return unexpected(CredentialError::no_entry());
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::string text(data ? data : "", data ? length : 0);
        secret_value_unref(value);
        if (!is_valid_utf8(text)) return unexpected(CredentialError::bad_encoding());
        return text;
    }

    CredentialResult<void> set(std::string_view service, std::string_view entry, std::string_view value) override {
        const std::string svc(service), account(entry);
        const std::string label = account + "." + svc;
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
