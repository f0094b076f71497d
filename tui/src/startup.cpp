#include "startup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config_dialog.hpp"
#include "credentials/credentials.hpp"
#include "credentials/deadline_store.hpp"
#include "debug_log.hpp"
#include "forms.hpp"
#include "screen_loop.hpp"
#include "settings/atomic_file.hpp"
#include "text/text.hpp"

namespace vossmark::tui {

BrokerResult<LoadedConfig> load_startup_config(const Cli& cli) {
    std::filesystem::path path;
    if (cli.config) {
        path = std::filesystem::path(*cli.config);
    } else {
        auto found = config_path();
        if (!found) return unexpected(std::move(found.error()));
        path = std::move(*found);
    }
    auto loaded = load_config(path);
    if (!loaded) return unexpected(std::move(loaded.error()));
    return LoadedConfig{std::move(path), std::move(*loaded)};
}

CredentialMove migrate_credentials(Config& config, const std::filesystem::path& path,
                                   const std::shared_ptr<CredentialStore>& store) {
    std::optional<std::string> username = std::move(config.broker.username);
    std::optional<std::string> password = std::move(config.broker.password);
    config.broker.username.reset();
    config.broker.password.reset();
    const bool file_password = password && !password->empty();
    if (!username || username->empty() || !file_password) return {file_password, std::nullopt};
    auto stored = write_credentials(store, *username, *password);
    // No credential store on this machine: the file's credentials are the
    // ones this run uses, and they stay in the file.
    if (!stored && stored.error().store_unreachable) {
        config.broker.username = std::move(username);
        config.broker.password = std::move(password);
        return {true, std::nullopt};
    }
    // A store that refuses them, or does not give back what it took, cannot be
    // relied on for them: the file keeps them, and this run takes them from
    // the configuration without asking the store again.
    std::optional<std::string> refusal;
    if (!stored) {
        refusal = stored.error().error.message;
    } else if (auto back = read_credentials(store); !back) {
        refusal = back.error().error.message;
    } else if (back->first != *username || back->second != *password) {
        refusal = "it gave back other values than it stored";
    }
    if (refusal) {
        config.broker.username = std::move(username);
        config.broker.password = std::move(password);
        config.broker.store_refusal = refusal;
        return {true, std::nullopt, std::move(refusal)};
    }
    // The store serves from now on; the file keeps them until it can be
    // rewritten, and the user is told.
    if (auto saved = save_config(config, path); !saved)
        return {true, fmt::format("The credentials were copied into the credential store, but {} could not be "
                                  "rewritten and still holds them: {}",
                                  path_text(path), saved.error().message)};
    return {};
}

std::optional<std::string> readable_password_warning(const std::filesystem::path& path) {
    using std::filesystem::perms;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || (status.permissions() & (perms::group_read | perms::others_read)) == perms::none) return std::nullopt;
    const std::string shown = path_text(path);
    return fmt::format("{} holds the password and other users can read it — chmod 600 {}", shown, shown);
}

std::vector<std::string> settle_credentials(LoadedConfig& loaded, const std::shared_ptr<CredentialStore>& store) {
    const CredentialMove move = migrate_credentials(loaded.config, loaded.path, store);
    std::vector<std::string> notes;
    if (move.store_refused)
        notes.push_back(fmt::format("Credential store refused the credentials: {} — {} keeps them for this run",
                                    *move.store_refused, path_text(loaded.path)));
    if (move.rewrite_failed) notes.push_back(*move.rewrite_failed);
    if (move.file_keeps_password) {
        if (auto readable = readable_password_warning(loaded.path)) notes.push_back(std::move(*readable));
    }
    return notes;
}

std::optional<std::string> open_startup_debug_log(const Cli& cli, const Config& config) {
    if (cli.debug_log) return open_debug_log(*cli.debug_log);
    if (config.tui.debug_log) return open_debug_log(*config.tui.debug_log);
    return std::nullopt;
}

App build_app(Config config, AppServices services, const std::shared_ptr<CredentialStore>& form_store) {
    App app;
    app.services = std::move(services);
    app.input_wait_ms = config.tui.refresh_ms;
    app.running_config = std::move(config);
    if (form_store) app.config_form = config_form_from(app.running_config, form_store);
    else fill_config_dialog(app);
    return app;
}

BrokerResult<App> prepare_app(const Cli& cli, AppServices services) {
    auto loaded = load_startup_config(cli);
    if (!loaded) return unexpected(std::move(loaded.error()));
    // Every call to the credential store before the first screen (the
    // migration, its read-back, the configuration form's read) shares one
    // bound; past it the store counts as refusing for this run.
    const auto store = std::make_shared<DeadlineCredentialStore>(services.credential_store,
                                                                 services.startup_store_bound);
    std::vector<std::string> notes = settle_credentials(*loaded, store);
    const std::optional<std::string> debug_log_refused = open_startup_debug_log(cli, loaded->config);
    const std::filesystem::path path = loaded->path;

    App app = build_app(std::move(loaded->config), std::move(services), store);
    if (store->went_unanswered()) {
        // Said in place of the refusal it caused: the file's credentials
        // serve this run, or, without them, the connect asks the store again.
        const bool file_serves = credentials_refused_by_store(app.running_config);
        if (file_serves && !notes.empty()) notes.erase(notes.begin());
        notes.insert(notes.begin(),
                     fmt::format("Credential store did not answer within {} \u2014 {}", store->bound_text(),
                                 file_serves ? path_text(path) + " keeps the credentials for this run"
                                             : std::string("c asks it again when it logs in")));
    }
    for (const std::string& note : notes) write_debug_line(note);
    if (!notes.empty()) app.status_message = notes.front();
    else if (debug_log_refused) app.status_message = *debug_log_refused;
    return app;
}

int start_up(const Cli& cli, AppServices services) {
    auto prepared = prepare_app(cli, std::move(services));
    if (!prepared) {
        // Every failure here is a ConfigError: the line names the kind once,
        // then the error's own sentence (its display would add "config
        // error: " a second time).
        std::fprintf(stderr, "Config error: %s\n", prepared.error().message.c_str());
        return 1;
    }
    App& app = *prepared;
    auto result = run(app);
    if (!result) {
        std::fprintf(stderr, "TUI error: %s\n", result.error().c_str());
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

std::optional<int> parse_command_line(CLI::App& parser, int argc, char** argv) {
    try {
        parser.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return parser.exit(e);  // help or version on the standard output, status 0
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "vossmark-tui: %s; see vossmark-tui --help\n", escape_line(e.what()).c_str());
        std::fflush(stderr);
        return kUsageErrorStatus;
    }
    return std::nullopt;
}

int tui_main(int argc, char** argv, AppServices services) {
    Cli cli;
    auto parser = build_cli(cli);
    if (auto status = parse_command_line(*parser, argc, argv)) return *status;
    return start_up(cli, std::move(services));
}

}  // namespace vossmark::tui
