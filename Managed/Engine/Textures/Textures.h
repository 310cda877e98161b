/*
 * Fronts the engine's native textures: most methods only forward through an internal call, while a
 * few first fill in default arguments or a result to be written. Structs cross by reference, so
 * the public methods take them by value or keep a local and hand over its address. The plain
 * texture supplies size and sampling, the 2D texture adds creation and pixel access, and the
 * render texture replaces the size accessors with bindings of its own. Settings for a temporary
 * render target can also travel together in one descriptor struct.
 */
#pragma once
// The managed faces of textures and render textures: sizes and sampling of every texture, creation and
// pixel access of 2D textures, and off-screen targets with the descriptor the engine reads field by field.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
enum class FilterMode : int32_t
{
    Point = 0,
    Bilinear = 1,
    Trilinear = 2,
};
enum class TextureWrapMode : int32_t
{
    Repeat = 0,
    Clamp = 1,
    Mirror = 2,
    MirrorOnce = 3,
};
// Internal_Create hands these numbers to the engine as they are, so an existing value must not be
// renumbered. The sequence has gaps, which is why each enumerator states its value.
enum class TextureFormat : int32_t
{
    Alpha8 = 1,
    RGB24 = 3,
    RGBA32 = 4,
    ARGB32 = 5,
};
enum class RenderTextureReadWrite : int32_t
{
    Default = 0,
    Linear = 1,
    sRGB = 2,
};
enum class RenderTextureMemoryless : int32_t
{
    None = 0,
};
enum class VRTextureUsage : int32_t
{
    None = 0,
};

enum class ColorSpace : int32_t
{
    Gamma = 0,
    Linear = 1,
};

class QualitySettings : public System::Object
{
    MR_CLASS(QualitySettings, System::Object)
    // The colour space the player renders in, fixed by the player settings.
    static ColorSpace get_activeColorSpace() { MR_INTERNAL_CALL(get_activeColorSpace); }
};

class Texture : public Object
{
    MR_CLASS(Texture, Object)
    virtual int32_t get_width() { return Internal_GetWidth(this); }
    virtual int32_t get_height() { return Internal_GetHeight(this); }
    // A texture's size is fixed when it is made; only render textures take a new one.
    virtual void set_width(int32_t value);
    virtual void set_height(int32_t value);
    Vector2 get_texelSize()
    {
        // The engine delivers the struct through a reference, so a zeroed local receives it and
        // goes back to the caller by value.
        Vector2 size{};
        INTERNAL_get_texelSize(size);
        return size;
    }

    static int32_t Internal_GetWidth(Ref<Texture> t) { MR_INTERNAL_CALL(Internal_GetWidth, t); }
    static int32_t Internal_GetHeight(Ref<Texture> t) { MR_INTERNAL_CALL(Internal_GetHeight, t); }
    void set_filterMode(FilterMode mode) { MR_INTERNAL_CALL(set_filterMode, this, mode); }
    TextureWrapMode get_wrapMode() { MR_INTERNAL_CALL(get_wrapMode, this); }
    void INTERNAL_get_texelSize(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_texelSize, this, value); }
};

class Texture2D : public Texture
{
    MR_CLASS(Texture2D, Texture)
    void ctor(int32_t width, int32_t height)
    {
        // The base constructor runs before Internal_Create, which is handed this object to attach
        // the new texture to.
        Object::ctor();
        // The two-argument form settles on RGBA32 with a mip chain. Both constructors pass false
        // for linear and 0 for native, so neither can be chosen through them.
        Internal_Create(this, width, height, TextureFormat::RGBA32, true, false, 0);
    }
    void ctor(int32_t width, int32_t height, TextureFormat format, bool mipChain)
    {
        Object::ctor();
        Internal_Create(this, width, height, format, mipChain, false, 0);
    }
    // The colour is a by-value parameter, so the reference passed on points at this method's own
    // copy and the caller's colour cannot change.
    void SetPixel(int32_t x, int32_t y, Color color) { INTERNAL_CALL_SetPixel(this, x, y, color); }
    Color GetPixelBilinear(float u, float v)
    {
        Color color{};
        INTERNAL_CALL_GetPixelBilinear(this, u, v, color);
        return color;
    }
    // Passes updateMipmaps as true and makeNoLongerReadable as false; a caller who wants other
    // flags uses the two-argument form.
    void Apply() { Apply(true, false); }
    // Mip maps are recalculated on every call made this way, since the last argument is fixed to
    // true.
    void ReadPixels(Rect source, int32_t destX, int32_t destY) { INTERNAL_CALL_ReadPixels(this, source, destX, destY, true); }

    static void Internal_Create(Ref<Texture2D> self, int32_t width, int32_t height, TextureFormat format, bool mipChain, bool linear, intptr_t native)
    {
        MR_INTERNAL_CALL(Internal_Create, self, width, height, format, mipChain, linear, native);
    }
    static Ref<Texture2D> get_whiteTexture() { MR_INTERNAL_CALL(get_whiteTexture); }
    static void INTERNAL_CALL_SetPixel(Ref<Texture2D> self, int32_t x, int32_t y, Color& color) { MR_INTERNAL_CALL(INTERNAL_CALL_SetPixel, self, x, y, color); }
    static void INTERNAL_CALL_GetPixelBilinear(Ref<Texture2D> self, float u, float v, Color& color)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_GetPixelBilinear, self, u, v, color);
    }
    // Apply has two forms, so its bare name would not say which one the binding means. The
    // ApplyWithFlags pointer type picks the form with two bools.
    void Apply(bool updateMipmaps, bool makeNoLongerReadable) { MR_INTERNAL_CALL_OVERLOAD(ApplyWithFlags, Apply, this, updateMipmaps, makeNoLongerReadable); }
    static void INTERNAL_CALL_ReadPixels(Ref<Texture2D> self, Rect& source, int32_t destX, int32_t destY, bool recalculateMipMaps)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ReadPixels, self, source, destX, destY, recalculateMipMaps);
    }

private:
    typedef void (Texture2D::*ApplyWithFlags)(bool, bool);
};

// Field for field the engine's render-texture descriptor.
struct RenderTextureDescriptor
{
    // Eleven 32-bit integers in a row give 44 bytes without padding. Reordering, inserting or
    // widening a field shifts everything the engine reads after it. The static array further down
    // takes no room in the struct.
    int32_t width;
    int32_t height;
    int32_t msaaSamples;
    int32_t volumeDepth;
    int32_t colorFormat;
    // Holds a small code, not a number of bits: set_depthBufferBits writes 0, 1 or 2 here.
    int32_t depthCode;
    int32_t dimension;
    int32_t shadowSamplingMode;
    int32_t vrUsage;
    // Independent switches share this word: 0x4 is sRGB and 0x20 marks a target created from
    // script. Changing one through SetFlag leaves the others alone.
    int32_t flags;
    int32_t memoryless;

    // Depth bits by depth code, made by the static constructor.
    static inline Ref<System::Array<int32_t>> depthFormatBits;
    static void cctor();

    // The short form asks for the default colour format and no depth buffer.
    void ctor(int32_t w, int32_t h) { ctor(w, h, RenderTextureFormat::Default, 0); }
    void ctor(int32_t w, int32_t h, RenderTextureFormat format, int32_t depthBits);
    int32_t get_depthBufferBits() const;
    // Requests are rounded to a code: 0 or less gives 0, 1 to 16 gives 1 and anything larger gives
    // 2. So 24 and 32 both store 2, and the number asked for cannot be told from the code
    // afterwards.
    void set_depthBufferBits(int32_t bits) { depthCode = bits <= 0 ? 0 : (bits <= 16 ? 1 : 2); }
    bool get_sRGB() const { return (flags & 0x4) != 0; }
    void set_sRGB(bool value) { SetFlag(0x4, value); }
    void SetCreatedFromScript(bool value) { SetFlag(0x20, value); }
    // Argument exceptions for sizes, samples and depth bits the engine refuses.
    void Validate() const;

private:
    // Sets or clears one bit and keeps the rest. With flags at 0x24, clearing 0x4 leaves 0x20, and
    // setting it again gives 0x24.
    void SetFlag(int32_t bit, bool value) { flags = value ? (flags | bit) : (flags & ~bit); }
};

class RenderTexture : public Texture
{
    MR_CLASS(RenderTexture, Texture)
    void ctor(int32_t width, int32_t height, int32_t depth);
    // The static Internal_GetWidth declared below hides the one in Texture, so this override
    // reaches the render-texture binding. The inherited body would go on calling the plain
    // texture's binding.
    int32_t get_width() override { return Internal_GetWidth(this); }
    int32_t get_height() override { return Internal_GetHeight(this); }
    void set_width(int32_t value) override { Internal_SetWidth(this, value); }
    void set_height(int32_t value) override { Internal_SetHeight(this, value); }
    bool Create() { return INTERNAL_CALL_Create(this); }
    void Release() { INTERNAL_CALL_Release(this); }
    bool IsCreated() { return INTERNAL_CALL_IsCreated(this); }
    void DiscardContents() { INTERNAL_CALL_DiscardContents(this); }
    static Ref<RenderTexture> GetTemporary(int32_t width, int32_t height, int32_t depthBuffer, RenderTextureFormat format,
        RenderTextureReadWrite readWrite, int32_t antiAliasing, RenderTextureMemoryless memorylessMode, VRTextureUsage vrUsage);
    static Ref<RenderTexture> GetTemporary(int32_t width, int32_t height, int32_t depthBuffer, RenderTextureFormat format,
        RenderTextureReadWrite readWrite, int32_t antiAliasing)
    {
        // Each shorter form fills in a few defaults and calls the next longer one, so a default is
        // decided in one place only.
        return GetTemporary(width, height, depthBuffer, format, readWrite, antiAliasing, RenderTextureMemoryless::None, VRTextureUsage::None);
    }
    static Ref<RenderTexture> GetTemporary(int32_t width, int32_t height, int32_t depthBuffer, RenderTextureFormat format)
    {
        return GetTemporary(width, height, depthBuffer, format, RenderTextureReadWrite::Default, 1);
    }
    // A call with 256 and 256 asks for depth 0 and the default format, then picks up default
    // read/write with antiAliasing 1, and last no memoryless mode and no VR usage.
    static Ref<RenderTexture> GetTemporary(int32_t width, int32_t height) { return GetTemporary(width, height, 0, RenderTextureFormat::Default); }
    static Ref<RenderTexture> GetTemporary(RenderTextureDescriptor descriptor);

    static void Internal_CreateRenderTexture(Ref<RenderTexture> self) { MR_INTERNAL_CALL(Internal_CreateRenderTexture, self); }
    // Takes the descriptor by reference, so the engine is given the address of the caller's struct
    // and not a copy.
    static Ref<RenderTexture> INTERNAL_CALL_GetTemporary_Internal(RenderTextureDescriptor& descriptor)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_GetTemporary_Internal, descriptor);
    }
    static void ReleaseTemporary(Ref<RenderTexture> texture) { MR_INTERNAL_CALL(ReleaseTemporary, texture); }
    static int32_t Internal_GetWidth(Ref<RenderTexture> t) { MR_INTERNAL_CALL(Internal_GetWidth, t); }
    static void Internal_SetWidth(Ref<RenderTexture> t, int32_t value) { MR_INTERNAL_CALL(Internal_SetWidth, t, value); }
    static int32_t Internal_GetHeight(Ref<RenderTexture> t) { MR_INTERNAL_CALL(Internal_GetHeight, t); }
    static void Internal_SetHeight(Ref<RenderTexture> t, int32_t value) { MR_INTERNAL_CALL(Internal_SetHeight, t, value); }
    static void Internal_SetSRGBReadWrite(Ref<RenderTexture> t, bool sRGB) { MR_INTERNAL_CALL(Internal_SetSRGBReadWrite, t, sRGB); }
    // Forwards the number of bits unchanged, unlike the descriptor, which turns it into a depth
    // code first.
    void set_depth(int32_t bits) { MR_INTERNAL_CALL(set_depth, this, bits); }
    void set_format(RenderTextureFormat format) { MR_INTERNAL_CALL(set_format, this, format); }
    static bool INTERNAL_CALL_Create(Ref<RenderTexture> t) { MR_INTERNAL_CALL(INTERNAL_CALL_Create, t); }
    static void INTERNAL_CALL_Release(Ref<RenderTexture> t) { MR_INTERNAL_CALL(INTERNAL_CALL_Release, t); }
    static bool INTERNAL_CALL_IsCreated(Ref<RenderTexture> t) { MR_INTERNAL_CALL(INTERNAL_CALL_IsCreated, t); }
    static void INTERNAL_CALL_DiscardContents(Ref<RenderTexture> t) { MR_INTERNAL_CALL(INTERNAL_CALL_DiscardContents, t); }
    static void set_active(Ref<RenderTexture> t) { MR_INTERNAL_CALL(set_active, t); }
};
} // namespace OrvixEngine

// These stand at global scope with qualified names, after the namespace has closed. The list
// covers each enum defined above and the descriptor, so a value type added to this header needs
// its line here too.
MR_DECLARE_VALUE_TYPE(OrvixEngine::FilterMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::TextureWrapMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::TextureFormat)
MR_DECLARE_VALUE_TYPE(OrvixEngine::RenderTextureReadWrite)
MR_DECLARE_VALUE_TYPE(OrvixEngine::RenderTextureMemoryless)
MR_DECLARE_VALUE_TYPE(OrvixEngine::VRTextureUsage)
MR_DECLARE_VALUE_TYPE(OrvixEngine::ColorSpace)
MR_DECLARE_VALUE_TYPE(OrvixEngine::RenderTextureDescriptor)
