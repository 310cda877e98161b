// Rich-text tags: <b>, <i>, <color=...>, <size=...>, <material=...> and <quad ...>, parsed into the list of
// format changes that both the layout and the font's character requests walk.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Modules/Text/TextMeshGeneratorTags.h"
#include "Runtime/Foundation/Strings/CoreString.h"

namespace
{
struct TagName
{
    const char* name;
    int32_t flags;
    int32_t length = static_cast<int32_t>(std::char_traits<char>::length(name));
};
// Tried in this order; the first that matches wins, so "size" is never taken for "s...".
constexpr TagName kTagNames[] = {
    {"b", kFormatBold},
    {"i", kFormatItalic},
    {"color", kFormatColor},
    {"size", kFormatSize},
    {"material", kFormatMaterial},
    {"quad", kFormatImage},
    {"x", 0},
    {"y", 0},
    {"width", 0},
    {"height", 0},
};
constexpr int32_t kQuadTag = 5;
constexpr int32_t kTagNameCount = static_cast<int32_t>(sizeof(kTagNames) / sizeof(kTagNames[0]));

// Names compare against the low byte only, so any UTF-16 unit is safe here.
char LowByteFolded(char16_t c)
{
    char b = static_cast<char>(c & 0xFF);
    return (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool NameAt(const char16_t* text, int32_t length, int32_t at, const char* name)
{
    for (int32_t j = 0; name[j] != '\0'; ++j)
    {
        if (at + j >= length || LowByteFolded(text[at + j]) != name[j])
            return false;
    }
    return true;
}

struct AttributeValue
{
    // The low bytes of the value's characters, NUL-terminated.
    dynamic_array<char> chars{kMemTempAlloc};
    // Index of the character the value stopped at ('>', a blank or the text's end).
    int32_t stop = 0;
    const char* c_str() const { return chars.data(); }
    size_t size() const { return chars.size() - 1; }
};

// The value after '=' (when at points at it) up to '>', or also a blank when blanks end it.
AttributeValue ReadAttributeValue(const char16_t* text, int32_t length, int32_t at, bool blanksEnd)
{
    AttributeValue value;
    value.stop = at;
    if (at < length && text[at] == u'=')
    {
        int32_t i = at + 1;
        for (; i < length && text[i] != u'>' && !(blanksEnd && IsBlank(text[i])); ++i)
            value.chars.push_back(static_cast<char>(text[i] & 0xFF));
        value.stop = i;
        const size_t count = value.chars.size();
        if (count > 2 && value.chars[0] == value.chars[count - 1] && (value.chars[0] == '"' || value.chars[0] == '\''))
        {
            value.chars.erase(value.chars.begin() + static_cast<std::ptrdiff_t>(count - 1));
            value.chars.erase(value.chars.begin());
        }
    }
    value.chars.push_back('\0');
    return value;
}

ColorRGBA32 ParseColorValue(const AttributeValue& value)
{
    ColorRGBA32 color(255, 255, 255, 255);
    if (!ParseHtmlColorString(CoreString(value.c_str(), value.size()), &color))
        color = ColorRGBA32(255, 255, 255, 255);
    return color;
}

int32_t ParseIntegerValue(const AttributeValue& value)
{
    errno = 0;
    long parsed = strtol(value.c_str(), nullptr, 10);
    if (parsed > INT32_MAX)
        return INT32_MAX;
    if (parsed < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(parsed);
}

float ParseFloatValue(const AttributeValue& value, float fallback)
{
    float parsed = 0.0f;
    if (sscanf(value.c_str(), "%f", &parsed) != 1 || !std::isfinite(parsed))
        return fallback;
    return parsed;
}

// Attributes of <quad ...> up to '>' or the end; answers the index parsing stopped at.
int32_t ParseQuadAttributes(const char16_t* text, int32_t length, int32_t at, FormatChange& change)
{
    int32_t i = at;
    while (i < length && text[i] != u'>')
    {
        int32_t name = -1;
        for (int32_t k = 0; k < kTagNameCount; ++k)
        {
            const int32_t nameLength = kTagNames[k].length;
            if (NameAt(text, length, i, kTagNames[k].name) && i + nameLength < length && text[i + nameLength] == u'=')
            {
                name = k;
                break;
            }
        }
        if (name < 0)
        {
            ++i;
            continue;
        }
        int32_t valueAt = i + kTagNames[name].length;
        const char* n = kTagNames[name].name;
        if (strcmp(n, "b") == 0 || strcmp(n, "i") == 0 || strcmp(n, "quad") == 0)
        {
            i = valueAt + 1;
            continue;
        }
        AttributeValue value = ReadAttributeValue(text, length, valueAt, true);
        if (strcmp(n, "color") == 0)
        {
            change.flags |= kFormatColor;
            change.color = ParseColorValue(value);
        }
        else if (strcmp(n, "size") == 0)
        {
            change.flags |= kFormatSize;
            change.size = ParseIntegerValue(value);
        }
        else if (strcmp(n, "material") == 0)
        {
            change.flags |= kFormatMaterial;
            change.material = ParseIntegerValue(value);
        }
        else if (strcmp(n, "x") == 0)
            change.imageRect.x = ParseFloatValue(value, change.imageRect.x);
        else if (strcmp(n, "y") == 0)
            change.imageRect.y = ParseFloatValue(value, change.imageRect.y);
        else if (strcmp(n, "width") == 0)
            change.imageRect.width = ParseFloatValue(value, change.imageRect.width);
        else
            change.imageRect.height = ParseFloatValue(value, change.imageRect.height);
        i = value.stop;
    }
    return i;
}

// Unbalanced or crossed tags drop all formatting: the text is then shown with its tags.
bool TagsNestProperly(const dynamic_array<FormatChange>& changes)
{
    dynamic_array<int32_t> open(kMemTempAlloc);
    for (const FormatChange& change : changes)
    {
        if ((change.flags & kFormatPop) == 0)
            open.push_back(change.flags);
        else if (open.empty() || open.back() != (change.flags & ~kFormatPop))
            return false;
        else
            open.pop_back();
    }
    return open.empty();
}
} // namespace

void ParseRichText(const char16_t* text, int32_t length, dynamic_array<FormatChange>& changes)
{
    changes.clear();
    for (int32_t a = 0; a + 1 < length; ++a)
    {
        if (text[a] != u'<')
            continue;
        bool closing = text[a + 1] == u'/';
        int32_t nameAt = a + 1 + (closing ? 1 : 0);
        int32_t tag = -1;
        int32_t afterName = 0;
        for (int32_t k = 0; k < kTagNameCount && tag < 0; ++k)
        {
            if (!NameAt(text, length, nameAt, kTagNames[k].name))
                continue;
            int32_t after = nameAt + kTagNames[k].length;
            if (after >= length)
                continue;
            char16_t next = text[after];
            bool follows = next == u'>' || (!closing && (next == u'=' || (k == kQuadTag && IsBlank(next))));
            if (follows)
            {
                tag = k;
                afterName = after;
            }
        }
        if (tag < 0)
            continue;

        FormatChange change;
        change.position = a;
        change.flags = kTagNames[tag].flags == 0 ? kFormatPop : (kTagNames[tag].flags | (closing ? kFormatPop : 0));
        int32_t stop = afterName;
        if (!closing)
        {
            switch (kTagNames[tag].flags)
            {
            case kFormatColor:
            {
                AttributeValue value = ReadAttributeValue(text, length, afterName, false);
                change.color = ParseColorValue(value);
                stop = value.stop;
                break;
            }
            case kFormatSize:
            case kFormatMaterial:
            {
                AttributeValue value = ReadAttributeValue(text, length, afterName, false);
                if (kTagNames[tag].flags == kFormatSize)
                    change.size = ParseIntegerValue(value);
                else
                    change.material = ParseIntegerValue(value);
                stop = value.stop;
                break;
            }
            case kFormatImage: stop = ParseQuadAttributes(text, length, afterName, change); break;
            default: break; // no value: the tag ends at the character after its name, '=' included
            }
        }
        if (stop >= length)
            stop = length - 1;
        change.length = stop - a + 1;
        changes.push_back(change);
        if ((change.flags & kFormatImage) != 0 && !closing)
        {
            FormatChange close = change;
            close.flags |= kFormatPop;
            close.length = 0;
            changes.push_back(close);
        }
        a = stop;
    }
    if (!TagsNestProperly(changes))
        changes.clear();
}
