/*
 * Builds the requests of a trading session and sends them through one shared HTTP agent. Free
 * functions turn orders, subscriptions and lookups into URLs, JSON bodies, header lists and
 * request ids without touching the network. DxTradeClient adds the session's cookies, CSRF token
 * and tracking id, then sends. Each send passes through exchange, which flags the session as
 * expired when an answer shows it, and send_result_of sorts the answers of orders, cancels and
 * closes into not sent, refused, unknown and accepted. cookies_mu_ guards the jar and account_mu_
 * the current account; switch_account takes them one after the other, never both at once.
 */
#include "dxtrade/client.hpp"

#include <openssl/rand.h>

#include <cmath>
#include <limits>
#include <random>

#include "diagnostics/diag.hpp"
#include "dxtrade/wire.hpp"
#include "model/number_text.hpp"
#include "model/records_json.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace vossmark::dxtrade {
namespace {

// The HTTP client's own text for a failed request (status or transport),
// escaped for the diagnostic lines and error texts it goes into.
std::string failure_text(const HttpFailure& f) {
    // A transport failure carries the client's own description. A status failure is rebuilt from
    // status and URL, for example "HTTP status 404 for url (…)".
    if (f.kind == HttpFailure::Kind::Transport) return escape_text(f.description);
    return "HTTP status " + std::to_string(f.status) + " for url (" + escape_text(f.url) + ")";
}

// Why a request failed, as its diagnostic line says: the HTTP client's text,
// the read error of an answer whose body did not arrive whole (cut short,
// reset, past the bound), or why its answer is not one of a live session;
// nothing when it was answered whole.
std::optional<std::string> request_failure(const HttpResult& answer) {
    // Makes the same checks in the same order as request_error, so whenever this returns a text,
    // request_error returns an error; callers rely on that when they dereference it.
    if (!answer) return failure_text(answer.error());
    if (answer->body_error) return escape_text(*answer->body_error);
    return unexpected_answer(*answer);
}

// The same failure as the error the caller is given: http_error_from, an
// IoError with the read error, or an HttpError saying why the answer is not
// one of a live session.
std::optional<BrokerError> request_error(const HttpResult& answer) {
    if (!answer) return http_error_from(answer.error());
    if (answer->body_error) return BrokerError::io(*answer->body_error);
    if (auto why = unexpected_answer(*answer)) return BrokerError::http(std::move(*why));
    return std::nullopt;
}

// The id a placed order's answer names (see answer_order_id), from the
// answer read as JSON.
std::optional<std::string> order_id_in(const Result<Json, std::string>& parsed) {
    // Only a non-empty string or an integer counts. Example: "orderId":123 gives "123", while
    // "orderId":"" and "orderId":1.5 give none.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("orderId");
    if (it == parsed->end()) return std::nullopt;
    std::string id;
    if (it->is_string()) id = it->get<std::string>();
    else if (it->is_number_integer()) id = it->dump();
    if (id.empty()) return std::nullopt;
    return id;
}

std::string json_str_array(const std::vector<std::string>& items) {
    // Each item is written as a JSON string by append_json_string; an empty list gives [].
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, items[i]);
    }
    out += ']';
    return out;
}

std::string depth_items(const std::vector<std::string>& symbols) {
    // Two entries per symbol, one for each model filter. Example: ["X"] gives
    // [{"modelFilter":"ORDER","symbol":"X"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"X"}]; an
    // empty list gives [].
    std::string out = "[";
    bool first = true;
    for (const auto& s : symbols) {
        for (const char* model : {"ORDER", "COMPOSITE_REGIONAL"}) {
            if (!first) out += ',';
            first = false;
            out += "{\"modelFilter\":";
            append_json_string(out, model);
            out += ",\"symbol\":";
            append_json_string(out, s);
            out += '}';
        }
    }
    out += ']';
    return out;
}

}  // namespace

// --- pure helpers ------------------------------------------------------------

HeaderList xhr_headers_for(const std::string& base_url, const std::string& csrf_token, const std::string& tracking_id,
                           const std::string& cookie) {
    // Passes both pointers, so the token and the tracking id are always in this set.
    return xhr_header_list(base_url, cookie, &csrf_token, &tracking_id);
}

std::array<unsigned char, 16> random_uuid_bytes() {
    std::array<unsigned char, 16> bytes{};
    // When RAND_bytes reports failure, std::random_device fills each byte from one draw, keeping
    // only its low eight bits.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return bytes;
}

std::string uuid_text(const std::array<unsigned char, 16>& bytes) {
    // Lower-case hex digits, with a dash before bytes 4, 6, 8 and 10, which gives the 36-character
    // 8-4-4-4-12 grouping.
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

int request_number(const std::array<unsigned char, 16>& bytes) {
    // Big-endian 128-bit value modulo 9000, one byte at a time.
    unsigned remainder = 0;
    // remainder stays below 9000, so remainder * 256 + 255 always fits in unsigned. Example:
    // fifteen zero bytes and a final 0x01 leave 1, so the result is 1001. The result always lies
    // between 1000 and 9999.
    for (unsigned char byte : bytes) remainder = (remainder * 256 + byte) % 9000;
    return static_cast<int>(remainder) + 1000;
}

std::string make_request_id(const std::string& tail) {
    // Example: "gwt-uid-4821-" followed by the tail, which is the tracking id for orders and a
    // fresh UUID text for closes.
    return "gwt-uid-" + std::to_string(request_number(random_uuid_bytes())) + "-" + tail;
}

Result<std::string, std::string> order_payload(const OrderInput& in) {
    const OrderRequest& order = in.order;
    auto not_finite = [](const char* what, double value) {
        return unexpected(fmt::format("{} {} is not a finite number", what, value));
    };
    // Non-finite values are refused before any text is built, since a JSON number cannot carry
    // them.
    if (!std::isfinite(order.quantity)) return not_finite("quantity", order.quantity);
    if (order.limit_price && !std::isfinite(*order.limit_price)) return not_finite("limit price", *order.limit_price);
    if (order.stop_price && !std::isfinite(*order.stop_price)) return not_finite("stop price", *order.stop_price);
    // The sign comes from the side alone: the magnitude is taken and negated for a sell. Example:
    // a Sell with quantity 100 or -100 gives -100 either way.
    double q = std::fabs(order.quantity);
    if (order.side == OrderSide::Sell) q = -q;
    // The signed 64-bit range is [-2^63, 2^63); a whole quantity outside it
    // has no integer form, and clamping would send another quantity.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Example: exactly 2^63 is refused, while -2^63 passes and converts exactly.
    if (q >= kTwoTo63 || q < -kTwoTo63) return unexpected(fmt::format("quantity {} is out of range", order.quantity));

    // Keys are written in a fixed order, and the routing block appears only when a route is set.
    std::string out = "{\"accountId\":";
    append_json_string(out, in.account_id);
    if (in.order_route) {
        out += ",\"additionalParameters\":{\"DXBRO_ROUTING\":";
        append_json_string(out, *in.order_route);
        out += '}';
    }
    out += ",\"legs\":[{";
    bool leg_first = true;
    if (order.instrument_id && !order.instrument_id->empty()) {
        // An id that does not parse as a signed 64-bit integer is left out, and the leg then
        // starts at positionEffect; leg_first tracks whether a comma is needed.
        if (auto id = parse_signed_i64(*order.instrument_id)) {
            out += "\"instrumentId\":" + std::to_string(*id);
            leg_first = false;
        }
    }
    if (!leg_first) out += ',';
    out += "\"positionEffect\":";
    append_json_string(out, position_effect_text(order.position_effect));
    out += ",\"ratioQuantity\":1,\"symbol\":";
    append_json_string(out, order.symbol);
    out += "}]";
    // No order type placed here carries a stop price.
    if (order.limit_price && needs_limit_price(order.kind))
        out += ",\"limitPrice\":" + double_number_text(*order.limit_price);
    out += ",\"orderSide\":";
    append_json_string(out, side_text(order.side));
    out += ",\"orderType\":";
    append_json_string(out, order_type_text(order.kind));
    out += ",\"quantity\":";
    // A whole, non-zero quantity is written as an integer: a Sell of 250 becomes -250. Zero and
    // fractions such as 0.5 go through double_number_text.
    if (order.quantity != 0.0 && q == std::floor(q)) {
        out += std::to_string(static_cast<std::int64_t>(q));  // in range, checked above
    } else {
        out += double_number_text(q);
    }
    out += ",\"requestId\":";
    append_json_string(out, in.request_id);
    out += ",\"timeInForce\":";
    append_json_string(out, time_in_force_text(order.time_in_force));
    out += '}';
    return out;
}

std::string precheck_line(const std::string& answer) {
    // Parsed once. The summary form needs resultingBP to be a number; missing effect and PDT
    // fields then read as 0 and false.
    auto parsed = parse_answer_json(answer);
    if (parsed && parsed->is_object()) {
        const Json& fields = *parsed;
        auto resulting_bp = fields.find("resultingBP");
        if (resulting_bp != fields.end() && resulting_bp->is_number()) {
            double resulting = resulting_bp->get<double>();
            double effect = 0.0;
            auto effect_field = fields.find("estimatedBPEffect");
            if (effect_field != fields.end() && effect_field->is_number()) effect = effect_field->get<double>();
            bool pdt = false;
            auto metrics = fields.find("metrics");
            if (metrics != fields.end() && metrics->is_object()) {
                auto day_trader = metrics->find("potentialDayTrader");
                if (day_trader != metrics->end() && day_trader->is_boolean()) pdt = day_trader->get<bool>();
            }
            return fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}", resulting,
                               effect, pdt);
        }
    }
    // Any other answer is shown raw, cut to 500 code points and escaped.
    return "[order] pre-check response: " + escape_text(first_code_points(answer, 500));
}

std::optional<std::string> precheck_refusal(const HttpResult& precheck, std::chrono::milliseconds bound) {
    // A timeout counts in both cases: when no answer came in time, and when the answer came but
    // reading its body ran out of time.
    const bool timed_out = precheck ? precheck->body_error && precheck->timed_out : precheck.error().timed_out;
    if (timed_out) {
        // {:g} prints the bound in seconds without trailing zeros, so 2500 ms shows as 2.5 s.
        return fmt::format("Not sent: the order pre-check did not answer within {:g} s",
                           std::chrono::duration<double>(bound).count());
    }
    // Only these two cases hold the order back. Any other pre-check failure returns none, and the
    // order still goes.
    if (precheck && shows_session_over(*precheck)) return std::string(kSessionExpiredNotSent);
    return std::nullopt;
}

SendResult send_result_of(const HttpResult& answer, bool places_order) {
    if (!answer) {
        const HttpFailure& failure = answer.error();
        const std::string why = display_broker_error(http_error_from(failure));
        if (failure.kind == HttpFailure::Kind::Status) {
            // A server error may come after the work was done (a gateway
            // that timed out waiting for it, a crash while answering).
            return failure.status >= 500 ? SendResult::unknown(why) : SendResult::refused(why);
        }
        // A transport failure after the request left may have reached the server, so its outcome
        // is unknown; one that never left is not sent.
        return failure.sent ? SendResult::unknown(why) : SendResult::not_sent(why);
    }
    const HttpResponse& response = *answer;
    // Answered, but what it said was lost.
    if (response.body_error) return SendResult::unknown(display_broker_error(BrokerError::io(*response.body_error)));
    // A redirect or the login page: the session may have died before or
    // after the server acted.
    if (auto why = unexpected_answer(response))
        return SendResult::unknown(display_broker_error(BrokerError::http(*why)));
    // Read once for both questions: an answer may be megabytes long.
    const auto parsed = parse_answer_json(response.body);
    // Example: a 200 answer {"errorCode":"E1","message":"no"} gives "refused: no", while
    // {"orderId":7} gives accepted.
    if (auto reason = answer_refusal(parsed, response.body)) return SendResult::refused("refused: " + *reason);
    // Cancels and closes pass false, so their accepted result never carries an order id.
    return SendResult::accepted(response.body, places_order ? order_id_in(parsed) : std::nullopt);
}

std::optional<std::string> answer_order_id(std::string_view body) { return order_id_in(parse_answer_json(body)); }

std::string close_position_body(const std::optional<std::string>& account_id, const std::string& position_code,
                                const std::string& symbol, const std::string& request_id) {
    // The account id is optional; without it, positionKey holds only positionCode and symbol.
    std::string out = "{\"positionKey\":{";
    if (account_id) {
        out += "\"accountId\":";
        append_json_string(out, *account_id);
        out += ',';
    }
    out += "\"positionCode\":";
    append_json_string(out, position_code);
    out += ",\"symbol\":";
    append_json_string(out, symbol);
    out += "},\"requestId\":";
    append_json_string(out, request_id);
    out += '}';
    return out;
}

std::string instrument_subscription_body(const std::vector<std::string>& symbols) {
    return "{\"instruments\":" + json_str_array(symbols) + "}";
}

std::string marketdata_subscription_body(const std::vector<std::string>& symbols) {
    // Symbols are only added here; the remove list is always empty.
    return "{\"symbolsToAdd\":" + json_str_array(symbols) + ",\"symbolsToRemove\":[]}";
}

std::string depth_subscription_body(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    // Both lists use the depth item form, with two entries per symbol.
    return "{\"symbolsToAdd\":" + depth_items(add) + ",\"symbolsToRemove\":" + depth_items(remove) + "}";
}

std::string time_and_sales_subscription_body(const std::vector<std::string>& add,
                                             const std::vector<std::string>& remove) {
    return "{\"symbolsToAdd\":" + json_str_array(add) + ",\"symbolsToRemove\":" + json_str_array(remove) + "}";
}

Result<std::vector<SymbolMatch>, std::string> parse_suggest_response(const std::string& text) {
    // A decoding error comes back as its message text only.
    auto decoded = deserialize_suggest_response(text);
    if (!decoded) return unexpected(decoded.error().message);
    std::vector<SymbolMatch> out;
    for (auto& s : decoded->root.suggests) {
        SymbolMatch m;
        // A missing or null id leaves the match's id unset; any other JSON value is turned into
        // text by value_to_string.
        if (s.id && !s.id->is_null()) m.id = value_to_string(*s.id);
        m.name = std::move(s.name);
        m.description = std::move(s.description);
        m.type = std::move(s.type);
        m.exchange = std::move(s.exchange);
        m.tick_size = s.tick_size;
        out.push_back(std::move(m));
    }
    return out;
}

std::string cancel_order_url(const std::string& base, const std::string& account_id, const std::string& order_id) {
    // Both the account id and the order id are percent-encoded.
    return base + "/api/orders/cancel?accountId=" + url_encode(account_id) + "&orderChainId=" + url_encode(order_id);
}

std::string order_history_url(const std::string& base, std::int64_t from_ms, std::int64_t to_ms) {
    return base + "/api/orders/historyToOrders?from=" + std::to_string(from_ms) + "&to=" + std::to_string(to_ms);
}

std::string short_locate_issue_url(const std::string& base, const std::string& account_id, const std::string& symbol,
                                   std::int64_t quantity) {
    return base + "/api/shortlocate/issue?accountId=" + url_encode(account_id) + "&symbol=" + url_encode(symbol) +
           "&quantity=" + std::to_string(quantity);
}

std::string short_locate_accept_url(const std::string& base, const std::string& account_id,
                                    const std::string& locate_id) {
    return base + "/api/shortlocate/accept?accountId=" + url_encode(account_id) +
           "&shortLocateOrderId=" + url_encode(locate_id);
}

std::string short_locate_decline_url(const std::string& base, const std::string& account_id,
                                     const std::string& locate_id) {
    // The decline names the locate as locateId, whereas the accept names it shortLocateOrderId.
    return base + "/api/shortlocate/decline?accountId=" + url_encode(account_id) + "&locateId=" + url_encode(locate_id);
}

std::string search_symbols_url(const std::string& base, const std::string& text) {
    // The fixed filters ask for stocks and ETFs only, ungrouped.
    return base + "/api/suggest/multiasset?text=" + url_encode(text) +
           "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE";
}

std::string instrument_info_url(const std::string& base, const std::string& symbol) {
    return base + "/api/instruments/info?symbol=" + url_encode(symbol) + "&timezoneOffset=-300&withExDividends=true";
}

// --- the client ------------------------------------------------------------------

DxTradeClient::DxTradeClient(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::optional<std::string> order_route, HttpAgentPtr agent, CookieJar cookies,
                             std::optional<std::string> current_account, std::chrono::milliseconds precheck_bound)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      order_route_(std::move(order_route)),
      agent_(std::move(agent)),
      precheck_bound_(precheck_bound),
      cookies_(std::move(cookies)),
      current_account_(std::move(current_account)) {}

HttpResult DxTradeClient::exchange(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound) {
    // The flag is stored from the answer alone, before the caller sees the result; failures with
    // no answer leave it as it was.
    HttpResult answer = agent_->exchange(request, bound);
    if (answer && shows_session_over(*answer)) session_expired_.store(true);
    return answer;
}

HttpResult DxTradeClient::send(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound) {
    // place_order calls exchange directly for its pre-check and applies as_sent only after
    // precheck_refusal has looked at the raw result.
    return as_sent(exchange(request, bound));
}

HeaderList DxTradeClient::xhr_headers() const {
    // The jar is read under cookies_mu_, so one header list never mixes cookies from before and
    // after a concurrent update; the list is a snapshot.
    std::lock_guard lock(cookies_mu_);
    return xhr_headers_for(base_url_, csrf_token_, tracking_id_, cookie_header(cookies_));
}

std::optional<std::string> DxTradeClient::current_account() const {
    std::lock_guard lock(account_mu_);
    // Returned by value under the lock, so callers hold a copy.
    return current_account_;
}

std::string DxTradeClient::account_or_empty() const {
    std::lock_guard lock(account_mu_);
    // An absent account becomes the empty text, which order and short-locate requests then name.
    return current_account_.value_or(std::string());
}

CookieJar DxTradeClient::cookies() const {
    std::lock_guard lock(cookies_mu_);
    return cookies_;
}

SendResult DxTradeClient::place_order(const OrderRequest& request) {
    // The one order rule first, as on every back end (a negative quantity
    // would go as its magnitude, a LIMIT order without its price); then what
    // the body still cannot carry (a whole quantity beyond 64 bits, a stop
    // price that is no number) is refused by its builder.
    if (auto refusal = order_refusal(request)) return SendResult::not_sent(std::move(*refusal));
    // An order placed before any switch names an empty account.
    OrderInput in;
    in.account_id = account_or_empty();
    // The request id ends with the tracking id. The same payload, and so the same request id, goes
    // to both the pre-check and the order.
    in.request_id = make_request_id(tracking_id_);
    in.order_route = order_route_;
    in.order = request;
    auto built = order_payload(in);
    if (!built) return SendResult::not_sent("Order not sent: " + built.error());
    const std::string payload = std::move(*built);
    // One header snapshot serves both requests, so the order goes with the cookies seen at the
    // pre-check.
    HeaderList headers = xhr_headers();

    diag("[order] payload: {}", escape_text(payload));
    std::string precheck_url = base_url_ + "/api/prospectiveMetrics/orders/single";
    diag("[order] POST {} (pre-check)", precheck_url);
    // Bounded: the order goes at the price of the moment of the key, or not at all.
    auto pre = exchange(HttpRequest{HttpMethod::Post, precheck_url, headers, payload}, precheck_bound_);
    // Only a timeout or a dead session stops the order here.
    if (auto refusal = precheck_refusal(pre, precheck_bound_)) {
        diag("[order] pre-check failed (order not sent): {}", *refusal);
        return SendResult::not_sent(std::move(*refusal));
    }
    // as_sent is applied only now, because precheck_refusal needed the raw result.
    pre = as_sent(std::move(pre));
    // Any other pre-check failure is logged and passed over; the order is sent regardless.
    if (auto failure = request_failure(pre)) diag("[order] pre-check failed (continuing): {}", *failure);
    else diag_line(precheck_line(pre->body));

    std::string order_url = base_url_ + "/api/orders/single";
    diag("[order] POST {} (order)", order_url);
    // No bound is passed for the order itself, unlike the pre-check.
    return send_result_of(send(HttpRequest{HttpMethod::Post, order_url, headers, payload}), /*places_order=*/true);
}

SendResult DxTradeClient::cancel_order(const std::string& account_id, const std::string& order_id) {
    // The account comes from the caller's argument, not from current_account_.
    auto answer = send(HttpRequest{HttpMethod::Delete, cancel_order_url(base_url_, account_id, order_id), xhr_headers(),
                                   std::nullopt});
    return send_result_of(answer, /*places_order=*/false);
}

SendResult DxTradeClient::close_position(const std::string& position_code, const std::string& symbol) {
    auto account = current_account();
    // Unlike orders, the request id's tail here is a fresh UUID text rather than the tracking id.
    std::string request_id = make_request_id(uuid_text(random_uuid_bytes()));
    std::string body = close_position_body(account, position_code, symbol, request_id);
    auto answer = send(HttpRequest{HttpMethod::Post, base_url_ + "/api/positions/close", xhr_headers(), body});
    return send_result_of(answer, /*places_order=*/false);
}

BrokerResult<std::vector<SymbolMatch>> DxTradeClient::search_symbols(const std::string& text) {
    auto answer = send(HttpRequest{HttpMethod::Get, search_symbols_url(base_url_, text), xhr_headers(), std::nullopt});
    if (!answer) return unexpected(http_error_from(answer.error()));
    if (answer->body_error) return unexpected(BrokerError::io(*answer->body_error));
    auto matches = parse_suggest_response(answer->body);
    // The parse error is escaped before it enters the error text.
    if (!matches) return unexpected(BrokerError::io(escape_text(matches.error())));
    return std::move(*matches);
}

BrokerResult<Instrument> DxTradeClient::get_instrument(const std::string& symbol) {
    auto answer = send(
        HttpRequest{HttpMethod::Get, instrument_info_url(base_url_, symbol), xhr_headers(), std::nullopt});
    if (!answer) return unexpected(http_error_from(answer.error()));
    if (answer->body_error) return unexpected(BrokerError::io(*answer->body_error));
    auto instrument = deserialize_instrument_text(answer->body);
    if (!instrument) return unexpected(BrokerError::io(escape_text(instrument.error().message)));
    return std::move(*instrument);
}

BrokerResult<void> DxTradeClient::switch_account(const std::string& account_id) {
    BrokerResult<void> result;
    bool session_over = false;
    {
        // The jar's lock is held for the whole switch request, so other requests wait for the
        // switch's cookies before they build headers.
        std::lock_guard lock(cookies_mu_);
        result = switch_account_rest(*agent_, base_url_, csrf_token_, account_id, cookies_, &session_over);
    }
    // Set even when the switch failed, since the answer that showed the dead session is what
    // failed it.
    if (session_over) session_expired_.store(true);
    if (!result) return result;
    // The cookie lock was released first, so the two locks are never held together.
    std::lock_guard lock(account_mu_);
    // Updated only after a successful switch; a refused or failed switch leaves later requests
    // naming the old account.
    current_account_ = account_id;
    return {};
}

BrokerResult<void> DxTradeClient::subscription_put(const std::string& url, const std::string& body, const char* area,
                                                   const char* response_prefix, const char* failed_prefix,
                                                   std::chrono::steady_clock::time_point deadline) {
    debug_diag("{} PUT {} body={}", area, url, escape_text(body));
    // Time left until the deadline, in whole milliseconds; the same value becomes the bound handed
    // to send.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    // Example: a deadline already passed, or used up by an earlier PUT, gives zero or less, and
    // nothing is sent.
    if (left.count() <= 0) {
        static constexpr const char* kLate = "not sent, the subscription's time had passed";
        debug_diag("{} {} failed: {}", area, failed_prefix, kLate);
        return unexpected(BrokerError::http(kLate));
    }
    auto answer = send(HttpRequest{HttpMethod::Put, url, xhr_headers(), body}, left);
    if (auto failure = request_failure(answer)) {
        debug_diag("{} {} failed: {}", area, failed_prefix, *failure);
        // request_failure returned a text, so request_error surely holds an error here.
        return unexpected(*request_error(answer));
    }
    // Success is logged with the answer cut to 500 code points.
    debug_diag("{} {} response: {}", area, response_prefix, escape_text(first_code_points(answer->body, 500)));
    return {};
}

BrokerResult<void> DxTradeClient::subscribe_quotes(const std::vector<std::string>& symbols) {
    // Both PUTs share one bound: the screen waits for them. The quotes come
    // from the market-data subscription: its failure is the caller's to say.
    const auto deadline = std::chrono::steady_clock::now() + kSubscriptionBound;
    (void)subscription_put(base_url_ + "/api/instruments/subscribeInstrumentSymbols",
                           instrument_subscription_body(symbols), "[instruments]", "subscribe", "subscribe", deadline);
    // This PUT gets only what the instrument PUT left of the shared deadline. Example: with a
    // bound of, say, 3 s and a first PUT taking 2.2 s, this one has 800 ms.
    return subscription_put(base_url_ + "/api/marketdata", marketdata_subscription_body(symbols), "[quotes]",
                            "marketdata subscribe", "marketdata subscribe", deadline);
}

BrokerResult<void> DxTradeClient::subscribe_depth(const std::vector<std::string>& add,
                                                  const std::vector<std::string>& remove) {
    (void)subscription_put(base_url_ + "/api/marketdepth", depth_subscription_body(add, remove), "[depth]",
                           "marketdepth subscribe", "marketdepth subscribe",
                           std::chrono::steady_clock::now() + kSubscriptionBound);
    // Failures of the depth PUT show only in debug lines; the caller always gets success.
    return {};
}

BrokerResult<void> DxTradeClient::subscribe_time_and_sales(const std::vector<std::string>& add,
                                                           const std::vector<std::string>& remove) {
    (void)subscription_put(base_url_ + "/api/timeandsale", time_and_sales_subscription_body(add, remove), "[tas]",
                           "timeandsale subscribe", "timeandsale subscribe",
                           std::chrono::steady_clock::now() + kSubscriptionBound);
    // As with depth, failures are only logged and the caller always gets success.
    return {};
}

BrokerResult<std::vector<Position>> DxTradeClient::get_positions() { return empty_list<Position>(); }

BrokerResult<std::vector<Order>> DxTradeClient::get_orders() { return empty_list<Order>(); }

std::string DxTradeClient::broker_name() const { return "dxtrade"; }

BrokerResult<void> DxTradeClient::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    std::string url = order_history_url(base_url_, from_ms, to_ms);
    debug_diag("[orders] POST {}", url);
    // POST with an empty body. Success here means only that the answer came whole from a live
    // session.
    auto answer = send(HttpRequest{HttpMethod::Post, url, xhr_headers(), std::string()});
    if (auto failure = request_failure(answer)) {
        debug_diag("[orders] historyToOrders failed: {}", *failure);
        return unexpected(*request_error(answer));
    }
    debug_diag("[orders] historyToOrders request accepted");
    return {};
}

BrokerResult<void> DxTradeClient::short_locate_issue(const std::string& symbol, std::int64_t quantity) {
    // The account is the current one or the empty text; the quantity goes in as a plain integer.
    std::string url = short_locate_issue_url(base_url_, account_or_empty(), symbol, quantity);
    debug_diag("[sls] POST {}", url);
    auto answer = send(HttpRequest{HttpMethod::Post, url, xhr_headers(), std::string()});
    if (auto failure = request_failure(answer)) {
        std::string text = std::move(*failure);
        debug_diag("[sls] issue failed: {}", text);
        // Every failure kind is wrapped in an HttpError with this prefix, unlike request_error,
        // which keeps the kind.
        return unexpected(BrokerError::http("Short locate issue failed: " + text));
    }
    debug_diag("[sls] issue response: {}", escape_text(first_code_points(answer->body, 500)));
    return {};
}

BrokerResult<void> DxTradeClient::short_locate_accept(const std::string& locate_id) {
    std::string url = short_locate_accept_url(base_url_, account_or_empty(), locate_id);
    debug_diag("[sls] POST {} (accept)", url);
    auto answer = send(HttpRequest{HttpMethod::Post, url, xhr_headers(), std::string()});
    if (auto failure = request_failure(answer)) {
        std::string text = std::move(*failure);
        debug_diag("[sls] accept failed: {}", text);
        return unexpected(BrokerError::http("Short locate accept failed: " + text));
    }
    return {};
}

BrokerResult<void> DxTradeClient::short_locate_decline(const std::string& locate_id) {
    std::string url = short_locate_decline_url(base_url_, account_or_empty(), locate_id);
    debug_diag("[sls] POST {} (decline)", url);
    auto answer = send(HttpRequest{HttpMethod::Post, url, xhr_headers(), std::string()});
    if (auto failure = request_failure(answer)) {
        std::string text = std::move(*failure);
        debug_diag("[sls] decline failed: {}", text);
        return unexpected(BrokerError::http("Short locate decline failed: " + text));
    }
    return {};
}

void DxTradeClient::disconnect() {}

// Orders and short locates name this id (empty when none is held).
std::optional<std::string> DxTradeClient::order_account() const { return account_or_empty(); }

}  // namespace vossmark::dxtrade
