#pragma once
// The configuration: records, defaults, the default path, loading and saving
// the TOML file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"

namespace vossmark {

enum class BrokerType { Dxtrade, Ibkr };

struct BrokerConfig {
    BrokerType broker_type = BrokerType::Dxtrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    std::optional<std::string> username;  // read only to move it to the credential store
    std::optional<std::string> password;  // read only to move it to the credential store
    bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;
    bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;
    bool operator==(const HotkeyBinding&) const = default;
};

std::vector<HotkeyBinding> default_hotkeys();

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;
    bool operator==(const Config&) const = default;
};

// %APPDATA%/vossmark/config.toml, or ConfigError "Cannot determine APPDATA directory".
BrokerResult<std::filesystem::path> config_path();

// Reads and parses the file (ConfigError with the exact reasons).
BrokerResult<Config> load_config(const std::filesystem::path& path);

// Writes the whole configuration (never the user name or password).
BrokerResult<void> save_config(const Config& config, const std::filesystem::path& path);

}  // namespace vossmark
