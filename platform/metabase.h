// The metabase store: the web server's administration objects, kept in one
// human-readable file in the system root (SystemPath("metabase.txt")).
//
// Objects form a tree below the machine object "IIS://localhost" (class
// "IISComputer", holds no properties, cannot be created or deleted). Every
// object has a name (unique among its siblings, compared without regard to
// ASCII case, stored as first written), a class and string properties;
// children keep the order in which they were created. An object is addressed
// by its path, "IIS://localhost/" followed by the names from the top,
// separated by '/', for example "IIS://localhost/W3SVC/Filters/Tarvex". The
// scheme and the machine name are compared without regard to case; one
// trailing '/' is accepted.
//
// A fresh store (no file yet) holds the web service "W3SVC" (class
// "IISWebService") with its child "Filters" (class "IISFilters") whose
// "FilterLoadOrder" is empty. The file is written on the first change.
//
// Every operation reads the file, acts and, when it changed something,
// replaces the file atomically before it returns (the change is committed),
// all under an exclusive lock between processes (SystemPath("metabase.lock")).
// A reader therefore never sees half a change, and two writers never lose
// each other's changes. Operations are safe to call from several threads.
//
// A file that cannot be parsed is never overwritten: every operation then
// fails with kInvalidData until an administrator repairs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::metabase {

// HRESULT-style result codes: 0 is success, failures have the top bit set.
using HResult = uint32_t;
inline constexpr HResult kOk = 0x00000000;
// The path names no existing object, its parent does not exist, or the
// object exists with another class than the one asked for.
inline constexpr HResult kPathNotFound = 0x80070003;
// An object of that name already exists below the parent.
inline constexpr HResult kAlreadyExists = 0x800700B7;
// The object has no property of that name.
inline constexpr HResult kPropertyNotFound = 0x80070490;
// The path is not of the form above, or a name is not allowed (empty, longer
// than kMaxNameLength, or holding '/', '[', ']' or a control character).
inline constexpr HResult kBadPath = 0x8007007B;
// The path names another machine than localhost.
inline constexpr HResult kBadMachine = 0x80070035;
// A bad class name, property name or value (see the limits below), or an
// operation the machine object does not support.
inline constexpr HResult kInvalidArgument = 0x80070057;
// The store file exists but cannot be parsed.
inline constexpr HResult kInvalidData = 0x8007000D;
// The store file or its lock cannot be read or written (for example no
// system root, a read-only directory).
inline constexpr HResult kAccessDenied = 0x80070005;
inline constexpr HResult kStoreFailure = 0x80004005;

// Limits of the store. Class and property names: 1 to kMaxNameLength
// characters from [A-Za-z0-9_.-]. Object names: 1 to kMaxNameLength printable
// characters, none of "/[]", not beginning or ending with a space. Values:
// any bytes except control characters other than tab (no line breaks).
inline constexpr size_t kMaxNameLength = 255;

// True for success codes (top bit clear).
inline bool Succeeded(HResult result) {
    return (result & 0x80000000u) == 0;
}

// A short English description of a result code, for messages.
std::string ErrorText(HResult result);

// The file the store lives in (empty when there is no system root).
std::string StorePath();

// The path of the child `name` of the object at `parentPath`:
// ChildPath("IIS://localhost/W3SVC", "Filters") gives
// "IIS://localhost/W3SVC/Filters". No check is made.
std::string ChildPath(const std::string& parentPath, const std::string& name);

struct ObjectInfo {
    std::string name;       // as stored ("localhost" for the machine object)
    std::string className;  // for example "IISFilter"
};

// Opens the object at `path`. When `expectedClass` is not empty, an object of
// another class (ASCII case ignored) counts as not found.
HResult GetObject(const std::string& path, ObjectInfo* info, const std::string& expectedClass = "");

// Creates the child `name` of class `className` below the object at
// `parentPath` and commits it. The new object has no properties.
HResult CreateObject(const std::string& parentPath, const std::string& className,
                     const std::string& name);

// Deletes the child `name` of the object at `parentPath`, with all objects
// below it, and commits the parent. When `className` is not empty the child
// must be of that class (else kPathNotFound).
HResult DeleteObject(const std::string& parentPath, const std::string& className,
                     const std::string& name);

// The children of the object at `path`, in creation order.
HResult EnumChildren(const std::string& path, std::vector<ObjectInfo>* children);

// Reads the string property `property` (name compared without regard to
// ASCII case) of the object at `path`.
HResult GetString(const std::string& path, const std::string& property, std::string* value);

// Writes the string property `property` of the object at `path`, creating it
// if needed, and commits the object.
HResult SetString(const std::string& path, const std::string& property, const std::string& value);

// The names of the properties of the object at `path`, in the order they
// were first written (used by mbutil to show an object).
HResult ListProperties(const std::string& path, std::vector<std::string>* names);

}  // namespace platform::metabase
