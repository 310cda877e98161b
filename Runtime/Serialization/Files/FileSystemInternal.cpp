/*
 * Tests paths and names in place, returning pointers into the caller's string instead of copies,
 * and gives the engine log a printf-style front.
 */
#include "Runtime/Serialization/Files/FileSystemInternal.h"

#include <cstdarg>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"

const char* FilePathLastComponent(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char* FilePathSkipPrefix(const char* path, const char* prefix, size_t prefixLength, bool anchored)
{
    const char* p = path;
    if (anchored)
    {
        if (strncmp(path, prefix, prefixLength) != 0)
            return path;
        p = path + prefixLength;
    }
    else
    {
        const char* found = prefixLength == 0 ? path : strstr(path, prefix);
        if (found == nullptr)
            return path;
        p = found + prefixLength;
    }
    // For path "/a/b/c.txt" and prefix "/a/b", p stands at "/c.txt" here and ends at "c.txt".
    while (*p == '/')
        ++p;
    return p;
}

static inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool FileNameEqualsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
    // The loop stops at the first terminator, so this is true only when both strings ended
    // together: "ab" against "abc" compares 0 with 'c'.
    return *a == *b;
}

bool FileNameEndsWithNoCase(const char* text, const char* suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    // Also keeps the unsigned n - m from wrapping: for "photo.TMP" and ".tmp", 9 - 4 starts the
    // comparison at offset 5.
    if (m > n)
        return false;
    return FileNameEqualsNoCase(text + n - m, suffix);
}

void FileSystemLog(uint32_t mode, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CoreString message = FormatStringVA(format, args);
    va_end(args);
    ReportLogMessage(message.c_str(), 0, "", 0, mode, 0);
}
