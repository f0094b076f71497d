#pragma once
// Our small terminal UI toolkit (namespace vossmark::tui::ui).
//
// ARCHITECTURE
//
//   style.hpp          Color (the console's named colours), Style (optional
//                      foreground, optional background, bold; patch() lays one
//                      style over another).
//   buffer.hpp         Rect; Cell (one character as UTF-8 plus colours and
//                      bold); Buffer, the grid a frame is drawn into
//                      (set_string, set_symbol, set_style, row_text for tests);
//                      diff() of two buffers; Glyphs, what a text is drawn
//                      as (controls escaped, invalid UTF-8 as U+FFFD,
//                      invisible format characters left out); UTF-8 and
//                      display-width helpers (our own width table:
//                      East-Asian wide/fullwidth and emoji take two cells,
//                      combining marks none).
//   layout.hpp         Layout::vertical / horizontal with Constraint::length,
//                      ::min, ::percentage; no margin, no spacing.
//   widgets.hpp        Span, Line (left or right aligned), Block (box-drawing
//                      borders, title over the top border), Paragraph (no
//                      wrapping, cut at the edge), Clear, Table with Row,
//                      TableCell and TableState {selected, offset}.
//   keys.hpp           KeyCode, KeyModifiers, KeyEvent; decode_key(), the pure
//                      decoder of terminal byte sequences into key presses;
//                      InputDecoder: keys and bracketed pastes across reads.
//   terminal.hpp       Backend (the console interface), Terminal (back buffer
//                      + previous frame; draw() writes only changed cells),
//                      TestBackend (an in-memory console for tests).
//   curses_backend.hpp CursesBackend: the real console on ncursesw (raw mode,
//                      alternate screen, colours, resize, timed key input,
//                      console restored on every exit path; SIGTERM, SIGINT,
//                      SIGHUP reported as TerminateEvent, SIGQUIT, SIGABRT
//                      and crashes restored from the handler).
//
// A frame:
//
//   auto backend = CursesBackend::enter();           // IoResult<unique_ptr<…>>
//   auto term = Terminal::create(**backend);         // IoResult<Terminal>
//   term->clear();
//   term->draw([&](Buffer& buf, Rect area) {
//       auto parts = Layout::vertical({Constraint::length(1), Constraint::min(6)}).split(area);
//       Paragraph(Line{Span{" hello ", Style{.fg = Color::Black, .bg = Color::Cyan, .bold = true}}})
//           .render(parts[0], buf);
//       Table t;  t.header = Row{{"Symbol", "Qty"}, fg(Color::Yellow).with_bold()};
//       t.widths = {50, 50};  t.highlight_style = fg_on(Color::White, Color::Blue).with_bold();
//       t.block = Block{.border_style = fg(Color::Cyan), .title = " Positions "};
//       t.render(parts[1], buf, table_state);
//   });
//   auto ev = term->wait_event(100);                 // IoResult<optional<Event>>
//   if (ev && *ev) if (auto* key = std::get_if<KeyEvent>(&**ev)) { ... }
//   (*backend)->leave();     // shows the cursor, main screen, input mode back;
//                            // also done by the destructor on any other way out
//   term->show_cursor();     // releasing the terminal object: succeeds after leave()
//
// Coordinates are screen cells; every widget is clipped to the Rect it is
// given and to the buffer. Nothing here writes diagnostics; while the screen
// is taken over the application holds its diagnostic lines (diag_hold).

#include "ui/buffer.hpp"
#include "ui/curses_backend.hpp"
#include "ui/keys.hpp"
#include "ui/layout.hpp"
#include "ui/style.hpp"
#include "ui/terminal.hpp"
#include "ui/widgets.hpp"
