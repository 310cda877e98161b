/*
 * Describes uncompressed pixel formats and hands out functions that convert or scale one row of
 * pixels at a time. A format is first turned into its position in the integer or float list, and
 * that position selects a routine from tables the compiler fills from per-format load and store
 * types. Routines take everything they need from a PixelRowJob, so they share only constant
 * tables. Integer pairs with no routine of their own go through ARGB32 in a PixelConverter, which
 * owns the scratch row between its two steps. Float and half formats have separate tables, to and
 * from ARGB32 and among themselves.
 */
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

#include <cstring>
#include <utility>

#include "Runtime/Foundation/Math/FloatConversion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
// ---------------------------------------------------------------------------------------------------------
// Format descriptions

constexpr PixelChannelDesc Bits(uint32_t bits, uint32_t shift)
{
    // The mask is built in place: Bits(5, 11) gives (32 - 1) << 11 = 0xF800. Shifting a 32-bit
    // value by 32 is undefined, so a width of 32 starts from 0 instead, and 0 - 1 wraps to all
    // ones.
    return PixelChannelDesc{bits, shift, ((bits >= 32 ? 0u : (1u << bits)) - 1u) << shift};
}
constexpr PixelChannelDesc kNoChannel = {0, 0, 0};
constexpr PixelChannelDesc Component(uint32_t index)
{
    // For half and float formats the shift holds the component's position within the pixel, not a
    // bit offset, and the mask has that one bit set: Component(2) gives shift 2 and mask 4.
    return PixelChannelDesc{1, index, 1u << index};
}

constexpr PixelFormatDesc Integer(uint32_t bytes, PixelChannelDesc a, PixelChannelDesc r, PixelChannelDesc g, PixelChannelDesc b)
{
    // Slot 0 of the channel array stays empty, so alpha, red, green and blue sit at 1 to 4.
    // Floating fills the array the same way.
    return PixelFormatDesc{1, 0, 0, bytes, {kNoChannel, a, r, g, b}};
}
constexpr PixelFormatDesc Floating(bool half, uint32_t bytes, PixelChannelDesc a, PixelChannelDesc r, PixelChannelDesc g, PixelChannelDesc b)
{
    return PixelFormatDesc{0, static_cast<uint8_t>(half ? 0 : 1), static_cast<uint8_t>(half ? 1 : 0), bytes, {kNoChannel, a, r, g, b}};
}

struct DescEntry
{
    int32_t format;
    PixelFormatDesc desc;
};

// Byte-ordered formats place byte k at bits 8k of the little-endian word.
constexpr DescEntry kPixelFormatDescs[] = {
    {kTexFormatAlpha8, Integer(1, Bits(8, 0), kNoChannel, kNoChannel, kNoChannel)},
    {kTexFormatARGB4444, Integer(2, Bits(4, 12), Bits(4, 8), Bits(4, 4), Bits(4, 0))},
    {kTexFormatRGB24, Integer(3, kNoChannel, Bits(8, 0), Bits(8, 8), Bits(8, 16))},
    {kTexFormatRGBA32, Integer(4, Bits(8, 24), Bits(8, 0), Bits(8, 8), Bits(8, 16))},
    {kTexFormatARGB32, Integer(4, Bits(8, 0), Bits(8, 8), Bits(8, 16), Bits(8, 24))},
    {kTexFormatARGBFloat, Floating(false, 16, Component(0), Component(1), Component(2), Component(3))},
    {kTexFormatRGB565, Integer(2, kNoChannel, Bits(5, 11), Bits(6, 5), Bits(5, 0))},
    {kTexFormatBGR24, Integer(3, kNoChannel, Bits(8, 16), Bits(8, 8), Bits(8, 0))},
    {kTexFormatRGBA4444, Integer(2, Bits(4, 0), Bits(4, 12), Bits(4, 8), Bits(4, 4))},
    {kTexFormatBGRA32, Integer(4, Bits(8, 24), Bits(8, 16), Bits(8, 8), Bits(8, 0))},
    {kTexFormatRHalf, Floating(true, 2, kNoChannel, Component(0), kNoChannel, kNoChannel)},
    {kTexFormatRGHalf, Floating(true, 4, kNoChannel, Component(0), Component(1), kNoChannel)},
    {kTexFormatRGBAHalf, Floating(true, 8, Component(3), Component(0), Component(1), Component(2))},
    {kTexFormatRFloat, Floating(false, 4, kNoChannel, Component(0), kNoChannel, kNoChannel)},
    {kTexFormatRGFloat, Floating(false, 8, kNoChannel, Component(0), Component(1), kNoChannel)},
    {kTexFormatRGBAFloat, Floating(false, 16, Component(3), Component(0), Component(1), Component(2))},
    {kTexFormatRG16Legacy, Integer(2, kNoChannel, Bits(8, 8), Bits(8, 0), kNoChannel)},
    {kTexFormatRGBFloat, Floating(false, 12, kNoChannel, Component(0), Component(1), Component(2))},
    {kTexFormatRG16, Integer(2, kNoChannel, Bits(8, 8), Bits(8, 0), kNoChannel)},
    {kTexFormatR8, Integer(1, kNoChannel, Bits(8, 0), kNoChannel, kNoChannel)},
    {kTexFormatABGR32, Integer(4, Bits(8, 0), Bits(8, 24), Bits(8, 16), Bits(8, 8))},
    {kTexFormatARGB1555, Integer(2, Bits(1, 15), Bits(5, 10), Bits(5, 5), Bits(5, 0))},
};

// A linear search that returns null for a format without an entry. Luminance8 has none although it
// is in the integer list, so callers that accept it must handle it themselves.
const PixelFormatDesc* FindDesc(int32_t format)
{
    for (const DescEntry& entry : kPixelFormatDescs)
        if (entry.format == format)
            return &entry.desc;
    return nullptr;
}

// The position in this list is the format's index everywhere else: in IntegerFormatAt, in the rows
// and bits of kDirectDestinations and in the bilinear table. Reordering or inserting a format
// means changing all of them together, because a mismatch still compiles and picks the wrong
// routine.
constexpr int32_t kIntegerList[kIntegerPixelFormatCount] = {
    kTexFormatNone, kTexFormatLuminance8, kTexFormatAlpha8, kTexFormatRGB565, kTexFormatRGB24, kTexFormatARGB1555,
    kTexFormatARGB4444, kTexFormatARGB32, kTexFormatBGR24, kTexFormatABGR32, kTexFormatRGBA4444, kTexFormatBGRA32,
    kTexFormatRGBA32};
// Same contract with FloatFormatAt: index 4 is ARGBFloat in both. Unlike the integer list, index 0
// is a real format.
constexpr int32_t kFloatList[kFloatPixelFormatCount] = {
    kTexFormatRFloat, kTexFormatRGFloat, kTexFormatRGBFloat, kTexFormatRGBAFloat,
    kTexFormatARGBFloat, kTexFormatRHalf, kTexFormatRGHalf, kTexFormatRGBAHalf};

// ---------------------------------------------------------------------------------------------------------
// Luminance weights, built by the compiler so that concurrent first users need no guard.

struct LuminanceTableData
{
    // Each entry holds the three weighted shares of one channel value, cut down to whole numbers
    // separately. For 255 they are 76, 149 and 29, so the largest possible sum is 254 and fits a
    // byte without clamping.
    LuminanceEntry entries[256];
    constexpr LuminanceTableData() : entries()
    {
        for (int v = 0; v < 256; ++v)
        {
            const float f = static_cast<float>(v);
            entries[v].r = static_cast<uint8_t>(f * 0.299f);
            entries[v].g = static_cast<uint8_t>(f * 0.587f);
            entries[v].b = static_cast<uint8_t>(f * 0.114f);
            entries[v].unused = 0;
        }
    }
};
constexpr LuminanceTableData kLuminance;

// ---------------------------------------------------------------------------------------------------------
// Integer formats: each loads into 8-bit A, R, G, B (widening by bit replication, absent alpha opaque)
// and stores from them (narrowing keeps the top bits). Going through ARGB32 loses nothing, so a routine
// made of one load and one store gives the same bytes as the two steps through ARGB32.

struct Pix
{
    // The loaders fill this by position, so the order a, r, g, b must not change.
    uint8_t a, r, g, b;
};

// Assembled byte by byte, so the pixel need not be aligned and reads as little-endian on any host.
// Store16 mirrors it.
inline uint32_t Load16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}
inline void Store16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// The top bits are repeated in the freed low bits so that the full range is reached: 31 becomes
// 248 | 7 = 255 and 0 stays 0. The argument must already be masked to 5 bits.
inline uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
// Same idea for 6 bits: 63 becomes 252 | 3 = 255.
inline uint8_t Widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }
// Multiplying by 17 writes the nibble twice: 10 (0xA) becomes 170 (0xAA).
inline uint8_t Widen4(uint32_t v) { return static_cast<uint8_t>(v * 17); }

struct FmtLuminance8
{
    static constexpr int kBytes = 1;
    static Pix Load(const uint8_t* p) { return Pix{255, p[0], p[0], p[0]}; }
    // Each channel looks up its own share and the three are added, so a grey of 255 is stored as
    // 76 + 149 + 29 = 254.
    static void Store(uint8_t* p, Pix c)
    {
        p[0] = static_cast<uint8_t>(kLuminance.entries[c.r].r + kLuminance.entries[c.g].g + kLuminance.entries[c.b].b);
    }
};
struct FmtAlpha8
{
    static constexpr int kBytes = 1;
    // Colour loads as black, so converting Alpha8 to a format without alpha gives zeros.
    static Pix Load(const uint8_t* p) { return Pix{p[0], 0, 0, 0}; }
    static void Store(uint8_t* p, Pix c) { p[0] = c.a; }
};
struct FmtRGB565
{
    static constexpr int kBytes = 2;
    static Pix Load(const uint8_t* p)
    {
        const uint32_t v = Load16(p);
        // Red needs no mask because v has only 16 bits, so v >> 11 is at most 31.
        return Pix{255, Widen5(v >> 11), Widen6((v >> 5) & 63), Widen5(v & 31)};
    }
    static void Store(uint8_t* p, Pix c)
    {
        // Narrowing drops the low bits without rounding: red 200 is stored as 25, which loads
        // again as 206.
        Store16(p, (static_cast<uint32_t>(c.r >> 3) << 11) | (static_cast<uint32_t>(c.g >> 2) << 5) | (c.b >> 3));
    }
};
struct FmtARGB1555
{
    static constexpr int kBytes = 2;
    static Pix Load(const uint8_t* p)
    {
        const uint32_t v = Load16(p);
        // Negating the single alpha bit gives 0 or all ones, which the cast cuts to 0 or 255.
        return Pix{static_cast<uint8_t>(0u - (v >> 15)), Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31)};
    }
    static void Store(uint8_t* p, Pix c)
    {
        // Only the top alpha bit survives, so alpha of 128 and above becomes opaque and anything
        // lower becomes transparent.
        Store16(p, (static_cast<uint32_t>(c.a >> 7) << 15) | (static_cast<uint32_t>(c.r >> 3) << 10) |
                       (static_cast<uint32_t>(c.g >> 3) << 5) | (c.b >> 3));
    }
};
struct FmtARGB4444
{
    static constexpr int kBytes = 2;
    static Pix Load(const uint8_t* p)
    {
        const uint32_t v = Load16(p);
        return Pix{Widen4(v >> 12), Widen4((v >> 8) & 15), Widen4((v >> 4) & 15), Widen4(v & 15)};
    }
    static void Store(uint8_t* p, Pix c)
    {
        Store16(p, (static_cast<uint32_t>(c.a >> 4) << 12) | (static_cast<uint32_t>(c.r >> 4) << 8) |
                       (static_cast<uint32_t>(c.g >> 4) << 4) | (c.b >> 4));
    }
};
struct FmtRGBA4444
{
    static constexpr int kBytes = 2;
    static Pix Load(const uint8_t* p)
    {
        const uint32_t v = Load16(p);
        // Alpha sits in the lowest nibble here, while ARGB4444 has it in the highest; the colour
        // fields are shifted up by one nibble to match.
        return Pix{Widen4(v & 15), Widen4(v >> 12), Widen4((v >> 8) & 15), Widen4((v >> 4) & 15)};
    }
    static void Store(uint8_t* p, Pix c)
    {
        Store16(p, (static_cast<uint32_t>(c.r >> 4) << 12) | (static_cast<uint32_t>(c.g >> 4) << 8) |
                       (static_cast<uint32_t>(c.b >> 4) << 4) | (c.a >> 4));
    }
};
// Byte-ordered formats: the byte offsets of A, R, G and B (-1: absent).
template<int A, int R, int G, int B, int Bytes>
struct FmtBytes
{
    // Layouts are stated twice, here as byte offsets and in kPixelFormatDescs as shifts of 8 times
    // the offset: BGRA32 has red at byte 2 and at shift 16. Both must change together.
    static constexpr int kBytes = Bytes;
    static Pix Load(const uint8_t* p)
    {
        Pix c;
        // The expression is compiled even when A is -1, so the inner choice keeps the index from
        // being negative. The outer one then supplies opaque alpha.
        c.a = A < 0 ? 255 : p[A < 0 ? 0 : A];
        c.r = p[R];
        c.g = p[G];
        c.b = p[B];
        return c;
    }
    static void Store(uint8_t* p, Pix c)
    {
        // Formats without alpha drop this write at compile time, so a 3-byte pixel touches exactly
        // its three bytes.
        if constexpr (A >= 0)
            p[A] = c.a;
        p[R] = c.r;
        p[G] = c.g;
        p[B] = c.b;
    }
};
typedef FmtBytes<-1, 0, 1, 2, 3> FmtRGB24;
typedef FmtBytes<-1, 2, 1, 0, 3> FmtBGR24;
typedef FmtBytes<0, 1, 2, 3, 4> FmtARGB32;
typedef FmtBytes<0, 3, 2, 1, 4> FmtABGR32;
typedef FmtBytes<3, 2, 1, 0, 4> FmtBGRA32;
typedef FmtBytes<3, 0, 1, 2, 4> FmtRGBA32;

// One instantiation per format pair, so the per-pixel loop has no format switch. Each pixel is
// loaded completely before it is stored, and rows are tightly packed from the job's pointers. A
// count of zero writes nothing.
template<class S, class D>
void ConvertIntegerRow(const PixelRowJob& job)
{
    const uint8_t* src = static_cast<const uint8_t*>(job.source);
    uint8_t* dst = static_cast<uint8_t*>(job.destination);
    for (uint64_t i = 0; i < job.count; ++i)
        D::Store(dst + i * D::kBytes, S::Load(src + i * S::kBytes));
}

// The integer list's formats in its order (index 0, none, has no type).
template<int Index> struct IntegerFormatAt;
// The primary template has no body, so using index 0 fails to compile. That is why the table
// builders below count from 1.
template<> struct IntegerFormatAt<1> { typedef FmtLuminance8 T; };
template<> struct IntegerFormatAt<2> { typedef FmtAlpha8 T; };
template<> struct IntegerFormatAt<3> { typedef FmtRGB565 T; };
template<> struct IntegerFormatAt<4> { typedef FmtRGB24 T; };
template<> struct IntegerFormatAt<5> { typedef FmtARGB1555 T; };
template<> struct IntegerFormatAt<6> { typedef FmtARGB4444 T; };
template<> struct IntegerFormatAt<7> { typedef FmtARGB32 T; };
template<> struct IntegerFormatAt<8> { typedef FmtBGR24 T; };
template<> struct IntegerFormatAt<9> { typedef FmtABGR32 T; };
template<> struct IntegerFormatAt<10> { typedef FmtRGBA4444 T; };
template<> struct IntegerFormatAt<11> { typedef FmtBGRA32 T; };
template<> struct IntegerFormatAt<12> { typedef FmtRGBA32 T; };


// Every ordered pair of distinct integer-list formats, index 0 and the diagonal empty; only the direct
// pairs are handed out.
struct IntegerRowTable
{
    // The initialiser leaves every slot null, so index 0 and the diagonal stay null after filling.
    PixelRowFunction rows[kIntegerPixelFormatCount][kIntegerPixelFormatCount] = {};
};

// The condition is resolved at compile time, so no routine is instantiated for a format converted
// to itself.
template<int S, int D>
constexpr void FillPair(IntegerRowTable& t)
{
    if constexpr (S != D)
        t.rows[S][D] = &ConvertIntegerRow<typename IntegerFormatAt<S>::T, typename IntegerFormatAt<D>::T>;
}
// The sequence runs from 0 to 11 and D + 1 moves it to the real formats 1 to 12. MakeAllPairs
// shifts the sources the same way.
template<int S, int... D>
constexpr void FillSource(IntegerRowTable& t, std::integer_sequence<int, D...>)
{
    (FillPair<S, D + 1>(t), ...);
}
template<int... S>
constexpr IntegerRowTable MakeAllPairs(std::integer_sequence<int, S...>)
{
    IntegerRowTable t;
    (FillSource<S + 1>(t, std::make_integer_sequence<int, kIntegerPixelFormatCount - 1>()), ...);
    return t;
}
// Evaluated by the compiler, so the table is ready before any code runs and needs no
// initialisation order or lock.
constexpr IntegerRowTable kAllIntegerRows = MakeAllPairs(std::make_integer_sequence<int, kIntegerPixelFormatCount - 1>());

// Which pairs have a routine of their own; the rest are offered as two steps through ARGB32.
constexpr uint16_t Bit(int index) { return static_cast<uint16_t>(1u << index); }
// Bit d of entry s is set when s converts to d directly. Every source other than ARGB32 has bit 7,
// and ARGB32 reaches every other format, so any two listed formats can be joined in two steps. No
// entry has its own bit set, so a set bit also guarantees a non-null slot in kAllIntegerRows.
constexpr uint16_t kDirectDestinations[kIntegerPixelFormatCount] = {
    0,                                                   // none
    Bit(3) | Bit(4) | Bit(6) | Bit(7),                   // Luminance8
    Bit(7),                                              // Alpha8
    Bit(1) | Bit(4) | Bit(6) | Bit(7) | Bit(8),          // RGB565
    Bit(1) | Bit(3) | Bit(6) | Bit(7),                   // RGB24
    Bit(7) | Bit(12),                                    // ARGB1555
    Bit(1) | Bit(3) | Bit(4) | Bit(7) | Bit(9),          // ARGB4444
    0x1FFE & ~Bit(7),                                    // ARGB32: every other format
    Bit(7),                                              // BGR24
    Bit(7),                                              // ABGR32
    Bit(7) | Bit(9),                                     // RGBA4444
    Bit(7) | Bit(9),                                     // BGRA32
    Bit(5) | Bit(7) | Bit(9),                            // RGBA32
};

// Accepts the -1 of a failed index lookup and the empty index 0. Both are rejected before the
// array is read or the shift is made, so callers may index the row table once this returns true.
bool HasDirectRow(int s, int d)
{
    return s > 0 && d > 0 && (kDirectDestinations[s] & Bit(d)) != 0;
}

// ---------------------------------------------------------------------------------------------------------
// Half and float formats: components by name (R, G, B, A = 0..3), a missing one reads as 1.

template<bool Half, int... Channels>
struct FmtFloat
{
    static constexpr int kCount = sizeof...(Channels);
    // Lists the channels in memory order. For ARGBFloat it is {3, 0, 1, 2}: the first float in the
    // pixel goes to out[3], alpha.
    static constexpr int kChannels[kCount] = {Channels...};
    static constexpr int kBytes = kCount * (Half ? 2 : 4);

    static void Load(const uint8_t* p, float out[4])
    {
        // All four are set before the present ones are overwritten, so the callers can reuse one
        // array for a whole row without a value leaking from the previous pixel.
        out[0] = out[1] = out[2] = out[3] = 1.0f;
        for (int i = 0; i < kCount; ++i)
        {
            if constexpr (Half)
            {
                uint16_t h;
                // Copied rather than read through a cast pointer, so the row needs no particular
                // alignment.
                std::memcpy(&h, p + i * 2, 2);
                out[kChannels[i]] = HalfToFloat(h);
            }
            else
                std::memcpy(&out[kChannels[i]], p + i * 4, 4);
        }
    }
    static void Store(uint8_t* p, const float in[4])
    {
        for (int i = 0; i < kCount; ++i)
        {
            if constexpr (Half)
            {
                const uint16_t h = FloatToHalf(in[kChannels[i]]);
                std::memcpy(p + i * 2, &h, 2);
            }
            else
                std::memcpy(p + i * 4, &in[kChannels[i]], 4);
        }
    }
};
enum { kR = 0, kG = 1, kB = 2, kA = 3 };
template<int Index> struct FloatFormatAt;
template<> struct FloatFormatAt<0> { typedef FmtFloat<false, kR> T; };
template<> struct FloatFormatAt<1> { typedef FmtFloat<false, kR, kG> T; };
template<> struct FloatFormatAt<2> { typedef FmtFloat<false, kR, kG, kB> T; };
template<> struct FloatFormatAt<3> { typedef FmtFloat<false, kR, kG, kB, kA> T; };
template<> struct FloatFormatAt<4> { typedef FmtFloat<false, kA, kR, kG, kB> T; };
template<> struct FloatFormatAt<5> { typedef FmtFloat<true, kR> T; };
template<> struct FloatFormatAt<6> { typedef FmtFloat<true, kR, kG> T; };
template<> struct FloatFormatAt<7> { typedef FmtFloat<true, kR, kG, kB, kA> T; };

inline uint8_t FloatToByte(float c)
{
    // Written so that NaN lands on 0 as well.
    const float clamped = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
    // Adding 0.5 before the cut rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives
    // 255.5, cut to 255.
    return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}

// Passes through four floats without clamping, so values outside 0 to 1 survive, within the range
// of a half when that is the destination. Channels the destination lacks are dropped.
template<class S, class D>
void FloatToFloatRow(const PixelRowJob& job)
{
    const uint8_t* src = static_cast<const uint8_t*>(job.source);
    uint8_t* dst = static_cast<uint8_t*>(job.destination);
    float c[4];
    for (uint64_t i = 0; i < job.count; ++i)
    {
        S::Load(src + i * S::kBytes, c);
        D::Store(dst + i * D::kBytes, c);
    }
}
template<class D>
void ARGB32ToFloatRow(const PixelRowJob& job)
{
    const uint8_t* src = static_cast<const uint8_t*>(job.source);
    uint8_t* dst = static_cast<uint8_t*>(job.destination);
    // Close to 1/255, so 255 maps to about 1.0 and FloatToByte brings a byte stored in a float
    // format back to its old value.
    const float k = 0.003921569f;
    for (uint64_t i = 0; i < job.count; ++i)
    {
        const uint8_t* p = src + i * 4;
        // ARGB32 keeps alpha in byte 0, while the float stores expect red first and alpha last.
        const float c[4] = {p[1] * k, p[2] * k, p[3] * k, p[0] * k};
        D::Store(dst + i * D::kBytes, c);
    }
}
// Going down to bytes clamps each channel to 0 to 1. An absent channel was loaded as 1, so RFloat
// gives full green, blue and alpha.
template<class S>
void FloatToARGB32Row(const PixelRowJob& job)
{
    const uint8_t* src = static_cast<const uint8_t*>(job.source);
    uint8_t* dst = static_cast<uint8_t*>(job.destination);
    float c[4];
    for (uint64_t i = 0; i < job.count; ++i)
    {
        S::Load(src + i * S::kBytes, c);
        uint8_t* p = dst + i * 4;
        p[0] = FloatToByte(c[kA]);
        p[1] = FloatToByte(c[kR]);
        p[2] = FloatToByte(c[kG]);
        p[3] = FloatToByte(c[kB]);
    }
}

// All three tables are indexed by position in kFloatList. The diagonal of the pair table stays
// null, so there is no routine for a float format to itself.
struct FloatRowTables
{
    PixelRowFunction fromARGB32[kFloatPixelFormatCount] = {};
    PixelRowFunction toARGB32[kFloatPixelFormatCount] = {};
    PixelRowFunction between[kFloatPixelFormatCount][kFloatPixelFormatCount] = {};
};
template<int S, int... D>
constexpr void FillFloatSource(FloatRowTables& t, std::integer_sequence<int, D...>)
{
    t.fromARGB32[S] = &ARGB32ToFloatRow<typename FloatFormatAt<S>::T>;
    t.toARGB32[S] = &FloatToARGB32Row<typename FloatFormatAt<S>::T>;
    ((S != D ? (void)(t.between[S][D] = &FloatToFloatRow<typename FloatFormatAt<S>::T, typename FloatFormatAt<D>::T>) : (void)0), ...);
}
template<int... S>
constexpr FloatRowTables MakeFloatRows(std::integer_sequence<int, S...>)
{
    FloatRowTables t;
    (FillFloatSource<S>(t, std::make_integer_sequence<int, kFloatPixelFormatCount>()), ...);
    return t;
}
constexpr FloatRowTables kFloatRows = MakeFloatRows(std::make_integer_sequence<int, kFloatPixelFormatCount>());

// ---------------------------------------------------------------------------------------------------------
// Scalers

template<int Bytes>
void NearestRow(const PixelRowJob& job)
{
    const uint8_t* src = static_cast<const uint8_t*>(job.source);
    uint8_t* dst = static_cast<uint8_t*>(job.destination);
    // The position is 16.16 fixed point: the upper half is the source pixel. Starting at 0 with a
    // step of 0x8000 reads pixels 0, 0, 1, 1. Nothing is clamped here, so the start and step must
    // keep the position inside the source row.
    uint32_t x = job.x;
    for (uint64_t i = 0; i < job.count; ++i)
    {
        std::memcpy(dst + i * Bytes, src + (x >> 16) * Bytes, Bytes);
        // Unsigned addition wraps, so a negative step moves the position backwards as intended.
        x += static_cast<uint32_t>(job.xStep);
    }
}

// The index that the right-hand neighbour is clamped to. An empty source gives 0 instead of
// wrapping around to a huge index.
inline uint32_t LastPixel(const PixelRowJob& job)
{
    return job.sourceCount > 0 ? job.sourceCount - 1 : 0;
}

template<int Bytes>
void BilinearBytesRow(const PixelRowJob& job)
{
    const uint8_t* row0 = static_cast<const uint8_t*>(job.source);
    const uint8_t* row1 = static_cast<const uint8_t*>(job.source2);
    uint8_t* dst = static_cast<uint8_t*>(job.destination);
    // Reduces the 16-bit vertical fraction to 8-bit weights. It applies to the whole row; 0 gives
    // the first row alone, although the second is still read and must be valid.
    const uint32_t fy = job.fraction >> 8;
    const uint32_t last = LastPixel(job);
    uint32_t x = job.x;
    for (uint64_t n = 0; n < job.count; ++n)
    {
        const uint32_t i = x >> 16;
        // At the last pixel the neighbour is the pixel itself, so the right edge repeats instead
        // of reading past the row.
        const uint32_t j = i < last ? i + 1 : last;
        const uint32_t fx = (x >> 8) & 255;
        for (int k = 0; k < Bytes; ++k)
        {
            // The weights add up to 256, so equal inputs come out unchanged. With 100 and 200 and
            // fx = 64: (100 * 192 + 200 * 64) >> 8 = 125. Both passes truncate.
            const uint32_t h0 = (row0[i * Bytes + k] * (256 - fx) + row0[j * Bytes + k] * fx) >> 8;
            const uint32_t h1 = (row1[i * Bytes + k] * (256 - fx) + row1[j * Bytes + k] * fx) >> 8;
            dst[n * Bytes + k] = static_cast<uint8_t>((h0 * (256 - fy) + h1 * fy) >> 8);
        }
        x += static_cast<uint32_t>(job.xStep);
    }
}

// Packed 16-bit pixels: each field of width Bits (Bits-bit weights) is filtered on its own.
template<uint32_t WeightBits, uint32_t... Fields>
void BilinearPackedRow(const PixelRowJob& job)
{
    constexpr uint32_t kOne = 1u << WeightBits;
    // Each Fields value packs a shift above an 8-bit mask, as Field builds it; these two arrays
    // take it apart at compile time.
    constexpr uint32_t kFieldShift[] = {(Fields >> 8)...};
    constexpr uint32_t kFieldMask[] = {(Fields & 0xFF)...};
    const uint8_t* row0 = static_cast<const uint8_t*>(job.source);
    const uint8_t* row1 = static_cast<const uint8_t*>(job.source2);
    uint8_t* dst = static_cast<uint8_t*>(job.destination);
    // Keeps only the top WeightBits of the fraction, so that weights run from 0 to kOne - 1 and
    // the pair adds up to kOne.
    const uint32_t fy = job.fraction >> (16 - WeightBits);
    const uint32_t last = LastPixel(job);
    uint32_t x = job.x;
    for (uint64_t n = 0; n < job.count; ++n)
    {
        const uint32_t i = x >> 16;
        const uint32_t j = i < last ? i + 1 : last;
        const uint32_t fx = (x >> (16 - WeightBits)) & (kOne - 1);
        const uint32_t a = Load16(row0 + i * 2), b = Load16(row0 + j * 2);
        const uint32_t c = Load16(row1 + i * 2), d = Load16(row1 + j * 2);
        uint32_t out = 0;
        for (size_t f = 0; f < sizeof...(Fields); ++f)
        {
            const uint32_t s = kFieldShift[f], m = kFieldMask[f];
            // With 5-bit weights, fields of 10 and 20 and fx = 8 give (10 * 24 + 20 * 8) >> 5 =
            // 12. Separating the fields first keeps a carry from spilling into the neighbouring
            // channel.
            const uint32_t h0 = (((a >> s) & m) * (kOne - fx) + ((b >> s) & m) * fx) >> WeightBits;
            const uint32_t h1 = (((c >> s) & m) * (kOne - fx) + ((d >> s) & m) * fx) >> WeightBits;
            out |= (((h0 * (kOne - fy) + h1 * fy) >> WeightBits) & m) << s;
        }
        Store16(dst + n * 2, out);
        x += static_cast<uint32_t>(job.xStep);
    }
}
constexpr uint32_t Field(uint32_t shift, uint32_t mask) { return (shift << 8) | mask; }
} // namespace

// -------------------------------------------------------------------------------------------------------------

const PixelFormatDesc& GetPixelFormatDesc(int32_t format)
{
    // An unknown format gets the RGBA32 description, so this never reports failure; ask
    // IsDescribedPixelFormat first where that matters. The fallback is dereferenced unchecked, so
    // RGBA32 must stay in the table.
    const PixelFormatDesc* desc = FindDesc(format);
    return desc ? *desc : *FindDesc(kTexFormatRGBA32);
}

bool IsDescribedPixelFormat(int32_t format)
{
    return FindDesc(format) != nullptr;
}

// A range test, so it depends on the half formats being numbered together with no other format
// between them.
bool IsHalfFormat(int32_t format)
{
    return format >= kTexFormatRHalf && format <= kTexFormatRGBAHalf;
}

bool IsFloatFormat(int32_t format)
{
    return format == kTexFormatARGBFloat || format == kTexFormatRFloat || format == kTexFormatRGFloat ||
        format == kTexFormatRGBAFloat || format == kTexFormatRGBFloat;
}

int GetIntegerPixelFormatIndex(int32_t format)
{
    // Starts at 1 so that kTexFormatNone, listed at 0, gives -1 like any unlisted format.
    for (int i = 1; i < kIntegerPixelFormatCount; ++i)
        if (kIntegerList[i] == format)
            return i;
    return -1;
}

int GetFloatPixelFormatIndex(int32_t format)
{
    for (int i = 0; i < kFloatPixelFormatCount; ++i)
        if (kFloatList[i] == format)
            return i;
    return -1;
}

// Returns null when there is no routine, so the result must be checked. formatB matters only for
// conversion; the scalers write the format they read.
PixelRowFunction GetPixelRowFunction(int32_t formatA, int32_t formatB, int32_t kind)
{
    switch (kind)
    {
    case kPixelRowConvert:
    {
        const int a = GetIntegerPixelFormatIndex(formatA), b = GetIntegerPixelFormatIndex(formatB);
        return HasDirectRow(a, b) ? kAllIntegerRows.rows[a][b] : nullptr;
    }
    case kPixelRowNearest:
    {
        // Luminance8 has no description but is a known one-byte format. Without this test an
        // unknown format would take the RGBA32 fallback and be copied as 4 bytes.
        if (!IsDescribedPixelFormat(formatA) && formatA != kTexFormatLuminance8)
            return nullptr;
        static constexpr PixelRowFunction kNearest[] = {nullptr, &NearestRow<1>, &NearestRow<2>, &NearestRow<3>, &NearestRow<4>};
        const uint32_t bytes = formatA == kTexFormatLuminance8 ? 1 : GetPixelFormatDesc(formatA).bytesPerPixel;
        // Wider pixels, such as RGBAHalf with 8 bytes, have no nearest routine. RFloat and RGHalf
        // do, as their 4 bytes are only copied.
        return bytes <= 4 ? kNearest[bytes] : nullptr;
    }
    case kPixelRowBilinear:
    {
        // Indexed by integer-list position. Byte formats differ only in pixel size, and both 4444
        // layouts share one routine because all their fields are 4 bits wide. ARGB1555 has no
        // bilinear routine.
        static constexpr PixelRowFunction kBilinear[kIntegerPixelFormatCount] = {
            nullptr,
            &BilinearBytesRow<1>, // Luminance8
            &BilinearBytesRow<1>, // Alpha8
            &BilinearPackedRow<5, Field(11, 31), Field(5, 63), Field(0, 31)>, // RGB565
            &BilinearBytesRow<3>, // RGB24
            nullptr,              // ARGB1555
            &BilinearPackedRow<4, Field(12, 15), Field(8, 15), Field(4, 15), Field(0, 15)>, // ARGB4444
            &BilinearBytesRow<4>, // ARGB32
            &BilinearBytesRow<3>, // BGR24
            &BilinearBytesRow<4>, // ABGR32
            &BilinearPackedRow<4, Field(12, 15), Field(8, 15), Field(4, 15), Field(0, 15)>, // RGBA4444
            &BilinearBytesRow<4>, // BGRA32
            &BilinearBytesRow<4>, // RGBA32
        };
        const int a = GetIntegerPixelFormatIndex(formatA);
        return a < 0 ? nullptr : kBilinear[a];
    }
    default:
        return nullptr;
    }
}

PixelRowFunction GetARGB32ToFloatRowFunction(int32_t destinationFormat)
{
    const int d = GetFloatPixelFormatIndex(destinationFormat);
    return d < 0 ? nullptr : kFloatRows.fromARGB32[d];
}

PixelRowFunction GetFloatToARGB32RowFunction(int32_t sourceFormat)
{
    const int s = GetFloatPixelFormatIndex(sourceFormat);
    return s < 0 ? nullptr : kFloatRows.toARGB32[s];
}

// Null when either format is not in the float list and also when both are the same, which callers
// must treat as a plain copy or handle themselves.
PixelRowFunction GetFloatToFloatRowFunction(int32_t sourceFormat, int32_t destinationFormat)
{
    const int s = GetFloatPixelFormatIndex(sourceFormat), d = GetFloatPixelFormatIndex(destinationFormat);
    return s < 0 || d < 0 ? nullptr : kFloatRows.between[s][d];
}

PixelConverter::PixelConverter(PixelConverter&& other) noexcept
    : twoStep(other.twoStep), first(other.first), second(other.second), tempRow(other.tempRow),
      tempCapacity(other.tempCapacity), tempBytesPerPixel(other.tempBytesPerPixel)
{
    // The scratch row now has one owner; left in place, both destructors would free it. The
    // moved-from converter can still run, as it allocates a new row when needed.
    other.tempRow = nullptr;
    other.tempCapacity = 0;
}

PixelConverter& PixelConverter::operator=(PixelConverter&& other) noexcept
{
    // Moving onto itself would otherwise free the row and then keep the dangling pointer.
    if (this != &other)
    {
        if (tempRow)
            ORVIX_FREE(kMemDefault, tempRow);
        twoStep = other.twoStep;
        first = other.first;
        second = other.second;
        tempRow = other.tempRow;
        tempCapacity = other.tempCapacity;
        tempBytesPerPixel = other.tempBytesPerPixel;
        other.tempRow = nullptr;
        other.tempCapacity = 0;
    }
    return *this;
}

PixelConverter::~PixelConverter()
{
    if (tempRow)
        ORVIX_FREE(kMemDefault, tempRow);
}

// Unlisted formats leave a null step, which RunPixelConverter relies on IsUsable to catch. BGR24
// to RGB565 has no direct bit, so it becomes BGR24 to ARGB32 and then ARGB32 to RGB565. ARGB32 to
// itself finds neither step.
PixelConverter GetPixelConverter(int32_t sourceFormat, int32_t destinationFormat)
{
    PixelConverter converter;
    const int s = GetIntegerPixelFormatIndex(sourceFormat), d = GetIntegerPixelFormatIndex(destinationFormat);
    if (HasDirectRow(s, d))
    {
        converter.first = kAllIntegerRows.rows[s][d];
        return converter;
    }
    converter.twoStep = true;
    converter.first = GetPixelRowFunction(sourceFormat, kTexFormatARGB32, kPixelRowConvert);
    converter.second = GetPixelRowFunction(kTexFormatARGB32, destinationFormat, kPixelRowConvert);
    converter.tempBytesPerPixel = 4;
    return converter;
}

// Only ever grows, so one converter can serve all rows of an image with a single allocation when
// the widest comes first. Old contents are not kept.
void PixelConverterReserveTemp(PixelConverter& converter, uint32_t count)
{
    if (converter.tempCapacity >= count && converter.tempRow)
        return;
    if (converter.tempRow)
        ORVIX_FREE(kMemDefault, converter.tempRow);
    // One extra pixel is allocated beyond the count and zeroed: 100 pixels of 4 bytes take 404,
    // with zeros from offset 400. Widening first keeps the sum from overflowing 32 bits.
    const uint64_t bytes = (static_cast<uint64_t>(count) + 1) * converter.tempBytesPerPixel;
    converter.tempRow = static_cast<uint8_t*>(ORVIX_MALLOC(kMemDefault, bytes));
    std::memset(converter.tempRow + bytes - converter.tempBytesPerPixel, 0, converter.tempBytesPerPixel);
    // The extra pixel is not counted, so it stays out of the usable capacity.
    converter.tempCapacity = count;
}

// Does nothing for an unusable converter. A two-step run writes the converter's own scratch row,
// so the same converter must not run on two threads at once.
void RunPixelConverter(PixelConverter& converter, const PixelRowJob& job)
{
    if (!converter.IsUsable())
        return;
    if (!converter.twoStep)
    {
        converter.first(job);
        return;
    }
    PixelConverterReserveTemp(converter, static_cast<uint32_t>(job.count));
    // The copy keeps the count and the other job fields for both steps; only the pointers change,
    // so that the first step ends and the second begins at the scratch row.
    PixelRowJob step = job;
    step.destination = converter.tempRow;
    converter.first(step);
    step.source = converter.tempRow;
    step.destination = job.destination;
    converter.second(step);
}

// Points into constant static data of 256 entries, so it stays valid for the whole run and must
// not be freed.
const LuminanceEntry* GetLuminanceTable()
{
    return kLuminance.entries;
}

float HalfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 31u;
    const uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0)
    {
        // Subnormals (and zero) are mantissa x 2^-24, which a float holds exactly.
        float value = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
        // The sign is added to the bits afterwards, so that 0x8000 becomes negative zero instead
        // of losing its sign.
        std::memcpy(&bits, &value, 4);
        bits |= sign;
    }
    else if (exponent == 31)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float result;
    std::memcpy(&result, &bits, 4);
    return result;
}

// Splits the float into its fields and lets the exponent select a table entry, so zero, tiny,
// normal and too large values need no branches.
uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    // The table gives twice the half's base and the shift that leaves one extra mantissa bit; adding one
    // and halving rounds to nearest with ties away from zero.
    const uint32_t entry = GetFloatToHalfTable()[exponent];
    // The low 16 bits of the entry are the doubled base and the next 8 are the shift.
    const uint32_t doubled = (entry & 0xFFFFu) + (mantissa >> ((entry >> 16) & 0xFFu));
    // A carry out of the mantissa runs into the exponent, which is the right result: a value just
    // under 2.0 with doubled form 0x7FFF rounds to 0x4000, exactly 2.0.
    const uint32_t rounded = (doubled + 1) >> 1;
    const bool isNaN = exponent == 0xFF && mantissa != 0;
    // Keeps the top ten mantissa bits and sets one more, since a NaN whose set bits all lie below
    // them would otherwise turn into infinity.
    const uint32_t nan = 0x7C00u | (mantissa >> 13) | 0x100u;
    return static_cast<uint16_t>(sign | (isNaN ? nan : rounded));
}
