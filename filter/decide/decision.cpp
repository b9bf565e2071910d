// The verdict's questions, in the order they are asked, and the one place it is written down.
#include "decide/decision.h"

#include "code/encoder.h"

namespace {

struct ReasonRow {
    DeclineReason reason;
    const char* text;    // for the debug and activity logs
    const char* marker;  // statistics marker name after "Declined"
};

// One row per reason, in enum order.
constexpr ReasonRow kReasons[] = {
    {DECLINE_NONE, "Pass", ""},
    {DECLINE_DISABLED, "Disabled", "Disabled"},
    {DECLINE_NO_CODING, "No support", "NoSupport"},
    {DECLINE_HEAD, "Head", "Head"},
    {DECLINE_METHOD, "Non-GET", "NonGet"},
    {DECLINE_RANGE, "Byte Range", "Range"},
    {DECLINE_PROTOCOL, "Protocol", "Protocol"},
    {DECLINE_PROXY, "Proxy", "Proxy"},
    {DECLINE_INTERIM, "Interim response", "Interim"},
    {DECLINE_STATUS, "Unsupported return code", "Status"},
    {DECLINE_NOT_WHOLE, "No whole body", "NotWhole"},
    {DECLINE_RULES, "Rules", "Rules"},
    {DECLINE_PAGE, "Page control", "Page"},
    {DECLINE_TOO_SMALL, "File too small", "TooSmall"},
    {DECLINE_TOO_LARGE, "File too large", "TooLarge"},
    {DECLINE_NO_STREAMING, "Streamed off", "NoStreaming"},
    {DECLINE_NO_CHUNKED, "Chunked off", "NoChunked"},
    {DECLINE_TRANSFER_CODING, "Transfer coding", "TransferCoding"},
    {DECLINE_ENCODED, "Already encoded", "Encoded"},
    {DECLINE_NO_HEADER, "No response header", "NoHeader"},
    {DECLINE_HOLD_LIMIT, "Hold limit", "HoldLimit"},
    {DECLINE_HELD_TOO_LONG, "Held too long", "HeldTooLong"},
    {DECLINE_NO_MEMORY, "No memory", "NoMemory"},
    {DECLINE_CODING_FAILED, "Coding failed", "CodingFailed"},
};
static_assert(sizeof(kReasons) / sizeof(kReasons[0]) == DECLINE_COUNT, "one row per reason");

const ReasonRow* RowOf(int32_t reason) {
    if (reason < 0 || reason >= DECLINE_COUNT) return nullptr;
    return &kReasons[reason];
}

// The announced length as the filter keeps it (contentLength): clamped to 32 bits.
int64_t KeptLength(const ResponseFacts* facts) {
    if (!facts->lengthKnown) return 0;
    return facts->length < INT32_MIN   ? INT32_MIN
           : facts->length > INT32_MAX ? INT32_MAX
                                       : facts->length;
}

// The bounds of a whole body, and whether one without a length may go block by block.
DeclineReason JudgeLength(const ResponseFacts* facts) {
    if (!facts->whole) return DECLINE_NONE;
    if (facts->lengthKnown) {
        if (facts->minimum > 0 && facts->length < facts->minimum) return DECLINE_TOO_SMALL;
        if (facts->length > facts->maximum) return DECLINE_TOO_LARGE;
    }
    if (KeptLength(facts) <= 0 && !facts->supportStreamed) return DECLINE_NO_STREAMING;
    return DECLINE_NONE;
}

}  // namespace

const char* DeclineReasonText(int32_t reason) {
    const ReasonRow* row = RowOf(reason);
    return row ? row->text : "Unknown";
}

const char* DeclineMarkerName(int32_t reason) {
    const ReasonRow* row = RowOf(reason);
    return row ? row->marker : "";
}

DeclineReason JudgeRequest(const RequestFacts* facts) {
    if (!facts->enabled) return DECLINE_DISABLED;
    if (facts->coding == ENCODER_NONE) return DECLINE_NO_CODING;
    if (facts->head) return DECLINE_HEAD;
    if (!facts->get) return DECLINE_METHOD;
    if (facts->range) return DECLINE_RANGE;
    if (facts->http10) return DECLINE_PROTOCOL;
    if (facts->proxied) return DECLINE_PROXY;
    return DECLINE_NONE;
}

int RequestVaries(DeclineReason requestReason) {
    return requestReason != DECLINE_DISABLED && requestReason != DECLINE_METHOD;
}

DeclineReason JudgeStatus(uint32_t status) {
    if (status == 200 || status == 206 || status == 304) return DECLINE_NONE;
    return status == 100 ? DECLINE_INTERIM : DECLINE_STATUS;
}

DeclineReason JudgeResponse(const ResponseFacts* facts) {
    DeclineReason reason = facts->rulesAllow ? JudgeLength(facts) : DECLINE_RULES;
    // The page's word overrides the rules; a page that switches compression on for a response the
    // rules denied still has its length judged.
    if (facts->pageEnabled == 0) reason = DECLINE_PAGE;
    if (facts->pageEnabled == 1) reason = facts->rulesAllow ? DECLINE_NONE : JudgeLength(facts);
    if (reason != DECLINE_NONE) return reason;
    if (facts->whole && facts->chunked && !facts->supportChunked) return DECLINE_NO_CHUNKED;
    if (facts->whole && !facts->chunked && facts->otherTransfer) return DECLINE_TRANSFER_CODING;
    // Events are worth nothing late: an event stream is never held, whatever its framing.
    if (facts->whole && facts->eventStream && !facts->supportStreamed) return DECLINE_NO_STREAMING;
    if (facts->encoded) return DECLINE_ENCODED;
    return facts->whole ? DECLINE_NONE : DECLINE_NOT_WHOLE;
}

DeliveryMode ChooseDeliveryMode(const ResponseFacts* facts) {
    DeliveryMode mode = {KeptLength(facts) <= 0, 0};
    if (facts->chunked) mode = {0, 1};
    if (facts->eventStream) mode.streamed = 1;
    return mode;
}

void SetVerdict(Delivery* delivery, DeclineReason reason) {
    delivery->encode = reason == DECLINE_NONE;
    delivery->declined = reason;
}
