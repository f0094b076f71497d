// The notice code tables and the stock contract of the TWS wire records.

#include "ibkr/tws/wire_records.hpp"

#include <algorithm>
#include <iterator>

namespace vossmark::ibkr::tws {

bool is_warning_code(int code) {
    // 2100-2199: farm connection and data notices; 10167/10197: delayed or
    // competing market data notices. None of them ends a request.
    return (code >= 2100 && code < 2200) || code == 10167 || code == 10197;
}

bool is_cancel_refusal_code(int code) { return code == 136 || code == 161 || code == 10147 || code == 10148; }

bool refuses_order(int code) {
    // 103 duplicate order id, 106/107 the order could not be transmitted,
    // 109/110 price outside the allowed range or tick, 111/113 time in force
    // not allowed for the order type, 133 submitting failed, 154 halted
    // security, 200 no such contract, 201 order rejected, 203 security not
    // allowed for the account, 320-322 the request could not be read,
    // validated or processed, 387 order type not supported there, 388 size
    // below the minimum, 434 size zero.
    static constexpr int kRefusals[] = {103, 106, 107, 109, 110, 111, 113, 133, 154,
                                        200, 201, 203, 320, 321, 322, 387, 388, 434};
    return std::find(std::begin(kRefusals), std::end(kRefusals), code) != std::end(kRefusals);
}

Contract stock_contract(const std::string& symbol) {
    Contract c;
    c.symbol = symbol;
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

}  // namespace vossmark::ibkr::tws
