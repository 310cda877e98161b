#include "Runtime/Serialization/Files/FileSystemInternal.h"

#include <cstdarg>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"

CoreString FilePathAppend(const char* base, const char* name)
{
    size_t baseLength = strlen(base);
    size_t nameLength = strlen(name);
    if (baseLength == 0)
        return CoreString(name, nameLength);
    CoreString result(base, baseLength);
    if (nameLength == 0)
        return result;
    bool baseSlash = base[baseLength - 1] == '/';
    bool nameSlash = name[0] == '/';
    if (baseSlash && nameSlash)
        result.append(name + 1, nameLength - 1);
    else
    {
        if (!baseSlash && !nameSlash)
            result.push_back('/');
        result.append(name, nameLength);
    }
    return result;
}

CoreString FilePathAppendExtension(const char* path, const char* extension)
{
    CoreString result(path);
    if (extension[0] != 0)
    {
        result.push_back('.');
        result.append(extension);
    }
    return result;
}

CoreString FilePathDeleteLastComponent(const char* path)
{
    size_t n = strlen(path);
    while (n > 0 && path[n - 1] == '/')
        --n;
    size_t i = n;
    while (i > 0 && path[i - 1] != '/')
        --i;
    if (i == 0)
        return CoreString();
    while (i > 0 && path[i - 1] == '/')
        --i;
    if (i == 0)
        return CoreString("/");
    return CoreString(path, i);
}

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
    return *a == *b;
}

bool FileNameEndsWithNoCase(const char* text, const char* suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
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
