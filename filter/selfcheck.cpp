// Start-up self-check: the library file against the CRC-32 stamped into it after linking.
#include "selfcheck.h"

#include <dlfcn.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "basalt.h"
#include "notice.h"

namespace {

// The layout stamp_selfcheck.py looks for: 16 marker bytes, then "stamped" (1 once stamped) and
// the CRC-32 of the whole file computed with the crc field zero, both little-endian. volatile:
// the values must come from the loaded file, never from what the compiler saw.
struct SelfCheckStamp {
    char marker[16];
    uint32_t stamped;
    uint32_t crc;
};

__attribute__((used)) volatile SelfCheckStamp LibraryStamp = {
    {'\x7f', 'T', 'v', 'X', '-', 's', 'E', 'l', 'F', 'c', 'H', 'e', 'C', 'k', '\x01', '\xfe'},
    0,
    0};

// A library file larger than this is not ours.
constexpr long kLargestLibrary = 256L * 1024 * 1024;
constexpr int kReasonSize = 512;

std::atomic<int> Passed{1};

// Reads the whole file into tracked memory; *size receives its size.
uint8_t* ReadWholeFile(const char* path, int32_t* size) {
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    uint8_t* bytes = nullptr;
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length > 0 && length <= kLargestLibrary && fseek(file, 0, SEEK_SET) == 0) {
        bytes = static_cast<uint8_t*>(MEM_ALLOC(static_cast<int32_t>(length)));
        if (fread(bytes, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
            MEM_FREE(bytes, static_cast<int32_t>(length));
        }
    }
    fclose(file);
    *size = static_cast<int32_t>(length);
    return bytes;
}

}  // namespace

int CheckLibraryFile(const char* path, int* stamped, uint32_t* crc, char* reason, int reasonSize) {
    *stamped = 0;
    *crc = 0;
    char ownReason[kReasonSize];
    if (reason == nullptr || reasonSize < 1) {
        reason = ownReason;
        reasonSize = sizeof(ownReason);
    }
    reason[0] = '\0';
    int32_t size = 0;
    uint8_t* bytes = ReadWholeFile(path, &size);
    if (!bytes) {
        StrFormat(reason, reasonSize, "%s cannot be read", path);
        DebugPrint("Self-check: %s\n", reason);
        return 0;
    }
    char marker[sizeof(LibraryStamp.marker)];
    for (size_t i = 0; i < sizeof(marker); i++) marker[i] = LibraryStamp.marker[i];
    uint8_t* found = static_cast<uint8_t*>(memmem(bytes, size, marker, sizeof(marker)));
    int ok = 0;
    if (!found || size - (found - bytes) < static_cast<int32_t>(sizeof(SelfCheckStamp)) ||
        memmem(found + 1, size - (found + 1 - bytes), marker, sizeof(marker))) {
        StrFormat(reason, reasonSize, "%s has no single stamp record", path);
        DebugPrint("Self-check: %s\n", reason);
    } else {
        SelfCheckStamp stamp;
        memcpy(&stamp, found, sizeof(stamp));
        *stamped = stamp.stamped == 1;
        *crc = stamp.crc;
        if (*stamped) {
            memset(found + offsetof(SelfCheckStamp, crc), 0, sizeof(stamp.crc));
            uint32_t actual = static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(size)));
            ok = actual == stamp.crc;
            if (!ok) {
                StrFormat(reason, reasonSize, "%s is damaged (CRC %.8X, stamped %.8X)", path,
                          actual, stamp.crc);
                DebugPrint("Self-check: %s\n", reason);
            }
        } else {
            ok = 1;
        }
    }
    MEM_FREE(bytes, size);
    return ok;
}

int RunSelfCheck() {
    Dl_info info;
    int ok = 0;
    char reason[kReasonSize] = "";
    if (!dladdr(const_cast<SelfCheckStamp*>(&LibraryStamp), &info) || !info.dli_fname) {
        StrCopy(reason, "the library file cannot be found");
    } else if (LibraryStamp.stamped != 1) {
        // Code linked into another program: there is no stamp to compare with.
        DebugPrint("Self-check: %s not stamped\n", info.dli_fname);
        ok = 1;
    } else {
        int stamped = 0;
        uint32_t crc = 0;
        // The file must match its stamp, and that must be the very stamp of the loaded image.
        ok = CheckLibraryFile(info.dli_fname, &stamped, &crc, reason, sizeof(reason));
        if (ok && (!stamped || crc != LibraryStamp.crc)) {
            ok = 0;
            StrFormat(reason, sizeof(reason), "%s is not the file that was loaded", info.dli_fname);
        }
        if (ok) DebugPrint("Self-check: %s passed\n", info.dli_fname);
    }
    // An administrator must see why nothing is compressed.
    if (!ok) {
        ReportProblem(EVENT_ERROR, "Self-check failed: %s; every response passes untouched",
                      reason);
    }
    Passed.store(ok);
    return ok;
}

int SelfCheckPassed() {
    return Passed.load(std::memory_order_relaxed);
}
