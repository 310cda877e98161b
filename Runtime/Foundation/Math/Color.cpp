/*
 * Computes colours from two kinds of input: a temperature in kelvin, through fitted curves, and
 * text, as hex digits or a name. The temperature path works in floats and clamps each channel at
 * the end. The text path writes bytes and tells by its return value whether the text was
 * understood; the two share no state.
 */
#include "Runtime/Foundation/Math/Color.h"

#include <algorithm>

#include "Runtime/Foundation/Strings/CoreString.h"

namespace
{
inline float Saturate(float v)
{
    // NaN fails the first comparison and becomes 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct NamedColor
{
    // Must be lower case, since the comparison folds only the input text.
    const char* name;
    ColorRGBA32 color;
};

// First match wins, so the order matters where names share a colour.
const NamedColor kNamedColors[] = {
    { "red", ColorRGBA32(255, 0, 0, 255) },
    { "cyan", ColorRGBA32(0, 255, 255, 255) },
    { "blue", ColorRGBA32(0, 0, 255, 255) },
    { "darkblue", ColorRGBA32(0, 0, 160, 255) },
    { "lightblue", ColorRGBA32(173, 216, 230, 255) },
    { "purple", ColorRGBA32(128, 0, 128, 255) },
    { "yellow", ColorRGBA32(255, 255, 0, 255) },
    { "lime", ColorRGBA32(0, 255, 0, 255) },
    { "fuchsia", ColorRGBA32(255, 0, 255, 255) },
    { "white", ColorRGBA32(255, 255, 255, 255) },
    { "silver", ColorRGBA32(192, 192, 192, 255) },
    { "grey", ColorRGBA32(128, 128, 128, 255) },
    { "black", ColorRGBA32(0, 0, 0, 255) },
    { "orange", ColorRGBA32(255, 165, 0, 255) },
    { "brown", ColorRGBA32(165, 42, 42, 255) },
    { "maroon", ColorRGBA32(128, 0, 0, 255) },
    { "green", ColorRGBA32(0, 128, 0, 255) },
    { "olive", ColorRGBA32(128, 128, 0, 255) },
    { "navy", ColorRGBA32(0, 0, 128, 255) },
    { "teal", ColorRGBA32(0, 128, 128, 255) },
    { "aqua", ColorRGBA32(0, 255, 255, 255) },
    { "magenta", ColorRGBA32(255, 0, 255, 255) },
};

// Both must end together: "blu" fails at the final check and "bluee" inside the loop, so prefixes
// do not match.
bool EqualsIgnoringAsciiCase(const char* text, size_t length, const char* lowerName)
{
    size_t i = 0;
    for (; i < length; ++i)
    {
        if (lowerName[i] == '\0' || AsciiLower(text[i]) != lowerName[i])
            return false;
    }
    return lowerName[i] == '\0';
}
} // namespace

ColorRGBA ColorTemperatureToRGB(float kelvin)
{
    // The fits take thousands of kelvin, limited to 1 to 40.
    float t = kelvin < 1000.0f ? 1.0f : std::min(kelvin, 40000.0f) / 1000.0f;
    float t2 = t * t;
    float red, green, blue;
    // Red is full below the split and blue above it; the remaining channels follow quotients of
    // quadratic or linear terms.
    if (t < 6.57f)
    {
        red = 1.0f;
        green = (414.271f * t - 399.809f + 111.543f * t2) / (164.143f * t + 2779.24f + 84.7356f * t2);
    }
    else
    {
        red = (0.216422f * t + 1.35651f + 0.000633715f * t2) / (0.918711f * t - 3.24223f);
        green = (734.616f * t + 1370.38f + 0.689955f * t2) / (1699.87f * t - 4625.69f);
    }
    if (t > 6.57f)
        blue = 1.0f;
    else
        blue = (348.963f - 523.53f * t + 183.62f * t2) / (2848.82f - 214.52f * t + 78.8614f * t2);
    // The fits can leave the range: at 1400 K the numerator of blue is about -24, which becomes 0
    // here.
    return ColorRGBA(Saturate(red), Saturate(green), Saturate(blue), 1.0f);
}

// On failure out stays white, because every digit is checked before a byte is written. Surrounding
// spaces are not trimmed, and empty text matches nothing.
bool ParseHtmlColorString(const CoreString& text, ColorRGBA32* out)
{
    *out = ColorRGBA32(255, 255, 255, 255);
    const char* s = text.c_str();
    size_t length = text.size();

    if (length > 0 && s[0] == '#')
    {
        if (length != 4 && length != 5 && length != 7 && length != 9)
            return false;
        // Eight digits are the most the accepted lengths can yield: four doubled, or eight as
        // given.
        char digits[8];
        size_t digitCount = 0;
        for (size_t i = 1; i < length; ++i)
        {
            if (HexDigitValue(s[i]) < 0)
                return false;
            if (length <= 5)
                digits[digitCount++] = s[i]; // #RGB and #RGBA: every digit doubled
            digits[digitCount++] = s[i];
        }
        // Without alpha digits only three bytes are written and alpha keeps its initial 255.
        // "#F80" expands to FF8800, giving 255, 8 * 16 + 8 = 136 and 0.
        for (size_t byte = 0; byte * 2 < digitCount; ++byte)
            (*out)[static_cast<int>(byte)] = static_cast<uint8_t>(HexDigitValue(digits[2 * byte]) * 16 + HexDigitValue(digits[2 * byte + 1]));
        return true;
    }

    for (const NamedColor& named : kNamedColors)
    {
        if (EqualsIgnoringAsciiCase(s, length, named.name))
        {
            *out = named.color;
            return true;
        }
    }
    return false;
}
