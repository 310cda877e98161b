/*
 * Joins, splits and trims slash-separated paths purely as text, without asking the file system.
 * The functions that return strings build new ones from pointer and length, so results own their
 * text even when the input is external. Only '/' counts as a separator by default; RemapPathPrefix
 * therefore converts backslashes first and then joins through AppendPathName.
 */
#include "Runtime/Foundation/Strings/PathUtils.h"

#include <cstring>

// An empty side returns the other unchanged, so no slash is added.
CoreString AppendPathName(const CoreString& base, const CoreString& name)
{
    if (base.empty())
        return CoreString(name.c_str(), name.size());
    if (name.empty())
        return CoreString(base.c_str(), base.size());
    CoreString r;
    r.reserve(base.size() + name.size() + 1);
    const bool baseSlash = base.back() == '/';
    const bool nameSlash = name[0] == '/';
    r.append(base);
    // Both sides bring a slash, so one is dropped: "a/" and "/b" give "a/b".
    if (baseSlash && nameSlash)
        r.append(name.c_str() + 1, name.size() - 1);
    else
    {
        if (!baseSlash && !nameSlash)
            r.push_back('/');
        r.append(name);
    }
    return r;
}

// The dot is added here, so the extension comes without one.
CoreString AppendPathNameExtension(const CoreString& path, const CoreString& extension)
{
    if (extension.empty())
        return CoreString(path.c_str(), path.size());
    CoreString r;
    r.reserve(path.size() + 1 + extension.size());
    r.append(path);
    r.push_back('.');
    r.append(extension);
    return r;
}

// Index of the '.' that starts the extension of the last component, or npos.
static size_t ExtensionDot(const CoreString& path)
{
    const size_t dot = path.rfind('.');
    if (dot == CoreString::npos)
        return dot;
    // A dot before the last slash belongs to a directory: "dir.v1/file" has no extension. A
    // leading dot does count, so ".cfg" has the extension "cfg".
    const size_t slash = path.rfind('/');
    return (slash == CoreString::npos || dot > slash) ? dot : CoreString::npos;
}

CoreString GetPathNameExtension(const CoreString& path)
{
    const size_t dot = ExtensionDot(path);
    return dot == CoreString::npos ? CoreString() : CoreString(path.c_str() + dot + 1, path.size() - dot - 1);
}

CoreString DeletePathNameExtension(const CoreString& path)
{
    const size_t dot = ExtensionDot(path);
    return CoreString(path.c_str(), dot == CoreString::npos ? path.size() : dot);
}

// A trailing slash gives an empty result.
CoreString GetLastPathNameComponent(const CoreString& path)
{
    const size_t slash = path.rfind('/');
    if (slash == CoreString::npos)
        return CoreString(path.c_str(), path.size());
    return CoreString(path.c_str() + slash + 1, path.size() - slash - 1);
}

CoreString DeleteLastPathNameComponent(const CoreString& path)
{
    const char* p = path.c_str();
    size_t i = path.size();
    // Trailing slashes are ignored: "a/b/" gives "a", while "/a" gives "/" and a lone "a" gives an
    // empty string.
    while (i > 0 && p[i - 1] == '/')
        --i;
    if (i == 0)
        return CoreString();
    while (i > 0 && p[i - 1] != '/')
        --i;
    if (i == 0)
        return CoreString();
    // p[i - 1] is the separator; drop it and any slashes before it.
    --i;
    while (i > 0 && p[i - 1] == '/')
        --i;
    if (i == 0)
        return CoreString("/");
    return CoreString(p, i);
}

// For "/a/b" the first component is the empty one before the slash, leaving "a/b".
CoreString PathWithoutFirstComponent(const CoreString& path)
{
    const size_t slash = path.find('/');
    if (slash == CoreString::npos)
        return CoreString();
    return CoreString(path.c_str() + slash + 1, path.size() - slash - 1);
}

CoreString StandardizePathName(const CoreString& path)
{
    // Drops a single leading slash; "//a" and "/" stay as they are.
    if (path.size() >= 2 && path[0] == '/' && path[1] != '/')
        return CoreString(path.c_str() + 1, path.size() - 1);
    return CoreString(path.c_str(), path.size());
}

dynamic_array<CoreString> SplitPath(const char* text, size_t length, char separator)
{
    dynamic_array<CoreString> parts(kMemString);
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i)
    {
        // The extra round at i == length closes the last part, and testing it first avoids reading
        // past the text. Empty parts are skipped: "a//b/" gives "a" and "b".
        if (i == length || text[i] == separator)
        {
            if (i > start)
                parts.push_back(CoreString(text + start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Works in place and stops at the first zero byte.
void ConvertBackslashesToSlashes(char* path)
{
    for (; *path != 0; ++path)
        if (*path == '\\')
            *path = '/';
}

// Anchored matching uses prefixLength at the start of the path; otherwise the first occurrence
// anywhere counts, measured by strlen. The result points into path.
const char* SkipPathPrefix(const char* path, const char* prefix, size_t prefixLength, bool anchored)
{
    const char* p = path;
    if (anchored)
    {
        if (strncmp(path, prefix, prefixLength) != 0)
            return path;
        p = path + prefixLength;
    }
    else if (const char* found = strstr(path, prefix))
        p = found + strlen(prefix);
    // An anchored mismatch has already returned the path untouched; an unanchored one still loses
    // its leading slashes.
    while (*p == '/')
        ++p;
    return p;
}

// Only the length of oldPrefix is used, so the caller must know that the path starts with it.
CoreString RemapPathPrefix(const CoreString& path, const CoreString& oldPrefix, const CoreString& newPrefix)
{
    CoreString p(path.c_str(), path.size());
    CoreString n(newPrefix.c_str(), newPrefix.size());
    ConvertBackslashesToSlashes(p.mutable_data());
    ConvertBackslashesToSlashes(n.mutable_data());
    // A path shorter than the old prefix keeps nothing of itself.
    const size_t cut = oldPrefix.size() < p.size() ? oldPrefix.size() : p.size();
    // With a 4-character old prefix, "C:\p\a" leaves "/a", which joins "D:/q" as "D:/q/a".
    return AppendPathName(n, CoreString(p.c_str() + cut, p.size() - cut));
}
