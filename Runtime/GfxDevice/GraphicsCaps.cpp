/*
 * Keeps one process-wide record of what the graphics device can do and answers questions from it:
 * whether the device meets the minimum requirements, whether deferred rendering is possible, and
 * which formats can be used. The record starts from constructor defaults and lives in a lazily
 * created holder; resetting it assigns fresh defaults into the same object. Format queries read
 * its per-format bit words and may follow each format's fallback chain. The stereo constant buffer
 * names are a separate table, turned into property identifiers during static initialisation.
 */
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <cstring>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
const char* const kStereoBufferNames[kStereoBufferCount] = {"OrvixStereoGlobals", "OrvixStereoGlobals_LeftRight", "OrvixStereoEyeIndex",
    "OrvixEyeIndex_Left", "OrvixEyeIndex_Right", "OrvixStereoEyeIndices", "OrvixStereoEyeIndices_LeftRight", "OrvixDrawCallInfo"};
// Must stay above the registrar object below: statics of one source file are initialised in order,
// and the registrar writes into this array. The list needs one -1 per buffer, since a missing
// entry would start as 0 instead.
ShaderPropertyName s_StereoBuffers[kStereoBufferCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
struct RegisterStereoBufferNames
{
    RegisterStereoBufferNames()
    {
        for (int32_t i = 0; i < kStereoBufferCount; ++i)
            ShaderPropertyNameInit(s_StereoBuffers[i], kStereoBufferNames[i]);
    }
} s_RegisterStereoBufferNames;

constexpr uint32_t kDeferredFeatureBit = 0x80;

// A format outside 1 to kGLFormatCount - 1 yields 0, so every bit test on it fails without reading
// past the table.
uint32_t FormatWord(int32_t format)
{
    return format > 0 && format < kGLFormatCount ? static_cast<uint32_t>(GetGraphicsCaps().formatCaps[format]) : 0;
}

// Mode 0 accepts only the format itself. Mode 1 also accepts it when some format further down its
// fallback chain has the bit. Other modes behave like 0.
bool Supported(int32_t format, uint32_t bit, int32_t mode)
{
    if (mode == 0 || (FormatWord(format) & bit))
        return (FormatWord(format) & bit) != 0;
    return mode == 1 && GraphicsCapsFindSupportedFormat(format, bit) != 0;
}
} // namespace

GraphicsCaps::GraphicsCaps()
{
    shaderFeatureBits = 1;
    graphicsTier = 2;
    videoMemoryMB = 16.0f;
    simultaneousRenderTargets = 1;
    textureFormatSupport[71] = 1;
    textureFormatSupport[73] = 1;
    memset(renderTextureFormatSupport, 1, sizeof(renderTextureFormatSupport));
    // Sets every bit of the three sample count tables, whatever the width of their elements.
    memset(sampleCountsSRGB, 0xFF, sizeof(sampleCountsSRGB));
    memset(sampleCountsLinear, 0xFF, sizeof(sampleCountsLinear));
    memset(sampleCountsDepth, 0xFF, sizeof(sampleCountsDepth));
}

namespace
{
// The record lives under the device's label, made by the runtime initialisation and gone at its clean-up,
// its texts with it.
RuntimeStatic<GraphicsCaps>& CapsHolder()
{
    static RuntimeStatic<GraphicsCaps> s_Holder(kMemGfxDevice, "GraphicsCaps", "gGraphicsCaps");
    return s_Holder;
}
// The stereo names go first: the holder is registered after them.
struct RegisterCapsHolder
{
    // The holder is a function-local static, so this call is what creates it during static
    // initialisation rather than at the first query.
    RegisterCapsHolder() { CapsHolder(); }
} s_RegisterCapsHolder;
} // namespace

GraphicsCaps& GetGraphicsCaps() { return *CapsHolder().Get(); }

// Assigns in place, so references obtained earlier from GetGraphicsCaps stay valid and see the
// defaults.
void ResetGraphicsCaps() { GetGraphicsCaps() = GraphicsCaps(); }

int32_t GetStereoConstantBufferName(int32_t which) { return which >= 0 && which < kStereoBufferCount ? s_StereoBuffers[which] : -1; }

// Returns the message for the first requirement that fails, or an empty string when all pass.
CoreString GraphicsCapsCheckRequirements(const GraphicsCaps& caps, int32_t renderer, int32_t activeColorSpace)
{
    const char* device = caps.rendererText.c_str();
    const int32_t major = caps.gles.majorVersion, minor = caps.gles.minorVersion;
    // One comparable number, for example 3.1 becomes 31, so the test "version <= 30" rejects 3.0
    // and accepts 3.1.
    const int32_t version = major * 10 + minor;
    if (!caps.hasLinearRendering && renderer != kGfxRendererNull && activeColorSpace == 1)
        return FormatString("Your GPU (%s) or driver doesn't support linear rendering", device);
    if (renderer == kGfxRendererOpenGLES2 || renderer == kGfxRendererOpenGLES3)
    {
        const int32_t level = caps.gles.level;
        if ((level == 3 || level == 4) && version <= 30)
            return FormatString("OpenGL ES 3.1 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i", device, major, minor);
        if (level == 1 && version <= 19)
            return FormatString("OpenGL ES 2.0 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i", device, major, minor);
        // Has to precede the next test, which would also match 0 and print a version of 0.0.
        if (level == 2 && version == 0)
            return FormatString("Your GPU (%s) or driver doesn't support OpenGL ES 3", device);
        if (level == 2 && version <= 29)
            return FormatString("OpenGL ES 3.0 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i", device, major, minor);
    }
    else if (renderer == kGfxRendererOpenGLES31 && version < 32)
        return FormatString("OpenGL 3.2 is required. Your GPU (%s) or OpenGL drivers only supports OpenGL %i.%i", device, major, minor);
    return CoreString();
}

CoreString GraphicsCapsCheckRequirements(const GraphicsCaps& caps)
{
    const GfxDevice* device = GetGfxDevicePtr();
    // Without a device the renderer counts as null, which skips every check and gives an empty
    // result.
    return GraphicsCapsCheckRequirements(caps, device ? device->GetRenderer() : kGfxRendererNull, IsActiveColorSpaceLinear() ? 1 : 0);
}

void GraphicsCapsInitDeferredSupport(GraphicsCaps& caps, int32_t renderer, int32_t physicalMemoryMB)
{
    // The constructor sets shaderFeatureBits to 1, which lacks 0x80, so both deferred flags end up
    // 0 until the device's real features are filled in.
    if ((caps.shaderFeatureBits & kDeferredFeatureBit) && caps.textureFormatSupport[kDeferredPrerequisiteFormat])
    {
        // A memory size of 0 passes as well; otherwise 449 fails and 450 is enough.
        caps.hasDeferredLighting = physicalMemoryMB == 0 || physicalMemoryMB >= 450;
        // Shading needs lighting support plus at least four simultaneous render targets.
        caps.hasDeferredShading = caps.hasDeferredLighting && caps.simultaneousRenderTargets > 3;
    }
    else
        caps.hasDeferredLighting = caps.hasDeferredShading = 0;
    // On Metal this can only withdraw shading support, never grant it; lighting is unaffected.
    if (renderer == kGfxRendererMetal)
        caps.hasDeferredShading = caps.hasDeferredShading && caps.metalDeferredShading;
    // Comes last so that listeners see the final flags.
    GetEngineCallbacks().graphicsCapsReady.Invoke();
}

void GraphicsCapsReleaseTexts(GraphicsCaps& caps)
{
    for (CoreString* text : {&caps.rendererText, &caps.vendorText, &caps.versionText, &caps.apiVersionText, &caps.driverText})
        *text = CoreString();
}

// Tests the format itself first, then each fallback in turn. The result 0 means none was found,
// which is unambiguous because format 0 is never examined.
int32_t GraphicsCapsFindSupportedFormat(int32_t format, uint32_t bit)
{
    // The chain is short; the bound keeps a table with a cycle from looping.
    for (int32_t steps = 0; format > 0 && format < kGfxFormatCount && steps <= kGfxFormatCount; ++steps)
    {
        if (FormatWord(format) & bit)
            return format;
        format = static_cast<int32_t>(GetTextureFormatDescription(static_cast<GfxFormat>(format)).fallbackFormat);
    }
    return 0;
}

bool GraphicsCapsIsFormatSupported(int32_t format, int32_t mode) { return Supported(format, 2, mode); }
bool GraphicsCapsIsFormatSupportedKind2(int32_t format, int32_t mode) { return Supported(format, 4, mode); }
bool GraphicsCapsIsFormatUsageSupported(int32_t format, int32_t usage, int32_t mode)
{
    if (usage < 0 || usage > 3)
        return false;
    // Usages 0 to 3 select the bits 8, 16, 32 and 64, above the bits 2 and 4 used by the two
    // queries before; usage 2, for example, tests 32.
    return Supported(format, 8u << usage, mode);
}
