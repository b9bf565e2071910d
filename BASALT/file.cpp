/*
 * Watches files for changes, opens them with retries, builds directory chains and reports
 * directory paths, using POSIX calls. FileChanged compares a fresh stat result with the one kept
 * in the caller's FileRecord, the only state here that outlives a call. OpenFileRetry loops over
 * OpenOnce, which makes one attempt and leaves its reason in errno; after a first failed attempt
 * to write it calls CreateDirectoryPath, which hands a private copy of the path to the recursive
 * CreateDirectoryChain. ModuleDirectory and CurrentDirectory both finish in StoreDirectory, which
 * checks the size and adds the final slash.
 */
#include "file.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core.h"
#include "memory.h"
#include "str.h"

namespace {

constexpr int OPEN_ATTEMPTS = 20;
constexpr int OPEN_RETRY_MS = 100;

// The status fields that tell a change. The access time is left out on
// purpose: reading a file must not count as changing it.
struct FileStatus {
    dev_t device;
    ino_t inode;
    mode_t mode;
    nlink_t links;
    uid_t owner;
    gid_t group;
    dev_t specialDevice;
    off_t size;
    struct timespec modified;
    struct timespec changed;
};

// Copies the chosen fields one by one; a field added to FileStatus must be added here and in
// SameStatus too.
void TakeStatus(const struct stat& st, FileStatus* status) {
    status->device = st.st_dev;
    status->inode = st.st_ino;
    status->mode = st.st_mode;
    status->links = st.st_nlink;
    status->owner = st.st_uid;
    status->group = st.st_gid;
    status->specialDevice = st.st_rdev;
    status->size = st.st_size;
    status->modified = st.st_mtim;
    status->changed = st.st_ctim;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Device and inode identify the file itself, so another file renamed into its place counts as a
// change even with equal size and times.
bool SameStatus(const FileStatus& a, const FileStatus& b) {
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.links == b.links &&
           a.owner == b.owner && a.group == b.group && a.specialDevice == b.specialDevice &&
           a.size == b.size && SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the directory in path (which it may change while it works and
// restores), parents first.
int CreateDirectoryChain(char* path, int verbose) {
    if (verbose) DebugPrint("Check dir [%s]\n", path);
    // Ends the recursion. For "a/b/c" where only "a" exists, the calls go down to "a", then "a/b"
    // and "a/b/c" are made on the way back.
    if (path[0] == '\0' || IsDirectory(path)) return 1;

    char* last = nullptr;
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == '/') last = p;
    }
    // A slash at index 0 has the root as its parent, which needs no creating.
    if (last != nullptr && last != path) {
        *last = '\0';
        // The slash is put back before the result is tested, so the caller gets its path whole on
        // failure too.
        int parentMade = CreateDirectoryChain(path, verbose);
        *last = '/';
        if (!parentMade) return 0;
    }
    // With a trailing slash, as in "a/b/", the parent step has already made the directory; mkdir
    // then fails with EEXIST and the check below accepts it.
    if (mkdir(path, 0755) != 0) {
        // Saved at once, because the stat inside IsDirectory can overwrite errno.
        int error = errno;
        // Another process may have made it meanwhile; a file of that name
        // is a failure, though.
        if (error != EEXIST || !IsDirectory(path)) {
            DebugPrint("Unable to create [%d] Dir = %s\n", error == EEXIST ? ENOTDIR : error, path);
            return 0;
        }
    } else if (verbose) {
        DebugPrint("Create Dir = %s\n", path);
    }
    return 1;
}

// Copies text ending in '/' into buffer; 0 and an empty buffer if it does
// not fit.
int StoreDirectory(const char* text, int length, char* buffer, int size) {
    // The length test comes first so that an empty text does not read before its start. "/opt/app"
    // has 8 characters and needs 10 bytes with slash and terminator.
    bool addSlash = length == 0 || text[length - 1] != '/';
    int needed = length + (addSlash ? 1 : 0) + 1;
    if (needed > size) {
        buffer[0] = '\0';
        return 0;
    }
    memcpy(buffer, text, length);
    if (addSlash) buffer[length++] = '/';
    buffer[length] = '\0';
    return 1;
}

bool ModeWrites(const char* mode) {
    return mode[0] == 'w' || mode[0] == 'a' || strchr(mode, '+') != nullptr;
}

// Opens the file once; NULL with errno telling why.
FILE* OpenOnce(const char* path, const char* mode) {
    // fopen can open a directory for reading, so directories are refused here. A failed stat is no
    // error yet: the mode may create the file, and otherwise fopen sets errno.
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        // No write permission for anyone marks the file read-only; the
        // superuser, whom permission bits do not stop, must respect it too.
        if (ModeWrites(mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            errno = EACCES;
            return nullptr;
        }
    }
    // The added "e" asks glibc for close-on-exec, so programs started later do not inherit the
    // file. OpenFileRetry limits mode to 7 characters, which leaves room for it.
    char closeOnExec[16];
    StrFormat(closeOnExec, sizeof(closeOnExec), "%se", mode);
    return fopen(path, closeOnExec);
}

void SleepMs(int ms) {
    // nanosleep writes the remaining time back into delay, so a signal does not restart the full
    // wait.
    struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

}  // namespace

// saved belongs to path: when a new path is stored, the old status must be cleared with it.
struct FileRecord {
    char path[FILE_PATH_SIZE];
    FileStatus saved;
};

int FileRecordCreate(FileRecord** record) {
    BASALT_CHECK(record);
    *record = static_cast<FileRecord*>(MEM_ALLOC(sizeof(FileRecord)));
    return 1;
}

void FileRecordDestroy(FileRecord** record) {
    BASALT_CHECK(record);
    BASALT_CHECK(*record);
    // MemFree treats a size other than the allocated one as fatal, so this must match
    // FileRecordCreate.
    MEM_FREE(*record, sizeof(FileRecord));
}

int FileChanged(FileRecord* record, const char* path) {
    BASALT_CHECK(record);
    BASALT_CHECK(path);
    if (path[0] == '\0') {
        DebugPrint("A filename must be specified!\n");
        return 0;
    }
    // File names are case-sensitive here, so only the exact text names the
    // same file.
    if (!StrEqual(path, record->path)) {
        if (!StrCopyN(record->path, path, FILE_PATH_SIZE)) {
            DebugPrint("File name too long [%s]\n", path);
            // An empty path equals no accepted argument, so the next valid call copies its path
            // and clears the old status.
            record->path[0] = '\0';
            return 0;
        }
        // An existing file has type bits in its mode, so its status differs from all zeros and the
        // first check reports a change.
        memset(&record->saved, 0, sizeof(record->saved));
    }
    struct stat st;
    // The saved status survives this failure; a file that comes back is compared with its state
    // before it went missing.
    if (stat(record->path, &st) != 0) {
        DebugPrint("File does not exist [%s]\n", record->path);
        return 0;
    }
    FileStatus now;
    TakeStatus(st, &now);
    if (SameStatus(now, record->saved)) return 0;
    record->saved = now;
    return 1;
}

int FileExists(const char* path) {
    BASALT_CHECK(path);
    struct stat st;
    return stat(path, &st) == 0 ? 1 : 0;
}

int FileErrorCanPass(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EBUSY || error == ETXTBSY ||
           error == EINTR;
}

int CreateDirectoryPath(const char* directory, int stripLast, int verbose) {
    BASALT_CHECK(directory);
    char path[PATH_MAX];
    if (!StrCopyN(path, directory, PATH_MAX)) {
        DebugPrint("Unable to create [%d] Dir = %s\n", ENAMETOOLONG, directory);
        return 0;
    }
    int end = 0;
    for (int i = 0; path[i] != '\0'; ++i) {
        if (IsSeparator(path[i])) {
            path[i] = '/';
            end = i;
        }
    }
    // "logs\day\a.txt" has its last separator at index 8 and becomes "logs/day". Without any
    // separator end stays 0, the path becomes empty and the chain reports success.
    if (stripLast) path[end] = '\0';
    return CreateDirectoryChain(path, verbose);
}

int NormalisePath(char* path, int size, int trailing) {
    BASALT_CHECK(path);
    int length = 0;
    for (; path[length] != '\0'; ++length) {
        if (path[length] == '\\') path[length] = '/';
    }
    // Returning here keeps the code below from looking at the character before the start.
    if (length == 0) return 1;
    while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    if (trailing && path[length - 1] != '/') {
        // Counts the slash and the terminator: "dir" needs a size of at least 5.
        if (length + 2 > size) return 0;
        path[length++] = '/';
        path[length] = '\0';
    }
    return 1;
}

int ModuleDirectory(const void* address, char* buffer, int size) {
    BASALT_CHECK(buffer);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(size >= 1, "Invalid buffer size (%d)\n", size);
    buffer[0] = '\0';

    char file[PATH_MAX];
    const char* name = "/proc/self/exe";
    Dl_info info;
    struct link_map* map = nullptr;
    if (address != nullptr) {
        if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
            map == nullptr) {
            return 0;
        }
        // The program itself has an empty name in the link map.
        if (map->l_name != nullptr && map->l_name[0] != '\0') name = map->l_name;
    }
    // Resolves symbolic links, so the result is the directory of the real file, not of a link to
    // it.
    if (realpath(name, file) == nullptr) return 0;
    const char* last = strrchr(file, '/');
    if (last == nullptr) return 0;
    // The + 1 keeps the slash: for "/opt/lib/x.so" it is at index 8, and the 9 characters
    // "/opt/lib/" are stored.
    return StoreDirectory(file, static_cast<int>(last - file) + 1, buffer, size);
}

int CurrentDirectory(char* buffer, int size) {
    BASALT_CHECK(buffer);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(size >= 1, "Invalid buffer size (%d)\n", size);
    buffer[0] = '\0';
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof(directory)) == nullptr) return 0;
    return StoreDirectory(directory, StrLength(directory), buffer, size);
}

int OpenFileRetry(FILE** file, const char* path, const char* mode) {
    BASALT_CHECK(file);
    BASALT_CHECK(path);
    BASALT_CHECK(mode);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && StrLength(mode) < 8,
                "Invalid file mode (%s)\n", mode);
    *file = nullptr;
    int error = 0;
    for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
        *file = OpenOnce(path, mode);
        if (*file != nullptr) return 1;
        // Kept because the calls before the next attempt can change errno; it is restored after
        // the loop.
        error = errno;
        if (attempt == OPEN_ATTEMPTS) break;
        // A missing file follows the rules below; of the other errors only
        // those that pass by themselves are worth waiting for.
        if (error != ENOENT && !FileErrorCanPass(error)) break;
        if (attempt == 1 && mode[0] != 'r') {
            // Writing may need the directory first; then try again at once.
            if (strchr(path, '/') == nullptr && strchr(path, '\\') == nullptr) break;
            // The result is not needed: if the directory is still missing, the next attempt fails
            // and the existence check below ends the loop.
            CreateDirectoryPath(path, 1, 0);
            continue;
        }
        // A missing file opened for reading thus costs two attempts with one wait between them.
        if (attempt == 2 && !FileExists(path)) break;
        SleepMs(OPEN_RETRY_MS);
    }
    errno = error;
    return 0;
}
