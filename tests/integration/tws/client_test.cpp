// Our TWS API client against the fake gateway: handshake, every request and
// its answers, the routing by request id and order id, overlapping position
// snapshots, the P&L fields at several server versions, connect failures with
// the socket layer's texts, the end of every subscription when the
// connection ends, and snapshot requests that could not be sent.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "gateway_process.hpp"
#include "ibkr/tws/client.hpp"
#include "support/diag_capture.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
namespace tws = vossmark::ibkr::tws;
using vossmark::RecvStatus;
using vossmark::testing_tws::FakeGateway;
using vossmark::testing_tws::recorded_lines;

namespace {

// A recording file of this process alone: test runs side by side (the main
// and the sanitizer build) must not write into one another's recordings. The
// folder goes when the process ends.
std::string recording_path(const char* name) {
    static const vossmark_test::TempDir folder("tws-client");
    return (folder / (std::string(name) + ".jsonl")).string();
}

std::shared_ptr<tws::Client> connect_to(const FakeGateway& gw, int client_id = 7) {
    auto c = tws::Client::connect(gw.address(), client_id);
    if (!c) ADD_FAILURE() << "connect failed: " << c.error().message;
    return c ? *c : nullptr;
}

// Reads until `stop` holds for an answer (included) or the stream ends or 5 s pass.
template <class T, class Stop>
std::vector<T> read_until(tws::Subscription<T>& sub, Stop stop, RecvStatus* last = nullptr) {
    std::vector<T> got;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = sub.recv_for(100ms);
        if (r.status == RecvStatus::Disconnected) {
            if (last) *last = RecvStatus::Disconnected;
            return got;
        }
        if (r.status == RecvStatus::Empty) continue;
        got.push_back(*r.value);
        if (stop(got.back())) {
            if (last) *last = RecvStatus::Message;
            return got;
        }
    }
    if (last) *last = RecvStatus::Empty;
    return got;
}

// Reads the gateway's recording until `done` holds for its lines or 5 s
// pass; whether it held.
bool recorded_within(const std::string& rec, const std::function<bool(const std::vector<std::string>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done(recorded_lines(rec))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

template <class V, class T>
std::vector<T> only(const std::vector<V>& xs) {
    std::vector<T> out;
    for (auto& x : xs)
        if (auto* p = std::get_if<T>(&x)) out.push_back(*p);
    return out;
}

TEST(TwsClient, HandshakeReportsVersionAccountsAndNextOrderId) {
    FakeGateway gw;
    auto client = connect_to(gw, 31);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->server_version(), 176);
    EXPECT_FALSE(client->connection_time().empty());
    EXPECT_EQ(client->managed_accounts(), (std::vector<std::string>{"DU1234567", "U7654321"}));
    auto asked = client->request_managed_accounts();
    ASSERT_TRUE(asked) << asked.error().message;
    EXPECT_EQ(*asked, (std::vector<std::string>{"DU1234567", "U7654321"}));

    // The order-id counter is atomic: ids taken from several threads never repeat.
    std::vector<std::thread> threads;
    std::mutex mu;
    std::set<int> ids;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 250; ++k) {
                int id = *client->take_next_order_id();
                std::lock_guard lock(mu);
                ids.insert(id);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(*ids.begin(), 1000);
}

// What TWS sent after the handshake's last answer and the client read with
// it is the reader's: whole messages (the notice 1100) and one cut in two
// (the notice 1102), whose rest arrives only before the answer to the next
// request.
TEST(TwsClient, BytesReadPastTheHandshakeReachTheReader) {
    vossmark_test::DiagCapture diag;
    FakeGateway gw({"--quirk", "handshake-tail"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (client->upstream_lost() != 1100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(client->upstream_lost(), 1100);

    auto asked = client->request_managed_accounts(5s);
    ASSERT_TRUE(asked) << asked.error().message;
    EXPECT_EQ(*asked, (std::vector<std::string>{"DU1234567", "U7654321"}));
    EXPECT_EQ(client->upstream_lost(), 0);
    std::vector<std::string> notices;
    for (const auto& line : diag.lines())
        if (line.rfind("[ibkr] TWS notice 110", 0) == 0) notices.push_back(line);
    EXPECT_EQ(notices,
              (std::vector<std::string>{
                  "[ibkr] TWS notice 1100: Connectivity between IB and Trader Workstation has been lost.",
                  "[ibkr] TWS notice 1102: Connectivity between IB and Trader Workstation has been restored - data "
                  "maintained."}));
    EXPECT_TRUE(client->is_connected());
}

// Order ids and request ids never meet: TWS announcing the client's lowest
// request id (its only request's, the P&L) as the next valid order id leaves
// no order id to take; the id itself is never handed out.
TEST(TwsClient, AnOrderIdEqualToTheLowestRequestIdIsRefused) {
    FakeGateway gw({"--quirk", "next-id-meets-pnl", "--pnl-interval", "50"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto pnl = client->subscribe_pnl("DU1234567");
    ASSERT_TRUE(pnl) << pnl.error().message;
    // The announcement follows the first update: read with the second one.
    for (int k = 0; k < 2; ++k) {
        auto r = pnl->recv_for(2s);
        ASSERT_EQ(r.status, RecvStatus::Message) << k;
        ASSERT_TRUE(std::holds_alternative<tws::PnL>(*r.value)) << k;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto id = client->take_next_order_id();
        ASSERT_FALSE(id) << *id;
        EXPECT_EQ(id.error().message, "the order ids of this connection are used up (the next valid id is 2147483646)");
    }
}

TEST(TwsClient, PositionSnapshotsEachEndWithTheirOwnAnswer) {
    std::string rec = recording_path("tws_positions");
    std::remove(rec.c_str());
    FakeGateway gw({"--record", rec});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto a = client->request_positions();
    auto b = client->request_positions();  // overlaps the first
    ASSERT_TRUE(a && b);
    auto is_end = [](const tws::PositionUpdate& u) { return std::holds_alternative<tws::PositionEnd>(u); };
    for (auto* sub : {&*a, &*b}) {
        RecvStatus last;
        auto got = read_until(*sub, is_end, &last);
        ASSERT_EQ(last, RecvStatus::Message) << "no PositionEnd";
        auto pos = only<tws::PositionUpdate, tws::Position>(got);
        ASSERT_EQ(pos.size(), 4u);
        EXPECT_EQ(pos[0].account, "DU1234567");
        EXPECT_EQ(pos[0].contract.symbol, "AAPL");
        EXPECT_EQ(pos[0].contract.con_id, 265598);
        EXPECT_EQ(pos[0].position, 100.0);
        EXPECT_EQ(pos[0].avg_cost, 170.25);
        EXPECT_EQ(pos[1].position, -20.0);
        EXPECT_EQ(pos[2].position, 0.0);
        EXPECT_EQ(pos[3].account, "U7654321");
        // After its end marker a snapshot yields nothing more.
        EXPECT_EQ(sub->recv_for(200ms).status, RecvStatus::Disconnected);
    }
    a->release();
    b->release();
    // The requests and cancels in the order the gateway recorded them: "R"
    // a request, "C" a cancel. A cancel leaves each time a snapshot ends with
    // nobody waiting: once when the second request overlapped the first
    // ("RRC", the usual case), twice when the first had already ended before
    // the second was asked ("RCRC").
    std::string sequence;
    recorded_within(rec, [&](const std::vector<std::string>& lines) {
        sequence.clear();
        for (auto& l : lines) {
            if (l.find("\"fields\":[\"61\",\"1\"]") != std::string::npos) sequence += 'R';
            if (l.find("\"fields\":[\"64\",\"1\"]") != std::string::npos) sequence += 'C';
        }
        return std::count(sequence.begin(), sequence.end(), 'R') >= 2 && sequence.ends_with('C');
    });
    // One request per snapshot, one after the other, and the position updates
    // stopped once nobody waits.
    EXPECT_TRUE(sequence == "RRC" || sequence == "RCRC") << sequence;
}

TEST(TwsClient, AccountSummaryIsRoutedByRequestIdAndCancelledOnRelease) {
    std::string rec = recording_path("tws_summary");
    std::remove(rec.c_str());
    FakeGateway gw({"--record", rec});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto first = client->subscribe_account_summary("All", "NetLiquidation,AccountType,$LEDGER:ALL");
    auto second = client->subscribe_account_summary("All", "BuyingPower");
    ASSERT_TRUE(first && second);
    auto is_end = [](const tws::AccountSummaryUpdate& u) { return std::holds_alternative<tws::AccountSummaryEnd>(u); };
    auto got1 = only<tws::AccountSummaryUpdate, tws::AccountSummaryItem>(read_until(*first, is_end));
    auto got2 = only<tws::AccountSummaryUpdate, tws::AccountSummaryItem>(read_until(*second, is_end));
    std::set<std::string> tags1, currencies;
    for (auto& i : got1) {
        tags1.insert(i.tag);
        if (i.tag == "UnrealizedPnL" && i.account == "DU1234567") currencies.insert(i.currency);
    }
    EXPECT_TRUE(tags1.count("NetLiquidation") && tags1.count("AccountType") && !tags1.count("BuyingPower"));
    EXPECT_EQ(currencies, (std::set<std::string>{"BASE", "USD", "EUR"}));
    ASSERT_EQ(got2.size(), 2u);  // one per account
    EXPECT_EQ(got2[0].tag, "BuyingPower");
    EXPECT_NE(got1[0].req_id, got2[0].req_id);
    int req_id = got1[0].req_id;
    first->release();
    std::string cancel = "\"fields\":[\"63\",\"1\",\"" + std::to_string(req_id) + "\"]";
    EXPECT_TRUE(recorded_within(rec, [&](const std::vector<std::string>& lines) {
        for (auto& l : lines)
            if (l.find(cancel) != std::string::npos) return true;
        return false;
    }));
}

TEST(TwsClient, OpenOrdersSnapshotCarriesOrdersAndStatuses) {
    FakeGateway gw;
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto sub = client->request_all_open_orders();
    ASSERT_TRUE(sub);
    RecvStatus last;
    auto got = read_until(
        *sub, [](const tws::OpenOrdersUpdate& u) { return std::holds_alternative<tws::OpenOrderEnd>(u); }, &last);
    ASSERT_EQ(last, RecvStatus::Message);
    auto open = only<tws::OpenOrdersUpdate, tws::OpenOrder>(got);
    auto statuses = only<tws::OpenOrdersUpdate, tws::OrderStatus>(got);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(statuses.size(), 3u);
    EXPECT_EQ(open[0].order_id, 101);
    EXPECT_EQ(open[0].contract.symbol, "AAPL");
    EXPECT_EQ(open[0].order.action, "BUY");
    EXPECT_EQ(open[0].order.order_type, "LMT");
    EXPECT_EQ(open[0].order.lmt_price, 150.0);
    EXPECT_EQ(open[0].order.total_quantity, 100.0);
    EXPECT_EQ(open[0].order.tif, "DAY");
    EXPECT_EQ(open[0].order.account, "DU1234567");
    EXPECT_EQ(open[0].order_state.status, "Submitted");
    EXPECT_EQ(open[2].order.order_type, "STP");
    EXPECT_EQ(open[2].order.lmt_price, 0.0);  // as TWS writes it for an order type without one
    EXPECT_EQ(open[2].order.aux_price, 200.0);
}

TEST(TwsClient, PlacedMarketOrderStreamsItsLifecycle) {
    FakeGateway gw({"--fill-delay", "30"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto updates = client->subscribe_order_updates();
    ASSERT_TRUE(updates);
    int id = *client->take_next_order_id();
    tws::Order o;
    o.action = "BUY";
    o.order_type = "MKT";
    o.total_quantity = 10;
    o.tif = "DAY";
    o.account = "DU1234567";
    ASSERT_TRUE(client->place_order(id, tws::stock_contract("AAPL"), o));
    bool commission = false;
    auto got = read_until(*updates, [&](const tws::OrderUpdate& u) {
        commission = commission || std::holds_alternative<tws::CommissionReport>(u);
        return commission;
    });
    std::vector<std::string> statuses;
    for (auto& s : only<tws::OrderUpdate, tws::OrderStatus>(got)) {
        EXPECT_EQ(s.order_id, id);
        if (statuses.empty() || statuses.back() != s.status) statuses.push_back(s.status);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"PreSubmitted", "Submitted", "Filled"}));
    auto execs = only<tws::OrderUpdate, tws::ExecutionData>(got);
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(execs[0].execution.order_id, id);
    EXPECT_EQ(execs[0].execution.shares, 10.0);
    EXPECT_EQ(execs[0].execution.side, "BOT");
    auto opens = only<tws::OrderUpdate, tws::OpenOrder>(got);
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().order_state.status, "Filled");
    EXPECT_TRUE(commission);
}

TEST(TwsClient, CancelAnswersAreRoutedByOrderId) {
    FakeGateway gw({"--fill-delay", "30"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    // A resting limit order (far below the market), cancelled.
    int id = *client->take_next_order_id();
    tws::Order o;
    o.action = "BUY";
    o.order_type = "LMT";
    o.total_quantity = 5;
    o.lmt_price = 100.5;
    o.tif = "GTC";
    o.account = "DU1234567";
    ASSERT_TRUE(client->place_order(id, tws::stock_contract("AAPL"), o));
    std::this_thread::sleep_for(150ms);
    auto cancel = client->cancel_order(id);
    ASSERT_TRUE(cancel);
    auto got = read_until(*cancel, [](const tws::CancelUpdate& u) {
        auto* s = std::get_if<tws::OrderStatus>(&u);
        return s && s->status == "Cancelled";
    });
    auto statuses = only<tws::CancelUpdate, tws::OrderStatus>(got);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.front().status, "PendingCancel");
    EXPECT_EQ(statuses.back().status, "Cancelled");
    for (auto& s : statuses) EXPECT_EQ(s.order_id, id);
    auto notices = only<tws::CancelUpdate, tws::ErrorNotice>(got);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 202);

    // An unknown order: the error notice only.
    auto unknown = client->cancel_order(424242);
    ASSERT_TRUE(unknown);
    auto r = unknown->recv_for(2s);
    ASSERT_EQ(r.status, RecvStatus::Message);
    auto* n = std::get_if<tws::ErrorNotice>(&*r.value);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->id, 424242);
    EXPECT_EQ(n->code, 10147);
    EXPECT_EQ(unknown->recv_for(300ms).status, RecvStatus::Empty);
}

TEST(TwsClient, PnlFieldsFollowTheServerVersion) {
    struct Case {
        int version;
        bool unrealized;
        bool realized;
    };
    for (Case c : {Case{128, false, false}, Case{134, true, false}, Case{135, true, true}, Case{176, true, true}}) {
        SCOPED_TRACE(c.version);
        FakeGateway gw({"--server-version", std::to_string(c.version), "--pnl-interval", "50"});
        auto client = connect_to(gw);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->server_version(), c.version);
        auto sub = client->subscribe_pnl("DU1234567");
        ASSERT_TRUE(sub) << sub.error().message;
        int n = 0;
        for (int k = 0; k < 2; ++k) {
            auto r = sub->recv_for(2s);
            ASSERT_EQ(r.status, RecvStatus::Message);
            auto* p = std::get_if<tws::PnL>(&*r.value);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(p->daily_pnl.has_value());
            EXPECT_EQ(p->unrealized_pnl.has_value(), c.unrealized);
            EXPECT_EQ(p->realized_pnl.has_value(), c.realized);
            ++n;
        }
        EXPECT_EQ(n, 2);
    }
    // An unknown account: the error notice ends the subscription.
    FakeGateway gw;
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto sub = client->subscribe_pnl("NOPE");
    ASSERT_TRUE(sub);
    RecvStatus last;
    auto got = read_until(
        *sub, [](const tws::PnlUpdate&) { return false; }, &last);
    EXPECT_EQ(last, RecvStatus::Disconnected);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<tws::ErrorNotice>(got[0]).code, 321);
}

TEST(TwsClient, PnlIsRefusedBelowItsServerVersion) {
    FakeGateway gw({"--server-version", "126"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto sub = client->subscribe_pnl("DU1234567");
    ASSERT_FALSE(sub);
    EXPECT_NE(sub.error().message.find("126"), std::string::npos);
}

TEST(TwsClient, SymbolSearchAndContractDetails) {
    FakeGateway gw;
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto search = client->request_matching_symbols("AA");
    ASSERT_TRUE(search);
    auto r = search->recv_for(2s);
    ASSERT_EQ(r.status, RecvStatus::Message);
    auto& samples = std::get<tws::SymbolSamples>(*r.value);
    ASSERT_EQ(samples.descriptions.size(), 2u);
    EXPECT_EQ(samples.descriptions[0].contract.symbol, "AAPL");
    EXPECT_EQ(samples.descriptions[0].contract.con_id, 265598);
    EXPECT_EQ(samples.descriptions[0].contract.description, "APPLE INC");
    EXPECT_EQ(samples.descriptions[1].contract.sec_type, "BOND");
    // one answer ends it
    EXPECT_EQ(search->recv_for(200ms).status, RecvStatus::Disconnected);

    auto details = client->request_contract_details(tws::stock_contract("AAPL"));
    ASSERT_TRUE(details);
    RecvStatus last;
    auto got = read_until(
        *details, [](const tws::ContractDataUpdate& u) { return std::holds_alternative<tws::ContractDataEnd>(u); },
        &last);
    ASSERT_EQ(last, RecvStatus::Message);
    auto d = only<tws::ContractDataUpdate, tws::ContractDetails>(got);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].long_name, "APPLE INC");
    EXPECT_EQ(d[0].min_tick, 0.01);
    EXPECT_EQ(d[0].contract.con_id, 265598);
    EXPECT_EQ(d[0].trading_hours_segments.size(), 3u);

    auto missing = client->request_contract_details(tws::stock_contract("ZZZZ"));
    ASSERT_TRUE(missing);
    auto m = read_until(
        *missing, [](const tws::ContractDataUpdate&) { return false; }, &last);
    EXPECT_EQ(last, RecvStatus::Disconnected);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(std::get<tws::ErrorNotice>(m[0]).code, 200);
}

TEST(TwsClient, ConnectFailuresCarryTheSocketLayersText) {
    // Nothing listening.
    {
        FakeGateway gw;
        std::string addr = gw.address();
        gw.stop();
        auto c = tws::Client::connect(addr, 1);
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().message.find("Connection refused"), std::string::npos) << c.error().message;
    }
    // The gateway closes right after the handshake bytes.
    {
        FakeGateway gw({"--mode", "refuse"});
        auto c = tws::Client::connect(gw.address(), 1);
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().message.find("fill whole buffer"), std::string::npos) << c.error().message;
    }
    // A client id already in use: TWS says why and closes.
    {
        FakeGateway gw;
        auto first = connect_to(gw, 5);
        ASSERT_TRUE(first);
        auto c = tws::Client::connect(gw.address(), 5);
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().message.find("fill whole buffer"), std::string::npos) << c.error().message;
        EXPECT_NE(c.error().message.find("326"), std::string::npos) << c.error().message;
    }
    // A gateway that never answers: the handshake bound.
    {
        FakeGateway gw({"--mode", "never-answer"});
        auto start = std::chrono::steady_clock::now();
        auto c = tws::Client::connect(gw.address(), 1, tws::ConnectOptions{300ms});
        ASSERT_FALSE(c);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_NE(c.error().message.find("timed out"), std::string::npos) << c.error().message;
    }
    // Not an address.
    EXPECT_FALSE(tws::Client::connect("", 1));
    EXPECT_FALSE(tws::Client::connect("127.0.0.1", 1));
}

TEST(TwsClient, ConnectionLossEndsEverySubscription) {
    FakeGateway gw({"--mode", "close-mid-snapshot"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto orders = client->subscribe_order_updates();
    auto pnl = client->subscribe_pnl("DU1234567");
    auto positions = client->request_positions();
    ASSERT_TRUE(orders && pnl && positions);
    RecvStatus last;
    auto got = read_until(
        *positions, [](const tws::PositionUpdate&) { return false; }, &last);
    EXPECT_EQ(last, RecvStatus::Disconnected);
    EXPECT_EQ((only<tws::PositionUpdate, tws::Position>(got).size()), 1u);
    read_until(
        *orders, [](const tws::OrderUpdate&) { return false; }, &last);
    EXPECT_EQ(last, RecvStatus::Disconnected);
    read_until(
        *pnl, [](const tws::PnlUpdate&) { return false; }, &last);
    EXPECT_EQ(last, RecvStatus::Disconnected);
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->request_positions());
    EXPECT_FALSE(client->place_order(1, tws::stock_contract("AAPL"), tws::Order{}));
}

// A text holding a NUL would re-frame the request at TWS: every request with
// one is refused before a byte is written (no cancel follows it either), and
// the connection goes on serving.
TEST(TwsClient, TextsHoldingANulAreNeverSent) {
    std::string rec = recording_path("tws_nul");
    std::remove(rec.c_str());
    FakeGateway gw({"--record", rec});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    const std::string nul("AA\0PL", 5);
    tws::Order order;
    order.action = "BUY";
    order.order_type = "MKT";
    order.total_quantity = 1;
    order.account = "DU1234567";
    tws::Order nul_account = order;
    nul_account.account = "DU1234567" + std::string(1, '\0') + "X";
    struct Case {
        const char* name;
        std::function<std::optional<tws::Error>()> request;
    };
    auto error_of = [](auto r) -> std::optional<tws::Error> {
        if (r) return std::nullopt;
        return r.error();
    };
    const Case cases[] = {
        {"order symbol", [&] { return error_of(client->place_order(1500, tws::stock_contract(nul), order)); }},
        {"order account",
         [&] { return error_of(client->place_order(1501, tws::stock_contract("AAPL"), nul_account)); }},
        {"search text", [&] { return error_of(client->request_matching_symbols(nul)); }},
        {"contract symbol", [&] { return error_of(client->request_contract_details(tws::stock_contract(nul))); }},
        {"P&L account", [&] { return error_of(client->subscribe_pnl(nul)); }},
        {"summary group", [&] { return error_of(client->subscribe_account_summary(nul, "NetLiquidation")); }},
    };
    for (const auto& c : cases) {
        auto error = c.request();
        ASSERT_TRUE(error) << c.name;
        EXPECT_NE(error->message.find("NUL"), std::string::npos) << c.name << ": " << error->message;
    }
    // The connection still answers, so everything sent before is on file.
    auto search = client->request_matching_symbols("AA");
    ASSERT_TRUE(search);
    ASSERT_EQ(search->recv_for(2s).status, RecvStatus::Message);
    for (auto& l : recorded_lines(rec)) {
        for (const char* id : {"3", "9", "62", "63", "92", "93"})
            EXPECT_EQ(l.find("\"fields\":[\"" + std::string(id) + "\","), std::string::npos) << l;
        EXPECT_EQ(l.find("\\u0000"), std::string::npos) << l;
    }
}

// The gateway behaves as a faulty or unusual TWS would; the client connects
// (or refuses to), takes a positions snapshot and an account summary, and
// reports what each of them came to.
TEST(TwsClient, PeerFaults) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* connect_error;  // a part of the connect's error; nullptr: it connects
        std::size_t positions;      // positions received before the snapshot ended
        bool positions_complete;    // the snapshot ended with its end marker
        int summary_warnings;       // warnings delivered to the account summary
        bool summary_complete;      // the account summary reached its end marker
        bool connected_after;
        const char* line;  // a diagnostic line written meanwhile, or nullptr
    };
    const Case cases[] = {
        {"as TWS answers", {}, nullptr, 4, true, 0, true, true, nullptr},
        {"an unreadable snapshot answer", {"--mode", "bad-position"}, nullptr, 1, false, 0, true, true, nullptr},
        {"a warning addressed to a request", {"--mode", "warn"}, nullptr, 4, true, 1, true, true, nullptr},
        {"a server too old",
         {"--server-version", "99"},
         "unsupported server version 99",
         0,
         false,
         0,
         false,
         false,
         nullptr},
        {"an oversized length prefix",
         {"--mode", "oversized-answer"},
         nullptr,
         0,
         false,
         0,
         false,
         false,
         "[ibkr] message length beyond the protocol's limit; closing the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vossmark_test::DiagCapture diag;
        FakeGateway gw(c.args);
        auto connected = tws::Client::connect(gw.address(), 7, tws::ConnectOptions{3s});
        if (c.connect_error) {
            ASSERT_FALSE(connected);
            EXPECT_NE(connected.error().message.find(c.connect_error), std::string::npos) << connected.error().message;
            continue;
        }
        ASSERT_TRUE(connected) << connected.error().message;
        auto& client = *connected;

        auto positions = client->request_positions();
        ASSERT_TRUE(positions);
        RecvStatus last;
        auto got = read_until(
            *positions, [](const tws::PositionUpdate& u) { return std::holds_alternative<tws::PositionEnd>(u); },
            &last);
        EXPECT_EQ((only<tws::PositionUpdate, tws::Position>(got).size()), c.positions);
        EXPECT_EQ(last == RecvStatus::Message, c.positions_complete);
        EXPECT_NE(last, RecvStatus::Empty) << "the snapshot neither ended nor completed";

        auto summary = client->subscribe_account_summary("All", "NetLiquidation");
        bool summary_complete = false;
        int warnings = 0;
        if (summary) {
            auto answers = read_until(
                *summary,
                [](const tws::AccountSummaryUpdate& u) { return std::holds_alternative<tws::AccountSummaryEnd>(u); },
                &last);
            summary_complete = last == RecvStatus::Message;
            for (auto& n : only<tws::AccountSummaryUpdate, tws::ErrorNotice>(answers)) {
                EXPECT_TRUE(tws::is_warning_code(n.code)) << n.code;
                ++warnings;
            }
            EXPECT_EQ((only<tws::AccountSummaryUpdate, tws::AccountSummaryItem>(answers).size()),
                      c.summary_complete ? 2u : 0u);
        }
        EXPECT_EQ(summary_complete, c.summary_complete);
        EXPECT_EQ(warnings, c.summary_warnings);
        EXPECT_EQ(client->is_connected(), c.connected_after);
        if (c.line) {
            EXPECT_EQ(diag.count(c.line), 1) << ::testing::PrintToString(diag.lines());
        }
    }
}

// An answer the decoder refuses for its message id still ends the positions
// snapshot when the id reads as 61 with blanks before it, a '+' or anything
// after its digits; an id that reads as no number leaves the snapshot to its
// end marker, without that answer.
TEST(TwsClient, AnUnreadableAnswerEndsTheSnapshotItsIdNames) {
    struct Case {
        const char* id;
        std::size_t positions;
        bool complete;
    };
    for (const auto& c : {Case{" 61", 1, false}, Case{"61x", 1, false}, Case{"+61", 1, false}, Case{"\t+61 ", 1, false},
                          Case{"x61", 3, true}, Case{"99999999999", 3, true}}) {
        SCOPED_TRACE(std::string("id \"") + c.id + "\"");
        FakeGateway gw({"--bad-position-id", c.id});
        auto client = connect_to(gw);
        ASSERT_TRUE(client);
        auto positions = client->request_positions();
        ASSERT_TRUE(positions);
        RecvStatus last;
        auto got = read_until(
            *positions, [](const tws::PositionUpdate& u) { return std::holds_alternative<tws::PositionEnd>(u); },
            &last);
        EXPECT_EQ((only<tws::PositionUpdate, tws::Position>(got).size()), c.positions);
        EXPECT_EQ(last == RecvStatus::Message, c.complete);
        EXPECT_NE(last, RecvStatus::Empty) << "the snapshot neither ended nor completed";
    }
}

// A notice that cannot be read, addressed to a request's id (here the
// account summary's), is no news of an order: the order streams hear nothing
// of it, and the request goes on to its end.
TEST(TwsClient, AnUnreadableNoticeAddressedToARequestNeverReachesTheOrderStreams) {
    vossmark_test::DiagCapture diag(true);
    FakeGateway gw({"--mode", "warn-unreadable"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto orders = client->subscribe_order_updates();
    auto summary = client->subscribe_account_summary("All", "NetLiquidation");
    ASSERT_TRUE(orders && summary);
    RecvStatus last;
    auto answers = read_until(
        *summary, [](const tws::AccountSummaryUpdate& u) { return std::holds_alternative<tws::AccountSummaryEnd>(u); },
        &last);
    EXPECT_EQ(last, RecvStatus::Message);
    EXPECT_EQ((only<tws::AccountSummaryUpdate, tws::AccountSummaryItem>(answers).size()), 2u);
    // The notice came before the answers, and was read and skipped.
    EXPECT_TRUE(diag.has_prefix("[ibkr] skipped a TWS message that could not be decoded: ERR_MSG"))
        << ::testing::PrintToString(diag.lines());
    const auto update = orders->try_recv();
    EXPECT_EQ(update.status, RecvStatus::Empty)
        << (update.value && std::holds_alternative<tws::UnreadOrderMessage>(*update.value)
                ? "an unread order message for id " +
                      std::to_string(std::get<tws::UnreadOrderMessage>(*update.value).order_id)
                : std::string("an order update"));
}

TEST(TwsClient, ReleasingTheLastHandleEndsSubscriptions) {
    FakeGateway gw;
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto orders = client->subscribe_order_updates();
    auto pnl = client->subscribe_pnl("DU1234567");
    ASSERT_TRUE(orders && pnl);
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        for (;;) {
            auto r = pnl->recv();
            if (r.status == RecvStatus::Disconnected) break;
        }
        ended = true;
    });
    std::this_thread::sleep_for(100ms);
    client.reset();
    reader.join();
    EXPECT_TRUE(ended);
    RecvStatus last;
    read_until(
        *orders, [](const tws::OrderUpdate&) { return false; }, &last);
    EXPECT_EQ(last, RecvStatus::Disconnected);
    orders->release();  // after the close: nothing to send, no crash
}

}  // namespace

namespace {

TEST(TwsClient, StalledSnapshotsLeaveTheBoundToTheReader) {
    FakeGateway gw({"--mode", "stall-snapshots"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto positions = client->request_positions();
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->recv_for(300ms).status, RecvStatus::Empty);
    EXPECT_EQ(positions->try_recv().status, RecvStatus::Empty);
    // A later snapshot waits behind the unanswered one instead of mixing answers.
    auto second = client->request_positions();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->recv_for(200ms).status, RecvStatus::Empty);
}

}  // namespace

namespace {

bool is_end(const tws::PositionUpdate& u) { return std::holds_alternative<tws::PositionEnd>(u); }
bool is_end(const tws::OpenOrdersUpdate& u) { return std::holds_alternative<tws::OpenOrderEnd>(u); }

// Ends the writing side of this process's connection to the gateway, as a
// broken way to TWS would: every later write fails at once, while TWS's
// answers still arrive.
void shut_writes_to(const FakeGateway& gw) {
    int shut = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) != gw.port()) continue;
        if (::shutdown(fd, SHUT_WR) == 0) ++shut;
    }
    ASSERT_EQ(shut, 1) << "connections to the gateway";
}

// How the request in flight, behind which a second subscriber waits, ends.
enum class FirstEnds { SubscriberGivesUp, Answered };

// A snapshot request is in flight and a second subscriber waits behind it
// when the way to TWS breaks (answers still arrive). The first request then
// ends, and the second one, sent in its place, cannot be sent: its
// subscriber learns that at once, and the request is not left in flight, so
// each later snapshot is sent (failing too) instead of queueing behind a
// request that TWS never got.
template <class T>
void check_unsent_snapshot(tws::TwsResult<tws::Subscription<T>> (tws::Client::*request)(), FirstEnds how) {
    // Snapshot requests are never answered, or answered once the client's
    // side of the connection ends; the gateway's side stays open.
    FakeGateway gw(how == FirstEnds::SubscriberGivesUp
                       ? std::vector<std::string>{"--mode", "stall-snapshots", "--half-open"}
                       : std::vector<std::string>{"--mode", "answer-at-end"});
    auto client = connect_to(gw);
    ASSERT_TRUE(client);
    auto first = (client.get()->*request)();
    auto second = (client.get()->*request)();
    ASSERT_TRUE(first && second);
    ASSERT_NO_FATAL_FAILURE(shut_writes_to(gw));

    if (how == FirstEnds::SubscriberGivesUp) {
        // Its release sends the second request there and then.
        first->release();
        EXPECT_EQ(second->try_recv().status, RecvStatus::Disconnected);
    } else {
        // The end marker of the first answer sends the second request.
        RecvStatus last;
        read_until(
            *first, [](const T& u) { return is_end(u); }, &last);
        ASSERT_EQ(last, RecvStatus::Message) << "the first request was not answered";
        EXPECT_EQ(second->recv_for(2s).status, RecvStatus::Disconnected);
    }

    for (int k = 0; k < 2; ++k) {
        auto later = (client.get()->*request)();
        ASSERT_FALSE(later) << "request " << k << " was queued behind one never sent";
        EXPECT_NE(later.error().message.find("failed to send to TWS"), std::string::npos) << later.error().message;
    }
    EXPECT_TRUE(client->is_connected());
}

TEST(TwsClient, SnapshotRequestsThatCannotBeSentAreNotLeftInFlight) {
    for (FirstEnds how : {FirstEnds::SubscriberGivesUp, FirstEnds::Answered}) {
        SCOPED_TRACE(how == FirstEnds::SubscriberGivesUp ? "the first subscriber gives up" : "the first is answered");
        {
            SCOPED_TRACE("positions");
            check_unsent_snapshot(&tws::Client::request_positions, how);
        }
        {
            SCOPED_TRACE("open orders");
            check_unsent_snapshot(&tws::Client::request_all_open_orders, how);
        }
    }
}

}  // namespace
