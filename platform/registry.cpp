/*
 * Keeps a tree of named keys with string and 32-bit number values in one text file that is read
 * afresh for every operation. Opening, creating, setting and getting all go through WithStore,
 * which takes the lock, parses the whole file into a Store, runs the caller's action on it and
 * writes it back if the action reports a change. A RegistryKey works from its root and path alone,
 * so each call looks its key up again and can find it gone. ParseStore and FormatStore must stay
 * in step, since what one writes the other has to accept.
 */
#include "registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "sysroot.h"

namespace platform {

namespace {

// Exactly n hexadecimal digits at text (no sign, no prefix) as a number.
bool ParseHex(const char* text, size_t n, uint64_t* value) {
    auto [end, error] = std::from_chars(text, text + n, *value, 16);
    // from_chars stops quietly at the first character that is no digit, so "1g" would pass as 1
    // without the check that all n characters were used.
    return error == std::errc() && end == text + n;
}

// Indexed by the numeric value of RegistryRoot minus one, so the order must follow that
// enumeration. These spellings also go into the store file, where ValidKeyName compares them
// exactly, case included.
constexpr const char* kRootNames[] = {
    "HKEY_CURRENT_USER",  "HKEY_DYN_DATA",     "HKEY_PERFORMANCE_DATA",
    "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG",
};

// One section of the file. Keys lie in a flat list, and the tree exists only in their full names:
// a parent is the entry whose name is a shorter prefix of the child's.
struct StoredKey {
    std::string name;  // root name, then '\' and the path when not a root
    std::vector<std::pair<std::string, RegistryValue>> values;
};

using Store = std::vector<StoredKey>;

// The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative
// and count as control characters.
bool HasControl(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Splits a subkey path into its components, dropping empty ones. EINVAL for
// a component that is too long or holds a control character.
int SplitPath(const std::string& subkey, std::vector<std::string>* parts) {
    parts->clear();
    size_t start = 0;
    while (start <= subkey.size()) {
        size_t end = subkey.find('\\', start);
        if (end == std::string::npos) end = subkey.size();
        std::string part = subkey.substr(start, end - start);
        if (!part.empty()) {
            if (part.size() > kRegistryMaxKeyName || HasControl(part)) return EINVAL;
            parts->push_back(std::move(part));
        }
        start = end + 1;
    }
    return 0;
}

// The returned pointer goes into the vector, so it is valid only until the next key is added to
// the store. The same holds for FindValue and the key's values.
StoredKey* FindKey(Store* store, const std::string& name) {
    for (StoredKey& key : *store) {
        if (EqualNoCase(key.name, name)) return &key;
    }
    return nullptr;
}

std::pair<std::string, RegistryValue>* FindValue(StoredKey* key, const std::string& name) {
    for (auto& value : key->values) {
        if (EqualNoCase(value.first, name)) return &value;
    }
    return nullptr;
}

// ---- the store file ---------------------------------------------------------

void AppendQuoted(const std::string& text, std::string* out) {
    *out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                *out += "\\\\";
                break;
            case '"':
                *out += "\\\"";
                break;
            case '\n':
                *out += "\\n";
                break;
            case '\r':
                *out += "\\r";
                break;
            case '\t':
                *out += "\\t";
                break;
            default:
                // Set does not restrict the characters of names and texts, so the remaining
                // control characters are escaped here to keep each value on one line. Byte 0x01
                // becomes \x01; bytes from 0x80 up are written unchanged.
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
                    *out += escaped;
                } else {
                    *out += static_cast<char>(c);
                }
        }
    }
    *out += '"';
}

// Reads a quoted text starting at line[*at] == '"'; *at moves past it.
bool ParseQuoted(const std::string& line, size_t* at, std::string* text) {
    if (*at >= line.size() || line[*at] != '"') return false;
    text->clear();
    for (size_t i = *at + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *at = i + 1;
            return true;
        }
        if (c != '\\') {
            *text += c;
            continue;
        }
        // Steps to the character after the backslash; a line that ends right there is malformed.
        if (++i >= line.size()) return false;
        switch (line[i]) {
            case '\\':
                *text += '\\';
                break;
            case '"':
                *text += '"';
                break;
            case 'n':
                *text += '\n';
                break;
            case 'r':
                *text += '\r';
                break;
            case 't':
                *text += '\t';
                break;
            case 'x': {
                uint64_t byte = 0;
                // Here i stands on the 'x', so the two digits are at i + 1 and i + 2 and both must
                // lie within the line.
                if (i + 2 >= line.size() || !ParseHex(line.c_str() + i + 1, 2, &byte)) {
                    return false;
                }
                *text += static_cast<char>(byte);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

// A key name as stored: a root name, optionally followed by '\' and a path.
bool ValidKeyName(const std::string& name) {
    size_t slash = name.find('\\');
    std::string rootName = name.substr(0, slash);
    bool knownRoot = false;
    for (const char* root : kRootNames) knownRoot = knownRoot || rootName == root;
    if (!knownRoot) return false;
    if (slash == std::string::npos) return true;
    std::vector<std::string> parts;
    std::string path = name.substr(slash + 1);
    // SplitPath drops empty components, so leading, trailing and doubled backslashes are refused
    // separately; otherwise a key could be stored under a name that Reach never builds. The test
    // for no parts comes first because front and back need a non-empty path.
    return SplitPath(path, &parts) == 0 && !parts.empty() && path.front() != '\\' &&
           path.back() != '\\' && path.find("\\\\") == std::string::npos;
}

// Accepts "name"=sz:"text" or "name"=dword: with exactly eight hexadecimal digits, and nothing
// after either. For example "Port"=dword:00000050 gives the number 80.
bool ParseValueLine(const std::string& line, std::string* name, RegistryValue* value) {
    size_t at = 0;
    if (!ParseQuoted(line, &at, name) || name->empty()) return false;
    const std::string rest = line.substr(at);
    if (rest.rfind("=sz:", 0) == 0) {
        at = 4;
        value->type = RegistryValue::Type::String;
        return ParseQuoted(rest, &at, &value->text) && at == rest.size();
    }
    // The prefix takes 7 characters and the digits 8, hence 15. Eight digits also guarantee that
    // the cast to 32 bits loses nothing.
    if (rest.rfind("=dword:", 0) == 0 && rest.size() == 15) {
        value->type = RegistryValue::Type::Dword;
        uint64_t number = 0;
        if (!ParseHex(rest.c_str() + 7, 8, &number)) return false;
        value->number = static_cast<uint32_t>(number);
        return true;
    }
    return false;
}

// Strict on purpose of the lookups: an unknown root, a value before the first key, or a key or
// value name that occurs twice rejects the whole text. On failure the store is left partly filled
// and must not be used.
bool ParseStore(const std::string& text, Store* store) {
    store->clear();
    StoredKey* current = nullptr;
    for (const std::string& line : StoreLines(text)) {
        if (line[0] == '[') {
            if (line.back() != ']') return false;
            std::string name = line.substr(1, line.size() - 2);
            if (!ValidKeyName(name) || FindKey(store, name) != nullptr) return false;
            store->push_back(StoredKey{name, {}});
            // Taken anew after each push_back, which may move the keys and leave an older pointer
            // dangling.
            current = &store->back();
            continue;
        }
        std::string name;
        RegistryValue value;
        if (current == nullptr || !ParseValueLine(line, &name, &value) ||
            FindValue(current, name) != nullptr) {
            return false;
        }
        current->values.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

std::string FormatStore(const Store& store) {
    std::string out = "# Registry of this machine. Changed only through the registry layer.\n";
    for (const StoredKey& key : store) {
        out += "\n[" + key.name + "]\n";
        for (const auto& [name, value] : key.values) {
            AppendQuoted(name, &out);
            if (value.type == RegistryValue::Type::String) {
                out += "=sz:";
                AppendQuoted(value.text, &out);
            } else {
                char number[16];
                std::snprintf(number, sizeof(number), "=dword:%08x", value.number);
                out += number;
            }
            out += '\n';
        }
    }
    return out;
}

// Runs action on the store under the lock between processes. When action
// sets *changed, the store is written back before the lock is released.
int WithStore(const std::function<int(Store*, bool*)>& action) {
    const std::string path = SystemPath("registry.txt");
    if (path.empty()) return EACCES;
    FileLock lock(SystemPath("registry.lock"));
    if (!lock.held()) return EACCES;
    // Only a store that is really absent starts empty; one that cannot be
    // looked at must not be replaced by a fresh one.
    Store store;
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        std::string text;
        if (!ReadWholeFile(path, &text)) return EACCES;
        // Returning before the action runs means that a file that does not parse is never
        // overwritten.
        if (!ParseStore(text, &store)) return EIO;
    } else if (errno != ENOENT) {
        return errno;
    }
    bool changed = false;
    int result = action(&store, &changed);
    // A failed action writes nothing, even if it has already altered the store in memory. A failed
    // write turns a successful action into EACCES.
    if (result == 0 && changed && !WriteFileAtomic(path, FormatStore(store))) return EACCES;
    return result;
}

std::string KeyName(RegistryRoot root, const std::string& path) {
    std::string name = RegistryRootName(root);
    return path.empty() ? name : name + "\\" + path;
}

// Opens or creates; on success *path receives the stored spelling.
int Reach(RegistryRoot root, const std::string& subkey, bool create, std::string* path) {
    std::vector<std::string> parts;
    if (int error = SplitPath(subkey, &parts); error != 0) return error;
    return WithStore([&](Store* store, bool* changed) {
        std::string name = RegistryRootName(root);
        // Walks down from the root one component at a time, so creating A\B below a root first
        // adds A, then A\B. Opening needs every level to be present in the store. A root is never
        // looked up, so an empty subkey succeeds even when the store has no entry for it.
        for (const std::string& part : parts) {
            name += "\\" + part;
            if (StoredKey* key = FindKey(store, name); key != nullptr) {
                name = key->name;  // keep the spelling it was created with
            } else if (create) {
                store->push_back(StoredKey{name, {}});
                *changed = true;
            } else {
                return ENOENT;
            }
        }
        size_t slash = name.find('\\');
        *path = slash == std::string::npos ? std::string() : name.substr(slash + 1);
        return 0;
    });
}

}  // namespace

const char* RegistryRootName(RegistryRoot root) {
    int index = static_cast<int>(root);
    // A value outside the enumeration falls back to the first root, HKEY_CURRENT_USER, rather than
    // reading past the table.
    if (index < 1 || index > 6) index = 1;
    return kRootNames[index - 1];
}

std::unique_ptr<RegistryKey> RegistryKey::Open(RegistryRoot root, const std::string& subkey,
                                               int* error) {
    std::string path;
    int result = Reach(root, subkey, false, &path);
    if (error != nullptr) *error = result;
    if (result != 0) return nullptr;
    return std::unique_ptr<RegistryKey>(new RegistryKey(root, path));
}

std::unique_ptr<RegistryKey> RegistryKey::Create(RegistryRoot root, const std::string& subkey,
                                                 int* error) {
    std::string path;
    int result = Reach(root, subkey, true, &path);
    if (error != nullptr) *error = result;
    if (result != 0) return nullptr;
    return std::unique_ptr<RegistryKey>(new RegistryKey(root, path));
}

// False stands for every failure of Open, including a bad path or a store that cannot be locked,
// read or parsed. Callers that must tell these from a missing key should use Open and its error.
bool RegistryKey::Exists(RegistryRoot root, const std::string& subkey) {
    return Open(root, subkey) != nullptr;
}

std::string RegistryKey::FullName() const {
    return KeyName(root_, path_);
}

// Replaces type and content together, so a number may take the place of a string. An existing
// value keeps its position and the spelling of its name. An empty name is refused because
// ParseValueLine would reject the file afterwards.
int RegistryKey::Set(const std::string& name, const RegistryValue& value) {
    if (name.empty() || name.size() > kRegistryMaxValueName) return EINVAL;
    const std::string keyName = FullName();
    return WithStore([&](Store* store, bool* changed) {
        StoredKey* key = FindKey(store, keyName);
        if (key == nullptr) {
            if (!path_.empty()) return ENOENT;
            // A root key is stored only once it holds a value.
            store->push_back(StoredKey{keyName, {}});
            // The push_back may have moved the keys, so the pointer is taken from the stored
            // element.
            key = &store->back();
        }
        if (auto* existing = FindValue(key, name); existing != nullptr) {
            existing->second = value;
        } else {
            key->values.emplace_back(name, value);
        }
        *changed = true;
        return 0;
    });
}

int RegistryKey::SetString(const std::string& name, const std::string& text) {
    RegistryValue value;
    value.type = RegistryValue::Type::String;
    value.text = text;
    return Set(name, value);
}

int RegistryKey::SetDword(const std::string& name, uint32_t number) {
    RegistryValue value;
    value.type = RegistryValue::Type::Dword;
    value.number = number;
    return Set(name, value);
}

// Leaves *value untouched unless it returns 0. ENOENT means that either the key or the value is
// missing, which includes a root that has no entry yet. The action never reports a change, so
// reading does not rewrite the file, though it still needs the lock.
int RegistryKey::Get(const std::string& name, RegistryValue* value) const {
    const std::string keyName = FullName();
    return WithStore([&](Store* store, bool*) {
        StoredKey* key = FindKey(store, keyName);
        if (key == nullptr) return ENOENT;
        auto* found = FindValue(key, name);
        if (found == nullptr) return ENOENT;
        *value = found->second;
        return 0;
    });
}

}  // namespace platform
