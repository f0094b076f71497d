#pragma once
// Figures and texts as the screen shows them: numbers as they are held (never
// rounded away, never a sentinel drawn as a figure), outside texts cut to one
// readable line, failures named by what failed, and a send whose outcome is
// unknown said to be possibly carried out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/errors.hpp"
#include "model/number_text.hpp"
#include "model/order_request.hpp"
#include "model/records.hpp"
#include "model/send_result.hpp"

namespace vossmark::tui {

// Numbers as the screen shows them (decimal_text, is_shown_number) are
// number_text's: the configuration's checks use the same rule.

// Outside text (an answer body, an error text) for one line of the screen:
// a run of blanks holding a line break or a tab becomes one blank, blanks at
// either end are dropped, control characters are escaped,
// invalid UTF-8 becomes U+FFFD, and a text longer than kShownTextChars
// characters is cut, the cut marked with "…". Reads at most a few times the
// bound of the text, whatever its size.
inline constexpr std::size_t kShownTextChars = 160;
std::string one_line(std::string_view text);

// What the trader typed or pasted, as a refusal quotes it: one_line, with
// the invisible format characters escaped as well (zero-width spaces and
// joiners, direction marks, the byte-order mark, the soft hyphen and the
// other Unicode format characters, and what the screen leaves out as
// invisible: is_invisible_format), in the form escape_text gives control
// characters ("\u{200b}5"), so that a refusal shows the character it refused.
std::string quoted_text(std::string_view text);

// A broker's answer as the screen's line of it (one_line); when that line is
// not the whole answer, the whole is written to the debug log as "{what}:
// {text}", so that what the screen cut is kept there.
std::string answer_line(std::string_view what, std::string_view text);

// A failure as a status or dialog text (after its prefix), on one line. A
// ConfigError or a ConnectionError names what failed in our own words
// ("Failed to load username from keyring: …", "IBKR client disconnected",
// "Failed to fetch positions: …"), so it is shown without its "config error: "
// or "connection error: " head; every other variant carries an outside text
// (a server's answer, a library's description) and keeps the head that says
// where it came from.
std::string failure_text(const BrokerError& error);

// What a send that the broker did not take is called after its head
// ("Error: ", "Buy error: ", "Cancel error: ", "Close error: "), from its
// outcome alone: refused or not sent, the reason on one line; unknown, first
// what may have happened and where to look (a long reason would hide it),
// then the reason in parentheses.
enum class SendKind { Order, Cancel, Close };
inline constexpr std::string_view kMayHaveBeenPlaced =
    "the order may have been placed — check the orders table before sending it again";
inline constexpr std::string_view kMayHaveBeenCancelled =
    "the cancel may have been carried out — check the orders table before sending it again";
inline constexpr std::string_view kMayHaveBeenClosed =
    "the close may have been carried out — check the positions table before sending it again";
std::string send_failure_text(SendKind kind, const SendResult& result);

// The words of a send's outcome, one function for each way it is asked for:
// the broker took it (accepted), or not (refused, not sent, unknown:
// "{head} error: {send_failure_text}", "Error: …" without a head).
//
// The order dialog's order: "Sent: {answer}"; an answer in the back end's
// own words that it was sent (SendResult::unreported: "Order 100 sent") as
// it is; else "Error: {why}".
std::string dialog_order_outcome_text(const SendResult& result);
// A hotkey's limit order at the quote: "{head} {symbol} ×{quantity} @
// {price} → {answer}", else "{head} error: {why}" ("Buy", "Close ½").
std::string hotkey_order_outcome_text(std::string_view head, std::string_view symbol, double quantity, double price,
                                      const SendResult& result);
// A cancel of the order keyed `id`: "Cancelling {id}", else "Cancel error: {why}".
std::string cancel_outcome_text(std::string_view id, const SendResult& result);
// A close of the position in `symbol`: "Closing {symbol}", else "Close error: {why}".
std::string close_outcome_text(std::string_view symbol, const SendResult& result);

// What the screen says while an order is on its way: "Sending BUY 1 AAPL @
// 150.01 …", "Sending SELL 3 AAPL at market …".
std::string sending_text(const OrderRequest& request);

// A quantity in a status text or a hotkey label ("×2"): the value as held,
// without decimals it does not have.
std::string quantity_text(double quantity);

// An account's kind as the screen names it: "PAPER" when its paperMoney
// flag is true, else "LIVE" (no flag counts as live, as the guards count it).
std::string_view paper_or_live(const Account& account);

}  // namespace vossmark::tui
