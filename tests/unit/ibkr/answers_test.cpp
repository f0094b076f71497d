// The bounded read of a TWS request's answers that snapshots, look-ups and
// the cancel wait share: where it ends and what it hands on.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "ibkr/answers.hpp"
#include "ibkr/tws/client.hpp"
#include "model/channel.hpp"

namespace {

using namespace vossmark;
using namespace vossmark::ibkr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Update = tws::CancelUpdate;  // OrderStatus or ErrorNotice

struct Stream {
    Sender<Update> tx;
    tws::Subscription<Update> sub;
};

Stream stream_of(const std::vector<Update>& queued) {
    auto [tx, rx] = make_channel<Update>();
    for (const auto& u : queued) tx.send(u);
    return {std::move(tx), tws::Subscription<Update>(std::move(rx), nullptr)};
}

// Hands on each answer's status or notice code; a notice of code 1 refuses,
// status "Cancelled" completes, anything else keeps the read going.
struct Recorder {
    std::vector<std::string> seen;
    void operator()(const tws::OrderStatus& s, std::optional<AnswerEnd>& end) {
        seen.push_back(s.status);
        if (s.status == "Cancelled") end = AnswerEnd::Complete;
    }
    void operator()(const tws::ErrorNotice& n, std::optional<AnswerEnd>& end) {
        seen.push_back(std::to_string(n.code));
        if (n.code == 1) end = AnswerEnd::Refused;
    }
};

tws::OrderStatus status(const char* s) {
    tws::OrderStatus out;
    out.order_id = 7;
    out.status = s;
    return out;
}

tws::ErrorNotice notice(int code) {
    tws::ErrorNotice out;
    out.id = 7;
    out.code = code;
    out.message = "m";
    return out;
}

TEST(TwsAnswers, EndsAtTheAnswerThatEndsItAndLeavesTheRest) {
    struct Case {
        std::vector<Update> queued;
        AnswerEnd end;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {{status("PreSubmitted"), notice(399), status("Cancelled"), status("Filled")},
         AnswerEnd::Complete,
         {"PreSubmitted", "399", "Cancelled"}},
        {{notice(2104), notice(1), status("Cancelled")}, AnswerEnd::Refused, {"2104", "1"}},
    };
    for (const auto& c : cases) {
        auto s = stream_of(c.queued);
        Recorder rec;
        EXPECT_EQ(read_answers(s.sub, 5000ms, rec), c.end);
        EXPECT_EQ(rec.seen, c.seen);
        EXPECT_EQ(s.sub.try_recv().status, c.seen.size() < c.queued.size() ? RecvStatus::Message : RecvStatus::Empty);
    }
}

TEST(TwsAnswers, EndsWhenTheAnswersEndOrAtTheBound) {
    {
        // Every queued answer is taken before the end of the stream counts.
        auto s = stream_of({status("Submitted"), notice(399)});
        s.tx.release();
        Recorder rec;
        EXPECT_EQ(read_answers(s.sub, 5000ms, rec), AnswerEnd::Closed);
        EXPECT_EQ(rec.seen, (std::vector<std::string>{"Submitted", "399"}));
    }
    {
        // Answers that do not end it keep it waiting, but never past the bound.
        auto s = stream_of({status("Submitted")});
        Recorder rec;
        const auto t0 = Clock::now();
        EXPECT_EQ(read_answers(s.sub, 200ms, rec), AnswerEnd::TimedOut);
        const auto took = Clock::now() - t0;
        EXPECT_GE(took, 200ms);
        EXPECT_LT(took, 2000ms);
        EXPECT_EQ(rec.seen, (std::vector<std::string>{"Submitted"}));
    }
    {
        // An answer already queued when the bound has passed is still read.
        auto s = stream_of({status("Cancelled")});
        Recorder rec;
        EXPECT_EQ(read_answers(s.sub, 0ms, rec), AnswerEnd::Complete);
    }
}

}  // namespace
