#pragma once
// Test support for the DXtrade push frames: a message framed as the server
// writes it, worked out here independently of the decoder under test.

#include <cstddef>
#include <string>

namespace vossmark_test {

// "<length>|<message>", the length in UTF-16 code units as the server counts
// them (a 4-byte UTF-8 sequence is a surrogate pair).
inline std::string framed(const std::string& message) {
    std::size_t units = 0;
    for (const char ch : message) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;
    }
    return std::to_string(units) + "|" + message;
}

}  // namespace vossmark_test
