/*
 * Draws into cubemap render textures through one quad routine, DrawCubemapFace, which the blend
 * and the convolution call for each level and face. Within this code a FaceDrawScope holds the
 * device state around those draws and a FaceValues supplies their shader values, so both must be
 * alive while drawing. The convolution bounces between its two textures: blurred even levels land
 * in source and odd ones in scratch, and copies then gather the chain in source. The table of
 * material IDs is the only state kept between calls.
 */
#include "Runtime/Cameras/CubemapFilters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Cameras/CameraPropertyNames.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture.h"

namespace
{
// This is 65535/65536, one step short of 1. Each face a convolution draws lies kDepthStep lower
// than the one before (0.99998474, then 0.99996948), so no two of its quads share a depth.
constexpr float kFirstDepth = 0.99998474f;
constexpr float kDepthStep = 1.0f / 65536.0f;

enum CubeShader
{
    kCubeBlend,
    kCubeCopy,
    kCubeBlur,
    kCubeShaderCount,
};
// Indexed by CubeShader: a new shader needs its enumerator and its name at the same position.
const char* const kShaderNames[kCubeShaderCount] = {"Hidden/CubeBlend", "Hidden/CubeCopy", "Hidden/CubeBlur"};
int32_t s_Materials[kCubeShaderCount] = {};

Material* GetMaterial(CubeShader which) { return HeldMaterialOfShader(s_Materials[which], kShaderNames[which]); }

// Made with the camera render's names at start-up.
const CameraRenderPropertyNames& PropertyNames() { return GetCameraRenderPropertyNames(); }

// Cube directions of the four quad corners, per face (+X, -X, +Y, -Y, +Z, -Z).
const float kCorners[6][4][3] = {
    {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}},
    {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},
    {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},
    {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
    {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
};

// The orthographic 0..1 set-up both operations share; the matrices come back and no texture stays bound.
class FaceDrawScope
{
public:
    // The matrices and the invert flag are taken in the initialiser list, before the body changes
    // them; saving them any later would save the values set here.
    FaceDrawScope(GfxDevice& device, const RenderTexture& target) : m_Device(device), m_Matrices(device), m_Invert(device.GetInvertProjection())
    {
        Matrix4x4f ortho;
        Matrix4x4SetOrtho(ortho, 0, 1, 0, 1, -1, 100);
        device.SetProjectionMatrix(ortho);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetWorldMatrix(Matrix4x4f::identity);
        // Taken from one target for the whole scope: in a convolution the source's orientation
        // also serves the draws into scratch.
        device.SetInvertProjection(target.IsFlipped());
    }
    ~FaceDrawScope()
    {
        m_Device.SetInvertProjection(m_Invert);
        // The last face drawn stops being the render target here; the matrices follow when
        // m_Matrices is destroyed after this body.
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    }

private:
    GfxDevice& m_Device;
    DeviceMatrixState m_Matrices;
    bool m_Invert;
};

// The values of one operation's draws, over a copy of the material's own: the material never holds the
// cubemaps it drew from. Gone (and its textures with it) when the operation ends.
class FaceValues
{
public:
    // The shared data comes with a reference that this object owns and releases in its destructor.
    // That is why copying is deleted: a copy would release it a second time.
    explicit FaceValues(Material& material) : m_Data(MaterialGetSharedData(material)), m_Sheet(kMemTempAlloc)
    {
        if (m_Data)
            m_Sheet = m_Data->properties;
    }
    ~FaceValues()
    {
        m_Sheet.Clear(false);
        if (m_Data)
            m_Data->Release();
    }
    FaceValues(const FaceValues&) = delete;
    FaceValues& operator=(const FaceValues&) = delete;

    void SetTexture(ShaderPropertyName name, const Texture* texture) { PropertySheetSetTexture(m_Sheet, name, texture); }
    void SetFloat(ShaderPropertyName name, float value) { m_Sheet.SetFloat(name, 0, value); }
    SharedMaterialData* GetData() const { return m_Data; }
    const ShaderPropertySheet& GetSheet() const { return m_Sheet; }

private:
    SharedMaterialData* m_Data;
    ShaderPropertySheet m_Sheet;
};

// Copies the masked faces of one level. The level written and the level read are separate, and
// readLevel is a float so that the gloss pass can ask for a point between two levels. depth
// belongs to the caller and drops one step per face drawn, carrying on into later calls.
void CopyFaces(GfxDevice& device, Material& copy, RenderTexture& from, RenderTexture& to, int32_t level, float readLevel, uint32_t faceMask,
    float& depth)
{
    FaceValues values(copy);
    values.SetTexture(PropertyNames().mainTex, &from);
    values.SetFloat(PropertyNames().level, readLevel);
    for (int32_t face = 0; face < 6; ++face)
        if (faceMask & (1u << face))
        {
            DrawCubemapFace(device, copy, 0, to, level, face, depth, &values.GetSheet());
            depth -= kDepthStep;
        }
}
} // namespace

void ForgetCubemapFilterMaterials()
{
    // Only the IDs are dropped, no material is destroyed here; the next GetMaterial starts again
    // from 0.
    for (int32_t& m : s_Materials)
        m = 0;
}

void DrawCubemapFace(GfxDevice& device, Material& material, int32_t pass, RenderTexture& target, int32_t level, int32_t face, float depth,
    const ShaderPropertySheet* values)
{
    // Bound before the pass is applied and left bound on return, even when the pass fails and
    // nothing is drawn.
    RenderTextureSetActive(&target, level, face, 0, 0);
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The quad covers the whole face, so the red does not remain once it is drawn; the clear
    // serves only devices whose caps ask for one.
    if (caps.clearBeforeDrawingWorkaround || caps.clearRenderTextureBeforeDrawingWorkaround)
        device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 0), 1.0f, 0);
    if (values)
    {
        SharedMaterialData* data = MaterialGetSharedData(material);
        Shader* shader = MaterialGetShader(material);
        // A break anywhere in this chain, from a missing shader to a pass index out of range,
        // leaves shaderPass null and applied at -1, and the face is skipped without a message.
        RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
        RoziroVerSubShader* sub = form && form->GetSubShaderCount() > 0 ? &form->GetActiveSubShader() : nullptr;
        RoziroVerPass* shaderPass = sub && pass >= 0 && pass < sub->GetPassCount() ? sub->GetPass(pass) : nullptr;
        const int32_t applied = data && shaderPass ? ApplyPassWithValues(*shaderPass, pass, *data, shader, *values, GetDefaultPassContext()) : -1;
        // Released ahead of the early return, so that a failed pass does not leak the reference.
        if (data)
            data->Release();
        if (applied == -1)
            return;
    }
    else if (MaterialSetPass(material, pass, GetDefaultPassContext()) == -1)
        return;
    const float (&c)[4][3] = kCorners[face];
    device.ImmediateBegin(kPrimitiveQuads, -1);
    // Corner 0 at (0, 0), 3 at (0, 1), 2 at (1, 1), 1 at (1, 0).
    const int order[4] = {0, 3, 2, 1};
    const float positions[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i)
    {
        // The cube direction travels as the texture coordinate. On face 0 the vertices (0, 0), (0,
        // 1), (1, 1), (1, 0) get (1, 1, 1), (1, -1, 1), (1, -1, -1), (1, 1, -1), and interpolation
        // fills in the directions between.
        device.ImmediateTexCoordAll(c[order[i]][0], c[order[i]][1], c[order[i]][2]);
        device.ImmediateVertex(positions[i][0], positions[i][1], depth);
    }
    device.ImmediateEnd();
}

bool CubemapBlend(Texture* cubeA, Texture* cubeB, RenderTexture& target, float factor)
{
    Material* blend = GetMaterial(kCubeBlend);
    GfxDevice* device = GetGfxDevicePtr();
    if (!blend || !device)
        return false;
    FaceDrawScope scope(*device, target);
    FaceValues values(*blend);
    values.SetTexture(PropertyNames().texA, cubeA);
    values.SetTexture(PropertyNames().texB, cubeB);
    values.SetFloat(PropertyNames().value, std::clamp(factor, 0.0f, 1.0f));
    // Levels past the first are drawn only if the target has mips it does not generate itself. A
    // 128-wide chain then gets levels 0 to 7, as 128 >> 7 is 1 and 128 >> 8 is 0.
    const bool chain = (target.GetFlags() & kRTFlagMipMap) && !(target.GetFlags() & kRTFlagAutoGenerateMips);
    for (int32_t level = 0; (target.GetWidth() >> level) > 0; ++level)
    {
        values.SetFloat(PropertyNames().level, static_cast<float>(level));
        for (int32_t face = 0; face < 6; ++face)
            DrawCubemapFace(*device, *blend, 0, target, level, face, 0.1f, &values.GetSheet());
        if (!chain)
            break;
    }
    return true;
}

// Maps a level through a power curve, then takes a piecewise linear logarithm of the result. Size
// 128, level 1: x = (1/6)^1.9 * 256, about 8.51; the largest power not above it is 8 (k = 3),
// giving 2 + 0.51 / 8, about 2.06. Level 6 gives x = 256 and exactly 7.
float CubemapGlossSourceLevel(int32_t size, int32_t level)
{
    if ((size >> level) < 2)
        return 7.0f;
    const float r = static_cast<float>(level) / 6.0f;
    const float x = std::pow(r, 1.9f) * 2.0f * static_cast<float>(size);
    for (int32_t k = 8; k >= 0; --k)
    {
        const float p = std::ldexp(1.0f, k);
        if (p <= x)
            return static_cast<float>(k - 1) + (x - p) / (std::ldexp(1.0f, k + 1) - p);
    }
    // Reached when x is below 1, as for level 0, where x is 0.
    return -1.0f;
}

int32_t CubemapConvolve(RenderTexture* source, RenderTexture* scratch, uint32_t options, uint32_t faceMask, int32_t firstBlurLevel,
    int32_t lastLevel, bool finalGlossPass)
{
    if (!source || !scratch)
        return -1;
    // A negative last level runs the chain to its end (the probe refresh's second pass asks so); read as
    // a level it would skip every level and never reach the gloss pass.
    if (lastLevel < 0)
        lastLevel = std::numeric_limits<int32_t>::max();
    Material* copy = GetMaterial(kCubeCopy);
    Material* blur = GetMaterial(kCubeBlur);
    GfxDevice* device = GetGfxDevicePtr();
    if (!copy || !blur || !device)
        return -1;
    // Both textures stay in mode 0 while whole levels are read. A result of 0 leaves the source
    // that way.
    source->SetFilterMode(0);
    scratch->SetFilterMode(0);
    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
        device->BeginFrame();
    int32_t result = 0;
    {
        // The inner block ends this scope before the filter change and EndFrame below, so the
        // target is unbound while the frame is still open.
        FaceDrawScope scope(*device, *source);
        const CameraRenderPropertyNames& n = PropertyNames();
        const int32_t size = source->GetWidth();
        float depth = kFirstDepth;
        bool reachedLast = false;
        int32_t lastCopiedSize = 0;
        if (size >= 2)
        {
            // For a power-of-two size this is one texel of level i as a fraction of its width: for
            // 128, 1/64 at level 1 and 1/32 at level 2. The doubling sits in the loop header so
            // that levels skipped by continue still advance it.
            float texel = 1.0f / (static_cast<float>(size) / 2.0f);
            for (int32_t i = 1; (size >> i) > 0; ++i, texel *= 2.0f)
            {
                const int32_t h = size >> i;
                if (i > lastLevel)
                    continue;
                if (i < firstBlurLevel)
                {
                    // An even first blurred level reads an odd level of scratch that no blur has
                    // written, so source supplies it: with firstBlurLevel 2, level 1 is copied. An
                    // odd first level reads source directly and needs no copy.
                    if (source != scratch && i == firstBlurLevel - 1 && (i & 1) && !(options & 1))
                        CopyFaces(*device, *copy, *source, *scratch, i, static_cast<float>(firstBlurLevel - 1), faceMask, depth);
                    continue;
                }
                // Each level reads the one the previous step wrote, and the texture read is not
                // the one written unless the caller passed the same one twice.
                RenderTexture& from = (i & 1) ? *source : *scratch;
                RenderTexture& to = (i & 1) ? *scratch : *source;
                FaceValues values(*blur);
                values.SetTexture(n.mainTex, &from);
                values.SetFloat(n.texel, texel);
                values.SetFloat(n.scale, 1.0f);
                values.SetFloat(n.radius, 3.0f);
                values.SetFloat(n.level, static_cast<float>(i - 1));
                for (int32_t face = 0; face < 6; ++face)
                    if (faceMask & (1u << face))
                    {
                        DrawCubemapFace(*device, *blur, 0, to, i, face, depth, &values.GetSheet());
                        depth -= kDepthStep;
                    }
                // Stays false when lastLevel stops short of the one-texel level; the gloss pass is
                // then passed over for the plain copy back.
                reachedLast = h == 1;
            }
        }
        if (reachedLast && finalGlossPass)
        {
            // Scratch has the blurred odd levels already. Adding the even ones and those before
            // the first blur completes its chain, so the next loop can read any level of it while
            // overwriting source.
            for (int32_t j = 0; (size >> j) > 0; ++j)
                if (j < firstBlurLevel || !(j & 1))
                    CopyFaces(*device, *copy, *source, *scratch, j, static_cast<float>(j), faceMask, depth);
            // Gloss levels are fractional, so scratch must blend neighbouring levels. Source keeps
            // its level 0, as the loop starts at 1.
            scratch->SetFilterMode(2);
            for (int32_t g = 1; (size >> g) > 0; ++g)
                CopyFaces(*device, *copy, *scratch, *source, g, CubemapGlossSourceLevel(size, g), faceMask, depth);
            // A mask of 0x20 gives 1 and 0x1F gives 0.
            result = (faceMask >> 5) & 1;
        }
        else if (source != scratch && size >= 2)
        {
            // Source already holds the blurred even levels, so only the odd ones in range come
            // back from scratch.
            for (int32_t i = 1; (size >> i) > 0; i += 2)
                if (i >= firstBlurLevel && i <= lastLevel)
                {
                    CopyFaces(*device, *copy, *scratch, *source, i, static_cast<float>(i), faceMask, depth);
                    lastCopiedSize = size >> i;
                }
            // The last odd level copied must be one texel wide, as level 7 of a 128 cube is.
            result = lastCopiedSize == 1 ? static_cast<int32_t>((faceMask >> 5) & 1) : 0;
        }
    }
    if (result == 1)
        source->SetFilterMode(2);
    if (beganFrame)
        device->EndFrame();
    return result;
}
