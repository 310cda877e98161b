/*
 * Draws scene objects through their meta pass into a temporary target and returns the pixels in
 * CPU memory. RenderGIAlbedo and RenderGIEmission check the device and share RenderAndFilter,
 * which owns the scratch image, calls RenderMetaPass and then either copies the result or sends it
 * through PostProcessGIImage. The draw's control values travel through the global shader property
 * sheet, so they are written before the objects are drawn and zeroed afterwards. RenderMetaPass
 * saves the matrices, sRGB write and wireframe state it changes and puts them back once the
 * read-back is done.
 */
#include "Runtime/GfxDevice/gi/GIMetaPass.h"

#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/gi/GIImageFilters.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
struct MetaPassNames
{
    ShaderPropertyName oneOverOutputBoost = kShaderPropertyNameUnset;
    ShaderPropertyName maxOutputValue = kShaderPropertyNameUnset;
    ShaderPropertyName useLinearSpace = kShaderPropertyNameUnset;
    ShaderPropertyName vertexControl = kShaderPropertyNameUnset;
    ShaderPropertyName fragmentControl = kShaderPropertyNameUnset;
    MetaPassNames()
    {
        ShaderPropertyNameInit(oneOverOutputBoost, "orvix_OneOverOutputBoost");
        ShaderPropertyNameInit(maxOutputValue, "orvix_MaxOutputValue");
        ShaderPropertyNameInit(useLinearSpace, "orvix_UseLinearSpace");
        ShaderPropertyNameInit(vertexControl, "orvix_MetaVertexControl");
        ShaderPropertyNameInit(fragmentControl, "orvix_MetaFragmentControl");
    }
};
// Built on the first call and then shared, so the property-name registry must be up before anyone
// calls this.
const MetaPassNames& Names()
{
    static const MetaPassNames names;
    return names;
}
// The names are known from start-up, after the property-name registry (order 0).
RuntimeInitializeAndCleanupRegistrar s_MetaPassNamesRegistrar([](void*) { Names(); }, nullptr, 1);

// Emission, or albedo asked for with emission flags, is read back as half floats.
bool UsesHalfImage(bool emission, uint32_t flags) { return emission || (flags & (kGIMetaRealtimeEmission | kGIMetaBakedEmission)) != 0; }

// Turns the flags into shader constants: x of the vertex control selects the static lightmap UVs
// and y the dynamic ones, while the fragment control holds the albedo and emission weights.
void SetControls(ShaderPropertySheet& globals, bool emission, uint32_t flags, const GIMetaPassSettings& settings)
{
    const MetaPassNames& n = Names();
    globals.SetVector(n.vertexControl, (flags & kGIMetaStaticLightmapUVs) ? Vector4f(1, 0, 0, 0) : Vector4f(0, 1, 0, 0), 0);
    // An albedo pass outputs albedo even without its flag. With flags 2 an emission pass gets (0,
    // 1) and an albedo pass (1, 1).
    const float albedo = (flags & kGIMetaAlbedo) || !emission ? 1.0f : 0.0f;
    const float emissive = (flags & (kGIMetaRealtimeEmission | kGIMetaBakedEmission)) ? 1.0f : 0.0f;
    globals.SetVector(n.fragmentControl, Vector4f(albedo, emissive, 0, 0), 0);
    // A boost of 0 would divide by zero, so it counts as no boost; a boost of 2 gives 0.5.
    globals.SetFloat(n.oneOverOutputBoost, 0, settings.albedoBoost != 0.0f ? 1.0f / settings.albedoBoost : 1.0f);
    globals.SetFloat(n.maxOutputValue, 0, 0.97f);
    globals.SetFloat(n.useLinearSpace, 0, settings.linearColorSpace ? 1.0f : 0.0f);
}

bool RenderAndFilter(GfxDevice& device, bool emission, int32_t width, int32_t height, uint32_t flags, uint8_t* output, int32_t downsampleSteps,
    int32_t dilationSteps, bool postProcess, const uint32_t* chartMap, const GIMetaPassSettings& settings, const GIMetaPassCallbacks& callbacks)
{
    if (width <= 0 || height <= 0 || output == nullptr)
        return false;
    // RenderMetaPass picks its read-back format with the same test; if the two disagreed, the
    // read-back would not fit the 4 or 8 bytes a texel allotted here.
    const bool halfImage = UsesHalfImage(emission, flags);
    const size_t texels = static_cast<size_t>(width) * height;
    dynamic_array<uint8_t> image(kMemTempAlloc);
    image.resize(texels * (halfImage ? 8u : 4u), 0);
    if (!RenderMetaPass(device, emission, flags, width, height, image.data(), !emission, settings, callbacks))
        return false;
    const GITexelKind kind = halfImage ? kGITexelHalf : kGITexelBytes;
    // Without post-processing the output must hold the full image: 16 bytes for 2 x 2 byte texels,
    // 32 for half floats.
    if (!postProcess)
    {
        std::memcpy(output, image.data(), texels * (halfImage ? 8u : 4u));
        return true;
    }
    return PostProcessGIImage(image.data(), width, height, kind, dilationSteps, downsampleSteps, chartMap, output);
}
} // namespace

bool RenderMetaPass(GfxDevice& device, bool emission, uint32_t flags, int32_t width, int32_t height, uint8_t* image, bool swizzle,
    const GIMetaPassSettings& settings, const GIMetaPassCallbacks& callbacks)
{
    // The target comes first, before any device state changes, so a refusal has nothing to undo.
    if (!callbacks.acquireTarget || !callbacks.acquireTarget(callbacks.user, width, height, emission))
        return false;
    // A frame is opened only when none is running, and the same flag decides on EndFrame, so a
    // caller's own frame is never closed here.
    const bool beganFrame = !device.IsInsideFrame();
    if (beganFrame)
        device.BeginFrame();
    const bool sRGB = device.GetSRGBWrite();
    device.SetSRGBWrite(!emission);
    if (callbacks.activateTarget)
        callbacks.activateTarget(callbacks.user);
    // Alpha starts at zero so that texels no object touches read back as uncovered, which is what
    // the dilation later fills.
    device.Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 0), 1.0f, 0);

    const Matrix4x4f world = device.GetWorldMatrix(), view = device.GetViewMatrix(), projection = device.GetProjectionMatrix();
    device.SetInvertProjection(false);
    Matrix4x4f ortho;
    // With identity view and world matrices, x and y from 0 to 1 span the whole target, so a
    // vertex placed at its lightmap UV lands on the matching texel.
    Matrix4x4SetOrtho(ortho, 0, 1, 0, 1, -1, 1);
    device.SetProjectionMatrix(ortho);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);

    ShaderPropertySheet* globals = GetGfxGlobalShaderProperties();
    if (globals)
        SetControls(*globals, emission, flags, settings);
    if (callbacks.drawObjects)
    {
        // A second pass in wireframe covers the texels thin triangles miss.
        callbacks.drawObjects(callbacks.user, emission, flags);
        const bool wire = device.GetWireframe();
        device.SetWireframe(true);
        callbacks.drawObjects(callbacks.user, emission, flags);
        device.SetWireframe(wire);
    }
    // The sheet is global, so the controls are zeroed to keep this pass's selection from reaching
    // later draws.
    if (globals)
    {
        globals->SetVector(Names().vertexControl, Vector4f(0, 0, 0, 0), 0);
        globals->SetVector(Names().fragmentControl, Vector4f(0, 0, 0, 0), 0);
    }

    const bool halfImage = UsesHalfImage(emission, flags);
    ImageReference readback;
    // The reference wraps the caller's buffer with tightly packed rows, so the read-back lands in
    // it directly.
    ImageReferenceInit(readback, width, height, width * (halfImage ? 8 : 4), halfImage ? kTexFormatRGBAHalf : kTexFormatARGB32, image);
    // The result is kept, not returned at once: state, target and frame must be restored even when
    // the read-back fails. The target is released only after this, as its pixels are needed here.
    const bool read = device.ReadbackImage(readback, 0, 0, width, height, 0, 0);

    device.SetSRGBWrite(sRGB);
    device.SetWorldMatrix(world);
    device.SetViewMatrix(view);
    device.SetProjectionMatrix(projection);
    if (callbacks.releaseTarget)
        callbacks.releaseTarget(callbacks.user);
    if (beganFrame)
        device.EndFrame();
    // Rotates each texel by one byte, so 1, 2, 3, 4 becomes 2, 3, 4, 1. Half-float images are
    // skipped: they are read as RGBA already and their texels are 8 bytes wide.
    if (swizzle && !halfImage)
        for (size_t t = 0, n = static_cast<size_t>(width) * height; t < n; ++t)
        {
            uint8_t* p = image + t * 4;
            const uint8_t first = p[0];
            p[0] = p[1];
            p[1] = p[2];
            p[2] = p[3];
            p[3] = first;
        }
    device.SetBackBufferActive();
    return read;
}

bool RenderGIAlbedo(GfxDevice* device, int32_t width, int32_t height, uint32_t flags, uint8_t* output, int32_t downsampleSteps, int32_t dilationSteps,
    bool postProcess, const uint32_t* chartMap, const GIMetaPassSettings& settings, const GIMetaPassCallbacks& callbacks)
{
    if (device == nullptr || device->GetRenderer() == kGfxRendererNull)
    {
        ErrorString("Error: Global Illumination requires a graphics device to render albedo.");
        return false;
    }
    return RenderAndFilter(*device, false, width, height, flags, output, downsampleSteps, dilationSteps, postProcess, chartMap, settings, callbacks);
}

// A null device fails without a message here, whereas the albedo entry point logs an error.
bool RenderGIEmission(GfxDevice* device, int32_t width, int32_t height, uint32_t flags, uint8_t* output, int32_t downsampleSteps, int32_t dilationSteps,
    bool postProcess, const uint32_t* chartMap, const GIMetaPassSettings& settings, const GIMetaPassCallbacks& callbacks)
{
    if (device == nullptr)
        return false;
    return RenderAndFilter(*device, true, width, height, flags, output, downsampleSteps, dilationSteps, postProcess, chartMap, settings, callbacks);
}
