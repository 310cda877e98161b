#include "Host/ManagedRuntime/Number.h"

#include <charconv>
#include <limits>
#include <string>

#include "Host/ManagedRuntime/Exception.h"

namespace mr
{
namespace
{
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view Trimmed(std::u16string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

const char* kFormatMessage = "Input string was not in a correct format.";

[[noreturn]] void ThrowParseFailure(ParseResult r, const char* typeName)
{
    if (r == ParseResult::kFormat)
        ThrowFormat(kFormatMessage);
    std::string message = std::string("Value was either too large or too small for ") + typeName + ".";
    Throw<System::OverflowException>(message.c_str());
}

std::u16string_view ViewOf(Ref<System::String> s, const char* parameter)
{
    if (!s)
        ThrowArgumentNull(parameter);
    return s->View();
}
} // namespace

ParseResult ParseInteger(std::u16string_view text, int64_t minValue, int64_t maxValue, int64_t& result)
{
    result = 0;
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+'))
    {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return ParseResult::kFormat;
    // Accumulate as a negative magnitude, which reaches the smallest value.
    int64_t value = 0;
    bool overflow = false;
    for (char16_t c : text)
    {
        if (!IsDigit(c))
            return ParseResult::kFormat;
        int64_t digit = c - u'0';
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            overflow = true;
        else
            value = value * 10 - digit;
    }
    if (overflow || (!negative && value == std::numeric_limits<int64_t>::min()))
        return ParseResult::kOverflow;
    value = negative ? value : -value;
    if (value < minValue || value > maxValue)
        return ParseResult::kOverflow;
    result = value;
    return ParseResult::kOk;
}

// Converts the normalised ASCII form at the parsed type's precision.
template<class Real>
ParseResult ConvertReal(const std::string& ascii, double& result)
{
    const char* begin = ascii.data();
    const char* end = begin + ascii.size();
    Real value = 0;
    std::from_chars_result r = std::from_chars(begin, end, value);
    if (r.ec == std::errc::result_out_of_range)
    {
        // Too small rounds to zero, as the platform does; too large overflows.
        size_t e = ascii.find('e');
        if (e != std::string::npos && ascii[e + 1] == '-')
        {
            result = ascii[0] == '-' ? -0.0 : 0.0;
            return ParseResult::kOk;
        }
        return ParseResult::kOverflow;
    }
    if (r.ec != std::errc() || r.ptr != end)
        return ParseResult::kFormat;
    result = value;
    return ParseResult::kOk;
}

ParseResult ParseReal(std::u16string_view text, bool single, double& result)
{
    result = 0;
    text = Trimmed(text);
    if (text == u"NaN")
    {
        result = std::numeric_limits<double>::quiet_NaN();
        return ParseResult::kOk;
    }
    if (text == u"Infinity" || text == u"-Infinity")
    {
        result = text[0] == u'-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return ParseResult::kOk;
    }
    // Copy the accepted grammar into plain ASCII for from_chars: [-]digits[.digits][e[-]digits].
    std::string ascii;
    size_t i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
    {
        if (text[i] == u'-')
            ascii += '-';
        ++i;
    }
    size_t mantissaDigits = 0;
    for (; i < text.size(); ++i)
    {
        if (IsDigit(text[i]))
        {
            ascii += static_cast<char>(text[i]);
            ++mantissaDigits;
        }
        else if (text[i] == u',' && mantissaDigits > 0)
            continue; // thousands separator
        else
            break;
    }
    if (i < text.size() && text[i] == u'.')
    {
        ascii += '.';
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++mantissaDigits)
            ascii += static_cast<char>(text[i]);
    }
    if (mantissaDigits == 0)
        return ParseResult::kFormat;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E'))
    {
        ascii += 'e';
        ++i;
        if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        {
            if (text[i] == u'-')
                ascii += '-';
            ++i;
        }
        size_t exponentDigits = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i, ++exponentDigits)
            ascii += static_cast<char>(text[i]);
        if (exponentDigits == 0)
            return ParseResult::kFormat;
    }
    if (i != text.size())
        return ParseResult::kFormat;
    return single ? ConvertReal<float>(ascii, result) : ConvertReal<double>(ascii, result);
}
} // namespace mr

namespace System
{
bool Boolean::TryParse(mr::Ref<String> value, bool& result)
{
    result = false;
    if (!value)
        return false;
    std::u16string_view t = mr::Trimmed(value->View());
    auto equalsIgnoringCase = [t](std::u16string_view word) {
        if (t.size() != word.size())
            return false;
        for (size_t i = 0; i < t.size(); ++i)
            if ((t[i] | 0x20) != word[i])
                return false;
        return true;
    };
    if (equalsIgnoringCase(u"true"))
        result = true;
    else if (!equalsIgnoringCase(u"false"))
        return false;
    return true;
}

bool Boolean::Parse(mr::Ref<String> value)
{
    bool result = false;
    mr::ViewOf(value, "value");
    if (!TryParse(value, result))
        mr::ThrowFormat("String was not recognized as a valid Boolean.");
    return result;
}

bool Int32::TryParse(mr::Ref<String> s, int32_t& result)
{
    int64_t v = 0;
    bool ok = s && mr::ParseInteger(s->View(), MinValue, MaxValue, v) == mr::ParseResult::kOk;
    result = static_cast<int32_t>(v);
    return ok;
}

int32_t Int32::Parse(mr::Ref<String> s)
{
    int64_t v = 0;
    mr::ParseResult r = mr::ParseInteger(mr::ViewOf(s, "s"), MinValue, MaxValue, v);
    if (r != mr::ParseResult::kOk)
        mr::ThrowParseFailure(r, "an Int32");
    return static_cast<int32_t>(v);
}

bool Int64::TryParse(mr::Ref<String> s, int64_t& result)
{
    return s && mr::ParseInteger(s->View(), MinValue, MaxValue, result) == mr::ParseResult::kOk;
}

int64_t Int64::Parse(mr::Ref<String> s)
{
    int64_t v = 0;
    mr::ParseResult r = mr::ParseInteger(mr::ViewOf(s, "s"), MinValue, MaxValue, v);
    if (r != mr::ParseResult::kOk)
        mr::ThrowParseFailure(r, "an Int64");
    return v;
}

bool Single::TryParse(mr::Ref<String> s, float& result)
{
    double d = 0;
    bool ok = s && mr::ParseReal(s->View(), true, d) == mr::ParseResult::kOk;
    result = static_cast<float>(d);
    return ok;
}

float Single::Parse(mr::Ref<String> s)
{
    double d = 0;
    mr::ParseResult r = mr::ParseReal(mr::ViewOf(s, "s"), true, d);
    if (r != mr::ParseResult::kOk)
        mr::ThrowParseFailure(r, "a Single");
    return static_cast<float>(d);
}

bool Double::TryParse(mr::Ref<String> s, double& result)
{
    return s && mr::ParseReal(s->View(), false, result) == mr::ParseResult::kOk;
}

double Double::Parse(mr::Ref<String> s)
{
    double d = 0;
    mr::ParseResult r = mr::ParseReal(mr::ViewOf(s, "s"), false, d);
    if (r != mr::ParseResult::kOk)
        mr::ThrowParseFailure(r, "a Double");
    return d;
}
} // namespace System
