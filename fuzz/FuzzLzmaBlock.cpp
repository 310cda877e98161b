// LZMA blocks from outside (5 properties bytes, then the stream), decoded one-shot and as a stream
// fed in pieces. The first 3 bytes give the output capacity (at most 4 KiB) and the piece size. The
// stream state is kept from input to input, as an archive reader keeps it from block to block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Serialization/Compression/Compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    uint64_t capacity = ((uint64_t(data[0]) << 8) | data[1]) & 0x0FFF;
    size_t piece = (data[2] & 0x3F) + 1;
    // Literal settings past what encoders write (lc + lp above 4) make the decoder set up a table of up
    // to 6 MiB per stream; such streams are taken only when the control byte asks, so the rest run fast.
    const bool wideLiterals = (data[2] & 0xC0) == 0xC0;
    data += 3;
    size -= 3;
    if (size > 0 && data[0] < 225 && (data[0] % 9) + (data[0] / 9) % 5 > 4 && !wideLiterals)
        return 0;
    static IDecompressor* d = CreateDecompressor(kCompressionLzma, kMemFile);
    static std::vector<uint8_t> out(0x4000 + 1);
    uint64_t in = size, produced = capacity;
    if (d->Decompress(data, &in, out.data(), &produced) && (produced > capacity || in > size))
        __builtin_trap();

    static void* state = nullptr;
    if (!d->CreateStreamState(&state, capacity))
        return 0;
    size_t consumed = 0;
    uint64_t done = 0;
    while (done < capacity)
    {
        uint64_t available = size - consumed < piece ? size - consumed : piece;
        uint64_t window = capacity - done < 4096 ? capacity - done : 4096;
        bool last = consumed + available == size && done + window == capacity;
        if (!d->DecompressStream(state, data + consumed, &available, out.data() + done, &window, last))
            break;
        if (available > size - consumed || done + window > capacity)
            __builtin_trap();
        if (available == 0 && window == 0)
            break;
        consumed += available;
        done += window;
    }
    return 0;
}
