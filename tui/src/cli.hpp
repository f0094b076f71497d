#pragma once
// The command line: --config, --debug-log, help and version.

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vossmark::tui {

struct Cli {
    std::optional<std::string> config;
    std::optional<std::string> debug_log;
};

// "0.9.144 (xxxxxxxx)": the version and the eight-digit build identifier.
std::string version_text();

// The command definition; parsed values land in `cli`.
std::unique_ptr<CLI::App> build_cli(Cli& cli);

}  // namespace vossmark::tui
