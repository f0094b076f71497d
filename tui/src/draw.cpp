#include "draw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "dialog_draw.hpp"
#include "dialogs.hpp"
#include "orders_view.hpp"
#include "palette.hpp"
#include "screen_text.hpp"
#include "selection.hpp"
#include "session.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace vossmark::tui {

namespace {

using ui::Color;
using ui::Constraint;
using ui::Layout;
using ui::Line;
using ui::Paragraph;
using ui::Rect;
using ui::Span;
using ui::Style;
using namespace palette;

Style focus_border(bool focused) { return focused ? kCyan : kGray; }

// ---- area 1: header line ---------------------------------------------------

void draw_header(ui::Buffer& buf, const Rect& area, const App& app) {
    const std::optional<Link>& link = app.session.link;
    const std::string label = link ? link->broker_name : broker_label(app.running_config.broker.broker_type);

    // The account text in three parts: its code (or the hint to connect),
    // PAPER or LIVE, and the number of accounts.
    std::string code_text;
    std::string mode_text;
    std::string count_text;
    const BrokerState& state = app.session.broker_state;
    if (state.current_account) {
        const Account& account = *state.current_account;
        code_text = "  " + account.account_code.value_or(account.id);
        mode_text = "  " + std::string(paper_or_live(account));
        if (state.accounts.size() > 1) {
            count_text = "  (" + std::to_string(state.accounts.size()) + " accounts — a:switch)";
        }
    } else if (!link) {
        code_text = "  press c to connect";
    }

    Span badge;
    if (app.session.connecting) {
        badge = Span(" CONNECTING… ", kBadgeWaiting);
    } else if (link && link->session_expired) {
        badge = Span(" SESSION EXPIRED ", kBadgeDisconnected);
    } else if (link && !link->warning.empty()) {
        // Connected, but the broker does not serve: never CONNECTED alone.
        badge = Span(" CONNECTED — " + link->warning + " ", kBadgeWaiting);
    } else if (link) {
        badge = Span(" CONNECTED ", kBadgeConnected);
    } else {
        badge = Span(" DISCONNECTED ", kBadgeDisconnected);
    }
    Line marks{Span("  "), std::move(badge)};
    if (app.order_log_off) {
        marks.spans.emplace_back("  ");
        marks.spans.emplace_back(" ORDER LOG OFF ", kBadgeDisconnected);
    }

    // On a narrow screen the parts yield in this order: the number of
    // accounts (left out whole), then the account code (cut, the cut
    // marked). The label, PAPER or LIVE, the badge and the order log's mark
    // are drawn whole where the screen has room for them at all.
    const Span label_span(" " + label + " ", kChosen);
    const int code_width = ui::text_width(code_text);
    const int whole = label_span.width() + code_width + ui::text_width(mode_text) + marks.width();
    if (whole + ui::text_width(count_text) > area.width) count_text.clear();
    const int code_room = std::max(0, code_width - std::max(0, whole - area.width));
    int x = area.x;
    auto put = [&](Line line, int width, bool mark_cut) {
        width = std::max(0, std::min(width, area.right() - x));
        Paragraph part(std::move(line));
        part.mark_cut = mark_cut;
        part.render(Rect{x, area.y, width, area.height}, buf);
        x += width;
    };
    put(Line(label_span), label_span.width(), false);
    put(Line(Span(std::move(code_text), kWhite)), code_room, true);
    marks.spans.insert(marks.spans.begin(), {Span(std::move(mode_text), kWhite), Span(std::move(count_text), kWhite)});
    put(std::move(marks), area.right() - x, false);
}

// ---- area 2: account figures -------------------------------------------------

void draw_figures(ui::Buffer& buf, const Rect& area, const App& app) {
    ui::Block block{.borders = ui::Borders::all(), .border_style = kGray, .title = {}};
    block.render(area, buf);
    const auto rows = Layout::vertical({Constraint::length(1), Constraint::length(1)}).split(block.inner(area));

    static const AccountMetrics kNone{};
    const AccountMetrics& m = app.session.broker_state.metrics ? *app.session.broker_state.metrics : kNone;
    auto white = [](std::optional<double> v) { return Span(pnl_cell(v).text, kWhiteBold); };
    auto coloured = [](std::optional<double> v) {
        PnlCell cell = pnl_cell(v);
        return Span(std::move(cell.text), ui::fg(cell.color).with_bold());
    };

    Paragraph first(Line{Span("  Equity ", kGray), white(m.equity), Span("     BP ", kGray),
                         white(m.stock_buying_power), Span("     Open P&L ", kGray), coloured(m.open_pl)});
    Paragraph second(Line{Span("  Day RPL ", kGray), coloured(m.day_closed_pl), Span("     Margin ", kGray),
                          white(m.initial_margin)});
    first.mark_cut = second.mark_cut = true;
    first.render(rows[0], buf);
    second.render(rows[1], buf);
}

// ---- area 3: quote and hotkeys ------------------------------------------------

void draw_quote_line(ui::Buffer& buf, const Rect& area, App& app) {
    if (!app.active_symbol) {
        const char* hint = highlighted_row_without_symbol(app)
                               ? "  no symbol active: the highlighted row has none — select a row with a symbol (↑↓)"
                               : "  navigate to a position or order — that symbol becomes active for hotkeys";
        Paragraph(Line(Span(hint, kDarkGray))).render(area, buf);
        return;
    }
    const std::string& symbol = *app.active_symbol;
    std::vector<Span> spans;
    spans.emplace_back("  ");
    spans.emplace_back(symbol, kWhiteBold);
    spans.emplace_back("  ");
    const auto& quotes = app.session.broker_state.quotes;
    auto it = quotes.find(symbol);
    if (it != quotes.end()) {
        append_quote_spans(spans, it->second, kDarkGray);
    } else {
        spans.emplace_back(missing_quote_text(app, "no quote"), kDarkGray);
        spans.emplace_back("  ");
    }
    const auto& hotkeys = app.running_config.hotkeys;
    if (!hotkeys.empty()) {
        spans.emplace_back("│  ", kDarkGray);
        for (std::size_t i = 0; i < hotkeys.size(); ++i) {
            if (i > 0) spans.emplace_back("  ");
            spans.emplace_back(hotkey_label(hotkeys[i]), kCyan);
        }
    }
    Paragraph line(Line(std::move(spans)));
    line.mark_cut = true;
    line.render(area, buf);
}

// ---- area 4: tables ---------------------------------------------------------------

void draw_positions(ui::Buffer& buf, const Rect& area, App& app) {
    const bool focused = app.focus == Focus::Positions;
    const auto& positions = app.session.broker_state.positions;

    ui::Table table;
    table.block = ui::Block{
        .borders = ui::Borders::all(),
        .border_style = focus_border(focused),
        .title = (focused ? " Positions (" + std::to_string(positions.size()) + ") — Tab:switch "
                          : " Positions (" + std::to_string(positions.size()) + ") "),
    };
    table.header = ui::Row({"Symbol", "Qty", "Cost", "Cost Basis", ""}, kHeaderRow);
    table.widths = {28, 15, 20, 22, 15};
    table.highlight_style = kSelectedRow;
    table.rows.reserve(positions.size());

    for (const Position& p : positions) {
        std::string symbol = position_symbol(p).value_or("?");
        const bool active = app.active_symbol && *app.active_symbol == symbol;
        const double qty = p.quantity.value_or(0.0);
        std::vector<ui::TableCell> cells;
        cells.reserve(5);
        cells.emplace_back(std::move(symbol), active ? kCyanBold : kWhiteBold);
        cells.emplace_back(decimal_text(qty, 1), up_or_down(qty >= 0.0));
        cells.emplace_back(value_cell(p.cost), kWhite);
        cells.emplace_back(value_cell(p.cost_basis), kWhite);
        if (focused && qty != 0.0) {
            cells.emplace_back("x:close", kGray);
        } else {
            cells.emplace_back("");
        }
        table.rows.emplace_back(std::move(cells));
    }
    table.render(area, buf, app.session.view.positions_table);
}

// The shown part of an order's time text: hours, minutes and seconds of a
// "%Y-%m-%dT%H:%M:%SZ" text (bytes 12 to 19); shorter texts whole; a text
// whose cut would split a multi-byte character is shown whole.
std::string time_cell(std::string_view time) {
    if (time.empty()) return "--";
    if (time.size() >= 19) {
        if (is_code_point_boundary(time, 11) && is_code_point_boundary(time, 19))
            return std::string(time.substr(11, 8));
    }
    return std::string(time);
}

ui::Row order_row(const Order& order, const ClosingPnl& pnl, bool focused) {
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("?"); };

    std::string pnl_text;
    std::optional<Color> pnl_color;  // only finished rows colour the P&L cell
    if (auto key = order_key_view(order)) {
        auto it = pnl.find(std::string(*key));
        if (it != pnl.end()) {
            if (it->second >= 0.0) {
                pnl_text = "+" + decimal_text(it->second, 2);
                pnl_color = Color::Green;
            } else {
                pnl_text = decimal_text(it->second, 2);
                pnl_color = Color::Red;
            }
        }
    }

    std::string qty = decimal_text(std::fabs(order.quantity.value_or(0.0)), 1);
    std::string time = time_cell(order_time_text(order));
    // An order whose latest message from the broker could not be read shows
    // the last state read, marked as possibly out of date.
    std::string status = text(order.status) + (order.unread_update ? "?" : "");

    std::vector<ui::TableCell> cells;
    cells.reserve(10);
    if (is_final_order(order)) {
        cells.emplace_back(text(order.instrument));
        cells.emplace_back(text(order.side));
        cells.emplace_back(text(order.type));
        cells.emplace_back(std::move(qty));
        cells.emplace_back(value_cell(order.limit_price));
        cells.emplace_back(value_cell(order.average_price));
        cells.emplace_back(std::move(pnl_text), ui::fg(pnl_color.value_or(Color::Gray)));
        cells.emplace_back(std::move(status));
        cells.emplace_back(std::move(time));
        cells.emplace_back("");
        return ui::Row(std::move(cells), kGray);
    }
    const bool buy = order.side && *order.side == "BUY";
    cells.emplace_back(text(order.instrument), kWhite);
    cells.emplace_back(text(order.side), up_or_down(buy));
    cells.emplace_back(text(order.type), kWhite);
    cells.emplace_back(std::move(qty), kWhite);
    cells.emplace_back(value_cell(order.limit_price), kWhite);
    cells.emplace_back(value_cell(order.average_price), kWhite);
    cells.emplace_back(std::move(pnl_text));
    cells.emplace_back(std::move(status), kCyan);
    cells.emplace_back(std::move(time), kWhite);
    if (focused) {
        cells.emplace_back("x:cancel", kGray);
    } else {
        cells.emplace_back("");
    }
    return ui::Row(std::move(cells));
}

void draw_orders(ui::Buffer& buf, const Rect& area, App& app) {
    const bool focused = app.focus == Focus::Orders;
    // Built again only when the orders changed, not every frame.
    const OrderRows& rows = order_rows(app.session.view);
    const std::vector<const Order*>& orders = rows.newest_first;
    const ClosingPnl& pnl = rows.pnl;
    const std::size_t n = orders.size();

    ui::Table table;
    table.block = ui::Block{
        .borders = ui::Borders::all(),
        .border_style = focus_border(focused),
        .title = (focused ? " Orders (" + std::to_string(n) + ") — Tab:switch "
                          : " Orders (" + std::to_string(n) + ") "),
    };
    table.header = ui::Row({"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""}, kHeaderRow);
    table.widths = {10, 7, 7, 7, 8, 8, 9, 12, 12, 10};
    // Where a text needs more than its column's share, what the trader must
    // read whole (symbol, side, quantity, limit price, status) keeps its
    // width, and the others give up theirs, each left out whole: the x:cancel
    // hint first (the key legend says x), then the time, the P&L, the fill
    // price and the type (a market order shows no limit price).
    table.yielding = {9, 8, 6, 5, 2};
    table.highlight_style = kSelectedRow;

    // Only the rows in view get cells: the scroll offset is brought in line
    // with the selection here, by the same rule the table applies, and the
    // table then draws the visible slice from its top.
    TableState& state = app.session.view.orders_table;
    const Rect inner = area.is_empty() ? area : table.block->inner(area);
    const int visible = std::max(0, inner.height - 1);  // less the header row
    const std::optional<std::size_t> sel = ui::scroll_to_selection(state, n, visible);
    const std::size_t end = std::min(n, state.offset + static_cast<std::size_t>(visible));
    table.rows.reserve(end > state.offset ? end - state.offset : 0);
    for (std::size_t i = state.offset; i < end; ++i) table.rows.push_back(order_row(*orders[i], pnl, focused));

    ui::TableState slice;
    if (sel && *sel >= state.offset && *sel < end) slice.selected = *sel - state.offset;
    table.render(area, buf, slice);
}

// ---- area 5: status line ------------------------------------------------------------

// The key legend's items, as many as fit whole in `room` columns, from the
// first; each after two blanks (the first after `lead`); empty when not
// even the first fits.
std::string legend_that_fits(std::string_view help, std::string_view lead, int room) {
    std::string out;
    std::string_view items = trim_white_space(help);
    while (!items.empty()) {
        const std::size_t gap = items.find("  ");
        const std::string_view item = items.substr(0, gap);
        std::string next = out + std::string(out.empty() ? lead : "  ") + std::string(item);
        if (ui::text_width(next) > room) break;
        out = std::move(next);
        if (gap == std::string_view::npos) break;
        items = trim_white_space(items.substr(gap));
    }
    return out;
}

// The status text first, as much of it as the line holds (a cut marked);
// the version at the right edge where it leaves the status text whole; the
// key legend in what remains between them, whole items only: a reason is
// never hidden under the legend or the version.
void draw_status(ui::Buffer& buf, const Rect& area, const App& app) {
    std::string_view help;
    if (app.session.link) {
        help = " ↑↓/jk:select  Tab:focus  b:buy  s:sell  x:close/cancel  a:accounts  r:refresh  Esc:config  q:quit";
    } else if (app.session.connecting) {
        help = " connecting…  q:quit";
    } else {
        help = " c:connect  Esc:config  q:quit";
    }
    std::vector<Span> spans;
    int message_width = 0;
    if (!app.status_message.empty()) {
        // One line of a readable length, read from the head of the text only:
        // a huge text must not cost every frame its size.
        spans.emplace_back(" " + one_line(app.status_message) + " ", kStatusMessage);
        message_width = spans.back().width();
    }
    Span version("v" + version_text() + " ", kDarkGray);
    const bool version_fits = message_width + 1 + version.width() <= area.width;
    const int room = (version_fits ? area.width - version.width() - 1 : area.width) - message_width;
    std::string legend = legend_that_fits(help, spans.empty() ? " " : "  ", room);
    if (!legend.empty()) spans.emplace_back(std::move(legend), kGray);
    Paragraph line(Line(std::move(spans)));
    line.mark_cut = true;
    line.render(area, buf);
    if (version_fits) Paragraph(Line(std::move(version)).right_aligned()).render(area, buf);
}

// In place of the screen on a window below the least size: the notice,
// centred, broken into lines where the window is narrower.
void draw_too_small(ui::Buffer& buf, const Rect& area) {
    const std::string notice = fmt::format("Terminal too small: {}×{}, needs at least {}×{}", area.width, area.height,
                                           kLeastScreenWidth, kLeastScreenHeight);
    std::vector<Line> lines;
    int width = 0;
    for (std::string& part : wrap_text(notice, area.width)) {
        width = std::max(width, ui::text_width(part));
        lines.emplace_back(Span(std::move(part), kWhiteBold));
    }
    const Rect place = centered_rect(width, static_cast<int>(lines.size()), area);
    Paragraph(std::move(lines)).render(place, buf);
}

}  // namespace

std::string hotkey_label(const HotkeyBinding& binding) {
    std::string key = replace_all(binding.key, "Shift+", "S-");
    key = replace_all(std::move(key), "Alt+", "M-");
    key = replace_all(std::move(key), "Ctrl+", "C-");

    std::string label;
    switch (binding.action.kind()) {
        case HotkeyAction::Kind::LimitBuy: label = "buy×" + quantity_text(binding.quantity.value_or(1.0)); break;
        case HotkeyAction::Kind::LimitSell: label = "sell×" + quantity_text(binding.quantity.value_or(1.0)); break;
        case HotkeyAction::Kind::CloseHalf: label = "½close"; break;
        case HotkeyAction::Kind::ClosePosition: label = "close"; break;
        case HotkeyAction::Kind::Unknown: label = binding.action.text(); break;
    }
    return key + ":" + label;
}

void draw(ui::Buffer& buf, ui::Rect area, App& app) {
    app.screen_too_small = area.width < kLeastScreenWidth || area.height < kLeastScreenHeight;
    if (app.screen_too_small) {
        draw_too_small(buf, area);
        if (app.mode != AppMode::Normal) draw_open_dialog(buf, area, app);
        return;
    }
    const auto areas = Layout::vertical({Constraint::length(1), Constraint::length(4), Constraint::length(1),
                                         Constraint::min(6), Constraint::length(1)})
                           .split(area);
    const auto tables = Layout::vertical({Constraint::percentage(40), Constraint::percentage(60)}).split(areas[3]);

    draw_header(buf, areas[0], app);
    draw_figures(buf, areas[1], app);
    draw_quote_line(buf, areas[2], app);
    draw_positions(buf, tables[0], app);
    draw_orders(buf, tables[1], app);
    draw_status(buf, areas[4], app);
    if (app.mode != AppMode::Normal) draw_open_dialog(buf, area, app);
}

}  // namespace vossmark::tui
