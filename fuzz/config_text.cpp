// Fuzzes the configuration file's text → Config path: the UTF-8 check, the
// nesting bound, the TOML reader and the mapping with its refusals. Whatever
// the text, the load returns a Config or a configuration error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = vossmark::config_from_text(text, "fuzz.toml");
    if (!config && config.error().kind != vossmark::BrokerError::Kind::ConfigError) __builtin_trap();
    return 0;
}
