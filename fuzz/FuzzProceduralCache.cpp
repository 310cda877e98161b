// A procedural-material cache file from the cache folder (untrusted): the header's sizes against the file's
// length and the LZ4 block against the decoded size. Nothing may read past the input or allocate what the
// header claims beyond a sane image.
#include <cstddef>
#include <cstdint>

#include "Runtime/Shaders/ProceduralLinking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ProceduralGeneratedOutput entry;
    ParseProceduralCacheFile(data, size, entry);
    return 0;
}
