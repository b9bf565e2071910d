#include "mhpath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mhdebug.h"
#include "mhstr.h"

namespace mh {

int PathDirectory(const char* path, char* dir, int size) {
    if (!MH_CHECK(path) || !MH_CHECK(dir) || size < 1) return 0;
    const char* slash = std::strrchr(path, '/');
    int length = slash ? static_cast<int>(slash - path) + 1 : 0;
    if (length > size - 1) {
        dir[0] = '\0';
        return 0;
    }
    std::memcpy(dir, path, length);
    dir[length] = '\0';
    return 1;
}

int FileExists(const char* path) {
    if (!MH_CHECK(path)) return 0;
    struct stat status;
    return stat(path, &status) == 0 || errno == EACCES;
}

int ModuleDirectory(char* dir, int size) {
    if (!MH_CHECK(dir) || size < 1) return 0;
    char exe[PATH_SIZE];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) {
        dir[0] = '\0';
        return 0;
    }
    exe[length] = '\0';
    return PathDirectory(exe, dir, size);
}

int FindFirstFile(const char* dir, const char* prefix, char* name, int size) {
    if (!MH_CHECK(dir) || !MH_CHECK(prefix) || !MH_CHECK(name) || size < 1) return 0;
    name[0] = '\0';
    DIR* listing = opendir(dir);
    if (!listing) return 0;
    int prefixLength = StrLength(prefix);
    int found = 0;
    while (dirent* entry = readdir(listing)) {
        if (StrCompareNoCase(entry->d_name, prefix, prefixLength) != 0) continue;
        // Only a regular file (or a link to one) can be started.
        struct stat status;
        if (fstatat(dirfd(listing), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        found = StrCopy(name, entry->d_name, size);
        break;
    }
    closedir(listing);
    return found;
}

}  // namespace mh
