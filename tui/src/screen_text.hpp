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

// An account's kind as the screen names it: "PAPER" when its paperMoney
// flag is true, else "LIVE" (no flag counts as live, as the guards count it).
std::string_view paper_or_live(const Account& account);

}  // namespace vossmark::tui
