// Output cost of the terminal backend.
//
// BM_IdleFrames: under a pseudo-terminal (TERM=xterm-256color, 200x60) a full
// screen of blocks, tables and styled text is drawn once, then 100 unchanged
// frames per iteration go through the real ncursesw backend; the counter
// bytes_per_100_frames is what reached the terminal for them (goal: 0).
// BM_ChangedFrame: one cell changes per frame; bytes_per_frame shows the
// cost of a small update.
// BM_DiffFull / BM_DiffUnchanged: the cell diff of two 200x60 buffers.
// BM_RenderScreen: drawing a full screen of widgets into a buffer.

#include "ui/ui.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace ui = vossmark::tui::ui;

namespace {

// This size is used both for the pty window and for the buffers of the diff and render benchmarks.
constexpr int kWidth = 200;
constexpr int kHeight = 60;

// Draws one full screen: a header row, a bordered figures block, a spacer row, two 40-row order
// tables and a footer row. Only `tick` changes the output, through the footer text. Drawing with
// the same tick gives the same buffer, which the idle benchmark relies on.
void render_screen(ui::Buffer& buf, ui::Rect area, int tick) {
    using ui::Constraint;
    auto rows = ui::Layout::vertical({Constraint::length(1), Constraint::length(4), Constraint::length(1),
                                      Constraint::min(6), Constraint::length(1)})
                    .split(area);
    ui::Paragraph(
        ui::Line{{ui::Span{" dxtrade ", ui::Style{.fg = ui::Color::Black, .bg = ui::Color::Cyan, .bold = true}},
                  ui::Span{"  ACC-1  PAPER", ui::fg(ui::Color::White)},
                  ui::Span{" CONNECTED ", ui::Style{.fg = ui::Color::Black, .bg = ui::Color::Green, .bold = true}}}})
        .render(rows[0], buf);
    ui::Block{.border_style = ui::fg(ui::Color::Gray)}.render(rows[1], buf);
    ui::Paragraph(ui::Line{"  Equity 100000.00     BP 400000.00     Open P&L -12.50", ui::fg(ui::Color::Gray)})
        .render(ui::Block{}.inner(rows[1]), buf);
    // The space in rows[3] is split 40/60 between the two tables.
    auto tables = ui::Layout::vertical({Constraint::percentage(40), Constraint::percentage(60)}).split(rows[3]);
    for (int t = 0; t < 2; ++t) {
        ui::Table table;
        table.header = ui::Row{{"Symbol", "Side", "Type", "Qty", "Limit", "Fill", "P&L", "Status", "Time", ""},
                               ui::fg(ui::Color::Yellow).with_bold()};
        table.widths = {10, 7, 7, 7, 8, 8, 9, 12, 12, 10};
        table.highlight_style = ui::fg_on(ui::Color::White, ui::Color::Blue).with_bold();
        table.block = ui::Block{.border_style = ui::fg(ui::Color::Cyan), .title = " Orders (40) — Tab:switch "};
        for (int i = 0; i < 40; ++i)
            table.rows.push_back(ui::Row{{ui::TableCell{"AAPL", ui::fg(ui::Color::White)},
                                          ui::TableCell{"BUY", ui::fg(ui::Color::Green).with_bold()}, "LIMIT", "100.0",
                                          "187.25", "187.20", ui::TableCell{"+12.00", ui::fg(ui::Color::Green)},
                                          ui::TableCell{"WORKING", ui::fg(ui::Color::Cyan)}, "14:05:09",
                                          ui::TableCell{"x:cancel", ui::fg(ui::Color::Gray)}}});
        // A selected row makes each table also draw its highlight style.
        ui::TableState state{.selected = 3};
        table.render(tables[static_cast<std::size_t>(t)], buf, state);
    }
    ui::Paragraph(
        ui::Line{" ↑↓/jk:select  Tab:focus  b:buy  s:sell  q:quit " + std::to_string(tick), ui::fg(ui::Color::Gray)})
        .render(rows[4], buf);
}

// A pseudo-terminal whose screen side is read continuously by a thread that
// counts the bytes.
struct PtyRig {
    // `master` is the screen side that the reader thread drains. `slave` is the terminal side,
    // handed to curses as both input and output.
    int master = -1;
    int slave = -1;
    // The reader thread writes this count while the benchmark thread reads it, so it must be
    // atomic.
    std::atomic<long long> bytes{0};
    std::atomic<bool> stop{false};
    std::thread reader;

    // TERM is set before curses starts, and the pty gets the 200x60 size so curses sees the same
    // size as the buffers. If openpty fails this returns false and no thread is started.
    bool open() {
        ::setenv("TERM", "xterm-256color", 1);
        winsize ws{};
        ws.ws_col = kWidth;
        ws.ws_row = kHeight;
        if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
        reader = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                // The 10 ms poll timeout lets the loop notice `stop` promptly even when nothing is
                // being written.
                if (::poll(&p, 1, 10) <= 0) continue;
                ssize_t n = ::read(master, buf, sizeof buf);
                // EINTR and EAGAIN are retried. Any other read error ends the thread, and bytes
                // stop being counted after that.
                if (n > 0) bytes += n;
                else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
            }
        });
        return true;
    }
    // Waits until no more bytes arrive for a while.
    long long settle() {
        // Because `last` starts at -1, the loop sleeps at least once. It returns once two reads 30
        // ms apart see the same total, which is the count since open().
        long long last = -1;
        while (last != bytes.load()) {
            last = bytes.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return last;
    }
    // The thread is stopped and joined before the descriptors close, so it never reads a closed
    // master.
    ~PtyRig() {
        stop = true;
        if (reader.joinable()) reader.join();
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

// Opens a pty, enters curses on it and clears a terminal there, runs
// `body(rig, terminal)` and leaves curses; the benchmark is skipped with the
// reason when a step fails.
template <class Body>
void with_pty_terminal(benchmark::State& state, Body body) {
    PtyRig rig;
    if (!rig.open()) {
        state.SkipWithError("openpty failed");
        return;
    }
    auto backend = ui::CursesBackend::enter(ui::CursesOptions{rig.slave, rig.slave, 50});
    if (!backend) {
        state.SkipWithError(backend.error().c_str());
        return;
    }
    auto term = ui::Terminal::create(**backend);
    // A failed create and a failed clear both skip with the same reason, "terminal".
    if (!term || !term->clear()) {
        state.SkipWithError("terminal");
        return;
    }
    // The body runs only when every step above succeeded. The result of leave() is ignored.
    body(rig, *term);
    (void)(*backend)->leave();
}

// The first draw, which sends the whole screen, is settled before the loop. Its bytes are reported
// only as first_frame_bytes and never count toward the idle figure.
void BM_IdleFrames(benchmark::State& state) {
    with_pty_terminal(state, [&](PtyRig& rig, auto& term) {
        auto draw = [&] { (void)term.draw([](ui::Buffer& buf, ui::Rect area) { render_screen(buf, area, 0); }); };
        draw();
        const long long first_frame = rig.settle();
        long long idle_bytes = 0;
        for (auto _ : state) {
            // `before` is read before the 100 draws. settle() then waits for the reader to catch
            // up, and that wait is kept out of the timing. Example: three iterations sending 0, 0
            // and 30 bytes report 10 per 100 frames.
            const long long before = rig.bytes.load();
            for (int i = 0; i < 100; ++i) draw();
            state.PauseTiming();
            idle_bytes += rig.settle() - before;
            state.ResumeTiming();
        }
        state.counters["first_frame_bytes"] = static_cast<double>(first_frame);
        // max with 1 avoids a division by zero when the loop ran no iterations.
        state.counters["bytes_per_100_frames"] = static_cast<double>(idle_bytes) /
                                                 static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    });
}
BENCHMARK(BM_IdleFrames)->Unit(benchmark::kMillisecond);

// tick % 10 keeps the footer number one digit wide, and consecutive ticks differ. So each frame
// changes only that one cell compared with the frame before it.
void BM_ChangedFrame(benchmark::State& state) {
    with_pty_terminal(state, [&](PtyRig& rig, auto& term) {
        int tick = 0;
        (void)term.draw([&](ui::Buffer& buf, ui::Rect area) { render_screen(buf, area, tick); });
        rig.settle();
        const long long before = rig.bytes.load();
        for (auto _ : state) {
            ++tick;
            (void)term.draw([&](ui::Buffer& buf, ui::Rect area) { render_screen(buf, area, tick % 10); });
        }
        // The total covers everything from before the loop up to the settled end, divided by the
        // iteration count.
        state.counters["bytes_per_frame"] = static_cast<double>(rig.settle() - before) /
                                            static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    });
}
BENCHMARK(BM_ChangedFrame)->Unit(benchmark::kMicrosecond);

// `a` stays blank while `b` gets a full screen with a red foreground on every cell. The counter
// reports how many cells the diff actually returned.
void BM_DiffFull(benchmark::State& state) {
    ui::Buffer a(ui::Rect{0, 0, kWidth, kHeight});
    ui::Buffer b(ui::Rect{0, 0, kWidth, kHeight});
    render_screen(b, b.area(), 0);
    b.set_style(b.area(), ui::fg(ui::Color::Red));
    for (auto _ : state) benchmark::DoNotOptimize(ui::diff(a, b));
    // The diff is run once more outside the timed loop, just to fill the counter.
    state.counters["cells"] = static_cast<double>(ui::diff(a, b).size());
}
BENCHMARK(BM_DiffFull)->Unit(benchmark::kMicrosecond);

// `b` is a copy of `a`, so this measures scanning two equal buffers when there is nothing to emit.
void BM_DiffUnchanged(benchmark::State& state) {
    ui::Buffer a(ui::Rect{0, 0, kWidth, kHeight});
    render_screen(a, a.area(), 0);
    ui::Buffer b = a;
    for (auto _ : state) benchmark::DoNotOptimize(ui::diff(a, b));
}
BENCHMARK(BM_DiffUnchanged)->Unit(benchmark::kMicrosecond);

void BM_RenderScreen(benchmark::State& state) {
    ui::Buffer buf(ui::Rect{0, 0, kWidth, kHeight});
    for (auto _ : state) {
        // reset() makes every render start from an empty buffer, the same as the first one.
        buf.reset();
        render_screen(buf, buf.area(), 0);
        benchmark::DoNotOptimize(buf.content().data());
    }
}
BENCHMARK(BM_RenderScreen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
