#pragma once
// DxTradeClient: the DXtrade implementation of Broker. A shared record of the
// session (base URL, CSRF token, tracking id, stock order route, HTTP agent,
// the cookie jar and the current account id, each of the last two under its
// own mutex) and the REST operations on it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/auth.hpp"
#include "dxtrade/http.hpp"
#include "model/broker.hpp"

namespace vossmark::dxtrade {

// The longest a market-data subscription (both PUTs of a quote subscription
// together) keeps its caller, the screen, waiting; a server that does not
// answer by then leaves the subscription undone.
inline constexpr std::chrono::milliseconds kSubscriptionBound{3000};

// The longest the order pre-check may take. An order is placed at the price
// of the moment of the key: one whose pre-check has not answered by then is
// not sent (the screen waits for it, and the price may have moved).
inline constexpr std::chrono::milliseconds kPrecheckBound{5000};

class DxTradeClient final : public Broker {
public:
    DxTradeClient(std::string base_url, std::string csrf_token, std::string tracking_id,
                  std::optional<std::string> order_route, HttpAgentPtr agent, CookieJar cookies,
                  std::optional<std::string> current_account,
                  std::chrono::milliseconds precheck_bound = kPrecheckBound);

    SendResult place_order(const OrderRequest& request) override;
    SendResult cancel_order(const std::string& account_id, const std::string& order_id) override;
    SendResult close_position(const std::string& position_code, const std::string& symbol) override;
    BrokerResult<std::vector<SymbolMatch>> search_symbols(const std::string& text) override;
    BrokerResult<Instrument> get_instrument(const std::string& symbol) override;
    BrokerResult<void> switch_account(const std::string& account_id) override;
    BrokerResult<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    BrokerResult<void> subscribe_depth(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) override;
    BrokerResult<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                                const std::vector<std::string>& remove) override;
    BrokerResult<std::vector<Position>> get_positions() override;
    BrokerResult<std::vector<Order>> get_orders() override;
    bool lists_positions_and_orders() const override { return false; }
    std::string broker_name() const override;
    BrokerResult<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    BrokerResult<void> short_locate_issue(const std::string& symbol, std::int64_t quantity) override;
    BrokerResult<void> short_locate_accept(const std::string& locate_id) override;
    BrokerResult<void> short_locate_decline(const std::string& locate_id) override;
    void disconnect() override;
    std::optional<std::string> order_account() const override;
    bool session_expired() const override { return session_expired_.load(); }

    // The 16 headers of every REST call, in order (the jar locked meanwhile).
    HeaderList xhr_headers() const;

    const std::string& base_url() const { return base_url_; }
    const std::string& csrf_token() const { return csrf_token_; }
    const std::string& tracking_id() const { return tracking_id_; }
    const std::optional<std::string>& order_route() const { return order_route_; }
    std::optional<std::string> current_account() const;
    CookieJar cookies() const;

private:
    // One request of the session through the agent: its answer as
    // HttpAgent::exchange gives it (`exchange`), or as HttpAgent::send does.
    // An answer that shows the session is over (shows_session_over) marks
    // the session expired.
    HttpResult exchange(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound = std::nullopt);
    HttpResult send(const HttpRequest& request, std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // A PUT of one subscription body, given up at the deadline; the outcome
    // is written to the diagnostics (when debug is on). Its failure: none
    // at all, an error status, or an answer of a dead session.
    BrokerResult<void> subscription_put(const std::string& url, const std::string& body, const char* area,
                                        const char* response_prefix, const char* failed_prefix,
                                        std::chrono::steady_clock::time_point deadline);
    std::string account_or_empty() const;

    const std::string base_url_;
    const std::string csrf_token_;
    const std::string tracking_id_;
    const std::optional<std::string> order_route_;
    const HttpAgentPtr agent_;
    const std::chrono::milliseconds precheck_bound_;
    mutable std::mutex cookies_mu_;
    CookieJar cookies_;
    mutable std::mutex account_mu_;
    std::optional<std::string> current_account_;
    std::atomic<bool> session_expired_{false};
};

// The DXtrade get_positions / get_orders answer: always an empty list.
template <class T>
BrokerResult<std::vector<T>> empty_list() {
    return std::vector<T>{};
}

// --- pure helpers (tested on their own) ------------------------------------

// The 16 XHR headers for the given session values.
HeaderList xhr_headers_for(const std::string& base_url, const std::string& csrf_token, const std::string& tracking_id,
                           const std::string& cookie);

// 16 random bytes of a version-4 UUID and its 36-character lower-case text.
std::array<unsigned char, 16> random_uuid_bytes();
std::string uuid_text(const std::array<unsigned char, 16>& bytes);
// The bytes read as an unsigned 128-bit big-endian integer, modulo 9000, plus 1000.
int request_number(const std::array<unsigned char, 16>& bytes);
// "gwt-uid-{n}-{tail}" with n drawn from a fresh UUID.
std::string make_request_id(const std::string& tail);

// What an order's payload holds besides the request itself: the account it
// is placed for, the stock order route and the request id.
struct OrderInput {
    std::string account_id;
    std::optional<std::string> order_route;
    std::string request_id;
    OrderRequest order;
};

// The compact order payload, keys in ascending order. Refused (error: why)
// when the quantity or a given price is not a finite number, or the quantity
// is whole but beyond the signed 64-bit range: no such order is sent.
Result<std::string, std::string> order_payload(const OrderInput& input);

// The pre-check outcome line (without the "[order] " prefix handling of the
// caller): "pre-check: resultingBP=…" or "pre-check response: …".
std::string precheck_line(const std::string& answer);

// Why an order is not sent after its pre-check, from the pre-check's answer
// (HttpAgent::exchange's result) within `bound`: no answer by then ("Not
// sent: the order pre-check did not answer within 5 s"), or an answer of a
// dead session, a 401, a redirect not followed or a web page such as the
// login page (kSessionExpiredNotSent). Nothing for any other answer or
// failure: the order is sent, as it always was.
std::optional<std::string> precheck_refusal(const HttpResult& precheck, std::chrono::milliseconds bound);

// What became of an order, cancel or close, from the answer to its request
// (the one place where DXtrade answers become outcomes):
// - no answer: NotSent when nothing left the terminal (HttpFailure::sent),
//   else Unknown (a timeout, a connection lost after sending, a redirect);
// - an error status: Refused for 4xx (the server's refusal), Unknown for 5xx;
// - an answer below 400: Unknown when its body could not be read or it is a
//   redirect or a web page (a dead session); Refused when its body is the
//   server's JSON error form (answer_refusal); else Accepted with the body as
//   the text, whatever it holds, and for an order (`places_order`) the id
//   answer_order_id finds.
// The texts of failures are those of the BrokerError they were before
// ("HTTP error: HTTP 400 from …: …", "IO error: …"), or "refused: {reason}".
SendResult send_result_of(const HttpResult& answer, bool places_order);

// The id a placed order's answer names: a JSON object's "orderId", a text or
// an integer; none for an empty id and for any other answer.
std::optional<std::string> answer_order_id(std::string_view body);

// {"positionKey":{…},"requestId":…} with the record's field order.
std::string close_position_body(const std::optional<std::string>& account_id, const std::string& position_code,
                                const std::string& symbol, const std::string& request_id);

std::string instrument_subscription_body(const std::vector<std::string>& symbols);
std::string marketdata_subscription_body(const std::vector<std::string>& symbols);
std::string depth_subscription_body(const std::vector<std::string>& add, const std::vector<std::string>& remove);
std::string time_and_sales_subscription_body(const std::vector<std::string>& add,
                                             const std::vector<std::string>& remove);

// The search answer into symbol matches; error: the reader's description.
Result<std::vector<SymbolMatch>, std::string> parse_suggest_response(const std::string& text);

// URLs (query values percent-encoded).
std::string cancel_order_url(const std::string& base, const std::string& account_id, const std::string& order_id);
std::string order_history_url(const std::string& base, std::int64_t from_ms, std::int64_t to_ms);
std::string short_locate_issue_url(const std::string& base, const std::string& account_id, const std::string& symbol,
                                   std::int64_t quantity);
std::string short_locate_accept_url(const std::string& base, const std::string& account_id,
                                    const std::string& locate_id);
std::string short_locate_decline_url(const std::string& base, const std::string& account_id,
                                     const std::string& locate_id);
std::string search_symbols_url(const std::string& base, const std::string& text);
std::string instrument_info_url(const std::string& base, const std::string& symbol);

}  // namespace vossmark::dxtrade
