/*
 * Converts text between UTF-8 and UTF-16 and from UTF-8 to UTF-32, checking each sequence before
 * use. The pointer-based converters move the caller's source and target forward and report why
 * they stopped, so a caller can see how far they got. Both UTF-8 readers share one loop and differ
 * in how they store a code point. The bool wrappers size the output for the worst case and report
 * a count, which is 0 on illegal input.
 */
#include "Runtime/GfxDevice/utilities/UTFConversion.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

namespace
{
// A stray continuation byte (0x80-0xBF) also yields 0 here; IsLegalUTF8 rejects it afterwards.
// Results of 4 and 5 stand for sequences longer than that check allows.
int TrailingBytes(uint8_t lead)
{
    return lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
}

// DecodeUTF8 adds up whole bytes, marker bits included, and subtracts their sum at the end. For C3
// A9 that is 0x30C0 + 0xA9 = 0x3169, less 0x3080, which leaves 0xE9.
constexpr uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u};
// Indexed by sequence length, 1 to 4; entry 0 is a placeholder.
constexpr uint8_t kLeadMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// All length bytes must be readable, which DecodeUTF8 checks first.
bool IsLegalUTF8(const uint8_t* p, int length)
{
    if (length > 4)
        return false;
    for (int i = 1; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return false;
    if (length >= 2)
    {
        // Some leads narrow the second byte: E0 and F0 exclude overlong forms, ED excludes
        // surrogates, and F4 excludes values above 0x10FFFF.
        const uint8_t a = p[1];
        switch (p[0])
        {
        case 0xE0: if (a < 0xA0) return false; break;
        case 0xED: if (a > 0x9F) return false; break;
        case 0xF0: if (a < 0x90) return false; break;
        case 0xF4: if (a > 0x8F) return false; break;
        default: break;
        }
    }
    return !((p[0] >= 0x80 && p[0] < 0xC2) || p[0] > 0xF4);
}

// One sequence at *source; its value, or the result that stops the conversion.
UTFConversionResult DecodeUTF8(const uint8_t*& source, const uint8_t* sourceEnd, uint32_t& value)
{
    const int t = TrailingBytes(*source);
    // Tested before legality, so a sequence cut off at the end is reported as exhausted and
    // nothing past sourceEnd is read.
    if (t >= sourceEnd - source)
        return kUTFSourceExhausted;
    if (!IsLegalUTF8(source, t + 1))
        return kUTFSourceIllegal;
    uint32_t v = 0;
    for (int i = 0; i <= t; ++i)
        v = (v << 6) + *source++;
    value = v - kOffsets[t];
    return kUTFConversionOK;
}
} // namespace

namespace
{
// The loop both UTF-8 readers share; store writes one unit for a code point, or refuses it (false).
template<class Unit, class Store>
UTFConversionResult DecodeUTF8Into(const uint8_t** source, const uint8_t* sourceEnd, Unit** target, Unit* targetEnd, Store store)
{
    const uint8_t* s = *source;
    Unit* t = *target;
    UTFConversionResult result = kUTFConversionOK;
    while (s < sourceEnd)
    {
        const uint8_t* start = s;
        uint32_t ch = 0;
        result = DecodeUTF8(s, sourceEnd, ch);
        if (result != kUTFConversionOK)
            break;
        // The room check follows decoding, so a bad sequence is reported as illegal even when the
        // target is full. Going back to start leaves the unstored sequence for the next call.
        if (t >= targetEnd)
        {
            s = start;
            result = kUTFTargetExhausted;
            break;
        }
        if (!store(ch, *t))
        {
            s = start;
            result = kUTFSourceIllegal;
            break;
        }
        ++t;
    }
    *source = s;
    *target = t;
    return result;
}
} // namespace

UTFConversionResult ConvertUTF8ToUTF16(const uint8_t** source, const uint8_t* sourceEnd, uint16_t** target,
    uint16_t* targetEnd, bool lenient)
{
    // Code points above 0xFFFF do not become surrogate pairs: F0 9F 98 80 (0x1F600) is stored as
    // 0xFFFD, even when lenient is false.
    return DecodeUTF8Into(source, sourceEnd, target, targetEnd, [lenient](uint32_t ch, uint16_t& unit) {
        const bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
        if (!lenient && (surrogate || ch > 0x10FFFF))
            return false;
        // One unit per sequence: what a single unit cannot hold becomes the replacement character.
        unit = static_cast<uint16_t>(surrogate || ch > 0xFFFF ? 0xFFFD : ch);
        return true;
    });
}

UTFConversionResult ConvertUTF8ToUTF32(const uint8_t** source, const uint8_t* sourceEnd, uint32_t** target, uint32_t* targetEnd)
{
    return DecodeUTF8Into(source, sourceEnd, target, targetEnd, [](uint32_t ch, uint32_t& unit) {
        unit = ch & 0xFFFFu;
        return true;
    });
}

UTFConversionResult ConvertUTF16ToUTF8(const uint16_t** source, const uint16_t* sourceEnd, uint8_t** target,
    uint8_t* targetEnd, bool lenient)
{
    const uint16_t* s = *source;
    uint8_t* t = *target;
    UTFConversionResult result = kUTFConversionOK;
    while (s < sourceEnd)
    {
        const uint16_t* start = s;
        uint32_t ch = *s++;
        if (ch >= 0xD800 && ch <= 0xDBFF)
        {
            // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. Without a matching low
            // half, strict mode stops on the high one, also at the end of the input; lenient mode
            // encodes it by itself as three bytes.
            if (s < sourceEnd && *s >= 0xDC00 && *s <= 0xDFFF)
                ch = ((ch - 0xD800) << 10) + (*s++ - 0xDC00u) + 0x10000u;
            else if (!lenient)
            {
                s = start;
                result = kUTFSourceIllegal;
                break;
            }
        }
        else if (!lenient && ch >= 0xDC00 && ch <= 0xDFFF)
        {
            s = start;
            result = kUTFSourceIllegal;
            break;
        }
        const int length = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        // A sequence is written whole or not at all, and start restores both units of a pair.
        if (targetEnd - t < length)
        {
            s = start;
            result = kUTFTargetExhausted;
            break;
        }
        // Fills from the back, six bits at a time, leaving the top bits for the lead byte. 0x20AC
        // yields AC, then 82, then 2 | 0xE0 = E2.
        for (int i = length - 1; i > 0; --i)
        {
            t[i] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
            ch >>= 6;
        }
        t[0] = static_cast<uint8_t>(ch | kLeadMarks[length]);
        t += length;
    }
    *source = s;
    *target = t;
    return result;
}

// out needs room for byteCount units, which suffices because each sequence takes at least one byte
// and gives one unit. A sequence cut off at the end is dropped and still returns true.
bool UTF8ToUTF16(const char* bytes, size_t byteCount, uint16_t* out, size_t* outCount)
{
    const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes);
    uint16_t* t = out;
    const UTFConversionResult result = ConvertUTF8ToUTF16(&s, s + byteCount, &t, out + byteCount, true);
    *outCount = result == kUTFSourceIllegal ? 0 : static_cast<size_t>(t - out);
    return result != kUTFSourceIllegal;
}

// out must hold four bytes per unit, and no terminator is written.
bool UTF16ToUTF8(const uint16_t* units, size_t unitCount, char* out, size_t* outCount)
{
    const uint16_t* s = units;
    uint8_t* t = reinterpret_cast<uint8_t*>(out);
    const UTFConversionResult result = ConvertUTF16ToUTF8(&s, s + unitCount, &t, t + unitCount * 4, true);
    *outCount = result == kUTFSourceIllegal ? 0 : static_cast<size_t>(reinterpret_cast<char*>(t) - out);
    return result != kUTFSourceIllegal;
}

bool UTF8ToUTF32(const char* bytes, size_t byteCount, uint32_t* out, size_t* outCount)
{
    const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes);
    uint32_t* t = out;
    const UTFConversionResult result = ConvertUTF8ToUTF32(&s, s + byteCount, &t, out + byteCount);
    *outCount = result == kUTFSourceIllegal ? 0 : static_cast<size_t>(t - out);
    return result != kUTFSourceIllegal;
}

bool CoreStringToUTF32Array(const CoreString& text, dynamic_array<uint32_t>& out)
{
    // The byte count is an upper bound on the code points, so the array is sized once and then cut
    // to the real count, or to empty on illegal input.
    out.resize_uninitialized(text.size());
    size_t count = 0;
    const bool ok = UTF8ToUTF32(text.c_str(), text.size(), out.data(), &count);
    out.resize_uninitialized(count);
    return ok;
}
