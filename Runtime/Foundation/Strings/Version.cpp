/*
 * Turns a version text into five integers and orders two such records. A cursor walks the text
 * once; its number and separator steps both succeed at the end of the text, so a short version
 * keeps zeros in its later fields. The first step that fails logs an error and ends the parse.
 */
#include "Runtime/Foundation/Strings/Version.h"

#include <climits>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"

namespace
{
struct VersionReader
{
    const char* p;

    bool Fail(const char* expected)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0,
            "Invalid version provided - %s or end of string expected, got %c", expected, *p);
        return false;
    }

    // Digits saturate instead of overflowing.
    bool Number(int32_t& field)
    {
        if (*p == 0)
            return true;
        if (*p < '0' || *p > '9')
            return Fail("number digit(0 - 9)");
        // 64 bits hold the largest step, 2147483647 * 10 + 9, so clamping after each digit is
        // enough: 99999999999 gives 2147483647.
        int64_t value = 0;
        while (*p >= '0' && *p <= '9')
        {
            value = value * 10 + (*p++ - '0');
            if (value > INT_MAX)
                value = INT_MAX;
        }
        field = static_cast<int32_t>(value);
        return true;
    }

    bool Separator()
    {
        if (*p == 0)
            return true;
        if (*p != '.')
            return Fail("separator (.)");
        ++p;
        return true;
    }
};
} // namespace

bool ParseVersionString(Version& out, const char* text)
{
    out = Version();
    if (text == nullptr)
        return true;
    VersionReader r{text};
    if (!r.Number(out.major) || !r.Separator() || !r.Number(out.minor) || !r.Separator() || !r.Number(out.patch))
        return false;
    if (*r.p == 0)
    {
        // A text without a letter counts as final: "5.0" gives 5, 0, 0, 2, 0.
        out.releaseType = kVersionReleaseFinal;
        return true;
    }
    switch (ToLowerAscii(*r.p))
    {
        case 'a': out.releaseType = kVersionReleaseAlpha; break;
        case 'b': out.releaseType = kVersionReleaseBeta; break;
        case 'f': out.releaseType = kVersionReleaseFinal; break;
        case 'p': out.releaseType = kVersionReleasePatch; break;
        // The release number stays 0 and whatever follows the letter is ignored.
        case 'x': out.releaseType = kVersionReleaseExperimental; return true;
        default: return r.Fail("release type(a|b|f|p|x)");
    }
    ++r.p;
    return r.Number(out.releaseNumber);
}

bool VersionLess(const Version& a, const Version& b)
{
    // The first difference decides: 5.0.0b9 sorts before 5.0.0f1 because type 1 is below 2.
    const int32_t x[] = {a.major, a.minor, a.patch, a.releaseType, a.releaseNumber};
    const int32_t y[] = {b.major, b.minor, b.patch, b.releaseType, b.releaseNumber};
    for (int i = 0; i < 5; ++i)
        if (x[i] != y[i])
            return x[i] < y[i];
    return false;
}
