/*
 * Turns size rules into cell counts along one axis, then into rectangles: solve_sizes sizes each
 * part, hands leftover cells to the Min parts or the last part and clips the running total, and
 * Layout::split lays the parts end to end from the area's top or left edge.
 */
#include "ui/layout.hpp"

#include <algorithm>

namespace vossmark::tui::ui {

std::vector<int> solve_sizes(int total, const std::vector<Constraint>& constraints) {
    total = std::max(0, total);
    std::vector<int> sizes(constraints.size(), 0);
    int used = 0;
    int mins = 0;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        const Constraint& c = constraints[i];
        int v = std::max(0, c.value);
        switch (c.kind) {
            case Constraint::Kind::Length: sizes[i] = v; break;
            case Constraint::Kind::Min:
                sizes[i] = v;
                ++mins;
                break;
            case Constraint::Kind::Percentage:
                // Rounds half up in 64-bit so total times v cannot overflow int: 50 percent of 7
                // cells is (350+50)/100 = 4.
                sizes[i] = static_cast<int>((static_cast<long long>(total) * v + 50) / 100);
                break;
        }
        used += sizes[i];
    }
    if (used < total && !sizes.empty()) {
        int extra = total - used;
        if (mins > 0) {
            int share = extra / mins;
            int seen = 0;
            for (std::size_t i = 0; i < constraints.size(); ++i) {
                if (constraints[i].kind != Constraint::Kind::Min) continue;
                ++seen;
                // The last Min part also takes the remainder: 7 extra cells over 2 Min parts give
                // them 3 and 4.
                sizes[i] += share + (seen == mins ? extra - share * mins : 0);
            }
        } else {
            sizes.back() += extra;
        }
    }
    // Placed in order and cut at the end.
    int left = total;
    // Sizes 6 and 6 in 10 cells become 6 and 4; a third part would get 0.
    for (int& s : sizes) {
        s = std::min(s, left);
        left -= s;
    }
    return sizes;
}

std::vector<Rect> Layout::split(const Rect& area) const {
    const bool vertical = direction_ == Direction::Vertical;
    std::vector<int> sizes = solve_sizes(vertical ? area.height : area.width, constraints_);
    std::vector<Rect> out;
    out.reserve(sizes.size());
    int pos = vertical ? area.y : area.x;
    for (int s : sizes) {
        if (vertical) out.push_back(Rect{area.x, pos, area.width, s});
        else out.push_back(Rect{pos, area.y, s, area.height});
        pos += s;
    }
    return out;
}

}  // namespace vossmark::tui::ui
