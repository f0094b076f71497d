#pragma once
// Constraint layout: split a rectangle into a row or column of parts.

#include "ui/buffer.hpp"

#include <initializer_list>
#include <vector>

namespace vossmark::tui::ui {

// One part's size rule along the split direction.
struct Constraint {
    enum class Kind : unsigned char { Length, Min, Percentage };
    Kind kind = Kind::Length;
    int value = 0;

    // Exactly n cells.
    [[nodiscard]] static constexpr Constraint length(int n) { return {Kind::Length, n}; }
    // At least n cells; Min parts share the cells the other parts leave.
    [[nodiscard]] static constexpr Constraint min(int n) { return {Kind::Min, n}; }
    // p percent of the whole length (rounded half up).
    [[nodiscard]] static constexpr Constraint percentage(int p) { return {Kind::Percentage, p}; }

    friend constexpr bool operator==(const Constraint&, const Constraint&) = default;
};

enum class Direction : unsigned char { Vertical, Horizontal };

// Splits an area into one part per constraint, top to bottom (Vertical) or
// left to right (Horizontal); no margin, no spacing between parts.
//
// Solving: every Length and Percentage part gets its size and every Min part
// its minimum; the cells left over are shared by the Min parts (evenly, any
// remainder to the last of them); with no Min part, the last part takes them.
// When the sizes add up to more than the area, the parts are placed in order
// and cut at the area's end: later parts shrink, down to empty.
//
//   auto rows = Layout::vertical({Constraint::length(1), Constraint::min(6)}).split(area);
class Layout {
public:
    Layout(Direction direction, std::vector<Constraint> constraints)
        : direction_(direction), constraints_(std::move(constraints)) {}
    [[nodiscard]] static Layout vertical(std::vector<Constraint> constraints) {
        return Layout(Direction::Vertical, std::move(constraints));
    }
    [[nodiscard]] static Layout horizontal(std::vector<Constraint> constraints) {
        return Layout(Direction::Horizontal, std::move(constraints));
    }

    // One rectangle per constraint, in order.
    [[nodiscard]] std::vector<Rect> split(const Rect& area) const;

private:
    Direction direction_;
    std::vector<Constraint> constraints_;
};

// The sizes the solver above gives to `constraints` over `total` cells.
std::vector<int> solve_sizes(int total, const std::vector<Constraint>& constraints);

}  // namespace vossmark::tui::ui
