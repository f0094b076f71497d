// The credential-store layer without a platform store: the order and the
// error texts of load_credentials / save_credentials, the length limit, the
// UTF-16 blob form and the Windows error-code texts.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "credentials/credentials.hpp"

namespace vossmark {
namespace {

// A store that records every call and fails the entries it is told to.
class ScriptedStore : public CredentialStore {
public:
    // Each store call appends "get service/entry" or "set service/entry" here, so tests can check
    // both the order of calls and that nothing after a failure was tried.
    std::vector<std::string> calls;
    std::map<std::string, std::string> values;
    // Keyed by entry name alone, whatever the service; a matching entry makes the call fail with
    // that error before values is looked at.
    std::map<std::string, CredentialError> fail_get, fail_set;

    CredentialResult<std::string> get(std::string_view service, std::string_view entry) override {
        calls.push_back("get " + std::string(service) + "/" + std::string(entry));
        // A scripted failure wins over a stored value, so a case can hold a value and still have
        // the read fail.
        if (auto it = fail_get.find(std::string(entry)); it != fail_get.end()) return unexpected(it->second);
        auto it = values.find(std::string(entry));
        // An entry that is neither scripted to fail nor stored reads as no_entry, which is how the
        // empty-store case gets "No matching entry found in secure storage".
        if (it == values.end()) return unexpected(CredentialError::no_entry());
        return it->second;
    }
    CredentialResult<void> set(std::string_view service, std::string_view entry, std::string_view value) override {
        calls.push_back("set " + std::string(service) + "/" + std::string(entry));
        // A failing set returns before the write, so values keeps what it held; the save test
        // relies on this to see what survived.
        if (auto it = fail_set.find(std::string(entry)); it != fail_set.end()) return unexpected(it->second);
        values[std::string(entry)] = std::string(value);
        return {};
    }
};

// Builds n copies of s; with a multi-byte s the UTF-16 length grows by that string's units for
// each copy.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Credentials, LoadReadsUserNameThenPasswordAndStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        std::map<std::string, CredentialError> fail_get;
        std::string error;  // empty: success
        std::vector<std::string> calls;
    };
    // Each case lists the calls it expects, so stopping at the first failure shows as a shorter
    // list: when the user name read fails, the password is never asked for.
    const Case cases[] = {
        {"both present",
         {{"username", "u"}, {"password", "p"}},
         {},
         "",
         {"get vossmark/username", "get vossmark/password"}},
        {"empty store",
         {},
         {},
         "Failed to load username from keyring: No matching entry found in secure storage",
         {"get vossmark/username"}},
        {"no password",
         {{"username", "u"}},
         {},
         "Failed to load password from keyring: No matching entry found in secure storage",
         {"get vossmark/username", "get vossmark/password"}},
        {"store unreachable",
         {},
         {{"username", CredentialError::no_storage_access("no bus")}},
         "Failed to load username from keyring: Couldn't access platform secure storage: no bus",
         {"get vossmark/username"}},
        {"bad blob",
         {{"username", "u"}},
         {{"password", CredentialError::bad_encoding()}},
         "Failed to load password from keyring: Data is not UTF-8 encoded",
         {"get vossmark/username", "get vossmark/password"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<ScriptedStore>();
        store->values = c.values;
        store->fail_get = c.fail_get;
        // load_credentials puts "Failed to load <entry> from keyring: " before the store error's
        // text and returns it as a config BrokerError, as the expected strings show.
        auto r = load_credentials(store);
        if (c.error.empty()) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->first, "u");
            EXPECT_EQ(r->second, "p");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), BrokerError::config(c.error));
        }
        EXPECT_EQ(store->calls, c.calls);
    }
}

TEST(Credentials, SaveWritesUserNameThenPasswordAndKeepsWhatWasWritten) {
    auto store = std::make_shared<ScriptedStore>();
    store->values = {{"username", "old-u"}, {"password", "old-p"}};

    // First run: the user name write fails, so the password is never written and keeps "old-p".
    store->fail_set = {{"username", CredentialError::platform_failure("Windows ERROR_BAD_USERNAME")}};
    auto r = save_credentials(store, "new-u", "new-p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Failed to save username to keyring: Platform secure storage failure: Windows "
              "ERROR_BAD_USERNAME");
    EXPECT_EQ(store->calls, std::vector<std::string>{"set vossmark/username"});
    EXPECT_EQ(store->values["password"], "old-p");

    // Clearing calls keeps the values from the first run; this time the user name is written, the
    // password write fails, and the new user name stays, so a failed save leaves earlier writes in
    // place.
    store->calls.clear();
    store->fail_set = {{"password", CredentialError::no_storage_access("locked")}};
    r = save_credentials(store, "new-u", "new-p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to save password to keyring: Couldn't access platform secure storage: locked");
    EXPECT_EQ(store->values["username"], "new-u");
    EXPECT_EQ(store->values["password"], "old-p");
}

// A store that cannot be reached at all is told apart from one that
// answered: the callers keep the credentials in the configuration file only
// in the first case.
TEST(Credentials, AnUnreachableStoreIsToldApartFromOneThatAnswered) {
    struct Case {
        const char* name;
        std::optional<CredentialError> fail;  // none: no entry
        bool unreachable;
    };
    // Only the cases built with no_store(...) and windows_credential_error(1312) count as
    // unreachable; a locked store, a missing entry and a platform failure all answered. The 1312
    // text begins like no_storage_access, as the last test shows, so the flag cannot be told from
    // the text.
    const Case cases[] = {
        {"no session bus", CredentialError::no_store("Cannot autolaunch D-Bus without X11 $DISPLAY"), true},
        {"no store for the logon", windows_credential_error(1312), true},
        {"locked keyring", CredentialError::no_storage_access("locked"), false},
        {"no entry", std::nullopt, false},
        {"platform failure", CredentialError::platform_failure("x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<ScriptedStore>();
        // Both maps get the same error, so read and write are checked against one failure; "no
        // entry" leaves them empty, and the empty store then gives no_entry. That case skips the
        // write, since no set would fail.
        if (c.fail) store->fail_get = store->fail_set = {{"username", *c.fail}};
        auto read = read_credentials(store);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().store_unreachable, c.unreachable);
        // read_credentials carries the same BrokerError that load_credentials returns, along with
        // the flag.
        EXPECT_EQ(read.error().error, load_credentials(store).error());
        if (c.fail) {
            auto written = write_credentials(store, "u", "p");
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().store_unreachable, c.unreachable);
            EXPECT_EQ(written.error().error.message, "Failed to save username to keyring: " + c.fail->text());
        }
    }
    // A null store counts as unreachable.
    EXPECT_TRUE(read_credentials(nullptr).error().store_unreachable);
}

TEST(Credentials, ValuesAboveTheLimitAreRefusedBeforeAnyStoreCall) {
    const std::string key = "\xF0\x9F\x94\x91";  // two UTF-16 code units
    struct Case {
        const char* name;
        std::string username, password;
        std::string error;
        std::size_t calls;
    };
    // 640 copies of key make 1280 units, the same as 1280 "a"s, and both pass; one more unit on
    // either value is refused. The 2560 in the message is twice 1280.
    const Case cases[] = {
        {"1280 units each", repeat("a", 1280), repeat(key, 640), "", 2},
        {"user name of 1281 units", repeat("a", 1281), "p",
         "Failed to save username to keyring: Attribute 'password encoded as UTF-16' is longer than platform "
         "limit of 2560 chars",
         0},
        {"password of 1281 units", "u", repeat(key, 640) + "b",
         "Failed to save password to keyring: Attribute 'password encoded as UTF-16' is longer than platform "
         "limit of 2560 chars",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<ScriptedStore>();
        // The call counts show when each check runs: a too-long user name is refused before any
        // call, while a too-long password is refused after the user name was already written, so
        // each value's check comes just before its own set.
        auto r = save_credentials(store, c.username, c.password);
        if (c.error.empty()) EXPECT_TRUE(r);
        else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        }
        EXPECT_EQ(store->calls.size(), c.calls);
    }
}

TEST(Credentials, TheStoreGivenIsTheOneReadAndWritten) {
    auto memory = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(save_credentials(memory, "u", ""));
    ASSERT_TRUE(save_credentials(memory, "u2", "p2"));
    // Two saves leave two entries, so a save replaces the user name and password entries instead
    // of adding new ones; an empty password is accepted.
    EXPECT_EQ(memory->size(), 2u);
    auto r = load_credentials(memory);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::pair<std::string, std::string>("u2", "p2")));
    // credential_entry ties an entry name to the given store under service "vossmark", the same
    // service that appears in the scripted calls.
    auto entry = credential_entry(memory, "password");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->service(), "vossmark");
    EXPECT_EQ(entry->name(), "password");
    auto password = entry->get_password();
    ASSERT_TRUE(password);
    EXPECT_EQ(*password, "p2");

    // No store: every entry fails as a store that cannot be reached.
    auto none = credential_entry(nullptr, "password");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), CredentialError::no_store("no credential store"));
}

TEST(CredentialText, Utf16Blobs) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91";  // A é € U+1F511
    // The existing comment gives 1+1+1+2 = 5 UTF-16 units, so the blob is 10 bytes, two for each
    // unit.
    const std::vector<unsigned char> blob = utf8_to_utf16le_blob(text);
    const std::vector<unsigned char> expected = {0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x11, 0xDD};
    EXPECT_EQ(blob, expected);
    EXPECT_EQ(utf16_length(text), 5u);
    EXPECT_EQ(utf16le_blob_to_utf8(blob.data(), blob.size()), text);
    // Empty text gives an empty blob, and a null pointer with size 0 reads back as an empty
    // string, not as a failure.
    EXPECT_TRUE(utf8_to_utf16le_blob("").empty());
    EXPECT_EQ(utf16le_blob_to_utf8(nullptr, 0), std::string());

    // Three bytes cannot form whole two-byte units, so decoding gives nullopt and does not drop
    // the last byte.
    const unsigned char odd[] = {0x41, 0x00, 0x42};
    EXPECT_EQ(utf16le_blob_to_utf8(odd, sizeof odd), std::nullopt);
    // The two arrays named for unpaired surrogate halves also give nullopt.
    const unsigned char lone_high[] = {0x3D, 0xD8, 0x41, 0x00};
    EXPECT_EQ(utf16le_blob_to_utf8(lone_high, sizeof lone_high), std::nullopt);
    const unsigned char lone_low[] = {0x11, 0xDD};
    EXPECT_EQ(utf16le_blob_to_utf8(lone_low, sizeof lone_low), std::nullopt);
}

TEST(CredentialText, WindowsErrorCodes) {
    struct Case {
        std::uint32_t code;
        std::string text;
    };
    // Each listed code maps to a text under one of three prefixes; 1168 gives the plain no-entry
    // text with no Windows name, and a code with no name, such as 5, falls back to "Windows error
    // code N".
    const Case cases[] = {
        {1168, "No matching entry found in secure storage"},
        {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {5, "Platform secure storage failure: Windows error code 5"},
    };
    // The code is streamed into the failure message so that a mismatch shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(windows_credential_error(c.code).text(), c.text) << c.code;
}

}  // namespace
}  // namespace vossmark
