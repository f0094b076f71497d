#pragma once
// Start-up: the configuration file, the credential migration, the debug log,
// the App, the screen loop and the process's exit status.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "cli.hpp"
#include "credentials/credentials.hpp"
#include "model/errors.hpp"
#include "services.hpp"
#include "settings/config.hpp"

namespace vossmark::tui {

// The configuration path (--config, else the default path) and the parsed
// configuration, or the ConfigError that ends start-up.
struct LoadedConfig {
    std::filesystem::path path;
    Config config;
};
BrokerResult<LoadedConfig> load_startup_config(const Cli& cli);

// What the credential migration left in the file.
struct CredentialMove {
    // The file still holds a (non-empty) password: nothing was moved, or the
    // rewrite failed.
    bool file_keeps_password = false;
    // The store took the credentials but the file could not be rewritten:
    // "The credentials were copied into the credential store, but {path}
    // could not be rewritten and still holds them: {why}".
    std::optional<std::string> rewrite_failed;
    // The store could be reached but refused them, or did not give them back
    // as given: why (also in the configuration's broker.store_refusal).
    std::optional<std::string> store_refused = {};
};

// Takes user name and password out of the configuration. When both were
// present and non-empty they go to the credential store and, only when it
// accepted them and gives them back as given, the configuration is written
// back to `path` without them. Otherwise they stay in the file and are put
// back into the configuration, and this run uses them: when the store cannot
// be reached at all (no credential store on this machine), and when it
// refuses them or does not give them back (store_refusal says why).
CredentialMove migrate_credentials(Config& config, const std::filesystem::path& path,
                                   const std::shared_ptr<CredentialStore>& store);

// "{path} holds the password and other users can read it — chmod 600 {path}"
// when the file's permission bits let its group or others read it; nothing
// otherwise, nor when they cannot be read.
std::optional<std::string> readable_password_warning(const std::filesystem::path& path);

// The credential migration of the loaded configuration, and what the first
// screen says of the file, most important first: a store that refused the
// credentials ("Credential store refused the credentials: {why} — {path}
// keeps them for this run"), a rewrite that failed after the store took them,
// and a file that still holds the password where other users can read it.
std::vector<std::string> settle_credentials(LoadedConfig& loaded, const std::shared_ptr<CredentialStore>& store);

// --debug-log wins (even empty) over tui.debug_log. Returns why the file was
// not opened (open_debug_log), which start-up shows on the status line.
std::optional<std::string> open_startup_debug_log(const Cli& cli, const Config& config);

// The App with start-up's initial values, carrying the given services. The
// configuration form reads the credentials from `form_store` when given
// (start-up's bounded store), else from the services' store.
App build_app(Config config, AppServices services, const std::shared_ptr<CredentialStore>& form_store = nullptr);

// Start-up up to the screen loop: the configuration loaded, the credentials
// moved out of the file where a store takes them (settle_credentials), the
// debug log opened and the App built with the given services. Every call to
// the credential store in it shares one bound (AppServices::
// startup_store_bound, DeadlineCredentialStore): a store that has not
// answered by then counts as refusing for this run, and the first screen
// says so ("Credential store did not answer within 3 s — {path} keeps the
// credentials for this run", or "… — c asks it again when it logs in" when
// the file holds none). What start-up has to say of the file goes to the
// debug log and, the first of it, to the status line; otherwise the status
// line says why no debug log was opened. Fails with the ConfigError that
// ends start-up.
BrokerResult<App> prepare_app(const Cli& cli, AppServices services);

// Everything after the command line is parsed: prepare_app, then the screen
// loop. Returns the exit status (0, or 1 after the "Config error: " or
// "TUI error: " line).
int start_up(const Cli& cli, AppServices services);

// The exit status of a usage error (an unknown option, a stray argument, an
// option without its value), as command-line programs use it.
inline constexpr int kUsageErrorStatus = 2;

// Parses the command line into the parser's Cli. Nothing when start-up is to
// go on; otherwise the exit status: 0 after help or version (printed on the
// standard output), kUsageErrorStatus after a usage error, told in one line
// on the standard error that names the option or argument.
std::optional<int> parse_command_line(CLI::App& parser, int argc, char** argv);

// The whole program: parses the command line (help and version end with 0,
// a usage error with kUsageErrorStatus) and runs start_up.
int tui_main(int argc, char** argv, AppServices services);

}  // namespace vossmark::tui
