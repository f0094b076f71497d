// The real terminal binary in a private tmux server: the first screen, the
// configuration dialog writing the file, quitting with the console restored,
// the debug log, and the start-up errors for a missing configuration file and
// for a start without a terminal.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vossmark_test::poll_until;
using vossmark_test::read_text_file;
using vossmark_test::run_command;
using vossmark_test::shell_quote;
using vossmark_test::TmuxScreen;

class TuiSession : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "appdata" / "vossmark");
        fs::create_directories(root_ / "home");
    }
    void TearDown() override { screen_.kill(); }

    fs::path default_config() const { return root_ / "appdata" / "vossmark" / "config.toml"; }

    void write_config(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Starts the binary in a 120x35 window; the shell prints its exit status
    // afterwards and keeps the pane open.
    void start(const std::string& args) {
        const std::string inner = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color APPDATA=" +
                                  shell_quote((root_ / "appdata").string()) +
                                  " HOME=" + shell_quote((root_ / "home").string()) + " " +
                                  shell_quote(VOSSMARK_TUI_BINARY) + " " + args + "; echo EXITED $?; sleep 600";
        ASSERT_TRUE(screen_.start(inner, 120, 35));
    }

    std::string capture() const { return screen_.capture(); }
    bool screen_shows(const std::string& text) const { return screen_.shows(text); }
    void keys(const std::string& names) const { screen_.keys(names); }
    void literal(const std::string& text) const { screen_.literal(text); }
    std::string pane_flag(const std::string& format) const { return screen_.pane_flag(format); }

    // After a paste on the main screen, where it shows nothing: b, pressed
    // until the main screen answers it ("Not connected — press c to
    // connect"). What reaches the program before the input is quiet after a
    // paste's end is the paste's own text, so the first presses may be.
    bool main_screen_answers_after_paste() const {
        return poll_until(
            [&] {
                keys("b");
                return capture().find("Not connected — press c to connect") != std::string::npos;
            },
            10s);
    }

    vossmark_test::TempDir root_{"e2e"};
    TmuxScreen screen_{"e2e"};
};

TEST_F(TuiSession, FirstScreenShowsStateHelpAndVersion) {
    // A closed local port: whatever back end is built in, the connect fails at once.
    write_config(default_config(), "[broker]\nbase_url = \"http://127.0.0.1:9\"\n");
    start("");
    ASSERT_TRUE(screen_shows("press c to connect")) << capture();
    const std::string screen = capture();
    EXPECT_NE(screen.find("DISCONNECTED"), std::string::npos) << screen;
    EXPECT_NE(screen.find("c:connect"), std::string::npos) << screen;
    EXPECT_NE(screen.find("q:quit"), std::string::npos) << screen;
    EXPECT_NE(screen.find("0.9.144"), std::string::npos) << screen;
    EXPECT_EQ(pane_flag("#{alternate_on}"), "1");

    keys("c");  // no credentials, no server: the failure is shown and the loop goes on
    EXPECT_TRUE(screen_shows("Connection failed: ")) << capture();
}

TEST_F(TuiSession, ConfigurationDialogSavesToTheDefaultPathAndQuitRestoresTheConsole) {
    // Read from --config; a save always writes the default path.
    const fs::path given = root_ / "given.toml";
    write_config(given, "[broker]\nbase_url = \"https://dx.example\"\n");
    const fs::path debug_log = root_ / "logs" / "debug.log";
    start("--config " + shell_quote(given.string()) + " --debug-log " + shell_quote(debug_log.string()));
    ASSERT_TRUE(screen_shows("press c to connect")) << capture();

    keys("Escape");
    ASSERT_TRUE(screen_shows("Configuration")) << capture();
    keys("Space Tab");  // IBKR, then the gateway address field
    literal("127.0.0.1:4999");
    keys("Tab");
    literal("77");
    keys("Enter");
    ASSERT_TRUE(screen_shows("Config saved")) << capture();
    ASSERT_TRUE(poll_until([&] { return fs::exists(default_config()); }, 10s));
    const std::string saved = read_text_file(default_config());
    EXPECT_NE(saved.find("broker_type = \"ibkr\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("gateway_address = \"127.0.0.1:4999\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("client_id = 77"), std::string::npos) << saved;
    EXPECT_EQ(read_text_file(given), "[broker]\nbase_url = \"https://dx.example\"\n");

    keys("q");
    ASSERT_TRUE(screen_shows("EXITED 0")) << capture();
    EXPECT_EQ(pane_flag("#{alternate_on}"), "0");
    EXPECT_EQ(pane_flag("#{cursor_flag}"), "1");
    EXPECT_EQ(capture().find("press c to connect"), std::string::npos);
    EXPECT_EQ(read_text_file(debug_log), "disconnecting\n");
}

// A Linux user's first run: no --config, no APPDATA, no XDG_CONFIG_HOME;
// the file is ~/.config/vossmark/config.toml.
TEST_F(TuiSession, WithoutConfigOrAppdataTheTerminalStartsOnTheUsersConfigFolder) {
    write_config(root_ / "home" / ".config" / "vossmark" / "config.toml",
                 "[broker]\nbase_url = \"http://127.0.0.1:9\"\n");
    const std::string inner =
        "env -u APPDATA -u XDG_CONFIG_HOME LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color HOME=" +
        shell_quote((root_ / "home").string()) + " " + shell_quote(VOSSMARK_TUI_BINARY) + "; echo EXITED $?; sleep 600";
    ASSERT_TRUE(screen_.start(inner, 120, 35));
    ASSERT_TRUE(screen_shows("press c to connect")) << capture();
    keys("q");
    EXPECT_TRUE(screen_shows("EXITED 0")) << capture();
}

// A paste with line breaks is text: it neither quits nor saves; only the
// Enter typed afterwards does.
TEST_F(TuiSession, APasteWithLineBreaksSendsNothingUntilEnter) {
    write_config(default_config(), "[broker]\nbase_url = \"https://dx.example\"\n");
    start("");
    ASSERT_TRUE(screen_shows("press c to connect")) << capture();
    screen_.paste("q\n");  // in normal mode: nothing, not quit
    ASSERT_TRUE(main_screen_answers_after_paste()) << capture();
    keys("Escape");
    ASSERT_TRUE(screen_shows("Configuration")) << capture();
    keys("Space Tab");  // IBKR, then the gateway address field
    screen_.paste("127.0.0.1:\n4999\n");
    ASSERT_TRUE(screen_shows("127.0.0.1:4999")) << capture();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(capture().find("Config saved"), std::string::npos) << capture();
    EXPECT_NE(capture().find("Configuration"), std::string::npos) << capture();
    EXPECT_EQ(read_text_file(default_config()), "[broker]\nbase_url = \"https://dx.example\"\n");

    keys("Enter");
    ASSERT_TRUE(screen_shows("Config saved")) << capture();
    ASSERT_TRUE(
        poll_until([&] { return read_text_file(default_config()).find("127.0.0.1:4999") != std::string::npos; }, 10s));
    keys("q");
    EXPECT_TRUE(screen_shows("EXITED 0")) << capture();
}

// A pasted text that holds the paste's end marker, pasted as tmux pastes it
// (ESC passed through): what follows the marker is text of the paste, never
// keys. On the main screen its "q" does not quit; in the client id its
// carriage return is no Enter, so nothing is saved.
TEST_F(TuiSession, APasteHoldingItsEndMarkerIsNeverKeys) {
    write_config(default_config(), "[broker]\nbase_url = \"https://dx.example\"\n");
    start("");
    ASSERT_TRUE(screen_shows("press c to connect")) << capture();
    screen_.paste("x\x1b[201~q");
    ASSERT_TRUE(main_screen_answers_after_paste()) << capture();
    EXPECT_EQ(capture().find("EXITED"), std::string::npos) << capture();
    keys("Escape");
    ASSERT_TRUE(screen_shows("Configuration")) << capture();
    keys("Space Tab");  // IBKR, then the gateway address field
    literal("127.0.0.1:4999");
    keys("Tab");
    screen_.paste("77\x1b[201~\r");
    ASSERT_TRUE(screen_shows("77\\u{1b}[201~")) << capture();
    EXPECT_EQ(capture().find("Config saved"), std::string::npos) << capture();
    EXPECT_EQ(read_text_file(default_config()), "[broker]\nbase_url = \"https://dx.example\"\n");
    keys("Escape");
    ASSERT_TRUE(poll_until([&] { return capture().find("Configuration") == std::string::npos; }, 10s)) << capture();
    keys("q");
    EXPECT_TRUE(screen_shows("EXITED 0")) << capture();
}

// --debug-log naming a named pipe that nobody reads: start-up does not wait
// for a reader. The screen comes up, the status line says why no debug log
// is open, and the keys work.
TEST_F(TuiSession, DebugLogOnANamedPipeIsRefusedAndStartUpGoesOn) {
    write_config(default_config(), "[broker]\nbase_url = \"https://dx.example\"\n");
    const fs::path fifo = root_ / "debug.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    start("--debug-log " + shell_quote(fifo.string()));
    ASSERT_TRUE(screen_shows("Debug log not opened: " + fifo.string() + " is a named pipe")) << capture();
    EXPECT_NE(capture().find("press c to connect"), std::string::npos) << capture();
    keys("q");
    EXPECT_TRUE(screen_shows("EXITED 0")) << capture();
}

TEST_F(TuiSession, MissingConfigurationFileIsAConfigError) {
    const std::string command = "env APPDATA=" + shell_quote((root_ / "appdata").string()) + " " +
                                shell_quote(VOSSMARK_TUI_BINARY) + " 2>&1 </dev/null";
    int status = 0;
    const std::string out = run_command(command, &status);
    const std::string path = default_config().string();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Config error: Config file not found: " + path + ". Copy config.example.toml to " + path + "\n");

    const std::string missing = (root_ / "nope.toml").string();
    const std::string out2 = run_command(
        "env -u APPDATA " + shell_quote(VOSSMARK_TUI_BINARY) + " --config " + shell_quote(missing) + " 2>&1 </dev/null",
        &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out2,
              "Config error: Config file not found: " + missing + ". Copy config.example.toml to " + missing + "\n");
    EXPECT_FALSE(fs::exists(default_config()));
}

// Started without a terminal at one end, the program says which end it is
// and ends with status 1: input from /dev/null, or output into a file (as
// `scripts/run | tee log` gives it a pipe) with the pane's terminal as input.
// The file gets that line and nothing else.
TEST_F(TuiSession, AStartWithoutATerminalSaysWhichEndIsNone) {
    write_config(default_config(), "[broker]\nbase_url = \"http://127.0.0.1:9\"\n");
    const std::string command = "env TERM=xterm-256color APPDATA=" + shell_quote((root_ / "appdata").string()) +
                                " HOME=" + shell_quote((root_ / "home").string()) + " " +
                                shell_quote(VOSSMARK_TUI_BINARY) + " 2>&1 </dev/null";
    int status = 0;
    EXPECT_EQ(run_command(command, &status),
              "TUI error: Failed to enable raw mode: standard input is not a terminal\n");
    EXPECT_EQ(status, 1);

    const fs::path out = root_ / "out.txt";
    start("> " + shell_quote(out.string()) + " 2>&1");
    ASSERT_TRUE(screen_shows("EXITED 1")) << capture();
    EXPECT_EQ(read_text_file(out), "TUI error: Failed to enable raw mode: standard output is not a terminal\n");
}

// The binary started with a chosen TERM, its process id written to a file so
// that signals can be sent to it, its exit status printed by the shell.
class TuiProcess : public TuiSession {
protected:
    void start_as(const std::string& term, const std::string& config) {
        write_config(default_config(), config);
        const std::string inner = "ulimit -c 0; env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=" + term +
                                  " APPDATA=" + shell_quote((root_ / "appdata").string()) +
                                  " HOME=" + shell_quote((root_ / "home").string()) + " sh -c " +
                                  shell_quote("echo $$ > " + shell_quote(pid_file().string()) + "; exec \"$0\"") + " " +
                                  shell_quote(VOSSMARK_TUI_BINARY) + "; echo EXITED $?; sleep 600";
        ASSERT_TRUE(screen_.start(inner, 120, 35));
    }
    fs::path pid_file() const { return root_ / "pid"; }
    pid_t pid() const {
        std::string text;
        poll_until([&] { return !(text = read_text_file(pid_file())).empty(); }, 10s);
        return static_cast<pid_t>(std::atoi(text.c_str()));
    }
};

TEST_F(TuiProcess, TerminalThatCannotMoveTheCursorIsRefused) {
    start_as("dumb", "[broker]\nbase_url = \"http://127.0.0.1:9\"\n");
    ASSERT_TRUE(screen_shows("EXITED 1")) << capture();
    EXPECT_NE(capture().find("TUI error: Cannot use the terminal type dumb: it cannot move the cursor"),
              std::string::npos)
        << capture();
}

// An IBKR configuration whose gateway refuses the connection at once: the
// connect key then writes the always-written "[ibkr]" line, held while the
// screen is taken over.
const char* const kClosedGatewayConfig =
    "[broker]\nbase_url = \"\"\nbroker_type = \"ibkr\"\ngateway_address = \"127.0.0.1:9\"\n";

// SIGTERM, SIGINT, SIGHUP (and SIGUSR1, as every signal that would end the
// process without a core dump) leave the normal way: the console is given back,
// the held lines are written on the restored screen, and the process ends by
// the signal (the shell reports 128 + its number).
class TuiTerminateSignal : public TuiProcess, public ::testing::WithParamInterface<int> {};

TEST_P(TuiTerminateSignal, WritesHeldLinesOnTheRestoredConsoleThenEndsBySignal) {
    const int sig = GetParam();
    start_as("xterm-256color", kClosedGatewayConfig);
    ASSERT_TRUE(screen_shows("press c to connect")) << capture();
    keys("c");
    ASSERT_TRUE(screen_shows("Connection failed: ")) << capture();
    EXPECT_EQ(capture().find("[ibkr]"), std::string::npos) << "held while the screen is taken over";
    ASSERT_EQ(::kill(pid(), sig), 0);
    ASSERT_TRUE(screen_shows("EXITED " + std::to_string(128 + sig))) << capture();
    EXPECT_EQ(pane_flag("#{alternate_on}"), "0");
    EXPECT_EQ(pane_flag("#{cursor_flag}"), "1");
    EXPECT_NE(capture().find("[ibkr] connecting to 127.0.0.1:9"), std::string::npos) << capture();
}

INSTANTIATE_TEST_SUITE_P(Signals, TuiTerminateSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGUSR1));

// SIGQUIT ends the process at once, without the loop, and still leaves a
// usable console: main screen, cursor shown, typed text echoed again.
TEST_F(TuiProcess, QuitSignalLeavesAUsableConsole) {
    start_as("xterm-256color", kClosedGatewayConfig);
    ASSERT_TRUE(screen_shows("press c to connect")) << capture();
    ASSERT_EQ(::kill(pid(), SIGQUIT), 0);
    ASSERT_TRUE(screen_shows("EXITED 131")) << capture();
    EXPECT_EQ(pane_flag("#{alternate_on}"), "0");
    EXPECT_EQ(pane_flag("#{cursor_flag}"), "1");
    literal("typed-after-quit");
    EXPECT_TRUE(screen_shows("typed-after-quit")) << "echo is back: " << capture();
}

}  // namespace
