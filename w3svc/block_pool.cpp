/*
 * Recycles malloc blocks through free lists of the calling thread, one list for each power-of-two
 * size. TakeBlock rounds a request up to its class and pops the block returned last, or allocates
 * one; GiveBackBlock finds the list again from the block's size alone.
 */
#include "block_pool.h"

#include <cstdlib>
#include <vector>

namespace w3svc {

namespace {

constexpr size_t kSmallestClass = 64;
constexpr size_t kSizeClasses = 13;  // 64 bytes to 256 KB, by powers of two
constexpr size_t kKeptBytes = 2 * 1024 * 1024;

// The size class of a request: 0 for up to 64 bytes, 1 for up to 128, and so on.
size_t SizeClass(size_t size) {
    size_t kind = 0;
    for (size_t bound = kSmallestClass; bound < size; bound <<= 1) ++kind;
    return kind;
}

struct Pool {
    std::vector<void*> kept[kSizeClasses];
    // Sum of the sizes of all blocks in the lists; GiveBackBlock holds it to kKeptBytes.
    size_t bytes = 0;

    ~Pool() {
        for (auto& blocks : kept)
            for (void* data : blocks) std::free(data);
    }
};

thread_local Pool pool;

}  // namespace

PooledBlock TakeBlock(size_t size) {
    PooledBlock block;
    size_t kind = SizeClass(size);
    if (kind >= kSizeClasses) {
        block.size = size;
    } else {
        // A request of 100 bytes is class 1 and gets 64 << 1 = 128, so whatever lies in a list
        // fits every request of its class.
        block.size = kSmallestClass << kind;
        if (!pool.kept[kind].empty()) {
            block.data = pool.kept[kind].back();
            pool.kept[kind].pop_back();
            pool.bytes -= block.size;
            return block;
        }
    }
    block.data = std::malloc(block.size);
    return block;
}

void GiveBackBlock(PooledBlock block) {
    size_t kind = SizeClass(block.size);
    if (kind < kSizeClasses && block.size == kSmallestClass << kind &&
        pool.bytes + block.size <= kKeptBytes) {
        pool.kept[kind].push_back(block.data);
        pool.bytes += block.size;
        return;
    }
    std::free(block.data);
}

}  // namespace w3svc
