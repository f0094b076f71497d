/*
 * Maps each Color enumerator to its own name as text, for test messages.
 */
#include "ui/style.hpp"

namespace vossmark::tui::ui {

const char* color_name(Color c) {
    switch (c) {
        case Color::Reset: return "Reset";
        case Color::Black: return "Black";
        case Color::Red: return "Red";
        case Color::Green: return "Green";
        case Color::Yellow: return "Yellow";
        case Color::Blue: return "Blue";
        case Color::Magenta: return "Magenta";
        case Color::Cyan: return "Cyan";
        case Color::Gray: return "Gray";
        case Color::DarkGray: return "DarkGray";
        case Color::White: return "White";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "?";
}

}  // namespace vossmark::tui::ui
