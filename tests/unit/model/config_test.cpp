// The configuration file: mapping TOML to Config (defaults, the reasons of a
// failed load with their place), the written layout, the default path.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include <unistd.h>

#include "config.hpp"

namespace vossmark {
namespace {

namespace fs = std::filesystem;

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("vossmark-config-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (const char* a = std::getenv("APPDATA")) saved_appdata_ = std::string(a);
    }
    void TearDown() override {
        if (saved_appdata_) ::setenv("APPDATA", saved_appdata_->c_str(), 1);
        else ::unsetenv("APPDATA");
        fs::remove_all(dir_);
    }

    fs::path write(const std::string& text, const std::string& name = "config.toml") {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    std::optional<std::string> saved_appdata_;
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
        {"no broker table", "[tui]\nrefresh_ms = 5\n", "TOML parse error at line 1, column 1: missing field `broker`"},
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
        const auto p = write(c.text);
        auto r = load_config(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, BrokerError::Kind::ConfigError);
        EXPECT_EQ(r.error().message, "Failed to parse " + p.string() + ": " + c.reason);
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

    const fs::path as_dir = dir_ / "dir.toml";
    fs::create_directories(as_dir);
    r = load_config(as_dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to read " + as_dir.string() + ": Is a directory");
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
refresh_ms = 0
debug_log = "~/vm.log"
[[hotkeys]]
key = "F1"
action = "teleport"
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
             EXPECT_EQ(c.tui.refresh_ms, 0u);
             EXPECT_EQ(c.tui.debug_log, "~/vm.log");
             ASSERT_EQ(c.hotkeys.size(), 1u);
             EXPECT_EQ(c.hotkeys[0], (HotkeyBinding{"F1", "teleport", 2.0, -0.5}));
         }},
        {"capitalised key is unrecognised", "[broker]\nbase_url = \"u\"\nBROKER_TYPE = \"ibkr\"\n",
         [](const Config& c) { EXPECT_EQ(c.broker.broker_type, BrokerType::Dxtrade); }},
        {"empty hotkeys array", "hotkeys = []\n[broker]\nbase_url = \"u\"\n",
         [](const Config& c) { EXPECT_TRUE(c.hotkeys.empty()); }},
        {"inline hotkey tables keep their order",
         "hotkeys = [{key = \"b\", action = \"x\"}, {key = \"a\", action = \"y\"}]\n[broker]\nbase_url = \"u\"\n",
         [](const Config& c) {
             ASSERT_EQ(c.hotkeys.size(), 2u);
             EXPECT_EQ(c.hotkeys[0].key, "b");
             EXPECT_EQ(c.hotkeys[1].key, "a");
         }},
        {"unrecognised tables and keys", "[extra]\nz = 1\n[broker]\nbase_url = \"u\"\nfoo = 2\n[tui]\ncolor = \"red\"\n",
         [](const Config& c) { EXPECT_EQ(c.tui.refresh_ms, 100u); }},
        {"largest i32 and u64 bounds", "[broker]\nbase_url = \"u\"\nclient_id = -2147483648\n[tui]\nrefresh_ms = 9223372036854775807\n",
         [](const Config& c) {
             EXPECT_EQ(c.broker.client_id, std::numeric_limits<std::int32_t>::min());
             EXPECT_EQ(c.tui.refresh_ms, 9223372036854775807u);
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
    EXPECT_EQ(read(p), R"(hotkeys = []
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
    EXPECT_EQ(read(p), R"([broker]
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
    const std::string text = read(out);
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
    c.hotkeys = {{"Alt+\"", "limit_buy", 1e300, -1e-300},
                 {"x", "y", 123456789.125, 0.1 + 0.2},
                 {"z", "w", std::numeric_limits<double>::infinity(), -0.0}};
    c.tui.refresh_ms = 9223372036854775807u;
    c.broker.client_id = std::numeric_limits<std::int32_t>::max();
    const auto p = dir_ / "odd.toml";
    ASSERT_TRUE(save_config(c, p));
    auto back = load_config(p);
    ASSERT_TRUE(back) << back.error().message << "\n" << read(p);
    EXPECT_EQ(*back, c);
}

TEST_F(ConfigFiles, DefaultHotkeysAreWrittenExplicitly) {
    Config c;
    c.broker.base_url = "u";
    const auto p = dir_ / "defaults.toml";
    ASSERT_TRUE(save_config(c, p));
    const std::string text = read(p);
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

    c.tui.refresh_ms = 9223372036854775808u;
    auto r = save_config(c, dir_ / "big.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Failed to serialize config: ", 0), 0u) << r.error().message;
    EXPECT_FALSE(fs::exists(dir_ / "big.toml"));
    c.tui.refresh_ms = 100;

    const auto file = write("x", "plain");
    r = save_config(c, file / "sub" / "config.toml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("Failed to create config directory " + (file / "sub").string() + ": ", 0), 0u)
        << r.error().message;

    const auto as_dir = dir_ / "taken";
    fs::create_directories(as_dir);
    r = save_config(c, as_dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to write " + as_dir.string() + ": Is a directory");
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

    ::unsetenv("APPDATA");
    auto r = save_config(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Cannot determine APPDATA directory");
}

// --- Default path ------------------------------------------------------------------

TEST_F(ConfigFiles, DefaultPathFromAppdata) {
    ::unsetenv("APPDATA");
    auto r = config_path();
    ASSERT_FALSE(r);
    EXPECT_EQ(display_broker_error(r.error()), "config error: Cannot determine APPDATA directory");

    ::setenv("APPDATA", "/home/u/AppData/Roaming", 1);
    r = config_path();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, fs::path("/home/u/AppData/Roaming/vossmark/config.toml"));

    ::setenv("APPDATA", "", 1);
    r = config_path();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, fs::path("vossmark/config.toml"));
    EXPECT_TRUE(r->is_relative());

    ::setenv("APPDATA", "/tmp/\xFF\xFE", 1);
    r = config_path();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Cannot determine APPDATA directory");
}

}  // namespace
}  // namespace vossmark
