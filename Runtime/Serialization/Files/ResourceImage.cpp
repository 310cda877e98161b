/*
 * Loads a whole file into one labelled allocation and frees it again, leaving the image after a
 * failure either empty or zero-filled, so that destroying it works in both cases.
 */
#include "Runtime/Serialization/Files/ResourceImage.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

bool ResourceImageConstruct(ResourceImage& image, const CoreString& path)
{
    uint64_t length = GetFileLength(path);
    // The size field has 32 bits: a length of 0x100000000 would be cut to 0 and pass for an empty
    // file.
    if (length > 0xFFFFFFFFull)
    {
        ReportLogMessage("Resource image couldn't be loaded completely", 0, "", 0, kLogModeError, 0);
        image.data = nullptr;
        image.size = 0;
        return false;
    }
    image.size = static_cast<uint32_t>(length);
    image.data = image.size ? AllocateWithLabel(image.size, 16, kMemResource, kAllowFailure, __FILE__, __LINE__) : nullptr;
    if (image.size && !image.data)
    {
        image.size = 0;
        ReportLogMessage("Resource image couldn't be loaded completely", 0, "", 0, kLogModeError, 0);
        return false;
    }
    // An empty file is a success with null data.
    if (image.size == 0 || ReadFileRange(path, image.data, 0, image.size))
        return true;
    // Nothing may read what the allocation held before.
    memset(image.data, 0, image.size);
    ReportLogMessage("Resource image couldn't be loaded completely", 0, "", 0, kLogModeError, 0);
    return false;
}

void ResourceImageDestroy(ResourceImage& image)
{
    if (image.data)
        FreeWithLabel(image.data, kMemResource);
    // Clearing the pointer makes a second destroy harmless.
    image.data = nullptr;
    image.size = 0;
}
