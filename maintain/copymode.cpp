/*
 * Turns the program's arguments into one command line, looks for the copy switch in it and copies
 * the file it names. The text behind the switch is split at '>' into source and destination, and
 * the bytes pass through a temporary file that is renamed into place. A failed copy hands its
 * reason over in errno, which the message on standard error turns into text, so cleanup calls must
 * not change it.
 */
#include "copymode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mhdebug.h"
#include "mhpath.h"
#include "mhstr.h"

namespace maintain {
namespace {

constexpr char COPY_SWITCH[] = "/copy";
// "/copy" and its separator come before the paths.
constexpr int PATHS_OFFSET = 6;

// Returns the failure code so that a caller can report and leave in one statement. The arguments
// are evaluated before anything is printed, so a strerror(errno) among them still sees the
// caller's errno.
__attribute__((format(printf, 1, 2))) int Refuse(const char* format, ...) {
    std::fputs("maintain: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return EXIT_COPY_FAILED;
}

// write may take only part of the data: if 40000 of 65536 bytes are written, the next round sends
// the other 25536. A result of 0 counts as failure, so the loop cannot spin without progress.
int WriteAll(int fd, const char* data, ssize_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 0;
        data += written;
        length -= written;
    }
    return 1;
}

// Copies source over destination without ever leaving a half-written file
// there: the bytes go to a temporary file beside the destination, which then
// replaces it in one rename. The copy keeps the source's permission bits
// (the installer copies programs). On failure errno tells why.
int CopyFileReplacing(const char* source, const char* destination) {
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    struct stat status;
    int statusRead = fstat(in, &status) == 0;
    if (!statusRead || !S_ISREG(status.st_mode)) {
        int saved = !statusRead ? errno : (S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        close(in);
        errno = saved;
        return 0;
    }
    char temporary[mh::PATH_SIZE];
    // The suffix takes 12 characters of the buffer, and mkostemp replaces its six X. Rename works
    // only within one file system, hence a name in the destination's own directory.
    if (!mh::StrCopy(temporary, destination, sizeof temporary) ||
        !mh::StrAppend(temporary, ".copy-XXXXXX", sizeof temporary)) {
        close(in);
        errno = ENAMETOOLONG;
        return 0;
    }
    int out = mkostemp(temporary, O_CLOEXEC);
    if (out < 0) {
        int saved = errno;
        close(in);
        errno = saved;
        return 0;
    }
    int copied = 1;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || (got > 0 && !WriteAll(out, buffer, got))) copied = 0;
        if (got <= 0) break;
    }
    int saved = errno;
    // mkostemp creates the file with mode 0600, so the source's bits must be set: 0100755 masked
    // with 07777 gives 0755. fsync comes before the rename so that the new name does not stand for
    // data not yet on disk.
    if (copied && (fchmod(out, status.st_mode & 07777) != 0 || fsync(out) != 0)) {
        copied = 0;
        saved = errno;
    }
    // close can still report a write error; an earlier failure keeps its own errno.
    if (close(out) != 0 && copied) {
        copied = 0;
        saved = errno;
    }
    close(in);
    if (copied && rename(temporary, destination) != 0) {
        copied = 0;
        saved = errno;
    }
    if (!copied) {
        unlink(temporary);
        errno = saved;
    }
    return copied;
}

}  // namespace

std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

int IsCopyCommand(const char* commandLine) {
    return commandLine && mh::StrFind(commandLine, COPY_SWITCH, nullptr);
}

// For "/copy a>b" the first 6 characters are dropped, and overwriting '>' with a terminator leaves
// "a" and "b" in one buffer.
int RunCopyMode(const char* commandLine) {
    if (!MH_CHECK(commandLine)) return EXIT_COPY_FAILED;
    mh::DebugPrint("Command Line [%s]\n", commandLine);
    const char* paths =
        mh::StrLength(commandLine) >= PATHS_OFFSET ? commandLine + PATHS_OFFSET : "";
    // Room for two whole paths; a cut text would name the wrong files.
    char text[mh::PATH_SIZE * 2];
    if (!mh::StrCopy(text, paths, sizeof text)) {
        return Refuse("/copy: the paths are too long; nothing copied");
    }
    mh::DebugPrint("Command Line [%s]\n", text);
    const char* marker = nullptr;
    if (!mh::StrFind(text, ">", &marker)) {
        return Refuse("/copy needs a source path, '>' and a destination path; nothing copied");
    }
    mh::DebugPrint("Command Line [%s]\n", marker);
    char* cut = text + (marker - text);
    *cut = '\0';
    const char* source = text;
    const char* destination = cut + 1;
    mh::DebugPrint("Setup File [%s]\n", source);
    mh::DebugPrint("Destination [%s]\n", destination);
    if (!CopyFileReplacing(source, destination)) {
        return Refuse("/copy: cannot copy '%s' to '%s': %s", source, destination,
                      std::strerror(errno));
    }
    return EXIT_DONE;
}

}  // namespace maintain
