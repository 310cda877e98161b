/*
 * Copies pixels between two textures at four scales: the whole texture, one element with its full
 * mip chain, one mip level, or a rectangle of one level. The entry points check their arguments
 * first and report a refusal through the log with a false return. Then, where both textures hold
 * CPU pixels, those are copied in memory, and last the device is told to do the same copy by
 * texture ID. Doing the CPU side first means a data size mismatch ends the call before that device
 * copy is issued. Without a device the CPU copy alone counts as success, and without CPU pixels on
 * both sides the device does all the work.
 */
#include "Runtime/Textures/TextureCopy.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"

namespace
{
// The attribute makes the compiler check each message against its arguments: the format string is
// parameter 3 and the values start at parameter 4.
void Refuse(const Texture* texture, bool warning, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Formats into a fixed buffer, so a message longer than 255 characters is cut rather than overrun.
// A null texture is logged with instance ID 0, which lets the null-argument checks report through
// here too.
void Refuse(const Texture* texture, bool warning, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    const int32_t id = texture ? texture->GetInstanceID() : 0;
    if (warning)
        WarningStringObject(text, id);
    else
        ErrorStringObject(text, id);
}

// Which textures keep CPU pixels a copy can reach, and in which layout.
enum DataGroup
{
    kNoData,
    kTwoDimensional,
    kArray,
    kVolume,
};

// Picks the CPU layout by class. The result decides which cast GetTextureCPUDataForCopy makes, so
// a new group needs a case there as well.
DataGroup GroupOf(const Texture& texture)
{
    if (texture.Is<Texture2D>())
        return kTwoDimensional;
    if (texture.Is<Texture2DArray>())
        return kArray;
    if (texture.Is<Texture3D>())
        return kVolume;
    // Everything else, cube-map arrays included, is copied on the device only.
    return kNoData;
}

// A null data pointer means there is no CPU side to copy; callers treat that as normal and go on
// to the device. The pointer is for the element asked for while totalSize covers the whole
// texture, so the two may be used together only for element 0, as CopyTextureWhole does.
struct CPUData
{
    uint8_t* data = nullptr;
    int32_t format = 0;
    uint64_t totalSize = 0;
};

// The readable pixels of an element, made private first where they are shared.
CPUData GetTextureCPUDataForCopy(Texture& texture, int32_t element)
{
    CPUData out;
    switch (GroupOf(texture))
    {
    case kTwoDimensional:
    {
        Texture2D& t = static_cast<Texture2D&>(texture);
        // No record, or a record without pixels, returns the empty result instead of an error.
        if (!t.GetTextureData() || !t.GetTextureData()->HasPixels())
            return out;
        // Must come before the pointers are taken: the destination is about to be written, and
        // textures sharing the record would otherwise change with it. The record is fetched again
        // afterwards so that the addresses belong to the private copy.
        t.UnshareTextureData();
        TextureImageData* record = t.GetTextureData();
        // Images lie back to back, so element 2 with an image size of 1000 bytes starts at byte
        // 2000. The cast makes the product 64 bits wide.
        out.data = record->GetData() + record->GetImageSize() * static_cast<uint64_t>(element);
        out.format = record->GetFormat();
        out.totalSize = record->GetImageSize() * static_cast<uint64_t>(record->GetImageCount());
        return out;
    }
    case kArray:
    {
        Texture2DArray& t = static_cast<Texture2DArray&>(texture);
        // Null when the array holds no pixels, which again leaves the copy to the device.
        out.data = t.GetSlice(element);
        out.format = t.GetFormat();
        out.totalSize = t.GetDataSize();
        return out;
    }
    case kVolume:
    {
        Texture3D& t = static_cast<Texture3D&>(texture);
        out.data = t.GetPixelData();
        out.format = t.GetFormat();
        out.totalSize = t.GetDataSize();
        return out;
    }
    default: return out;
    }
}

// Halves once per level and never drops below 1: a 256x4 texture at mip 4 is 16x1, since 4 >> 4 is
// 0 and gets raised.
int32_t MipSize(int32_t size, int32_t mip) { return std::max(size >> mip, 1); }

bool IsDepthResource(const Texture& texture) { return texture.Is<RenderTexture>() && texture.IsDepthTexture(); }

// The gate shared by the element, mip and region copies. Null checks come first because the later
// ones dereference both textures. Indices run from 0 up to but not including the count. Sizes and
// formats are not compared here; callers do that after this passes.
bool ValidateCopyTextureArgs(Texture* source, int32_t sourceElement, int32_t sourceMip, Texture* destination, int32_t destinationElement,
    int32_t destinationMip)
{
    if (!source)
    {
        Refuse(nullptr, false, "Graphics.CopyTexture called with null source texture");
        return false;
    }
    if (!destination)
    {
        Refuse(nullptr, false, "Graphics.CopyTexture called with null destination texture");
        return false;
    }
    if (sourceMip < 0 || sourceMip >= source->CountMipmaps())
    {
        Refuse(source, false, "Graphics.CopyTexture called with invalid source mip level (got %i, have %i mips)", sourceMip, source->CountMipmaps());
        return false;
    }
    if (destinationMip < 0 || destinationMip >= destination->CountMipmaps())
    {
        Refuse(destination, false, "Graphics.CopyTexture called with invalid destination mip level (got %i, have %i mips)", destinationMip,
            destination->CountMipmaps());
        return false;
    }
    if (sourceElement < 0 || sourceElement >= source->GetImageCount())
    {
        Refuse(source, false, "Graphics.CopyTexture called with invalid source element index (got %i, have %i elements/layers)", sourceElement,
            source->GetImageCount());
        return false;
    }
    if (destinationElement < 0 || destinationElement >= destination->GetImageCount())
    {
        Refuse(destination, false, "Graphics.CopyTexture called with invalid destination element index (got %i, have %i elements/layers)",
            destinationElement, destination->GetImageCount());
        return false;
    }
    // Only the same element and the same mip of the same device texture are refused, so copying
    // between slices of one array passes. A region copy within a single level is refused too, even
    // if its rectangles would not overlap. The message prints the source indices twice because
    // they equal the destination's here.
    if (sourceMip == destinationMip && sourceElement == destinationElement && source->GetTextureID() == destination->GetTextureID())
    {
        Refuse(source, false,
            "Graphics.CopyTexture called with identical source and destination element (srcElement %i, srcMip %i, dstElement %i, dstMip %i).",
            sourceElement, sourceMip, sourceElement, sourceMip);
        return false;
    }
    return true;
}

// Bytes of the levels below the one asked for, from the texture's data size.
uint64_t LevelOffset(const Texture& texture, int32_t format, int32_t mip)
{
    // The mip index serves as a level count: for mip 2, levels 0 and 1 come first. In an 8x8 image
    // at 4 bytes a pixel that is 256 + 64 = 320 bytes, and mip 0 starts at offset 0.
    return CalculateMipChainByteSize(texture.GetDataWidth(), texture.GetDataHeight(), format, mip);
}
} // namespace

// Compares type, size, element count and mip count up front, because the copies below take no
// indices or extents and rely on both textures having the same shape.
bool CopyTextureWhole(Texture* source, Texture* destination)
{
    // At least one pointer is null here, so the call reports which one and returns false; the zero
    // indices are never looked at.
    if (!source || !destination)
        return ValidateCopyTextureArgs(source, 0, 0, destination, 0, 0);
    if (source->GetDimension() != destination->GetDimension())
    {
        Refuse(source, false, "Graphics.CopyTexture called with mismatching texture types (src=%i dst=%i)", source->GetDimension(),
            destination->GetDimension());
        return false;
    }
    if (source->GetGLWidth() != destination->GetGLWidth() || source->GetGLHeight() != destination->GetGLHeight() ||
        source->GetImageCount() != destination->GetImageCount())
    {
        Refuse(source, false, "Graphics.CopyTexture called with mismatching texture sizes (src %ix%ix%i dst %ix%ix%i)", source->GetGLWidth(),
            source->GetGLHeight(), source->GetImageCount(), destination->GetGLWidth(), destination->GetGLHeight(), destination->GetImageCount());
        return false;
    }
    if (source->CountMipmaps() != destination->CountMipmaps())
    {
        Refuse(source, false, "Graphics.CopyTexture called with mismatching mip counts (src %i dst %i)", source->CountMipmaps(), destination->CountMipmaps());
        return false;
    }
    if (source->GetTextureID() == destination->GetTextureID())
    {
        Refuse(source, false, "Graphics.CopyTexture(Texture, Texture) called with identical source and destination texture.");
        return false;
    }
    const DataGroup group = GroupOf(*source);
    // The bytes are moved as one block, which makes sense only if both buffers are laid out alike.
    // Textures of different groups skip this and are copied on the device.
    if (group != kNoData && group == GroupOf(*destination))
    {
        const CPUData from = GetTextureCPUDataForCopy(*source, 0), to = GetTextureCPUDataForCopy(*destination, 0);
        if (from.data && to.data)
        {
            // Guards the memcpy below, which would otherwise run past the shorter buffer. Only
            // byte totals are compared, so formats of equal size pass and their bytes are copied
            // without conversion.
            if (from.totalSize != to.totalSize)
            {
                Refuse(source, false, "Graphics.CopyTexture called with mismatching texture data sizes, perhaps formats are incompatible? (srcsize=%i dstsize=%i)",
                    static_cast<int32_t>(from.totalSize), static_cast<int32_t>(to.totalSize));
                return false;
            }
            memcpy(to.data, from.data, from.totalSize);
        }
    }
    if (GfxDevice* device = GetGfxDevicePtr())
        device->CopyTexture(source->GetTextureID(), destination->GetTextureID());
    return true;
}

// Runs the single-level copy once per mip. A refusal partway returns false at once, and the levels
// already copied stay copied.
bool CopyTextureElement(Texture* source, int32_t sourceElement, Texture* destination, int32_t destinationElement)
{
    if (!ValidateCopyTextureArgs(source, sourceElement, 0, destination, destinationElement, 0))
        return false;
    // The loop uses one mip index for both sides, so the chains must have the same length.
    if (source->CountMipmaps() != destination->CountMipmaps())
    {
        Refuse(source, false, "Graphics.CopyTexture called with mismatching mip counts (src %i dst %i)", source->CountMipmaps(), destination->CountMipmaps());
        return false;
    }
    for (int32_t mip = 0; mip < source->CountMipmaps(); ++mip)
        if (!CopyTextureElementMip(source, sourceElement, mip, destination, destinationElement, mip))
            return false;
    return true;
}

// The two mip indices are independent; only the resulting level sizes have to agree. Mip 1 of a
// 512x512 texture can go to mip 0 of a 256x256 one, as both are 256x256.
bool CopyTextureElementMip(Texture* source, int32_t sourceElement, int32_t sourceMip, Texture* destination, int32_t destinationElement,
    int32_t destinationMip)
{
    if (!ValidateCopyTextureArgs(source, sourceElement, sourceMip, destination, destinationElement, destinationMip))
        return false;
    const int32_t sw = MipSize(source->GetGLWidth(), sourceMip), sh = MipSize(source->GetGLHeight(), sourceMip);
    const int32_t dw = MipSize(destination->GetGLWidth(), destinationMip), dh = MipSize(destination->GetGLHeight(), destinationMip);
    if (sw != dw || sh != dh)
    {
        Refuse(source, false, "Graphics.CopyTexture called with mismatching sizes (src %ix%i dst %ix%i)", sw, sh, dw, dh);
        return false;
    }
    const CPUData from = GetTextureCPUDataForCopy(*source, sourceElement), to = GetTextureCPUDataForCopy(*destination, destinationElement);
    if (from.data && to.data)
    {
        // The CPU levels are measured from the data size, which can differ from the device size
        // compared above, and each in its own format. The byte counts are therefore checked again
        // before the memcpy.
        const uint64_t fromSize = CalculateMipLevelByteSize(source->GetDataWidth(), source->GetDataHeight(), from.format, sourceMip);
        const uint64_t toSize = CalculateMipLevelByteSize(destination->GetDataWidth(), destination->GetDataHeight(), to.format, destinationMip);
        if (fromSize != toSize)
        {
            Refuse(source, false, "Graphics.CopyTexture called with mismatching mip data sizes, perhaps formats are incompatible? (srcsize=%i dstsize=%i)",
                static_cast<int32_t>(fromSize), static_cast<int32_t>(toSize));
            return false;
        }
        memcpy(to.data + LevelOffset(*destination, to.format, destinationMip), from.data + LevelOffset(*source, from.format, sourceMip), fromSize);
    }
    if (GfxDevice* device = GetGfxDevicePtr())
        device->CopyTextureElement(source->GetTextureID(), sourceElement, sourceMip, source->CountMipmaps(), destination->GetTextureID(),
            destinationElement, destinationMip, destination->CountMipmaps());
    return true;
}

// Coordinates and sizes are in pixels of the chosen mip levels, not of level 0. A zero width or
// height is accepted.
bool CopyTextureRegion(Texture* source, int32_t sourceElement, int32_t sourceMip, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
    Texture* destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX, int32_t destinationY)
{
    if (!ValidateCopyTextureArgs(source, sourceElement, sourceMip, destination, destinationElement, destinationMip))
        return false;
    // Has to precede the fit tests, which look only at the far edge: x = -4 with width 8 ends at 4
    // and would pass for a level 4 pixels wide.
    if (sourceX < 0 || sourceY < 0 || width < 0 || height < 0 || destinationX < 0 || destinationY < 0)
    {
        Refuse(source, false,
            "Graphics.CopyTexture called with negative region coordinate or size (srcX %i, srcY %i, srcWidth %i, srcHeight %i, dstX %i, dstY %i)",
            sourceX, sourceY, width, height, destinationX, destinationY);
        return false;
    }
    const int32_t sw = MipSize(source->GetGLWidth(), sourceMip), sh = MipSize(source->GetGLHeight(), sourceMip);
    if (sourceX + width > sw || sourceY + height > sh)
    {
        Refuse(source, false, "Graphics.CopyTexture called with region not fitting in source element (srcX %i, srcY %i, srcWidth %i, srcHeight %i, srcMip %i)",
            sourceX, sourceY, width, height, sourceMip);
        return false;
    }
    const int32_t dw = MipSize(destination->GetGLWidth(), destinationMip), dh = MipSize(destination->GetGLHeight(), destinationMip);
    if (destinationX + width > dw || destinationY + height > dh)
    {
        Refuse(destination, false,
            "Graphics.CopyTexture called with region not fitting in destination element (dstX %i, dstY %i, srcWidth %i, srcHeight %i, dstMip %i)",
            destinationX, destinationY, width, height, destinationMip);
        return false;
    }
    const bool depth = IsDepthResource(*source);
    // The device call used for depth below takes no rectangle, so the region must be the full
    // source level placed at the destination's origin. The source origin needs no test: with width
    // equal to sw, the fit check above has already forced sourceX to 0, and likewise for sourceY.
    if (depth && (width != sw || height != sh || destinationX != 0 || destinationY != 0))
    {
        Refuse(source, false, "Graphics.CopyTexture called with depth resource with region not fitting whole subresource");
        return false;
    }
    const CPUData from = GetTextureCPUDataForCopy(*source, sourceElement), to = GetTextureCPUDataForCopy(*destination, destinationElement);
    if (from.data && to.data)
    {
        // Compressed formats on either side only cause a warning. The CPU pixels of the
        // destination stay as they were, while the device copy still runs and the call returns
        // true.
        if (IsCompressedTextureFormat(from.format))
            Refuse(source, true, "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (source texture format %i)",
                from.format);
        else if (IsCompressedTextureFormat(to.format))
            Refuse(destination, true,
                "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (destination texture format %i)", to.format);
        else
        {
            // Level sizes of the CPU copy, kept apart from sw, sh, dw and dh, which describe the
            // device texture and were used for the checks above.
            const int32_t fw = MipSize(source->GetDataWidth(), sourceMip), fh = MipSize(source->GetDataHeight(), sourceMip);
            const int32_t tw = MipSize(destination->GetDataWidth(), destinationMip), th = MipSize(destination->GetDataHeight(), destinationMip);
            ImageReference fromLevel, toLevel;
            // Wraps the level's memory in place without copying it. Rows are taken as tightly
            // packed, their stride being the bytes of fw pixels.
            ImageReferenceInit(fromLevel, fw, fh, TextureFormatBytesForPixels(fw, from.format), from.format,
                from.data + LevelOffset(*source, from.format, sourceMip));
            ImageReferenceInit(toLevel, tw, th, TextureFormatBytesForPixels(tw, to.format), to.format,
                to.data + LevelOffset(*destination, to.format, destinationMip));
            // Rectangles beyond the CPU copy (a device size larger than the data) are left to the device.
            if (sourceX + width <= fw && sourceY + height <= fh && destinationX + width <= tw && destinationY + height <= th)
                ImageBlitAt(ImageSubImage(toLevel, destinationX, destinationY, width, height), 0, 0, ImageSubImage(fromLevel, sourceX, sourceY, width, height));
        }
    }
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return true;
    // Depth goes through the whole-level call; the checks above have already limited it to a full
    // source level at destination origin 0, 0.
    if (depth)
        device->CopyTextureElement(source->GetTextureID(), sourceElement, sourceMip, source->CountMipmaps(), destination->GetTextureID(),
            destinationElement, destinationMip, destination->CountMipmaps());
    else
        device->CopyTextureRegion(source->GetTextureID(), sourceElement, sourceMip, source->CountMipmaps(), sourceX, sourceY, width, height,
            destination->GetTextureID(), destinationElement, destinationMip, destination->CountMipmaps(), destinationX, destinationY);
    return true;
}
