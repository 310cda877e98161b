/*
 * Creates render textures, checks the descriptors for temporary ones, and describes the texture
 * types to the managed runtime. A temporary texture starts as a descriptor, filled with defaults
 * by its ctor and then adjusted; the shorter GetTemporary validates it, marks it as made from
 * script and hands it to the native call. The RenderTexture constructor takes another path: it
 * creates the native object first and sets its properties one by one, without a descriptor.
 */
#include "Managed/Engine/Textures/Textures.h"

#include "Host/ManagedRuntime/Exception.h"
#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
namespace
{
// Marked noreturn because Raise does not come back; each check in Validate can therefore stand
// alone without a return after it.
[[noreturn]] void ThrowInvalid(const char* message, const char* parameter)
{
    mr::Raise(mr::New<System::ArgumentException>(mr::Str(message), mr::Str(parameter)).Get());
}
const char kFixedTextureSize[] = "A texture's size is fixed when it is made: only a render texture's width and height can be set.";
} // namespace

// Covers textures of fixed size by always throwing. RenderTexture has setters of its own that
// reach the native size.
void Texture::set_width(int32_t) { mr::Throw<System::Exception>(kFixedTextureSize); }
void Texture::set_height(int32_t) { mr::Throw<System::Exception>(kFixedTextureSize); }

// Resets the whole struct first, so anything set on the descriptor before this call is lost;
// adjust it afterwards, as GetTemporary does.
void RenderTextureDescriptor::ctor(int32_t w, int32_t h, RenderTextureFormat format, int32_t depthBits)
{
    *this = RenderTextureDescriptor{};
    width = w;
    height = h;
    msaaSamples = 1;
    volumeDepth = 1;
    colorFormat = static_cast<int32_t>(format);
    // Goes through the setter because the struct stores a table index, not a number of bits.
    set_depthBufferBits(depthBits);
    dimension = 2;
    shadowSamplingMode = 2;
    vrUsage = 0;
    flags = 0x82;
    memoryless = 0;
}

// Indexed by depthCode: code 0 reads as 0 bits, 1 as 16 and 2 as 24.
void RenderTextureDescriptor::cctor() { depthFormatBits = mr::NewArray<int32_t>({0, 16, 24}); }

// A code outside the table raises the array's index-out-of-range exception.
int32_t RenderTextureDescriptor::get_depthBufferBits() const
{
    // The table is made by the static constructor, so the class has to be initialized before the
    // table is read.
    mr::ClassOf<RenderTextureDescriptor>::Get()->EnsureInitialized();
    return (*depthFormatBits)[depthCode];
}

// Stops at the first failure, so a descriptor with width 0 and 3 samples reports only the width.
// The parameter name in the exception tells which field was wrong.
void RenderTextureDescriptor::Validate() const
{
    if (width <= 0)
        ThrowInvalid("The width of a render texture must be greater than zero.", "desc.width");
    if (height <= 0)
        ThrowInvalid("The height of a render texture must be greater than zero.", "desc.height");
    if (volumeDepth <= 0)
        ThrowInvalid("The volume depth of a render texture must be greater than zero.", "desc.volumeDepth");
    // Zero is refused too; no anti-aliasing is written as 1, the default from ctor.
    if (msaaSamples != 1 && msaaSamples != 2 && msaaSamples != 4 && msaaSamples != 8)
        ThrowInvalid("The anti-aliasing sample count of a render texture must be 1, 2, 4 or 8.", "desc.msaaSamples");
    // A depthCode outside 0 to 2 already fails in this call, with an index error instead of an
    // ArgumentException.
    const int32_t bits = get_depthBufferBits();
    if (bits != 0 && bits != 16 && bits != 24)
        ThrowInvalid("The depth buffer of a render texture must have 0, 16 or 24 bits.", "desc.depthBufferBits");
}

void RenderTexture::ctor(int32_t width, int32_t height, int32_t depth)
{
    Object::ctor();
    // Must come before the setters, which act on the native texture that this call makes.
    Internal_CreateRenderTexture(this);
    set_width(width);
    set_height(height);
    set_depth(depth);
    set_format(RenderTextureFormat::Default);
    // Read once, at construction: sRGB conversion is switched on if the active color space is
    // Linear at that moment, and off otherwise.
    Internal_SetSRGBReadWrite(this, QualitySettings::get_activeColorSpace() == ColorSpace::Linear);
}

// The descriptor is a copy, so the script mark does not show up in the caller's. Validation comes
// first, so bad values raise here and do not reach the native call.
Ref<RenderTexture> RenderTexture::GetTemporary(RenderTextureDescriptor descriptor)
{
    descriptor.Validate();
    descriptor.SetCreatedFromScript(true);
    return INTERNAL_CALL_GetTemporary_Internal(descriptor);
}

// Builds a descriptor from the separate arguments and leaves the checking to the other overload:
// an antiAliasing of 3 is accepted here and raises there, naming desc.msaaSamples.
Ref<RenderTexture> RenderTexture::GetTemporary(int32_t width, int32_t height, int32_t depthBuffer, RenderTextureFormat format,
    RenderTextureReadWrite readWrite, int32_t antiAliasing, RenderTextureMemoryless memorylessMode, VRTextureUsage vrUsage)
{
    RenderTextureDescriptor descriptor{};
    descriptor.ctor(width, height, format, depthBuffer);
    descriptor.vrUsage = static_cast<int32_t>(vrUsage);
    // Default counts as sRGB here, just like sRGB itself; only Linear turns it off. The active
    // color space plays no part, unlike in the constructor.
    descriptor.set_sRGB(readWrite != RenderTextureReadWrite::Linear);
    descriptor.msaaSamples = antiAliasing;
    descriptor.memoryless = static_cast<int32_t>(memorylessMode);
    return GetTemporary(descriptor);
}

MR_DESCRIBE(Texture, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_width);
    MR_METHOD(get_height);
    MR_METHOD(set_width);
    MR_METHOD(set_height);
    MR_METHOD(get_texelSize);
    MR_METHOD(Internal_GetWidth);
    MR_METHOD(Internal_GetHeight);
    MR_METHOD(set_filterMode);
    MR_METHOD(get_wrapMode);
    MR_METHOD(INTERNAL_get_texelSize);
}
MR_DESCRIBE(Texture2D, kCoreModule, "OrvixEngine")
{
    MR_CTOR_OVERLOAD(int32_t, int32_t);
    MR_CTOR_OVERLOAD(int32_t, int32_t, TextureFormat, bool);
    MR_METHOD(SetPixel);
    MR_METHOD(GetPixelBilinear);
    // Apply has two forms, so each entry gives the signature it means.
    MR_OVERLOAD(Apply, void());
    MR_OVERLOAD(Apply, void(bool, bool));
    MR_METHOD(ReadPixels);
    MR_METHOD(Internal_Create);
    MR_METHOD(get_whiteTexture);
    MR_METHOD(INTERNAL_CALL_SetPixel);
    MR_METHOD(INTERNAL_CALL_GetPixelBilinear);
    MR_METHOD(INTERNAL_CALL_ReadPixels);
}
MR_DESCRIBE(QualitySettings, kCoreModule, "OrvixEngine") { MR_METHOD(get_activeColorSpace); }
MR_DESCRIBE(RenderTexture, kCoreModule, "OrvixEngine")
{
    MR_CTOR_OVERLOAD(int32_t, int32_t, int32_t);
    MR_METHOD(get_width);
    MR_METHOD(get_height);
    MR_METHOD(set_width);
    MR_METHOD(set_height);
    MR_METHOD(Create);
    MR_METHOD(Release);
    MR_METHOD(IsCreated);
    MR_METHOD(DiscardContents);
    MR_METHOD(ReleaseTemporary);
    MR_METHOD(Internal_CreateRenderTexture);
    MR_METHOD(INTERNAL_CALL_GetTemporary_Internal);
    MR_METHOD(Internal_GetWidth);
    MR_METHOD(Internal_SetWidth);
    MR_METHOD(Internal_GetHeight);
    MR_METHOD(Internal_SetHeight);
    MR_METHOD(Internal_SetSRGBReadWrite);
    MR_METHOD(set_depth);
    MR_METHOD(set_format);
    MR_METHOD(INTERNAL_CALL_Create);
    MR_METHOD(INTERNAL_CALL_Release);
    MR_METHOD(INTERNAL_CALL_IsCreated);
    MR_METHOD(INTERNAL_CALL_DiscardContents);
    MR_METHOD(set_active);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::FilterMode, kCoreModule, "OrvixEngine") { b.EnumValues({{"Point", 0}, {"Bilinear", 1}, {"Trilinear", 2}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TextureWrapMode, kCoreModule, "OrvixEngine")
{
    b.EnumValues({{"Repeat", 0}, {"Clamp", 1}, {"Mirror", 2}, {"MirrorOnce", 3}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TextureFormat, kCoreModule, "OrvixEngine")
{
    // The numbers have gaps, so each one is written out and must match the enum's own value.
    b.EnumValues({{"Alpha8", 1}, {"RGB24", 3}, {"RGBA32", 4}, {"ARGB32", 5}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RenderTextureReadWrite, kCoreModule, "OrvixEngine")
{
    b.EnumValues({{"Default", 0}, {"Linear", 1}, {"sRGB", 2}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RenderTextureMemoryless, kCoreModule, "OrvixEngine") { b.EnumValues({{"None", 0}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::VRTextureUsage, kCoreModule, "OrvixEngine") { b.EnumValues({{"None", 0}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::ColorSpace, kCoreModule, "OrvixEngine") { b.EnumValues({{"Gamma", 0}, {"Linear", 1}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RenderTextureDescriptor, kCoreModule, "OrvixEngine")
{
    MR_FIELD(width);
    MR_FIELD(height);
    MR_FIELD(msaaSamples);
    MR_FIELD(volumeDepth);
    MR_FIELD(colorFormat);
    MR_FIELD(depthCode);
    MR_FIELD(dimension);
    MR_FIELD(shadowSamplingMode);
    MR_FIELD(vrUsage);
    MR_FIELD(flags);
    MR_FIELD(memoryless);
    MR_STATIC_FIELD(depthFormatBits, mr::kFieldPrivate | mr::kFieldStatic);
    // Registers cctor, which fills depthFormatBits; get_depthBufferBits relies on that when it
    // asks for the class to be initialized.
    MR_CCTOR();
    MR_METHOD(get_depthBufferBits);
    MR_METHOD(set_depthBufferBits);
    MR_METHOD(get_sRGB);
    MR_METHOD(set_sRGB);
}
