/*
 * Converts UTF-8 to UTF-16 and manages the buffer that holds the result. Construction from text
 * goes through UTF16StringFromUTF8, copies go through Assign and LabeledBufferCopyFrom, and each
 * of these paths first releases the old buffer with LabeledBufferFree. The owns flag tells an
 * allocated buffer from a borrowed one, and label must stay the one the buffer was allocated with
 * until it is freed.
 */
#include "Runtime/Foundation/Strings/UTF16String.h"

#include <climits>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

// The caller must provide room for length units. On bad input it returns false with count 0,
// though some units may already be written to out.
bool UTF8ToUTF16Units(const char* utf8, size_t length, char16_t* out, int32_t& count)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = p + length;
    char16_t* o = out;
    count = 0;
    while (p < end)
    {
        uint32_t c = *p++;
        if (c < 0x80)
        {
            *o++ = static_cast<char16_t>(c);
            continue;
        }
        int extra;
        // The smallest value that needs this many bytes; anything lower is an overlong form, such
        // as C0 AF for 0x2F, and is refused below.
        uint32_t minimum;
        if ((c & 0xE0) == 0xC0)
        {
            extra = 1;
            c &= 0x1F;
            minimum = 0x80;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            extra = 2;
            c &= 0x0F;
            minimum = 0x800;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            extra = 3;
            c &= 0x07;
            minimum = 0x10000;
        }
        else
            return false;
        // Checked before the continuation bytes are read, so a sequence cut short can't read past
        // the end.
        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += extra;
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000)
        {
            // Leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, giving 0xD83D and
            // 0xDE00.
            c -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
        else
            *o++ = static_cast<char16_t>(c);
    }
    count = static_cast<int32_t>(o - out);
    return true;
}

void LabeledBufferFree(UTF16String& s)
{
    if (s.owns && s.text != nullptr)
        FreeWithLabel(s.text, s.label);
    // Clearing the fields makes a second call, or the destructor, do nothing.
    s.text = nullptr;
    s.length = 0;
    s.owns = false;
}

// The old buffer goes first, so units must not point into it; Assign handles that case. Null
// units, a count of zero or less, or a failed allocation leave out empty.
void LabeledBufferCopyFrom(UTF16String& out, const char16_t* units, int32_t count, MemoryLabel label)
{
    LabeledBufferFree(out);
    out.label = label;
    if (units == nullptr || count <= 0)
        return;
    char16_t* buffer = static_cast<char16_t*>(AllocateWithLabel(sizeof(char16_t) * static_cast<size_t>(count), 16, label,
        kAllocateOptionNone, __FILE__, __LINE__));
    if (buffer == nullptr)
        return;
    memcpy(buffer, units, sizeof(char16_t) * static_cast<size_t>(count));
    out.text = buffer;
    out.length = count;
    out.owns = true;
}

void UTF16StringFromUTF8(UTF16String& out, const char* text, MemoryLabel label)
{
    LabeledBufferFree(out);
    out.label = label;
    const size_t n = text ? strlen(text) : 0;
    if (n == 0)
        return;
    if (n > static_cast<size_t>(INT_MAX))
    {
        // A length that does not fit the record would size the buffer short of the text.
        ErrorString("UTF-16 conversion refused: the text is longer than 2147483647 bytes.");
        return;
    }
    // Never more units than bytes.
    char16_t* buffer = static_cast<char16_t*>(AllocateWithLabel(2 * n, 16, label, kAllocateOptionNone, __FILE__, __LINE__));
    if (buffer == nullptr)
        return;
    int32_t count = 0;
    // Invalid text gives length 0 but keeps the buffer, so text is non-null here, unlike for empty
    // input.
    if (!UTF8ToUTF16Units(text, n, buffer, count))
        count = 0;
    out.text = buffer;
    out.length = count;
    out.owns = true;
}

UTF16String::UTF16String(const char* utf8, MemoryLabel bufferLabel) : label(bufferLabel) { UTF16StringFromUTF8(*this, utf8, bufferLabel); }
UTF16String::UTF16String(const UTF16String& other) : label(other.label) { Assign(other.text, other.length); }
UTF16String::~UTF16String() { LabeledBufferFree(*this); }

UTF16String& UTF16String::operator=(const UTF16String& other)
{
    // Without this test, assigning a borrowing string to itself would turn it into an owned copy.
    if (this != &other)
        Assign(other.text, other.length);
    return *this;
}

void UTF16String::Assign(const char16_t* units, int32_t count)
{
    if (owns && units >= text && units < text + length)
    {
        // Copy out of our own buffer before it is freed.
        UTF16String copy(label);
        LabeledBufferCopyFrom(copy, units, count, label);
        LabeledBufferFree(*this);
        text = copy.text;
        length = copy.length;
        owns = copy.owns;
        // The buffer now belongs to this object; clearing the temporary keeps its destructor from
        // freeing it.
        copy.text = nullptr;
        copy.length = 0;
        copy.owns = false;
        return;
    }
    LabeledBufferCopyFrom(*this, units, count, label);
}

// The caller's array must outlive its use here and must not lie in this string's own buffer, which
// is released first. owns stays false, so the array is not freed.
void UTF16String::AssignBorrowed(const char16_t* units, int32_t count)
{
    LabeledBufferFree(*this);
    if (units == nullptr || count <= 0)
        return;
    text = const_cast<char16_t*>(units);
    length = count;
}
