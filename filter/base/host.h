// The host's services as the filter uses them: request memory, headers, server variables, writes to
// the client, and the request's debug lines.
#pragma once

#include <cstdint>

#include "basalt.h"
#include "base/request.h"
#include "isapi/httpfilter.h"

// A debug line about a request; its arguments are not even evaluated when no sink receives it.
#define REQUEST_DEBUG(...)                          \
    do {                                            \
        if (DebugActive()) DebugPrint(__VA_ARGS__); \
    } while (0)

// The notifications the filter registers (0x44C0), and the ones it disables for a request that
// it leaves alone.
constexpr DWORD FILTER_NOTIFICATIONS = SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RAW_DATA |
                                       SF_NOTIFY_END_OF_REQUEST | SF_NOTIFY_SEND_RESPONSE;

// Asks the host to send no further notification of the current request.
void DisableNotifications(HTTP_FILTER_CONTEXT* pfc);

// Host memory for the current request (released by the host after END_OF_REQUEST); null when
// the host has none left.
uint8_t* AllocRequestMemory(HTTP_FILTER_CONTEXT* pfc, uint32_t size);

// Reads header `name` (ending in ':', or a request-line item) into buffer. Returns 1 when it
// exists and fits; otherwise buffer holds "" and 0 is returned. *needed, when given, receives the
// size the value needs when the host said the buffer was too small (it reported a size larger
// than the one offered), else 0: any other failure counts as an absent header, whatever the host
// left in the size.
int ReadHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers, const char* name,
               char* buffer, DWORD size, DWORD* needed);
// Reads header `name` whatever its length: into `local` when it fits, otherwise into request
// memory of the size the host asks for. *value receives the value, or null when the header is
// absent. Returns 0 when the header is there but no memory is left for its long value (*value is
// then null): the caller must not take it for absent.
int ReadWholeHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers,
                    const char* name, char* local, DWORD localSize, const char** value);
// Sets response header `name` to value ("" removes it).
void SetResponseHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers,
                       const char* name, const char* value);
// Reads a server variable into buffer; "" and 0 when it is absent or does not fit.
int ReadServerVariable(HTTP_FILTER_CONTEXT* pfc, const char* name, char* buffer, DWORD size);

// Writes bytes to the client with `sending` set, so that the nested SEND_RAW_DATA the host raises
// for them passes untouched. Returns 0 when the connection is gone.
int SendToClient(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const void* data,
                 uint32_t length);

// The request's identity in debug lines ("%.8X: "): the low 32 bits of the filter context's
// address.
inline unsigned RequestId(const HTTP_FILTER_CONTEXT* pfc) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pfc));
}
