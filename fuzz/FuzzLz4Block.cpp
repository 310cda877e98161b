// LZ4 blocks from outside: the first 3 bytes give the output capacity (at most 16 MiB), the rest is
// the block. Decoding must fail cleanly or produce at most the capacity.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Serialization/Compression/Compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    uint64_t capacity = (uint64_t(data[0]) << 16) | (uint64_t(data[1]) << 8) | data[2];
    static IDecompressor* decompressor = CreateDecompressor(kCompressionLz4, kMemFile);
    static std::vector<uint8_t> out(1u << 24);
    uint64_t in = size - 3, produced = capacity;
    if (decompressor->Decompress(data + 3, &in, out.data(), &produced) && produced > capacity)
        __builtin_trap();
    return 0;
}
