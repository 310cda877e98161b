#pragma once
// Parsing of the primitive number types and Boolean, as Int32.Parse, Single.TryParse ... do under the
// invariant culture: white space around the text, a leading sign, and for reals a decimal point,
// thousands separators in the integral part, an exponent and the symbols "Infinity", "-Infinity", "NaN".
// Parse raises ArgumentNullException, FormatException or OverflowException where TryParse answers false.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "Host/ManagedRuntime/Ref.h"

namespace System
{
class String;

struct Boolean
{
    static bool Parse(mr::Ref<String> value);
    static bool TryParse(mr::Ref<String> value, bool& result);
};

struct Int32
{
    static constexpr int32_t MaxValue = 2147483647;
    static constexpr int32_t MinValue = -MaxValue - 1;
    static int32_t Parse(mr::Ref<String> s);
    static bool TryParse(mr::Ref<String> s, int32_t& result);
};

struct Int64
{
    static constexpr int64_t MaxValue = 9223372036854775807LL;
    static constexpr int64_t MinValue = -MaxValue - 1;
    static int64_t Parse(mr::Ref<String> s);
    static bool TryParse(mr::Ref<String> s, int64_t& result);
};

struct Single
{
    static float Parse(mr::Ref<String> s);
    static bool TryParse(mr::Ref<String> s, float& result);
    static bool IsNaN(float f) { return std::isnan(f); }
    static bool IsInfinity(float f) { return std::isinf(f); }
};

struct Double
{
    static double Parse(mr::Ref<String> s);
    static bool TryParse(mr::Ref<String> s, double& result);
    static bool IsNaN(double d) { return std::isnan(d); }
    static bool IsInfinity(double d) { return std::isinf(d); }
};
} // namespace System

namespace mr
{
enum class ParseResult
{
    kOk,
    kFormat,   // not a number of the kind
    kOverflow, // a number, out of the kind's range
};
ParseResult ParseInteger(std::u16string_view text, int64_t minValue, int64_t maxValue, int64_t& result);
ParseResult ParseReal(std::u16string_view text, bool single, double& result);
} // namespace mr
