// Shader program data from outside: the first 12 bytes give an entry's offset, compressed and decoded
// lengths for the LZ4 decode of the rest; the rest is also read as a decoded entry table whose entries go
// through the peek and the sub-program reader. Nothing may read past the input.
#include <cstdint>
#include <cstring>

#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    uint32_t header[3];
    memcpy(header, data, 12);
    const uint8_t* rest = data + 12;
    const size_t restSize = size - 12;
    dynamic_array<uint8_t> decoded(kMemTempAlloc);
    IDecompressor* lz4 = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    DecompressProgramData(*lz4, rest, restSize, header[0] % (restSize + 1), header[1], header[2] & 0xFFFFF, decoded);
    OrvixDelete(lz4, kMemTempAlloc);
    for (uint32_t index = 0; index < 64; ++index)
    {
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        if (!ProgramDataFindEntry(rest, restSize, index, begin, end))
            continue;
        BinarySubProgramPeekKind(begin, end);
        BinarySubProgramRead(begin, end);
    }
    return 0;
}
