#pragma once
// The records of parsed rich-text tags and the style stack they drive. Layout pushes and pops the stack as
// it walks the text; a dynamic font walks the same records to learn which sizes and styles to render.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"

// Largest text size any request lays out or renders at.
constexpr int32_t kMaxFontSize = 500;

enum FormatFlags : int32_t
{
    kFormatBold = 1,
    kFormatItalic = 2,
    kFormatColor = 4,
    kFormatSize = 8,
    kFormatMaterial = 16,
    kFormatImage = 32,
    kFormatPop = 0x8000,
};

enum FontStyleBits : int32_t
{
    kStyleDefault = 0,
    kStyleBold = 1,
    kStyleItalic = 2,
};

// One parsed tag. position is the index of its '<'; length counts the characters it covers (0 for the
// closing record that follows a quad).
struct FormatChange
{
    int32_t position = 0;
    int32_t length = 0;
    int32_t reserved = 0;
    ColorRGBA32 color{255, 255, 255, 255};
    int32_t size = 0;
    int32_t material = 0;
    Rectf imageRect{0.0f, 0.0f, 1.0f, 1.0f};
    int32_t flags = 0;
};

struct TextStyleState
{
    int32_t style = 0;
    ColorRGBA32 color{255, 255, 255, 255};
    int32_t size = 0;
    int32_t material = 0;
    Rectf imageRect{0.0f, 0.0f, 1.0f, 1.0f};
};

typedef dynamic_array<FormatChange> FormatChangeList;
typedef dynamic_array<TextStyleState> TextStyleStack;

// A closing record pops (never below the first entry); an opening one pushes the top changed by its flags.
inline void PushFormatChange(TextStyleStack& stack, const FormatChange& change)
{
    if (change.flags & kFormatPop)
    {
        if (stack.size() > 1)
            stack.pop_back();
        return;
    }
    TextStyleState next = stack.empty() ? TextStyleState() : stack.back();
    next.style |= change.flags & (kFormatBold | kFormatItalic);
    if (change.flags & kFormatColor)
        next.color = change.color;
    if (change.flags & kFormatSize)
        next.size = change.size;
    if (change.flags & kFormatMaterial)
        next.material = change.material;
    if (change.flags & kFormatImage)
        next.imageRect = change.imageRect;
    stack.push_back(next);
}
