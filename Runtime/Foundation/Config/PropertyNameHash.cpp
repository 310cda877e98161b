/*
 * Hashes a property name so that its UTF-8 and UTF-16 forms give the same number. The UTF-8 path
 * checksums the bytes directly, while the UTF-16 path produces the same bytes one at a time and
 * feeds them to the byte table.
 */
#include "Runtime/Foundation/Config/PropertyNameHash.h"

#include "Runtime/Foundation/Config/CRC32.h"

int32_t PropertyNameHashFromUTF8(const char* text, size_t length)
{
    // An empty name also hashes to 0, so the result does not tell null from empty.
    if (text == nullptr)
        return 0;
    return static_cast<int32_t>(CRC32Compute(text, length));
}

// Encodes straight into the running checksum: no conversion buffer, whatever the name's length.
int32_t PropertyNameHashFromUTF16(const char16_t* units, int32_t count)
{
    if (units == nullptr)
        return 0;
    const uint32_t* table = CRC32Table();
    uint32_t crc = CRC32Init();
    auto put = [&crc, table](uint32_t byte) { crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8); };

    for (int32_t i = 0; i < count; ++i)
    {
        uint32_t c = units[i];
        if (c < 0x80)
        {
            put(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
        {
            // For U+1F600 the units are D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;

        // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
        if (c < 0x800)
        {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
        else
        {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return static_cast<int32_t>(CRC32Finish(crc));
}
