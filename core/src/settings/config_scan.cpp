#include "settings/config_scan.hpp"

#include <cctype>
#include <string>

#include "text/utf8.hpp"

namespace vossmark {
namespace {

class NestingScan {
public:
    explicit NestingScan(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") i_ = line_start_ = 3;  // a byte order mark
    }

    // What find_too_deep_nesting answers.
    std::optional<TextPosition> too_deep() {
        for (;;) {
            skip_blanks_and_comments();
            if (at_end()) return std::nullopt;
            if (step() == Step::Deep) return where_;
        }
    }

    // What credential_value_at answers.
    std::optional<CredentialValue> credential_at(TextPosition where) {
        query_ = where;
        for (;;) {
            skip_blanks_and_comments();
            if (at_end()) return found_;
            (void)step();
        }
    }

private:
    enum class Step { Ok, Bad, Deep };

    // One header, one key-value pair, or one character that begins neither.
    Step step() {
        const char c = peek();
        if (c == '[') return header();
        if (starts_key(c)) return key_value(table_depth_);
        advance();
        return Step::Bad;
    }

    static bool is_bare(char c) {
        const auto u = static_cast<unsigned char>(c);
        // Non-ASCII counts as a key character too: a reader that accepts it
        // must not see a deep key the scan missed.
        return std::isalnum(u) || c == '_' || c == '-' || u >= 0x80;
    }
    static bool starts_key(char c) { return is_bare(c) || c == '"' || c == '\''; }
    static bool is_scalar(char c) { return std::string_view(" \t\r\n,[]{}#\"'=").find(c) == std::string_view::npos; }

    bool at_end() const { return i_ >= text_.size(); }
    char peek() const { return text_[i_]; }
    bool starts_with(std::string_view s) const { return text_.substr(i_, s.size()) == s; }
    void advance() {
        const auto byte = static_cast<unsigned char>(text_[i_]);
        if (byte == '\n') {
            ++line_;
            line_start_ = i_ + 1;
            characters_before_ = 0;
        } else if ((byte & 0xC0) != 0x80) {
            ++characters_before_;  // the first byte of a character
        }
        ++i_;
    }
    TextPosition here() const { return TextPosition{line_, static_cast<std::uint32_t>(characters_before_ + 1)}; }

    Step deep_here() {
        // Columns count characters, not bytes.
        const auto column = static_cast<std::uint32_t>(1 +
                                                       count_code_points(text_.substr(line_start_, i_ - line_start_)));
        where_ = TextPosition{line_, column};
        return Step::Deep;
    }

    void skip_spaces() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) advance();
    }
    void skip_blanks_and_comments() {
        while (!at_end()) {
            const char c = peek();
            if (c == '#') {
                while (!at_end() && peek() != '\n') advance();
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                advance();
            } else {
                return;
            }
        }
    }

    // "…" and '…' end at their quote or, unterminated, before the line end.
    bool one_line_string(char quote) {
        advance();
        while (!at_end() && peek() != '\n') {
            const char c = peek();
            advance();
            if (c == quote) return true;
            if (c == '\\' && quote == '"' && !at_end() && peek() != '\n') advance();
        }
        return false;
    }
    // """…""" and '''…''': up to two more quotes before the closing three
    // belong to the text.
    bool multi_line_string(char quote) {
        const std::string closing(3, quote);
        for (int k = 0; k < 3; ++k) advance();
        while (!at_end()) {
            if (peek() == '\\' && quote == '"') {
                advance();
                if (!at_end()) advance();
            } else if (starts_with(closing)) {
                for (int k = 0; k < 5 && !at_end() && peek() == quote; ++k) advance();
                return true;
            } else {
                advance();
            }
        }
        return false;
    }

    // A key of one or more parts joined by dots; each part is one level
    // below `depth` (plus `extra`, the array level of an array-of-tables
    // header).
    Step key(std::size_t depth, std::size_t extra, std::size_t& parts) {
        parts = 0;
        for (;;) {
            skip_spaces();
            if (at_end() || !starts_key(peek())) return Step::Bad;
            ++parts;
            if (depth + parts + extra > kMaxConfigNesting) return deep_here();
            const char c = peek();
            const std::size_t begin = i_;
            if (c == '"' || c == '\'') {
                if (!one_line_string(c)) return Step::Bad;
                last_part_ = text_.substr(begin + 1, i_ - begin - 2);
            } else {
                while (!at_end() && is_bare(peek())) advance();
                last_part_ = text_.substr(begin, i_ - begin);
            }
            skip_spaces();
            if (at_end() || peek() != '.') return Step::Ok;
            advance();
        }
    }

    Step header() {
        advance();
        std::size_t extra = 0;
        if (!at_end() && peek() == '[') {
            advance();
            extra = 1;
        }
        std::size_t parts = 0;
        const Step s = key(0, extra, parts);
        table_depth_ = parts + extra;
        return s;
    }

    Step key_value(std::size_t depth) {
        std::size_t parts = 0;
        const Step s = key(depth, 0, parts);
        if (s != Step::Ok) return s;
        skip_spaces();
        if (at_end() || peek() != '=') return Step::Bad;
        advance();
        if (!query_ || (last_part_ != "username" && last_part_ != "password")) return value(depth + parts);

        // A credential's value: does it hold the place asked about?
        skip_spaces();
        CredentialValue credential{std::string(last_part_), here(), !at_end() && (peek() == '"' || peek() == '\'')};
        const Step v = value(depth + parts);
        const TextPosition& where = *query_;
        const bool after_start = where.line > credential.start.line ||
                                 (where.line == credential.start.line && where.column >= credential.start.column);
        if (after_start && where.line <= line_) found_ = std::move(credential);  // the outer one last
        return v;
    }

    // One value whose node lies `depth` levels down.
    Step value(std::size_t depth) {
        skip_spaces();
        if (at_end()) return Step::Bad;
        const char c = peek();
        if (c == '"' || c == '\'') {
            const bool ok = starts_with(std::string(3, c)) ? multi_line_string(c) : one_line_string(c);
            return ok ? Step::Ok : Step::Bad;
        }
        if (c == '[' || c == '{') {
            if (depth > kMaxConfigNesting) return deep_here();
            advance();
            return c == '[' ? array(depth) : inline_table(depth);
        }
        if (!is_scalar(c)) return Step::Bad;
        while (!at_end() && is_scalar(peek())) advance();
        return Step::Ok;
    }

    // The members of an array or inline table, separated by commas, up to
    // its closing character; `member` scans one member.
    template <class Member>
    Step members(char closing, Member member) {
        for (;;) {
            skip_blanks_and_comments();
            if (at_end()) return Step::Bad;
            const char c = peek();
            if (c == closing) {
                advance();
                return Step::Ok;
            }
            if (c == ',') {
                advance();
                continue;
            }
            const Step s = member(c);
            if (s != Step::Ok) return s;
        }
    }

    Step array(std::size_t depth) {
        return members(']', [&](char) { return value(depth + 1); });
    }

    Step inline_table(std::size_t depth) {
        return members('}', [&](char c) { return starts_key(c) ? key_value(depth) : Step::Bad; });
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::size_t line_start_ = 0;
    std::uint32_t line_ = 1;
    std::size_t table_depth_ = 0;
    TextPosition where_{};
    std::size_t characters_before_ = 0;  // on the current line, before i_
    std::string_view last_part_;         // of the last key scanned, without quotes
    std::optional<TextPosition> query_;  // credential_at's place
    std::optional<CredentialValue> found_;
};

}  // namespace

std::optional<TextPosition> find_too_deep_nesting(std::string_view text) { return NestingScan(text).too_deep(); }

std::optional<CredentialValue> credential_value_at(std::string_view text, TextPosition where) {
    return NestingScan(text).credential_at(where);
}

}  // namespace vossmark
