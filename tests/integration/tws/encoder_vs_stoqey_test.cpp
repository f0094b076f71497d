// Our request encoders against an independent TWS API client: for each
// request, @stoqey/ib 1.6.10 sends its fields to a capturing server
// (tests/peers/tws/capture-stoqey.js) and our encoder's fields for the same
// request at the same server version must have the same count and the same
// non-default values.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "ibkr/tws/protocol.hpp"

namespace tws = vossmark::ibkr::tws;

namespace {

// Passed verbatim as the tag list of the account-summary request; it is non-default text, so it
// must match, character for character, the list the capture script sends.
const char* kTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,"
    "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq,"
    "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,"
    "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

// Returns the command's standard output, read in 4096-byte chunks until fread returns 0; returns
// empty when popen fails, and the exit status is dropped by pclose, so a failed run surfaces as a
// JSON parse failure in the test.
std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return out;
    std::array<char, 4096> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
    return out;
}

// Values a client sends for a field it leaves at the protocol's default: the
// empty text, 0, and -1 (the "no exemption" exempt code).
bool is_default(const std::string& v) { return v.empty() || v == "0" || v == "-1"; }

// ASSERT failures here return from this helper only, so one mismatched request does not stop the
// checks of the rest; SCOPED_TRACE tags each failure with the request's name.
void expect_same(const char* name, const nlohmann::json& theirs, const tws::Fields& ours) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(theirs.is_array());
    ASSERT_EQ(theirs.size(), ours.size()) << "field count";
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Each captured field must be a JSON string; nlohmann's get throws on any other type.
        std::string t = theirs[i].get<std::string>();
        // Defaults are interchangeable: theirs "" against ours "0" passes, while theirs "0"
        // against ours "1" fails at that index.
        if (is_default(t) && is_default(ours[i])) continue;
        EXPECT_EQ(t, ours[i]) << "field " << i;
    }
}

class EncoderVsStoqey : public ::testing::TestWithParam<int> {};

TEST_P(EncoderVsStoqey, SameFieldsAsAnIndependentClient) {
    // The parameter is the server version given to both the capture script and every encoder that
    // takes one.
    const int sv = GetParam();
    std::string out = run("node " VOSSMARK_PEERS_DIR "/tws/capture-stoqey.js --server-version " + std::to_string(sv));
    // Parsing without exceptions yields a discarded value on bad output, which the next assertion
    // reports along with the raw output.
    auto j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "capture output: " << out;
    // Guards against the script capturing at a different version than requested.
    ASSERT_EQ(j["server_version"], sv);

    // Only these fields are set; the rest stay at Order's defaults, which the default-tolerant
    // comparison absorbs.
    tws::Order mkt;
    mkt.action = "BUY";
    mkt.order_type = "MKT";
    mkt.total_quantity = 100;
    mkt.tif = "DAY";
    mkt.account = "DU1234567";
    tws::Order lmt;
    lmt.action = "SELL";
    lmt.order_type = "LMT";
    lmt.total_quantity = 25;
    lmt.lmt_price = 415.5;
    lmt.tif = "GTC";
    lmt.account = "DU1234567";

    expect_same("START_API", j["START_API"], tws::encode_start_api(sv, 17));
    expect_same("PLACE_ORDER_MKT", j["PLACE_ORDER_MKT"],
                tws::encode_place_order(sv, 1001, tws::stock_contract("AAPL"), mkt));
    expect_same("PLACE_ORDER_LMT", j["PLACE_ORDER_LMT"],
                tws::encode_place_order(sv, 1002, tws::stock_contract("MSFT"), lmt));
    expect_same("CANCEL_ORDER", j["CANCEL_ORDER"], tws::encode_cancel_order(sv, 1001, ""));
    expect_same("REQ_ACCOUNT_SUMMARY", j["REQ_ACCOUNT_SUMMARY"], tws::encode_req_account_summary(7, "All", kTags));
    expect_same("REQ_POSITIONS", j["REQ_POSITIONS"], tws::encode_req_positions());
    expect_same("REQ_ALL_OPEN_ORDERS", j["REQ_ALL_OPEN_ORDERS"], tws::encode_req_all_open_orders());
    expect_same("REQ_PNL", j["REQ_PNL"], tws::encode_req_pnl(8, "DU1234567", ""));
    expect_same("REQ_MATCHING_SYMBOLS", j["REQ_MATCHING_SYMBOLS"], tws::encode_req_matching_symbols(9, "AAP"));
    expect_same("REQ_CONTRACT_DATA", j["REQ_CONTRACT_DATA"],
                tws::encode_req_contract_data(sv, 10, tws::stock_contract("AAPL")));
}

// Each version is a separate test instance.
INSTANTIATE_TEST_SUITE_P(ServerVersions, EncoderVsStoqey, ::testing::Values(176, 169, 145, 144, 135, 128));

}  // namespace
