/*
 * Turns property names into stable integers and back. A request goes through Registry(), which
 * builds the single registry on first use, then Register, which returns the known identifier or
 * adds the name under the write lock. Identifiers carrying table bits are answered from the
 * built-in tables, while plain ones index the registry's name list. Lookups by identifier or hash
 * never create the registry.
 */
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

#include <cstring>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/ReaderWriterSpinLock.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"

namespace
{
// The top two bits tell which table an identifier belongs to, and plain identifiers have both
// clear. Textures use both bits, so the masked value must be compared whole: 0x80000003 gives
// 0x80000000, a matrix, with index 3.
constexpr uint32_t kBuiltinBits = 0xC0000000u;

struct NameEntry
{
    char* text;
    ShaderPropertyName id;
};

uint32_t HashName(const char* name)
{
    // FNV-1a over the bytes, used only to place names in buckets; ShaderPropertyNameHash is a
    // separate value. Reading unsigned bytes gives the same hash whether or not char is signed.
    uint32_t hash = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        hash = (hash ^ *p) * 16777619u;
    return hash;
}

// The built-in tables are searched in the order vector, matrix, texture.
ShaderPropertyName FindBuiltinName(const char* name)
{
    int32_t index = -1;
    if (FindBuiltinVector(name, &index))
        return static_cast<ShaderPropertyName>(static_cast<uint32_t>(index) | 0x40000000u);
    if (FindBuiltinMatrix(name, &index))
        return static_cast<ShaderPropertyName>(static_cast<uint32_t>(index) | 0x80000000u);
    if (FindBuiltinTexture(name, &index))
        return static_cast<ShaderPropertyName>(static_cast<uint32_t>(index) | 0xC0000000u);
    return kShaderPropertyNameUnset;
}

// Every registered name, plain and built-in, in an open-addressing table over entry indices (-1 empty);
// the plain names' texts are also in a list indexed by their identifier. Names are never removed while the
// registry lives.
struct PropertyNameRegistry
{
    ReaderWriterSpinLock lock;
    dynamic_array<NameEntry> entries{kMemShader};
    // Borrows the texts that entries owns, so the destructor frees them through entries alone.
    dynamic_array<const char*> names{kMemDynamicArray};
    dynamic_array<int32_t> buckets{kMemShader};

    // The caller holds the lock, for reading or writing. The result is an index into entries, not
    // an identifier.
    int32_t Find(const char* name, uint32_t hash) const
    {
        if (buckets.empty())
            return -1;
        const size_t mask = buckets.size() - 1;
        // The step grows by one each time, so a start at 5 visits 5, 6, 8, 11. With a power-of-two
        // bucket count this reaches every bucket, and since the table is never full the search
        // ends at an empty one.
        for (size_t i = hash & mask, step = 1;; i = (i + step++) & mask)
        {
            const int32_t entry = buckets[i];
            if (entry < 0)
                return -1;
            if (strcmp(entries[entry].text, name) == 0)
                return entry;
        }
    }

    void Insert(int32_t entry, uint32_t hash)
    {
        const size_t mask = buckets.size() - 1;
        size_t i = hash & mask;
        for (size_t step = 1; buckets[i] >= 0; i = (i + step++) & mask)
        {
        }
        buckets[i] = entry;
    }

    // Keeps the table at most half full.
    void GrowIfNeeded()
    {
        // Counts the entry about to be added: with 64 buckets the 32nd name still fits, and the
        // 33rd doubles the table to 128.
        if ((entries.size() + 1) * 2 <= buckets.size())
            return;
        buckets.resize(buckets.empty() ? 64 : buckets.size() * 2);
        for (int32_t& bucket : buckets)
            bucket = -1;
        for (size_t e = 0; e < entries.size(); ++e)
            Insert(static_cast<int32_t>(e), HashName(entries[e].text));
    }

    ShaderPropertyName Register(const char* name)
    {
        const uint32_t hash = HashName(name);
        {
            ReaderWriterSpinLock::AutoReadLock read(lock);
            const int32_t found = Find(name, hash);
            if (found >= 0)
                return entries[found].id;
        }
        const ShaderPropertyName builtin = FindBuiltinName(name);
        const size_t length = strlen(name);
        // The registry keeps its own copy, as the caller's text may not outlive the call. It is
        // allocated before the write lock is taken, so other threads don't spin meanwhile; if
        // allocation fails, nothing is registered.
        char* copy = static_cast<char*>(AllocateWithLabelDefaultOptions(length + 1, kMemShader, 16, __FILE__, __LINE__));
        if (copy == nullptr)
            return kShaderPropertyNameUnset;
        memcpy(copy, name, length + 1);
        ReaderWriterSpinLock::AutoWriteLock write(lock);
        // Another thread may have registered the name since the read.
        const int32_t found = Find(name, hash);
        if (found >= 0)
        {
            FreeWithLabel(copy, kMemShader);
            return entries[found].id;
        }
        // Built-in names keep their table identifier and stay out of names, so they use up no
        // plain number.
        ShaderPropertyName id = builtin;
        if (id == kShaderPropertyNameUnset)
        {
            id = static_cast<ShaderPropertyName>(names.size());
            names.push_back(copy);
        }
        // Must run before the push: a rebuild inserts everything in entries, so a name already
        // added would land in the table twice.
        GrowIfNeeded();
        entries.push_back(NameEntry{copy, id});
        Insert(static_cast<int32_t>(entries.size()) - 1, hash);
        return id;
    }

    ~PropertyNameRegistry()
    {
        for (NameEntry& entry : entries)
            FreeWithLabel(entry.text, kMemShader);
    }
};

PropertyNameRegistry* s_Registry = nullptr;

// A name asked for before start-up (from a static initialiser, or by a tool that never starts the
// runtime) creates the registry there and then: a queued request would keep the address of a caller's
// variable that may be gone by the time start-up answers it. Single-threaded before start-up.
PropertyNameRegistry& Registry()
{
    if (s_Registry == nullptr)
    {
        // The built-in tables must be ready before the first Register, since a name entered as
        // plain would keep that identifier for the registry's life.
        InitializeBuiltinShaderParamNames();
        s_Registry = OrvixNew<PropertyNameRegistry>(kMemShader);
        s_Registry->Register("");
    }
    return *s_Registry;
}

void ShaderPropertyNameRegistryInit(void*) { Registry(); }

void ShaderPropertyNameRegistryCleanup(void*)
{
    OrvixDelete(s_Registry, kMemShader);
    // A later request builds a new registry that numbers plain names afresh, so plain identifiers
    // from before do not carry over.
    s_Registry = nullptr;
}

RuntimeInitializeAndCleanupRegistrar s_RegistryRegistrar(&ShaderPropertyNameRegistryInit, &ShaderPropertyNameRegistryCleanup, 0);
} // namespace

void ShaderPropertyNameInit(ShaderPropertyName& out, const char* name)
{
    // Returns before Registry() is reached, so neither a null name nor the placeholder text
    // creates the registry or an entry.
    if (name == nullptr || strcmp(name, kShaderPropertyNoName) == 0)
    {
        out = kShaderPropertyNameUnset;
        return;
    }
    out = Registry().Register(name);
}

const char* ShaderPropertyNameGetName(ShaderPropertyName name)
{
    // Has to come first: -1 has all bits set and would otherwise pass for a texture.
    if (name == kShaderPropertyNameUnset)
        return kShaderPropertyNoName;
    const uint32_t bits = static_cast<uint32_t>(name) & kBuiltinBits;
    const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(name) & ~kBuiltinBits);
    if (bits == 0x40000000u)
        return GetBuiltinVectorName(index);
    if (bits == 0x80000000u)
        return GetBuiltinMatrixName(index);
    if (bits == 0xC0000000u)
        return GetBuiltinTextureName(index);
    PropertyNameRegistry* registry = s_Registry;
    if (registry == nullptr)
        return kShaderPropertyNoName;
    ReaderWriterSpinLock::AutoReadLock read(registry->lock);
    // The pointer stays valid after the lock is released, because growing the list moves only the
    // pointers and the texts live until cleanup.
    return static_cast<size_t>(name) < registry->names.size() ? registry->names[name] : kShaderPropertyNoName;
}

int32_t GetShaderPropertyNameCount()
{
    PropertyNameRegistry* registry = s_Registry;
    if (registry == nullptr)
        return 0;
    ReaderWriterSpinLock::AutoReadLock read(registry->lock);
    return static_cast<int32_t>(registry->names.size());
}

uint32_t ShaderPropertyNameHash(const char* name)
{
    return CRC32Compute(name, name ? strlen(name) : 0) & 0x0FFFFFFFu;
}

void ShaderPropertyNameFindByHash(ShaderPropertyName& out, uint32_t hash)
{
    out = kShaderPropertyNameUnset;
    PropertyNameRegistry* registry = s_Registry;
    if (registry == nullptr)
        return;
    ReaderWriterSpinLock::AutoReadLock read(registry->lock);
    const char* best = nullptr;
    // Scans every entry, built-in names included, and recomputes each CRC under the read lock, so
    // the cost grows with the number of names. Choosing the greatest text makes a collision
    // resolve the same way whatever the registration order.
    for (const NameEntry& entry : registry->entries)
        if (ShaderPropertyNameHash(entry.text) == hash && (best == nullptr || strcmp(entry.text, best) > 0))
        {
            best = entry.text;
            out = entry.id;
        }
}
