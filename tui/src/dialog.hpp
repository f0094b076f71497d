#pragma once
// What the three dialogs (order entry, Switch Account, configuration) have in
// common: one object each, which the App knows as open by App::mode (the
// lookup: dialogs), taking the keys and pastes while it is open and painting
// itself over the screen, its Enter handed in as a submit (send the order,
// switch the account, save the configuration: actions). Each opens itself
// (its own `open`, with what it opens on); every dialog closes through
// close_dialog, the only other writer of App::mode.

#include <functional>
#include <string_view>
#include <utility>

#include "app.hpp"
#include "ui/buffer.hpp"
#include "ui/keys.hpp"

namespace vossmark::tui {

// A dialog's Enter: what it hands the App over to.
using DialogSubmit = std::function<void(App&)>;

class Dialog {
public:
    explicit Dialog(DialogSubmit submit) : submit_(std::move(submit)) {}
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog() = default;

    // A key press while it is open (Ctrl+C is the screen loop's).
    virtual void key(App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const = 0;
    // A paste while it is open: into the focused text field, else nothing
    // (a dialog without a text field takes none).
    virtual void paste(App& /*app*/, std::string_view /*text*/) const {}
    // Painted over `area`, the frame's full area.
    virtual void draw(ui::Buffer& buf, const ui::Rect& area, const App& app) const = 0;
    // Whether the key only moves its highlight or types a character into, or
    // erases one in, the focused text field: it sends, saves, switches,
    // toggles, closes and moves the focus nothing.
    virtual bool only_edits(const App& app, ui::KeyCode code, ui::KeyModifiers modifiers) const = 0;
    // Whether a paste goes into one of its text fields.
    virtual bool takes_paste(const App& /*app*/) const { return false; }

protected:
    // Enter: the submit handed in, which a window too small to show the
    // screen refuses (App::screen_too_small).
    void submit(App& app) const {
        if (!app.screen_too_small) submit_(app);
    }
    // The App shows this dialog from now on.
    static void show_as(App& app, AppMode mode) { app.mode = mode; }

private:
    DialogSubmit submit_;
};

// The open dialog closed (Esc, a submit that ends it, a disconnect), its form
// kept until it is opened again.
inline void close_dialog(App& app) { app.mode = AppMode::Normal; }

// ↑ ↓ (with any modifiers) and j k: the keys that only move a highlight (of
// the main screen's focused table, of the Switch Account dialog).
inline bool moves_highlight(ui::KeyCode code, ui::KeyModifiers modifiers) {
    return code.key == ui::Key::Up || code.key == ui::Key::Down || ui::is_typed_char(code, modifiers, U'k') ||
           ui::is_typed_char(code, modifiers, U'j');
}

// Shift+Tab, as a terminal sends it (BackTab) or as Tab with Shift.
inline bool is_shift_tab(ui::KeyCode code, ui::KeyModifiers modifiers) {
    return code.key == ui::Key::BackTab || (code.key == ui::Key::Tab && modifiers.shift());
}

}  // namespace vossmark::tui
