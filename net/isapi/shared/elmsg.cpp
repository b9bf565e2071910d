// elmsg.so: the message module of the filter's event-log source. It holds the
// text of the one event the filter reports, whose whole text is its single
// insertion string (the notice formatted by the filter). The event log loads
// it to render records; see platform/eventlog.h.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) const char* EventMessageText(uint32_t eventId) {
    // Customer bit set, message number 1.
    return eventId == 0x20000001u ? "%1" : nullptr;
}
