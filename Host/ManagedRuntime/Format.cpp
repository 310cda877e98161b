// Numeric formatting of the invariant culture: standard formats (D, X, F, N, G, P, E, R) and the custom
// digit patterns ("0.00", "#,##0", "00").
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Host/ManagedRuntime/Exception.h"

namespace mr
{
namespace
{
// Holds as long as the integer type codes form one run from just above kTypeChar up to kTypeU8; a
// code placed inside that run would be formatted as an integer.
bool IsIntegerCode(uint8_t code) { return code >= kTypeChar && code <= kTypeU8 && code != kTypeChar; }

// Expects bare digits, without sign or decimal point. A comma follows a digit when the number of
// digits left is a nonzero multiple of three: in "1234567" six are left after the 1 and three
// after the 4, giving "1,234,567".
std::string GroupThousands(const std::string& digits)
{
    std::string out;
    size_t n = digits.size();
    for (size_t i = 0; i < n; ++i)
    {
        out += digits[i];
        size_t left = n - i - 1;
        if (left && left % 3 == 0)
            out += ',';
    }
    return out;
}

// Works on the absolute value and puts the sign back last, so grouping never sees a minus.
std::string FixedDigits(double value, int precision, bool group)
{
    char buffer[512];
    snprintf(buffer, sizeof(buffer), "%.*f", precision, std::fabs(value));
    std::string text = buffer;
    // printf takes its decimal separator from the C locale, so a comma is accepted here too and
    // the result is rebuilt with a dot.
    size_t dot = text.find_first_of(".,");
    std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (group)
        whole = GroupThousands(whole);
    std::string out = whole;
    if (!fraction.empty())
        out += "." + fraction;
    // A negative value that rounds to zero loses its sign: -0.001 with two digits gives "0.00",
    // not "-0.00".
    bool zero = out.find_first_not_of("0.,") == std::string::npos;
    return (value < 0 && !zero ? "-" : "") + out;
}

// Custom patterns: '0' forces a digit, '#' an optional one, '.' the decimal point, ',' grouping.
std::string CustomPattern(double value, const std::string& pattern)
{
    size_t dot = pattern.find('.');
    std::string wholePattern = pattern.substr(0, dot), fracPattern = dot == std::string::npos ? "" : pattern.substr(dot + 1);
    int minFrac = 0, maxFrac = 0, minWhole = 0;
    // A '0' also forces the places before it, since minFrac takes the running count: ".0#" needs
    // one digit and allows two, ".#0" needs two.
    for (char c : fracPattern)
        if (c == '0')
            minFrac = ++maxFrac;
        else if (c == '#')
            ++maxFrac;
    for (char c : wholePattern)
        if (c == '0')
            ++minWhole;
    bool group = wholePattern.find(',') != std::string::npos;
    char buffer[512];
    snprintf(buffer, sizeof(buffer), "%.*f", maxFrac, std::fabs(value));
    std::string text = buffer;
    size_t p = text.find_first_of(".,");
    std::string whole = text.substr(0, p), fraction = p == std::string::npos ? "" : text.substr(p + 1);
    // The text was printed with maxFrac digits, so only the optional trailing zeros go: 1.5 under
    // "0.0#" is "1.50" and becomes "1.5".
    while (static_cast<int>(fraction.size()) > minFrac && !fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    // Without a '0' before the point a lone zero is dropped, so 0.5 under "#.##" gives ".5".
    if (whole == "0" && minWhole == 0)
        whole.clear();
    // Padding comes before grouping so that the added zeros are grouped too: 12 under "0,000"
    // becomes "0012", then "0,012".
    if (static_cast<int>(whole.size()) < minWhole)
        whole = std::string(static_cast<size_t>(minWhole) - whole.size(), '0') + whole;
    if (group)
        whole = GroupThousands(whole);
    if (whole.empty() && fraction.empty())
        whole.assign(1, '0');
    std::string out = whole;
    if (!fraction.empty())
        out += "." + fraction;
    bool zero = out.find_first_not_of("0.,") == std::string::npos;
    // Literal text around the digits is kept as it stands.
    size_t first = pattern.find_first_of("0#.,"), last = pattern.find_last_of("0#.,");
    std::string prefix = first == std::string::npos ? pattern : pattern.substr(0, first);
    std::string suffix = last == std::string::npos ? "" : pattern.substr(last + 1);
    // The sign goes ahead of the literal prefix: -1.5 under "[0.00]" gives "-[1.50]".
    return (value < 0 && !zero ? "-" : "") + prefix + out + suffix;
}
} // namespace

// Null gives an empty string, and values that take no numeric format fall back to their own
// ToString. Others are unboxed by type code into an integer or a double, then go either through a
// standard format letter or, when the text is not one, through CustomPattern.
Ref<String> FormatValue(Ref<Object> value, std::u16string_view formatUnits)
{
    if (!value)
        return String::GetEmpty();
    Class* c = value->klass;
    if (c->IsEnum() || formatUnits.empty() || !c->IsPrimitive() || c->typeCode == kTypeBoolean || c->typeCode == kTypeChar)
        return value->ToString();
    std::string format;
    Utf16ToUtf8(formatUnits.data(), static_cast<int32_t>(formatUnits.size()), format);
    void* p = UnboxAddress(value.Get());
    bool isInteger = IsIntegerCode(c->typeCode);
    bool isUnsigned = c->typeCode == kTypeU1 || c->typeCode == kTypeU2 || c->typeCode == kTypeU4 || c->typeCode == kTypeU8;
    int64_t integer = 0;
    uint64_t uinteger = 0;
    double real = 0;
    switch (c->typeCode)
    {
    case kTypeI1: integer = *static_cast<int8_t*>(p); break;
    case kTypeU1: uinteger = *static_cast<uint8_t*>(p); break;
    case kTypeI2: integer = *static_cast<int16_t*>(p); break;
    case kTypeU2: uinteger = *static_cast<uint16_t*>(p); break;
    case kTypeI4: integer = *static_cast<int32_t*>(p); break;
    case kTypeU4: uinteger = *static_cast<uint32_t*>(p); break;
    case kTypeI8: integer = *static_cast<int64_t*>(p); break;
    case kTypeU8: uinteger = *static_cast<uint64_t*>(p); break;
    case kTypeR4: real = *static_cast<float*>(p); break;
    case kTypeR8: real = *static_cast<double*>(p); break;
    default: return value->ToString();
    }
    if (isUnsigned)
        integer = static_cast<int64_t>(uinteger);
    // Unsigned values convert from uinteger, because the upper half of the 64-bit range would turn
    // negative through integer.
    if (isInteger)
        real = isUnsigned ? static_cast<double>(uinteger) : static_cast<double>(integer);

    // Clearing this bit upper-cases an ASCII letter; format[0] keeps the case that X and E need
    // for their output.
    char kind = static_cast<char>(format[0] & ~0x20);
    // One letter with at most two digits is standard, so "N2" is and "D100" is a custom pattern.
    // The isalpha test matters for a leading space: it turns into a zero kind, which strchr would
    // find as the terminator of its list.
    bool standard = (format.size() == 1 || (format.size() <= 3 && isdigit(static_cast<unsigned char>(format[1])) &&
                                              (format.size() == 2 || isdigit(static_cast<unsigned char>(format[2]))))) &&
        strchr("DXFNGPER", kind) && isalpha(static_cast<unsigned char>(format[0]));
    if (!standard)
        return Str(CustomPattern(real, format));
    // -1 means no precision was given, and each format below then picks its own default.
    int precision = format.size() > 1 ? atoi(format.c_str() + 1) : -1;
    if (precision > 99)
        precision = 99;
    char buffer[512];
    switch (kind)
    {
    case 'D':
        if (!isInteger)
            ThrowFormat("Format specifier was invalid.");
        // The sign is printed apart so that the precision counts digits only: -5 with "D3" gives
        // "-005". Adding one before negating keeps the smallest 64-bit value from overflowing.
        if (isUnsigned)
            snprintf(buffer, sizeof(buffer), "%0*" PRIu64, precision < 0 ? 1 : precision, uinteger);
        else
            snprintf(buffer, sizeof(buffer), "%s%0*" PRIu64, integer < 0 ? "-" : "", precision < 0 ? 1 : precision,
                integer < 0 ? static_cast<uint64_t>(-(integer + 1)) + 1 : static_cast<uint64_t>(integer));
        return Str(buffer);
    case 'X':
    {
        if (!isInteger)
            ThrowFormat("Format specifier was invalid.");
        uint64_t bits = isUnsigned ? uinteger : static_cast<uint64_t>(integer);
        int32_t size = c->valueSize;
        // Sign extension filled the upper bits, so they are cut to the type's width: an 8-bit -1
        // prints as "FF". Eight-byte values skip this, since a shift by 64 is undefined.
        if (size < 8)
            bits &= (uint64_t(1) << (size * 8)) - 1;
        snprintf(buffer, sizeof(buffer), (format[0] == 'x') ? "%0*" PRIx64 : "%0*" PRIX64, precision < 0 ? 1 : precision, bits);
        return Str(buffer);
    }
    case 'F':
        return Str(FixedDigits(real, precision < 0 ? 2 : precision, false));
    case 'N':
        return Str(FixedDigits(real, precision < 0 ? 2 : precision, true));
    case 'P':
        return Str(FixedDigits(real * 100.0, precision < 0 ? 2 : precision, true) + " %");
    case 'E':
    {
        snprintf(buffer, sizeof(buffer), format[0] == 'e' ? "%.*e" : "%.*E", precision < 0 ? 6 : precision, real);
        // Three exponent digits, as the invariant culture writes them.
        std::string text = buffer;
        size_t e = text.find_first_of("eE");
        // Skips the exponent letter and its sign. printf writes at least two exponent digits, so
        // 1234.5 with "E2" goes from "1.23E+03" to "1.23E+003".
        std::string digits = text.substr(e + 2);
        while (digits.size() < 3)
            digits.insert(digits.begin(), '0');
        return Str(text.substr(0, e + 2) + digits);
    }
    default: // G, R
        // Printed from the integer itself, since a double cannot hold every 64-bit value exactly.
        if (isInteger && precision < 0)
        {
            if (isUnsigned)
                snprintf(buffer, sizeof(buffer), "%" PRIu64, uinteger);
            else
                snprintf(buffer, sizeof(buffer), "%" PRId64, integer);
            return Str(buffer);
        }
        // "G0" counts as no precision. For R, 9 and 17 significant digits are enough to read back
        // the same float or double; G uses the shorter 7 and 15.
        if (precision <= 0)
            precision = c->typeCode == kTypeR4 ? (kind == 'R' ? 9 : 7) : (kind == 'R' ? 17 : 15);
        return Str(FormatFloatInvariant(real, precision));
    }
}
} // namespace mr
