#pragma once
// Small services the file-system code needs and the foundation does not declare yet: path joins and
// the engine log call with this subsystem's defaults.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"

// base and name joined with exactly one '/'; an empty side gives the other.
CoreString FilePathAppend(const char* base, const char* name);
// path + "." + extension (no dot for an empty extension).
CoreString FilePathAppendExtension(const char* path, const char* extension);
// Trailing '/' ignored; the path up to the separator run before its last component; "/" for the root;
// empty without a separator.
CoreString FilePathDeleteLastComponent(const char* path);
// Text after the last '/', or the whole path.
const char* FilePathLastComponent(const char* path);
// Anchored: past the prefix when the path begins with it; not anchored: past its first occurrence.
// Then past any '/'. The path unchanged when the prefix is absent.
const char* FilePathSkipPrefix(const char* path, const char* prefix, size_t prefixLength, bool anchored);
bool FileNameEqualsNoCase(const char* a, const char* b);
bool FileNameEndsWithNoCase(const char* text, const char* suffix);


// Reports through the engine log with error number 0, empty file name and instance 0.
void FileSystemLog(uint32_t mode, const char* format, ...) __attribute__((format(printf, 2, 3)));
