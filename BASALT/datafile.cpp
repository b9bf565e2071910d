#include "datafile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "file.h"
#include "memory.h"
#include "pool.h"
#include "str.h"

namespace {

constexpr char SEPARATOR = ':';
constexpr char ESCAPE = '\\';
constexpr char COMMENT = '#';
constexpr char SECTION_OPEN = '[';
constexpr char SECTION_CLOSE = ']';
constexpr char QUOTE = '"';

constexpr int ENTRY_GROW_COUNT = 100;
// A file rewritten in place is locked while it is written; a reader waits this long for it.
constexpr int LOCK_ATTEMPTS = 200;
constexpr int LOCK_RETRY_MS = 10;

// Header in front of every text block the DataFile owns.
struct TextBuffer {
    TextBuffer* next;
    int32_t size;  // bytes after the header
    int32_t reserved;
};

}  // namespace

struct DataFile {
    char path[DATAFILE_PATH_SIZE];
    DataFileEntry* first;
    DataFileEntry* last;  // the insertion point: new entries follow it
    TextBuffer* buffers;
    Pool* entries;
};

namespace {

// ---- keywords ------------------------------------------------------------

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The keyword without its blanks, cut to DATAFILE_KEY_LIMIT characters.
int StripKey(const char* keyword, char stripped[DATAFILE_KEY_LIMIT + 1]) {
    int length = 0;
    for (const char* p = keyword; *p != '\0' && length < DATAFILE_KEY_LIMIT; ++p) {
        if (!IsBlank(*p)) stripped[length++] = *p;
    }
    stripped[length] = '\0';
    return length;
}

bool SameKey(const DataFileEntry* entry, uint32_t hash, int length, const char* stripped) {
    if (entry->keyHash != hash || entry->keyLength != length) return false;
    char other[DATAFILE_KEY_LIMIT + 1];
    StripKey(entry->keyword, other);
    return StrEqualNoCase(other, stripped) != 0;
}

// ---- parsing ---------------------------------------------------------------

// Bytes are compared as signed characters, so 0x80 to 0xFF rank as control
// characters below the blank, as do the terminator and the line ends.
bool IsControl(char c) {
    return static_cast<signed char>(c) < ' ';
}

// The character at p as the line syntax sees it: a TAB is a blank and is
// stored as one. Quoted values are read raw, so they keep their TABs.
char At(char* p) {
    if (*p == '\t') *p = ' ';
    return *p;
}

// A comment runs to the end of its line; bytes above 0x7F inside it do not
// end it, so a commented-out line can never come alive through an accented
// letter.
char* SkipComment(char* p, const char* end) {
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// p is at '['. The name runs to the first ']' or to the end of the line;
// whatever follows ']' is read as a new line.
char* ParseSection(DataFile* df, char* p, const char* end) {
    char* name = p + 1;
    char* q = name;
    while (q < end && *q != SECTION_CLOSE && !IsControl(At(q))) ++q;
    bool closed = q < end && *q == SECTION_CLOSE;
    *q = '\0';
    DataFileAdd(df, DATAFILE_SECTION, name, 0);
    return closed ? q + 1 : q;
}

// The value after the separator; v is at its first character (not a blank,
// not a line end, before end).
char* ParseValue(DataFile* df, const char* keyword, char* v, const char* end) {
    if (*v == QUOTE) {
        // Runs to the next unescaped quote, across line ends if need be; the
        // escape character is dropped and the character after it is kept.
        char* r = v + 1;
        char* w = r;
        while (r < end && *r != QUOTE) {
            if (*r == ESCAPE && ++r >= end) break;
            *w++ = *r++;
        }
        *w = '\0';
        DataFileAdd(df, keyword, v + 1, 1);
        return r < end ? r + 1 : r;
    }
    char* r = v;
    while (r < end && !IsControl(At(r)) && *r != COMMENT) ++r;
    char stop = r < end ? *r : '\0';
    char* valueEnd = r;
    while (valueEnd > v && valueEnd[-1] == ' ') --valueEnd;
    *valueEnd = '\0';
    DataFileAdd(df, keyword, v, 0);
    return stop == COMMENT ? SkipComment(r + 1, end) : r;
}

// p is at the first character of a keyword line.
char* ParseKeywordLine(DataFile* df, char* p, const char* end) {
    char* keyword = p;
    char* keyEnd = nullptr;  // set by the closing quote of a quoted keyword
    bool inQuote = false;
    char* q = p;
    for (;;) {
        // A line end (or the end of the text) before the separator: the line
        // is ignored.
        if (q >= end || IsControl(At(q))) return q;
        char c = *q;
        if (inQuote) {
            if (c == ESCAPE) {
                ++q;
                if (q >= end || IsControl(At(q))) return q;
            } else if (c == QUOTE) {
                keyEnd = q;
                inQuote = false;
            }
        } else if (c == SEPARATOR) {
            break;
        } else if (c == QUOTE) {
            inQuote = true;
            keyword = q + 1;
            keyEnd = nullptr;
        }
        ++q;
    }
    if (keyEnd == nullptr) {
        keyEnd = q;
        while (keyEnd > keyword && keyEnd[-1] == ' ') --keyEnd;
    }
    *keyEnd = '\0';

    char* v = q + 1;
    while (v < end && At(v) == ' ') ++v;
    if (v >= end) return v;  // the text ends right after the separator
    if (IsControl(*v)) {
        *v = '\0';
        DataFileAdd(df, keyword, v, 0);
        return v + 1;
    }
    return ParseValue(df, keyword, v, end);
}

bool OwnsText(const DataFile* df, const char* text, int length) {
    for (const TextBuffer* b = df->buffers; b != nullptr; b = b->next) {
        const char* data = reinterpret_cast<const char*>(b + 1);
        if (text >= data && text < data + b->size && length < data + b->size - text) return true;
    }
    return false;
}

// ---- writing -------------------------------------------------------------

// A keyword that would not read back unchanged when written bare is written
// between quotes, where the separator and leading or trailing blanks are
// ordinary characters.
bool KeywordNeedsQuotes(const char* keyword, int length) {
    if (length == 0) return false;
    char first = keyword[0];
    if (first == ' ' || first == COMMENT || first == SECTION_OPEN || keyword[length - 1] == ' ') {
        return true;
    }
    for (int i = 0; i < length; ++i) {
        if (keyword[i] == SEPARATOR || keyword[i] == QUOTE) return true;
    }
    return false;
}

int64_t LineRoom(const DataFileEntry* entry) {
    return static_cast<int64_t>(entry->keywordLength) +
           2 * static_cast<int64_t>(entry->valueLength) + 8;
}

// Forms the line of one entry, CR LF included, in line; returns its length.
int FormatLine(const DataFileEntry* entry, char* line) {
    char* w = line;
    if (StrEqual(entry->keyword, DATAFILE_SECTION)) {
        *w++ = SECTION_OPEN;
        memcpy(w, entry->value, entry->valueLength);
        w += entry->valueLength;
        *w++ = SECTION_CLOSE;
    } else {
        bool quoteKey = KeywordNeedsQuotes(entry->keyword, entry->keywordLength);
        if (quoteKey) *w++ = QUOTE;
        memcpy(w, entry->keyword, entry->keywordLength);
        w += entry->keywordLength;
        if (quoteKey) *w++ = QUOTE;
        *w++ = SEPARATOR;
        if (entry->quoted) {
            *w++ = QUOTE;
            for (int i = 0; i < entry->valueLength; ++i) {
                char c = entry->value[i];
                if (c == QUOTE || c == ESCAPE) *w++ = ESCAPE;
                *w++ = c;
            }
            *w++ = QUOTE;
        } else {
            memcpy(w, entry->value, entry->valueLength);
            w += entry->valueLength;
        }
    }
    *w++ = '\r';
    *w++ = '\n';
    return static_cast<int>(w - line);
}

// ---- replacing a file ----------------------------------------------------

// The file a write replaces: the path itself, or the file a symbolic link
// names (the link stays). 0 with errno for a directory or a read-only file,
// which a write must not replace.
int ReplaceTarget(const char* path, char target[PATH_MAX]) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, target) != nullptr) {
        path = target;
    } else if (!StrCopyN(target, path, PATH_MAX)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    if (stat(target, &st) != 0) return 1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return 0;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return 0;
    }
    return 1;
}

// The process's file creation mask (read without changing it, as umask(2)
// cannot); 022 when the kernel does not tell.
mode_t CreationMask() {
    FILE* status = fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (status == nullptr) return mask;
    char line[128];
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    fclose(status);
    return static_cast<mode_t>(mask);
}

// A new file beside target (named target.XXXXXX in temporary) with the
// permissions and owner of the file it will replace, or those a new file
// would get. NULL with errno when it cannot be made.
FILE* OpenTemporary(const char* target, char temporary[PATH_MAX]) {
    if (StrFormat(temporary, PATH_MAX, "%s.XXXXXX", target) < 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (strchr(target, '/') != nullptr) CreateDirectoryPath(target, 1, 0);
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (stat(target, &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
            fchown(fd, st.st_uid, st.st_gid) != 0) {
            DebugPrint("Unable to keep the owner of [%s] (%d)\n", target, errno);
        }
    } else {
        fchmod(fd, 0666 & ~CreationMask());
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        unlink(temporary);
        errno = error;
    }
    return file;
}

// Makes a rename in the directory of path last through a crash.
void SyncDirectory(const char* path) {
    char directory[PATH_MAX];
    StrCopyN(directory, path, PATH_MAX);
    char* slash = strrchr(directory, '/');
    if (slash == nullptr) {
        StrCopy(directory, ".");
    } else {
        slash[slash == directory ? 1 : 0] = '\0';
    }
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Takes the lock of an open file (LOCK_SH or LOCK_EX), waiting for a holder about two seconds.
// 0 with errno when it stays taken.
int LockFile(int fd, int operation) {
    for (int attempt = 1;; ++attempt) {
        if (flock(fd, operation | LOCK_NB) == 0) return 1;
        if ((errno != EWOULDBLOCK && errno != EINTR) || attempt == LOCK_ATTEMPTS) return 0;
        usleep(LOCK_RETRY_MS * 1000);
    }
}

// Writes all of text to fd from its start; 0 with errno when it cannot.
int WriteAllAt(int fd, const char* text, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t wrote = pwrite(fd, text + done, length - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return 0;
        }
        done += static_cast<size_t>(wrote);
    }
    return 1;
}

// Replaces the contents of the existing file target by text where its directory takes no new
// file. The file is locked while it changes, and readers (DataFileRead) take the lock too, so no
// reader meets it half-written. Its room is reserved first: a full disk fails before a byte of
// the old contents changes. 0 with errno when it cannot be written.
int RewriteInPlace(const char* target, const char* text, size_t length) {
    int fd = open(target, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    int done = LockFile(fd, LOCK_EX);
    if (done) {
        int reserved = posix_fallocate(fd, 0, static_cast<off_t>(length));
        // Only a lack of room stops the write; a file system that cannot reserve still writes.
        if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG || reserved == EIO) {
            errno = reserved;
            done = 0;
        }
    }
    done = done && WriteAllAt(fd, text, length) && ftruncate(fd, static_cast<off_t>(length)) == 0 &&
           fsync(fd) == 0;
    int error = errno;
    close(fd);  // also gives back the lock
    errno = error;
    return done;
}

// Every entry's line, in order, in one buffer of the DataFile's memory (the caller frees it
// with MEM_FREE and *size).
char* FormatEntries(const DataFile* df, int32_t* size, size_t* length) {
    int64_t room = 1;
    for (const DataFileEntry* e = df->first; e != nullptr; e = e->next) room += LineRoom(e);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(room <= INT32_MAX - 1024, "Entries too large to write (%lld)\n",
                static_cast<long long>(room));
    *size = static_cast<int32_t>(room);
    char* text = static_cast<char*>(MEM_ALLOC(*size));
    char* w = text;
    for (const DataFileEntry* e = df->first; e != nullptr; e = e->next) {
        if (!StrEqual(e->keyword, DATAFILE_COMMENT)) w += FormatLine(e, w);
    }
    *length = static_cast<size_t>(w - text);
    return text;
}

}  // namespace

// ---- object --------------------------------------------------------------

int DataFileCreate(DataFile** df) {
    BASALT_CHECK(df);
    DataFile* d = static_cast<DataFile*>(MEM_ALLOC(sizeof(DataFile)));
    PoolCreate(&d->entries, __FILE__, __LINE__);
    PoolSetMemberSize(d->entries, sizeof(DataFileEntry));
    PoolSetGrowCount(d->entries, ENTRY_GROW_COUNT);
    *df = d;
    return 1;
}

void DataFileDestroy(DataFile** df) {
    BASALT_CHECK(df);
    BASALT_CHECK(*df);
    DataFileClear(*df);
    PoolDestroy(&(*df)->entries);
    MEM_FREE(*df, sizeof(DataFile));
}

int DataFileSetMultiple(DataFile* df, int multiple) {
    BASALT_CHECK(df);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(multiple == 1, "Unsupported keyword setting (%d)\n", multiple);
    return 1;
}

int DataFileSetOrder(DataFile* df, int order) {
    BASALT_CHECK(df);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(order == 2, "Unsupported insertion order (%d)\n", order);
    return 1;
}

int DataFileClear(DataFile* df) {
    BASALT_CHECK(df);
    PoolReset(df->entries);
    df->first = nullptr;
    df->last = nullptr;
    while (df->buffers != nullptr) {
        TextBuffer* buffer = df->buffers;
        df->buffers = buffer->next;
        MEM_FREE(buffer, static_cast<int32_t>(sizeof(TextBuffer)) + buffer->size);
    }
    return 1;
}

int DataFileAllocBuffer(DataFile* df, char** buffer, int32_t size) {
    BASALT_CHECK(df);
    BASALT_CHECK(buffer);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(size >= 1 && size <= INT32_MAX - 64, "Invalid buffer size (%d)\n", size);
    TextBuffer* block =
        static_cast<TextBuffer*>(MEM_ALLOC(static_cast<int32_t>(sizeof(TextBuffer)) + size));
    block->size = size;
    block->next = df->buffers;
    df->buffers = block;
    *buffer = reinterpret_cast<char*>(block + 1);
    return 1;
}

// ---- files ---------------------------------------------------------------

int DataFileSetPath(DataFile* df, const char* path) {
    BASALT_CHECK(df);
    BASALT_CHECK(path);
    if (StrCopyN(df->path, path, DATAFILE_PATH_SIZE)) return 1;
    DebugPrint("File name too long [%s]\n", path);
    df->path[0] = '\0';
    return 0;
}

int DataFileRead(DataFile* df, const char* path) {
    BASALT_CHECK(df);
    BASALT_CHECK(path);
    DataFileClear(df);
    if (!DataFileSetPath(df, path)) return 0;
    FILE* file = nullptr;
    if (!OpenFileRetry(&file, df->path, "rb+")) return 0;
    // A file being rewritten in place is locked until it is whole again.
    if (!LockFile(fileno(file), LOCK_SH)) {
        DebugPrint("File stays locked [%s]\n", df->path);
        fclose(file);
        return 0;
    }

    struct stat st;
    int64_t length = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    if (length > DATAFILE_MAX_FILE_SIZE) {
        DebugPrint("File too large (%lld) [%s]\n", static_cast<long long>(length), df->path);
        fclose(file);
        return 0;
    }
    char* text = nullptr;
    DataFileAllocBuffer(df, &text, static_cast<int32_t>(length) + 1);
    size_t got = length > 0 ? fread(text, 1, static_cast<size_t>(length), file) : 0;
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        DataFileClear(df);
        return 0;
    }
    return DataFileParse(df, text, static_cast<int>(got));
}

int DataFileParse(DataFile* df, char* text, int length) {
    BASALT_CHECK(df);
    BASALT_CHECK(text);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(length >= 0 && OwnsText(df, text, length),
                "Text is not held by the data file (%d)\n", length);
    text[length] = '\0';
    const char* end = text + strnlen(text, static_cast<size_t>(length));
    char* p = text;
    for (;;) {
        while (p < end && (At(p) == ' ' || IsControl(*p))) ++p;
        if (p >= end) return 1;
        if (*p == COMMENT) {
            p = SkipComment(p, end);
        } else if (*p == SECTION_OPEN) {
            p = ParseSection(df, p, end);
        } else {
            p = ParseKeywordLine(df, p, end);
        }
    }
}

int DataFileWrite(DataFile* df) {
    BASALT_CHECK(df);
    if (df->path[0] == '\0') {
        DebugPrint("No filename specified!\n");
        errno = ENOENT;
        return 0;
    }
    char target[PATH_MAX];
    if (!ReplaceTarget(df->path, target)) {
        int error = errno;
        DebugPrint("Unable to write [%s] (%d)\n", df->path, error);
        errno = error;
        return 0;
    }
    int32_t size = 0;
    size_t length = 0;
    char* text = FormatEntries(df, &size, &length);
    // The entries go to a new file beside the old one, which then takes its place in one step:
    // a reader, a crash or a full disk never meets an empty or half-written file, and a failed
    // write leaves the old one.
    char temporary[PATH_MAX];
    FILE* file = OpenTemporary(target, temporary);
    int written = 0;
    if (file != nullptr) {
        written = fwrite(text, 1, length, file) == length;
        if (fflush(file) != 0 || fsync(fileno(file)) != 0) written = 0;
        if (fclose(file) != 0) written = 0;
        if (written && rename(temporary, target) != 0) written = 0;
        int error = errno;
        if (!written) unlink(temporary);
        if (written) SyncDirectory(target);
        errno = error;
    }
    // A directory that takes no new file (or a file that cannot be renamed over) may still
    // hold a file that can be written: then that file is rewritten in place.
    struct stat st;
    if (!written && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EBUSY) &&
        stat(target, &st) == 0 && S_ISREG(st.st_mode)) {
        DebugPrint("No new file beside [%s] (%d); writing it in place\n", target, errno);
        written = RewriteInPlace(target, text, length);
    }
    int error = errno;
    MEM_FREE(text, size);
    if (!written) {
        DebugPrint("Unable to write [%s] (%d); the file is left as it was\n", df->path, error);
    }
    errno = error;
    return written;
}

int DataFileWriteAs(DataFile* df, const char* path) {
    BASALT_CHECK(df);
    BASALT_CHECK(path);
    if (!DataFileSetPath(df, path)) return 0;
    return DataFileWrite(df);
}

// ---- entries -------------------------------------------------------------

int DataFileAdd(DataFile* df, const char* keyword, const char* value, int quoted) {
    BASALT_CHECK(df);
    BASALT_CHECK(keyword);
    BASALT_CHECK(value);
    DataFileEntry* entry =
        static_cast<DataFileEntry*>(POOL_ALLOC(df->entries, sizeof(DataFileEntry)));
    char stripped[DATAFILE_KEY_LIMIT + 1];
    entry->quoted = quoted;
    entry->keyword = keyword;
    entry->keywordLength = StrLength(keyword);
    entry->keyLength = StripKey(keyword, stripped);
    QuickCrc(stripped, 0, &entry->keyHash);
    entry->value = value;
    entry->valueLength = StrLength(value);
    entry->next = nullptr;
    if (df->last == nullptr) {
        df->first = entry;
    } else {
        df->last->next = entry;
    }
    df->last = entry;
    return 1;
}

int DataFileAddCopy(DataFile* df, const char* keyword, const char* value, int quoted) {
    BASALT_CHECK(df);
    BASALT_CHECK(keyword);
    BASALT_CHECK(value);
    int keywordSize = StrLength(keyword) + 1;
    int valueSize = StrLength(value) + 1;
    char* keywordCopy = nullptr;
    char* valueCopy = nullptr;
    DataFileAllocBuffer(df, &keywordCopy, keywordSize);
    DataFileAllocBuffer(df, &valueCopy, valueSize);
    memcpy(keywordCopy, keyword, keywordSize);
    memcpy(valueCopy, value, valueSize);
    return DataFileAdd(df, keywordCopy, valueCopy, quoted);
}

int DataFileFind(DataFile* df, const char* keyword, DataFileEntry** entry) {
    BASALT_CHECK(df);
    BASALT_CHECK(keyword);
    BASALT_CHECK(entry);
    char stripped[DATAFILE_KEY_LIMIT + 1];
    int length = StripKey(keyword, stripped);
    uint32_t hash = 0;
    QuickCrc(stripped, 0, &hash);
    for (DataFileEntry* e = df->first; e != nullptr; e = e->next) {
        if (SameKey(e, hash, length, stripped)) {
            *entry = e;
            return 1;
        }
    }
    *entry = nullptr;
    return 0;
}

int DataFileFirst(DataFile* df, DataFileEntry** entry) {
    BASALT_CHECK(df);
    BASALT_CHECK(entry);
    *entry = df->first;
    return *entry != nullptr ? 1 : 0;
}

int DataFileNext(DataFile* df, DataFileEntry* entry, DataFileEntry** next) {
    BASALT_CHECK(df);
    BASALT_CHECK(entry);
    BASALT_CHECK(next);
    *next = entry->next;
    return *next != nullptr ? 1 : 0;
}

int DataFileGetEntry(DataFile* df, DataFileEntry* entry, const char** keyword, const char** value) {
    BASALT_CHECK(df);
    BASALT_CHECK(entry);
    BASALT_CHECK(keyword);
    BASALT_CHECK(value);
    *keyword = entry->keyword;
    *value = entry->value;
    return 1;
}

int DataFileRemove(DataFile* df, DataFileEntry* entry) {
    BASALT_CHECK(df);
    BASALT_CHECK(entry);
    DataFileEntry* previous = nullptr;
    for (DataFileEntry* e = df->first; e != nullptr; previous = e, e = e->next) {
        if (e != entry) continue;
        if (previous == nullptr) {
            df->first = e->next;
        } else {
            previous->next = e->next;
        }
        if (df->last == e) df->last = previous;
        POOL_FREE(df->entries, e, sizeof(DataFileEntry));
        return 1;
    }
    return 0;
}

int DataFileClone(DataFile* dst, DataFile* src) {
    BASALT_CHECK(dst);
    BASALT_CHECK(src);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(dst != src, "Data file cloned onto itself\n");
    DataFileClear(dst);
    StrCopy(dst->path, src->path);

    int64_t total = 0;
    for (const DataFileEntry* e = src->first; e != nullptr; e = e->next) {
        total += static_cast<int64_t>(e->keywordLength) + e->valueLength + 2;
    }
    if (total == 0) return 1;
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(total <= INT32_MAX - 64, "Data file too large to clone (%lld)\n",
                static_cast<long long>(total));
    char* w = nullptr;
    DataFileAllocBuffer(dst, &w, static_cast<int32_t>(total));
    for (const DataFileEntry* e = src->first; e != nullptr; e = e->next) {
        char* keyword = w;
        memcpy(w, e->keyword, e->keywordLength + 1);
        w += e->keywordLength + 1;
        char* value = w;
        memcpy(w, e->value, e->valueLength + 1);
        w += e->valueLength + 1;
        DataFileAdd(dst, keyword, value, e->quoted);
    }
    return 1;
}
