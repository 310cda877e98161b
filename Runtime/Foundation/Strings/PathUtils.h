#pragma once
// Path manipulation with '/' as the only separator; callers convert backslashes first where needed.
#include <cstddef>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

// base + "/" + name with exactly one '/' at the join; an empty side gives the other.
CoreString AppendPathName(const CoreString& base, const CoreString& name);
CoreString AppendPathNameExtension(const CoreString& path, const CoreString& extension);
// Text after the last '.' of the last component; empty when that component has none.
CoreString GetPathNameExtension(const CoreString& path);
CoreString DeletePathNameExtension(const CoreString& path);
CoreString GetLastPathNameComponent(const CoreString& path);
// a/b/c gives a/b, a/b/ gives a, /a gives /, a gives the empty string.
CoreString DeleteLastPathNameComponent(const CoreString& path);
CoreString PathWithoutFirstComponent(const CoreString& path);
// Drops one leading '/' (not a leading "//").
CoreString StandardizePathName(const CoreString& path);
dynamic_array<CoreString> SplitPath(const char* text, size_t length, char separator = '/');
void ConvertBackslashesToSlashes(char* path);
// Skips the prefix (anchored: only at the start; else found anywhere) and the slashes after it.
const char* SkipPathPrefix(const char* path, const char* prefix, size_t prefixLength, bool anchored);
// Replaces the first length(oldPrefix) characters of the path by newPrefix, without comparing them.
CoreString RemapPathPrefix(const CoreString& path, const CoreString& oldPrefix, const CoreString& newPrefix);
