/*
 * Builds the command-line parser: the version flag prints version_text, and --config and
 * --debug-log each store their value into the Cli passed in.
 */
#include "cli.hpp"

#include "build_info.hpp"

namespace vossmark::tui {

std::string version_text() { return std::string(build::version) + " (" + build::build_id + ")"; }

std::unique_ptr<CLI::App> build_cli(Cli& cli) {
    auto app = std::make_unique<CLI::App>("Kestrowin Trader TUI", "vossmark-tui");
    app->set_version_flag("-V,--version", version_text());
    // Both option callbacks capture cli by reference, so that Cli must outlive the returned parser
    // and the parse run on it.
    app->add_option_function<std::string>(
           "-c,--config", [&cli](const std::string& v) { cli.config = v; }, "Path to config file")
        ->type_name("CONFIG")
        ->option_text("<CONFIG>");
    app->add_option_function<std::string>(
           "--debug-log", [&cli](const std::string& v) { cli.debug_log = v; },
           "Write debug logs to this file (overrides config tui.debug_log)")
        ->type_name("DEBUG_LOG")
        ->option_text("<DEBUG_LOG>");
    return app;
}

}  // namespace vossmark::tui
