#include "Runtime/Foundation/Memory/TLSF.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

using namespace Tlsf;

// A block header. `prevPhysical` is valid only while the previous block is free, and lies in the last eight
// bytes of that block; the user area of a used block starts right after `sizeWord`, where the free links
// would be. The size counts the bytes from the user pointer to the next block's size word.
struct TlsfBlock
{
    TlsfBlock* prevPhysical;
    uint64_t sizeWord; // bit 0: this block is free; bit 1: the previous block is free
    TlsfBlock* nextFree;
    TlsfBlock* prevFree;
};

struct TlsfControl
{
    TlsfBlock nullBlock; // ends every free list; its links point to itself
    uint32_t firstLevelMap;
    uint32_t secondLevelMap[kFirstLevelCount];
    TlsfBlock* heads[kFirstLevelCount][kSecondLevelCount];
};

static_assert(sizeof(TlsfControl) == kControlSize, "control record layout");
static_assert(sizeof(TlsfBlock) - sizeof(TlsfBlock*) == kMinBlockSize, "smallest block holds the free links");

// The list operations are few instructions each and sit on every allocation and free.
#define ORVIX_TLSF_INLINE inline __attribute__((always_inline))

namespace
{
constexpr uint64_t kFreeBit = 1;
constexpr uint64_t kPrevFreeBit = 2;
constexpr uint64_t kFlagBits = kFreeBit | kPrevFreeBit;
constexpr size_t kUserOffset = offsetof(TlsfBlock, nextFree);
// A block split off in front of an aligned pointer must itself be a valid block.
constexpr size_t kGapMinimum = sizeof(TlsfBlock);

inline size_t BlockSize(const TlsfBlock* b) { return b->sizeWord & ~kFlagBits; }
inline void SetBlockSize(TlsfBlock* b, size_t size) { b->sizeWord = size | (b->sizeWord & kFlagBits); }
inline bool IsFree(const TlsfBlock* b) { return (b->sizeWord & kFreeBit) != 0; }
inline bool IsPrevFree(const TlsfBlock* b) { return (b->sizeWord & kPrevFreeBit) != 0; }
inline bool IsLast(const TlsfBlock* b) { return BlockSize(b) == 0; }

inline char* UserPtr(const TlsfBlock* b) { return const_cast<char*>(reinterpret_cast<const char*>(b)) + kUserOffset; }
inline TlsfBlock* FromUser(const void* p)
{
    return reinterpret_cast<TlsfBlock*>(const_cast<char*>(static_cast<const char*>(p)) - kUserOffset);
}
// The header at `offset` bytes from a block's user pointer (its prevPhysical overlaps that block).
inline TlsfBlock* HeaderAt(const TlsfBlock* b, size_t offset)
{
    return reinterpret_cast<TlsfBlock*>(UserPtr(b) + offset - kBlockOverhead);
}
inline TlsfBlock* NextPhysical(const TlsfBlock* b) { return HeaderAt(b, BlockSize(b)); }
inline TlsfBlock* LinkNext(TlsfBlock* b)
{
    TlsfBlock* next = NextPhysical(b);
    next->prevPhysical = b;
    return next;
}

inline void MarkFree(TlsfBlock* b)
{
    TlsfBlock* next = LinkNext(b);
    next->sizeWord |= kPrevFreeBit;
    b->sizeWord |= kFreeBit;
}
inline void MarkUsed(TlsfBlock* b)
{
    NextPhysical(b)->sizeWord &= ~kPrevFreeBit;
    b->sizeWord &= ~kFreeBit;
}

inline int Log2(uint64_t x) { return 63 - __builtin_clzll(x); }
inline uint64_t AlignUp(uint64_t x, uint64_t a) { return (x + a - 1) & ~(a - 1); }

// The list a block of this size belongs to.
inline void MappingInsert(uint64_t size, int& fl, int& sl)
{
    if (size < kSmallBlockSize)
    {
        fl = 0;
        sl = static_cast<int>(size / kAlignment);
        return;
    }
    int f = Log2(size);
    sl = static_cast<int>((size >> (f - kSecondLevelLog2)) ^ kSecondLevelCount);
    fl = f - (kSecondLevelLog2 + 3 - 1);
}

// The first list whose every block is large enough: the size rounded up to the next list boundary.
inline void MappingSearch(uint64_t size, int& fl, int& sl)
{
    if (size > 31)
        size += (uint64_t(1) << (Log2(size) - kSecondLevelLog2)) - 1;
    MappingInsert(size, fl, sl);
}

// The request as a block size: a multiple of 8 and at least the smallest block. Requests too large for any
// block give 0.
inline size_t AdjustRequest(size_t size)
{
    if (size >= kMaxRequest)
        return 0;
    size_t adjusted = static_cast<size_t>(AlignUp(size, kAlignment));
    return adjusted < kMinBlockSize ? kMinBlockSize : adjusted;
}

ORVIX_TLSF_INLINE void RemoveFree(TlsfControl* c, TlsfBlock* b, int fl, int sl)
{
    TlsfBlock* prev = b->prevFree;
    TlsfBlock* next = b->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;
    if (c->heads[fl][sl] == b)
    {
        c->heads[fl][sl] = next;
        if (next == &c->nullBlock)
        {
            c->secondLevelMap[fl] &= ~(1u << sl);
            if (c->secondLevelMap[fl] == 0)
                c->firstLevelMap &= ~(1u << fl);
        }
    }
}

ORVIX_TLSF_INLINE void InsertFree(TlsfControl* c, TlsfBlock* b, int fl, int sl)
{
    TlsfBlock* current = c->heads[fl][sl];
    b->nextFree = current;
    b->prevFree = &c->nullBlock;
    current->prevFree = b;
    c->heads[fl][sl] = b;
    c->firstLevelMap |= 1u << fl;
    c->secondLevelMap[fl] |= 1u << sl;
}

ORVIX_TLSF_INLINE void RemoveFree(TlsfControl* c, TlsfBlock* b)
{
    int fl, sl;
    MappingInsert(BlockSize(b), fl, sl);
    RemoveFree(c, b, fl, sl);
}

ORVIX_TLSF_INLINE void InsertFree(TlsfControl* c, TlsfBlock* b)
{
    int fl, sl;
    MappingInsert(BlockSize(b), fl, sl);
    InsertFree(c, b, fl, sl);
}

// A free block at least as large as `size` (already adjusted), taken out of its list; null when none.
ORVIX_TLSF_INLINE TlsfBlock* TakeSuitable(TlsfControl* c, size_t size)
{
    int fl, sl;
    MappingSearch(size, fl, sl);
    if (fl >= kFirstLevelCount)
        return nullptr;
    uint32_t slMap = c->secondLevelMap[fl] & (~0u << sl);
    if (slMap == 0)
    {
        uint32_t flMap = fl + 1 < 32 ? c->firstLevelMap & (~0u << (fl + 1)) : 0;
        if (flMap == 0)
            return nullptr;
        fl = __builtin_ctz(flMap);
        slMap = c->secondLevelMap[fl];
    }
    sl = __builtin_ctz(slMap);
    TlsfBlock* b = c->heads[fl][sl];
    RemoveFree(c, b, fl, sl);
    return b;
}

// Splits `b` after `size` user bytes; the rest becomes a block of its own, with flags for the caller to
// set. Its back link is left alone: it lies in b's last bytes, which may hold a used block's data.
ORVIX_TLSF_INLINE TlsfBlock* Split(TlsfBlock* b, size_t size)
{
    TlsfBlock* rest = HeaderAt(b, size);
    rest->sizeWord = BlockSize(b) - (size + kBlockOverhead);
    SetBlockSize(b, size);
    return rest;
}

inline bool CanSplit(const TlsfBlock* b, size_t size) { return BlockSize(b) >= sizeof(TlsfBlock) + size; }

// Absorbs the physically next block (which the caller has taken out of its list).
ORVIX_TLSF_INLINE void Absorb(TlsfBlock* b, TlsfBlock* next) { SetBlockSize(b, BlockSize(b) + BlockSize(next) + kBlockOverhead); }

ORVIX_TLSF_INLINE TlsfBlock* MergePrev(TlsfControl* c, TlsfBlock* b)
{
    if (!IsPrevFree(b))
        return b;
    TlsfBlock* prev = b->prevPhysical;
    RemoveFree(c, prev);
    Absorb(prev, b);
    LinkNext(prev);
    return prev;
}

ORVIX_TLSF_INLINE TlsfBlock* MergeNext(TlsfControl* c, TlsfBlock* b)
{
    TlsfBlock* next = NextPhysical(b);
    if (IsFree(next))
    {
        RemoveFree(c, next);
        Absorb(b, next);
        LinkNext(b);
    }
    return b;
}

// Gives the tail of a used block beyond `size` back as free space, merged with a free successor.
void TrimUsed(TlsfControl* c, TlsfBlock* b, size_t size)
{
    if (!CanSplit(b, size))
        return;
    TlsfBlock* rest = Split(b, size);
    rest->sizeWord &= ~kPrevFreeBit; // b stays used
    MarkFree(rest);
    InsertFree(c, MergeNext(c, rest));
}

// Moves a free block's start forward to an aligned user pointer; the gap in front becomes a free block.
// The search room makes the split always possible; should it not be, the block goes back and null results.
TlsfBlock* AlignFree(TlsfControl* c, TlsfBlock* b, size_t alignment)
{
    uintptr_t user = reinterpret_cast<uintptr_t>(UserPtr(b));
    uintptr_t aligned = static_cast<uintptr_t>(AlignUp(user, alignment));
    size_t gap = aligned - user;
    if (gap != 0 && gap < kGapMinimum)
    {
        aligned = static_cast<uintptr_t>(AlignUp(user + kGapMinimum, alignment));
        gap = aligned - user;
    }
    if (gap == 0)
        return b;
    if (!CanSplit(b, gap - kBlockOverhead))
    {
        InsertFree(c, b);
        return nullptr;
    }
    // The front block keeps b's header; the aligned block starts gap bytes further on.
    TlsfBlock* alignedBlock = Split(b, gap - kBlockOverhead);
    alignedBlock->sizeWord |= kFreeBit | kPrevFreeBit;
    alignedBlock->prevPhysical = b;
    LinkNext(alignedBlock);
    InsertFree(c, b);
    return alignedBlock;
}

ORVIX_TLSF_INLINE void* PrepareUsed(TlsfControl* c, TlsfBlock* b, size_t size)
{
    if (CanSplit(b, size))
    {
        TlsfBlock* rest = Split(b, size);
        rest->sizeWord |= kFreeBit; // its successor keeps its previous-free bit: b was free
        LinkNext(rest);
        InsertFree(c, rest);
    }
    MarkUsed(b);
    return UserPtr(b);
}

void InitialiseControl(TlsfControl* c)
{
    c->nullBlock.prevPhysical = nullptr;
    c->nullBlock.sizeWord = 0;
    c->nullBlock.nextFree = &c->nullBlock;
    c->nullBlock.prevFree = &c->nullBlock;
    c->firstLevelMap = 0;
    for (int i = 0; i < kFirstLevelCount; ++i)
    {
        c->secondLevelMap[i] = 0;
        for (int j = 0; j < kSecondLevelCount; ++j)
            c->heads[i][j] = &c->nullBlock;
    }
}

// The usable size of a pool of `bytes`, or 0 when it cannot be one.
size_t PoolBlockSize(size_t bytes)
{
    if (bytes < kPoolOverhead + kMinBlockSize)
        return 0;
    uint64_t size = (bytes - kPoolOverhead) & ~uint64_t(kAlignment - 1);
    return size >= kMinBlockSize && size < kMaxBlockSize ? static_cast<size_t>(size) : 0;
}

TlsfBlock* FirstBlock(TlsfPool* pool) { return reinterpret_cast<TlsfBlock*>(reinterpret_cast<char*>(pool) - kBlockOverhead); }

TlsfPool* AddPool(TlsfControl* c, void* memory, size_t size)
{
    // The first header's prevPhysical lies before the memory and is never used: nothing precedes the block.
    TlsfBlock* block = FirstBlock(static_cast<TlsfPool*>(memory));
    block->sizeWord = size | kFreeBit;
    InsertFree(c, block);
    TlsfBlock* sentinel = LinkNext(block);
    sentinel->sizeWord = kPrevFreeBit; // size 0, used: merging stops here
    return static_cast<TlsfPool*>(memory);
}
} // namespace

TlsfControl* tlsf_create_control(void* memory)
{
    if (memory == nullptr || reinterpret_cast<uintptr_t>(memory) % kAlignment != 0)
        return nullptr;
    TlsfControl* c = static_cast<TlsfControl*>(memory);
    InitialiseControl(c);
    return c;
}

TlsfControl* tlsf_create(void* memory, size_t bytes)
{
    bytes &= ~(kAlignment - 1);
    if (bytes < kMinCreateSize)
    {
        ConsolePrint("tlsf_create: Pool size must be at least %d bytes.\n", static_cast<int>(kMinCreateSize));
        return nullptr;
    }
    size_t size = PoolBlockSize(bytes - kControlSize);
    if (size == 0)
    {
        ConsolePrint("tlsf_create: Pool size must be below %llu bytes.\n",
            static_cast<unsigned long long>(kMaxBlockSize + kControlSize + kPoolOverhead));
        return nullptr;
    }
    TlsfControl* c = tlsf_create_control(memory);
    if (c == nullptr)
        return nullptr;
    AddPool(c, static_cast<char*>(memory) + kControlSize, size);
    return c;
}

void tlsf_destroy(TlsfControl*) {}

TlsfPool* tlsf_get_pool(TlsfControl* control)
{
    return reinterpret_cast<TlsfPool*>(reinterpret_cast<char*>(control) + kControlSize);
}

TlsfPool* tlsf_add_pool(TlsfControl* control, void* memory, size_t bytes)
{
    if (reinterpret_cast<uintptr_t>(memory) % kAlignment != 0)
    {
        ConsolePrint("tlsf_add_pool: Memory must be aligned to %d bytes.\n", static_cast<int>(kAlignment));
        return nullptr;
    }
    size_t size = PoolBlockSize(bytes);
    if (size == 0)
    {
        ConsolePrint("tlsf_add_pool: Memory size must be between %d and %llu bytes.\n",
            static_cast<int>(kPoolOverhead + kMinBlockSize), static_cast<unsigned long long>(kMaxBlockSize + kPoolOverhead - 1));
        return nullptr;
    }
    return AddPool(control, memory, size);
}

bool tlsf_remove_pool(TlsfControl* control, TlsfPool* pool)
{
    TlsfBlock* block = FirstBlock(pool);
    if (!IsFree(block) || !IsLast(NextPhysical(block)))
        return false;
    RemoveFree(control, block);
    return true;
}

void* tlsf_malloc(TlsfControl* control, size_t size)
{
    size_t adjusted = AdjustRequest(size);
    if (adjusted == 0)
        return nullptr;
    TlsfBlock* b = TakeSuitable(control, adjusted);
    return b ? PrepareUsed(control, b, adjusted) : nullptr;
}

void* tlsf_memalign(TlsfControl* control, size_t alignment, size_t size)
{
    if (alignment <= kAlignment)
        return tlsf_malloc(control, size);
    size_t adjusted = AdjustRequest(size);
    if (adjusted == 0 || (alignment & (alignment - 1)) != 0 || alignment >= kMaxBlockSize)
        return nullptr;
    // Room to move the start forward to an aligned address and leave a valid free block in front.
    TlsfBlock* b = TakeSuitable(control, adjusted + alignment + kGapMinimum);
    if (b == nullptr)
        return nullptr;
    b = AlignFree(control, b, alignment);
    return b ? PrepareUsed(control, b, adjusted) : nullptr;
}

void tlsf_free(TlsfControl* control, void* ptr)
{
    if (ptr == nullptr)
        return;
    TlsfBlock* b = FromUser(ptr);
    if (IsFree(b))
        return; // already free: merging it again would corrupt the lists
    MarkFree(b);
    b = MergePrev(control, b);
    b = MergeNext(control, b);
    InsertFree(control, b);
}

void* tlsf_realloc(TlsfControl* control, void* ptr, size_t alignment, size_t size)
{
    if (ptr != nullptr && size == 0)
    {
        tlsf_free(control, ptr);
        return nullptr;
    }
    if (ptr == nullptr)
        return tlsf_memalign(control, alignment, size);

    size_t adjusted = AdjustRequest(size);
    if (adjusted == 0)
        return nullptr;
    TlsfBlock* b = FromUser(ptr);
    TlsfBlock* next = NextPhysical(b);
    size_t current = BlockSize(b);
    size_t combined = current + BlockSize(next) + kBlockOverhead;
    bool misaligned = alignment > kAlignment && reinterpret_cast<uintptr_t>(ptr) % alignment != 0;
    if (misaligned || (adjusted > current && (!IsFree(next) || adjusted > combined)))
    {
        void* fresh = tlsf_memalign(control, alignment, size);
        if (fresh != nullptr)
        {
            memcpy(fresh, ptr, current < size ? current : size);
            tlsf_free(control, ptr);
        }
        return fresh;
    }
    if (adjusted > current)
    {
        RemoveFree(control, next);
        Absorb(b, next);
        MarkUsed(b);
    }
    TrimUsed(control, b, adjusted);
    return ptr;
}

uint32_t tlsf_level_map(const TlsfControl* control) { return control->firstLevelMap; }

int tlsf_request_level(size_t size, size_t alignment)
{
    size_t adjusted = AdjustRequest(size);
    if (adjusted == 0 || (alignment > kAlignment && adjusted > kMaxRequest - alignment - kGapMinimum))
        return kFirstLevelCount;
    if (alignment > kAlignment)
        adjusted += alignment + kGapMinimum;
    int fl, sl;
    MappingSearch(adjusted, fl, sl);
    return fl < kFirstLevelCount ? fl : kFirstLevelCount;
}

size_t tlsf_block_size(const void* ptr) { return ptr != nullptr ? BlockSize(FromUser(ptr)) : 0; }

void tlsf_walk_pool(TlsfPool* pool, TlsfWalker walker, void* user)
{
    for (TlsfBlock* b = FirstBlock(pool); !IsLast(b); b = NextPhysical(b))
    {
        if (walker != nullptr)
            walker(UserPtr(b), BlockSize(b), !IsFree(b), user);
        else
            ConsolePrint("\t%p %s size: %x (%p)\n", static_cast<void*>(UserPtr(b)), IsFree(b) ? "free" : "used",
                static_cast<unsigned>(BlockSize(b)), static_cast<void*>(b));
    }
}

void tlsf_walk_pool(TlsfControl* control, TlsfWalker walker, void* user)
{
    tlsf_walk_pool(tlsf_get_pool(control), walker, user);
}

int tlsf_check(TlsfControl* c)
{
    int failures = 0;
    auto expect = [&failures](bool condition) { failures += condition ? 0 : 1; };
    expect((c->firstLevelMap >> kFirstLevelCount) == 0);
    for (int i = 0; i < kFirstLevelCount; ++i)
    {
        const bool flBit = (c->firstLevelMap & (1u << i)) != 0;
        expect(flBit == (c->secondLevelMap[i] != 0));
        for (int j = 0; j < kSecondLevelCount; ++j)
        {
            const bool slBit = (c->secondLevelMap[i] & (1u << j)) != 0;
            TlsfBlock* head = c->heads[i][j];
            expect(slBit == (head != &c->nullBlock));
            // A list that loops back on itself is caught by a second cursor at half the speed.
            TlsfBlock* slow = head;
            TlsfBlock* prev = &c->nullBlock;
            int steps = 0;
            for (TlsfBlock* b = head; b != &c->nullBlock; prev = b, b = b->nextFree)
            {
                expect(b->prevFree == prev);
                expect(IsFree(b));
                expect(!IsPrevFree(b)); // free neighbours are always merged
                TlsfBlock* next = NextPhysical(b);
                expect(!IsFree(next));
                expect(IsPrevFree(next) && next->prevPhysical == b);
                expect(BlockSize(b) >= kMinBlockSize && BlockSize(b) % kAlignment == 0);
                int fl, sl;
                MappingInsert(BlockSize(b), fl, sl);
                expect(fl == i && sl == j);
                if (++steps % 2 == 0)
                    slow = slow->nextFree;
                if (b->nextFree == slow)
                {
                    expect(false);
                    break;
                }
            }
        }
    }
    return -failures;
}

int tlsf_check_pool(TlsfPool* pool)
{
    int failures = 0;
    auto expect = [&failures](bool condition) { failures += condition ? 0 : 1; };
    TlsfBlock* prev = nullptr;
    TlsfBlock* b = FirstBlock(pool);
    expect(!IsPrevFree(b));
    for (; !IsLast(b); prev = b, b = NextPhysical(b))
    {
        expect(BlockSize(b) >= kMinBlockSize && BlockSize(b) % kAlignment == 0);
        if (prev != nullptr)
        {
            expect(IsPrevFree(b) == IsFree(prev));
            expect(!(IsFree(b) && IsFree(prev)));
            if (IsFree(prev))
                expect(b->prevPhysical == prev);
        }
    }
    expect(IsFree(b) == false);
    if (prev != nullptr)
        expect(IsPrevFree(b) == IsFree(prev));
    return -failures;
}
