// The HTTP filter interface between a web server (the host) and a filter library.
//
// This is the binary contract shared by tarvex.so, the w3svc web server and the in-process test
// host. The records keep the field order of the published filter interface (revision 4.0) so
// that a filter written against it needs no change. Plain C layout: no classes, no exceptions.
//
// Ownership, in short:
// - The host owns every HTTP_FILTER_CONTEXT and every notification record; the filter may read
//   and change their fields only during the call that hands them over.
// - Memory from AllocMem belongs to the host. The host releases it after END_OF_REQUEST of the
//   request that allocated it (or when the connection ends, whichever comes first). The filter
//   never frees it and keeps nothing from it across requests.
// - Texts (char*) passed into a callback are only read by the host unless stated otherwise, and
//   need to live only until the callback returns.
#ifndef TARVEX_PLATFORM_ISAPI_HTTPFILTER_H
#define TARVEX_PLATFORM_ISAPI_HTTPFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef uintptr_t ULONG_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Revision of this interface; GetFilterVersion reports it in dwFilterVersion.
#define HTTP_FILTER_REVISION 0x00040000u

// Size of HTTP_FILTER_VERSION.lpszFilterDesc: 256 characters and the terminator.
#define SF_MAX_FILTER_DESC_LEN (256 + 1)

// Notification flags (HTTP_FILTER_VERSION.dwFlags and the notificationType of HttpFilterProc).
#define SF_NOTIFY_SECURE_PORT 0x00000001u
#define SF_NOTIFY_NONSECURE_PORT 0x00000002u
#define SF_NOTIFY_READ_RAW_DATA 0x00008000u
#define SF_NOTIFY_PREPROC_HEADERS 0x00004000u
#define SF_NOTIFY_AUTHENTICATION 0x00002000u
#define SF_NOTIFY_URL_MAP 0x00001000u
#define SF_NOTIFY_ACCESS_DENIED 0x00000800u
#define SF_NOTIFY_SEND_RAW_DATA 0x00000400u
#define SF_NOTIFY_LOG 0x00000200u
#define SF_NOTIFY_END_OF_NET_SESSION 0x00000100u
#define SF_NOTIFY_END_OF_REQUEST 0x00000080u
#define SF_NOTIFY_SEND_RESPONSE 0x00000040u
#define SF_NOTIFY_AUTH_COMPLETE 0x04000000u

// Where the filter stands in the host's chain of filters (also in dwFlags).
#define SF_NOTIFY_ORDER_DEFAULT 0x00000000u
#define SF_NOTIFY_ORDER_LOW 0x00020000u
#define SF_NOTIFY_ORDER_MEDIUM 0x00040000u
#define SF_NOTIFY_ORDER_HIGH 0x00080000u
#define SF_NOTIFY_ORDER_MASK (SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_ORDER_MEDIUM | SF_NOTIFY_ORDER_LOW)

// Status codes returned by HttpFilterProc.
// FINISHED: the request is complete; the host closes the connection.
#define SF_STATUS_REQ_FINISHED 0x8000000u
// FINISHED_KEEP_CONN: the request is complete; the connection may serve another request.
#define SF_STATUS_REQ_FINISHED_KEEP_CONN 0x8000001u
// NEXT_NOTIFICATION: go on with the next filter and the host's own processing.
#define SF_STATUS_REQ_NEXT_NOTIFICATION 0x8000002u
// HANDLED_NOTIFICATION: the filter dealt with this notification; no later filter sees it.
#define SF_STATUS_REQ_HANDLED_NOTIFICATION 0x8000003u
// ERROR: the filter failed; the host ends the request and closes the connection.
#define SF_STATUS_REQ_ERROR 0x8000004u

// Requests of ServerSupportFunction. An int-sized enum.
typedef enum SF_REQ_TYPE {
    // data unused, ul1 = mask of SF_NOTIFY_* flags: none of these notifications reaches this
    // filter again for the current request. Returns TRUE.
    SF_REQ_DISABLE_NOTIFICATIONS = 8,
    SF_REQ_TYPE_FORCE_INT = 0x7FFFFFFF
} SF_REQ_TYPE;

// Filled by the filter in GetFilterVersion. Owned by the host; valid during that call only.
typedef struct HTTP_FILTER_VERSION {
    DWORD dwServerFilterVersion;                  // host's interface revision (in)
    DWORD dwFilterVersion;                        // filter's interface revision (out)
    char lpszFilterDesc[SF_MAX_FILTER_DESC_LEN];  // filter description, NUL-terminated (out)
    DWORD dwFlags;                                // SF_NOTIFY_* the filter wants (out)
} HTTP_FILTER_VERSION;

typedef struct HTTP_FILTER_CONTEXT HTTP_FILTER_CONTEXT;

// One per connection, owned by the host; it lives as long as the connection. The same record is
// handed to every notification of every request on that connection.
struct HTTP_FILTER_CONTEXT {
    DWORD cbSize;    // sizeof(HTTP_FILTER_CONTEXT)
    DWORD Revision;  // HTTP_FILTER_REVISION
    // Host's own connection record. Owned by the host, lives with the connection; the filter
    // never touches it.
    void* ServerContext;
    DWORD ulReserved;
    BOOL fIsSecurePort;  // TRUE on a TLS port
    // The filter's slot, null until the filter sets it. The host never dereferences it. The filter
    // stores AllocMem memory here, so what it points to lives at most until END_OF_REQUEST of the
    // request that stored it; a later request on the same connection overwrites it.
    void* pFilterContext;

    // Copies server variable `name` (owned by the caller) into `buffer` (owned by the caller,
    // *size bytes). On success returns TRUE and sets *size to the bytes written, terminator
    // included. Otherwise returns FALSE and sets *size to the size it needs when it exists but
    // does not fit, or to 0 when it does not exist.
    BOOL (*GetServerVariable)(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer, DWORD* size);
    // Adds `headers` (owned by the caller, one or more "Name: value\r\n" lines, copied before the
    // call returns) to the response headers of the current request.
    BOOL (*AddResponseHeaders)(HTTP_FILTER_CONTEXT* pfc, char* headers, DWORD reserved);
    // Sends *bytes bytes from `buffer` (owned by the caller, read before the call returns) to the
    // client. Later filters first see the bytes in a nested SEND_RAW_DATA notification, raised
    // before this call returns. On return *bytes holds the count taken. FALSE when the
    // connection is gone.
    BOOL (*WriteClient)(HTTP_FILTER_CONTEXT* pfc, void* buffer, DWORD* bytes, DWORD reserved);
    // Returns `size` bytes of host memory, or null when none is left. The host releases it after
    // END_OF_REQUEST of the request that allocated it; the filter never frees it.
    void* (*AllocMem)(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD reserved);
    // Asks the host for a service (SF_REQ_TYPE). `data` is owned by the caller.
    BOOL(*ServerSupportFunction)
    (HTTP_FILTER_CONTEXT* pfc, SF_REQ_TYPE request, void* data, ULONG_PTR ul1, ULONG_PTR ul2);
};

// PREPROC_HEADERS (request headers) and SEND_RESPONSE (response headers). Owned by the host and
// valid during the notification only. Header names end in ':' ("Accept-Encoding:"); the names
// "url", "method" and "version" (any case, no colon) are the items of the request line.
typedef struct HTTP_FILTER_PREPROC_HEADERS {
    // Copies the header's value (terminator included) into `buffer` (owned by the caller, *size
    // bytes). TRUE and *size = bytes written when it exists and fits; otherwise FALSE, with *size
    // set to the size it needs when it exists but does not fit, or to 0 when it does not exist.
    // When a name occurs more than once, the values are joined with ", " (RFC 9110, 5.3).
    BOOL (*GetHeader)(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer, DWORD* size);
    // Replaces the header's value, adding the header when absent; the value "" removes it. Both
    // texts are owned by the caller and copied before the call returns.
    BOOL (*SetHeader)(HTTP_FILTER_CONTEXT* pfc, char* name, char* value);
    // Adds a header line even when one of that name exists. Texts copied as for SetHeader.
    BOOL (*AddHeader)(HTTP_FILTER_CONTEXT* pfc, char* name, char* value);
    DWORD HttpStatus;  // SEND_RESPONSE only: the response's status code
    DWORD dwReserved;
} HTTP_FILTER_PREPROC_HEADERS;

typedef HTTP_FILTER_PREPROC_HEADERS HTTP_FILTER_SEND_RESPONSE;

// SEND_RAW_DATA: bytes about to go to the client (the first block of a response begins with its
// header block). The record is owned by the host and valid during the notification only.
typedef struct HTTP_FILTER_RAW_DATA {
    // The bytes. Initially host memory valid during the notification. The filter may point it at
    // memory of its own (AllocMem memory, so that it outlives the notification); the host sends
    // cbInData bytes from wherever it points when the notification returns.
    void* pvInData;
    DWORD cbInData;    // bytes to send; 0 sends nothing
    DWORD cbInBuffer;  // bytes available at pvInData
    DWORD dwReserved;
} HTTP_FILTER_RAW_DATA;

// The three exports of a filter library, with C linkage. A host that loads the library at run
// time finds them by these names and calls them through the pointer types below.
// GetFilterVersion: once, before any notification. HttpFilterProc: for every notification the
// filter registered, from many threads at once (one request's notifications one after another,
// apart from the nested SEND_RAW_DATA that WriteClient raises). TerminateFilter: once, after the
// last notification.
BOOL GetFilterVersion(HTTP_FILTER_VERSION* version);
DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, void* notification);
BOOL TerminateFilter(DWORD flags);

typedef BOOL (*PFN_GETFILTERVERSION)(HTTP_FILTER_VERSION* version);
typedef DWORD (*PFN_HTTPFILTERPROC)(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType,
                                    void* notification);
typedef BOOL (*PFN_TERMINATEFILTER)(DWORD flags);

#ifdef __cplusplus
}
#endif

#endif
