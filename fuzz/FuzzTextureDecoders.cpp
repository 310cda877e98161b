// Any bytes, sizes and strides through every software decoder: byte 0 picks the format, bytes 1-4 the
// image size, 5-6 how much larger the destination's rows and row count are, the rest is the source.
// Destinations get exactly their rows with a guard after them that must stay untouched, and the region
// reader of pixel access runs over the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Textures/PixelAccess.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
constexpr uint8_t kGuard = 0xA5;
const int32_t kFormats[] = {30, 31, 32, 33, 34, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 59, 10, 12, 35, 41, 43, 28, 4};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Regions the pixel reader refuses are logged; printing them would cost those runs a system call.
    static const bool s_Quiet = (SetConsoleHook([](int32_t, const char*, va_list) { return false; }), true);
    (void)s_Quiet;
    if (size < 7)
        return 0;
    const int32_t format = kFormats[data[0] % (sizeof(kFormats) / sizeof(kFormats[0]))];
    const int32_t width = 1 + (data[1] | (data[2] << 8)) % 96, height = 1 + (data[3] | (data[4] << 8)) % 96;
    const int32_t rowLength = width + data[5] % 5 - 2, rowCount = height + data[6] % 5 - 2;
    const uint8_t* source = data + 7;
    const size_t sourceSize = size - 7;
    if (rowLength > 0 && rowCount > 0)
    {
        const size_t room = static_cast<size_t>(rowLength) * rowCount * 4;
        std::vector<uint8_t> out(room + 64, kGuard);
        DecompressNativeTextureFormat(format, 4, width, height, source, sourceSize, rowLength, rowCount, out.data());
        for (size_t i = room; i < out.size(); ++i)
            if (out[i] != kGuard)
                __builtin_trap();
    }
    // A block of size 0 trusts its dimensions; the region reader gets only sources that state their size.
    if (sourceSize == 0)
        return 0;
    PixelBlock block = {const_cast<uint8_t*>(source), width, height, format, sourceSize};
    std::vector<ColorRGBA32> pixels(static_cast<size_t>(width) * height);
    const int32_t x = data[5] % width, y = data[6] % height;
    ImageGetPixels32(block, x, y, width - x, height - y, pixels.data());
    return 0;
}
