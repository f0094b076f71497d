/*
 * Implements the credential layer: the error texts, the UTF-8/UTF-16 conversions and the Windows
 * error mapping that the platform back ends share, the in-memory store, and the read and write
 * path for the two login entries. That path runs from load_credentials and save_credentials
 * through read_credentials and write_credentials down to read_entry and write_entry. These build a
 * CredentialEntry of kCredentialService and call the store. Each layer either adds a prefix to the
 * CredentialError text or turns it into a BrokerError. The user name is always handled before the
 * password, and the first failure ends the sequence.
 */
#include "credentials/credentials.hpp"

#include "text/utf8.hpp"

// Only the standard library here: this file is also compiled for Windows by
// the cross-compile check.

namespace vossmark {

// NoStorageAccess and NoStore produce the same text, so only `kind` tells them apart. TooLong
// prints the limit in bytes: 1280 units × 2 = 2560. The final `return detail` is reached only for
// a kind value outside the enum.
std::string CredentialError::text() const {
    switch (kind) {
        case Kind::NoEntry: return "No matching entry found in secure storage";
        case Kind::NoStorageAccess:
        case Kind::NoStore: return "Couldn't access platform secure storage: " + detail;
        case Kind::PlatformFailure: return "Platform secure storage failure: " + detail;
        case Kind::BadEncoding: return "Data is not UTF-8 encoded";
        case Kind::TooLong:
            return "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                   std::to_string(kMaxCredentialUtf16Units * 2) + " chars";
    }
    return detail;
}

// ---------------------------------------------------------------------------
// Text helpers.

namespace {

std::string broker_text(std::string_view prefix, const CredentialError& e) { return std::string(prefix) + e.text(); }

// A failed read or write of one entry, with whether the store was out of reach.
CredentialsFailure credentials_failure(std::string_view prefix, const CredentialError& e) {
    // store_unreachable is true only for NoStore. A locked keyring (NoStorageAccess), a missing
    // entry or a platform failure all count as a store that answered.
    return {BrokerError::config(broker_text(prefix, e)), e.kind == CredentialError::Kind::NoStore};
}

}  // namespace

// Counts UTF-16 units without building the string. Each code point at or above 0x10000 needs a
// surrogate pair. Example: a one-byte letter followed by a four-byte UTF-8 character counts 1 + 2
// = 3 units.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t i = 0, units = 0;
    while (i < utf8.size()) units += next_code_point(utf8, i) >= 0x10000 ? 2u : 1u;
    return units;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    // The reservation is an upper bound: a code point never yields more UTF-16 units than it takes
    // UTF-8 bytes.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = next_code_point(utf8, i);
        // The code point is split into a surrogate pair. Example: 0x1F600 gives v = 0xF600, so the
        // high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::vector<unsigned char> utf8_to_utf16le_blob(std::string_view utf8) {
    const std::u16string units = utf8_to_utf16(utf8);
    std::vector<unsigned char> blob;
    blob.reserve(units.size() * 2);
    for (char16_t u : units) {
        // The low byte goes first (little-endian), so the unit 0x00E9 becomes the bytes E9 00.
        blob.push_back(static_cast<unsigned char>(u & 0xFF));
        blob.push_back(static_cast<unsigned char>(u >> 8));
    }
    return blob;
}

std::optional<std::string> utf16le_blob_to_utf8(const unsigned char* data, std::size_t size) {
    // Each unit is two bytes, so an odd size cannot be decoded and is rejected before any byte is
    // read.
    if (size % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(size / 2);
    const std::size_t n = size / 2;
    auto unit = [&](std::size_t k) { return static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8)); };
    for (std::size_t k = 0; k < n; ++k) {
        const char16_t u = unit(k);
        // A high surrogate must be followed by a low one. Example: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. A high surrogate in the last unit, or followed by anything
        // else, makes the whole blob absent.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 >= n) return std::nullopt;
            const char16_t low = unit(k + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
            // Skips the low surrogate that was just consumed.
            ++k;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string windows_error_code_text(std::uint32_t code) {
    switch (code) {
        case 87: return "Windows ERROR_INVALID_PARAMETER";
        case 1004: return "Windows ERROR_INVALID_FLAGS";
        case 1312: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
        case 2202: return "Windows ERROR_BAD_USERNAME";
        default: return "Windows error code " + std::to_string(code);
    }
}

CredentialError windows_credential_error(std::uint32_t code) {
    // Only 1312 (no logon session) counts as an unreachable store, which lets callers fall back to
    // the configuration file. Every other code except 1168 becomes a PlatformFailure carrying the
    // code's text.
    if (code == 1168) return CredentialError::no_entry();  // ERROR_NOT_FOUND
    if (code == 1312) return CredentialError::no_store(windows_error_code_text(code));
    return CredentialError::platform_failure(windows_error_code_text(code));
}

// ---------------------------------------------------------------------------
// Stores and entries.

CredentialResult<std::string> MemoryCredentialStore::get(std::string_view service, std::string_view entry) {
    // The store is called from both the main thread and the connection thread, so every access
    // takes the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find({std::string(service), std::string(entry)});
    if (it == entries_.end()) return unexpected(CredentialError::no_entry());
    return it->second;
}

CredentialResult<void> MemoryCredentialStore::set(std::string_view service, std::string_view entry,
                                                  std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates a missing entry or overwrites an existing one, as set() requires.
    entries_[{std::string(service), std::string(entry)}] = std::string(value);
    return {};
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

CredentialEntry::CredentialEntry(std::shared_ptr<CredentialStore> store, std::string service, std::string name)
    : store_(std::move(store)), service_(std::move(service)), name_(std::move(name)) {}

CredentialResult<std::string> CredentialEntry::get_password() const {
    // Without a store there is nothing to ask, so this returns NoStore, which callers treat as
    // unreachable.
    if (!store_) return unexpected(CredentialError::no_store("no credential store"));
    return store_->get(service_, name_);
}

CredentialResult<void> CredentialEntry::set_password(std::string_view value) const {
    // The length is checked before the store, so a value that is too long fails with TooLong even
    // when the store is null.
    if (utf16_length(value) > kMaxCredentialUtf16Units) return unexpected(CredentialError::too_long());
    if (!store_) return unexpected(CredentialError::no_store("no credential store"));
    return store_->set(service_, name_, value);
}

namespace {

CredentialResult<CredentialEntry> entry_in(const std::shared_ptr<CredentialStore>& store, std::string_view name) {
    if (!store) return unexpected(CredentialError::no_store("no credential store"));
    // Only builds the handle; the store is not contacted until get_password or set_password is
    // called.
    return CredentialEntry(store, std::string(kCredentialService), std::string(name));
}

CredentialResult<std::string> read_entry(const std::shared_ptr<CredentialStore>& store, std::string_view name) {
    auto entry = entry_in(store, name);
    if (!entry) return unexpected(std::move(entry).error());
    return entry->get_password();
}

CredentialResult<void> write_entry(const std::shared_ptr<CredentialStore>& store, std::string_view name,
                                   std::string_view value) {
    auto entry = entry_in(store, name);
    if (!entry) return unexpected(std::move(entry).error());
    return entry->set_password(value);
}

}  // namespace

CredentialResult<CredentialEntry> credential_entry(const std::shared_ptr<CredentialStore>& store,
                                                   std::string_view name) {
    return entry_in(store, name);
}

CredentialsResult<std::pair<std::string, std::string>> read_credentials(const std::shared_ptr<CredentialStore>& store) {
    auto username = read_entry(store, kUsernameEntry);
    if (!username) return unexpected(credentials_failure("Failed to load username from keyring: ", username.error()));
    auto password = read_entry(store, kPasswordEntry);
    if (!password) return unexpected(credentials_failure("Failed to load password from keyring: ", password.error()));
    // The password is read only after the user name succeeds, so a user-name failure never reaches
    // the password entry.
    return std::pair<std::string, std::string>(std::move(username).value(), std::move(password).value());
}

BrokerResult<std::pair<std::string, std::string>> load_credentials(const std::shared_ptr<CredentialStore>& store) {
    auto read = read_credentials(store);
    // Keeps the ConfigError and drops the store_unreachable flag.
    if (!read) return unexpected(std::move(read.error().error));
    return std::move(read).value();
}

CredentialsResult<void> write_credentials(const std::shared_ptr<CredentialStore>& store, std::string_view username,
                                          std::string_view password) {
    auto u = write_entry(store, kUsernameEntry, username);
    if (!u) return unexpected(credentials_failure("Failed to save username to keyring: ", u.error()));
    // A failed password write leaves the user name just written in the store; nothing is rolled
    // back.
    auto p = write_entry(store, kPasswordEntry, password);
    if (!p) return unexpected(credentials_failure("Failed to save password to keyring: ", p.error()));
    return {};
}

BrokerResult<void> save_credentials(const std::shared_ptr<CredentialStore>& store, std::string_view username,
                                    std::string_view password) {
    auto written = write_credentials(store, username, password);
    if (!written) return unexpected(std::move(written.error().error));
    return {};
}

}  // namespace vossmark
