#pragma once
// The VR layer's own objects are allocated under the VR memory label, so memory reports show them apart.
#include <cstddef>

#include "Runtime/Foundation/Memory/MemoryManager.h"

struct VRLabelledAllocation
{
    static void* operator new(size_t size)
    {
        return AllocateWithLabel(size, alignof(std::max_align_t), kMemVR, kAllocateOptionNone, __FILE__, __LINE__);
    }
    static void operator delete(void* pointer) { FreeWithLabel(pointer, kMemVR); }
};
