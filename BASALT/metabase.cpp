/*
 * Gives C-style access to a tree of named, classed objects in the platform's metabase store.
 * Connections and nodes hold paths, not store handles; PathOf and EnumOf turn a node, or NULL for
 * the root, into the path or enumeration to work on. MetabaseOpenRoot must succeed before NULL can
 * stand for the root. Store results become 1 or 0, with a debug line for failures when verbose is
 * set. MetabaseFree releases the connection and its root enumeration but knows nothing of nodes,
 * so the caller must free each one with MetabaseFreeNode.
 */
#include "metabase.h"

#include <string>
#include <vector>

#include "../platform/metabase.h"
#include "core.h"
#include "memory.h"
#include "str.h"

namespace mb = platform::metabase;

namespace {

// Room for an object's path: the root's path and a few names below it. A path
// that does not fit is refused, so no operation ever reaches another object.
constexpr int kPathSize = 1024;
// One more than the longest text Fits accepts, for the terminator.
constexpr int kTextSize = METABASE_TEXT_LIMIT + 1;

// The result of a call refused before it reached the store.
constexpr mb::HResult kTextTooLong = mb::kInvalidArgument;

}  // namespace

// Fixed-size entries keep a whole enumeration in one block, whose size can be worked out again
// from the count when it is freed.
struct MetabaseChild {
    char name[kTextSize];
    char className[kTextSize];
};

// An enumeration: the children as they were when it started; none before it
// starts and after it ends.
struct MetabaseEnum {
    // Also gives the size of the children block for MEM_FREE, so it must not change while that
    // block exists.
    int32_t count;
    // Index of the child to hand out next; it runs from 0 up to count.
    int32_t next;
    // Owned by the enumeration; NULL when there are no children.
    MetabaseChild* children;
};

struct MetabaseConnection {
    int32_t verbose;       // 1: failures are written to the debug log
    char root[kPathSize];  // the root's path; empty while no root is bound
    MetabaseEnum rootEnum;
};

// Holds its full path and no link to its parent or connection, so PathOf still yields that path
// after the root is closed or the parent node freed.
struct MetabaseNode {
    char path[kPathSize];
    char className[kTextSize];
    MetabaseEnum children;
};

namespace {

// Result codes appear as "(%d: %.8X)": signed decimal, then hexadecimal.
int Signed(mb::HResult result) {
    // A code with the top bit set turns negative: hexadecimal 80070002 gives -2147024894.
    return static_cast<int>(static_cast<int32_t>(result));
}

bool Fits(const char* text) {
    return StrLength(text) <= METABASE_TEXT_LIMIT;
}

// The path of the node, or of the root for NULL; NULL when there is neither.
const char* PathOf(const MetabaseConnection* connection, const MetabaseNode* node) {
    // A node takes precedence over the root, so operations on a node work without a bound root.
    if (node != nullptr) return node->path;
    return connection->root[0] != '\0' ? connection->root : nullptr;
}

// The enumeration of the node, or of the root for NULL.
MetabaseEnum* EnumOf(MetabaseConnection* connection, MetabaseNode* node) {
    // Unlike PathOf this does not test whether a root is bound; without one, the root's
    // enumeration is simply empty.
    return node != nullptr ? &node->children : &connection->rootEnum;
}

void ReleaseEnum(MetabaseEnum* enumeration) {
    if (enumeration->children != nullptr) {
        // Must run before count is reset, since MemFree needs the allocated size. It also sets
        // children to NULL, so releasing an enumeration again frees nothing twice.
        MEM_FREE(enumeration->children,
                 enumeration->count * static_cast<int32_t>(sizeof(MetabaseChild)));
    }
    enumeration->count = 0;
    enumeration->next = 0;
}

// Opens the child `name` of class `className` below parentPath as a new node;
// with create set it is created first. The store commits a new object at once.
mb::HResult OpenNode(const char* parentPath, const char* className, const char* name, int create,
                     MetabaseNode** node) {
    *node = nullptr;
    // All checks on the texts and the path come before CreateObject, so a refused request leaves
    // no new object in the store.
    if (!Fits(className) || !Fits(name)) return kTextTooLong;
    // One name, one level: a '/' would reach an object further down.
    if (StrHasChar(name, '/')) return mb::kBadPath;
    std::string path = mb::ChildPath(parentPath, name);
    // The longest path accepted has 1023 characters, which leaves one byte for the terminator.
    if (static_cast<int>(path.size()) >= kPathSize) return mb::kBadPath;
    mb::HResult result = create ? mb::CreateObject(parentPath, className, name) : mb::kOk;
    mb::ObjectInfo info;
    // Runs after a creation too, so the node's class name is taken from what the store returns,
    // not from the argument.
    if (mb::Succeeded(result)) result = mb::GetObject(path, &info, className);
    // The node is allocated after the last step that can fail, so no error path has a block to
    // release.
    if (!mb::Succeeded(result)) return result;
    *node = static_cast<MetabaseNode*>(MEM_ALLOC(sizeof(MetabaseNode)));
    StrCopyN((*node)->path, path.c_str(), kPathSize);
    StrCopyN((*node)->className, info.className.c_str(), kTextSize);
    return mb::kOk;
}

// MetabaseGetChild (create 0) and MetabaseCreateChild (create 1) after their
// argument checks: 1 with the new node, else 0 and a debug log line.
int OpenChild(MetabaseConnection* connection, MetabaseNode** node, MetabaseNode* parent,
              const char* className, const char* name, int create) {
    *node = nullptr;
    const char* parentPath = PathOf(connection, parent);
    // Without a node or a bound root there is nothing to ask the store, and no line is logged even
    // when verbose.
    if (parentPath == nullptr) return 0;
    mb::HResult result = OpenNode(parentPath, className, name, create, node);
    if (mb::Succeeded(result)) return 1;
    if (connection->verbose) {
        // The two messages name different things: the child's name for a creation, the class for a
        // lookup.
        if (create) {
            DebugPrint("Failed to create path [%s] (%d: %.8X)\n", name, Signed(result), result);
        } else {
            DebugPrint("Failed to get object for [%s] (%d: %.8X)\n", className, Signed(result),
                       result);
        }
    }
    return 0;
}

}  // namespace

// The block comes zeroed, which is the valid starting state: not verbose, no root bound and no
// enumeration.
int MetabaseCreate(MetabaseConnection** connection) {
    BASALT_CHECK(connection);
    *connection = static_cast<MetabaseConnection*>(MEM_ALLOC(sizeof(MetabaseConnection)));
    return 1;
}

int MetabaseSetVerbose(MetabaseConnection* connection, int on) {
    BASALT_CHECK(connection);
    // Values other than 1 switch the messages off.
    connection->verbose = on == 1 ? 1 : 0;
    return 1;
}

int MetabaseOpenRoot(MetabaseConnection* connection, const char* adsPath) {
    BASALT_CHECK(connection);
    BASALT_CHECK(adsPath);
    // The old root goes first, so a failed open leaves the connection with no root rather than the
    // previous one.
    MetabaseCloseRoot(connection);
    // This result stands when the path is too long and the store is not asked.
    mb::HResult result = mb::kBadPath;
    if (StrLength(adsPath) < kPathSize) {
        mb::ObjectInfo info;
        // Only shows that the object can be reached; info is not kept, and later calls use the
        // path.
        result = mb::GetObject(adsPath, &info);
    }
    if (!mb::Succeeded(result)) {
        if (connection->verbose) {
            DebugPrint("Failed to get container (%d: %.8X)\n", Signed(result), result);
        }
        return 0;
    }
    StrCopyN(connection->root, adsPath, kPathSize);
    return 1;
}

int MetabaseCloseRoot(MetabaseConnection* connection) {
    BASALT_CHECK(connection);
    ReleaseEnum(&connection->rootEnum);
    connection->root[0] = '\0';
    return 1;
}

int MetabaseFree(MetabaseConnection** connection) {
    BASALT_CHECK(connection);
    if (*connection == nullptr) return 1;
    // The connection holds the only pointer to the root's enumeration block, so that block must be
    // released first.
    MetabaseCloseRoot(*connection);
    MEM_FREE(*connection, sizeof(MetabaseConnection));
    return 1;
}

int MetabaseGetChild(MetabaseConnection* connection, MetabaseNode** node, MetabaseNode* parent,
                     const char* className, const char* name) {
    BASALT_CHECK(connection);
    BASALT_CHECK(node);
    BASALT_CHECK(className);
    BASALT_CHECK(name);
    return OpenChild(connection, node, parent, className, name, 0);
}

int MetabaseCreateChild(MetabaseConnection* connection, MetabaseNode** node, MetabaseNode* parent,
                        const char* className, const char* name) {
    BASALT_CHECK(connection);
    BASALT_CHECK(node);
    BASALT_CHECK(className);
    BASALT_CHECK(name);
    return OpenChild(connection, node, parent, className, name, 1);
}

// Deletes a direct child, named by class and name. Nodes already open on that object are not
// touched: they keep their path and must still be freed.
int MetabaseDeleteChild(MetabaseConnection* connection, MetabaseNode* parent, const char* className,
                        const char* name) {
    BASALT_CHECK(connection);
    BASALT_CHECK(className);
    BASALT_CHECK(name);
    const char* parentPath = PathOf(connection, parent);
    if (parentPath == nullptr) return 0;
    // Stands if either text is over the limit; otherwise the store's answer or the refusal of a
    // "/" replaces it.
    mb::HResult result = kTextTooLong;
    if (Fits(className) && Fits(name)) {
        result =
            StrHasChar(name, '/') ? mb::kBadPath : mb::DeleteObject(parentPath, className, name);
    }
    if (!mb::Succeeded(result)) {
        if (connection->verbose) {
            DebugPrint("Failed to delete path [%s] (%d: %.8X)\n", name, Signed(result), result);
        }
        return 0;
    }
    return 1;
}

int MetabaseFreeNode(MetabaseConnection* connection, MetabaseNode** node) {
    BASALT_CHECK(connection);
    BASALT_CHECK(node);
    // A NULL node counts as freed, and MEM_FREE below sets *node to NULL, so a repeated call
    // succeeds.
    if (*node == nullptr) return 1;
    ReleaseEnum(&(*node)->children);
    MEM_FREE(*node, sizeof(MetabaseNode));
    return 1;
}

// Takes a snapshot of the children. Objects created or deleted afterwards do not show until the
// enumeration is started again.
int MetabaseStartEnum(MetabaseConnection* connection, MetabaseNode* node) {
    BASALT_CHECK(connection);
    const char* path = PathOf(connection, node);
    if (path == nullptr) return 0;
    MetabaseEnum* enumeration = EnumOf(connection, node);
    // Restarting drops the earlier snapshot and position. If the store then fails, the enumeration
    // stays empty.
    ReleaseEnum(enumeration);
    std::vector<mb::ObjectInfo> children;
    mb::HResult result = mb::EnumChildren(path, &children);
    if (!mb::Succeeded(result)) {
        if (connection->verbose) {
            DebugPrint("Failed to get unknown (%d: %.8X)\n", Signed(result), result);
        }
        return 0;
    }
    enumeration->count = static_cast<int32_t>(children.size());
    // MemAlloc treats a size below 1 as fatal, so an object without children gets no block.
    if (enumeration->count > 0) {
        enumeration->children = static_cast<MetabaseChild*>(
            MEM_ALLOC(enumeration->count * static_cast<int32_t>(sizeof(MetabaseChild))));
        for (int32_t i = 0; i < enumeration->count; i++) {
            StrCopyN(enumeration->children[i].name, children[i].name.c_str(), kTextSize);
            StrCopyN(enumeration->children[i].className, children[i].className.c_str(), kTextSize);
        }
    }
    return 1;
}

// Reads from the snapshot without asking the store. With two children, next goes 0, 1, 2 and the
// third call returns 0. An enumeration not started, failed or already ended gives the same 0.
int MetabaseNextChild(MetabaseConnection* connection, MetabaseNode* node, char* name, int nameSize,
                      char* className, int classSize) {
    BASALT_CHECK(connection);
    BASALT_CHECK(name);
    BASALT_CHECK(className);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(nameSize >= 1 && classSize >= 1, "Invalid buffer size (%d, %d)\n", nameSize,
                classSize);
    // Emptied first, so the caller finds empty strings, not the previous child, when the children
    // run out.
    name[0] = '\0';
    className[0] = '\0';
    MetabaseEnum* enumeration = EnumOf(connection, node);
    if (enumeration->next >= enumeration->count) return 0;
    const MetabaseChild& child = enumeration->children[enumeration->next++];
    StrCopyN(name, child.name, nameSize);
    StrCopyN(className, child.className, classSize);
    return 1;
}

// Ending early, twice or without a start is allowed, because ReleaseEnum accepts an empty
// enumeration.
int MetabaseEndEnum(MetabaseConnection* connection, MetabaseNode* node) {
    BASALT_CHECK(connection);
    ReleaseEnum(EnumOf(connection, node));
    return 1;
}

int MetabaseGetString(MetabaseConnection* connection, MetabaseNode* node, const char* property,
                      char* buffer, int size) {
    BASALT_CHECK(connection);
    BASALT_CHECK(property);
    BASALT_CHECK(buffer);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(size >= 1, "Invalid buffer size (%d)\n", size);
    // Every failure after this point leaves an empty buffer; the return value tells it from a
    // property whose value is empty.
    buffer[0] = '\0';
    const char* path = PathOf(connection, node);
    if (path == nullptr) return 0;
    std::string value;
    // A property name over the limit is refused here and handled like a store failure, log line
    // included.
    mb::HResult result = Fits(property) ? mb::GetString(path, property, &value) : kTextTooLong;
    if (!mb::Succeeded(result)) {
        if (connection->verbose) {
            DebugPrint("Failed to get '%s' (%d: %.8X)\n", property, Signed(result), result);
        }
        return 0;
    }
    StrCopyN(buffer, value.c_str(), size);
    return 1;
}

int MetabaseSetString(MetabaseConnection* connection, MetabaseNode* node, const char* property,
                      const char* value) {
    BASALT_CHECK(connection);
    BASALT_CHECK(property);
    BASALT_CHECK(value);
    const char* path = PathOf(connection, node);
    if (path == nullptr) return 0;
    mb::HResult result = kTextTooLong;
    // Name and value must both be within the limit; if either is too long, nothing is written and
    // kTextTooLong is reported.
    if (Fits(property) && Fits(value)) result = mb::SetString(path, property, value);
    if (!mb::Succeeded(result)) {
        if (connection->verbose) {
            DebugPrint("Failed to set [%s] (%d: %.8X)\n", property, Signed(result), result);
        }
        return 0;
    }
    return 1;
}
