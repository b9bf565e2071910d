/*
 * Wraps the platform's registry key objects in small tracked records that callers hold by pointer.
 * RegKeyOpen and RegKeyCreate clear the caller's pointer first and build a record only once the
 * platform has returned a handle; the setters write through that handle, and RegKeyClose ends
 * both.
 */
#include "registry.h"

#include <memory>

#include "../platform/registry.h"
#include "core.h"
#include "memory.h"

struct RegistryKey {
    int32_t quiet;                  // always 0: failed value writes are left to the caller
    platform::RegistryKey* handle;  // the open key of the store
};

namespace {

// Numbers 1 to 6 are cast directly, so the REG_ROOT constants must keep the numbering of the
// platform's enum.
platform::RegistryRoot RootOf(int root) {
    if (root < REG_ROOT_CURRENT_USER || root > REG_ROOT_CURRENT_CONFIG) {
        return platform::RegistryRoot::CurrentUser;
    }
    return static_cast<platform::RegistryRoot>(root);
}

// The record is raw memory without a destructor, so it takes over the bare handle pointer and
// RegKeyClose must delete it. quiet is not set here and relies on the block arriving zeroed.
RegistryKey* NewKey(std::unique_ptr<platform::RegistryKey> handle) {
    auto* key = static_cast<RegistryKey*>(MEM_ALLOC(sizeof(RegistryKey)));
    key->handle = handle.release();
    return key;
}

}  // namespace

int RegKeyExists(int root, const char* subkeyPath) {
    BASALT_CHECK(subkeyPath);
    RegistryKey* key = nullptr;
    if (!RegKeyOpen(&key, root, subkeyPath)) return 0;
    RegKeyClose(&key);
    return 1;
}

int RegKeyOpen(RegistryKey** key, int root, const char* subkeyPath) {
    BASALT_CHECK(key);
    BASALT_CHECK(subkeyPath);
    *key = nullptr;
    auto handle = platform::RegistryKey::Open(RootOf(root), subkeyPath);
    if (!handle) return 0;
    *key = NewKey(std::move(handle));
    return 1;
}

int RegKeyCreate(RegistryKey** key, int root, const char* subkeyPath) {
    BASALT_CHECK(key);
    BASALT_CHECK(subkeyPath);
    *key = nullptr;
    int error = 0;
    auto handle = platform::RegistryKey::Create(RootOf(root), subkeyPath, &error);
    if (!handle) {
        DebugPrint("Created failed [%s]:%d\n", subkeyPath, error);
        return 0;
    }
    *key = NewKey(std::move(handle));
    return 1;
}

void RegKeyClose(RegistryKey** key) {
    BASALT_CHECK(key);
    // A key that failed to open is NULL, so closing it does nothing.
    if (*key == nullptr) return;
    delete (*key)->handle;
    MEM_FREE(*key, sizeof(RegistryKey));
}

int RegSetString(RegistryKey* key, const char* valueName, const char* text) {
    BASALT_CHECK(key);
    BASALT_CHECK(valueName);
    BASALT_CHECK(text);
    return key->handle->SetString(valueName, text) == 0 ? 1 : 0;
}

int RegSetInt32(RegistryKey* key, const char* valueName, int32_t number) {
    BASALT_CHECK(key);
    BASALT_CHECK(valueName);
    // The cast keeps the bit pattern: -1 is stored as 0xFFFFFFFF.
    return key->handle->SetDword(valueName, static_cast<uint32_t>(number)) == 0 ? 1 : 0;
}
