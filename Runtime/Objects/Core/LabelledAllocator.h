#pragma once
// The labelled STL allocator lives with the memory manager, so that the device layer can use it too.
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
