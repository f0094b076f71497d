// TWS API wire format: framing, field texts, decoders and encoders.

#include "ibkr/tws/protocol.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "model/number_text.hpp"
#include "text/text.hpp"

namespace vossmark::ibkr::tws {

// ================================================================ framing

namespace {

void put_be32(std::string& out, std::uint32_t n) {
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
}

std::uint32_t get_be32(const char* p) {
    auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

std::string frame_fields(const std::vector<std::string>& fields) {
    std::size_t len = 0;
    for (const auto& f : fields) len += f.size() + 1;
    std::string out;
    out.reserve(len + 4);
    put_be32(out, static_cast<std::uint32_t>(len));
    for (const auto& f : fields) {
        out.append(f);
        out.push_back('\0');
    }
    return out;
}

Result<std::string, std::string> frame_request(const std::vector<std::string>& fields) {
    for (const auto& f : fields) {
        if (f.find('\0') == std::string::npos) continue;
        std::string why = "the text ";
        append_debug_quoted(why, f);
        why +=
            " holds a NUL character, which would end its field early and shift every later field of the "
            "request; nothing was sent";
        return unexpected(std::move(why));
    }
    return frame_fields(fields);
}

std::string handshake_bytes(int min_version, int max_version) {
    std::string range = "v" + std::to_string(min_version);
    if (min_version < max_version) range += ".." + std::to_string(max_version);
    std::string out("API\0", 4);
    put_be32(out, static_cast<std::uint32_t>(range.size()));
    out += range;
    return out;
}

bool take_frames(std::string& buffer, std::vector<std::string>& out, std::size_t max_frames) {
    std::size_t pos = 0;
    bool ok = true;
    for (std::size_t taken = 0; taken < max_frames && buffer.size() - pos >= 4; ++taken) {
        std::uint32_t len = get_be32(buffer.data() + pos);
        if (len > kMaxFrameLength) {
            ok = false;
            break;
        }
        if (buffer.size() - pos - 4 < len) break;
        out.emplace_back(buffer, pos + 4, len);
        pos += 4 + len;
    }
    buffer.erase(0, pos);
    return ok;
}

std::vector<std::string_view> split_fields(std::string_view payload) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < payload.size()) {
        const void* hit = std::memchr(payload.data() + start, '\0', payload.size() - start);
        if (!hit) {
            fields.push_back(payload.substr(start));
            break;
        }
        auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - payload.data());
        fields.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// ================================================================ field texts

std::string number_text(double value) {
    if (std::isnan(value)) return "";
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string optional_number_text(const std::optional<double>& value) {
    return value ? number_text(*value) : std::string();
}

std::string unescape_unicode(std::string_view text) {
    if (text.find("\\u") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 6 <= text.size() && text[i + 1] == 'u') {
            int h[4];
            bool ok = true;
            for (std::size_t k = 0; k < 4; ++k) {
                h[k] = hex(text[i + 2 + k]);
                ok = ok && h[k] >= 0;
            }
            if (ok) {
                unsigned cp = static_cast<unsigned>((h[0] << 12) | (h[1] << 8) | (h[2] << 4) | h[3]);
                if (cp < 0x80) {
                    out.push_back(static_cast<char>(cp));
                } else if (cp < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                }
                i += 6;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// ================================================================ decoding

namespace {

struct DecodeFailure {
    std::string message;
};

// A whole-text integer in the form TWS writes: an optional '-' and one or
// more digits, within the range of `Int`; absent for any other text (a '+'
// included, which parse_signed alone would take).
template <class Int>
std::optional<Int> wire_integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') return std::nullopt;
    return parse_signed<Int>(text);
}

// The number of an int field: a '+' in front of it is passed over (the
// number's own '-' may follow it).
std::string_view without_plus(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

// Reads the fields of one message in order. Every read past the end, and
// every number field that is not a number, fails the whole message.
class FieldReader {
public:
    FieldReader(const std::vector<std::string_view>& fields, const char* what) : fields_(fields), what_(what) {}

    std::string_view next() {
        if (pos_ >= fields_.size()) fail("missing fields");
        return fields_[pos_++];
    }
    std::string str() { return std::string(next()); }
    void skip(std::size_t n = 1) {
        for (std::size_t i = 0; i < n; ++i) next();
    }

    // An int field (a '+' in front is taken): empty reads 0.
    int integer() {
        auto t = next();
        if (t.empty()) return 0;
        return parse_int(t);
    }
    // An int field whose empty text and unset value (2147483647) read absent.
    std::optional<int> optional_integer() {
        auto t = next();
        if (t.empty()) return std::nullopt;
        int v = parse_int(t);
        if (v == kUnsetInt) return std::nullopt;
        return v;
    }
    // A long field (no '+' taken): empty and the unset value read 0.
    long long long_integer() {
        auto t = next();
        if (t.empty()) return 0;
        const auto v = wire_integer<long long>(t);
        if (!v) fail_number(t);
        return *v == kUnsetLong ? 0 : *v;
    }
    // An int field read as a yes (anything but 0) or a no.
    bool flag() { return integer() != 0; }

    // A double field: empty reads 0, the unset value reads absent.
    std::optional<double> number() {
        auto t = next();
        if (t.empty()) return 0.0;
        return parse_double(t);
    }
    // A double field whose empty text also reads absent.
    std::optional<double> optional_number() {
        auto t = next();
        if (t.empty()) return std::nullopt;
        return parse_double(t);
    }
    // A decimal quantity (a decimal text): empty or unset reads absent.
    std::optional<double> decimal() {
        auto t = next();
        if (t.empty()) return std::nullopt;
        if (t == "9223372036854775807" || t == "170141183460469231731687303715884105727") return std::nullopt;
        if (t.find(',') != std::string_view::npos) {
            std::string plain;
            for (char c : t)
                if (c != ',') plain.push_back(c);
            return parse_double(plain);
        }
        return parse_double(t);
    }

    void finish() {
        if (pos_ != fields_.size()) fail(std::to_string(fields_.size() - pos_) + " fields left over");
    }
    // Passes over the fields not read yet; how many there were.
    std::size_t skip_rest() { return fields_.size() - std::exchange(pos_, fields_.size()); }

    [[noreturn]] void fail(const std::string& why) const { throw DecodeFailure{std::string(what_) + ": " + why}; }

private:
    [[noreturn]] void fail_number(std::string_view t) const {
        fail("field " + std::to_string(pos_) + " is not a number: \"" + std::string(t.substr(0, 40)) + "\"");
    }
    int parse_int(std::string_view t) const {
        const auto v = wire_integer<int>(without_plus(t));
        if (!v) fail_number(t);
        return *v;
    }
    // A number field's text by the one decimal rule (parse_decimal), with
    // what TWS, a Java program, writes besides: its words for the doubles
    // that are no number ("Infinity", "-Infinity", "NaN") and the unset value
    // (Double.MAX_VALUE written out, "1.7976931348623157E308") read absent.
    std::optional<double> parse_double(std::string_view t) const {
        if (t == "Infinity" || t == "-Infinity" || t == "NaN") return std::nullopt;
        const auto v = parse_decimal(t);
        if (!v) fail_number(t);
        if (*v >= kUnsetDouble) return std::nullopt;
        return v;
    }

    const std::vector<std::string_view>& fields_;
    const char* what_;
    std::size_t pos_ = 1;  // field 0 is the message id
};

std::vector<std::string> split_list(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

ErrorNotice read_err_msg(FieldReader& r, int server_version) {
    ErrorNotice n;
    int version = r.integer();
    if (version < 2) {
        n.message = r.str();
    } else {
        n.id = r.integer();
        n.code = r.integer();
        n.message = r.str();
        if (server_version >= gate::kEncodeMsgAscii7) n.message = unescape_unicode(n.message);
        if (server_version >= gate::kAdvancedOrderReject) n.advanced_order_reject_json = unescape_unicode(r.next());
    }
    // Newer servers append fields (an error time, for one). The fields read
    // above come first at every version, so what follows cannot shift them:
    // it is passed over, and the notice (a refusal of an order, say) counts.
    n.unread_fields = r.skip_rest();
    return n;
}

OrderStatus read_order_status(FieldReader& r, int server_version) {
    int version = server_version >= gate::kMarketCapPrice ? std::numeric_limits<int>::max() : r.integer();
    OrderStatus s;
    s.order_id = r.integer();
    s.status = r.str();
    s.filled = r.decimal();
    s.remaining = r.decimal();
    s.avg_fill_price = r.number();
    if (version >= 2) s.perm_id = r.long_integer();
    if (version >= 3) s.parent_id = r.integer();
    if (version >= 4) s.last_fill_price = r.number();
    if (version >= 5) s.client_id = r.integer();
    if (version >= 6) s.why_held = r.str();
    if (server_version >= gate::kMarketCapPrice) s.mkt_cap_price = r.number();
    return s;
}

bool is_peg_bench(const std::string& t) { return t == "PEG BENCH" || t == "PEGBENCH"; }

OpenOrder read_open_order(FieldReader& r, int server_version) {
    const int version = server_version < gate::kOrderContainer ? r.integer() : server_version;
    OpenOrder open_order;
    Contract& c = open_order.contract;
    Order& o = open_order.order;
    OrderState& state = open_order.order_state;

    o.order_id = r.integer();
    open_order.order_id = o.order_id;
    // contract
    if (version >= 17) c.con_id = r.integer();
    c.symbol = r.str();
    c.sec_type = r.str();
    c.last_trade_date_or_contract_month = r.str();
    c.strike = r.number();
    c.right = r.str();
    if (version >= 32) c.multiplier = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    if (version >= 2) c.local_symbol = r.str();
    if (version >= 32) c.trading_class = r.str();
    // main order fields
    o.action = r.str();
    o.total_quantity = r.decimal();
    o.order_type = r.str();
    o.lmt_price = version < 29 ? r.number() : r.optional_number();
    o.aux_price = version < 30 ? r.number() : r.optional_number();
    o.tif = r.str();
    o.oca_group = r.str();
    o.account = r.str();
    o.open_close = r.str();
    o.origin = r.integer();
    o.order_ref = r.str();
    if (version >= 3) o.client_id = r.integer();
    if (version >= 4) {
        o.perm_id = r.long_integer();
        o.outside_rth = r.flag();  // message versions below 18 are older than this client
        o.hidden = r.integer() == 1;
        r.number();  // discretionary amount
    }
    if (version >= 5) o.good_after_time = r.str();
    if (version >= 6) r.skip();  // shares allocation (deprecated)
    if (version >= 7) {
        r.skip(3);                    // FA group, method, percentage
        if (version < 177) r.skip();  // FA profile
    }
    if (server_version >= gate::kModelsSupport) o.model_code = r.str();
    if (version >= 8) o.good_till_date = r.str();
    if (version >= 9) {
        r.skip();             // rule 80A
        r.optional_number();  // percent offset
        r.skip();             // settling firm
        r.integer();          // short sale slot
        r.skip();             // designated location
        if (version == 51) r.integer();
        else if (version >= 23) r.integer();  // exempt code
        r.integer();                          // auction strategy
        r.optional_number();                  // starting price
        r.optional_number();                  // stock ref price
        r.optional_number();                  // delta
        r.optional_number();                  // stock range lower
        r.optional_number();                  // stock range upper
        r.optional_integer();                 // display size
        r.flag();                             // block order
        r.flag();                             // sweep to fill
        r.flag();                             // all or none
        r.optional_integer();                 // min qty
        r.integer();                          // oca type
        r.flag();                             // e-trade only
        r.flag();                             // firm quote only
        r.optional_number();                  // NBBO price cap
    }
    if (version >= 10) {
        o.parent_id = r.integer();
        r.integer();  // trigger method
    }
    if (version >= 11) {
        r.optional_number();  // volatility
        r.integer();          // volatility type
        if (version == 11) {
            r.integer();
        } else {
            std::string delta_neutral_type = r.str();
            r.optional_number();  // delta-neutral aux price
            if (version >= 27 && !delta_neutral_type.empty()) {
                r.integer();  // delta-neutral con id
                r.skip(3);    // settling firm, clearing account, clearing intent
            }
            if (version >= 31 && !delta_neutral_type.empty()) {
                r.skip();     // open/close
                r.flag();     // short sale
                r.integer();  // short sale slot
                r.skip();     // designated location
            }
        }
        r.integer();  // continuous update
        if (version == 26) {
            r.number();
            r.number();
        }
        r.integer();  // reference price type
    }
    if (version >= 13) r.optional_number();  // trail stop price
    if (version >= 30) r.optional_number();  // trailing percent
    if (version >= 14) {
        r.optional_number();   // basis points
        r.optional_integer();  // basis points type
        r.skip();              // combo legs description
    }
    if (version >= 29) {
        int legs = r.integer();
        for (int i = 0; i < legs; ++i) {
            r.integer();
            r.integer();
            r.skip(2);
            r.integer();
            r.integer();
            r.skip();
            r.integer();
        }
        int order_legs = r.integer();
        for (int i = 0; i < order_legs; ++i) r.optional_number();
    }
    if (version >= 26) {
        int n = r.integer();
        for (int i = 0; i < n; ++i) r.skip(2);
    }
    if (version >= 15) {
        if (version >= 20) {
            r.optional_integer();
            r.optional_integer();
        } else {
            r.optional_integer();
        }
        auto scale_price_increment = r.optional_number();
        if (version >= 28 && scale_price_increment && *scale_price_increment > 0.0) {
            r.optional_number();
            r.optional_integer();
            r.optional_number();
            r.flag();
            r.optional_integer();
            r.optional_integer();
            r.flag();
        }
    }
    if (version >= 24) {
        std::string hedge_type = r.str();
        if (!hedge_type.empty()) r.skip();
    }
    if (version >= 25) r.flag();   // opt out smart routing
    if (version >= 19) r.skip(2);  // clearing account, clearing intent
    if (version >= 22) r.flag();   // not held
    if (version >= 20) {
        if (r.flag()) {  // delta-neutral contract
            r.integer();
            r.number();
            r.number();
        }
    }
    if (version >= 21) {
        std::string algo = r.str();
        if (!algo.empty()) {
            int n = r.integer();
            for (int i = 0; i < n; ++i) r.skip(2);
        }
    }
    if (version >= 33) r.flag();  // solicited
    if (version >= 16) {
        r.flag();  // what-if
        state.status = r.str();
        if (server_version >= gate::kWhatIfExtFields) r.skip(6);  // margins before and change
        r.skip(3);                                                // margins after
        state.commission = r.optional_number();
        state.min_commission = r.optional_number();
        state.max_commission = r.optional_number();
        state.commission_currency = r.str();
        state.warning_text = r.str();
    }
    if (version >= 34) {
        r.flag();  // randomize size
        r.flag();  // randomize price
    }
    if (server_version >= gate::kPeggedToBenchmark) {
        if (is_peg_bench(o.order_type)) {
            r.integer();
            r.flag();
            r.number();
            r.number();
            r.skip();
        }
        int n = r.integer();
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                int type = r.integer();
                r.skip();  // conjunction
                switch (type) {
                    case 1:  // price: is more, value, con id, exchange, trigger method
                        r.flag();
                        r.number();
                        r.integer();
                        r.skip();
                        r.integer();
                        break;
                    case 3:  // time: is more, value
                        r.flag();
                        r.skip();
                        break;
                    case 4:  // margin: is more, value
                        r.flag();
                        r.integer();
                        break;
                    case 5:  // execution: sec type, exchange, symbol
                        r.skip(3);
                        break;
                    case 6:  // volume: is more, value, con id, exchange
                        r.flag();
                        r.integer();
                        r.integer();
                        r.skip();
                        break;
                    case 7:  // percent change: is more, value, con id, exchange
                        r.flag();
                        r.number();
                        r.integer();
                        r.skip();
                        break;
                    default: r.fail("unknown order condition type " + std::to_string(type));
                }
            }
            r.flag();  // conditions ignore RTH
            r.flag();  // conditions cancel order
        }
        r.skip();             // adjusted order type
        r.optional_number();  // trigger price
        r.optional_number();  // trail stop price
        r.optional_number();  // limit price offset
        r.optional_number();  // adjusted stop price
        r.optional_number();  // adjusted stop limit price
        r.optional_number();  // adjusted trailing amount
        r.integer();          // adjustable trailing unit
    }
    if (server_version >= gate::kSoftDollarTier) r.skip(3);
    if (server_version >= gate::kCashQty) o.cash_qty = r.optional_number();
    if (server_version >= gate::kAutoPriceForHedge) r.flag();
    if (server_version >= gate::kOrderContainer) r.flag();
    if (server_version >= gate::kDPegOrders) r.flag();
    if (server_version >= gate::kPriceMgmtAlgo) r.flag();
    if (server_version >= gate::kDuration) r.integer();
    if (server_version >= gate::kPostToAts) r.optional_integer();
    if (server_version >= gate::kAutoCancelParent) r.flag();
    if (server_version >= gate::kPegBestPegMidOffsets) {
        r.optional_integer();
        r.optional_integer();
        r.optional_number();
        r.optional_number();
        r.optional_number();
    }
    return open_order;
}

ContractDetails read_contract_data(FieldReader& r, int server_version) {
    int version = server_version < gate::kSizeRules ? r.integer() : 8;
    ContractDetails d;
    Contract& c = d.contract;
    if (version >= 3) d.req_id = r.integer();
    c.symbol = r.str();
    c.sec_type = r.str();
    {
        // "YYYYMMDD" or "YYYYMMDD HH:MM[ zone]": the date part is the contract's
        std::string last_trade = r.str();
        auto cut = last_trade.find_first_of(" -");
        c.last_trade_date_or_contract_month = cut == std::string::npos ? last_trade : last_trade.substr(0, cut);
    }
    c.strike = r.number();
    c.right = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    c.local_symbol = r.str();
    d.market_name = r.str();
    c.trading_class = r.str();
    c.con_id = r.integer();
    d.min_tick = r.number();
    if (server_version >= gate::kMdSizeMultiplier && server_version < gate::kSizeRules) r.integer();
    c.multiplier = r.str();
    d.order_types = r.str();
    d.valid_exchanges = r.str();
    if (version >= 2) d.price_magnifier = r.integer();
    if (version >= 4) d.under_con_id = r.integer();
    if (version >= 5) {
        d.long_name = r.str();
        if (server_version >= gate::kEncodeMsgAscii7) d.long_name = unescape_unicode(d.long_name);
        c.primary_exchange = r.str();
    }
    if (version >= 6) {
        d.contract_month = r.str();
        d.industry = r.str();
        d.category = r.str();
        d.subcategory = r.str();
        d.time_zone_id = r.str();
        d.trading_hours = r.str();
        d.liquid_hours = r.str();
    }
    if (version >= 8) {
        r.skip();    // EV rule
        r.number();  // EV multiplier
    }
    if (version >= 7) {
        int n = r.integer();
        for (int i = 0; i < n; ++i) r.skip(2);
    }
    if (server_version >= gate::kAggGroup) r.integer();
    if (server_version >= gate::kUnderlyingInfo) r.skip(2);
    if (server_version >= gate::kMarketRules) r.skip();
    if (server_version >= gate::kRealExpirationDate) r.skip();
    if (server_version >= gate::kStockType) d.stock_type = r.str();
    if (server_version >= gate::kFractionalSizeSupport && server_version < gate::kSizeRules) r.decimal();
    if (server_version >= gate::kSizeRules) {
        d.min_size = r.decimal();
        d.size_increment = r.decimal();
        d.suggested_size_increment = r.decimal();
    }
    d.trading_hours_segments = split_list(d.trading_hours, ';');
    return d;
}

ExecutionData read_execution_data(FieldReader& r, int server_version) {
    int version = server_version < gate::kLastLiquidity ? r.integer() : server_version;
    ExecutionData x;
    Contract& c = x.contract;
    Execution& e = x.execution;
    if (version >= 7) x.req_id = r.integer();
    e.order_id = r.integer();
    if (version >= 5) c.con_id = r.integer();
    c.symbol = r.str();
    c.sec_type = r.str();
    c.last_trade_date_or_contract_month = r.str();
    c.strike = r.number();
    c.right = r.str();
    if (version >= 9) c.multiplier = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    c.local_symbol = r.str();
    if (version >= 10) c.trading_class = r.str();
    e.exec_id = r.str();
    e.time = r.str();
    e.acct_number = r.str();
    e.exchange = r.str();
    e.side = r.str();
    e.shares = r.decimal();
    e.price = r.number();
    if (version >= 2) e.perm_id = r.long_integer();
    if (version >= 3) e.client_id = r.integer();
    if (version >= 4) e.liquidation = r.integer();
    if (version >= 6) {
        e.cum_qty = r.decimal();
        e.avg_price = r.number();
    }
    if (version >= 8) e.order_ref = r.str();
    if (version >= 9) {
        r.skip();    // EV rule
        r.number();  // EV multiplier
    }
    if (server_version >= gate::kModelsSupport) e.model_code = r.str();
    if (server_version >= gate::kLastLiquidity) e.last_liquidity = r.integer();
    return x;
}

Incoming decode_fields(FieldReader& r, int msg_id, int server_version) {
    switch (msg_id) {
        case in_msg::kManagedAccts: {
            r.integer();
            ManagedAccounts m;
            m.accounts = split_list(r.str(), ',');
            return m;
        }
        case in_msg::kNextValidId: {
            r.integer();
            return NextValidId{r.integer()};
        }
        case in_msg::kErrMsg: return read_err_msg(r, server_version);
        case in_msg::kOrderStatus: return read_order_status(r, server_version);
        case in_msg::kOpenOrder: return read_open_order(r, server_version);
        case in_msg::kOpenOrderEnd: r.integer(); return OpenOrderEnd{};
        case in_msg::kExecutionData: return read_execution_data(r, server_version);
        case in_msg::kExecutionDataEnd: {
            r.integer();
            return ExecutionDataEnd{r.integer()};
        }
        case in_msg::kCommissionReport: {
            r.integer();
            CommissionReport c;
            c.exec_id = r.str();
            c.commission = r.number();
            c.currency = r.str();
            c.realized_pnl = r.number();
            c.yield = r.number();
            c.yield_redemption_date = r.integer();
            return c;
        }
        case in_msg::kPosition: {
            int version = r.integer();
            Position p;
            p.account = r.str();
            Contract& c = p.contract;
            c.con_id = r.integer();
            c.symbol = r.str();
            c.sec_type = r.str();
            c.last_trade_date_or_contract_month = r.str();
            c.strike = r.number();
            c.right = r.str();
            c.multiplier = r.str();
            c.exchange = r.str();
            c.currency = r.str();
            c.local_symbol = r.str();
            if (version >= 2) c.trading_class = r.str();
            p.position = r.decimal();
            if (version >= 3) p.avg_cost = r.number().value_or(0.0);
            return p;
        }
        case in_msg::kPositionEnd: r.integer(); return PositionEnd{};
        case in_msg::kAccountSummary: {
            r.integer();
            AccountSummaryItem a;
            a.req_id = r.integer();
            a.account = r.str();
            a.tag = r.str();
            a.value = r.str();
            a.currency = r.str();
            return a;
        }
        case in_msg::kAccountSummaryEnd: {
            r.integer();
            return AccountSummaryEnd{r.integer()};
        }
        case in_msg::kPnl: {
            PnL p;
            p.req_id = r.integer();
            p.daily_pnl = r.number();
            if (server_version >= gate::kUnrealizedPnl) p.unrealized_pnl = r.number();
            if (server_version >= gate::kRealizedPnl) p.realized_pnl = r.number();
            return p;
        }
        case in_msg::kSymbolSamples: {
            SymbolSamples s;
            s.req_id = r.integer();
            int descriptions = r.integer();
            if (descriptions < 0) r.fail("negative count");
            for (int i = 0; i < descriptions; ++i) {
                ContractDescription d;
                d.contract.con_id = r.integer();
                d.contract.symbol = r.str();
                d.contract.sec_type = r.str();
                d.contract.primary_exchange = r.str();
                d.contract.currency = r.str();
                int derivative_sec_types = r.integer();
                if (derivative_sec_types < 0) r.fail("negative count");
                for (int j = 0; j < derivative_sec_types; ++j) d.derivative_sec_types.push_back(r.str());
                if (server_version >= gate::kBondIssuerId) {
                    d.contract.description = r.str();
                    d.contract.issuer_id = r.str();
                }
                s.descriptions.push_back(std::move(d));
            }
            return s;
        }
        case in_msg::kContractData: return read_contract_data(r, server_version);
        case in_msg::kContractDataEnd: {
            r.integer();
            return ContractDataEnd{r.integer()};
        }
        default: return UnknownMessage{msg_id};
    }
}

const char* message_name(int msg_id) {
    switch (msg_id) {
        case in_msg::kOrderStatus: return "ORDER_STATUS";
        case in_msg::kErrMsg: return "ERR_MSG";
        case in_msg::kOpenOrder: return "OPEN_ORDER";
        case in_msg::kNextValidId: return "NEXT_VALID_ID";
        case in_msg::kContractData: return "CONTRACT_DATA";
        case in_msg::kExecutionData: return "EXECUTION_DATA";
        case in_msg::kManagedAccts: return "MANAGED_ACCTS";
        case in_msg::kContractDataEnd: return "CONTRACT_DATA_END";
        case in_msg::kOpenOrderEnd: return "OPEN_ORDER_END";
        case in_msg::kExecutionDataEnd: return "EXECUTION_DATA_END";
        case in_msg::kCommissionReport: return "COMMISSION_REPORT";
        case in_msg::kPosition: return "POSITION";
        case in_msg::kPositionEnd: return "POSITION_END";
        case in_msg::kAccountSummary: return "ACCOUNT_SUMMARY";
        case in_msg::kAccountSummaryEnd: return "ACCOUNT_SUMMARY_END";
        case in_msg::kSymbolSamples: return "SYMBOL_SAMPLES";
        case in_msg::kPnl: return "PNL";
        default: return "message";
    }
}

}  // namespace

Result<ServerInfo, DecodeError> decode_server_info(const std::vector<std::string_view>& fields) {
    if (fields.empty()) return unexpected(DecodeError{"handshake answer: missing fields"});
    ServerInfo info;
    const auto version = wire_integer<int>(fields[0]);
    if (!version || *version <= 0 || *version > 100000)
        return unexpected(DecodeError{"handshake answer: server version is not a number"});
    info.server_version = *version;
    if (fields.size() > 1) info.connection_time = std::string(fields[1]);
    return info;
}

Result<Incoming, DecodeError> decode_message(const std::vector<std::string_view>& fields, int server_version) {
    if (fields.empty()) return unexpected(DecodeError{"empty message"});
    const auto read_id = wire_integer<int>(fields[0]);
    if (!read_id) return unexpected(DecodeError{"message id is not a number"});
    const int msg_id = *read_id;
    FieldReader r(fields, message_name(msg_id));
    try {
        Incoming in = decode_fields(r, msg_id, server_version);
        if (!std::holds_alternative<UnknownMessage>(in)) r.finish();
        return in;
    } catch (const DecodeFailure& f) {
        return unexpected(DecodeError{f.message});
    } catch (const std::exception& e) {
        return unexpected(DecodeError{std::string(message_name(msg_id)) + ": " + e.what()});
    }
}

std::optional<UnreadOrderMessage> unread_order_message(const std::vector<std::string_view>& fields, int server_version,
                                                       const DecodeError& error) {
    if (fields.empty()) return std::nullopt;
    const auto msg_id = wire_integer<int>(fields[0]);
    if (!msg_id) return std::nullopt;
    // An int field as FieldReader::integer reads it, but never empty.
    auto int_field = [&](std::size_t at) -> std::optional<int> {
        if (at >= fields.size()) return std::nullopt;
        return wire_integer<int>(without_plus(fields[at]));
    };
    std::size_t id_at = 1;
    switch (*msg_id) {
        case in_msg::kOrderStatus: id_at = server_version >= gate::kMarketCapPrice ? 1 : 2; break;
        case in_msg::kOpenOrder: id_at = server_version >= gate::kOrderContainer ? 1 : 2; break;
        case in_msg::kErrMsg: {
            // Before version 2 an ERR_MSG carried its text alone.
            const auto version = int_field(1);
            if (!version || *version < 2) return std::nullopt;
            id_at = 2;
            break;
        }
        default: return std::nullopt;
    }
    const auto id = int_field(id_at);
    if (!id || (*msg_id == in_msg::kErrMsg && *id == -1)) return std::nullopt;
    UnreadOrderMessage unread{*id, error.message};
    if (*msg_id == in_msg::kErrMsg) {
        if (const auto code = int_field(3)) unread.why += " (notice " + std::to_string(*code) + ")";
    }
    return unread;
}

Result<Incoming, DecodeError> decode_payload(std::string_view payload, int server_version) {
    return decode_message(split_fields(payload), server_version);
}

// ================================================================ encoding

namespace {

std::string int_text(long long value) { return std::to_string(value); }
std::string flag_text(bool value) { return value ? "1" : "0"; }

// The contract fields shared by PLACE_ORDER and REQ_CONTRACT_DATA up to the
// local symbol (connection versions 100 and later have every field below).
void put_contract_head(Fields& f, const Contract& c) {
    f.push_back(int_text(c.con_id));
    f.push_back(c.symbol);
    f.push_back(c.sec_type);
    f.push_back(c.last_trade_date_or_contract_month);
    f.push_back(c.strike ? number_text(*c.strike) : "0");
    f.push_back(c.right);
    f.push_back(c.multiplier);
    f.push_back(c.exchange);
    f.push_back(c.primary_exchange);
    f.push_back(c.currency);
    f.push_back(c.local_symbol);
    f.push_back(c.trading_class);
}

}  // namespace

std::string version_refusal(int server_version, int needed, const char* what) {
    if (server_version >= needed) return {};
    return "server version " + std::to_string(server_version) + " does not support " + what + " (needs " +
           std::to_string(needed) + ")";
}

Fields encode_start_api(int server_version, int client_id, const std::string& optional_capabilities) {
    Fields f{int_text(out_msg::kStartApi), "2", int_text(client_id)};
    if (server_version >= gate::kOptionalCapabilities) f.push_back(optional_capabilities);
    return f;
}

Fields encode_req_managed_accts() { return {int_text(out_msg::kReqManagedAccts), "1"}; }

Fields encode_req_account_summary(int req_id, const std::string& group, const std::string& tags) {
    return {int_text(out_msg::kReqAccountSummary), "1", int_text(req_id), group, tags};
}

Fields encode_cancel_account_summary(int req_id) {
    return {int_text(out_msg::kCancelAccountSummary), "1", int_text(req_id)};
}

Fields encode_req_positions() { return {int_text(out_msg::kReqPositions), "1"}; }

Fields encode_cancel_positions() { return {int_text(out_msg::kCancelPositions), "1"}; }

Fields encode_req_all_open_orders() { return {int_text(out_msg::kReqAllOpenOrders), "1"}; }

Fields encode_place_order(int server_version, int order_id, const Contract& c, const Order& o) {
    Fields f;
    f.reserve(140);
    f.push_back(int_text(out_msg::kPlaceOrder));
    if (server_version < gate::kOrderContainer) f.push_back("45");  // message version
    f.push_back(int_text(order_id));
    put_contract_head(f, c);
    f.push_back("");  // security id type
    f.push_back("");  // security id
    // main order fields
    f.push_back(o.action);
    f.push_back(optional_number_text(o.total_quantity));
    f.push_back(o.order_type);
    f.push_back(optional_number_text(o.lmt_price));
    f.push_back(optional_number_text(o.aux_price));
    // extended order fields
    f.push_back(o.tif);
    f.push_back(o.oca_group);
    f.push_back(o.account);
    f.push_back(o.open_close);
    f.push_back(int_text(o.origin));
    f.push_back(o.order_ref);
    f.push_back(flag_text(o.transmit));
    f.push_back(int_text(o.parent_id));
    f.push_back("0");  // block order
    f.push_back("0");  // sweep to fill
    f.push_back("");   // display size
    f.push_back("0");  // trigger method
    f.push_back(flag_text(o.outside_rth));
    f.push_back(flag_text(o.hidden));
    // combo legs are sent only for "BAG" contracts, which this client does not place
    f.push_back("");  // shares allocation (deprecated)
    f.push_back("");  // discretionary amount
    f.push_back(o.good_after_time);
    f.push_back(o.good_till_date);
    f.push_back("");  // FA group
    f.push_back("");  // FA method
    f.push_back("");  // FA percentage
    f.push_back("");  // FA profile (servers below version 177)
    if (server_version >= gate::kModelsSupport) f.push_back(o.model_code);
    f.push_back("0");   // short sale slot
    f.push_back("");    // designated location
    f.push_back("-1");  // exempt code
    f.push_back("0");   // OCA type
    f.push_back("");    // rule 80A
    f.push_back("");    // settling firm
    f.push_back("0");   // all or none
    f.push_back("");    // min qty
    f.push_back("");    // percent offset
    f.push_back("0");   // e-trade only
    f.push_back("0");   // firm quote only
    f.push_back("");    // NBBO price cap
    f.push_back("");    // auction strategy
    f.push_back("");    // starting price
    f.push_back("");    // stock ref price
    f.push_back("");    // delta
    f.push_back("");    // stock range lower
    f.push_back("");    // stock range upper
    f.push_back("0");   // override percentage constraints
    f.push_back("");    // volatility
    f.push_back("");    // volatility type
    f.push_back("");    // delta-neutral order type (none: no delta-neutral fields follow)
    f.push_back("");    // delta-neutral aux price
    f.push_back("0");   // continuous update
    f.push_back("");    // reference price type
    f.push_back("");    // trail stop price
    f.push_back("");    // trailing percent
    f.push_back("");    // scale init level size
    f.push_back("");    // scale subs level size
    f.push_back("");    // scale price increment (unset: no scale fields follow)
    f.push_back("");    // scale table
    f.push_back("");    // active start time
    f.push_back("");    // active stop time
    f.push_back("");    // hedge type (none: no hedge param follows)
    f.push_back("0");   // opt out smart routing
    f.push_back("");    // clearing account
    f.push_back("");    // clearing intent
    f.push_back("0");   // not held
    f.push_back("0");   // no delta-neutral contract
    f.push_back("");    // algo strategy (none: no params follow)
    f.push_back("");    // algo id
    f.push_back("0");   // what-if
    f.push_back("");    // order misc options
    f.push_back("0");   // solicited
    f.push_back("0");   // randomize size
    f.push_back("0");   // randomize price
    if (server_version >= gate::kPeggedToBenchmark) {
        // no "PEG BENCH" orders from this client: no benchmark fields
        f.push_back("0");  // conditions count
        f.push_back("");   // adjusted order type
        f.push_back("");   // trigger price
        f.push_back("");   // limit price offset
        f.push_back("");   // adjusted stop price
        f.push_back("");   // adjusted stop limit price
        f.push_back("");   // adjusted trailing amount
        f.push_back("0");  // adjustable trailing unit
    }
    if (server_version >= gate::kExtOperator) f.push_back("");  // ext operator
    if (server_version >= gate::kSoftDollarTier) {
        f.push_back("");  // soft dollar tier name
        f.push_back("");  // soft dollar tier value
    }
    if (server_version >= gate::kCashQty) f.push_back(optional_number_text(o.cash_qty));
    if (server_version >= gate::kDecisionMaker) {
        f.push_back("");
        f.push_back("");
    }
    if (server_version >= gate::kMifidExecution) {
        f.push_back("");
        f.push_back("");
    }
    if (server_version >= gate::kAutoPriceForHedge) f.push_back("0");
    if (server_version >= gate::kOrderContainer) f.push_back("0");
    if (server_version >= gate::kDPegOrders) f.push_back("0");
    if (server_version >= gate::kPriceMgmtAlgo) f.push_back("");  // use price management algo: default
    if (server_version >= gate::kDuration) f.push_back("");       // duration
    if (server_version >= gate::kPostToAts) f.push_back("");      // post to ATS
    if (server_version >= gate::kAutoCancelParent) f.push_back("0");
    if (server_version >= gate::kAdvancedOrderReject) f.push_back("");  // advanced error override
    if (server_version >= gate::kManualOrderTime) f.push_back("");      // manual order time
    // servers of version 170 and later take further fields only for the
    // IBKRATS exchange and PEG BEST / PEG MID orders, which this client does not send
    return f;
}

Fields encode_cancel_order(int server_version, int order_id, const std::string& manual_cancel_time) {
    Fields f{int_text(out_msg::kCancelOrder), "1", int_text(order_id)};
    if (server_version >= gate::kManualOrderTime) f.push_back(manual_cancel_time);
    return f;
}

Fields encode_req_pnl(int req_id, const std::string& account, const std::string& model_code) {
    return {int_text(out_msg::kReqPnl), int_text(req_id), account, model_code};
}

Fields encode_cancel_pnl(int req_id) { return {int_text(out_msg::kCancelPnl), int_text(req_id)}; }

Fields encode_req_matching_symbols(int req_id, const std::string& pattern) {
    return {int_text(out_msg::kReqMatchingSymbols), int_text(req_id), pattern};
}

Fields encode_req_contract_data(int server_version, int req_id, const Contract& c) {
    Fields f{int_text(out_msg::kReqContractData), "8", int_text(req_id)};
    put_contract_head(f, c);
    f.push_back("0");  // include expired
    f.push_back("");   // security id type
    f.push_back("");   // security id
    if (server_version >= gate::kBondIssuerId) f.push_back(c.issuer_id);
    return f;
}

}  // namespace vossmark::ibkr::tws
