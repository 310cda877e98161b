/*
 * Maps texture identifiers to record pointers in a dense hash table behind one reader-writer spin
 * lock: lookups and size queries share it, updates and removals hold it exclusively. The records
 * themselves are never freed here. One process-wide instance exists between the create and destroy
 * calls; outside that span the getter returns null.
 */
#include "Runtime/GfxDevice/TextureIdMap.h"

#include <sparsehash/dense_hash_map>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

struct TextureIdMap::Map
{
    google::dense_hash_map<int32_t, void*, std::hash<int32_t>, std::equal_to<int32_t>, LabelledAllocator<std::pair<const int32_t, void*>, kMemRenderer>> table;
};

namespace
{
constexpr int32_t kEmptyKey = -1;
constexpr int32_t kDeletedKey = -2;
TextureIdMap* s_TextureIdMap = nullptr;
} // namespace

TextureIdMap::TextureIdMap() : m_Map(OrvixNew<Map>(kMemRenderer))
{
    // 32 buckets: grows above half full, may shrink below a fifth.
    m_Map->table.set_empty_key(kEmptyKey);
    // Erasing requires this key to be set beforehand, and it must differ from the empty key.
    m_Map->table.set_deleted_key(kDeletedKey);
    m_Map->table.set_resizing_parameters(0.2f, 0.5f);
    // Sixteen entries are exactly half of 32 buckets, so a seventeenth distinct identifier doubles
    // the table to 64.
    m_Map->table.resize(16);
}

TextureIdMap::~TextureIdMap()
{
    OrvixDelete(m_Map, kMemRenderer);
}

void* TextureIdMap::Query(int32_t textureId)
{
    if (textureId == kEmptyKey || textureId == kDeletedKey)
        return nullptr;
    // Held until the pointer is copied out, because a concurrent insert could rehash and
    // invalidate the iterator.
    ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
    auto found = m_Map->table.find(textureId);
    return found == m_Map->table.end() ? nullptr : found->second;
}

bool TextureIdMap::Update(int32_t textureId, void* record)
{
    if (textureId == kEmptyKey || textureId == kDeletedKey)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0, "Texture identifier %d cannot be mapped.", textureId);
        return false;
    }
    SpinLockAcquire lock(m_Lock);
    // Inserts a missing identifier or overwrites the record of a known one.
    m_Map->table[textureId] = record;
    return true;
}

void TextureIdMap::Remove(int32_t textureId)
{
    if (textureId == kEmptyKey || textureId == kDeletedKey)
        return;
    SpinLockAcquire lock(m_Lock);
    m_Map->table.erase(textureId);
}

size_t TextureIdMap::GetBucketCount()
{
    ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
    return m_Map->table.bucket_count();
}

size_t TextureIdMap::GetSize()
{
    ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
    return m_Map->table.size();
}

void CreateTextureIdMap()
{
    if (s_TextureIdMap == nullptr)
        s_TextureIdMap = OrvixNew<TextureIdMap>(kMemRenderer);
}

void DestroyTextureIdMap()
{
    OrvixDelete(s_TextureIdMap, kMemRenderer);
    // Reset so that a later create call builds a new map.
    s_TextureIdMap = nullptr;
}

TextureIdMap* GetTextureIdMap()
{
    return s_TextureIdMap;
}
