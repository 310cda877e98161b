/*
 * Unpacks BC6H in two stages: one function turns a 16-byte block into 16 RGB texels, the other
 * walks the grid of blocks and places those texels into RGBA rows. The mode bits pick a table
 * entry whose runs say where each following header bit belongs. The collected endpoints are
 * sign-extended, rebuilt from deltas, widened to 16 bits and blended by an index per texel. One
 * reader that only moves forward serves the whole block, so mode, header, partition and indices
 * have to be consumed in that order.
 */
#include "Runtime/Textures/BC6HDecompression.h"

#include <algorithm>
#include <cstring>

namespace
{
// Endpoints: 0 and 1 span the first region, 2 and 3 the second.
enum : uint8_t
{
    W = 0,
    X = 1,
    Y = 2,
    Z = 3
};
enum : uint8_t
{
    R = 0,
    G = 1,
    B = 2
};

// A run of header bits in stream order: bits first, first +/- 1, ..., last of one channel of one endpoint
// (the high bits of the widest modes are stored from the top down).
struct Run
{
    uint8_t channel, endpoint, first, last;
};

// One row of the mode tables. An entry left as {} has null runs, which is how the decoder
// recognises a reserved mode.
struct Mode
{
    uint8_t regions;
    // When true, endpoint 0 is stored in full and the others as signed differences from it.
    bool transformed;
    uint8_t endpointBits;
    // Widths of those differences for red, green and blue; not read for an untransformed mode.
    uint8_t deltaBits[3];
    const Run* runs;
    uint8_t runCount;
};

#define BC6H_RUNS(name, ...) const Run name[] = {__VA_ARGS__}

// Two-region modes (their headers end at bit 77, then five bits of partition).
BC6H_RUNS(k10_5, {G, Y, 4, 4}, {B, Y, 4, 4}, {B, Z, 4, 4}, {R, W, 0, 9}, {G, W, 0, 9}, {B, W, 0, 9}, {R, X, 0, 4}, {G, Z, 4, 4},
    {G, Y, 0, 3}, {G, X, 0, 4}, {B, Z, 0, 0}, {G, Z, 0, 3}, {B, X, 0, 4}, {B, Z, 1, 1}, {B, Y, 0, 3}, {R, Y, 0, 4}, {B, Z, 2, 2},
    {R, Z, 0, 4}, {B, Z, 3, 3});
BC6H_RUNS(k7_6, {G, Y, 5, 5}, {G, Z, 4, 4}, {G, Z, 5, 5}, {R, W, 0, 6}, {B, Z, 0, 0}, {B, Z, 1, 1}, {B, Y, 4, 4}, {G, W, 0, 6},
    {B, Y, 5, 5}, {B, Z, 2, 2}, {G, Y, 4, 4}, {B, W, 0, 6}, {B, Z, 3, 3}, {B, Z, 5, 5}, {B, Z, 4, 4}, {R, X, 0, 5}, {G, Y, 0, 3},
    {G, X, 0, 5}, {G, Z, 0, 3}, {B, X, 0, 5}, {B, Y, 0, 3}, {R, Y, 0, 5}, {R, Z, 0, 5});
BC6H_RUNS(k11_544, {R, W, 0, 9}, {G, W, 0, 9}, {B, W, 0, 9}, {R, X, 0, 4}, {R, W, 10, 10}, {G, Y, 0, 3}, {G, X, 0, 3}, {G, W, 10, 10},
    {B, Z, 0, 0}, {G, Z, 0, 3}, {B, X, 0, 3}, {B, W, 10, 10}, {B, Z, 1, 1}, {B, Y, 0, 3}, {R, Y, 0, 4}, {B, Z, 2, 2}, {R, Z, 0, 4},
    {B, Z, 3, 3});
BC6H_RUNS(k11_454, {R, W, 0, 9}, {G, W, 0, 9}, {B, W, 0, 9}, {R, X, 0, 3}, {R, W, 10, 10}, {G, Z, 4, 4}, {G, Y, 0, 3}, {G, X, 0, 4},
    {G, W, 10, 10}, {G, Z, 0, 3}, {B, X, 0, 3}, {B, W, 10, 10}, {B, Z, 1, 1}, {B, Y, 0, 3}, {R, Y, 0, 3}, {B, Z, 0, 0}, {B, Z, 2, 2},
    {R, Z, 0, 3}, {G, Y, 4, 4}, {B, Z, 3, 3});
BC6H_RUNS(k11_445, {R, W, 0, 9}, {G, W, 0, 9}, {B, W, 0, 9}, {R, X, 0, 3}, {R, W, 10, 10}, {B, Y, 4, 4}, {G, Y, 0, 3}, {G, X, 0, 3},
    {G, W, 10, 10}, {B, Z, 0, 0}, {G, Z, 0, 3}, {B, X, 0, 4}, {B, W, 10, 10}, {B, Y, 0, 3}, {R, Y, 0, 3}, {B, Z, 1, 1}, {B, Z, 2, 2},
    {R, Z, 0, 3}, {B, Z, 4, 4}, {B, Z, 3, 3});
BC6H_RUNS(k9_5, {R, W, 0, 8}, {B, Y, 4, 4}, {G, W, 0, 8}, {G, Y, 4, 4}, {B, W, 0, 8}, {B, Z, 4, 4}, {R, X, 0, 4}, {G, Z, 4, 4},
    {G, Y, 0, 3}, {G, X, 0, 4}, {B, Z, 0, 0}, {G, Z, 0, 3}, {B, X, 0, 4}, {B, Z, 1, 1}, {B, Y, 0, 3}, {R, Y, 0, 4}, {B, Z, 2, 2},
    {R, Z, 0, 4}, {B, Z, 3, 3});
BC6H_RUNS(k8_655, {R, W, 0, 7}, {G, Z, 4, 4}, {B, Y, 4, 4}, {G, W, 0, 7}, {B, Z, 2, 2}, {G, Y, 4, 4}, {B, W, 0, 7}, {B, Z, 3, 3},
    {B, Z, 4, 4}, {R, X, 0, 5}, {G, Y, 0, 3}, {G, X, 0, 4}, {B, Z, 0, 0}, {G, Z, 0, 3}, {B, X, 0, 4}, {B, Z, 1, 1}, {B, Y, 0, 3},
    {R, Y, 0, 5}, {R, Z, 0, 5});
BC6H_RUNS(k8_565, {R, W, 0, 7}, {B, Z, 0, 0}, {B, Y, 4, 4}, {G, W, 0, 7}, {G, Y, 5, 5}, {G, Y, 4, 4}, {B, W, 0, 7}, {G, Z, 5, 5},
    {B, Z, 4, 4}, {R, X, 0, 4}, {G, Z, 4, 4}, {G, Y, 0, 3}, {G, X, 0, 5}, {G, Z, 0, 3}, {B, X, 0, 4}, {B, Z, 1, 1}, {B, Y, 0, 3},
    {R, Y, 0, 4}, {B, Z, 2, 2}, {R, Z, 0, 4}, {B, Z, 3, 3});
BC6H_RUNS(k8_556, {R, W, 0, 7}, {B, Z, 1, 1}, {B, Y, 4, 4}, {G, W, 0, 7}, {B, Y, 5, 5}, {G, Y, 4, 4}, {B, W, 0, 7}, {B, Z, 5, 5},
    {B, Z, 4, 4}, {R, X, 0, 4}, {G, Z, 4, 4}, {G, Y, 0, 3}, {G, X, 0, 4}, {B, Z, 0, 0}, {G, Z, 0, 3}, {B, X, 0, 5}, {B, Y, 0, 3},
    {R, Y, 0, 4}, {B, Z, 2, 2}, {R, Z, 0, 4}, {B, Z, 3, 3});
// No deltas here: four endpoints of three six-bit channels take 72 bits, and the five mode bits
// make up the 77 of the header.
BC6H_RUNS(k6_6, {R, W, 0, 5}, {G, Z, 4, 4}, {B, Z, 0, 0}, {B, Z, 1, 1}, {B, Y, 4, 4}, {G, W, 0, 5}, {G, Y, 5, 5}, {B, Y, 5, 5},
    {B, Z, 2, 2}, {G, Y, 4, 4}, {B, W, 0, 5}, {G, Z, 5, 5}, {B, Z, 3, 3}, {B, Z, 5, 5}, {B, Z, 4, 4}, {R, X, 0, 5}, {G, Y, 0, 3},
    {G, X, 0, 5}, {G, Z, 0, 3}, {B, X, 0, 5}, {B, Y, 0, 3}, {R, Y, 0, 5}, {R, Z, 0, 5});
// One-region modes (their headers end at bit 65).
BC6H_RUNS(k10_10, {R, W, 0, 9}, {G, W, 0, 9}, {B, W, 0, 9}, {R, X, 0, 9}, {G, X, 0, 9}, {B, X, 0, 9});
BC6H_RUNS(k11_9, {R, W, 0, 9}, {G, W, 0, 9}, {B, W, 0, 9}, {R, X, 0, 8}, {R, W, 10, 10}, {G, X, 0, 8}, {G, W, 10, 10}, {B, X, 0, 8},
    {B, W, 10, 10});
BC6H_RUNS(k12_8, {R, W, 0, 9}, {G, W, 0, 9}, {B, W, 0, 9}, {R, X, 0, 7}, {R, W, 11, 10}, {G, X, 0, 7}, {G, W, 11, 10}, {B, X, 0, 7},
    {B, W, 11, 10});
// A run of 15, 10 counts down: the first bit read becomes bit 15, the sixth bit 10.
BC6H_RUNS(k16_4, {R, W, 0, 9}, {G, W, 0, 9}, {B, W, 0, 9}, {R, X, 0, 3}, {R, W, 15, 10}, {G, X, 0, 3}, {G, W, 15, 10}, {B, X, 0, 3},
    {B, W, 15, 10});
#undef BC6H_RUNS

// The run count comes from sizeof, so runs must name an array, not a pointer.
#define BC6H_MODE(regions, transformed, bits, dr, dg, db, runs) {regions, transformed, bits, {dr, dg, db}, runs, sizeof(runs) / sizeof(Run)}
const Mode kTwoBitModes[2] = {
    BC6H_MODE(2, true, 10, 5, 5, 5, k10_5),
    BC6H_MODE(2, true, 7, 6, 6, 6, k7_6),
};
// By the five mode bits >> 2 (the two low bits 10 or 11); null: reserved.
const Mode kFiveBitModes[2][8] = {
    {
        BC6H_MODE(2, true, 11, 5, 4, 4, k11_544),
        BC6H_MODE(2, true, 11, 4, 5, 4, k11_454),
        BC6H_MODE(2, true, 11, 4, 4, 5, k11_445),
        BC6H_MODE(2, true, 9, 5, 5, 5, k9_5),
        BC6H_MODE(2, true, 8, 6, 5, 5, k8_655),
        BC6H_MODE(2, true, 8, 5, 6, 5, k8_565),
        BC6H_MODE(2, true, 8, 5, 5, 6, k8_556),
        BC6H_MODE(2, false, 6, 6, 6, 6, k6_6),
    },
    {
        BC6H_MODE(1, false, 10, 10, 10, 10, k10_10),
        BC6H_MODE(1, true, 11, 9, 9, 9, k11_9),
        BC6H_MODE(1, true, 12, 8, 8, 8, k12_8),
        BC6H_MODE(1, true, 16, 4, 4, 4, k16_4),
        {}, {}, {}, {},
    },
};
#undef BC6H_MODE

// Which region each texel of the 32 two-region shapes belongs to (bit t: texel t), and the texel of
// region 1 whose index drops its top bit.
const uint16_t kShapes[32] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000,
    0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C,
};
const uint8_t kSecondAnchor[32] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2, 8, 2, 2, 8, 8, 15, 2, 8, 2, 2, 8, 8, 2, 2,
};
// Weights are 64ths and mirror each other (9 + 55, 18 + 46), so swapping two endpoints and
// inverting the indices gives the same colours. That freedom is what lets one index per region be
// stored without its top bit.
const int32_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int32_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Reads from the lowest bit of byte 0 upwards, without an end check. The tables keep it inside the
// block: a valid mode takes exactly 128 bits, 77 + 5 + 46 with two regions or 65 + 63 with one.
class BitReader
{
public:
    explicit BitReader(const uint8_t* block) : m_Block(block) {}
    uint32_t Bit() { return (m_Block[m_Position >> 3] >> (m_Position++ & 7)) & 1u; }
    uint32_t Bits(int32_t count)
    {
        uint32_t value = 0;
        for (int32_t i = 0; i < count; ++i)
            value |= Bit() << i;
        return value;
    }
    int32_t Position() const { return m_Position; }

private:
    const uint8_t* m_Block;
    int32_t m_Position = 0;
};

int32_t SignExtend(int32_t value, int32_t bits)
{
    const int32_t sign = 1 << (bits - 1);
    // Cutting off the higher bits first allows a sum that carried out of the field. With 5 bits,
    // 31 gives (31 ^ 16) - 16 = -1, while 15 stays 15.
    value &= (1 << bits) - 1;
    return (value ^ sign) - sign;
}

// An endpoint channel to the 16-bit range the interpolation works in.
int32_t Unquantize(int32_t value, int32_t bits, bool signedValues)
{
    if (!signedValues)
    {
        // Zero has to stay exact; the rounding below would turn it into 32 at 10 bits.
        if (bits >= 15 || value == 0)
            return value;
        // The top code needs its own case because the formula falls short of the end: at 10 bits
        // 1023 would give 65504.
        if (value == (1 << bits) - 1)
            return 0xFFFF;
        return ((value << 16) + 0x8000) >> bits;
    }
    if (bits >= 16)
        return value;
    const bool negative = value < 0;
    int32_t magnitude = negative ? -value : value;
    if (magnitude == 0)
        return 0;
    // One bit is the sign, so at 10 bits the magnitude saturates from 511 on, which also covers
    // the 512 of the lowest code. A magnitude of 1 gives 96.
    magnitude = magnitude >= (1 << (bits - 1)) - 1 ? 0x7FFF : ((magnitude << 15) + 0x4000) >> (bits - 1);
    return negative ? -magnitude : magnitude;
}

// The interpolated value scaled to a half-float bit pattern (the top finite value at most).
uint16_t FinishUnquantize(int32_t value, bool signedValues)
{
    // The factor 31/64 takes 0xFFFF to 0x7BFF, the largest finite half; 0x7C00 would already be
    // infinity.
    if (!signedValues)
        return static_cast<uint16_t>((value * 31) >> 6);
    // Half floats hold sign and magnitude, so the positive value is scaled and the sign bit added
    // afterwards: -32 becomes 0x801F.
    if (value < 0)
        return static_cast<uint16_t>(0x8000 | (((-value) * 31) >> 5));
    return static_cast<uint16_t>((value * 31) >> 5);
}
} // namespace

void DecodeBC6HBlock(const uint8_t* block, bool signedValues, uint16_t texels[16][3])
{
    BitReader reader(block);
    const uint32_t low = reader.Bits(2);
    const Mode* mode = nullptr;
    // Values 0 and 1 are complete modes. Only 2 and 3 are followed by three more mode bits; for
    // the others those bits already belong to the endpoints.
    if (low < 2)
        mode = &kTwoBitModes[low];
    else
    {
        const uint32_t high = reader.Bits(3);
        const Mode& candidate = kFiveBitModes[low - 2][high];
        if (candidate.runs)
            mode = &candidate;
    }
    if (mode == nullptr)
    {
        // Low bits 3 with high bits 4 to 7 end here. DecompressBC6H still writes its own alpha, so
        // such a block comes out opaque black.
        memset(texels, 0, sizeof(uint16_t) * 16 * 3);
        return;
    }

    // Must start at zero: the runs only OR bits in, and one channel is often spread over several
    // runs.
    int32_t endpoints[4][3] = {};
    for (int32_t r = 0; r < mode->runCount; ++r)
    {
        const Run& run = mode->runs[r];
        const int32_t step = run.first <= run.last ? 1 : -1;
        // The end is tested after the read, so the last bit is included in both directions and a
        // run with first equal to last reads one bit.
        for (int32_t bit = run.first;; bit += step)
        {
            endpoints[run.endpoint][run.channel] |= static_cast<int32_t>(reader.Bit()) << bit;
            if (bit == run.last)
                break;
        }
    }
    const int32_t endpointCount = mode->regions * 2;
    const int32_t shape = mode->regions == 2 ? static_cast<int32_t>(reader.Bits(5)) : 0;

    const int32_t bits = mode->endpointBits;
    for (int32_t c = 0; c < 3; ++c)
    {
        if (signedValues)
            endpoints[0][c] = SignExtend(endpoints[0][c], bits);
        for (int32_t e = 1; e < endpointCount; ++e)
        {
            int32_t& value = endpoints[e][c];
            // Deltas are signed whatever the format; the other endpoints of an untransformed mode only in
            // the signed variant.
            if (mode->transformed)
                value = SignExtend(value, mode->deltaBits[c]);
            else if (signedValues)
                value = SignExtend(value, bits);
            if (mode->transformed)
            {
                // The sum wraps within the endpoint width: at 10 bits, 1020 + 5 gives 1. The mask
                // also strips the sign, so the signed variant extends it again.
                value = (endpoints[0][c] + value) & ((1 << bits) - 1);
                if (signedValues)
                    value = SignExtend(value, bits);
            }
        }
        // This waits until the deltas are applied, because they count from endpoint 0 in its
        // stored, narrow form.
        for (int32_t e = 0; e < endpointCount; ++e)
            endpoints[e][c] = Unquantize(endpoints[e][c], bits, signedValues);
    }

    const int32_t indexBits = mode->regions == 2 ? 3 : 4;
    const int32_t* weights = mode->regions == 2 ? kWeights3 : kWeights4;
    const uint16_t regionMask = mode->regions == 2 ? kShapes[shape] : 0;
    const int32_t secondAnchor = mode->regions == 2 ? kSecondAnchor[shape] : -1;
    for (int32_t t = 0; t < 16; ++t)
    {
        // The anchor index of each region is one bit shorter, its top bit being 0. Reading it at
        // full width would shift all the indices after it.
        const bool anchor = t == 0 || t == secondAnchor;
        const int32_t weight = weights[reader.Bits(anchor ? indexBits - 1 : indexBits)];
        const int32_t region = (regionMask >> t) & 1;
        const int32_t* from = endpoints[region * 2];
        const int32_t* to = endpoints[region * 2 + 1];
        for (int32_t c = 0; c < 3; ++c)
            texels[t][c] = FinishUnquantize((from[c] * (64 - weight) + to[c] * weight + 32) >> 6, signedValues);
    }
}

void DecompressBC6H(const uint8_t* source, bool signedValues, int32_t width, int32_t height, int32_t rowLength, int32_t rowCount, uint16_t* destination)
{
    constexpr uint16_t kHalfOne = 0x3C00;
    // Edge blocks are stored whole, so a width of 5 has two blocks per row. The grid follows width
    // even when rowLength is smaller; otherwise the source offsets would slip from the second row
    // of blocks on.
    const int32_t blocksWide = (width + 3) / 4, blocksHigh = (height + 3) / 4;
    const int32_t columns = std::min(width, rowLength), rows = std::min(height, rowCount);
    uint16_t texels[16][3];
    for (int32_t by = 0; by < blocksHigh; ++by)
        for (int32_t bx = 0; bx < blocksWide; ++bx)
        {
            DecodeBC6HBlock(source + (static_cast<size_t>(by) * blocksWide + bx) * 16, signedValues, texels);
            for (int32_t t = 0; t < 16; ++t)
            {
                const int32_t x = bx * 4 + (t & 3), y = by * 4 + (t >> 2);
                // Drops the padding texels of edge blocks and whatever the destination has no room
                // for.
                if (x >= columns || y >= rows)
                    continue;
                uint16_t* out = destination + (static_cast<size_t>(y) * rowLength + x) * 4;
                out[0] = texels[t][0];
                out[1] = texels[t][1];
                out[2] = texels[t][2];
                out[3] = kHalfOne;
            }
        }
}
