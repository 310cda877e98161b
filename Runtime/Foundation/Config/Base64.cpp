/*
 * Encodes bytes three at a time into groups of four characters, putting separators between lines
 * and after the last one.
 */
#include "Runtime/Foundation/Config/Base64.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Base64Encode(const void* bytes, size_t count, CoreString& output, int32_t lineLength, const CoreString& separator)
{
    output.clear();
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    if (in == nullptr)
        count = 0;

    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    const size_t encodedSize = (count + 2) / 3 * 4;
    const size_t groupsPerLine = lineLength >= 4 ? static_cast<size_t>(lineLength) / 4 : 0;
    size_t reserve = encodedSize;
    if (lineLength > 0 && encodedSize != 0)
        reserve += ((encodedSize - 1) / static_cast<size_t>(lineLength) + 1) * separator.size();
    output.reserve(reserve);

    char group[4];
    size_t groupsOnLine = 0;
    for (size_t i = 0; i < count; i += 3)
    {
        // The separator is written only when another group follows, so a full last line doesn't
        // get a second one from the final append.
        if (groupsPerLine != 0 && groupsOnLine == groupsPerLine)
        {
            output.append(separator);
            groupsOnLine = 0;
        }
        const size_t left = count - i;
        const uint32_t b0 = in[i];
        const uint32_t b1 = left > 1 ? in[i + 1] : 0;
        const uint32_t b2 = left > 2 ? in[i + 2] : 0;
        // Missing bytes count as zero and their characters become '='. "Ma" gives 0x4D6100, which
        // encodes as "TWE=".
        const uint32_t word = (b0 << 16) | (b1 << 8) | b2;
        group[0] = kAlphabet[(word >> 18) & 63];
        group[1] = kAlphabet[(word >> 12) & 63];
        group[2] = left > 1 ? kAlphabet[(word >> 6) & 63] : '=';
        group[3] = left > 2 ? kAlphabet[word & 63] : '=';
        output.append(group, 4);
        ++groupsOnLine;
    }
    if (!output.empty())
        output.append(separator);
}
