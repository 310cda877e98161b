/*
 * Implements the managed string and the text helpers under it: UTF-8 and UTF-16 conversion, simple
 * case mapping and float formatting. Every string built here gets its memory from
 * String::Allocate, mostly by way of FromUtf16 or ConcatViews. Methods work on UTF-16 units
 * through views of the characters, and edit characters in place only in a string they have just
 * created. Several return the same object when nothing changes, so callers must not expect a fresh
 * copy. Culture plays no part: comparisons are ordinal, with or without case.
 */
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Host/ManagedRuntime/Exception.h"

namespace mr
{
// Writes no terminator and checks no capacity: the caller provides room for three bytes per unit.
// Returns the number of bytes written.
size_t Utf16ToUtf8(const char16_t* units, int32_t length, char* out)
{
    char* p = out;
    for (int32_t i = 0; i < length; ++i)
    {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
        {
            // Each half of the pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600, and the extra step of i skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        // The value decides the number of bytes: 0x41 stays one byte, 0xE9 becomes C3 A9, 0x20AC
        // becomes E2 82 AC, and values from 0x10000 up take four.
        if (c < 0x80)
            *p++ = static_cast<char>(c);
        else if (c < 0x800)
        {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<size_t>(p - out);
}

void Utf16ToUtf8(const char16_t* units, int32_t length, std::string& out)
{
    // Three bytes per unit is the worst case, since a surrogate pair needs four bytes for two
    // units. The second resize cuts the buffer to what was written.
    out.resize(3 * static_cast<size_t>(length > 0 ? length : 0));
    out.resize(Utf16ToUtf8(units, length, out.data()));
}

char16_t ToUpperChar(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    // Latin-1, Greek and Cyrillic letters whose two cases lie 32 apart, so 0xE9 gives 0xC9. 0xF7
    // is the division sign and 0x3C2 the final sigma, which has no capital 32 below it.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return static_cast<char16_t>(c - 32);
    // These Cyrillic letters lie 80 apart: 0x451 gives 0x401.
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 80);
    if (c == 0xFF)
        return 0x178;
    // Here the two cases are neighbours. The excluded codes have no partner next to them; 0x131,
    // for example, would wrongly become 0x130.
    if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F)
    {
        // Where this is true the even code is the small letter, so 0x13A gives 0x139. In the rest
        // of the block the odd code is, so 0x101 gives 0x100.
        bool oddIsLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddIsLower ? (c & 1) == 0 : (c & 1) == 1)
            return static_cast<char16_t>(c - 1);
    }
    return c;
}

char16_t ToLowerChar(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 80);
    // Has to come before the block below, where the even code 0x178 would be raised to 0x179.
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F)
    {
        // The same two ranges as in ToUpperChar, with the test reversed: 0x139 gives 0x13A and
        // 0x100 gives 0x101.
        bool oddIsLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddIsLower ? (c & 1) == 1 : (c & 1) == 0)
            return static_cast<char16_t>(c + 1);
    }
    return c;
}

static void FixDecimalPoint(char* text)
{
    // Formatting is invariant: whatever the C locale, the separator is '.'.
    const char* point = localeconv()->decimal_point;
    // The locale's separator is replaced wherever it occurs, so "1,5" becomes "1.5".
    if (point && point[0] && point[0] != '.')
        for (char* p = text; *p; ++p)
            if (*p == point[0])
                *p = '.';
}

std::string FormatFloatInvariant(double value, int32_t precision)
{
    // NaN and the infinities are answered first because printf would spell them NAN and INF.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    // Precision counts significant digits and trailing zeros are dropped. With precision 7, 1234.5
    // gives "1234.5" and 1e10 gives "1E+10".
    snprintf(buffer, sizeof(buffer), "%.*G", precision, value);
    FixDecimalPoint(buffer);
    // Negative zero is shown without its sign.
    if (strcmp(buffer, "-0") == 0)
        return "0";
    return buffer;
}
} // namespace mr

namespace System
{
using namespace mr;

MR_DESCRIBE(String, "mscorlib.dll", "System")
{
    b.TypeCode(kTypeString).Attributes(kTypeAttrSealed | kTypeAttrSerializable);
    MR_FIELD(m_stringLength, kFieldPrivate);
    MR_FIELD(m_firstChar, kFieldPrivate);
    MR_METHOD(get_Length);
    MR_METHOD(get_Chars);
    // Methods with several overloads are registered by their signature, which picks the one meant;
    // MR_METHOD serves those named without one.
    MR_OVERLOAD(StartsWith, bool(Ref<String>, StringComparison));
    MR_OVERLOAD(EndsWith, bool(Ref<String>, StringComparison));
    MR_METHOD(Contains);
    MR_OVERLOAD(Substring, Ref<String>(int32_t, int32_t));
    MR_OVERLOAD(Replace, Ref<String>(Ref<String>, Ref<String>));
    MR_OVERLOAD(Trim, Ref<String>());
    MR_METHOD(ToUpper);
    MR_METHOD(ToLower);
    MR_STATIC_OVERLOAD(Format, Ref<String>(Ref<String>, Ref<Array<Object>>));
    MR_STATIC_OVERLOAD(Concat, Ref<String>(Ref<String>, Ref<String>));
    MR_METHOD(IsNullOrEmpty);
}

Ref<String> String::Allocate(int32_t length)
{
    if (length < 0)
        ThrowArgumentOutOfRange("length");
    Class* c = ClassOf<String>::Get();
    // Counts one unit more than the length: three characters take 20 + 2 * 4 = 28 bytes.
    size_t size = 20 + 2 * (static_cast<size_t>(length) + 1);
    void* memory = HeapAllocate(size, true);
    c->construct(memory);
    String* s = static_cast<String*>(memory);
    // The class and the length are written after construct has run on the memory, so it cannot
    // overwrite them. The characters are left for the caller to fill in.
    s->klass = c;
    s->m_stringLength = length;
    return s;
}

Ref<String> String::GetEmpty()
{
    // Created on first use and held by a strong handle, so the collector keeps it and later calls
    // return the same object.
    static GCHandle empty = NewStrongHandle(Allocate(0).Get());
    return static_cast<String*>(GetHandleTarget(empty));
}

Ref<String> String::FromUtf16(const char16_t* units, int32_t length)
{
    Ref<String> s = Allocate(length);
    // The copy is skipped for length 0, where units may be null, as it is for an empty view.
    if (length)
        memcpy(s->MutableChars(), units, static_cast<size_t>(length) * 2);
    return s;
}

Ref<String> String::FromUtf8(const char* text)
{
    // Null text gives a null string, not an empty one.
    return text ? FromUtf8(text, strlen(text)) : nullptr;
}

Ref<String> String::FromUtf8(const char* text, size_t length)
{
    // Plain ASCII, the usual text, widens straight into the string.
    size_t ascii = 0;
    // Counts the leading ASCII bytes. If that is all of them the string is filled directly; if
    // not, the count still spares the decoder that prefix.
    while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80)
        ++ascii;
    if (ascii == length && length <= static_cast<size_t>(INT32_MAX))
    {
        Ref<String> s = Allocate(static_cast<int32_t>(length));
        char16_t* out = s->MutableChars();
        for (size_t i = 0; i < length; ++i)
            out[i] = static_cast<unsigned char>(text[i]);
        return s;
    }
    // The rest decodes into a buffer of the worst case's size (a unit per byte), written through a pointer:
    // appending unit by unit cost more than the decoding.
    std::u16string units(length, u'\0');
    char16_t* out = units.data();
    for (size_t i = 0; i < ascii; ++i)
        *out++ = static_cast<unsigned char>(text[i]);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text) + ascii;
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text) + length;
    while (p < end)
    {
        const uint32_t c = *p;
        if (c < 0x80)
        {
            *out++ = static_cast<char16_t>(c);
            ++p;
            continue;
        }
        // The lead byte's top bits give the number of continuation bytes: 110 means one, 1110 two
        // and 11110 three. Anything else, such as a stray continuation byte, gives -1.
        const int extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A bad lead byte, a sequence cut short or a missing continuation byte stands as one replacement
        // character, and decoding goes on at the next byte.
        bool ok = extra > 0 && end - p > extra;
        // The mask keeps the lead byte's payload: five, four or three bits for one, two or three
        // continuation bytes. E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
        uint32_t value = ok ? c & (0x3F >> extra) : 0;
        for (int i = 1; ok && i <= extra; ++i)
        {
            ok = (p[i] & 0xC0) == 0x80;
            value = (value << 6) | (p[i] & 0x3F);
        }
        // Only one byte is skipped, so E2 82 41 gives two replacement characters and then "A", and
        // a bad sequence cannot swallow the valid text after it.
        if (!ok)
        {
            *out++ = u'\xFFFD';
            ++p;
            continue;
        }
        p += extra + 1;
        if (value >= 0x10000)
        {
            // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits give
            // D83D and lower ten bits DE00.
            value -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (value >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        }
        else
            *out++ = static_cast<char16_t>(value);
    }
    return FromUtf16(units.data(), static_cast<int32_t>(out - units.data()));
}

char16_t String::get_Chars(int32_t index) const
{
    // The unsigned comparison also catches negative indexes, which turn into very large numbers.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(m_stringLength))
        ThrowIndexOutOfRange();
    return Chars()[index];
}

std::string String::ToUtf8() const
{
    std::string out;
    Utf16ToUtf8(Chars(), m_stringLength, out);
    return out;
}

bool String::Equals(Ref<Object> other)
{
    // An object of another class, or null, compares as unequal. Requiring the exact class loses
    // nothing because String is sealed.
    String* s = other && other->klass == klass ? static_cast<String*>(other.Get()) : nullptr;
    return s && View() == s->View();
}

int32_t String::GetHashCode()
{
    // Multiplies by 33 and mixes in each unit, wrapping in unsigned arithmetic. "a" gives 5381 *
    // 33 = 177573, then xor 97 = 177604. Strings that differ only in case generally hash
    // differently, in line with the case-sensitive Equals.
    uint32_t h = 5381;
    for (char16_t c : View())
        h = ((h << 5) + h) ^ c;
    return static_cast<int32_t>(h);
}

// Case mapping is one unit to one unit, so strings of different length can never be equal here.
static bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToUpperChar(a[i]) != ToUpperChar(b[i]))
            return false;
    return true;
}

static bool IgnoresCase(StringComparison c)
{
    // The three comparisons not named here behave alike, as plain ordinal comparison.
    return c == StringComparison::CurrentCultureIgnoreCase || c == StringComparison::InvariantCultureIgnoreCase ||
        c == StringComparison::OrdinalIgnoreCase;
}

bool String::Equals(Ref<String> a, Ref<String> b)
{
    // Also covers two null strings, which count as equal.
    if (a.Get() == b.Get())
        return true;
    return a && b && a->View() == b->View();
}

bool String::Equals(Ref<String> a, Ref<String> b, StringComparison comparison)
{
    if (!IgnoresCase(comparison))
        return Equals(a, b);
    if (a.Get() == b.Get())
        return true;
    return a && b && EqualsIgnoreCase(a->View(), b->View());
}

bool String::IsNullOrWhiteSpace(Ref<String> s)
{
    // Null and empty strings both answer true; for the empty one the loop does not run.
    if (!s)
        return true;
    for (char16_t c : s->View())
        if (!(c == u' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0x3000))
            return false;
    return true;
}

int32_t String::CompareOrdinal(Ref<String> a, Ref<String> b)
{
    if (a.Get() == b.Get())
        return 0;
    // Null sorts before every string, the empty one included.
    if (!a)
        return -1;
    if (!b)
        return 1;
    int r = a->View().compare(b->View());
    // Reduces the result to -1, 0 or 1, so callers do not depend on the library's magnitude.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int32_t String::Compare(Ref<String> a, Ref<String> b, StringComparison comparison)
{
    // Nulls go to CompareOrdinal, which orders them, so both views below come from real strings.
    if (!a || !b || !IgnoresCase(comparison))
        return CompareOrdinal(a, b);
    std::u16string_view x = a->View(), y = b->View();
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    {
        // Ordering is by the capital forms: "a" comes before "B" here, though ordinally 0x61 is
        // greater than 0x42.
        char16_t p = ToUpperChar(x[i]), q = ToUpperChar(y[i]);
        if (p != q)
            return p < q ? -1 : 1;
    }
    // With equal text up to the shorter end, the shorter string comes first.
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// Adds up the lengths first, so the result is allocated once at its final size.
static Ref<String> ConcatViews(std::initializer_list<std::u16string_view> parts)
{
    size_t n = 0;
    for (std::u16string_view p : parts)
        n += p.size();
    Ref<String> s = String::Allocate(static_cast<int32_t>(n));
    char16_t* out = s->MutableChars();
    for (std::u16string_view p : parts)
    {
        // An empty view may have a null pointer, which must not reach memcpy.
        if (p.empty())
            continue;
        memcpy(out, p.data(), p.size() * 2);
        out += p.size();
    }
    return s;
}

// Lets a null string count as empty text, which Concat, Join, Replace and Format rely on.
static std::u16string_view ViewOf(Ref<String> s) { return s ? s->View() : std::u16string_view(); }

Ref<String> String::Concat(Ref<String> a, Ref<String> b) { return ConcatViews({ViewOf(a), ViewOf(b)}); }
Ref<String> String::Concat(Ref<String> a, Ref<String> b, Ref<String> c) { return ConcatViews({ViewOf(a), ViewOf(b), ViewOf(c)}); }
Ref<String> String::Concat(Ref<Object> a, Ref<Object> b)
{
    // A null object adds nothing to the result.
    return Concat(a ? a->ToString() : nullptr, b ? b->ToString() : nullptr);
}

// Null elements and a null separator count as empty text: "a", null, "b" joined with "," gives
// "a,,b".
Ref<String> String::Join(Ref<String> separator, Ref<Array<String>> values)
{
    if (!values)
        ThrowArgumentNull("value");
    std::u16string out;
    for (int32_t i = 0; i < values->get_Length(); ++i)
    {
        if (i)
            out += ViewOf(separator);
        out += ViewOf((*values)[i]);
    }
    return FromUtf16(out);
}

// Returns its argument so that the null check can stand inside an expression.
static Ref<String> Required(Ref<String> s, const char* name)
{
    if (!s)
        ThrowArgumentNull(name);
    return s;
}

bool String::StartsWith(Ref<String> value, StringComparison comparison)
{
    std::u16string_view v = Required(value, "value")->View(), me = View();
    // Checked first so that the prefix taken below has the full length of value. An empty value
    // always matches.
    if (v.size() > me.size())
        return false;
    return IgnoresCase(comparison) ? EqualsIgnoreCase(me.substr(0, v.size()), v) : me.substr(0, v.size()) == v;
}

bool String::EndsWith(Ref<String> value, StringComparison comparison)
{
    std::u16string_view v = Required(value, "value")->View(), me = View();
    // Without this check the subtraction below would wrap around to a huge offset.
    if (v.size() > me.size())
        return false;
    std::u16string_view tail = me.substr(me.size() - v.size());
    return IgnoresCase(comparison) ? EqualsIgnoreCase(tail, v) : tail == v;
}

bool String::Contains(Ref<String> value) { return View().find(Required(value, "value")->View()) != std::u16string_view::npos; }

int32_t String::IndexOf(char16_t c, int32_t startIndex)
{
    // A startIndex equal to the length is allowed and finds nothing.
    if (startIndex < 0 || startIndex > m_stringLength)
        ThrowArgumentOutOfRange("startIndex");
    size_t r = View().find(c, static_cast<size_t>(startIndex));
    return r == std::u16string_view::npos ? -1 : static_cast<int32_t>(r);
}

int32_t String::IndexOf(Ref<String> value, int32_t startIndex, StringComparison comparison)
{
    std::u16string_view v = Required(value, "value")->View(), me = View();
    if (startIndex < 0 || startIndex > m_stringLength)
        ThrowArgumentOutOfRange("startIndex");
    if (!IgnoresCase(comparison))
    {
        // An empty value is found at startIndex itself, in this branch and in the loop below
        // alike.
        size_t r = me.find(v, static_cast<size_t>(startIndex));
        return r == std::u16string_view::npos ? -1 : static_cast<int32_t>(r);
    }
    // The bound adds instead of subtracting, so a value longer than the string ends the loop at
    // once and does not wrap around.
    for (size_t i = static_cast<size_t>(startIndex); i + v.size() <= me.size(); ++i)
        if (EqualsIgnoreCase(me.substr(i, v.size()), v))
            return static_cast<int32_t>(i);
    return -1;
}

int32_t String::LastIndexOf(char16_t c)
{
    size_t r = View().rfind(c);
    return r == std::u16string_view::npos ? -1 : static_cast<int32_t>(r);
}

int32_t String::LastIndexOf(Ref<String> value)
{
    size_t r = View().rfind(Required(value, "value")->View());
    return r == std::u16string_view::npos ? -1 : static_cast<int32_t>(r);
}

// A startIndex past the end makes the length negative, but the other overload checks startIndex
// first and names that argument.
Ref<String> String::Substring(int32_t startIndex) { return Substring(startIndex, m_stringLength - startIndex); }

Ref<String> String::Substring(int32_t startIndex, int32_t length)
{
    if (startIndex < 0 || startIndex > m_stringLength)
        ThrowArgumentOutOfRange("startIndex");
    // Comparing against the difference avoids the overflow that startIndex + length could cause.
    // The negative test has to come first to keep the subtraction in range.
    if (length < 0 || startIndex > m_stringLength - length)
        ThrowArgumentOutOfRange("length");
    // The full range returns this very object without copying.
    if (startIndex == 0 && length == m_stringLength)
        return this;
    return FromUtf16(Chars() + startIndex, length);
}

Ref<String> String::Insert(int32_t startIndex, Ref<String> value)
{
    Required(value, "value");
    if (startIndex < 0 || startIndex > m_stringLength)
        ThrowArgumentOutOfRange("startIndex");
    std::u16string_view me = View();
    return Concat(FromUtf16(me.substr(0, static_cast<size_t>(startIndex))), value,
        FromUtf16(me.substr(static_cast<size_t>(startIndex))));
}

Ref<String> String::Remove(int32_t startIndex) { return Remove(startIndex, m_stringLength - startIndex); }

Ref<String> String::Remove(int32_t startIndex, int32_t count)
{
    // The exception names startIndex only when it is negative. Remove(5) on "abc" arrives here
    // with a count of -2 and so reports count.
    if (startIndex < 0 || count < 0 || startIndex > m_stringLength - count)
        ThrowArgumentOutOfRange(startIndex < 0 ? "startIndex" : "count");
    std::u16string_view me = View();
    // Joins the text on either side of the gap: "abcdef" with 1 and 2 gives "a" and "def".
    return ConcatViews({me.substr(0, static_cast<size_t>(startIndex)), me.substr(static_cast<size_t>(startIndex + count))});
}

Ref<String> String::Replace(char16_t oldChar, char16_t newChar)
{
    if (View().find(oldChar) == std::u16string_view::npos)
        return this;
    // The copy is made before editing because other references may share this string.
    Ref<String> s = FromUtf16(Chars(), m_stringLength);
    char16_t* c = s->MutableChars();
    for (int32_t i = 0; i < m_stringLength; ++i)
        if (c[i] == oldChar)
            c[i] = newChar;
    return s;
}

Ref<String> String::Replace(Ref<String> oldValue, Ref<String> newValue)
{
    std::u16string_view from = Required(oldValue, "oldValue")->View();
    // An empty search text would be found at every position without moving the scan forward.
    if (from.empty())
        ThrowArgument("String cannot be of zero length.\nParameter name: oldValue");
    std::u16string_view to = ViewOf(newValue), me = View();
    std::u16string out;
    size_t pos = 0;
    bool changed = false;
    // The search goes on behind each hit in the source, so inserted text is not searched again and
    // hits do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
    for (size_t hit; (hit = me.find(from, pos)) != std::u16string_view::npos; pos = hit + from.size())
    {
        out.append(me.substr(pos, hit - pos));
        out.append(to);
        changed = true;
    }
    if (!changed)
        return this;
    // Appends what follows the last hit; without it the tail would be lost.
    out.append(me.substr(pos));
    return FromUtf16(out);
}

static bool IsWhiteSpace(char16_t c)
{
    return c == u' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// A null or empty set stands for white space, which is how Trim and Split get their default.
static bool InSet(char16_t c, Ref<Array<char16_t>> set)
{
    if (!set || set->get_Length() == 0)
        return IsWhiteSpace(c);
    for (char16_t s : *set)
        if (s == c)
            return true;
    return false;
}

static Ref<String> TrimEnds(String* s, Ref<Array<char16_t>> set, bool start, bool end)
{
    std::u16string_view v = s->View();
    size_t a = 0, b = v.size();
    // The a < b tests stop the two ends from crossing. " ab " ends with a = 1 and b = 3; a string
    // of blanks only is used up by this loop and gives an empty result.
    while (start && a < b && InSet(v[a], set))
        ++a;
    while (end && b > a && InSet(v[b - 1], set))
        --b;
    if (a == 0 && b == v.size())
        return s;
    return String::FromUtf16(v.substr(a, b - a));
}

Ref<String> String::Trim() { return TrimEnds(this, nullptr, true, true); }
Ref<String> String::Trim(Ref<Array<char16_t>> trimChars) { return TrimEnds(this, trimChars, true, true); }
Ref<String> String::TrimStart(Ref<Array<char16_t>> trimChars) { return TrimEnds(this, trimChars, true, false); }
Ref<String> String::TrimEnd(Ref<Array<char16_t>> trimChars) { return TrimEnds(this, trimChars, false, true); }

Ref<String> String::PadLeft(int32_t totalWidth, char16_t paddingChar)
{
    if (totalWidth < 0)
        ThrowArgumentOutOfRange("totalWidth");
    // totalWidth is the final length, not the number of characters added: "7" padded left to 3
    // with "0" gives "007". Longer text is not cut.
    if (totalWidth <= m_stringLength)
        return this;
    std::u16string pad(static_cast<size_t>(totalWidth - m_stringLength), paddingChar);
    return ConcatViews({pad, View()});
}

Ref<String> String::PadRight(int32_t totalWidth, char16_t paddingChar)
{
    if (totalWidth < 0)
        ThrowArgumentOutOfRange("totalWidth");
    if (totalWidth <= m_stringLength)
        return this;
    std::u16string pad(static_cast<size_t>(totalWidth - m_stringLength), paddingChar);
    return ConcatViews({View(), pad});
}

// Copies each piece, so the resulting strings do not depend on the views into the source.
static Ref<Array<String>> ToArray(const std::vector<std::u16string_view>& parts)
{
    Ref<Array<String>> result = NewArray<String>(static_cast<int32_t>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i)
        (*result)[static_cast<int32_t>(i)] = String::FromUtf16(parts[i]);
    return result;
}

Ref<Array<String>> String::Split(Ref<Array<char16_t>> separators, StringSplitOptions options)
{
    std::vector<std::u16string_view> parts;
    std::u16string_view v = View();
    size_t begin = 0;
    // Runs one step past the last character, so the end of the string closes the final piece like
    // a separator. "a,,b," gives "a", "", "b", ""; with RemoveEmptyEntries only "a" and "b"
    // remain.
    for (size_t i = 0; i <= v.size(); ++i)
        if (i == v.size() || InSet(v[i], separators))
        {
            if (options != StringSplitOptions::RemoveEmptyEntries || i > begin)
                parts.push_back(v.substr(begin, i - begin));
            begin = i + 1;
        }
    return ToArray(parts);
}

Ref<Array<String>> String::Split(char16_t separator, StringSplitOptions options)
{
    // The array holds one element, so the white-space default for empty sets cannot apply.
    return Split(NewArray<char16_t>({separator}), options);
}

Ref<Array<String>> String::Split(Ref<Array<String>> separators, StringSplitOptions options)
{
    // The typed null selects the character overload, which then splits at white space.
    if (!separators || separators->get_Length() == 0)
        return Split(Ref<Array<char16_t>>(), options);
    std::vector<std::u16string_view> parts;
    std::u16string_view v = View();
    size_t begin = 0, i = 0;
    while (i <= v.size())
    {
        size_t matched = 0;
        if (i < v.size())
            for (Ref<String> sep : *separators)
                if (sep && sep->m_stringLength > 0 && v.substr(i, static_cast<size_t>(sep->m_stringLength)) == sep->View())
                {
                    matched = static_cast<size_t>(sep->m_stringLength);
                    break;
                }
        if (i == v.size() || matched)
        {
            if (options != StringSplitOptions::RemoveEmptyEntries || i > begin)
                parts.push_back(v.substr(begin, i - begin));
            // At the end of the string nothing has matched, and the step of 1 takes i past the
            // size and ends the loop.
            i += matched ? matched : 1;
            begin = i;
        }
        else
            ++i;
    }
    return ToArray(parts);
}

Ref<String> String::ToUpper()
{
    // Works on a new string even if no character changes. Mapping is unit by unit, so the length
    // stays the same.
    Ref<String> s = FromUtf16(Chars(), m_stringLength);
    char16_t* c = s->MutableChars();
    for (int32_t i = 0; i < m_stringLength; ++i)
        c[i] = ToUpperChar(c[i]);
    return s;
}

Ref<String> String::ToLower()
{
    Ref<String> s = FromUtf16(Chars(), m_stringLength);
    char16_t* c = s->MutableChars();
    for (int32_t i = 0; i < m_stringLength; ++i)
        c[i] = ToLowerChar(c[i]);
    return s;
}

Ref<Array<char16_t>> String::ToCharArray()
{
    Ref<Array<char16_t>> a = NewArray<char16_t>(m_stringLength);
    if (m_stringLength)
        memcpy(a->Data(), Chars(), static_cast<size_t>(m_stringLength) * 2);
    return a;
}

// Builds the result from left to right: plain text is copied in runs, doubled braces become single
// ones, and each {index,width:spec} item is replaced by its formatted argument. Malformed items
// and indexes out of range throw.
Ref<String> String::Format(Ref<String> format, Ref<Array<Object>> args)
{
    std::u16string_view f = Required(format, "format")->View();
    std::u16string out;
    // Room for the format and its values as most texts have them: one allocation, not a doubling chain.
    out.reserve(f.size() + 128);
    for (size_t i = 0; i < f.size(); ++i)
    {
        // The text up to the next brace goes over in one piece, found through the plain characters (the view's
        // checked index, called apart under the fuzzing build's instrumentation, was most of a log line's cost).
        const char16_t* chars = f.data();
        size_t literal = i;
        while (literal < f.size() && chars[literal] != u'{' && chars[literal] != u'}')
            ++literal;
        if (literal > i)
        {
            out.append(f.data() + i, literal - i);
            i = literal;
            if (i == f.size())
                break;
        }
        char16_t c = f[i];
        if (c == u'}')
        {
            // A closing brace outside an item is valid only when doubled; a single one throws.
            if (i + 1 < f.size() && f[i + 1] == u'}')
            {
                out += u'}';
                ++i;
                continue;
            }
            ThrowFormat("Input string was not in a correct format.");
        }
        if (c != u'{')
        {
            out += c;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == u'{')
        {
            out += u'{';
            ++i;
            continue;
        }
        // The first closing brace ends the item, so a format specifier cannot contain one.
        size_t close = f.find(u'}', i);
        if (close == std::u16string_view::npos)
            ThrowFormat("Input string was not in a correct format.");
        std::u16string_view item = f.substr(i + 1, close - i - 1);
        i = close;
        // The colon is found before the comma, so a comma inside the specifier stays there:
        // "{0:#,##0}" has the specifier "#,##0" and no width. For "{1,-6:F2}" the parts are index
        // 1, width -6 and specifier "F2".
        size_t colon = item.find(u':');
        std::u16string_view spec = colon == std::u16string_view::npos ? std::u16string_view() : item.substr(colon + 1);
        std::u16string_view head = item.substr(0, colon);
        size_t comma = head.find(u',');
        std::u16string_view indexText = head.substr(0, comma);
        int32_t index = 0, width = 0;
        // Records that a digit was seen, so items like "{}" or "{:X}" throw and are not read as
        // index 0.
        bool any = false;
        for (char16_t d : indexText)
        {
            if (d == u' ')
                continue;
            if (d < u'0' || d > u'9')
                ThrowFormat("Input string was not in a correct format.");
            index = index * 10 + (d - u'0');
            any = true;
        }
        if (!any)
            ThrowFormat("Input string was not in a correct format.");
        if (comma != std::u16string_view::npos)
        {
            std::string w;
            Utf16ToUtf8(head.data() + comma + 1, static_cast<int32_t>(head.size() - comma - 1), w);
            // atoi gives 0 for text that is not a number, which means no padding.
            width = atoi(w.c_str());
        }
        if (!args || index >= args->get_Length())
            ThrowFormat("Index (zero based) must be greater than or equal to zero and less than the size of the argument list.");
        Ref<Object> value = (*args)[index];
        Ref<String> text = FormatValue(value, spec);
        std::u16string_view t = ViewOf(text);
        // The comparison comes first because the sizes are unsigned and a longer text would wrap
        // around. Text wider than the width is kept whole.
        size_t pad = static_cast<size_t>(std::abs(width)) > t.size() ? static_cast<size_t>(std::abs(width)) - t.size() : 0;
        // A positive width aligns to the right by padding in front, a negative one to the left by
        // padding behind. A four-character text with width -6 gets two trailing spaces.
        if (width > 0)
            out.append(pad, u' ');
        out.append(t);
        if (width < 0)
            out.append(pad, u' ');
    }
    return FromUtf16(out);
}
} // namespace System

MR_DESCRIBE_VALUE_TYPE(System::StringComparison, "mscorlib.dll", "System")
{
    // The names and numbers are written out by hand, so a change to the enum has to be repeated in
    // this list.
    b.EnumValues({{"CurrentCulture", 0}, {"CurrentCultureIgnoreCase", 1}, {"InvariantCulture", 2},
        {"InvariantCultureIgnoreCase", 3}, {"Ordinal", 4}, {"OrdinalIgnoreCase", 5}});
}

MR_DESCRIBE_VALUE_TYPE(System::StringSplitOptions, "mscorlib.dll", "System")
{
    b.EnumValues({{"None", 0}, {"RemoveEmptyEntries", 1}});
}

