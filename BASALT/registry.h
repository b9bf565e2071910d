// Basalt registry keys: open or create a key under one of the predefined
// roots chosen by a small number, write string and 32-bit values, close the
// key. The keys live in the machine's registry store (platform/registry.h).
#pragma once

#include <cstdint>

// Root numbers; any number not listed means HKEY_CURRENT_USER.
constexpr int REG_ROOT_CURRENT_USER = 1;
constexpr int REG_ROOT_DYN_DATA = 2;
constexpr int REG_ROOT_PERFORMANCE_DATA = 3;
constexpr int REG_ROOT_LOCAL_MACHINE = 4;
constexpr int REG_ROOT_CLASSES_ROOT = 5;
constexpr int REG_ROOT_CURRENT_CONFIG = 6;

// An open key; it belongs to the thread that opened it.
typedef struct RegistryKey RegistryKey;

// 1 if the key can be opened (it is opened and closed again), else 0.
int RegKeyExists(int root, const char* subkeyPath);
// Opens an existing key: 1 and *key, or 0 and NULL (no message).
int RegKeyOpen(RegistryKey** key, int root, const char* subkeyPath);
// Creates the key and its missing parents, or opens it when it exists: 1 and
// *key. On failure the debug line "Created failed [%s]:%d\n" (path, error
// code), and 0 with NULL.
int RegKeyCreate(RegistryKey** key, int root, const char* subkeyPath);
// Closes the key, frees it and sets *key to NULL.
void RegKeyClose(RegistryKey** key);
// Stores text as a string value. 1 on success, 0 on failure.
int RegSetString(RegistryKey* key, const char* valueName, const char* text);
// Stores a 32-bit value. 1 on success, 0 on failure.
int RegSetInt32(RegistryKey* key, const char* valueName, int32_t number);
