// Fuzzes the keyword data file parser with arbitrary bytes. Besides running
// clean under AddressSanitizer, every input must give entries whose lengths
// match their texts, that DataFileFind finds, that a clone repeats, and that
// read back unchanged after DataFileWrite.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basalt.h"

namespace {

char gPath[64];

void Require(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "datafile_fuzz: %s\n", what);
    abort();
}

bool SameEntry(const DataFileEntry* a, const DataFileEntry* b) {
    return a->quoted == b->quoted && strcmp(a->keyword, b->keyword) == 0 &&
           strcmp(a->value, b->value) == 0;
}

bool SameEntries(DataFile* a, DataFile* b) {
    DataFileEntry* x = nullptr;
    DataFileEntry* y = nullptr;
    int moreX = DataFileFirst(a, &x);
    int moreY = DataFileFirst(b, &y);
    while (moreX && moreY) {
        if (!SameEntry(x, y)) return false;
        moreX = DataFileNext(a, x, &x);
        moreY = DataFileNext(b, y, &y);
    }
    return moreX == moreY;
}

// Entries that use the reserved keywords as ordinary lines do not survive a
// write: comment entries are never written, and a section is written as
// "[name]", which holds no ']' and no quotes.
bool Writable(DataFile* df) {
    DataFileEntry* e = nullptr;
    for (int more = DataFileFirst(df, &e); more; more = DataFileNext(df, e, &e)) {
        if (strcmp(e->keyword, DATAFILE_COMMENT) == 0) return false;
        if (strcmp(e->keyword, DATAFILE_SECTION) == 0 &&
            (e->quoted || strchr(e->value, ']') != nullptr)) {
            return false;
        }
    }
    return true;
}

void CheckEntries(DataFile* df) {
    DataFileEntry* e = nullptr;
    int index = 0;
    for (int more = DataFileFirst(df, &e); more; more = DataFileNext(df, e, &e), ++index) {
        Require(static_cast<int>(strlen(e->keyword)) == e->keywordLength, "keyword length");
        Require(static_cast<int>(strlen(e->value)) == e->valueLength, "value length");
        Require(e->keyLength <= DATAFILE_KEY_LIMIT, "key length");
        DataFileEntry* found = nullptr;
        Require(DataFileFind(df, e->keyword, &found) == 1, "entry not found by its keyword");
        // The first entry with that keyword comes at or before this one.
        int foundIndex = 0;
        DataFileEntry* walk = nullptr;
        for (DataFileFirst(df, &walk); walk != found; DataFileNext(df, walk, &walk)) ++foundIndex;
        Require(foundIndex <= index, "lookup returned a later entry");
        Require(found->keyHash == e->keyHash && found->keyLength == e->keyLength, "key mismatch");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MemInit(MEM_NO_LIMIT, 0);
    // Memory-backed when possible: rewriting a file on a disk file system
    // costs milliseconds per run.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(gPath, sizeof(gPath), "%s/datafile-fuzz-%d.cfg", dir, static_cast<int>(getpid()));
    atexit([] { unlink(gPath); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(DATAFILE_MAX_FILE_SIZE)) return 0;
    DataFile* df = nullptr;
    DataFileCreate(&df);
    char* text = nullptr;
    DataFileAllocBuffer(df, &text, static_cast<int32_t>(size) + 1);
    if (size > 0) memcpy(text, data, size);
    Require(DataFileParse(df, text, static_cast<int>(size)) == 1, "parse result");
    CheckEntries(df);

    DataFile* copy = nullptr;
    DataFileCreate(&copy);
    DataFileClone(copy, df);
    Require(SameEntries(df, copy), "clone differs");

    if (Writable(df)) {
        Require(DataFileWriteAs(df, gPath) == 1, "write failed");
        Require(DataFileRead(copy, gPath) == 1, "read failed");
        Require(SameEntries(df, copy), "written file reads back differently");
    }
    DataFileDestroy(&copy);
    DataFileDestroy(&df);

    MemStats stats;
    MemGetStats(&stats);
    Require(stats.liveBytes == 0, "memory left behind");
    return 0;
}
