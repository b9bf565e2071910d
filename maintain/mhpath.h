// maintain's path helpers. Directory paths end in '/'.
#pragma once

namespace mh {

// Room for a path of this system: 4095 characters and the terminator.
constexpr int PATH_SIZE = 4096;

// Copies the directory part of path (up to and including its last '/') into
// dir; an empty text when path has no '/'. 1 when it fitted.
int PathDirectory(const char* path, char* dir, int size);
// 1 when something exists at path: its status can be read, or reading it is
// refused for lack of access (the file is there, just not ours to inspect).
int FileExists(const char* path);
// The directory of the running program, from /proc/self/exe. 1 on success.
int ModuleDirectory(char* dir, int size);
// Searches dir (ending in '/') for the first regular file whose name begins
// with prefix (A-Z compared without regard to case), in the order in which
// the file system lists the directory. 1 and its name in name, else 0.
int FindFirstFile(const char* dir, const char* prefix, char* name, int size);

}  // namespace mh
