// The real terminal binary on a machine without a credential store: no
// session bus (DBUS_SESSION_BUS_ADDRESS, DISPLAY and WAYLAND_DISPLAY unset,
// an empty XDG_RUNTIME_DIR), as over SSH, on a server or in a container. The
// user name and password in the configuration file are used: the file keeps
// them (the first screen says that its group can read them), the
// configuration dialog shows them, the connect to the fake DXtrade
// server says where they came from, and a save from the dialog writes them
// back into the file, readable by its owner only.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "integration/dxtrade/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dxtest::FakeServer;
using vossmark_test::poll_until;
using vossmark_test::read_text_file;
using vossmark_test::shell_quote;
using vossmark_test::TmuxScreen;

// The connect takes several seconds by design (synchronisation, the account
// switch's pause and drain).
constexpr auto kWait = 20s;

const std::string kUser = "trader";
const std::string kPassword = "pw-plain-box";

class NoCredentialStore : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "appdata" / "vossmark");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        screen_.kill();
        if (server_) server_->stop();
    }

    fs::path config_file() const { return root_ / "appdata" / "vossmark" / "config.toml"; }
    fs::path stderr_file() const { return root_ / "stderr.txt"; }

    void start_terminal() {
        std::string env =
            "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u VOSSMARK_DEBUG LANG=C.UTF-8 "
            "LC_ALL=C.UTF-8 TERM=xterm-256color";
        env += " XDG_RUNTIME_DIR=" + shell_quote((root_ / "runtime").string());
        env += " APPDATA=" + shell_quote((root_ / "appdata").string());
        env += " HOME=" + shell_quote((root_ / "home").string());
        const std::string command = env + " " + shell_quote(VOSSMARK_TUI_BINARY) + " 2>" +
                                    shell_quote(stderr_file().string()) + "; echo EXITED $?; sleep 120";
        ASSERT_TRUE(screen_.start(command, 140, 35));
    }

    std::string context() const {
        return "--- screen ---\n" + screen_.capture() + "--- stderr ---\n" + read_text_file(stderr_file());
    }
    bool shows(const std::string& text) const { return screen_.shows(text, kWait); }

    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
    }

    vossmark_test::TempDir root_{"e2e-no-store"};
    TmuxScreen screen_{"e2e-no-store"};
    std::unique_ptr<FakeServer> server_;
};

TEST_F(NoCredentialStore, TheConfigurationFilesCredentialsAreUsedKeptAndSavedOwnerOnly) {
    server_ = std::make_unique<FakeServer>(std::vector<std::string>{"--user", kUser, "--password", kPassword});
    const std::string written = "[broker]\nbase_url = \"" + server_->base() + "\"\nusername = \"" + kUser +
                                "\"\npassword = \"" + kPassword + "\"\n";
    std::ofstream(config_file(), std::ios::binary) << written;
    fs::permissions(config_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    ASSERT_NO_FATAL_FAILURE(start_terminal());
    ASSERT_TRUE(shows("press c to connect")) << context();
    // The file holds the password and its group may read it: the first
    // screen says so.
    EXPECT_TRUE(shows(config_file().string() + " holds the password and other users can read it")) << context();

    // Nothing was moved anywhere: the file is as it was.
    EXPECT_EQ(read_text_file(config_file()), written);

    // The dialog shows them (the password as one star per character).
    screen_.keys("Escape");
    ASSERT_TRUE(shows("Configuration")) << context();
    EXPECT_TRUE(shows("Username  " + kUser)) << context();
    EXPECT_TRUE(shows("Password  " + std::string(kPassword.size(), '*'))) << context();
    screen_.keys("Escape");
    // The next key only once the dialog is gone (an Esc and a key that
    // arrive together read as Alt and the key).
    ASSERT_TRUE(poll_until([&] { return screen_.capture().find("Configuration") == std::string::npos; }, kWait))
        << context();

    // The connect logs in with them and says where they came from. While it
    // runs, the fake streams a quote nobody looks at, as market data would,
    // so that the synchronisation's last read does not wait for silence.
    screen_.keys("c");
    ASSERT_TRUE(poll_until(
        [&] {
            server_->push(R"({"type":"QUOTE","body":[{"symbol":"SPY","bid":450.1,"ask":450.2,"date":1700000000000}]})");
            const std::string s = screen_.capture();
            return s.find("Connected to dxtrade") != std::string::npos ||
                   s.find("Connection failed") != std::string::npos;
        },
        kWait))
        << context();
    EXPECT_TRUE(
        shows("Connected to dxtrade — credentials read from the configuration file: no credential store on "
              "this machine"))
        << context();
    const auto logins = server_->records_of("login");
    ASSERT_EQ(logins.size(), 1u);
    const auto body = nlohmann::json::parse(logins[0].value("body", "{}"));
    EXPECT_EQ(body.value("username", ""), kUser);
    EXPECT_EQ(body.value("password", ""), kPassword);

    // A save from the dialog (disconnected) writes them back, owner-only.
    screen_.keys("d");
    ASSERT_TRUE(shows("Disconnected")) << context();
    screen_.keys("Escape");
    ASSERT_TRUE(shows("Configuration")) << context();
    screen_.keys("Enter");
    EXPECT_TRUE(
        shows("Config saved — credentials in the configuration file, readable by you only: no credential "
              "store on this machine"))
        << context();
    const std::string saved = read_text_file(config_file());
    EXPECT_NE(saved.find("username = \"" + kUser + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("password = \"" + kPassword + "\""), std::string::npos) << saved;
    EXPECT_EQ(mode_of(config_file()), 0600u);

    EXPECT_EQ(screen_.capture().find(kPassword), std::string::npos);
    screen_.keys("q");
    ASSERT_TRUE(shows("EXITED 0")) << context();
    EXPECT_EQ(read_text_file(stderr_file()).find(kPassword), std::string::npos);
}

}  // namespace
