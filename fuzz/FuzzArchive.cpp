// Archives from outside: header, block info, directory of every kind, then the blocks themselves.
#include <cstdint>
#include <cstring>

#include "Runtime/Serialization/Archive/ArchiveFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ArchiveLayout layout;
    // Refusal is a normal outcome for arbitrary bytes; the traps below apply to archives that were
    // accepted.
    if (ArchiveParse(data, size, size, layout) != kArchiveParseDone)
        return 0;
    dynamic_array<uint8_t> stream(kMemFile);
    if (!ArchiveExtractStream(data, size, layout, stream, 32u << 20))
        return 0;
    if (!layout.directoryKnown)
    {
        dynamic_array<ArchiveNode> nodes(kMemFile);
        ArchiveParseLegacyDirectory(stream.data(), stream.size(), nodes);
    }
    uint64_t streamLength = stream.size();
    for (const ArchiveNode& n : layout.nodes)
    {
        // Compared in two steps because the sum could wrap: offset 10 with size 2^64 - 5 adds up
        // to 5 and would pass. The first test keeps the subtraction from wrapping.
        if (n.offset > streamLength || n.size > streamLength - n.offset)
            __builtin_trap();
        if (!ArchiveNodePathIsSafe(n.path.c_str(), n.path.size()))
            __builtin_trap();
    }
    return 0;
}
