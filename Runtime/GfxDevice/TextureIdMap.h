#pragma once
// The process-wide map from texture identifier to the back end's texture record, read by the back ends
// when they bind textures and written by their texture code; created with the device.
#include <cstdint>

#include "Runtime/Foundation/Threads/ReaderWriterSpinLock.h"

class TextureIdMap
{
public:
    TextureIdMap();
    ~TextureIdMap();
    TextureIdMap(const TextureIdMap&) = delete;
    TextureIdMap& operator=(const TextureIdMap&) = delete;

    // Null when the identifier has no record.
    void* Query(int32_t textureId);
    // Identifiers -1 and -2 are the map's own markers and are refused.
    bool Update(int32_t textureId, void* record);
    void Remove(int32_t textureId);
    size_t GetBucketCount();
    size_t GetSize();

    ReaderWriterSpinLock& GetLock() { return m_Lock; }

private:
    struct Map;
    Map* m_Map;
    ReaderWriterSpinLock m_Lock;
};

void CreateTextureIdMap();
void DestroyTextureIdMap();
TextureIdMap* GetTextureIdMap();
