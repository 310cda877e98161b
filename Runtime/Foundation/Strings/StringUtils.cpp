/*
 * Implements the string helpers as independent functions over zero-terminated text or pointer and
 * length. Comparisons walk both texts byte by byte, folded or raw, and return at the first
 * difference. Functions that build a string mostly reserve the final size once and then append the
 * parts. The searches by character set share one membership test, and trimming is built on them.
 * The only state kept between calls is the clipboard string, created at its first use.
 */
#include "Runtime/Foundation/Strings/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The cast to unsigned char makes bytes from 128 up sort after ASCII where plain char is signed.
inline int Folded(const char* p) { return static_cast<unsigned char>(ToLowerAscii(*p)); }
inline int Byte(const char* p) { return static_cast<unsigned char>(*p); }

// strchr also finds the terminating zero of the set, so a zero byte is ruled out first and never
// counts as a member.
bool InSet(char c, const char* set) { return c != 0 && strchr(set, c) != nullptr; }
} // namespace

// A text shorter than the prefix fails at its own zero byte, so nothing behind it is read. An
// empty prefix matches every text.
bool StartsWith(const char* text, const char* prefix)
{
    for (; *prefix != 0; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix != 0; ++text, ++prefix)
        if (*text == 0 || Folded(text) != Folded(prefix))
            return false;
    return true;
}

// The length test comes first because the subtraction would wrap for a suffix longer than the
// text.
bool EndsWith(const char* text, size_t length, const char* suffix, size_t suffixLength)
{
    return suffixLength <= length && memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

bool EndsWithNoCase(const char* text, size_t length, const char* suffix, size_t suffixLength)
{
    if (suffixLength > length)
        return false;
    const char* p = text + length - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i)
        if (Folded(p + i) != Folded(suffix + i))
            return false;
    return true;
}

bool EndsWith(const char* text, const char* suffix) { return EndsWith(text, strlen(text), suffix, strlen(suffix)); }
bool EndsWithNoCase(const char* text, const char* suffix) { return EndsWithNoCase(text, strlen(text), suffix, strlen(suffix)); }

int CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        // When the difference is 0 both bytes are equal up to case, so testing a for zero covers
        // the end of b too. A shorter b ends the loop by a non-zero difference.
        int d = Folded(a) - Folded(b);
        if (d != 0 || *a == 0)
            return d;
    }
}

int CompareNoCaseN(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        int d = Folded(a + i) - Folded(b + i);
        if (d != 0 || a[i] == 0)
            return d;
    }
    // Reached when the first n bytes agree, and at once for n of 0, in which case neither text is
    // read.
    return 0;
}

int CompareStrings(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        int d = Byte(a) - Byte(b);
        if (d != 0 || *a == 0)
            return d;
    }
}

int CompareN(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        int d = Byte(a + i) - Byte(b + i);
        if (d != 0 || a[i] == 0)
            return d;
    }
    return 0;
}

int64_t StringToInt64(const char* text) { return atol(text); }
uint64_t StringToUInt64(const char* text) { return strtoull(text, nullptr, 10); }

// Reads "-12.5x" as -12.5 with 5 characters consumed, and "1e5" as 1 with 1 consumed. Text without
// a number gives 0; a lone sign still counts as consumed.
float StringToFloatSimple(const char* text, size_t* consumed)
{
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Sums in double and narrows to float once at the end, which keeps rounding errors from the
    // single digits small.
    double value = 0.0;
    while (*p >= '0' && *p <= '9')
        value = value * 10.0 + (*p++ - '0');
    if (*p == '.')
    {
        ++p;
        double f = 0.1;
        while (*p >= '0' && *p <= '9')
        {
            value += (*p++ - '0') * f;
            f *= 0.1;
        }
    }
    if (consumed != nullptr)
        *consumed = static_cast<size_t>(p - text);
    return static_cast<float>(negative ? -value : value);
}

namespace
{
template<class T>
CoreString NumberText(const char* format, T value)
{
    char buffer[255];
    int n = snprintf(buffer, sizeof(buffer), format, value);
    return CoreString(buffer, n < 0 ? 0 : static_cast<size_t>(n));
}
} // namespace

CoreString IntToString(int32_t value) { return NumberText("%i", value); }
CoreString UnsignedToString(uint32_t value) { return NumberText("%u", value); }
CoreString Int64ToString(int64_t value) { return NumberText("%lli", static_cast<long long>(value)); }
CoreString UInt64ToString(uint64_t value) { return NumberText("%llu", static_cast<unsigned long long>(value)); }
CoreString DoubleToString(double value) { return NumberText("%f", value); }

CoreString StringConcatWithSeparator(const CoreString& a, const char* separator, const CoreString& b)
{
    // With one side empty the result is a plain copy of the other, made under the default label
    // and not under that of the argument.
    if (a.empty())
        return CoreString(b.c_str(), b.size());
    if (b.empty())
        return CoreString(a.c_str(), a.size());
    const size_t separatorLength = strlen(separator);
    CoreString r;
    r.reserve(a.size() + separatorLength + b.size());
    r.append(a);
    r.append(separator, separatorLength);
    r.append(b);
    return r;
}

namespace
{
// Both parts are copied by length after a single reservation. The callers pass the label of their
// string argument, and replace a null C string by an empty one.
CoreString ConcatInLabel(MemoryLabel label, const char* a, size_t aLength, const char* b, size_t bLength)
{
    CoreString out(label);
    out.reserve(aLength + bLength);
    out.append(a, aLength);
    out.append(b, bLength);
    return out;
}
} // namespace

CoreString StringConcat(const CoreString& a, const CoreString& b) { return ConcatInLabel(a.get_label(), a.c_str(), a.size(), b.c_str(), b.size()); }

CoreString StringConcatStringCStr(const CoreString& a, const char* b)
{
    return ConcatInLabel(a.get_label(), a.c_str(), a.size(), b ? b : "", b ? strlen(b) : 0);
}

CoreString StringConcatCStrString(const char* a, const CoreString& b)
{
    return ConcatInLabel(b.get_label(), a ? a : "", a ? strlen(a) : 0, b.c_str(), b.size());
}

int64_t StringFindLast(const CoreString& s, const char* text, size_t position, size_t length)
{
    if (length > s.size())
        return -1;
    // The subtraction cannot wrap after the check above. In "abcabc" a search for "abc" from the
    // largest position starts at 3, the last place where three bytes fit.
    size_t at = std::min(position, s.size() - length);
    if (length == 0)
        return static_cast<int64_t>(at);
    for (;; --at)
    {
        if (memcmp(s.c_str() + at, text, length) == 0)
            return static_cast<int64_t>(at);
        // Tested before the loop steps down, because at is unsigned and would wrap below 0.
        if (at == 0)
            return -1;
    }
}

// Unlike the concatenations that take a string argument, this one needs both pointers to be
// non-null, and its result has the default label.
CoreString StringConcatCStrings(const char* a, const char* b)
{
    const size_t na = strlen(a), nb = strlen(b);
    CoreString r;
    r.reserve(na + nb);
    r.append(a, na);
    r.append(b, nb);
    return r;
}

CoreString StringAppendCString(const CoreString& a, const char* b)
{
    const size_t nb = strlen(b);
    CoreString r;
    r.reserve(a.size() + nb);
    r.append(a);
    r.append(b, nb);
    return r;
}

CoreString StringTrimByCharset(const CoreString& s, const char* set)
{
    size_t first = StringFindFirstNotOf(s, set, 0);
    if (first == CoreString::npos)
        return CoreString();
    // A character outside the set exists at this point, so the backward search finds one at or
    // after first. Trimming spaces from "  ab " gives first 2, last 3 and a length of 2.
    size_t last = StringFindLastNotOf(s, set);
    return CoreString(s.c_str() + first, last - first + 1);
}

void StringSplit(const CoreString& s, char separator, dynamic_array<CoreString>& out, int32_t maximum)
{
    const char* text = s.c_str();
    const size_t size = s.size();
    // A single piece is the whole text, separators included; an empty text adds none.
    if (maximum == 1)
    {
        if (size != 0)
            out.push_back(CoreString(text, size));
        return;
    }
    int32_t allowed = maximum;
    size_t cut = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] != separator)
            continue;
        // Two separators in a row, or one at the start, leave i equal to cut: no piece is added
        // and none is counted against the maximum.
        if (i > cut)
        {
            out.push_back(CoreString(text + cut, i - cut));
            // Two pieces were still allowed and one was just added, so the rest is the last. With
            // a maximum of 2, "a,b,c" gives "a" and "b,c", and "a,,b" gives "a" and ",b".
            if (allowed == 2)
            {
                cut = i + 1;
                break;
            }
            if (allowed > 0)
                --allowed;
        }
        cut = i + 1;
    }
    if (cut < size)
        out.push_back(CoreString(text + cut, size - cut));
}

bool StringHasURLScheme(const CoreString& s)
{
    const char* p = s.c_str();
    const char* letters = p;
    while (isalpha(static_cast<unsigned char>(*p)))
        ++p;
    return p != letters && strncmp(p, "://", 3) == 0;
}

size_t StringFindFirstNotOf(const CoreString& s, const char* set, size_t position)
{
    for (size_t i = position; i < s.size(); ++i)
        if (!InSet(s[i], set))
            return i;
    return CoreString::npos;
}

size_t StringFindLastNotOf(const CoreString& s, const char* set, size_t position)
{
    if (s.empty())
        return CoreString::npos;
    // Starts one past the first index to test, as the condition lowers i before the body runs;
    // index 0 is still visited and the loop then ends. The default position is not below the size,
    // so 1 is never added to npos.
    for (size_t i = position < s.size() ? position + 1 : s.size(); i-- > 0;)
        if (!InSet(s[i], set))
            return i;
    return CoreString::npos;
}

size_t StringFindLastOf(const CoreString& s, const char* set, size_t position)
{
    if (s.empty())
        return CoreString::npos;
    for (size_t i = position < s.size() ? position + 1 : s.size(); i-- > 0;)
        if (InSet(s[i], set))
            return i;
    return CoreString::npos;
}

void StringReserveAtLeast(CoreString& s, size_t n)
{
    // reserve can also lower the capacity, so it is not called for a smaller n.
    if (n >= s.capacity())
        s.reserve(n);
}

void StringSwap(CoreString& a, CoreString& b)
{
    if (&a == &b)
        return;
    // Exchanging the buffers is allowed only under equal labels, because each buffer must be freed
    // under the label it was allocated with. Text that is not in an owned heap block takes the
    // copying path below.
    if (a.m_Label == b.m_Label && a.owns_heap() && b.owns_heap())
    {
        char* data = a.m_Data;
        uint64_t capacity = a.m_Capacity, size = a.m_Size;
        a.m_Data = b.m_Data;
        a.m_Capacity = b.m_Capacity;
        a.m_Size = b.m_Size;
        b.m_Data = data;
        b.m_Capacity = capacity;
        b.m_Size = size;
        return;
    }
    CoreString temporary(kMemTempAlloc);
    temporary = a;
    a = b;
    b = temporary;
}

void BytesToHex(const void* bytes, size_t count, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
    {
        out[2 * i] = kDigits[p[i] >> 4];
        out[2 * i + 1] = kDigits[p[i] & 15];
    }
}

// Maps '0' to '9' to 0 to 9, and both 'A' (65 - 55) and 'a' (97 - 87) to 10. The tests rely on the
// ASCII order of digits, capitals, small letters.
static int HexValue(char c)
{
    if (c <= '9')
        return c - '0';
    if (c <= 'Z')
        return c - 55;
    return c - 87;
}

// Two characters make one byte, high digit first: "3f" gives 3 * 16 + 15 = 63. The output needs
// room for count bytes.
void HexStringToBytes(const char* hex, size_t count, void* out)
{
    unsigned char* p = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < count; ++i)
        p[i] = static_cast<unsigned char>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
}

// One second is 10000000 ticks; the added constant is the tick count at the start of 1970, so 0
// seconds gives exactly that constant.
void UnixSecondsToTicks(int64_t seconds, int64_t& ticks) { ticks = seconds * 10000000 + 621355968000000000LL; }
void ClearTicks(int64_t& ticks) { ticks = 0; }

void FreeLabelledBuffer(LabelledBuffer& buffer)
{
    if (buffer.pointer == nullptr)
        return;
    FreeWithLabel(buffer.pointer, buffer.label);
    // Makes a second call on the same buffer do nothing.
    buffer.pointer = nullptr;
}

// A function-local static is built on the first call, so the clipboard does not depend on the
// order in which global objects are constructed.
static CoreString& ClipboardText()
{
    static CoreString s_Clipboard(kMemString);
    return s_Clipboard;
}

void SetClipboardText(const CoreString& text) { ClipboardText().assign(text.c_str(), text.size()); }
// Hands out a copy, so a later SetClipboardText does not change text a caller already holds.
CoreString GetClipboardText() { return CoreString(ClipboardText().c_str(), ClipboardText().size()); }
