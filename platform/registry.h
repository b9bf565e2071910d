// The registry store: keys under six predefined roots, each key holding
// named string and 32-bit values, kept in one human-readable file in the
// system root (SystemPath("registry.txt")).
//
// A key is named by its root and a subkey path whose components are separated
// by '\' ("SYSTEM\CurrentControlSet\Services"); empty components (a leading,
// trailing or doubled '\') are ignored, and the empty path names the root key
// itself, which always exists. Key and value names are compared without
// regard to ASCII case and kept as first written. Creating a key creates its
// missing parents.
//
// Every operation reads the file, acts and, when it changed something,
// replaces the file atomically (temporary file, then rename) before it
// returns, all under an exclusive lock between processes
// (SystemPath("registry.lock")). A crash therefore never leaves a half-written
// value, a reader never sees half a change, and concurrent writers never lose
// each other's values. A file that cannot be parsed is never overwritten:
// every operation then fails with EIO until an administrator repairs it.
//
// The file, for reference:
//
//     [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Eventlog\Application\Tarvex]
//     "EventMessageFile"=sz:"/srv/tarvex/elmsg.so"
//     "TypesSupported"=dword:0000001f
//
// Quoted texts escape '\', '"' and control characters (\n, \r, \t, \xHH).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The predefined roots, numbered as the callers of the registry choose them.
enum class RegistryRoot : int {
    CurrentUser = 1,
    DynData = 2,
    PerformanceData = 3,
    LocalMachine = 4,
    ClassesRoot = 5,
    CurrentConfig = 6,
};

// "HKEY_CURRENT_USER" and so on.
const char* RegistryRootName(RegistryRoot root);

// Longest key name (one component) and value name.
inline constexpr size_t kRegistryMaxKeyName = 255;
inline constexpr size_t kRegistryMaxValueName = 16383;

struct RegistryValue {
    enum class Type { String, Dword };
    Type type = Type::String;
    std::string text;     // Type::String
    uint32_t number = 0;  // Type::Dword
};

// An open key. Errors are errno values: ENOENT (no such key or value), EINVAL
// (a name that is empty, too long or holds a control character), EIO (the
// store file is damaged), EACCES (no system root, or the store cannot be
// written).
class RegistryKey {
public:
    // Opens an existing key; nullptr and *error when it cannot be opened.
    static std::unique_ptr<RegistryKey> Open(RegistryRoot root, const std::string& subkey,
                                             int* error = nullptr);
    // Opens the key, creating it and its missing parents first; nullptr and
    // *error when it cannot be created.
    static std::unique_ptr<RegistryKey> Create(RegistryRoot root, const std::string& subkey,
                                               int* error = nullptr);
    // True when the key exists.
    static bool Exists(RegistryRoot root, const std::string& subkey);

    // Stores a value, replacing one of the same name whatever its type.
    // 0 on success, else an errno value (ENOENT when the key is gone).
    int SetString(const std::string& name, const std::string& text);
    int SetDword(const std::string& name, uint32_t number);
    // Reads a value: 0 and *value, or an errno value.
    int Get(const std::string& name, RegistryValue* value) const;

    // The key's full name: root name, '\', the canonical subkey path.
    std::string FullName() const;

private:
    RegistryKey(RegistryRoot root, std::string path) : root_(root), path_(std::move(path)) {}
    int Set(const std::string& name, const RegistryValue& value);

    RegistryRoot root_;
    std::string path_;  // canonical: components joined by one '\', no leading or trailing '\'
};

}  // namespace platform
