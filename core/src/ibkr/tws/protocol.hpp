#pragma once
// The TWS API wire format as pure functions: framing, field splitting, the
// encoders of the requests this client sends and the decoders of the answers
// it reads. No sockets here; the client (client.cpp) moves the bytes.
//
// Wire format (protocol versions 100 and later): every message is a 4-byte
// big-endian length followed by that many bytes of NUL-terminated text
// fields. The client's first bytes are "API\0" followed by one framed text,
// the version range ("v100..176").

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ibkr/tws/wire_records.hpp"
#include "model/result.hpp"

namespace vossmark::ibkr::tws {

// ---------------------------------------------------------------- message ids

namespace in_msg {
inline constexpr int kTickPrice = 1;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccts = 15;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
}  // namespace in_msg

namespace out_msg {
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
}  // namespace out_msg

// ---------------------------------------------------------------- version gates

// The server versions from which a field or a request exists. Every decoder
// and encoder consults these, never a bare number.
namespace gate {
inline constexpr int kPositions = 67;       // REQ_POSITIONS, CANCEL_POSITIONS
inline constexpr int kAccountSummary = 67;  // REQ_ACCOUNT_SUMMARY
inline constexpr int kTradingClass = 68;
inline constexpr int kLinking = 70;               // START_API, order misc options
inline constexpr int kOptionalCapabilities = 72;  // START_API's capabilities field
inline constexpr int kOrderSolicited = 73;
inline constexpr int kPrimaryExchange = 75;
inline constexpr int kRandomizeSizeAndPrice = 76;
inline constexpr int kPeggedToBenchmark = 102;  // order conditions, adjusted order fields
inline constexpr int kModelsSupport = 103;      // model code in orders and executions
inline constexpr int kExtOperator = 105;
inline constexpr int kSoftDollarTier = 106;
inline constexpr int kMatchingSymbols = 108;   // REQ_MATCHING_SYMBOLS
inline constexpr int kMdSizeMultiplier = 110;  // CONTRACT_DATA (until kSizeRules)
inline constexpr int kCashQty = 111;
inline constexpr int kAggGroup = 121;
inline constexpr int kUnderlyingInfo = 122;
inline constexpr int kMarketRules = 126;
inline constexpr int kPnl = 127;             // REQ_PNL, CANCEL_PNL, PNL
inline constexpr int kUnrealizedPnl = 129;   // PNL's unrealized P&L
inline constexpr int kMarketCapPrice = 131;  // ORDER_STATUS without a version field
inline constexpr int kRealExpirationDate = 134;
inline constexpr int kRealizedPnl = 135;    // PNL's realized P&L
inline constexpr int kLastLiquidity = 136;  // EXECUTION_DATA without a version field
inline constexpr int kDecisionMaker = 138;
inline constexpr int kMifidExecution = 139;
inline constexpr int kAutoPriceForHedge = 141;
inline constexpr int kWhatIfExtFields = 142;
inline constexpr int kOrderContainer = 145;  // OPEN_ORDER / PLACE_ORDER without a version field
inline constexpr int kDPegOrders = 148;
inline constexpr int kPriceMgmtAlgo = 151;
inline constexpr int kStockType = 152;
inline constexpr int kEncodeMsgAscii7 = 153;  // \uXXXX escapes in error texts and long names
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kFractionalSizeSupport = 163;
inline constexpr int kSizeRules = 164;  // CONTRACT_DATA without a version field
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kManualOrderTime = 169;  // CANCEL_ORDER's manual cancel time
inline constexpr int kPegBestPegMidOffsets = 170;
inline constexpr int kBondIssuerId = 176;  // symbol samples' description, issuer id
}  // namespace gate

// ---------------------------------------------------------------- framing

// One framed message: 4-byte big-endian length, then each field followed by NUL.
std::string frame_fields(const std::vector<std::string>& fields);

// The framed bytes of a request, or why it cannot be sent: a text holding a
// NUL would end its field early and shift every later field of the request,
// so such a request is refused whole (the refusal shows the text escaped).
Result<std::string, std::string> frame_request(const std::vector<std::string>& fields);

// The protocol versions this client speaks (sent as "v100..176").
inline constexpr int kMinClientVersion = 100;
inline constexpr int kMaxClientVersion = 176;

// The client's opening bytes: "API\0" and the framed version range.
std::string handshake_bytes(int min_version = kMinClientVersion, int max_version = kMaxClientVersion);

// Largest payload accepted from the server.
inline constexpr std::uint32_t kMaxFrameLength = 0xFFFFFF;

// Takes complete frames (at most `max_frames`) from the front of `buffer`,
// appending their payloads to `out` and erasing them from the buffer. Returns
// false when a length prefix exceeds kMaxFrameLength (the stream cannot be
// trusted any more).
bool take_frames(std::string& buffer, std::vector<std::string>& out,
                 std::size_t max_frames = std::numeric_limits<std::size_t>::max());

// The NUL-terminated fields of one payload (a trailing part without a NUL is
// kept as a last field).
std::vector<std::string_view> split_fields(std::string_view payload);

// ---------------------------------------------------------------- field texts

// The protocol's unset sentinels.
inline constexpr int kUnsetInt = 2147483647;
inline constexpr long long kUnsetLong = 9223372036854775807LL;
inline constexpr double kUnsetDouble = 1.7976931348623157e308;

// Number texts as the protocol writes them: shortest round-trip form,
// integral values without a fraction ("100", "0.5", "150.25").
std::string number_text(double value);
// An optional number: the empty text when absent.
std::string optional_number_text(const std::optional<double>& value);

// ---------------------------------------------------------------- decoding

struct DecodeError {
    std::string message;
    bool operator==(const DecodeError&) const = default;
};

struct ServerInfo {  // the handshake answer: version and connection time
    int server_version = 0;
    std::string connection_time;
    bool operator==(const ServerInfo&) const = default;
};
struct ManagedAccounts {
    std::vector<std::string> accounts;
    bool operator==(const ManagedAccounts&) const = default;
};
struct NextValidId {
    int order_id = 0;
    bool operator==(const NextValidId&) const = default;
};
struct ExecutionDataEnd {
    int req_id = 0;
    bool operator==(const ExecutionDataEnd&) const = default;
};
// A message kind this client does not read; skipped by its length.
struct UnknownMessage {
    int msg_id = 0;
    bool operator==(const UnknownMessage&) const = default;
};

using Incoming =
    std::variant<UnknownMessage, ManagedAccounts, NextValidId, ErrorNotice, OrderStatus, OpenOrder, OpenOrderEnd,
                 ExecutionData, ExecutionDataEnd, CommissionReport, Position, PositionEnd, AccountSummaryItem,
                 AccountSummaryEnd, PnL, SymbolSamples, ContractDetails, ContractDataEnd>;

// Decodes the server's handshake answer (its first message).
Result<ServerInfo, DecodeError> decode_server_info(const std::vector<std::string_view>& fields);

// Decodes one message at the negotiated server version. A message with
// missing fields, a number field that is not a number, or fields left over
// fails with a DecodeError naming the message; only ERR_MSG, whose fields
// come first at every version, is read with fields past its own (newer
// servers append some), which it counts (ErrorNotice::unread_fields).
Result<Incoming, DecodeError> decode_message(const std::vector<std::string_view>& fields, int server_version);
// A message decode_message refused that is about an order: an ORDER_STATUS
// or an OPEN_ORDER, or an ERR_MSG addressed to an id other than -1 (a
// request's id or an order's). The id is read where the message's layout
// puts it at the server version: those fields come first, so what went wrong
// further on cannot have moved it. `why` is the decoder's reason, with an
// ERR_MSG's code when it can be read. None for other messages and when the
// id field is not a number.
std::optional<UnreadOrderMessage> unread_order_message(const std::vector<std::string_view>& fields, int server_version,
                                                       const DecodeError& error);
// The same over a raw payload (split_fields + decode_message).
Result<Incoming, DecodeError> decode_payload(std::string_view payload, int server_version);

// Reads "\uXXXX" escapes (servers of version 153 and later escape non-ASCII
// characters of error texts and long names) into UTF-8.
std::string unescape_unicode(std::string_view text);

// ---------------------------------------------------------------- encoding

using Fields = std::vector<std::string>;

Fields encode_start_api(int server_version, int client_id, const std::string& optional_capabilities = "");
Fields encode_req_managed_accts();
Fields encode_req_account_summary(int req_id, const std::string& group, const std::string& tags);
Fields encode_cancel_account_summary(int req_id);
Fields encode_req_positions();
Fields encode_cancel_positions();
Fields encode_req_all_open_orders();
Fields encode_place_order(int server_version, int order_id, const Contract& contract, const Order& order);
Fields encode_cancel_order(int server_version, int order_id, const std::string& manual_cancel_time);
Fields encode_req_pnl(int req_id, const std::string& account, const std::string& model_code);
Fields encode_cancel_pnl(int req_id);
Fields encode_req_matching_symbols(int req_id, const std::string& pattern);
Fields encode_req_contract_data(int server_version, int req_id, const Contract& contract);

// The refusal text of a request that the server is too old for, or "" when
// the request may be sent. `what` names the request ("positions", ...).
std::string version_refusal(int server_version, int needed, const char* what);

}  // namespace vossmark::ibkr::tws
