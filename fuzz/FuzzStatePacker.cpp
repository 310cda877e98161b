// Legacy state updates from a peer, unpacked plainly and against a history: every read stays inside the
// received bits, and the delta reader's new state holds every value asked for.
#include <cstdint>
#include <vector>

#include "Modules/Networking/Legacy/StatePacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t half = size / 2;
    for (int delta = 0; delta < 2; ++delta)
    {
        host::net::BitStream stream(data, size);
        std::vector<uint8_t> state;
        StatePacker reader(stream, delta ? &state : nullptr, data + half, static_cast<int32_t>(size - half), true);
        int32_t i = 0;
        float f = 0;
        uint8_t b = 0;
        bool flag = false;
        NetworkViewID id;
        float v[3] = {0, 0, 0};
        char text[8] = {};
        reader.Serialize(i);
        reader.Serialize(f, 0.01f);
        reader.Serialize(b);
        reader.Serialize(flag);
        reader.Serialize(id);
        reader.Serialize(v, 0.01f);
        reader.Serialize(text, 8);
        if (stream.GetReadOffset() > stream.GetNumberOfBitsUsed())
            __builtin_trap();
        // 4 + 4 + 1 + 1 + 12 + 12 bytes of fixed values, then a string behind its 4-byte length.
        if (delta && state.size() < 38)
            __builtin_trap();
    }
    return 0;
}
