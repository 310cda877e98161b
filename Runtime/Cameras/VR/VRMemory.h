#pragma once
// The VR layer's own objects are allocated under the VR memory label, 16-byte aligned, so memory reports
// show them apart.
#include <cstddef>

#include "Runtime/Foundation/Memory/MemoryManager.h"

struct VRLabelledAllocation
{
    static void* operator new(size_t size)
    {
        return AllocateWithLabel(size, 16, kMemVR, kAllocateOptionNone, __FILE__, __LINE__);
    }
    static void operator delete(void* pointer)
    {
        if (pointer)
            FreeWithLabel(pointer, kMemVR);
    }
};
