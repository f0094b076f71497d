#include "screen_text.hpp"

#include <fmt/format.h>

#include <cmath>

#include "debug_log.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace vossmark::tui {

namespace {

bool is_line_space(char c) { return c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::string one_line(std::string_view text) {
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
    if (end == text.size() && count_code_points(escaped) <= kShownTextChars) return escaped;
    std::string cut(first_code_points(escaped, kShownTextChars - 1));
    cut += "…";
    return cut;
}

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

std::string_view paper_or_live(const Account& account) {
    return account.paper_money.value_or(false) ? "PAPER" : "LIVE";
}

}  // namespace vossmark::tui
