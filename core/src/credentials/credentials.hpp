#pragma once
// The DXtrade login's user name and password in the operating system's
// credential store: two entries, "username" and "password", of the service
// "vossmark". On Windows each entry is a generic credential of Windows
// Credential Manager (target name "<entry>.vossmark"); elsewhere the
// Secret Service (through libsecret) keeps them.
//
// Secrets never go to a log, a diagnostic line or an error text.
//
// This header is free of third-party libraries so that the Windows back end
// can be compiled with a plain cross compiler.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/errors.hpp"
#include "model/result.hpp"

namespace vossmark {

inline constexpr std::string_view kCredentialService = "vossmark";
inline constexpr std::string_view kUsernameEntry = "username";
inline constexpr std::string_view kPasswordEntry = "password";
// The longest value, in UTF-16 code units (2560 bytes in a Windows blob).
inline constexpr std::size_t kMaxCredentialUtf16Units = 1280;

// A failure of the credential-store layer; text() is what the user sees after
// "Failed to load username from keyring: " and the like.
struct CredentialError {
    enum class Kind {
        NoEntry,          // "No matching entry found in secure storage"
        NoStorageAccess,  // "Couldn't access platform secure storage: {detail}"
        // The same text; the store cannot be reached at all (no session bus
        // or no Secret Service on it, a logon without a credential store),
        // where NoStorageAccess is a store that answered (a locked keyring).
        NoStore,
        PlatformFailure,  // "Platform secure storage failure: {detail}"
        BadEncoding,      // "Data is not UTF-8 encoded"
        TooLong,          // "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"
    };
    Kind kind = Kind::PlatformFailure;
    std::string detail;

    static CredentialError no_entry() { return {Kind::NoEntry, {}}; }
    static CredentialError no_storage_access(std::string d) { return {Kind::NoStorageAccess, std::move(d)}; }
    static CredentialError no_store(std::string d) { return {Kind::NoStore, std::move(d)}; }
    static CredentialError platform_failure(std::string d) { return {Kind::PlatformFailure, std::move(d)}; }
    static CredentialError bad_encoding() { return {Kind::BadEncoding, {}}; }
    static CredentialError too_long() { return {Kind::TooLong, {}}; }

    std::string text() const;
    bool operator==(const CredentialError&) const = default;
};

template <class T>
using CredentialResult = Result<T, CredentialError>;

// One back end: reads and writes the text value of one entry of a service.
// Each call is a self-contained request; nothing is cached. get() of an entry
// that does not exist fails with NoEntry; set() creates or replaces it.
// Implementations are called from the main thread and the connection thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual CredentialResult<std::string> get(std::string_view service, std::string_view entry) = 0;
    virtual CredentialResult<void> set(std::string_view service, std::string_view entry, std::string_view value) = 0;
};

// A new handle on the platform's store: Windows Credential Manager on
// Windows, the Secret Service elsewhere. The program makes one for its App
// (AppServices), which passes it to every reader and writer; there is no
// process-wide store.
std::shared_ptr<CredentialStore> platform_credential_store();

// A store that keeps entries in memory, for tests of the code that uses
// credentials.
class MemoryCredentialStore : public CredentialStore {
public:
    CredentialResult<std::string> get(std::string_view service, std::string_view entry) override;
    CredentialResult<void> set(std::string_view service, std::string_view entry, std::string_view value) override;
    std::size_t size() const;

private:
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    mutable std::mutex mutex_;
};

// A handle on one entry of a service.
class CredentialEntry {
public:
    CredentialEntry(std::shared_ptr<CredentialStore> store, std::string service, std::string name);
    const std::string& service() const { return service_; }
    const std::string& name() const { return name_; }
    CredentialResult<std::string> get_password() const;
    // Refuses a value longer than kMaxCredentialUtf16Units UTF-16 code units
    // before any store call.
    CredentialResult<void> set_password(std::string_view value) const;

private:
    std::shared_ptr<CredentialStore> store_;
    std::string service_;
    std::string name_;
};

// An entry handle of the service "vossmark" in `store`; no store access
// happens here. Without a store (nullptr) every call fails with NoStore.
CredentialResult<CredentialEntry> credential_entry(const std::shared_ptr<CredentialStore>& store,
                                                   std::string_view name);

// Reads "username", then "password", from `store`. ConfigError "Failed to
// load username from keyring: {}" / "Failed to load password from keyring: {}".
BrokerResult<std::pair<std::string, std::string>> load_credentials(const std::shared_ptr<CredentialStore>& store);

// Writes "username", then "password", into `store`. ConfigError "Failed to
// save username to keyring: {}" / "Failed to save password to keyring: {}";
// a failed password write leaves the user name just written in place.
BrokerResult<void> save_credentials(const std::shared_ptr<CredentialStore>& store, std::string_view username,
                                    std::string_view password);

// A failed read or write of the two entries: the ConfigError that
// load_credentials or save_credentials gives, and whether the store could not
// be reached at all (CredentialError::Kind::NoStore), as opposed to a store
// that answered (no such entry, a locked keyring, …). Without a store the
// callers keep the credentials in the configuration file instead.
struct CredentialsFailure {
    BrokerError error;
    bool store_unreachable = false;
};
template <class T>
using CredentialsResult = Result<T, CredentialsFailure>;

// load_credentials and save_credentials, telling an unreachable store apart.
CredentialsResult<std::pair<std::string, std::string>> read_credentials(const std::shared_ptr<CredentialStore>& store);
CredentialsResult<void> write_credentials(const std::shared_ptr<CredentialStore>& store, std::string_view username,
                                          std::string_view password);

// Text helpers shared by the back ends (invalid UTF-8 input bytes count and
// encode as U+FFFD).
std::size_t utf16_length(std::string_view utf8);
std::u16string utf8_to_utf16(std::string_view utf8);
// UTF-16 little-endian bytes without a terminating NUL.
std::vector<unsigned char> utf8_to_utf16le_blob(std::string_view utf8);
// Absent for an odd byte count or invalid UTF-16 (an unpaired surrogate).
std::optional<std::string> utf16le_blob_to_utf8(const unsigned char* data, std::size_t size);

// Windows Credential Manager's error codes: "Windows ERROR_INVALID_PARAMETER"
// (87) and the like, "Windows error code {}" otherwise; and the layer's error
// for a failed call with that code.
std::string windows_error_code_text(std::uint32_t code);
CredentialError windows_credential_error(std::uint32_t code);

}  // namespace vossmark
