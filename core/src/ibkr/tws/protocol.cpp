// TWS API wire format: framing, field texts, decoders and encoders.

#include "ibkr/tws/protocol.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "text.hpp"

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
        why += " holds a NUL character, which would end its field early and shift every later field of the "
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

bool take_frames(std::string& buffer, std::vector<std::string>& out) {
    std::size_t pos = 0;
    bool ok = true;
    while (buffer.size() - pos >= 4) {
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
        std::size_t end = static_cast<const char*>(hit) - payload.data();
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
            for (int k = 0; k < 4; ++k) {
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

// Reads the fields of one message in order. Every read past the end, and
// every number field that is not a number, fails the whole message.
class FieldReader {
public:
    FieldReader(const std::vector<std::string_view>& fields, const char* what)
        : fields_(fields), what_(what) {}

    std::string_view next() {
        if (pos_ >= fields_.size()) fail("missing fields");
        return fields_[pos_++];
    }
    std::string str() { return std::string(next()); }
    void skip(std::size_t n = 1) {
        for (std::size_t i = 0; i < n; ++i) next();
    }

    // An int field: empty reads 0.
    int int_() {
        auto t = next();
        if (t.empty()) return 0;
        return parse_int(t);
    }
    // An int field whose unset value (empty or 2147483647) reads absent.
    std::optional<int> int_max() {
        auto t = next();
        if (t.empty()) return std::nullopt;
        int v = parse_int(t);
        if (v == kUnsetInt) return std::nullopt;
        return v;
    }
    long long long_() {
        auto t = next();
        if (t.empty()) return 0;
        long long v = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || p != t.data() + t.size()) fail_number(t);
        return v == kUnsetLong ? 0 : v;
    }
    bool bool_() { return int_() != 0; }

    // A double field: empty reads 0, the unset value reads absent.
    std::optional<double> dbl() {
        auto t = next();
        if (t.empty()) return 0.0;
        return unset_to_absent(parse_double(t));
    }
    // A double field whose empty text also reads absent.
    std::optional<double> dbl_max() {
        auto t = next();
        if (t.empty()) return std::nullopt;
        return unset_to_absent(parse_double(t));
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
            return unset_to_absent(parse_double(plain));
        }
        return unset_to_absent(parse_double(t));
    }

    void finish() {
        if (pos_ != fields_.size())
            fail(std::to_string(fields_.size() - pos_) + " fields left over");
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw DecodeFailure{std::string(what_) + ": " + why};
    }

private:
    [[noreturn]] void fail_number(std::string_view t) const {
        fail("field " + std::to_string(pos_) + " is not a number: \"" + std::string(t.substr(0, 40)) + "\"");
    }
    int parse_int(std::string_view t) const {
        const char* b = t.data();
        const char* e = b + t.size();
        if (b != e && *b == '+') ++b;
        long long v = 0;
        auto [p, ec] = std::from_chars(b, e, v);
        if (ec != std::errc() || p != e || v < std::numeric_limits<int>::min() ||
            v > std::numeric_limits<int>::max())
            fail_number(t);
        return static_cast<int>(v);
    }
    double parse_double(std::string_view t) const {
        const char* b = t.data();
        const char* e = b + t.size();
        if (b != e && *b == '+') ++b;
        double v = 0;
        auto [p, ec] = std::from_chars(b, e, v);
        if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
        if (ec != std::errc() || p != e) fail_number(t);
        return v;
    }
    static std::optional<double> unset_to_absent(double v) {
        if (std::isinf(v) || v >= kUnsetDouble) return std::nullopt;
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

ErrorNotice read_err_msg(FieldReader& r, int sv) {
    ErrorNotice n;
    int version = r.int_();
    if (version < 2) {
        n.message = r.str();
    } else {
        n.id = r.int_();
        n.code = r.int_();
        n.message = r.str();
        if (sv >= gate::kEncodeMsgAscii7) n.message = unescape_unicode(n.message);
        if (sv >= gate::kAdvancedOrderReject) n.advanced_order_reject_json = unescape_unicode(r.next());
    }
    return n;
}

OrderStatus read_order_status(FieldReader& r, int sv) {
    int version = sv >= gate::kMarketCapPrice ? std::numeric_limits<int>::max() : r.int_();
    OrderStatus s;
    s.order_id = r.int_();
    s.status = r.str();
    s.filled = r.decimal();
    s.remaining = r.decimal();
    s.avg_fill_price = r.dbl();
    if (version >= 2) s.perm_id = r.long_();
    if (version >= 3) s.parent_id = r.int_();
    if (version >= 4) s.last_fill_price = r.dbl();
    if (version >= 5) s.client_id = r.int_();
    if (version >= 6) s.why_held = r.str();
    if (sv >= gate::kMarketCapPrice) s.mkt_cap_price = r.dbl();
    return s;
}

bool is_peg_bench(const std::string& t) { return t == "PEG BENCH" || t == "PEGBENCH"; }

OpenOrder read_open_order(FieldReader& r, int sv) {
    const int v = sv < gate::kOrderContainer ? r.int_() : sv;
    OpenOrder oo;
    Contract& c = oo.contract;
    Order& o = oo.order;
    OrderState& st = oo.order_state;

    o.order_id = r.int_();
    oo.order_id = o.order_id;
    // contract
    if (v >= 17) c.con_id = r.int_();
    c.symbol = r.str();
    c.sec_type = r.str();
    c.last_trade_date_or_contract_month = r.str();
    c.strike = r.dbl();
    c.right = r.str();
    if (v >= 32) c.multiplier = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    if (v >= 2) c.local_symbol = r.str();
    if (v >= 32) c.trading_class = r.str();
    // main order fields
    o.action = r.str();
    o.total_quantity = r.decimal();
    o.order_type = r.str();
    o.lmt_price = v < 29 ? r.dbl() : r.dbl_max();
    o.aux_price = v < 30 ? r.dbl() : r.dbl_max();
    o.tif = r.str();
    o.oca_group = r.str();
    o.account = r.str();
    o.open_close = r.str();
    o.origin = r.int_();
    o.order_ref = r.str();
    if (v >= 3) o.client_id = r.int_();
    if (v >= 4) {
        o.perm_id = r.long_();
        o.outside_rth = r.bool_();  // message versions below 18 are older than this client
        o.hidden = r.int_() == 1;
        r.dbl();  // discretionary amount
    }
    if (v >= 5) o.good_after_time = r.str();
    if (v >= 6) r.skip();  // shares allocation (deprecated)
    if (v >= 7) {
        r.skip(3);  // FA group, method, percentage
        if (v < 177) r.skip();  // FA profile
    }
    if (sv >= gate::kModelsSupport) o.model_code = r.str();
    if (v >= 8) o.good_till_date = r.str();
    if (v >= 9) {
        r.skip();     // rule 80A
        r.dbl_max();  // percent offset
        r.skip();     // settling firm
        r.int_();     // short sale slot
        r.skip();     // designated location
        if (v == 51) r.int_();
        else if (v >= 23) r.int_();  // exempt code
        r.int_();                    // auction strategy
        r.dbl_max();                 // starting price
        r.dbl_max();                 // stock ref price
        r.dbl_max();                 // delta
        r.dbl_max();                 // stock range lower
        r.dbl_max();                 // stock range upper
        r.int_max();                 // display size
        r.bool_();                   // block order
        r.bool_();                   // sweep to fill
        r.bool_();                   // all or none
        r.int_max();                 // min qty
        r.int_();                    // oca type
        r.bool_();                   // e-trade only
        r.bool_();                   // firm quote only
        r.dbl_max();                 // NBBO price cap
    }
    if (v >= 10) {
        o.parent_id = r.int_();
        r.int_();  // trigger method
    }
    if (v >= 11) {
        r.dbl_max();  // volatility
        r.int_();     // volatility type
        if (v == 11) {
            r.int_();
        } else {
            std::string dn_type = r.str();
            r.dbl_max();  // delta-neutral aux price
            if (v >= 27 && !dn_type.empty()) {
                r.int_();   // delta-neutral con id
                r.skip(3);  // settling firm, clearing account, clearing intent
            }
            if (v >= 31 && !dn_type.empty()) {
                r.skip();    // open/close
                r.bool_();   // short sale
                r.int_();    // short sale slot
                r.skip();    // designated location
            }
        }
        r.int_();  // continuous update
        if (v == 26) {
            r.dbl();
            r.dbl();
        }
        r.int_();  // reference price type
    }
    if (v >= 13) r.dbl_max();  // trail stop price
    if (v >= 30) r.dbl_max();  // trailing percent
    if (v >= 14) {
        r.dbl_max();  // basis points
        r.int_max();  // basis points type
        r.skip();     // combo legs description
    }
    if (v >= 29) {
        int legs = r.int_();
        for (int i = 0; i < legs; ++i) {
            r.int_();
            r.int_();
            r.skip(2);
            r.int_();
            r.int_();
            r.skip();
            r.int_();
        }
        int order_legs = r.int_();
        for (int i = 0; i < order_legs; ++i) r.dbl_max();
    }
    if (v >= 26) {
        int n = r.int_();
        for (int i = 0; i < n; ++i) r.skip(2);
    }
    if (v >= 15) {
        if (v >= 20) {
            r.int_max();
            r.int_max();
        } else {
            r.int_max();
        }
        auto incr = r.dbl_max();  // scale price increment
        if (v >= 28 && incr && *incr > 0.0) {
            r.dbl_max();
            r.int_max();
            r.dbl_max();
            r.bool_();
            r.int_max();
            r.int_max();
            r.bool_();
        }
    }
    if (v >= 24) {
        std::string hedge_type = r.str();
        if (!hedge_type.empty()) r.skip();
    }
    if (v >= 25) r.bool_();  // opt out smart routing
    if (v >= 19) r.skip(2);  // clearing account, clearing intent
    if (v >= 22) r.bool_();  // not held
    if (v >= 20) {
        if (r.bool_()) {  // delta-neutral contract
            r.int_();
            r.dbl();
            r.dbl();
        }
    }
    if (v >= 21) {
        std::string algo = r.str();
        if (!algo.empty()) {
            int n = r.int_();
            for (int i = 0; i < n; ++i) r.skip(2);
        }
    }
    if (v >= 33) r.bool_();  // solicited
    if (v >= 16) {
        r.bool_();  // what-if
        st.status = r.str();
        if (sv >= gate::kWhatIfExtFields) r.skip(6);  // margins before and change
        r.skip(3);                                     // margins after
        st.commission = r.dbl_max();
        st.min_commission = r.dbl_max();
        st.max_commission = r.dbl_max();
        st.commission_currency = r.str();
        st.warning_text = r.str();
    }
    if (v >= 34) {
        r.bool_();  // randomize size
        r.bool_();  // randomize price
    }
    if (sv >= gate::kPeggedToBenchmark) {
        if (is_peg_bench(o.order_type)) {
            r.int_();
            r.bool_();
            r.dbl();
            r.dbl();
            r.skip();
        }
        int n = r.int_();
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                int type = r.int_();
                r.skip();  // conjunction
                switch (type) {
                    case 1:  // price: is more, value, con id, exchange, trigger method
                        r.bool_(); r.dbl(); r.int_(); r.skip(); r.int_();
                        break;
                    case 3:  // time: is more, value
                        r.bool_(); r.skip();
                        break;
                    case 4:  // margin: is more, value
                        r.bool_(); r.int_();
                        break;
                    case 5:  // execution: sec type, exchange, symbol
                        r.skip(3);
                        break;
                    case 6:  // volume: is more, value, con id, exchange
                        r.bool_(); r.int_(); r.int_(); r.skip();
                        break;
                    case 7:  // percent change: is more, value, con id, exchange
                        r.bool_(); r.dbl(); r.int_(); r.skip();
                        break;
                    default:
                        r.fail("unknown order condition type " + std::to_string(type));
                }
            }
            r.bool_();  // conditions ignore RTH
            r.bool_();  // conditions cancel order
        }
        r.skip();     // adjusted order type
        r.dbl_max();  // trigger price
        r.dbl_max();  // trail stop price
        r.dbl_max();  // limit price offset
        r.dbl_max();  // adjusted stop price
        r.dbl_max();  // adjusted stop limit price
        r.dbl_max();  // adjusted trailing amount
        r.int_();     // adjustable trailing unit
    }
    if (sv >= gate::kSoftDollarTier) r.skip(3);
    if (sv >= gate::kCashQty) o.cash_qty = r.dbl_max();
    if (sv >= gate::kAutoPriceForHedge) r.bool_();
    if (sv >= gate::kOrderContainer) r.bool_();
    if (sv >= gate::kDPegOrders) r.bool_();
    if (sv >= gate::kPriceMgmtAlgo) r.bool_();
    if (sv >= gate::kDuration) r.int_();
    if (sv >= gate::kPostToAts) r.int_max();
    if (sv >= gate::kAutoCancelParent) r.bool_();
    if (sv >= gate::kPegBestPegMidOffsets) {
        r.int_max();
        r.int_max();
        r.dbl_max();
        r.dbl_max();
        r.dbl_max();
    }
    return oo;
}

ContractDetails read_contract_data(FieldReader& r, int sv) {
    int version = sv < gate::kSizeRules ? r.int_() : 8;
    ContractDetails d;
    Contract& c = d.contract;
    if (version >= 3) d.req_id = r.int_();
    c.symbol = r.str();
    c.sec_type = r.str();
    {
        // "YYYYMMDD" or "YYYYMMDD HH:MM[ zone]": the date part is the contract's
        std::string ltd = r.str();
        auto cut = ltd.find_first_of(" -");
        c.last_trade_date_or_contract_month = cut == std::string::npos ? ltd : ltd.substr(0, cut);
    }
    c.strike = r.dbl();
    c.right = r.str();
    c.exchange = r.str();
    c.currency = r.str();
    c.local_symbol = r.str();
    d.market_name = r.str();
    c.trading_class = r.str();
    c.con_id = r.int_();
    d.min_tick = r.dbl();
    if (sv >= gate::kMdSizeMultiplier && sv < gate::kSizeRules) r.int_();
    c.multiplier = r.str();
    d.order_types = r.str();
    d.valid_exchanges = r.str();
    if (version >= 2) d.price_magnifier = r.int_();
    if (version >= 4) d.under_con_id = r.int_();
    if (version >= 5) {
        d.long_name = r.str();
        if (sv >= gate::kEncodeMsgAscii7) d.long_name = unescape_unicode(d.long_name);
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
        r.skip();  // EV rule
        r.dbl();   // EV multiplier
    }
    if (version >= 7) {
        int n = r.int_();
        for (int i = 0; i < n; ++i) r.skip(2);
    }
    if (sv >= gate::kAggGroup) r.int_();
    if (sv >= gate::kUnderlyingInfo) r.skip(2);
    if (sv >= gate::kMarketRules) r.skip();
    if (sv >= gate::kRealExpirationDate) r.skip();
    if (sv >= gate::kStockType) d.stock_type = r.str();
    if (sv >= gate::kFractionalSizeSupport && sv < gate::kSizeRules) r.decimal();
    if (sv >= gate::kSizeRules) {
        d.min_size = r.decimal();
        d.size_increment = r.decimal();
        d.suggested_size_increment = r.decimal();
    }
    d.trading_hours_segments = split_list(d.trading_hours, ';');
    return d;
}

ExecutionData read_execution_data(FieldReader& r, int sv) {
    int version = sv < gate::kLastLiquidity ? r.int_() : sv;
    ExecutionData x;
    Contract& c = x.contract;
    Execution& e = x.execution;
    if (version >= 7) x.req_id = r.int_();
    e.order_id = r.int_();
    if (version >= 5) c.con_id = r.int_();
    c.symbol = r.str();
    c.sec_type = r.str();
    c.last_trade_date_or_contract_month = r.str();
    c.strike = r.dbl();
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
    e.price = r.dbl();
    if (version >= 2) e.perm_id = r.long_();
    if (version >= 3) e.client_id = r.int_();
    if (version >= 4) e.liquidation = r.int_();
    if (version >= 6) {
        e.cum_qty = r.decimal();
        e.avg_price = r.dbl();
    }
    if (version >= 8) e.order_ref = r.str();
    if (version >= 9) {
        r.skip();  // EV rule
        r.dbl();   // EV multiplier
    }
    if (sv >= gate::kModelsSupport) e.model_code = r.str();
    if (sv >= gate::kLastLiquidity) e.last_liquidity = r.int_();
    return x;
}

Incoming decode_fields(FieldReader& r, int msg_id, int sv) {
    switch (msg_id) {
        case in_msg::kManagedAccts: {
            r.int_();
            ManagedAccounts m;
            m.accounts = split_list(r.str(), ',');
            return m;
        }
        case in_msg::kNextValidId: {
            r.int_();
            return NextValidId{r.int_()};
        }
        case in_msg::kErrMsg:
            return read_err_msg(r, sv);
        case in_msg::kOrderStatus:
            return read_order_status(r, sv);
        case in_msg::kOpenOrder:
            return read_open_order(r, sv);
        case in_msg::kOpenOrderEnd:
            r.int_();
            return OpenOrderEnd{};
        case in_msg::kExecutionData:
            return read_execution_data(r, sv);
        case in_msg::kExecutionDataEnd: {
            r.int_();
            return ExecutionDataEnd{r.int_()};
        }
        case in_msg::kCommissionReport: {
            r.int_();
            CommissionReport c;
            c.exec_id = r.str();
            c.commission = r.dbl();
            c.currency = r.str();
            c.realized_pnl = r.dbl();
            c.yield = r.dbl();
            c.yield_redemption_date = r.int_();
            return c;
        }
        case in_msg::kPosition: {
            int version = r.int_();
            Position p;
            p.account = r.str();
            Contract& c = p.contract;
            c.con_id = r.int_();
            c.symbol = r.str();
            c.sec_type = r.str();
            c.last_trade_date_or_contract_month = r.str();
            c.strike = r.dbl();
            c.right = r.str();
            c.multiplier = r.str();
            c.exchange = r.str();
            c.currency = r.str();
            c.local_symbol = r.str();
            if (version >= 2) c.trading_class = r.str();
            p.position = r.decimal();
            if (version >= 3) p.avg_cost = r.dbl().value_or(0.0);
            return p;
        }
        case in_msg::kPositionEnd:
            r.int_();
            return PositionEnd{};
        case in_msg::kAccountSummary: {
            r.int_();
            AccountSummaryItem a;
            a.req_id = r.int_();
            a.account = r.str();
            a.tag = r.str();
            a.value = r.str();
            a.currency = r.str();
            return a;
        }
        case in_msg::kAccountSummaryEnd: {
            r.int_();
            return AccountSummaryEnd{r.int_()};
        }
        case in_msg::kPnl: {
            PnL p;
            p.req_id = r.int_();
            p.daily_pnl = r.dbl();
            if (sv >= gate::kUnrealizedPnl) p.unrealized_pnl = r.dbl();
            if (sv >= gate::kRealizedPnl) p.realized_pnl = r.dbl();
            return p;
        }
        case in_msg::kSymbolSamples: {
            SymbolSamples s;
            s.req_id = r.int_();
            int n = r.int_();
            if (n < 0) r.fail("negative count");
            for (int i = 0; i < n; ++i) {
                ContractDescription d;
                d.contract.con_id = r.int_();
                d.contract.symbol = r.str();
                d.contract.sec_type = r.str();
                d.contract.primary_exchange = r.str();
                d.contract.currency = r.str();
                int k = r.int_();
                if (k < 0) r.fail("negative count");
                for (int j = 0; j < k; ++j) d.derivative_sec_types.push_back(r.str());
                if (sv >= gate::kBondIssuerId) {
                    d.contract.description = r.str();
                    d.contract.issuer_id = r.str();
                }
                s.descriptions.push_back(std::move(d));
            }
            return s;
        }
        case in_msg::kContractData:
            return read_contract_data(r, sv);
        case in_msg::kContractDataEnd: {
            r.int_();
            return ContractDataEnd{r.int_()};
        }
        default:
            return UnknownMessage{msg_id};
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
    long long v = 0;
    auto f = fields[0];
    auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (ec != std::errc() || p != f.data() + f.size() || v <= 0 || v > 100000)
        return unexpected(DecodeError{"handshake answer: server version is not a number"});
    info.server_version = static_cast<int>(v);
    if (fields.size() > 1) info.connection_time = std::string(fields[1]);
    return info;
}

Result<Incoming, DecodeError> decode_message(const std::vector<std::string_view>& fields, int server_version) {
    if (fields.empty()) return unexpected(DecodeError{"empty message"});
    int msg_id = 0;
    {
        auto f = fields[0];
        auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), msg_id);
        if (ec != std::errc() || p != f.data() + f.size())
            return unexpected(DecodeError{"message id is not a number"});
    }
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

Result<Incoming, DecodeError> decode_payload(std::string_view payload, int server_version) {
    return decode_message(split_fields(payload), server_version);
}

// ================================================================ encoding

namespace {

std::string i(long long v) { return std::to_string(v); }
std::string b(bool v) { return v ? "1" : "0"; }

// The contract fields shared by PLACE_ORDER and REQ_CONTRACT_DATA up to the
// local symbol (connection versions 100 and later have every field below).
void put_contract_head(Fields& f, const Contract& c) {
    f.push_back(i(c.con_id));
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
    return "server version " + std::to_string(server_version) + " does not support " + what +
           " (needs " + std::to_string(needed) + ")";
}

Fields encode_start_api(int server_version, int client_id, const std::string& optional_capabilities) {
    Fields f{i(out_msg::kStartApi), "2", i(client_id)};
    if (server_version >= gate::kOptionalCapabilities) f.push_back(optional_capabilities);
    return f;
}

Fields encode_req_managed_accts() { return {i(out_msg::kReqManagedAccts), "1"}; }

Fields encode_req_account_summary(int req_id, const std::string& group, const std::string& tags) {
    return {i(out_msg::kReqAccountSummary), "1", i(req_id), group, tags};
}

Fields encode_cancel_account_summary(int req_id) { return {i(out_msg::kCancelAccountSummary), "1", i(req_id)}; }

Fields encode_req_positions() { return {i(out_msg::kReqPositions), "1"}; }

Fields encode_cancel_positions() { return {i(out_msg::kCancelPositions), "1"}; }

Fields encode_req_all_open_orders() { return {i(out_msg::kReqAllOpenOrders), "1"}; }

Fields encode_place_order(int sv, int order_id, const Contract& c, const Order& o) {
    Fields f;
    f.reserve(140);
    f.push_back(i(out_msg::kPlaceOrder));
    if (sv < gate::kOrderContainer) f.push_back("45");  // message version
    f.push_back(i(order_id));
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
    f.push_back(i(o.origin));
    f.push_back(o.order_ref);
    f.push_back(b(o.transmit));
    f.push_back(i(o.parent_id));
    f.push_back("0");  // block order
    f.push_back("0");  // sweep to fill
    f.push_back("");   // display size
    f.push_back("0");  // trigger method
    f.push_back(b(o.outside_rth));
    f.push_back(b(o.hidden));
    // combo legs are sent only for "BAG" contracts, which this client does not place
    f.push_back("");   // shares allocation (deprecated)
    f.push_back("");   // discretionary amount
    f.push_back(o.good_after_time);
    f.push_back(o.good_till_date);
    f.push_back("");   // FA group
    f.push_back("");   // FA method
    f.push_back("");   // FA percentage
    f.push_back("");   // FA profile (servers below version 177)
    if (sv >= gate::kModelsSupport) f.push_back(o.model_code);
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
    if (sv >= gate::kPeggedToBenchmark) {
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
    if (sv >= gate::kExtOperator) f.push_back("");  // ext operator
    if (sv >= gate::kSoftDollarTier) {
        f.push_back("");  // soft dollar tier name
        f.push_back("");  // soft dollar tier value
    }
    if (sv >= gate::kCashQty) f.push_back(optional_number_text(o.cash_qty));
    if (sv >= gate::kDecisionMaker) {
        f.push_back("");
        f.push_back("");
    }
    if (sv >= gate::kMifidExecution) {
        f.push_back("");
        f.push_back("");
    }
    if (sv >= gate::kAutoPriceForHedge) f.push_back("0");
    if (sv >= gate::kOrderContainer) f.push_back("0");
    if (sv >= gate::kDPegOrders) f.push_back("0");
    if (sv >= gate::kPriceMgmtAlgo) f.push_back("");    // use price management algo: default
    if (sv >= gate::kDuration) f.push_back("");         // duration
    if (sv >= gate::kPostToAts) f.push_back("");        // post to ATS
    if (sv >= gate::kAutoCancelParent) f.push_back("0");
    if (sv >= gate::kAdvancedOrderReject) f.push_back("");  // advanced error override
    if (sv >= gate::kManualOrderTime) f.push_back("");      // manual order time
    // servers of version 170 and later take further fields only for the
    // IBKRATS exchange and PEG BEST / PEG MID orders, which this client does not send
    return f;
}

Fields encode_cancel_order(int sv, int order_id, const std::string& manual_cancel_time) {
    Fields f{i(out_msg::kCancelOrder), "1", i(order_id)};
    if (sv >= gate::kManualOrderTime) f.push_back(manual_cancel_time);
    return f;
}

Fields encode_req_pnl(int req_id, const std::string& account, const std::string& model_code) {
    return {i(out_msg::kReqPnl), i(req_id), account, model_code};
}

Fields encode_cancel_pnl(int req_id) { return {i(out_msg::kCancelPnl), i(req_id)}; }

Fields encode_req_matching_symbols(int req_id, const std::string& pattern) {
    return {i(out_msg::kReqMatchingSymbols), i(req_id), pattern};
}

Fields encode_req_contract_data(int sv, int req_id, const Contract& c) {
    Fields f{i(out_msg::kReqContractData), "8", i(req_id)};
    put_contract_head(f, c);
    f.push_back("0");  // include expired
    f.push_back("");   // security id type
    f.push_back("");   // security id
    if (sv >= gate::kBondIssuerId) f.push_back(c.issuer_id);
    return f;
}

}  // namespace vossmark::ibkr::tws
