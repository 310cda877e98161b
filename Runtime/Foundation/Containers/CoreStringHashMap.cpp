/*
 * Defines the erased-bucket marker key and forwards 32-bit hashing to the xxHash library.
 */
#include "Runtime/Foundation/Containers/CoreStringHashMap.h"

#include <xxhash.h>

const char kCoreStringHashMapErasedKey[11] = "/\\?%*:|\"<>";

uint32_t ComputeXXHash32(const void* bytes, size_t length, uint32_t seed)
{
    return XXH32(bytes, length, seed);
}
