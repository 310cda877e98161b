#pragma once
// The process-wide graphics capabilities record: what the running device can do. The back end's probe
// fills it once at device creation on the thread that owns the device; afterwards it is read-only.
// Feature tests read it, never the graphics API at draw time.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"

// The graphics format numbering the per-format capability table is indexed by.
constexpr int32_t kGLFormatCount = 146;

// Bits of the per-format capability words.
enum : int32_t
{
    kFormatCapSample = 2,
    kFormatCapRandomWrite = 4,
    kFormatCapRender = 8,
};

// Bits of shaderFeatureBits.
enum : uint32_t
{
    kShaderFeatureFourTargets = 0x10,
    kShaderFeature2DArray = 0x400,
    kShaderFeatureInstancing = 0x800,
    kShaderFeatureGeometry = 0x1000,
    kShaderFeatureCubeArray = 0x2000,
    kShaderFeatureCompute = 0x4000,
    kShaderFeatureRandomWrite = 0x8000,
    kShaderFeatureTessellation = 0x30000,
    kShaderFeatureTessellationDomain = 0x20000,
    kShaderFeatureEightTargets = 0x200000,
};

constexpr int32_t kVertexFormatCount = 13;
constexpr int32_t kMaxAcceptedProgramTypes = 10;

// The OpenGL ES back end's own part of the record.
struct GraphicsCapsGLES
{
    int32_t level{};
    uint8_t forceClamped{};
    int32_t maxVertexAttributes{};
    int32_t maxSamples{};
    int32_t hasVertexTextures{};
    int32_t maxUniformBufferBindings{};
    int32_t maxTransformFeedbackBuffers{};
    int32_t maxStorageBufferBindings{};
    int32_t maxAtomicCounterBufferBindings{};
    int32_t maxUniformBlockSize{};
    int32_t maxVertexUniformComponents{};
    uint64_t minPooledBufferSize{};
    int32_t versionNumberFromString{};
    int32_t acceptedProgramTypes[kMaxAcceptedProgramTypes]{};
    int32_t acceptedProgramTypeCount{};
    int32_t defaultRenderTextureFormat{};
    int32_t bufferUpdateMethod{};
    uint8_t isVideoCore{}, isPowerVR{}, isMali{}, isAdreno{}, isTegra{}, isIntel{}, isNVIDIA{}, isAMD{}, isVivante{};
    uint8_t isLegacyES2Gpu{};
    uint8_t isAdrenoCopy{};
    uint8_t isTileBasedGpu{};
    uint8_t hasSRGBDecode{};
    uint8_t hasTextureView{};
    uint8_t hasES3Compatibility{};
    uint8_t hasES31Compatibility{};
    uint8_t hasUniformBuffers{};
    uint8_t hasDebugLabel{};
    uint8_t hasFramebufferBlit{};
    uint8_t hasSeparateReadDrawFramebuffers{};
    uint32_t defaultFramebufferTarget{};
    uint8_t hasBlitScaled{};
    uint8_t hasInvalidateFramebuffer{};
    uint8_t hasDrawBuffers{};
    uint8_t needsDrawBufferNoneForDepthOnly{};
    uint8_t hasDepth24{};
    uint8_t hasTextureSwizzle{};
    uint8_t hasTextureStorage{};
    uint8_t hasTextureBuffer{};
    uint8_t isESContext{};
    uint8_t hasTextureMaxLevel{};
    uint8_t hasDirectStateAccess{};
    uint8_t hasSeamlessCubeMaps{};
    uint8_t hasES2TextureStorage{};
    uint8_t hasSamplerObjects{};
    uint8_t hasMapBuffer{};
    uint8_t hasMapBufferRange{};
    uint8_t hasCopyBuffer{};
    uint8_t hasVertexArrayObjects{};
    uint8_t hasDrawIndirect{};
    uint8_t hasDrawBaseVertex{};
    uint8_t hasPackedDepthStencil{};
    uint8_t hasFenceSync{};
    uint8_t hasProgramPointSize{};
    uint8_t hasMultiview{};
    uint8_t hasClipDistance{};
    uint8_t hasDepthClamp{};
    uint8_t hasFragmentHighp{};
    uint8_t hasShaderTextureLod{};
    uint8_t noS3TCTextureStorage{};
    uint8_t hasAppleTextureMaxLevel{};
    uint8_t noStencilWithDepthWorkaround{};
    uint8_t freeBufferTargets{};
    uint8_t hasPolygonMode{};
    uint8_t hasES2Compatibility{};
    uint8_t hasDisjointTimerQuery{};
    uint8_t hasES2CompatibilityNotIntel{};
    uint8_t hasInternalFormatQuery{};
    uint8_t hasNVDepthNonlinear{};
    uint8_t hasNVCoverageSample{};
    uint8_t hasFramebufferRenderMipmap{};
    int32_t majorVersion{};
    int32_t minorVersion{};
    // Driver workarounds: the probe clears them and nothing here sets them; their readers act when set.
    uint8_t hasSRGBWriteControl{};
    uint8_t srgbWriteDependsOnTargets{}; // sRGB writes only while an sRGB surface or the back buffer is bound
    uint8_t requestRetrievableBinary{};
    uint8_t hasKHRDebug{};
    uint8_t rebindProgramWorkaround{};
    uint8_t unbindAfterBufferUpdate{};
    uint8_t colorMaskZeroWorkaround{};
    uint8_t disableUniformBuffers{};
    uint8_t noETC2TextureStorage{};
    uint8_t bindBufferWorkaround{};
    uint8_t separateStencilInvalidation{};
    uint8_t msaaDisabledWorkaround{};
    uint8_t opaqueBackBufferBeforePresent{};
    uint8_t finishBeforeFirstUpload{}; // glFinish before the first texture upload of a frame
    uint8_t clearDepthIsDesktop{}; // glClearDepth in place of glClearDepthf
};

constexpr int32_t kTextureFormatSupportCount = 92;
// The support entry the deferred paths require (GraphicsCapsInitDeferredSupport); each back end says what it stands for.
constexpr int32_t kDeferredPrerequisiteFormat = 65;
constexpr int32_t kRenderTextureFormatSupportCount = 28;

// Every field starts at zero unless the constructor says otherwise: a reset assigns a fresh temporary,
// whose unset fields would otherwise be whatever the stack held.
struct GraphicsCaps
{
    GraphicsCaps();

    CoreString rendererText;
    CoreString vendorText;
    CoreString versionText;
    CoreString apiVersionText;
    CoreString driverText;
    uint64_t reserved64{};
    uint32_t shaderFeatureBits{}; // bit 7 deferred prerequisite, bit 14 compute; 1 until probed
    int32_t modernDeviceFlag{};
    int32_t vertexChannelMask{};
    float videoMemoryMB{};
    uint8_t usesOpenGLClipSpace{};
    // Render textures keep their first row at the bottom, so drawing into one needs no flip.
    uint8_t usesGLTextureOrigin{};
    int32_t clipSpaceValue{};
    int32_t maxAnisotropy{};
    int32_t maxTextureUnits{};
    int32_t maxTextureSize{};
    int32_t maxCubeMapSize{};
    int32_t maxRenderbufferSize{};
    int32_t maxTextureArraySlices{};
    int32_t maxColorAttachments{};
    int32_t maxRandomWriteTargets{};
    uint8_t hasAnisotropicFiltering{}, isDesktopLevel{}, hasMipLevelRange{}, hasStereo{}, hasMSAA{}, hasMSAARenderToTexture{};
    uint8_t hasSinglePassStereo{}, hasMultiviewMSAA{}, hasBlendPerTarget{}, hasBlendMinMax{}, hasAdvancedBlend{};
    uint8_t hasAdvancedBlendCoherent{}, hasTimerQuery{};
    int32_t formatCaps[kGLFormatCount]{};
    uint8_t hasHalfFloatLinear{}, hasFloatLinear{}, isNotESLevel{}, hasMirrorOnce{}, isESLevel{}, has3DTextures{};
    int32_t npotSupport{};     // 1 limited, 2 full
    int32_t npotSupportCopy{};
    uint8_t hasSRGB{};
    uint8_t fixedFlag{}; // 0
    uint8_t has3DAndArrayTextures{};
    uint8_t hasShadowSamplers{}, hasShadowSamplersCopy{};
    uint8_t hasDepthTextures{}, hasDepthStencilTextures{};
    uint8_t hasShadowSamplersThirdCopy{};
    uint8_t fixedFlagsAfterShadow[2]{}; // 1, 1
    uint8_t isDesktopLevelCopy{};
    uint8_t hasTransformFeedbackSkinning{};
    uint8_t flagAfterSkinning{};
    int32_t vertexFormatMasks[kVertexFormatCount]{};
    // 32-bit vertex colours wanted in the device's own byte order (both back ends here take canonical order).
    uint8_t usesDeviceVertexColorOrder{};
    int32_t stereoMode{};
    int32_t hasSparseTextures{};
    int32_t copyTextureMask{};
    uint8_t isES2Level{};
    int16_t reserved16{};
    GraphicsCapsGLES gles;

    // Start-up decisions and what they read.
    int32_t graphicsTier{};           // the graphics settings' per-tier record; 2 by default
    int32_t simultaneousRenderTargets{};
    uint8_t hasLinearRendering{};
    uint8_t metalDeferredShading{};   // the Metal back end's switch
    uint8_t hasDeferredLighting{};    // derived by GraphicsCapsInitDeferredSupport
    uint8_t hasDeferredShading{};
    uint8_t textureFormatSupport[kTextureFormatSupportCount]{}; // by TextureFormat
    uint8_t renderTextureFormatSupport[kRenderTextureFormatSupportCount]{};
    uint8_t renderTextureRandomWriteSupport[kRenderTextureFormatSupportCount]{}; // by render-texture format
    uint8_t hasMemorylessRenderTargets{}; // surfaces asked to be memoryless keep no contents
    // Sample counts a surface of a format takes (bit n: n samples), by render-texture format for sRGB and
    // linear colour and by depth format; every bit until the device is probed.
    uint64_t sampleCountsSRGB[kRenderTextureFormatSupportCount]{};
    uint64_t sampleCountsLinear[kRenderTextureFormatSupportCount]{};
    uint64_t sampleCountsDepth[3]{};
    // Render textures the device makes: cube and volume targets, mip-mapped targets (volumes may be excluded),
    // multisampled 2D arrays, multisampled surfaces shaders read without a resolve (2D, arrays), and
    // multisampled surfaces kept only in tile memory. The first three hold until the device is probed.
    uint8_t hasRenderToCubemap{1}, hasRenderTo3D{1}, hasMipMappedRenderTextures{1}, noMipMapped3DRenderTextures{};
    uint8_t hasMSAATextureArrays{}, hasMSAASampling{}, hasMSAAArraySampling{}, hasMemorylessMSAA{};
    // Multisampled stereo into double-wide (2D) and 2D-array eye textures; without, a multisampled stereo
    // stack draws into copies of the eye textures.
    uint8_t hasMSAADoubleWideEyeTargets{};
    uint8_t hasMSAAArrayEyeTargets{};
    // Region updates of a texture go into its CPU copy, which is then applied whole; without it they go to
    // the device's sub-image upload (both back ends here take regions, so neither sets it).
    uint8_t hasCPUSideTextureUpdates{};
    // The depth of the objects drawn forward after deferred shading goes in with a global depth bias of 1,
    // for a device whose depth from the two passes would otherwise not compare equal (neither back end here).
    uint8_t needsLeftoverDepthBias{};
    // Drivers that want a render surface's colour cleared before anything draws into it (two workarounds;
    // neither back end here sets them): the passes that draw into surfaces without a clear of their own
    // (cubemap faces) clear first when either is set.
    uint8_t clearBeforeDrawingWorkaround{};
    uint8_t clearRenderTextureBeforeDrawingWorkaround{};
    // Lightmaps come RGBM-encoded (with shader level 30 or higher); neither back end here reports it.
    uint8_t hasRGBMLightmaps{};
    // The device draws into textures at all (both back ends here do).
    uint8_t hasRenderToTexture{1};
    // With at most partial non-power-of-two support, compressed textures still need power-of-two sizes
    // (neither back end here reports it).
    uint8_t compressedTexturesNeedPowerOfTwo{};
    // Display P3 output: the platform offers the P3 gamut only on a P3 screen with this set (Metal's feature
    // set 3 second revision).
    uint8_t hasWideColor{};
    // The device runs render passes itself (Metal); without, the base emulates them with targets and clears.
    uint8_t hasNativeRenderPasses{};
    // A GPU that removes hidden surfaces itself gains nothing from front-to-back opaque order (none here).
    uint8_t hasHiddenSurfaceRemovalGPU{};
    // Point-light shadow cubes in 8-bit colour, for a device without usable float targets (none here).
    uint8_t wants8BitPointShadows{};
    // A device whose clear covers the whole target whatever the viewport, and one whose own clear must not
    // be used (every clear then draws the clear shader's quad); neither back end here sets them.
    uint8_t clearsWholeTargetAnyViewport{};
    uint8_t forbidsDeviceClear{};
    // A device that wants a camera's clear to take colour too where a skybox will cover it (neither back end
    // here sets it).
    uint8_t wantsFullCameraClears{};
    // The device draws quad lists itself (neither back end here); without, the dynamic vertex buffer hands
    // out quad chunks as triangles.
    uint8_t hasNativeQuads{};
    // The OpenGL ES device packs dynamic chunks back to back into large streaming buffers; its capability
    // set-up leaves it clear, so each chunk takes a buffer of its own.
    uint8_t packsDynamicBufferChunks{};
    // Depth textures can be sampled with linear filtering; neither back end here reports it, so depth render
    // textures sample point-filtered.
    uint8_t hasDepthLinear{};
    // Compute skinning needs both: a device that runs the built-in skinning kernel, and vertex buffers that
    // kernel can read. Neither back end here offers them (the kernel's shader class is not in this player),
    // so meshes make plain vertex buffers.
    uint8_t hasComputeSkinningKernel{};
    uint8_t hasComputeReadableVertexBuffers{};

    // Per-format questions (graphics format numbering, usage 0).
    bool IsFormatSampleable(int32_t format) const { return Caps(format) & kFormatCapSample; }
    bool IsFormatRenderable(int32_t format) const { return Caps(format) & kFormatCapRender; }
    bool IsFormatRandomWritable(int32_t format) const { return Caps(format) & kFormatCapRandomWrite; }

private:
    int32_t Caps(int32_t format) const { return format >= 0 && format < kGLFormatCount ? formatCaps[format] : 0; }
};

GraphicsCaps& GetGraphicsCaps();

// Empty when the GPU can run the player, else why not (start-up stops and prints it).
CoreString GraphicsCapsCheckRequirements(const GraphicsCaps& caps, int32_t renderer, int32_t activeColorSpace);
// The same for the device that runs now (none counts as the null renderer) and the project's colour space:
// the check graphics start-up makes once the device exists.
CoreString GraphicsCapsCheckRequirements(const GraphicsCaps& caps);
// After the back end filled the record; physicalMemoryMB 0 when the system does not say.
void GraphicsCapsInitDeferredSupport(GraphicsCaps& caps, int32_t renderer, int32_t physicalMemoryMB);
void GraphicsCapsReleaseTexts(GraphicsCaps& caps);
// The format when its capability word has the bit, else the first along its fallback chain that has it; 0.
int32_t GraphicsCapsFindSupportedFormat(int32_t format, uint32_t bit);
// Mode 0 answers the word alone; mode 1 also accepts a fallback.
bool GraphicsCapsIsFormatSupported(int32_t format, int32_t mode);
bool GraphicsCapsIsFormatSupportedKind2(int32_t format, int32_t mode);
bool GraphicsCapsIsFormatUsageSupported(int32_t format, int32_t usage, int32_t mode);
// The single-pass stereo constant buffers' property names, in registration order.
enum : int32_t
{
    kStereoBufferGlobals = 0,
    kStereoBufferGlobalsLeftRight,
    kStereoBufferEyeIndex,
    kStereoBufferEyeIndexLeft,
    kStereoBufferEyeIndexRight,
    kStereoBufferEyeIndices,
    kStereoBufferEyeIndicesLeftRight,
    kStereoBufferDrawCallInfo,
    kStereoBufferCount,
};
int32_t GetStereoConstantBufferName(int32_t which);
// Back to the state before any probe (tests probe several devices in one process).
void ResetGraphicsCaps();
