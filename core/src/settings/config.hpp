#pragma once
// The configuration: records, defaults, the default path, loading and saving
// the TOML file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.hpp"
#include "settings/config_hotkeys.hpp"

namespace vossmark {

enum class BrokerType { Dxtrade, Ibkr };

struct BrokerConfig {
    BrokerType broker_type = BrokerType::Dxtrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    std::optional<std::string> username;  // read only to move it to the credential store
    std::optional<std::string> password;  // read only to move it to the credential store
    // No key of the file: why the credential store, reachable, refused the
    // file's user name and password at start-up (or did not give them back).
    // While it is set, `username` and `password` are the file's, which keeps
    // them, and they serve this run whatever the store holds.
    std::optional<std::string> store_refusal;
    bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;
    // No key of the file: the account a log-in again asks for before `id`,
    // the one the screen showed when the session expired or the connection
    // was lost (another than `id`). A connect that cannot reach it (the
    // server refuses the switch to it, TWS does not manage it) goes on with
    // `id` and says why (Connected::not_reached).
    std::optional<std::string> on_screen;
    bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    bool operator==(const TuiConfig&) const = default;
};

// The shortest input wait the file may set: a shorter one (0 above all)
// redraws without pause and keeps a core busy while nothing happens.
inline constexpr std::uint64_t kMinRefreshMs = 10;
// The longest: the screen is drawn again only after a key or this wait, so
// what changed meanwhile (a connect that ended, events that arrived) would
// stay unseen for as long.
inline constexpr std::uint64_t kMaxRefreshMs = 1000;

// A gateway address ends in ":" and a TCP port, 1 to 65535, in decimal
// digits: the configuration dialog's rule, and what loading asks of a
// gateway_address written by hand.
bool gateway_port_is_valid(std::string_view address);

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;
    bool operator==(const Config&) const = default;
};

// The default path of the file: %APPDATA%/vossmark/config.toml when APPDATA
// is set (an empty APPDATA gives the relative path vossmark/config.toml);
// otherwise, outside Windows, $XDG_CONFIG_HOME/vossmark/config.toml when
// XDG_CONFIG_HOME is an absolute path, else ~/.config/vossmark/config.toml
// from a non-empty HOME. A ConfigError that asks for --config when none of
// them serves, or when APPDATA is not valid Unicode text.
BrokerResult<std::filesystem::path> config_path();

// Checks that the path exists, reads the whole file as UTF-8 text and maps
// the TOML document to a Config with every default filled in. Failures are
// ConfigErrors: "Config file not found: …", "Failed to read …: …" or
// "Failed to parse …: …", the last carrying the line and column of the
// offending place and the reason ("missing field `broker`", …). A file
// beyond 1 MiB, and keys and values nested deeper than 64 levels, are
// refused; so is a hotkey that hotkey_refusal refuses (config_hotkeys.hpp:
// a key text not read in full, an unknown action, a key of the terminal's
// own, a key bound before, a limit order's quantity that is not a finite
// number above zero the screen shows as it is, or a price offset that is
// not finite), which is no parse error: "Hotkey 2 at line 9 of … refused
// (key "Meta+1"): …", counting the hotkeys from 1; so is a refresh_ms
// outside kMinRefreshMs to kMaxRefreshMs and a gateway_address without a
// usable port ("Gateway port must be a number from 1 to 65535").
BrokerResult<Config> load_config(const std::filesystem::path& path);

// What load_config does once it has read the file, from its text: the UTF-8
// check, the nesting bound and the mapping; the path only names the file in
// the messages.
BrokerResult<Config> config_from_text(std::string_view text, const std::filesystem::path& path);

// Writes the whole configuration as TOML (never the user name or password),
// creating missing parent directories. An absent or empty path means the
// result of config_path(). A refresh_ms that loading refuses is not written
// ("Failed to serialize config: tui.refresh_ms must be …"), so the next start
// can read what was saved. The file is replaced whole or not at all: the text
// goes to a temporary file beside it that is flushed and then renamed over
// it, keeping its permission bits; a symbolic link stays a link and the file
// it points to is replaced; a device or pipe at the path is written in place.
BrokerResult<void> save_config(const Config& config, const std::optional<std::filesystem::path>& path = std::nullopt);

// save_config for credentials no credential store keeps (none on this
// machine, or it refused them): broker.username and broker.password are
// written too (each when set), and the file is readable
// and writable by its owner only (0600) from the moment it is created,
// whatever its permission bits were.
BrokerResult<void> save_config_with_credentials(const Config& config,
                                                const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace vossmark
