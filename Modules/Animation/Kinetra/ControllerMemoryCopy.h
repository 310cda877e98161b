#pragma once
// Whole copies of an evaluation memory: one walk of the blob writer and one block from the destination.
// The animator records frames, restores them and takes private copies this way.
#include <cstdint>
#include <cstring>

#include "Modules/Animation/Kinetra/ControllerMemory.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Runtime/Serialization/Transfer/BlobWrite.h"

namespace kinetra
{
// The copy of root in one 16-aligned block of the destination, or null when the memory cannot be had;
// size receives the block's length.
template<class T>
T* CopyAnimationMemory(T& root, memory::Allocator& destination, uint64_t& size)
{
    dynamic_array<uint8_t> image(kMemDynamicArray);
    BlobWriter writer(image, 0, kBuildTargetRunningPlatform);
    writer.Transfer(root, "Base");
    size = image.size();
    if (writer.Failed() || image.empty())
        return nullptr;
    void* block = destination.Allocate(image.size(), 16);
    if (!block)
        return nullptr;
    memcpy(block, image.data(), image.size());
    return static_cast<T*>(block);
}
} // namespace kinetra
