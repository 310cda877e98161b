/*
 * Instantiates the heap once for LowLevelAllocator, matching the header's extern template
 * declaration.
 */
#include "Runtime/Foundation/Memory/DynamicHeapAllocatorImpl.h"

template class DynamicHeapAllocator<LowLevelAllocator>;
