// Start-up: finding and loading the configuration, the credential migration
// and the choice of the debug log file.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app_fakes.hpp"
#include "credentials/credentials.hpp"
#include "debug_log.hpp"
#include "screen_loop.hpp"
#include "startup.hpp"
#include "ui/terminal.hpp"

namespace vossmark::tui {
namespace {

using namespace testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

class Startup : public ::testing::Test {
protected:
    std::filesystem::path write_config(const std::string& text) {
        auto path = dir_.path() / "config.toml";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TempDir dir_;
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
};

const char* kWithCredentials =
    "# my settings\n[broker]\nbase_url = \"https://dx.example\"\nusername = \"alice\"\npassword = \"s3cret\"\n"
    "unknown_key = 1\n";

TEST_F(Startup, MigrationStoresCredentialsAndRewritesTheFileWithoutThem) {
    const auto path = write_config(kWithCredentials);
    Cli cli;
    cli.config = path.string();
    auto loaded = load_startup_config(cli);
    ASSERT_TRUE(loaded);
    migrate_credentials(loaded->config, loaded->path, store_);
    EXPECT_FALSE(loaded->config.broker.username || loaded->config.broker.password);
    auto creds = load_credentials(store_);
    ASSERT_TRUE(creds);
    EXPECT_EQ(*creds, (std::pair<std::string, std::string>{"alice", "s3cret"}));
    const std::string rewritten = read_file(path);
    EXPECT_EQ(rewritten.find("s3cret"), std::string::npos);
    EXPECT_EQ(rewritten.find("alice"), std::string::npos);
    EXPECT_EQ(rewritten.find("my settings"), std::string::npos);  // the program's own layout

    // Starting again finds nothing to migrate.
    auto again = load_startup_config(cli);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->config.broker.username);
    EXPECT_EQ(again->config.broker.base_url, "https://dx.example");
}

TEST_F(Startup, NothingIsWrittenWhenAKeyIsMissing) {
    const std::string partial = "[broker]\nbase_url = \"https://dx.example\"\nusername = \"alice\"\npassword = \"\"\n";
    for (const std::string& text : {partial, std::string("[broker]\nbase_url = \"u\"\nusername = \"alice\"\n")}) {
        const auto path = write_config(text);
        auto loaded = load_config(path);
        ASSERT_TRUE(loaded);
        migrate_credentials(*loaded, path, store_);
        EXPECT_EQ(read_file(path), text);  // byte for byte
        EXPECT_FALSE(loaded->broker.username || loaded->broker.password);
        EXPECT_EQ(store_->size(), 0u);
    }
}

// Takes every write and reads back what it was given, changed as the test
// says: a read that fails, other values, or the user as given but another
// password.
class ReadBackStore : public MemoryCredentialStore {
public:
    enum class ReadBack { Fails, Other, OtherPassword };
    explicit ReadBackStore(ReadBack read_back) : read_back_(read_back) {}
    CredentialResult<std::string> get(std::string_view service, std::string_view entry) override {
        if (read_back_ == ReadBack::Fails)
            return unexpected(CredentialError::no_storage_access("the keyring that holds the entry is locked"));
        auto value = MemoryCredentialStore::get(service, entry);
        if (value && (read_back_ == ReadBack::Other || entry == kPasswordEntry)) value->pop_back();
        return value;
    }

private:
    ReadBack read_back_;
};

// A credential store that can be reached but refuses the file's credentials,
// or does not give them back as it was given them: the file stays byte for
// byte and keeps them, this run takes them from the configuration (the
// configuration dialog shows them), and the first screen says why.
TEST_F(Startup, AStoreThatRefusesLeavesTheFilesCredentialsServingThisRun) {
    struct Case {
        const char* name;
        std::shared_ptr<CredentialStore> store;
        std::string why;
    };
    const Case cases[] = {
        {"refuses to store", std::make_shared<RefusingStore>(),
         "Failed to save username to keyring: Platform secure storage failure: locked"},
        {"cannot be read back", std::make_shared<ReadBackStore>(ReadBackStore::ReadBack::Fails),
         "Failed to load username from keyring: Couldn't access platform secure storage: the keyring that holds "
         "the entry is locked"},
        {"gives back other values", std::make_shared<ReadBackStore>(ReadBackStore::ReadBack::Other),
         "it gave back other values than it stored"},
        {"gives back the user but another password",
         std::make_shared<ReadBackStore>(ReadBackStore::ReadBack::OtherPassword),
         "it gave back other values than it stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write_config(kWithCredentials);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
        Cli cli;
        cli.config = path.string();
        AppServices services;
        services.credential_store = c.store;
        auto app = prepare_app(cli, services);
        ASSERT_TRUE(app) << app.error().message;
        EXPECT_EQ(read_file(path), kWithCredentials);
        EXPECT_EQ(app->status_message, "Credential store refused the credentials: " + c.why + " — " + path.string() +
                                           " keeps them for this run");
        const BrokerConfig& broker = app->running_config.broker;
        EXPECT_EQ(broker.username, "alice");
        EXPECT_EQ(broker.password, "s3cret");
        EXPECT_EQ(broker.store_refusal, c.why);
        EXPECT_EQ(app->config_form.username, "alice");
        EXPECT_EQ(app->config_form.password, "s3cret");
    }
}

// A credential store that does not answer (a Secret Service stopped while it
// holds its bus name, a keyring waiting on an unlock prompt nobody sees):
// every call waits until the test releases it, then fails.
class SilentStore : public CredentialStore {
public:
    CredentialResult<std::string> get(std::string_view, std::string_view) override {
        wait();
        return unexpected(CredentialError::no_storage_access("released"));
    }
    CredentialResult<void> set(std::string_view, std::string_view, std::string_view) override {
        wait();
        return unexpected(CredentialError::no_storage_access("released"));
    }
    int calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Lets every call, waiting or to come, return, and waits (bounded) until
    // none is left inside.
    void release() {
        std::unique_lock lock(mu_);
        released_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ == 0; });
    }

private:
    void wait() {
        std::unique_lock lock(mu_);
        ++calls_;
        ++inside_;
        cv_.wait(lock, [&] { return released_; });
        --inside_;
        cv_.notify_all();
    }
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    int calls_ = 0;
    int inside_ = 0;
};

// A credential store that does not answer holds the start no longer than
// start-up's bound, all calls together: the first screen comes while it is
// still silent and says so, the file's credentials serve this run (the
// configuration dialog shows them, the file stays as it was), and q quits
// from that first screen.
TEST_F(Startup, AStoreThatDoesNotAnswerHoldsTheStartNoLongerThanItsBound) {
    const std::string without = "[broker]\nbase_url = \"https://dx.example\"\n";
    struct Case {
        const char* name;
        std::string file;
        std::string said;  // after "Credential store did not answer within 200 ms — "
        std::string username;
    };
    const Case cases[] = {
        {"the file holds the credentials", kWithCredentials, "{path} keeps the credentials for this run", "alice"},
        {"the store holds them", without, "c asks it again when it logs in", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write_config(c.file);
        Cli cli;
        cli.config = path.string();
        const auto silent = std::make_shared<SilentStore>();
        AppServices services;
        services.credential_store = silent;
        services.startup_store_bound = std::chrono::milliseconds(200);
        auto started = std::async(std::launch::async, [&] { return prepare_app(cli, services); });
        // Released before the future waits for prepare_app at the end of the scope.
        struct Release {
            std::shared_ptr<SilentStore> store;
            ~Release() { store->release(); }
        } release{silent};
        ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "start-up still waits for the silent store";
        auto app = started.get();
        ASSERT_TRUE(app) << app.error().message;
        EXPECT_EQ(silent->calls(), 1);  // the first call went unanswered: no other was made
        std::string said = c.said;
        if (auto at = said.find("{path}"); at != std::string::npos) said.replace(at, 6, path.string());
        EXPECT_EQ(app->status_message, "Credential store did not answer within 200 ms \u2014 " + said);
        EXPECT_EQ(read_file(path), c.file);
        EXPECT_EQ(app->running_config.broker.username.value_or(""), c.username);
        EXPECT_EQ(credentials_refused_by_store(app->running_config), !c.username.empty());
        EXPECT_EQ(app->config_form.username, c.username);

        // q quits from the first screen, the store still silent.
        ui::TestBackend backend(100, 30);
        auto terminal = ui::Terminal::create(backend);
        ASSERT_TRUE(terminal);
        backend.push_event(ui::key_char(U'q'));
        EXPECT_TRUE(run_loop(*app, *terminal, nullptr));
    }
}

// No credential store on this machine (no session bus): the credentials of
// the file are what this run uses. The file stays byte for byte, the running
// configuration keeps them and the configuration dialog shows them.
TEST_F(Startup, WithoutACredentialStoreTheFileKeepsTheCredentialsForThisRun) {
    const auto path = write_config(kWithCredentials);
    auto loaded = load_config(path);
    ASSERT_TRUE(loaded);
    const auto unreachable = std::make_shared<UnreachableStore>();
    migrate_credentials(*loaded, path, unreachable);
    EXPECT_EQ(read_file(path), kWithCredentials);
    EXPECT_EQ(loaded->broker.username, "alice");
    EXPECT_EQ(loaded->broker.password, "s3cret");

    AppServices services;
    services.credential_store = unreachable;
    App app = build_app(*loaded, services);
    EXPECT_EQ(app.config_form.username, "alice");
    EXPECT_EQ(app.config_form.password, "s3cret");

    // A store that answers (here: no entry) shows what it holds, not the file's.
    Config kept = *loaded;
    EXPECT_EQ(config_form_from(kept, store_).username, "");
}

// A configuration file that still holds the password when the screen comes
// up, and whose mode lets its group or others read it, is said on the first
// screen's status line and in the debug log; the terminal starts all the
// same. A file the store has taken the password out of holds none.
TEST_F(Startup, APasswordFileOthersCanReadIsSaidAtStart) {
    struct Case {
        unsigned mode;
        bool password;       // the file holds username and password
        bool store_answers;  // false: no credential store, the file keeps them
        bool warned;
    };
    const Case cases[] = {
        {0600, true, false, false},  {0640, true, false, true},   {0644, true, false, true},
        {0604, true, false, true},   {0600, false, false, false}, {0640, false, false, false},
        {0644, false, false, false}, {0604, false, false, false}, {0644, true, true, false},
    };
    const std::string without = "[broker]\nbase_url = \"https://dx.example\"\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::oct << c.mode << " password " << c.password << " store " << c.store_answers);
        const auto path = write_config(c.password ? kWithCredentials : without);
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(c.mode),
                                     std::filesystem::perm_options::replace);
        const auto log = dir_.path() / "debug.log";
        std::filesystem::remove(log);
        Cli cli;
        cli.config = path.string();
        cli.debug_log = log.string();
        AppServices services;
        services.credential_store = c.store_answers
                                        ? std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>())
                                        : std::shared_ptr<CredentialStore>(std::make_shared<UnreachableStore>());
        auto app = prepare_app(cli, services);
        ASSERT_TRUE(app) << app.error().message;
        const std::string warning = path.string() + " holds the password and other users can read it — chmod 600 " +
                                    path.string();
        EXPECT_EQ(app->status_message, c.warned ? warning : "");
        EXPECT_EQ(read_file(log), c.warned ? warning + "\n" : "");
    }
    open_debug_log((dir_.path() / "elsewhere.log").string());  // later tests do not write here
}

TEST_F(Startup, ConfigErrorsCarryTheirTexts) {
    Cli cli;
    cli.config = "";
    auto missing = load_startup_config(cli);
    ASSERT_FALSE(missing);
    EXPECT_EQ(display_broker_error(missing.error()),
              "config error: Config file not found: . Copy config.example.toml to ");

    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    auto nowhere = load_startup_config(Cli{});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(display_broker_error(nowhere.error()),
              "config error: Cannot determine the configuration directory (APPDATA, XDG_CONFIG_HOME and HOME are "
              "unset); pass --config with the file's path");
}

// A configuration that ends start-up is one line on the standard error with
// one "Config error: " in front of the reason, and exit status 1.
TEST_F(Startup, AConfigErrorIsOneLineWithOnePrefix) {
    const auto missing = dir_.path() / "nope.toml";
    const auto unparsable = write_config("[broker]\n");
    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {missing.string(), "Config error: Config file not found: " + missing.string() +
                               ". Copy config.example.toml to " + missing.string() + "\n"},
        {unparsable.string(), "Config error: Failed to parse " + unparsable.string() +
                                  ": TOML parse error at line 1, column 1: missing field `base_url`\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> storage = {"vossmark-tui", "--config", c.path};
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        CaptureStderr();
        const int status = tui_main(static_cast<int>(storage.size()), argv.data(), AppServices{});
        EXPECT_EQ(GetCapturedStderr(), c.line);
        EXPECT_EQ(status, 1);
    }
}

// Without --config and without APPDATA (a Linux desktop), the file is read
// from ~/.config/vossmark/config.toml.
TEST_F(Startup, WithoutConfigOrAppdataTheFileIsReadFromTheUsersConfigFolder) {
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", dir_.path().string());
    const auto path = dir_.path() / ".config" / "vossmark" / "config.toml";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "[broker]\nbase_url = \"https://dx.example\"\n";
    auto loaded = load_startup_config(Cli{});
    ASSERT_TRUE(loaded) << display_broker_error(loaded.error());
    EXPECT_EQ(loaded->path, path);
    EXPECT_EQ(loaded->config.broker.base_url, "https://dx.example");
}

TEST_F(Startup, CommandLineDebugLogWinsEvenWhenEmpty) {
    const auto from_config = dir_.path() / "config.log";
    const auto from_cli = dir_.path() / "cli.log";
    Config config;
    config.tui.debug_log = from_config.string();

    Cli cli;
    cli.debug_log = from_cli.string();
    open_startup_debug_log(cli, config);
    write_debug_line("one");
    EXPECT_EQ(read_file(from_cli), "one\n");
    EXPECT_FALSE(std::filesystem::exists(from_config));

    open_debug_log((dir_.path() / "other.log").string());
    cli.debug_log = "";
    open_startup_debug_log(cli, config);
    EXPECT_FALSE(std::filesystem::exists(from_config));

    open_startup_debug_log(Cli{}, config);
    write_debug_line("two");
    EXPECT_EQ(read_file(from_config), "two\n");
}

TEST_F(Startup, AppStartsWithTheConfigurationsValues) {
    (void)save_credentials(store_, "bob", "pw");
    Config config;
    config.tui.refresh_ms = 250;
    config.broker.base_url = "https://b";
    AppServices services;
    services.credential_store = store_;
    App app = build_app(config, services);
    EXPECT_EQ(app.services.credential_store, store_);  // the App carries what it was given
    EXPECT_EQ(app.input_wait_ms, 250u);
    EXPECT_EQ(app.config_form.username, "bob");
    EXPECT_EQ(app.config_form.base_url, "https://b");
    EXPECT_EQ(app.mode, AppMode::Normal);
    EXPECT_EQ(app.focus, Focus::Positions);
    EXPECT_EQ(app.session.broker_state.status, "Disconnected");
}

// Usage errors end the process with status 2 and one line that names the
// option or argument; help and version are no errors and end with 0.
TEST(CommandLine, UsageErrorsExitWithTwoAndOneLineNamingTheOption) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole standard error
        std::string out;  // a part of the standard output
    };
    const std::string see = "; see vossmark-tui --help\n";
    const Case cases[] = {
        {{"--no-such-option"}, 2, "vossmark-tui: The following argument was not expected: --no-such-option" + see, ""},
        {{"stray"}, 2, "vossmark-tui: The following argument was not expected: stray" + see, ""},
        {{"--config"}, 2, "vossmark-tui: --config: 1 required CONFIG missing" + see, ""},
        {{"-c"}, 2, "vossmark-tui: --config: 1 required CONFIG missing" + see, ""},
        {{"--debug-log"}, 2, "vossmark-tui: --debug-log: 1 required DEBUG_LOG missing" + see, ""},
        {{"--config", "a", "--config", "b"}, 2, "vossmark-tui: --config: At Most 1 required but received 2" + see, ""},
        {{"--help"}, 0, "", "Usage: vossmark-tui [OPTIONS]"},
        {{"--version"}, 0, "", version_text() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> storage = {"vossmark-tui"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        CaptureStderr();
        CaptureStdout();
        const int status = tui_main(static_cast<int>(storage.size()), argv.data(), AppServices{});
        const std::string out = GetCapturedStdout();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, c.err);
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace vossmark::tui
