#include "startup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "credentials.hpp"
#include "debug_log.hpp"
#include "screen_loop.hpp"
#include "text.hpp"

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

void migrate_credentials(Config& config, const std::filesystem::path& path,
                         const std::shared_ptr<CredentialStore>& store) {
    std::optional<std::string> username = std::move(config.broker.username);
    std::optional<std::string> password = std::move(config.broker.password);
    config.broker.username.reset();
    config.broker.password.reset();
    if (!username || !password || username->empty() || password->empty()) return;
    auto stored = write_credentials(store, *username, *password);
    if (!stored) {
        // No credential store on this machine: the file's credentials are the
        // ones this run uses, and they stay in the file.
        if (stored.error().store_unreachable) {
            config.broker.username = std::move(username);
            config.broker.password = std::move(password);
        }
        return;
    }
    (void)save_config(config, path);
}

std::optional<std::string> open_startup_debug_log(const Cli& cli, const Config& config) {
    if (cli.debug_log) return open_debug_log(*cli.debug_log);
    if (config.tui.debug_log) return open_debug_log(*config.tui.debug_log);
    return std::nullopt;
}

App build_app(Config config, AppServices services) {
    App app;
    app.services = std::move(services);
    app.config_form = config_form_from(config, app.services.credential_store);
    app.input_wait_ms = config.tui.refresh_ms;
    app.running_config = std::move(config);
    app.order_form = OrderEntryForm{};
    return app;
}

int start_up(const Cli& cli, AppServices services) {
    auto loaded = load_startup_config(cli);
    if (!loaded) {
        // Every failure here is a ConfigError: the line names the kind once,
        // then the error's own sentence (its display would add "config
        // error: " a second time).
        std::fprintf(stderr, "Config error: %s\n", loaded.error().message.c_str());
        return 1;
    }
    Config config = std::move(loaded->config);
    migrate_credentials(config, loaded->path, services.credential_store);
    const std::optional<std::string> debug_log_refused = open_startup_debug_log(cli, config);

    App app = build_app(std::move(config), std::move(services));
    if (debug_log_refused) app.status_message = *debug_log_refused;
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
