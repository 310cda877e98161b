#include "Runtime/Foundation/Memory/OrvixDefaultAllocatorImpl.h"

template class OrvixDefaultAllocator<LowLevelAllocator>;
