// The escaping of outside text: the quoted debugging form and the unquoted
// form used for diagnostic lines, error texts and the screen; Unicode white
// space; counting and cutting UTF-8 text by characters.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text/text.hpp"
#include "text/utf8.hpp"

namespace vossmark {
namespace {

TEST(TextEscape, ControlsEscapedInvalidUtf8Replaced) {
    struct Case {
        std::string in;
        const char* quoted;
        const char* bare;
    };
    const Case cases[] = {
        {"AAPL x\"\\y é日本", "\"AAPL x\\\"\\\\y é日本\"", "AAPL x\"\\y é日本"},
        {std::string("a\0b\tc\rd\ne", 9), "\"a\\0b\\tc\\rd\\ne\"", "a\\0b\\tc\\rd\\ne"},
        {"\x1b[2J\x07\x7f", "\"\\u{1b}[2J\\u{7}\\u{7f}\"", "\\u{1b}[2J\\u{7}\\u{7f}"},
        {"\xc2\x85\xc2\x9b"
         "1;2H",
         "\"\\u{85}\\u{9b}1;2H\"", "\\u{85}\\u{9b}1;2H"},
        {"ok\xff\xc3(\xed\xa0\x80", "\"ok\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "ok\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string quoted;
        append_debug_quoted(quoted, c.in);
        EXPECT_EQ(quoted, c.quoted) << c.in;
        EXPECT_EQ(escape_text(c.in), c.bare) << c.in;
    }
}

// Symbols are sent upper-cased: every ASCII letter, both ends of the alphabet
// included, and nothing next to them ('@', '[', '`', '{' border the letters).
TEST(TextUpper, EveryAsciiLetterAndNothingBesideThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"ABCXYZ", "ABCXYZ"},
        {"@[`{az}", "@[`{AZ}"},
        {"brk.b 0-9_z", "BRK.B 0-9_Z"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_upper_text(in), out) << in;
}

// The set is Unicode's White_Space, no more: each member and the code points
// on both sides of each run.
TEST(TextWhiteSpace, TheUnicodeSetAndItsNeighbours) {
    const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                               0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                               0xA1,   0x167F, 0x1681, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x202E,
                               0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD};
    for (char32_t c : spaces) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : others) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(TextWhiteSpace, TrimTakesWholeCharactersFromBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  x y  ", "x y"},
        {"\t\r\n x\u00A0y \n", "x\u00A0y"},  // inner white space stays
        {"\u00A0\u2003N\u3000\u2028", "N"},  // no-break, em, ideographic, line separator
        {" \u200B ", "\u200B"},              // a zero width space is not white space
        {"", ""},
        {" \u00A0\t", ""},
        // Bytes that are not UTF-8 are not white space, also where they hold
        // a white-space character's last bytes.
        {" \xA0 ", "\xA0"},
        {"\x80\xA0x", "\x80\xA0x"},
        {"x\xE2\x80", "x\xE2\x80"},  // U+2000 cut short
        {"\xC2 x \xC2", "\xC2 x \xC2"},
        {"\xE2\u0085x\u0085", "\xE2\u0085x"},  // a broken lead before U+0085
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << escape_text(in);
}

TEST(Utf8Characters, LeadBytesAnnounceTheirSequenceLength) {
    const std::pair<unsigned char, std::size_t> cases[] = {
        {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xC2, 2}, {0xDF, 2},
        {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF7, 4}, {0xF8, 0}, {0xFE, 0}, {0xFF, 0},
    };
    for (const auto& [lead, length] : cases) {
        EXPECT_EQ(utf8_sequence_length(lead), length) << std::hex << static_cast<unsigned>(lead);
        EXPECT_EQ(is_utf8_continuation(static_cast<char>(lead)), lead >= 0x80 && lead <= 0xBF);
    }
}

// Counting and cutting agree: the first n characters of a text hold n of its
// characters, and a cut never splits a sequence. A byte that is not UTF-8 is
// a character of its own; continuation bytes belong to the byte before them.
TEST(Utf8Characters, CountAndFirstCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
        std::size_t n;
        std::string first;
    };
    const std::string mixed = "h\u00E9\u20AC\U0001F600";  // h é € 😀: 1, 2, 3 and 4 bytes
    const Case cases[] = {
        {"", 0, 0, ""},
        {"", 0, 3, ""},
        {"xyz", 3, 0, ""},
        {"xyz", 3, 2, "xy"},
        {"xyz", 3, 3, "xyz"},
        {"xyz", 3, 9, "xyz"},
        {mixed, 4, 1, "h"},
        {mixed, 4, 2, "h\u00E9"},
        {mixed, 4, 3, "h\u00E9\u20AC"},
        {mixed, 4, 4, mixed},
        {"x\xE2\x82", 2, 1, "x"},  // a text that ends inside a sequence
        {"x\xE2\x82", 2, 2, "x\xE2\x82"},
        {"\xC3xy", 3, 1, "\xC3"},           // a lead byte without its continuation
        {"\xFF\xFEx", 3, 2, "\xFF\xFE"},    // bytes that start nothing
        {"\x80\x80xy", 2, 1, "\x80\x80x"},  // stray continuation bytes count nothing
        {"\U0001F600\x80y", 2, 1, "\U0001F600\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_text(c.text) + " n=" + std::to_string(c.n));
        EXPECT_EQ(count_code_points(c.text), c.count);
        EXPECT_EQ(first_code_points(c.text, c.n), c.first);
        EXPECT_LE(count_code_points(first_code_points(c.text, c.n)), c.n);
    }
}

TEST(Utf8Characters, BoundariesAndTheStartOfTheCharacterAtAByte) {
    const std::string text = "x\u20ACy";  // x € y: bytes 0, 1 to 3, 4
    const std::size_t start[] = {0, 1, 1, 1, 4, 5, 9};
    const bool boundary[] = {true, true, false, false, true, true, true};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::size_t at = i < 6 ? i : 9;  // the end, then past it
        EXPECT_EQ(code_point_start(text, at), start[i]) << at;
        EXPECT_EQ(is_code_point_boundary(text, at), boundary[i]) << at;
    }
    // Continuation bytes from the start: the walk back stops at 0.
    EXPECT_EQ(code_point_start("\x80\x80x", 1), 0u);
    EXPECT_EQ(code_point_start("", 0), 0u);
}

}  // namespace
}  // namespace vossmark
