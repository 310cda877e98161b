#pragma once
// Copies between textures through the engine's blit, and the image conversion scripts encode screenshots
// and load downloaded pictures with. Every member is a bound call but the material copy's short form.
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Shaders/Shaders.h"
#include "Managed/Engine/Textures/Textures.h"

namespace OrvixEngine
{
class Graphics : public System::Object
{
    MR_CLASS(Graphics, System::Object)
    typedef void (*BoundBlit)(Ref<Texture>, Ref<RenderTexture>);
    // Read once from the engine by the static constructor.
    static inline int32_t kMaxDrawMeshInstanceCount;
    static void cctor() { kMaxDrawMeshInstanceCount = Internal_GetMaxDrawMeshInstanceCount(); }
    static int32_t Internal_GetMaxDrawMeshInstanceCount() { MR_INTERNAL_CALL(Internal_GetMaxDrawMeshInstanceCount); }
    // A null destination copies to the screen.
    static void Blit(Ref<Texture> source, Ref<RenderTexture> destination) { MR_INTERNAL_CALL_OVERLOAD(BoundBlit, Blit, source, destination); }
    // Through one pass of the material (-1: every pass), with the destination bound.
    static void Blit(Ref<Texture> source, Ref<RenderTexture> destination, Ref<Material> material, int32_t pass)
    {
        Internal_BlitMaterial(source, destination, material, pass, true, Vector2{1.0f, 1.0f}, Vector2{0.0f, 0.0f});
    }
    static void Internal_BlitMaterial(Ref<Texture> source, Ref<RenderTexture> destination, Ref<Material> material, int32_t pass, bool setRenderTarget,
        Vector2 scale, Vector2 offset)
    {
        INTERNAL_CALL_Internal_BlitMaterial(source, destination, material, pass, setRenderTarget, scale, offset);
    }
    static void INTERNAL_CALL_Internal_BlitMaterial(Ref<Texture> source, Ref<RenderTexture> destination, Ref<Material> material, int32_t pass,
        bool setRenderTarget, Vector2& scale, Vector2& offset)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_BlitMaterial, source, destination, material, pass, setRenderTarget, scale, offset);
    }
};

class ImageConversion : public System::Object
{
    MR_CLASS(ImageConversion, System::Object)
    // The PNG file of the texture's first level; null when encoding fails.
    static Ref<System::Array<uint8_t>> EncodeToPNG(Ref<Texture2D> texture) { MR_INTERNAL_CALL(EncodeToPNG, texture); }
    // The texture takes the decoded image's size and format.
    static bool LoadImage(Ref<Texture2D> texture, Ref<System::Array<uint8_t>> data, bool markNonReadable)
    {
        MR_INTERNAL_CALL(LoadImage, texture, data, markNonReadable);
    }
};
} // namespace OrvixEngine

