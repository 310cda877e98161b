/*
 * Draws the mesh renderers of a list with their materials' meta passes, for the albedo or emission
 * image of realtime GI. RenderGIMetaPassObjects puts a Scene on its stack and passes its address
 * as the user pointer of a set of callbacks, which the device layer's render functions receive.
 * Those callbacks take a pooled render texture, make it active, draw into it and give it back, and
 * the Scene carries the texture between them. DrawObjects picks a pass for each material slot: the
 * material's own meta pass first, then a fallback material's.
 */
#include "Runtime/Cameras/GIMetaPassDrawing.h"

#include <cstdint>

#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
// The last meta pass of the material's active sub-shader, or -1.
int32_t MetaPassOf(const RenderMaterialOps& ops, int32_t materialID)
{
    // Material ID 0 skips the search and counts as nothing found. With two passes found the result
    // is passes[1], and with none it is -1, which callers test as pass < 0.
    int32_t passes[32];
    const int32_t found = materialID != 0 ? ops.findPasses(materialID, kLightModeMeta, passes, 32) : 0;
    return found > 0 ? passes[found - 1] : -1;
}

// A pass of -1 goes together with material ID 0, meaning neither built-in material offers a meta
// pass.
struct FallbackPass
{
    int32_t materialID = 0;
    int32_t pass = -1;
};
// The default material's meta pass, else the standard material's; looked up once a render.
FallbackPass FindFallback(const RenderMaterialOps& ops)
{
    FallbackPass fallback;
    // The condition stores the pass as it tests it, so materialID is filled in only once a pass of
    // 0 or more is found. A null material leaves the pass as it was and the loop moves on.
    for (Material* material : {GetDefaultMaterial(), GetStandardMaterial()})
        if (material && (fallback.pass = MetaPassOf(ops, material->GetInstanceID())) >= 0)
        {
            fallback.materialID = material->GetInstanceID();
            break;
        }
    return fallback;
}

// Whether the material's own lightmap flags give the emission asked for.
bool EmitsAsAsked(const Material& material, uint32_t flags)
{
    // Masking with 5 and comparing with 1 needs bit 0 set and bit 2 clear; masking with 6 and
    // comparing with 2 needs bit 1 set and bit 2 clear. Material flags of 3 satisfy both tests,
    // while 7 satisfies neither, since bit 2 rules out both kinds.
    const bool realtime = (flags & kGIMetaRealtimeEmission) && (material.m_LightmapFlags & 5u) == 1u;
    const bool baked = (flags & kGIMetaBakedEmission) && (material.m_LightmapFlags & 6u) == 2u;
    return realtime || baked;
}

// Indices of the two lightmap transform vectors. DrawObjects leaves out a vector whose index is
// negative.
struct LightmapBuiltins
{
    int32_t staticST = -1, dynamicST = -1;
    LightmapBuiltins()
    {
        FindBuiltinVector("orvix_LightmapST", &staticST);
        FindBuiltinVector("orvix_DynamicLightmapST", &dynamicST);
    }
};

// What the callbacks share through their user pointer. The object array is borrowed from the
// caller, and target is set between acquireTarget and releaseTarget.
struct Scene
{
    const GIMetaPassObject* objects;
    int32_t count;
    RenderTexture* target = nullptr;
};

// Runs inside the drawObjects callback and draws into whatever target is active by then. Problems
// with one object or material skip just that one, so the others still reach the image.
void DrawObjects(const Scene& scene, bool emission, uint32_t flags)
{
    const RenderMaterialOps* ops = GetRenderMaterialOps();
    ShaderPropertySheet* globals = GetGfxGlobalShaderProperties();
    if (!ops || !globals)
        return;
    GfxDevice& device = GetGfxDevice();
    // The vector indices are looked up on the first call and kept, while the fallback pass is
    // looked up on each call and so follows a change of the built-in materials.
    static const LightmapBuiltins builtins;
    const FallbackPass fallback = FindFallback(*ops);
    for (int32_t i = 0; i < scene.count; ++i)
    {
        const GIMetaPassObject& object = scene.objects[i];
        // Objects are listed by instance ID, so one that no longer resolves to a mesh renderer,
        // has no mesh or has no materials is passed over without a message.
        MeshRenderer* renderer = dynamic_object_cast<MeshRenderer>(PPtrGetObject(object.instanceID));
        Mesh* mesh = renderer ? renderer->GetMesh() : nullptr;
        if (!mesh || renderer->GetMaterialCount() == 0)
            continue;
        // The same transform goes into both vectors, so the object lands in the same place whether
        // a meta pass reads the static or the dynamic one.
        const Vector4fPacked st = {object.lightmapST.x, object.lightmapST.y, object.lightmapST.z, object.lightmapST.w};
        if (builtins.staticST >= 0)
            device.SetBuiltinVector(builtins.staticST, st);
        if (builtins.dynamicST >= 0)
            device.SetBuiltinVector(builtins.dynamicST, st);
        for (int32_t m = 0; m < renderer->GetMaterialCount(); ++m)
        {
            const int32_t materialID = renderer->GetMaterialInstanceID(m);
            Material* material = dynamic_object_cast<Material>(PPtrGetObject(materialID));
            int32_t passMaterial = materialID, pass = MetaPassOf(*ops, materialID);
            // Only the pass and the material that supplies it change here. The variable material
            // still points at the slot's own material, which the emission test and the messages
            // below need.
            if (pass < 0)
            {
                passMaterial = fallback.materialID;
                pass = fallback.pass;
            }
            if (pass < 0)
            {
                ConsolePrint("GI: material '%s' does not have Meta pass, and could not find default material. Object '%s' will not be affecting GI.\n",
                    material ? material->GetName() : "N/A", renderer->GetName());
                continue;
            }
            // The emission of a material comes from its own flags, whichever material's pass draws it.
            if (emission && (!material || !EmitsAsAsked(*material, flags)))
                continue;
            // The pass has to be set before the renderer's own values and the draw; when that
            // fails, drawing would use whatever state the previous draw left.
            if (!ops->setPass(passMaterial, pass, device, *globals))
            {
                ErrorStringFormat("GI: Setting up material '%s' failed. Does your shader have compilation errors? Object '%s' will not be affecting GI.",
                    material ? material->GetName() : "N/A", renderer->GetName());
                continue;
            }
            if (const ShaderPropertySheet* own = renderer->GetPropertySheet())
                device.SetShaderPropertiesShared(*own);
            // The renderer maps the material slot to a sub-mesh, so the slot number m is not used
            // as the sub-mesh index directly.
            DrawMeshSubMesh(device, *mesh, mesh->GetChannelMask(), renderer->GetSubMeshIndexForMaterial(m));
        }
    }
}

// The lambdas capture nothing and reach their state through user, so the scene must outlive every
// call made through the returned callbacks.
GIMetaPassCallbacks CallbacksFor(Scene& scene)
{
    GIMetaPassCallbacks c;
    c.user = &scene;
    c.acquireTarget = [](void* user, int32_t width, int32_t height, bool emission) {
        Scene& s = *static_cast<Scene*>(user);
        TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
        // Albedo in the default format written as sRGB, emission in four half floats, linear.
        s.target = pool ? GetTemporaryRenderTexture(*pool, width, height, kDepthFormatNone, emission ? kRTFormatRGBA16SFloat : kRTFormatDefault, 0, 1,
                              emission ? 1 : 2, 1, 0)
                        : nullptr;
        return s.target != nullptr;
    };
    c.activateTarget = [](void* user) { RenderTextureSetActive(static_cast<Scene*>(user)->target, 0, -1, 0, 0); };
    c.releaseTarget = [](void* user) {
        Scene& s = *static_cast<Scene*>(user);
        // The pool is asked for again because it may be gone by now. The pointer is cleared either
        // way, so a released texture is not reached through the scene.
        if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
            pool->Release(s.target);
        s.target = nullptr;
    };
    c.drawObjects = [](void* user, bool emission, uint32_t flags) { DrawObjects(*static_cast<Scene*>(user), emission, flags); };
    return c;
}
} // namespace

// Returns false for bad arguments before touching the device. The limit of INT32_MAX / 2 keeps the
// doubling below from overflowing: 1073741823 doubles to 2147483646, which still fits. A count of
// 0 is accepted, even with a null list, and goes through the render with no objects to draw.
bool RenderGIMetaPassObjects(const GIMetaPassObject* objects, int32_t count, int32_t width, int32_t height, bool emission, void* out,
    const uint32_t* chartMap, const GIMetaPassSettings& settings)
{
    // The render size is twice the output's in each direction.
    if (width <= 0 || height <= 0 || width > INT32_MAX / 2 || height > INT32_MAX / 2 || out == nullptr || count < 0 || (count > 0 && objects == nullptr))
        return false;
    Scene scene{objects, count};
    const GIMetaPassCallbacks callbacks = CallbacksFor(scene);
    uint8_t* output = static_cast<uint8_t*>(out);
    // Without a created device the render functions receive null. For a 64 x 32 output they are
    // asked for 128 x 64, and a chartMap has to match that larger size.
    GfxDevice* device = IsGfxDeviceCreated() ? &GetGfxDevice() : nullptr;
    // Twice the size, one dilation and one halving: texels thin charts miss are filled before the halving.
    if (emission)
        return RenderGIEmission(device, width * 2, height * 2, kGIMetaRealtimeEmission, output, 1, 1, true, chartMap, settings, callbacks);
    return RenderGIAlbedo(device, width * 2, height * 2, kGIMetaAlbedo, output, 1, 1, true, chartMap, settings, callbacks);
}
