/*
 * Keeps a tree of named objects with string properties in one text file and serves reads and
 * changes of it by path. An operation hands an action to WithStore, which takes the lock, parses
 * the file into a new tree, runs the action and writes the tree back if it changed. No tree is
 * kept between calls, so the file is the shared state and a Node pointer must not outlive its
 * action. Whatever an action stores must also pass the checks of ParseStore, or later calls could
 * not read the file.
 */
#include "metabase.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include <sys/stat.h>

#include "sysroot.h"

// File format, one line each, '#' starts a comment line:
//   [W3SVC/Filters] IISFilters        an object: its path below the machine
//                                     and its class; parents come first
//   FilterLoadOrder = Tarvex          a property of the object above
// A property value runs from after "= " to the end of the line, so spaces
// inside and around it survive unchanged.

namespace platform::metabase {

namespace {

constexpr const char* kScheme = "IIS://";
constexpr const char* kMachine = "localhost";
constexpr const char* kMachineClass = "IISComputer";

// A node owns its children, so erasing one frees everything below it. Holding them by pointer
// keeps a node's address fixed while its parent's list grows, which ParseStore relies on. Both
// lists keep the order of the file.
struct Node {
    std::string name;
    std::string className;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<std::unique_ptr<Node>> children;
};

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as smaller than 0x20.
    // The cast keeps them, and with them UTF-8 text, from counting as control characters.
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Used for class and property names. Blanks, '=', '#' and '[' are outside the set, so a property
// line cannot be taken for a comment or an object line, and its name ends clearly before " = ".
bool IsIdentifier(const std::string& text) {
    if (text.empty() || text.size() > kMaxNameLength) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// '/' separates the names of a path and the brackets enclose it in the file, so none of them may
// be part of a name. Blanks are allowed inside a name but not at its ends.
bool IsObjectName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    for (char c : name) {
        if (IsControl(c) || c == '/' || c == '[' || c == ']') return false;
    }
    return true;
}

// A line break would split the property line in the file, so control characters other than tab are
// refused. The empty value is valid.
bool IsValue(const std::string& value) {
    for (char c : value) {
        if (IsControl(c) && c != '\t') return false;
    }
    return true;
}

// Splits an object path into the names below the machine object.
HResult ParsePath(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    const std::string scheme = kScheme;
    if (path.size() < scheme.size() || !EqualNoCase(path.substr(0, scheme.size()), scheme)) {
        return kBadPath;
    }
    std::string rest = path.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t slash = rest.find('/');
    std::string machine = rest.substr(0, slash);
    if (machine.empty()) return kBadPath;
    if (!EqualNoCase(machine, kMachine)) return kBadMachine;
    // The machine alone is a valid path; it leaves the list empty, which FindNode resolves to the
    // root.
    if (slash == std::string::npos) return kOk;
    size_t start = slash + 1;
    while (true) {
        size_t end = rest.find('/', start);
        // For "localhost/W3SVC/Filters" the first pass has start 10 and end 15 and takes "W3SVC";
        // the second starts at 16, finds no slash and takes the rest, "Filters".
        std::string name = rest.substr(start, end == std::string::npos ? end : end - start);
        if (!IsObjectName(name)) return kBadPath;
        names->push_back(std::move(name));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return kOk;
}

// Siblings differ in more than case, because CreateObject and ParseStore both look here before
// they add a node. The first match is therefore the only one.
Node* FindChild(Node* parent, const std::string& name) {
    for (auto& child : parent->children) {
        if (EqualNoCase(child->name, name)) return child.get();
    }
    return nullptr;
}

Node* FindNode(Node* root, const std::vector<std::string>& names) {
    Node* node = root;
    for (const auto& name : names) {
        node = FindChild(node, name);
        if (node == nullptr) return nullptr;
    }
    return node;
}

// The result points into the property list, so it is valid only until a property is added.
std::pair<std::string, std::string>* FindProperty(Node* node, const std::string& name) {
    for (auto& property : node->properties) {
        if (EqualNoCase(property.first, name)) return &property;
    }
    return nullptr;
}

// Stands in for the store as long as there is no file. It reaches the disk only once an action
// changes something, so reading does not create the file.
std::unique_ptr<Node> FreshTree() {
    auto root = std::make_unique<Node>();
    root->name = kMachine;
    root->className = kMachineClass;
    auto service = std::make_unique<Node>();
    service->name = "W3SVC";
    service->className = "IISWebService";
    auto filters = std::make_unique<Node>();
    filters->name = "Filters";
    filters->className = "IISFilters";
    filters->properties.emplace_back("FilterLoadOrder", "");
    service->children.push_back(std::move(filters));
    root->children.push_back(std::move(service));
    return root;
}

// Parses the store file; kInvalidData on any line that does not fit.
HResult ParseStore(const std::string& text, std::unique_ptr<Node>* tree) {
    auto root = std::make_unique<Node>();
    root->name = kMachine;
    root->className = kMachineClass;
    // Stays null until the first object line, so a property line before it is invalid. For that
    // reason the machine object cannot have properties in the file.
    Node* current = nullptr;
    for (const std::string& line : StoreLines(text)) {
        if (line[0] == '[') {
            size_t close = line.find(']');
            // In "[W3SVC/Filters] IISFilters" the bracket closes at 14, so the path is the 13
            // characters from 1 and the class starts at 16, after the required blank.
            if (close == std::string::npos || close + 1 >= line.size() || line[close + 1] != ' ') {
                return kInvalidData;
            }
            std::string relative = line.substr(1, close - 1);
            std::string className = line.substr(close + 2);
            std::vector<std::string> names;
            // Running the path through ParsePath holds the file to the same naming rules as
            // callers. "[]" parses as the machine and is refused by the check for an empty list.
            if (!IsIdentifier(className) ||
                ParsePath(std::string(kScheme) + kMachine + "/" + relative, &names) != kOk ||
                names.empty()) {
                return kInvalidData;
            }
            std::string name = names.back();
            names.pop_back();
            Node* parent = FindNode(root.get(), names);
            // The parent must already have been read, which is why the file lists parents first.
            if (parent == nullptr || FindChild(parent, name) != nullptr) return kInvalidData;
            auto node = std::make_unique<Node>();
            node->name = name;
            node->className = className;
            // Taken before the move below empties `node`; the object itself stays where it is.
            current = node.get();
            parent->children.push_back(std::move(node));
            continue;
        }
        std::string name;
        std::string value;
        if (current == nullptr || !SplitProperty(line, &name, &value)) return kInvalidData;
        if (!IsIdentifier(name) || !IsValue(value) || FindProperty(current, name) != nullptr) {
            return kInvalidData;
        }
        current->properties.emplace_back(std::move(name), std::move(value));
    }
    *tree = std::move(root);
    return kOk;
}

// Parents come before children, and an object's properties before its children, because ParseStore
// attaches a property to the latest object line.
void WriteNode(const Node& node, const std::string& relative, std::string* out) {
    *out += "\n[" + relative + "] " + node.className + "\n";
    for (const auto& [name, value] : node.properties) *out += name + " = " + value + "\n";
    for (const auto& child : node.children) WriteNode(*child, relative + "/" + child->name, out);
}

std::string FormatStore(const Node& root) {
    std::string out =
        "# Metabase of this machine. Objects are [path] class, followed by their\n"
        "# properties as name = value. Change it with mbutil.\n";
    // The root is left out, since ParseStore builds it itself; its children start the relative
    // paths.
    for (const auto& child : root.children) WriteNode(*child, child->name, &out);
    return out;
}

HResult ErrnoResult(int error) {
    return (error == EACCES || error == EPERM || error == EROFS) ? kAccessDenied : kStoreFailure;
}

// Runs `action` on the store's tree under the store lock; when the action
// reports a change, the tree is written back before the lock is released.
// Threads of one process exclude each other too: every call opens the lock
// file anew, and flock locks of separate opens conflict.
HResult WithStore(const std::function<HResult(Node* root, bool* changed)>& action) {
    // An empty path means there is no system root to keep the store in.
    const std::string path = StorePath();
    if (path.empty()) return kAccessDenied;
    // Taken before the file is looked at and held until return, so no other caller using this lock
    // can change the store between the read and the write.
    FileLock lock(SystemPath("metabase.lock"));
    if (!lock.held()) return ErrnoResult(errno);
    std::unique_ptr<Node> root;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        // Only a missing file means a new store. Any other error must not lead to a fresh tree,
        // which a later write would put in place of the existing one.
        if (errno != ENOENT) return ErrnoResult(errno);
        root = FreshTree();
    } else {
        std::string text;
        if (!ReadWholeFile(path, &text)) return kStoreFailure;
        HResult parsed = ParseStore(text, &root);
        if (parsed != kOk) return parsed;
    }
    bool changed = false;
    HResult result = action(root.get(), &changed);
    // An action that fails may leave its tree half changed; the tree is simply dropped and the
    // file stays as it was.
    if (result == kOk && changed) {
        // A failed write that sets no errno would otherwise be judged by an old value; with 0 it
        // becomes kStoreFailure.
        errno = 0;
        if (!WriteFileAtomic(path, FormatStore(*root))) return ErrnoResult(errno);
    }
    return result;
}

// Resolves `path` to a node of the tree, or gives the reason it cannot.
HResult Resolve(Node* root, const std::string& path, Node** node) {
    std::vector<std::string> names;
    HResult parsed = ParsePath(path, &names);
    if (parsed != kOk) return parsed;
    *node = FindNode(root, names);
    return *node != nullptr ? kOk : kPathNotFound;
}

}  // namespace

std::string ErrorText(HResult result) {
    switch (result) {
        case kOk:
            return "success";
        case kPathNotFound:
            return "the path does not exist";
        case kAlreadyExists:
            return "an object of that name already exists";
        case kPropertyNotFound:
            return "the object has no such property";
        case kBadPath:
            return "the path or name is not valid";
        case kBadMachine:
            return "the machine is not localhost";
        case kInvalidArgument:
            return "invalid class, property name or value";
        case kInvalidData:
            return "the metabase file is damaged";
        case kAccessDenied:
            return "access denied";
        // Codes without a text of their own, kStoreFailure among them, are shown by number.
        default:
            break;
    }
    char text[48];
    std::snprintf(text, sizeof text, "error %08X", static_cast<unsigned>(result));
    return text;
}

std::string StorePath() {
    return SystemPath("metabase.txt");
}

// Joins without checking the name; the operation that receives the path does that.
std::string ChildPath(const std::string& parentPath, const std::string& name) {
    if (!parentPath.empty() && parentPath.back() == '/') return parentPath + name;
    return parentPath + "/" + name;
}

HResult GetObject(const std::string& path, ObjectInfo* info, const std::string& expectedClass) {
    return WithStore([&](Node* root, bool*) {
        Node* node = nullptr;
        HResult result = Resolve(root, path, &node);
        if (result != kOk) return result;
        // A class mismatch is reported as a missing path, as in DeleteObject. An empty expected
        // class accepts any object.
        if (!expectedClass.empty() && !EqualNoCase(node->className, expectedClass)) {
            return kPathNotFound;
        }
        *info = ObjectInfo{node->name, node->className};
        return kOk;
    });
}

HResult CreateObject(const std::string& parentPath, const std::string& className,
                     const std::string& name) {
    // Checked before the lock is taken. A name or class that ParseStore refuses would make the
    // whole file unreadable, not just this object.
    if (!IsObjectName(name)) return kBadPath;
    if (!IsIdentifier(className)) return kInvalidArgument;
    return WithStore([&](Node* root, bool* changed) {
        Node* parent = nullptr;
        HResult result = Resolve(root, parentPath, &parent);
        if (result != kOk) return result;
        // Case does not count: with "Filters" present, "filters" is refused.
        if (FindChild(parent, name) != nullptr) return kAlreadyExists;
        auto node = std::make_unique<Node>();
        node->name = name;
        node->className = className;
        parent->children.push_back(std::move(node));
        *changed = true;
        return kOk;
    });
}

HResult DeleteObject(const std::string& parentPath, const std::string& className,
                     const std::string& name) {
    if (!IsObjectName(name)) return kBadPath;
    return WithStore([&](Node* root, bool* changed) {
        Node* parent = nullptr;
        HResult result = Resolve(root, parentPath, &parent);
        if (result != kOk) return result;
        auto& children = parent->children;
        for (auto it = children.begin(); it != children.end(); ++it) {
            if (!EqualNoCase((*it)->name, name)) continue;
            // No other sibling can have this name, so the search ends and the result is
            // kPathNotFound.
            if (!className.empty() && !EqualNoCase((*it)->className, className)) break;
            // Erasing invalidates the iterator, so the loop must be left at once.
            children.erase(it);
            *changed = true;
            return kOk;
        }
        return kPathNotFound;
    });
}

HResult EnumChildren(const std::string& path, std::vector<ObjectInfo>* children) {
    return WithStore([&](Node* root, bool*) {
        Node* node = nullptr;
        HResult result = Resolve(root, path, &node);
        if (result != kOk) return result;
        // Cleared only after the path resolves, so on failure the caller's list is unchanged.
        // Direct children are listed, not deeper ones.
        children->clear();
        for (const auto& child : node->children) {
            children->push_back(ObjectInfo{child->name, child->className});
        }
        return kOk;
    });
}

HResult GetString(const std::string& path, const std::string& property, std::string* value) {
    if (!IsIdentifier(property)) return kInvalidArgument;
    return WithStore([&](Node* root, bool*) {
        Node* node = nullptr;
        HResult result = Resolve(root, path, &node);
        if (result != kOk) return result;
        auto* found = FindProperty(node, property);
        // Tells an absent property apart from one with an empty value, which succeeds.
        if (found == nullptr) return kPropertyNotFound;
        *value = found->second;
        return kOk;
    });
}

HResult SetString(const std::string& path, const std::string& property, const std::string& value) {
    if (!IsIdentifier(property) || !IsValue(value)) return kInvalidArgument;
    return WithStore([&](Node* root, bool* changed) {
        Node* node = nullptr;
        HResult result = Resolve(root, path, &node);
        if (result != kOk) return result;
        // FormatStore does not write the root, so a property set on the machine would be lost
        // while the call reported success.
        if (node == root) return kInvalidArgument;
        if (auto* found = FindProperty(node, property); found != nullptr) {
            // The property keeps its place and the spelling of its name; just the value changes.
            found->second = value;
        } else {
            node->properties.emplace_back(property, value);
        }
        *changed = true;
        return kOk;
    });
}

HResult ListProperties(const std::string& path, std::vector<std::string>* names) {
    return WithStore([&](Node* root, bool*) {
        Node* node = nullptr;
        HResult result = Resolve(root, path, &node);
        if (result != kOk) return result;
        names->clear();
        for (const auto& property : node->properties) names->push_back(property.first);
        return kOk;
    });
}

}  // namespace platform::metabase
