#pragma once
// Small services the file-system code needs beside the foundation's path helpers (PathUtils.h): name
// tests without allocation and the engine log call with this subsystem's defaults.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/PathUtils.h"

// Text after the last '/', or the whole path.
const char* FilePathLastComponent(const char* path);
// Anchored: past the prefix when the path begins with it; not anchored: past its first occurrence.
// Then past any '/'. The path unchanged when the prefix is absent.
const char* FilePathSkipPrefix(const char* path, const char* prefix, size_t prefixLength, bool anchored);
bool FileNameEqualsNoCase(const char* a, const char* b);
bool FileNameEndsWithNoCase(const char* text, const char* suffix);


// Reports through the engine log with error number 0, empty file name and instance 0.
void FileSystemLog(uint32_t mode, const char* format, ...) __attribute__((format(printf, 2, 3)));
