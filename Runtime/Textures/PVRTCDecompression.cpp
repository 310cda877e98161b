#include "Runtime/Textures/PVRTCDecompression.h"

#include <algorithm>
#include <cstring>

namespace
{
struct Colour
{
    int32_t r, g, b, a; // colour channels on 5 bits, alpha on 4
};

struct Block
{
    uint32_t modulation;
    uint32_t colour;
};

// The word's low colour: 5:5:4 opaque or 4:4:3 with 3-bit alpha, widened to 5:5:5 and 4-bit alpha.
Colour LowColour(uint32_t word)
{
    const uint32_t c = word & 0xFFFE;
    if (c & 0x8000)
        return {static_cast<int32_t>((c >> 10) & 0x1F), static_cast<int32_t>((c >> 5) & 0x1F),
            static_cast<int32_t>((c & 0x1E) | ((c >> 4) & 1)), 15};
    return {static_cast<int32_t>(((c >> 7) & 0x1E) | ((c >> 11) & 1)), static_cast<int32_t>(((c >> 3) & 0x1E) | ((c >> 7) & 1)),
        static_cast<int32_t>(((c << 1) & 0x1C) | ((c >> 2) & 3)), static_cast<int32_t>((c >> 11) & 0xE)};
}

// The word's high colour: 5:5:5 opaque or 4:4:4 with 3-bit alpha.
Colour HighColour(uint32_t word)
{
    const uint32_t c = word >> 16;
    if (c & 0x8000)
        return {static_cast<int32_t>((c >> 10) & 0x1F), static_cast<int32_t>((c >> 5) & 0x1F), static_cast<int32_t>(c & 0x1F), 15};
    return {static_cast<int32_t>(((c >> 7) & 0x1E) | ((c >> 11) & 1)), static_cast<int32_t>(((c >> 3) & 0x1E) | ((c >> 7) & 1)),
        static_cast<int32_t>(((c << 1) & 0x1E) | ((c >> 3) & 1)), static_cast<int32_t>((c >> 11) & 0xE)};
}

// Morton order over the block grid: y bits in the even positions, x bits in the odd ones, for as many
// bits as the smaller side has; the longer side's remaining bits follow.
uint32_t TwiddledIndex(uint32_t x, uint32_t y, uint32_t blocksX, uint32_t blocksY)
{
    const uint32_t smaller = std::min(blocksX, blocksY);
    uint32_t index = 0, bit = 1, shift = 0;
    while (bit < smaller)
    {
        if (y & bit)
            index |= 1u << (2 * shift);
        if (x & bit)
            index |= 1u << (2 * shift + 1);
        bit <<= 1;
        ++shift;
    }
    const uint32_t rest = (blocksX > blocksY ? x : y) >> shift;
    return index | (rest << (2 * shift));
}

class PVRTCImage
{
public:
    PVRTCImage(const uint8_t* data, size_t size, bool twoBits, int32_t width, int32_t height)
        : m_Data(data), m_Size(size), m_TwoBits(twoBits)
    {
        m_BlockWidth = twoBits ? 8 : 4;
        m_BlocksX = std::max(2, width / m_BlockWidth);
        m_BlocksY = std::max(2, height / 4);
    }

    int32_t BlockWidth() const { return m_BlockWidth; }
    int32_t BlocksX() const { return m_BlocksX; }
    int32_t BlocksY() const { return m_BlocksY; }

    // Blocks outside the data (a grid that is not a power of two) read as zero rather than past it.
    Block Get(int32_t bx, int32_t by) const
    {
        bx = Wrap(bx, m_BlocksX);
        by = Wrap(by, m_BlocksY);
        const size_t offset = static_cast<size_t>(TwiddledIndex(static_cast<uint32_t>(bx), static_cast<uint32_t>(by),
                                  static_cast<uint32_t>(m_BlocksX), static_cast<uint32_t>(m_BlocksY))) * 8;
        if (offset + 8 > m_Size)
            return {0, 0};
        Block block;
        std::memcpy(&block.modulation, m_Data + offset, 4);
        std::memcpy(&block.colour, m_Data + offset + 4, 4);
        return block;
    }

    // Modulation weight (eighths of the way from the low colour to the high one) of pixel (px, py) of
    // block (bx, by); px and py may step one pixel outside the block, into its neighbour.
    int32_t Weight(int32_t bx, int32_t by, int32_t px, int32_t py, bool& transparent) const
    {
        if (px < 0) { px += m_BlockWidth; --bx; }
        if (px >= m_BlockWidth) { px -= m_BlockWidth; ++bx; }
        if (py < 0) { py += 4; --by; }
        if (py >= 4) { py -= 4; ++by; }
        const Block block = Get(bx, by);
        transparent = false;
        if (!m_TwoBits)
        {
            const uint32_t value = (block.modulation >> (2 * (py * 4 + px))) & 3;
            if (block.colour & 1)
            {
                static const int32_t kPunchThrough[4] = {0, 4, 4, 8};
                transparent = value == 2;
                return kPunchThrough[value];
            }
            static const int32_t kWeights[4] = {0, 3, 5, 8};
            return kWeights[value];
        }
        if ((block.colour & 1) == 0)
            return ((block.modulation >> (py * 8 + px)) & 1) ? 8 : 0;
        static const int32_t kWeights[4] = {0, 3, 5, 8};
        if (((px ^ py) & 1) == 0)
            return kWeights[(block.modulation >> (2 * ((py * 8 + px) / 2))) & 3];
        // Not stored: the average of the stored neighbours the block's flags choose.
        bool unused = false;
        const int32_t left = Weight(bx, by, px - 1, py, unused), right = Weight(bx, by, px + 1, py, unused);
        const int32_t up = Weight(bx, by, px, py - 1, unused), down = Weight(bx, by, px, py + 1, unused);
        if (block.modulation & 1)
            return (block.modulation & (1u << 20)) ? (up + down + 1) / 2 : (left + right + 1) / 2;
        return (left + right + up + down + 2) / 4;
    }

private:
    static int32_t Wrap(int32_t v, int32_t n) { return ((v % n) + n) % n; }

    const uint8_t* m_Data;
    size_t m_Size;
    bool m_TwoBits;
    int32_t m_BlockWidth;
    int32_t m_BlocksX;
    int32_t m_BlocksY;
};

int32_t Expand5(int32_t value) { return value + (value >> 5); }
int32_t Expand4(int32_t value) { return value + (value >> 4); }
} // namespace

size_t PVRTCSourceSize(bool twoBits, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const size_t blocksX = static_cast<size_t>(std::max(2, width / (twoBits ? 8 : 4)));
    const size_t blocksY = static_cast<size_t>(std::max(2, height / 4));
    return blocksX * blocksY * 8;
}

void DecompressPVRTC(const uint8_t* source, size_t sourceSize, bool twoBits, int32_t width, int32_t height, int32_t destinationRowLength,
    int32_t destinationRowCount, uint8_t* destination)
{
    const PVRTCImage image(source, sourceSize, twoBits, width, height);
    const int32_t blockWidth = image.BlockWidth();
    const int32_t gridWidth = image.BlocksX() * blockWidth, gridHeight = image.BlocksY() * 4;
    const int32_t columns = std::min(width, destinationRowLength), rows = std::min(height, destinationRowCount);
    // Colour weights sum to 16 (quarters by quarters) or 32 (eighths by quarters); the colour channels are
    // brought to 8 times their 5-bit value, alpha to 16 times its 4-bit value.
    const int32_t colourShift = twoBits ? 2 : 1, alphaShift = twoBits ? 1 : 0;
    int32_t cachedX = -1, cachedY = -1;
    Colour low[4] = {}, high[4] = {};
    for (int32_t y = 0; y < rows; ++y)
    {
        uint8_t* out = destination + static_cast<size_t>(y) * static_cast<size_t>(destinationRowLength) * 4;
        const int32_t ry = ((y - 2) % gridHeight + gridHeight) % gridHeight;
        const int32_t by = ry / 4, v = ry % 4;
        for (int32_t x = 0; x < columns; ++x, out += 4)
        {
            const int32_t half = blockWidth / 2;
            const int32_t rx = ((x - half) % gridWidth + gridWidth) % gridWidth;
            const int32_t bx = rx / blockWidth, u = rx % blockWidth;
            if (bx != cachedX || by != cachedY)
            {
                const Block quad[4] = {image.Get(bx, by), image.Get(bx + 1, by), image.Get(bx, by + 1), image.Get(bx + 1, by + 1)};
                for (int32_t i = 0; i < 4; ++i)
                {
                    low[i] = LowColour(quad[i].colour);
                    high[i] = HighColour(quad[i].colour);
                }
                cachedX = bx;
                cachedY = by;
            }
            const int32_t w[4] = {(blockWidth - u) * (4 - v), u * (4 - v), (blockWidth - u) * v, u * v};
            Colour a = {}, b = {};
            for (int32_t i = 0; i < 4; ++i)
            {
                a.r += high[i].r * w[i]; a.g += high[i].g * w[i]; a.b += high[i].b * w[i]; a.a += high[i].a * w[i];
                b.r += low[i].r * w[i]; b.g += low[i].g * w[i]; b.b += low[i].b * w[i]; b.a += low[i].a * w[i];
            }
            const int32_t hi[4] = {Expand5(a.r >> colourShift), Expand5(a.g >> colourShift), Expand5(a.b >> colourShift), Expand4(a.a >> alphaShift)};
            const int32_t lo[4] = {Expand5(b.r >> colourShift), Expand5(b.g >> colourShift), Expand5(b.b >> colourShift), Expand4(b.a >> alphaShift)};
            bool transparent = false;
            const int32_t weight = image.Weight(x / blockWidth, y / 4, x % blockWidth, y % 4, transparent);
            for (int32_t c = 0; c < 4; ++c)
                out[c] = static_cast<uint8_t>(std::clamp(((hi[c] - lo[c]) * weight + lo[c] * 8) / 8, 0, 255));
            if (transparent)
                out[3] = 0;
        }
    }
}
