/*
 * Holds text helpers: substring replacement, ASCII case-insensitive comparison, upper-casing of
 * UTF-8, escaping of text for display, and trimming of Unicode white space. All escaping goes
 * through one per-character routine. A loop drives that routine and can stop at a byte bound, so a
 * cut never splits a character or an escape. escape_line uses that bound, and when the line does
 * not fit it escapes again with room for a note saying how many input bytes were left out.
 */
#include "text/text.hpp"

#include <charconv>
#include <cstdint>
#include <cwctype>
#if !defined(_WIN32)
#include <locale.h>
#endif

#include "text/utf8.hpp"

namespace vossmark {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again: replacing "a" with "aa" in "aa" gives "aaaa".
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// Only ASCII letters are folded; every other byte, including each byte of a UTF-8 sequence, must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

namespace {

// Uses the C library's wide-character mapping. Off Windows it maps through a C.UTF-8 locale, and
// if that locale cannot be made the code point comes back unchanged.
char32_t upper_code_point(char32_t cp) {
#if defined(_WIN32)
    // wint_t holds 16 bits there: code points beyond them stay as they are.
    if (cp > 0xFFFF) return cp;
    return static_cast<char32_t>(towupper(static_cast<wint_t>(cp)));
#else
    // Being static, the locale is created on the first call only and kept for the rest of the
    // process.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return cp;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
#endif
}

}  // namespace

std::string to_upper_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decode_utf8(text, i, cp);
        // A byte that does not begin a valid UTF-8 sequence is copied as it is, and decoding
        // resumes at the next byte.
        if (len == 0) {
            out += text[i];
            ++i;
            continue;
        }
        // ASCII is mapped by hand, so it does not depend on any locale.
        if (cp < 0x80) {
            out += (cp >= 'a' && cp <= 'z') ? static_cast<char>(cp - 'a' + 'A') : static_cast<char>(cp);
        } else if (cp == 0xDF) {
            out += "SS";
        } else {
            append_utf8(out, upper_code_point(cp));
        }
        i += len;
    }
    return out;
}

namespace {

// Writes the character at s[i] and moves i past it: control characters (C0,
// DEL, C1) escaped, bytes that are not UTF-8 as U+FFFD; in the quoted form
// also quotes and backslashes.
void append_escaped_char(std::string& out, std::string_view s, std::size_t& i, bool quoted) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII is copied as is; in the quoted form, quotes and backslashes fall through to
    // the switch instead.
    if (c >= 0x20 && c < 0x7F && (!quoted || (c != '"' && c != '\\'))) {
        out.push_back(static_cast<char>(c));
        ++i;
        return;
    }
    switch (c) {
        case '"':
            out += "\\\"";
            ++i;
            return;
        case '\\':
            out += "\\\\";
            ++i;
            return;
        case '\0':
            out += "\\0";
            ++i;
            return;
        case '\t':
            out += "\\t";
            ++i;
            return;
        case '\r':
            out += "\\r";
            ++i;
            return;
        case '\n':
            out += "\\n";
            ++i;
            return;
        default: break;
    }
    char32_t cp = 0;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {
        // Each invalid byte becomes its own U+FFFD, written as its three UTF-8 bytes.
        out += "\xEF\xBF\xBD";
        ++i;
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
        char hex[8];
        const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16).ptr;
        out += "\\u{";
        out.append(hex, end);
        out += '}';
        i += len;
    } else {
        out.append(s.substr(i, len));
        i += len;
    }
}

// The whole text, character by character; stops before a character whose
// form would take `out` past `max_out` bytes and returns where in `s` it
// stopped.
std::size_t append_escaped_impl(std::string& out, std::string_view s, bool quoted,
                                std::size_t max_out = std::string::npos) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t before = out.size();
        const std::size_t at = i;
        append_escaped_char(out, s, i, quoted);
        // If a character's form overflows the bound, the whole form is removed again, and `at`,
        // where that character began, is returned.
        if (out.size() > max_out) {
            out.resize(before);
            return at;
        }
    }
    return i;
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    append_escaped_impl(out, s, true);
    out.push_back('"');
}

void append_escaped(std::string& out, std::string_view s) { append_escaped_impl(out, s, false); }

std::string escape_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_escaped_impl(out, s, false);
    return out;
}

std::string escape_line(std::string_view line, std::size_t max_bytes) {
    static constexpr std::string_view kCutStart = " \xE2\x80\xA6 (";  // " … ("
    std::string out;
    out.reserve(line.size() < max_bytes ? line.size() : max_bytes);
    // A line whose escaped form fits within max_bytes is returned whole, with no note.
    if (append_escaped_impl(out, line, false, max_bytes) == line.size()) return out;
    // Cut: make room for the note, which needs at most 40 bytes.
    out.clear();
    // The second pass leaves 40 bytes for the note, and the note counts input bytes. For example,
    // a 100-byte ASCII line with max_bytes 50 keeps 10 bytes and gets " … (90 bytes cut)"
    // appended.
    const std::size_t kept = append_escaped_impl(out, line, false, max_bytes > 40 ? max_bytes - 40 : 0);
    out += kCutStart;
    out += std::to_string(line.size() - kept);
    out += " bytes cut)";
    return out;
}

// Accepts tab through carriage return, space, U+0085, no-break space, and the Unicode space
// separators and line and paragraph separators.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool found = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // A byte that is not UTF-8 reads as U+FFFD, which is not white space.
        if (!is_white_space(next_code_point(text, pos))) {
            if (!found) begin = start;
            found = true;
            end = pos;
        }
    }
    // An empty text, or one that is all white space, gives an empty view.
    if (!found) return {};
    return text.substr(begin, end - begin);
}

// Writes None, or Some("…") with the text escaped in the quoted form.
void append_debug_optional(std::string& out, const std::optional<std::string>& s) {
    if (!s) {
        out += "None";
        return;
    }
    out += "Some(";
    append_debug_quoted(out, *s);
    out.push_back(')');
}

std::string debug_optional(const std::optional<std::string>& s) {
    std::string out;
    append_debug_optional(out, s);
    return out;
}

}  // namespace vossmark
