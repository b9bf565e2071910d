// The host's services as the filter uses them.
#include "base/host.h"

void DisableNotifications(HTTP_FILTER_CONTEXT* pfc) {
    pfc->ServerSupportFunction(pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr, FILTER_NOTIFICATIONS, 0);
}

uint8_t* AllocRequestMemory(HTTP_FILTER_CONTEXT* pfc, uint32_t size) {
    return static_cast<uint8_t*>(pfc->AllocMem(pfc, size, 0));
}

// The interface passes texts as char*; the host only reads them.
static char* Text(const char* text) {
    return const_cast<char*>(text);
}

int ReadHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers, const char* name,
               char* buffer, DWORD size, DWORD* needed) {
    // In and out: the room offered, then the size the host reports.
    DWORD got = size;
    buffer[0] = 0;
    int ok = headers->GetHeader(pfc, Text(name), buffer, &got) ? 1 : 0;
    if (!ok) buffer[0] = 0;
    // Ends the text even if the host filled the whole buffer; size must be at least 1, or the
    // index wraps.
    buffer[size - 1] = 0;
    // With 1023 bytes offered, a failure reporting 3000 gives 3000; one reporting 1023 or less
    // gives 0.
    if (needed) *needed = !ok && got > size ? got : 0;
    return ok;
}

int ReadWholeHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers,
                    const char* name, char* local, DWORD localSize, const char** value) {
    *value = nullptr;
    // Tells the two failures apart: 0 means absent, anything else is the size for the second read.
    DWORD needed = 0;
    if (ReadHeader(pfc, headers, name, local, localSize, &needed)) {
        *value = local;
        return 1;
    }
    if (needed == 0) return 1;  // absent
    char* whole = reinterpret_cast<char*>(AllocRequestMemory(pfc, needed));
    // *value is still null here, so only the return value separates this from an absent header.
    if (!whole) return 0;
    // A header that went away between the two reads is absent.
    if (ReadHeader(pfc, headers, name, whole, needed, nullptr)) *value = whole;
    return 1;
}

void SetResponseHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers,
                       const char* name, const char* value) {
    headers->SetHeader(pfc, Text(name), Text(value));
}

int ReadServerVariable(HTTP_FILTER_CONTEXT* pfc, const char* name, char* buffer, DWORD size) {
    DWORD got = size;
    buffer[0] = 0;
    if (!pfc->GetServerVariable(pfc, Text(name), buffer, &got)) {
        buffer[0] = 0;
        return 0;
    }
    // A value that fills the buffer loses its last byte to the terminator.
    buffer[size - 1] = 0;
    return 1;
}

int SendToClient(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const void* data,
                 uint32_t length) {
    // Nothing to send counts as success, without calling the host.
    if (length == 0) return 1;
    DWORD bytes = length;
    // Set only around the call, because the nested notification arrives before WriteClient
    // returns.
    context->delivery.sending = 1;
    int ok = pfc->WriteClient(pfc, const_cast<void*>(data), &bytes, 0) ? 1 : 0;
    context->delivery.sending = 0;
    // The host writes back the count it sent, so a partial write is a failure too.
    return ok && bytes == length;
}
