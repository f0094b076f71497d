// The credential store on Windows: one generic credential of Windows
// Credential Manager per entry, target name "<entry>.<service>"
// (username.vossmark, password.vossmark), the value as UTF-16 little-endian
// code units without a terminating NUL.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: wincred.h uses its types.
#include <windows.h>

#include <wincred.h>

#include <string>
#include <vector>

#include "credentials/credentials.hpp"

namespace vossmark {
namespace {

// The Comment field of the credentials this program writes; nothing reads it.
constexpr wchar_t kComment[] = L"vossmark credential store 1";

std::wstring wide(std::string_view utf8) {
    const std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::wstring target_name(std::string_view service, std::string_view entry) {
    std::string t(entry);
    t += '.';
    t += service;
    return wide(t);
}

class WindowsCredentialStore : public CredentialStore {
public:
    CredentialResult<std::string> get(std::string_view service, std::string_view entry) override {
        const std::wstring target = target_name(service, entry);
        PCREDENTIALW cred = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred))
            return unexpected(windows_credential_error(static_cast<std::uint32_t>(GetLastError())));
        std::optional<std::string> text;
        if (cred->CredentialBlobSize == 0) text = std::string();
        else text = utf16le_blob_to_utf8(cred->CredentialBlob, cred->CredentialBlobSize);
        CredFree(cred);
        if (!text) return unexpected(CredentialError::bad_encoding());
        return std::move(*text);
    }

    CredentialResult<void> set(std::string_view service, std::string_view entry, std::string_view value) override {
        // The common layer has already refused values above the length limit;
        // check again so that this back end never writes an oversized blob.
        std::vector<unsigned char> blob = utf8_to_utf16le_blob(value);
        if (blob.size() > kMaxCredentialUtf16Units * 2) return unexpected(CredentialError::too_long());

        std::wstring target = target_name(service, entry);
        std::wstring user = wide(entry);
        std::wstring comment = kComment;
        std::wstring alias;

        CREDENTIALW cred{};
        cred.Flags = 0;
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.Comment = comment.data();
        cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
        cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
        cred.Persist = CRED_PERSIST_ENTERPRISE;
        cred.AttributeCount = 0;
        cred.Attributes = nullptr;
        cred.TargetAlias = alias.data();
        cred.UserName = user.data();
        const BOOL ok = CredWriteW(&cred, 0);
        // The blob held the secret: clear it before the buffer is released.
        SecureZeroMemory(blob.data(), blob.size());
        if (!ok) return unexpected(windows_credential_error(static_cast<std::uint32_t>(GetLastError())));
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialStore> platform_credential_store() { return std::make_shared<WindowsCredentialStore>(); }

}  // namespace vossmark

#endif  // _WIN32
