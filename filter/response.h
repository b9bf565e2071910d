// SEND_RESPONSE: decides whether a response is compressed and chooses how its body travels
// (Queued, Chunked or Streamed); the header edits that follow from it are in finish.h.
#pragma once
#include "isapi/httpfilter.h"

// Always returns SF_STATUS_REQ_NEXT_NOTIFICATION.
DWORD OnSendResponse(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response);

// The parts of a URL that the rules test. Texts are cut to their buffers.
struct UrlParts {
    char fullUrl[1024];   // server name followed by the URL
    char path[320];       // URL without its query, up to and including its last '/'
    char fileName[320];   // text after that last '/'; empty without a slash
    char extension[320];  // text after the file name's last '.'; empty without a dot
};
void SplitUrl(const char* serverName, const char* url, UrlParts* parts);
