// How a response leaves the filter. Every header the filter adds, removes or rewrites is decided
// here, in two moments: while the host still holds the header block (SEND_RESPONSE: Vary, ETag,
// Accept-Ranges, Content-Type, and the framing the host must not apply), and when the filter
// sends the block it took over (Content-Encoding and the body's length or chunking). A response
// the filter took over ends in exactly one of three ways: SendFinalHeader with the coded body,
// GiveUpCoding with the body as the host made it, or CloseResponse.
#pragma once

#include "base/request.h"
#include "isapi/httpfilter.h"

// SEND_RESPONSE of a response that will be compressed. keepType: the type was too long to read
// and stays as the host set it.
void AnnounceCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                    HTTP_FILTER_SEND_RESPONSE* response, int keepType);
// SEND_RESPONSE of a response left alone that other clients could get compressed: caches are told
// that it varies with Accept-Encoding; weakTag: a 304 revalidating the compressed copy, whose
// weak tag it must carry.
void AnnounceVariants(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response, int weakTag);

// SEND_RESPONSE of a HEAD whose GET would be coded: the header block that GET would carry (coding,
// Vary, weak tag, no ranges), without the length, which only a coded body would tell.
void AnnounceHeadOfCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                          HTTP_FILTER_SEND_RESPONSE* response);

// Sends the header block the filter holds, once. coded: with "Content-Encoding:". length >= 0:
// the body that follows has this length. length < 0: a coded body ends with the connection, an
// uncoded one keeps the host's framing (chunks, its announced length, or the connection's end).
// Returns 0 when the block could not be written.
int SendFinalHeader(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, int coded, int64_t length);

// Gives up on compressing before any of the body went out, for reason (a late DeclineReason, which
// is recorded and reported): the deflate stream ends, the counters are lowered, and the header
// block goes out without the coding, followed by `held`. whole: held is the complete body with its
// chunk framing removed; otherwise the host's remaining blocks follow as it made them. Returns 0
// when the connection is gone.
int GiveUpCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const DataBuffer* held,
                 int whole, int32_t reason);

// The response cannot be completed: whatever the client has is not a whole response, so the host
// closes the connection. Marks the request failed, ends the stream, lowers the counters and
// returns SF_STATUS_REQ_ERROR.
DWORD CloseResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc);
