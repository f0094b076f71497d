/*
 * BrokerState::apply folds one broker event into the state through Applier, a visitor over the
 * BrokerEvent variant, and returns "[state]" lines only when debugging. Account events decide
 * which account's positions, orders and metrics are held; orders and positions that arrive while
 * there is no current account are buffered per account, then taken over or dropped at the next
 * accounts event. Instruments, short locates and quotes are merged in place by key. The lookup
 * tables in BrokerStateIndex are rebuilt when the vector's data pointer or size no longer matches
 * what the index last recorded.
 */
#include "model/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "model/number_text.hpp"
#include "text/text.hpp"

namespace vossmark {
namespace {

// --- Debugging form of values in the "[state]" lines ---------------------

// Shortest round-trip digits; plain when 0 or 1e-4 <= |x| < 1e16 (at least
// one digit after the point), else d.ddde[-]x.
void append_number(std::string& out, double v) {
    // This debug form differs from the JSON number text: it names NaN and the infinities instead
    // of writing null, and it stays plain from exponent -4.
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    append_shortest_decimal(out, v, DecimalLayout{-4, 15, false});
}

// For example, 1.5 gives "Some(1.5)" and an absent value gives "None".
void append_number(std::string& out, const std::optional<double>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    append_number(out, *v);
    out.push_back(')');
}

// The elements are written in their debug-quoted form, separated by ", ", inside brackets.
void append_list(std::string& out, const std::vector<std::string>& list) {
    out.push_back('[');
    bool first = true;
    for (const auto& s : list) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, s);
    }
    out.push_back(']');
}

void append_value(std::string& out, const std::string& s) { append_debug_quoted(out, s); }

// A value may itself be a map; the overloads recurse, so nested maps print as nested braces.
template <class Map>
void append_value(std::string& out, const Map& map) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, key);
        out += ": ";
        append_value(out, value);
    }
    out.push_back('}');
}

template <class Map>
void append_map(std::string& out, const std::optional<Map>& map) {
    if (!map) {
        out += "None";
        return;
    }
    out += "Some(";
    append_value(out, *map);
    out.push_back(')');
}

template <class Map>
void append_map(std::string& out, const Map& map) {
    append_value(out, map);
}

// --- Helpers of the rules ---------------------------------------------------

std::optional<std::string> id_of(const std::optional<Account>& account) {
    if (!account) return std::nullopt;
    return account->id;
}

// The instruments' tables, brought up to the list when it changed other than
// through apply.
void sync_instruments(BrokerStateIndex& x, const std::vector<Instrument>& list) {
    // Same data pointer and same size are taken to mean no outside change. On a rebuild the first
    // instrument per symbol wins, and only the first without a symbol is recorded.
    if (x.instruments_seen == list.data() && x.instruments_count == list.size()) return;
    x.instrument_by_symbol.clear();
    x.instrument_without_symbol.reset();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].symbol) x.instrument_by_symbol.try_emplace(*list[i].symbol, i);
        else if (!x.instrument_without_symbol) x.instrument_without_symbol = i;
    }
    // The id table is not rebuilt here but marked stale, and fill_missing_symbols rebuilds it when
    // it needs it.
    x.instrument_ids_stale = true;
    x.instruments_seen = list.data();
    x.instruments_count = list.size();
}

// Fills the symbol of positions without one from the first instrument whose
// id equals the position's instrument id.
void fill_missing_symbols(std::vector<Position>& positions, const std::vector<Instrument>& instruments,
                          BrokerStateIndex& x) {
    const auto wanted = [](const Position& p) { return !p.symbol && p.position_key && p.position_key->instrument_id; };
    // The early return skips syncing the tables when no position needs a symbol.
    if (std::none_of(positions.begin(), positions.end(), wanted)) return;
    sync_instruments(x, instruments);
    if (x.instrument_ids_stale) {
        x.instrument_by_id.clear();
        // The id table is rebuilt lazily; when ids repeat, the first instrument keeps the entry.
        for (std::size_t i = 0; i < instruments.size(); ++i)
            if (instruments[i].id) x.instrument_by_id.try_emplace(*instruments[i].id, i);
        x.instrument_ids_stale = false;
    }
    for (auto& p : positions) {
        if (!wanted(p)) continue;
        auto it = x.instrument_by_id.find(*p.position_key->instrument_id);
        // The copied symbol may itself be absent if that instrument has none.
        if (it != x.instrument_by_id.end()) p.symbol = instruments[it->second].symbol;
    }
}

}  // namespace

// An empty id always counts as current, and so does any id while there is no current account.
bool BrokerState::is_current_account(std::string_view account_id) const {
    return account_id.empty() || !current_account || current_account->id == account_id;
}

std::optional<std::string> BrokerState::current_account_id() const { return id_of(current_account); }

// The key is built from the account id, e.g. account "A1" gives "DEFAULT_ORDER_ROUTE_A1 STOCK".
bool BrokerState::has_stock_route() const {
    if (!current_account) return false;
    std::string key = "DEFAULT_ORDER_ROUTE_";
    key += current_account->id;
    key += " STOCK";
    return user_settings.find(key) != user_settings.end();
}

namespace {

// The visitor holds references to the state and to the caller's line list, and std::visit picks
// one operator per event type.
struct Applier {
    BrokerState& s;
    const bool debug;
    std::vector<std::string>& lines;

    void line(std::string text) const { lines.push_back(std::move(text)); }

    void operator()(AccountsEvent&& e) {
        std::optional<std::string> old_id = id_of(s.current_account);
        std::optional<std::string> new_id = id_of(e.current);
        if (debug) {
            std::string l = "[state] ACCOUNTS: old_current=";
            append_debug_optional(l, old_id);
            l += " new_current=";
            append_debug_optional(l, new_id);
            fmt::format_to(std::back_inserter(l), " available={}", e.accounts.size());
            line(std::move(l));
        }
        // The account is compared by id. On a change, metrics come back from the per-account cache
        // or become absent, and the old account's positions and orders are cleared.
        if (old_id != new_id) {
            s.metrics.reset();
            if (new_id) {
                auto it = s.metrics_by_account.find(*new_id);
                if (it != s.metrics_by_account.end()) s.metrics = it->second;
            }
            s.positions.clear();
            s.orders.clear();
            if (debug) line(fmt::format("[state] Account changed \u2014 metrics_cached={}", s.metrics.has_value()));
        }
        s.current_account = std::move(e.current);
        s.accounts = std::move(e.accounts);
        if (s.current_account) {
            const std::string& key = s.current_account->id;
            // The buffered positions get their symbols filled now, because instruments may have
            // arrived after they were buffered.
            if (auto it = s.pending_positions.find(key); it != s.pending_positions.end()) {
                std::vector<Position> held = std::move(it->second);
                s.pending_positions.erase(it);
                fill_missing_symbols(held, s.instruments, s.index);
                if (debug) line(fmt::format("[state] Applying {} buffered positions for account {}", held.size(), key));
                s.positions = std::move(held);
            }
            if (auto it = s.pending_orders.find(key); it != s.pending_orders.end()) {
                std::vector<Order> held = std::move(it->second);
                s.pending_orders.erase(it);
                if (debug) line(fmt::format("[state] Applying {} buffered orders for account {}", held.size(), key));
                s.orders = std::move(held);
            }
        }
        // All other accounts' buffered data is dropped, whether or not the current account had an
        // entry.
        s.pending_positions.clear();
        s.pending_orders.clear();
    }

    void operator()(AccountSwitchedEvent&& e) {
        if (debug) {
            std::string l = "[state] ACCOUNT_SWITCHED: old=";
            append_debug_optional(l, id_of(s.current_account));
            l += " new=";
            l += e.account_id;
            line(std::move(l));
        }
        const Account* found = nullptr;
        for (const auto& a : s.accounts) {
            if (a.id == e.account_id) {
                found = &a;
                break;
            }
        }
        // An id missing from the accounts list leaves the state entirely unchanged.
        if (found == nullptr) {
            if (debug)
                line(fmt::format("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", e.account_id));
            return;
        }
        // Switching to the same account keeps positions and orders but still reloads metrics from
        // the cache, which leaves them absent if none are cached.
        const bool same = s.current_account && s.current_account->id == e.account_id;
        s.current_account = *found;
        s.metrics.reset();
        if (auto it = s.metrics_by_account.find(e.account_id); it != s.metrics_by_account.end()) {
            s.metrics = it->second;
        }
        if (!same) {
            s.positions.clear();
            s.orders.clear();
        }
        if (debug) {
            line(fmt::format("[state] Switched to account {}, same={}, metrics_cached={}", e.account_id, same,
                             s.metrics.has_value()));
        }
    }

    void operator()(AccountMetricsEvent&& e) {
        const bool matches = s.is_current_account(e.account_id);
        if (debug) {
            std::string l = "[state] ACCOUNT_METRICS accountId=";
            append_debug_quoted(l, e.account_id);
            l += " current=";
            append_debug_optional(l, id_of(s.current_account));
            fmt::format_to(std::back_inserter(l), " matches={}", matches);
            line(std::move(l));
        }
        // Metrics are cached for any non-empty id, current or not; an empty id is not cached but
        // is applied, since it always matches.
        if (!e.account_id.empty()) s.metrics_by_account.insert_or_assign(std::move(e.account_id), e.metrics);
        if (matches) {
            if (debug) {
                std::string l = "[state] Metrics values: equity=";
                append_number(l, e.metrics.equity);
                l += " bp=";
                append_number(l, e.metrics.stock_buying_power);
                l += " openPl=";
                append_number(l, e.metrics.open_pl);
                l += " dayRpl=";
                append_number(l, e.metrics.day_closed_pl);
                line(std::move(l));
            }
            s.metrics = std::move(e.metrics);
        }
    }

    void operator()(OrdersEvent&& e) {
        // Data is buffered only with no current account and a non-empty id; a later event for the
        // same account replaces the earlier buffer. With an empty id it is applied directly.
        if (!s.current_account && !e.account_id.empty()) {
            s.pending_orders.insert_or_assign(std::move(e.account_id), std::move(e.orders));
        } else if (s.is_current_account(e.account_id)) {
            s.orders = std::move(e.orders);
        }
    }

    void operator()(PositionsEvent&& e) {
        if (!s.current_account && !e.account_id.empty()) {
            s.pending_positions.insert_or_assign(std::move(e.account_id), std::move(e.positions));
        } else if (s.is_current_account(e.account_id)) {
            fill_missing_symbols(e.positions, s.instruments, s.index);
            s.positions = std::move(e.positions);
        }
    }

    void operator()(InstrumentsEvent&& e) {
        BrokerStateIndex& x = s.index;
        // The tables are synced first so that lookups by symbol see the vector's present contents.
        // All instruments without a symbol share the single recorded slot.
        sync_instruments(x, s.instruments);
        for (auto& inst : e.instruments) {
            if (debug) {
                std::string l = "[state] INSTRUMENT sym=";
                append_debug_optional(l, inst.symbol);
                l += " additionalFields=";
                append_map(l, inst.additional_fields);
                line(std::move(l));
            }
            std::optional<std::size_t> at;
            if (inst.symbol) {
                if (auto it = x.instrument_by_symbol.find(*inst.symbol); it != x.instrument_by_symbol.end())
                    at = it->second;
            } else {
                at = x.instrument_without_symbol;
            }
            if (at) {
                Instrument& held = s.instruments[*at];
                // A replaced instrument with a different id makes the id table stale, and it is
                // rebuilt on its next use.
                if (held.id != inst.id) x.instrument_ids_stale = true;
                held = std::move(inst);
                continue;
            }
            const std::size_t pos = s.instruments.size();
            const Instrument& added = s.instruments.emplace_back(std::move(inst));
            if (added.symbol) x.instrument_by_symbol.emplace(*added.symbol, pos);
            else x.instrument_without_symbol = pos;
            // A new id is added only while the table is current; otherwise the later rebuild
            // includes it. try_emplace keeps the first instrument per id.
            if (added.id && !x.instrument_ids_stale) x.instrument_by_id.try_emplace(*added.id, pos);
        }
        // This is recorded after the loop because emplace_back may have moved the vector, and the
        // next sync compares this pointer.
        x.instruments_seen = s.instruments.data();
        x.instruments_count = s.instruments.size();
    }

    void operator()(PriceUpdateEvent&& e) {
        Quote& q = e.quote;
        if (debug) {
            std::string l = "[state] PRICE_UPDATE symbol=";
            l += q.symbol;
            l += " bid=";
            append_number(l, q.bid);
            l += " ask=";
            append_number(l, q.ask);
            l += " last=";
            append_number(l, q.last);
            line(std::move(l));
        }
        auto it = s.quotes.find(q.symbol);
        if (it == s.quotes.end()) {
            // A new entry holds the symbol and exactly the fields the event has.
            std::string key = q.symbol;
            s.quotes.emplace(std::move(key), std::move(q));
            return;
        }
        Quote& held = it->second;
        // Only fields present in the update overwrite the held quote; absent ones keep their last
        // values.
        if (q.bid) held.bid = q.bid;
        if (q.ask) held.ask = q.ask;
        if (q.last) held.last = q.last;
        if (q.time) held.time = q.time;
        if (q.volume) held.volume = q.volume;
    }

    void operator()(ShortLocateDestinationsEvent&& e) {
        if (debug) {
            std::string l = "[state] SHORT_LOCATE_DESTINATIONS: ";
            append_list(l, e.destinations);
            line(std::move(l));
        }
        s.short_locate_destinations = std::move(e.destinations);
    }

    void operator()(ShortLocateUpdateEvent&& e) {
        ShortLocateRequest& r = e.request;
        if (debug) {
            line(fmt::format("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", r.id, r.symbol,
                             short_locate_status_text(r.status)));
        }
        BrokerStateIndex& x = s.index;
        // The id table is rebuilt when the locates vector changed other than here; the first entry
        // per id wins.
        if (x.locates_seen != s.short_locates.data() || x.locates_count != s.short_locates.size()) {
            x.locate_by_id.clear();
            for (std::size_t i = 0; i < s.short_locates.size(); ++i)
                x.locate_by_id.try_emplace(s.short_locates[i].id, i);
        }
        // A known id replaces its request in place, and a new id is appended and indexed.
        if (auto it = x.locate_by_id.find(r.id); it != x.locate_by_id.end()) {
            s.short_locates[it->second] = std::move(r);
        } else {
            x.locate_by_id.emplace(r.id, s.short_locates.size());
            s.short_locates.push_back(std::move(r));
        }
        x.locates_seen = s.short_locates.data();
        x.locates_count = s.short_locates.size();
    }

    void operator()(OrderRejectionEvent&& e) {
        if (debug)
            line(fmt::format("[state] ORDER_REJECTION: code={} symbol={} reason={}", e.code, e.symbol, e.reason));
        // Each order that matches is updated, either by code (against the order code or the order
        // id) or by symbol when the order's status is already "REJECTED".
        for (auto& o : s.orders) {
            const bool by_code = !e.code.empty() &&
                                 ((o.order_code && *o.order_code == e.code) || (o.order_id && *o.order_id == e.code));
            const bool by_symbol = !e.symbol.empty() && o.instrument && *o.instrument == e.symbol && o.status &&
                                   *o.status == "REJECTED";
            if (by_code || by_symbol) o.reject_reason = e.reason;
        }
    }

    void operator()(DefaultRoutesEvent&& e) {
        if (debug) {
            std::string l = "[state] DEFAULT_ROUTES: ";
            append_map(l, e.routes);
            line(std::move(l));
        }
        s.default_routes = std::move(e.routes);
    }

    void operator()(UserSettingsEvent&& e) {
        if (debug) line(fmt::format("[state] USER_SETTINGS: {} keys", e.settings.size()));
        s.user_settings = std::move(e.settings);
    }

    // These events change nothing in the state.
    void operator()(DepthUpdateEvent&&) {}
    void operator()(TimeAndSaleUpdateEvent&&) {}
    void operator()(HeartbeatEvent&&) {}
};

}  // namespace

// Every line is produced under a debug check, so the list is empty when debug is false.
std::vector<std::string> BrokerState::apply(BrokerEvent event, bool debug) {
    std::vector<std::string> lines;
    std::visit(Applier{*this, debug, lines}, std::move(event));
    return lines;
}

}  // namespace vossmark
