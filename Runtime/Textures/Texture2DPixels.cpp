/*
 * Validates pixel requests on a Texture2D, turns the wanted face and mip level into a bounded
 * PixelBlock or an ImageReference, and leaves the pixel work itself to the Image functions.
 * Writers call GetWritableImage or UnshareTextureData before they take a level pointer, because
 * the pointer must belong to the record as that call leaves it. Readers skip this step and work on
 * the current record. Face and level numbers are checked before Level is called, since Level does
 * no checking of its own.
 */
#include "Runtime/Textures/Texture2DPixels.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
// The compiler accepts the attribute in this position only on a declaration, hence the separate
// line. 2 and 3 are the one-based positions of the format and of its first argument, so mismatched
// arguments are caught while compiling.
void Report(const Texture2D& texture, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Report(const Texture2D& texture, const char* format, ...)
{
    // vsnprintf cuts text that does not fit and still terminates it, so a very long texture name
    // shortens the message.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ErrorStringObject(text, texture.GetInstanceID());
}

// The access refusals repeat every frame a script polls a texture: each is said once per texture.
void ReportOnce(const Texture2D& texture, const std::string& text)
{
    ReportLogMessageOnce(text.c_str(), 0, __FILE__, __LINE__, kLogModeError, texture.GetInstanceID());
}

// Gives -1 without a pixel record. IsFace then refuses every index, since no number is both at
// least 0 and at most -1.
int32_t LastFace(const Texture2D& texture) { return texture.GetTextureData() ? texture.GetTextureData()->GetImageCount() - 1 : -1; }

bool IsFace(const Texture2D& texture, int32_t face) { return face >= 0 && face <= LastFace(texture); }

// The level as a pixel block; the record must hold pixels.
PixelBlock Level(const Texture2D& texture, int32_t face, int32_t mip)
{
    TextureImageData* data = texture.GetTextureData();
    // Each level halves the sides, but never below one texel: level 7 of a 256x64 texture is 2x1,
    // because 64 >> 7 is 0 and is raised to 1.
    const int32_t w = std::max(texture.GetDataWidth() >> mip, 1), h = std::max(texture.GetDataHeight() >> mip, 1);
    const int32_t format = data->GetFormat();
    uint8_t* level = data->GetLevel(face, mip);
    // Counts the bytes from this level to the end of the whole record, not to the end of the
    // level. Later levels and faces therefore lie inside this bound.
    const size_t end = static_cast<size_t>(data->GetData() + data->GetDataSize() - level);
    return PixelBlock{level, w, h, format, end};
}

// Only a wrap value of 0 repeats here; each other value is treated as clamping.
bool ClampsX(const Texture2D& texture) { return texture.GetSettings().m_WrapU != 0; }
bool ClampsY(const Texture2D& texture) { return texture.GetSettings().m_WrapV != 0; }
} // namespace

// True means that a record exists and has nonzero sides, not that it holds pixels. Callers that go
// on to Level therefore test HasPixels or obtain a writable image first.
bool CheckPixelAccess(Texture2D& texture)
{
    const TextureImageData* data = texture.GetTextureData();
    if (data)
    {
        if (data->GetWidth() != 0 && data->GetHeight() != 0)
            return true;
        Report(texture, "Texture '%s' is degenerate (dimensions %dx%d)", texture.GetName(), data->GetWidth(), data->GetHeight());
        return false;
    }
    const std::string name = texture.GetName();
    // Both messages mean there is no record; IsReadable only picks which explanation the user
    // gets.
    ReportOnce(texture, texture.IsReadable() ? "Texture '" + name + "' has no data"
                                             : "Texture '" + name +
                "' is not readable, the texture memory can not be accessed from scripts. You can make the texture readable in the Texture Import "
                "Settings.");
    return false;
}

void Texture2DSetPixel(Texture2D& texture, int32_t face, int32_t x, int32_t y, const ColorRGBAf& colour)
{
    if (!CheckPixelAccess(texture))
        return;
    if (!IsFace(texture, face))
    {
        Report(texture, "SetPixel called on an undefined image (valid values are 0 - %d", LastFace(texture));
        return;
    }
    ImageReference image;
    // The image filled in here is not used for the write. The call matters for its success and for
    // leaving a writable record, which Level then looks up afresh.
    if (texture.GetWritableImage(face, 0, image))
    {
        ImageSetPixel(Level(texture, face, 0), x, y, ClampsX(texture), ClampsY(texture), colour);
        return;
    }
    if (IsCompressedTextureFormat(texture.GetTextureFormat()))
        Report(texture, "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats");
    else
        Report(texture, "Unable to retrieve image reference");
}

void Texture2DSetPixels(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, size_t count, const ColorRGBAf* colours, int32_t mip,
    int32_t face)
{
    // An empty rectangle returns before the access check, so it logs nothing even on an unreadable
    // texture.
    if (width == 0 || height == 0 || !CheckPixelAccess(texture))
        return;
    if (mip < 0 || mip >= texture.GetTextureData()->GetMipCount())
    {
        Report(texture, "Invalid mip level");
        return;
    }
    if (!IsFace(texture, face))
    {
        Report(texture, "SetPixels called on an undefined image (valid values are 0 - %d", LastFace(texture));
        return;
    }
    // Must come before Level: a pointer taken earlier could lead into the record that is still
    // shared.
    texture.UnshareTextureData();
    if (texture.GetTextureData()->HasPixels())
        ImageSetPixels(Level(texture, face, mip), x, y, width, height, colours, count);
}

// Samples level 0 only. Each refusal gives opaque white, so a caller cannot tell it from a white
// texel.
ColorRGBAf Texture2DGetPixelBilinear(Texture2D& texture, int32_t face, float u, float v)
{
    const ColorRGBAf white = {1.0f, 1.0f, 1.0f, 1.0f};
    if (!CheckPixelAccess(texture))
        return white;
    if (!IsFace(texture, face))
    {
        Report(texture, "GetPixelBilinear called on an undefined image (valid values are 0 - %d", LastFace(texture));
        return white;
    }
    if (!texture.GetTextureData()->HasPixels())
        return white;
    return ImageGetPixelBilinear(Level(texture, face, 0), ClampsX(texture), ClampsY(texture), u, v);
}

namespace
{
// Shared body of both rectangle readers; the colour type and the matching Image function are the
// only differences. The reader's own result is passed on, and on an early refusal nothing has been
// written to out.
template<class Colour, class Reader>
bool GetPixelsOf(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, Colour* out, int32_t face, Reader read)
{
    // Asking for nothing succeeds without looking at the texture, unlike the refusals below, which
    // return false.
    if (width == 0 || height == 0)
        return true;
    if (!CheckPixelAccess(texture))
        return false;
    if (mip < 0 || mip >= texture.GetTextureData()->GetMipCount())
    {
        Report(texture, "Invalid mip level");
        return false;
    }
    if (!IsFace(texture, face))
    {
        Report(texture, "GetPixels called on an undefined image (valid values are 0 - %d", LastFace(texture));
        return false;
    }
    return texture.GetTextureData()->HasPixels() && read(Level(texture, face, mip), x, y, width, height, out);
}
} // namespace

bool Texture2DGetPixels(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, ColorRGBAf* out, int32_t face)
{
    return GetPixelsOf(texture, x, y, width, height, mip, out, face, &ImageGetPixels);
}

bool Texture2DGetPixels32(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, ColorRGBA32* out, int32_t face)
{
    return GetPixelsOf(texture, x, y, width, height, mip, out, face, &ImageGetPixels32);
}

void Texture2DSetPixels32(Texture2D& texture, int32_t mip, const ColorRGBA32* colours, size_t count)
{
    ImageReference level;
    if (!texture.GetWritableImage(0, mip, level))
        return;
    // The array must cover the level exactly: an 8x4 level takes 32 colours, no more and no fewer.
    // The cast widens the product before it is compared.
    if (count != static_cast<size_t>(level.width) * level.height)
    {
        Report(texture, "SetPixels32 called with invalid number of pixels in the array");
        return;
    }
    ImageReference source;
    // Describes the caller's array as an RGBA32 image with tightly packed rows, 4 bytes per
    // colour, so that ImageBlit can deal with the level's own format. The const_cast is needed
    // only because the reference takes a mutable pointer; the array serves as the source.
    ImageReferenceInit(source, level.width, level.height, level.width * 4, kTexFormatRGBA32, const_cast<ColorRGBA32*>(colours));
    ImageBlit(level, source, 0);
}

void Texture2DReadPixels(Texture2D& texture, int32_t face, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destinationX,
    int32_t destinationY, uint32_t options)
{
    const int32_t textureWidth = texture.GetDataWidth(), textureHeight = texture.GetDataHeight();
    if (destinationX < 0 || destinationY < 0 || destinationX >= textureWidth || destinationY >= textureHeight)
    {
        Report(texture, "Trying to read pixels out of bounds");
        return;
    }
    if (width < 0 || height < 0)
    {
        Report(texture, "Negative read pixels rectangle width|height");
        return;
    }
    GfxDevice* device = GetGfxDevicePtr();
    // This only logs; the read still goes ahead if the later checks pass.
    if (device && !device->IsInsideFrame() && device->IsRenderingToBackBuffer())
        Report(texture, "ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.");
    if (!IsFace(texture, face))
    {
        Report(texture, "ReadPixels called on undefined image %d (valid values are 0 - %d", face, LastFace(texture));
        return;
    }
    const int32_t format = texture.GetTextureFormat();
    const bool readable = IsReadPixelsFormatSupported(format, device ? device->GetRenderer() : 0);
    if (!readable)
    {
        Report(texture, "Unsupported texture format for ReadPixels - needs to be RGBA32, ARGB32, RGB24, RGBAFloat or RGBAHalf");
        return;
    }
    ImageReference image;
    if (!texture.GetWritableImage(face, 0, image))
    {
        Report(texture, "Unable to retrieve image reference");
        return;
    }
    // Cuts off what lies left of or below the target, then what would pass the texture's far
    // edges. With left -10 and width 100, 90 columns remain from column 0; at destinationX 16 in a
    // 64-wide texture, 48 of them are read. The width may turn negative here, which the size test
    // below catches.
    if (left < 0)
    {
        width += left;
        left = 0;
    }
    if (bottom < 0)
    {
        height += bottom;
        bottom = 0;
    }
    width = std::min(width, textureWidth - destinationX);
    height = std::min(height, textureHeight - destinationY);
    // A rectangle clipped away reads nothing, but the mips are still rebuilt when asked.
    if (width > 0 && height > 0)
    {
        if (device)
            device->ReadbackImage(image, left, bottom, width, height, destinationX, destinationY);
        // Flips only the rectangle just read, so texels around it keep their rows.
        if (options & kReadPixelsFlip)
            ImageFlipVertical(ImageSubImage(image, destinationX, destinationY, width, height));
    }
    // Runs after the read, since the smaller levels are derived from level 0. A texture without
    // mips ignores the option.
    if ((options & kReadPixelsRebuildMips) && ((texture.GetInitFlags() & kTexture2DMipMaps) || texture.HasMipMap()))
        texture.RebuildMipMap();
}
