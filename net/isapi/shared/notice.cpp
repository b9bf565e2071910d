#include "notice.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {

char g_source[EVENT_SOURCE_SIZE];
char g_messageFile[EVENT_MESSAGE_FILE_SIZE];

}  // namespace

void SetNoticeSource(const char* productName, const char* messageFile) {
    BASALT_CHECK(productName);
    BASALT_CHECK(messageFile);
    StrCopyN(g_source, productName, sizeof(g_source));
    if (!StrCopyN(g_messageFile, messageFile, sizeof(g_messageFile))) g_messageFile[0] = '\0';
}

void ReportProblem(int type, const char* format, ...) {
    BASALT_CHECK(format);
    char text[EVENT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    DebugPrint("%s\n", text);
    // One write, so that the line is not split by other writers.
    dprintf(STDERR_FILENO, "%s%s%s\n", g_source, g_source[0] != '\0' ? ": " : "", text);
    if (g_source[0] == '\0' || g_messageFile[0] == '\0') return;
    // A source of its own for each report: reports are rare, and an EventLog
    // belongs to one thread.
    EventLog* log = nullptr;
    EventLogCreate(&log);
    EventLogSetSource(log, g_source);
    EventLogSetMessageFile(log, g_messageFile);
    if (!EventLogOpen(log) || !EventLogReport(log, type, "%s", text)) {
        DebugPrint("Unable to post the event [%s]\n", text);
    }
    EventLogDestroy(&log);
}
