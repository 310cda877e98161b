/*
 * Draws full-target copies and runs a camera's chains of image effects. The blit entry points
 * narrow down to one routine: a plain blit picks a hidden copy material, the material blit takes
 * that material's shared data, and the pass blit binds the target, fills one quad and draws it
 * with the chosen passes. Scope objects there put the device's matrices, wireframe and stereo
 * state back on every return. The chain runner hands each effect the previous one's output through
 * pooled temporaries and uses the plain blit when there is nothing to run or the result must be
 * copied back. Property names and blit materials are cached for the whole process, and clean-up
 * hooks reset both.
 */
#include "Runtime/Cameras/ImageFilters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/DrawHelpers.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/TextureDecodeValues.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
const char* const kBlitShaderNames[3] = {"Hidden/BlitCopy", "Hidden/VR/BlitTexArraySlice", "Hidden/BlitCopyDepth"};
// Instance ids, parallel to the shader names by index; 0 means no material is held yet.
int32_t s_BlitMaterials[3] = {};
constexpr int32_t kBlitSheetProperties = 8;
constexpr uint32_t kBlitSheetValueBytes = 160;

// Texture dimensions whose depth slice a binding keeps: 2D arrays, volumes and cube arrays.
bool KeepsDepthSlice(const RenderTexture* texture)
{
    const int32_t dimension = texture ? texture->GetDimension() : 2;
    return dimension == 3 || dimension == 5 || dimension == 6;
}

// Switches wireframe off so the blit's quad is filled, and puts the earlier state back on each way
// out, including the return taken when no quad could be allocated. Copying is barred because a
// second copy would restore a second time.
class WireframeOffScope
{
public:
    explicit WireframeOffScope(GfxDevice& device) : m_Device(device), m_Wireframe(device.GetWireframe()) { m_Device.SetWireframe(false); }
    ~WireframeOffScope() { m_Device.SetWireframe(m_Wireframe); }
    WireframeOffScope(const WireframeOffScope&) = delete;
    WireframeOffScope& operator=(const WireframeOffScope&) = delete;

private:
    GfxDevice& m_Device;
    bool m_Wireframe;
};

// A blit into a two-eye VR target draws both eyes at once (double-wide, or instanced into its two slices);
// any other target gets one quad with single-pass stereo off. The matrices are the unit square either way.
class BlitStereoScope
{
public:
    // Built before the target is switched, so the stereo mode comes from the destination passed in
    // and not from what is bound.
    BlitStereoScope(GfxDevice& device, ShaderPassContext& context, const RenderTexture* destination)
        : m_Device(device), m_Context(context), m_Previous(device.GetSinglePassStereo())
    {
        if (destination && destination->GetVRUsage() == 2)
        {
            // The constants and the eye mask are captured before the mode changes; the destructor
            // hands both back.
            m_Device.SaveStereoConstants();
            m_Eyes = m_Device.GetActiveStereoEyes();
            // More than one slice selects mode 2 (instanced), one slice mode 1 (double-wide).
            m_Mode = destination->GetVolumeDepth() > 1 ? 2 : 1;
            m_Device.SetSinglePassStereo(m_Mode);
            // The old mode's keyword goes off before the new one goes on. When both modes are the
            // same, this order leaves the keyword enabled; the reverse would end with it off.
            if (m_Previous != 0)
                m_Context.keywords.Disable(GetSinglePassStereoKeyword(m_Previous));
            m_Context.keywords.Enable(GetSinglePassStereoKeyword(m_Mode));
        }
        else if (m_Previous != 0)
            m_Device.SetSinglePassStereo(0);

        if (m_Mode == 0)
        {
            LoadOrthoMatrix(m_Device, -1.0f, 100.0f);
            // The quad is in viewport units already: whatever object was drawn last leaves no transform on it.
            m_Device.SetWorldMatrix(Matrix4x4f::identity);
            return;
        }
        m_Device.SetWorldMatrix(Matrix4x4f::identity);
        // Projection inversion is suspended just while the stereo matrices are loaded, and only
        // when the VR device manages the eye targets. The saved value is restored straight after,
        // so later matrix loads are unaffected.
        const bool invert = m_Device.GetInvertProjection();
        VRDevice* vr = GetCurrentVRDevice();
        if (vr && vr->ManagesEyeTargets())
            m_Device.SetInvertProjection(false);
        LoadOrthoMatrixStereo(m_Device, -1.0f, 100.0f);
        m_Device.SetInvertProjection(invert);
    }
    ~BlitStereoScope()
    {
        // Undoes the two-eye set-up in the same keyword order: this mode's off first, then the
        // earlier one's on, which also holds when they are equal.
        if (m_Mode != 0)
        {
            m_Device.RestoreStereoConstants();
            m_Device.SetActiveStereoEyes(m_Eyes);
            m_Context.keywords.Disable(GetSinglePassStereoKeyword(m_Mode));
            if (m_Previous != 0)
                m_Context.keywords.Enable(GetSinglePassStereoKeyword(m_Previous));
        }
        // Covers both directions: stereo turned on for this blit, and stereo that was on but
        // turned off for a target with no two-eye layout.
        if (m_Mode != m_Previous)
            m_Device.SetSinglePassStereo(m_Previous);
    }
    BlitStereoScope(const BlitStereoScope&) = delete;
    BlitStereoScope& operator=(const BlitStereoScope&) = delete;
    int32_t Mode() const { return m_Mode; }

private:
    GfxDevice& m_Device;
    ShaderPassContext& m_Context;
    int32_t m_Previous;
    int32_t m_Mode = 0;
    uint32_t m_Eyes = 0;
};

// True for any nonzero VR usage, whereas the stereo scope requires usage 2 exactly.
bool IsVREyeTexture(const Texture* texture)
{
    const RenderTexture* target = dynamic_object_cast<RenderTexture>(const_cast<Texture*>(texture));
    return target && target->GetVRUsage() != 0;
}

// A multisampled back buffer counts as well as a multisampled texture: either must be resolved.
bool BoundColorIsMultisampled(GfxDevice& device)
{
    const RenderSurfaceHandle color = device.GetActiveRenderColorSurface(0);
    if (color == nullptr)
        return false;
    // The surface's own sample count comes first because it also answers for a back buffer, which
    // may have no render texture to look up.
    if (color->samples > 1)
        return true;
    const RenderTexture* texture = FindRenderTextureBySurface(color);
    return texture && texture->GetAntiAliasing() > 1;
}

// Temporaries take the camera's intermediate format, high range only while the chain still carries it.
int32_t ImageEffectFormat(bool hdr) { return CameraGetIntermediateColorFormat(hdr, 0, 0); }

// Passes a failed allocation on as null. Otherwise the texel height sign and the name are set on
// each hand-out, whichever pool call supplied the texture.
RenderTexture* FinishTemp(RenderTexture* texture)
{
    if (texture == nullptr)
        return nullptr;
    texture->Create();
    texture->SetTexelHeightSign(true);
    texture->SetName("ImageEffects Temp");
    return texture;
}

void ReleaseTemp(RenderTexture* texture)
{
    if (texture)
        GetTemporaryRenderTexturePool().Release(texture);
}

// Without a current stack the answer is false, so the chain runner then leaves the viewport alone.
bool CurrentCameraIsLastOfStack()
{
    const CameraStackState* stack = GetCurrentCameraStackState();
    return stack && stack->IsLastCamera();
}

// An empty rectangle stands for no current camera; the grab path in GraphicsBlit tests for the
// camera first and uses the destination's size instead.
RectInt CurrentCameraPixelRect()
{
    Camera* camera = GetRenderManager().GetCurrentCamera();
    return camera ? camera->GetScreenViewportRectInt() : RectInt{0, 0, 0, 0};
}

// A null texture means the back buffer. The colour surface's sample count decides for the pair:
// with one sample or no colour surface, neither surface is touched.
void SetResolvedBufferFlag(RenderTexture* texture, bool on)
{
    GfxDevice& device = GetGfxDevice();
    const RenderSurfaceHandle color = texture ? texture->GetColorSurface() : device.GetBackBufferColorSurface();
    const RenderSurfaceHandle depth = texture ? texture->GetDepthSurface() : device.GetBackBufferDepthSurface();
    if (color == nullptr || color->samples <= 1)
        return;
    device.SetSurfaceFlags(color, on ? 4u : 0u);
    device.SetSurfaceFlags(depth, on ? 4u : 0u);
}

// Once the colour is let go, a recording device forgets what it knew of the depth surface's contents too.
void Discard(RenderTexture* texture)
{
    // A null target (the back buffer) is skipped. A texture not yet created is created here, and
    // if that fails there are no surfaces to discard.
    if (texture == nullptr || !(texture->IsCreated() || texture->Create()))
        return;
    // Colour and depth are discarded in two calls so that the depth surface's notice can go in
    // between them.
    DiscardContents(texture, true, false);
    GetGfxDevice().IgnoreNextUnresolveOnSurface(texture->GetDepthSurface());
    DiscardContents(texture, false, true);
}

// Dimension 5 destinations ask for slice -1, others for slice 0. KeepsDepthSlice accepts dimension
// 5, so the -1 reaches RenderTextureSetActive unchanged.
int32_t SliceFor(const RenderTexture* destination) { return destination && destination->GetDimension() == 5 ? -1 : 0; }
} // namespace

// Null for an index outside 0 to 2 or while the shader is not loaded. In the second case the held
// id stays 0, so the next call tries again, and logs again if it still fails.
Material* GetBlitMaterial(int32_t index)
{
    if (index < 0 || index >= 3)
        return nullptr;
    Material* material = HeldMaterialOfShader(s_BlitMaterials[index], kBlitShaderNames[index]);
    if (material == nullptr)
        ErrorString("Unable to blit. Shader is not yet initialized!");
    return material;
}

// Drops the ids without destroying the materials. The unused pointer parameter is there to fit the
// registrar's callback type.
void ForgetBlitMaterials(void*)
{
    for (int32_t& m : s_BlitMaterials)
        m = 0;
}

namespace
{
RenderPropertyNames s_RenderNames;
// Set after the names are filled in and tested without the lock by readers; the mutex is taken
// only to make or forget the names.
std::atomic<bool> s_RenderNamesMade{false};
std::mutex s_RenderNamesMutex;

void MakeRenderPropertyNames(void*)
{
    std::lock_guard<std::mutex> lock(s_RenderNamesMutex);
    // Checked again under the lock, since two threads can both find the flag unset and come here.
    // Relaxed order is enough because the mutex already orders the two makers.
    if (s_RenderNamesMade.load(std::memory_order_relaxed))
        return;
    ShaderPropertyNameInit(s_RenderNames.flareTexture, "_FlareTexture");
    ShaderPropertyNameInit(s_RenderNames.mainTex, "_MainTex");
    ShaderPropertyNameInit(s_RenderNames.mainTexST, "_MainTex_ST");
    ShaderPropertyNameInit(s_RenderNames.mainTexTexelSize, "_MainTex_TexelSize");
    ShaderPropertyNameInit(s_RenderNames.mainTexHDR, "_MainTex_HDR");
    const char* const eyes[4] = {"_CameraDepthTexture_ST", "_CameraDepthNormalsTexture_ST", "_LastCameraDepthTexture_ST", "_LastCameraDepthNormalsTexture_ST"};
    for (int32_t i = 0; i < 4; ++i)
        ShaderPropertyNameInit(s_RenderNames.eyeScaleOffsets[i], eyes[i]);
    // Pairs with the acquire load in GetRenderPropertyNames: a thread that sees true also sees
    // every name written above.
    s_RenderNamesMade.store(true, std::memory_order_release);
}

// The names' registry goes with the runtime's clean-up: identifiers kept past it would name nothing.
void ForgetRenderPropertyNames(void*)
{
    std::lock_guard<std::mutex> lock(s_RenderNamesMutex);
    s_RenderNamesMade.store(false, std::memory_order_release);
}

// Before the lighting code's start-up, so these names come first.
RuntimeInitializeAndCleanupRegistrar s_RenderNamesRegistrar(&MakeRenderPropertyNames, &ForgetRenderPropertyNames, -1);
// Shut-down leaves the blit material cache empty for a later start.
RuntimeInitializeAndCleanupRegistrar s_Blit(nullptr, &ForgetBlitMaterials);
} // namespace

const RenderPropertyNames& GetRenderPropertyNames()
{
    // Covers callers that come before the start-up hook or after clean-up; once made, the names
    // cost one atomic load.
    if (!s_RenderNamesMade.load(std::memory_order_acquire))
        MakeRenderPropertyNames(nullptr);
    return s_RenderNames;
}

// A null source with a real destination copies from the active target without drawing; other calls
// draw with a built-in copy material. A null destination is the back buffer.
void GraphicsBlit(ShaderPassContext& context, Texture* source, RenderTexture* destination, int32_t depthSlice, const Vector2f& scale,
    const Vector2f& offset, bool keepViewport)
{
    if (source == nullptr && destination != nullptr)
    {
        // Grab what is bound: the current camera's pixels, clipped to the destination.
        RectInt r = GetRenderManager().GetCurrentCamera() ? CurrentCameraPixelRect() : RectInt{0, 0, destination->GetWidth(), destination->GetHeight()};
        // A negative origin is cut off the size as well: x = -10 with width 100 becomes x = 0 with
        // width 90. If nothing is left, the size test below skips the copy.
        if (r.x < 0)
        {
            r.width += r.x;
            r.x = 0;
        }
        if (r.y < 0)
        {
            r.height += r.y;
            r.y = 0;
        }
        r.width = std::min(r.width, destination->GetWidth());
        r.height = std::min(r.height, destination->GetHeight());
        if (r.width > 0 && r.height > 0)
            destination->CopyActiveTarget(r.x, r.y, r.width, r.height);
        return;
    }
    // Also ends the call when both are null, since a null source gets this far only with a null
    // destination.
    if (source == destination)
        return;
    const RenderTexture* sourceTarget = dynamic_object_cast<RenderTexture>(source);
    // Depth textures need the depth copy shader at index 2; everything else uses the plain copy at
    // index 0.
    Material* material = GetBlitMaterial(sourceTarget && sourceTarget->IsDepthTexture() ? 2 : 0);
    if (material == nullptr)
        return;
    // Pass -1 draws all passes, and the second -1 is the cube face.
    GraphicsBlitWithMaterial(context, source, destination, depthSlice, *material, -1, keepViewport ? 5u : 1u, -1, scale, offset);
}

void GraphicsBlitWithMaterial(ShaderPassContext& context, Texture* source, RenderTexture* destination, int32_t depthSlice, Material& material,
    int32_t pass, uint32_t flags, int32_t cubeFace, const Vector2f& scale, const Vector2f& offset)
{
    // The shared data is held until the Release at the end, so it outlasts the passes that read
    // it; every return after this point must release it too.
    SharedMaterialData* data = MaterialGetSharedData(material);
    if (data == nullptr)
        return;
    Shader* shader = MaterialGetShader(material);
    if (shader == nullptr)
        shader = GetErrorShader();
    // A material that has _MainTex receives the source even if the caller did not ask for it.
    if ((flags & kBlitSetMainTexture) == 0 && data->properties.HasProperty(GetRenderPropertyNames().mainTex))
        flags |= kBlitSetMainTexture;
    // Flags go in the low half and the face in the high half: flags 5 with face -1 give
    // 0xFFFFFFFF00000005, which GraphicsBlitPasses splits back into 5 and -1.
    const uint64_t flagsAndFace = flags | (static_cast<uint64_t>(static_cast<uint32_t>(cubeFace)) << 32);
    GraphicsBlitPasses(context, source, destination, depthSlice, *data, material.GetName(), shader, pass, flagsAndFace, scale, offset);
    data->Release();
}

void GraphicsBlitPasses(ShaderPassContext& context, Texture* source, RenderTexture* destination, int32_t depthSlice, SharedMaterialData& data,
    const char* materialName, Shader* shader, int32_t pass, uint64_t flagsAndFace, const Vector2f& scale, const Vector2f& offset)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    if (devicePtr == nullptr || form == nullptr || form->GetSubShaderCount() == 0)
        return;
    GfxDevice& device = *devicePtr;
    const uint32_t flags = static_cast<uint32_t>(flagsAndFace);
    const int32_t cubeFace = static_cast<int32_t>(static_cast<uint32_t>(flagsAndFace >> 32));
    RoziroVerSubShader& sub = form->GetSubShader(0);
    const int32_t passCount = sub.GetPassCount();
    // With three passes, -1 gives the range 0 to 3, pass 1 gives 1 to 2, and pass 3 is reported.
    // This happens before any device state changes, so a bad number leaves the target bound as it
    // was.
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        ErrorStringFormat("Invalid pass number (%d) for Graphics.Blit (Material \"%s\" with %d passes)", pass, materialName ? materialName : "", passCount);
        return;
    }
    const int32_t firstPass = pass == -1 ? 0 : pass;
    const int32_t endPass = pass == -1 ? passCount : pass + 1;

    // Scopes unwind in reverse: stereo first, then wireframe, and the saved matrices last, over
    // whatever the stereo scope loaded.
    DeviceMatrixState matrices(device);
    WireframeOffScope wireframe(device);
    BlitStereoScope stereo(device, context, destination);

    // Must be read before the switch below, which changes what is bound.
    const bool boundMultisampled = BoundColorIsMultisampled(device);
    // The target is set even when the flags do not ask for it if the bound colour is multisampled
    // or random-write targets are active.
    if ((flags & kBlitSetRenderTarget) || boundMultisampled || device.HasActiveRandomWriteTarget())
    {
        uint32_t switchFlags = (flags & kBlitKeepViewport) ? kRTSwitchKeepViewport : 0u;
        if (boundMultisampled)
            switchFlags |= kRTSwitchResolveStaying;
        // Textures without slices get slice 0, so a caller's -1 never reaches them.
        RenderTextureSetActive(destination, 0, cubeFace, KeepsDepthSlice(destination) ? depthSlice : 0, switchFlags);
    }

    float texelX = 1.0f, texelY = 1.0f;
    if (source)
        source->GetTexelSize(texelX, texelY);
    // A negative texel height marks a source stored upside down; the quad's coordinates are
    // flipped to match. With no source the defaults keep it unflipped.
    const bool flip = source != nullptr && texelY < 0.0f;
    Rectf uv(0.0f, 0.0f, 1.0f, 1.0f);
    // Lightmap-usage textures keep their pixels in the corner of a larger device texture.
    if (source && source->GetLightmapFormat() == 6 && source->GetGLWidth() > 0 && source->GetGLHeight() > 0)
    {
        // For example, 100 pixels kept in a 128-wide device texture give a width of 0.78125, so
        // the quad never samples the padding.
        uv.width = static_cast<float>(source->GetDataWidth()) / static_cast<float>(source->GetGLWidth());
        uv.height = static_cast<float>(source->GetDataHeight()) / static_cast<float>(source->GetGLHeight());
    }

    // The pass reads one sheet: the material's values, with room for the blit's own eight (the source and
    // its three companions, the four eye scale/offsets) so that setting them never grows it.
    ShaderPropertySheet sheet(kMemTempAlloc);
    // The blit writes to this temporary sheet and not to the material's shared values, which other
    // draws may be using.
    sheet.Reserve(data.properties.GetCount() + kBlitSheetProperties);
    sheet.ReserveValues(data.properties.GetValueBytes() + kBlitSheetValueBytes);
    sheet.Assign(data.properties);
    const RenderPropertyNames& names = GetRenderPropertyNames();
    if ((flags & kBlitSetMainTexture) && source)
        BlitBindSource(sheet, *source);

    // One quad serves every eye and pass; without room for it no pass is applied either, so the device's
    // state is left as the blit found it.
    DynamicVBOChunkHandle quad;
    if (!FillQuadVertices(device, flip, uv, quad))
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Only double-wide targets on devices with a stereo mode other than 2 or 3 need a draw for
    // each eye; otherwise a single draw serves.
    const int32_t eyeCount = stereo.Mode() == 1 && caps.stereoMode != 2 && caps.stereoMode != 3 ? 2 : 1;
    VRDevice* vr = GetActiveVRDevice();
    const bool sourceIsEye = IsVREyeTexture(source);
    const ShaderPropertySheet& materialSheet = data.properties;
    for (int32_t eye = 0; eye < eyeCount; ++eye)
    {
        Vector4f eyeScaleOffset(1.0f, 1.0f, 0.0f, 0.0f);
        if (vr)
        {
            const Rectf r = vr->GetEyeViewportRect(0);
            eyeScaleOffset = Vector4f(r.width, r.height, r.x, r.y);
            if (stereo.Mode() == 1)
            {
                // The eye mask is 1 for the first eye and 2 for the second; the stereo scope
                // restores the original mask afterwards.
                device.SetActiveStereoEyes(eye == 0 ? 1u : 2u);
                // Each eye owns half of the double-wide texture. With a full viewport of (1, 1, 0,
                // 0), eye 0 gets (0.5, 1, 0, 0) and eye 1 gets (0.5, 1, 0.5, 0).
                eyeScaleOffset.x *= 0.5f;
                eyeScaleOffset.z += static_cast<float>(eye) * 0.5f;
            }
        }
        if (flags & kBlitSetMainTexture)
        {
            Vector4f st(scale.x, scale.y, offset.x, offset.y);
            // Applies the caller's scale and offset inside the eye's region: scale 1 with offset
            // 0.5 in the right half gives 1 * 0.5 = 0.5 and 0.5 * 0.5 + 0.5 = 0.75.
            if (sourceIsEye)
                st = Vector4f(st.x * eyeScaleOffset.x, st.y * eyeScaleOffset.y, st.z * eyeScaleOffset.x + eyeScaleOffset.z,
                    st.w * eyeScaleOffset.y + eyeScaleOffset.w);
            sheet.SetVector(names.mainTexST, st, 0);
        }
        // stIndex counts from the start of the vector group: a group starting at 10 with stIndex 2
        // names entry 12. The indices are read from the material's sheet, so writes to the
        // temporary one cannot shift them during the loop.
        const int32_t firstVector = materialSheet.GetGroupStart(kShaderPropVector);
        for (int32_t i = materialSheet.GetGroupStart(kShaderPropTexture); i < materialSheet.GetGroupEnd(kShaderPropTexture); ++i)
        {
            const SheetTexture& texture = materialSheet.GetTexture(i);
            if (texture.bindValue != 0 && texture.stIndex >= 0)
                sheet.SetVector(materialSheet.GetName(firstVector + texture.stIndex), eyeScaleOffset, 0);
        }
        for (ShaderPropertyName name : names.eyeScaleOffsets)
            sheet.SetVector(name, eyeScaleOffset, 0);
        for (int32_t p = firstPass; p < endPass; ++p)
        {
            RoziroVerPass* shaderPass = sub.GetPass(p);
            // -1 stands for a missing pass or one that could not be applied, and nothing is drawn
            // for it. Any other value tells the quad draw which vertex inputs the pass reads.
            const int32_t inputs = shaderPass ? ApplyPassWithValues(*shaderPass, p, data, shader, sheet, context) : -1;
            if (inputs != -1)
                DrawQuadVertices(device, quad, static_cast<uint32_t>(inputs));
        }
    }
}

// Gathers the source's id, texel size and HDR decode values into one record, so they are set under
// _MainTex together. The last two texel size components are the data size, not the larger device
// size.
void BlitBindSource(ShaderPropertySheet& sheet, const Texture& source)
{
    TextureValueRecord values;
    values.textureID = static_cast<int32_t>(source.GetTextureID());
    values.dimension = source.GetDimension();
    values.bindValue = source.GetBindValue();
    float texelX = 1.0f, texelY = 1.0f;
    source.GetTexelSize(texelX, texelY);
    values.texelSize = Vector4f(texelX, texelY, static_cast<float>(source.GetDataWidth()), static_cast<float>(source.GetDataHeight()));
    values.hdr = GetTextureHDRDecodeValues(source.GetLightmapFormat(), source.GetActiveTextureColorSpace() != 0);
    sheet.SetTextureBinding(MakeTextureNameRecord(GetRenderPropertyNames().mainTex), values);
}

void ImageFiltersAdd(ImageFilters& filters, const ImageFilterEntry& entry)
{
    // Removing first keeps each target and callback pair registered once, and moves it when its
    // opaque choice has changed.
    ImageFiltersRemove(filters, entry.target, entry.callback);
    ImageFilterList& list = entry.opaque ? filters.opaque : filters.final;
    auto indexOf = [](const Component* c) {
        return c && c->GetGameObjectPtr() ? c->GetGameObject().GetComponentIndex(c) : -1;
    };
    const int32_t k = indexOf(entry.target);
    size_t at = 0;
    // Searching from the back keeps component order and puts equals after those already there.
    // With indices 1, 3, 3, adding 3 inserts at 3, adding 2 at 1 and adding 0 at 0. A target
    // without a game object counts as -1 and so goes ahead of attached ones.
    for (size_t i = list.size(); i-- > 0;)
        if (indexOf(list[i].target) <= k)
        {
            at = i + 1;
            break;
        }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), entry);
}

void ImageFiltersRemove(ImageFilters& filters, Component* target, ImageFilterCallback callback)
{
    // Both lists are searched because the caller does not say which one holds the entry; a pair
    // that is not registered changes nothing.
    for (ImageFilterList* list : {&filters.opaque, &filters.final})
        list->erase(std::remove_if(list->begin(), list->end(), [&](const ImageFilterEntry& e) { return e.target == target && e.callback == callback; }),
            list->end());
}

RenderTexture* GetImageEffectTempLike(const RenderTexture& like, bool hdr)
{
    // Keeps the model's description apart from what is overridden here: one sample, no depth, and
    // the chain's current colour format.
    RenderTextureDesc desc = like.GetDesc();
    desc.antiAliasing = 1;
    desc.depthFormat = kDepthFormatNone;
    desc.colorFormat = ImageEffectFormat(hdr);
    if (GetActiveColorSpace() == 1)
        desc.flags |= kRTFlagSRGB;
    return FinishTemp(GetTemporaryRenderTexturePool().Get(desc));
}

// Used when there is no texture to copy a description from, as when the chain reads the back
// buffer.
RenderTexture* GetImageEffectTempDefault(bool hdr)
{
    return FinishTemp(GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), -1, -1, kDepthFormatNone, ImageEffectFormat(hdr), 0, 1, 0, 1, 0));
}

void ImageFiltersRun(ShaderPassContext& context, RenderTexture* source, RenderTexture* destination, const ImageFilterList& list)
{
    if (GetGraphicsCaps().npotSupport == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    const Vector2f one(1.0f, 1.0f), zero(0.0f, 0.0f);
    if (list.empty())
    {
        if (source == destination)
            return;
        SetResolvedBufferFlag(destination, true);
        Discard(destination);
        // Saved before the blit and restored after it, whether or not the camera's rectangle
        // replaced it.
        const RectInt viewport = device.GetViewport();
        bool keepViewport = false;
        if (destination && CurrentCameraIsLastOfStack())
        {
            device.SetViewport(CurrentCameraPixelRect());
            keepViewport = true;
        }
        GraphicsBlit(context, source, destination, SliceFor(destination), one, zero, keepViewport);
        device.SetViewport(viewport);
        return;
    }
    // High range can only be lost along the chain: after an effect that transforms to low range,
    // its output and all later temporaries use the low-range format, even if the source was a
    // float texture.
    bool hdr = source && IsFloatRenderTextureFormat(source->GetColorFormat());
    RenderTexture* current = source;
    // Handles every effect but the last, each writing to a fresh temporary. For effects A, B and
    // C, A writes the first, B reads it and writes the second, and C runs below.
    for (size_t i = 0; i + 1 < list.size(); ++i)
    {
        const ImageFilterEntry& entry = list[i];
        hdr = hdr && !entry.transformsToLDR;
        RenderTexture* out = current ? GetImageEffectTempLike(*current, hdr) : GetImageEffectTempDefault(hdr);
        Discard(out);
        entry.callback(entry.target, current, out);
        // The previous temporary is released only once the effect has read it; the source belongs
        // to the caller and is never released here.
        if (current != source)
            ReleaseTemp(current);
        current = out;
    }
    const ImageFilterEntry& last = list.back();
    RenderTexture* out = destination;
    // An effect cannot read and write the same texture. A single effect whose source is also the
    // destination meets this case, so it draws into a temporary that is copied back.
    const bool viaTemp = current == destination;
    if (viaTemp)
        out = destination ? GetImageEffectTempLike(*destination, hdr) : GetImageEffectTempDefault(hdr);
    SetResolvedBufferFlag(out, true);
    Discard(out);
    last.callback(last.target, current, out);
    if (current != source)
        ReleaseTemp(current);
    if (viaTemp)
    {
        // The effect has finished reading the destination's old contents, so they can be discarded
        // before the copy. The temporary is released last, as the blit reads it.
        SetResolvedBufferFlag(out, true);
        Discard(destination);
        GraphicsBlit(context, out, destination, SliceFor(destination), one, zero, false);
        ReleaseTemp(out);
    }
}
