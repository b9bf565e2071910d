// Basalt files: a record that tells whether a file changed since it was last
// looked at, existence checks, opening with retries, creation of a directory
// with all its missing parents, and the one fixed form of directory paths.
//
// Path form: '/' separates components; a directory path ends with exactly
// one '/' or with none. Paths that do not fit their buffers are refused, not
// cut, so that no operation ever acts on a different file than the one named.
#pragma once

#include <cstdio>

// Room for a watched file's path: at most 319 characters and the terminator.
constexpr int FILE_PATH_SIZE = 320;

// Opaque: the watched path and the file status saved at the last check.
typedef struct FileRecord FileRecord;

// A zeroed record (no path, no saved status). Returns 1.
int FileRecordCreate(FileRecord** record);
// Frees the record and sets *record to NULL.
void FileRecordDestroy(FileRecord** record);
// 1 if the file at path is new to this record or changed since the last call;
// 0 if it did not change or cannot be checked (missing, empty or over-long
// path). Every status field except the access time counts as a change.
int FileChanged(FileRecord* record, const char* path);
// 1 if the file system knows the path (file, directory or other), else 0.
int FileExists(const char* path);
// 1 when an error (an errno value) of opening or writing a file may pass by
// itself, so that trying again soon makes sense: the file is busy or locked
// by another program (EAGAIN, EBUSY, ETXTBSY) or the call was interrupted
// (EINTR). A permission error, a read-only file system, a missing directory
// or a full disk does not pass by waiting: 0.
int FileErrorCanPass(int error);
// Opens path with an fopen mode, retrying: a missing file costs one retry
// of 100 ms, a busy one (FileErrorCanPass) is retried for about two seconds,
// and for writing, missing directories are created first. Any other error
// (no permission, a read-only file system, a directory in the way) gives up
// at once: waiting would not change it. A file whose mode grants no write
// permission to anyone is read-only and is refused (EACCES) by every mode
// that writes, whoever the caller is. 1 and *file, or 0, *file NULL and
// errno telling why.
int OpenFileRetry(FILE** file, const char* path, const char* mode);
// Creates directory and all its missing parents (mode 0755). Both '/' and '\'
// separate components. With stripLast 1 the text after the last separator is
// a file name and not part of the directory. With verbose 1 each check and
// creation is written as a debug line. 1 if the directory exists afterwards.
int CreateDirectoryPath(const char* directory, int stripLast, int verbose);
// Turns every '\' into '/'; with trailing 1 the path ends in exactly one '/',
// with trailing 0 in none (a lone "/" stays). An empty path stays empty.
// 0 (path unchanged) if the '/' to append does not fit into size bytes.
int NormalisePath(char* path, int size, int trailing);
// The directory of the shared object or program that holds the code at
// address (the running program when address is NULL), ending in '/'.
// 0 and an empty buffer if it cannot be found or does not fit.
int ModuleDirectory(const void* address, char* buffer, int size);
// The process's current directory ending in '/'; 0 and an empty buffer if it
// cannot be read or does not fit.
int CurrentDirectory(char* buffer, int size);
