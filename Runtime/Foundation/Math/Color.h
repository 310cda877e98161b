/*
 * Defines a float colour for arithmetic and a byte colour for compact storage, with conversions
 * between them. Float operations work on all four channels, alpha included, and do not clamp, so
 * intermediate results may leave 0 to 1; the limit is applied only on conversion to bytes. Index
 * access in both types depends on the channels lying next to each other in memory.
 */
#pragma once
// Colours: four floats (ColorRGBA) and four bytes in r, g, b, a order (ColorRGBA32).
#include <cstddef>
#include <cstdint>

class CoreString;

struct ColorRGBA
{
    float r, g, b, a;

    // The default is transparent black, while giving only three channels makes an opaque colour.
    constexpr ColorRGBA() : r(0.0f), g(0.0f), b(0.0f), a(0.0f) {}
    constexpr ColorRGBA(float inR, float inG, float inB, float inA = 1.0f) : r(inR), g(inG), b(inB), a(inA) {}

    // i must be 0 to 3; it is not checked.
    float& operator[](int i) { return (&r)[i]; }
    const float& operator[](int i) const { return (&r)[i]; }
    float* GetPtr() { return &r; }
    const float* GetPtr() const { return &r; }

    static const ColorRGBA white;
    static const ColorRGBA black;
    static const ColorRGBA clear;
};

// Defined after the struct because a constexpr object needs its complete type; inline lets several
// source files include the definitions.
inline constexpr ColorRGBA ColorRGBA::white(1.0f, 1.0f, 1.0f, 1.0f);
inline constexpr ColorRGBA ColorRGBA::black(0.0f, 0.0f, 0.0f, 1.0f);
inline constexpr ColorRGBA ColorRGBA::clear(0.0f, 0.0f, 0.0f, 0.0f);

struct ColorRGBA32
{
    uint8_t r, g, b, a;

    constexpr ColorRGBA32() : r(0), g(0), b(0), a(0) {}
    constexpr ColorRGBA32(uint8_t inR, uint8_t inG, uint8_t inB, uint8_t inA) : r(inR), g(inG), b(inB), a(inA) {}

    uint8_t& operator[](int i) { return (&r)[i]; }
    const uint8_t& operator[](int i) const { return (&r)[i]; }
};

// Guards the layout that operator[] and GetPtr step through; reordering or padding the channels
// would break them.
static_assert(sizeof(ColorRGBA) == 16 && offsetof(ColorRGBA, a) == 12, "ColorRGBA is four floats r, g, b, a");
static_assert(sizeof(ColorRGBA32) == 4 && offsetof(ColorRGBA32, g) == 1 && offsetof(ColorRGBA32, b) == 2 && offsetof(ColorRGBA32, a) == 3,
    "ColorRGBA32 is the bytes r, g, b, a in that order");

inline ColorRGBA operator+(const ColorRGBA& x, const ColorRGBA& y) { return ColorRGBA(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a); }
inline ColorRGBA operator-(const ColorRGBA& x, const ColorRGBA& y) { return ColorRGBA(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a); }
inline ColorRGBA operator*(const ColorRGBA& x, const ColorRGBA& y) { return ColorRGBA(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a); }
inline ColorRGBA operator*(const ColorRGBA& c, float s) { return ColorRGBA(c.r * s, c.g * s, c.b * s, c.a * s); }
inline ColorRGBA operator*(float s, const ColorRGBA& c) { return c * s; }
// Exact comparison without tolerance; a NaN channel makes a colour unequal even to itself.
inline bool operator==(const ColorRGBA& x, const ColorRGBA& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
inline bool operator!=(const ColorRGBA& x, const ColorRGBA& y) { return !(x == y); }
inline bool operator==(const ColorRGBA32& x, const ColorRGBA32& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
inline bool operator!=(const ColorRGBA32& x, const ColorRGBA32& y) { return !(x == y); }
// t is not clamped, so values outside 0 to 1 extrapolate.
inline ColorRGBA Lerp(const ColorRGBA& x, const ColorRGBA& y, float t) { return x + (y - x) * t; }

// Byte from a float channel: clamped to [0, 1], x 255, + 0.5, truncated.
inline uint8_t NormalizedFloatToByte(float v)
{
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; // NaN goes to 0
    // The added half rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, while 1 gives 255.5 and
    // truncates to 255, so the byte cannot overflow.
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}
inline ColorRGBA32 ColorRGBAToColorRGBA32(const ColorRGBA& c)
{
    return ColorRGBA32(NormalizedFloatToByte(c.r), NormalizedFloatToByte(c.g), NormalizedFloatToByte(c.b), NormalizedFloatToByte(c.a));
}
// Converting back restores each byte: 51 becomes 0.2, then 51.5, which truncates to 51.
inline ColorRGBA ColorRGBA32ToColorRGBA(const ColorRGBA32& c)
{
    return ColorRGBA(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// Colour of a black body at the given temperature in kelvin (1000 to 40000; lower counts as 1000).
ColorRGBA ColorTemperatureToRGB(float kelvin);
// "#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA" or one of the named colours, case-insensitive. out starts white.
bool ParseHtmlColorString(const CoreString& text, ColorRGBA32* out);
