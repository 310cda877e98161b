#pragma once
// UTF-8 and UTF-16 conversions shared by the host's text parsers and text inputs.
#include <cstdint>
#include <functional>
#include <string>

namespace host
{

// The caller has already replaced surrogates and values above U+10FFFF.
inline void AppendUTF8(std::string& out, uint32_t cp)
{
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Malformed UTF-8 becomes U+FFFD; so do unpaired surrogates on the way back.
std::u16string UTF8ToUTF16(const std::string& utf8);
std::string UTF16ToUTF8(const std::u16string& utf16);

// The composed character sequences of a string (what a reader sees as one character: a base with its
// marks, a surrogate pair, an emoji with its modifiers), as UTF-16 offset and length, in order, until
// visit answers false.
void EnumerateComposedCharacterSequences(const std::u16string& text, const std::function<bool(size_t offset, size_t length)>& visit);

} // namespace host
