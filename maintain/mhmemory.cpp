#include "mhmemory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mhdebug.h"
#include "mhmsgbox.h"

namespace mh {
namespace {

// Block layout: header, front guard, the caller's data, back guard. The
// header and guard sizes keep the data aligned as malloc aligns.
struct BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    size_t size;
    const char* file;
    unsigned line;
};
constexpr size_t HEADER_SIZE = (sizeof(BlockHeader) + 15) & ~size_t{15};
constexpr size_t GUARD_SIZE = 16;

BlockHeader* g_blocks = nullptr;
int g_liveBlocks = 0;

unsigned char* DataOf(BlockHeader* block) {
    return reinterpret_cast<unsigned char*>(block) + HEADER_SIZE + GUARD_SIZE;
}

// Guard bytes depend on the block's address, so data copied from another
// block or a pointer shifted by a few bytes never passes the check.
unsigned char GuardByte(const BlockHeader* block, size_t k) {
    auto address = reinterpret_cast<uintptr_t>(block);
    return static_cast<unsigned char>(((address >> (k % 32)) & 0xFF) ^ 0xCC);
}

void WriteGuards(BlockHeader* block) {
    unsigned char* data = DataOf(block);
    for (size_t k = 0; k < GUARD_SIZE; ++k) {
        data[-static_cast<ptrdiff_t>(GUARD_SIZE) + static_cast<ptrdiff_t>(k)] = GuardByte(block, k);
        data[block->size + k] = GuardByte(block, k);
    }
}

bool GuardsIntact(BlockHeader* block) {
    unsigned char* data = DataOf(block);
    for (size_t k = 0; k < GUARD_SIZE; ++k) {
        if (data[-static_cast<ptrdiff_t>(GUARD_SIZE) + static_cast<ptrdiff_t>(k)] !=
                GuardByte(block, k) ||
            data[block->size + k] != GuardByte(block, k)) {
            return false;
        }
    }
    return true;
}

void Report(const char* format, const BlockHeader* block) {
    char text[DEBUG_LINE_SIZE];
    const char* slash = std::strrchr(block->file, '/');
    std::snprintf(text, sizeof text, format, slash ? slash + 1 : block->file,
                  static_cast<int>(block->line));
    ShowMessage("Debug", text, MessageIcon::Warning, MESSAGE_TASK_MODAL);
}

void Unlink(BlockHeader* block) {
    if (block->previous) block->previous->next = block->next;
    if (block->next) block->next->previous = block->previous;
    if (g_blocks == block) g_blocks = block->next;
    --g_liveBlocks;
}

void Release(BlockHeader* block) {
    Unlink(block);
    std::memset(block, 0, HEADER_SIZE + GUARD_SIZE * 2 + block->size);
    std::free(block);
}

}  // namespace

void MemInit() {
    g_blocks = nullptr;
    g_liveBlocks = 0;
}

void* MemAlloc(size_t size, const char* file, unsigned line) {
    if (size == 0 || size > SIZE_MAX - HEADER_SIZE - GUARD_SIZE * 2) return nullptr;
    auto* block = static_cast<BlockHeader*>(std::calloc(1, HEADER_SIZE + GUARD_SIZE * 2 + size));
    if (!block) return nullptr;
    block->size = size;
    block->file = file ? file : "?";
    block->line = line;
    WriteGuards(block);
    block->next = g_blocks;
    if (g_blocks) g_blocks->previous = block;
    g_blocks = block;
    ++g_liveBlocks;
    return DataOf(block);
}

int MemFree(void** address, const char* file, unsigned line) {
    if (!CheckPointer(address, "address", file, line) ||
        !CheckPointer(*address, "*address", file, line)) {
        return 0;
    }
    BlockHeader* block = g_blocks;
    while (block && DataOf(block) != *address) block = block->next;
    if (!block) return 0;  // not ours: freeing it would corrupt the heap
    if (!GuardsIntact(block)) Report("Memory chunk corrupt [%s @ Line %d]\n", block);
    Release(block);
    *address = nullptr;
    return 1;
}

int MemLiveBlocks() {
    return g_liveBlocks;
}

int MemReport() {
    int reported = 0;
    while (g_blocks) {
        Report("Memory chunk not deallocated [%s @ Line %d]\n", g_blocks);
        Release(g_blocks);
        ++reported;
    }
    return reported;
}

}  // namespace mh
