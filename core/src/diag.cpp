/*
 * Serialises every diagnostic line of the process through one writer guarded by a mutex. A line
 * goes to a test sink, to standard error, or, while holding is on, into a bounded queue.
 * diag_hold(true) starts collecting. diag_hold(false) writes the queue out in arrival order, after
 * a note counting the lines dropped for room, and then resets the count. debug_enabled reads the
 * environment switch once, unless a test has forced it through diag_force_debug, and it accepts
 * the switch only when its value is well-formed UTF-8.
 */
#include "diag.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace vossmark {
namespace {

// Holding cap: once the queue holds this many lines, the oldest is dropped for each new one, so
// its size never passes this count.
constexpr std::size_t kMaxHeldLines = 100000;

// Every field is read and written only under mu. holding decides whether lines queue in held, and
// dropped counts the lines lost from its front since the last flush.
struct Writer {
    std::mutex mu;
    bool holding = false;
    std::deque<std::string> held;
    std::size_t dropped = 0;
    std::function<void(std::string_view)> sink;
};

// A function-local static, so the writer is built before its first use from any thread and all
// callers share it.
Writer& writer() {
    static Writer w;
    return w;
}

// Loops because write may take only part of the text. EINTR retries the same remainder, while any
// other error or a zero-byte write gives up on what is left.
void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a diagnostic that cannot be written is dropped
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// -1: follow the environment; 0/1: forced by a test.
std::atomic<int> forced_debug{-1};

}  // namespace

// Strict check: rejects stray continuation bytes, cut-off sequences, overlong forms, surrogates
// and code points above 0x10FFFF. Example: C3 A9 gives cp 0xE9, which is at least 0x80, so it
// passes; C0 80 gives cp 0, below 0x80 for a two-byte form, so it fails.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        int len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + static_cast<std::size_t>(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

bool debug_enabled() {
    int forced = forced_debug.load(std::memory_order_relaxed);
    // The forced value is checked before the cached environment reading, so a test can switch
    // debugging on or off even after the first call.
    if (forced >= 0) return forced == 1;
    // A function-local static is initialised once, and concurrent first
    // callers wait for that initialisation.
    static const bool enabled = [] {
        const char* v = std::getenv("VOSSMARK_DEBUG");
        return v != nullptr && is_valid_utf8(v);
    }();
    return enabled;
}

void diag_line(std::string_view line) {
    Writer& w = writer();
    std::lock_guard lock(w.mu);
    // With the queue at the cap, one old line goes and the drop count rises, which keeps the size
    // at the cap after the push.
    if (w.holding) {
        if (w.held.size() >= kMaxHeldLines) {
            w.held.pop_front();
            ++w.dropped;
        }
        w.held.emplace_back(line);
        return;
    }
    // The sink runs with mu held, so it must not call back into diag_line, diag_hold or
    // diag_set_sink.
    if (w.sink) {
        w.sink(line);
        return;
    }
    std::string text(line);
    text.push_back('\n');
    write_stderr(text);
}

// Turning holding on twice just keeps it on. Turning it off with nothing held writes nothing: the
// sink gets no call, and write_stderr gets an empty text.
void diag_hold(bool on) {
    Writer& w = writer();
    std::lock_guard lock(w.mu);
    if (on) {
        w.holding = true;
        return;
    }
    w.holding = false;
    std::string note;
    // The drop note goes first, so the reader learns that lines are missing before reading the
    // oldest surviving one.
    if (w.dropped) note = "[diag] " + std::to_string(w.dropped) + " earlier lines were dropped";
    if (w.sink) {
        if (!note.empty()) w.sink(note);
        for (auto& l : w.held) w.sink(l);
    } else {
        // Joined into one text, so all held lines go out through a single write loop.
        std::string out;
        if (!note.empty()) out += note + "\n";
        for (auto& l : w.held) {
            out += l;
            out.push_back('\n');
        }
        write_stderr(out);
    }
    // Cleared after writing, so a later holding period starts from an empty queue and a zero drop
    // count.
    w.held.clear();
    w.dropped = 0;
}

void diag_set_sink(std::function<void(std::string_view)> sink) {
    Writer& w = writer();
    std::lock_guard lock(w.mu);
    w.sink = std::move(sink);
}

// nullopt stores -1, true stores 1 and false stores 0, the encoding that debug_enabled reads.
void diag_force_debug(std::optional<bool> value) {
    forced_debug.store(value ? (*value ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace vossmark
