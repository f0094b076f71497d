/*
 * Serialises every diagnostic line through one writer guarded by a mutex, escaping each line
 * before it is stored or written and bounding the held queue by bytes as well as by count. Lines
 * arrive through diag_line or diag_lines and pass escape_line outside the lock. They then go to
 * the held queue, a test sink or standard error. diag_hold(false) writes the queue out after a
 * drop note and resets both counters. held_bytes always equals the summed sizes of the held lines.
 */
#include "diagnostics/diag.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace vossmark {
namespace {

// Every field is touched only under mu. held_bytes and dropped describe the queue since the last
// flush.
struct Writer {
    std::mutex mu;
    bool holding = false;
    std::deque<std::string> held;
    // Kept in step with held on every push, pop and clear, so the byte bound can be checked
    // without walking the queue.
    std::size_t held_bytes = 0;
    std::size_t dropped = 0;
    std::function<void(std::string_view)> sink;
};

Writer& writer() {
    static Writer w;
    return w;
}

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a diagnostic that cannot be written is dropped
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A line (at most kMaxLineBytes) always fits into the held lines.
static_assert(kMaxLineBytes <= kMaxHeldDiagBytes);

// -1: follow the environment; 0/1: forced by a test.
std::atomic<int> forced_debug{-1};

}  // namespace

bool debug_enabled() {
    int forced = forced_debug.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    // A function-local static is initialised once, and concurrent first
    // callers wait for that initialisation.
    static const bool enabled = [] {
        const char* v = std::getenv("VOSSMARK_DEBUG");
        return v != nullptr && is_valid_utf8(v);
    }();
    return enabled;
}

void diag_line(std::string_view raw) {
    // Escaped before the lock is taken, so escaping does not hold up other writers.
    const std::string line = escape_line(raw);
    Writer& w = writer();
    std::lock_guard lock(w.mu);
    if (w.holding) {
        // Drops the oldest lines until both bounds allow the new one. Example: with held_bytes at
        // 8 MiB minus 10 and a 20-byte line, front lines go until the sum plus 20 fits. The empty
        // check ends the loop, and the static_assert makes an empty queue always room enough for
        // one line.
        while (!w.held.empty() &&
               (w.held.size() >= kMaxHeldDiagLines || w.held_bytes + line.size() > kMaxHeldDiagBytes)) {
            w.held_bytes -= w.held.front().size();
            w.held.pop_front();
            ++w.dropped;
        }
        w.held.emplace_back(line);
        w.held_bytes += line.size();
        return;
    }
    if (w.sink) {
        w.sink(line);
        return;
    }
    std::string text = line;
    text.push_back('\n');
    write_stderr(text);
}

void diag_lines(const std::vector<std::string>& lines) {
    // Each line takes and releases the lock on its own, so lines from other threads may fall
    // between them.
    for (const auto& line : lines) diag_line(line);
}

void diag_hold(bool on) {
    Writer& w = writer();
    std::lock_guard lock(w.mu);
    if (on) {
        w.holding = true;
        return;
    }
    w.holding = false;
    std::string note;
    if (w.dropped) note = "[diag] " + std::to_string(w.dropped) + " earlier lines were dropped";
    if (w.sink) {
        if (!note.empty()) w.sink(note);
        for (auto& l : w.held) w.sink(l);
    } else {
        std::string out;
        if (!note.empty()) out += note + "\n";
        for (auto& l : w.held) {
            out += l;
            out.push_back('\n');
        }
        write_stderr(out);
    }
    w.held.clear();
    // Reset together with the queue, or the next holding period would start from byte usage that
    // no longer exists.
    w.held_bytes = 0;
    w.dropped = 0;
}

void diag_set_sink(std::function<void(std::string_view)> sink) {
    Writer& w = writer();
    std::lock_guard lock(w.mu);
    w.sink = std::move(sink);
}

void diag_force_debug(std::optional<bool> value) {
    forced_debug.store(value ? (*value ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace vossmark
