// The escaping of outside text: the quoted debugging form and the unquoted
// form used for diagnostic lines, error texts and the screen.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text.hpp"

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
        {"\xc2\x85\xc2\x9b" "1;2H", "\"\\u{85}\\u{9b}1;2H\"", "\\u{85}\\u{9b}1;2H"},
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

}  // namespace
}  // namespace vossmark
