/*
 * Implements the native bodies of a group of mscorlib types, from character tests, text building
 * and arithmetic to dates, identifiers and the non-generic collections. Member definitions sit
 * beside MR_DESCRIBE blocks that list fields and methods by their managed names, and bad input is
 * answered with managed exceptions. Current time starts at one replaceable clock, s_WallClock, and
 * flows through get_UtcNow to get_Now and get_Today. Dates are worked out from a count of
 * 100-nanosecond ticks, which GetDate splits and Create rebuilds. Conversions to text and from
 * float to Decimal go through an intermediate narrow string.
 */
#include "Host/ManagedRuntime/Library.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Host/ManagedRuntime/Exception.h"

namespace mr
{
namespace
{
// The letter (upper, lower, title-case, modifier and other) and decimal-digit categories of the basic
// multilingual plane, as closed ranges in ascending order.
constexpr char16_t kLetterRanges[][2] = {
    {0xF8, 0x2C1}, {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EC, 0x2EC}, {0x2EE, 0x2EE}, {0x370, 0x374}, {0x376, 0x377},
    {0x37A, 0x37D}, {0x37F, 0x37F}, {0x386, 0x386}, {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1}, {0x3A3, 0x3F5},
    {0x3F7, 0x481}, {0x48A, 0x52F}, {0x531, 0x556}, {0x559, 0x559}, {0x560, 0x588}, {0x5D0, 0x5EA}, {0x5EF, 0x5F2},
    {0x620, 0x64A}, {0x66E, 0x66F}, {0x671, 0x6D3}, {0x6D5, 0x6D5}, {0x6E5, 0x6E6}, {0x6EE, 0x6EF}, {0x6FA, 0x6FC},
    {0x6FF, 0x6FF}, {0x710, 0x710}, {0x712, 0x72F}, {0x74D, 0x7A5}, {0x7B1, 0x7B1}, {0x7CA, 0x7EA}, {0x7F4, 0x7F5},
    {0x7FA, 0x7FA}, {0x800, 0x815}, {0x81A, 0x81A}, {0x824, 0x824}, {0x828, 0x828}, {0x840, 0x858}, {0x860, 0x86A},
    {0x870, 0x887}, {0x889, 0x88E}, {0x8A0, 0x8C9}, {0x904, 0x939}, {0x93D, 0x93D}, {0x950, 0x950}, {0x958, 0x961},
    {0x971, 0x980}, {0x985, 0x98C}, {0x98F, 0x990}, {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2}, {0x9B6, 0x9B9},
    {0x9BD, 0x9BD}, {0x9CE, 0x9CE}, {0x9DC, 0x9DD}, {0x9DF, 0x9E1}, {0x9F0, 0x9F1}, {0x9FC, 0x9FC}, {0xA05, 0xA0A},
    {0xA0F, 0xA10}, {0xA13, 0xA28}, {0xA2A, 0xA30}, {0xA32, 0xA33}, {0xA35, 0xA36}, {0xA38, 0xA39}, {0xA59, 0xA5C},
    {0xA5E, 0xA5E}, {0xA72, 0xA74}, {0xA85, 0xA8D}, {0xA8F, 0xA91}, {0xA93, 0xAA8}, {0xAAA, 0xAB0}, {0xAB2, 0xAB3},
    {0xAB5, 0xAB9}, {0xABD, 0xABD}, {0xAD0, 0xAD0}, {0xAE0, 0xAE1}, {0xAF9, 0xAF9}, {0xB05, 0xB0C}, {0xB0F, 0xB10},
    {0xB13, 0xB28}, {0xB2A, 0xB30}, {0xB32, 0xB33}, {0xB35, 0xB39}, {0xB3D, 0xB3D}, {0xB5C, 0xB5D}, {0xB5F, 0xB61},
    {0xB71, 0xB71}, {0xB83, 0xB83}, {0xB85, 0xB8A}, {0xB8E, 0xB90}, {0xB92, 0xB95}, {0xB99, 0xB9A}, {0xB9C, 0xB9C},
    {0xB9E, 0xB9F}, {0xBA3, 0xBA4}, {0xBA8, 0xBAA}, {0xBAE, 0xBB9}, {0xBD0, 0xBD0}, {0xC05, 0xC0C}, {0xC0E, 0xC10},
    {0xC12, 0xC28}, {0xC2A, 0xC39}, {0xC3D, 0xC3D}, {0xC58, 0xC5A}, {0xC5D, 0xC5D}, {0xC60, 0xC61}, {0xC80, 0xC80},
    {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8}, {0xCAA, 0xCB3}, {0xCB5, 0xCB9}, {0xCBD, 0xCBD}, {0xCDD, 0xCDE},
    {0xCE0, 0xCE1}, {0xCF1, 0xCF2}, {0xD04, 0xD0C}, {0xD0E, 0xD10}, {0xD12, 0xD3A}, {0xD3D, 0xD3D}, {0xD4E, 0xD4E},
    {0xD54, 0xD56}, {0xD5F, 0xD61}, {0xD7A, 0xD7F}, {0xD85, 0xD96}, {0xD9A, 0xDB1}, {0xDB3, 0xDBB}, {0xDBD, 0xDBD},
    {0xDC0, 0xDC6}, {0xE01, 0xE30}, {0xE32, 0xE33}, {0xE40, 0xE46}, {0xE81, 0xE82}, {0xE84, 0xE84}, {0xE86, 0xE8A},
    {0xE8C, 0xEA3}, {0xEA5, 0xEA5}, {0xEA7, 0xEB0}, {0xEB2, 0xEB3}, {0xEBD, 0xEBD}, {0xEC0, 0xEC4}, {0xEC6, 0xEC6},
    {0xEDC, 0xEDF}, {0xF00, 0xF00}, {0xF40, 0xF47}, {0xF49, 0xF6C}, {0xF88, 0xF8C}, {0x1000, 0x102A}, {0x103F, 0x103F},
    {0x1050, 0x1055}, {0x105A, 0x105D}, {0x1061, 0x1061}, {0x1065, 0x1066}, {0x106E, 0x1070}, {0x1075, 0x1081}, {0x108E, 0x108E},
    {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA}, {0x10FC, 0x1248}, {0x124A, 0x124D}, {0x1250, 0x1256},
    {0x1258, 0x1258}, {0x125A, 0x125D}, {0x1260, 0x1288}, {0x128A, 0x128D}, {0x1290, 0x12B0}, {0x12B2, 0x12B5}, {0x12B8, 0x12BE},
    {0x12C0, 0x12C0}, {0x12C2, 0x12C5}, {0x12C8, 0x12D6}, {0x12D8, 0x1310}, {0x1312, 0x1315}, {0x1318, 0x135A}, {0x1380, 0x138F},
    {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1401, 0x166C}, {0x166F, 0x167F}, {0x1681, 0x169A}, {0x16A0, 0x16EA}, {0x16F1, 0x16F8},
    {0x1700, 0x1711}, {0x171F, 0x1731}, {0x1740, 0x1751}, {0x1760, 0x176C}, {0x176E, 0x1770}, {0x1780, 0x17B3}, {0x17D7, 0x17D7},
    {0x17DC, 0x17DC}, {0x1820, 0x1878}, {0x1880, 0x1884}, {0x1887, 0x18A8}, {0x18AA, 0x18AA}, {0x18B0, 0x18F5}, {0x1900, 0x191E},
    {0x1950, 0x196D}, {0x1970, 0x1974}, {0x1980, 0x19AB}, {0x19B0, 0x19C9}, {0x1A00, 0x1A16}, {0x1A20, 0x1A54}, {0x1AA7, 0x1AA7},
    {0x1B05, 0x1B33}, {0x1B45, 0x1B4C}, {0x1B83, 0x1BA0}, {0x1BAE, 0x1BAF}, {0x1BBA, 0x1BE5}, {0x1C00, 0x1C23}, {0x1C4D, 0x1C4F},
    {0x1C5A, 0x1C7D}, {0x1C80, 0x1C88}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF}, {0x1CE9, 0x1CEC}, {0x1CEE, 0x1CF3}, {0x1CF5, 0x1CF6},
    {0x1CFA, 0x1CFA}, {0x1D00, 0x1DBF}, {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE},
    {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC},
    {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115},
    {0x2119, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x212D}, {0x212F, 0x2139}, {0x213C, 0x213F},
    {0x2145, 0x2149}, {0x214E, 0x214E}, {0x2183, 0x2184}, {0x2C00, 0x2CE4}, {0x2CEB, 0x2CEE}, {0x2CF2, 0x2CF3}, {0x2D00, 0x2D25},
    {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D}, {0x2D30, 0x2D67}, {0x2D6F, 0x2D6F}, {0x2D80, 0x2D96}, {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE},
    {0x2DB0, 0x2DB6}, {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6}, {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6}, {0x2DD8, 0x2DDE}, {0x2E2F, 0x2E2F},
    {0x3005, 0x3006}, {0x3031, 0x3035}, {0x303B, 0x303C}, {0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF},
    {0x3105, 0x312F}, {0x3131, 0x318E}, {0x31A0, 0x31BF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0xA48C}, {0xA4D0, 0xA4FD},
    {0xA500, 0xA60C}, {0xA610, 0xA61F}, {0xA62A, 0xA62B}, {0xA640, 0xA66E}, {0xA67F, 0xA69D}, {0xA6A0, 0xA6E5}, {0xA717, 0xA71F},
    {0xA722, 0xA788}, {0xA78B, 0xA7CA}, {0xA7D0, 0xA7D1}, {0xA7D3, 0xA7D3}, {0xA7D5, 0xA7D9}, {0xA7F2, 0xA801}, {0xA803, 0xA805},
    {0xA807, 0xA80A}, {0xA80C, 0xA822}, {0xA840, 0xA873}, {0xA882, 0xA8B3}, {0xA8F2, 0xA8F7}, {0xA8FB, 0xA8FB}, {0xA8FD, 0xA8FE},
    {0xA90A, 0xA925}, {0xA930, 0xA946}, {0xA960, 0xA97C}, {0xA984, 0xA9B2}, {0xA9CF, 0xA9CF}, {0xA9E0, 0xA9E4}, {0xA9E6, 0xA9EF},
    {0xA9FA, 0xA9FE}, {0xAA00, 0xAA28}, {0xAA40, 0xAA42}, {0xAA44, 0xAA4B}, {0xAA60, 0xAA76}, {0xAA7A, 0xAA7A}, {0xAA7E, 0xAAAF},
    {0xAAB1, 0xAAB1}, {0xAAB5, 0xAAB6}, {0xAAB9, 0xAABD}, {0xAAC0, 0xAAC0}, {0xAAC2, 0xAAC2}, {0xAADB, 0xAADD}, {0xAAE0, 0xAAEA},
    {0xAAF2, 0xAAF4}, {0xAB01, 0xAB06}, {0xAB09, 0xAB0E}, {0xAB11, 0xAB16}, {0xAB20, 0xAB26}, {0xAB28, 0xAB2E}, {0xAB30, 0xAB5A},
    {0xAB5C, 0xAB69}, {0xAB70, 0xABE2}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9},
    {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E},
    {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFBB1}, {0xFBD3, 0xFD3D}, {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7}, {0xFDF0, 0xFDFB},
    {0xFE70, 0xFE74}, {0xFE76, 0xFEFC}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF},
    {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC},
};
// Each row spans exactly ten code points, one run of the digits 0 to 9 in some script. Rows must
// stay in ascending order and must not overlap, because the lookup is a binary search.
constexpr char16_t kDecimalDigitRanges[][2] = {
    {0x30, 0x39}, {0x660, 0x669}, {0x6F0, 0x6F9}, {0x7C0, 0x7C9}, {0x966, 0x96F}, {0x9E6, 0x9EF}, {0xA66, 0xA6F},
    {0xAE6, 0xAEF}, {0xB66, 0xB6F}, {0xBE6, 0xBEF}, {0xC66, 0xC6F}, {0xCE6, 0xCEF}, {0xD66, 0xD6F}, {0xDE6, 0xDEF},
    {0xE50, 0xE59}, {0xED0, 0xED9}, {0xF20, 0xF29}, {0x1040, 0x1049}, {0x1090, 0x1099}, {0x17E0, 0x17E9}, {0x1810, 0x1819},
    {0x1946, 0x194F}, {0x19D0, 0x19D9}, {0x1A80, 0x1A89}, {0x1A90, 0x1A99}, {0x1B50, 0x1B59}, {0x1BB0, 0x1BB9}, {0x1C40, 0x1C49},
    {0x1C50, 0x1C59}, {0xA620, 0xA629}, {0xA8D0, 0xA8D9}, {0xA900, 0xA909}, {0xA9D0, 0xA9D9}, {0xA9F0, 0xA9F9}, {0xAA50, 0xAA59},
    {0xABF0, 0xABF9}, {0xFF10, 0xFF19},
};

// Binary search on the upper ends: lower_bound finds the first range that does not end below c,
// and that range's lower end then decides. For 0x375 in the letter table, 0x370-0x374 ends too
// early, the next range starts at 0x376, and so the answer is false. A value above the last range
// finds the end of the table, which must be tested before it is read.
template<size_t N>
bool InRanges(const char16_t (&ranges)[N][2], char16_t c)
{
    const char16_t(*found)[2] = std::lower_bound(ranges, ranges + N, c, [](const char16_t(&range)[2], char16_t value) { return range[1] < value; });
    return found != ranges + N && (*found)[0] <= c;
}
} // namespace

// Below 0x100 only the ASCII digits count, so superscripts such as 0xB2 are refused, and common
// text never pays for the table search.
bool CharIsDigit(char16_t c)
{
    if (c < 0x100)
        return c >= u'0' && c <= u'9';
    return InRanges(kDecimalDigitRanges, c);
}
// Case is derived from the mapping: a character is upper case when lowering changes it. 0x130 is
// named on its own so that the answer for it does not depend on the mapping.
bool CharIsUpper(char16_t c) { return CharToLower(c) != c || c == 0x130; }
// The mirror of CharIsUpper. The listed characters count as lower case even when the mapping gives
// them no different upper form; 0xDF, for example, has no upper case that is one simple mapped
// unit.
bool CharIsLower(char16_t c) { return CharToUpper(c) != c || c == 0xDF || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F; }
bool CharIsLetter(char16_t c)
{
    // Setting bit 0x20 folds ASCII upper case onto lower case, so one range test serves both: 'A'
    // 0x41 becomes 0x61. The neighbours stay outside, as '@' folds to 0x60 and '[' to 0x7B.
    if (c < 0x80)
        return (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
    // The letter table starts at 0xF8, so the Latin-1 letters have to be decided here. 0xD7 and
    // 0xF7 are the multiplication and division signs, which sit in the middle of the letters.
    if (c < 0x100)
        return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    // Surrogate units lie in no range of the table, so a letter outside the basic plane, seen one
    // unit at a time, is not reported as a letter.
    return InRanges(kLetterRanges, c);
}
bool CharIsLetterOrDigit(char16_t c) { return CharIsDigit(c) || CharIsLetter(c); }
// The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return. Guid
// parsing trims with this test, so a change here also changes which identifiers parse.
bool CharIsWhiteSpace(char16_t c)
{
    return c == u' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
bool CharIsPunctuation(char16_t c)
{
    // The gaps between these ranges are deliberate: $ + < = > ^ ` | and ~ are symbols in Unicode,
    // not punctuation, and must answer false.
    if (c < 0x80)
        return (c >= u'!' && c <= u'#') || (c >= u'%' && c <= u'*') || (c >= u',' && c <= u'/') || c == u':' ||
            c == u';' || c == u'?' || c == u'@' || (c >= u'[' && c <= u']') || c == u'_' || c == u'{' || c == u'}';
    // Outside ASCII only these Latin-1 marks, the general punctuation block and some CJK marks are
    // recognised; other units answer false. 0x2044 and 0x2052 are cut out of their range because
    // they are mathematical symbols.
    return c == 0xA1 || c == 0xA7 || c == 0xAB || c == 0xB6 || c == 0xB7 || c == 0xBB || c == 0xBF ||
        (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E && c != 0x2044 && c != 0x2052) ||
        (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011);
}
char16_t CharToUpper(char16_t c) { return ToUpperChar(c); }
char16_t CharToLower(char16_t c) { return ToLowerChar(c); }

// Ticks are 100 nanoseconds long, so the nanosecond count is divided by 100: one second is
// 1,000,000,000 ns and gives 10,000,000 ticks. Adding UnixEpochTicks moves the origin from 1970 to
// the start of year 1, where DateTime counts from.
int64_t SystemWallClockTicks()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return System::DateTime::UnixEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

// Holds the clock that get_UtcNow calls. It is atomic so that it can be replaced while other
// threads read the time, and it is never null, so the reader calls it without a test.
static std::atomic<WallClock> s_WallClock{&SystemWallClockTicks};
// Passing null puts the system clock back, which also keeps s_WallClock callable. A replacement
// has to return UTC ticks counted from year 1, as SystemWallClockTicks does.
void SetWallClock(WallClock clock) { s_WallClock.store(clock ? clock : &SystemWallClockTicks); }
} // namespace mr

namespace System
{
using namespace mr;

// StringBuilder ------------------------------------------------------------------------------------------

namespace Text
{
// Members with several overloads are listed with a full signature, because the name alone would
// not say which one is meant. A new overload of Append or ToString needs a line of its own here.
MR_DESCRIBE(StringBuilder, "mscorlib.dll", "System.Text")
{
    b.Attributes(kTypeAttrSealed | kTypeAttrSerializable);
    MR_FIELD(m_chars, kFieldPrivate);
    MR_FIELD(m_length, kFieldPrivate);
    MR_CTOR();
    MR_CTOR_OVERLOAD(int32_t);
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_METHOD(get_Length);
    MR_METHOD(set_Length);
    MR_METHOD(get_Capacity);
    MR_METHOD(get_Chars);
    MR_METHOD(set_Chars);
    MR_OVERLOAD(Append, Ref<StringBuilder>(Ref<String>));
    MR_OVERLOAD(Append, Ref<StringBuilder>(char16_t));
    MR_OVERLOAD(Append, Ref<StringBuilder>(char16_t, int32_t));
    MR_OVERLOAD(Append, Ref<StringBuilder>(int32_t));
    MR_OVERLOAD(Append, Ref<StringBuilder>(int64_t));
    MR_OVERLOAD(Append, Ref<StringBuilder>(float));
    MR_OVERLOAD(Append, Ref<StringBuilder>(double));
    MR_OVERLOAD(Append, Ref<StringBuilder>(bool));
    MR_OVERLOAD(Append, Ref<StringBuilder>(Ref<Object>));
    MR_OVERLOAD(AppendLine, Ref<StringBuilder>());
    MR_OVERLOAD(AppendLine, Ref<StringBuilder>(Ref<String>));
    MR_METHOD(AppendFormat);
    MR_METHOD(Insert);
    MR_METHOD(Remove);
    MR_METHOD(Replace);
    MR_METHOD(Clear);
    MR_OVERLOAD(ToString, Ref<String>());
    MR_OVERLOAD(ToString, Ref<String>(int32_t, int32_t));
}

void StringBuilder::ctor() { ctor(16); }
// A capacity of 0 means the default of 16 and not an empty buffer; a negative one is refused
// before anything is allocated.
void StringBuilder::ctor(int32_t capacity)
{
    Object::ctor();
    if (capacity < 0)
        ThrowArgumentOutOfRange("capacity");
    m_chars = NewArray<char16_t>(capacity > 0 ? capacity : 16);
    m_length = 0;
}
// A null string counts as empty. The buffer is sized up front so that the Append that follows need
// not grow it: 5 units get a buffer of 16, 40 units one of 40.
void StringBuilder::ctor(Ref<String> value)
{
    int32_t n = value ? value->get_Length() : 0;
    ctor(n > 16 ? n : 16);
    Append(value);
}

// Grows the buffer to twice its size or to the needed length, whichever is larger: from 16, a need
// of 20 gives 32 and a need of 100 gives 100. Only the first m_length units are copied, so callers
// must raise m_length after this call and not before. The array may be replaced, so a pointer from
// Data() taken earlier must not be used afterwards.
void StringBuilder::Reserve(int32_t length)
{
    if (length < 0)
        Throw<OutOfMemoryException>();
    int32_t capacity = m_chars->get_Length();
    if (length <= capacity)
        return;
    // Doubling is done in 64 bits because a capacity of 1073741824 doubles to 2147483648, one more
    // than an int32_t can hold; the clamp below then brings it back to INT32_MAX.
    int64_t grown = static_cast<int64_t>(capacity) * 2;
    if (grown < length)
        grown = length;
    if (grown > INT32_MAX)
        grown = INT32_MAX;
    Ref<Array<char16_t>> bigger = NewArray<char16_t>(static_cast<int32_t>(grown));
    std::copy(m_chars->Data(), m_chars->Data() + m_length, bigger->Data());
    m_chars = bigger;
}

// Common end of the appends of strings, characters and numbers. With a count of zero or less it
// returns before units is read, so the pointer does not matter in that case.
void StringBuilder::AppendUnits(const char16_t* units, int32_t count)
{
    if (count <= 0)
        return;
    Reserve(m_length + count);
    std::copy(units, units + count, m_chars->Data() + m_length);
    m_length += count;
}

// Shrinking only moves m_length and keeps the buffer. Growing has to write zeros, because the
// units past m_length may still hold text left by an earlier Clear, Remove or shorter length, and
// that text would otherwise reappear.
void StringBuilder::set_Length(int32_t length)
{
    if (length < 0)
        ThrowArgumentOutOfRange("value");
    Reserve(length);
    if (length > m_length)
        std::fill(m_chars->Data() + m_length, m_chars->Data() + length, u'\0');
    m_length = length;
}

char16_t StringBuilder::get_Chars(int32_t index)
{
    // The unsigned cast folds two tests into one: an index of -1 becomes 4294967295 and fails like
    // one that is too large. The limit is m_length, not the capacity, so leftover units cannot be
    // read. Reading raises the index exception, while set_Chars raises the argument one.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(m_length))
        ThrowIndexOutOfRange();
    return m_chars->Data()[index];
}
void StringBuilder::set_Chars(int32_t index, char16_t value)
{
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(m_length))
        ThrowArgumentOutOfRange("index");
    m_chars->Data()[index] = value;
}

// Null adds nothing and is no error. Returning this is what lets AppendLine and callers chain
// their calls.
Ref<StringBuilder> StringBuilder::Append(Ref<String> value)
{
    if (value)
        AppendUnits(value->Chars(), value->get_Length());
    return this;
}
Ref<StringBuilder> StringBuilder::Append(char16_t value)
{
    AppendUnits(&value, 1);
    return this;
}
Ref<StringBuilder> StringBuilder::Append(char16_t value, int32_t repeatCount)
{
    if (repeatCount < 0)
        ThrowArgumentOutOfRange("repeatCount");
    // Room for the whole run is reserved once and then filled directly, so a long run does not go
    // through AppendUnits one unit at a time.
    Reserve(m_length + repeatCount);
    std::fill(m_chars->Data() + m_length, m_chars->Data() + m_length + repeatCount, value);
    m_length += repeatCount;
    return this;
}
// Widens narrow text to UTF-16 through a stack buffer. The cast to unsigned char keeps a byte
// above 0x7F from being sign-extended into a 0xFFxx unit. At most 64 units are taken and longer
// text is cut, so this suits short number texts only.
static void AppendAscii(StringBuilder* sb, const char* text)
{
    char16_t units[64];
    int32_t n = 0;
    for (; text[n] && n < 64; ++n)
        units[n] = static_cast<unsigned char>(text[n]);
    sb->AppendUnits(units, n);
}
Ref<StringBuilder> StringBuilder::Append(int32_t value) { return Append(static_cast<int64_t>(value)); }
Ref<StringBuilder> StringBuilder::Append(int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 32 bytes
    // are enough. The int32_t overload widens to reach this one.
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%" PRId64, value);
    AppendAscii(this, buffer);
    return this;
}
// A float is written with 7 digits and a double with 15, about what each type holds reliably, so
// that noise from the binary form does not show in the text.
Ref<StringBuilder> StringBuilder::Append(float value)
{
    AppendAscii(this, FormatFloatInvariant(value, 7).c_str());
    return this;
}
Ref<StringBuilder> StringBuilder::Append(double value)
{
    AppendAscii(this, FormatFloatInvariant(value, 15).c_str());
    return this;
}
Ref<StringBuilder> StringBuilder::Append(bool value) { return Append(Str(value ? "True" : "False")); }
Ref<StringBuilder> StringBuilder::Append(Ref<Object> value) { return value ? Append(value->ToString()) : this; }
// The line end is a single '\n' on every platform; no carriage return is written.
Ref<StringBuilder> StringBuilder::AppendLine() { return Append(u'\n'); }
Ref<StringBuilder> StringBuilder::AppendLine(Ref<String> value) { return Append(value)->Append(u'\n'); }
Ref<StringBuilder> StringBuilder::AppendFormat(Ref<String> format, Ref<Array<Object>> args)
{
    return Append(String::Format(format, args));
}

// An index equal to the length is allowed and appends. With "abcd", index 1 and two new units,
// "bcd" first moves to positions 3 to 5 and the new text then fills 1 and 2.
Ref<StringBuilder> StringBuilder::Insert(int32_t index, Ref<String> value)
{
    if (static_cast<uint32_t>(index) > static_cast<uint32_t>(m_length))
        ThrowArgumentOutOfRange("index");
    int32_t n = value ? value->get_Length() : 0;
    if (n == 0)
        return this;
    Reserve(m_length + n);
    // The data pointer is taken after Reserve, which may have replaced the array. The tail moves
    // to the right over itself, so it has to be copied from its end backwards, or the first units
    // written would destroy ones not yet read.
    char16_t* d = m_chars->Data();
    std::move_backward(d + index, d + m_length, d + m_length + n);
    std::copy(value->Chars(), value->Chars() + n, d + index);
    m_length += n;
    return this;
}

Ref<StringBuilder> StringBuilder::Remove(int32_t startIndex, int32_t length)
{
    // The sum is formed in 64 bits, so that two large positive arguments cannot wrap round and
    // pass the test.
    if (startIndex < 0 || length < 0 || static_cast<int64_t>(startIndex) + length > m_length)
        ThrowArgumentOutOfRange(length < 0 ? "length" : "startIndex");
    char16_t* d = m_chars->Data();
    // The tail moves left, so a forward move is the right one for overlapping ranges here. Units
    // past the new length stay in the buffer until something overwrites them.
    std::move(d + startIndex + length, d + m_length, d + startIndex);
    m_length -= length;
    return this;
}

// Works on a string made from the present content: the replaced text is complete before m_length
// is reset, and Append then writes it back into the same buffer or a larger one. A null newValue
// deletes the matches. An empty oldValue is refused, since it would have no definite place to
// match.
Ref<StringBuilder> StringBuilder::Replace(Ref<String> oldValue, Ref<String> newValue)
{
    if (!oldValue)
        ThrowArgumentNull("oldValue");
    if (oldValue->get_Length() == 0)
        ThrowArgument("String cannot be of zero length.\nParameter name: oldValue");
    Ref<String> replaced = ToString()->Replace(oldValue, newValue ? newValue : String::GetEmpty());
    m_length = 0;
    return Append(replaced);
}

// Only the length is reset; the buffer and its capacity stay for reuse.
Ref<StringBuilder> StringBuilder::Clear()
{
    m_length = 0;
    return this;
}

Ref<String> StringBuilder::ToString() { return String::FromUtf16(m_chars->Data(), m_length); }
Ref<String> StringBuilder::ToString(int32_t startIndex, int32_t length)
{
    // The same range rule as in Remove: the range may be empty and may start at the very end, so
    // (0, 0) is valid on an empty builder.
    if (startIndex < 0 || length < 0 || static_cast<int64_t>(startIndex) + length > m_length)
        ThrowArgumentOutOfRange(length < 0 ? "length" : "startIndex");
    return String::FromUtf16(m_chars->Data() + startIndex, length);
}
} // namespace Text

// Convert ------------------------------------------------------------------------------------------------

uint32_t Convert::ToUInt32(Ref<Object> value)
{
    // Null converts to 0 and is not an error. This test also has to come before klass is read from
    // the object.
    if (!value)
        return 0;
    const Class* klass = value->klass;
    // A boxed enum is read as its underlying integer type, which elementClass supplies; the switch
    // below only knows the primitive codes.
    if (klass->IsEnum())
        klass = klass->elementClass;
    const void* payload = UnboxAddress(value.Get());
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    bool isSigned = true;
    // A reference type is mapped to code 0 so that it ends in the default case. Strings therefore
    // raise an invalid cast, as do boxed value types without a case here. The message names
    // value->klass, which for an enum is the enum itself and not its underlying type.
    switch (klass->IsValueType() ? klass->typeCode : 0)
    {
    case kTypeBoolean: return *static_cast<const bool*>(payload) ? 1u : 0u;
    case kTypeChar: return *static_cast<const char16_t*>(payload);
    case kTypeI1: signedValue = *static_cast<const int8_t*>(payload); break;
    case kTypeI2: signedValue = *static_cast<const int16_t*>(payload); break;
    case kTypeI4: signedValue = *static_cast<const int32_t*>(payload); break;
    case kTypeI8: signedValue = *static_cast<const int64_t*>(payload); break;
    case kTypeU1: unsignedValue = *static_cast<const uint8_t*>(payload); isSigned = false; break;
    case kTypeU2: unsignedValue = *static_cast<const uint16_t*>(payload); isSigned = false; break;
    case kTypeU4: unsignedValue = *static_cast<const uint32_t*>(payload); isSigned = false; break;
    case kTypeU8: unsignedValue = *static_cast<const uint64_t*>(payload); isSigned = false; break;
    default: ThrowInvalidCast(value->klass, ClassOf<uint32_t>::Get());
    }
    // Signed and unsigned sources are kept in separate variables so that each is compared in its
    // own type. An int64_t of -1 or 4294967296 is refused and 4294967295 passes; a large uint64_t
    // forced into the signed variable could have turned negative.
    if (isSigned ? (signedValue < 0 || signedValue > static_cast<int64_t>(UINT32_MAX)) : unsignedValue > UINT32_MAX)
        Throw<OverflowException>("Value was either too large or too small for a UInt32.");
    return isSigned ? static_cast<uint32_t>(signedValue) : static_cast<uint32_t>(unsignedValue);
}
MR_DESCRIBE(Convert, "mscorlib.dll", "System")
{
    // Abstract together with sealed is how metadata expresses a static class: it can be neither
    // created nor derived from. Math below is marked in the same way.
    b.Attributes(kTypeAttrAbstract | kTypeAttrSealed);
    MR_METHOD(ToUInt32);
}

// Math ---------------------------------------------------------------------------------------------------

MR_DESCRIBE(Math, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrAbstract | kTypeAttrSealed);
    b.StaticField("PI", &PI, kFieldPublic | kFieldLiteral);
    b.StaticField("E", &E, kFieldPublic | kFieldLiteral);
    MR_STATIC_OVERLOAD(Abs, int32_t(int32_t));
    MR_STATIC_OVERLOAD(Abs, int64_t(int64_t));
    MR_STATIC_OVERLOAD(Abs, float(float));
    MR_STATIC_OVERLOAD(Abs, double(double));
    MR_STATIC_OVERLOAD(Min, int32_t(int32_t, int32_t));
    MR_STATIC_OVERLOAD(Min, int64_t(int64_t, int64_t));
    MR_STATIC_OVERLOAD(Min, float(float, float));
    MR_STATIC_OVERLOAD(Min, double(double, double));
    MR_STATIC_OVERLOAD(Max, int32_t(int32_t, int32_t));
    MR_STATIC_OVERLOAD(Max, int64_t(int64_t, int64_t));
    MR_STATIC_OVERLOAD(Max, float(float, float));
    MR_STATIC_OVERLOAD(Max, double(double, double));
    MR_STATIC_OVERLOAD(Sign, int32_t(int32_t));
    MR_STATIC_OVERLOAD(Sign, int32_t(float));
    MR_STATIC_OVERLOAD(Sign, int32_t(double));
    MR_STATIC_OVERLOAD(Clamp, int32_t(int32_t, int32_t, int32_t));
    MR_STATIC_OVERLOAD(Clamp, double(double, double, double));
    MR_METHOD(Sqrt);
    MR_METHOD(Pow);
    MR_METHOD(Exp);
    MR_STATIC_OVERLOAD(Log, double(double));
    MR_STATIC_OVERLOAD(Log, double(double, double));
    MR_METHOD(Log10);
    MR_METHOD(Sin);
    MR_METHOD(Cos);
    MR_METHOD(Tan);
    MR_METHOD(Asin);
    MR_METHOD(Acos);
    MR_METHOD(Atan);
    MR_METHOD(Atan2);
    MR_METHOD(Sinh);
    MR_METHOD(Cosh);
    MR_METHOD(Tanh);
    MR_METHOD(Floor);
    MR_METHOD(Ceiling);
    MR_METHOD(Truncate);
    MR_STATIC_OVERLOAD(Round, double(double));
    MR_STATIC_OVERLOAD(Round, double(double, int32_t));
    MR_STATIC_OVERLOAD(Round, double(double, MidpointRounding));
    MR_STATIC_OVERLOAD(Round, double(double, int32_t, MidpointRounding));
    MR_METHOD(IEEERemainder);
    MR_METHOD(BigMul);
    MR_METHOD(DivRem);
}

int32_t Math::Abs(int32_t value)
{
    // INT32_MIN has no positive counterpart, as 2147483648 does not fit, and negating it would be
    // undefined in C++. The 64-bit overload has the same limit at INT64_MIN.
    if (value == INT32_MIN)
        Throw<OverflowException>("Negating the minimum value of a twos complement number is invalid.");
    return value < 0 ? -value : value;
}
int64_t Math::Abs(int64_t value)
{
    if (value == INT64_MIN)
        Throw<OverflowException>("Negating the minimum value of a twos complement number is invalid.");
    return value < 0 ? -value : value;
}
float Math::Abs(float value) { return std::fabs(value); }
double Math::Abs(double value) { return std::fabs(value); }
// Comparisons with NaN are false, so without the test Min(NaN, 1) would return 1. Adding the
// operands instead returns NaN if either one is NaN. The other floating-point overloads of Min and
// Max follow the same rule.
float Math::Min(float a, float b) { return std::isnan(a) || std::isnan(b) ? a + b : (a < b ? a : b); }
float Math::Max(float a, float b) { return std::isnan(a) || std::isnan(b) ? a + b : (a > b ? a : b); }
double Math::Min(double a, double b) { return std::isnan(a) || std::isnan(b) ? a + b : (a < b ? a : b); }
double Math::Max(double a, double b) { return std::isnan(a) || std::isnan(b) ? a + b : (a > b ? a : b); }
int32_t Math::Sign(float value) { return Sign(static_cast<double>(value)); }
int32_t Math::Sign(double value)
{
    // NaN would fail both comparisons below and come out as 0, the answer for zero, so it is
    // refused first.
    if (std::isnan(value))
        Throw<ArithmeticException>("Function does not accept floating point Not-a-Number values.");
    return (value > 0) - (value < 0);
}
int32_t Math::Clamp(int32_t value, int32_t min, int32_t max)
{
    if (min > max)
        ThrowArgument("'min' cannot be greater than max.");
    return value < min ? min : (value > max ? max : value);
}
double Math::Clamp(double value, double min, double max)
{
    if (min > max)
        ThrowArgument("'min' cannot be greater than max.");
    // A NaN value fails both comparisons and is returned as it is, so the result lies between min
    // and max only for real numbers.
    return value < min ? min : (value > max ? max : value);
}
double Math::Sqrt(double d) { return std::sqrt(d); }
double Math::Pow(double x, double y) { return std::pow(x, y); }
double Math::Exp(double d) { return std::exp(d); }
double Math::Log(double d) { return std::log(d); }
double Math::Log(double a, double newBase)
{
    if (std::isnan(a) || std::isnan(newBase))
        return NAN;
    // Base 1 would divide by log(1), which is 0. Bases 0 and infinity have infinite logarithms,
    // which would turn any ordinary quotient into a misleading 0, so they give NaN. The exception
    // is a == 1, whose logarithm is 0 in those bases too.
    if (newBase == 1 || (a != 1 && (newBase == 0 || std::isinf(newBase))))
        return NAN;
    return std::log(a) / std::log(newBase);
}
double Math::Log10(double d) { return std::log10(d); }
double Math::Sin(double a) { return std::sin(a); }
double Math::Cos(double a) { return std::cos(a); }
double Math::Tan(double a) { return std::tan(a); }
double Math::Asin(double d) { return std::asin(d); }
double Math::Acos(double d) { return std::acos(d); }
double Math::Atan(double d) { return std::atan(d); }
double Math::Atan2(double y, double x) { return std::atan2(y, x); }
double Math::Sinh(double value) { return std::sinh(value); }
double Math::Cosh(double value) { return std::cosh(value); }
double Math::Tanh(double value) { return std::tanh(value); }
double Math::Floor(double d) { return std::floor(d); }
double Math::Ceiling(double a) { return std::ceil(a); }
double Math::Truncate(double d) { return std::trunc(d); }
double Math::Round(double a) { return std::nearbyint(a); } // the default rounding mode is to even
double Math::Round(double value, int32_t digits) { return Round(value, digits, MidpointRounding::ToEven); }
double Math::Round(double value, MidpointRounding mode) { return Round(value, 0, mode); }
// Scales the wanted digits in front of the point, rounds to a whole number and scales back.
// Rounding 1.25 to one digit gives 12.5, which becomes 12 and then 1.2 with ToEven, or 13 and then
// 1.3 with AwayFromZero. The limit of 15 digits keeps the scaling within what a double can
// resolve.
double Math::Round(double value, int32_t digits, MidpointRounding mode)
{
    if (digits < 0 || digits > 15)
        ThrowArgumentOutOfRange("digits");
    if (mode != MidpointRounding::ToEven && mode != MidpointRounding::AwayFromZero)
        ThrowArgument("The value is not a valid MidpointRounding.");
    // Doubles from 2^53, about 9.007e15, upwards have no fraction left, so large values are
    // returned untouched, and scaling could only harm them. NaN and the infinities leave here too.
    if (std::fabs(value) >= 1e16 || !std::isfinite(value))
        return value;
    double power = std::pow(10.0, digits);
    double scaled = value * power;
    double rounded = mode == MidpointRounding::ToEven ? std::nearbyint(scaled) : std::round(scaled);
    return digits == 0 ? rounded : rounded / power;
}
// The quotient is rounded to the nearest integer and not cut off, so the result can be negative
// for positive input: for 5 and 3 the quotient is 2 and the remainder -1, where % gives 2.
double Math::IEEERemainder(double x, double y) { return std::remainder(x, y); }
// Quotient and remainder follow C++ truncation towards zero: -7 by 2 gives -3 and a remainder of
// -1. When an exception is thrown, result has not been written.
int32_t Math::DivRem(int32_t a, int32_t b, int32_t& result)
{
    if (b == 0)
        Throw<DivideByZeroException>();
    // The true quotient, 2147483648, does not fit in an int32_t, and the division itself is
    // undefined in C++ and traps on some processors. The test has to come before both the % and
    // the /.
    if (a == INT32_MIN && b == -1)
        Throw<OverflowException>();
    result = a % b;
    return a / b;
}

// Random -------------------------------------------------------------------------------------------------

void GC::SuppressFinalize(Ref<Object> obj)
{
    if (!obj)
        ThrowArgumentNull("obj");
    HeapSuppressFinalizer(obj.Get());
}
MR_DESCRIBE(GC, "mscorlib.dll", "System") { MR_METHOD(SuppressFinalize); }

// Goes through set_Target, which frees any handle it finds, so m_Handle must already be 0 when a
// new object gets here.
void WeakReference::ctor(Ref<Object> target) { set_Target(target); }

// The handle belongs to this object, and nothing else here gives it back when the object goes
// away.
WeakReference::~WeakReference()
{
    if (m_Handle != 0)
        FreeHandle(m_Handle);
}

Ref<Object> WeakReference::get_Target() { return m_Handle != 0 ? GetHandleTarget(m_Handle) : nullptr; }

// Keeps at most one handle per object: the old one is freed before the new one is stored. A null
// target is stored as handle 0, which get_Target and the destructor both read as having nothing to
// look up or free.
void WeakReference::set_Target(Ref<Object> target)
{
    if (m_Handle != 0)
        FreeHandle(m_Handle);
    m_Handle = target ? NewWeakHandle(target.Get()) : 0;
}

MR_DESCRIBE(WeakReference, "mscorlib.dll", "System")
{
    MR_FIELD(m_Handle, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<Object>);
    MR_METHOD(get_Target);
    MR_METHOD(set_Target);
    MR_METHOD(get_IsAlive);
}

MR_DESCRIBE(Random, "mscorlib.dll", "System")
{
    b.Attributes(kTypeAttrSerializable);
    MR_CTOR();
    MR_CTOR_OVERLOAD(int32_t);
    MR_OVERLOAD(Next, int32_t());
    MR_OVERLOAD(Next, int32_t(int32_t));
    MR_OVERLOAD(Next, int32_t(int32_t, int32_t));
    MR_METHOD(NextDouble);
    MR_METHOD(NextBytes);
}

// Upper bound of the generator, itself excluded: samples are meant to run from 0 to INT32_MAX - 1,
// and Sample divides by this value to stay below 1.
static constexpr int32_t kRandomBig = INT32_MAX;
static constexpr int32_t kRandomSeed = 161803398;

void Random::ctor()
{
    // The platform seeds from the tick count; two generators made in one tick would repeat each other.
    static std::atomic<uint32_t> s_Made{0};
    uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Each generator adds a further step of the shared counter to the reduced clock count. The
    // step is odd, so the counter takes every 32-bit value before it repeats, and generators made
    // at the same clock reading start from different seeds. The sum is unsigned, so it may wrap
    // without harm.
    ctor(static_cast<int32_t>(static_cast<uint32_t>(now / 1000000) + s_Made.fetch_add(0x9E3779B9u)));
}

void Random::ctor(int32_t seed)
{
    Object::ctor();
    // Only the size of the seed counts, so 5 and -5 start the same sequence. INT32_MIN cannot be
    // negated and is treated as INT32_MAX. With the result never negative, the subtraction from
    // kRandomSeed cannot overflow.
    int32_t subtraction = seed == INT32_MIN ? INT32_MAX : (seed < 0 ? -seed : seed);
    int32_t mj = kRandomSeed - subtraction;
    SeedArray[55] = mj;
    int32_t mk = 1;
    for (int32_t i = 1; i < 55; ++i)
    {
        // 21 and 55 share no factor, so i from 1 to 54 reaches each slot from 1 to 54 exactly
        // once, in the order 21, 42, 8 and so on. Slot 55 was filled above and slot 0 stays
        // unused.
        int32_t ii = (21 * i) % 55;
        SeedArray[ii] = mk;
        mk = static_cast<int32_t>(static_cast<uint32_t>(mj) - static_cast<uint32_t>(mk)); // wraps, as the original does
        if (mk < 0)
            mk += kRandomBig;
        mj = SeedArray[ii];
    }
    // Four passes mix the table in place. The partner index stays within 1 to 55: i = 1 reads slot
    // 32, i = 24 reads slot 55 and i = 25 reads slot 1. Later steps read values already changed in
    // the same pass, so the order of the loop is part of the sequence that a seed produces.
    for (int32_t k = 1; k < 5; ++k)
        for (int32_t i = 1; i < 56; ++i)
        {
            SeedArray[i] = static_cast<int32_t>(static_cast<uint32_t>(SeedArray[i]) - static_cast<uint32_t>(SeedArray[1 + (i + 30) % 55]));
            if (SeedArray[i] < 0)
                SeedArray[i] += kRandomBig;
        }
    // Both positions are advanced before they are used, so the first sample combines slots 1 and
    // 22. Their distance round the table has to stay the same, because the sequence depends on it.
    inext = 0;
    inextp = 21;
}

// Subtracts one slot from another and writes the result back, so every draw changes the state for
// later ones. Next, NextDouble and NextBytes all draw from this one sequence. The positions go
// from 55 back to 1, past the unused slot 0.
int32_t Random::InternalSample()
{
    int32_t a = inext + 1 >= 56 ? 1 : inext + 1;
    int32_t b = inextp + 1 >= 56 ? 1 : inextp + 1;
    int32_t value = static_cast<int32_t>(static_cast<uint32_t>(SeedArray[a]) - static_cast<uint32_t>(SeedArray[b]));
    // For slots that are not negative, these two corrections bring the difference into 0 to
    // INT32_MAX - 1. Without the first, a result of exactly INT32_MAX would make Sample return 1
    // and Next(maxValue) return its excluded bound.
    if (value == kRandomBig)
        --value;
    if (value < 0)
        value += kRandomBig;
    SeedArray[a] = value;
    inext = a;
    inextp = b;
    return value;
}

double Random::Sample() { return InternalSample() * (1.0 / kRandomBig); }
int32_t Random::Next() { return InternalSample(); }
int32_t Random::Next(int32_t maxValue)
{
    if (maxValue < 0)
        ThrowArgumentOutOfRange("maxValue");
    // Sample is below 1 and the cast drops the fraction, so Next(10) yields 0 to 9. Next(0) yields
    // 0.
    return static_cast<int32_t>(Sample() * maxValue);
}
int32_t Random::Next(int32_t minValue, int32_t maxValue)
{
    if (minValue > maxValue)
        ThrowArgumentOutOfRange("minValue");
    // The width is taken in 64 bits because it can exceed int32_t: from INT32_MIN to INT32_MAX it
    // is 4294967295. Equal bounds give a width of 0 and so return minValue; bounds 5 and 8 give a
    // width of 3 and results 5 to 7.
    int64_t range = static_cast<int64_t>(maxValue) - minValue;
    if (range <= INT32_MAX)
        return static_cast<int32_t>(Sample() * static_cast<double>(range)) + minValue;
    // Ranges wider than 31 bits take two samples.
    int32_t result = InternalSample();
    // The second sample only chooses the sign, which nearly doubles the number of distinct
    // results. This path moves the generator on by two draws, the narrow one by a single draw.
    if (InternalSample() % 2 == 0)
        result = -result;
    // Adding INT32_MAX - 1 moves the signed sample to 0 up to 2 * INT32_MAX - 2, and the divisor
    // is one more than that top, so d stays below 1. The last sum is made in 64 bits, as d times
    // the range alone may not fit in an int32_t.
    double d = (static_cast<double>(result) + (INT32_MAX - 1)) / (2.0 * static_cast<uint32_t>(INT32_MAX) - 1);
    return static_cast<int32_t>(static_cast<int64_t>(d * static_cast<double>(range)) + minValue);
}
double Random::NextDouble() { return Sample(); }
void Random::NextBytes(Ref<Array<uint8_t>> buffer)
{
    if (!buffer)
        ThrowArgumentNull("buffer");
    // Uses one draw for each byte, so filling n bytes moves the sequence on by n.
    for (int32_t i = 0; i < buffer->get_Length(); ++i)
        buffer->Data()[i] = static_cast<uint8_t>(InternalSample() % 256);
}

// Decimal -----------------------------------------------------------------------------------------------

namespace
{
// A decimal's magnitude has 96 bits. The 128-bit type leaves room to build it, scale it and test
// it for overflow before it is cut into three words.
typedef unsigned __int128 DecimalMagnitude;
constexpr int32_t kDecimalMaxScale = 28;
// Top bit of the flags word; the scale sits in bits 16 to 23 of the same word.
constexpr uint32_t kDecimalSign = 0x80000000u;
constexpr DecimalMagnitude kDecimalMaxMagnitude = (DecimalMagnitude(1) << 96) - 1;

// Returns 1 for an exponent of zero or less. 10^38 is the largest power that fits in 128 bits;
// beyond it the product wraps, so a caller with a magnitude other than zero must stay within that.
DecimalMagnitude PowerOfTen(int32_t exponent)
{
    DecimalMagnitude p = 1;
    while (exponent-- > 0)
        p *= 10;
    return p;
}

[[noreturn]] void ThrowDecimalOverflow() { Throw<OverflowException>("Value was either too large or too small for a Decimal."); }

// An invariant real text as the formatter writes it: [-]digits[.digits][E(+|-)digits].
System::Decimal DecimalFromRealText(const std::string& text)
{
    // Reads all digits as one integer and counts the position of the point in exponent, so no step
    // uses binary fractions. "-1.25E-2" gives magnitude 125 and exponent -2 from the digits, then
    // -4 with the written exponent, and ends as 125 with scale 4, which is -0.0125.
    size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative)
        ++at;
    DecimalMagnitude magnitude = 0;
    int32_t exponent = 0, digits = 0;
    bool point = false;
    for (; at < text.size(); ++at)
    {
        const char c = text[at];
        if (c == '.')
            point = true;
        else if (c >= '0' && c <= '9')
        {
            // A float's text has at most 9 digits: far below the magnitude's room.
            if (digits < 36)
            {
                magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
                // Leading zeros do not use up the digit allowance, but those after the point still
                // lower the exponent: "0.001" ends as magnitude 1 and exponent -3. Past 36 digits,
                // further digits are dropped; those before the point raise the exponent instead,
                // so the size of the number is kept.
                if (magnitude != 0)
                    ++digits;
                if (point)
                    --exponent;
            }
            else if (!point)
                ++exponent;
        }
        else
            break;
    }
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e'))
        exponent += static_cast<int32_t>(strtol(text.c_str() + at + 1, nullptr, 10));

    int32_t scale = 0;
    if (exponent > 0)
    {
        // The limit is divided instead of the magnitude multiplied, so the test itself cannot
        // wrap. The test for 28 comes first: any magnitude other than zero times 10^29 is already
        // beyond 96 bits, and PowerOfTen is then not called with a large exponent.
        if (magnitude != 0 && (exponent > 28 || magnitude > kDecimalMaxMagnitude / PowerOfTen(exponent)))
            ThrowDecimalOverflow();
        // Scale cannot be negative, so a positive exponent is multiplied into the magnitude:
        // "1.5E+3" is 15 with exponent 2 and becomes 1500 with scale 0.
        magnitude *= PowerOfTen(exponent);
    }
    else if (-exponent <= kDecimalMaxScale)
        scale = -exponent;
    else
    {
        // More than 28 decimals cannot be stored, so the excess digits are rounded off, halves
        // upwards in magnitude. "1.5E-28" is 15 with exponent -29: one digit is dropped, the rest
        // is 5, and the result is 2 with scale 28.
        const int32_t dropped = -exponent - kDecimalMaxScale;
        // Beyond 38 the divisor would not fit in 128 bits. The magnitude has at most 36 digits, so
        // it would round to zero in any case.
        if (dropped > 38)
            magnitude = 0;
        else
        {
            const DecimalMagnitude divisor = PowerOfTen(dropped);
            const DecimalMagnitude rest = magnitude % divisor;
            magnitude = magnitude / divisor + (rest * 2 >= divisor ? 1 : 0);
        }
        scale = kDecimalMaxScale;
    }
    if (magnitude > kDecimalMaxMagnitude)
        ThrowDecimalOverflow();
    System::Decimal d{};
    // A zero result loses its minus sign, so there is only a positive zero from this conversion.
    // For -0.0125 the word is 0x80040000: the sign bit and scale 4, with 125 in lo.
    d.flags = static_cast<int32_t>(static_cast<uint32_t>(scale) << 16 | (negative && magnitude != 0 ? kDecimalSign : 0u));
    d.lo = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    d.mid = static_cast<int32_t>(static_cast<uint32_t>(magnitude >> 32));
    d.hi = static_cast<int32_t>(static_cast<uint32_t>(magnitude >> 64));
    return d;
}
} // namespace

// The conversion goes by way of decimal text, so the result has the seven digits a float is shown
// with and not the long tail of its binary value. NaN, the infinities and values beyond the range
// are refused before any text is made.
Decimal Decimal::op_Explicit(float value)
{
    // 2^96 itself is still in range: its 7-digit text rounds below the largest magnitude.
    if (std::isnan(value) || std::isinf(value) || std::fabs(static_cast<double>(value)) > 79228162514264337593543950336.0)
        ThrowDecimalOverflow();
    return DecimalFromRealText(FormatFloatInvariant(value, 7));
}

double Decimal::ToDouble(Decimal d)
{
    // The words are stored signed, so each goes through uint32_t first; otherwise a low word with
    // its top bit set would be sign-extended and spoil the upper half. The high word is then
    // weighted with 2^64 as a double, since the three words do not fit in 64 bits.
    const uint64_t low = static_cast<uint64_t>(static_cast<uint32_t>(d.mid)) << 32 | static_cast<uint32_t>(d.lo);
    double value = static_cast<double>(low) + static_cast<double>(static_cast<uint32_t>(d.hi)) * 18446744073709551616.0;
    const int32_t scale = (d.flags >> 16) & 0xFF;
    // Each power up to 10^22 is exact, so a magnitude below 2^53 divides to the nearest double.
    static const double kPowers[kDecimalMaxScale + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14,
        1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28};
    // The scale field can hold up to 255, so it is limited to the last entry of the table to keep
    // the index within bounds.
    value /= kPowers[std::min(scale, kDecimalMaxScale)];
    return (static_cast<uint32_t>(d.flags) & kDecimalSign) != 0 ? -value : value;
}

// TimeSpan and DateTime ----------------------------------------------------------------------------------

TimeSpan TimeSpan::Interval(double value, int64_t scale)
{
    // NaN would pass both range tests below, as comparisons with it are false, and then reach a
    // cast to an integer that is undefined.
    if (std::isnan(value))
        ThrowArgument("TimeSpan does not accept floating point Not-a-Number values.");
    // Intervals are rounded to whole milliseconds, halves away from zero. The half is added with
    // the sign of the value and the cast then cuts the fraction: 1.5 ms becomes 2.0 and so 2 ms,
    // and -1.5 ms becomes -2 ms. The range is tested before the cast, while the value is still a
    // double.
    double milliseconds = value * (static_cast<double>(scale) / TicksPerMillisecond);
    milliseconds += milliseconds >= 0 ? 0.5 : -0.5;
    if (milliseconds > static_cast<double>(INT64_MAX / TicksPerMillisecond) || milliseconds < static_cast<double>(INT64_MIN / TicksPerMillisecond))
        Throw<OverflowException>("TimeSpan overflowed because the duration is too long.");
    return TimeSpan{static_cast<int64_t>(milliseconds) * TicksPerMillisecond};
}

TimeSpan TimeSpan::Add(TimeSpan ts) const
{
    int64_t result;
    // The builtin reports overflow in place of the undefined result of a plain signed addition;
    // Subtract uses its counterpart. Both leave the operands unchanged and return a new value.
    if (__builtin_add_overflow(_ticks, ts._ticks, &result))
        Throw<OverflowException>("TimeSpan overflowed because the duration is too long.");
    return TimeSpan{result};
}
TimeSpan TimeSpan::Subtract(TimeSpan ts) const
{
    int64_t result;
    if (__builtin_sub_overflow(_ticks, ts._ticks, &result))
        Throw<OverflowException>("TimeSpan overflowed because the duration is too long.");
    return TimeSpan{result};
}

Ref<String> TimeSpan::ToString() const
{
    // Builds [-][days.]hh:mm:ss[.fffffff], with days and fraction written only when they are not
    // zero. 25 hours give "1.01:00:00" and one and a half seconds give "00:00:01.5000000".
    char buffer[64];
    int n = 0;
    // The magnitude is formed in unsigned arithmetic, so that the smallest int64_t, which has no
    // positive counterpart, is handled as well.
    uint64_t t = _ticks < 0 ? 0 - static_cast<uint64_t>(_ticks) : static_cast<uint64_t>(_ticks);
    if (_ticks < 0)
        buffer[n++] = '-';
    uint64_t days = t / TicksPerDay;
    if (days)
        n += snprintf(buffer + n, sizeof(buffer) - n, "%" PRIu64 ".", days);
    n += snprintf(buffer + n, sizeof(buffer) - n, "%02d:%02d:%02d", static_cast<int>(t / TicksPerHour % 24),
        static_cast<int>(t / TicksPerMinute % 60), static_cast<int>(t / TicksPerSecond % 60));
    if (t % TicksPerSecond)
        snprintf(buffer + n, sizeof(buffer) - n, ".%07d", static_cast<int>(t % TicksPerSecond));
    return Str(buffer);
}

// Entry m - 1 holds the days before month m and entry 12 the whole year, so the difference of two
// neighbours is the length of a month. The leap table is one higher from entry 2 on.
static const int32_t kDaysToMonth365[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
static const int32_t kDaysToMonth366[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
// The order must match DayOfWeek, in which Sunday is 0, because its value is used as the index.
// FormatDate takes the first three letters as the short name, here and in the month table.
static const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
static const char* const kMonthNames[12] = {"January", "February", "March", "April", "May", "June", "July",
    "August", "September", "October", "November", "December"};

static void CheckTicks(int64_t ticks)
{
    if (ticks < 0 || ticks > DateTime::MaxTicks)
        ThrowArgumentOutOfRange("ticks");
}

// Packs both parts into one word: the ticks in the low 62 bits and the kind in the top two. The
// range check comes first because a negative or oversized count would run into the bits of the
// kind.
DateTime DateTime::FromTicks(int64_t ticks, DateTimeKind kind)
{
    CheckTicks(ticks);
    return DateTime{static_cast<uint64_t>(ticks) | (static_cast<uint64_t>(kind) << 62)};
}

bool DateTime::IsLeapYear(int32_t year)
{
    if (year < 1 || year > 9999)
        ThrowArgumentOutOfRange("year");
    // Gregorian rule: 2024 and 2000 are leap years, 2023 and 1900 are not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int32_t DateTime::DaysInMonth(int32_t year, int32_t month)
{
    if (month < 1 || month > 12)
        ThrowArgumentOutOfRange("month");
    const int32_t* days = IsLeapYear(year) ? kDaysToMonth366 : kDaysToMonth365;
    // February 2023 is 59 - 31 = 28 and February 2024 is 60 - 31 = 29. The month has been checked
    // by now, so both indexes lie within the 13 entries.
    return days[month] - days[month - 1];
}

DateTime DateTime::Create(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
    int32_t millisecond, DateTimeKind kind)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        ThrowArgumentOutOfRange(year < 1 || year > 9999 ? "year" : "month");
    // Year and month must have been checked before this line, because the length of the month
    // depends on both.
    if (day < 1 || day > DaysInMonth(year, month))
        ThrowArgumentOutOfRange("day");
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        ThrowArgumentOutOfRange("second");
    if (millisecond < 0 || millisecond > 999)
        ThrowArgumentOutOfRange("millisecond");
    int32_t y = year - 1;
    const int32_t* days = IsLeapYear(year) ? kDaysToMonth366 : kDaysToMonth365;
    // Counts the days since 1 January of year 1: whole years, their leap days, the months before
    // this one and the days before this one. For 1 March 2000, y is 1999: 729635 + 499 - 19 + 4 +
    // 60 + 0 = 730179. GetDate turns this number back into the date.
    int64_t n = static_cast<int64_t>(y) * 365 + y / 4 - y / 100 + y / 400 + days[month - 1] + day - 1;
    int64_t ticks = n * TimeSpan::TicksPerDay + hour * TimeSpan::TicksPerHour + minute * TimeSpan::TicksPerMinute +
        second * TimeSpan::TicksPerSecond + millisecond * TimeSpan::TicksPerMillisecond;
    return FromTicks(ticks, kind);
}

// The offset of the local zone from UTC at a UTC instant, in ticks.
static int64_t LocalOffsetTicks(int64_t utcTicks)
{
    // localtime_r expects seconds since 1970, so the tick origin is moved and the fraction of a
    // second dropped. It fills a structure of the caller's, which keeps threads apart. If it
    // fails, the offset is 0 and local time equals UTC. Zones east of Greenwich have positive
    // offsets.
    time_t t = static_cast<time_t>((utcTicks - DateTime::UnixEpochTicks) / TimeSpan::TicksPerSecond);
    struct tm local;
    if (!localtime_r(&t, &local))
        return 0;
    return static_cast<int64_t>(local.tm_gmtoff) * TimeSpan::TicksPerSecond;
}

// Keeps a time near either end of the calendar from throwing in FromTicks merely because a zone
// offset pushed it out of range; it stops at the end instead.
static int64_t ClampTicks(int64_t ticks) { return ticks < 0 ? 0 : (ticks > DateTime::MaxTicks ? DateTime::MaxTicks : ticks); }

// Loads the clock once and calls it. A clock value outside the calendar is brought to its nearest
// end.
DateTime DateTime::get_UtcNow() { return FromTicks(ClampTicks(s_WallClock.load()()), DateTimeKind::Utc); }
DateTime DateTime::get_Now() { return get_UtcNow().ToLocalTime(); }
DateTime DateTime::get_Today() { return get_Now().get_Date(); }

// A value of unspecified kind is taken as UTC here, while ToUniversalTime takes the same value as
// local. Only a value that is already local comes back unchanged, so converting twice does not add
// the offset twice.
DateTime DateTime::ToLocalTime() const
{
    if (get_Kind() == DateTimeKind::Local)
        return *this;
    return FromTicks(ClampTicks(get_Ticks() + LocalOffsetTicks(get_Ticks())), DateTimeKind::Local);
}

// LocalOffsetTicks wants a UTC instant, which is what is being looked for, so the offset is found
// in two steps. In a zone two hours ahead, 12:00 local first gives the guess 10:00, and the offset
// in force at 10:00 is then subtracted from the original time.
DateTime DateTime::ToUniversalTime() const
{
    if (get_Kind() == DateTimeKind::Utc)
        return *this;
    // The offset at the local time read as UTC is right except within an hour of a change.
    int64_t guess = get_Ticks() - LocalOffsetTicks(get_Ticks());
    return FromTicks(ClampTicks(get_Ticks() - LocalOffsetTicks(guess)), DateTimeKind::Utc);
}

void DateTime::GetDate(int32_t& year, int32_t& month, int32_t& day) const
{
    // Splits the day number into cycles of 400, 100, 4 and 1 years, which have 146097, 36524, 1461
    // and 365 days. Day 730179 gives 4, 3, 24 and 3 with 60 days left, so the year is 1600 + 300 +
    // 96 + 3 + 1 = 2000, and day 60 of a leap year is 1 March.
    int32_t n = static_cast<int32_t>(get_Ticks() / TimeSpan::TicksPerDay);
    int32_t y400 = n / 146097;
    n -= y400 * 146097;
    int32_t y100 = n / 36524;
    // The last day of a 400-year cycle, such as 31 December 2000, divides to 4, though a cycle has
    // only centuries 0 to 3. It belongs to century 3. The test on y1 below does the same for the
    // last day of a leap year.
    if (y100 == 4)
        y100 = 3;
    n -= y100 * 36524;
    int32_t y4 = n / 1461;
    n -= y4 * 1461;
    int32_t y1 = n / 365;
    if (y1 == 4)
        y1 = 3;
    n -= y1 * 365;
    year = y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
    // The fourth year of a group is a leap year, except when it closes a century (y4 is 24) that
    // is not the last of its 400-year cycle. This is the rule of IsLeapYear, read from the parts
    // already found.
    bool leap = y1 == 3 && (y4 != 24 || y100 == 3);
    const int32_t* days = leap ? kDaysToMonth366 : kDaysToMonth365;
    int32_t m = 1;
    // Stops at entry 12 at the latest, because n is below the length of the year held there.
    while (n >= days[m])
        ++m;
    month = m;
    day = n - days[m - 1] + 1;
}

// Works out the whole date for one part, as do the month and day getters. Code that needs several
// parts does better to call GetDate once, as FormatDate and AddMonths do.
int32_t DateTime::get_Year() const
{
    int32_t y, m, d;
    GetDate(y, m, d);
    return y;
}
int32_t DateTime::get_Month() const
{
    int32_t y, m, d;
    GetDate(y, m, d);
    return m;
}
int32_t DateTime::get_Day() const
{
    int32_t y, m, d;
    GetDate(y, m, d);
    return d;
}
int32_t DateTime::get_DayOfYear() const
{
    int32_t y, m, d;
    GetDate(y, m, d);
    // Days before the month plus the day, so counting starts at 1: 1 March 2000 is 60 + 1 = 61.
    return (IsLeapYear(y) ? kDaysToMonth366 : kDaysToMonth365)[m - 1] + d;
}
// Day 0, 1 January of year 1, is a Monday, hence the added 1. For 1 March 2000, 730180 % 7 is 3, a
// Wednesday.
DayOfWeek DateTime::get_DayOfWeek() const { return static_cast<DayOfWeek>((get_Ticks() / TimeSpan::TicksPerDay + 1) % 7); }
int32_t DateTime::get_Hour() const { return static_cast<int32_t>(get_Ticks() / TimeSpan::TicksPerHour % 24); }
int32_t DateTime::get_Minute() const { return static_cast<int32_t>(get_Ticks() / TimeSpan::TicksPerMinute % 60); }
int32_t DateTime::get_Second() const { return static_cast<int32_t>(get_Ticks() / TimeSpan::TicksPerSecond % 60); }
int32_t DateTime::get_Millisecond() const { return static_cast<int32_t>(get_Ticks() / TimeSpan::TicksPerMillisecond % 1000); }
// Cuts the ticks to midnight and passes the kind on, so the date of a local time remains local.
DateTime DateTime::get_Date() const { return FromTicks(get_Ticks() - get_Ticks() % TimeSpan::TicksPerDay, get_Kind()); }
TimeSpan DateTime::get_TimeOfDay() const { return TimeSpan{get_Ticks() % TimeSpan::TicksPerDay}; }

DateTime DateTime::AddTicks(int64_t value) const
{
    int64_t ticks;
    // The first test catches a sum that does not fit in 64 bits, the others one that fits but
    // leaves the calendar. Testing here reports the caller's argument, where FromTicks would
    // complain about ticks.
    if (__builtin_add_overflow(get_Ticks(), value, &ticks) || ticks < 0 || ticks > MaxTicks)
        ThrowArgumentOutOfRange("value");
    return FromTicks(ticks, get_Kind());
}
static int64_t ScaledTicks(double value, int64_t scale)
{
    // Rounds to whole milliseconds as TimeSpan::Interval does, so adding 0.4 ms changes nothing
    // and adding 0.5 ms adds a full one.
    double ms = value * (static_cast<double>(scale) / TimeSpan::TicksPerMillisecond);
    ms += ms >= 0 ? 0.5 : -0.5;
    // Written as a negated "less than" so that NaN, which fails every comparison, is refused
    // together with values that are too large. The cast below needs a finite value within range.
    if (!(std::fabs(ms) < 315537897600000.0))
        ThrowArgumentOutOfRange("value");
    return static_cast<int64_t>(ms) * TimeSpan::TicksPerMillisecond;
}
DateTime DateTime::AddMilliseconds(double value) const { return AddTicks(ScaledTicks(value, TimeSpan::TicksPerMillisecond)); }
DateTime DateTime::AddSeconds(double value) const { return AddTicks(ScaledTicks(value, TimeSpan::TicksPerSecond)); }
DateTime DateTime::AddMinutes(double value) const { return AddTicks(ScaledTicks(value, TimeSpan::TicksPerMinute)); }
DateTime DateTime::AddHours(double value) const { return AddTicks(ScaledTicks(value, TimeSpan::TicksPerHour)); }
DateTime DateTime::AddDays(double value) const { return AddTicks(ScaledTicks(value, TimeSpan::TicksPerDay)); }

DateTime DateTime::AddMonths(int32_t months) const
{
    if (months < -120000 || months > 120000)
        ThrowArgumentOutOfRange("months");
    int32_t y, m, d;
    GetDate(y, m, d);
    int32_t i = m - 1 + months;
    // Month numbers count from zero in i, and a negative i must round down, not towards zero. From
    // January 2024 minus one month, i is -1: (-1 - 11) / 12 is -1, giving 2023, and the next line
    // gives month 12, December.
    y += i >= 0 ? i / 12 : (i - 11) / 12;
    m = (i % 12 + 12) % 12 + 1;
    if (y < 1 || y > 9999)
        ThrowArgumentOutOfRange("months");
    int32_t last = DaysInMonth(y, m);
    // A day that the target month lacks becomes its last day, so 31 January 2023 plus one month is
    // 28 February. Create gets the date alone, so the time of day and the kind have to be added
    // back below.
    DateTime date = Create(y, m, d > last ? last : d);
    return FromTicks(date.get_Ticks() + get_Ticks() % TimeSpan::TicksPerDay, get_Kind());
}
DateTime DateTime::AddYears(int32_t years) const
{
    // The limit of 10000 years matches the 120000 months that AddMonths accepts, so the product
    // cannot overflow. 29 February 2024 plus one year becomes 28 February 2025 through the rule
    // there.
    if (years < -10000 || years > 10000)
        ThrowArgumentOutOfRange("years");
    return AddMonths(years * 12);
}

// Compares ticks only. The kind is ignored, so a local and a UTC value with the same clock reading
// count as equal.
int32_t DateTime::Compare(DateTime a, DateTime b)
{
    return a.get_Ticks() < b.get_Ticks() ? -1 : (a.get_Ticks() > b.get_Ticks() ? 1 : 0);
}

static void AppendUtf8(std::string& out, std::u16string_view units)
{
    std::string part;
    Utf16ToUtf8(units.data(), static_cast<int32_t>(units.size()), part);
    out += part;
}

// The digit count is a minimum: 7 with two digits becomes "07", while a longer number is written
// in full.
static void AppendNumber(std::string& out, int64_t value, int digits)
{
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%0*" PRId64, digits, value);
    out += buffer;
}

// Walks the pattern in runs of one repeated letter. n starts as the length of the run and decides
// the form, such as M, MM, MMM or MMMM. At the end of each turn n says how many units were used,
// so cases that use a different number must set it themselves. Names are always the English ones
// of the tables above.
static std::string FormatDate(const DateTime& dt, std::u16string_view f)
{
    int32_t year, month, day;
    dt.GetDate(year, month, day);
    std::string out;
    for (size_t i = 0; i < f.size();)
    {
        char16_t c = f[i];
        size_t n = 1;
        while (i + n < f.size() && f[i + n] == c)
            ++n;
        switch (c)
        {
        case u'y':
            // One or two letters give the year within the century, more give the full year padded
            // to that width: 2005 is "5" for y, "05" for yy and "2005" for yyyy.
            AppendNumber(out, n <= 2 ? year % 100 : year, n == 1 ? 1 : static_cast<int>(n));
            break;
        case u'M':
            if (n >= 4)
                out += kMonthNames[month - 1];
            else if (n == 3)
                out.append(kMonthNames[month - 1], 3);
            else
                AppendNumber(out, month, static_cast<int>(n));
            break;
        case u'd':
            if (n >= 4)
                out += kDayNames[static_cast<int>(dt.get_DayOfWeek())];
            else if (n == 3)
                out.append(kDayNames[static_cast<int>(dt.get_DayOfWeek())], 3);
            else
                AppendNumber(out, day, static_cast<int>(n));
            break;
        case u'H': AppendNumber(out, dt.get_Hour(), n >= 2 ? 2 : 1); break;
        // Hours 0 and 12 both leave the remainder 0 and are written as 12; hour 13 becomes 1.
        case u'h': AppendNumber(out, dt.get_Hour() % 12 == 0 ? 12 : dt.get_Hour() % 12, n >= 2 ? 2 : 1); break;
        case u'm': AppendNumber(out, dt.get_Minute(), n >= 2 ? 2 : 1); break;
        case u's': AppendNumber(out, dt.get_Second(), n >= 2 ? 2 : 1); break;
        case u't': out += n == 1 ? (dt.get_Hour() < 12 ? "A" : "P") : (dt.get_Hour() < 12 ? "AM" : "PM"); break;
        case u'f':
        case u'F':
        {
            if (n > 7)
                Throw<FormatException>("Input string was not in a correct format.");
            // The fraction has seven digits, so one digit is cut for each letter below seven,
            // without rounding. A fraction of 0.1234567 s with fff gives 123. Padding to n keeps
            // leading zeros: 0.05 s with ff is 5 and is written "05".
            int64_t fraction = dt.get_Ticks() % TimeSpan::TicksPerSecond;
            for (size_t k = n; k < 7; ++k)
                fraction /= 10;
            std::string digits;
            AppendNumber(digits, fraction, static_cast<int>(n));
            if (c == u'F')
            {
                // Only F drops trailing zeros: half a second with FFF is "500" and becomes "5".
                while (!digits.empty() && digits.back() == '0')
                    digits.pop_back();
                if (digits.empty() && !out.empty() && out.back() == '.')
                    out.pop_back(); // ".FFF" disappears whole when there is no fraction
            }
            out += digits;
            break;
        }
        case u'K':
            if (dt.get_Kind() == DateTimeKind::Utc)
                out += 'Z';
            else if (dt.get_Kind() == DateTimeKind::Local)
            {
                // LocalOffsetTicks needs a UTC instant, so the local time is converted first. The
                // sign is written separately and the rest is made positive, so that -210 minutes
                // come out as "-03:30" and not with a sign in both parts. A value of unspecified
                // kind writes nothing.
                int64_t offset = LocalOffsetTicks(dt.ToUniversalTime().get_Ticks()) / TimeSpan::TicksPerMinute;
                out += offset < 0 ? '-' : '+';
                offset = offset < 0 ? -offset : offset;
                AppendNumber(out, offset / 60, 2);
                out += ':';
                AppendNumber(out, offset % 60, 2);
            }
            // Each K stands for itself, so only one is used even when several follow each other.
            n = 1;
            break;
        case u'\'':
        case u'"':
        {
            // Searches from just behind the opening quote and ignores the run length, so two
            // quotes side by side form an empty literal. For 'T' the end is two units on, and n
            // becomes 3 to pass over both quotes. Text between them is copied without being read
            // as a pattern.
            size_t end = f.find(c, i + 1);
            if (end == std::u16string_view::npos)
                Throw<FormatException>("Cannot find a matching quote character for the character '''.");
            AppendUtf8(out, f.substr(i + 1, end - i - 1));
            n = end - i + 1;
            break;
        }
        case u'\\':
            if (i + 1 < f.size())
                AppendUtf8(out, f.substr(i + 1, 1));
            // Passes over the backslash and the unit behind it. At the end of the pattern this
            // moves i past the size, which the loop condition handles.
            n = 2;
            break;
        case u'%':
            // The percent sign writes nothing and lets a custom pattern consist of one letter:
            // "%d" has two units, so ToString does not take it for the standard pattern d.
            n = 1;
            break;
        default:
            // Everything else, including '/' and ':', is copied as it stands, with no change for
            // culture.
            AppendUtf8(out, f.substr(i, n));
            break;
        }
        i += n;
    }
    return out;
}

// Maps a one-letter format to the full pattern that FormatDate reads, or to null if the letter is
// unknown. Quoted parts are literal text: the Z in u and the GMT in r are written as they are, and
// the time is not converted to UTC for them. The o pattern ends in K, so its text also tells the
// kind.
static const char16_t* StandardDatePattern(char16_t c)
{
    switch (c)
    {
    case u'd': return u"MM/dd/yyyy";
    case u'D': return u"dddd, dd MMMM yyyy";
    case u't': return u"HH:mm";
    case u'T': return u"HH:mm:ss";
    case u'f': return u"dddd, dd MMMM yyyy HH:mm";
    case u'F': return u"dddd, dd MMMM yyyy HH:mm:ss";
    case u'g': return u"MM/dd/yyyy HH:mm";
    case u'G': return u"MM/dd/yyyy HH:mm:ss";
    case u'm': case u'M': return u"MMMM dd";
    case u'y': case u'Y': return u"yyyy MMMM";
    case u's': return u"yyyy'-'MM'-'dd'T'HH':'mm':'ss";
    case u'u': return u"yyyy'-'MM'-'dd HH':'mm':'ss'Z'";
    case u'o': case u'O': return u"yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK";
    case u'r': case u'R': return u"ddd, dd MMM yyyy HH':'mm':'ss 'GMT'";
    default: return nullptr;
    }
}

Ref<String> DateTime::ToString() const { return Str(FormatDate(*this, u"MM/dd/yyyy HH:mm:ss")); }
Ref<String> DateTime::ToString(Ref<String> format) const
{
    // A null or empty format gives the default text, which equals pattern G. Exactly one unit
    // selects a standard pattern, and anything longer is a custom one, so an unknown single letter
    // is an error while unknown letters in longer formats are copied.
    std::u16string_view f = format ? format->View() : std::u16string_view();
    if (f.empty())
        return ToString();
    if (f.size() == 1)
    {
        const char16_t* pattern = StandardDatePattern(f[0]);
        if (!pattern)
            Throw<FormatException>("Input string was not in a correct format.");
        return Str(FormatDate(*this, pattern));
    }
    return Str(FormatDate(*this, f));
}

// Guid ---------------------------------------------------------------------------------------------------

Guid Guid::NewGuid()
{
    Guid g;
    unsigned char* p = reinterpret_cast<unsigned char*>(&g);
    // getrandom may deliver fewer bytes than asked for, so the loop goes on from where the last
    // call stopped until the whole value is filled.
    size_t got = 0;
    while (got < sizeof(g))
    {
        ssize_t n = getrandom(p + got, sizeof(g) - got, 0);
        if (n <= 0)
        {
            // No entropy source: fall back to the clock mixed through a 64-bit generator, still unique enough.
            uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ reinterpret_cast<uintptr_t>(&g);
            for (; got < sizeof(g); ++got)
            {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                // The top byte is taken because the high bits of such a generator vary far better
                // than its low ones. This loop begins at got, so bytes already delivered by
                // getrandom are kept.
                p[got] = static_cast<unsigned char>(x >> 56);
            }
            break;
        }
        got += static_cast<size_t>(n);
    }
    // Marks the value as a random (version 4) identifier: the third group of the text starts with
    // 4 and the fourth with 8, 9, a or b. This has to follow the filling, which would overwrite
    // the marks.
    g._c = static_cast<uint16_t>((g._c & 0x0FFF) | 0x4000);
    g._d = static_cast<uint8_t>((g._d & 0x3F) | 0x80);
    return g;
}

// Returns -1 for a unit that is no hexadecimal digit, so the caller can test for failure and use
// the value in one go.
static int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if ((c | 0x20) >= u'a' && (c | 0x20) <= u'f')
        return (c | 0x20) - u'a' + 10;
    return -1;
}

// Accepts 32 digits, or 36 units with dashes, the latter also within matching braces or
// parentheses, and ignores white space around them. Result is written only on success, so the
// overload taking a string clears it beforehand.
bool Guid::TryParse(std::u16string_view text, Guid& result)
{
    while (!text.empty() && CharIsWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && CharIsWhiteSpace(text.back()))
        text.remove_suffix(1);
    // The bracketed form is 36 units plus two. The brackets must be of the same sort, and text
    // with brackets but without dashes has another length and is refused below.
    if (text.size() == 38 && ((text.front() == u'{' && text.back() == u'}') || (text.front() == u'(' && text.back() == u')')))
        text = text.substr(1, 36);
    bool dashed = text.size() == 36;
    if (!dashed && text.size() != 32)
        return false;
    if (dashed && (text[8] != u'-' || text[13] != u'-' || text[18] != u'-' || text[23] != u'-'))
        return false;
    uint8_t bytes[16];
    int k = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (dashed && (i == 8 || i == 13 || i == 18 || i == 23))
            continue;
        // Takes two units for each byte; the extra ++i below passes over the second. The groups
        // have 8, 4, 4, 4 and 12 digits, all even, so a dash in its proper place never falls
        // inside a pair, and one anywhere else fails as a digit.
        int hi = HexValue(text[i]), lo = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            return false;
        bytes[k++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    if (k != 16)
        return false;
    Guid g;
    // The text has the most significant digits first, so the three wider fields are put together
    // by shifts and do not depend on the byte order of the machine. The last eight are single
    // bytes and are copied in order, which needs _d to _k to lie next to each other.
    g._a = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 | static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    g._b = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g._c = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    memcpy(&g._d, bytes + 8, 8);
    result = g;
    return true;
}

bool Guid::TryParse(Ref<String> input, Guid& result)
{
    // Cleared first, so after a false return the caller holds an empty identifier and not its old
    // value.
    result = Guid{};
    return input && TryParse(input->View(), result);
}

Guid Guid::Parse(Ref<String> input)
{
    if (!input)
        ThrowArgumentNull("input");
    Guid g{};
    if (!TryParse(input->View(), g))
        Throw<FormatException>("Unrecognized Guid format.");
    return g;
}

Ref<String> Guid::ToString() const { return ToString(nullptr); }
Ref<String> Guid::ToString(Ref<String> format) const
{
    char16_t f = u'D';
    if (format && format->get_Length() > 0)
    {
        if (format->get_Length() != 1)
            Throw<FormatException>("Format String can be only \"D\", \"d\", \"N\", \"n\", \"P\", \"p\", \"B\" or \"b\".");
        // Clearing bit 0x20 turns a lower-case letter into upper case, so "n" and "N" are the same
        // format. The test below then has only four letters to accept.
        f = static_cast<char16_t>(format->Chars()[0] & ~0x20);
    }
    if (f != u'D' && f != u'N' && f != u'B' && f != u'P')
        Throw<FormatException>("Format String can be only \"D\", \"d\", \"N\", \"n\", \"P\", \"p\", \"B\" or \"b\".");
    const char* pattern = f == u'N' ? "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x"
        : f == u'B'                 ? "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
        : f == u'P'                 ? "(%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x)"
                                    : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
    // The longest forms, with brackets, take 38 characters and a terminator, which fits in 48.
    char buffer[48];
    snprintf(buffer, sizeof(buffer), pattern, _a, _b, _c, _d, _e, _f, _g, _h, _i, _j, _k);
    return Str(buffer);
}

Ref<Array<uint8_t>> Guid::ToByteArray() const
{
    // The three wider fields are written least significant byte first, unlike in the text: an _a
    // of 0x00112233 gives 33 22 11 00. The bytes therefore cannot be compared with the text from
    // left to right. Shifts keep the order the same on every machine.
    Ref<Array<uint8_t>> a = NewArray<uint8_t>(16);
    uint8_t* p = a->Data();
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(_a >> (8 * i));
    p[4] = static_cast<uint8_t>(_b);
    p[5] = static_cast<uint8_t>(_b >> 8);
    p[6] = static_cast<uint8_t>(_c);
    p[7] = static_cast<uint8_t>(_c >> 8);
    memcpy(p + 8, &_d, 8);
    return a;
}

// Attributes and non-generic collections ----------------------------------------------------------------

namespace Runtime::CompilerServices
{
MR_DESCRIBE(FixedBufferAttribute, "mscorlib.dll", "System.Runtime.CompilerServices")
{
    b.Attributes(kTypeAttrSealed);
    MR_FIELD(elementType, kFieldPrivate);
    MR_FIELD(length, kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<Type>, int32_t);
    MR_METHOD(get_ElementType);
    MR_METHOD(get_Length);
}

void FixedBufferAttribute::ctor(Ref<Type> type, int32_t size)
{
    Attribute::ctor();
    elementType = type;
    length = size;
}
} // namespace Runtime::CompilerServices

namespace Collections
{
MR_DESCRIBE(ICollection, "mscorlib.dll", "System.Collections")
{
    MR_METHOD(get_Count);
}

MR_DESCRIBE(IList, "mscorlib.dll", "System.Collections")
{
    MR_METHOD(get_Item);
    MR_METHOD(set_Item);
    MR_METHOD(Add);
    MR_METHOD(Contains);
    MR_METHOD(Clear);
    MR_METHOD(IndexOf);
    MR_METHOD(Insert);
    MR_METHOD(Remove);
    MR_METHOD(RemoveAt);
}

MR_DESCRIBE(IDictionary, "mscorlib.dll", "System.Collections")
{
    MR_METHOD(get_Item);
    MR_METHOD(set_Item);
    MR_METHOD(Add);
    MR_METHOD(Contains);
    MR_METHOD(Clear);
    MR_METHOD(Remove);
}

MR_DESCRIBE(ArrayList, "mscorlib.dll", "System.Collections")
{
    b.Attributes(kTypeAttrSerializable);
    b.Implements<IList>();
    MR_FIELD(_list, kFieldPrivate);
    MR_CTOR();
    MR_CTOR_OVERLOAD(int32_t);
    MR_METHOD(get_Count);
    MR_METHOD(get_Item);
    MR_METHOD(set_Item);
    MR_METHOD(Add);
    MR_METHOD(Contains);
    MR_METHOD(Clear);
    MR_METHOD(IndexOf);
    MR_METHOD(Insert);
    MR_METHOD(Remove);
    MR_METHOD(RemoveAt);
    MR_METHOD(ToArray);
    MR_METHOD(GetEnumerator);
}

// The list does all the storage; the object itself holds only the reference to it, which every
// constructor has to set before another member is used.
void ArrayList::ctor()
{
    Object::ctor();
    _list = New<Generic::List<Object>>();
}
void ArrayList::ctor(int32_t capacity)
{
    Object::ctor();
    _list = New<Generic::List<Object>>(capacity);
}
int32_t ArrayList::Add(Ref<Object> value)
{
    _list->Add(value);
    // Returns the position of the new item, which is the last one: the first Add returns 0.
    return _list->get_Count() - 1;
}

MR_DESCRIBE(Hashtable, "mscorlib.dll", "System.Collections")
{
    b.Attributes(kTypeAttrSerializable);
    b.Implements<IDictionary>();
    MR_FIELD(_table, kFieldPrivate);
    MR_CTOR();
    MR_METHOD(get_Count);
    MR_METHOD(get_Item);
    MR_METHOD(set_Item);
    MR_METHOD(Add);
    MR_METHOD(Contains);
    MR_METHOD(ContainsKey);
    MR_METHOD(ContainsValue);
    MR_METHOD(Clear);
    MR_METHOD(Remove);
    MR_METHOD(get_Keys);
    MR_METHOD(get_Values);
    MR_METHOD(GetEnumerator);
}

void Hashtable::ctor()
{
    Object::ctor();
    _table = New<Generic::Dictionary<Object, Object>>();
}
// A missing key gives null and no exception, so it looks the same as a key stored with a null
// value; ContainsKey tells the two apart.
Ref<Object> Hashtable::get_Item(Ref<Object> key)
{
    Ref<Object> value;
    _table->TryGetValue(key, value);
    return value;
}
void Hashtable::Add(Ref<Object> key, Ref<Object> value)
{
    // Looks for a duplicate first in order to raise this message. A null key skips the lookup and
    // goes straight to the Add of the dictionary.
    if (key && _table->ContainsKey(key))
        ThrowArgument("Item has already been added.");
    _table->Add(key, value);
}
// Returns a new list filled from the present content, so later changes to the table do not show in
// it. Its size is known beforehand and passed as the capacity. get_Values works in the same way.
Ref<ArrayList> Hashtable::get_Keys()
{
    Ref<ArrayList> keys = New<ArrayList>(_table->get_Count());
    for (auto pair : *_table)
        keys->Add(pair.key);
    return keys;
}
Ref<ArrayList> Hashtable::get_Values()
{
    Ref<ArrayList> values = New<ArrayList>(_table->get_Count());
    for (auto pair : *_table)
        values->Add(pair.value);
    return values;
}
} // namespace Collections
} // namespace System

using System::DateTime;
using System::Guid;
using System::TimeSpan;

MR_DESCRIBE_VALUE_TYPE(System::MidpointRounding, "mscorlib.dll", "System")
{
    b.EnumValues({{"ToEven", 0}, {"AwayFromZero", 1}});
}

// These numbers are also what DateTime stores in the top two bits of its data word, so they must
// stay within 0 to 3.
MR_DESCRIBE_VALUE_TYPE(System::DateTimeKind, "mscorlib.dll", "System")
{
    b.EnumValues({{"Unspecified", 0}, {"Utc", 1}, {"Local", 2}});
}

// Sunday must remain 0: the calculation in get_DayOfWeek and the table of day names both count
// from it.
MR_DESCRIBE_VALUE_TYPE(System::DayOfWeek, "mscorlib.dll", "System")
{
    b.EnumValues({{"Sunday", 0}, {"Monday", 1}, {"Tuesday", 2}, {"Wednesday", 3}, {"Thursday", 4}, {"Friday", 5},
        {"Saturday", 6}});
}

MR_DESCRIBE_VALUE_TYPE(System::TimeSpan, "mscorlib.dll", "System")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(_ticks, mr::kFieldPrivate);
    MR_METHOD(get_Ticks);
    MR_METHOD(get_Days);
    MR_METHOD(get_Hours);
    MR_METHOD(get_Minutes);
    MR_METHOD(get_Seconds);
    MR_METHOD(get_Milliseconds);
    MR_METHOD(get_TotalDays);
    MR_METHOD(get_TotalHours);
    MR_METHOD(get_TotalMinutes);
    MR_METHOD(get_TotalSeconds);
    MR_METHOD(get_TotalMilliseconds);
    MR_METHOD(FromTicks);
    MR_METHOD(FromDays);
    MR_METHOD(FromHours);
    MR_METHOD(FromMinutes);
    MR_METHOD(FromSeconds);
    MR_METHOD(FromMilliseconds);
    MR_METHOD(Add);
    MR_METHOD(Subtract);
    MR_METHOD(ToString);
}

MR_DESCRIBE_VALUE_TYPE(System::DateTime, "mscorlib.dll", "System")
{
    b.Attributes(mr::kTypeAttrSerializable);
    // One field carries both the ticks and the kind, so code that reads it directly has to
    // separate the top two bits.
    MR_FIELD(_dateData, mr::kFieldPrivate);
    MR_METHOD(get_UtcNow);
    MR_METHOD(get_Now);
    MR_METHOD(get_Today);
    MR_METHOD(IsLeapYear);
    MR_METHOD(DaysInMonth);
    MR_METHOD(get_Ticks);
    MR_METHOD(get_Kind);
    MR_METHOD(get_Year);
    MR_METHOD(get_Month);
    MR_METHOD(get_Day);
    MR_METHOD(get_DayOfYear);
    MR_METHOD(get_DayOfWeek);
    MR_METHOD(get_Hour);
    MR_METHOD(get_Minute);
    MR_METHOD(get_Second);
    MR_METHOD(get_Millisecond);
    MR_METHOD(get_Date);
    MR_METHOD(get_TimeOfDay);
    MR_METHOD(AddTicks);
    MR_METHOD(Add);
    MR_METHOD(AddMilliseconds);
    MR_METHOD(AddSeconds);
    MR_METHOD(AddMinutes);
    MR_METHOD(AddHours);
    MR_METHOD(AddDays);
    MR_METHOD(AddMonths);
    MR_METHOD(AddYears);
    // The two forms differ in what they take and return: a date minus a date is a span, and a date
    // minus a span is a date.
    MR_OVERLOAD(Subtract, TimeSpan(DateTime) const);
    MR_OVERLOAD(Subtract, DateTime(TimeSpan) const);
    MR_METHOD(ToUniversalTime);
    MR_METHOD(ToLocalTime);
    MR_METHOD(Compare);
    MR_OVERLOAD(ToString, mr::Ref<System::String>() const);
    MR_OVERLOAD(ToString, mr::Ref<System::String>(mr::Ref<System::String>) const);
}

MR_DESCRIBE_VALUE_TYPE(System::Decimal, "mscorlib.dll", "System")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(flags, mr::kFieldPrivate);
    MR_FIELD(hi, mr::kFieldPrivate);
    MR_FIELD(lo, mr::kFieldPrivate);
    MR_FIELD(mid, mr::kFieldPrivate);
    // The two conversions share one name and go in opposite directions, so each is listed with its
    // full signature.
    MR_STATIC_OVERLOAD(op_Explicit, System::Decimal(float));
    MR_STATIC_OVERLOAD(op_Explicit, double(System::Decimal));
    MR_METHOD(ToDouble);
}

MR_DESCRIBE_VALUE_TYPE(System::Guid, "mscorlib.dll", "System")
{
    b.Attributes(mr::kTypeAttrSerializable);
    // The eleven fields make up 16 bytes: one of four, two of two and eight of one. NewGuid fills
    // them as one block of memory, so their order and size must not change.
    MR_FIELD(_a, mr::kFieldPrivate);
    MR_FIELD(_b, mr::kFieldPrivate);
    MR_FIELD(_c, mr::kFieldPrivate);
    MR_FIELD(_d, mr::kFieldPrivate);
    MR_FIELD(_e, mr::kFieldPrivate);
    MR_FIELD(_f, mr::kFieldPrivate);
    MR_FIELD(_g, mr::kFieldPrivate);
    MR_FIELD(_h, mr::kFieldPrivate);
    MR_FIELD(_i, mr::kFieldPrivate);
    MR_FIELD(_j, mr::kFieldPrivate);
    MR_FIELD(_k, mr::kFieldPrivate);
    MR_METHOD(NewGuid);
    MR_METHOD(get_Empty);
    MR_METHOD(Parse);
    MR_STATIC_OVERLOAD(TryParse, bool(mr::Ref<System::String>, Guid&));
    MR_OVERLOAD(ToString, mr::Ref<System::String>() const);
    MR_OVERLOAD(ToString, mr::Ref<System::String>(mr::Ref<System::String>) const);
    MR_METHOD(ToByteArray);
}
