#pragma once
// A companion file of a serialized file, held completely in memory.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"

struct ResourceImage
{
    void* data = nullptr; // label Resource
    uint32_t size = 0;
};

// Reads the whole file. A file that cannot be read to its end logs an error and leaves an image whose
// unread bytes are zero; false then.
bool ResourceImageConstruct(ResourceImage& image, const CoreString& path);
void ResourceImageDestroy(ResourceImage& image);
