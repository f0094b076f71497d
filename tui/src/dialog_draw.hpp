#pragma once
// The three dialogs (order entry, Switch Account, configuration), painted
// over the finished screen.

#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "forms.hpp"
#include "ui/buffer.hpp"
#include "ui/style.hpp"

namespace vossmark::tui {

// A width × height rectangle centred in `area`, never larger than it.
ui::Rect centered_rect(int width, int height, const ui::Rect& area);

// The shown value of one configuration field: the focused field as "{}▌" in
// Black on White bold, any other as the text padded to 42 columns in White;
// a marked field (config_field_marked) in White on Red bold.
struct FieldText {
    std::string text;
    ui::Style style;
};
FieldText config_field_text(const ConfigForm& form, const std::string& text, ConfigField field);

// The text broken into lines of at most `width` columns: at the last blank
// that fits when the line is then at least half full, else where the line is
// full, inside a long word (a path, a server's answer).
std::vector<std::string> wrap_text(std::string_view text, int width);

// Paints the dialog of app.mode (nothing in Normal mode) over `area`, the
// frame's full area.
void draw_dialog(ui::Buffer& buf, const ui::Rect& area, const App& app);

}  // namespace vossmark::tui
