#include "settings/config.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include <toml++/toml.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "model/unique_fd.hpp"
#include "settings/atomic_file.hpp"
#include "settings/config_hotkeys.hpp"
#include "settings/config_scan.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace vossmark {

bool gateway_port_is_valid(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view port = address.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

namespace {

BrokerError config_error(std::string message) { return BrokerError::config(std::move(message)); }

// ---------------------------------------------------------------------------
// Mapping a TOML document to a Config. A mapping failure carries the reason
// and the place of the offending node; it is thrown inside this file only
// and turned into the parse error text by load_config.

struct MappingError {
    std::string reason;
    toml::source_position where;
    // A hotkey the checks refuse (the file's syntax and types are fine): its
    // number in the file, the first being 1, and its key text; 0 otherwise.
    std::size_t hotkey_number = 0;
    std::string hotkey_key;
};

[[noreturn]] void fail(std::string reason, const toml::source_position& where) {
    throw MappingError{std::move(reason), where, 0, {}};
}

// How a value found in the file is described in an "invalid type" reason.
std::string describe(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: {
            std::string out = "string \"";
            for (char ch : n.as_string()->get()) {
                switch (ch) {
                    case '"': out += "\\\""; break;
                    case '\\': out += "\\\\"; break;
                    case '\n': out += "\\n"; break;
                    case '\r': out += "\\r"; break;
                    case '\t': out += "\\t"; break;
                    default:
                        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
                        else out += ch;
                }
            }
            return out + "\"";
        }
        case toml::node_type::integer: return fmt::format("integer `{}`", n.as_integer()->get());
        case toml::node_type::floating_point: {
            const double v = n.as_floating_point()->get();
            std::string t;
            if (std::isnan(v)) t = "NaN";
            else if (std::isinf(v)) t = v > 0 ? "inf" : "-inf";
            else {
                t = fmt::format("{}", v);
                if (t.find_first_of(".eE") == std::string::npos) t += ".0";
            }
            return "floating point `" + t + "`";
        }
        case toml::node_type::boolean: return fmt::format("boolean `{}`", n.as_boolean()->get());
        case toml::node_type::table: return "map";
        case toml::node_type::array: return "sequence";
        case toml::node_type::date: return "date";
        case toml::node_type::time: return "time";
        case toml::node_type::date_time: return "datetime";
        default: return "value";
    }
}

[[noreturn]] void invalid_type(const toml::node& n, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.source().begin);
}

// The members of a table in the order they stand in the file, so that the
// first offending place in the text is the one reported.
std::vector<std::pair<std::string_view, const toml::node*>> in_file_order(const toml::table& t) {
    std::vector<std::pair<std::string_view, const toml::node*>> out;
    for (auto&& [k, v] : t) out.emplace_back(k.str(), &v);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.second->source().begin;
        const auto& pb = b.second->source().begin;
        return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    return out;
}

const toml::table& as_record(const toml::node& n, std::string_view record) {
    const auto* t = n.as_table();
    if (!t) invalid_type(n, record);
    return *t;
}

std::string as_text(const toml::node& n) {
    const auto* s = n.as_string();
    if (!s) invalid_type(n, "a string");
    return s->get();
}

bool as_flag(const toml::node& n) {
    const auto* b = n.as_boolean();
    if (!b) invalid_type(n, "a boolean");
    return b->get();
}

std::int32_t as_i32(const toml::node& n) {
    const auto* i = n.as_integer();
    if (!i) invalid_type(n, "i32");
    const std::int64_t v = i->get();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        fail(fmt::format("invalid value: integer `{}`, expected i32", v), n.source().begin);
    return static_cast<std::int32_t>(v);
}

std::uint64_t as_u64(const toml::node& n) {
    const auto* i = n.as_integer();
    if (!i) invalid_type(n, "u64");
    const std::int64_t v = i->get();
    if (v < 0) fail(fmt::format("invalid value: integer `{}`, expected u64", v), n.source().begin);
    return static_cast<std::uint64_t>(v);
}

double as_f64(const toml::node& n) {
    if (const auto* f = n.as_floating_point()) return f->get();
    if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
    invalid_type(n, "f64");
}

std::string toml_string(std::string_view s);

// A gateway address whose port a TCP connection can use.
std::string as_gateway_address(const toml::node& n) {
    std::string address = as_text(n);
    if (!gateway_port_is_valid(address))
        fail(fmt::format("Gateway port must be a number from 1 to 65535, found {}", toml_string(address)),
             n.source().begin);
    return address;
}

// Why the screen loop cannot run with an input wait of `ms`; nothing when it
// can. Loading and saving ask the same.
std::optional<std::string> refresh_ms_refusal(std::uint64_t ms) {
    if (ms < kMinRefreshMs)
        return fmt::format("tui.refresh_ms must be at least {} (milliseconds), found {}", kMinRefreshMs, ms);
    if (ms > kMaxRefreshMs)
        return fmt::format("tui.refresh_ms must be at most {} (milliseconds), found {}", kMaxRefreshMs, ms);
    return std::nullopt;
}

// An input wait the screen loop can run with.
std::uint64_t as_refresh_ms(const toml::node& n) {
    const std::uint64_t ms = as_u64(n);
    if (auto refused = refresh_ms_refusal(ms)) fail(std::move(*refused), n.source().begin);
    return ms;
}

// The user name or the password: an error about it names the key and what is
// wrong, never the value, which may be the secret itself.
std::string as_credential(const toml::node& n, std::string_view key) {
    const auto* s = n.as_string();
    if (!s) fail(fmt::format("{} must be a text in quotes", key), n.source().begin);
    return s->get();
}

BrokerType as_broker_type(const toml::node& n) {
    const auto* s = n.as_string();
    if (!s) invalid_type(n, "enum BrokerType");
    if (s->get() == "dxtrade") return BrokerType::Dxtrade;
    if (s->get() == "ibkr") return BrokerType::Ibkr;
    fail(fmt::format("unknown variant `{}`, expected `dxtrade` or `ibkr`", s->get()), n.source().begin);
}

// The file's name of a back end, as as_broker_type reads it.
const char* broker_type_text(BrokerType type) {
    switch (type) {
        case BrokerType::Dxtrade: return "dxtrade";
        case BrokerType::Ibkr: return "ibkr";
    }
    return "";  // out of the enum: a text no load accepts
}

[[noreturn]] void missing(std::string_view field, const toml::node& record) {
    fail(fmt::format("missing field `{}`", field), record.source().begin);
}

BrokerConfig map_broker(const toml::node& node) {
    const auto& t = as_record(node, "struct BrokerConfig");
    BrokerConfig b;
    bool have_base_url = false;
    for (const auto& [key, v] : in_file_order(t)) {
        if (key == "broker_type") b.broker_type = as_broker_type(*v);
        else if (key == "base_url") {
            b.base_url = as_text(*v);
            have_base_url = true;
        } else if (key == "gateway_address") b.gateway_address = as_gateway_address(*v);
        else if (key == "client_id") b.client_id = as_i32(*v);
        else if (key == "username") b.username = as_credential(*v, key);
        else if (key == "password") b.password = as_credential(*v, key);
    }
    if (!have_base_url) missing("base_url", node);
    return b;
}

AccountConfig map_account(const toml::node& node) {
    const auto& t = as_record(node, "struct AccountConfig");
    AccountConfig a;
    for (const auto& [key, v] : in_file_order(t)) {
        if (key == "id") a.id = as_text(*v);
        else if (key == "allow_live") a.allow_live = as_flag(*v);
    }
    return a;
}

TuiConfig map_tui(const toml::node& node) {
    const auto& t = as_record(node, "struct TuiConfig");
    TuiConfig c;
    for (const auto& [key, v] : in_file_order(t)) {
        if (key == "refresh_ms") c.refresh_ms = as_refresh_ms(*v);
        else if (key == "debug_log") c.debug_log = as_text(*v);
    }
    return c;
}

HotkeyBinding map_hotkey(const toml::node& node) {
    const auto& t = as_record(node, "struct HotkeyBinding");
    HotkeyBinding h;
    bool have_key = false, have_action = false;
    for (const auto& [key, v] : in_file_order(t)) {
        if (key == "key") {
            h.key = as_text(*v);
            have_key = true;
        } else if (key == "action") {
            h.action = as_text(*v);
            have_action = true;
        } else if (key == "quantity") {
            h.quantity = as_f64(*v);
        } else if (key == "price_offset") {
            h.price_offset = as_f64(*v);
        }
    }
    if (!have_key) missing("key", node);
    if (!have_action) missing("action", node);
    return h;
}

// Each binding is checked as it is read, against those before it
// (hotkey_refusal): a refusal names the entry by its number and the line of
// its offending key, and is no parse error.
std::vector<HotkeyBinding> map_hotkeys(const toml::node& node) {
    const auto* a = node.as_array();
    if (!a) invalid_type(node, "a sequence");
    std::vector<HotkeyBinding> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        out.push_back(map_hotkey(e));
        if (auto refused = hotkey_refusal(out, out.size() - 1)) {
            const toml::node* field = e.as_table()->get(refused->field);
            throw MappingError{std::move(refused->reason), (field ? *field : e).source().begin, out.size(),
                               out.back().key};
        }
    }
    return out;
}

Config map_config(const toml::table& root) {
    Config c;
    bool have_broker = false;
    for (const auto& [key, v] : in_file_order(root)) {
        if (key == "broker") {
            c.broker = map_broker(*v);
            have_broker = true;
        } else if (key == "account") c.account = map_account(*v);
        else if (key == "tui") c.tui = map_tui(*v);
        else if (key == "hotkeys") c.hotkeys = map_hotkeys(*v);
        else if (key == "theme") c.theme = as_text(*v);
    }
    if (!have_broker) missing("broker", root);
    return c;
}

std::string located(const toml::source_position& where, std::string_view reason) {
    // An empty document has no position of its own: its start is line 1, column 1.
    const auto line = where.line ? where.line : 1;
    const auto column = where.column ? where.column : 1;
    return fmt::format("TOML parse error at line {}, column {}: {}", line, column, reason);
}

// The place and reason of a TOML syntax error. The reader's own reasons may
// quote what it read ("saw 'a'", "'123…' is not representable in 64 bits");
// inside the value of a user name or password that is the secret, so there
// the reason names the key and the place is where its value begins. An error
// at the first character of a quoted value is about the key (given twice),
// and keeps the reader's reason.
std::string syntax_error_reason(std::string_view text, const toml::parse_error& e) {
    const toml::source_position& where = e.source().begin;
    const auto credential = credential_value_at(text, TextPosition{where.line, where.column});
    const bool at_quoted_start = credential && credential->quoted &&
                                 credential->start == TextPosition{where.line, where.column};
    if (!credential || at_quoted_start) return located(where, e.description());
    const std::string reason = credential->quoted
                                   ? fmt::format(
                                         "{} is not a readable text in quotes (check its quotes and backslashes)",
                                         credential->key)
                                   : fmt::format("{} must be a text in quotes", credential->key);
    return located(toml::source_position{credential->start.line, credential->start.column}, reason);
}

// ---------------------------------------------------------------------------
// Writing.

std::string toml_string(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20 || u == 0x7F) out += fmt::format("\\u{:04X}", static_cast<unsigned>(u));
                else out += ch;
        }
    }
    return out + "\"";
}

// A TOML float that always carries a fractional part: 1 → 1.0, 0.05 → 0.05,
// 1e300 → 1.0e300; infinities and NaN in TOML's own spelling.
std::string toml_float(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string t(buf, ec == std::errc() ? end : buf);
    const auto e = t.find('e');
    const std::string mantissa = t.substr(0, e);
    if (mantissa.find('.') == std::string::npos) t.insert(e == std::string::npos ? t.size() : e, ".0");
    return t;
}

BrokerResult<std::string> to_toml(const Config& c, bool with_credentials) {
    std::string out;
    if (c.hotkeys.empty()) out += "hotkeys = []\n";
    if (c.theme) out += "theme = " + toml_string(*c.theme) + "\n";
    if (!out.empty()) out += "\n";

    out += "[broker]\n";
    out += fmt::format("broker_type = \"{}\"\n", broker_type_text(c.broker.broker_type));
    out += "base_url = " + toml_string(c.broker.base_url) + "\n";
    if (c.broker.gateway_address) out += "gateway_address = " + toml_string(*c.broker.gateway_address) + "\n";
    if (c.broker.client_id) out += fmt::format("client_id = {}\n", *c.broker.client_id);
    // username and password belong in the credential store: written only
    // where there is none, or it refused them (save_config_with_credentials).
    if (with_credentials && c.broker.username) out += "username = " + toml_string(*c.broker.username) + "\n";
    if (with_credentials && c.broker.password) out += "password = " + toml_string(*c.broker.password) + "\n";

    out += "\n[account]\n";
    if (c.account.id) out += "id = " + toml_string(*c.account.id) + "\n";
    out += std::string("allow_live = ") + (c.account.allow_live ? "true" : "false") + "\n";

    if (auto refused = refresh_ms_refusal(c.tui.refresh_ms))
        return unexpected(config_error("Failed to serialize config: " + *refused));
    out += "\n[tui]\n";
    out += fmt::format("refresh_ms = {}\n", c.tui.refresh_ms);
    if (c.tui.debug_log) out += "debug_log = " + toml_string(*c.tui.debug_log) + "\n";

    for (const auto& h : c.hotkeys) {
        out += "\n[[hotkeys]]\n";
        out += "key = " + toml_string(h.key) + "\n";
        out += "action = " + toml_string(h.action.text()) + "\n";
        if (h.quantity) out += "quantity = " + toml_float(*h.quantity) + "\n";
        if (h.price_offset) out += "price_offset = " + toml_float(*h.price_offset) + "\n";
    }
    return out;
}

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// What an entry that is not a regular file is, for the refusal's reason.
const char* not_regular_reason(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::directory: return "a directory, not a regular file";
        case file_type::fifo: return "a named pipe (FIFO), not a regular file";
        case file_type::character: return "a character device, not a regular file";
        case file_type::block: return "a block device, not a regular file";
        case file_type::socket: return "a socket, not a regular file";
        default: return "not a regular file";
    }
}

// Opens a regular file for reading; sets `refused` (and returns null) when
// what was opened is something else. The open does not wait: a pipe that was
// put at the path after the check would otherwise hold it until a writer came.
UniqueFile open_for_reading(const std::filesystem::path& p, const char*& refused) {
#ifdef _WIN32
    (void)refused;
    return UniqueFile(_wfopen(p.c_str(), L"rb"));
#else
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        using std::filesystem::file_type;
        refused = not_regular_reason(S_ISDIR(st.st_mode)    ? file_type::directory
                                     : S_ISFIFO(st.st_mode) ? file_type::fifo
                                     : S_ISCHR(st.st_mode)  ? file_type::character
                                     : S_ISBLK(st.st_mode)  ? file_type::block
                                     : S_ISSOCK(st.st_mode) ? file_type::socket
                                                            : file_type::unknown);
        return nullptr;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    UniqueFile f(::fdopen(fd.get(), "rb"));
    if (f) fd.release();  // the stream owns it now
    return f;
#endif
}

}  // namespace

BrokerResult<std::filesystem::path> config_path() {
#ifdef _WIN32
    const auto fail_text = [] {
        return unexpected(config_error("Cannot determine APPDATA directory; pass --config with the file's path"));
    };
    const wchar_t* w = _wgetenv(L"APPDATA");
    if (!w) return fail_text();
    // Valid Unicode: no unpaired surrogate.
    for (const wchar_t* q = w; *q; ++q) {
        const auto u = static_cast<unsigned>(*q);
        if (u >= 0xD800 && u <= 0xDBFF) {
            const auto next = static_cast<unsigned>(q[1]);
            if (next < 0xDC00 || next > 0xDFFF) return fail_text();
            ++q;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return fail_text();
        }
    }
    return std::filesystem::path(w) / L"vossmark" / L"config.toml";
#else
    // APPDATA when it is set; on Linux it normally is not, and the file lives
    // where the XDG base directories put a user's settings.
    if (const char* appdata = std::getenv("APPDATA")) {
        if (!is_valid_utf8(appdata))
            return unexpected(config_error(
                "Cannot determine APPDATA directory (not valid UTF-8); pass --config with the file's path"));
        return std::filesystem::path(appdata) / "vossmark" / "config.toml";
    }
    // XDG_CONFIG_HOME counts only when absolute: the XDG rules say a relative
    // value is to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "vossmark" / "config.toml";
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return std::filesystem::path(home) / ".config" / "vossmark" / "config.toml";
    return unexpected(
        config_error("Cannot determine the configuration directory (APPDATA, XDG_CONFIG_HOME and HOME are unset); "
                     "pass --config with the file's path"));
#endif
}

BrokerResult<Config> config_from_text(std::string_view text, const std::filesystem::path& path) {
    const std::string shown = path_text(path);
    if (!is_valid_utf8(text))
        return unexpected(config_error(fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown)));
    if (const auto deep = find_too_deep_nesting(text))
        return unexpected(config_error(
            fmt::format("Failed to parse {}: {}", shown,
                        located(toml::source_position{deep->line, deep->column},
                                fmt::format("nested deeper than {} levels (table headers, dotted keys, arrays and "
                                            "inline tables)",
                                            kMaxConfigNesting)))));
    try {
        const toml::table root = toml::parse(text, std::string_view(shown));
        return map_config(root);
    } catch (const toml::parse_error& e) {
        return unexpected(config_error(fmt::format("Failed to parse {}: {}", shown, syntax_error_reason(text, e))));
    } catch (const MappingError& e) {
        if (e.hotkey_number > 0)
            return unexpected(
                config_error(fmt::format("Hotkey {} at line {} of {} refused (key {}): {}", e.hotkey_number,
                                         e.where.line, shown, "\"" + escape_text(e.hotkey_key) + "\"", e.reason)));
        return unexpected(config_error(fmt::format("Failed to parse {}: {}", shown, located(e.where, e.reason))));
    } catch (const std::exception& e) {
        return unexpected(config_error(fmt::format("Failed to parse {}: {}", shown, e.what())));
    }
}

BrokerResult<Config> load_config(const std::filesystem::path& path) {
    const std::string shown = path_text(path);

    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        return unexpected(
            config_error(fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
    // Only a regular file (or a link to one) is opened: a pipe would hold the
    // start until something wrote to it, a device could be read without end.
    if (!std::filesystem::is_regular_file(st))
        return unexpected(config_error(fmt::format("Failed to read {}: {}", shown, not_regular_reason(st.type()))));

    // Read at most one byte beyond the bound: enough to know the file is too
    // large.
    std::string text;
    {
        const char* refused = nullptr;
        const UniqueFile f = open_for_reading(path, refused);
        if (!f && refused) return unexpected(config_error(fmt::format("Failed to read {}: {}", shown, refused)));
        if (!f) return unexpected(config_error(fmt::format("Failed to read {}: {}", shown, std::strerror(errno))));
        char buf[16384];
        while (text.size() <= kMaxConfigBytes) {
            const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
            text.append(buf, n);
            if (n < sizeof buf) {
                if (std::ferror(f.get()))
                    return unexpected(config_error(fmt::format("Failed to read {}: {}", shown, std::strerror(errno))));
                break;
            }
        }
    }
    if (text.size() > kMaxConfigBytes)
        return unexpected(config_error(fmt::format("Failed to read {}: the file is larger than 1 MiB", shown)));
    return config_from_text(text, path);
}

namespace {

BrokerResult<void> save(const Config& config, const std::optional<std::filesystem::path>& given,
                        bool with_credentials) {
    std::filesystem::path path;
    if (given && !given->empty()) {
        path = *given;
    } else {
        auto p = config_path();
        if (!p) return unexpected(std::move(p).error());
        path = std::move(p).value();
    }

    const auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return unexpected(
                config_error(fmt::format("Failed to create config directory {}: {}", path_text(parent), ec.message())));
    }

    auto text = to_toml(config, with_credentials);
    if (!text) return unexpected(std::move(text).error());

    const FileAccess access = with_credentials ? FileAccess::OwnerOnly : FileAccess::KeepBits;
    if (auto written = write_file_atomically(path, *text, access); !written)
        return unexpected(config_error(fmt::format("Failed to write {}: {}", path_text(path), written.error())));
    return {};
}

}  // namespace

BrokerResult<void> save_config(const Config& config, const std::optional<std::filesystem::path>& given) {
    return save(config, given, /*with_credentials=*/false);
}

BrokerResult<void> save_config_with_credentials(const Config& config,
                                                const std::optional<std::filesystem::path>& given) {
    return save(config, given, /*with_credentials=*/true);
}

}  // namespace vossmark
