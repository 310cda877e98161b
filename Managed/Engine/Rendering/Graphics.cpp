/*
 * Describes the texture copies and the image conversion class to the managed runtime by name.
 */
#include "Managed/Engine/Rendering/Graphics.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
MR_DESCRIBE(Graphics, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(kMaxDrawMeshInstanceCount, mr::kFieldPrivate | mr::kFieldStatic | mr::kFieldInitOnly);
    MR_CCTOR();
    MR_METHOD(Internal_GetMaxDrawMeshInstanceCount, mr::kMethodPrivate | mr::kMethodStatic);
    // Blit is overloaded, so the cast picks the two-argument form, the one bound directly to the
    // engine.
    b.template Method<static_cast<BoundBlit>(&Self::Blit)>("Blit");
    MR_STATIC_OVERLOAD(Blit, void(Ref<Texture>, Ref<RenderTexture>, Ref<Material>, int32_t));
    MR_METHOD(Internal_BlitMaterial, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_BlitMaterial, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE(ImageConversion, kCoreModule, "OrvixEngine")
{
    // Abstract and sealed together are how .NET marks a static class.
    b.Attributes(mr::kTypeAttrAbstract | mr::kTypeAttrSealed);
    MR_METHOD(EncodeToPNG);
    MR_METHOD(LoadImage);
}
} // namespace OrvixEngine

