#pragma once
// Two-level segregated fit pools: free blocks sit in lists chosen by a first level (the power of two of the
// size) and a second level (32 linear steps within it), each level with its bitmap, so finding a fitting
// block and freeing with coalescing take a fixed number of steps. The control record and the pool live in
// memory the caller hands over and frees again; nothing here allocates.
#include <cstddef>
#include <cstdint>

struct TlsfControl; // at the start of the memory given to tlsf_create
struct TlsfPool;    // the first byte of a pool's memory

namespace Tlsf
{
constexpr size_t kAlignment = 8;
constexpr int kSecondLevelLog2 = 5;
constexpr int kSecondLevelCount = 1 << kSecondLevelLog2;
constexpr int kFirstLevelCount = 25;
constexpr size_t kSmallBlockSize = 256;
constexpr size_t kBlockOverhead = 8;  // the size word of a used block
constexpr size_t kMinBlockSize = 24;  // room for the free-list links
constexpr size_t kPoolOverhead = 16;  // the first block's size word and the end sentinel's
constexpr size_t kControlSize = 6536;
constexpr size_t kMinCreateSize = kControlSize + kPoolOverhead + kMinBlockSize; // 6576
constexpr uint64_t kMaxBlockSize = uint64_t(1) << 32; // blocks stay below this
constexpr uint64_t kMaxRequest = kMaxBlockSize - 1;   // requests of this many bytes or more fail
} // namespace Tlsf

// Called for every block of a pool in address order: the user pointer, the block size and whether it is used.
typedef void (*TlsfWalker)(void* ptr, size_t size, bool used, void* user);

// A control record at the start of `memory` with one pool behind it; null (after a console line) when the
// memory cannot hold both, or the pool would not stay below 4 GiB.
TlsfControl* tlsf_create(void* memory, size_t bytes);
// A control record alone in kControlSize bytes, for pools added later.
TlsfControl* tlsf_create_control(void* memory);
// Nothing to release: the caller frees the memory.
void tlsf_destroy(TlsfControl* control);
// The pool that tlsf_create placed behind the control.
TlsfPool* tlsf_get_pool(TlsfControl* control);
// Adds 8-byte aligned memory as one more pool of free space; null when it is too small or too large.
TlsfPool* tlsf_add_pool(TlsfControl* control, void* memory, size_t bytes);
// Takes a pool out of the control again; false (and nothing changes) while the pool holds used blocks.
bool tlsf_remove_pool(TlsfControl* control, TlsfPool* pool);

void* tlsf_malloc(TlsfControl* control, size_t size);
// Alignment must be a power of two; at most 8 needs no extra search room.
void* tlsf_memalign(TlsfControl* control, size_t alignment, size_t size);
// Grows or shrinks in place when the block or its free successor allows, else moves; null leaves `ptr` valid.
void* tlsf_realloc(TlsfControl* control, void* ptr, size_t alignment, size_t size);
void tlsf_free(TlsfControl* control, void* ptr);
// The block's size without its flags (at least the request rounded up to 8); 0 for null.
size_t tlsf_block_size(const void* ptr);

// A summary for callers that choose among many controls without touching them: bit i of the level map is
// set while some free block has first level i, and a request can only be served by a control whose map has
// a bit at or above the request's level (kFirstLevelCount when no control can serve it).
uint32_t tlsf_level_map(const TlsfControl* control);
int tlsf_request_level(size_t size, size_t alignment);

// Visits every block of a pool; without a walker each block is printed on the console.
void tlsf_walk_pool(TlsfControl* control, TlsfWalker walker, void* user);
void tlsf_walk_pool(TlsfPool* pool, TlsfWalker walker, void* user);
// Consistency of the bitmaps and free lists: 0, or minus the number of failed conditions.
int tlsf_check(TlsfControl* control);
// Consistency of a pool's physical chain (flags, back links, no two free neighbours): 0 or minus the failures.
int tlsf_check_pool(TlsfPool* pool);
