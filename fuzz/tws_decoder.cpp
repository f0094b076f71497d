// libFuzzer target: the TWS API message decoder. The first input byte picks
// the negotiated server version; the rest is read as the byte stream a
// server sends (length-prefixed frames), each frame decoded (and a refused
// one read for the order it names), and also as one bare payload. Decoding
// must never crash, read out of bounds or hang; malformed input only yields a
// DecodeError.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/protocol.hpp"

namespace tws = vossmark::ibkr::tws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const int kVersions[] = {100, 102, 103, 106, 110, 111, 121, 126, 127, 128, 129, 131, 134, 135, 136, 141,
                                    142, 145, 148, 151, 152, 153, 158, 160, 162, 163, 164, 166, 169, 170, 176};
    const int sv = kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])];
    std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    auto bare = tws::decode_payload(stream, sv);
    (void)bare;

    std::vector<std::string> frames;
    std::string buffer = stream;
    tws::take_frames(buffer, frames);
    for (const auto& payload : frames) {
        auto fields = tws::split_fields(payload);
        auto decoded = tws::decode_message(fields, sv);
        if (decoded) {
            // A message that decoded must decode the same way again.
            auto again = tws::decode_message(fields, sv);
            if (!again || again->index() != decoded->index()) __builtin_trap();
        } else {
            auto unread = tws::unread_order_message(fields, sv, decoded.error());
            (void)unread;
        }
    }
    auto info = tws::decode_server_info(tws::split_fields(stream));
    (void)info;
    return 0;
}
