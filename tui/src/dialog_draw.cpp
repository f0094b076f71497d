#include "dialog_draw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms.hpp"
#include "orders_view.hpp"
#include "palette.hpp"
#include "screen_text.hpp"
#include "selection.hpp"
#include "text/text.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace vossmark::tui {

namespace {

using ui::Color;
using ui::Line;
using ui::Paragraph;
using ui::Rect;
using ui::Span;
using ui::Style;
using namespace palette;

// The text padded on the right with blanks to at least `width` columns.
std::string pad_right(std::string text, int width) {
    const int used = ui::text_width(text);
    if (used < width) text.append(static_cast<std::size_t>(width - used), ' ');
    return text;
}

// The first characters of a text as drawn that fit `width` columns.
std::string head_within(std::string_view text, int width) {
    std::string out, symbol;
    ui::Glyphs glyphs(text);
    int used = 0;
    while (const int w = glyphs.next(symbol)) {
        if (used + w > width) break;
        out += symbol;
        used += w;
    }
    return out;
}

// The last characters of a text as drawn that fit `width` columns.
std::string tail_within(std::string_view text, int width) {
    std::vector<std::pair<std::string, int>> drawn;
    std::string symbol;
    ui::Glyphs glyphs(text);
    while (const int w = glyphs.next(symbol)) drawn.emplace_back(symbol, w);
    std::size_t first = drawn.size();
    for (int used = 0; first > 0 && used + drawn[first - 1].second <= width; --first) used += drawn[first - 1].second;
    std::string out;
    for (std::size_t i = first; i < drawn.size(); ++i) out += drawn[i].first;
    return out;
}

// A field's value as the dialog draws it: its text (field_text_drawn) in at
// most `room` columns. Focused, followed by the cursor "▌" and not padded;
// otherwise padded on the right to at least `pad` columns. A text wider than
// the room is cut and the cut marked "…": focused, its end shows (where the
// cursor is), otherwise its beginning.
std::string field_value(std::string_view text, int pad, int room, bool focused) {
    std::string shown = field_text_drawn(text);
    if (ui::text_width(shown) > room) {
        shown = focused ? "…" + tail_within(shown, room - 1) : head_within(shown, room - 1) + "…";
    }
    if (focused) return shown + "▌";
    return pad_right(std::move(shown), pad);
}

// The common frame of a dialog: cleared rectangle, Cyan border, title.
// Returns the inner area.
Rect dialog_frame(ui::Buffer& buf, const Rect& rect, std::string title) {
    ui::Clear{}.render(rect, buf);
    ui::Block block{.borders = ui::Borders::all(), .border_style = kCyan, .title = std::move(title)};
    block.render(rect, buf);
    return block.inner(rect);
}

// ---- order entry -----------------------------------------------------------

// The field row with its wide labels, every field at its room and the
// cursor: "  Symbol " 12, "   Qty " 10, "   Price " 14, "▌". A narrower
// dialog (the least screen's is 54 columns inside) closes the labels up
// (" Symbol ", " Qty ", " Price ") and gives the symbol 9.
constexpr int kWideFieldRow = 9 + 12 + 7 + kQuantityRoom + 9 + kPriceRoom + 1;
constexpr int kNarrowSymbolRoom = 9;
// The least screen (60 columns) less the dialog's margin of 4 and its border.
static_assert(8 + kNarrowSymbolRoom + 5 + kQuantityRoom + 7 + kPriceRoom + 1 <= 60 - 4 - 2,
              "the order dialog's fields fit the least screen");

Span order_value(const std::string& text, int pad, int room, bool focused, bool marked = false) {
    const Style style = marked ? kMarkedValue : focused ? kFocusedValue : kWhite;
    return Span(field_value(text, pad, room, focused), style);
}

// One option of a toggle: bold Black on `colour` when chosen; else White when
// the toggle has the focus, Gray otherwise.
Span toggle_option(const char* text, bool chosen, Color colour, bool focused) {
    if (chosen) return Span(text, black_on(colour));
    return Span(text, focused ? kWhite : kGray);
}

// The Type toggle's options, one for each kind the dialog offers
// (" LIMIT ", " MARKET "), "|" between them.
void append_kind_options(std::vector<Span>& spans, OrderKind chosen, bool focused) {
    bool first = true;
    for (const OrderKind kind : offered_order_kinds()) {
        if (!first) spans.emplace_back("|", kGray);
        first = false;
        const std::string label = fmt::format(" {} ", order_type_text(kind));
        spans.push_back(toggle_option(label.c_str(), kind == chosen, Color::Yellow, focused));
    }
}

}  // namespace

void draw_order_entry(ui::Buffer& buf, const Rect& area, const App& app) {
    const OrderEntryForm& form = app.order_form;
    const int width = std::min(86, std::max(0, area.width - 4));
    // A long message (a broker's refusal) is wrapped; the dialog grows by its
    // extra lines.
    const std::vector<std::string> message = wrap_text(form.message, width - 4);
    const int extra = std::max(0, static_cast<int>(message.size()) - 1);
    const Rect inner = dialog_frame(buf, centered_rect(width, 8 + extra, area), " Order Entry ");
    std::vector<Line> lines;

    if (form.symbol.empty()) {
        lines.emplace_back(Span("  type a symbol, then Tab to Qty", kGray));
    } else {
        std::vector<Span> spans;
        spans.emplace_back("  ");
        spans.emplace_back(form.symbol, kCyanBold);
        auto it = app.session.broker_state.quotes.find(form.symbol);
        if (it == app.session.broker_state.quotes.end()) {
            spans.emplace_back("  " + missing_quote_text(app, "no quote yet"), kGray);
        } else {
            spans.emplace_back("  ");
            append_quote_spans(spans, it->second, kGray);
        }
        lines.emplace_back(std::move(spans));
    }

    lines.emplace_back();

    // The fields, each label before its value. Every field shows at most its
    // room; the row holds them all, the cursor included, on the least screen:
    // there the labels close up and the symbol's room shrinks (a symbol is
    // also shown whole on the quote row above).
    const bool wide_row = inner.width >= kWideFieldRow;
    lines.emplace_back(Line{
        Span(wide_row ? "  Symbol " : " Symbol ", kGray),
        order_value(form.symbol, wide_row ? 12 : kNarrowSymbolRoom, wide_row ? 12 : kNarrowSymbolRoom,
                    form.focused == OrderField::Symbol),
        Span(wide_row ? "   Qty " : " Qty ", kGray),
        order_value(form.quantity, 8, kQuantityRoom, form.focused == OrderField::Quantity,
                    order_field_marked(form, OrderField::Quantity)),
        Span(wide_row ? "   Price " : " Price ", kGray),
        order_value(form.price, 10, kPriceRoom, form.focused == OrderField::Price,
                    order_field_marked(form, OrderField::Price)),
    });

    const bool side_focus = form.focused == OrderField::Side;
    const bool type_focus = form.focused == OrderField::OrderType;
    const bool tif_focus = form.focused == OrderField::TimeInForce;
    // The toggles, each label before its two options; on a dialog too narrow
    // for the whole row they close up and SEND is left out (Enter sends, as
    // the hint line says), so that every option shows whole.
    auto toggles = [&](bool wide) {
        const char* gap = wide ? "    " : " ";
        Line row{
            Span(wide ? "  Side " : " Side", kGray),
            toggle_option(" BUY ", form.side == OrderSide::Buy, Color::Green, side_focus),
            Span("|", kGray),
            toggle_option(" SELL ", form.side == OrderSide::Sell, Color::Red, side_focus),
            Span(std::string(gap) + (wide ? "Type " : "Type"), kGray),
        };
        append_kind_options(row.spans, form.kind, type_focus);
        row.spans.insert(row.spans.end(),
                         {
                             Span(std::string(gap) + (wide ? "TIF " : "TIF"), kGray),
                             toggle_option(" DAY ", form.time_in_force == TimeInForce::Day, Color::Blue, tif_focus),
                             Span("|", kGray),
                             toggle_option(" GTC ", form.time_in_force == TimeInForce::Gtc, Color::Blue, tif_focus),
                         });
        return row;
    };
    Line toggle_row = toggles(true);
    toggle_row.spans.emplace_back("    ", kGray);
    toggle_row.spans.emplace_back(" SEND ", kChosen);
    if (toggle_row.width() > inner.width) toggle_row = toggles(false);
    lines.push_back(std::move(toggle_row));

    if (!form.message.empty()) {
        for (const std::string& part : message) lines.emplace_back(Span("  " + part, kWhiteBold));
    } else {
        lines.emplace_back(Span("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", kGray));
    }
    lines.emplace_back();

    // Six rows of one line each (more for a wrapped message). The symbol's
    // quote row (0) and the field row (2), cut at the dialog's edge on a
    // window below the least screen, show the cut.
    const auto rows = ui::Layout::vertical(std::vector<ui::Constraint>(lines.size(), ui::Constraint::length(1)))
                          .split(inner);
    for (std::size_t i = 0; i < rows.size() && i < lines.size(); ++i) {
        Paragraph row(std::move(lines[i]));
        row.mark_cut = i == 0 || i == 2;
        row.render(rows[i], buf);
    }
}

// ---- account switch ------------------------------------------------------------

void draw_switch_account(ui::Buffer& buf, const Rect& area, const App& app) {
    const auto& accounts = app.session.broker_state.accounts;
    const int wanted = static_cast<int>(
        std::min<std::size_t>(accounts.size() + 4, static_cast<std::size_t>(area.height)));
    const Rect inner = dialog_frame(buf, centered_rect(std::min(50, area.width), wanted, area), " Switch Account ");
    if (inner.is_empty()) return;

    const std::optional<Account>& current_account = app.session.broker_state.current_account;
    const std::optional<std::string> current = current_account ? std::optional<std::string>(current_account->id)
                                                               : std::nullopt;
    const std::size_t fit = static_cast<std::size_t>(inner.height - 1);
    std::vector<Line> lines;
    for (std::size_t i = 0; i < accounts.size() && i < fit; ++i) {
        const Account& account = accounts[i];
        const bool is_current = current && *current == account.id;
        Line line(Span(std::string(is_current ? "● " : "  ") + account.id + " · " +
                       account.account_code.value_or(account.id) + " · " + std::string(paper_or_live(account))));
        if (i == app.account_index) {
            line.style = kChosen;
        } else {
            line.style = is_current ? kWhiteBold : kWhite;
        }
        lines.push_back(std::move(line));
    }
    Paragraph(std::move(lines)).render(Rect{inner.x, inner.y, inner.width, inner.height - 1}, buf);
    Paragraph(Line(Span(" ↑↓:select  Enter:switch  Esc:cancel", kGray)))
        .render(Rect{inner.x, inner.bottom() - 1, inner.width, 1}, buf);
}

// ---- configuration ----------------------------------------------------------------

namespace {

Span config_toggle(const char* text, bool chosen, bool focused) {
    if (chosen) return Span(text, kChosen);
    return Span(text, focused ? kWhite : kDarkGray);
}

Span config_value(const ConfigForm& form, const std::string& text, ConfigField field) {
    FieldText shown = config_field_text(form, text, field);
    return Span(std::move(shown.text), shown.style);
}

}  // namespace

void draw_configuration(ui::Buffer& buf, const Rect& area, const App& app) {
    const ConfigForm& form = app.config_form;
    const int width = std::min(66, area.width);
    // A long message (a save failure names a path and the system's reason) is
    // wrapped, and the dialog grows by its extra lines.
    const std::vector<std::string> message = wrap_text(form.message, width - 4);
    const int extra = std::max(0, static_cast<int>(message.size()) - 1);
    const Rect inner = dialog_frame(buf, centered_rect(width, 16 + extra, area), " Configuration ");
    const bool broker_focus = form.focused == ConfigField::BrokerType;
    const bool live_focus = form.focused == ConfigField::AllowLive;

    std::vector<Line> lines;
    lines.emplace_back();
    lines.emplace_back(Line{
        Span("  Broker    ", kGray),
        config_toggle(" dxTrade ", form.broker_type == BrokerType::Dxtrade, broker_focus),
        Span(" | ", kDarkGray),
        config_toggle(" IBKR ", form.broker_type == BrokerType::Ibkr, broker_focus),
        Span("   ←→/Space:toggle", kGray),
    });
    lines.emplace_back();
    switch (form.broker_type) {
        case BrokerType::Dxtrade:
            lines.emplace_back(
                Line{Span("  URL       ", kGray), config_value(form, form.base_url, ConfigField::BaseUrl)});
            lines.emplace_back(
                Line{Span("  Username  ", kGray), config_value(form, form.username, ConfigField::Username)});
            // The password itself is never shown: one "*" per byte of its text.
            lines.emplace_back(Line{Span("  Password  ", kGray),
                                    config_value(form, std::string(form.password.size(), '*'), ConfigField::Password)});
            break;
        case BrokerType::Ibkr:
            lines.emplace_back(Line{Span("  Gateway   ", kGray),
                                    config_value(form, form.gateway_address, ConfigField::GatewayAddress)});
            lines.emplace_back(
                Line{Span("  Client ID ", kGray), config_value(form, form.client_id, ConfigField::ClientId)});
            lines.emplace_back();
            break;
    }
    lines.emplace_back();
    lines.emplace_back(Line{Span("  Account   ", kGray), config_value(form, form.account_id, ConfigField::AccountId),
                            Span("  optional", kDarkGray)});
    lines.emplace_back(Line{
        Span("  Allow live", kGray),
        config_toggle(" No  ", !form.allow_live, live_focus),
        Span(" | ", kDarkGray),
        config_toggle(" Yes ", form.allow_live, live_focus),
    });
    lines.emplace_back(Line{Span("  Debug log ", kGray), config_value(form, form.debug_log, ConfigField::DebugLog),
                            Span("  empty = off", kDarkGray)});
    lines.emplace_back();
    if (!form.message.empty()) {
        for (const std::string& part : message) lines.emplace_back(Span("  " + part, kWhiteBold));
    } else {
        lines.emplace_back(Span("  Tab:next field   Enter:save   Esc:cancel", kGray));
    }
    Paragraph(std::move(lines)).render(inner, buf);
}

std::vector<std::string> wrap_text(std::string_view text, int width) {
    std::vector<std::string> lines;
    if (width < 1) width = 1;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t pos = start, end = start, last_blank = std::string_view::npos;
        int used = 0, used_at_blank = 0;
        while (pos < text.size()) {
            std::size_t next = pos;
            const char32_t cp = ui::next_code_point(text, next);
            const int w = ui::char_width(cp);
            if (used + w > width && pos > start) break;
            if (cp == U' ') {
                last_blank = pos;
                used_at_blank = used;
            }
            used += w;
            pos = next;
            end = pos;
        }
        if (end < text.size() && text[end] != ' ' && last_blank != std::string_view::npos && last_blank > start &&
            2 * used_at_blank >= width)
            end = last_blank;
        lines.emplace_back(text.substr(start, end - start));
        start = end;
        while (start < text.size() && text[start] == ' ') ++start;
    }
    return lines;
}

Rect centered_rect(int width, int height, const Rect& area) {
    width = std::max(0, width);
    height = std::max(0, height);
    Rect r;
    r.width = std::min(width, area.width);
    r.height = std::min(height, area.height);
    r.x = area.width >= width ? area.x + (area.width - width) / 2 : area.x;
    r.y = area.height >= height ? area.y + (area.height - height) / 2 : area.y;
    return r;
}

FieldText config_field_text(const ConfigForm& form, const std::string& text, ConfigField field) {
    const bool marked = config_field_marked(form, field);
    const bool focused = form.focused == field;
    return {field_value(text, kConfigFieldRoom, kConfigFieldRoom, focused), marked    ? kMarkedValue
                                                                            : focused ? kFocusedValue
                                                                                      : kWhite};
}

}  // namespace vossmark::tui
