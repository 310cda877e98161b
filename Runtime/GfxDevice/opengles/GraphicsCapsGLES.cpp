// The capability probe: fills the capabilities record from the driver strings, the version, the limits
// and the extension list, once per device creation, before anything else reads the record.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"

namespace
{
int32_t NoDeviceGeneration() { return 0; }
// Called without a null check in DetectGLESCaps, so it must always point at a function; the setter
// keeps that true by turning null into NoDeviceGeneration.
GLESDeviceGenerationQuery s_DeviceGeneration = &NoDeviceGeneration;

// A missing entry point, or a query the context rejects, leaves value at 0. Callers therefore read
// 0 as "not supported" and need no error check of their own.
GLint GetInt(const GLApi& api, GLenum name)
{
    GLint value = 0;
    if (api.gl.glGetIntegerv)
        api.gl.glGetIntegerv(name, &value);
    return value;
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Case-sensitive substring search, so a short part such as "Radeon HD 4" matches a whole family of
// longer names.
bool Contains(const CoreString& text, const char* part) { return strstr(text.c_str(), part) != nullptr; }

// Splits the version text at spaces into at most four words (the last keeps the rest).
int32_t SplitWords(const char* text, CoreString words[4])
{
    int32_t count = 0;
    const char* p = text;
    while (*p && count < 4)
    {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        // The fourth word runs to the end of the text, spaces included: "OpenGL ES 3.2 build 7
        // beta" splits into "OpenGL", "ES", "3.2" and "build 7 beta". For earlier words strchr
        // gives null when no space is left, which the next check turns into the end of the text.
        const char* end = count == 3 ? p + strlen(p) : strchr(p, ' ');
        if (!end)
            end = p + strlen(p);
        words[count++].assign(p, static_cast<size_t>(end - p));
        p = end;
    }
    return count;
}
} // namespace

// Has to be called before DetectGLESCaps to have an effect, because the probe reads the generation
// once and stores only the result.
void SetGLESDeviceGenerationQuery(GLESDeviceGenerationQuery query) { s_DeviceGeneration = query ? query : &NoDeviceGeneration; }

float EstimateVideoMemoryMB()
{
    // The lambda runs on the first call only; later calls return the stored figure.
    static float s_Estimate = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // When the system reports no usable page count or page size, 1024 MB is assumed, which
        // ends as an estimate of 256.
        uint64_t mb = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / (1024 * 1024) : 1024;
        // Memory is rounded up to a power of two and a quarter of that is taken: 3800 MB rounds to
        // 4096 and gives 1024. Rounding makes up for the part of physical memory the system does
        // not report.
        uint64_t rounded = 1;
        while (rounded < mb)
            rounded <<= 1;
        return static_cast<float>(rounded / 4);
    }();
    return s_Estimate;
}

bool HasMSAARenderToTexture(const GLApi& api, bool clamped)
{
    return !clamped && (HasGLExtension(api, "GL_EXT_multisampled_render_to_texture") || HasGLExtension(api, "GL_IMG_multisampled_render_to_texture"));
}

bool HasTextureStorage(const GLApi& api, const GraphicsCaps& caps, uint32_t level, bool clamped)
{
    // Desktop 4.x levels are numbered minor version plus 7, so this range is 4.2 to 4.5, where
    // texture storage is core. The subtraction is unsigned: a level below 9 wraps to a huge number
    // and fails the test, so one comparison checks both ends. The other range tests on level work
    // the same way.
    if (level - 9u < 4u || IsGLES3Level(level))
        return true;
    if (clamped)
        return false;
    if (HasGLExtension(api, "GL_ARB_texture_storage"))
        return true;
    if (!HasGLExtension(api, "GL_EXT_texture_storage"))
        return false;
    // At the ES 2.0 level the extension alone is not enough. The driver must also offer the
    // max-level extension or name a version above 2 in its version text, so
    // versionNumberFromString has to be filled before this is called.
    if (level == kGLES20)
        return HasGLExtension(api, "GL_APPLE_texture_max_level") || caps.gles.versionNumberFromString > 2;
    return true;
}

bool HasDrawBuffers(const GLApi& api, uint32_t level)
{
    // Levels 2 to 12 pass without an extension; 0 and 1 wrap and fall through to the tests below.
    if (level - 2u < 11u)
        return true;
    // The NVIDIA route needs both extensions: one selects several draw buffers, the other provides
    // the attachments to put behind them.
    if (level == kGLES20)
        return HasGLExtension(api, "WEBGL_draw_buffers") || (HasGLExtension(api, "GL_NV_draw_buffers") && HasGLExtension(api, "GL_NV_fbo_color_attachments"));
    return false;
}

bool HasDisjointTimerQuery(const GLApi& api, const GraphicsCaps& caps, bool clamped)
{
    // Reads the vendor flags, so the renderer text must have been examined first. On the GPUs
    // named here the extension is ignored even when the driver lists it.
    if (clamped || caps.gles.isNVIDIA || caps.gles.isTegra || caps.gles.isAdreno)
        return false;
    return HasGLExtension(api, "GL_EXT_disjoint_timer_query");
}

// On entry level is the requested level; on return it is the level in use, which is never higher.
// The steps depend on their order: level, driver texts, vendor flags, then features and limits,
// and the format table last, since later steps read fields that earlier ones wrote.
void DetectGLESCaps(GLApi& api, GraphicsCaps& caps, uint32_t& level)
{
    GraphicsCapsGLES& g = caps.gles;
    // Only the nested GLES record is reset. Some of its fields are written below on certain
    // branches only, and on the other branches they keep the value a fresh record has.
    g = GraphicsCapsGLES();
    const uint32_t requested = level;
    auto has = [&api](const char* name) { return HasGLExtension(api, name); };

    // 1. Version and level: a context above the request keeps the request, one below lowers it.
    uint32_t detected = kGLES20;
    // GL_MAJOR_VERSION and GL_MINOR_VERSION are not queries of OpenGL ES 2.0, so a request for
    // that level sets 2.0 without asking the driver.
    if (requested == kGLES20)
    {
        g.majorVersion = 2;
        g.minorVersion = 0;
    }
    else
    {
        g.majorVersion = GetInt(api, GL_MAJOR_VERSION);
        g.minorVersion = GetInt(api, GL_MINOR_VERSION);
        // An ES context newer than 3.0 yields kGL45, which serves here only as a high value: the
        // comparison below then keeps the request. A 3.0 context lowers a higher ES request to
        // kGLES30.
        if (IsGLESLevel(requested))
            detected = g.majorVersion == 2 ? kGLES20 : (g.majorVersion == 3 && g.minorVersion == 0) ? kGLES30 : kGL45;
        else if (g.majorVersion == 4)
            detected = static_cast<uint32_t>(g.minorVersion + 7);
        else if (g.majorVersion == 3)
            detected = g.minorVersion <= 2 ? kGL32 : kGL33;
        else
            detected = kGL45;
    }
    // The lower of the two wins: a request for kGL45 on a 4.3 context, where 3 + 7 gives 10, ends
    // at level 10. The result goes to api at once, and the flags below derive from it, not from
    // the request.
    level = requested < detected ? requested : detected;
    api.SetLevel(level);
    g.level = static_cast<int32_t>(level);
    const bool es2 = level == kGLES20;
    const bool es3 = IsGLES3Level(level);
    const bool es31 = IsGLES31Level(level);
    const bool desktop = IsGLDesktopLevel(level);
    const bool desktop43 = IsGLDesktop43Level(level);

    // 2-4. Texts.
    caps.vertexChannelMask = 0x86;
    // These are the starting bits for the level. Later steps set or clear single bits in them, so
    // this assignment has to stay ahead of the compute step.
    caps.shaderFeatureBits = GetGLContextLevelDesc(level).featureBits;
    caps.vendorText.assign(GetGLString(api, 0));
    caps.rendererText.assign(GetGLString(api, 1));
    caps.versionText.assign(GetGLString(api, 2));
    // The switch makes many extension tests below answer false, so the device is limited to what
    // its level guarantees. Not every test obeys it: the debug label and shadow sampler
    // extensions, for example, still count.
    const bool clamped = CommandLineHasArgument(CoreString("force-clamped"));
    g.forceClamped = clamped;
    caps.driverText.assign("n/a");
    g.versionNumberFromString = 0;
    CoreString words[4];
    const int32_t wordCount = SplitWords(caps.versionText.c_str(), words);
    // Only the form "OpenGL ES <version> ..." gives a version number and a driver text. From
    // "OpenGL ES 3.2 build 7" atoi reads 3 and the driver text becomes "build 7"; a desktop text
    // such as "4.5.0 build 7" leaves 0 and "n/a".
    if (wordCount >= 3 && words[0] == "OpenGL" && words[1] == "ES")
    {
        g.versionNumberFromString = atoi(words[2].c_str());
        if (wordCount == 4)
            caps.driverText = words[3];
    }
    // The prefix is added only when the driver text lacks it, so "4.5.0" is shown as "OpenGL
    // 4.5.0".
    if (wordCount > 0 && words[0] == "OpenGL")
        caps.apiVersionText = caps.versionText;
    else
    {
        caps.apiVersionText.assign("OpenGL ");
        caps.apiVersionText.append(caps.versionText.c_str());
    }

    // 5. Vendors; whatever the renderer says, this back end treats its GPU as tile-based.
    caps.clipSpaceValue = 1;
    caps.usesOpenGLClipSpace = 1;
    caps.usesGLTextureOrigin = 1;
    const CoreString& renderer = caps.rendererText;
    // These flags come from substrings of the renderer text, except Vivante, which is looked up in
    // the vendor text. Workarounds further down and in HasDisjointTimerQuery rely on them.
    g.isVideoCore = Contains(renderer, "VideoCore");
    g.isPowerVR = Contains(renderer, "PowerVR");
    g.isMali = Contains(renderer, "Mali");
    g.isAdreno = Contains(renderer, "Adreno");
    g.isTegra = Contains(renderer, "Tegra");
    g.isIntel = Contains(renderer, "Intel");
    g.isNVIDIA = Contains(renderer, "NVIDIA");
    g.isAMD = Contains(renderer, "AMD") || Contains(renderer, "ATI");
    g.isVivante = Contains(caps.vendorText, "Vivante");
    if (es2)
    {
        // Partial names cover whole series: "Adreno (TM) 2" also matches "Adreno (TM) 220". The
        // list is consulted only when the level in use is ES 2.0.
        static const char* const kLegacy[] = {"Mali-200", "Mali-300", "Mali-400", "Mali-450", "Mali-470", "PowerVR SGX",
            "Adreno (TM) 2", "Tegra 3", "Tegra 4", "Vivante GC1000", "VideoCore IV", "Bluestacks"};
        for (const char* name : kLegacy)
            if (Contains(renderer, name))
            {
                g.isLegacyES2Gpu = 1;
                break;
            }
    }
    caps.fixedFlag = 0;
    // Overwrites the result of the name search above, so from here on isPowerVR does not tell the
    // vendor, and isTileBasedGpu below becomes 1 for every renderer.
    g.isPowerVR = 1;
    caps.fixedFlagsAfterShadow[0] = 1;
    caps.fixedFlagsAfterShadow[1] = 1;
    g.isAdrenoCopy = g.isAdreno;
    g.isTileBasedGpu = g.isPowerVR || g.isMali;

    // 6.
    g.hasFramebufferRenderMipmap = es2 ? has("GL_OES_fbo_render_mipmap") : 1;
    caps.videoMemoryMB = EstimateVideoMemoryMB();
    caps.hasStereo = desktop && GetInt(api, kGLStereo) == 1;
    g.hasDebugLabel = has("GL_EXT_debug_label");
    g.hasNVDepthNonlinear = !clamped && has("GL_NV_depth_nonlinear");
    g.hasNVCoverageSample = !clamped && has("GL_NV_coverage_sample");
    caps.maxRandomWriteTargets = 0;

    // 7. Compute.
    bool compute = desktop43 || es31;
    // A desktop context below 4.3 can still get compute, but only with all three extensions, as
    // image and buffer access are separate from the compute stage itself.
    if (!compute && !clamped && !es31)
        compute = has("GL_ARB_compute_shader") && has("GL_ARB_shader_image_load_store") && has("GL_ARB_shader_storage_buffer_object");
    if (compute)
    {
        caps.shaderFeatureBits |= kShaderFeatureCompute;
        // The engine's own constant caps what the driver reports, here and for the other limits
        // passed through Min.
        g.maxStorageBufferBindings = Min(GetInt(api, GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS), kGLMaxStorageBufferBindings);
        g.maxAtomicCounterBufferBindings = Min(GetInt(api, GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS), kGLMaxAtomicCounterBindings);
        // Random-write targets may be buffers or images, so the smaller limit counts: 8 storage
        // bindings and 4 image units give 4. If either limit is 0, the random-write bit is cleared
        // while the compute bit stays.
        caps.maxRandomWriteTargets = Min(g.maxStorageBufferBindings, GetInt(api, GL_MAX_IMAGE_UNITS));
        if (caps.maxRandomWriteTargets > 0)
            caps.shaderFeatureBits |= kShaderFeatureRandomWrite;
        else
            caps.shaderFeatureBits &= ~kShaderFeatureRandomWrite;
    }
    else
        caps.shaderFeatureBits &= ~kShaderFeatureCompute;

    // 8.
    g.hasDrawIndirect = (level - 7u < 6u) || es31 || (!clamped && has("GL_ARB_draw_indirect"));
    g.hasDrawBaseVertex = desktop || (!clamped && (has("GL_EXT_draw_elements_base_vertex") || has("GL_OES_draw_elements_base_vertex") || has("GL_ARB_draw_elements_base_vertex")));

    // 9. The start-up lines.
    ConsolePrint("Renderer: %s\n", caps.rendererText.c_str());
    ConsolePrint("Vendor:   %s\n", caps.vendorText.c_str());
    ConsolePrint("Version:  %s\n", caps.versionText.c_str());
    ConsolePrint("GLES:     %d\n", g.versionNumberFromString);
    const CoreString extensions = GetGLExtensionsString(api);
    // An empty list is only logged; the probe carries on.
    if (extensions.empty())
        ConsolePrint("glGetString(GL_EXTENSIONS) - failure\n");
    else
        PrintLongMessageInLines(extensions.c_str());

    // 10.
    g.hasCopyBuffer = desktop || es3 || (!clamped && has("GL_ARB_copy_buffer"));
    g.bufferUpdateMethod = g.hasCopyBuffer ? 2 : 1;

    // 11. MSAA and framebuffers.
    caps.hasMSAARenderToTexture = HasMSAARenderToTexture(api, clamped);
    // Levels 2 to 12 have multisampled framebuffers in core. At ES 2.0 the answer comes from
    // extensions, and under the clamp both flags end up 0, because HasMSAARenderToTexture has
    // already answered false.
    if (level - 2u < 11u)
        caps.hasMSAA = 1;
    else if (es2)
    {
        if (clamped || caps.hasMSAARenderToTexture)
            caps.hasMSAA = caps.hasMSAARenderToTexture;
        else
            caps.hasMSAA = has("GL_ARB_framebuffer_object") || has("GL_APPLE_framebuffer_multisample") || (has("GL_NV_framebuffer_multisample") && has("GL_NV_framebuffer_blit"));
    }
    g.maxSamples = 1;
    if (caps.hasMSAA || caps.hasMSAARenderToTexture)
    {
        // The IMG extension defines its own token for the sample limit, so that one is queried
        // wherever the extension is present.
        g.maxSamples = has("GL_IMG_multisampled_render_to_texture") ? GetInt(api, GL_MAX_SAMPLES_IMG) : GetInt(api, GL_MAX_SAMPLES);
        // A limit of 0 means the query gave nothing usable. Both flags are withdrawn and the count
        // returns to 1, so that flags and count agree for the eye-target tests later on.
        if (g.maxSamples <= 0)
        {
            caps.hasMSAA = caps.hasMSAARenderToTexture = 0;
            g.maxSamples = 1;
        }
    }
    g.hasSRGBDecode = !clamped && has("GL_EXT_texture_sRGB_decode");
    caps.hasSRGB = !es2 || (has("GL_EXT_sRGB") && has("GL_EXT_pvrtc_sRGB"));
    g.hasTextureView = desktop43 || (!clamped && (has("GL_ARB_texture_view") || has("GL_OES_texture_view") || has("GL_EXT_texture_view")));

    // 12. Texture features and limits.
    caps.isDesktopLevel = desktop;
    caps.hasMipLevelRange = !es2 || (!clamped && has("GL_APPLE_texture_max_level"));
    g.hasTextureMaxLevel = !es2;
    // OpenGL ES 2.0 by itself allows textures of other than power-of-two size only with clamped
    // addressing and no mipmaps, and the npot extension lifts that. VideoCore stays at 1 even if
    // it lists the extension.
    if (!es2)
        caps.npotSupport = 2;
    else if (clamped)
        caps.npotSupport = 1;
    else
        caps.npotSupport = g.isVideoCore ? 1 : has("GL_OES_texture_npot") ? 2 : 1;
    // Levels 11 and 12 are desktop 4.4 and 4.5, where mirror-clamp-to-edge is core.
    caps.hasMirrorOnce = (level - 11u < 2u) || (!clamped && (has("GL_EXT_texture_mirror_clamp_to_edge") || has("GL_ARB_texture_mirror_clamp_to_edge") || has("GL_EXT_texture_mirror_clamp") || has("GL_ATI_texture_mirror_once")));
    g.hasTextureStorage = HasTextureStorage(api, caps, level, clamped);
    if (clamped)
    {
        caps.hasSparseTextures = 0;
        g.hasTextureBuffer = desktop43;
    }
    else
    {
        caps.hasSparseTextures = has("GL_ARB_sparse_texture") || has("GL_EXT_sparse_texture");
        // At the ES 3.1 levels buffer textures still depend on the extension, and below them the
        // answer is 0 on every ES level.
        g.hasTextureBuffer = desktop43 ? 1 : es31 ? has("GL_EXT_texture_buffer") : 0;
    }
    g.hasES2TextureStorage = es2 && HasTextureStorage(api, caps, kGLES20, clamped);
    // These renderers are denied swizzling whatever level or extensions they report. The format
    // table reads the result, so several of its entries change along with it.
    if (Contains(renderer, "Radeon HD 2") || Contains(renderer, "Radeon HD 3") || Contains(renderer, "Radeon HD 4"))
        g.hasTextureSwizzle = 0;
    else
        g.hasTextureSwizzle = (level - 6u < 7u) || es3 || (!clamped && (has("GL_ARB_texture_swizzle") || has("GL_EXT_texture_swizzle")));
    g.isESContext = !desktop;
    caps.has3DTextures = es2 ? has("GL_OES_texture_3D") : 1;
    // Layers of volumes and cube faces attach to framebuffers; multisampled surfaces always resolve here.
    caps.hasRenderToCubemap = caps.hasMipMappedRenderTextures = 1;
    caps.hasRenderTo3D = es2 ? 0 : 1;
    caps.hasMSAATextureArrays = caps.hasMSAASampling = caps.hasMSAAArraySampling = caps.hasMemorylessMSAA = 0;
    // The array bits here and just below are only ever added, so a bit the level table already set
    // remains. Geometry, tessellation and instancing differ: their bits are also cleared when the
    // test fails.
    if (!es2 && !g.isVivante)
        caps.shaderFeatureBits |= kShaderFeature2DArray;
    if ((level - 7u < 6u) || (!clamped && has("GL_ARB_texture_cube_map_array")))
        caps.shaderFeatureBits |= kShaderFeatureCubeArray;
    g.hasDirectStateAccess = level == kGL45 || (!clamped && (has("GL_EXT_direct_state_access") || has("GL_ARB_direct_state_access")));
    // Image copies are core from desktop 4.3 and part of the Android extension pack level, so both
    // keep the full mask even under the clamp.
    caps.copyTextureMask = (desktop43 || level == kGLES31AEP || (!clamped && (has("GL_ARB_copy_image") || has("GL_OES_copy_image") || has("GL_EXT_copy_image")))) ? 31 : 0;
    caps.hasHalfFloatLinear = !es2 || has("GL_OES_texture_half_float_linear") || has("GL_ARB_texture_float");
    caps.hasFloatLinear = desktop || has("GL_OES_texture_float_linear") || has("GL_ARB_texture_float");
    caps.isNotESLevel = desktop;
    g.hasSeamlessCubeMaps = desktop ? 1 : CommandLineHasArgument(CoreString("force-desktop-glcontext"));
    g.hasSamplerObjects = (level - 6u < 7u) || es3 || (!clamped && has("GL_ARB_sampler_objects"));
    g.hasInternalFormatQuery = desktop43 || (!clamped && has("GL_ARB_internalformat_query2"));
    caps.maxTextureUnits = Min(GetInt(api, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), kGLMaxTextureUnits);
    // OpenGL ES 2.0 lets a driver report 0 vertex texture units, so support is read from the
    // limit, not from the level.
    g.hasVertexTextures = GetInt(api, GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS) > 0;
    caps.maxTextureSize = GetInt(api, GL_MAX_TEXTURE_SIZE);
    caps.maxCubeMapSize = GetInt(api, GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    // Reads the array bit decided above, so it must follow it. Without the bit the layer limit is
    // not queried, since plain OpenGL ES 2.0 does not know that token.
    caps.maxTextureArraySlices = (caps.shaderFeatureBits & kShaderFeature2DArray) ? GetInt(api, GL_MAX_ARRAY_TEXTURE_LAYERS) : 1;
    // A limit of 1 means no anisotropic filtering. The driver's limit is asked for only when an
    // extension defines the token.
    caps.maxAnisotropy = 1;
    if (!clamped && (has("GL_EXT_texture_filter_anisotropic") || has("WEBKIT_EXT_texture_filter_anisotropic")))
        caps.maxAnisotropy = GetInt(api, GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT);
    caps.hasAnisotropicFiltering = caps.maxAnisotropy > 1;

    // 13. Depth.
    g.defaultRenderTextureFormat = 0;
    if (desktop)
    {
        // Only a desktop default framebuffer with exactly 5, 6 and 5 colour bits changes the
        // default format; every other layout keeps 0.
        const GLFramebufferBitsGLES bits = QueryGLFramebufferBits(api);
        if (bits.red == 5 && bits.green == 6 && bits.blue == 5)
            g.defaultRenderTextureFormat = 4;
    }
    caps.has3DAndArrayTextures = caps.has3DTextures && (caps.shaderFeatureBits & kShaderFeature2DArray);
    // An Adreno at the ES 2.0 level without cube-map depth textures is affected. The flag takes
    // effect below, where it turns depth-stencil textures off even though depth textures and
    // packed depth-stencil are both present.
    g.noStencilWithDepthWorkaround = es2 && g.isAdreno && !has("GL_OES_depth_texture_cube_map");
    caps.hasDepthTextures = !es2 || has("GL_OES_depth_texture") || has("GL_GOOGLE_depth_texture") || has("WEBGL_depth_texture") || has("GL_WEBGL_depth_texture") || has("GL_ARB_depth_texture");
    g.hasPackedDepthStencil = level - 2u < 11u ? 1 : (has("GL_OES_packed_depth_stencil") || has("GL_EXT_packed_depth_stencil"));
    caps.hasDepthStencilTextures = caps.hasDepthTextures && g.hasPackedDepthStencil && !g.noStencilWithDepthWorkaround;
    g.hasInvalidateFramebuffer = desktop43 || es3 || (!clamped && (has("GL_ARB_invalidate_subdata") || has("GL_EXT_discard_framebuffer")));

    // 14. Blits.
    if (desktop || es3)
        g.hasFramebufferBlit = 1;
    else if (es2 && !clamped)
        g.hasFramebufferBlit = (has("GL_NV_framebuffer_blit") && has("GL_NV_read_buffer")) || has("GL_ARB_framebuffer_blit");
    g.hasSeparateReadDrawFramebuffers = desktop || g.hasFramebufferBlit || has("GL_APPLE_framebuffer_multisample");
    g.hasBlitScaled = !clamped && has("GL_EXT_framebuffer_multisample_blit_scaled");
    // Without ES2 compatibility, desktop GL treats a depth-only framebuffer as incomplete while
    // its draw buffer names a missing colour attachment, so the draw buffer has to be set to none.
    // Intel and AMD are handled that way even when the extension is listed.
    g.needsDrawBufferNoneForDepthOnly = desktop && (!has("GL_ARB_ES2_compatibility") || g.isIntel || g.isAMD);
    g.hasDrawBuffers = HasDrawBuffers(api, level);
    g.hasDepth24 = es2 ? has("GL_OES_depth24") : 1;

    // 15. Colour attachments.
    caps.maxColorAttachments = 1;
    if (g.hasDrawBuffers)
    {
        // The stored count is held between 1 and 8, while the feature bits look at the raw value:
        // 16 is stored as 8 and sets both bits, 0 is stored as 1 and sets neither.
        const GLint n = GetInt(api, GL_MAX_COLOR_ATTACHMENTS);
        caps.maxColorAttachments = n < 1 ? 1 : Min(n, 8);
        if (n >= 4)
            caps.shaderFeatureBits |= kShaderFeatureFourTargets;
        if (n >= 8)
            caps.shaderFeatureBits |= kShaderFeatureEightTargets;
    }
    // A pass writes as many colour targets as can be attached at once.
    caps.simultaneousRenderTargets = caps.maxColorAttachments;

    // 16.
    caps.npotSupportCopy = caps.npotSupport;
    caps.isES2Level = es2;
    caps.isDesktopLevelCopy = desktop;
    // ES2 compatibility is core from desktop 4.1, which is level 8, so only older desktop levels
    // need the extension. This flag leaves Intel out on desktop; hasES2Compatibility below follows
    // the same cases without that exception.
    if (IsGLESLevel(level))
        g.hasES2CompatibilityNotIntel = 1;
    else if (level - 8u < 5u)
        g.hasES2CompatibilityNotIntel = !g.isIntel;
    else if (desktop)
        g.hasES2CompatibilityNotIntel = !g.isIntel && !clamped && has("GL_ARB_ES2_compatibility");
    g.defaultFramebufferTarget = (g.hasSeparateReadDrawFramebuffers && g.isVivante) ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
    if (IsGLESLevel(level) || level - 8u < 5u)
        g.hasES2Compatibility = 1;
    else if (desktop)
        g.hasES2Compatibility = !clamped && has("GL_ARB_ES2_compatibility");
    // The float form of the clear-depth call came to desktop GL with ES2 compatibility, so without
    // it only the double form can be used. This has to follow the two assignments above.
    g.clearDepthIsDesktop = desktop && !g.hasES2Compatibility;
    caps.maxRenderbufferSize = GetInt(api, GL_MAX_RENDERBUFFER_SIZE);

    // 17. Shadow samplers are core from OpenGL ES 3.0 on; before that only the extension gives them.
    const bool shadowSamplers = !es2 || has("GL_EXT_shadow_samplers");
    caps.hasShadowSamplers = shadowSamplers;
    caps.hasShadowSamplersThirdCopy = shadowSamplers;
    caps.vertexFormatMasks[0] = 15;
    // Entry 1 is the one that may be 0: half-float vertices are core on desktop and ES 3.x but
    // need an extension at ES 2.0, and the clamp hides it.
    caps.vertexFormatMasks[1] = (desktop || es3) ? 15 : (!clamped && has("GL_OES_vertex_half_float")) ? 15 : 0;
    for (int32_t i = 2; i < kVertexFormatCount; ++i)
        caps.vertexFormatMasks[i] = 15;

    // 18.
    g.hasMapBuffer = desktop || (!clamped && (has("GL_OES_mapbuffer") || has("GL_ARB_vertex_buffer_object")));
    g.hasMapBufferRange = desktop || es3 || (!clamped && (has("GL_EXT_map_buffer_range") || has("GL_ARB_map_buffer_range")));
    g.hasVertexArrayObjects = level >= kGLES31;
    caps.hasShadowSamplersCopy = shadowSamplers;
    // With no query registered the generation is 0, so the flag is 0.
    caps.modernDeviceFlag = s_DeviceGeneration() > 17;
    g.hasES3Compatibility = desktop && has("GL_ARB_ES3_compatibility");
    g.hasES31Compatibility = desktop && has("GL_ARB_ES3_1_compatibility");

    // 19.
    g.hasFragmentHighp = 1;
    // High precision in fragment shaders is optional in OpenGL ES 2.0. A driver without it reports
    // zero range and zero precision, so any non-zero value means support. If the entry point is
    // missing, support is assumed.
    if (es2 && api.gl.glGetShaderPrecisionFormat)
    {
        GLint range[2] = {0, 0};
        GLint precision = 0;
        api.gl.glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, range, &precision);
        g.hasFragmentHighp = range[0] != 0 || range[1] != 0 || precision != 0;
    }
    caps.isESLevel = IsGLESLevel(level);
    g.hasShaderTextureLod = es2 ? has("GL_EXT_shader_texture_lod") : 1;
    g.hasFenceSync = desktop || es3;
    // Multiview is considered only on ES 3.x levels and only without the clamp. Its result feeds
    // the stereo choices below and the stereo mode at the very end.
    if (es3 && !clamped)
    {
        g.hasMultiview = has("GL_OVR_multiview");
        caps.hasMultiviewMSAA = has("GL_OVR_multiview_multisampled_render_to_texture");
    }
    caps.hasSinglePassStereo = level >= kGLES31AEP || caps.hasMultiviewMSAA;
    // Stereo eye targets: a double-wide one is a 2D render texture, multisampled where renderbuffers are; an
    // array one only through multiview's multisampled attachments.
    caps.hasMSAADoubleWideEyeTargets = caps.hasMSAA && g.maxSamples > 1 ? 1 : 0;
    caps.hasMSAAArrayEyeTargets = caps.hasMultiviewMSAA && g.maxSamples > 1 ? 1 : 0;
    g.noS3TCTextureStorage = g.isVivante;
    g.hasAppleTextureMaxLevel = es2 ? (!clamped && has("GL_APPLE_texture_max_level")) : 1;

    // 20. Program types.
    g.acceptedProgramTypeCount = 0;
    // Appends in call order, so the order of the calls below is the order of the list: desktop 4.3
    // gives 6, 7, 8 and the extension pack level gives 4, 3, 2. The count must be 0 before the
    // first call.
    auto accept = [&g](int32_t type) { g.acceptedProgramTypes[g.acceptedProgramTypeCount++] = type; };
    if (desktop)
    {
        accept(6);
        if (level >= kGL41)
            accept(7);
        if (level >= kGL43)
            accept(8);
    }
    else if (es2)
        accept(5);
    else if (es3)
    {
        accept(4);
        if (level >= kGLES31)
            accept(3);
        if (level == kGLES31AEP)
            accept(2);
    }

    // 21. Geometry and tessellation stages.
    const bool stagesByExtension = level == kGLES31AEP || !clamped;
    if (desktop || (stagesByExtension && (has("GL_ARB_geometry_shader4") || has("GL_OES_geometry_shader") || has("GL_EXT_geometry_shader"))))
        caps.shaderFeatureBits |= kShaderFeatureGeometry;
    else
        caps.shaderFeatureBits &= ~kShaderFeatureGeometry;
    g.hasProgramPointSize = desktop;
    // Tessellation is core from desktop 4.0, level 7. Desktop 3.2 and 3.3 need the extension,
    // although geometry shaders are core there.
    if ((level - 7u < 6u) || (stagesByExtension && (has("GL_ARB_tessellation_shader") || has("GL_OES_tessellation_shader") || has("GL_EXT_tessellation_shader"))))
        caps.shaderFeatureBits |= kShaderFeatureTessellation;
    else
        caps.shaderFeatureBits &= ~kShaderFeatureTessellation;

    // 22.
    if (es2)
        g.maxTransformFeedbackBuffers = 0;
    else if (level - 7u < 6u || (level - 5u < 2u && !clamped && has("GL_ARB_transform_feedback3")))
        g.maxTransformFeedbackBuffers = Min(GetInt(api, kGLMaxTransformFeedbackBuffersQuery), kGLMaxTransformFeedbackBindings);
    else
        g.maxTransformFeedbackBuffers = 1;

    // 23. This back end offers no transform-feedback skinning.
    caps.hasTransformFeedbackSkinning = 0;
    caps.flagAfterSkinning = 0;
    g.minPooledBufferSize = 64;
    // OpenGL ES 2.0 counts uniform space in four-component vectors, so its figure is multiplied:
    // 128 vectors become 512 components.
    g.maxVertexUniformComponents = es2 ? GetInt(api, GL_MAX_VERTEX_UNIFORM_VECTORS) * 4 : GetInt(api, GL_MAX_VERTEX_UNIFORM_COMPONENTS);

    // 24. Uniform buffers.
    g.hasUniformBuffers = (desktop || es3 || (es2 && !clamped && has("GL_ARB_uniform_buffer_object"))) && !g.disableUniformBuffers;
    // The block limits are queried only with support present, as their tokens mean nothing to a
    // context without uniform buffers.
    if (g.hasUniformBuffers)
    {
        g.maxUniformBlockSize = GetInt(api, GL_MAX_UNIFORM_BLOCK_SIZE);
        g.maxUniformBufferBindings = Min(GetInt(api, GL_MAX_UNIFORM_BUFFER_BINDINGS), kGLMaxUniformBufferBindings);
    }

    // 25. Instancing needs uniform buffers here.
    const bool instancing = desktop || es3 || (!clamped && (has("GL_NV_draw_instanced") || has("GL_EXT_draw_instanced") || has("GL_ARB_draw_instanced") || has("ANGLE_instanced_arrays")));
    // Uses the uniform buffer decision, so this step must stay after it. The bit is cleared
    // explicitly because the level table may have set it.
    if (instancing && g.hasUniformBuffers)
        caps.shaderFeatureBits |= kShaderFeatureInstancing;
    else
        caps.shaderFeatureBits &= ~kShaderFeatureInstancing;

    // 26.
    g.maxVertexAttributes = Min(GetInt(api, GL_MAX_VERTEX_ATTRIBS), kGLMaxVertexAttributes);
    g.freeBufferTargets = g.isMali;
    // Blend state per target is core from desktop 4.0; levels 5 and 6 can get it by extension, and
    // that test ignores the clamp.
    caps.hasBlendPerTarget = (level - 7u < 6u) || (level - 5u < 2u && has("GL_ARB_draw_buffers_blend"));
    caps.hasBlendMinMax = es2 ? has("GL_EXT_blend_minmax") : 1;
    caps.hasAdvancedBlend = (level == kGLES31AEP || !clamped) && (has("GL_KHR_blend_equation_advanced") || has("GL_NV_blend_equation_advanced"));
    caps.hasAdvancedBlendCoherent = !clamped && (has("GL_KHR_blend_equation_advanced_coherent") || has("GL_NV_blend_equation_advanced_coherent"));

    // 27.
    g.hasPolygonMode = desktop;
    // Timer queries are core from desktop 3.3, level 6. The helper gets false for its clamp
    // argument because !clamped has already been established at that point.
    caps.hasTimerQuery = (level - 6u < 7u) || (!clamped && (has("GL_ARB_timer_query") || has("GL_NV_timer_query") || HasDisjointTimerQuery(api, caps, false)));
    g.hasDisjointTimerQuery = HasDisjointTimerQuery(api, caps, clamped);
    g.hasClipDistance = desktop || (!clamped && has("GL_EXT_clip_cull_distance"));
    g.hasDepthClamp = desktop || (!clamped && has("GL_ARB_depth_clamp"));

    // 28.
    FillGLFormatCaps(api, caps, level);
    // Desktop takes precedence, so the multiview flag matters on ES levels only.
    caps.stereoMode = desktop ? 1 : g.hasMultiview ? 3 : 0;
}

// Each entry is a sum of separate parts: 2 comes from the texture tests, 8 from the render tests
// and 4 from the compute bit. A part is added at most once per entry, so the sums never run into
// each other; 14 has all three. DetectGLESCaps must have filled the capability fields first,
// because they are read here, not probed again.
void FillGLFormatCaps(const GLApi& api, GraphicsCaps& caps, uint32_t level)
{
    const GraphicsCapsGLES& g = caps.gles;
    const bool clamped = g.forceClamped != 0;
    const bool es2 = level == kGLES20;
    const bool es3 = IsGLES3Level(level);
    const bool desktop = IsGLDesktopLevel(level);
    const bool level4 = level == kGLES31AEP;
    const bool compute = (caps.shaderFeatureBits & kShaderFeatureCompute) != 0;
    auto has = [&api](const char* name) { return HasGLExtension(api, name); };
    // Tests that count even when clamped.
    auto hasAlways = has;
    // Tests that answer false when clamped.
    auto hasFree = [&](const char* name) { return !clamped && has(name); };

    // Both depend on compute, but r is added on desktop only. OpenGL ES 3.1 allows image access
    // for a short list of formats, so entries using R get 4 there and entries using r do not.
    const int32_t r = desktop && compute ? 4 : 0;
    const int32_t R = compute ? 4 : 0;
    const int32_t S = es2 ? 0 : 2;
    const int32_t I = es2 ? 0 : 10;
    const bool rgTextures = !es2 || hasAlways("GL_EXT_texture_rg");
    const bool renderSnorm = desktop || hasAlways("GL_EXT_render_snorm");
    const bool norm16Render = desktop || hasAlways("GL_EXT_texture_norm16");
    const bool norm16Sample = es3 ? hasAlways("GL_EXT_texture_norm16") : true;
    const bool halfTextures = es2 ? hasFree("GL_OES_texture_half_float") : true;
    const bool floatTextures = es2 ? hasFree("GL_OES_texture_float") : true;
    const bool packedTextures = es2 ? (hasFree("GL_APPLE_texture_packed_float") || hasFree("GL_NV_packed_float")) : true;
    // Stays false unless a branch below proves support. When the float extension is present it
    // alone decides: an ES context on an "Adreno (TM) 3" renderer gets false, and the half-float
    // extension is not tried as a substitute.
    bool halfRender = false;
    if (desktop || level4)
        halfRender = true;
    else if (!clamped)
    {
        if (has("GL_EXT_color_buffer_float"))
            halfRender = !(g.isESContext && Contains(caps.rendererText, "Adreno (TM) 3"));
        else if (has("GL_EXT_color_buffer_half_float"))
            halfRender = es3 || (has("GL_EXT_texture_rg") && has("GL_OES_texture_half_float"));
    }
    // Kept apart from halfRender because it has no Adreno exception and needs no two-channel
    // textures, so entry 48 can be renderable where 45 and 46 are not.
    const bool halfRGBARender = desktop || level4 || (!clamped && (has("GL_EXT_color_buffer_float") || has("GL_EXT_color_buffer_half_float")));
    const bool floatRender = desktop || level4 || hasFree("GL_EXT_color_buffer_float");
    const bool floatRGBARender = floatRender || hasFree("WEBGL_color_buffer_float");
    bool packedRender = desktop || level4;
    // ES 3.x has the packed float texture format in core and needs only a render extension; at ES
    // 2.0 the Apple route requires the texture extension as well.
    if (!packedRender && !clamped)
    {
        if (es3)
            packedRender = has("GL_EXT_color_buffer_float") || has("GL_APPLE_color_buffer_packed_float");
        else if (es2)
            packedRender = (has("GL_APPLE_texture_packed_float") && has("GL_APPLE_color_buffer_packed_float")) || has("GL_NV_packed_float");
    }
    const bool s3tc = desktop || hasFree("GL_EXT_texture_compression_s3tc") || hasFree("WEBGL_compressed_texture_s3tc") || hasFree("WEBKIT_WEBGL_compressed_texture_s3tc");
    // Decided separately from s3tc, as a driver may read the compressed blocks without their sRGB
    // variants. Intel is accepted without any extension unless clamped.
    const bool s3tcSRGB = desktop || hasFree("GL_EXT_sRGB") || hasFree("GL_NV_sRGB_formats") || (!clamped && g.isIntel) || hasFree("WEBGL_compressed_texture_s3tc_srgb");
    const bool rgtc = desktop || hasFree("GL_ARB_texture_compression_rgtc") || hasFree("GL_EXT_texture_compression_rgtc");
    // Levels 9 to 12 are desktop 4.2 to 4.5, where this compression is core.
    const bool bptc = (level - 9u < 4u) || hasFree("GL_ARB_texture_compression_bptc");
    // The AMD exclusion comes first and overrides level and extensions alike.
    const bool etc2 = !g.isAMD && (IsGLDesktop43Level(level) || es3 || hasFree("GL_ARB_ES3_compatibility") || hasFree("WEBGL_compressed_texture_es3"));
    const bool etc1 = hasFree("GL_OES_compressed_ETC1_RGB8_texture") || hasFree("WEBGL_compressed_texture_etc1");
    const bool astc = (!clamped || level4) && (has("GL_KHR_texture_compression_astc_ldr") || has("WEBGL_compressed_texture_astc_ldr"));
    const bool swizzle = g.hasTextureSwizzle != 0;
    const int32_t desktop8 = desktop ? 8 : 0;

    int32_t* f = caps.formatCaps;
    // Indices that are not assigned below, such as 0, 58, 75 and 140, keep this 0 and so count as
    // unsupported.
    for (int32_t i = 0; i < kGLFormatCount; ++i)
        f[i] = 0;
    f[1] = hasAlways("GL_EXT_texture_sRGB_R8") ? 2 : 0;
    f[2] = hasAlways("GL_EXT_texture_sRGB_RG8") ? 2 : 0;
    f[3] = f[4] = (level - 2u < 11u || hasAlways("GL_EXT_sRGB")) ? 10 : 0;
    // Desktop with compute gives 4 + 10 = 14, while ES 3.1 gives 10 because r is 0 there. Entry 8
    // uses R and reaches 14 on both.
    f[5] = f[6] = r + (rgTextures ? 10 : 0);
    f[7] = 10;
    f[8] = 10 + R;
    // On ES 3.0 without the render extension this is 0 + 2 + 0 = 2, so the formats can be sampled
    // but not rendered to.
    f[9] = f[10] = (renderSnorm ? 8 : 0) + S + r;
    f[11] = desktop8 + S;
    f[12] = (renderSnorm ? 8 : 0) + S + R;
    f[13] = f[14] = f[17] = f[18] = I + r;
    f[15] = f[19] = I;
    f[16] = f[20] = I + R;
    f[21] = f[22] = f[24] = (norm16Render ? 8 : 0) + (norm16Sample ? 2 : 0) + r;
    f[23] = desktop8 + (norm16Sample ? 2 : 0);
    f[25] = f[26] = f[28] = (renderSnorm ? 8 : 0) + (norm16Sample ? 2 : 0) + r;
    f[27] = desktop8 + (norm16Sample ? 2 : 0);
    f[29] = f[30] = f[33] = f[34] = I + r;
    f[31] = f[35] = I;
    f[32] = f[36] = I + R;
    f[37] = f[41] = I + R;
    f[38] = f[42] = I + r;
    f[39] = f[43] = I;
    f[40] = f[44] = I + R;
    // Two-channel support is required for the texture part here, while entries 47 and 48 depend on
    // the half-float test alone.
    f[45] = f[46] = (halfTextures && rgTextures ? 2 : 0) + (halfRender ? 8 : 0) + r;
    f[47] = desktop8 + (halfTextures ? 2 : 0);
    f[48] = (halfTextures ? 2 : 0) + (halfRGBARender ? 8 : 0) + R;
    f[49] = (floatTextures && rgTextures ? 2 : 0) + (floatRender ? 8 : 0) + R;
    f[50] = (floatTextures && rgTextures ? 2 : 0) + (floatRender ? 8 : 0) + r;
    f[51] = desktop8 + (floatTextures ? 2 : 0);
    f[52] = (floatTextures ? 2 : 0) + (floatRGBARender ? 8 : 0) + R;
    f[53] = f[54] = f[55] = 10;
    f[56] = f[57] = ((!es2 || hasAlways("GL_EXT_texture_type_2_10_10_10_REV")) ? 10 : 0) + r;
    // Unlike entry 60, the render part accepts only the Apple extension, so desktop levels get it
    // just when the driver lists both Apple names.
    f[59] = (packedTextures ? 2 : 0) + ((!clamped && (es3 || has("GL_APPLE_texture_packed_float")) && has("GL_APPLE_color_buffer_packed_float")) ? 8 : 0);
    f[60] = (packedTextures ? 2 : 0) + (packedRender ? 8 : 0) + r;
    f[61] = (es2 || (rgTextures && swizzle)) ? 2 : 0;
    f[62] = (swizzle && norm16Sample) ? 2 : 0;
    f[63] = swizzle ? 2 : 0;
    // False only for an ES context that has neither swizzling nor one of the three BGRA
    // extensions; desktop levels therefore always pass.
    const bool bgra = !(g.isESContext && !swizzle && !hasAlways("GL_APPLE_texture_format_BGRA8888") && !hasAlways("GL_EXT_texture_format_BGRA8888") && !hasAlways("GL_IMG_texture_format_BGRA8888"));
    f[64] = f[66] = bgra ? 2 : 0;
    f[65] = swizzle ? 2 : 0;
    for (int32_t i = 67; i <= 74; ++i)
        f[i] = S;
    f[76] = f[77] = S;
    f[87] = 10;
    f[88] = g.hasDepth24 ? 10 : 0;
    f[89] = g.hasPackedDepthStencil ? 10 : 0;
    f[90] = f[91] = f[92] = I;
    f[93] = f[95] = f[97] = s3tcSRGB ? 2 : 0;
    f[94] = f[96] = f[98] = s3tc ? 2 : 0;
    for (int32_t i = 99; i <= 102; ++i)
        f[i] = rgtc ? 2 : 0;
    for (int32_t i = 103; i <= 106; ++i)
        f[i] = bptc ? 2 : 0;
    const bool pvrtcSRGB = hasFree("GL_EXT_pvrtc_sRGB");
    const bool pvrtc = hasFree("GL_IMG_texture_compression_pvrtc") || hasFree("WEBGL_compressed_texture_pvrtc");
    f[107] = f[109] = f[111] = f[113] = pvrtcSRGB ? 2 : 0;
    f[108] = f[110] = f[112] = f[114] = pvrtc ? 2 : 0;
    f[115] = f[116] = (hasFree("GL_AMD_compressed_ATC_texture") || hasFree("GL_ATI_texture_compression_atitc") || hasFree("WEBGL_compressed_texture_atc")) ? 2 : 0;
    // ETC2 decoders also read ETC1 data, so either kind of support is enough for this entry.
    f[117] = (etc1 || etc2) ? 2 : 0;
    for (int32_t i = 118; i <= 127; ++i)
        f[i] = etc2 ? 2 : 0;
    for (int32_t i = 128; i <= 139; ++i)
        f[i] = astc ? 2 : 0;
    f[141] = f[142] = 8;
    // This entry and the next repeat results of the depth and shadow sampler steps, so changing
    // those tests changes the table as well.
    f[143] = caps.hasDepthTextures ? 8 : 0;
    f[144] = caps.hasShadowSamplers ? 8 : 0;
}
