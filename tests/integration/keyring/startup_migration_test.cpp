// Start-up's move of the user name and password out of the configuration
// file, against a real Secret Service (gnome-keyring in a private D-Bus
// session, started by this folder's launcher): when the file cannot be
// rewritten after the store took them, start-up says so, and the stored
// credentials serve all the same. A save from the configuration dialog puts
// them into a store that start-up could not reach and the save can. A store
// that answers but refuses them (its keyring locked) leaves them in the file,
// and this run logs in with them; so does one that does not answer at all
// (its daemon stopped), within start-up's bound.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "credentials/credentials.hpp"
#include "forms.hpp"
#include "integration/dxtrade/fake_server.hpp"
#include "locked_keyring.hpp"
#include "screen_loop.hpp"
#include "startup.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"
#include "support/text_file.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {
namespace {

namespace fs = std::filesystem;

TEST(StartupMigration, AFileThatCannotBeRewrittenIsSaidAndTheStoredCredentialsServe) {
    if (!std::getenv("VOSSMARK_KEYRING_SESSION"))
        GTEST_SKIP() << "needs the private Secret Service of tests/integration/keyring/launcher";
    vossmark_test::TempDir temp("migration");
    const fs::path folder = temp.path() / "vossmark";
    const fs::path file = folder / "config.toml";
    fs::create_directories(folder);
    std::ofstream(file, std::ios::binary)
        << "[broker]\nbase_url = \"https://dx.example\"\nusername = \"mover\"\npassword = \"pw-Mv81-store\"\n";

    Cli cli;
    cli.config = file.string();
    auto loaded = load_startup_config(cli);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Nobody can write the file's path now, root included: its folder is a
    // file.
    fs::rename(folder, temp.path() / "moved");
    std::ofstream(folder) << "not a folder";

    const auto store = platform_credential_store();
    const std::vector<std::string> notes = settle_credentials(*loaded, store);
    ASSERT_EQ(notes.size(), 1u);
    const std::string said = "The credentials were copied into the credential store, but " + file.string() +
                             " could not be rewritten and still holds them: Failed to create config directory " +
                             folder.string() + ": ";
    EXPECT_EQ(notes[0].rfind(said, 0), 0u) << notes[0];

    // The running configuration holds neither; the store holds both, for the
    // configuration dialog and the DXtrade login.
    EXPECT_FALSE(loaded->config.broker.username || loaded->config.broker.password);
    auto stored = load_credentials(store);
    ASSERT_TRUE(stored) << display_broker_error(stored.error());
    EXPECT_EQ(*stored, (std::pair<std::string, std::string>{"mover", "pw-Mv81-store"}));
    const ConfigForm form = config_form_from(loaded->config, store);
    EXPECT_EQ(form.username, "mover");
    EXPECT_EQ(form.password, "pw-Mv81-store");
}

// Whether the platform's credential store answers (an entry or its absence,
// not "unreachable") within the bound.
bool store_answers_within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        auto read = read_credentials(platform_credential_store());
        if (read || !read.error().store_unreachable) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The Secret Service answers but refuses to store: its keyring is locked
// (and no prompt can unlock it). The file keeps the user name and password
// byte for byte, the first screen says why the store refused them, the
// configuration dialog shows them, and the DXtrade login takes them, though
// the store holds no entry.
TEST(StartupMigration, ALockedKeyringLeavesTheFilesCredentialsServingThisRun) {
    if (!std::getenv("VOSSMARK_KEYRING_SESSION"))
        GTEST_SKIP() << "needs the private Secret Service of tests/integration/keyring/launcher";
    dxtest::FakeServer server({"--user", "locked-out", "--password", "pw-Lk27-file"});
    vossmark_test::TempDir temp("refused");
    const fs::path file = temp.path() / "config.toml";
    const std::string text = "[broker]\nbase_url = \"" + server.base() +
                             "\"\nusername = \"locked-out\"\npassword = \"pw-Lk27-file\"\n";
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    Cli cli;
    cli.config = file.string();
    AppServices services;
    services.connectors = back_end_connectors(services.credential_store);

    LockedKeyring locked;
    auto app = prepare_app(cli, services);
    ASSERT_TRUE(app) << app.error().message;
    const std::string said =
        "Credential store refused the credentials: Failed to save username to keyring: Couldn't access platform "
        "secure storage: ";
    const std::string kept = " — " + file.string() + " keeps them for this run";
    const std::string& status = app->status_message;
    EXPECT_EQ(status.rfind(said, 0), 0u) << status;
    ASSERT_GT(status.size(), said.size() + kept.size()) << status;
    EXPECT_EQ(status.substr(status.size() - kept.size()), kept) << status;
    EXPECT_EQ(vossmark_test::read_text_file(file), text);
    EXPECT_EQ(app->config_form.username, "locked-out");
    EXPECT_EQ(app->config_form.password, "pw-Lk27-file");

    ConnectResult result = app->services.connectors.dxtrade(app->running_config);
    ASSERT_TRUE(std::holds_alternative<Connected>(result)) << display_broker_error(std::get<BrokerError>(result));
    EXPECT_EQ(std::get<Connected>(result).note,
              "credentials read from the configuration file: the credential store refused them");
}

// No store at start-up (the file keeps the credentials and the dialog shows
// them), then the store can be reached: the dialog's save follows the store
// as it is at the save, so the credentials go into the store and out of the
// file, and the status says nothing of a missing store. GLib finds the
// session bus once per process, so the test runs in a child whose D-Bus
// address points nowhere until the save.
TEST(StoreReachableAtTheSave, TheDialogsSaveMovesTheCredentialsIntoTheStore) {
    if (!std::getenv("VOSSMARK_KEYRING_SESSION"))
        GTEST_SKIP() << "needs the private Secret Service of tests/integration/keyring/launcher";
    if (!vossmark_test::in_test_child()) {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_NE(bus, nullptr);
        const vossmark_test::TempDir appdata("store-at-save");
        EXPECT_EQ(vossmark_test::run_test_in_child(
                      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (appdata / "no-bus").string()},
                       {"VOSSMARK_TEST_SESSION_BUS", bus},
                       {"APPDATA", appdata.path().string()}}),
                  0)
            << "the child's assertions failed (see its output above)";
        return;
    }
    const fs::path file = fs::path(std::getenv("APPDATA")) / "vossmark" / "config.toml";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        << "[broker]\nbase_url = \"https://dx.example\"\nusername = \"later\"\npassword = \"pw-Lt42-store\"\n";

    auto app = prepare_app(Cli{}, AppServices{});
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(app->running_config.broker.password, std::optional<std::string>("pw-Lt42-store"));
    EXPECT_NE(vossmark_test::read_text_file(file).find("pw-Lt42-store"), std::string::npos);
    dispatch_key(*app, ui::key_named(ui::Key::Esc));
    ASSERT_EQ(app->mode, AppMode::Configuration);
    EXPECT_EQ(app->config_form.username, "later");
    EXPECT_EQ(app->config_form.password, "pw-Lt42-store");

    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("VOSSMARK_TEST_SESSION_BUS"), 1), 0);
    // GLib lets go of the bus connection that failed at start-up on a thread
    // of its own; until it has, each new call gets that connection's failure
    // again (a busy machine makes it last long enough for the save to meet
    // it). The save is made once the store answers.
    ASSERT_TRUE(store_answers_within(std::chrono::seconds(10)));
    dispatch_key(*app, ui::key_named(ui::Key::Enter));
    EXPECT_EQ(app->status_message, "Config saved");
    auto stored = load_credentials(platform_credential_store());
    ASSERT_TRUE(stored) << display_broker_error(stored.error());
    EXPECT_EQ(*stored, (std::pair<std::string, std::string>{"later", "pw-Lt42-store"}));
    const std::string saved = vossmark_test::read_text_file(file);
    EXPECT_EQ(saved.find("username"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("pw-Lt42-store"), std::string::npos) << saved;
    EXPECT_NE(saved.find("https://dx.example"), std::string::npos) << saved;
}

// The process that owns the Secret Service's name on the session bus, stopped
// (SIGSTOP) while this lives, then continued: it holds the name and answers
// nothing meanwhile, as a stopped or hung keyring daemon does.
class StoppedSecretService {
public:
    StoppedSecretService() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        EXPECT_NE(bus, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (!bus) return;
        GVariant* owner = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        EXPECT_NE(owner, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        if (owner) {
            guint32 pid = 0;
            g_variant_get(owner, "(u)", &pid);
            g_variant_unref(owner);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0) pid_ = static_cast<pid_t>(pid);
        }
        g_object_unref(bus);
        EXPECT_GT(pid_, 0) << "the Secret Service's owner could not be stopped";
    }
    ~StoppedSecretService() { resume(); }
    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = 0;
    }
    bool stopped() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

// The platform's store, counting the calls still inside it.
class CountingStore : public CredentialStore {
public:
    CredentialResult<std::string> get(std::string_view service, std::string_view entry) override {
        const Inside inside(count_);
        return store_->get(service, entry);
    }
    CredentialResult<void> set(std::string_view service, std::string_view entry, std::string_view value) override {
        const Inside inside(count_);
        return store_->set(service, entry, value);
    }
    // Waits (bounded) until no call is inside.
    bool idle_within(std::chrono::seconds bound) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (count_.load() > 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    struct Inside {
        explicit Inside(std::atomic<int>& n) : n_(n) { ++n_; }
        ~Inside() { --n_; }
        std::atomic<int>& n_;
    };
    std::shared_ptr<CredentialStore> store_ = platform_credential_store();
    std::atomic<int> count_{0};
};

// The Secret Service holds its name and does not answer (its daemon
// stopped): start-up waits for it no longer than its bound, the first screen
// says so, and the file keeps the credentials, which serve this run as those
// a store refused do (the login then takes them: the locked keyring's test).
TEST(StartupMigration, ASecretServiceThatDoesNotAnswerHoldsTheStartNoLongerThanItsBound) {
    if (!std::getenv("VOSSMARK_KEYRING_SESSION"))
        GTEST_SKIP() << "needs the private Secret Service of tests/integration/keyring/launcher";
    vossmark_test::TempDir temp("silent");
    const fs::path file = temp.path() / "config.toml";
    const std::string text =
        "[broker]\nbase_url = \"https://dx.example\"\nusername = \"unanswered\"\npassword = \"pw-Sl55-file\"\n";
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    Cli cli;
    cli.config = file.string();
    const auto counting = std::make_shared<CountingStore>();
    AppServices services;
    services.credential_store = counting;
    services.startup_store_bound = std::chrono::milliseconds(500);

    StoppedSecretService stopped;
    ASSERT_TRUE(stopped.stopped());
    // D-Bus gives up on an unanswered call after 25 s: start-up must be back
    // long before that.
    auto started = std::async(std::launch::async, [&] { return prepare_app(cli, services); });
    const bool back = started.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    stopped.resume();
    ASSERT_TRUE(back) << "start-up still waits for the stopped Secret Service";
    auto app = started.get();
    // What start-up left running in the store ends once the service answers.
    EXPECT_TRUE(counting->idle_within(std::chrono::seconds(30)));
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(app->status_message, "Credential store did not answer within 500 ms \u2014 " + file.string() +
                                       " keeps the credentials for this run");
    EXPECT_EQ(vossmark_test::read_text_file(file), text);
    EXPECT_TRUE(credentials_refused_by_store(app->running_config));
    EXPECT_EQ(app->running_config.broker.password, std::optional<std::string>("pw-Sl55-file"));
    EXPECT_EQ(app->config_form.password, "pw-Sl55-file");
}

}  // namespace
}  // namespace vossmark::tui
