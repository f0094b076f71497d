#include "screen_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "debug_log.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"
#include "ui/buffer.hpp"

namespace vossmark::tui {

namespace {

bool is_line_space(char c) { return c == '\n' || c == '\r' || c == '\t'; }

// A character no screen shows: one the Buffer leaves out as invisible, or
// another Unicode format character (general category Cf).
bool is_format_character(char32_t cp) {
    static constexpr std::pair<char32_t, char32_t> kFormat[] = {
        {0x000AD, 0x000AD},  // soft hyphen
        {0x00600, 0x00605},  // Arabic number signs
        {0x006DD, 0x006DD},  // Arabic end of ayah
        {0x0070F, 0x0070F},  // Syriac abbreviation mark
        {0x00890, 0x00891},  // Arabic pound and piastre marks above
        {0x008E2, 0x008E2},  // Arabic disputed end of ayah
        {0x0FFF9, 0x0FFFB},  // interlinear annotation
        {0x110BD, 0x110BD},  // Kaithi number sign
        {0x110CD, 0x110CD},  // Kaithi number sign above
        {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
        {0x1D173, 0x1D17A},  // musical symbol format controls
    };
    if (ui::is_invisible_format(cp)) return true;
    for (const auto& [first, last] : kFormat)
        if (cp >= first && cp <= last) return true;
    return false;
}

// The text (valid UTF-8) with its format characters written "\u{hex}".
std::string escape_format_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = next_code_point(text, pos);
        if (is_format_character(cp)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else out.append(text.substr(at, pos - at));
    }
    return out;
}

// one_line, and with `escape_format` quoted_text.
std::string line_of(std::string_view text, bool escape_format) {
    // Only the head of the text is read: a character is at most four bytes.
    std::size_t end = std::min(text.size(), 4 * (kShownTextChars + 1));
    end = code_point_start(text, end);
    const std::string_view head = text.substr(0, end);

    // A run of blanks that holds a line break or a tab becomes one blank.
    std::string flat;
    flat.reserve(head.size());
    for (std::size_t i = 0; i < head.size();) {
        if (head[i] != ' ' && !is_line_space(head[i])) {
            flat += head[i++];
            continue;
        }
        std::size_t j = i;
        bool breaks = false;
        while (j < head.size() && (head[j] == ' ' || is_line_space(head[j]))) breaks |= is_line_space(head[j++]);
        if (breaks) flat += ' ';
        else flat.append(head.substr(i, j - i));
        i = j;
    }

    // Blanks at either end say nothing.
    const std::size_t first = flat.find_first_not_of(' ');
    flat.erase(0, first == std::string::npos ? flat.size() : first);
    if (end == text.size()) {
        while (!flat.empty() && flat.back() == ' ') flat.pop_back();
    }

    std::string escaped = escape_text(flat);
    if (escape_format) escaped = escape_format_characters(escaped);
    if (end == text.size() && count_code_points(escaped) <= kShownTextChars) return escaped;
    std::string cut(first_code_points(escaped, kShownTextChars - 1));
    cut += "…";
    return cut;
}

}  // namespace

std::string one_line(std::string_view text) { return line_of(text, false); }

std::string quoted_text(std::string_view text) { return line_of(text, true); }

std::string answer_line(std::string_view what, std::string_view text) {
    std::string shown = one_line(text);
    if (shown != text) write_debug_line(fmt::format("{}: {}", what, text));
    return shown;
}

std::string failure_text(const BrokerError& error) {
    const bool own_words = error.kind == BrokerError::Kind::ConfigError ||
                           error.kind == BrokerError::Kind::ConnectionError;
    if (own_words) return one_line(error.message);
    return one_line(display_broker_error(error));
}

std::string send_failure_text(SendKind kind, const SendResult& result) {
    const std::string why = one_line(result.text);
    if (result.outcome != SendOutcome::Unknown) return why;
    std::string_view may = kMayHaveBeenPlaced;
    if (kind == SendKind::Cancel) may = kMayHaveBeenCancelled;
    if (kind == SendKind::Close) may = kMayHaveBeenClosed;
    return fmt::format("{} ({})", may, why);
}

namespace {

// A send the broker did not take: "{head} error: {why}", "Error: {why}"
// without a head.
std::string send_error_text(std::string_view head, SendKind kind, const SendResult& result) {
    if (head.empty()) return fmt::format("Error: {}", send_failure_text(kind, result));
    return fmt::format("{} error: {}", head, send_failure_text(kind, result));
}

// The broker's answer to an accepted order, as its line on the screen.
std::string order_answer_line(const SendResult& result) { return answer_line("place_order answer", result.text); }

}  // namespace

std::string dialog_order_outcome_text(const SendResult& result) {
    if (result.outcome != SendOutcome::Accepted) return send_error_text("", SendKind::Order, result);
    const std::string answer = order_answer_line(result);
    return result.unreported ? answer : fmt::format("Sent: {}", answer);
}

std::string hotkey_order_outcome_text(std::string_view head, std::string_view symbol, double quantity, double price,
                                      const SendResult& result) {
    if (result.outcome != SendOutcome::Accepted) return send_error_text(head, SendKind::Order, result);
    return fmt::format("{} {} ×{} @ {} → {}", head, symbol, quantity_text(quantity), decimal_text(price, 2),
                       order_answer_line(result));
}

std::string cancel_outcome_text(std::string_view id, const SendResult& result) {
    if (result.outcome != SendOutcome::Accepted) return send_error_text("Cancel", SendKind::Cancel, result);
    return fmt::format("Cancelling {}", id);
}

std::string close_outcome_text(std::string_view symbol, const SendResult& result) {
    if (result.outcome != SendOutcome::Accepted) return send_error_text("Close", SendKind::Close, result);
    return fmt::format("Closing {}", symbol);
}

std::string sending_text(const OrderRequest& request) {
    const std::string order = fmt::format("{} {} {}", side_text(request.side), quantity_text(request.quantity),
                                          request.symbol);
    // A switch without a default: a new kind says its price words here.
    switch (request.kind) {
        case OrderKind::Market: return fmt::format("Sending {} at market …", order);
        case OrderKind::Limit:
            // The dialog and the hotkeys give every LIMIT order its price; one
            // without is named without a price, never "at market".
            if (!request.limit_price) return fmt::format("Sending {} …", order);
            return fmt::format("Sending {} @ {} …", order, decimal_text(*request.limit_price, 2));
    }
    return fmt::format("Sending {} …", order);
}

std::string quantity_text(double quantity) { return decimal_text(quantity, 0); }

std::string_view paper_or_live(const Account& account) {
    return account.paper_money.value_or(false) ? "PAPER" : "LIVE";
}

}  // namespace vossmark::tui
