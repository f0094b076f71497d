// The configuration file: mapping TOML to Config (defaults, the reasons of a
// failed load with their place), the written layout, the default path.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/atomic_file.hpp"
#include "settings/config.hpp"
#include "support/socket_file.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"

namespace vossmark {
namespace {

namespace fs = std::filesystem;
using vossmark_test::read_text_file;

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kPathVariables) {
            const char* v = std::getenv(name);
            saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_env_) set_env(name, value);
    }

    static constexpr const char* kPathVariables[] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
    static void set_env(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    fs::path write(const std::string& text, const std::string& name = "config.toml") {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Loading `text` fails with the ConfigError "Failed to parse <path>: " and
    // `reason`.
    void expect_parse_failure(const std::string& text, const std::string& reason) {
        const auto p = write(text);
        auto r = load_config(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, BrokerError::Kind::ConfigError);
        EXPECT_EQ(r.error().message, "Failed to parse " + p.string() + ": " + reason);
    }

    // Loads a file with two [[hotkeys]] entries, each given by its lines, and
    // expects it refused with `reason` (after "Failed to parse <path>: "), or
    // loaded with both bindings when `reason` is empty.
    void expect_two_hotkeys(const std::string& first, const std::string& second, const std::string& reason) {
        const auto p = write("[broker]\nbase_url = \"u\"\n\n[[hotkeys]]\n" + first + "\n[[hotkeys]]\n" + second);
        auto r = load_config(p);
        if (reason.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->hotkeys.size(), 2u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, BrokerError::Kind::ConfigError);
            // A refused hotkey is no parse error: the whole text names the file
            // where the case says {path}.
            std::string expected = reason;
            if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, p.string());
            else expected = "Failed to parse " + p.string() + ": " + reason;
            EXPECT_EQ(r.error().message, expected);
        }
    }

    vossmark_test::TempDir dir_{"config"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
};

// --- Loading: failures --------------------------------------------------------

TEST_F(ConfigFiles, MappingFailuresNameTheReasonAndPlace) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // after "Failed to parse <path>: "
    };
    const Case cases[] = {
        {"empty file", "", "TOML parse error at line 1, column 1: missing field `broker`"},
        {"no broker table", "[tui]\nrefresh_ms = 50\n", "TOML parse error at line 1, column 1: missing field `broker`"},
        {"broker without base_url", "theme = \"x\"\n\n[broker]\nbroker_type = \"ibkr\"\n",
         "TOML parse error at line 3, column 1: missing field `base_url`"},
        {"broker type in capitals", "[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n",
         "TOML parse error at line 3, column 15: unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
        {"client id beyond i32", "[broker]\nbase_url = \"u\"\nclient_id = 3000000000\n",
         "TOML parse error at line 3, column 13: invalid value: integer `3000000000`, expected i32"},
        {"negative refresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
         "TOML parse error at line 4, column 14: invalid value: integer `-1`, expected u64"},
        {"fractional refresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 1.5\n",
         "TOML parse error at line 4, column 14: invalid type: floating point `1.5`, expected u64"},
        {"hotkey without action", "[broker]\nbase_url = \"u\"\n\n[[hotkeys]]\nkey = \"a\"\n",
         "TOML parse error at line 4, column 1: missing field `action`"},
        {"hotkey without key", "hotkeys = [{action = \"limit_buy\"}]\n[broker]\nbase_url = \"u\"\n",
         "TOML parse error at line 1, column 12: missing field `key`"},
        {"number as text", "[broker]\nbase_url = 5\n",
         "TOML parse error at line 2, column 12: invalid type: integer `5`, expected a string"},
        {"text as boolean", "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
         "TOML parse error at line 4, column 14: invalid type: string \"yes\", expected a boolean"},
        {"broker not a table", "broker = \"x\"\n",
         "TOML parse error at line 1, column 10: invalid type: string \"x\", expected struct BrokerConfig"},
        {"tui not a table", "tui = 1\n[broker]\nbase_url = \"u\"\n",
         "TOML parse error at line 1, column 7: invalid type: integer `1`, expected struct TuiConfig"},
        {"hotkey entry not a table", "hotkeys = [1]\n[broker]\nbase_url = \"u\"\n",
         "TOML parse error at line 1, column 12: invalid type: integer `1`, expected struct HotkeyBinding"},
        {"quantity as text", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"a\"\naction = \"b\"\nquantity = \"2\"\n",
         "TOML parse error at line 6, column 12: invalid type: string \"2\", expected f64"},
        {"first fault in the file wins", "[tui]\nrefresh_ms = -3\n[broker]\nbase_url = 1\n",
         "TOML parse error at line 2, column 14: invalid value: integer `-3`, expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_parse_failure(c.text, c.reason);
    }
}

// An error about the user name or the password names the key and what is
// wrong with it, at the value's place, and never shows the value: neither one
// of another type nor one the TOML reader cannot read (whose own messages
// quote what they saw). Each value holds the secret "S3cr3t" or 87654321.
TEST_F(ConfigFiles, CredentialErrorsNameTheKeyNeverTheValue) {
    const std::string unquoted = "must be a text in quotes";
    const std::string unreadable = "is not a readable text in quotes (check its quotes and backslashes)";
    struct Case {
        std::string name;
        std::string text;
        std::string reason;  // after "Failed to parse <path>: "
    };
    struct Value {
        const char* name;
        std::string toml;  // after "<key> = "
        std::string what;  // after "<key> "
    };
    const Value values[] = {
        {"integer", "87654321", unquoted},
        {"integer beyond 64 bits", "876543210987654321098765", unquoted},
        {"digits and letters", "87654321S3cr3t", unquoted},
        {"float", "8765.4321", unquoted},
        {"boolean", "true", unquoted},
        {"date-time", "1987-06-05T04:32:10Z", unquoted},
        {"array", "[\"S3cr3t\"]", unquoted},
        {"array the reader cannot read", "[\"S3cr3t\" \"S3cr3t\"]", unquoted},
        {"inline table", "{ part = \"S3cr3t\" }", unquoted},
        {"inline table the reader cannot read", "{ part = S3cr3t }", unquoted},
        {"without quotes", "S3cr3t", unquoted},
        {"without quotes, with a blank", "S3cr3t and more", unquoted},
        {"unknown escape", "\"S3cr3t\\q\"", unreadable},
        {"no closing quote", "\"S3cr3t", unreadable},
        {"no closing quote, literal", "'S3cr3t", unreadable},
        {"no closing quotes, multi-line", "\"\"\"S3cr3t\nS3cr3t", unreadable},
        {"text after the closing quote", "\"S3cr3t\"S3cr3t", unreadable},
        {"control character", "\"S3cr3t\x01\"", unreadable},
    };
    std::vector<Case> cases;
    for (const std::string key : {"username", "password"}) {
        for (const auto& v : values)
            cases.push_back(
                {key + ", " + v.name, "[broker]\nbase_url = \"u\"\n" + key + " = " + v.toml + "\n",
                 "TOML parse error at line 3, column " + std::to_string(key.size() + 4) + ": " + key + " " + v.what});
    }
    // Other ways of writing the key, and an error whose own reason names only
    // the key.
    cases.push_back({"dotted key", "broker.base_url = \"u\"\nbroker.password = 87654321\n",
                     "TOML parse error at line 2, column 19: password " + unquoted});
    cases.push_back({"quoted key", "[broker]\nbase_url = \"u\"\n\"password\" = S3cr3t\n",
                     "TOML parse error at line 3, column 14: password " + unquoted});
    cases.push_back({"inline broker table", "broker = { base_url = \"u\", password = 876543210987654321098765 }\n",
                     "TOML parse error at line 1, column 39: password " + unquoted});
    cases.push_back({"in a table the program does not read",
                     "[broker]\nbase_url = \"u\"\n[account]\npassword = S3cr3t\n",
                     "TOML parse error at line 4, column 12: password " + unquoted});
    cases.push_back({"given twice", "[broker]\nbase_url = \"u\"\npassword = \"S3cr3t\"\npassword = \"87654321\"\n",
                     "TOML parse error at line 4, column 12: Error while parsing key-value pair: cannot redefine "
                     "existing string 'password'"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_parse_failure(c.text, c.reason);
    }
}

TEST_F(ConfigFiles, TomlSyntaxErrorCarriesItsLineAndColumn) {
    const auto p = write("[broker]\nbase_url = = \"u\"\n");
    auto r = load_config(p);
    ASSERT_FALSE(r);
    const std::string prefix = "Failed to parse " + p.string() + ": TOML parse error at line 2, column ";
    EXPECT_EQ(r.error().message.substr(0, prefix.size()), prefix) << r.error().message;
}

TEST_F(ConfigFiles, FileSystemFailures) {
    const fs::path missing = dir_ / "nope.toml";
    auto r = load_config(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(display_broker_error(r.error()), "config error: Config file not found: " + missing.string() +
                                                   ". Copy config.example.toml to " + missing.string());

    auto empty = load_config("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "Config file not found: . Copy config.example.toml to ");

    const auto bad = write(std::string("[broker]\nbase_url = \"\xC3\x28\"\n"));
    r = load_config(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to read " + bad.string() + ": stream did not contain valid UTF-8");
}

// Only a regular file (or a link to one) is read: a pipe without a writer
// held the start for ever, a device could be read without end. Each is
// refused with what it is, before it is opened.
TEST_F(ConfigFiles, WhatIsNotARegularFileIsRefusedBeforeOpening) {
    const fs::path fifo = dir_ / "pipe.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir_ / "dir.toml";
    fs::create_directories(folder);
    const fs::path link_to_fifo = dir_ / "link-to-pipe.toml";
    fs::create_symlink(fifo, link_to_fifo);
    const fs::path regular = write("[broker]\nbase_url = \"u\"\n");
    const fs::path link_to_file = dir_ / "link.toml";
    fs::create_symlink(regular, link_to_file);
    const fs::path socket = dir_ / "socket.toml";
    const vossmark_test::SocketFile listening(socket);

    struct Case {
        fs::path path;
        std::string reason;  // after "Failed to read <path>: ", empty when the file loads
    };
    const Case cases[] = {
        {fifo, "a named pipe (FIFO), not a regular file"},
        {link_to_fifo, "a named pipe (FIFO), not a regular file"},
        {folder, "a directory, not a regular file"},
        {"/dev/null", "a character device, not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {socket, "a socket, not a regular file"},  // opening it would fail: No such device or address
        {link_to_file, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto pending = std::async(std::launch::async, [&] { return load_config(c.path); });
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Held in the open of the pipe: a writer that comes and goes lets
            // it go, so that the test ends.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            pending.wait();
            FAIL() << "load_config did not return";
        }
        auto r = pending.get();
        if (c.reason.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->broker.base_url, "u");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, BrokerError::Kind::ConfigError);
            EXPECT_EQ(r.error().message, "Failed to read " + c.path.string() + ": " + c.reason);
        }
    }
}

// --- Loading: values and defaults -----------------------------------------------

TEST_F(ConfigFiles, LoadedValuesAndDefaults) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const Config&)> check;
    };
    const Case cases[] = {
        {"only the required key", "[broker]\nbase_url = \"https://dx.example\"\n",
         [](const Config& c) {
             Config expected;
             expected.broker.base_url = "https://dx.example";
             EXPECT_EQ(c, expected);
             EXPECT_EQ(c.hotkeys, default_hotkeys());
             EXPECT_EQ(c.tui.refresh_ms, 100u);
         }},
        {"every key", R"(theme = "dark"
[broker]
broker_type = "ibkr"
base_url = "u"
gateway_address = "10.0.0.1:4001"
client_id = -5
username = "me"
password = "pw"
[account]
id = "U123"
allow_live = true
[tui]
refresh_ms = 10
debug_log = "~/vm.log"
[[hotkeys]]
key = "F1"
action = "limit_sell"
quantity = 2
price_offset = -0.5
)",
         [](const Config& c) {
             EXPECT_EQ(c.theme, "dark");
             EXPECT_EQ(c.broker.broker_type, BrokerType::Ibkr);
             EXPECT_EQ(c.broker.gateway_address, "10.0.0.1:4001");
             EXPECT_EQ(c.broker.client_id, -5);
             EXPECT_EQ(c.broker.username, "me");
             EXPECT_EQ(c.broker.password, "pw");
             EXPECT_EQ(c.account.id, "U123");
             EXPECT_TRUE(c.account.allow_live);
             EXPECT_EQ(c.tui.refresh_ms, 10u);
             EXPECT_EQ(c.tui.debug_log, "~/vm.log");
             ASSERT_EQ(c.hotkeys.size(), 1u);
             EXPECT_EQ(c.hotkeys[0], (HotkeyBinding{"F1", "limit_sell", 2.0, -0.5}));
         }},
        {"capitalised key is unrecognised", "[broker]\nbase_url = \"u\"\nBROKER_TYPE = \"ibkr\"\n",
         [](const Config& c) { EXPECT_EQ(c.broker.broker_type, BrokerType::Dxtrade); }},
        {"empty hotkeys array", "hotkeys = []\n[broker]\nbase_url = \"u\"\n",
         [](const Config& c) { EXPECT_TRUE(c.hotkeys.empty()); }},
        {"inline hotkey tables keep their order",
         "hotkeys = [{key = \"2\", action = \"close_half\"}, {key = \"1\", action = \"limit_buy\"}]\n"
         "[broker]\nbase_url = \"u\"\n",
         [](const Config& c) {
             ASSERT_EQ(c.hotkeys.size(), 2u);
             EXPECT_EQ(c.hotkeys[0].key, "2");
             EXPECT_EQ(c.hotkeys[1].key, "1");
         }},
        {"unrecognised tables and keys",
         "[extra]\nz = 1\n[broker]\nbase_url = \"u\"\nfoo = 2\n[tui]\ncolor = \"red\"\n",
         [](const Config& c) { EXPECT_EQ(c.tui.refresh_ms, 100u); }},
        {"smallest client id and largest refresh",
         "[broker]\nbase_url = \"u\"\nclient_id = -2147483648\n[tui]\nrefresh_ms = 1000\n",
         [](const Config& c) {
             EXPECT_EQ(c.broker.client_id, std::numeric_limits<std::int32_t>::min());
             EXPECT_EQ(c.tui.refresh_ms, 1000u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = load_config(write(c.text));
        ASSERT_TRUE(r) << r.error().message;
        c.check(*r);
    }
}

// --- Saving ----------------------------------------------------------------------

TEST_F(ConfigFiles, WrittenLayout) {
    Config c;
    c.theme = "dark \"blue\"";
    c.hotkeys.clear();
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.base_url = "https://dx.example/";
    c.broker.gateway_address = "127.0.0.1:4002";
    c.broker.client_id = -7;
    c.broker.username = "secret-user";
    c.broker.password = "secret-pass";
    c.account.id = "U1";
    c.account.allow_live = true;
    c.tui.refresh_ms = 250;
    c.tui.debug_log = "C:\\logs\\vm.log";
    const auto p = dir_ / "out.toml";
    ASSERT_TRUE(save_config(c, p));
    EXPECT_EQ(read_text_file(p), R"(hotkeys = []
theme = "dark \"blue\""

[broker]
broker_type = "ibkr"
base_url = "https://dx.example/"
gateway_address = "127.0.0.1:4002"
client_id = -7

[account]
id = "U1"
allow_live = true

[tui]
refresh_ms = 250
debug_log = "C:\\logs\\vm.log"
)");

    Config d;
    d.broker.base_url = "u";
    d.hotkeys = {{"Shift+!", "limit_buy", 1.0, std::nullopt}, {"Alt+1", "limit_sell", 2.0, 0.05}, {"k", "a", {}, {}}};
    ASSERT_TRUE(save_config(d, p));
    EXPECT_EQ(read_text_file(p), R"([broker]
broker_type = "dxtrade"
base_url = "u"

[account]
allow_live = false

[tui]
refresh_ms = 100

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 1.0

[[hotkeys]]
key = "Alt+1"
action = "limit_sell"
quantity = 2.0
price_offset = 0.05

[[hotkeys]]
key = "k"
action = "a"
)");
}

TEST_F(ConfigFiles, HandWrittenFileRoundTrips) {
    const auto p = write(R"(# my settings
theme = "x"
[broker]
base_url = "https://dx.example"   # the server
username = "u"
password = "p"
surprise = true
[tui]
refresh_ms = 50
colour = "red"
[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 2
[unused]
a = 1
)");
    auto first = load_config(p);
    ASSERT_TRUE(first) << first.error().message;
    const auto out = dir_ / "saved.toml";
    ASSERT_TRUE(save_config(*first, out));
    const std::string text = read_text_file(out);
    for (const char* gone : {"#", "username", "password", "surprise", "colour", "unused"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in\n" << text;
    EXPECT_NE(text.find("quantity = 2.0\n"), std::string::npos) << text;

    auto second = load_config(out);
    ASSERT_TRUE(second) << second.error().message;
    Config expected = *first;
    expected.broker.username.reset();
    expected.broker.password.reset();
    EXPECT_EQ(*second, expected);
}

TEST_F(ConfigFiles, UnusualValuesRoundTrip) {
    Config c;
    c.broker.base_url = "quote\" back\\slash\nnew\tline \x01 del\x7F \xC3\xA9\xF0\x9F\x94\x91";
    c.theme = "";
    // Numbers only an order hotkey checks ride on the close actions.
    c.hotkeys = {{"Alt+\"", "close_position", 1e300, -1e-300},
                 {"Ctrl+x", "limit_sell", 123456789.125, 0.1 + 0.2},
                 {"z", "close_half", std::numeric_limits<double>::infinity(), -0.0}};
    c.tui.refresh_ms = 1000;
    c.broker.client_id = std::numeric_limits<std::int32_t>::max();
    const auto p = dir_ / "odd.toml";
    ASSERT_TRUE(save_config(c, p));
    auto back = load_config(p);
    ASSERT_TRUE(back) << back.error().message << "\n" << read_text_file(p);
    EXPECT_EQ(*back, c);
}

TEST_F(ConfigFiles, DefaultHotkeysAreWrittenExplicitly) {
    Config c;
    c.broker.base_url = "u";
    const auto p = dir_ / "defaults.toml";
    ASSERT_TRUE(save_config(c, p));
    const std::string text = read_text_file(p);
    std::size_t tables = 0;
    for (auto at = text.find("[[hotkeys]]"); at != std::string::npos; at = text.find("[[hotkeys]]", at + 1)) ++tables;
    EXPECT_EQ(tables, 6u);
    EXPECT_EQ(text.find("hotkeys = []"), std::string::npos);
    auto back = load_config(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hotkeys, default_hotkeys());
}

TEST_F(ConfigFiles, SaveFailures) {
    Config c;
    c.broker.base_url = "u";

    // A file the next start would refuse is not written: an input wait
    // outside 10 to 1000 ms, and one no TOML integer holds.
    struct Refused {
        std::uint64_t refresh_ms;
        std::string reason;
    };
    const Refused refused[] = {
        {9223372036854775808u, "tui.refresh_ms must be at most 1000 (milliseconds), found 9223372036854775808"},
        {1001, "tui.refresh_ms must be at most 1000 (milliseconds), found 1001"},
        {9, "tui.refresh_ms must be at least 10 (milliseconds), found 9"},
    };
    for (const auto& [refresh_ms, reason] : refused) {
        SCOPED_TRACE(refresh_ms);
        c.tui.refresh_ms = refresh_ms;
        auto r = save_config(c, dir_ / "refused.toml");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Failed to serialize config: " + reason);
        EXPECT_FALSE(fs::exists(dir_ / "refused.toml"));
    }
    c.tui.refresh_ms = 100;

    const auto file = write("x", "plain");
    auto r = save_config(c, file / "sub" / "config.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Failed to create config directory " + (file / "sub").string() + ": ", 0), 0u)
        << r.error().message;

    const auto as_dir = dir_ / "taken";
    fs::create_directories(as_dir);
    r = save_config(c, as_dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to write " + as_dir.string() + ": Is a directory");
}

// The six default bindings, row by row as a trader reads them.
TEST(DefaultHotkeys, AreTheSixDocumentedBindings) {
    const std::vector<HotkeyBinding> expected = {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(default_hotkeys(), expected);
    EXPECT_EQ(Config{}.hotkeys, expected);
}

// The action is read once, at load: the four texts of the file are the four
// actions; any other text, however close, is an action the program does not
// know, kept as it was written by a binding built in code and refused by
// loading.
TEST(HotkeyActions, TheFilesTextsAndTheirKinds) {
    using Kind = HotkeyAction::Kind;
    const std::pair<std::string, Kind> cases[] = {
        {"limit_buy", Kind::LimitBuy},
        {"limit_sell", Kind::LimitSell},
        {"close_half", Kind::CloseHalf},
        {"close_position", Kind::ClosePosition},
        {"LIMIT_BUY", Kind::Unknown},
        {"limit_buy ", Kind::Unknown},
        {"close", Kind::Unknown},
        {"", Kind::Unknown},
        {"t\xC3\xA9l\xC3\xA9port", Kind::Unknown},
    };
    std::string file = "[broker]\nbase_url = \"u\"\n";
    int bound = 0;
    for (const auto& [text, kind] : cases) {
        const HotkeyAction action(text);
        EXPECT_EQ(action.kind(), kind) << text;
        EXPECT_EQ(action.text(), text);
        const std::string binding = "[[hotkeys]]\nkey = \"Alt+" + std::to_string(bound) + "\"\naction = \"" + text +
                                    "\"\n";
        if (kind == Kind::Unknown) {
            auto refused = config_from_text(file + binding, "config.toml");
            ASSERT_FALSE(refused) << text;
            EXPECT_NE(refused.error().message.find(": unknown action \"" + text + "\", expected limit_buy"),
                      std::string::npos)
                << refused.error().message;
        } else {
            file += binding;
            ++bound;
        }
    }
    EXPECT_EQ(HotkeyAction(Kind::CloseHalf), HotkeyAction("close_half"));
    EXPECT_NE(HotkeyAction("x"), HotkeyAction("y"));
    EXPECT_EQ(HotkeyAction().kind(), Kind::Unknown);
    EXPECT_EQ(HotkeyAction().text(), "");

    auto loaded = config_from_text(file, "config.toml");
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->hotkeys.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded->hotkeys[i].action.kind(), cases[i].second) << cases[i].first;
        EXPECT_EQ(loaded->hotkeys[i].action.text(), cases[i].first);
    }
}

// --- Saving: a failed save keeps the old file ---------------------------------------

// The folder's entries other than the given names (a temporary file left behind).
std::vector<std::string> strays(const fs::path& dir, std::initializer_list<std::string> known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

// Writes beyond a few bytes fail with EFBIG while this lives: a full disk
// without needing one (and without the rights a read-only folder would need).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(ConfigFiles, FailedWriteLeavesTheOldFileAsItWas) {
    const std::string old = "# hand-written\n[broker]\nbase_url = \"https://old.example\"\n";
    const auto p = write(old);
    Config c;
    c.broker.base_url = "https://new.example";
    {
        FileSizeLimit limit(16);
        auto r = save_config(c, p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Failed to write " + p.string() + ": File too large");
    }
    EXPECT_EQ(read_text_file(p), old);
    EXPECT_EQ(strays(dir_.path(), {"config.toml"}), std::vector<std::string>{});

    // The same save without the limit replaces the file.
    ASSERT_TRUE(save_config(c, p));
    EXPECT_NE(read_text_file(p).find("https://new.example"), std::string::npos);
    EXPECT_EQ(strays(dir_.path(), {"config.toml"}), std::vector<std::string>{});
}

TEST_F(ConfigFiles, SaveKeepsPermissionBitsAndWritesThroughLinks) {
    Config c;
    c.broker.base_url = "u";

    for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0600}}) {
        SCOPED_TRACE(mode);
        const auto p = write("old", "mode.toml");
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        ASSERT_TRUE(save_config(c, p));
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }

    // A new file gets the usual bits of a new file.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(save_config(c, dir_ / "new.toml"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "new.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);

    // A link (relative, through a second link) stays a link; the file it
    // points to gets the new text. A link to nothing yet creates its target.
    fs::create_directories(dir_ / "real");
    const auto target = write("old", "real/config.toml");
    fs::create_symlink("real/config.toml", dir_ / "first");
    fs::create_symlink("first", dir_ / "link.toml");
    fs::create_symlink(dir_ / "real" / "later.toml", dir_ / "dangling.toml");
    for (const char* link : {"link.toml", "dangling.toml"}) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(save_config(c, dir_ / link));
        EXPECT_TRUE(fs::is_symlink(dir_ / link));
        auto back = load_config(dir_ / link);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, c);
    }
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "later.toml"));
    EXPECT_EQ(strays(dir_ / "real", {"config.toml", "later.toml"}), std::vector<std::string>{});
}

// Sets the process's umask while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

// The old file's permission bits are kept whole whatever the umask would take
// from a new file: here a umask that takes the group's write bit and all of
// the others' bits.
TEST_F(ConfigFiles, SaveKeepsPermissionBitsUnderAStrictUmask) {
    Config c;
    c.broker.base_url = "u";
    const Umask strict(027);
    for (const mode_t mode : {mode_t{0666}, mode_t{0664}, mode_t{0604}, mode_t{0660}, mode_t{0600}}) {
        SCOPED_TRACE(mode);
        const auto p = write("old", "mode.toml");
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        ASSERT_TRUE(save_config(c, p));
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    // A new file takes the umask as any new file does.
    ASSERT_TRUE(save_config(c, dir_ / "new.toml"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "new.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A save whose flush to the disk fails, or whose rename fails, says so with
// the system's text; the old file stays as it was, with its permission bits,
// and no temporary file is left beside it.
TEST_F(ConfigFiles, FailedFlushOrRenameLeavesTheOldFileAsItWas) {
    const std::string old = "# hand-written\n[broker]\nbase_url = \"https://old.example\"\n";
    const std::string text = "[broker]\nbase_url = \"https://new.example\"\n";
    AtomicWriteCalls failing_flush;
    failing_flush.flush = [](int) { return std::make_error_code(std::errc::io_error); };
    AtomicWriteCalls failing_rename;
    failing_rename.rename = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::no_space_on_device);
    };
    struct Case {
        const char* name;
        const AtomicWriteCalls& calls;
        const char* error;
    };
    const Case cases[] = {
        {"flush", failing_flush, "Input/output error"},
        {"rename", failing_rename, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = write(old);
        ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
        auto r = write_file_atomically(p, text, FileAccess::KeepBits, c.calls);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(read_text_file(p), old);
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(strays(dir_.path(), {"config.toml"}), std::vector<std::string>{});
    }
    // The system's own calls replace it.
    const auto p = write(old);
    ASSERT_TRUE(write_file_atomically(p, text));
    EXPECT_EQ(read_text_file(p), text);
    EXPECT_EQ(strays(dir_.path(), {"config.toml"}), std::vector<std::string>{});
}

// Where no credential store exists the user name and password stay in the
// file: written with the rest, and the file readable by its owner only,
// whatever bits it had; a plain save still leaves them out.
TEST_F(ConfigFiles, SaveWithCredentialsWritesThemOwnerOnly) {
    Config c;
    c.broker.base_url = "u";
    c.broker.username = "trader";
    c.broker.password = "p\"w";
    const auto p = write("old", "creds.toml");
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    ASSERT_TRUE(save_config_with_credentials(c, p));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto back = load_config(p);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c);

    ASSERT_TRUE(save_config(c, p));
    back = load_config(p);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_FALSE(back->broker.username || back->broker.password);
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // a plain save keeps the bits
}

// Something that is not a regular file is written in place: never replaced
// by a file, never a temporary file beside it.
TEST_F(ConfigFiles, SaveToDevicesAndPipesWritesInPlace) {
    Config c;
    c.broker.base_url = "u";

    auto r = save_config(c, fs::path("/dev/full"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to write /dev/full: No space left on device");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // The same through a link, as the default path may be: the link stays.
    const auto link = dir_ / "full.toml";
    fs::create_symlink("/dev/full", link);
    r = save_config(c, link);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to write " + link.string() + ": No space left on device");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(strays(dir_.path(), {"full.toml"}), std::vector<std::string>{});
    fs::remove(link);

    // A pipe nobody reads fails at once instead of waiting for a reader. (If
    // the save waits, a reader is opened after a bound so the test ends.)
    const auto fifo = dir_ / "pipe.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pending = std::async(std::launch::async, [&] { return save_config(c, fifo); });
    if (pending.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "the save waits for a reader of the pipe";
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        pending.wait();
        ::close(reader);
    }
    r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to write " + fifo.string() + ": No such device or address");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(strays(dir_.path(), {"pipe.toml"}), std::vector<std::string>{});

    ASSERT_TRUE(save_config(c, fs::path("/dev/null")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(ConfigFiles, SaveCreatesDirectoriesAndDefaultsToAppdata) {
    Config c;
    c.broker.base_url = "u";
    const auto deep = dir_ / "a" / "b" / "config.toml";
    ASSERT_TRUE(save_config(c, deep));
    EXPECT_TRUE(fs::is_regular_file(deep));

    ::setenv("APPDATA", (dir_ / "appdata").c_str(), 1);
    for (const auto& path : {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
        fs::remove_all(dir_ / "appdata");
        ASSERT_TRUE(save_config(c, path));
        auto back = load_config(dir_ / "appdata" / "vossmark" / "config.toml");
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, c);
    }
}

// --- Refused values and shapes -------------------------------------------------------

TEST_F(ConfigFiles, OrderHotkeysRefuseQuantitiesAndOffsetsThatCannotBeSent) {
    struct Case {
        const char* name;
        std::string binding;  // the second [[hotkeys]] table, after its key line
        std::string reason;   // the load's error, the file's path as {path}; empty when the file loads
    };
    const std::string at = "Hotkey 2 at line 11 of {path} refused (key \"2\"): ";
    const std::string must =
        "quantity must be a finite number above zero that the screen shows as it is (at most 8 "
        "decimals, below 1000000000000000), found ";
    const Case cases[] = {
        {"nan quantity", "action = \"limit_buy\"\nquantity = nan\n", at + must + "nan"},
        {"infinite quantity", "action = \"limit_buy\"\nquantity = inf\n", at + must + "inf"},
        {"negative infinite quantity", "action = \"limit_sell\"\nquantity = -inf\n", at + must + "-inf"},
        {"zero quantity", "action = \"limit_sell\"\nquantity = 0\n", at + must + "0"},
        {"negative zero quantity", "action = \"limit_sell\"\nquantity = -0.0\n", at + must + "-0"},
        {"negative quantity", "action = \"limit_buy\"\nquantity = -1\n", at + must + "-1"},
        // Above zero, but shown as another number: the status line would say ×0.
        {"smallest double", "action = \"limit_buy\"\nquantity = 5e-324\n", at + must + "5e-324"},
        {"more decimals than shown", "action = \"limit_sell\"\nquantity = 0.123456789\n", at + must + "0.123456789"},
        {"too large to show", "action = \"limit_buy\"\nquantity = 1e15\n", at + must + "1000000000000000"},
        {"nan offset", "action = \"limit_sell\"\nquantity = 1\nprice_offset = nan\n",
         "Hotkey 2 at line 12 of {path} refused (key \"2\"): price_offset must be a finite number, found nan"},
        {"infinite offset before the action", "price_offset = -inf\naction = \"limit_buy\"\n",
         "Hotkey 2 at line 10 of {path} refused (key \"2\"): price_offset must be a finite number, found -inf"},
        {"good quantity and offset", "action = \"limit_buy\"\nquantity = 1.5\nprice_offset = -0.25\n", ""},
        {"eight decimals", "action = \"limit_buy\"\nquantity = 0.12345678\n", ""},
        {"no quantity means one", "action = \"limit_sell\"\n", ""},
        // close_half sends half the position and close_position closes the
        // whole of it: neither uses the binding's quantity or offset.
        {"close_half ignores both", "action = \"close_half\"\nquantity = nan\nprice_offset = inf\n", ""},
        {"close_position ignores both", "action = \"close_position\"\nquantity = -2\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_two_hotkeys("key = \"1\"\naction = \"limit_buy\"\n", "key = \"2\"\n" + c.binding, c.reason);
    }
}

// A binding that could never run is refused when the file is loaded, named
// by its number (the first is 1), its line and its key, with its own
// reason, and not called a parse error (the file's syntax is fine): a key
// name not read in full, a key the terminal takes for itself in its main
// screen, a key an earlier binding already has, an action the program does
// not know. A Ctrl or Alt letter is free for a hotkey; Ctrl+C is not (it
// quits).
TEST_F(ConfigFiles, HotkeysThatCouldNeverRunAreRefused) {
    struct Case {
        std::string key, action;
        std::string reason;  // the load's error, the file's path as {path}; empty when the file loads
    };
    const std::string own =
        "the terminal's own key: a, b, c, d, j, k, q, r, s and x without Ctrl or Alt, Ctrl+C, the arrows, Tab, "
        "Esc and Enter cannot be hotkeys";
    auto key_at = [](const std::string& key, const std::string& why) {
        return "Hotkey 2 at line 9 of {path} refused (key \"" + key + "\"): " + why;
    };
    const Case cases[] = {
        {"q", "close_half", key_at("q", own)},
        {"x", "close_position", key_at("x", own)},
        {"Shift+x", "close_position",
         key_at("Shift+x", "a terminal sends Shift with a letter as the upper-case letter: write \"Shift+X\"")},
        {"Up", "limit_buy", key_at("Up", own)},
        {"Ctrl+Down", "limit_buy", key_at("Ctrl+Down", own)},
        {"Alt+Left", "limit_buy", key_at("Alt+Left", own)},
        {"Right", "limit_buy", key_at("Right", own)},
        {"Tab", "limit_buy", key_at("Tab", own)},
        {"Esc", "limit_buy", key_at("Esc", own)},
        {"Shift+Enter", "limit_buy", key_at("Shift+Enter", own)},
        {"Ctrl+c", "close_half", key_at("Ctrl+c", own)},
        {"Ctrl+C", "close_half", key_at("Ctrl+C", own)},
        {"Ctrl+i", "close_half",
         key_at("Ctrl+i",
                "the terminal's own key (a terminal sends Ctrl+i as Tab): a, b, c, d, j, k, q, r, s and x "
                "without Ctrl or Alt, Ctrl+C, the arrows, Tab, Esc and Enter cannot be hotkeys")},
        {"Ctrl+m", "close_half",
         key_at("Ctrl+m",
                "the terminal's own key (a terminal sends Ctrl+m as Enter): a, b, c, d, j, k, q, r, s and "
                "x without Ctrl or Alt, Ctrl+C, the arrows, Tab, Esc and Enter cannot be hotkeys")},
        {"Alt+1", "limit_sell", key_at("Alt+1", "bound twice: the same key as hotkey 1 (key \"Alt+1\")")},
        // A terminal sends Shift with a digit, Space or a character typed
        // without Shift as what Shift types: the binding would run on the
        // key pressed without Shift.
        {"Shift+Alt+1", "limit_sell",
         key_at("Shift+Alt+1",
                "a terminal sends Shift+1 as the character it types (\"!\" on a US keyboard): write "
                "\"Shift+Alt+!\", or \"Alt+1\" without Shift")},
        {"Shift+1", "limit_sell",
         key_at("Shift+1",
                "a terminal sends Shift+1 as the character it types (\"!\" on a US keyboard): write \"Shift+!\", "
                "or \"1\" without Shift")},
        {"Shift+5", "limit_sell",
         key_at("Shift+5",
                "a terminal sends Shift+5 as the character it types (\"%\" on a US keyboard): write \"Shift+%\", "
                "or \"5\" without Shift")},
        {"Shift+Space", "limit_sell", key_at("Shift+Space", "a terminal sends Shift+Space as Space: write \"Space\"")},
        {"Alt+Shift+2", "limit_sell",
         key_at("Alt+Shift+2",
                "a terminal sends Shift+2 as the character it types (\"@\" on a US keyboard): write "
                "\"Alt+Shift+@\", or \"Alt+2\" without Shift")},
        {"Ctrl+Shift+a", "limit_sell",
         key_at("Ctrl+Shift+a", "a terminal sends Ctrl+Shift with a key as Ctrl with it: write \"Ctrl+a\"")},
        {"Shift+!", "limit_buy", ""},
        {"Shift+@", "limit_buy", ""},
        {"Shift+F5", "limit_buy", ""},
        {"Alt+Shift+@", "limit_buy", ""},
        {"alt+1", "limit_sell",
         key_at("alt+1", "bound twice: the same key as hotkey 1 (key \"Alt+1\"); a press of Alt+1 matches both")},
        {"Meta+1", "limit_sell", key_at("Meta+1", "unknown modifier \"Meta\"; the modifiers are Shift, Ctrl and Alt")},
        {"", "limit_sell", key_at("", "the key is empty")},
        {"Alt+2", "teleport",
         "Hotkey 2 at line 10 of {path} refused (key \"Alt+2\"): unknown action \"teleport\", expected limit_buy, "
         "limit_sell, close_half or close_position"},
        {"Alt+x", "close_half", ""},
        {"Ctrl+x", "close_position", ""},
        {"Shift+X", "close_position", ""},
        {"Shift+Q", "limit_buy", ""},
        // A terminal sends Ctrl+1 as 1: Ctrl+Alt+1 arrives as Alt+1, and
        // would never run as itself.
        {"Ctrl+Alt+1", "limit_buy",
         key_at("Ctrl+Alt+1",
                "a terminal sends no Ctrl with \"1\"; Ctrl goes with a letter, Space, 2 to 8, @, [, "
                "\\, ], ^, _, / or ?")},
        {"Ctrl+Alt+z", "limit_buy", ""},
        {"Backspace", "limit_buy", ""},
        {"Space", "limit_buy", ""},
        {"F5", "limit_buy", ""},
        {"ALT+2", "limit_buy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        expect_two_hotkeys("key = \"Alt+1\"\naction = \"limit_buy\"\n",
                           "key = \"" + c.key + "\"\naction = \"" + c.action + "\"\n", c.reason);
    }
}

// A key name is read in full, into the key the terminal's key decoding
// reports for the press, or refused with its own reason.
TEST(HotkeyNames, ReadInFullOrRefusedWithTheReason) {
    struct Case {
        std::string text;
        std::string key;  // the key read (hotkey_key_name), or the refusal
    };
    const std::string keys = "a character, Space, Enter, Esc, Tab, Backspace, Up, Down, Left, Right or F1 to F12";
    const Case cases[] = {
        // Modifiers in any case; key names in any case, characters as written.
        {"Alt+1", "Alt+1"},
        {"alt+1", "Alt+1"},
        {"ctrl+ALT+z", "Ctrl+Alt+z"},
        {"Shift+!", "Shift+!"},
        {"Shift+~", "Shift+~"},
        {"Alt+Shift+@", "Alt+Shift+@"},
        {"Shift+F5", "Shift+F5"},
        {"Shift+X", "Shift+X"},
        {"shift+enter", "Shift+Enter"},
        {"space", "Space"},
        {"F1", "F1"},
        {"f12", "F12"},
        {"Ctrl+Shift+F5", "Ctrl+Shift+F5"},
        // What the terminal sends them as.
        {"C", "Shift+C"},
        {"Ctrl+A", "Ctrl+a"},
        {"Ctrl+@", "Ctrl+Space"},
        {"Ctrl+2", "Ctrl+Space"},
        {"Ctrl+?", "Backspace"},
        {"Ctrl+8", "Backspace"},
        {"Ctrl+H", "Backspace"},
        {"Ctrl+Backspace", "Backspace"},
        {"Alt+Ctrl+h", "Alt+Backspace"},
        {"Ctrl+I", "Tab"},
        {"Ctrl+j", "Enter"},
        {"Ctrl+[", "Esc"},
        {"Ctrl+\\", "Ctrl+4"},
        {"Ctrl+^", "Ctrl+6"},
        {"Ctrl+/", "Ctrl+7"},
        // Refused.
        {"", "the key is empty"},
        {"Alt+", "nothing after the last \"+\" (the + key cannot be a hotkey)"},
        {"+", "an empty part before a \"+\""},
        {"Alt++1", "an empty part before a \"+\""},
        {" Alt+1", "\" Alt\" has white space around it"},
        {"Alt+1 ", "\"1 \" has white space around it"},
        {"Alt+ ", "a space is written Space"},
        {"Meta+1", "unknown modifier \"Meta\"; the modifiers are Shift, Ctrl and Alt"},
        {"Option+1", "unknown modifier \"Option\"; the modifiers are Shift, Ctrl and Alt"},
        {"Ctrl-Alt+1",
         "unknown modifier \"Ctrl-Alt\"; the modifiers are Shift, Ctrl and Alt, joined by \"+\" "
         "(Ctrl+Alt+1)"},
        {"Alt-1", "unknown key \"Alt-1\"; a hotkey is " + keys + ", joined to its modifiers by \"+\" (Alt+1)"},
        {"F13", "unknown key \"F13\"; a hotkey is " + keys},
        {"F0", "unknown key \"F0\"; a hotkey is " + keys},
        {"Home", "unknown key \"Home\"; a hotkey is " + keys},
        {"Alt", "the modifier \"Alt\" with no key after it"},
        {"Ctrl+Ctrl+x", "\"Ctrl\" is named twice"},
        {"é", "\"é\" is not an ASCII character; a hotkey is " + keys},
        {"\t", "a control character: name the key (Enter, Tab, Backspace …) or Ctrl with a letter"},
        {"Shift+x", "a terminal sends Shift with a letter as the upper-case letter: write \"Shift+X\""},
        {"Alt+shift+e", "a terminal sends Shift with a letter as the upper-case letter: write \"Alt+shift+E\""},
        {"Ctrl+1",
         "a terminal sends no Ctrl with \"1\"; Ctrl goes with a letter, Space, 2 to 8, @, [, \\, ], ^, _, "
         "/ or ?"},
        // Shift with a key whose character Shift changes arrives as that
        // character, and Shift with Space or Backspace (or with Ctrl) as the
        // key without it: the name says what to write.
        {"Shift+1",
         "a terminal sends Shift+1 as the character it types (\"!\" on a US keyboard): write \"Shift+!\", "
         "or \"1\" without Shift"},
        {"Shift+5",
         "a terminal sends Shift+5 as the character it types (\"%\" on a US keyboard): write \"Shift+%\", "
         "or \"5\" without Shift"},
        {"Alt+Shift+2",
         "a terminal sends Shift+2 as the character it types (\"@\" on a US keyboard): write \"Alt+Shift+@\", or "
         "\"Alt+2\" without Shift"},
        {"shift+/",
         "a terminal sends Shift+/ as the character it types (\"?\" on a US keyboard): write \"shift+?\", "
         "or \"/\" without Shift"},
        {"Shift+`",
         "a terminal sends Shift+` as the character it types (\"~\" on a US keyboard): write \"Shift+~\", "
         "or \"`\" without Shift"},
        {"Shift+=",
         "a terminal sends Shift+= as the character it types (\"+\" on a US keyboard), which cannot be a hotkey: "
         "write \"=\" without Shift"},
        {"Shift+Space", "a terminal sends Shift+Space as Space: write \"Space\""},
        {"Alt+Shift+space", "a terminal sends Shift+Space as Space: write \"Alt+space\""},
        {"Shift+Backspace", "a terminal sends Shift+Backspace as Backspace: write \"Backspace\""},
        {"Ctrl+Shift+a", "a terminal sends Ctrl+Shift with a key as Ctrl with it: write \"Ctrl+a\""},
        {"Shift+Ctrl+2", "a terminal sends Ctrl+Shift with a key as Ctrl with it: write \"Ctrl+2\""},
        {"Ctrl+.",
         "a terminal sends no Ctrl with \".\"; Ctrl goes with a letter, Space, 2 to 8, @, [, \\, ], ^, _, "
         "/ or ?"},
    };
    for (const auto& c : cases) {
        const auto key = read_hotkey_key(c.text);
        EXPECT_EQ(key ? hotkey_key_name(*key) : key.error(), c.key) << '"' << c.text << '"';
    }
}

// Two names a terminal sends as the same bytes are one key, so binding both
// is binding one key twice, whichever is first.
TEST_F(ConfigFiles, KeysATerminalSendsAsTheSameBytesAreOneKey) {
    struct Case {
        std::string first, second;
        std::string press;  // the press both match; empty when both load
    };
    const Case cases[] = {
        {"Ctrl+A", "Ctrl+a", "Ctrl+a"},
        {"Ctrl+Space", "Ctrl+@", "Ctrl+Space"},
        {"Ctrl+2", "Ctrl+Space", "Ctrl+Space"},
        {"Backspace", "Ctrl+?", "Backspace"},
        {"Ctrl+h", "Backspace", "Backspace"},
        {"Ctrl+Backspace", "Backspace", "Backspace"},
        {"Ctrl+]", "Ctrl+5", "Ctrl+5"},
        {"Ctrl+_", "Ctrl+/", "Ctrl+7"},
        {"X", "Shift+X", "Shift+X"},
        {"Alt+Shift+F3", "alt+shift+f3", "Alt+Shift+F3"},
        {"Alt+Shift+F3", "alt+f3", ""},  // a terminal reports Shift with a function key
        {"Shift+!", "!", "!"},
        {"Ctrl+a", "Alt+a", ""},
        {"F1", "F11", ""},
        {"Ctrl+4", "Ctrl+5", ""},
        {"Shift+X", "Shift+Y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        expect_two_hotkeys("key = \"" + c.first + "\"\naction = \"limit_buy\"\n",
                           "key = \"" + c.second + "\"\naction = \"limit_sell\"\n",
                           c.press.empty() ? ""
                                           : "Hotkey 2 at line 9 of {path} refused (key \"" + c.second +
                                                 "\"): bound twice: the same key as hotkey 1 (key \"" + c.first +
                                                 "\"); a press of " + c.press + " matches both");
    }
    // Beside a plain 1, Shift+1 is no second name of it: a terminal never
    // reports a press of 1 with Shift, so Shift+1 is refused on its own.
    expect_two_hotkeys("key = \"1\"\naction = \"limit_buy\"\n", "key = \"Shift+1\"\naction = \"limit_sell\"\n",
                       "Hotkey 2 at line 9 of {path} refused (key \"Shift+1\"): a terminal sends Shift+1 as the "
                       "character it types (\"!\" on a US keyboard): write \"Shift+!\", or \"1\" without Shift");
}

// Values the program cannot run with: an input wait below 10 ms (0 redraws
// without pause and keeps a core busy while nothing happens) or above a
// second (the screen would keep showing what has changed, a connect that
// ended among it, until a key is pressed), and a gateway
// address whose port no TCP connection can use (the configuration dialog's
// own rule, for a file written by hand).
TEST_F(ConfigFiles, ValuesTheProgramCannotUseAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // after "Failed to parse <path>: ", empty when the file loads
    };
    const std::string broker = "[broker]\nbase_url = \"u\"\n";
    const std::string port = "Gateway port must be a number from 1 to 65535";
    const Case cases[] = {
        {"refresh 0", broker + "[tui]\nrefresh_ms = 0\n",
         "TOML parse error at line 4, column 14: tui.refresh_ms must be at least 10 (milliseconds), found 0"},
        {"refresh 9", broker + "[tui]\nrefresh_ms = 9\n",
         "TOML parse error at line 4, column 14: tui.refresh_ms must be at least 10 (milliseconds), found 9"},
        {"refresh 10", broker + "[tui]\nrefresh_ms = 10\n", ""},
        {"refresh 1000", broker + "[tui]\nrefresh_ms = 1000\n", ""},
        {"refresh 1001", broker + "[tui]\nrefresh_ms = 1001\n",
         "TOML parse error at line 4, column 14: tui.refresh_ms must be at most 1000 (milliseconds), found 1001"},
        {"refresh at the largest TOML integer", broker + "[tui]\nrefresh_ms = 9223372036854775807\n",
         "TOML parse error at line 4, column 14: tui.refresh_ms must be at most 1000 (milliseconds), found "
         "9223372036854775807"},
        {"port 0", broker + "gateway_address = \"127.0.0.1:0\"\n",
         "TOML parse error at line 3, column 19: " + port + ", found \"127.0.0.1:0\""},
        {"port 65536", broker + "gateway_address = \"127.0.0.1:65536\"\n",
         "TOML parse error at line 3, column 19: " + port + ", found \"127.0.0.1:65536\""},
        {"port 4002000", "[broker]\nbroker_type = \"ibkr\"\ngateway_address = \"gw:4002000\"\nbase_url = \"\"\n",
         "TOML parse error at line 3, column 19: " + port + ", found \"gw:4002000\""},
        {"negative port", broker + "gateway_address = \"gw:-1\"\n",
         "TOML parse error at line 3, column 19: " + port + ", found \"gw:-1\""},
        {"no port", broker + "gateway_address = \"127.0.0.1\"\n",
         "TOML parse error at line 3, column 19: " + port + ", found \"127.0.0.1\""},
        {"port 1", broker + "gateway_address = \"127.0.0.1:1\"\n", ""},
        {"port 65535", broker + "gateway_address = \"localhost:65535\"\n", ""},
        {"bracketed IPv6", broker + "gateway_address = \"[::1]:4002\"\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = write(c.text);
        auto r = load_config(p);
        if (c.reason.empty()) {
            EXPECT_TRUE(r) << r.error().message;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, BrokerError::Kind::ConfigError);
            EXPECT_EQ(r.error().message, "Failed to parse " + p.string() + ": " + c.reason);
        }
    }
}

std::string dotted(std::size_t parts) {
    std::string out = "k";
    for (std::size_t i = 1; i < parts; ++i) out += ".k";
    return out;
}

std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Deep nesting is refused before the TOML reader sees it: the reader recurses
// once per level, and a file of a few ten thousand levels overflowed the stack.
TEST_F(ConfigFiles, DeepNestingIsRefusedBeforeParsing) {
    const std::string broker = "[broker]\nbase_url = \"u\"\n";
    const std::string deep = ": nested deeper than 64 levels (table headers, dotted keys, arrays and inline tables)";
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // after "Failed to parse <path>: ", empty when the file loads
    };
    const Case cases[] = {
        {"table header of 40000 parts", broker + "[" + dotted(40000) + "]\n",
         "TOML parse error at line 3, column 130" + deep},
        {"dotted key of 40000 parts", dotted(40000) + " = 1\n" + broker,
         "TOML parse error at line 1, column 129" + deep},
        {"dotted key in a table", broker + dotted(40000) + " = 1\n", "TOML parse error at line 3, column 127" + deep},
        {"array-of-tables header", broker + "[[" + dotted(40000) + "]]\n",
         "TOML parse error at line 3, column 129" + deep},
        {"nested arrays", "x = " + repeated("[", 40000) + repeated("]", 40000) + "\n" + broker,
         "TOML parse error at line 1, column 69" + deep},
        {"nested inline tables", "x = " + repeated("{ a = ", 40000) + "1" + repeated(" }", 40000) + "\n" + broker,
         "TOML parse error at line 1, column 385" + deep},
        {"arrays over lines with comments", "x = " + repeated("[ # [ { .\n", 70) + broker,
         "TOML parse error at line 65, column 1" + deep},
        {"header and key add up", broker + "[" + dotted(40) + "]\n" + dotted(30) + " = 1\n",
         "TOML parse error at line 4, column 49" + deep},
        {"spaces around the dots", broker + "[ " + repeated("k . ", 64) + "k ]\n",
         "TOML parse error at line 3, column 259" + deep},
        {"after a byte order mark", "\xEF\xBB\xBF[" + dotted(40000) + "]\n",
         "TOML parse error at line 1, column 130" + deep},
        {"header of 65 parts", broker + "[" + dotted(65) + "]\n", "TOML parse error at line 3, column 130" + deep},
        {"header of 64 parts", broker + "[" + dotted(64) + "]\n", ""},
        {"64 nested arrays", "x = " + repeated("[", 64) + repeated("]", 64) + "\n" + broker, ""},
        // Dots, brackets and braces inside texts and comments are no nesting.
        // (Also where a quote inside a text could be taken for its end.)
        {"texts and comments",
         "theme = \"" + repeated("a.[{", 100) + "\" # " + repeated(".[{", 100) + "\n" +          //
             "\"" + repeated(".", 100) + "\" = ['" + repeated("[", 100) + "']\n" +               //
             "a = [\"" + repeated("\\\"[", 200) + "\"]\n" +                                      //
             "b = [\"\"\"\n" + repeated("\\\"\"\"[\n", 200) + "\"\"\"]\n" +                      //
             "c = ['''\n" + repeated("[.{''", 100) + "x'''', '" + repeated("[", 100) + "']\n" +  //
             "d = [1, # " + repeated("[", 100) + "\n2]\n" + broker,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = write(c.text);
        auto r = load_config(p);
        if (c.reason.empty()) {
            ASSERT_TRUE(r) << r.error().message;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Failed to parse " + p.string() + ": " + c.reason);
        }
    }
}

TEST_F(ConfigFiles, FilesBeyondOneMebibyteAreRefused) {
    const std::string head = "[broker]\nbase_url = \"u\"\n#";
    const std::size_t limit = 1024 * 1024;
    const auto fits = write(head + std::string(limit - head.size() - 1, 'x') + "\n", "fits.toml");
    auto r = load_config(fits);
    EXPECT_TRUE(r) << r.error().message;

    const auto big = write(head + std::string(limit - head.size(), 'x') + "\n", "big.toml");
    r = load_config(big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to read " + big.string() + ": the file is larger than 1 MiB");
}

// --- The shipped example -------------------------------------------------------------

// The file the not-found message tells the user to copy: it loads as the
// defaults (with its example server), survives a save, and each commented key
// is valid as written once uncommented.
TEST_F(ConfigFiles, ShippedExampleLoadsAndRoundTrips) {
    const fs::path example = fs::path(VOSSMARK_SOURCE_DIR) / "config.example.toml";
    auto loaded = load_config(example);
    ASSERT_TRUE(loaded) << loaded.error().message;
    Config defaults;
    defaults.broker.base_url = "https://trade.example.com";
    EXPECT_EQ(*loaded, defaults);

    const auto copy = dir_ / "copy.toml";
    ASSERT_TRUE(save_config(*loaded, copy));
    auto back = load_config(copy);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, *loaded);

    // "# key = value" lines uncommented.
    std::istringstream lines(read_text_file(example));
    std::string uncommented;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find(" = ");
        if (line.rfind("# ", 0) == 0 && eq != std::string::npos &&
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 2) == eq)
            line.erase(0, 2);
        uncommented += line + "\n";
    }
    auto full = config_from_text(uncommented, example);
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->theme, "dark");
    EXPECT_EQ(full->broker.gateway_address, "127.0.0.1:4002");
    EXPECT_EQ(full->broker.client_id, 2001);
    EXPECT_TRUE(full->broker.username && full->broker.password);
    EXPECT_EQ(full->account.id, "ACCOUNT-ID");
    EXPECT_EQ(full->tui.debug_log, "~/vossmark-debug.log");
    EXPECT_EQ(full->hotkeys, default_hotkeys());
}

// --- Default path ------------------------------------------------------------------

// APPDATA when set (as the Windows program does); otherwise the XDG place of
// a user's settings, so that a Linux user's first run finds its file.
TEST_F(ConfigFiles, DefaultPathForLoadAndSave) {
    const std::string root = dir_.path().string();
    const std::string no_directory =
        "Cannot determine the configuration directory (APPDATA, XDG_CONFIG_HOME and HOME are unset); "
        "pass --config with the file's path";
    struct Case {
        const char* name;
        std::optional<std::string> appdata, xdg, home;
        std::string expected;  // the path below dir_, or the error text
        bool fails = false;
    };
    const Case cases[] = {
        {"APPDATA wins", root + "/appdata", root + "/xdg", root + "/home", "appdata/vossmark/config.toml"},
        {"XDG_CONFIG_HOME without APPDATA", std::nullopt, root + "/xdg", root + "/home", "xdg/vossmark/config.toml"},
        {"only HOME", std::nullopt, std::nullopt, root + "/home", "home/.config/vossmark/config.toml"},
        {"relative XDG_CONFIG_HOME is ignored", std::nullopt, "xdg", root + "/home",
         "home/.config/vossmark/config.toml"},
        {"empty XDG_CONFIG_HOME is ignored", std::nullopt, "", root + "/home", "home/.config/vossmark/config.toml"},
        {"neither", std::nullopt, std::nullopt, std::nullopt, no_directory, true},
        {"empty HOME", std::nullopt, std::nullopt, "", no_directory, true},
        {"APPDATA not UTF-8", "/tmp/\xFF\xFE", root + "/xdg", root + "/home",
         "Cannot determine APPDATA directory (not valid UTF-8); pass --config with the file's path", true},
    };
    Config c;
    c.broker.base_url = "https://dx.example";
    c.account.id = "ACC";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        set_env("APPDATA", k.appdata);
        set_env("XDG_CONFIG_HOME", k.xdg);
        set_env("HOME", k.home);
        auto path = config_path();
        auto saved = save_config(c);
        if (k.fails) {
            ASSERT_FALSE(path);
            EXPECT_EQ(display_broker_error(path.error()), "config error: " + k.expected);
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().message, k.expected);
            continue;
        }
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(*path, dir_ / k.expected);
        ASSERT_TRUE(saved) << saved.error().message;  // the folders are created
        auto back = load_config(*path);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, c);
        fs::remove_all(dir_ / fs::path(k.expected).begin()->string());
    }

    // An empty APPDATA is set: the relative path vossmark/config.toml.
    set_env("APPDATA", "");
    auto r = config_path();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, fs::path("vossmark/config.toml"));
}

}  // namespace
}  // namespace vossmark
