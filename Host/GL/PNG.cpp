/*
 * Saves and loads 8-bit RGBA pixels through libpng's simplified API; both functions log a failure
 * with its path and return false.
 */
#include <png.h>

#include "Host/GL/EAGL.h"
#include "Host/Platform/PlatformLog.h"

namespace host
{
bool WritePNG(const std::string& path, int width, int height, const uint8_t* rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // Screenshots favour speed over size.
    image.flags = PNG_IMAGE_FLAG_FAST;
    // The stride counts components, four to a pixel, so 750 pixels give 3000; being positive, it
    // puts the top row first in memory.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba, width * 4, nullptr))
    {
        Log(LogLevel::Error, "Could not write the screenshot %s: %s.", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

bool ReadPNG(const std::string& path, EAGLFrame& frame)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
    {
        Log(LogLevel::Error, "Could not read the image %s: %s.", path.c_str(), image.message);
        return false;
    }
    // Set only after the header is read, which fills in the file's own format; libpng then
    // converts to RGBA, and the size below comes to width * height * 4.
    image.format = PNG_FORMAT_RGBA;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.rgba.resize(PNG_IMAGE_SIZE(image));
    // A failure here leaves the frame already resized.
    if (!png_image_finish_read(&image, nullptr, frame.rgba.data(), 0, nullptr))
    {
        Log(LogLevel::Error, "Could not decode the image %s: %s.", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}
} // namespace host
