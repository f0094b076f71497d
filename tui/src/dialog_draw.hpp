#pragma once
// The painting of the three dialogs (order entry, Switch Account,
// configuration) over the finished screen.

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

// Each dialog painted over `area`, the frame's full area: order entry, Switch
// Account and configuration (the open one's draw calls its own: dialogs).
void draw_order_entry(ui::Buffer& buf, const ui::Rect& area, const App& app);
void draw_switch_account(ui::Buffer& buf, const ui::Rect& area, const App& app);
void draw_configuration(ui::Buffer& buf, const ui::Rect& area, const App& app);

}  // namespace vossmark::tui
