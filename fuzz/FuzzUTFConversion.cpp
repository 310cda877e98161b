// Text from outside through the UTF converters: the first byte picks the direction, the rest is the input.
// Outputs get exactly the room the callers must give, with guards after it that must stay untouched.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/utilities/UTFConversion.h"

namespace
{
constexpr uint8_t kGuard = 0xA5;

template<class T>
void CheckGuard(const std::vector<T>& out, size_t room)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data() + room);
    for (size_t i = 0; i < 4 * sizeof(T); ++i)
        if (bytes[i] != kGuard)
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    size_t count = 0;
    switch (data[0] % 3)
    {
    case 0:
    {
        std::vector<uint16_t> out(length + 4);
        std::memset(out.data(), kGuard, out.size() * 2);
        if (UTF8ToUTF16(text, length, out.data(), &count) ? count > length : count != 0)
            __builtin_trap();
        CheckGuard(out, length);
        break;
    }
    case 1:
    {
        std::vector<uint32_t> out(length + 4);
        std::memset(out.data(), kGuard, out.size() * 4);
        if (UTF8ToUTF32(text, length, out.data(), &count) ? count > length : count != 0)
            __builtin_trap();
        CheckGuard(out, length);
        break;
    }
    default:
    {
        std::vector<uint16_t> units(length / 2);
        if (!units.empty())
            std::memcpy(units.data(), text, units.size() * 2);
        std::vector<char> out(units.size() * 4 + 16);
        std::memset(out.data(), kGuard, out.size());
        if (!UTF16ToUTF8(units.data(), units.size(), out.data(), &count) || count > units.size() * 4)
            __builtin_trap();
        CheckGuard(out, units.size() * 4);
        break;
    }
    }
    return 0;
}
