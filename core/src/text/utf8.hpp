#pragma once
// UTF-8 shared by the model, the back ends, the credential store and the
// screen: decoding and encoding, and counting, cutting and stepping through
// text by characters without splitting a sequence. Only the standard
// library: the credential store is also compiled for Windows.

#include <cstddef>
#include <string>
#include <string_view>

namespace vossmark {

// True for a continuation byte (10xxxxxx): the second to fourth byte of a
// sequence, never the start of a character.
constexpr bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length (1 to 4) of the sequence that a lead byte announces by its high
// bits; 0 for a byte that starts no sequence (a continuation byte, or 0xF8 to
// 0xFF). Whether the bytes after it complete the sequence is not looked at.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// The number of characters (code points) of UTF-8 text: every byte that is
// not a continuation byte counts one, so a byte that is not UTF-8 counts as a
// character of its own and a stray continuation byte counts nothing.
inline std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += is_utf8_continuation(c) ? 0u : 1u;
    return n;
}

// The text up to its `n`-th character, counted as count_code_points counts:
// the cut falls just before the (n+1)-th byte that is not a continuation byte,
// so a sequence is never split and continuation bytes stay with the byte
// before them. The whole text when it holds `n` characters or fewer.
inline std::string_view first_code_points(std::string_view s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (is_utf8_continuation(s[i])) continue;
        if (seen == n) return s.substr(0, i);
        ++seen;
    }
    return s;
}

// True when a cut of the text at byte `i` splits no sequence: `i` is at or
// past the end, or the byte there is not a continuation byte.
inline bool is_code_point_boundary(std::string_view s, std::size_t i) {
    return i >= s.size() || !is_utf8_continuation(s[i]);
}

// The start of the character that holds byte `i`: `i` moved back over
// continuation bytes, to 0 at most; `i` itself when it is at or past the end.
inline std::size_t code_point_start(std::string_view s, std::size_t i) {
    if (i >= s.size()) return i;
    while (i > 0 && is_utf8_continuation(s[i])) --i;
    return i;
}

// Length (1 to 4) of the UTF-8 sequence at s[i] and its code point in `cp`;
// 0 when the bytes there are not a valid sequence (a bad lead or continuation
// byte, a cut-off sequence, an overlong form, a surrogate or a value past
// U+10FFFF).
inline std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    const std::size_t len = utf8_sequence_length(c);
    if (len == 0) return 0;
    cp = c & (0x7F >> len);  // the lead byte's value bits: 5, 4 or 3
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if (!is_utf8_continuation(s[i + k])) return 0;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// True when the bytes are valid UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
inline bool is_valid_utf8(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = decode_utf8(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// The code point at s[pos], advancing pos past it; U+FFFD for an invalid
// sequence, of which one byte is consumed.
inline char32_t next_code_point(std::string_view s, std::size_t& pos) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(s, pos, cp);
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// Appends the UTF-8 form of one code point.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace vossmark
