#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraPropertyNames.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Cameras/CameraLayers.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Cameras/DepthTextures.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Cameras/StandaloneRender.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Cameras/GUITexture.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Meshes/Billboard/BillboardCamera.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/LightHalos.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopContext.h"
#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Cameras/RenderLoops/MotionVectorRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/DeferredShadingRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/LegacyDeferredRenderLoop.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureDecodeValues.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Testing/DebugAllocatorChild.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"
#include "Runtime/Cameras/Tests/CamerasTestSupport.h"

namespace
{
// An entry made by hand, as the list builder fills one without a replacement shader (its node's keys are
// left zero: a test that sorts by them sets them from its node).
RenderObjectEntry TestEntry(int32_t materialID, uint32_t nodeIndex, int16_t renderQueue, uint16_t subsetIndex, uint16_t materialSlot,
    int16_t subShaderIndex, float sortDistance)
{
    RenderObjectEntry e = {};
    e.materialID = materialID;
    e.nodeIndex = nodeIndex;
    e.renderQueue = renderQueue;
    e.subsetIndex = subsetIndex;
    e.materialSlot = materialSlot;
    e.subShaderIndex = subShaderIndex;
    e.sortDistance = sortDistance;
    e.sortingKey = 0x80008000u;
    return e;
}
// The forward loop's items go over as many jobs of at least as many items as the test sets (0: the
// device's own answers).
// Every target binding: "<colour texture>|<depth texture>" ("-": the back buffer's).
std::vector<std::string> s_TargetBindings;
std::string SurfaceOwnerName(RenderSurfaceHandle surface)
{
    const RenderTexture* texture = FindRenderTextureBySurface(surface);
    return texture ? texture->GetName() : "-";
}
class DrawingDevice : public DrawingTraceDevice
{
public:
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        s_TargetBindings.push_back(SurfaceOwnerName(setup.colorCount > 0 ? setup.color[0] : nullptr) + "|" + SurfaceOwnerName(setup.depth));
        DrawingTraceDevice::SetRenderTargetsImpl(setup);
    }
    int32_t GetParallelJobCount(int32_t itemCount) override { return jobs > 0 ? jobs : DrawingTraceDevice::GetParallelJobCount(itemCount); }
    int32_t GetParallelJobBatchSize() override { return jobItems > 0 ? jobItems : DrawingTraceDevice::GetParallelJobBatchSize(); }
    void SetWireframe(bool on) override
    {
        wire = on;
        DrawingTraceDevice::SetWireframe(on);
    }
    bool GetWireframe() override { return wire; }
    // The channels each draw asked the vertex streams for.
    void DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        VertexDeclaration* declaration, uint32_t channelMask) override
    {
        drawChannels.push_back(channelMask);
        DrawingTraceDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask);
    }
    std::vector<uint32_t> drawChannels;
    // The width of the target each read-back copies from, and the rectangle it reads.
    bool ReadbackImage(ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destX, int32_t destY) override
    {
        const RenderTexture* active = RenderTextureGetActive(0);
        readbacks.push_back({active ? active->GetWidth() : 0, width, height});
        return DrawingTraceDevice::ReadbackImage(image, left, bottom, width, height, destX, destY);
    }
    struct Readback
    {
        int32_t sourceWidth, width, height;
    };
    std::vector<Readback> readbacks;
    // The single-pass stereo mode of each shader pass applied to the device itself (the blits'; the loops
    // apply theirs through the material seam).
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet* localProps, const ShaderPropertySheet* globalProps) override
    {
        appliedStereoModes.push_back(GetSinglePassStereo());
        DrawingTraceDevice::SetShadersMainThread(programs, localProps, globalProps);
    }
    std::vector<int32_t> appliedStereoModes;
    void SetUserBackfaceMode(bool invert) override
    {
        m_State.userBackfaceMode = invert ? 1 : 0;
        DrawingTraceDevice::SetUserBackfaceMode(invert);
    }
    // The scratch count of every job execution asked of the device.
    void ExecuteAsync(int32_t count, GfxAsyncCommandFunction function, GfxDeviceAsyncCommandArg** scratches, const void* argument,
        const JobFence& dependsOn) override
    {
        executions.push_back(count);
        if (watched)
            watchedReferences.push_back(watched->refCount.load());
        argumentsInJobMemory.push_back(GetAllocatorContainingPtr(argument) == GetAllocatorForLabel(kMemTempJobAlloc));
        bool scratchesInJob = true;
        for (int32_t i = 0; i < count; ++i)
            scratchesInJob = scratchesInJob && GetAllocatorContainingPtr(scratches[i]) == GetAllocatorForLabel(kMemTempJobAlloc) &&
                             scratches[i]->label == kMemTempJobAlloc;
        scratchesInJobMemory.push_back(scratchesInJob);
        if (holdArgumentOfCount == count)
        {
            // As a job still running after the caller is done would.
            holdArgumentOfCount = 0;
            heldArgument = const_cast<GfxDeviceAsyncCommandArg*>(static_cast<const GfxDeviceAsyncCommandArg*>(argument));
            heldArgument->AddRef();
        }
        if (holdArguments)
        {
            // The argument first, then the scratches in order.
            Hold(static_cast<GfxDeviceAsyncCommandArg*>(const_cast<void*>(argument)));
            for (int32_t i = 0; i < count; ++i)
                Hold(scratches[i]);
        }
        const uint64_t temporary = GetThreadTempAllocationCount();
        DrawingTraceDevice::ExecuteAsync(count, function, scratches, argument, dependsOn);
        jobTempAllocations += GetThreadTempAllocationCount() - temporary;
    }
    // The thread-temporary allocations of the jobs run here (their batch renderers' own).
    uint64_t jobTempAllocations = 0;
    // A device that keeps what its jobs read, as one handing them to a render thread does: a reference on
    // each argument and scratch (only for callers whose argument is a counted object).
    struct Held
    {
        GfxDeviceAsyncCommandArg* object;
        int32_t referencesAtRun;
        bool inJobMemory;
    };
    void Hold(GfxDeviceAsyncCommandArg* object)
    {
        void* whole = dynamic_cast<void*>(object);
        held.push_back({object, object->refCount.load(),
            object->label == kMemTempJobAlloc && GetAllocatorContainingPtr(whole) == GetAllocatorForLabel(kMemTempJobAlloc)});
        object->AddRef();
    }
    void ReleaseHeld()
    {
        for (const Held& h : held)
            GfxReleaseAsyncCommandArg(h.object);
        held.clear();
    }
    bool holdArguments = false;
    std::vector<Held> held;
    // The reference count of a watched object as each job execution begins.
    const GfxDeviceAsyncCommandArg* watched = nullptr;
    std::vector<int32_t> watchedReferences;
    int32_t jobs = 0, jobItems = 0;
    bool wire = false;
    std::vector<int32_t> executions;
    // Per execution: its argument lives in temporary job memory; so do its scratches, under that label.
    std::vector<bool> argumentsInJobMemory, scratchesInJobMemory;
    // The argument of the next execution of that many scratches (a reference-counted one) gets a
    // reference the test drops.
    int32_t holdArgumentOfCount = 0;
    GfxDeviceAsyncCommandArg* heldArgument = nullptr;
};

// The material seam as a recording: a material draws in the queue of its id, even ids lit, odd ones unlit.
std::vector<std::string> s_Passes;
// Per pass the recording set: whether the device drew it with the projection turned over.
std::vector<bool> s_PassUpsideDown;
// Per pass the x of the camera's "_ProjectionParams" (-1 where its target is drawn upside down), 0 unset.
std::vector<float> s_PassProjectionSign;
int32_t QueueOf(int32_t materialID) { return materialID; }
// Lit materials have a base pass (1), a vertex-lit pass (2) and a caster pass (3), unlit ones an unlit
// pass (0).
int32_t FindPasses(int32_t materialID, int32_t passType, int32_t* out, int32_t capacity)
{
    const bool lit = materialID % 2 == 0;
    if (capacity < 1)
        return 0;
    if (lit && (passType == kLightModePrepassBase || passType == kLightModePrepassFinal))
    {
        // Materials 2300-2399 draw the legacy deferred passes: base 7, final 8.
        if (materialID < 2300 || materialID >= 2400)
            return 0;
        out[0] = passType == kLightModePrepassBase ? 7 : 8;
    }
    else if (lit && passType == kLightModeDeferred)
    {
        // Materials 2200-2299 write the G-buffer (pass 6).
        if (materialID < 2200 || materialID >= 2300)
            return 0;
        out[0] = 6;
    }
    else if (lit && passType == kLightModeMotionVectors)
    {
        // Materials 2100-2199 have a motion-vector pass of their own (4).
        if (materialID < 2100 || materialID >= 2200)
            return 0;
        out[0] = 4;
    }
    else if (lit && (passType == kLightModeVertexLM || passType == kLightModeVertexLMRGBM))
    {
        // Materials 2600-2699 have lightmapped vertex-lit passes: 10, and 11 for RGBM lightmaps.
        if (materialID < 2600 || materialID >= 2700)
            return 0;
        out[0] = passType == kLightModeVertexLM ? 10 : 11;
    }
    else if (lit && (passType == kLightModeForwardBase || passType == kLightModeVertex))
        out[0] = passType == kLightModeForwardBase ? 1 : 2;
    else if (lit && passType == kLightModeForwardAdd)
    {
        // Materials 2400-2499 have an additive pass (9).
        if (materialID < 2400 || materialID >= 2500)
            return 0;
        out[0] = 9;
    }
    else if (lit && passType == kLightModeShadowCaster)
        out[0] = 3;
    else if (lit && passType == kLightModeAlways)
    {
        // Materials 2700-2799 also have an unlit pass (12) after their lit ones.
        if (materialID < 2700 || materialID >= 2800)
            return 0;
        out[0] = 12;
    }
    else if (!lit && passType == kLightModeAlways)
        out[0] = 0;
    else
        return 0;
    return 1;
}
constexpr int32_t kFailingMaterial = 9001;
// Its passes read no positions (normals only).
constexpr int32_t kNormalsOnlyMaterial = 9002;
// The red SH constant each applied pass saw.
std::vector<float> s_PassSH;
// What each applied pass saw of its lightmaps: "<pass> lightmap <id or off> mask <id or off>" (keyword
// 15 is the shadow mask's).
std::vector<std::string> s_PassLightmaps;
std::string BoundIfOn(GfxDevice& device, const char* texture, int32_t keyword)
{
    int32_t slot = -1;
    if (!GetDefaultPassContext().keywords.IsEnabled(keyword) || !FindBuiltinTexture(texture, &slot))
        return "off";
    return std::to_string(device.GetBuiltinTexture(slot).texture);
}
void PairOfCubeSix(const RenderNode*, ReflectionProbeBlend& out)
{
    out = ReflectionProbeBlend();
    for (ReflectionProbeBlendProbe& p : out.probes)
        p.textureID = 6;
}
// The second reflection cube each G-buffer pass was applied with.
std::vector<int32_t> s_GBufferCubes;
// Each applied pass with its fade keyword: "percentage", "crossfade" or "none".
std::vector<std::string> s_PassFades;
// The baked lightmaps' decode value ("orvix_Lightmap_HDR", x) each G-buffer pass was applied with; -1 unset.
std::vector<float> s_GBufferDecode;
bool SetPass(int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& properties)
{
    if (pass == 6)
    {
        static const ShaderPropertyName decode = [] {
            ShaderPropertyName n = kShaderPropertyNameUnset;
            ShaderPropertyNameInit(n, "orvix_Lightmap_HDR");
            return n;
        }();
        const int32_t index = properties.Find(decode, kShaderPropVector);
        s_GBufferDecode.push_back(index >= 0 ? properties.GetVector(index).x : -1.0f);
    }
    if (materialID == kFailingMaterial)
        return false;
    if (materialID == kNormalsOnlyMaterial)
        SetAppliedPassChannels(2);
    // An additive pass notes the scissor it draws in.
    std::string scissor;
    if (pass == 9 && device.IsScissorEnabled())
    {
        const RectInt r = device.GetScissorRect();
        scissor = " scissor " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," + std::to_string(r.height);
    }
    // A lightmapped vertex-lit pass notes the lightmap rectangle its matrix holds.
    if (int32_t m = -1; (pass == 10 || pass == 11) && FindBuiltinMatrix("orvix_LightmapMatrix", &m))
    {
        const Matrix4x4f& lm = device.GetBuiltinMatrix(m);
        char text[64];
        snprintf(text, sizeof(text), " lm %g %g %g %g", lm.Get(0, 0), lm.Get(1, 1), lm.Get(0, 3), lm.Get(1, 3));
        scissor += text;
    }
    if (device.GetWireframe())
        scissor += " wire";
    if (device.GetUserBackfaceMode())
        scissor += " inverted";
    if (device.IsTargetFlipped())
        scissor += " flipped";
    s_Passes.push_back(std::to_string(materialID) + "/" + std::to_string(pass) + scissor);
    s_PassUpsideDown.push_back(device.GetInvertProjection());
    static const ShaderPropertyName projectionParams = [] {
        ShaderPropertyName n = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(n, "_ProjectionParams");
        return n;
    }();
    const int32_t projectionIndex = GetCameraShaderProperties().Find(projectionParams, kShaderPropVector);
    s_PassProjectionSign.push_back(projectionIndex >= 0 ? GetCameraShaderProperties().GetVector(projectionIndex).x : 0.0f);
    if (int32_t cube = -1; pass == 6 && FindBuiltinTexture("orvix_SpecCube1", &cube))
        s_GBufferCubes.push_back(device.GetBuiltinTexture(cube).texture);
    s_PassLightmaps.push_back(s_Passes.back() + " lightmap " + BoundIfOn(device, "orvix_Lightmap", kKeywordLightmapOn) + " mask " +
        BoundIfOn(device, "orvix_ShadowMask", 15));
    int32_t shC = -1;
    if (FindBuiltinVector("orvix_SHC", &shC))
        s_PassSH.push_back(device.GetBuiltinVector(shC).x);
    const ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
    s_PassFades.push_back(s_Passes.back() + (keywords.IsEnabled(23) ? " percentage" : keywords.IsEnabled(24) ? " crossfade" : " none"));
    device.InvalidateState();
    return true;
}
const RenderMaterialOps kMaterials = {&QueueOf, &FindPasses, &SetPass, nullptr};

int s_LitObjects = 0;
void BeginCamera(Camera&, const CullingResults&) {}
// A lit object's light set has SH 3 throughout.
// Whether every lit object of a walk has the lights of the one before (else each has its own).
bool s_SameLights = false;
// The base pass setups of a walk: "base" with "+add" when the object has additive passes, "start" when it
// starts anew.
std::vector<std::string> s_BaseSetups;
// An object's light set is one byte: whether it keeps pixel lights for additive passes. Objects lit alike
// share the set before them.
uint32_t SelectLights(const RenderNode&, const LightProbeSnapshot&, bool additive, bool, bool, dynamic_array<uint8_t>& buffer)
{
    if (s_SameLights && !buffer.empty() && buffer.back() == (additive ? 1 : 0))
        return static_cast<uint32_t>(buffer.size() - 1);
    buffer.push_back(additive ? 1 : 0);
    return static_cast<uint32_t>(buffer.size() - 1);
}
uint32_t SetupBase(const RenderNode&, const uint8_t* lightSet, ShaderPropertySheet&, SphericalHarmonicsL2& sh, bool walkStart, bool)
{
    const bool additive = lightSet && *lightSet;
    for (float& f : sh.sh)
        f = 3.0f;
    ++s_LitObjects;
    s_BaseSetups.push_back(std::string("base") + (additive ? "+add" : "") + (walkStart ? " start" : ""));
    return walkStart || !s_SameLights ? kBasePassLightsWritten | kBasePassNewSH : 0u;
}
void EndCamera(Camera&) {}
const ForwardLightingOps kLighting = {&BeginCamera, &SetupBase, &EndCamera, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &SelectLights};
// Every lit object has three extra pixel lights; the last one is directional (no scissor), the others
// narrow the scissor to a rectangle of their own.
int32_t ThreePixelLights(const uint8_t*) { return 3; }
// The rectangle, offset choice and target width the last additive light was set up within.
std::string s_AddArea;
bool SetupAdd(const RenderNode&, const uint8_t*, int32_t light, ShaderPropertySheet&, const RectInt& viewport, bool offset, int32_t targetWidth)
{
    s_Passes.push_back("light " + std::to_string(light));
    s_AddArea = std::to_string(viewport.x) + "," + std::to_string(viewport.y) + "," + std::to_string(viewport.width) + "," +
                std::to_string(viewport.height) + (offset ? " offset" : "") + " in " + std::to_string(targetWidth);
    if (light == 2)
        return false;
    GetGfxDevice().SetScissorRect(RectInt{viewport.x + light, 2, 4, 5});
    return true;
}
const ForwardLightingOps kAdditiveLighting = {
    &BeginCamera, &SetupBase, &EndCamera, nullptr, nullptr, &ThreePixelLights, &SetupAdd, nullptr, nullptr, &SelectLights};

// Replacement shaders as a recording. Materials 2000-2099 are "RenderType" "Opaque", 2500-2599
// "Transparent", the rest carry no "RenderType". Any replacement shader has an "Opaque" sub-shader 0 with
// passes 0 and 1 (and a caster pass 5) and a "Transparent" sub-shader 1 with pass 0; its draws note
// "R<sub-shader>.<pass>:<material>".
int32_t ActiveSubShader(int32_t) { return 0; }
int32_t TagValue(int32_t materialID, int32_t tagName)
{
    if (tagName != ShaderTagNameToId("RenderType"))
        return 0;
    if (materialID >= 2000 && materialID < 2100)
        return ShaderTagNameToId("Opaque");
    if (materialID >= 2500 && materialID < 2600)
        return ShaderTagNameToId("Transparent");
    return 0;
}
int32_t SubShaderWithTag(Shader*, int32_t, int32_t value)
{
    if (value == ShaderTagNameToId("Opaque"))
        return 0;
    return value == ShaderTagNameToId("Transparent") ? 1 : -1;
}
int32_t ShaderPasses(Shader*, int32_t subShader, int32_t lightMode, int32_t* out, int32_t capacity)
{
    int32_t count = 0;
    if (lightMode == kLightModeShadowCaster && subShader == 0)
        out[count++] = 5;
    else if (lightMode < 0 || lightMode == kLightModeAlways)
        for (int32_t p = 0; p < (subShader == 0 ? 2 : 1) && count < capacity; ++p)
            out[count++] = p;
    return count;
}
bool SetShaderPass(int32_t materialID, Shader*, int32_t subShader, int32_t pass, GfxDevice& device, const ShaderPropertySheet&)
{
    s_Passes.push_back("R" + std::to_string(subShader) + "." + std::to_string(pass) + ":" + std::to_string(materialID));
    device.InvalidateState();
    return true;
}
uint32_t SortKeyOf(int32_t) { return 0; }
// Sub-shader 0 draws in the geometry queue, sub-shader 1 in the transparent one.
int32_t ReplacementQueueOf(int32_t, Shader*, int32_t subShader) { return subShader == 0 ? 2000 : 3000; }
const RenderReplacementOps kShaders = {&ActiveSubShader, &TagValue, &SubShaderWithTag, &ShaderPasses, &SetShaderPass, &SortKeyOf, &ReplacementQueueOf};

// Shaders the stand-in ops hand the loops are real ones, since the loops may read a shader's tags; the
// fixture destroys them.
std::vector<Shader*> s_StandInShaders;
Shader* MakeStandInShader()
{
    s_StandInShaders.push_back(ObjectProduce<Shader>());
    return s_StandInShaders.back();
}

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 64;
        GetScreenRecord().screenHeight = 32;
        CreateScreenManager();
        SetGfxDevice(&device);
        CreateRenderSurfaceToTextureMap(); // as device creation does; kept for the run, as the pool keeps its textures
        SetRendererScene(&scene);
        SetRenderMaterialOps(&kMaterials);
        SetRenderReplacementOps(&kShaders);
        SetForwardLightingOps(&kLighting);
        savedBatchingMode = GetMaterialBatchingModeFunction();
        s_Passes.clear();
        s_PassUpsideDown.clear();
        s_PassProjectionSign.clear();
        s_PassSH.clear();
        s_LitObjects = 0;
        s_SameLights = false;
    }
    void TearDown() override
    {
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        for (Mesh* mesh : meshes)
            DestroyObjectAndFree(mesh);
        for (Shader* shader : s_StandInShaders)
            DestroyObjectAndFree(shader);
        s_StandInShaders.clear();
        SetMaterialBatchingModeFunction(savedBatchingMode);
        SetRenderMaterialOps(nullptr);
        SetRenderReplacementOps(nullptr);
        SetForwardLightingOps(nullptr);
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    Camera& MakeCamera(const Vector3f& position)
    {
        const char* const classes[] = {"Transform", "Camera", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Camera", classes);
        made.push_back(go);
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), position);
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetRenderingPath(kRenderingPathForward);
        return camera;
    }
    Mesh& Triangle()
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        meshes.push_back(mesh);
        const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2};
        MeshSetVertices(*mesh, positions, 3);
        MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
        return *mesh;
    }
    MeshRenderer& MakeRenderer(const char* name, const Vector3f& position, int32_t material, uint32_t layer = 0, Mesh* mesh = nullptr)
    {
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        go->SetLayer(layer);
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), position);
        go->QueryComponent<MeshFilter>()->SetSharedMesh((mesh ? *mesh : Triangle()).GetInstanceID());
        MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(0, PPtr<Material>(material));
        return renderer;
    }
    // The operations of the trace's log, in order, keeping only the named ones.
    std::vector<std::string> Calls(const std::vector<std::string>& keep)
    {
        std::vector<std::string> out;
        std::istringstream lines(device.GetLog());
        std::string line;
        while (std::getline(lines, line))
        {
            const std::string name = line.substr(0, line.find('('));
            for (const std::string& k : keep)
                if (name == k)
                    out.push_back(name);
        }
        return out;
    }
    void RenderFrame()
    {
        Renderer::UpdateSceneTransforms();
        device.ClearLog();
        GetRenderManager().RenderCameras(0);
    }

    ScreenRecord saved;
    MaterialBatchingModeFunction savedBatchingMode = nullptr;
    DrawingDevice device;
    RendererScene scene;
    std::vector<GameObject*> made;
    std::vector<Mesh*> meshes;
};
} // namespace

TEST(FrustumCulling, BoxesOutsideAnyPlaneAreRejected)
{
    Matrix4x4f projection;
    Matrix4x4SetPerspective(projection, 90.0f, 1.0f, 1.0f, 10.0f);
    Plane planes[6];
    ExtractFrustumPlanes(projection, planes);
    struct Case
    {
        Vector3f centre;
        float extent;
        bool inside;
    };
    const Case cases[] = {
        {Vector3f(0, 0, -5), 0.5f, true},
        {Vector3f(0, 0, 5), 0.5f, false},     // behind
        {Vector3f(0, 0, -12), 1.0f, false},   // past the far plane
        {Vector3f(0, 0, -10.5f), 1.0f, true}, // straddles it
        {Vector3f(7, 0, -5), 1.0f, false},    // right of the 45 degree plane
        {Vector3f(5.5f, 0, -5), 1.0f, true},  // touching it
        {Vector3f(0, 0, -0.5f), 0.25f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AABBInsideFrustum(AABB(c.centre, Vector3f(c.extent, c.extent, c.extent)), planes), c.inside)
            << c.centre.x << " " << c.centre.z;
}

// The scene's culling tests boxes eight at a time and the rest one by one: wherever a box falls, on the
// planes' edges and with endless extents too, it is kept exactly when the one-box test keeps it.
TEST(FrustumCulling, SceneCullingKeepsTheBoxesTheOneBoxTestKeeps)
{
    // The cube [-1, 1]^3 and a slanted plane.
    const Plane planes[7] = {Plane(Vector3f(1, 0, 0), 1), Plane(Vector3f(-1, 0, 0), 1), Plane(Vector3f(0, 1, 0), 1), Plane(Vector3f(0, -1, 0), 1),
        Plane(Vector3f(0, 0, 1), 1), Plane(Vector3f(0, 0, -1), 1), Plane(Normalize(Vector3f(1, 1, 0)), 0.5f)};
    const float endless = std::numeric_limits<float>::infinity();
    const AABB boxes[] = {
        AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)),
        AABB(Vector3f(1.5f, 0, 0), Vector3f(0.5f, 0.1f, 0.1f)),   // touching x = 1 from outside
        AABB(Vector3f(1.5f, 0, 0), Vector3f(0.4999f, 0.1f, 0.1f)), // just short of it
        AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)),
        AABB(Vector3f(0, 0, 0), Vector3f(100, 100, 100)),
        AABB(Vector3f(-0.9f, -0.9f, 0), Vector3f(0.05f, 0.05f, 0.05f)), // behind the slanted plane
        AABB(Vector3f(50, 0, 0), Vector3f(endless, 0, 0)),
        AABB(Vector3f(0, -3, 0), Vector3f(0.1f, 1.9999f, 0.1f)),
        AABB(Vector3f(0, -3, 0), Vector3f(0.1f, 2, 0.1f)),
    };
    constexpr int32_t kBoxCount = sizeof(boxes) / sizeof(boxes[0]);
    IntermediateRenderer renderer(kRendererMesh);
    for (int32_t count : {5, 8, 16, 45})
    {
        // Every case in every lane of a block and in the tail.
        std::vector<AABB> bounds;
        for (int32_t i = 0; i < count; ++i)
            bounds.push_back(boxes[(i * 5 + i / kBoxCount) % kBoxCount]);
        std::vector<SceneNode> nodes(static_cast<size_t>(count));
        for (SceneNode& node : nodes)
            node.renderer = &renderer;
        for (int32_t planeCount : {6, 7})
        {
            CullingResults results;
            CullingListSource sources[kVisibleListCount];
            sources[kVisibleListDynamic] = {bounds.data(), nodes.data(), static_cast<uint32_t>(count)};
            AllocateVisibleLists(results, sources);
            InitCullingParameters(results.parameters, LODParameters(), ~0u, planes, planeCount);
            ScheduleSceneCulling(results);
            CullingResultsWaitForJobs(results);
            std::vector<int32_t> expected;
            for (int32_t i = 0; i < count; ++i)
                if (AABBInsidePlanes(bounds[static_cast<size_t>(i)], planes, planeCount))
                    expected.push_back(i);
            const VisibleIndexList& list = results.visibleLists[kVisibleListDynamic];
            EXPECT_EQ(std::vector<int32_t>(list.indices, list.indices + list.count), expected) << count << " boxes, " << planeCount << " planes";
        }
    }
}

TEST(FrustumCulling, ListsSplitIntoRangesOfAtLeast256NodesAndNoMoreThanTheWorkersTake)
{
    struct Case
    {
        int32_t nodes, workers, ranges;
    };
    const Case cases[] = {{100, 4, 1}, {256 * 5, 4, 5}, {256 * 40, 4, 10}, {256 * 40, 8, 16}, {256 * 40, 0, 1}, {257, 4, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(SceneCullingRangesForList(c.nodes, c.workers), c.ranges) << c.nodes << " nodes, " << c.workers << " workers";
}

TEST(RenderNodes, TypesOutsideTheTableAreRefused)
{
    LogCapture log;
    EXPECT_FALSE(RegisterRenderNodePrepareFunction(16, nullptr));
    EXPECT_TRUE(log.Has("Renderer type 16 cannot be registered: render node preparation knows types 0 to 15."));
    EXPECT_NE(GetRenderNodePrepareFunction(kRendererMesh), nullptr);
    EXPECT_EQ(GetRenderNodePrepareFunction(99), nullptr);
}

// One camera: targets, matrices, clear, then the objects: opaque near to far, transparent far to near.
TEST_F(RenderTest, ACameraClearsThenDrawsItsVisibleObjectsInOrder)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("FarOpaque", Vector3f(0, 0, 5), 2000);
    MakeRenderer("NearOpaque", Vector3f(0, 0, 0), 2000);
    MakeRenderer("FarGlass", Vector3f(0, 0, 6), 3001);
    MakeRenderer("NearGlass", Vector3f(0, 0, 1), 3001);
    MakeRenderer("Behind", Vector3f(0, 0, -20), 2000);
    MakeRenderer("OtherLayer", Vector3f(0, 0, 2), 2000, 9);
    camera.SetCullingMask(~(1u << 9));
    RenderFrame();

    const std::vector<std::string> calls =
        Calls({"SetViewport", "SetProjectionMatrix", "SetViewMatrix", "Clear", "SetWorldMatrix", "SetWorldMatrixAndType", "DrawBuffers"});
    // Every object here is lit its own way, so each draws alone, the glass ones too: no batch holds objects
    // lit otherwise, unlit ones included. Each matrix is set with its transform kind, which carries the winding. Each forward draw ends
    // with the camera's view for the events after it; the camera's matrices come back before the
    // transparent objects and once more after them; the world is reset for the post-render scripts and
    // again at the end. They are on the device before the camera's shader values, which derive its clip
    // planes from them.
    const std::vector<std::string> expected = {"SetProjectionMatrix", "SetViewMatrix", "SetViewport", "SetProjectionMatrix", "SetViewMatrix",
        "Clear", "SetWorldMatrixAndType", "DrawBuffers", "SetWorldMatrixAndType", "DrawBuffers", "SetViewMatrix", "SetProjectionMatrix",
        "SetViewMatrix", "SetWorldMatrixAndType", "DrawBuffers", "SetWorldMatrixAndType", "DrawBuffers", "SetViewMatrix", "SetProjectionMatrix",
        "SetViewMatrix", "SetWorldMatrix", "SetWorldMatrix"};
    EXPECT_EQ(calls, expected);
    // Each object applies its pass.
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1", "2000/1", "3001/0", "3001/0"}));
    EXPECT_EQ(s_LitObjects, 2) << "only the base passes ask lighting";
    // Base passes see their light set's SH, the unlit passes after them zero SH again.
    EXPECT_EQ(s_PassSH, (std::vector<float>{3.0f, 3.0f, 0.0f, 0.0f}));
    const std::string log = device.GetLog();
    EXPECT_NE(log.find("SetViewport({0 0 64 32})"), std::string::npos) << log;
    // Each object's translation z, in draw order (then the resets to identity).
    std::vector<float> z;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t open = line.find("([");
        if (open == std::string::npos || line.compare(0, open, "SetWorldMatrix") * line.compare(0, open, "SetWorldMatrixAndType") != 0)
            continue;
        std::istringstream numbers(line.substr(open + 2));
        float m[16];
        for (float& v : m)
            numbers >> v;
        z.push_back(m[14]);
    }
    EXPECT_EQ(z, (std::vector<float>{0, 5, 6, 1, 0, 0}));
}

// Scripts and animation move objects after the frame's start: the cameras cull them where they are when
// the frame renders, and their previous matrices stay those the frame started from.
TEST_F(RenderTest, RenderersMovedDuringTheFrameAreCulledWhereTheyAreWhenItRenders)
{
    MakeCamera(Vector3f(0, 0, -10));
    MeshRenderer& renderer = MakeRenderer("Mover", Vector3f(0, 0, -50), 2000); // behind the camera
    Renderer::AdvanceFrameCounter();
    Renderer::UpdateSceneTransforms();
    const Matrix4x4f previous = renderer.m_PreviousWorldMatrix;
    TransformSetWorldPosition(*renderer.GetGameObject().QueryComponent<Transform>(), Vector3f(0, 0, 0));

    GetRenderManager().UpdateRendererState();
    EXPECT_EQ(scene.GetBounds(renderer.GetSceneHandle()).m_Center.z, 0.0f);
    EXPECT_EQ(memcmp(&renderer.m_PreviousWorldMatrix, &previous, sizeof(previous)), 0);
    device.ClearLog();
    GetRenderManager().RenderCameras(0);
    EXPECT_EQ(Calls({"DrawBuffers"}).size(), 1u);
}

// Particle jobs finish before the frame's renderers are brought up to date: what they moved is culled
// where it now is.
TEST_F(RenderTest, RendererStateWaitsForTheParticleJobsFirst)
{
    MakeCamera(Vector3f(0, 0, -10));
    MeshRenderer& renderer = MakeRenderer("Particles", Vector3f(0, 0, -50), 2000);
    Renderer::UpdateSceneTransforms();
    struct MovingJobs : IParticleSystem
    {
        Transform* moved = nullptr;
        void SyncAll() override { TransformSetWorldPosition(*moved, Vector3f(0, 0, 3)); }
    } jobs;
    jobs.moved = renderer.GetGameObject().QueryComponent<Transform>();
    IParticleSystem* previous = GetParticleSystemInterface();
    SetParticleSystemInterface(&jobs);
    GetRenderManager().UpdateRendererState();
    SetParticleSystemInterface(previous);
    EXPECT_EQ(scene.GetBounds(renderer.GetSceneHandle()).m_Center.z, 3.0f);
}

// Objects lit like the one before join the batch of the pass already applied, their lights not set up
// again; another material, or lights that differ, apply it again.
TEST_F(RenderTest, ObjectsLitAlikeShareTheAppliedPass)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    for (int i = 0; i < 4; ++i)
        MakeRenderer("Lit", Vector3f(0, 0, static_cast<float>(i)), i < 2 ? 2000 : 2002);
    s_SameLights = true;
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1", "2002/1"}));
    // Each batch merges its two objects into one draw.
    EXPECT_EQ(Calls({"DrawBuffers"}).size(), 2u);
    EXPECT_EQ(s_LitObjects, 2);
    s_Passes.clear();
    s_SameLights = false;
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1", "2000/1", "2002/1", "2002/1"}));
    EXPECT_EQ(Calls({"DrawBuffers"}).size(), 4u);
}

// An object with extra pixel lights draws its additive pass once per light after the base passes, each
// inside its light's scissor (a directional light's unscissored), and the scissor is the camera's again
// after each.
// A material without an additive pass gets its pixel lights folded into its base pass.
TEST_F(RenderTest, ExtraPixelLightsDrawOneAdditivePassEachInsideTheirScissor)
{
    SetForwardLightingOps(&kAdditiveLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Near", Vector3f(0, 0, 0), 2400);
    MakeRenderer("Far", Vector3f(0, 0, 1), 2400);
    MakeRenderer("Plain", Vector3f(0, 0, 2), 2002);
    s_SameLights = true;
    s_BaseSetups.clear();
    RenderFrame();
    const std::vector<std::string> additive = {"light 0", "2400/9 scissor 0,2,4,5", "light 1", "2400/9 scissor 1,2,4,5", "light 2", "2400/9"};
    // The plain material's queue (its id) comes first. Base passes are first passes and draw before the
    // additive ones; the far base pass, lit alike, joins the near one's batch. The additive passes draw
    // from each object's light set, with no base pass set up for them.
    std::vector<std::string> expected = {"2002/1", "2400/1"};
    expected.insert(expected.end(), additive.begin(), additive.end());
    expected.insert(expected.end(), additive.begin(), additive.end());
    EXPECT_EQ(s_Passes, expected);
    EXPECT_EQ(s_BaseSetups, (std::vector<std::string>{"base start", "base+add"}));
    EXPECT_FALSE(device.IsScissorEnabled());
}

// An additive light's scissor lies within the camera's rectangle of its target, offset by its origin, and
// a stereo target's second eye is placed by the width of the whole target, not of the camera's part.
TEST_F(RenderTest, AdditiveLightsAreScissoredWithinTheCamerasRectangle)
{
    SetForwardLightingOps(&kAdditiveLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    RenderTexture* target = ObjectProduce<RenderTexture>();
    target->SetWidth(64);
    target->SetHeight(16);
    camera.SetTargetTexture(target);
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0, 0.25f, 1));
    MeshRenderer& lit = MakeRenderer("Lit", Vector3f(0, 0, 0), 2400);
    s_AddArea.clear();
    CameraStandaloneRender(camera, nullptr, 0);
    EXPECT_EQ(s_AddArea, "32,0,16,16 offset in 64");
    camera.SetTargetTexture(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyObjectAndFree(target);
    // An eye's intermediate texture starts at its own origin: nothing moves the light's rectangle.
    CameraStack stereo;
    stereo.cameras.push_back(camera.GetInstanceID());
    stereo.target.stereo = 1;
    stereo.options.forceIntoTexture = true;
    CameraStackState state;
    state.BeginStack(stereo, true);
    ASSERT_EQ(state.GetTargetType(), static_cast<uint32_t>(kCameraTargetStereoIntermediate));
    CameraStackState* outer = GetCurrentCameraStackState();
    SetCurrentCameraStackState(&state);
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    ASSERT_TRUE(queue.Add(lit, 0));
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    entries.push_back(TestEntry(2400, 0, 2400, 0, 0, -1, 0.0f));
    ShaderPropertySheet globals;
    s_AddArea.clear();
    RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
    EXPECT_EQ(s_AddArea.find("offset"), std::string::npos) << s_AddArea;
    EXPECT_FALSE(s_AddArea.empty());
    SetCurrentCameraStackState(outer);
    state.ReleaseTemporaries();
    queue.Clear();
    SetForwardLightingOps(&kLighting);
}

// Material 3100 has a base pass (1), an additive pass (2) and an unlit pass (3), in that order; 3102 the
// first two.
int32_t FindPassesAddBeforeUnlit(int32_t materialID, int32_t passType, int32_t* out, int32_t capacity)
{
    if (materialID != 3100 && materialID != 3102)
        return FindPasses(materialID, passType, out, capacity);
    if (passType != kLightModeForwardBase && passType != kLightModeForwardAdd && (passType != kLightModeAlways || materialID == 3102))
        return 0;
    out[0] = passType == kLightModeForwardBase ? 1 : passType == kLightModeForwardAdd ? 2 : 3;
    return 1;
}
// An object's passes draw in the sub-shader's order: a pass after its additive one draws after that one's
// lights.
TEST_F(RenderTest, APassAfterTheAdditiveOneDrawsAfterItsLights)
{
    RenderMaterialOps materials = kMaterials;
    materials.findPasses = &FindPassesAddBeforeUnlit;
    SetRenderMaterialOps(&materials);
    SetForwardLightingOps(&kAdditiveLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Glass", Vector3f(0, 0, 0), 3100);
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"3100/1", "light 0", "3100/2", "light 1", "3100/2", "light 2", "3100/2", "3100/3"}));
    SetForwardLightingOps(&kLighting);
    SetRenderMaterialOps(&kMaterials);
}

// Material 3104 has a base pass (1) and two additive passes (2, 4).
int32_t FindPassesTwoAdditive(int32_t materialID, int32_t passType, int32_t* out, int32_t capacity)
{
    if (materialID != 3104)
        return FindPasses(materialID, passType, out, capacity);
    if (passType == kLightModeForwardBase)
    {
        out[0] = 1;
        return 1;
    }
    if (passType != kLightModeForwardAdd || capacity < 2)
        return 0;
    out[0] = 2;
    out[1] = 4;
    return 2;
}
// Each additive pass is an item of its own: it draws once per pixel light before the next one draws.
TEST_F(RenderTest, EachAdditivePassDrawsEveryPixelLightBeforeTheNextPass)
{
    RenderMaterialOps materials = kMaterials;
    materials.findPasses = &FindPassesTwoAdditive;
    SetRenderMaterialOps(&materials);
    SetForwardLightingOps(&kAdditiveLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Glass", Vector3f(0, 0, 0), 3104);
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"3104/1", "light 0", "3104/2", "light 1", "3104/2", "light 2", "3104/2", "light 0", "3104/4",
                            "light 1", "3104/4", "light 2", "3104/4"}));
    SetForwardLightingOps(&kLighting);
    SetRenderMaterialOps(&kMaterials);
}

// Materials 1107 (opaque) and 3107 (transparent) are unlit with twelve unlit passes, 20 to 31.
int32_t FindPassesTwelveUnlit(int32_t materialID, int32_t passType, int32_t* out, int32_t capacity)
{
    if (materialID != 1107 && materialID != 3107)
        return FindPasses(materialID, passType, out, capacity);
    if (passType != kLightModeAlways)
        return 0;
    int32_t count = 0;
    for (; count < 12 && count < capacity; ++count)
        out[count] = 20 + count;
    return count;
}
// Every usable pass of a sub-shader draws, however many it has (a shell shader draws a layer per pass), in
// an opaque list as in a transparent one.
TEST_F(RenderTest, EveryPassOfAManyPassSubShaderDraws)
{
    RenderMaterialOps materials = kMaterials;
    materials.findPasses = &FindPassesTwelveUnlit;
    SetRenderMaterialOps(&materials);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Moss", Vector3f(0, 0, 0), 1107);
    MakeRenderer("Fur", Vector3f(0, 0, 1), 3107);
    RenderFrame();
    std::vector<std::string> expected;
    for (const int32_t material : {1107, 3107})
        for (int32_t pass = 20; pass < 32; ++pass)
            expected.push_back(std::to_string(material) + "/" + std::to_string(pass));
    EXPECT_EQ(s_Passes, expected);
    SetRenderMaterialOps(&kMaterials);
}

// Transparent objects lit alike with an additive pass but no extra pixel light join one batch, as objects
// without the pass do. The list holds no room for the skipped passes: sorting writes none past its end,
// which guarded blocks show.
TEST_F(RenderTest, AdditivePassesWithoutPixelLightsDoNotKeepObjectsFromBatching)
{
    RenderMaterialOps materials = kMaterials;
    materials.findPasses = &FindPassesAddBeforeUnlit;
    ForwardLightingOps lighting = kAdditiveLighting;
    lighting.pixelLightCount = [](const uint8_t*) { return 0; };
    const auto frame = [&] {
        SetRenderMaterialOps(&materials);
        SetForwardLightingOps(&lighting);
        Camera& camera = MakeCamera(Vector3f(0, 0, -10));
        camera.SetClearFlags(kCameraClearSolidColor);
        MakeRenderer("Far", Vector3f(0, 0, 1), 3102);
        MakeRenderer("Near", Vector3f(0, 0, 0), 3102);
        s_SameLights = true;
        s_BaseSetups.clear();
        RenderFrame();
    };
    EXPECT_SOUND_UNDER_DEBUG_ALLOCATOR(frame);
    frame();
    EXPECT_EQ(s_Passes, std::vector<std::string>{"3102/1"});
    EXPECT_EQ(s_BaseSetups, std::vector<std::string>{"base+add start"});
    SetForwardLightingOps(&kLighting);
    SetRenderMaterialOps(&kMaterials);
}

// Spread over jobs, the items draw in the same order and as many times; jobs take fixed counts of items,
// so an object's additive item may open the next job, and each job's first object sets its lights and pass
// up anew.
TEST_F(RenderTest, ItemsSpreadOverJobsDrawAsOneJobAndEachJobStartsAfresh)
{
    SetForwardLightingOps(&kAdditiveLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    for (int i = 0; i < 3; ++i)
        MakeRenderer("Plain", Vector3f(0, 0, static_cast<float>(i)), 2002);
    MakeRenderer("Lit", Vector3f(0, 0, 3), 2400);
    s_SameLights = true;
    const std::vector<std::string> lit = {"2400/1", "light 0", "2400/9 scissor 0,2,4,5", "light 1", "2400/9 scissor 1,2,4,5", "light 2", "2400/9"};
    struct Case
    {
        int32_t jobs;
        std::vector<std::string> setups;
        int32_t plainPasses;
        size_t draws;
    };
    // Five items over three jobs of two: the plain pair, the third plain and the lit base pass, then the lit
    // object's additive item.
    const Case cases[] = {
        {1, {"base start", "base+add"}, 1, 5},
        {3, {"base start", "base start", "base+add"}, 2, 6},
    };
    for (const Case& c : cases)
    {
        device.jobs = c.jobs;
        device.jobItems = 1;
        s_Passes.clear();
        s_BaseSetups.clear();
        device.argumentsInJobMemory.clear();
        RenderFrame();
        // Both calls (the transparent list is empty, its one job draws nothing) hand the jobs a loop in job
        // memory.
        EXPECT_EQ(device.argumentsInJobMemory, (std::vector<bool>{true, true})) << c.jobs << " jobs";
        std::vector<std::string> expected(static_cast<size_t>(c.plainPasses), "2002/1");
        expected.insert(expected.end(), lit.begin(), lit.end());
        EXPECT_EQ(s_Passes, expected) << c.jobs << " jobs";
        EXPECT_EQ(s_BaseSetups, c.setups) << c.jobs << " jobs";
        // The plain objects of a job batch into one draw.
        EXPECT_EQ(Calls({"DrawBuffers"}).size(), c.draws) << c.jobs << " jobs";
        EXPECT_FALSE(device.IsScissorEnabled());
    }
    device.jobs = device.jobItems = 0;
}

// Three lit objects over two jobs (two items a job).
struct TwoJobList
{
    CullingResults results;
    dynamic_array<RenderObjectEntry> entries{kMemTempAlloc};
    ShaderPropertySheet globals;
};
void FillTwoJobList(TwoJobList& list, MeshRenderer& renderer, DrawingDevice& device)
{
    RenderNodeQueue& queue = PrepareSharedRenderData(list.results).queue;
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(queue.Add(renderer, 0));
        list.entries.push_back(TestEntry(2000, i, 2000, 0, 0, -1, -static_cast<float>(i)));
    }
    device.jobs = 3;
    device.jobItems = 1;
}

// The draw jobs read the light probes from the loop's snapshot, taken once as the list is prepared on the
// calling thread: a job never reads the scene's probes, which may change while it runs.
int32_t s_ProbeSnapshots = 0;
TEST_F(RenderTest, TheForwardLoopsJobsShareTheSnapshotTheLoopTook)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    TwoJobList list;
    FillTwoJobList(list, MakeRenderer("Node", Vector3f(0, 0, 1), 2000), device);
    const LightProbeSnapshotSourceFunction savedSource = GetLightProbeSnapshotSourceFunction();
    SetLightProbeSnapshotSourceFunction([](LightProbeSnapshotSource&) { ++s_ProbeSnapshots; });
    s_ProbeSnapshots = 0;
    device.executions.clear();
    RunForwardShaderLoop(camera, list.results, list.entries, device, list.globals, false, true);
    SetLightProbeSnapshotSourceFunction(savedSource);
    EXPECT_EQ(device.executions, std::vector<int32_t>{2});
    EXPECT_EQ(s_ProbeSnapshots, 1);
    device.jobs = device.jobItems = 0;
    list.results.GetQueue().Clear();
}

// What one call allocates to prepare and hand out its jobs is job memory, the list of their scratches too:
// none of it comes from the calling thread's temporary stack.
TEST_F(RenderTest, AForwardLoopAllocatesOnlyJobMemory)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    TwoJobList list;
    FillTwoJobList(list, MakeRenderer("Node", Vector3f(0, 0, 1), 2000), device);
    device.executions.clear();
    device.jobTempAllocations = 0;
    const uint64_t temporary = GetThreadTempAllocationCount();
    RunForwardShaderLoop(camera, list.results, list.entries, device, list.globals, false, true);
    EXPECT_EQ(GetThreadTempAllocationCount() - temporary - device.jobTempAllocations, 0u);
    EXPECT_EQ(device.executions, std::vector<int32_t>{2});
    device.jobs = device.jobItems = 0;
    list.results.GetQueue().Clear();
}

// The loop and each scratch are counted objects in job memory with one reference each while the jobs
// run; a device that keeps them (as one handing the jobs to a render thread does) holds the only
// references left after the call. Inside a camera render each scratch holds the render's context until
// its job is done with it.
TEST_F(RenderTest, AForwardLoopsJobArgumentsOutliveTheCallWhileTheDeviceHoldsThem)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    TwoJobList list;
    FillTwoJobList(list, MakeRenderer("Node", Vector3f(0, 0, 1), 2000), device);
    device.holdArguments = true;
    RunForwardShaderLoop(camera, list.results, list.entries, device, list.globals, false, true);
    device.holdArguments = false;
    ASSERT_EQ(device.held.size(), 3u) << "the loop and two scratches";
    for (const DrawingDevice::Held& h : device.held)
    {
        EXPECT_EQ(h.referencesAtRun, 1);
        EXPECT_TRUE(h.inJobMemory);
        EXPECT_EQ(h.object->refCount.load(), 1) << "only the device's reference is left";
    }
    device.ReleaseHeld();

    RenderLoopContext& context = PrepareRenderLoopContext(camera, *list.results.sharedRenderData, camera.GetRenderLoop());
    device.watched = &context;
    device.watchedReferences.clear();
    RunForwardShaderLoop(camera, list.results, list.entries, device, list.globals, false, true);
    device.watched = nullptr;
    EXPECT_EQ(device.watchedReferences, std::vector<int32_t>{3}) << "the render's and the two scratches'";
    EXPECT_EQ(context.refCount.load(), 1) << "the release steps dropped the scratches' references";
    ReleaseRenderLoopContext(camera.GetRenderLoop());
    device.jobs = device.jobItems = 0;
    list.results.GetQueue().Clear();
}

// Graphics jobs are the player setting a device is made with: asking for a renderer nobody makes sets it
// and makes no device. The render-thread device and the texture map come back as they were.
namespace
{
void SetGraphicsJobs(bool on)
{
    GfxDevice* renderThreadDevice = GetRenderThreadGfxDevicePtr();
    const bool hadTextureMap = GetTextureIdMap() != nullptr;
    GfxDeviceCreationContext context = {7, false, false, 1, nullptr, on, nullptr, nullptr, 0};
    // The attempt's notice is no part of the test.
    const ConsoleHook console = GetConsoleHook();
    SetConsoleHook([](int32_t, const char*, va_list) { return true; });
    EXPECT_EQ(InitializeGfxDevice(0, context), nullptr);
    SetConsoleHook(console);
    SetRenderThreadGfxDevice(renderThreadDevice);
    if (!hadTextureMap)
        DestroyTextureIdMap();
    ASSERT_EQ(GfxGraphicsJobsEnabled(), on);
}
} // namespace

// A list holding a grab pass draws as one job, whatever the device asks, and its passes apply with the
// loop's grab map; without one the items spread over the jobs as before.
int32_t s_GrabMaterial = 0;
int32_t s_GrabAdds = 0;
bool GrabsOfOneMaterial(int32_t materialID, Shader*, int32_t, int32_t, std::map<ShaderPropertyName, GrabPassTexture*>&)
{
    s_GrabAdds += materialID == s_GrabMaterial;
    return materialID == s_GrabMaterial;
}
bool SetPassNotingTheGrabMap(int32_t materialID, int32_t pass, GfxDevice&, const ShaderPropertySheet&)
{
    s_Passes.push_back(std::to_string(materialID) + "/" + std::to_string(pass) + (GetDefaultPassContext().grabMap ? " grab map" : ""));
    return true;
}
TEST_F(RenderTest, AListHoldingAGrabPassDrawsAsOneJobWithTheGrabMap)
{
    RenderMaterialOps grabbing = kMaterials;
    grabbing.addGrabPass = &GrabsOfOneMaterial;
    grabbing.setPass = &SetPassNotingTheGrabMap;
    SetRenderMaterialOps(&grabbing);
    SetForwardLightingOps(&kAdditiveLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    for (int i = 0; i < 3; ++i)
        MakeRenderer("Plain", Vector3f(0, 0, static_cast<float>(i)), 2002);
    MakeRenderer("Lit", Vector3f(0, 0, 3), 2400);
    s_SameLights = true;
    struct Case
    {
        int32_t grabMaterial;
        std::vector<std::string> setups;
        const char* suffix;
    };
    const Case cases[] = {
        {2002, {"base start", "base+add"}, " grab map"},
        {0, {"base start", "base start", "base+add"}, ""},
    };
    for (const Case& c : cases)
    {
        s_GrabMaterial = c.grabMaterial;
        s_GrabAdds = 0;
        device.jobs = 3;
        device.jobItems = 1;
        s_Passes.clear();
        s_BaseSetups.clear();
        RenderFrame();
        EXPECT_EQ(s_BaseSetups, c.setups) << c.grabMaterial;
        EXPECT_EQ(s_GrabAdds > 0, c.grabMaterial != 0);
        ASSERT_FALSE(s_Passes.empty());
        EXPECT_EQ(s_Passes.front(), std::string("2002/1") + c.suffix);
        EXPECT_EQ(GetDefaultPassContext().grabMap, nullptr) << "the map goes with the loop";
    }
    device.jobs = device.jobItems = 0;
    s_GrabMaterial = 0;
    SetRenderMaterialOps(&kMaterials);
}

// The passes the materials' filter refuses are left out: without its additive pass an object draws no
// light's pass, without its base pass it still draws its additive pass once per pixel light.
int32_t s_RefusedPass = -1;
bool UsableUnlessRefused(int32_t materialID, Shader*, int32_t, int32_t pass, bool) { return !(materialID == 2400 && pass == s_RefusedPass); }
TEST_F(RenderTest, PassesTheMaterialsFilterRefusesAreNotDrawn)
{
    RenderMaterialOps filtered = kMaterials;
    filtered.forwardPassUsable = &UsableUnlessRefused;
    SetRenderMaterialOps(&filtered);
    SetForwardLightingOps(&kAdditiveLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Lit", Vector3f(0, 0, 0), 2400);
    MakeRenderer("Plain", Vector3f(0, 0, 2), 2002);
    s_SameLights = true;
    const std::pair<int32_t, std::vector<std::string>> cases[] = {
        {9, {"2002/1", "2400/1"}},
        {1, {"2002/1", "light 0", "2400/9 scissor 0,2,4,5", "light 1", "2400/9 scissor 1,2,4,5", "light 2", "2400/9"}},
    };
    for (const auto& [refused, expected] : cases)
    {
        s_RefusedPass = refused;
        s_Passes.clear();
        RenderFrame();
        EXPECT_EQ(s_Passes, expected) << "pass " << refused << " refused";
    }
    SetRenderMaterialOps(&kMaterials);
}

// Shaders read the camera's values with built-in names from the device's store, not from a sheet.
TEST_F(RenderTest, TheCamerasShaderValuesReachTheDevicesBuiltInStore)
{
    Camera& camera = MakeCamera(Vector3f(1, 2, -10));
    camera.SetNearClipPlane(0.5f);
    camera.SetFarClipPlane(100.0f);
    // The time values are the clock's at each camera render, not what start-up left.
    int32_t time = -1, delta = -1;
    ASSERT_TRUE(FindBuiltinVector("_Time", &time));
    ASSERT_TRUE(FindBuiltinVector("orvix_DeltaTime", &delta));
    device.SetBuiltinVector(time, Vector4fPacked{-7, -7, -7, -7});
    device.SetBuiltinVector(delta, Vector4fPacked{-7, -7, -7, -7});
    RenderFrame();
    const TimeManager* clock = GetTimeManagerPtr();
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(time).y, clock ? static_cast<float>(clock->GetCurTimeDouble()) : 0.0f);
    EXPECT_GE(device.GetBuiltinVector(delta).x, 0.005f) << "the delta has its floor";
    int32_t screen = -1, zBuffer = -1, position = -1, toWorld = -1;
    ASSERT_TRUE(FindBuiltinVector("_ScreenParams", &screen));
    ASSERT_TRUE(FindBuiltinVector("_ZBufferParams", &zBuffer));
    ASSERT_TRUE(FindBuiltinVector("_WorldSpaceCameraPos", &position));
    ASSERT_TRUE(FindBuiltinMatrix("orvix_CameraToWorld", &toWorld));
    EXPECT_EQ(device.GetBuiltinVector(screen).x, 64.0f);
    EXPECT_EQ(device.GetBuiltinVector(screen).y, 32.0f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(zBuffer).y, 200.0f) << "far over near";
    EXPECT_EQ(device.GetBuiltinVector(position).x, 1.0f);
    EXPECT_EQ(device.GetBuiltinMatrix(toWorld).GetPosition(), Vector3f(1, 2, -10));

    // Either way round, the depth values turn the near plane's depth into 0.5 and the far one's into 100.
    for (const bool reversed : {false, true})
    {
        SCOPED_TRACE(reversed ? "reversed depth" : "forward depth");
        device.m_UsesReverseZ = reversed;
        RenderFrame();
        const Vector4fPacked z = device.GetBuiltinVector(zBuffer);
        const float nearDepth = reversed ? 1.0f : 0.0f, farDepth = 1.0f - nearDepth;
        EXPECT_NEAR(1.0f / (z.z * nearDepth + z.w), 0.5f, 1e-4f);
        EXPECT_NEAR(1.0f / (z.z * farDepth + z.w), 100.0f, 1e-2f);
        EXPECT_NEAR(1.0f / (z.x * farDepth + z.y), 1.0f, 1e-5f) << "linear 0-1 depth ends at 1";
    }
    device.m_UsesReverseZ = false;
}

// Billboards turn to the camera being rendered; the quality level says whether they face its position.
TEST_F(RenderTest, TheCameraSetsTheBillboardValuesAndKeyword)
{
    MakeCamera(Vector3f(1, 2, -10));
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    SetGameManager(kQualitySettingsSlot, quality);
    const int32_t keyword = BillboardFaceCameraPositionKeyword();
    for (const bool face : {true, false})
    {
        SCOPED_TRACE(face ? "facing the position" : "facing the direction");
        quality->GetCurrentForWrite().billboardsFaceCameraPosition = face;
        device.SetBuiltinVector(kBuiltinVectorBillboardCameraParams, Vector4fPacked{0, 0, 0, -1});
        RenderFrame();
        const Vector4fPacked params = device.GetBuiltinVector(kBuiltinVectorBillboardCameraParams);
        EXPECT_EQ(params.x, 1.0f);
        EXPECT_EQ(params.y, 2.0f);
        EXPECT_EQ(params.z, -10.0f);
        EXPECT_GE(params.w, 0.0f) << "a heading in [0, 2 pi)";
        EXPECT_EQ(device.GetBuiltinVector(kBuiltinVectorBillboardTangent).y, 0.0f);
        EXPECT_EQ(GetDefaultPassContext().keywords.IsEnabled(keyword), face);
    }
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
    GetDefaultPassContext().keywords.Disable(keyword);
}

// A pole of scaled segments stacked in a turned parent, seen from above as the game's camera sees its tower:
// the side of every segment projects onto one straight screen edge, whatever the turn.
TEST_F(RenderTest, AColumnOfSegmentsProjectsToOneStraightEdge)
{
    Camera& camera = MakeCamera(Vector3f(0, 98, -16));
    const float degrees = 3.14159265f / 180.0f;
    TransformSetWorldRotation(*camera.GetGameObject().QueryComponent<Transform>(), EulerToQuaternion(Vector3f(12, 0, 0) * degrees));
    const char* const classes[] = {"Transform", nullptr};
    GameObject* tower = CreateGameObjectWithComponents("Tower", classes);
    made.push_back(tower);
    Transform& towerTransform = *tower->QueryComponent<Transform>();
    const float radius = 2.0f;
    std::vector<Transform*> segments;
    for (int32_t i = 0; i < 6; ++i)
    {
        // Destroyed with the tower.
        GameObject* segment = CreateGameObjectWithComponents("Segment", classes);
        Transform& t = *segment->QueryComponent<Transform>();
        ASSERT_TRUE(TransformSetParent(t, &towerTransform, 0));
        // Unit-radius, two-high segments scaled to the pole: centres 15 apart, each 15 high.
        TransformSetLocalPosition(t, Vector3f(0, 82.5f - 15.0f * static_cast<float>(i), 0));
        TransformSetLocalScale(t, Vector3f(radius, 7.5f, radius));
        segments.push_back(&t);
    }
    for (const float turn : {0.0f, 37.0f, 200.0f})
    {
        SCOPED_TRACE(turn);
        TransformSetLocalRotation(towerTransform, EulerToQuaternion(Vector3f(0, turn, 0) * degrees));
        // The right edge at the top and bottom of each segment: where the side lines that touch its circle as
        // seen from the camera meet them.
        std::vector<Vector2f> edge;
        for (Transform* t : segments)
        {
            const Vector3f eye = TransformInverseTransformPoint(*t, TransformGetWorldPosition(*camera.GetGameObject().QueryComponent<Transform>()));
            const float towards = std::atan2(eye.z, eye.x), spread = std::acos(1.0f / std::sqrt(eye.x * eye.x + eye.z * eye.z));
            for (const float y : {1.0f, -1.0f})
            {
                Vector2f best(-1e9f, 0);
                for (const float a : {towards - spread, towards + spread})
                {
                    const Vector3f screen = camera.WorldToScreenPoint(TransformTransformPoint(*t, Vector3f(std::cos(a), y, std::sin(a))));
                    if (screen.x > best.x)
                        best = Vector2f(screen.x, screen.y);
                }
                edge.push_back(best);
            }
        }
        const Vector2f first = edge.front(), last = edge.back();
        for (const Vector2f& p : edge)
        {
            const float along = (p.y - first.y) / (last.y - first.y);
            EXPECT_NEAR(p.x, first.x + along * (last.x - first.x), 0.01f) << "at screen y " << p.y;
        }
    }
}

TEST_F(RenderTest, CamerasRenderByDepthAndInvalidOnesAreSkipped)
{
    Camera& back = MakeCamera(Vector3f(0, 0, -10));
    Camera& front = MakeCamera(Vector3f(0, 0, -10));
    front.SetDepth(1.0f);
    front.SetClearFlags(kCameraClearDepth);
    back.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    RenderFrame();
    EXPECT_EQ(Calls({"Clear", "DrawBuffers"}), (std::vector<std::string>{"Clear", "DrawBuffers", "Clear", "DrawBuffers"}));
    EXPECT_NE(device.GetLog().find("Clear(6"), std::string::npos) << "the second camera clears depth and stencil only";

    front.SetFieldOfView(0.0f);
    back.SetClearFlags(kCameraClearNothing);
    RenderFrame();
    EXPECT_EQ(Calls({"Clear", "DrawBuffers"}), (std::vector<std::string>{"DrawBuffers"}));
}

// A camera render hands its culled frame to the function it is given, once, with the camera, its culled
// path and its results: the default one's dispatch clears and draws it; one that does not dispatch leaves
// the path undrawn.
TEST_F(RenderTest, ACameraRenderDrawsItsFrameThroughItsPerformRenderFunction)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    Renderer::UpdateSceneTransforms();
    struct Call
    {
        Camera* camera;
        int32_t path;
        CullingResults* results;
    };
    struct Recording : Camera::PerformRenderFunction
    {
        void operator()(Camera* c, int32_t path, CullingResults* r) override
        {
            calls.push_back(Call{c, path, r});
            if (then)
                (*then)(c, path, r);
        }
        Camera::PerformRenderFunction* then = nullptr;
        std::vector<Call> calls;
    };
    for (const bool dispatch : {true, false})
    {
        Recording recording;
        if (dispatch)
            recording.then = &Camera::DefaultPerformRenderFunction::GetInstance();
        CullingResults results;
        CameraCullForFrame(camera, results);
        device.ClearLog();
        CameraRender(camera, results, GetDefaultPassContext(), kRenderFlagBindTargets, recording);
        ASSERT_EQ(recording.calls.size(), 1u) << dispatch;
        EXPECT_EQ(recording.calls[0].camera, &camera);
        EXPECT_EQ(recording.calls[0].path, kRenderingPathForward);
        EXPECT_EQ(recording.calls[0].results, &results);
        EXPECT_EQ(Calls({"Clear", "DrawBuffers"}), dispatch ? (std::vector<std::string>{"Clear", "DrawBuffers"}) : std::vector<std::string>{});
        EXPECT_FALSE(camera.m_IsRendering);
        EXPECT_EQ(camera.GetRenderLoop().currentContext, nullptr) << "the render's context ends with it";
        results.Clear();
        GetRendererScene().EndCulling();
    }
}

// The default perform-render function and the manager's eye render draw nothing without a camera or
// culling results; the dispatch draws nothing outside a camera render, which alone says where to draw.
TEST_F(RenderTest, PerformRenderFunctionsWithoutACameraOrCullingResultsDrawNothing)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    Renderer::UpdateSceneTransforms();
    CullingResults results;
    CameraCullForFrame(camera, results);
    ASSERT_TRUE(results.valid);
    // The nodes are prepared (their meshes uploaded) before the device's log starts.
    SharedRenderData& shared = PrepareSharedRenderData(results);
    device.ClearLog();
    Camera::DefaultPerformRenderFunction& render = Camera::DefaultPerformRenderFunction::GetInstance();
    EXPECT_EQ(&render, &Camera::DefaultPerformRenderFunction::GetInstance()) << "one shared instance";
    render(nullptr, kRenderingPathForward, &results);
    render(&camera, kRenderingPathForward, nullptr);
    DefaultPerformEyeRenderFunction eye;
    eye(nullptr, &results, kRenderFlagBindTargets);
    eye(&camera, nullptr, kRenderFlagBindTargets);
    DispatchRenderingPath(camera.GetRenderLoop(), kRenderingPathForward, results, nullptr);
    // A context prepared outside a render does not say where the camera draws either.
    CameraRenderLoop& loop = camera.GetRenderLoop();
    PrepareRenderLoopContext(camera, shared, loop);
    DispatchRenderingPath(loop, kRenderingPathForward, results, nullptr);
    EXPECT_TRUE(loop.currentContext->opaque.empty()) << "no entries were built";
    ReleaseRenderLoopContext(loop);
    EXPECT_EQ(device.GetLog(), "");
    EXPECT_FALSE(camera.m_IsRendering);

    // With both, the eye render draws the camera as a frame render does.
    eye(&camera, &results, kRenderFlagBindTargets);
    EXPECT_EQ(Calls({"Clear", "DrawBuffers"}), (std::vector<std::string>{"Clear", "DrawBuffers"}));
    results.Clear();
    GetRendererScene().EndCulling();
}

// Without materials nothing draws, but the camera still clears its target.
TEST_F(RenderTest, WithoutMaterialsOnlyTheClearHappens)
{
    SetRenderMaterialOps(nullptr);
    MakeCamera(Vector3f(0, 0, -10)).SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    RenderFrame();
    EXPECT_EQ(Calls({"Clear", "DrawBuffers"}), (std::vector<std::string>{"Clear"}));
}

// A mesh renderer's node holds references on its meshes' records for as long as the queue keeps it. The
// job preparation hands a renderer whose mesh still has edits to upload back to the main thread, which
// uploads them and prepares it in the same pass.
TEST_F(RenderTest, AMeshRendererNodeHoldsItsMeshRecordsUntilTheQueueIsCleared)
{
    Mesh& mesh = Triangle();
    Mesh& streams = Triangle();
    MeshRenderer& renderer = MakeRenderer("Thing", Vector3f(0, 0, 0), 2000, 0, &mesh);
    renderer.SetAdditionalVertexStreams(streams.GetInstanceID());
    MeshRenderer& batched = MakeRenderer("Batched", Vector3f(0, 0, 0), 2000, 0, &mesh);
    batched.SetStaticBatchInfo(0, 1);
    Renderer::UpdateSceneTransforms();
    ASSERT_NE(mesh.GetStateBits() & kMeshVerticesChanged, 0);
    const RenderNodeQueue::RendererEntry entries[] = {{&renderer, 0}, {&batched, 0}};
    RenderNodeQueue queue;
    queue.AddRenderers(entries, 2);
    ASSERT_EQ(queue.GetNodeCount(), 2u);
    EXPECT_EQ(mesh.GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged), 0) << "uploaded on the main thread";
    const RenderNode& node = queue.GetNode(0);
    const MeshRenderData& data = *static_cast<const MeshRenderData*>(node.customData);
    EXPECT_EQ(data.sharedData, &mesh.GetSharedData());
    EXPECT_EQ(data.buffers, &mesh.GetBuffers());
    EXPECT_EQ(data.additionalSharedData, &streams.GetSharedData());
    EXPECT_EQ(data.rendererInstanceID, renderer.GetInstanceID());
    EXPECT_EQ(node.customValue, mesh.GetMeshID());
    EXPECT_NE(node.customValue, 0u);
    EXPECT_EQ(node.batchingFlags, 3u) << "may batch, may instance";
    EXPECT_EQ(queue.GetNode(1).batchingFlags, 1u) << "a static batch is not instanced";
    {
        RenderNodeQueue one;
        ASSERT_TRUE(one.AddOne(renderer, 0));
        EXPECT_EQ(one.GetNode(0).batchingFlags, 0u) << "drawn on its own: alone and without instancing";
    }
    EXPECT_EQ(mesh.GetSharedData().refCount.load(), 3);
    EXPECT_EQ(mesh.GetBuffers().refCount.load(), 3);
    EXPECT_EQ(streams.GetSharedData().refCount.load(), 2);
    queue.Clear();
    EXPECT_EQ(mesh.GetSharedData().refCount.load(), 1);
    EXPECT_EQ(mesh.GetBuffers().refCount.load(), 1);
    EXPECT_EQ(streams.GetSharedData().refCount.load(), 1);
}

// Renderers of one mesh prepared in a row share one record's holds, taken and dropped in a step each, yet
// the counts are those of a hold per node once the preparation returns, and each node names its own
// renderer. A mesh edited before its renderer is prepared again starts a record of its own.
TEST_F(RenderTest, NodesOfOneMeshHoldItsRecordsOncePerNode)
{
    Mesh& a = Triangle();
    Mesh& b = Triangle();
    std::vector<MeshRenderer*> renderers;
    for (Mesh* mesh : {&a, &a, &a, &b, &a})
        renderers.push_back(&MakeRenderer("Thing", Vector3f(0, 0, 0), 2000, 0, mesh));
    Renderer::UpdateSceneTransforms();
    std::vector<RenderNodeQueue::RendererEntry> entries;
    for (MeshRenderer* renderer : renderers)
        entries.push_back({renderer, 0});
    RenderNodeQueue queue;
    queue.AddRenderers(entries.data(), entries.size());
    ASSERT_EQ(queue.GetNodeCount(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        const MeshRenderData& data = *static_cast<const MeshRenderData*>(queue.GetNode(i).customData);
        EXPECT_EQ(data.rendererInstanceID, renderers[i]->GetInstanceID()) << i;
        EXPECT_EQ(data.sharedData, &(i == 3 ? b : a).GetSharedData()) << i;
        EXPECT_EQ(data.buffers, &(i == 3 ? b : a).GetBuffers()) << i;
    }
    EXPECT_EQ(a.GetSharedData().refCount.load(), 5) << "the mesh and its four nodes";
    EXPECT_EQ(a.GetBuffers().refCount.load(), 5);
    EXPECT_EQ(b.GetSharedData().refCount.load(), 2);

    const float moved[] = {5, 0, 0, 6, 0, 0, 5, 1, 0};
    SharedMeshData& before = a.GetSharedData();
    MeshSetVertices(a, moved, 3);
    queue.AddRenderers(entries.data(), 2);
    ASSERT_EQ(queue.GetNodeCount(), 7u);
    EXPECT_EQ(static_cast<const MeshRenderData*>(queue.GetNode(5).customData)->sharedData, &a.GetSharedData());
    EXPECT_EQ(static_cast<const MeshRenderData*>(queue.GetNode(6).customData)->sharedData, &a.GetSharedData());
    EXPECT_EQ(before.refCount.load(), 4) << "the nodes prepared before the edit";
    EXPECT_EQ(a.GetSharedData().refCount.load(), 3);
    before.AddRef();
    queue.Clear();
    EXPECT_EQ(before.refCount.load(), 1) << "every hold given back";
    MeshSharedDataRelease(&before);
    EXPECT_EQ(a.GetSharedData().refCount.load(), 1);
    EXPECT_EQ(a.GetBuffers().refCount.load(), 1);
    EXPECT_EQ(b.GetSharedData().refCount.load(), 1);
}

// A mesh without vertices is still a mesh: its renderer gives a node holding its records, and the node's
// draw finds nothing to bind.
TEST_F(RenderTest, AMeshWithoutVerticesGivesANodeThatDrawsNothing)
{
    Mesh* empty = ObjectProduce<Mesh>();
    meshes.push_back(empty);
    MeshRenderer& renderer = MakeRenderer("Empty", Vector3f(0, 0, 0), 2000, 0, empty);
    Renderer::UpdateSceneTransforms();
    {
        const RenderNodeQueue::RendererEntry entries[] = {{&renderer, 0}};
        RenderNodeQueue queue;
        queue.AddRenderers(entries, 1);
        ASSERT_EQ(queue.GetNodeCount(), 1u);
        EXPECT_EQ(static_cast<const MeshRenderData*>(queue.GetNode(0).customData)->sharedData, &empty->GetSharedData());
    }
    MakeCamera(Vector3f(0, 0, -10));
    RenderFrame();
    EXPECT_EQ(Calls({"DrawBuffers"}), std::vector<std::string>{});
}

// An empty material slot, and one whose material is gone, take the renderers' default material, made once
// the graphics are up; a slot with its own material keeps it.
TEST_F(RenderTest, AnEmptySlotTakesTheDefaultRendererMaterial)
{
    MeshRenderer& renderer = MakeRenderer("Thing", Vector3f(0, 0, 0), 0);
    Material* own = ObjectProduce<Material>();
    own->m_CustomRenderQueue = 2100;
    Material* gone = ObjectProduce<Material>();
    const int32_t goneID = gone->GetInstanceID();
    DestroyObjectAndFree(gone);
    renderer.SetMaterialCount(3);
    renderer.SetMaterial(1, PPtr<Material>(goneID));
    renderer.SetMaterial(2, PPtr<Material>(own->GetInstanceID()));
    Renderer::UpdateSceneTransforms();
    ASSERT_EQ(GetDefaultRendererMaterial(), nullptr);
    {
        RenderNodeQueue queue;
        ASSERT_TRUE(queue.Add(renderer, 0));
        EXPECT_EQ(queue.GetNode(0).materials[0].materialID, 0);
        EXPECT_EQ(queue.GetNode(0).materials[1].materialID, goneID) << "nothing to draw it with instead";
    }
    GetEngineCallbacks().afterEngineInitGraphics.Invoke();
    Material* fallback = GetDefaultRendererMaterial();
    ASSERT_NE(fallback, nullptr);
    for (const bool inJob : {false, true})
    {
        RenderNodeQueue queue;
        const RenderNodeQueue::RendererEntry entry = {&renderer, 0};
        if (inJob)
            queue.AddRenderers(&entry, 1);
        else
            ASSERT_TRUE(queue.Add(renderer, 0));
        ASSERT_EQ(queue.GetNodeCount(), 1u);
        const RenderNode& node = queue.GetNode(0);
        const int32_t expectedIDs[3] = {fallback->GetInstanceID(), fallback->GetInstanceID(), own->GetInstanceID()};
        const int32_t expectedQueues[3] = {-1, -1, 2100};
        for (int32_t slot = 0; slot < 3; ++slot)
        {
            EXPECT_EQ(node.materials[slot].materialID, expectedIDs[slot]) << "slot " << slot << (inJob ? " in a job" : "");
            EXPECT_EQ(node.materials[slot].customRenderQueue, expectedQueues[slot]) << "slot " << slot << (inJob ? " in a job" : "");
        }
    }
    DestroyObjectAndFree(own);
    ForgetBuiltinMaterials();
    DestroyObjectAndFree(fallback);
}

TEST_F(RenderTest, AVertexLitCameraDrawsTheVertexPasses)
{
    // No graphics settings: the tier's path is vertex lit.
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathUseTier);
    MakeRenderer("Lit", Vector3f(0, 0, 0), 2000);
    MakeRenderer("Unlit", Vector3f(0, 0, 1), 2001);
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/2", "2001/0"}));
    EXPECT_EQ(CameraGetRenderingPath(camera), kRenderingPathVertexLit);
    camera.SetRenderingPath(kRenderingPathDeferred);
    EXPECT_EQ(CameraGetRenderingPath(camera), kRenderingPathForward);
}

// The path a camera draws with: its own or its tier's; a deferred path the device lacks, an orthographic
// camera and an oblique projection draw forward.
TEST_F(RenderTest, TheRenderingPathFallsBackToForwardWhereDeferredCannotDraw)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    const struct
    {
        const char* name;
        int32_t path, tierPath;
        bool shading, lighting, orthographic, oblique;
        int32_t expected;
    } cases[] = {
        {"tier's path", kRenderingPathUseTier, kRenderingPathDeferred, true, true, false, false, kRenderingPathDeferred},
        {"tier's vertex lit", kRenderingPathUseTier, kRenderingPathVertexLit, true, true, false, false, kRenderingPathVertexLit},
        {"deferred shading", kRenderingPathDeferred, kRenderingPathForward, true, false, false, false, kRenderingPathDeferred},
        {"no deferred shading", kRenderingPathDeferred, kRenderingPathForward, false, true, false, false, kRenderingPathForward},
        {"legacy deferred", kRenderingPathLegacyDeferred, kRenderingPathForward, false, true, false, false, kRenderingPathLegacyDeferred},
        {"no legacy deferred", kRenderingPathLegacyDeferred, kRenderingPathForward, true, false, false, false, kRenderingPathForward},
        {"orthographic", kRenderingPathDeferred, kRenderingPathForward, true, true, true, false, kRenderingPathForward},
        {"oblique", kRenderingPathLegacyDeferred, kRenderingPathForward, true, true, false, true, kRenderingPathForward},
        {"orthographic vertex lit", kRenderingPathVertexLit, kRenderingPathForward, true, true, true, false, kRenderingPathVertexLit},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        graphics->GetTierSettingsForWrite(caps.graphicsTier).renderingPath = c.tierPath;
        caps.hasDeferredShading = c.shading;
        caps.hasDeferredLighting = c.lighting;
        camera.SetRenderingPath(c.path);
        camera.SetOrthographic(c.orthographic);
        camera.ResetProjectionMatrix();
        if (c.oblique)
        {
            Matrix4x4f oblique = camera.GetProjectionMatrix();
            oblique.Get(2, 1) = 0.25f;
            camera.SetProjectionMatrix(oblique);
        }
        EXPECT_EQ(CameraGetRenderingPath(camera), c.expected);
    }
    camera.SetOrthographic(false);
    camera.ResetProjectionMatrix();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    caps = savedCaps;
}

// A lit object's unlit passes draw with its lit ones, in pass order. Only a base pass sees the object's SH;
// vertex-lit and unlit passes see zero SH.
TEST_F(RenderTest, ALitObjectDrawsItsUnlitPassesAfterItsLitOnes)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Outlined", Vector3f(0, 0, 0), 2700);
    struct Case
    {
        int32_t path;
        std::vector<std::string> passes;
        std::vector<float> sh;
    };
    const Case cases[] = {
        {kRenderingPathForward, {"2700/1", "2700/12"}, {3.0f, 0.0f}},
        {kRenderingPathVertexLit, {"2700/2", "2700/12"}, {0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        camera.SetRenderingPath(c.path);
        s_Passes.clear();
        s_PassSH.clear();
        RenderFrame();
        EXPECT_EQ(s_Passes, c.passes) << c.path;
        EXPECT_EQ(s_PassSH, c.sh) << c.path;
    }
}

// An unlit pass of a lit object sees none of the object's lights, and the next lit object writes its own
// again: the light setups land among the passes they precede.
uint32_t SetupBaseNoted(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh, bool walkStart,
    bool vertexLit)
{
    s_Passes.push_back("lights");
    return SetupBase(node, lightSet, globals, sh, walkStart, vertexLit);
}
void SetupNoLightsNoted() { s_Passes.push_back("no lights"); }
TEST_F(RenderTest, ALitObjectsUnlitPassesDrawWithoutItsLights)
{
    ForwardLightingOps lighting = kLighting;
    lighting.setupBasePass = &SetupBaseNoted;
    lighting.setupNoLights = &SetupNoLightsNoted;
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Near", Vector3f(0, 0, 0), 2700);
    MakeRenderer("Far", Vector3f(0, 0, 3), 2700);
    struct Case
    {
        int32_t path;
        const char* lit;
    };
    for (const Case& c : {Case{kRenderingPathForward, "2700/1"}, Case{kRenderingPathVertexLit, "2700/2"}})
    {
        camera.SetRenderingPath(c.path);
        s_Passes.clear();
        s_PassSH.clear();
        RenderFrame();
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"lights", c.lit, "no lights", "2700/12", "lights", c.lit, "no lights", "2700/12"})) << c.path;
        // Unlit passes see zero SH whichever lights are set.
        ASSERT_EQ(s_PassSH.size(), 4u) << c.path;
        EXPECT_EQ(s_PassSH[1], 0.0f) << c.path;
        EXPECT_EQ(s_PassSH[3], 0.0f) << c.path;
    }
    SetForwardLightingOps(&kLighting);
}

// Opaque objects may receive shadows, transparent ones draw unshadowed; the camera receives again after.
bool s_ListReceives = true;
std::vector<std::string> s_ReceivingSetups;
void SetListReceives(bool receives) { s_ListReceives = receives; }
uint32_t SetupBaseNotingReceivers(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh,
    bool walkStart, bool vertexLit)
{
    s_ReceivingSetups.push_back(s_ListReceives ? "receives" : "unshadowed");
    return SetupBase(node, lightSet, globals, sh, walkStart, vertexLit);
}
TEST_F(RenderTest, OnlyOpaqueListsReceiveShadows)
{
    ForwardLightingOps lighting = kLighting;
    lighting.setupBasePass = &SetupBaseNotingReceivers;
    lighting.setListReceivesShadows = &SetListReceives;
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Solid", Vector3f(0, 0, 0), 2000);
    MakeRenderer("Glass", Vector3f(0, 0, 1), 2502);
    s_ReceivingSetups.clear();
    RenderFrame();
    EXPECT_EQ(s_ReceivingSetups, (std::vector<std::string>{"receives", "unshadowed"}));
    EXPECT_TRUE(s_ListReceives);
    SetForwardLightingOps(&kLighting);
}

// The realtime GI runtime does its camera work after a camera's post-render scripts, only when it asks for
// it, and not for a frame camera those scripts disabled; a scripted render of that camera still gives it.
bool s_GIAsks = true;
TEST_F(RenderTest, RealtimeGIWorkFollowsPostRenderOfCamerasThatRenderedWhole)
{
    const RealtimeGICameraOps gi = {[] { return s_GIAsks; }, [] { MessageListener::heard.push_back("GI update"); }};
    const RealtimeGICameraOps* previous = GetRealtimeGICameraOps();
    SetRealtimeGICameraOps(&gi);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    const std::vector<std::string> updated = {"OnPreCull Camera", "OnPreRender Camera", "OnPostRender Camera", "GI update"};
    const std::vector<std::string> notUpdated = {"OnPreCull Camera", "OnPreRender Camera", "OnPostRender Camera"};
    for (const bool asks : {true, false})
    {
        s_GIAsks = asks;
        MessageListener::heard.clear();
        RenderFrame();
        EXPECT_EQ(MessageListener::heard, asks ? updated : notUpdated) << "asks " << asks;
    }
    s_GIAsks = true;
    MessageListener::onHeard = [](Component* receiver, int32_t messageID) {
        if (messageID == kPostRender.messageID)
            receiver->GetGameObject().QueryComponent<Camera>()->SetEnabled(false);
    };
    MessageListener::heard.clear();
    RenderFrame();
    EXPECT_EQ(MessageListener::heard, notUpdated) << "disabled by its post-render script";
    MessageListener::onHeard = nullptr;
    MessageListener::heard.clear();
    CameraStandaloneRender(camera);
    EXPECT_EQ(MessageListener::heard, updated) << "scripted render of the disabled camera";
    MessageListener::heard.clear();
    SetRealtimeGICameraOps(previous);
}

// Culling tells the renderers that came into view and those it sees, the camera hears its three messages in
// order, and the frame's end tells those that left it.
TEST_F(RenderTest, CameraMessagesAndVisibilityChanges)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MeshRenderer& renderer = MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    AddComponentWithDependencies(renderer.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MessageListener::heard.clear();
    RenderFrame();
    scene.EndFrameVisibility();
    EXPECT_EQ(MessageListener::heard,
        (std::vector<std::string>{"OnPreCull Camera", "OnBecameVisible Thing", "OnWillRenderObject Thing", "OnPreRender Camera", "OnPostRender Camera"}));
    EXPECT_TRUE(renderer.GetRendererFlags().visible);

    // Still in view: no second notice, but the will-render message of every camera that sees it.
    MessageListener::heard.clear();
    RenderFrame();
    scene.EndFrameVisibility();
    EXPECT_EQ(MessageListener::heard, (std::vector<std::string>{"OnPreCull Camera", "OnWillRenderObject Thing", "OnPreRender Camera", "OnPostRender Camera"}));

    // Out of view: told at the end of the frame, once.
    TransformSetWorldPosition(*renderer.GetGameObject().QueryComponent<Transform>(), Vector3f(0, 0, -50));
    MessageListener::heard.clear();
    RenderFrame();
    scene.EndFrameVisibility();
    scene.EndFrameVisibility();
    EXPECT_EQ(MessageListener::heard, (std::vector<std::string>{"OnPreCull Camera", "OnPreRender Camera", "OnPostRender Camera", "OnBecameInvisible Thing"}));
    EXPECT_FALSE(renderer.GetRendererFlags().visible);
}

// The engine's after-culling list hears every culling pass with its visible lists and their sources: after
// the renderer scene's own entry has marked the visible renderers, before the will-render messages.
const BaseRenderer* s_CulledThing = nullptr;
void HearAfterCulling(const VisibleIndexList* lists, const CullingListSource* sources)
{
    std::string line = "after culling";
    for (uint32_t i = 0; i < lists[kVisibleListDynamic].count; ++i)
        line += sources[kVisibleListDynamic].nodes[lists[kVisibleListDynamic].indices[i]].renderer == s_CulledThing ? " Thing" : " another";
    MessageListener::heard.push_back(line);
}

TEST_F(RenderTest, TheEnginesAfterCullingListHearsTheVisibleListsBeforeTheWillRenderMessages)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MeshRenderer& renderer = MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    AddComponentWithDependencies(renderer.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MakeRenderer("Behind", Vector3f(0, 0, -50), 2000);
    s_CulledThing = &renderer;
    ASSERT_TRUE(GetEngineCallbacks().afterCulling.Register(&HearAfterCulling));
    MessageListener::heard.clear();
    RenderFrame();
    GetEngineCallbacks().afterCulling.Unregister(&HearAfterCulling);
    scene.EndFrameVisibility();
    EXPECT_EQ(MessageListener::heard, (std::vector<std::string>{"OnPreCull Camera", "OnBecameVisible Thing", "after culling Thing",
                                          "OnWillRenderObject Thing", "OnPreRender Camera", "OnPostRender Camera"}));
}

// A will-render script that destroys another visible renderer before its turn: the destroyed one hears
// nothing and its type's will-render callbacks are not handed it (it is freed), the others still are.
GameObject* s_DestroyedInWillRender = nullptr;
void DestroyInWillRender(Component* receiver, int32_t messageID)
{
    if (messageID == kWillRenderObject.messageID && s_DestroyedInWillRender && receiver->GetGameObject().GetName() == std::string("First"))
    {
        GameObject* go = s_DestroyedInWillRender;
        s_DestroyedInWillRender = nullptr;
        DestroyGameObjectHierarchy(*go);
    }
}
std::vector<const BaseRenderer*> s_MeshesBeforeRender;
void RecordMeshesBeforeRender(BaseRenderer* const* renderers, int32_t count, const CameraRenderData&)
{
    s_MeshesBeforeRender.assign(renderers, renderers + count);
}

TEST_F(RenderTest, ARendererDestroyedByAnotherWillRenderScriptIsToldNothingMore)
{
    MakeCamera(Vector3f(0, 0, -10));
    std::vector<const BaseRenderer*> renderers;
    for (const char* name : {"First", "Second", "Third"})
    {
        MeshRenderer& renderer = MakeRenderer(name, Vector3f(0, 0, 0), 2000);
        AddComponentWithDependencies(renderer.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
        renderers.push_back(&renderer);
    }
    s_DestroyedInWillRender = made[2];
    made.erase(made.begin() + 2);
    ASSERT_TRUE(RegisterRendererBeforeRender(kRendererMesh, &RecordMeshesBeforeRender));
    s_MeshesBeforeRender.clear();
    MessageListener::onHeard = &DestroyInWillRender;
    MessageListener::heard.clear();
    RenderFrame();
    MessageListener::onHeard = nullptr;
    UnregisterRendererBeforeRender(kRendererMesh, &RecordMeshesBeforeRender);
    scene.EndFrameVisibility();
    std::vector<std::string> willRender;
    for (const std::string& line : MessageListener::heard)
        if (line.rfind("OnWillRenderObject", 0) == 0)
            willRender.push_back(line);
    EXPECT_EQ(willRender, (std::vector<std::string>{"OnWillRenderObject First", "OnWillRenderObject Third"}));
    EXPECT_EQ(s_MeshesBeforeRender, (std::vector<const BaseRenderer*>{renderers[0], renderers[2]}));
    EXPECT_EQ(scene.GetNodeCount(), 2);
}

// The engine's pre-render list hears a camera that has begun rendering, before its pre-render scripts.
void HearCameraPreRender(Camera& camera)
{
    MessageListener::heard.push_back(std::string("pre-render list ") + (camera.m_IsRendering ? "rendering" : "idle"));
}

TEST_F(RenderTest, TheEnginesPreRenderListRunsBeforeTheCamerasPreRenderScripts)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    ASSERT_TRUE(GetEngineCallbacks().cameraPreRender.Register(&HearCameraPreRender));
    MessageListener::heard.clear();
    RenderFrame();
    GetEngineCallbacks().cameraPreRender.Unregister(&HearCameraPreRender);
    EXPECT_EQ(MessageListener::heard, (std::vector<std::string>{"OnPreCull Camera", "pre-render list rendering", "OnPreRender Camera", "OnPostRender Camera"}));
}

// A renderer a pre-cull script brings into view is culled, and drawn, where it now is.
Transform* s_MovedInPreCull = nullptr;
void MoveIntoViewInPreCull(Component*, int32_t messageID)
{
    if (messageID == kPreCull.messageID && s_MovedInPreCull)
        TransformSetWorldPosition(*s_MovedInPreCull, Vector3f(0, 0, 0));
}

TEST_F(RenderTest, ARendererMovedBeforeCullingIsCulledWhereItIs)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MeshRenderer& renderer = MakeRenderer("Thing", Vector3f(0, 0, -50), 2000);
    AddComponentWithDependencies(renderer.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    Renderer::UpdateSceneTransforms();
    s_MovedInPreCull = renderer.GetGameObject().QueryComponent<Transform>();
    MessageListener::onHeard = &MoveIntoViewInPreCull;
    MessageListener::heard.clear();
    RenderFrame();
    MessageListener::onHeard = nullptr;
    s_MovedInPreCull = nullptr;
    scene.EndFrameVisibility();
    EXPECT_EQ(MessageListener::heard,
        (std::vector<std::string>{"OnPreCull Camera", "OnBecameVisible Thing", "OnWillRenderObject Thing", "OnPreRender Camera", "OnPostRender Camera"}));
}

// A renderer a pre-render script moves is brought up to date before the camera draws it.
Transform* s_MovedInPreRender = nullptr;
void MoveInPreRender(Component*, int32_t messageID)
{
    if (messageID == kPreRender.messageID && s_MovedInPreRender)
        TransformSetWorldPosition(*s_MovedInPreRender, Vector3f(1, 2, 0));
}

TEST_F(RenderTest, ARendererMovedBeforeRenderingIsDrawnWhereItIs)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MeshRenderer& renderer = MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    s_MovedInPreRender = renderer.GetGameObject().QueryComponent<Transform>();
    MessageListener::onHeard = &MoveInPreRender;
    RenderFrame();
    MessageListener::onHeard = nullptr;
    s_MovedInPreRender = nullptr;
    EXPECT_EQ(renderer.GetCachedWorldMatrix().GetPosition(), Vector3f(1, 2, 0));
}

// A script giving the camera another target from "OnPreRender" has it bound there and then, with its
// viewport, for what the scripts draw next.
Camera* s_Retargeted = nullptr;
RenderTexture* s_NewTarget = nullptr;
RenderTexture* s_BoundAfterPreRender = nullptr;
void RetargetInPreRender(Component*, int32_t messageID)
{
    if (messageID == kPreRender.messageID)
        s_Retargeted->SetTargetTexture(s_NewTarget);
}
void NoteBoundTarget(Camera&, const CullingResults&) { s_BoundAfterPreRender = RenderTextureGetActive(0); }

TEST_F(RenderTest, ATargetGivenInPreRenderIsBoundAtOnce)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    RenderTexture* first = ObjectProduce<RenderTexture>();
    RenderTexture* second = ObjectProduce<RenderTexture>();
    first->SetWidth(16);
    first->SetHeight(16);
    second->SetWidth(32);
    second->SetHeight(8);
    camera.SetTargetTexture(first);
    s_Retargeted = &camera;
    s_NewTarget = second;
    s_BoundAfterPreRender = nullptr;
    ForwardLightingOps lighting = kLighting;
    lighting.beginCamera = &NoteBoundTarget;
    SetForwardLightingOps(&lighting);
    MessageListener::onHeard = &RetargetInPreRender;
    CameraStandaloneRender(camera, nullptr, 0);
    MessageListener::onHeard = nullptr;
    SetForwardLightingOps(&kLighting);
    EXPECT_EQ(s_BoundAfterPreRender, second);
    camera.SetTargetTexture(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyObjectAndFree(first);
    DestroyObjectAndFree(second);
}

// Scripts answering "OnPreRender" find the camera marked; the mark goes unless the camera had it.
Camera* s_Rendering = nullptr;
uint32_t s_FlagsDuringPreRender = 0;
void NoteCameraFlags(Component*, int32_t messageID)
{
    if (messageID == kPreRender.messageID)
        s_FlagsDuringPreRender = s_Rendering->GetHideFlags();
}

TEST_F(RenderTest, ACameraCarriesItsPreRenderHideFlagOnlyWhileTheMessageRuns)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    s_Rendering = &camera;
    MessageListener::onHeard = &NoteCameraFlags;
    const struct
    {
        uint32_t before, during;
    } cases[] = {{0, 0x40}, {0x01, 0x41}, {0x40, 0x40}};
    for (const auto& c : cases)
    {
        camera.SetHideFlags(c.before);
        s_FlagsDuringPreRender = 0;
        RenderFrame();
        EXPECT_EQ(s_FlagsDuringPreRender, c.during) << c.before;
        EXPECT_EQ(camera.GetHideFlags(), c.before);
    }
    MessageListener::onHeard = nullptr;
    camera.SetHideFlags(0);
}

// What scripts do to the camera lists while the cameras render waits for the pass to end, removals
// first: a camera added and removed again stays out, one removed and added again stays in, after the
// cameras of its depth. A camera disabled in its own "OnPreCull" is not rendered; one on display 1 never is.
Camera* s_Added = nullptr;
Camera* s_Readded = nullptr;
std::vector<int32_t> s_ListDuringPass;
void ChangeCamerasWhileRendering(Component* receiver, int32_t messageID)
{
    const std::string name = receiver->GetGameObject().GetName();
    if (messageID == kPreCull.messageID && name == "Quitter")
        receiver->GetGameObject().QueryComponent<Camera>()->SetEnabled(false);
    if (messageID != kPreRender.messageID || name != "First")
        return;
    s_Added->SetEnabled(true);
    s_Added->SetEnabled(false);
    s_Readded->SetEnabled(false);
    s_Readded->SetEnabled(true);
    const dynamic_array<int32_t>& list = GetRenderManager().GetOnscreenCameras();
    s_ListDuringPass.assign(list.begin(), list.end());
}

TEST_F(RenderTest, CameraChangesDuringTheRenderPassWaitForItsEnd)
{
    struct Made
    {
        const char* name;
        float depth;
        int32_t display;
    } cameras[] = {{"First", -1, 0}, {"Readded", 0, 0}, {"Other", 0, 0}, {"Quitter", 1, 0}, {"Elsewhere", 2, 1}, {"Added", 3, 0}};
    std::vector<Camera*> ordered;
    for (const Made& m : cameras)
    {
        Camera& camera = MakeCamera(Vector3f(0, 0, -10));
        camera.GetGameObject().SetName(m.name);
        camera.SetDepth(m.depth);
        camera.SetTargetDisplay(m.display);
        AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
        ordered.push_back(&camera);
    }
    s_Readded = ordered[1];
    s_Added = ordered[5];
    s_Added->SetEnabled(false);
    const auto ids = [&](std::initializer_list<int32_t> at) {
        std::vector<int32_t> out;
        for (int32_t i : at)
            out.push_back(ordered[static_cast<size_t>(i)]->GetInstanceID());
        return out;
    };
    ASSERT_EQ(std::vector<int32_t>(GetRenderManager().GetOnscreenCameras().begin(), GetRenderManager().GetOnscreenCameras().end()), ids({0, 1, 2, 3, 4}));

    MessageListener::heard.clear();
    MessageListener::onHeard = &ChangeCamerasWhileRendering;
    RenderFrame();
    MessageListener::onHeard = nullptr;
    EXPECT_EQ(s_ListDuringPass, ids({0, 1, 2, 3, 4})) << "the lists stand still while the pass runs";
    EXPECT_EQ(MessageListener::heard,
        (std::vector<std::string>{"OnPreCull First", "OnPreRender First", "OnPostRender First", "OnPreCull Readded", "OnPreRender Readded",
            "OnPostRender Readded", "OnPreCull Other", "OnPreRender Other", "OnPostRender Other", "OnPreCull Quitter"}));
    EXPECT_FALSE(GetRenderManager().IsRendering());
    EXPECT_EQ(std::vector<int32_t>(GetRenderManager().GetOnscreenCameras().begin(), GetRenderManager().GetOnscreenCameras().end()), ids({0, 2, 1, 4}));
}

// Cameras draw only into the main display: one aimed at another display is skipped there as well.
TEST_F(RenderTest, OnlyTheMainDisplayRendersItsCameras)
{
    const struct
    {
        const char* name;
        int32_t display;
    } cameras[] = {{"Main", 0}, {"Second", 1}};
    for (const auto& c : cameras)
    {
        Camera& camera = MakeCamera(Vector3f(0, 0, -10));
        camera.GetGameObject().SetName(c.name);
        camera.SetTargetDisplay(c.display);
        AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    }
    const auto culled = [](int32_t display) {
        MessageListener::heard.clear();
        Renderer::UpdateSceneTransforms();
        GetRenderManager().RenderCameras(display);
        std::vector<std::string> out;
        for (const std::string& line : MessageListener::heard)
            if (line.rfind("OnPreCull ", 0) == 0)
                out.push_back(line);
        return out;
    };
    EXPECT_EQ(culled(0), std::vector<std::string>{"OnPreCull Main"});
    EXPECT_TRUE(culled(1).empty()) << "display 1 is not a main display";
    MessageListener::heard.clear();
}

// A script that makes another camera current from "OnPreCull" (rendering it, say) finds the culled
// camera and its stack current again once culling goes on.
Camera* s_Other = nullptr;
void MakeOtherCurrent(Component*, int32_t messageID)
{
    if (messageID != kPreCull.messageID)
        return;
    GetRenderManager().SetCurrentCamera(s_Other);
    SetCurrentCameraStackState(nullptr);
}

TEST_F(RenderTest, ACameraMadeCurrentDuringPreCullIsUndone)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    s_Other = &MakeCamera(Vector3f(0, 0, -20));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    CameraStackState stack;
    SetCurrentCameraStackState(&stack);
    GetRenderManager().SetCurrentCamera(&camera);
    MessageListener::onHeard = &MakeOtherCurrent;
    CullingResults results;
    CameraCullForFrame(camera, results);
    MessageListener::onHeard = nullptr;
    EXPECT_TRUE(results.valid);
    EXPECT_EQ(GetRenderManager().GetCurrentCamera(), &camera);
    EXPECT_EQ(GetCurrentCameraStackState(), &stack);
    results.Clear();
    SetCurrentCameraStackState(nullptr);
    scene.EndCulling();
}

// What a camera's own scripts start on it while it culls or renders: a second culling from a will-render
// script, a render of it from its pre-render script, and a pre-render script that leaves it unfit to render.
enum NestedCameraWork
{
    kNestedNone,
    kNestedCull,
    kNestedRender,
    kNestedInvalidate,
};
NestedCameraWork s_NestedWork = kNestedNone;
Camera* s_NestedCamera = nullptr;
bool s_NestedCullValid = false;
void StartNestedCameraWork(Component*, int32_t messageID)
{
    const NestedCameraWork work = s_NestedWork;
    if (work == kNestedCull && messageID == kWillRenderObject.messageID)
    {
        s_NestedWork = kNestedNone;
        CullingResults again;
        CameraCullForFrame(*s_NestedCamera, again);
        s_NestedCullValid = again.valid;
    }
    else if (work == kNestedRender && messageID == kPreRender.messageID)
    {
        s_NestedWork = kNestedNone;
        CameraStandaloneRender(*s_NestedCamera);
    }
    else if (work == kNestedInvalidate && messageID == kPreRender.messageID)
    {
        s_NestedWork = kNestedNone;
        s_NestedCamera->SetNormalizedViewportRect(Rectf(0, 0, 0, 0));
    }
}

// Each is refused with the camera's own report and leaves the frame's render of it whole, or (the camera
// gone unfit) ends that render before its post-render message; the next frame renders it as before.
TEST_F(RenderTest, NestedCullsAndRendersOfTheSameCameraAreRefused)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MeshRenderer& renderer = MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    AddComponentWithDependencies(renderer.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    s_NestedCamera = &camera;
    MessageListener::onHeard = &StartNestedCameraWork;
    const auto count = [](const char* message) {
        return std::count(MessageListener::heard.begin(), MessageListener::heard.end(), std::string(message));
    };
    struct Case
    {
        NestedCameraWork work;
        const char* report;
        LogType type;
        long preCulls, postRenders;
    };
    const Case cases[] = {
        {kNestedCull, "Recursive culling with the same camera is not possible.", kLogTypeError, 1, 1},
        // The scripted render culls the camera (it is not culling any more) but does not render it.
        {kNestedRender,
            "Attempting to render from a camera that is currently rendering. Create a copy of the camera (Camera.CopyFrom) if you wish to do "
            "this.",
            kLogTypeWarning, 2, 1},
        {kNestedInvalidate, "After executing OnPreRender callback Camera is no longer valid to render.", kLogTypeWarning, 1, 0},
    };
    for (const Case& c : cases)
    {
        s_NestedWork = c.work;
        s_NestedCullValid = true;
        MessageListener::heard.clear();
        {
            LogCapture log;
            RenderFrame();
            ASSERT_EQ(log.Count(), 1u) << c.report;
            EXPECT_EQ(log.Messages()[0].message, c.report);
            EXPECT_EQ(log.Messages()[0].type, c.type) << c.report;
            EXPECT_EQ(log.Messages()[0].instanceID, camera.GetInstanceID()) << c.report;
        }
        EXPECT_EQ(s_NestedWork, kNestedNone) << c.report;
        EXPECT_EQ(count("OnPreCull Camera"), c.preCulls) << c.report;
        EXPECT_EQ(count("OnPreRender Camera"), 1) << c.report;
        EXPECT_EQ(count("OnPostRender Camera"), c.postRenders) << c.report;
        EXPECT_FALSE(camera.m_IsCulling) << c.report;
        EXPECT_FALSE(camera.m_IsRendering) << c.report;
        if (c.work == kNestedCull)
        {
            EXPECT_FALSE(s_NestedCullValid);
        }
        camera.SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
        MessageListener::heard.clear();
        LogCapture log;
        RenderFrame();
        EXPECT_EQ(log.Count(), 0u) << c.report;
        EXPECT_EQ(count("OnPostRender Camera"), 1) << "the frame after: " << c.report;
    }
    MessageListener::onHeard = nullptr;
    s_NestedCamera = nullptr;
}

std::vector<BaseRenderer*> s_BeforeRender;
void NoteBeforeRender(BaseRenderer* const* renderers, int32_t count, const CameraRenderData&)
{
    s_BeforeRender.insert(s_BeforeRender.end(), renderers, renderers + count);
}

// Thousands of renderers culled on the job system's workers: the visible list is the one-thread loop's,
// in scene order; the will-render list holds the visible ones whose object handles "OnWillRenderObject",
// and a renderer type hears its visible renderers only while it has a callback. The camera's loops share
// one preparation of the nodes.
TEST_F(RenderTest, ConcurrentCullingKeepsSceneOrderAndSplitsTheWillRenderList)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetCullingMask(~(1u << 9));
    Mesh& mesh = Triangle();
    for (int32_t i = 0; i < 3000; ++i)
    {
        const Vector3f position(static_cast<float>(i % 120) - 60.0f, static_cast<float>(i % 7) - 3.0f, static_cast<float>(i / 120) * 2.0f);
        MeshRenderer& r = MakeRenderer("R", position, 2000, i % 11 == 0 ? 9 : 0, &mesh);
        if (i % 13 == 0)
            AddComponentWithDependencies(r.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    }
    Renderer::UpdateSceneTransforms();
    ASSERT_TRUE(RegisterRendererBeforeRender(kRendererMesh, &NoteBeforeRender));
    for (bool withCallback : {true, false})
    {
        if (!withCallback)
            UnregisterRendererBeforeRender(kRendererMesh, &NoteBeforeRender);
        s_BeforeRender.clear();
        MessageListener::heard.clear();
        CullingResults results;
        CameraCullForFrame(camera, results);
        ASSERT_TRUE(results.valid);

        std::vector<int32_t> expected;
        std::vector<BaseRenderer*> expectedRenderers, expectedWillRender;
        for (int32_t i = 0; i < scene.GetNodeCount(); ++i)
        {
            const SceneNode& node = scene.GetNode(i);
            if (node.layer == 9 || !AABBInsidePlanes(scene.GetBounds(i), results.parameters.planes, results.parameters.planeCount))
                continue;
            expected.push_back(i);
            expectedRenderers.push_back(node.renderer);
            if (node.flags & kSceneNodeWantsWillRender)
                expectedWillRender.push_back(node.renderer);
        }
        ASSERT_GT(expected.size(), 100u);
        ASSERT_LT(expected.size(), 2500u);
        ASSERT_FALSE(expectedWillRender.empty());
        const VisibleIndexList& list = results.visibleLists[kVisibleListDynamic];
        EXPECT_EQ(std::vector<int32_t>(list.indices, list.indices + list.count), expected);
        EXPECT_EQ(std::vector<BaseRenderer*>(results.willRender.begin(), results.willRender.end()), expectedWillRender);
        EXPECT_EQ(std::count(MessageListener::heard.begin(), MessageListener::heard.end(), "OnWillRenderObject R"),
            static_cast<std::ptrdiff_t>(expectedWillRender.size()));
        EXPECT_EQ(s_BeforeRender, withCallback ? expectedRenderers : std::vector<BaseRenderer*>());
        EXPECT_EQ(results.perType[kRendererMesh].size(), withCallback ? expected.size() : 0u);

        SharedRenderData& shared = PrepareSharedRenderData(results);
        EXPECT_EQ(shared.queue.GetNodeCount(), expected.size());
        EXPECT_EQ(&PrepareSharedRenderData(results), &shared) << "prepared once";
        EXPECT_EQ(results.GetQueue().GetNodeCount(), expected.size());
        results.Clear();
        scene.EndCulling();
    }
    if (ownJobSystem)
        ShutdownJobSystem();
}

// Culling behind a dependency that is still running leaves every range to the jobs, which start only
// once it is done and still fill the lists in scene order.
namespace
{
void WaitForRelease(void* userData)
{
    const std::atomic<bool>& released = *static_cast<const std::atomic<bool>*>(userData);
    while (!released.load(std::memory_order_acquire))
        sched_yield();
}
} // namespace

TEST_F(RenderTest, ConcurrentCullingWaitsForItsDependency)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    Mesh& mesh = Triangle();
    for (int32_t i = 0; i < 1000; ++i)
        MakeRenderer("R", Vector3f(static_cast<float>(i % 100) - 50.0f, 0, static_cast<float>(i / 100)), 2000, 0, &mesh);
    Renderer::UpdateSceneTransforms();
    CullingResults results;
    CameraCullForFrame(camera, results);
    const VisibleIndexList& list = results.visibleLists[kVisibleListDynamic];
    const std::vector<int32_t> expected(list.indices, list.indices + list.count);
    ASSERT_GT(expected.size(), 100u);
    ASSERT_LT(expected.size(), 1000u);

    std::atomic<bool> released{false};
    ASSERT_TRUE(ScheduleJob(results.sceneCullingDependency, &WaitForRelease, &released));
    results.visibleLists[kVisibleListDynamic].count = 0;
    std::fill(list.indices, list.indices + list.capacity, -1);
    ScheduleSceneCulling(results);
    EXPECT_FALSE(IsFenceDone(results.sceneCullingFence));
    EXPECT_EQ(list.count, 0u) << "nothing culled before the dependency is done";
    released.store(true, std::memory_order_release);
    SyncFence(results.sceneCullingFence);
    EXPECT_EQ(std::vector<int32_t>(list.indices, list.indices + list.count), expected);
    results.Clear();
    scene.EndCulling();
    if (ownJobSystem)
        ShutdownJobSystem();
}

namespace
{
// Scene culling waits on a job that only the light code lets go: whatever waits for the split before the
// lights are gathered must have let it go first.
std::atomic<bool>* s_CullingBlocker = nullptr;
bool s_Gathered = false;
bool s_SplitDoneAtGather = false;
void ReleaseCulling()
{
    if (s_CullingBlocker)
        s_CullingBlocker->store(true, std::memory_order_release);
}
bool ProvidersPresent()
{
    ReleaseCulling();
    return true;
}
VisibleLights* GatherAfterSplit(Camera&, const CullingResults& results, dynamic_array<uint8_t>&, int32_t& shadowed)
{
    s_SplitDoneAtGather = IsFenceDone(const_cast<CullingResults&>(results).splitFence);
    s_Gathered = true;
    ReleaseCulling();
    shadowed = 0;
    return nullptr;
}
void CullNoLights(VisibleLights*) {}
} // namespace

// Light providers offer lights for the renderers a camera sees, which the visible-list split gathers: with
// providers the camera's lights are gathered once the split is done, without them at once.
TEST_F(RenderTest, LightGatheringWaitsForTheSplitOnlyWhenProvidersAddLights)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    Mesh& mesh = Triangle();
    for (int32_t i = 0; i < 200; ++i)
        MakeRenderer("R", Vector3f(static_cast<float>(i % 20) - 10.0f, 0, static_cast<float>(i / 20)), 2000, 0, &mesh);
    Renderer::UpdateSceneTransforms();
    const LightCullingOps* saved = GetLightCullingOps();
    LightCullingOps ops = {};
    ops.gather = &GatherAfterSplit;
    ops.cull = &CullNoLights;
    SetLightCullingOps(&ops);
    s_CullingBlocker = nullptr;
    CullingResults results;
    CameraCullForFrame(camera, results);
    ASSERT_TRUE(results.lightCulling);
    for (const bool providers : {false, true})
    {
        ops.hasLightProviders = providers ? &ProvidersPresent : nullptr;
        std::atomic<bool> released{false};
        s_CullingBlocker = &released;
        s_Gathered = false;
        ASSERT_TRUE(ScheduleJob(results.sceneCullingDependency, &WaitForRelease, &released));
        results.visibleLists[kVisibleListDynamic].count = 0;
        ScheduleSceneCulling(results);
        ScheduleVisibleListSplit(results);
        ScheduleLightCulling(camera, results);
        EXPECT_TRUE(s_Gathered);
        EXPECT_EQ(s_SplitDoneAtGather, providers) << "providers " << providers;
        CullingResultsWaitForJobs(results);
        s_CullingBlocker = nullptr;
    }
    results.Clear();
    scene.EndCulling();
    SetLightCullingOps(saved);
    if (ownJobSystem)
        ShutdownJobSystem();
}

// A renderer in a level-of-detail group is visible only while the camera selects one of its levels.
TEST_F(RenderTest, CullingKeepsOnlyTheSelectedLODLevel)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -5));
    MeshRenderer& fine = MakeRenderer("Fine", Vector3f(0, 0, 0), 2000);
    MeshRenderer& coarse = MakeRenderer("Coarse", Vector3f(0, 0, 0), 2000);
    MeshRenderer& plain = MakeRenderer("Plain", Vector3f(0, 0, 0), 2000);
    LODGroupData group;
    group.levels.resize(2);
    group.levels[0].screenRelativeHeight = 0.6f;
    group.levels[0].renderers.push_back(&fine);
    group.levels[1].screenRelativeHeight = 0.3f;
    group.levels[1].renderers.push_back(&coarse);
    LODGroupManager& manager = GetLODGroupManager();
    manager.UpdateGroup(manager.AddGroup(group), group, Vector3f::zero, 2.0f);
    for (MeshRenderer* r : {&fine, &coarse})
    {
        r->SetLODGroup(&group);
        r->SetEnabled(false);
        r->SetEnabled(true);
    }
    Renderer::UpdateSceneTransforms();
    // At 5 units a 2-unit group fills less than 0.6 of the view but more than 0.3: the coarse level.
    CullingResults results;
    CameraCullForFrame(camera, results);
    std::vector<BaseRenderer*> seen;
    ForEachVisibleSceneNode(results, [&](int32_t handle) { seen.push_back(scene.GetNode(handle).renderer); });
    std::vector<BaseRenderer*> expected = {&coarse, &plain};
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    results.Clear();
    scene.EndCulling();
    for (MeshRenderer* r : {&fine, &coarse})
        r->SetLODGroup(nullptr);
    manager.RemoveGroup(group);
    manager.RemoveCamera(camera.GetInstanceID());
}

// Shadows-only renderers never reach a camera; a layer's far distance (planar along the view, or spherical
// around the camera) drops what lies wholly beyond it, and a distance of 0 keeps the layer at any range.
TEST_F(RenderTest, CullingDropsShadowsOnlyNodesAndNodesBeyondTheirLayersDistance)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MeshRenderer& near = MakeRenderer("Near", Vector3f(0, 0, 0), 2000);
    MeshRenderer& shadowsOnly = MakeRenderer("ShadowsOnly", Vector3f(0, 0, 0), 2000);
    // 30 along the view, 36 from the camera.
    MeshRenderer& far = MakeRenderer("Far", Vector3f(20, 0, 20), 2000, 5);
    shadowsOnly.GetRendererFlagsForWrite().castShadows = 3;
    shadowsOnly.RefreshSceneNode();
    Renderer::UpdateSceneTransforms();
    CullingResults results;
    CameraCullForFrame(camera, results);
    auto visible = [&] {
        std::vector<BaseRenderer*> seen;
        ForEachVisibleSceneNode(results, [&](int32_t handle) { seen.push_back(scene.GetNode(handle).renderer); });
        return seen;
    };
    EXPECT_EQ(visible(), (std::vector<BaseRenderer*>{&near, &far}));
    struct Case
    {
        bool spherical;
        float distance;
        bool farKept;
    };
    const Case cases[] = {{false, 29.5f, false}, {false, 30.5f, true}, {false, 33.0f, true}, {true, 33.0f, false}, {true, 36.5f, true},
        {true, 0.0f, true}, {false, 0.0f, true}};
    for (const Case& c : cases)
    {
        results.parameters.layerCullSpherical = c.spherical;
        results.parameters.layerFarDistances[5] = c.distance;
        ScheduleSceneCulling(results);
        SyncFence(results.sceneCullingFence);
        const std::vector<BaseRenderer*> expected = c.farKept ? std::vector<BaseRenderer*>{&near, &far} : std::vector<BaseRenderer*>{&near};
        EXPECT_EQ(visible(), expected) << c.spherical << " " << c.distance;
    }
    results.Clear();
    scene.EndCulling();
}

// A queue whose page allocator is exhausted prepares no node and logs the allocator's one error.
TEST_F(RenderTest, ACameraWhosePagesRunOutDrawsNothingHalfPrepared)
{
    MeshRenderer& a = MakeRenderer("A", Vector3f(0, 0, 0), 2000);
    MeshRenderer& b = MakeRenderer("B", Vector3f(0, 0, 1), 2000);
    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(a, 0));
    EXPECT_EQ(queue.GetNode(0).materials[0].materialID, 2000);
    queue.GetPageAllocator().pageCount.store(PageAllocator::kMaxPages);
    // The first page still has room: a capped allocator only bites on the next page.
    queue.Clear();
    queue.GetPageAllocator().pageCount.store(PageAllocator::kMaxPages);
    LogCapture log;
    EXPECT_FALSE(queue.Add(a, 0));
    EXPECT_FALSE(queue.Add(b, 0));
    EXPECT_TRUE(queue.HasStopped());
    EXPECT_EQ(queue.GetNodeCount(), 0u);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message.rfind("RenderNodeQueue Page Allocator out of memory.", 0), 0u);
    queue.Clear();
    EXPECT_TRUE(queue.Add(b, 0)) << "a cleared queue starts again";
}

// Effects run in their components' order, whatever order they registered in; re-adding one moves
// nothing, removing takes it from both lists.
TEST_F(RenderTest, ImageEffectsKeepComponentOrder)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    GameObject& go = camera.GetGameObject();
    Component* first = go.QueryComponent<Transform>();
    Component* second = AddComponentWithDependencies(go, TypeOf(MessageListener), nullptr, nullptr);
    ASSERT_LT(go.GetComponentIndex(first), go.GetComponentIndex(second));
    ImageFilterCallback effect = [](Component*, RenderTexture*, RenderTexture*) {};
    ImageFilterCallback other = [](Component*, RenderTexture*, RenderTexture*) {};
    ImageFilters filters;
    ImageFiltersAdd(filters, {second, effect, false, false});
    ImageFiltersAdd(filters, {first, effect, false, false});
    ImageFiltersAdd(filters, {first, other, false, false});
    ImageFiltersAdd(filters, {second, effect, false, false});
    ASSERT_EQ(filters.final.size(), 3u);
    EXPECT_EQ(filters.final[0].target, first);
    EXPECT_EQ(filters.final[0].callback, effect);
    EXPECT_EQ(filters.final[1].callback, other) << "equal indices keep their order of addition";
    EXPECT_EQ(filters.final[2].target, second);
    ImageFiltersAdd(filters, {first, effect, false, true});
    EXPECT_EQ(filters.final.size(), 2u) << "an effect lives in one list";
    EXPECT_EQ(filters.opaque.size(), 1u);
    ImageFiltersRemove(filters, first, effect);
    ImageFiltersRemove(filters, second, effect);
    EXPECT_TRUE(filters.opaque.empty());
    ASSERT_EQ(filters.final.size(), 1u);
    EXPECT_EQ(filters.final[0].callback, other);
}

TEST(CameraStacks, TheTargetTypeFollowsTheStacksNeeds)
{
    const Rectf full(0, 0, 1, 1);
    CameraStackOptions plain;
    plain.firstStack = true;
    CameraStackOptions effects = plain;
    effects.forceIntoTexture = true;
    CameraStackOptions deferred = plain;
    deferred.deferred = true;
    const struct
    {
        CameraStackOptions options;
        int32_t colorBuffers;
        bool stereo;
        Rectf viewport;
        uint32_t expected;
    } cases[] = {
        {plain, 0, false, full, kCameraTargetBackBuffer},
        {effects, 0, false, full, kCameraTargetIntermediate},
        {deferred, 0, false, full, kCameraTargetIntermediate},
        {plain, 1, false, full, kCameraTargetDirect},
        {plain, 0, true, Rectf(0, 0, 1, 0.9999995f), kCameraTargetStereoDevice},
        {plain, 0, true, Rectf(0, 0, 1, 0.999f), kCameraTargetStereoIntermediate},
        {effects, 0, true, full, kCameraTargetStereoIntermediate},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseCameraTargetType(c.options, nullptr, c.stereo, c.viewport, c.colorBuffers), c.expected)
            << c.options.forceIntoTexture << c.options.deferred << " buffers " << c.colorBuffers << " stereo " << c.stereo;
}

// A camera with image effects draws into an intermediate texture; the chain hands it on through a
// temporary to the back buffer, and no texture stays taken from the pool.
TEST_F(RenderTest, ACameraWithImageEffectsRendersThroughAnIntermediateTexture)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    GameObject& go = camera.GetGameObject();
    Component* a = go.QueryComponent<Transform>();
    Component* b = AddComponentWithDependencies(go, TypeOf(MessageListener), nullptr, nullptr);
    // Effects need render textures of any size.
    const int32_t npot = GetGraphicsCaps().npotSupport;
    GetGraphicsCaps().npotSupport = 2;
    static std::vector<std::string> seen;
    seen.clear();
    auto name = [](RenderTexture* t) { return t ? std::string(t->GetName()) : std::string("back buffer"); };
    static std::string (*nameOf)(RenderTexture*) = nullptr;
    nameOf = +name;
    // The intermediate takes the camera's intermediate format: ten-bit where the device has it.
    static std::vector<int32_t> formats;
    formats.clear();
    uint8_t& tenBit = GetGraphicsCaps().renderTextureFormatSupport[kRTFormatARGB2101010];
    const uint8_t hadTenBit = tenBit;
    tenBit = 1;
    ImageFilterCallback effect = [](Component*, RenderTexture* source, RenderTexture* destination) {
        seen.push_back(nameOf(source) + " > " + nameOf(destination));
        formats.push_back(source->GetColorFormat());
    };
    ImageFiltersAdd(camera.GetImageFilters(), {b, effect, false, false});
    ImageFiltersAdd(camera.GetImageFilters(), {a, effect, false, true});
    {
        // The opaque effect's output goes back into the intermediate through the copy blit, which this
        // test's shaderless world cannot make.
        LogCapture log;
        RenderFrame();
        EXPECT_TRUE(log.Has("Unable to blit. Shader is not yet initialized!"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"CameraStack Intermediate > ImageEffects Temp", "CameraStack Intermediate > back buffer"}));
    EXPECT_EQ(formats, (std::vector<int32_t>{kRTFormatARGB2101010, kRTFormatARGB2101010}));
    tenBit = hadTenBit;
    EXPECT_EQ(Calls({"Clear", "DrawBuffers"}), (std::vector<std::string>{"Clear", "DrawBuffers"}));
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);

    // Without effects the camera draws straight into the back buffer again.
    ImageFiltersRemove(camera.GetImageFilters(), a, effect);
    ImageFiltersRemove(camera.GetImageFilters(), b, effect);
    seen.clear();
    RenderFrame();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(device.GetLog().find("SetRenderTargets"), device.GetLog().rfind("SetRenderTargets")) << device.GetLog();
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().npotSupport = npot;
}

// The final effects' result becomes the camera's target: the command buffers after them draw into the
// back buffer or the camera's texture, not into the intermediate the stack gives back. A camera drawing
// straight into its texture runs its effects there too.
Camera* s_EffectsCamera = nullptr;
std::vector<std::string> s_AfterEffects;
void NoteTargetAfterEffects(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event != 19)
        return;
    auto name = [](RenderTexture* t) { return t ? std::string(t->GetName()) : std::string("back buffer"); };
    s_AfterEffects.push_back(name(CameraGetCommandBufferTarget(*s_EffectsCamera, 2)) + " / " + name(RenderTextureGetActive(0)));
}
void NoteNothing(CommandBufferEventLists&) {}
void KeepLists(CommandBufferEventLists*) {}
const CommandBufferEventOps kNoteTargetAfterEffects = {&NoteTargetAfterEffects, &NoteNothing, &KeepLists, nullptr, nullptr};

TEST_F(RenderTest, TheFinalEffectsResultBecomesTheCamerasTarget)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteTargetAfterEffects);
    const int32_t npot = GetGraphicsCaps().npotSupport;
    GetGraphicsCaps().npotSupport = 2;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    s_EffectsCamera = &camera;
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    Component* b = AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    static std::vector<std::string> ran;
    ran.clear();
    ImageFilterCallback effect = [](Component*, RenderTexture*, RenderTexture* destination) {
        ran.push_back(destination ? destination->GetName() : "back buffer");
    };
    ImageFiltersAdd(camera.GetImageFilters(), {b, effect, false, false});
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(16);
    texture->SetHeight(16);
    texture->SetName("Own");
    for (RenderTexture* own : {static_cast<RenderTexture*>(nullptr), texture})
    {
        SCOPED_TRACE(own ? "texture" : "back buffer");
        if (own)
            camera.SetTargetTexture(own);
        s_AfterEffects.clear();
        ran.clear();
        {
            LogCapture log;
            RenderFrame();
            if (own)
                GetRenderManager().RenderOffscreenCameras();
        }
        const std::string where = own ? "Own" : "back buffer";
        EXPECT_EQ(ran, (std::vector<std::string>{own ? "ImageEffects Temp" : where}));
        EXPECT_EQ(s_AfterEffects, (std::vector<std::string>{where + " / " + where}));
    }
    camera.SetTargetTexture(nullptr);
    ImageFiltersRemove(camera.GetImageFilters(), b, effect);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyObjectAndFree(texture);
    GetGraphicsCaps().npotSupport = npot;
}

// A frame camera that its post-render script disables runs neither its final effects nor their events,
// while a scripted render of a disabled camera runs both; the disabled camera's picture is still copied
// from the intermediate to the back buffer.
TEST_F(RenderTest, ACameraDisabledAfterItsPostRenderRunsNoFinalEffects)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteTargetAfterEffects);
    const int32_t npot = GetGraphicsCaps().npotSupport;
    GetGraphicsCaps().npotSupport = 2;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    s_EffectsCamera = &camera;
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    Component* b = AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    static int32_t ran = 0;
    ran = 0;
    ImageFilterCallback effect = [](Component*, RenderTexture*, RenderTexture*) { ++ran; };
    ImageFiltersAdd(camera.GetImageFilters(), {b, effect, false, false});
    MessageListener::onHeard = [](Component* receiver, int32_t messageID) {
        if (messageID == kPostRender.messageID)
            receiver->GetGameObject().QueryComponent<Camera>()->SetEnabled(false);
    };
    s_AfterEffects.clear();
    {
        LogCapture log;
        RenderFrame();
        EXPECT_TRUE(log.Has("Unable to blit. Shader is not yet initialized!")) << "the intermediate is still copied to the back buffer";
    }
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(s_AfterEffects.empty());
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);

    // A scripted render draws the disabled camera whole.
    MessageListener::onHeard = nullptr;
    {
        LogCapture log;
        CameraStandaloneRender(camera);
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(s_AfterEffects.size(), 1u);
    ImageFiltersRemove(camera.GetImageFilters(), b, effect);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().npotSupport = npot;
}

// The depth texture is drawn with the HDR encoding of the camera's own target, the scene with that of
// the target its stack gives it: an HDR camera into an eight-bit texture draws its depth texture encoded
// and its scene into a floating-point intermediate.
std::vector<std::string> s_HDRAtEvents;
void NoteHDRAtEvent(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext& context, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == 0 || event == 12)
        s_HDRAtEvents.push_back(std::to_string(event) + (context.keywords.IsEnabled(22) ? " hdr" : " ldr") +
                                (s_EffectsCamera->m_UsingHDR ? " hdr" : " ldr"));
}
const CommandBufferEventOps kNoteHDRAtEvents = {&NoteHDRAtEvent, &NoteNothing, &KeepLists, nullptr, nullptr};

TEST_F(RenderTest, TheDepthTextureTakesTheOwnTargetsHDREncodingAndTheSceneTheStacks)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.renderTextureFormatSupport[kRTFormatRGBA16SFloat] = 1;
    caps.hasDepthTextures = 1;
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useHDR = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteHDRAtEvents);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    s_EffectsCamera = &camera;
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    camera.SetAllowHDR(true);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    RenderTexture* own = ObjectProduce<RenderTexture>();
    own->SetWidth(16);
    own->SetHeight(16);
    camera.SetTargetTexture(own);
    s_HDRAtEvents.clear();
    {
        LogCapture log; // no blit shaders in this world
        CameraStandaloneRender(camera, nullptr, 0);
    }
    EXPECT_EQ(s_HDRAtEvents, (std::vector<std::string>{"0 ldr ldr", "12 hdr hdr"}));
    camera.SetTargetTexture(nullptr);
    camera.SetDepthTextureMode(0);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    GetDefaultPassContext().keywords.Disable(22);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(own);
    caps = savedCaps;
}

// What an opaque image effect leaves in the camera's values is set again before the transparent objects
// draw.
int32_t s_CameraPosition = -1;
std::vector<float> s_SeenCameraX;
bool NoteCameraX(int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& sheet)
{
    s_SeenCameraX.push_back(device.GetBuiltinVector(s_CameraPosition).x);
    return SetPass(materialID, pass, device, sheet);
}
const RenderMaterialOps kNotingMaterials = {&QueueOf, &FindPasses, &NoteCameraX, nullptr};

TEST_F(RenderTest, TheCamerasValuesAreSetAgainAfterTheOpaqueImageEffects)
{
    ASSERT_TRUE(FindBuiltinVector("_WorldSpaceCameraPos", &s_CameraPosition));
    SetRenderMaterialOps(&kNotingMaterials);
    Camera& camera = MakeCamera(Vector3f(3, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    MakeRenderer("Glass", Vector3f(0, 0, -1), 3000);
    Component* b = AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    const int32_t npot = GetGraphicsCaps().npotSupport;
    GetGraphicsCaps().npotSupport = 2;
    ImageFilterCallback effect = [](Component*, RenderTexture*, RenderTexture*) {
        GetGfxDevice().SetBuiltinVector(s_CameraPosition, Vector4fPacked{99, 99, 99, 0});
    };
    ImageFiltersAdd(camera.GetImageFilters(), {b, effect, false, true});
    s_SeenCameraX.clear();
    {
        LogCapture log;
        RenderFrame();
    }
    EXPECT_EQ(s_SeenCameraX, (std::vector<float>{3.0f, 3.0f}));
    ImageFiltersRemove(camera.GetImageFilters(), b, effect);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().npotSupport = npot;
}

// A camera given colour and depth buffers of its own draws straight into them; such cameras stack only
// with cameras drawing into the same buffers.
RenderSurfaceHandle s_DrawnInto = nullptr;
bool NoteSurface(int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& sheet)
{
    s_DrawnInto = device.GetActiveRenderColorSurface(0);
    return SetPass(materialID, pass, device, sheet);
}
const RenderMaterialOps kSurfaceMaterials = {&QueueOf, &FindPasses, &NoteSurface, nullptr};

TEST_F(RenderTest, ACameraWithExplicitBuffersDrawsIntoThem)
{
    SetRenderMaterialOps(&kSurfaceMaterials);
    RenderTexture* colour = ObjectProduce<RenderTexture>();
    RenderTexture* depth = ObjectProduce<RenderTexture>();
    for (RenderTexture* t : {colour, depth})
    {
        t->SetWidth(64);
        t->SetHeight(32);
        ASSERT_TRUE(t->Create());
    }
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    RenderSurfaceHandle colors[1] = {colour->GetColorSurface()};
    RenderTexture* owners[1] = {colour};
    camera.SetTargetBuffers(nullptr, 1, colors, depth->GetDepthSurface(), owners);
    const CameraTargetDescription d = CameraGetTargetDescription(camera);
    EXPECT_EQ(d.nonBackBufferColorBuffers, 1);
    Camera& other = MakeCamera(Vector3f(0, 0, -10));
    other.SetEnabled(false);
    EXPECT_FALSE(d == CameraGetTargetDescription(other)) << "buffers of its own make another stack";
    s_DrawnInto = nullptr;
    Renderer::UpdateSceneTransforms();
    GetRenderManager().RenderOffscreenCameras();
    GetRenderManager().RenderCameras(0);
    ASSERT_NE(colors[0], nullptr);
    EXPECT_EQ(s_DrawnInto, colors[0]);
    RenderSurfaceHandle none[1] = {nullptr};
    camera.SetTargetBuffers(nullptr, 1, none, nullptr, nullptr);
    DestroyObjectAndFree(colour);
    DestroyObjectAndFree(depth);
}

// While a camera draws into buffers a script gave it, the texture owning its first colour buffer is its
// current target: a command buffer drawing to the camera's target draws there, not into the back buffer.
// The render leaves the camera's own target (none) current again.
Camera* s_BuffersCamera = nullptr;
std::vector<std::string> s_CameraTargets;
void NoteCameraTarget(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event != kCameraEventBeforeForwardOpaque && event != kCameraEventBeforeForwardAlpha && event != 19)
        return;
    RenderTexture* target = CameraGetCommandBufferTarget(*s_BuffersCamera, 2);
    s_CameraTargets.push_back(std::to_string(event) + " " + (target ? std::string(target->GetName()) : std::string("back buffer")));
}
const CommandBufferEventOps kNoteCameraTarget = {&NoteCameraTarget, &NoteNothing, &KeepLists, nullptr, nullptr};

TEST_F(RenderTest, ACameraDrawingIntoExplicitBuffersHasTheirOwnerAsItsTarget)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteCameraTarget);
    RenderTexture* colour = ObjectProduce<RenderTexture>();
    RenderTexture* depth = ObjectProduce<RenderTexture>();
    colour->SetName("Colour Owner");
    for (RenderTexture* t : {colour, depth})
    {
        t->SetWidth(64);
        t->SetHeight(32);
        ASSERT_TRUE(t->Create());
    }
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    s_BuffersCamera = &camera;
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    RenderSurfaceHandle colors[1] = {colour->GetColorSurface()};
    RenderTexture* owners[1] = {colour};
    camera.SetTargetBuffers(nullptr, 1, colors, depth->GetDepthSurface(), owners);
    s_CameraTargets.clear();
    RenderFrame();
    const std::string opaque = std::to_string(kCameraEventBeforeForwardOpaque), alpha = std::to_string(kCameraEventBeforeForwardAlpha);
    EXPECT_EQ(s_CameraTargets, (std::vector<std::string>{opaque + " Colour Owner", alpha + " Colour Owner", "19 Colour Owner"}));
    EXPECT_EQ(static_cast<RenderTexture*>(camera.m_CurrentTargetTexture), nullptr);
    RenderSurfaceHandle none[1] = {nullptr};
    camera.SetTargetBuffers(nullptr, 1, none, nullptr, nullptr);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    GetTemporaryRenderTexturePool().ReleaseAll();
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    DestroyObjectAndFree(colour);
    DestroyObjectAndFree(depth);
}

// A command buffer's built-in target ids name the camera's own textures, and while the camera's stack
// renders, the active texture (1) and the textures the stack made this frame.
TEST_F(RenderTest, CommandBufferBuiltinTargetsResolveToTheCameraAndItsStack)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    RenderTexture* active = ObjectProduce<RenderTexture>();
    active->SetWidth(8);
    active->SetHeight(8);
    ASSERT_TRUE(active->Create());
    RenderTexture* current = ObjectProduce<RenderTexture>();
    RenderTexture* depth = ObjectProduce<RenderTexture>();
    RenderTexture* depthNormals = ObjectProduce<RenderTexture>();
    camera.m_CurrentTargetTexture = current;
    camera.m_DepthTexture = depth;
    camera.m_DepthNormalsTexture = depthNormals;
    RenderTextureSetActive(active, 0, -1, 0, 0);
    CameraStackState stack;
    stack.SetCurrentCamera(&camera);
    RenderTexture* made = stack.GetTemporaryBuiltinRenderTexture(10, 8, 8, 0, 0, 0, 0, 1);
    ASSERT_NE(made, nullptr);
    for (const bool inStack : {false, true})
    {
        SCOPED_TRACE(inStack ? "stack current" : "no stack");
        SetCurrentCameraStackState(inStack ? &stack : nullptr);
        const struct
        {
            int32_t id;
            RenderTexture* expected;
        } cases[] = {
            {1, inStack ? active : nullptr},
            {2, current},
            {3, depth},
            {4, depthNormals},
            {10, inStack ? made : nullptr},
            {11, nullptr},
        };
        for (const auto& c : cases)
            EXPECT_EQ(CameraGetCommandBufferTarget(camera, c.id), c.expected) << "id " << c.id;
    }
    // Without depth textures of its own the depth ids name none, not the stack's textures of those ids (a
    // deferred stack's depth-normals among them).
    camera.m_DepthTexture = PPtr<RenderTexture>();
    camera.m_DepthNormalsTexture = PPtr<RenderTexture>();
    SetCurrentCameraStackState(&stack);
    for (const int32_t id : {3, 4})
    {
        ASSERT_NE(stack.GetTemporaryBuiltinRenderTexture(id, 8, 8, 0, 0, 0, 0, 1), nullptr) << "id " << id;
        EXPECT_EQ(CameraGetCommandBufferTarget(camera, id), nullptr) << "id " << id;
    }
    SetCurrentCameraStackState(nullptr);
    stack.ReleaseTemporaries();
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    camera.m_CurrentTargetTexture = PPtr<RenderTexture>();
    for (RenderTexture* t : {active, current, depth, depthNormals})
        DestroyObjectAndFree(t);
}

// A scripted pipeline's camera set-up binds where the camera draws through the render-target switch: the
// back buffer upright after a texture drawn upside down (its shadow maps), buffers a script gave it with
// their owner current.
TEST_F(RenderTest, APipelineCameraSetUpBindsItsOwnTargetsUpright)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.usesGLTextureOrigin = 0;
    RenderTexture* flipped = ObjectProduce<RenderTexture>();
    RenderTexture* colour = ObjectProduce<RenderTexture>();
    for (RenderTexture* t : {flipped, colour})
    {
        t->SetWidth(16);
        t->SetHeight(16);
        ASSERT_TRUE(t->Create());
    }
    ASSERT_TRUE(flipped->IsFlipped());
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    for (const bool buffers : {false, true})
    {
        SCOPED_TRACE(buffers ? "explicit buffers" : "back buffer");
        RenderSurfaceHandle colors[1] = {buffers ? colour->GetColorSurface() : nullptr};
        RenderTexture* owners[1] = {buffers ? colour : nullptr};
        camera.SetTargetBuffers(nullptr, 1, colors, nullptr, owners);
        RenderTextureSetActive(flipped, 0, -1, 0, 0);
        ASSERT_TRUE(device.GetInvertProjection());
        CameraPipelineSetupProperties(camera);
        EXPECT_EQ(device.GetInvertProjection(), buffers) << "the back buffer is drawn upright, a texture as textures are";
        EXPECT_EQ(device.GetActiveRenderColorSurface(0), buffers ? colour->GetColorSurface() : device.GetBackBufferColorSurface());
        EXPECT_EQ(static_cast<RenderTexture*>(camera.m_CurrentTargetTexture), buffers ? colour : nullptr);
    }
    RenderSurfaceHandle none[1] = {nullptr};
    camera.SetTargetBuffers(nullptr, 1, none, nullptr, nullptr);
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    DestroyObjectAndFree(flipped);
    DestroyObjectAndFree(colour);
    caps = savedCaps;
}

// A display's pixel set-up covers the screen: its corners map to the clip corners and the view is the
// identity; a pixel rectangle becomes the viewport with its edges rounded.
TEST_F(RenderTest, ADisplaysPixelMatrixAndViewportCoverTheScreen)
{
    Matrix4x4f moved = Matrix4x4f::identity;
    moved.Get(0, 3) = 5.0f;
    device.SetViewMatrix(moved);
    SetViewportAndPixelMatrixForDisplay(0);
    const RectInt viewport = device.GetViewport();
    EXPECT_EQ(viewport.x, 0);
    EXPECT_EQ(viewport.width, 64);
    EXPECT_EQ(viewport.height, 32);
    const Vector4f corner = device.GetProjectionMatrix().MultiplyVector4(Vector4f(64, 32, 0, 1));
    EXPECT_NEAR(corner.x / corner.w, 1.0f, 1e-5f);
    EXPECT_NEAR(corner.y / corner.w, 1.0f, 1e-5f);
    EXPECT_EQ(device.GetViewMatrix().Get(0, 3), 0.0f);
    SetViewportFromRect(Rectf(0.4f, 0.6f, 10.2f, 5.5f));
    EXPECT_EQ(device.GetViewport().y, 1);
    EXPECT_EQ(device.GetViewport().width, 11);
    EXPECT_EQ(device.GetViewport().height, 5);
}

// The matrix scopes put back what a pass changed. The full scope brings the world back too, which
// setting the view resets, so only restoring it last keeps it; the view-projection scope leaves the
// world to its pass. The stereo scope switches single-pass off only when it was on, and back to the mode
// it found.
TEST_F(RenderTest, DeviceScopesPutBackTheMatricesAndTheStereoModeAPassChanged)
{
    const auto same = [](const Matrix4x4f& a, const Matrix4x4f& b) {
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 4; ++c)
                if (std::fabs(a.Get(r, c) - b.Get(r, c)) > 1e-6f)
                    return false;
        return true;
    };
    Matrix4x4f world = Matrix4x4f::identity, view = Matrix4x4f::identity, projection;
    world.Get(0, 3) = 3.0f;
    view.Get(1, 3) = -2.0f;
    Matrix4x4SetOrtho(projection, -4.0f, 4.0f, -2.0f, 2.0f, 0.5f, 50.0f);
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(view);
    device.SetWorldMatrix(world);
    {
        DeviceMatrixState saved(device);
        LoadOrthoMatrix(device, -1.0f, 100.0f);
        device.SetWorldMatrix(Matrix4x4f::identity);
        const Vector4f low = device.GetProjectionMatrix().MultiplyVector4(Vector4f(0, 0, 0, 1));
        const Vector4f high = device.GetProjectionMatrix().MultiplyVector4(Vector4f(1, 1, 0, 1));
        EXPECT_NEAR(low.x, -1.0f, 1e-6f);
        EXPECT_NEAR(low.y, -1.0f, 1e-6f);
        EXPECT_NEAR(high.x, 1.0f, 1e-6f);
        EXPECT_NEAR(high.y, 1.0f, 1e-6f);
        EXPECT_TRUE(same(device.GetViewMatrix(), Matrix4x4f::identity));
    }
    EXPECT_TRUE(same(device.GetProjectionMatrix(), projection));
    EXPECT_TRUE(same(device.GetViewMatrix(), view));
    EXPECT_TRUE(same(device.GetWorldMatrix(), world)) << "the world came back before the view that resets it";
    {
        DeviceViewProjectionState saved(device);
        LoadPixelMatrix(Rectf(8, 4, 16, 8), device, false);
        EXPECT_TRUE(same(device.GetViewMatrix(), view)) << "the view stays unless asked";
        const Vector4f corner = device.GetProjectionMatrix().MultiplyVector4(Vector4f(24, 12, 0, 1));
        EXPECT_NEAR(corner.x, 1.0f, 1e-5f);
        EXPECT_NEAR(corner.y, 1.0f, 1e-5f);
        LoadPixelMatrix(Rectf(8, 4, 16, 8), device, true);
        EXPECT_TRUE(same(device.GetViewMatrix(), Matrix4x4f::identity));
    }
    EXPECT_TRUE(same(device.GetProjectionMatrix(), projection));
    EXPECT_TRUE(same(device.GetViewMatrix(), view));

    LoadOrthoMatrixStereo(device, -1.0f, 100.0f);
    Matrix4x4f ortho;
    Matrix4x4SetOrtho(ortho, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
    for (int32_t eye : {kStereoscopicEyeLeft, kStereoscopicEyeRight})
    {
        EXPECT_TRUE(same(device.GetStereoMatrixRef(eye, kStereoMatrixProjection), ortho)) << "eye " << eye;
        EXPECT_TRUE(same(device.GetStereoMatrixRef(eye, kStereoMatrixView), Matrix4x4f::identity)) << "eye " << eye;
    }

    for (int32_t mode : {0, 1, 2})
    {
        device.SetSinglePassStereo(mode);
        device.ClearLog();
        {
            SuspendStereoRenderingScope suspended(device);
            EXPECT_EQ(device.GetSinglePassStereo(), 0) << "mode " << mode;
        }
        EXPECT_EQ(device.GetSinglePassStereo(), mode);
        EXPECT_EQ(Calls({"SetSinglePassStereo"}).size(), mode != 0 ? 2u : 0u) << "mode " << mode;
        device.SetSinglePassStereo(0);
    }
}

TEST(GUITextures, RectanglesSnapBothEdgesToWholePixels)
{
    const struct
    {
        Rectf in, out;
    } cases[] = {
        {Rectf(10.4f, 10.6f, 20.2f, 5.4f), Rectf(10, 11, 21, 5)},
        {Rectf(-0.5f, 0.5f, 1.0f, 1.0f), Rectf(0, 1, 1, 1)},
        {Rectf(3, 4, -2, 0), Rectf(3, 4, -2, 0)},
    };
    for (const auto& c : cases)
    {
        const Rectf r = SnapGUIRect(c.in);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.width, c.out.width) << c.in.x << " " << c.in.width;
        EXPECT_EQ(r.height, c.out.height) << c.in.y << " " << c.in.height;
    }
}

// An odd-sized texture that the device holds at a power-of-two size samples only its image's part (in
// its mip limit's steps); padded data, sizes the device takes as they are and power-of-two sizes sample whole.
TEST(GUITextures, OddSizedTexturesHeldLargerSampleOnlyTheirImage)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t npot = caps.npotSupport;
    const struct
    {
        int32_t npotSupport, width, height, mips, usage, mipLimit;
        Vector4f st;
    } cases[] = {
        {0, 100, 60, 1, 0, 0, Vector4f(100.0f / 128, 60.0f / 64, 0, 0)},
        {0, 100, 60, 2, 0, 1, Vector4f(50.0f / 64, 30.0f / 32, 0, 0)},
        {0, 100, 60, 1, 6, 0, Vector4f(1, 1, 0, 0)},
        {2, 100, 60, 1, 0, 0, Vector4f(1, 1, 0, 0)},
        {0, 64, 32, 1, 0, 0, Vector4f(1, 1, 0, 0)},
    };
    for (const auto& c : cases)
    {
        caps.npotSupport = c.npotSupport;
        SetMasterTextureLimit(c.mipLimit, false);
        Texture2D* texture = ObjectProduce<Texture2D>();
        ASSERT_TRUE(texture->InitTexture(c.width, c.height, kTexFormatRGBA32, 0, 1, c.mips));
        texture->SetLightmapFormat(c.usage);
        const Vector4f st = GUITextureScaleOffset(*texture);
        EXPECT_EQ(st, c.st) << c.npotSupport << " " << c.mips << " " << c.usage << " " << c.mipLimit;
        DestroyObjectAndFree(texture);
    }
    SetMasterTextureLimit(0, false);
    caps.npotSupport = npot;
}

// A GUI draw hands its passes the texture with its own companions, the unsnapped rectangle (no negative
// size) and the corner radius clamped to half the smaller side, which also bounds the border widths.
TEST(GUITextures, DrawValuesCarryTheTextureCompanionsAndClampTheRoundedCorners)
{
    auto name = [](const char* text) {
        ShaderPropertyName n = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(n, text);
        return n;
    };
    auto vector = [&](const ShaderPropertySheet& sheet, const char* text) {
        const int32_t index = sheet.Find(name(text), kShaderPropVector);
        EXPECT_GE(index, 0) << text;
        return index >= 0 ? sheet.GetVector(index) : Vector4f(-9, -9, -9, -9);
    };
    Texture2D* texture = ObjectProduce<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(8, 4, kTexFormatRGBA32, 0, 1, 1));
    texture->SetLightmapFormat(1);
    const struct
    {
        Rectf rect;
        float radius;
        Vector4f widths, expectRect, expectWidths;
        float expectRadius;
    } cases[] = {
        {Rectf(1, 2, 10, 6), 0, Vector4f(0, 0, 0, 0), Vector4f(1, 2, 10, 6), Vector4f(10, 6, 10, 6), 0},
        {Rectf(1, 2, 10, 6), 5, Vector4f(9, 9, 1, 2), Vector4f(1, 2, 10, 6), Vector4f(7, 3, 1, 2), 3},
        {Rectf(1, 2, -4, 6), 2, Vector4f(1, 1, 1, 1), Vector4f(1, 2, 0, 6), Vector4f(0, 1, 0, 1), 0},
    };
    for (const auto& c : cases)
    {
        ShaderPropertySheet sheet(kMemTempAlloc);
        SetGUITextureValues(sheet, c.rect, *texture, true, c.radius, c.widths);
        EXPECT_EQ(vector(sheet, "_Rect"), c.expectRect) << c.rect.width << " " << c.radius;
        EXPECT_EQ(vector(sheet, "_BorderWidths"), c.expectWidths) << c.rect.width << " " << c.radius;
        const int32_t radius = sheet.Find(name("_CornerRadius"), kShaderPropFloat);
        ASSERT_GE(radius, 0);
        EXPECT_EQ(sheet.GetFloat(radius), c.expectRadius);
        EXPECT_EQ(vector(sheet, "_MainTex_HDR"), GetTextureHDRDecodeValues(1, texture->GetActiveTextureColorSpace() != 0)) << "its own decoding";
        EXPECT_EQ(vector(sheet, "_MainTex_ST"), Vector4f(1, 1, 0, 0));
    }
    DestroyObjectAndFree(texture);
}

// A texture held as a resized and a padded copy draws in the GUI from the padded one, over its image's share.
TEST_F(RenderTest, GUIDrawValuesBindTheCopyAPaddedTextureBindsWith)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t npot = caps.npotSupport;
    caps.npotSupport = 0;
    Texture2D* texture = ObjectProduce<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(100, 60, kTexFormatRGBA32, 0, 1, 1));
    texture->UploadTexture();
    EXPECT_NE(texture->GetMainTextureID(), texture->GetTextureID());
    ShaderPropertySheet sheet(kMemTempAlloc);
    SetGUITextureValues(sheet, Rectf(0, 0, 10, 10), *texture, true, 0.0f, Vector4f(0, 0, 0, 0));
    ShaderPropertyName mainTex = kShaderPropertyNameUnset, st = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(mainTex, "_MainTex");
    ShaderPropertyNameInit(st, "_MainTex_ST");
    const int32_t bound = sheet.Find(mainTex, kShaderPropTexture);
    ASSERT_GE(bound, 0);
    EXPECT_EQ(sheet.GetTexture(bound).textureID, static_cast<int32_t>(texture->GetTextureID()));
    EXPECT_EQ(sheet.GetVector(sheet.Find(st, kShaderPropVector)), GUITextureScaleOffset(*texture));
    DestroyObjectAndFree(texture);
    caps.npotSupport = npot;
}

// A scripted render draws a camera the frame's walk skips (a disabled one) and puts back the current
// camera, the target and the viewport; a camera already rendering that way is not rendered again.
TEST_F(RenderTest, AScriptedRenderDrawsTheCameraAndRestoresTheState)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetEnabled(false);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    RenderFrame();
    EXPECT_TRUE(Calls({"DrawBuffers"}).empty());

    Camera* current = GetRenderManager().GetCurrentCamera();
    device.SetViewport(RectInt{1, 2, 3, 4});
    device.ClearLog();
    CameraStandaloneRender(camera);
    EXPECT_EQ(Calls({"Clear", "DrawBuffers"}), (std::vector<std::string>{"Clear", "DrawBuffers"}));
    EXPECT_EQ(GetRenderManager().GetCurrentCamera(), current);
    const RectInt viewport = device.GetViewport();
    EXPECT_EQ(viewport.x, 1);
    EXPECT_EQ(viewport.height, 4);
    EXPECT_FALSE(camera.m_IsStandaloneRendering);

    // Made inside another camera's render, it leaves that camera's shader values and depth textures.
    Camera& outer = MakeCamera(Vector3f(3, 0, -20));
    GetRenderManager().SetCurrentCamera(&outer);
    CameraSetupShaderParameters(outer);
    ShaderPropertyName depthName = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(depthName, "_CameraDepthTexture");
    GetCameraShaderProperties().SetTextureId(depthName, 77, 2, 0);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    CameraStandaloneRender(camera);
    int32_t position = -1;
    ASSERT_TRUE(FindBuiltinVector("_WorldSpaceCameraPos", &position));
    EXPECT_EQ(device.GetBuiltinVector(position).x, 3.0f);
    const ShaderPropertySheet& globals = GetCameraShaderProperties();
    const int32_t depth = globals.Find(depthName, kShaderPropTexture);
    ASSERT_GE(depth, 0);
    EXPECT_EQ(globals.GetTexture(depth).textureID, 77);
    camera.SetDepthTextureMode(0);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();

    camera.m_IsStandaloneRendering = true;
    device.ClearLog();
    CameraStandaloneRender(camera);
    EXPECT_TRUE(Calls({"Clear", "DrawBuffers"}).empty());
    camera.m_IsStandaloneRendering = false;
}

// A scripted render inside a render that had no depth textures leaves none behind: its own went back to
// the pool when it ended.
TEST_F(RenderTest, AScriptedRenderLeavesNoDepthTextureWhereThereWasNone)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    Renderer::UpdateSceneTransforms();
    GetCameraShaderProperties().Clear(true);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    CameraStandaloneRender(camera);
    ShaderPropertyName depthName = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(depthName, "_CameraDepthTexture");
    const ShaderPropertySheet& globals = GetCameraShaderProperties();
    const int32_t depth = globals.Find(depthName, kShaderPropTexture);
    ASSERT_GE(depth, 0) << "the render made one";
    EXPECT_EQ(globals.GetTexture(depth).textureID, 0);
    camera.SetDepthTextureMode(0);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// Restoring the render state gives the interrupted camera its target's HDR encoding back with its
// matrices: a scripted render made inside its render (from its image effects, say) leaves its own behind.
TEST_F(RenderTest, RestoringTheRenderStateGivesTheInterruptedCameraItsHDREncodingBack)
{
    constexpr int32_t kKeywordHDROn = 22;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    RenderTexture* hdr = ObjectProduce<RenderTexture>();
    hdr->SetWidth(8);
    hdr->SetHeight(8);
    hdr->SetColorFormat(2);
    GetRenderManager().SetCurrentCamera(&camera);
    RenderStateBackup backup;
    RenderStateBackupSave(backup);
    ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
    for (RenderTexture* current : {hdr, static_cast<RenderTexture*>(nullptr)})
    {
        camera.m_CurrentTargetTexture = current;
        current ? keywords.Disable(kKeywordHDROn) : keywords.Enable(kKeywordHDROn);
        RenderStateBackupRestore(backup);
        EXPECT_EQ(keywords.IsEnabled(kKeywordHDROn), current != nullptr);
        EXPECT_EQ(camera.m_UsingHDR, current != nullptr);
    }
    GetRenderManager().SetCurrentCamera(nullptr);
    DestroyObjectAndFree(hdr);
}

// A camera knows whether it draws HDR by the format of what it draws into, as the HDR keyword does, and
// not by its HDR setting.
TEST_F(RenderTest, ACameraDrawsHDRWhenItsTargetIsFloatingPoint)
{
    constexpr int32_t kKeywordHDROn = 22;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetAllowHDR(false);
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(8);
    texture->SetHeight(8);
    const struct
    {
        int32_t format; // -1: the back buffer
        bool hdr;
    } cases[] = {{2, true}, {0, false}, {-1, false}, {2, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        texture->Release();
        if (c.format >= 0)
            texture->SetColorFormat(c.format);
        camera.SetTargetTexture(c.format >= 0 ? texture : nullptr);
        camera.m_UsingHDR = !c.hdr;
        CameraStandaloneRender(camera);
        EXPECT_EQ(camera.m_UsingHDR, c.hdr);
        EXPECT_EQ(GetDefaultPassContext().keywords.IsEnabled(kKeywordHDROn), c.hdr);
    }
    camera.SetTargetTexture(nullptr);
    GetDefaultPassContext().keywords.Disable(kKeywordHDROn);
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyObjectAndFree(texture);
}

// Scripted and cubemap renders hold the renderer scene's changes back only while they run: afterwards a
// renderer joins at once. Inside a render that holds them itself, they leave that hold in place.
TEST_F(RenderTest, ScriptedAndCubemapRendersHoldSceneChangesOnlyWhileTheyRun)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Seen", Vector3f(0, 0, 0), 2000);
    RenderTexture* cube = ObjectProduce<RenderTexture>();
    cube->SetWidth(16);
    cube->SetHeight(16);
    cube->SetDimension(4);
    RendererScene& scene = GetRendererScene();
    const std::function<void()> renders[] = {
        [&] { CameraStandaloneRender(camera); },
        [&] {
            LogCapture log; // no blit shaders in this world
            CameraRenderToCubemap(camera, *cube, 0x3f, nullptr, nullptr, 1);
        },
    };
    for (const bool held : {false, true})
        for (size_t r = 0; r < std::size(renders); ++r)
        {
            if (held)
                scene.BeginCulling();
            renders[r]();
            EXPECT_EQ(scene.IsCulling(), held) << "render " << r;
            scene.EndCulling();
        }
    DestroyObjectAndFree(cube);
    GetTemporaryRenderTexturePool().ReleaseAll();
}

// Scripted and cubemap renders bring renderers up to date without starting a frame: a renderer that moved
// this frame still has last frame's matrix to move from.
TEST_F(RenderTest, ScriptedAndCubemapRendersKeepThisFramesMotion)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MeshRenderer& renderer = MakeRenderer("Moving", Vector3f(0, 0, 0), 2000);
    RenderTexture* cube = ObjectProduce<RenderTexture>();
    cube->SetWidth(16);
    cube->SetHeight(16);
    cube->SetDimension(4);
    const std::function<void()> renders[] = {
        [&] { CameraStandaloneRender(camera); },
        [&] {
            LogCapture log; // no blit shaders in this world
            CameraRenderToCubemap(camera, *cube, 0x3f, nullptr, nullptr, 1);
        },
    };
    float x = 0.0f;
    for (size_t r = 0; r < std::size(renders); ++r)
    {
        Renderer::UpdateSceneTransforms();
        x += 1.0f;
        TransformSetLocalPosition(*renderer.GetGameObject().QueryComponent<Transform>(), Vector3f(x, 0, 0));
        Renderer::UpdateSceneTransforms();
        renders[r]();
        EXPECT_EQ(renderer.m_PreviousWorldMatrix.GetPosition().x, x - 1.0f) << "render " << r;
        EXPECT_EQ(renderer.m_WorldMatrix.GetPosition().x, x) << "render " << r;
    }
    DestroyObjectAndFree(cube);
    GetTemporaryRenderTexturePool().ReleaseAll();
}

// Before a scripted render the canvases are placed and rebuilt and the before-render list gets the camera
// (the canvas batches go into its list there); the camera's list is empty once it has rendered.
namespace
{
std::vector<std::string> s_ScriptedRenderSteps;
CanvasBatchRendererLinks s_ScriptedRenderLinks;
} // namespace

TEST_F(RenderTest, AScriptedRenderRunsTheCanvasHooksAndTheBeforeRenderListFirst)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    const PlayerLoopHooks saved = hooks;
    s_ScriptedRenderSteps.clear();
    hooks.CanvasLayout = [] { s_ScriptedRenderSteps.push_back("layout"); };
    hooks.CanvasWillRenderSend = [] { s_ScriptedRenderSteps.push_back("will render"); };
    auto before = [](Camera& c) {
        s_ScriptedRenderSteps.push_back("camera");
        CanvasBatchRendererDesc desc = {};
        desc.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 0));
        CreateCanvasBatchIntermediateRenderer(desc, s_ScriptedRenderLinks, c.GetInstanceID());
    };
    ASSERT_TRUE(GetBeforeCameraRenderCallbacks().Register(before));
    CameraStandaloneRender(camera);
    GetBeforeCameraRenderCallbacks().Unregister(before);
    hooks = saved;
    EXPECT_EQ(s_ScriptedRenderSteps, (std::vector<std::string>{"layout", "will render", "camera"}));
    ASSERT_NE(FindCameraIntermediateRenderers(camera.GetInstanceID()), nullptr);
    EXPECT_EQ(FindCameraIntermediateRenderers(camera.GetInstanceID())->Size(), 0u);
    EXPECT_TRUE(s_ScriptedRenderLinks.IsEmpty()) << "a deleted batch renderer leaves its canvas's links";
}

// A camera asking for a depth texture first draws its opaque objects' shadow-caster passes into a pooled
// depth texture that the later passes find as "_CameraDepthTexture"; transparent objects stay out.
// The camera's depth textures live for one render: its post-render scripts see them, nothing after.
struct DepthTexturesSeen
{
    static inline RenderTexture* depth = nullptr;
    static inline RenderTexture* depthNormals = nullptr;
    static void Note(Component* receiver, int32_t messageID)
    {
        if (messageID != kPostRender.messageID)
            return;
        if (Camera* camera = receiver->GetGameObject().QueryComponent<Camera>())
        {
            depth = camera->m_DepthTexture;
            depthNormals = camera->m_DepthNormalsTexture;
        }
    }
    explicit DepthTexturesSeen(Camera& camera)
    {
        AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
        MessageListener::onHeard = &Note;
    }
    ~DepthTexturesSeen()
    {
        MessageListener::onHeard = nullptr;
        depth = depthNormals = nullptr;
    }
};

TEST_F(RenderTest, ADepthTextureCameraDrawsTheCasterPassesFirst)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Far", Vector3f(0, 0, 5), 2000);
    MakeRenderer("Near", Vector3f(0, 0, 0), 2002);
    MakeRenderer("Glass", Vector3f(0, 0, 1), 3002);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    DepthTexturesSeen seen(camera);
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2002/3", "2000/3", "2000/1", "2002/1", "3002/1"}));
    ASSERT_NE(DepthTexturesSeen::depth, nullptr);
    EXPECT_STREQ(DepthTexturesSeen::depth->GetName(), "Camera DepthTexture");
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_CameraDepthTexture");
    EXPECT_TRUE(GetCameraShaderProperties().HasProperty(name));

    // The render's end gives the texture back; the next render takes it again.
    EXPECT_EQ(camera.m_DepthTexture.Get(), nullptr);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    RenderTexture* first = DepthTexturesSeen::depth;
    RenderFrame();
    EXPECT_EQ(DepthTexturesSeen::depth, first);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// A camera's shadow maps are drawn after its depth texture (and the events around it, whose command
// buffers may set what the casters' passes read) and before its objects; the mask over that depth follows
// the maps. The depth is asked for before them.
TEST_F(RenderTest, ShadowMapsComeAfterTheDepthTextureAndBeforeTheObjects)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Near", Vector3f(0, 0, 0), 2002);
    MakeRenderer("Glass", Vector3f(0, 0, 1), 3002);
    ForwardLightingOps lighting = kLighting;
    lighting.wantsShadowDepth = [](Camera&) {
        s_Passes.push_back("depth asked");
        return true;
    };
    lighting.renderShadows = [](Camera&, const CullingResults&, const RenderObjectEntry*, size_t receivers, const ShadowMaskScope* masks) {
        s_Passes.push_back("maps for " + std::to_string(receivers));
        ASSERT_NE(masks, nullptr);
        masks->begin(masks->data);
        s_Passes.push_back("mask");
        masks->end(masks->data);
    };
    SetForwardLightingOps(&lighting);
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"depth asked", "2002/3", "maps for 1", "mask", "2002/1", "3002/1"}));
    SetForwardLightingOps(&kLighting);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// A forward camera's opaque loop draws the shadow maps once its objects' light sets are made (they tell
// which lights fall on the list), and only then clears the target and runs the before-opaque event, so
// neither the clear nor that event's command buffers run before the maps. The list's shadows are given back
// only after its after-opaque event. An object none of whose passes is usable still gets its light set and
// receives. The transparent list draws none, and runs its before-alpha event once its light sets are made too.
namespace
{
size_t s_LogAtMaps = 0;
bool s_RefuseOpaquePasses = false;
bool UsableUnlessOpaqueRefused(int32_t materialID, Shader*, int32_t, int32_t, bool) { return !(s_RefuseOpaquePasses && materialID == 2002); }
void NoteForwardEvent(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == kCameraEventBeforeForwardOpaque || event == kCameraEventAfterForwardOpaque || event == kCameraEventBeforeForwardAlpha ||
        event == kCameraEventAfterForwardAlpha)
        s_Passes.push_back("event " + std::to_string(event));
}
void IgnoreForwardLists(CommandBufferEventLists&) {}
void KeepForwardLists(CommandBufferEventLists*) {}
const CommandBufferEventOps kNoteForwardEvents = {&NoteForwardEvent, &IgnoreForwardLists, &KeepForwardLists, nullptr, nullptr};
} // namespace

TEST_F(RenderTest, AForwardListsMapsFollowItsLightSetsAndPrecedeItsClearAndEvents)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteForwardEvents);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Near", Vector3f(0, 0, 0), 2002);
    MakeRenderer("Glass", Vector3f(0, 0, 1), 3002);
    ForwardLightingOps lighting = kLighting;
    lighting.selectObjectLights = [](const RenderNode& node, const LightProbeSnapshot& probes, bool additive, bool vertexLit, bool noLights,
                                      dynamic_array<uint8_t>& buffer) {
        s_Passes.push_back("lights");
        return SelectLights(node, probes, additive, vertexLit, noLights, buffer);
    };
    lighting.renderShadows = [](Camera&, const CullingResults&, const RenderObjectEntry*, size_t receivers, const ShadowMaskScope*) {
        s_Passes.push_back("maps for " + std::to_string(receivers));
        s_LogAtMaps = static_cast<TraceGfxDevice&>(GetGfxDevice()).GetLog().size();
    };
    // Each opaque object is a receiver of its set's lights as soon as the set is made; transparent ones are not.
    lighting.beginShadowReceivers = [](Camera&, const CullingResults&) {
        s_Passes.push_back("receivers");
        static int s_List;
        return reinterpret_cast<ForwardListShadows*>(&s_List);
    };
    lighting.addShadowReceiver = [](ForwardListShadows&, const RenderNode&, const uint8_t* lightSet, bool additional) {
        s_Passes.push_back(std::string("receiver") + (lightSet ? "" : " without a set") + (additional ? " +add" : ""));
    };
    // What the opaque list kept for its receivers goes once its objects are drawn and its after-opaque
    // event, whose command buffers may still sample the masks, has run.
    lighting.releaseListShadows = [](ForwardListShadows*) { s_Passes.push_back("release"); };
    SetForwardLightingOps(&lighting);
    RenderMaterialOps filtered = kMaterials;
    filtered.forwardPassUsable = &UsableUnlessOpaqueRefused;
    SetRenderMaterialOps(&filtered);
    for (const bool refused : {false, true})
    {
        SCOPED_TRACE(refused ? "the opaque object's passes refused" : "every pass usable");
        s_RefuseOpaquePasses = refused;
        s_Passes.clear();
        s_LogAtMaps = 0;
        device.ClearLog();
        RenderFrame();
        std::vector<std::string> expected = {"receivers", "lights", "receiver +add", "maps for 1", "event 10", "2002/1", "event 11", "release",
            "lights", "event 16", "3002/1", "event 17"};
        if (refused)
            expected.erase(expected.begin() + 5);
        EXPECT_EQ(s_Passes, expected);
        const std::string log = device.GetLog();
        EXPECT_EQ(log.substr(0, s_LogAtMaps).find("Clear("), std::string::npos) << "the camera cleared before its maps";
        EXPECT_NE(log.find("Clear(", s_LogAtMaps), std::string::npos) << "the camera's clear follows its maps";
    }
    s_RefuseOpaquePasses = false;
    SetRenderMaterialOps(&kMaterials);
    SetForwardLightingOps(&kLighting);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
}

// Where render textures are drawn upside down, the depth texture's caster passes are turned over, but the
// objects a camera then draws into the back buffer are upright again; into its own texture they stay turned.
TEST_F(RenderTest, TheBackBufferIsDrawnUprightAfterAFlippedDepthTexture)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.hasDepthTextures = 1;
    caps.usesGLTextureOrigin = 0;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Near", Vector3f(0, 0, 0), 2000);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    RenderTexture* target = ObjectProduce<RenderTexture>();
    target->SetWidth(16);
    target->SetHeight(16);
    ASSERT_TRUE(target->IsFlipped());
    for (RenderTexture* into : {static_cast<RenderTexture*>(nullptr), target})
    {
        SCOPED_TRACE(into ? "render texture" : "back buffer");
        // A camera never given a target draws to the back buffer without buffers of its own.
        if (into)
            camera.SetTargetTexture(into);
        s_Passes.clear();
        s_PassUpsideDown.clear();
        s_PassProjectionSign.clear();
        if (into)
            CameraStandaloneRender(camera, nullptr, 0);
        else
            RenderFrame();
        ASSERT_EQ(s_Passes, (std::vector<std::string>{"2000/3", "2000/1"}));
        EXPECT_TRUE(s_PassUpsideDown[0]) << "the depth texture is a flipped render texture";
        EXPECT_EQ(s_PassUpsideDown[1], into != nullptr);
        // Shaders that place screen positions by "_ProjectionParams" see the orientation of the target
        // each pass draws into, set once that target is bound.
        EXPECT_EQ(s_PassProjectionSign, (std::vector<float>{-1.0f, into ? -1.0f : 1.0f}));
    }
    camera.SetTargetTexture(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyObjectAndFree(target);
    caps = savedCaps;
}

// A lone camera that keeps what is under it but draws through an intermediate starts that texture from
// the rows of its final target under its viewport: it grabs its viewport's rectangle whatever the device's
// texture origin, as each device's grab reads the rows its viewport drew.
TEST_F(RenderTest, ALayeredCameraCopiesTheRowsUnderItsViewport)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.renderTextureFormatSupport[kRTFormatRGBA16SFloat] = 1;
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useHDR = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    // An HDR camera into an eight-bit texture draws through a floating-point intermediate.
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetAllowHDR(true);
    camera.SetClearFlags(kCameraClearDepth);
    camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 0.25f));
    RenderTexture* final = ObjectProduce<RenderTexture>();
    final->SetWidth(64);
    final->SetHeight(32);
    const struct
    {
        const char* name;
        uint8_t glOrigin;
        const char* grab;
    } cases[] = {
        {"OpenGL", 1, ", 0, 0, 64, 8)"},
        {"Metal", 0, ", 0, 0, 64, 8)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        caps.usesGLTextureOrigin = c.glOrigin;
        camera.SetTargetTexture(final);
        device.ClearLog();
        CameraStandaloneRender(camera, nullptr, 0);
        const std::string& log = device.GetLog();
        const size_t grab = log.find("GrabIntoRenderTexture(");
        ASSERT_NE(grab, std::string::npos) << log;
        const std::string line = log.substr(grab, log.find('\n', grab) - grab);
        EXPECT_NE(line.find(c.grab), std::string::npos) << line;
    }
    camera.SetTargetTexture(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(final);
    caps = savedCaps;
}

// A camera its own post-render script disables keeps its depth texture to the end of that render: the
// render gives it back, not the removal.
TEST_F(RenderTest, ACameraDisabledWhileRenderingKeepsItsDepthTextureToTheRendersEnd)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Near", Vector3f(0, 0, 0), 2000);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    static RenderTexture* s_KeptAfterDisable;
    s_KeptAfterDisable = nullptr;
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MessageListener::onHeard = [](Component* receiver, int32_t messageID) {
        if (messageID != kPostRender.messageID)
            return;
        Camera* self = receiver->GetGameObject().QueryComponent<Camera>();
        self->SetEnabled(false);
        s_KeptAfterDisable = self->m_DepthTexture;
    };
    RenderFrame();
    MessageListener::onHeard = nullptr;
    EXPECT_NE(s_KeptAfterDisable, nullptr);
    EXPECT_EQ(camera.m_DepthTexture.Get(), nullptr);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// A camera's shadow maps serve its whole render: lighting ends the camera's objects with the maps kept in
// its cache, and they go back only at the render's end, after the final effects' events and the command
// buffers after everything, which may still sample them.
namespace
{
std::vector<std::string> s_RenderEnd;
void NoteLateEvent(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event >= 18 && event <= 20)
        s_RenderEnd.push_back("event " + std::to_string(event));
}
const CommandBufferEventOps kNoteLateEvents = {&NoteLateEvent, &NoteNothing, &KeepLists, nullptr, nullptr};
void NoteMapsBack(Camera&) { s_RenderEnd.push_back("maps back"); }
const ShadowMapCacheOps kNoteMapsBack = {nullptr, &NoteMapsBack, nullptr};
} // namespace

TEST_F(RenderTest, ACamerasShadowMapsGoBackAtTheEndOfItsRender)
{
    const CommandBufferEventOps* previousEvents = GetCommandBufferEventOps();
    const ShadowMapCacheOps* previousMaps = GetShadowMapCacheOps();
    SetCommandBufferEventOps(&kNoteLateEvents);
    SetShadowMapCacheOps(&kNoteMapsBack);
    ForwardLightingOps lighting = kLighting;
    lighting.endCamera = [](Camera& camera) { s_RenderEnd.push_back(camera.m_KeepsShadowMaps ? "lighting ends, maps kept" : "lighting ends"); };
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    CommandBufferEventLists* const ownLists = camera.m_CommandBuffers;
    static int32_t lists = 0, cache = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    camera.m_ShadowMapCache = reinterpret_cast<ShadowMapCache*>(&cache);
    s_RenderEnd.clear();
    RenderFrame();
    EXPECT_EQ(s_RenderEnd, (std::vector<std::string>{"lighting ends, maps kept", "event 18", "event 19", "event 20", "maps back"}));
    EXPECT_FALSE(camera.m_KeepsShadowMaps);
    camera.m_ShadowMapCache = nullptr;
    camera.m_CommandBuffers = ownLists;
    SetForwardLightingOps(&kLighting);
    SetShadowMapCacheOps(previousMaps);
    SetCommandBufferEventOps(previousEvents);
    GetTemporaryRenderTexturePool().ReleaseAll();
}

// Particles fade into the depth texture of a perspective camera whose quality level has soft particles:
// the keyword follows the camera's depth texture and projection render by render.
TEST_F(RenderTest, SoftParticlesFollowTheCamerasDepthTexture)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    SetGameManager(kQualitySettingsSlot, quality);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    struct Case
    {
        bool soft, orthographic;
        uint32_t mode;
        bool keyword;
    };
    const Case cases[] = {
        {true, false, kDepthTextureModeDepth, true},
        {true, false, 0, false},
        {true, true, kDepthTextureModeDepth, false},
        {false, false, kDepthTextureModeDepth, false},
    };
    for (const Case& c : cases)
    {
        quality->GetCurrentForWrite().softParticles = c.soft;
        camera.SetOrthographic(c.orthographic);
        camera.SetDepthTextureMode(c.mode);
        GetDefaultPassContext().keywords.Enable(kKeywordSoftParticlesOn);
        RenderFrame();
        EXPECT_EQ(GetDefaultPassContext().keywords.IsEnabled(kKeywordSoftParticlesOn), c.keyword)
            << c.soft << " " << c.orthographic << " " << c.mode;
    }
    GetDefaultPassContext().keywords.Disable(kKeywordSoftParticlesOn);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// Material 2002's shader shares its caster from sub-shader 1 (pass 4); material 2000 has its own pass 3;
// material 2004 casts no shadows.
namespace
{
Shader* s_SharedCasterShader = nullptr;
bool SharedCaster(int32_t materialID, Shader*, int32_t subShader, ShadowCasterPassRef& out)
{
    if (materialID == 2004)
        return false;
    out = materialID == 2002 ? ShadowCasterPassRef{s_SharedCasterShader, 1, 4} : ShadowCasterPassRef{nullptr, subShader, 3};
    return true;
}
} // namespace

// The depth pass applies a shader's shared caster pass as a pass of the sub-shader holding it.
TEST_F(RenderTest, TheDepthPassFallsBackToTheSharedCasterPass)
{
    RenderReplacementOps shaders = kShaders;
    shaders.findShadowCasterPass = &SharedCaster;
    SetRenderReplacementOps(&shaders);
    s_SharedCasterShader = MakeStandInShader();
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Far", Vector3f(0, 0, 5), 2000);
    MakeRenderer("Near", Vector3f(0, 0, 0), 2002);
    MakeRenderer("Bare", Vector3f(0, 0, 1), 2004);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"R1.4:2002", "2000/3", "2000/1", "2002/1", "2004/1"}));
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
    s_SharedCasterShader = nullptr;
}

// The depth and replacement passes spread their records over as many jobs as the device asks for, each of
// at least 256 records, and hand the jobs a pass object in temporary job memory.
TEST_F(RenderTest, DepthPassRecordsSpreadOverTheDevicesJobs)
{
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, 1), 2000);
    Shader* replacement = ObjectProduce<Shader>();
    ShaderPropertySheet globals;
    struct Case
    {
        int32_t records, deviceJobs, jobs;
    };
    const Case cases[] = {{255, 4, 1}, {256, 4, 2}, {600, 4, 3}, {600, 2, 2}, {600, 1, 1}, {2000, 4, 4}};
    for (const Case& c : cases)
    {
        while (queue.GetNodeCount() < static_cast<size_t>(c.records))
            ASSERT_TRUE(queue.Add(renderer, 0));
        device.jobs = c.deviceJobs;
        device.executions.clear();
        device.argumentsInJobMemory.clear();
        s_Passes.clear();
        RenderDepthPassForNodes(queue, ReplacementRecord(), 0, Matrix4x4f::identity, device, globals);
        RenderReplacementPassForNodes(queue, replacement, "RenderType", Matrix4x4f::identity, device, globals);
        EXPECT_EQ(device.executions, (std::vector<int32_t>{c.jobs, c.jobs})) << c.records << " records";
        EXPECT_EQ(device.argumentsInJobMemory, (std::vector<bool>{true, true})) << c.records << " records";
        // Alike records batch, and each job applies the caster pass afresh.
        EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "2000/3"), c.jobs) << c.records << " records";
    }
    device.jobs = 0;
    queue.Clear();
    DestroyObjectAndFree(replacement);
}

// The depth and replacement passes and their per-job scratches are counted objects in job memory, one
// reference each while the jobs run: after the call a device that kept references (as a render thread
// would) holds the only ones left, the scratches' release steps have forgotten the device, and the
// device's release destroys them. A held pass keeps the render data its nodes belong to.
TEST_F(RenderTest, DepthAndReplacementPassesOutliveTheCallWhileTheDeviceHoldsThem)
{
    CullingResults results;
    SharedRenderData& shared = PrepareSharedRenderData(results);
    RenderNodeQueue& queue = shared.queue;
    MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, 1), 2000);
    while (queue.GetNodeCount() < 600)
        ASSERT_TRUE(queue.Add(renderer, 0));
    Shader* replacement = ObjectProduce<Shader>();
    ShaderPropertySheet globals;
    const std::function<void()> passes[] = {
        [&] { RenderDepthPassForNodes(queue, ReplacementRecord(), 0, Matrix4x4f::identity, device, globals, &shared); },
        [&] { RenderReplacementPassForNodes(queue, replacement, "RenderType", Matrix4x4f::identity, device, globals, &shared); },
    };
    device.jobs = 3;
    for (size_t p = 0; p < 2; ++p)
    {
        device.holdArguments = true;
        passes[p]();
        device.holdArguments = false;
        ASSERT_EQ(device.held.size(), 4u) << "the pass and three scratches, pass " << p;
        for (const DrawingDevice::Held& h : device.held)
        {
            EXPECT_EQ(h.referencesAtRun, 1) << "pass " << p;
            EXPECT_TRUE(h.inJobMemory) << "pass " << p;
            EXPECT_EQ(h.object->refCount.load(), 1) << "only the device's reference is left, pass " << p;
        }
        for (size_t i = 1; i < device.held.size(); ++i)
            EXPECT_EQ(device.held[i].object->device, nullptr) << "a scratch's release step forgets the device, pass " << p;
        EXPECT_EQ(shared.referenceCount.load(), 2) << "the held pass keeps the render data, pass " << p;
        device.ReleaseHeld();
        EXPECT_EQ(shared.referenceCount.load(), 1) << "the pass's end lets the render data go, pass " << p;
    }
    device.jobs = 0;
    queue.Clear();
    DestroyObjectAndFree(replacement);
}

// With the job system running but graphics jobs off, the device asks for one job: the forward loop and the
// depth and replacement passes draw a long list in one job, so their batches are not cut at job ranges.
TEST_F(RenderTest, WithoutGraphicsJobsTheLoopsDrawInOneJob)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, 1), 2000);
    Shader* replacement = ObjectProduce<Shader>();
    ShaderPropertySheet globals;
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    for (uint32_t i = 0; i < 600; ++i)
    {
        ASSERT_TRUE(queue.Add(renderer, 0));
        entries.push_back(TestEntry(2000, i, 2000, 0, 0, -1, -static_cast<float>(i)));
    }
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(4);
    device.jobs = device.jobItems = 0;
    device.executions.clear();
    s_Passes.clear();
    RenderDepthPassForNodes(queue, ReplacementRecord(), 0, Matrix4x4f::identity, device, globals);
    RenderReplacementPassForNodes(queue, replacement, "RenderType", Matrix4x4f::identity, device, globals);
    RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
    EXPECT_EQ(device.executions, (std::vector<int32_t>{1, 1, 1}));
    // The depth pass applies its caster pass once for the alike records.
    EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "2000/3"), 1);
    if (ownJobSystem)
        ShutdownJobSystem();
    queue.Clear();
    DestroyObjectAndFree(replacement);
}

// A camera keeps its depth texture until its next render: a pool emptied meanwhile, or the texture
// destroyed by a script, leaves it nothing to give back, and the pool counts nothing for it.
namespace
{
bool s_WantsShadowDepth = false;
bool WantsShadowDepth(Camera&) { return s_WantsShadowDepth; }
// The maps of a light whose mask is collected: the mask is collected within the camera's scope.
void RenderMaskedShadows(Camera& camera, const CullingResults&, const RenderObjectEntry*, size_t, const ShadowMaskScope* masks)
{
    if (!masks)
        return;
    masks->begin(masks->data);
    s_Passes.push_back(camera.m_DepthTexture.Get() ? "collect over depth" : "collect");
    masks->end(masks->data);
}
const ForwardLightingOps kScreenShadowLighting = {&BeginCamera, &SetupBase, &EndCamera, &RenderMaskedShadows, &WantsShadowDepth, nullptr, nullptr};
} // namespace

// A main light whose shadows go through the screen-space mask gives a forward camera a depth texture it
// did not ask for; the mask is collected over it before the camera draws.
TEST_F(RenderTest, AScreenSpaceShadowedCameraDrawsItsDepthBeforeTheMaskIsCollected)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    SetForwardLightingOps(&kScreenShadowLighting);
    MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Near", Vector3f(0, 0, 0), 2002);
    for (const bool wanted : {true, false})
    {
        s_WantsShadowDepth = wanted;
        s_Passes.clear();
        RenderFrame();
        EXPECT_EQ(s_Passes, wanted ? (std::vector<std::string>{"2002/3", "collect over depth", "2002/1"}) : (std::vector<std::string>{"collect", "2002/1"}));
    }
    SetForwardLightingOps(&kLighting);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// A replacement render receives the screen-space mask only when the replacement shader draws lit passes:
// then the camera renders the depth the mask is collected over, else it renders none.
TEST_F(RenderTest, AReplacementShaderWithLitPassesGetsTheShadowMasksDepth)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.hasDepthTextures = 1;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    SetForwardLightingOps(&kScreenShadowLighting);
    s_WantsShadowDepth = true;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Near", Vector3f(0, 0, 0), 2002);
    struct Case
    {
        const char* lightMode;
        bool depth;
    };
    for (const Case c : {Case{"FORWARDBASE", true}, Case{"VERTEX", true}, Case{"PREPASSFINAL", true}, Case{"META", false}})
    {
        SCOPED_TRACE(c.lightMode);
        shadertest::PassSpec pass;
        pass.lightMode = c.lightMode;
        Shader* replacement = ObjectProduce<Shader>();
        replacement->SetStoredForm(shadertest::MakeForm("Test/Replacement", {{pass}}), dynamic_array<uint8_t>(kMemTempAlloc));
        replacement->EnsureReady();
        camera.SetReplacementShader(replacement->GetInstanceID(), 0);
        s_Passes.clear();
        RenderFrame();
        EXPECT_NE(std::find(s_Passes.begin(), s_Passes.end(), c.depth ? "collect over depth" : "collect"), s_Passes.end());
        camera.SetReplacementShader(0, 0);
        CameraReleaseDepthTextures(camera);
        DestroyObjectAndFree(replacement);
    }
    s_WantsShadowDepth = false;
    SetForwardLightingOps(&kLighting);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    caps = savedCaps;
}

// Programs read values of built-in names from the device: the camera's screen and depth values reach it,
// and its own depth texture is drawn without the last shadow map's bias.
TEST_F(RenderTest, TheCamerasBuiltInValuesReachTheDevice)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetNearClipPlane(0.5f);
    camera.SetFarClipPlane(100.0f);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    MakeRenderer("Near", Vector3f(0, 0, 0), 2002);
    int32_t screen = -1, zBuffer = -1, bias = -1;
    ASSERT_TRUE(FindBuiltinVector("_ScreenParams", &screen));
    ASSERT_TRUE(FindBuiltinVector("_ZBufferParams", &zBuffer));
    ASSERT_TRUE(FindBuiltinVector("orvix_LightShadowBias", &bias));
    device.SetBuiltinVector(bias, Vector4fPacked{-0.01f, 1, 0.5f, 0});
    // What an earlier pass left on the device is not the camera's.
    Matrix4x4f elsewhere = Matrix4x4f::identity;
    elsewhere[14] = 500.0f;
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(elsewhere);
    RenderFrame();
    const Rectf rect = camera.GetScreenViewportRect();
    EXPECT_EQ(device.GetBuiltinVector(screen).x, rect.width);
    EXPECT_EQ(device.GetBuiltinVector(screen).y, rect.height);
    // 1 / (z * depth + w) is the view depth: the near plane at depth 0, the far one at 1.
    const Vector4fPacked& z = device.GetBuiltinVector(zBuffer);
    EXPECT_NEAR(1.0f / z.w, 0.5f, 1e-5f);
    EXPECT_NEAR(1.0f / (z.z + z.w), 100.0f, 0.01f);
    // The world clip planes face inward: the origin lies inside the near and far planes, what is behind the
    // camera or past the far plane outside.
    int32_t nearPlane = -1, farPlane = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_CameraWorldClipPlanes4", &nearPlane));
    ASSERT_TRUE(FindBuiltinVector("orvix_CameraWorldClipPlanes5", &farPlane));
    const auto side = [&](int32_t plane, const Vector3f& p) {
        const Vector4fPacked& v = device.GetBuiltinVector(plane);
        return v.x * p.x + v.y * p.y + v.z * p.z + v.w;
    };
    EXPECT_GT(side(nearPlane, Vector3f(0, 0, 0)), 0.0f);
    EXPECT_LT(side(nearPlane, Vector3f(0, 0, -20)), 0.0f);
    EXPECT_GT(side(farPlane, Vector3f(0, 0, 0)), 0.0f);
    EXPECT_LT(side(farPlane, Vector3f(0, 0, 200)), 0.0f);
    EXPECT_EQ(device.GetBuiltinVector(bias).x, 0.0f);
    EXPECT_EQ(device.GetBuiltinVector(bias).z, 0.0f);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

TEST_F(RenderTest, ADepthTextureGoneBeforeTheNextRenderIsNotGivenBack)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    LogCapture log;
    {
        // A post-render script that destroys the camera's depth texture: the render's end finds it gone.
        struct DestroyInPostRender
        {
            static void Note(Component* receiver, int32_t messageID)
            {
                if (messageID == kPostRender.messageID)
                    if (Camera* c = receiver->GetGameObject().QueryComponent<Camera>(); c && c->m_DepthTexture.Get())
                        DestroyObjectAndFree(c->m_DepthTexture.Get());
            }
        };
        AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
        MessageListener::onHeard = &DestroyInPostRender::Note;
        RenderFrame();
        MessageListener::onHeard = nullptr;
    }
    EXPECT_EQ(camera.m_DepthTexture.Get(), nullptr);
    EXPECT_EQ(pool.GetInUseCount(), 0) << "a destroyed texture leaves the pool";
    {
        DepthTexturesSeen seen(camera);
        RenderFrame();
        EXPECT_EQ(pool.GetInUseCount(), 0);
        EXPECT_TRUE(log.Messages().empty()) << log.Messages().front().message;
        ASSERT_NE(DepthTexturesSeen::depth, nullptr);
        const int32_t idleCount = pool.GetIdleCount();
        DestroyObjectAndFree(DepthTexturesSeen::depth);
        EXPECT_EQ(pool.GetIdleCount(), idleCount - 1) << "so is an idle one";
    }
    pool.ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// The depth texture takes opaque casters only; the depth-normals texture draws every object whose
// "RenderType" the depth-normals shader has a sub-shader for, shadows-only renderers included, and
// neither those nor the untagged reach the picture's loops wrongly.
TEST_F(RenderTest, DepthAndDepthNormalsTexturesDrawTheirOwnSelections)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Shader* depthNormals = ObjectProduce<Shader>();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_DepthNormals.m_Mode = 1;
    graphics->m_DepthNormals.m_Shader = depthNormals->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);

    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    MakeRenderer("Untagged", Vector3f(0, 0, 2), 2200);
    MakeRenderer("CasterOnly", Vector3f(0, 0, 4), 2002).GetRendererFlagsForWrite().castShadows = 3;
    MakeRenderer("Glass", Vector3f(0, 0, 1), 2502);
    camera.SetDepthTextureMode(kDepthTextureModeDepth | kDepthTextureModeDepthNormals);
    DepthTexturesSeen seen(camera);
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{// depth: opaque casters front to back
                            "2000/3", "2200/3",
                            // depth-normals: sub-shader 0 front to back, then sub-shader 1, every pass
                            "R0.0:2000", "R0.1:2000", "R0.0:2002", "R0.1:2002", "R1.0:2502",
                            // the picture
                            "2000/1", "2200/1", "2502/1"}));
    ASSERT_NE(DepthTexturesSeen::depthNormals, nullptr);
    EXPECT_STREQ(DepthTexturesSeen::depthNormals->GetName(), "Camera DepthNormalsTexture");
    EXPECT_EQ(camera.m_DepthNormalsTexture.Get(), nullptr) << "given back at the render's end";
    ShaderPropertyName name = kShaderPropertyNameUnset, last = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_CameraDepthNormalsTexture");
    ShaderPropertyNameInit(last, "_LastCameraDepthNormalsTexture");
    EXPECT_TRUE(GetCameraShaderProperties().HasProperty(name));
    EXPECT_TRUE(GetCameraShaderProperties().HasProperty(last));

    // A switched-off setting renders no depth-normals texture.
    graphics->m_DepthNormals.m_Mode = 0;
    s_Passes.clear();
    RenderFrame();
    EXPECT_EQ(DepthTexturesSeen::depthNormals, nullptr);
    EXPECT_NE(DepthTexturesSeen::depth, nullptr);
    EXPECT_EQ(std::count_if(s_Passes.begin(), s_Passes.end(), [](const std::string& s) { return s[0] == 'R'; }), 0);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);

    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(depthNormals);
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// The depth and depth-normals passes sort their records on the job system's workers while the main
// thread waits on the fence; the draws come out complete and nearest first.
TEST_F(RenderTest, ConcurrentDepthPassesSortOnTheJobSystem)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Shader* depthNormals = ObjectProduce<Shader>();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_DepthNormals.m_Shader = depthNormals->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetDepthTextureMode(kDepthTextureModeDepth | kDepthTextureModeDepthNormals);
    Mesh& mesh = Triangle();
    constexpr int32_t kObjects = 300;
    // Farther objects first in the scene, so a missing sort shows.
    for (int32_t i = 0; i < kObjects; ++i)
        MakeRenderer("R", Vector3f(0, 0, static_cast<float>(kObjects - i) * 2.0f), 2000 + 2 * (i % 50), 0, &mesh);
    RenderFrame();
    const auto count = [&](const std::string& suffix) {
        return std::count_if(s_Passes.begin(), s_Passes.end(),
            [&](const std::string& s) { return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0; });
    };
    EXPECT_EQ(count("/3"), kObjects);
    EXPECT_EQ(std::count_if(s_Passes.begin(), s_Passes.end(), [](const std::string& s) { return s.rfind("R0.", 0) == 0; }), 2 * kObjects);
    // The nearest (the last made, material 2000 + 2 * 49) draws first in both passes.
    EXPECT_EQ(s_Passes.front(), "2098/3");
    const auto firstReplacement = std::find_if(s_Passes.begin(), s_Passes.end(), [](const std::string& s) { return s[0] == 'R'; });
    ASSERT_NE(firstReplacement, s_Passes.end());
    EXPECT_EQ(*firstReplacement, "R0.0:2098");

    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(depthNormals);
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
    if (ownJobSystem)
        ShutdownJobSystem();
}

// Transparent objects sort back to front by the project's sort: by distance for a perspective camera,
// along the view for an orthographic one, along the settings' axis when it names one.
TEST_F(RenderTest, TransparencySortFollowsTheProjectsModeAndAxis)
{
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    // Far along the view but close in distance, near along the view but off to the side, and high.
    MeshRenderer& ahead = MakeRenderer("Ahead", Vector3f(0, 0, 10), 3001);
    MeshRenderer& side = MakeRenderer("Side", Vector3f(12, 0, 0), 3001);
    MeshRenderer& high = MakeRenderer("High", Vector3f(0, 6, 4), 3001);
    Renderer::UpdateSceneTransforms();
    auto order = [&] {
        CullingResults results;
        CameraCullForFrame(camera, results);
        dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
        BuildRenderObjectEntries(camera, results, opaque, transparent);
        SortRenderObjectEntries(transparent, false);
        std::vector<const BaseRenderer*> out;
        for (const RenderObjectEntry& e : transparent)
            out.push_back(results.GetQueue().GetNode(e.nodeIndex).renderer);
        GetRendererScene().EndCulling();
        return out;
    };
    // Squared distances 400, 244, 232.
    EXPECT_EQ(order(), (std::vector<const BaseRenderer*>{&ahead, &side, &high}));
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(20);
    // View depths 20, 10, 14.
    EXPECT_EQ(order(), (std::vector<const BaseRenderer*>{&ahead, &high, &side}));
    graphics->m_TransparencySortMode = 3;
    graphics->m_TransparencySortAxis = Vector3f(0, 1, 0);
    // Heights 0, 0, 6: the highest is nearest; equal ones keep scene order.
    EXPECT_EQ(order(), (std::vector<const BaseRenderer*>{&high, &ahead, &side}));
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
}

// Halo vertices are built by device vertex jobs, 64 halos to a batch, into one chunk of the dynamic buffer
// (65 halos: 1344 + 21 vertices of 24 bytes).
TEST_F(RenderTest, HalosBuildTheirVerticesInJobsIntoOneChunk)
{
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-Halo", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_LightHalo.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    GetRenderManager().SetCurrentCamera(&camera);
    HaloList halos;
    for (int32_t i = 0; i < 65; ++i)
        halos.Update(halos.Add(), nullptr, ColorRGBA32(255, 255, 255, 255), 1, 1.0f);
    device.ClearLog();
    halos.Render(nullptr, camera.GetWorldToCameraMatrix());
    EXPECT_EQ(Calls({"ScheduleDynamicVBOGeometryJobs"}).size(), 1u);
    EXPECT_NE(device.GetLog().find(", 2, 1, "), std::string::npos) << "two batches as one strip: " << device.GetLog();
    EXPECT_NE(device.GetLog().find(", 32760)"), std::string::npos) << device.GetLog();
    GetRenderManager().SetCurrentCamera(nullptr);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shader);
}

// A slot's entry takes the queue the slot was prepared with when it has one, else its material's; the
// lists split after 2500.
TEST_F(RenderTest, EntriesTakeTheSlotsPreparedQueue)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Node", Vector3f(0, 0, 0), 3001);
    Renderer::UpdateSceneTransforms();
    const struct
    {
        int32_t slotQueue, queue;
        bool opaque;
    } cases[] = {{-1, 3001, false}, {2500, 2500, true}, {2501, 2501, false}, {0, 0, true}};
    for (const auto& c : cases)
    {
        CullingResults results;
        CameraCullForFrame(camera, results);
        RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        ASSERT_EQ(queue.GetNodeCount(), 1u);
        // As though the material had had this queue when the node was prepared.
        const_cast<RenderNodeMaterial*>(queue.GetNode(0).materials)[0].customRenderQueue = c.slotQueue;
        dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
        BuildRenderObjectEntries(camera, results, opaque, transparent);
        const dynamic_array<RenderObjectEntry>& list = c.opaque ? opaque : transparent;
        ASSERT_EQ(list.size(), 1u) << c.slotQueue;
        EXPECT_EQ(list[0].renderQueue, c.queue) << c.slotQueue;
        EXPECT_EQ(opaque.size() + transparent.size(), 1u) << c.slotQueue;
        GetRendererScene().EndCulling();
    }
}

// The lists are built by appending alone: each one's storage doubles from one entry as it fills, the
// opaque list's too, rather than starting at the node count. Interleaved, both lists outgrow their
// storage several times, and every node's entry lands in its list in node order.
TEST_F(RenderTest, BuiltListsGrowByDoublingFromOneEntry)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    constexpr uint32_t kNodes = 14;
    for (uint32_t i = 0; i < kNodes; ++i)
        MakeRenderer(i % 3 == 2 ? "Transparent" : "Opaque", Vector3f(0, 0, static_cast<float>(i)), i % 3 == 2 ? 3001 : 2000);
    Renderer::UpdateSceneTransforms();
    CullingResults results;
    CameraCullForFrame(camera, results);
    ASSERT_EQ(PrepareSharedRenderData(results).queue.GetNodeCount(), kNodes);
    dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
    BuildRenderObjectEntries(camera, results, opaque, transparent);
    ASSERT_EQ(opaque.size(), 10u);
    ASSERT_EQ(transparent.size(), 4u);
    EXPECT_EQ(opaque.capacity(), 16u);
    EXPECT_EQ(transparent.capacity(), 4u);
    std::vector<uint32_t> seen;
    for (const dynamic_array<RenderObjectEntry>* list : {&opaque, &transparent})
        for (size_t k = 0; k < list->size(); ++k)
        {
            const RenderObjectEntry& entry = (*list)[k];
            EXPECT_EQ(entry.renderQueue, list == &opaque ? 2000 : 3001) << k;
            EXPECT_EQ(entry.materialSlot, 0u) << k;
            if (k > 0)
            {
                EXPECT_LT((*list)[k - 1].nodeIndex, entry.nodeIndex) << "node order within a list";
            }
            seen.push_back(entry.nodeIndex);
        }
    std::sort(seen.begin(), seen.end());
    for (uint32_t i = 0; i < kNodes; ++i)
        EXPECT_EQ(seen[i], i) << "one entry for every node";
    GetRendererScene().EndCulling();
}

// A render's context is in job memory with the render's one reference; a holder that outlives the render
// keeps it, its lists and the shared render data alive after the render lets go, and the last release
// frees all of it.
TEST_F(RenderTest, ARendersContextLivesUntilItsLastHolderLetsGo)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Node", Vector3f(0, 0, 0), 3001);
    Renderer::UpdateSceneTransforms();
    BaseAllocator* jobMemory = GetAllocatorForLabel(kMemTempJobAlloc);
    CullingResults results;
    CameraCullForFrame(camera, results);
    SharedRenderData& shared = PrepareSharedRenderData(results);
    const int32_t sharedReferences = shared.referenceCount.load();
    // The release hands back grab textures, whose state is made on first use.
    GrabPassReleaseAll();
    const int32_t allocations = jobMemory->GetNumberOfAllocations();
    CameraRenderLoop& loop = camera.GetRenderLoop();
    RenderLoopContext& context = PrepareRenderLoopContext(camera, shared, loop);
    EXPECT_EQ(loop.currentContext, &context);
    EXPECT_EQ(GetAllocatorContainingPtr(&context), jobMemory);
    EXPECT_EQ(context.label, kMemTempJobAlloc);
    EXPECT_EQ(context.refCount.load(), 1);
    EXPECT_EQ(shared.referenceCount.load(), sharedReferences + 1);
    EXPECT_EQ(context.nodeQueue, &shared.queue);
    EXPECT_EQ(context.secondNodeQueue, &shared.shadowQueue);
    BeginRenderLoopContextDispatch(context, results, nullptr);
    BuildRenderObjectEntries(RenderLoopContextSort(context), results, context.opaque, context.transparent);
    ASSERT_EQ(context.transparent.size(), 1u);
    EXPECT_TRUE(context.opaque.empty());

    context.AddRef();
    ReleaseRenderLoopContext(loop);
    EXPECT_EQ(loop.currentContext, nullptr);
    EXPECT_EQ(context.transparent.size(), 1u);
    EXPECT_EQ(context.transparent[0].renderQueue, 3001);
    EXPECT_EQ(shared.referenceCount.load(), sharedReferences + 1);
    GfxReleaseAsyncCommandArg(&context);
    EXPECT_EQ(shared.referenceCount.load(), sharedReferences);
    EXPECT_EQ(jobMemory->GetNumberOfAllocations(), allocations);
    // Without a render in progress there is nothing to release.
    ReleaseRenderLoopContext(loop);
    GetRendererScene().EndCulling();
}

// While a camera renders, its loops read one context with the camera's values and the transparency sort
// its projection takes; the render leaves none behind.
TEST_F(RenderTest, TheLoopsOfARenderReadItsContext)
{
    struct Seen
    {
        Camera* camera = nullptr;
        int32_t sortMode = 0, refCount = 0;
        Rectf targetRect;
        Vector3f position;
        Matrix4x4f view;
        size_t opaque = 0, transparent = 0;
        uint32_t opaqueQueue = 0;
    };
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Opaque", Vector3f(0, 0, 0), 2000);
    MakeRenderer("Transparent", Vector3f(0, 0, 2), 3001);
    Seen seen;
    const Camera::RenderEventCallback look = [](Camera* c, void* data) {
        Seen& s = *static_cast<Seen*>(data);
        const RenderLoopContext* context = c->GetRenderLoop().currentContext;
        if (context == nullptr)
            return;
        s.camera = context->camera;
        s.sortMode = context->sortMode;
        s.refCount = context->refCount.load();
        s.targetRect = context->cameraTargetRect;
        s.position = context->cameraPosition;
        s.view = context->viewMatrix;
        s.opaque = context->opaque.size();
        s.transparent = context->transparent.size();
        s.opaqueQueue = context->opaque.empty() ? 0 : context->opaque[0].renderQueue;
    };
    camera.AddRenderEventCallback(look, &seen, Camera::kCameraRenderEventBeforeTransparent);
    for (const bool orthographic : {false, true})
    {
        camera.SetOrthographic(orthographic);
        seen = Seen();
        RenderFrame();
        EXPECT_EQ(seen.camera, &camera) << orthographic;
        EXPECT_EQ(seen.sortMode, orthographic ? 2 : 1);
        EXPECT_EQ(seen.refCount, 1);
        const RectInt rect = camera.GetCameraTargetRect();
        EXPECT_EQ(seen.targetRect.width, static_cast<float>(rect.width));
        EXPECT_EQ(seen.targetRect.height, static_cast<float>(rect.height));
        EXPECT_EQ(seen.position, Vector3f(0, 0, -10));
        EXPECT_EQ(0, std::memcmp(seen.view.m_Data, camera.GetWorldToCameraMatrix().m_Data, sizeof(seen.view.m_Data)));
        EXPECT_EQ(seen.opaque, 1u);
        EXPECT_EQ(seen.opaqueQueue, 2000u);
        EXPECT_EQ(seen.transparent, 1u);
        EXPECT_EQ(camera.GetRenderLoop().currentContext, nullptr);
    }
    camera.RemoveRenderEventCallback(look, &seen, Camera::kCameraRenderEventBeforeTransparent);
}

// A node's sort offset moves it back in every mode (in perspective it lengthens the distance, which may
// turn negative), and a node of a sorting group sorts from its group's centre and by its group's key.
TEST_F(RenderTest, SortDistancesTakeTheSortOffsetAndTheSortingGroupsCentre)
{
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MeshRenderer& first = MakeRenderer("First", Vector3f(0, 0, 0), 3001);
    MakeRenderer("Second", Vector3f(0, 0, 10), 3001);
    Renderer::UpdateSceneTransforms();
    struct Case
    {
        int32_t mode;
        float offset;
        bool grouped;
        float expected;
    } cases[] = {
        {1, 0.0f, false, -100.0f},
        {1, 2.0f, false, -144.0f},
        {1, -13.0f, false, 9.0f},
        {2, 3.0f, false, -13.0f},
        {3, 3.0f, false, -3.0f},
        {1, 0.0f, true, -400.0f},
        {2, 1.0f, true, -21.0f},
    };
    for (const Case& c : cases)
    {
        graphics->m_TransparencySortMode = c.mode;
        graphics->m_TransparencySortAxis = Vector3f(0, 0, 1);
        CullingResults results;
        CameraCullForFrame(camera, results);
        SharedRenderData& shared = PrepareSharedRenderData(results);
        shared.sortingGroups.push_back(SortingGroupRecord{Vector3f(0, 0, 10), Vector3f(1, 1, 1), 0x7FFF0001u});
        float distance = 0.0f, viewDepth = 0.0f;
        uint32_t sortingKey = 0, groupWord = 0;
        for (size_t i = 0; i < shared.queue.GetNodeCount(); ++i)
        {
            RenderNode& node = shared.queue.GetNode(i);
            if (node.renderer != &first)
                continue;
            node.sortOffset = c.offset;
            node.groupKey = c.grouped ? (0u << kSortGroupIndexShift) : kDefaultGroupKey;
        }
        dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
        BuildRenderObjectEntries(camera, results, opaque, transparent);
        for (const RenderObjectEntry& e : transparent)
            if (results.GetQueue().GetNode(e.nodeIndex).renderer == &first)
            {
                distance = e.sortDistance;
                viewDepth = e.viewDepth;
                sortingKey = e.sortingKey;
                groupWord = e.groupWord;
            }
        EXPECT_FLOAT_EQ(distance, c.expected) << c.mode << " " << c.offset << " " << c.grouped;
        EXPECT_FLOAT_EQ(viewDepth, c.grouped ? 20.0f : 10.0f) << "the sort centre's depth, without the offset";
        EXPECT_EQ(sortingKey, c.grouped ? 0x7FFF0001u : 0x80008000u) << "the group's sorting key stands for the node's";
        EXPECT_EQ(groupWord, c.grouped ? 0u : kDefaultGroupKey) << "the node's own word";
        GetRendererScene().EndCulling();
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
}

// Building a list appends one entry at a time, so its storage doubles rather than growing by one.
TEST(RenderObjectEntryList, AppendDoublesTheCapacityFromOne)
{
    dynamic_array<RenderObjectEntry> list(kMemTempAlloc);
    std::vector<size_t> capacities;
    for (int i = 0; i < 5; ++i)
    {
        RenderObjectEntry* entry = RenderObjectEntryListAppend(list);
        ASSERT_NE(entry, nullptr);
        entry->nodeIndex = static_cast<uint32_t>(i);
        capacities.push_back(list.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 8}));
    ASSERT_EQ(list.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(list[i].nodeIndex, i) << "earlier entries move with the storage";
}

// A script's view matrix moves what the camera sees, not where distances are measured from: the camera
// object's position.
TEST_F(RenderTest, PerspectiveSortMeasuresFromTheCameraObjectUnderAScriptsView)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Node", Vector3f(0, 0, 0), 3001);
    Renderer::UpdateSceneTransforms();
    // Looking down +z from (0, 0, -20).
    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(2, 2) = -1.0f;
    view.Get(2, 3) = -20.0f;
    camera.SetWorldToCameraMatrix(view);
    CullingResults results;
    CameraCullForFrame(camera, results);
    dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
    BuildRenderObjectEntries(camera, results, opaque, transparent);
    ASSERT_EQ(transparent.size(), 1u);
    EXPECT_FLOAT_EQ(transparent[0].sortDistance, -100.0f);
    EXPECT_FLOAT_EQ(transparent[0].viewDepth, 20.0f) << "depth is along the view in use";
    GetRendererScene().EndCulling();
    camera.ResetWorldToCameraMatrix();
}

// An entry holds the shader it draws with (the replacement, else its material's) and the keys the loops
// sort by: the material's state key over the node's sheet key (not for an instancing material) and the
// node's mesh over the subset.
TEST_F(RenderTest, EntriesCarryTheirShaderAndSortKeys)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Node", Vector3f(0, 0, 5), 2000);
    Renderer::UpdateSceneTransforms();
    Shader* own = ObjectProduce<Shader>();
    Shader* replacement = ObjectProduce<Shader>();
    SharedMaterialData data(kMemTempAlloc);
    data.shader = own;
    data.stateKey = 0xABC12345u;
    const struct
    {
        bool instancing, replaced;
        uint32_t batchKey;
    } cases[] = {{false, false, 0xABC45678u}, {true, false, 0xABC00000u}, {false, true, 0xABC45678u}};
    for (const auto& c : cases)
    {
        data.flags = c.instancing ? kSharedMaterialInstancing : 0;
        CullingResults results;
        CameraCullForFrame(camera, results);
        RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        ASSERT_EQ(queue.GetNodeCount(), 1u);
        results.replacementShader = c.replaced ? replacement : nullptr;
        RenderNode& node = queue.GetNode(0);
        node.customValue = 0x00070003u;
        node.propertySheetWords[0] = 0xFFF45678u;
        RenderNodeMaterial& slot = const_cast<RenderNodeMaterial*>(node.materials)[0];
        SharedMaterialData* const prepared = slot.sharedData;
        slot.sharedData = &data;
        dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
        BuildRenderObjectEntries(camera, results, opaque, transparent);
        slot.sharedData = prepared;
        results.replacementShader = nullptr;
        ASSERT_EQ(opaque.size(), 1u);
        const RenderObjectEntry& e = opaque[0];
        EXPECT_EQ(e.shader, c.replaced ? replacement : own) << c.replaced;
        EXPECT_EQ(e.subShaderIndex, c.replaced ? 0 : -1) << c.replaced;
        EXPECT_EQ(EntryChosenShader(e), c.replaced ? replacement : nullptr) << c.replaced;
        EXPECT_EQ(e.batchKey, c.batchKey) << c.instancing;
        EXPECT_EQ(e.geometryOrderKey, 0x00030000u);
        EXPECT_FLOAT_EQ(e.viewDepth, 15.0f);
        GetRendererScene().EndCulling();
    }
    DestroyObjectAndFree(own);
    DestroyObjectAndFree(replacement);
}

// Transparent objects at one distance: a sorting group's member first (its group word is the smaller), the
// others by canvas order.
TEST_F(RenderTest, TransparentTiesGoByGroupWordThenCanvasOrder)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MeshRenderer& late = MakeRenderer("Late", Vector3f(0, 0, 0), 3001);
    MeshRenderer& early = MakeRenderer("Early", Vector3f(0, 0, 0), 3001);
    MeshRenderer& grouped = MakeRenderer("Grouped", Vector3f(0, 0, 0), 3001);
    Renderer::UpdateSceneTransforms();
    CullingResults results;
    CameraCullForFrame(camera, results);
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        RenderNode& node = queue.GetNode(i);
        node.canvasOrder = node.renderer == &late ? 2 : (node.renderer == &early ? 1 : 3);
        // No group record: its own centre and key, only its word differs.
        node.groupKey = node.renderer == &grouped ? (0u << kSortGroupIndexShift) | 5u : kDefaultGroupKey;
    }
    dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
    BuildRenderObjectEntries(camera, results, opaque, transparent);
    SortRenderObjectEntries(transparent, false, &queue);
    std::vector<const BaseRenderer*> order;
    for (const RenderObjectEntry& e : transparent)
        order.push_back(queue.GetNode(e.nodeIndex).renderer);
    EXPECT_EQ(order, (std::vector<const BaseRenderer*>{&grouped, &early, &late}));
    GetRendererScene().EndCulling();
}

// A probe is seen when its box reaches in front of every culling plane taken into the probe's space, and
// only by cameras of its scenes.
TEST(ReflectionProbeCulling, BoxesAreTestedAgainstThePlanesInTheirRecordsSpace)
{
    const Plane planes[] = {Plane(Vector3f(1, 0, 0), 0.0f), Plane(Vector3f(0, 0, 1), 100.0f)};
    Matrix4x4f scaled = Matrix4x4f::identity;
    scaled.Get(0, 0) = 2.0f;
    scaled.SetPosition(Vector3f(3, 0, 0));
    struct Case
    {
        const char* name;
        Vector3f centre;
        float extent;
        const Matrix4x4f* matrix;
        uint64_t sceneMask;
        uint8_t visible;
    } cases[] = {
        {"in front", Vector3f(5, 0, 0), 1.0f, nullptr, ~0ull, 1},
        {"behind", Vector3f(-5, 0, 0), 1.0f, nullptr, ~0ull, 0},
        {"straddling", Vector3f(-0.5f, 0, 0), 1.0f, nullptr, ~0ull, 1},
        {"behind the second plane", Vector3f(5, 0, -200), 1.0f, nullptr, ~0ull, 0},
        {"another scene", Vector3f(5, 0, 0), 1.0f, nullptr, 1ull, 0},
        // n' = (2, 0, 0), D' = (0 + 3 - 6) / 2: the plane sits at x = 1.5 in the record's space.
        {"short of the moved plane", Vector3f(1, 0, 0), 0.4f, &scaled, ~0ull, 0},
        {"reaching the moved plane", Vector3f(1, 0, 0), 0.6f, &scaled, ~0ull, 1},
    };
    for (const Case& c : cases)
    {
        ReflectionProbeCullRecord record;
        record.box = AABB(c.centre, Vector3f(c.extent, c.extent, c.extent));
        if (c.matrix)
            record.matrix = *c.matrix;
        record.sceneMask = c.sceneMask;
        record.visible = 7;
        CullReflectionProbes(&record, 1, planes, 2, 1ull << 63);
        EXPECT_EQ(record.visible, c.visible) << c.name;
    }
}

// A camera's shared render data holds the probe set it was prepared with, marked for that camera.
std::vector<AABB> s_ProbeBoxes;
void CopyTestProbes(dynamic_array<ReflectionProbeCullRecord>& out)
{
    out.clear();
    for (const AABB& box : s_ProbeBoxes)
    {
        ReflectionProbeCullRecord record;
        record.box = box;
        out.push_back(record);
    }
}

TEST_F(RenderTest, SharedRenderDataMarksTheReflectionProbesTheCameraSees)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    Renderer::UpdateSceneTransforms();
    const ReflectionProbeSetFunction previous = GetReflectionProbeSetFunction();
    SetReflectionProbeSetFunction(&CopyTestProbes);
    s_ProbeBoxes = {AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)), AABB(Vector3f(0, 0, -30), Vector3f(1, 1, 1))};
    CullingResults results;
    CameraCullForFrame(camera, results);
    const SharedRenderData& shared = PrepareSharedRenderData(results);
    ASSERT_EQ(shared.reflectionProbes.size(), 2u);
    EXPECT_EQ(shared.reflectionProbes[0].visible, 1) << "ahead of the camera";
    EXPECT_EQ(shared.reflectionProbes[1].visible, 0) << "behind it";
    GetRendererScene().EndCulling();
    SetReflectionProbeSetFunction(previous);
}

namespace
{
int32_t s_LightmapHolders = 0;
const SharedLightmapData* AcquireCountedLightmaps()
{
    ++s_LightmapHolders;
    return reinterpret_cast<const SharedLightmapData*>(&s_LightmapHolders);
}
void ReleaseCountedLightmaps(const SharedLightmapData*) { --s_LightmapHolders; }
} // namespace

// The camera's shared render data holds the lightmaps as they stood for its render, and lets go of them
// with the culling results.
TEST_F(RenderTest, SharedRenderDataHoldsTheLightmapsUntilTheRenderIsDone)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    Renderer::UpdateSceneTransforms();
    const LightCullingOps* saved = GetLightCullingOps();
    LightCullingOps ops = {};
    ops.acquireLightmapSnapshot = &AcquireCountedLightmaps;
    ops.releaseLightmapSnapshot = &ReleaseCountedLightmaps;
    SetLightCullingOps(&ops);
    s_LightmapHolders = 0;
    CullingResults results;
    CameraCullForFrame(camera, results);
    EXPECT_EQ(PrepareSharedRenderData(results).lightmaps, reinterpret_cast<const SharedLightmapData*>(&s_LightmapHolders));
    PrepareSharedRenderData(results);
    EXPECT_EQ(s_LightmapHolders, 1) << "taken once per camera render";
    results.Clear();
    EXPECT_EQ(s_LightmapHolders, 0);
    GetRendererScene().EndCulling();
    SetLightCullingOps(saved);
}

// Sorting packs each entry into one key by whatever fits the list (sorting key, queue and material as
// offsets, as ranks, or not at all) and sorts small and large lists apart: each way orders like the comparison, ties in scene
// order and both zeros as one distance.
TEST(RenderObjectEntries, SortLikeTheirComparisonWhateverTheKeysHold)
{
    struct Case
    {
        const char* name;
        size_t count;
        int32_t materials;  // distinct materials
        int32_t idStride;   // between material ids
        int32_t queues;     // distinct queues
        int32_t distances;  // distinct distances (few: many ties)
        int32_t sortings;   // distinct sorting keys
        uint32_t sortingStride;
    };
    const Case cases[] = {
        {"small, runs by material", 300, 8, 1, 1, 40, 1, 0},
        {"small, too many runs", 300, 8, 1, 2, 40, 1, 0},
        {"large, offsets", 3000, 8, 1, 3, 500, 1, 0},
        {"ids too far apart for offsets", 500, 20, 0x01000000, 2, 30, 1, 0},
        {"more materials than ranks", 700, 90, 0x00800000, 2, 30, 1, 0},
        {"one material, all ties", 40, 1, 1, 1, 1, 1, 0},
        {"sorting orders as offsets", 3000, 8, 1, 2, 500, 3, 1},
        {"sorting layers as ranks", 600, 8, 1, 2, 40, 3, 0x7FFF0000u},
        {"sorting layers, small", 200, 4, 1, 1, 20, 2, 0x00010000u},
    };
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Case& c : cases)
    {
        for (const bool opaque : {true, false})
        {
            dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
            for (size_t i = 0; i < c.count; ++i)
            {
                RenderObjectEntry e = {};
                e.materialID = -7 + static_cast<int32_t>(next() % static_cast<uint32_t>(c.materials)) * c.idStride;
                e.nodeIndex = static_cast<uint32_t>(i);
                e.renderQueue = 2000 + 450 * static_cast<int32_t>(next() % static_cast<uint32_t>(c.queues));
                const int32_t d = static_cast<int32_t>(next() % static_cast<uint32_t>(c.distances)) - c.distances / 2;
                e.sortDistance = d == 0 ? (next() & 1 ? -0.0f : 0.0f) : static_cast<float>(d) * 1.5f;
                e.sortingKey = 0x00008000u + (next() % static_cast<uint32_t>(c.sortings)) * c.sortingStride;
                entries.push_back(e);
            }
            std::vector<RenderObjectEntry> expected(entries.begin(), entries.end());
            std::stable_sort(expected.begin(), expected.end(), [opaque](const RenderObjectEntry& a, const RenderObjectEntry& b) {
                if (a.sortingKey != b.sortingKey)
                    return a.sortingKey < b.sortingKey;
                if (a.renderQueue != b.renderQueue)
                    return a.renderQueue < b.renderQueue;
                if (opaque && a.materialID != b.materialID)
                    return a.materialID < b.materialID;
                return opaque ? a.sortDistance > b.sortDistance : a.sortDistance < b.sortDistance;
            });
            SortRenderObjectEntries(entries, opaque);
            ASSERT_EQ(entries.size(), expected.size());
            size_t wrong = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                wrong += entries[i].nodeIndex != expected[i].nodeIndex;
            EXPECT_EQ(wrong, 0u) << c.name << (opaque ? ", opaque" : ", transparent");
        }
    }
}

// The camera events a render raises, in order, as the command buffers would see them.
std::vector<int32_t> s_Events;
void NoteEvent(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&) { s_Events.push_back(event); }
void IgnoreLists(CommandBufferEventLists&) {}
void DestroyNothing(CommandBufferEventLists*) {}
const CommandBufferEventOps kNoteEvents = {&NoteEvent, &IgnoreLists, &DestroyNothing, nullptr, nullptr};

// Command buffers that draw a renderer at every camera event, as a DrawRenderer command queues it.
BaseRenderer* s_CommandBufferRenderer = nullptr;
void QueueRendererAtEvent(CommandBufferEventLists&, int32_t, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue& queue)
{
    if (s_CommandBufferRenderer)
        queue.AddOne(*s_CommandBufferRenderer, 0);
}
const CommandBufferEventOps kQueueRenderers = {&QueueRendererAtEvent, &IgnoreLists, &DestroyNothing, nullptr, nullptr};

// What the command buffers of the camera events draw stays out of the camera's prepared nodes, so the
// projections' callback nodes at their end are still drawn by the forward loops after those events.
TEST_F(RenderTest, CommandBufferRenderersLeaveTheCallbackNodesInPlace)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kQueueRenderers);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    s_CommandBufferRenderer = &MakeRenderer("Drawn", Vector3f(0, 0, 1), 2002);
    const ProjectorNodeFunction project = [](void* queue, uint32_t, RenderNode& node, RenderNodeQueue&, const Camera&) {
        node.nodeKind = kRenderNodeCallback;
        node.layer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(queue));
        node.drawCallback = [](const RenderNode& n, int32_t, GfxDevice&) { s_Passes.push_back("projected " + std::to_string(n.layer)); };
        return true;
    };
    GetRenderManager().AddProjector(0, project, reinterpret_cast<void*>(uintptr_t(2000)));
    GetRenderManager().AddProjector(1, project, reinterpret_cast<void*>(uintptr_t(3000)));
    RenderFrame();
    EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "projected 2000"), 1);
    EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "projected 3000"), 1);
    GetRenderManager().RemoveProjector(1);
    GetRenderManager().RemoveProjector(0);
    s_CommandBufferRenderer = nullptr;
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
}

// What a command buffer sets before the opaque effects (here the camera position shaders read) is set back to
// the camera's for the transparent objects, whether or not the camera has opaque effects.
std::vector<Vector4f> s_CameraPositionsSeen;
void OverwriteCameraPositionBeforeEffects(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet& globals, RenderNodeQueue&)
{
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_WorldSpaceCameraPos");
    if (event == 12)
        globals.SetVector(name, Vector4f(9, 9, 9, 0), 0);
    else if (event == kCameraEventBeforeForwardAlpha)
    {
        const int32_t index = globals.Find(name, kShaderPropVector);
        s_CameraPositionsSeen.push_back(index >= 0 ? globals.GetVector(index) : Vector4f(-1, -1, -1, -1));
    }
}
const CommandBufferEventOps kOverwriteCameraPosition = {&OverwriteCameraPositionBeforeEffects, &IgnoreLists, &DestroyNothing, nullptr, nullptr};

TEST_F(RenderTest, TheCamerasValuesComeBackAfterTheOpaqueEffectsEvents)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kOverwriteCameraPosition);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    s_CameraPositionsSeen.clear();
    RenderFrame();
    ASSERT_EQ(s_CameraPositionsSeen.size(), 1u);
    EXPECT_EQ(s_CameraPositionsSeen[0].x, 0.0f);
    EXPECT_EQ(s_CameraPositionsSeen[0].y, 0.0f);
    EXPECT_EQ(s_CameraPositionsSeen[0].z, -10.0f);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
}

// A command buffer that binds a texture of its own before either effects step does not keep it: the camera's
// target is bound again after the effects, whether or not there are any.
RenderTexture* s_EventTarget = nullptr;
std::vector<std::pair<int32_t, RenderSurfaceHandle>> s_TargetsSeen;
void BindOwnTargetBeforeEffects(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == 12 || event == 18)
        RenderTextureSetActive(s_EventTarget, 0, -1, 0, 0);
    else if (event == 13 || event == 19)
        s_TargetsSeen.emplace_back(event, GetGfxDevice().GetActiveRenderColorSurface(0));
}
const CommandBufferEventOps kBindOwnTarget = {&BindOwnTargetBeforeEffects, &IgnoreLists, &DestroyNothing, nullptr, nullptr};

TEST_F(RenderTest, TheCamerasTargetIsBoundAgainAfterEitherEffectsStep)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kBindOwnTarget);
    s_EventTarget = ObjectProduce<RenderTexture>();
    s_EventTarget->SetWidth(16);
    s_EventTarget->SetHeight(16);
    ASSERT_TRUE(s_EventTarget->Create());
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    s_TargetsSeen.clear();
    RenderFrame();
    const RenderSurfaceHandle back = GetGfxDevice().GetBackBufferColorSurface();
    EXPECT_EQ(s_TargetsSeen, (std::vector<std::pair<int32_t, RenderSurfaceHandle>>{{13, back}, {19, back}}));
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    DestroyObjectAndFree(s_EventTarget);
    s_EventTarget = nullptr;
}

// What a command buffer before either effects step leaves (a viewport and camera values of its own) is the
// camera's again at the event after the step, whether or not the camera has effects of that kind.
struct SetUpSeen
{
    int32_t event;
    RectInt viewport;
    Vector4f cameraPosition;
};
std::vector<SetUpSeen> s_SetUpsSeen;
void OverwriteSetUpBeforeEffects(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet& globals, RenderNodeQueue&)
{
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_WorldSpaceCameraPos");
    if (event == 12 || event == 18)
    {
        GetGfxDevice().SetViewport(RectInt{1, 1, 2, 2});
        globals.SetVector(name, Vector4f(9, 9, 9, 0), 0);
    }
    else if (event == 13 || event == 19)
    {
        const int32_t index = globals.Find(name, kShaderPropVector);
        s_SetUpsSeen.push_back({event, GetGfxDevice().GetViewport(), index >= 0 ? globals.GetVector(index) : Vector4f(-1, -1, -1, -1)});
    }
}
const CommandBufferEventOps kOverwriteSetUp = {&OverwriteSetUpBeforeEffects, &IgnoreLists, &DestroyNothing, nullptr, nullptr};

TEST_F(RenderTest, TheCamerasSetUpComesBackAfterEitherEffectsStep)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kOverwriteSetUp);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    s_SetUpsSeen.clear();
    RenderFrame();
    const auto corners = [](const RectInt& r) { return std::vector<int32_t>{r.x, r.y, r.width, r.height}; };
    const RectInt rect = camera.GetCameraTargetRect();
    ASSERT_EQ(s_SetUpsSeen.size(), 2u);
    for (const SetUpSeen& seen : s_SetUpsSeen)
    {
        EXPECT_EQ(corners(seen.viewport), corners(rect)) << "event " << seen.event;
        EXPECT_EQ(seen.cameraPosition.z, -10.0f) << "event " << seen.event;
    }
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
}

// Each forward list takes the scene's ambient and lightmap decode values afresh, before its own camera events
// (whose command buffers may set them in turn).
TEST_F(RenderTest, EachForwardListBeginsBeforeItsCameraEvents)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteEvents);
    ForwardLightingOps lighting = kLighting;
    lighting.beginForwardList = [] { s_Events.push_back(-1); };
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    s_Events.clear();
    RenderFrame();
    EXPECT_EQ(s_Events, (std::vector<int32_t>{-1, 10, 11, 12, 13, -1, 16, 17, 23, 24, 18, 19, 20}));
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
}

TEST_F(RenderTest, CameraEventsFrameEachStepOfTheRender)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteEvents);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSkybox);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    // Any non-null lists: the recording never reads them.
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    // Depth texture, opaque, skybox (only with a skybox material), opaque effects, transparent, halos and
    // flares (no flare layer needed), final effects, after everything; under the skybox only depth is
    // cleared, unless the device wants full clears.
    const SkyboxPresentFunction previousPresent = GetSkyboxPresentFunction();
    struct Case
    {
        bool skybox, fullClears;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}})
    {
        SCOPED_TRACE(testing::Message() << "skybox " << c.skybox << ", full clears " << c.fullClears);
        SetSkyboxPresentFunction(c.skybox ? [](Camera&) { return true; } : static_cast<SkyboxPresentFunction>(nullptr));
        GetGraphicsCaps().wantsFullCameraClears = c.fullClears;
        s_Events.clear();
        device.ClearLog();
        RenderFrame();
        if (c.skybox)
            EXPECT_EQ(s_Events, (std::vector<int32_t>{0, 1, 10, 11, 14, 15, 12, 13, 16, 17, 23, 24, 18, 19, 20}));
        else
            EXPECT_EQ(s_Events, (std::vector<int32_t>{0, 1, 10, 11, 12, 13, 16, 17, 23, 24, 18, 19, 20}));
        const std::string log = device.GetLog();
        const size_t lastClear = log.rfind("Clear(");
        ASSERT_NE(lastClear, std::string::npos);
        EXPECT_EQ(log.compare(lastClear, 7, "Clear(6") == 0, c.skybox && !c.fullClears) << log.substr(lastClear, 40);
        EXPECT_EQ(log.compare(lastClear, 7, "Clear(7") == 0, !c.skybox || c.fullClears) << log.substr(lastClear, 40);
    }
    GetGraphicsCaps().wantsFullCameraClears = 0;
    SetSkyboxPresentFunction(previousPresent);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

// Command buffers that turn the device's wireframe over at the camera's before-opaque event.
void FlipWireframeBeforeOpaque(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == 10)
        GetGfxDevice().SetWireframe(!GetGfxDevice().GetWireframe());
}
const CommandBufferEventOps kFlipWireframe = {&FlipWireframeBeforeOpaque, &IgnoreLists, &DestroyNothing, nullptr, nullptr};

// Whatever the camera's passes or command buffers do to the wireframe switch, its render path ends with
// the switch as it began.
TEST_F(RenderTest, TheRenderingPathPutsTheWireframeSwitchBack)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kFlipWireframe);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    for (const int32_t path : {kRenderingPathVertexLit, kRenderingPathForward})
        for (const bool wireframe : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "path " << path << ", wireframe " << wireframe);
            camera.SetRenderingPath(path);
            device.SetWireframe(wireframe);
            RenderFrame();
            EXPECT_EQ(device.GetWireframe(), wireframe);
        }
    device.SetWireframe(false);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
}

// Each camera event with the number of halo strips the device had been given by then.
std::vector<std::pair<int32_t, size_t>> s_HaloStripsAtEvents;
void NoteHaloStripsAtEvent(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    const std::string& log = static_cast<TraceGfxDevice&>(GetGfxDevice()).GetLog();
    size_t strips = 0;
    for (size_t at = log.find("ScheduleDynamicVBOGeometryJobs"); at != std::string::npos; at = log.find("ScheduleDynamicVBOGeometryJobs", at + 1))
        ++strips;
    s_HaloStripsAtEvents.emplace_back(event, strips);
}
const CommandBufferEventOps kNoteHaloStrips = {&NoteHaloStripsAtEvent, &IgnoreLists, &DestroyNothing, nullptr, nullptr};

// Halos glow over everything opaque and under the opaque image effects and what blends, once per render;
// a replacement render draws none.
TEST_F(RenderTest, HalosDrawOnceBetweenTheOpaqueObjectsAndTheOpaqueEffects)
{
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-Halo", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_LightHalo.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Shader* replacement = ObjectProduce<Shader>();
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteHaloStrips);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    // In front of the camera, at the world origin.
    const int32_t halo = GetHaloList().Add();
    GetHaloList().Update(halo, nullptr, ColorRGBA32(255, 255, 255, 255), 1, 1.0f);
    for (const bool replaced : {false, true})
    {
        SCOPED_TRACE(replaced ? "replacement render" : "plain render");
        camera.SetReplacementShader(replaced ? replacement->GetInstanceID() : 0, 0);
        s_HaloStripsAtEvents.clear();
        RenderFrame();
        // After the forward opaque objects (11), before the opaque effects (12), and none later up to the
        // last event (20).
        std::vector<std::pair<int32_t, size_t>> seen;
        for (const auto& at : s_HaloStripsAtEvents)
            if (at.first == 11 || at.first == 12 || at.first == 20)
                seen.push_back(at);
        const size_t drawn = replaced ? 0u : 1u;
        EXPECT_EQ(seen, (std::vector<std::pair<int32_t, size_t>>{{11, 0u}, {12, drawn}, {20, drawn}}));
    }
    GetHaloList().Remove(halo);
    camera.SetReplacementShader(0, 0);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(replacement);
    // The halos' hidden material goes with the shader it was made for.
    if (Material* material = shadertest::MaterialOfShader("Hidden/Internal-Halo"))
        DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
}

// What a render's command buffers let go of at its end, in order: "lights" for the visible lights' record,
// "camera" for the camera's own lists.
std::vector<std::string> s_Releases;
int32_t s_SeenLights = 0;
VisibleLights* GatherSomeLights(Camera&, const CullingResults&, dynamic_array<uint8_t>&, int32_t& shadowed)
{
    shadowed = 0;
    return reinterpret_cast<VisibleLights*>(&s_SeenLights);
}
void KeepSomeLights(VisibleLights*) {}
void ReleaseLightLists(VisibleLights* lights)
{
    s_Releases.push_back(lights == reinterpret_cast<VisibleLights*>(&s_SeenLights) ? "lights" : "other lights");
}
void NoteReleasedLists(CommandBufferEventLists&) { s_Releases.push_back("camera"); }
void RunNothing(CommandBufferEventLists&, int32_t, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&) {}
const CommandBufferEventOps kNoteReleases = {&RunNothing, &NoteReleasedLists, &DestroyNothing, nullptr, nullptr};

// A light's command buffers run for the camera whose shadows they draw: every camera render ends by letting
// its visible lights' buffers go, then its own, so nothing they resolved or took outlives the render.
TEST_F(RenderTest, ARenderEndsByReleasingItsLightsCommandBuffersThenItsOwn)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteReleases);
    const LightCullingOps* savedLights = GetLightCullingOps();
    LightCullingOps lights = {};
    lights.gather = &GatherSomeLights;
    lights.cull = lights.retain = lights.release = &KeepSomeLights;
    lights.releaseCommandBuffers = &ReleaseLightLists;
    SetLightCullingOps(&lights);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    s_Releases.clear();
    RenderFrame();
    EXPECT_EQ(s_Releases, (std::vector<std::string>{"lights", "camera"}));
    camera.m_CommandBuffers = nullptr;
    SetLightCullingOps(savedLights);
    SetCommandBufferEventOps(previousOps);
}

// Inverted culling turned on at one camera event, and whether it was still on at the event to check.
int32_t s_InvertAt = -1, s_CheckAt = -1;
std::vector<bool> s_InvertedSeen;
void InvertAtEvent(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == s_InvertAt)
        GetGfxDevice().SetUserBackfaceMode(true);
    if (event == s_CheckAt)
        s_InvertedSeen.push_back(GetGfxDevice().GetUserBackfaceMode());
}
const CommandBufferEventOps kInvertAtEvent = {&InvertAtEvent, &IgnoreLists, &DestroyNothing, nullptr, nullptr};

// Inverted culling left on inside the depth texture's or the depth-normals texture's pass, or by the scene
// before its post-render step, is off for what follows each.
TEST_F(RenderTest, InvertedCullingEndsWithTheDepthPassesAndThePostRenderStep)
{
    const uint8_t hadDepthTextures = GetGraphicsCaps().hasDepthTextures;
    GetGraphicsCaps().hasDepthTextures = 1;
    Shader* depthNormals = ObjectProduce<Shader>();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_DepthNormals.m_Mode = 1;
    graphics->m_DepthNormals.m_Shader = depthNormals->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kInvertAtEvent);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetDepthTextureMode(kDepthTextureModeDepth | kDepthTextureModeDepthNormals);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    // Nothing to draw: a pass that draws resets the recorded device's state itself.
    struct Case
    {
        int32_t invertAt, checkAt;
    };
    // Before the depth texture / after it; before the depth-normals texture / after it; after the
    // transparent objects / before the flares.
    for (const Case c : {Case{0, 1}, Case{2, 3}, Case{17, 23}})
    {
        SCOPED_TRACE(c.invertAt);
        s_InvertAt = c.invertAt;
        s_CheckAt = c.checkAt;
        s_InvertedSeen.clear();
        RenderFrame();
        EXPECT_EQ(s_InvertedSeen, std::vector<bool>{false});
        device.SetUserBackfaceMode(false);
    }
    s_InvertAt = s_CheckAt = -1;
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(depthNormals);
    GetGraphicsCaps().hasDepthTextures = hadDepthTextures;
}

GameObject* s_DoomedCamera = nullptr;
void DestroyDoomedCamera(Camera*, void*)
{
    if (s_DoomedCamera)
        DestroyGameObjectHierarchy(*s_DoomedCamera);
    s_DoomedCamera = nullptr;
}

// A camera destroyed while the cameras render leaves the lists when the pass ends, though it no longer
// exists by then.
TEST_F(RenderTest, ACameraDestroyedWhileTheCamerasRenderLeavesTheLists)
{
    Camera& first = MakeCamera(Vector3f(0, 0, -10));
    Camera& doomed = MakeCamera(Vector3f(0, 0, -10));
    doomed.SetDepth(1);
    s_DoomedCamera = &doomed.GetGameObject();
    made.pop_back();
    first.AddRenderEventCallback(&DestroyDoomedCamera, nullptr, Camera::kCameraRenderEventBeforeOpaque);
    RenderFrame();
    first.RemoveRenderEventCallback(&DestroyDoomedCamera, nullptr, Camera::kCameraRenderEventBeforeOpaque);
    ASSERT_EQ(s_DoomedCamera, nullptr) << "destroyed inside the render";
    const dynamic_array<int32_t>& onscreen = GetRenderManager().GetOnscreenCameras();
    EXPECT_EQ(std::vector<int32_t>(onscreen.begin(), onscreen.end()), std::vector<int32_t>{first.GetInstanceID()});
}

void NoteNativeEvent(Camera*, void* kind) { s_Passes.push_back("native " + std::to_string(*static_cast<int32_t*>(kind))); }

TEST_F(RenderTest, NativeRenderEventCallbacksRunAtTheForwardLoopsEventsBetweenTheDraws)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    MakeRenderer("Glass", Vector3f(0, 0, -1), 3000);
    static int32_t kinds[] = {Camera::kCameraRenderEventBeforeTransparent, Camera::kCameraRenderEventBeforeOpaque,
        Camera::kCameraRenderEventAfterTransparent, 3};
    for (int32_t& kind : kinds)
        camera.AddRenderEventCallback(&NoteNativeEvent, &kind, kind);
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"native 1", "2000/1", "native 0", "3000/1", "native 2"}));
    for (int32_t& kind : kinds)
        camera.RemoveRenderEventCallback(&NoteNativeEvent, &kind, kind);
    s_Passes.clear();
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1", "3000/1"}));
}

// The opaque call draws into the target the camera cleared; the transparent call keeps what the target
// holds, and tells the device so before its events.
TEST_F(RenderTest, TheTransparentCallKeepsTheTargetTheOpaqueCallCleared)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    MakeRenderer("Glass", Vector3f(0, 0, -1), 3000);
    RenderFrame();
    EXPECT_EQ(Calls({"Clear", "IgnoreNextUnresolveOnActiveTargets", "DrawBuffers"}),
        (std::vector<std::string>{"Clear", "DrawBuffers", "IgnoreNextUnresolveOnActiveTargets", "DrawBuffers"}));
}

// The GUI layer's drawing, noted among the camera events.
uint32_t s_GUIMask = 0;
void NoteGUILayer(uint32_t mask, Camera&, const Rectf&)
{
    s_GUIMask = mask;
    s_Events.push_back(-1);
}

TEST_F(RenderTest, TheGUILayerDrawsOverTheFinalPictureBeforeTheLastEvent)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteEvents);
    const GUILayerRenderFunction previousGUI = GetGUILayerRenderFunction();
    SetGUILayerRenderFunction(&NoteGUILayer);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetCullingMask(0x5u);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(GUILayer), nullptr, nullptr);
    GUILayer& layer = *camera.GetGameObject().QueryComponent<GUILayer>();
    for (const bool enabled : {true, false})
    {
        layer.SetEnabled(enabled);
        s_Events.clear();
        RenderFrame();
        ASSERT_GE(s_Events.size(), 2u);
        if (enabled)
        {
            EXPECT_EQ(s_Events[s_Events.size() - 3], 19) << "the GUI comes after the final image effects";
            EXPECT_EQ(s_Events[s_Events.size() - 2], -1);
            EXPECT_EQ(s_GUIMask, 0x5u);
        }
        else
            EXPECT_EQ(std::count(s_Events.begin(), s_Events.end(), -1), 0);
        EXPECT_EQ(s_Events.back(), 20);
    }
    camera.m_CommandBuffers = nullptr;
    SetGUILayerRenderFunction(previousGUI);
    SetCommandBufferEventOps(previousOps);
}

// A scripted render draws a disabled camera whole: its flare events, GUI layer and last event included. With
// a replacement shader it sends no pre- and post-render messages and draws neither the GUI layer nor the
// flare step; the last event still runs.
TEST_F(RenderTest, AScriptedRenderOfADisabledCameraRunsEveryOverlayStep)
{
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteEvents);
    const GUILayerRenderFunction previousGUI = GetGUILayerRenderFunction();
    SetGUILayerRenderFunction(&NoteGUILayer);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(GUILayer), nullptr, nullptr);
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(MessageListener), nullptr, nullptr);
    MakeRenderer("Wall", Vector3f(0, 0, 0), 2000);
    camera.SetEnabled(false);
    Shader* replacement = ObjectProduce<Shader>();
    struct Case
    {
        Shader* replacement;
        std::vector<int32_t> events;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        // -2: the post-render message, after the scene and before the flare step and the final effects.
        {nullptr, {10, 11, 12, 13, 16, 17, -2, 23, 24, 18, 19, -1, 20}, {"OnPreCull Camera", "OnPreRender Camera", "OnPostRender Camera"}},
        {replacement, {10, 11, 12, 13, 16, 17, 18, 19, 20}, {"OnPreCull Camera"}},
    };
    MessageListener::onHeard = [](Component*, int32_t messageID) {
        if (messageID == kPostRender.messageID)
            s_Events.push_back(-2);
    };
    for (const Case& c : cases)
    {
        s_Events.clear();
        MessageListener::heard.clear();
        Renderer::UpdateSceneTransforms();
        CameraStandaloneRender(camera, c.replacement, 0);
        EXPECT_EQ(s_Events, c.events) << (c.replacement ? "replacement" : "plain");
        EXPECT_EQ(MessageListener::heard, c.heard) << (c.replacement ? "replacement" : "plain");
    }
    MessageListener::onHeard = nullptr;
    DestroyObjectAndFree(replacement);
    camera.m_CommandBuffers = nullptr;
    SetGUILayerRenderFunction(previousGUI);
    SetCommandBufferEventOps(previousOps);
}

TEST_F(RenderTest, ADestroyedCameraReleasesItsTargetTexturesSurfaces)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(16);
    texture->SetHeight(16);
    camera.SetTargetTexture(texture);
    ASSERT_TRUE(texture->IsCreated());
    GameObject* go = &camera.GetGameObject();
    made.erase(std::find(made.begin(), made.end(), go));
    DestroyGameObjectHierarchy(*go);
    EXPECT_FALSE(texture->IsCreated());
    DestroyObjectChecked(texture, false);
}

TEST(DrawStateKeys, ChangesNameWhatBrokeTheRun)
{
    const Shader* shaderA = reinterpret_cast<const Shader*>(0x10);
    const Shader* shaderB = reinterpret_cast<const Shader*>(0x20);
    const DrawStateKey base = {7, shaderA, 2, 0x10003, {0xFFFF, 0xFFFF}};
    struct Case
    {
        DrawStateKey other;
        int32_t change;
    } cases[] = {
        {{7, shaderB, 2, 0x10003, {0xFFFF, 0xFFFF}}, 0}, // the shader takes no part
        {{8, shaderA, 3, 0x10003, {0xFFFF, 0xFFFF}}, 3}, // material before pass
        {{7, shaderA, 3, 0x10003, {0xFFFF, 0xFFFF}}, 4},
        {{7, shaderA, 2, 0x10003, {0xFFFF, 0}}, 14},
        {{7, shaderA, 2, 0x18003, {0xFFFF, 0xFFFF}}, 5},  // winding
        {{7, shaderA, 2, 0x50003, {0xFFFF, 0xFFFF}}, 6},  // bit 18
        {{7, shaderA, 2, 0x10004, {0xFFFF, 0}}, 1},       // other flags win over the extra word
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareDrawKeys(base, c.other), c.change) << c.other.material << " " << c.other.pass << " " << std::hex << c.other.flags;
    EXPECT_EQ(CompareDrawKeysWithStencil(base, 0x85, base, 0x85), 0);
    EXPECT_EQ(CompareDrawKeysWithStencil(base, 0x85, base, 0x86), 8);
    EXPECT_EQ(CompareDrawKeysWithStencil(base, 0x85, base, 0xC5), 1);
    EXPECT_EQ(CompareDrawKeysWithStencil(base, 0x85, {8, shaderA, 2, 0x10003, {0xFFFF, 0xFFFF}}, 0x85), 3);
}

TEST(DepthPassKeys, FieldsLandInTheirBits)
{
    RenderNode node = {};
    node.customValue = 0x12345;
    node.staticBatch.firstSubMesh = 0x1AB;
    node.staticBatch.subMeshCount = 0;
    const float d = -10.0f; // 0xC1200000
    EXPECT_EQ(MakePassSortKey(node, 0x1FE, 3, d), 0x0300000000000000ull | (0x3FFFull << 42) | (0x304ull << 32) | (0xFFull << 24) | (0xABull << 16) | 0x2345ull);
    node.staticBatch.subMeshCount = 2;
    EXPECT_EQ(MakePassSortKey(node, 0, 0, d) >> 42, 0x2345ull & 0x3FFF);
    // Nearer (less negative) view depth sorts first.
    EXPECT_LT(MakePassSortKey(node, 0, 0, -10.0f), MakePassSortKey(node, 0, 0, -40.0f));
}

namespace
{
// A replacement sub-shader of twenty passes.
int32_t ManyShaderPasses(Shader*, int32_t, int32_t lightMode, int32_t* out, int32_t capacity)
{
    int32_t count = 0;
    for (int32_t p = 0; p < 20 && count < capacity && lightMode < 0; ++p)
        out[count++] = p;
    return count;
}
} // namespace

// The replacement pass draws every pass of the chosen sub-shader, in order, however many there are.
TEST_F(RenderTest, TheReplacementPassDrawsEveryPassOfALongSubShader)
{
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    ASSERT_TRUE(queue.Add(MakeRenderer("Wall", Vector3f(0, 0, 1), 2000), 0));
    RenderReplacementOps shaders = kShaders;
    shaders.findShaderPasses = &ManyShaderPasses;
    SetRenderReplacementOps(&shaders);
    ShaderPropertySheet globals;
    s_Passes.clear();
    RenderReplacementPassForNodes(queue, MakeStandInShader(), "RenderType", Matrix4x4f::identity, device, globals);
    std::vector<std::string> expected;
    for (int32_t p = 0; p < 20; ++p)
        expected.push_back("R0." + std::to_string(p) + ":2000");
    EXPECT_EQ(s_Passes, expected);
    SetRenderReplacementOps(&kShaders);
    queue.Clear();
}

TEST_F(RenderTest, ReplacementSubShadersFollowTheMaterialsTag)
{
    Shader* shader = MakeStandInShader();
    const int32_t renderType = ShaderTagNameToId("RenderType");
    struct Case
    {
        int32_t material;
        ReplacementRecord replacement;
        int32_t subShader;
    } cases[] = {
        {2000, {nullptr, 0}, 0},          // no replacement: the material's active one
        {2200, {shader, 0}, 0},           // no tag: the first
        {2000, {shader, renderType}, 0},
        {2501, {shader, renderType}, 1},
        {2200, {shader, renderType}, -1}, // untagged material
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseReplacementSubShader(c.material, c.replacement), c.subShader) << c.material;
}

// The motion-vector pass: the camera's own motion as one full-screen draw of the built-in material,
// then the opaque objects that moved, force no motion or have their own motion pass; the camera keeps
// this frame's matrix for the next.
namespace
{
// The deferred flag each noted pass was applied with.
std::vector<int32_t> s_PassDeferredFlags;
// The fade keyword a noted pass was applied with.
void NoteFadeKeyword()
{
    const ShaderKeywordSet& k = GetDefaultPassContext().keywords;
    s_Passes.back() += k.IsEnabled(23) ? " percentage" : k.IsEnabled(24) ? " crossfade" : "";
    s_PassDeferredFlags.push_back(GetDefaultPassContext().stencilStateAllowed);
}
bool SetPassNotingFade(int32_t material, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals)
{
    const bool applied = SetPass(material, pass, device, globals);
    NoteFadeKeyword();
    return applied;
}
bool SetShaderPassNotingFade(int32_t material, Shader* shader, int32_t subShader, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals)
{
    const bool applied = SetShaderPass(material, shader, subShader, pass, device, globals);
    NoteFadeKeyword();
    return applied;
}
} // namespace

// The depth and replacement passes apply each object's pass with the fade keyword of its fade sign, and
// leave the shared keywords as they found them.
TEST_F(RenderTest, DepthAndReplacementPassesApplyTheFadeKeywordOfEachNode)
{
    RenderMaterialOps materials = kMaterials;
    materials.setPass = &SetPassNotingFade;
    RenderReplacementOps shaders = kShaders;
    shaders.setShaderPass = &SetShaderPassNotingFade;
    SetRenderMaterialOps(&materials);
    SetRenderReplacementOps(&shaders);
    RenderNodeQueue queue;
    const float fades[] = {-0.25f, 0.0f, 0.5f};
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(queue.Add(MakeRenderer("Fading", Vector3f(0, 0, 0), 2000), 0));
        queue.GetNode(i).customValue = i;
        queue.GetNode(i).lodFade = fades[i];
    }
    ShaderPropertySheet globals;
    Shader* replacement = MakeStandInShader();
    s_Passes.clear();
    s_PassDeferredFlags.clear();
    device.executions.clear();
    RenderDepthPassForNodes(queue, ReplacementRecord(), kDepthPassNoDynamicBatching, Matrix4x4f::identity, device, globals);
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/3 percentage", "2000/3", "2000/3 crossfade"}));
    s_Passes.clear();
    RenderReplacementPassForNodes(queue, replacement, "RenderType", Matrix4x4f::identity, device, globals);
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"R0.0:2000 percentage", "R0.1:2000 percentage", "R0.0:2000", "R0.1:2000", "R0.0:2000 crossfade",
                            "R0.1:2000 crossfade"}));
    EXPECT_FALSE(GetDefaultPassContext().keywords.IsEnabled(23) || GetDefaultPassContext().keywords.IsEnabled(24));
    // The jobs draw with the deferred flag clear and give it back set.
    EXPECT_EQ(s_PassDeferredFlags, std::vector<int32_t>(9, 0));
    EXPECT_TRUE(GetDefaultPassContext().stencilStateAllowed);
    // Each pass draws through the device's job execution, one job here; over an empty queue the depth pass
    // does nothing and the replacement pass still runs its one empty job.
    EXPECT_EQ(device.executions, (std::vector<int32_t>{1, 1}));
    RenderNodeQueue empty;
    device.executions.clear();
    RenderDepthPassForNodes(empty, ReplacementRecord(), 0, Matrix4x4f::identity, device, globals);
    RenderReplacementPassForNodes(empty, replacement, "RenderType", Matrix4x4f::identity, device, globals);
    EXPECT_EQ(device.executions, std::vector<int32_t>{1});
    SetRenderReplacementOps(&kShaders);
    SetRenderMaterialOps(&kMaterials);
    queue.Clear();
}

namespace
{
// The shadow keywords (depth, screen, cube, soft, split spheres as bits 0-4) each noted pass was applied with.
std::vector<uint32_t> s_PassShadowKeywords;
bool SetPassNotingShadowKeywords(int32_t material, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals)
{
    const ShaderKeywordSet& k = GetDefaultPassContext().keywords;
    uint32_t bits = 0;
    for (int32_t i = kKeywordShadowsDepth; i <= kKeywordShadowsSplitSpheres; ++i)
        bits |= k.IsEnabled(i) ? 1u << (i - kKeywordShadowsDepth) : 0u;
    s_PassShadowKeywords.push_back(bits);
    return SetPass(material, pass, device, globals);
}
} // namespace

// The caster passes draw depth, not received shadows: the depth pass turns the depth keyword on and the
// screen, cube and soft ones off, takes split spheres from the quality level's shadow projection, and
// leaves the shared keywords as they were.
TEST_F(RenderTest, TheDepthPassDrawsWithTheCasterKeywordsOfTheQualityLevel)
{
    RenderMaterialOps materials = kMaterials;
    materials.setPass = &SetPassNotingShadowKeywords;
    SetRenderMaterialOps(&materials);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    SetGameManager(kQualitySettingsSlot, quality);
    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(MakeRenderer("Caster", Vector3f(0, 0, 0), 2000), 0));
    ShaderPropertySheet globals;
    ShaderKeywordSet& shared = GetDefaultPassContext().keywords;
    const ShaderKeywordSet before = shared;
    const struct
    {
        int32_t projection;
        bool sharedKeywordsOn;
        uint32_t seen;
    } cases[] = {{1, false, 0x11}, {0, false, 0x01}, {1, true, 0x11}, {0, true, 0x01}};
    for (const auto& c : cases)
    {
        quality->GetCurrentForWrite().shadowProjection = c.projection;
        for (int32_t i = kKeywordShadowsDepth; i <= kKeywordShadowsSplitSpheres; ++i)
            if (c.sharedKeywordsOn)
                shared.Enable(i);
            else
                shared.Disable(i);
        const ShaderKeywordSet set = shared;
        s_PassShadowKeywords.clear();
        RenderDepthPassForNodes(queue, ReplacementRecord(), 0, Matrix4x4f::identity, device, globals);
        EXPECT_EQ(s_PassShadowKeywords, std::vector<uint32_t>{c.seen}) << c.projection << " " << c.sharedKeywordsOn;
        EXPECT_TRUE(shared == set) << c.projection << " " << c.sharedKeywordsOn;
    }
    shared = before;
    queue.Clear();
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
    SetRenderMaterialOps(&kMaterials);
}

TEST_F(RenderTest, MotionVectorsRedrawOnlyWhatMovedOrAsksForIt)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.hasDepthTextures = 1;
    caps.renderTextureFormatSupport[13] = 1;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.usesOpenGLClipSpace = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    shadertest::PassSpec plain, depthPass, motion;
    motion.lightMode = "MOTIONVECTORS";
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-MotionVectors", {{plain, depthPass, motion}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_MotionVectors.m_Mode = 1;
    graphics->m_MotionVectors.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    ASSERT_TRUE(MotionVectorsSupported());

    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    struct Made
    {
        const char* name;
        int32_t material;
        uint32_t mode;
        bool moves;
    } objects[] = {
        {"Still", 2000, kMotionVectorObject, false},
        {"Moved", 2002, kMotionVectorObject, true},
        {"Forced", 2004, kMotionVectorForceNoMotion, false},
        {"CameraOnly", 2006, kMotionVectorCamera, true},
        {"OwnPass", 2100, kMotionVectorObject, false},
        {"Glass", 2502, kMotionVectorObject, true},
    };
    std::vector<MeshRenderer*> renderers;
    for (const Made& m : objects)
    {
        renderers.push_back(&MakeRenderer(m.name, Vector3f(0, 0, 0), m.material));
        renderers.back()->GetRendererFlagsForWrite().motionVectors = m.mode;
    }
    RenderFrame();
    RenderFrame();
    auto motionPasses = [&] {
        std::vector<std::string> out;
        for (const std::string& pass : s_Passes)
            if (pass.find('/') != std::string::npos && pass.substr(pass.find('/')) != "/1" && pass.substr(pass.find('/')) != "/3")
                out.push_back(pass);
        return out;
    };
    // A camera that asks for none draws none.
    EXPECT_TRUE(motionPasses().empty());

    // Asking for motion vectors brings the depth bit (the camera adds it).
    camera.SetDepthTextureMode(kDepthTextureModeMotionVectors);
    for (size_t i = 0; i < renderers.size(); ++i)
        if (objects[i].moves)
            TransformSetWorldPosition(*renderers[i]->GetGameObjectPtr()->QueryComponent<Transform>(), Vector3f(0, 1, 0));
    s_Passes.clear();
    RenderFrame();
    const std::vector<std::string> drawn = motionPasses();
    ASSERT_EQ(drawn.size(), 4u);
    const std::string builtin = drawn[0].substr(0, drawn[0].find('/'));
    // Own depth on the back buffer: the full-screen pass 2; then by queue, each with its pass.
    EXPECT_EQ(drawn, (std::vector<std::string>{builtin + "/2", builtin + "/2", builtin + "/2", "2100/4"}));
    EXPECT_NE(builtin, "2002");
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_CameraMotionVectorsTexture");
    EXPECT_TRUE(GetCameraShaderProperties().HasProperty(name));
    const Matrix4x4f expected = MultiplyMatrices(camera.GetProjectionMatrix(), camera.GetWorldToCameraMatrix());
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(camera.GetCurrentViewProjection()[i], expected[i]);

    // A device whose clip depth runs from 0 (the capabilities say so) gets its depth row, z' = (z + w) / 2,
    // and, as the motion-vector texture's rows start at the top there, its y row flipped.
    {
        const uint8_t textureOrigin = caps.usesGLTextureOrigin;
        caps.usesOpenGLClipSpace = 0;
        caps.usesGLTextureOrigin = 0;
        RenderFrame();
        caps.usesOpenGLClipSpace = 1;
        caps.usesGLTextureOrigin = textureOrigin;
        Matrix4x4f zeroToOne = expected;
        for (int32_t c = 0; c < 4; ++c)
        {
            zeroToOne.Get(1, c) = -expected.Get(1, c);
            zeroToOne.Get(2, c) = 0.5f * (expected.Get(2, c) + expected.Get(3, c));
        }
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(camera.GetCurrentViewProjection()[i], zeroToOne[i]) << i;
    }

    // A script's projection (without jitter) is the non-jittered one as given: its depth terms are not
    // rebuilt from the camera's clip planes.
    {
        Matrix4x4f given = camera.GetProjectionMatrix();
        given.Get(2, 2) = -1.5f;
        given.Get(2, 3) = -2.5f;
        camera.SetProjectionMatrix(given);
        RenderFrame();
        const Matrix4x4f expectedGiven = MultiplyMatrices(given, camera.GetWorldToCameraMatrix());
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(camera.GetCurrentViewProjection()[i], expectedGiven[i]) << i;
        camera.ResetProjectionMatrix();
    }

    // A renderer of a sorting group sorts by its group's key: the own pass's object, in a group that sorts
    // first, comes before the forced record though its queue is later.
    {
        const SortingGroupRecordsFunction previousGroups = GetSortingGroupRecordsFunction();
        SetSortingGroupRecordsFunction([](dynamic_array<SortingGroupRecord>& out) {
            out.clear();
            out.push_back(SortingGroupRecord{Vector3f(0, 0, 0), Vector3f(1, 1, 1), 0x7FFF0001u});
        });
        renderers[4]->m_SortGroup = 0u << kSortGroupIndexShift;
        s_Passes.clear();
        RenderFrame();
        EXPECT_EQ(motionPasses(), (std::vector<std::string>{builtin + "/2", "2100/4", builtin + "/2"}));
        renderers[4]->m_SortGroup = kDefaultGroupKey;
        SetSortingGroupRecordsFunction(previousGroups);
    }

    // A target without multisampling lends its depth: the full-screen pass is then pass 1; a multisampled
    // one cannot, and the texture has its own (pass 2).
    for (const int32_t samples : {1, 4})
    {
        RenderTexture* texture = ObjectProduce<RenderTexture>();
        texture->SetWidth(64);
        texture->SetHeight(32);
        texture->SetAntiAliasing(samples);
        camera.SetTargetTexture(texture);
        s_Passes.clear();
        Renderer::UpdateSceneTransforms();
        GetRenderManager().RenderOffscreenCameras();
        // Full-screen pass, then nothing moved: the forced record (built-in motion pass 2) and the own one.
        std::vector<std::string> drawnWithTarget;
        for (const std::string& pass : s_Passes)
            if (pass.rfind(builtin + "/", 0) == 0 || pass == "2100/4")
                drawnWithTarget.push_back(pass);
        EXPECT_EQ(drawnWithTarget, (std::vector<std::string>{builtin + (samples == 1 ? "/1" : "/2"), builtin + "/2", "2100/4"})) << samples;
        camera.SetTargetTexture(nullptr);
        // The camera's depth texture is the pool's: it goes back before the pool is emptied.
        CameraReleaseDepthTextures(camera);
        GetTemporaryRenderTexturePool().ReleaseAll();
        DestroyObjectAndFree(texture);
    }

    // A camera drawing into buffers of its own has no target texture: the motion-vector texture is made
    // with depth, as for one, and its draws test against the camera's depth buffer.
    {
        RenderTexture* colour = ObjectProduce<RenderTexture>();
        RenderTexture* depth = ObjectProduce<RenderTexture>();
        depth->SetName("Explicit Depth");
        for (RenderTexture* t : {colour, depth})
        {
            t->SetWidth(64);
            t->SetHeight(32);
            ASSERT_TRUE(t->Create());
        }
        RenderSurfaceHandle colors[1] = {colour->GetColorSurface()};
        RenderTexture* owners[1] = {colour};
        camera.SetTargetBuffers(nullptr, 1, colors, depth->GetDepthSurface(), owners);
        s_Passes.clear();
        s_TargetBindings.clear();
        RenderFrame();
        EXPECT_EQ(motionPasses().front(), builtin + "/2");
        const bool testedAgainstOwnDepth = std::any_of(s_TargetBindings.begin(), s_TargetBindings.end(), [](const std::string& b) {
            // The camera's own colour buffer (unnamed) binds with it too; the motion-vector texture is named.
            return b.size() > 15 && b.compare(b.size() - 15, 15, "|Explicit Depth") == 0;
        });
        EXPECT_TRUE(testedAgainstOwnDepth) << ::testing::PrintToString(s_TargetBindings);
        RenderSurfaceHandle none[1] = {nullptr};
        camera.SetTargetBuffers(nullptr, 1, none, nullptr, nullptr);
        CameraReleaseDepthTextures(camera);
        GetTemporaryRenderTexturePool().ReleaseAll();
        DestroyObjectAndFree(colour);
        DestroyObjectAndFree(depth);
    }

    // Each redrawn object's pass is applied with the fade keyword of its node's fade sign; the pass
    // context's keywords are as before afterwards.
    {
        CullingResults results;
        SharedRenderData& shared = PrepareSharedRenderData(results);
        RenderNodeQueue& queue = shared.queue;
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        const float fades[] = {-0.25f, 0.0f, 0.5f};
        for (uint32_t i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(queue.Add(*renderers[2], 0));
            queue.GetNode(i).lodFade = fades[i];
            entries.push_back(TestEntry(2004, i, static_cast<int16_t>(2004 + i), 0, 0, -1, 0.0f));
        }
        RenderMaterialOps noting = kMaterials;
        noting.setPass = &SetPassNotingFade;
        SetRenderMaterialOps(&noting);
        CameraStackState stack;
        stack.BeginLoneCamera(camera);
        GetRenderManager().SetCurrentCamera(&camera);
        ShaderPropertySheet globals;
        s_Passes.clear();
        s_PassDeferredFlags.clear();
        device.executions.clear();
        EXPECT_TRUE(RenderCameraMotionVectors(camera, stack, nullptr, queue, entries, device, globals));
        GetRenderManager().SetCurrentCamera(nullptr);
        EXPECT_EQ(device.executions, std::vector<int32_t>{1}) << "the records draw through the device's job execution";
        // The camera's own motion is drawn before the jobs, the records inside them with the deferred flag clear.
        EXPECT_EQ(s_PassDeferredFlags, (std::vector<int32_t>{1, 0, 0, 0}));
        EXPECT_TRUE(GetDefaultPassContext().stencilStateAllowed);
        EXPECT_EQ(s_Passes, (std::vector<std::string>{builtin + "/2", builtin + "/2 percentage", builtin + "/2", builtin + "/2 crossfade"}));
        EXPECT_FALSE(GetDefaultPassContext().keywords.IsEnabled(23) || GetDefaultPassContext().keywords.IsEnabled(24));

        // The loop and its scratch are counted objects in job memory with one reference each while the job
        // runs; a device that kept references holds the only ones left after the call. The loop holds a
        // reference on the built-in material's data until it is destroyed.
        Material* builtinMaterial = HeldMaterial(std::stoi(builtin));
        ASSERT_NE(builtinMaterial, nullptr);
        // Compared by address only: no reference of the test's is held while the camera sets its values.
        SharedMaterialData* dataBefore = MaterialGetSharedData(*builtinMaterial);
        dataBefore->Release();
        GetRenderManager().SetCurrentCamera(&camera);
        device.holdArguments = true;
        EXPECT_TRUE(RenderCameraMotionVectors(camera, stack, nullptr, queue, entries, device, globals));
        device.holdArguments = false;
        GetRenderManager().SetCurrentCamera(nullptr);
        ASSERT_EQ(device.held.size(), 2u) << "the loop and one scratch";
        for (const DrawingDevice::Held& h : device.held)
        {
            EXPECT_EQ(h.referencesAtRun, 1);
            EXPECT_TRUE(h.inJobMemory);
            EXPECT_EQ(h.object->refCount.load(), 1) << "only the device's reference is left";
        }
        SharedMaterialData* data = MaterialGetSharedData(*builtinMaterial);
        EXPECT_EQ(data, dataBefore) << "the camera's values did not copy the data";
        const int32_t whileHeld = data->GetRefCount();
        EXPECT_GE(whileHeld, 3) << "the material's, the loop's and the test's";
        device.ReleaseHeld();
        EXPECT_EQ(data->GetRefCount(), whileHeld - 1) << "the loop's destruction drops its reference";
        data->Release();

        // Inside a camera render each scratch holds the render's context until its job is done with it, so
        // the render letting go while a job still runs leaves the context to the job.
        RenderLoopContext& context = PrepareRenderLoopContext(camera, shared, camera.GetRenderLoop());
        device.watched = &context;
        device.watchedReferences.clear();
        GetRenderManager().SetCurrentCamera(&camera);
        EXPECT_TRUE(RenderCameraMotionVectors(camera, stack, nullptr, queue, entries, device, globals));
        GetRenderManager().SetCurrentCamera(nullptr);
        device.watched = nullptr;
        EXPECT_EQ(device.watchedReferences, std::vector<int32_t>{2}) << "the render's and the scratch's";
        EXPECT_EQ(context.refCount.load(), 1) << "the release step dropped the scratch's reference";
        ReleaseRenderLoopContext(camera.GetRenderLoop());
        SetRenderMaterialOps(&kMaterials);
        queue.Clear();
    }

    // Under a replacement render the entry's shader is the replacement: the motion pass of its active
    // sub-shader draws the object over the material's values, the material's own pass does not count, and
    // without such a pass an object that did not move is left out. The forward loop naming the material's
    // own shader with its choice of sub-shader keeps the material's pass.
    {
        shadertest::PassSpec replacementPlain, replacementMotion;
        replacementMotion.lightMode = "MOTIONVECTORS";
        Shader* withMotion = ObjectProduce<Shader>();
        withMotion->SetStoredForm(shadertest::MakeForm("Test/ReplacementWithMotion", {{replacementPlain, replacementMotion}}), dynamic_array<uint8_t>(kMemTempAlloc));
        withMotion->EnsureReady();
        Shader* withoutMotion = ObjectProduce<Shader>();
        withoutMotion->SetStoredForm(shadertest::MakeForm("Test/ReplacementWithoutMotion", {{replacementPlain}}), dynamic_array<uint8_t>(kMemTempAlloc));
        withoutMotion->EnsureReady();
        static Shader* s_MaterialsOwnShader = nullptr;
        RenderReplacementOps owning = kShaders;
        owning.getMaterialShader = [](int32_t) { return s_MaterialsOwnShader; };
        const struct
        {
            const char* what;
            Shader* entryShader;
            bool materialsOwn;
            std::vector<std::string> objectPasses;
        } cases[] = {
            {"replacement with a motion pass", withMotion, false, {"R0.1:2000", "R0.1:2100"}},
            {"replacement without one", withoutMotion, false, {}},
            {"the material's own shader", withMotion, true, {"2100/4"}},
        };
        for (const auto& c : cases)
        {
            CullingResults results;
            SharedRenderData& shared = PrepareSharedRenderData(results);
            RenderNodeQueue& queue = shared.queue;
            dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
            // Neither moved: "Still" has no motion pass of its material, "OwnPass" has one.
            for (const uint32_t made : {0u, 4u})
            {
                const uint32_t node = static_cast<uint32_t>(queue.GetNodeCount());
                ASSERT_TRUE(queue.Add(*renderers[made], 0));
                RenderObjectEntry entry = TestEntry(objects[made].material, node, static_cast<int16_t>(objects[made].material), 0, 0, 0, 0.0f);
                entry.shader = c.entryShader;
                entries.push_back(entry);
            }
            s_MaterialsOwnShader = c.materialsOwn ? c.entryShader : nullptr;
            SetRenderReplacementOps(&owning);
            CameraStackState stack;
            stack.BeginLoneCamera(camera);
            GetRenderManager().SetCurrentCamera(&camera);
            ShaderPropertySheet globals;
            s_Passes.clear();
            EXPECT_TRUE(RenderCameraMotionVectors(camera, stack, nullptr, queue, entries, device, globals)) << c.what;
            GetRenderManager().SetCurrentCamera(nullptr);
            SetRenderReplacementOps(&kShaders);
            ASSERT_FALSE(s_Passes.empty()) << c.what;
            EXPECT_EQ(s_Passes.front(), builtin + "/2") << c.what;
            EXPECT_EQ(std::vector<std::string>(s_Passes.begin() + 1, s_Passes.end()), c.objectPasses) << c.what;
            queue.Clear();
        }
        s_MaterialsOwnShader = nullptr;
        DestroyObjectAndFree(withMotion);
        DestroyObjectAndFree(withoutMotion);
    }

    // A switched-off setting skips the pass and leaves the camera's matrix alone.
    graphics->m_MotionVectors.m_Mode = 0;
    camera.SetCurrentViewProjection(Matrix4x4f::identity);
    s_Passes.clear();
    RenderFrame();
    EXPECT_TRUE(motionPasses().empty());
    EXPECT_EQ(camera.GetCurrentViewProjection()[0], 1.0f);
    EXPECT_EQ(camera.GetCurrentViewProjection()[5], 1.0f);

    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
}

// A camera enabled where it stands keeps matrices its first motion-vector frame takes for its own: in
// every device's clip conventions that frame finds no camera motion.
TEST_F(RenderTest, AnEnabledCamerasFirstMotionFrameFindsNoMotion)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.hasDepthTextures = 1;
    caps.renderTextureFormatSupport[13] = 1;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    shadertest::PassSpec plain, depthPass, motion;
    motion.lightMode = "MOTIONVECTORS";
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-MotionVectors", {{plain, depthPass, motion}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_MotionVectors.m_Mode = 1;
    graphics->m_MotionVectors.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    ASSERT_TRUE(MotionVectorsSupported());
    Camera& camera = MakeCamera(Vector3f(2, 1, -10));
    camera.SetDepthTextureMode(kDepthTextureModeDepth | kDepthTextureModeMotionVectors);
    const struct
    {
        const char* what;
        uint8_t openGLClip, glTextureOrigin;
        bool reversedDepth;
    } cases[] = {
        {"clip depth from -1, rows from the bottom", 1, 1, false},
        {"clip depth from -1, reversed", 1, 1, true},
        {"clip depth from 0, rows from the top", 0, 0, false},
        {"clip depth from 0, reversed, rows from the top", 0, 0, true},
        {"clip depth from 0, rows from the bottom", 0, 1, false},
    };
    for (const auto& c : cases)
    {
        caps.usesOpenGLClipSpace = c.openGLClip;
        caps.usesGLTextureOrigin = c.glTextureOrigin;
        device.m_UsesReverseZ = c.reversedDepth;
        camera.SetEnabled(false);
        camera.SetEnabled(true);
        GetRenderManager().StorePreviousMatrices();
        // Only the pass writes this frame's matrix.
        camera.SetCurrentViewProjection(Matrix4x4f::zero);
        RenderFrame();
        const Matrix4x4f& previous = camera.GetPreviousViewProjection();
        const Matrix4x4f& current = camera.GetCurrentViewProjection();
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(previous[i], current[i]) << c.what << ", element " << i;
        CameraReleaseDepthTextures(camera);
    }
    device.m_UsesReverseZ = false;
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
}

// Lights as lighting would hand them to the deferred loop: a main directional light and a point light
// around the whole view that leaves layer 3 out.
DeferredLight s_DeferredLights[2];
int32_t VisibleLights(const CullingResults&, const DeferredLight** lights, bool* hasMain)
{
    *lights = s_DeferredLights;
    *hasMain = true;
    return 2;
}
int s_LightsSetUp = 0;
void SetupLight(const DeferredLight&, ShaderKeywordSet&) { ++s_LightsSetUp; }
Vector4f Ambient() { return Vector4f(0.5f, 0.02f, 2.0f, 0.25f); }
const DeferredLightingOps kDeferredLighting = {&VisibleLights, &SetupLight, &Ambient, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Both lights cover the whole view with identity matrices, a range of 10 and every layer, of the given type.
void ResetDeferredLights(int32_t type)
{
    for (DeferredLight& light : s_DeferredLights)
    {
        light = DeferredLight();
        light.localToWorld = light.worldToLight = Matrix4x4f::identity;
        light.screenRect = light.rightEyeScreenRect = Rectf(0, 0, 1, 1);
        light.range = 10;
        light.cullingMask = ~0u;
        light.type = type;
    }
}

// One probe around everything the camera sees, and a default reflection.
Texture2D* s_DefaultReflection = nullptr;
Texture* DefaultReflection(Vector4f* hdr)
{
    *hdr = Vector4f(1, 1, 0, 0);
    return s_DefaultReflection;
}
int32_t ActiveProbes(const DeferredReflectionProbe** probes)
{
    static DeferredReflectionProbe probe = [] {
        DeferredReflectionProbe p = {};
        p.box = AABB(Vector3f(0, 0, 0), Vector3f(2000, 2000, 2000));
        return p;
    }();
    *probes = &probe;
    return 1;
}
const DeferredReflectionOps kReflections = {&DefaultReflection, &ActiveProbes};

// A deferred camera: the objects with a G-buffer pass fill it (marked in the stencil with their lighting
// kind and light layer), each light draws the deferred material's pass 0, the main one last, pass 1
// copies the light target out, and what the G-buffer could not take is drawn forward afterwards.
TEST_F(RenderTest, ADeferredCameraFillsTheGBufferLightsItAndDrawsTheRestForward)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.hasDeferredShading = 1;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    // The lighting shader declares its light textures, as a real one does: each defaults to white on the material.
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}},
                              {{"_LightTexture0", kSerializedPropTexture, {}}, {"_LightTextureB0", kSerializedPropTexture, {}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_Deferred.m_Mode = 1;
    graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    SetDeferredLightingOps(&kDeferredLighting);
    s_LightsSetUp = 0;
    ResetDeferredLights(1);
    s_DeferredLights[1].type = 2;
    s_DeferredLights[1].intersectsNear = s_DeferredLights[1].intersectsFar = true;
    s_DeferredLights[1].cullingMask = ~(1u << 3);

    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Near", Vector3f(0, 0, 0), 2200, 3);
    MakeRenderer("Far", Vector3f(0, 0, 5), 2200);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    MakeRenderer("Glass", Vector3f(0, 0, 1), 3001);
    RenderFrame();
    ASSERT_GE(s_Passes.size(), 6u);
    const std::string deferred = s_Passes[2].substr(0, s_Passes[2].find('/'));
    // Near to far; one material, yet each object applies it: their stencil marks differ (layer 3 has a bit).
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2200/6", "2200/6", deferred + "/0", deferred + "/0", "2000/1", "3001/0"}));
    EXPECT_EQ(s_LightsSetUp, 2);
    {
        // Each light puts its own cookie (an empty one too) and the falloff ramp on the lighting material:
        // the main light, drawn last and without a cookie, leaves none of the point light's behind.
        Material* material = dynamic_object_cast<Material>(PPtrGetObject(std::stoi(deferred)));
        ASSERT_NE(material, nullptr);
        ShaderPropertyName cookie = kShaderPropertyNameUnset, ramp = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(cookie, "_LightTexture0");
        ShaderPropertyNameInit(ramp, "_LightTextureB0");
        const bool madeBuiltins = !AreBuiltinTexturesInitialized();
        if (madeBuiltins)
            InitializeBuiltinTextures();
        ASSERT_NE(GetBuiltinTextureSecondary(), nullptr);
        Texture2D* pointCookie = ObjectProduce<Texture2D>();
        s_DeferredLights[1].cookie = pointCookie;
        s_Passes.clear();
        RenderFrame();
        EXPECT_EQ(MaterialGetTexture(*material, cookie), nullptr);
        EXPECT_EQ(MaterialGetTexture(*material, ramp), GetBuiltinTextureSecondary());
        s_DeferredLights[1].cookie = nullptr;
        DestroyObjectAndFree(pointCookie);
        if (madeBuiltins)
            ResetBuiltinTextures();
    }
    {
        // A light volume the resources lack draws nothing and is reported once, not at every light.
        s_DeferredLights[1].intersectsNear = s_DeferredLights[1].intersectsFar = false;
        GetBuiltinResourceManager().RegisterBuiltinResources();
        LogCapture log;
        RenderFrame();
        RenderFrame();
        EXPECT_EQ(log.Count("The resource icosphere.fbx could not be loaded from the resource file!"), 1u);
        GetBuiltinResourceManager().DestroyBuiltinResources();
        s_DeferredLights[1].intersectsNear = s_DeferredLights[1].intersectsFar = true;
        s_Passes.clear();
    }
    {
        // In wireframe the objects draw as wires, the lights and the final pass solid.
        device.SetWireframe(true);
        s_Passes.clear();
        RenderFrame();
        device.SetWireframe(false);
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"2200/6 wire", "2200/6 wire", deferred + "/0", deferred + "/0", "2000/1 wire",
                                "3001/0 wire"}));
        s_Passes.clear();
        s_LightsSetUp = 0;
        RenderFrame();
    }
    {
        // A script's inverted culling reaches neither the G-buffer, the lights, the final pass nor the
        // leftovers drawn after the loop.
        device.SetUserBackfaceMode(true);
        s_Passes.clear();
        RenderFrame();
        device.SetUserBackfaceMode(false);
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"2200/6", "2200/6", deferred + "/0", deferred + "/0", "2000/1", "3001/0"}));
        s_Passes.clear();
        s_LightsSetUp = 0;
        RenderFrame();
    }
    {
        // The G-buffer draws through the device's job execution, the loop as its argument and each job's
        // range as a scratch, all in job memory: three entries over three jobs of at least one take two
        // scratches, and the draws stay as they were. A job that still holds the loop when the camera is
        // done keeps it: the camera and the scratches have let go of theirs, and the job's release frees it.
        device.jobs = 3;
        device.jobItems = 1;
        device.holdArgumentOfCount = 2;
        device.executions.clear();
        device.argumentsInJobMemory.clear();
        device.scratchesInJobMemory.clear();
        s_Passes.clear();
        RenderFrame();
        device.jobs = device.jobItems = 0;
        device.holdArgumentOfCount = 0;
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"2200/6", "2200/6", deferred + "/0", deferred + "/0", "2000/1", "3001/0"}));
        ASSERT_FALSE(device.executions.empty());
        EXPECT_EQ(device.executions[0], 2);
        EXPECT_TRUE(device.argumentsInJobMemory[0]);
        EXPECT_TRUE(device.scratchesInJobMemory[0]);
        ASSERT_NE(device.heldArgument, nullptr);
        EXPECT_EQ(device.heldArgument->refCount.load(), 1);
        EXPECT_EQ(device.heldArgument->label, kMemTempJobAlloc);
        GfxReleaseAsyncCommandArg(device.heldArgument);
        device.heldArgument = nullptr;
    }
    {
        // A G-buffer pass the material turned off draws nothing; its objects stay in the G-buffer's list.
        RenderMaterialOps disabling = kMaterials;
        disabling.forwardPassUsable = [](int32_t material, Shader*, int32_t, int32_t pass, bool) { return material != 2200 || pass != 6; };
        SetRenderMaterialOps(&disabling);
        s_Passes.clear();
        RenderFrame();
        SetRenderMaterialOps(&kMaterials);
        EXPECT_EQ(s_Passes, (std::vector<std::string>{deferred + "/0", deferred + "/0", "2000/1", "3001/0"}));
        s_Passes.clear();
        s_LightsSetUp = 0;
        RenderFrame();
    }
    {
        // The final pass clears the colour of the camera's own rectangle only, as its clear settings say:
        // a camera over half the target leaves the other half, and under a skybox nothing is cleared.
        camera.SetNormalizedViewportRect(Rectf(0.5f, 0, 0.5f, 1));
        camera.SetBackgroundColor(ColorRGBA(0.5f, 0.25f, 0, 1));
        const SkyboxPresentFunction previousPresent = GetSkyboxPresentFunction();
        for (const bool skybox : {false, true})
        {
            SCOPED_TRACE(skybox);
            camera.SetClearFlags(skybox ? kCameraClearSkybox : kCameraClearSolidColor);
            SetSkyboxPresentFunction(skybox ? [](Camera&) { return true; } : static_cast<SkyboxPresentFunction>(nullptr));
            RenderFrame();
            const std::string log = device.GetLog();
            const size_t colourClear = log.find("Clear(1, (0.5 0.25 0 1), 1, 0)");
            if (skybox)
            {
                EXPECT_EQ(colourClear, std::string::npos) << log;
                EXPECT_EQ(log.find("Clear(1, (0 0 0 0), 1, 0)"), std::string::npos) << log;
                continue;
            }
            ASSERT_NE(colourClear, std::string::npos) << log;
            const size_t scissor = log.rfind("SetScissorRect", colourClear);
            ASSERT_NE(scissor, std::string::npos) << log;
            EXPECT_GT(scissor, log.rfind("DisableScissor", colourClear)) << log;
            const RectInt rect = camera.GetCameraTargetRect();
            EXPECT_NE(log.substr(scissor, log.find('\n', scissor) - scissor).find(std::to_string(rect.x)), std::string::npos) << log;
        }
        SetSkyboxPresentFunction(previousPresent);
        camera.SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
        camera.SetClearFlags(kCameraClearSolidColor);
        s_Passes.clear();
        s_LightsSetUp = 0;
        RenderFrame();
    }
    // The layer a light leaves out gets stencil bit 3; the dynamically lit objects 192 besides.
    const std::string log = device.GetLog();
    const size_t layered = log.find("SetStencilState(null, 200)"), plain = log.find("SetStencilState(null, 192)");
    ASSERT_NE(layered, std::string::npos);
    EXPECT_GT(plain, layered);
    // The point light reads the layer's bit besides "something drew here"; the directional one only that.
    EXPECT_NE(log.find("CreateStencilState(<0188ff000300000003000000>)"), std::string::npos);
    EXPECT_NE(log.find("CreateStencilState(<0180ff000300000003000000>)"), std::string::npos);
    for (const char* name : {"_CameraGBufferTexture0", "_CameraGBufferTexture2", "_CameraNormalsTexture", "_LightBuffer"})
    {
        ShaderPropertyName id = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(id, name);
        EXPECT_TRUE(GetCameraShaderProperties().HasProperty(id)) << name;
    }

    // In single-pass stereo each G-buffer texture made for the camera is cleared with itself alone bound,
    // then they are bound together; a light drawn over the whole view draws a quad per eye.
    {
        const auto count = [&](const char* line) {
            const std::string trace = device.GetLog();
            size_t n = 0;
            for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1))
                ++n;
            return n;
        };
        device.ClearLog();
        RenderFrame();
        const size_t flatClears = count("\nClear("), flatDraws = count("\nDrawBuffers");
        device.SetSinglePassStereo(1);
        device.ClearLog();
        RenderFrame();
        device.SetSinglePassStereo(0);
        EXPECT_EQ(count("\nClear("), flatClears + 3) << "four textures cleared one by one instead of together";
        EXPECT_EQ(count("\nDrawBuffers"), flatDraws + 2) << "each of the two full-view lights drawn once per eye";
        // Each eye's quad is drawn with only that eye active, and both come back after it.
        EXPECT_EQ(count("\nSetActiveStereoEyes(1)"), 2u);
        EXPECT_EQ(count("\nSetActiveStereoEyes(2)"), 2u);
        EXPECT_EQ(device.GetActiveStereoEyes(), 3u);
    }

    // A camera reading depth gets it from the G-buffer pass (no depth texture of its own); the leftovers'
    // casters join it before the lights.
    caps.hasDepthTextures = 1;
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    s_Passes.clear();
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2200/6", "2200/6", "2000/3", deferred + "/0", deferred + "/0", "2000/1", "3001/0"}));
    EXPECT_EQ(camera.m_DepthTexture.Get(), nullptr);
    // A device that asks for it takes the casters' depth with a bias, off again before the lights.
    caps.needsLeftoverDepthBias = 1;
    device.ClearLog();
    RenderFrame();
    {
        const std::string biased = device.GetLog();
        const size_t on = biased.find("SetGlobalDepthBias(1");
        ASSERT_NE(on, std::string::npos);
        EXPECT_NE(biased.find("SetGlobalDepthBias(0", on), std::string::npos);
    }
    caps.needsLeftoverDepthBias = 0;
    device.ClearLog();
    RenderFrame();
    EXPECT_EQ(device.GetLog().find("SetGlobalDepthBias"), std::string::npos);

    // An orthographic camera cannot light in screen space: it renders forward.
    camera.SetDepthTextureMode(0);
    camera.SetOrthographic(true);
    s_Passes.clear();
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1", "2200/1", "2200/1", "3001/0"}));

    // Without its lighting shader, or with the setting switched off, the path cannot light anything: the
    // opaque objects are drawn forward.
    camera.SetOrthographic(false);
    for (int off = 0; off < 2; ++off)
    {
        (off == 0 ? graphics->m_Deferred.m_Shader : graphics->m_Deferred.m_Mode) = 0;
        s_Passes.clear();
        RenderFrame();
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1", "2200/1", "2200/1", "3001/0"})) << off;
        graphics->m_Deferred.m_Shader = shader->GetInstanceID();
        graphics->m_Deferred.m_Mode = 1;
    }

    {
        // Area lights have no light space: the lights pass leaves the world-to-light matrix as it was.
        int32_t index = -1;
        ASSERT_TRUE(FindBuiltinMatrix("orvix_WorldToLight", &index));
        ResetDeferredLights(3);
        Matrix4x4f marker;
        Matrix4x4SetScale(marker, Vector3f(7, 7, 7));
        device.SetBuiltinMatrix(index, marker);
        RenderFrame();
        EXPECT_EQ(device.GetBuiltinMatrix(index).Get(0, 0), 7.0f);
        ResetDeferredLights(1);
        s_DeferredLights[1].type = 2;
        s_DeferredLights[1].intersectsNear = s_DeferredLights[1].intersectsFar = true;
        s_DeferredLights[1].cullingMask = ~(1u << 3);
    }
    // Reflections go into the light target before the lights: the default one, then each probe (this
    // one around the whole view, drawn as a quad), then the composite pass.
    camera.SetOrthographic(false);
    Shader* reflectionShader = ObjectProduce<Shader>();
    reflectionShader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredReflections", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    reflectionShader->EnsureReady();
    graphics->m_DeferredReflections.m_Mode = 1;
    graphics->m_DeferredReflections.m_Shader = reflectionShader->GetInstanceID();
    SetDeferredReflectionOps(&kReflections);
    s_DefaultReflection = ObjectProduce<Texture2D>();
    s_Passes.clear();
    // Objects would take this pair themselves; with deferred reflections they take the built-in one.
    SetReflectionProbeBlendFunction(&PairOfCubeSix);
    s_GBufferCubes.clear();
    RenderFrame();
    SetReflectionProbeBlendFunction(nullptr);
    EXPECT_EQ(s_GBufferCubes, (std::vector<int32_t>{GetBlackCubeTextureID(), GetBlackCubeTextureID()}));
    ASSERT_GE(s_Passes.size(), 3u);
    const std::string reflections = s_Passes[2].substr(0, s_Passes[2].find('/'));
    EXPECT_NE(reflections, deferred);
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2200/6", "2200/6", reflections + "/0", reflections + "/0", reflections + "/1", deferred + "/0",
                            deferred + "/0", "2000/1", "3001/0"}));
    {
        // Into a cubemap's faces every quad's winding is turned round: the two lights and the probe drawn
        // over the whole view go without culling (the default reflection's quad is not culled by its own
        // states), and each leaves culling unforced after its draw.
        std::vector<std::string> forced;
        const auto forcings = [&] {
            forced.clear();
            std::istringstream lines(device.GetLog());
            std::string line;
            while (std::getline(lines, line))
                if (line.rfind("SetForceCullMode(", 0) == 0 || line.rfind("DrawBuffers", 0) == 0 || line.rfind("ImmediateEnd", 0) == 0)
                    forced.push_back(line.substr(0, line.find('(') == std::string::npos ? line.size() : line.find(')') + 1));
        };
        device.SetTargetFlipped(true);
        device.ClearLog();
        RenderFrame();
        device.SetTargetFlipped(false);
        forcings();
        size_t off = 0;
        for (size_t i = 0; i < forced.size(); ++i)
            if (forced[i] == "SetForceCullMode(0)")
            {
                ++off;
                ASSERT_LT(i + 2, forced.size());
                EXPECT_EQ(forced[i + 1].rfind("SetForceCullMode", 0), std::string::npos) << "a draw under the forced mode";
                EXPECT_EQ(forced[i + 2], "SetForceCullMode(-1)");
            }
        EXPECT_EQ(off, 3u);
        device.ClearLog();
        RenderFrame();
        forcings();
        // Into render textures drawn upside down (where the capabilities put texture rows from the top) the
        // projection is inverted, which turns the light target's quads round as well.
        const size_t turned = RenderTextureFlagsAreFlipped(kRTFlagsDefault) ? 3u : 0u;
        EXPECT_EQ(static_cast<size_t>(std::count(forced.begin(), forced.end(), "SetForceCullMode(0)")), turned) << "an upright target culls as the states say";
    }
    {
        // Switched on but without its shader, nothing lights reflections per pixel: the objects take their own.
        graphics->m_DeferredReflections.m_Shader = 0;
        SetReflectionProbeBlendFunction(&PairOfCubeSix);
        s_GBufferCubes.clear();
        RenderFrame();
        SetReflectionProbeBlendFunction(nullptr);
        EXPECT_EQ(s_GBufferCubes, (std::vector<int32_t>{6, 6}));
        graphics->m_DeferredReflections.m_Shader = reflectionShader->GetInstanceID();
    }
    SetDeferredReflectionOps(nullptr);
    DestroyObjectAndFree(s_DefaultReflection);
    s_DefaultReflection = nullptr;

    SetDeferredLightingOps(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shader);
    DestroyObjectAndFree(reflectionShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
}

// The reflections read the scene's ambient SH, not what the G-buffer pass left on the device (here, with
// only a forward object, its cleared start).
TEST_F(RenderTest, DeferredReflectionsReadTheAmbientSH)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.hasDeferredShading = 1;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    shadertest::PassSpec first, second;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{first, second}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Shader* reflectionShader = ObjectProduce<Shader>();
    reflectionShader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredReflections", {{first, second}}), dynamic_array<uint8_t>(kMemTempAlloc));
    reflectionShader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_Deferred.m_Mode = 1;
    graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    graphics->m_DeferredReflections.m_Mode = 1;
    graphics->m_DeferredReflections.m_Shader = reflectionShader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    SetDeferredLightingOps(&kDeferredLighting);
    SetDeferredReflectionOps(&kReflections);
    ResetDeferredLights(1);
    s_DefaultReflection = ObjectProduce<Texture2D>();
    const LightProbeSnapshotSourceFunction savedSource = GetLightProbeSnapshotSourceFunction();
    static float ambient[27];
    for (int32_t i = 0; i < 27; ++i)
        ambient[i] = 0.25f + 0.01f * static_cast<float>(i);
    SetLightProbeSnapshotSourceFunction([](LightProbeSnapshotSource& source) { source.ambientSH = ambient; });

    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    s_Passes.clear();
    s_PassSH.clear();
    RenderFrame();
    SphericalHarmonicsL2 sh;
    memcpy(sh.sh, ambient, sizeof(sh.sh));
    Vector4f constants[kSHShaderConstantCount];
    SHToShaderConstants(sh, constants);
    // The default reflection, the probe and the composite come first.
    ASSERT_GE(s_PassSH.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(s_PassSH[i], constants[kSHShaderConstantCount - 1].x) << s_Passes[i];

    SetLightProbeSnapshotSourceFunction(savedSource);
    SetDeferredReflectionOps(nullptr);
    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(s_DefaultReflection);
    s_DefaultReflection = nullptr;
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shader);
    DestroyObjectAndFree(reflectionShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
}

TEST(DeferredAmbient, LinearSpaceTakesEachColourChannelOutOfGamma)
{
    const Vector4f ambient(0.5f, 0.02f, 2.0f, 0.25f);
    const Vector4f gamma = DeferredAmbientValue(ambient, false);
    EXPECT_EQ(gamma.x, 0.5f);
    const Vector4f linear = DeferredAmbientValue(ambient, true);
    EXPECT_NEAR(linear.x, std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 1e-6f); // the curve
    EXPECT_NEAR(linear.y, 0.02f / 12.92f, 1e-7f);                          // the straight foot
    EXPECT_NEAR(linear.z, std::pow(2.0f, 2.2f), 1e-5f);                    // above one
    EXPECT_EQ(linear.w, 0.25f);
    EXPECT_EQ(DeferredAmbientValue(Vector4f(1, 1, 1, 1), true).x, 1.0f);
}

// A linear project's cameras clear to their background colour taken out of gamma; alpha stays.
TEST_F(RenderTest, ALinearProjectClearsToTheLinearBackgroundColour)
{
    PlayerSettings* player = ObjectProduce<PlayerSettings>();
    player->Reset();
    SetGameManager(kPlayerSettingsSlot, player);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    const ColorRGBA background(0.5f, 0.02f, 1.0f, 0.25f);
    camera.SetBackgroundColor(background);
    for (const int32_t space : {0, 1})
    {
        player->m_ActiveColorSpace = space;
        device.ClearLog();
        RenderFrame();
        const ColorRGBA expected = space == 1 ? ColorRGBA(std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 0.02f / 12.92f, 1.0f, 0.25f) : background;
        char text[96];
        snprintf(text, sizeof(text), "(%g %g %g %g)", expected.r, expected.g, expected.b, expected.a);
        EXPECT_NE(device.GetLog().find(std::string("Clear(") + "7, " + text), std::string::npos) << space << "\n" << device.GetLog();
    }
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(player);
}

// In single-pass stereo each eye clears its own part of the camera's rectangle: a double-wide target's
// equal halves (an odd width rounded up), or an instanced target's whole slice.
TEST_F(RenderTest, AStereoClearHoldsEachEyeToItsPart)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    const struct
    {
        int32_t mode;
        RectInt rect;
        RectInt left, right;
    } cases[] = {
        {1, {0, 0, 128, 64}, {0, 0, 64, 64}, {64, 0, 64, 64}},
        {1, {10, 4, 101, 32}, {10, 4, 51, 32}, {61, 4, 51, 32}},
        {2, {10, 4, 101, 32}, {10, 4, 101, 32}, {10, 4, 101, 32}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " width " << c.rect.width);
        device.SetSinglePassStereo(c.mode);
        CameraClear(camera, device, c.rect);
        device.SetSinglePassStereo(0);
        const RectInt* eyes = device.GetStereoState().scissors;
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            const RectInt& want = eye == 0 ? c.left : c.right;
            EXPECT_EQ(eyes[eye].x, want.x) << "eye " << eye;
            EXPECT_EQ(eyes[eye].y, want.y) << "eye " << eye;
            EXPECT_EQ(eyes[eye].width, want.width) << "eye " << eye;
            EXPECT_EQ(eyes[eye].height, want.height) << "eye " << eye;
        }
    }
}

// Everything a camera's path draws, its shadows and its clear first, is written in the project's colour
// space: a linear project's camera turns sRGB writing on before them, also when something before the render
// left it off, on the forward path and on a deferred one.
namespace
{
size_t s_LogAtShadows = 0;
}
TEST_F(RenderTest, ALinearProjectsCameraWritesSRGBFromItsShadowsOn)
{
    PlayerSettings* player = ObjectProduce<PlayerSettings>();
    player->Reset();
    SetGameManager(kPlayerSettingsSlot, player);
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t hadDeferredShading = caps.hasDeferredShading;
    caps.hasDeferredShading = 1;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Near", Vector3f(0, 0, 0), 2002);
    ForwardLightingOps lighting = kLighting;
    lighting.renderShadows = [](Camera&, const CullingResults&, const RenderObjectEntry*, size_t, const ShadowMaskScope*) {
        s_LogAtShadows = static_cast<TraceGfxDevice&>(GetGfxDevice()).GetLog().size();
    };
    SetForwardLightingOps(&lighting);
    for (const int32_t path : {kRenderingPathForward, kRenderingPathDeferred})
    {
        camera.SetRenderingPath(path);
        for (const int32_t space : {1, 0})
        {
            player->m_ActiveColorSpace = space;
            device.SetSRGBWrite(space == 0);
            s_LogAtShadows = 0;
            device.ClearLog();
            RenderFrame();
            const std::string& log = device.GetLog();
            const size_t clear = log.find("Clear(7, ");
            const size_t srgb = log.find(space == 1 ? "SetSRGBWrite(true)" : "SetSRGBWrite(false)");
            ASSERT_NE(clear, std::string::npos) << path << "\n" << log;
            ASSERT_NE(srgb, std::string::npos) << path << " " << space << "\n" << log;
            EXPECT_LT(srgb, clear) << path << " " << space << "\n" << log;
            EXPECT_LT(srgb, s_LogAtShadows) << path << " " << space << "\n" << log;
        }
    }
    SetForwardLightingOps(&kLighting);
    caps.hasDeferredShading = hadDeferredShading;
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(player);
}

TEST(DeferredReflections, ProbesSortAndChooseHowTheyDraw)
{
    auto probe = [](int32_t importance, const Vector3f& centre, float extent) {
        DeferredReflectionProbe p = {};
        p.box = AABB(centre, Vector3f(extent, extent, extent));
        p.importance = importance;
        return p;
    };
    dynamic_array<DeferredReflectionProbe> probes(kMemTempAlloc);
    probes.push_back(probe(1, Vector3f(0, 0, 0), 1));
    probes.push_back(probe(0, Vector3f(0, 0, 0), 1));
    probes.push_back(probe(0, Vector3f(0, 0, 0), 3));
    SortDeferredReflectionProbes(probes);
    EXPECT_EQ(probes[0].importance, 0);
    EXPECT_EQ(probes[0].box.m_Extent.x, 3.0f); // the larger box first
    EXPECT_EQ(probes[1].box.m_Extent.x, 1.0f);
    EXPECT_EQ(probes[2].importance, 1);

    // Camera at the origin looking down +z, near 0.3, far 100; the box's reach is |2e, 2e, 2e|.
    struct Case
    {
        float z, extent;
        bool asQuad, crossesNear, prePass;
    } cases[] = {
        {50, 1, false, false, true}, // inside the view: stencil-marked first
        {0, 1, false, true, false},  // around the camera: from inside
        {100, 1, false, false, false},
        {50, 60, true, true, false}, // both planes: a quad
    };
    for (const Case& c : cases)
    {
        const ReflectionProbeDraw draw = ChooseReflectionProbeDraw(probe(0, Vector3f(0, 0, c.z), c.extent), Vector3f(0, 0, 0), Vector3f(0, 0, 1), 0.3f, 100.0f);
        EXPECT_EQ(draw.asQuad, c.asQuad) << c.z << " " << c.extent;
        EXPECT_EQ(draw.crossesNear, c.crossesNear) << c.z << " " << c.extent;
        EXPECT_EQ(draw.stencilPrePass, c.prePass) << c.z << " " << c.extent;
    }
}

// The legacy path: prepass base passes, the lights into a light buffer with the legacy shader, the
// final passes reading it, then the leftovers forward. Without lights a stand-in buffer is made.
namespace
{
// Lighting's shadow half as the loop calls it: each call noted among the passes; the main light
// (index 0) has a map, the point light none.
// The receivers each preparation was given: "<min z> <max z> leftovers <0 or 1>", or "none".
std::vector<std::string> s_ShadowReceivers;
void PrepareShadows(Camera&, const AABB* receivers, bool leftovers)
{
    s_Passes.push_back("prepare shadows");
    char text[64] = "none";
    if (receivers)
        snprintf(text, sizeof(text), "%.2f %.2f leftovers %d", receivers->GetMin().z, receivers->GetMax().z, leftovers ? 1 : 0);
    s_ShadowReceivers.push_back(text);
}
// The lightmap fade each light found when it took its shadows.
Vector4f s_FadeWhenShadowed[2];
bool SetupShadows(Camera&, const DeferredLight& light, Material&, ShaderKeywordSet& keywords)
{
    const int32_t index = static_cast<int32_t>(&light - s_DeferredLights);
    s_Passes.push_back("shadows " + std::to_string(index));
    int32_t fade = -1;
    if (FindBuiltinVector("orvix_LightmapFade", &fade))
    {
        const Vector4fPacked& v = GetGfxDevice().GetBuiltinVector(fade);
        s_FadeWhenShadowed[index & 1] = Vector4f(v.x, v.y, v.z, v.w);
    }
    if (index != 0)
        return false;
    keywords.Enable(kKeywordShadowsScreen);
    return true;
}
bool ShadowFade(Vector4f* centre, Vector4f* fade)
{
    *centre = Vector4f(1, 2, 3, 1);
    *fade = Vector4f(0, 4, 0.5f, -2);
    return true;
}
bool SetFog(bool on)
{
    s_Passes.push_back(on ? "fog on" : "fog off");
    return true;
}
void FinishLight(const DeferredLight& light) { s_Passes.push_back("done " + std::to_string(&light - s_DeferredLights)); }
void ReleaseShadows(Camera&) { s_Passes.push_back("release shadows"); }
const DeferredLightingOps kShadowedDeferredLighting = {&VisibleLights, &SetupLight, &Ambient, &PrepareShadows, &SetupShadows, &ShadowFade, &SetFog,
    &FinishLight, &ReleaseShadows};

// One lightmap with a shadow mask; the default mask (white) is 7.
bool TestLightmaps(LightmapBindingTables& out)
{
    out.baked.push_back(LightmapTextureTriple{{41, 42, 43}});
    out.data.baked = out.baked.data();
    out.data.bakedCount = 1;
    out.data.defaults = LightmapTextureTriple{{5, 6, 7}};
    out.hasDecodeValues = true;
    out.bakedDecode = Vector4f(2, 2.2f, 0, 0);
    out.realtimeDecode = Vector4f(3, 1, 0, 0);
    return true;
}
std::vector<std::string> LightmapsSeenBy(const std::string& prefix)
{
    std::vector<std::string> seen;
    for (const std::string& s : s_PassLightmaps)
        if (s.compare(0, prefix.size(), prefix) == 0)
            seen.push_back(s);
    return seen;
}
} // namespace

// Shadows in deferred shading: the lights prepare theirs after the G-buffer and take them just before
// each is drawn, with the camera's fade; the leftovers draw without fog. A light that bakes a shadow mask
// sends lightmapped objects forward on a device without a fifth target, and gets that target otherwise.
TEST_F(RenderTest, DeferredLightsTakeTheirShadowsAndTheLeftoversDrawWithoutFog)
{
    // The fifth target's global must come from this test's renders, not an earlier one's.
    GetCameraShaderProperties().Clear(true);
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.hasDeferredShading = 1;
    caps.simultaneousRenderTargets = 4;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    graphics->m_DeferredReflections.m_Mode = 0;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    SetDeferredLightingOps(&kShadowedDeferredLighting);
    ResetDeferredLights(1);
    s_DeferredLights[1].type = 2;
    s_DeferredLights[1].intersectsNear = s_DeferredLights[1].intersectsFar = true;
    s_DeferredLights[0].shadowStrength = 0.25f;

    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    MakeRenderer("Lightmapped", Vector3f(0, 0, 0), 2200).m_LightmapIndex = 0;
    MeshRenderer& forwardOnly = MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadowDistance = 20.0f;
    SetGameManager(kQualitySettingsSlot, quality);
    // The leftovers have the maps the lights pass did not keep drawn for them before they draw, once their
    // light sets are made.
    ForwardLightingOps lighting = kLighting;
    lighting.renderLeftoverShadows = [](Camera&, const CullingResults&, const RenderObjectEntry*, size_t count) {
        s_Passes.push_back("leftover shadows " + std::to_string(count));
        return true;
    };
    lighting.selectObjectLights = [](const RenderNode& node, const LightProbeSnapshot& probes, bool additive, bool vertexLit, bool noLights,
                                      dynamic_array<uint8_t>& buffer) {
        s_Passes.push_back("lights");
        return SelectLights(node, probes, additive, vertexLit, noLights, buffer);
    };
    SetForwardLightingOps(&lighting);
    s_Passes.clear();
    s_ShadowReceivers.clear();
    RenderFrame();
    ASSERT_GE(s_Passes.size(), 4u);
    const std::string deferred = s_Passes[3].substr(0, s_Passes[3].find('/'));
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2200/6", "prepare shadows", "shadows 1", deferred + "/0", "done 1", "shadows 0", deferred + "/0",
                            "done 0", "release shadows", "fog off", "lights", "leftover shadows 1", "2000/1", "fog on"}));
    SetForwardLightingOps(&kLighting);
    // With nothing left to draw forward the forward opaque step is skipped whole: no fog switch, no events.
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteEvents);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    for (const bool forward : {false, true})
    {
        forwardOnly.SetEnabled(forward);
        s_Passes.clear();
        s_Events.clear();
        s_ShadowReceivers.clear();
        RenderFrame();
        EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "fog off"), forward ? 1 : 0) << forward;
        EXPECT_EQ(std::count(s_Events.begin(), s_Events.end(), 10), forward ? 1 : 0) << forward;
        EXPECT_EQ(std::count(s_Events.begin(), s_Events.end(), 11), forward ? 1 : 0) << forward;
    }
    // A projection's node is drawn only by the forward loop: it keeps the step.
    const ProjectorNodeFunction project = [](void*, uint32_t, RenderNode& node, RenderNodeQueue&, const Camera&) {
        node.nodeKind = kRenderNodeCallback;
        node.layer = 2000;
        node.drawCallback = [](const RenderNode&, int32_t, GfxDevice&) { s_Passes.push_back("projected"); };
        return true;
    };
    GetRenderManager().AddProjector(0, project, nullptr);
    forwardOnly.SetEnabled(false);
    s_Passes.clear();
    s_Events.clear();
    RenderFrame();
    EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "projected"), 1);
    EXPECT_EQ(std::count(s_Events.begin(), s_Events.end(), 10), 1);
    GetRenderManager().RemoveProjector(0);
    forwardOnly.SetEnabled(true);
    s_Passes.clear();
    s_ShadowReceivers.clear();
    RenderFrame();
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    // Both objects receive; the forward one is a leftover, so the lights' maps stay for it. Nearer
    // shadows leave the leftover out.
    quality->GetCurrentForWrite().shadowDistance = 10.2f;
    RenderFrame();
    EXPECT_EQ(s_ShadowReceivers, (std::vector<std::string>{"-0.01 2.01 leftovers 1", "-0.01 0.01 leftovers 0"}));
    // Each light sets its own fades as it draws: the realtime light before the main one leaves no
    // lightmap fade, and the main light, last, fades its realtime shadows.
    EXPECT_EQ(s_FadeWhenShadowed[0], Vector4f(0, 4, 0, 0));
    int32_t centre = -1, lightmapFade = -1, shadowData = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_ShadowFadeCenterAndType", &centre));
    ASSERT_TRUE(FindBuiltinVector("orvix_LightmapFade", &lightmapFade));
    ASSERT_TRUE(FindBuiltinVector("_LightShadowData", &shadowData));
    EXPECT_EQ(device.GetBuiltinVector(centre).z, 3.0f);
    auto vector = [&](int32_t index) {
        const Vector4fPacked& v = device.GetBuiltinVector(index);
        return Vector4f(v.x, v.y, v.z, v.w);
    };
    EXPECT_EQ(vector(lightmapFade), Vector4f(0, 4, 0, 0));
    EXPECT_EQ(vector(shadowData), Vector4f(0.75f, 4, 0.5f, -2));
    // A light that bakes part of its lighting fades towards its baked shadows.
    s_DeferredLights[0].bakedLighting = 2;
    RenderFrame();
    EXPECT_EQ(vector(lightmapFade), Vector4f(0, 4, 0.5f, -2));
    EXPECT_EQ(vector(shadowData), Vector4f(0.75f, 4, 0, 0));
    s_DeferredLights[0].bakedLighting = 0;
    ShaderPropertyName fifth = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(fifth, "_CameraGBufferTexture4");
    EXPECT_FALSE(GetCameraShaderProperties().HasProperty(fifth));

    s_DeferredLights[1].bakesShadowMask = true;
    SetLightmapBindingFunction(&TestLightmaps);
    MakeRenderer("Dynamic", Vector3f(0, 0, 1), 2200);
    for (const int32_t targets : {4, 5})
    {
        caps.simultaneousRenderTargets = targets;
        s_Passes.clear();
        s_PassLightmaps.clear();
        RenderFrame();
        ASSERT_FALSE(s_Passes.empty());
        // Four targets: the lightmapped object's G-buffer pass gives way to its forward pass. Five: the
        // G-buffer keeps each object's mask (the white default without a lightmap), and the keywords
        // end with the G-buffer.
        EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "2200/1"), targets == 4 ? 1 : 0) << targets;
        const std::vector<std::string> gbuffer = targets == 4 ? std::vector<std::string>{"2200/6 lightmap off mask off"}
                                                              : std::vector<std::string>{"2200/6 lightmap 41 mask 43", "2200/6 lightmap off mask 7"};
        EXPECT_EQ(LightmapsSeenBy("2200/6"), gbuffer) << targets;
        EXPECT_EQ(LightmapsSeenBy("2000/1"), std::vector<std::string>{"2000/1 lightmap off mask off"}) << targets;
        // The fifth target starts unshadowed: white.
        EXPECT_EQ(device.GetLog().find("Clear(7, (1 1 1 1), 1, 0)") != std::string::npos, targets == 5) << targets;
    }
    {
        // The G-buffer samples the lightmaps with their own decode values, whatever the camera's
        // properties hold, and leaves the camera's as they were.
        ShaderPropertyName decode = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(decode, "orvix_Lightmap_HDR");
        GetCameraShaderProperties().SetVector(decode, Vector4f(9, 9, 9, 9), 0);
        s_GBufferDecode.clear();
        RenderFrame();
        EXPECT_EQ(s_GBufferDecode, (std::vector<float>{2.0f, 2.0f}));
        const int32_t index = GetCameraShaderProperties().Find(decode, kShaderPropVector);
        ASSERT_GE(index, 0);
        EXPECT_EQ(GetCameraShaderProperties().GetVector(index).x, 9.0f);
    }
    SetLightmapBindingFunction(nullptr);
    EXPECT_TRUE(GetCameraShaderProperties().HasProperty(fifth));

    SetDeferredLightingOps(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(quality);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
}

// A legacy deferred path with a stand-in lighting shader of two passes (LDR, HDR) in the graphics
// settings; everything goes back when it does.
struct LegacyDeferredSetup
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    Shader* shader = nullptr;
    GraphicsSettings* graphics = nullptr;

    explicit LegacyDeferredSetup(bool depthTextures)
    {
        caps.hasDeferredLighting = 1;
        if (depthTextures)
            caps.hasDepthTextures = 1;
        caps.gles.acceptedProgramTypes[0] = 4;
        caps.gles.acceptedProgramTypeCount = 1;
        SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
        shadertest::PassSpec ldr, hdr;
        shader = ObjectProduce<Shader>();
        shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-PrePassLighting", {{ldr, hdr}}), dynamic_array<uint8_t>(kMemTempAlloc));
        shader->EnsureReady();
        graphics = ObjectProduce<GraphicsSettings>();
        graphics->Reset();
        graphics->m_LegacyDeferred.m_Mode = 1;
        graphics->m_LegacyDeferred.m_Shader = shader->GetInstanceID();
        SetGameManager(kGraphicsSettingsSlot, graphics);
    }
    ~LegacyDeferredSetup()
    {
        GetTemporaryRenderTexturePool().ReleaseAll();
        SetGameManager(kGraphicsSettingsSlot, nullptr);
        DestroyObjectAndFree(graphics);
        DestroyObjectAndFree(shader);
        SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
        caps = savedCaps;
    }
};

struct DeferredShadingSetup
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    Shader* shader = nullptr;
    GraphicsSettings* graphics = nullptr;

    DeferredShadingSetup()
    {
        caps.hasDeferredShading = 1;
        caps.gles.acceptedProgramTypes[0] = 4;
        caps.gles.acceptedProgramTypeCount = 1;
        SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
        shadertest::PassSpec lights, final;
        shader = ObjectProduce<Shader>();
        shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
        shader->EnsureReady();
        graphics = ObjectProduce<GraphicsSettings>();
        graphics->Reset();
        graphics->m_Deferred.m_Mode = 1;
        graphics->m_Deferred.m_Shader = shader->GetInstanceID();
        SetGameManager(kGraphicsSettingsSlot, graphics);
    }
    ~DeferredShadingSetup()
    {
        GetTemporaryRenderTexturePool().ReleaseAll();
        SetGameManager(kGraphicsSettingsSlot, nullptr);
        DestroyObjectAndFree(graphics);
        DestroyObjectAndFree(shader);
        SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
        caps = savedCaps;
    }
};

// Deferred shading with a two-pass reflections shader switched on, one main light, the test's default
// reflection and its one probe around the whole view.
struct DeferredReflectionsSetup : DeferredShadingSetup
{
    Shader* reflectionShader = nullptr;

    DeferredReflectionsSetup()
    {
        shadertest::PassSpec probes, composite;
        reflectionShader = ObjectProduce<Shader>();
        reflectionShader->SetStoredForm(
            shadertest::MakeForm("Hidden/Internal-DeferredReflections", {{probes, composite}}), dynamic_array<uint8_t>(kMemTempAlloc));
        reflectionShader->EnsureReady();
        graphics->m_DeferredReflections.m_Mode = 1;
        graphics->m_DeferredReflections.m_Shader = reflectionShader->GetInstanceID();
        SetDeferredLightingOps(&kDeferredLighting);
        SetDeferredReflectionOps(&kReflections);
        ResetDeferredLights(1);
        s_DefaultReflection = ObjectProduce<Texture2D>();
    }
    ~DeferredReflectionsSetup()
    {
        SetDeferredReflectionOps(nullptr);
        SetDeferredLightingOps(nullptr);
        DestroyObjectAndFree(s_DefaultReflection);
        s_DefaultReflection = nullptr;
        GetTemporaryRenderTexturePool().ReleaseAll();
        DestroyObjectAndFree(reflectionShader);
    }
};

// The formats of the "Deferred Reflections" textures that exist now.
std::vector<int32_t> DeferredReflectionsFormats()
{
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(RenderTexture), textures, true);
    std::vector<int32_t> formats;
    for (Object* o : textures)
        if (strcmp(o->GetName(), "Deferred Reflections") == 0)
            formats.push_back(static_cast<RenderTexture*>(o)->GetColorFormat());
    return formats;
}

// The reflections buffer is made in the camera's intermediate format for its HDR state, not in the format
// of the target it renders into (none for the back buffer).
TEST_F(RenderTest, TheDeferredReflectionsBufferTakesTheCamerasIntermediateFormat)
{
    DeferredReflectionsSetup setup;
    setup.caps.renderTextureFormatSupport[kRTFormatRGBA16SFloat] = 1;
    setup.graphics->GetTierSettingsForWrite(setup.caps.graphicsTier).useHDR = true;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    RenderTexture* eightBit = ObjectProduce<RenderTexture>();
    eightBit->SetWidth(16);
    eightBit->SetHeight(16);
    eightBit->SetColorFormat(kRTFormatRGBA8);
    const struct
    {
        const char* what;
        bool hdr, packedFormat;
        RenderTexture* target;
        int32_t format;
    } cases[] = {
        {"LDR into the back buffer", false, true, nullptr, kRTFormatARGB2101010},
        {"LDR without the packed format", false, false, nullptr, GetDefaultRenderTextureFormat()},
        {"LDR into an eight-bit texture", false, true, eightBit, kRTFormatARGB2101010},
        {"HDR", true, true, nullptr, kRTFormatRGBA16SFloat},
    };
    for (const auto& c : cases)
    {
        setup.caps.renderTextureFormatSupport[kRTFormatARGB2101010] = c.packedFormat ? 1 : 0;
        camera.SetAllowHDR(c.hdr);
        camera.SetTargetTexture(c.target);
        GetTemporaryRenderTexturePool().ReleaseAll();
        {
            LogCapture log;
            Renderer::UpdateSceneTransforms();
            CameraStandaloneRender(camera, nullptr, 0);
        }
        EXPECT_EQ(DeferredReflectionsFormats(), std::vector<int32_t>{c.format}) << c.what;
    }
    camera.SetTargetTexture(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyObjectAndFree(eightBit);
}

// Every active probe is drawn, also one the camera's culling marked as out of its view: its box clips
// away or its shader weighs it out.
TEST_F(RenderTest, DeferredReflectionsDrawEveryActiveProbe)
{
    DeferredReflectionsSetup setup;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    const ReflectionProbeSetFunction previous = GetReflectionProbeSetFunction();
    SetReflectionProbeSetFunction(&CopyTestProbes);
    s_ProbeBoxes = {AABB(Vector3f(0, 0, -30), Vector3f(1, 1, 1))};
    s_Passes.clear();
    RenderFrame();
    SetReflectionProbeSetFunction(previous);
    s_ProbeBoxes.clear();
    // The reflections come first: the default one, the probe, then the composite.
    ASSERT_FALSE(s_Passes.empty());
    const std::string reflections = s_Passes[0].substr(0, s_Passes[0].find('/'));
    EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), reflections + "/0"), 2) << "the default reflection and the probe";
    EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), reflections + "/1"), 1) << "the composite";
}

// What a reflections pass reads of its probe: the cube and its values are built-in names, which programs
// take from the device's store alone, so the default reflection and each probe must reach it there rather
// than the built-in black cube the G-buffer's objects left.
struct AppliedProbeValues
{
    int32_t material, texture;
    Vector4f hdr, boxMin, boxMax, position, secondPosition;
};
std::vector<AppliedProbeValues> s_AppliedProbes;
Texture2D* s_ProbeCube = nullptr;

TEST_F(RenderTest, DeferredReflectionsHandTheirProbeValuesToTheDevicesBuiltIns)
{
    DeferredReflectionsSetup setup;
    s_ProbeCube = ObjectProduce<Texture2D>();
    static const DeferredReflectionOps oneProbe = {[](Vector4f* hdr) -> Texture* {
                                                       *hdr = Vector4f(2, 3, 0, 0);
                                                       return s_DefaultReflection;
                                                   },
        [](const DeferredReflectionProbe** probes) {
            static DeferredReflectionProbe probe;
            probe = DeferredReflectionProbe{};
            probe.box = AABB(Vector3f(0, 0, 0), Vector3f(2000, 2000, 2000));
            probe.position = Vector3f(1, 2, 3);
            probe.blendDistance = 0.5f;
            probe.boxProjection = true;
            probe.texture = s_ProbeCube;
            probe.hdr = Vector4f(4, 5, 0, 0);
            *probes = &probe;
            return 1;
        }};
    SetDeferredReflectionOps(&oneProbe);
    RenderMaterialOps recording = kMaterials;
    recording.setPass = [](int32_t material, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        if (pass == 0)
        {
            int32_t cube = -1, hdr = -1, lo = -1, hi = -1, position = -1, second = -1;
            const bool found = FindBuiltinTexture("orvix_SpecCube0", &cube) && FindBuiltinVector("orvix_SpecCube0_HDR", &hdr) &&
                               FindBuiltinVector("orvix_SpecCube0_BoxMin", &lo) && FindBuiltinVector("orvix_SpecCube0_BoxMax", &hi) &&
                               FindBuiltinVector("orvix_SpecCube0_ProbePosition", &position) &&
                               FindBuiltinVector("orvix_SpecCube1_ProbePosition", &second);
            const auto vec = [&](int32_t i) {
                const Vector4fPacked& v = d.GetBuiltinVector(i);
                return Vector4f(v.x, v.y, v.z, v.w);
            };
            if (found)
                s_AppliedProbes.push_back({material, d.GetBuiltinTexture(cube).texture, vec(hdr), vec(lo), vec(hi), vec(position), vec(second)});
        }
        return SetPass(material, pass, d, g);
    };
    SetRenderMaterialOps(&recording);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    s_AppliedProbes.clear();
    RenderFrame();
    SetRenderMaterialOps(&kMaterials);

    // The reflections come first: the default reflection's quad, then the probe's.
    ASSERT_GE(s_AppliedProbes.size(), 2u);
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* what;
        int32_t texture;
        Vector4f hdr, boxMin, boxMax, position, secondPosition;
    } expected[] = {
        {"default", static_cast<int32_t>(s_DefaultReflection->GetTextureID()), Vector4f(2, 3, 0, 0), Vector4f(-inf, -inf, -inf, 1),
            Vector4f(inf, inf, inf, 1), Vector4f(0, 0, 0, 0), Vector4f(0, 0, 0, 1)},
        {"probe", static_cast<int32_t>(s_ProbeCube->GetTextureID()), Vector4f(4, 5, 0, 0), Vector4f(-2000, -2000, -2000, 1),
            Vector4f(2000, 2000, 2000, 1), Vector4f(1, 2, 3, 1), Vector4f(0, 0, 0, 0.5f)},
    };
    for (size_t i = 0; i < 2; ++i)
    {
        const AppliedProbeValues& seen = s_AppliedProbes[i];
        EXPECT_EQ(seen.material, s_AppliedProbes[0].material) << expected[i].what;
        EXPECT_EQ(seen.texture, expected[i].texture) << expected[i].what;
        EXPECT_EQ(seen.hdr, expected[i].hdr) << expected[i].what;
        EXPECT_EQ(seen.boxMin, expected[i].boxMin) << expected[i].what;
        EXPECT_EQ(seen.boxMax, expected[i].boxMax) << expected[i].what;
        EXPECT_EQ(seen.position, expected[i].position) << expected[i].what;
        EXPECT_EQ(seen.secondPosition, expected[i].secondPosition) << expected[i].what;
    }
    DestroyObjectAndFree(s_ProbeCube);
    s_ProbeCube = nullptr;
}

// A light's shadows are rendered with its own values in place: its light-space matrix, position, colour and
// quad flag are set before its map (and the light's command buffers around it) are drawn, not left over from
// the light drawn before.
struct LightValuesAtShadows
{
    float worldToLight, position, colour, asQuad;
};
std::vector<LightValuesAtShadows> s_LightValuesAtShadows;

TEST_F(RenderTest, DeferredLightsSetTheirValuesBeforeTheirShadows)
{
    DeferredShadingSetup setup;
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    DeferredLightingOps lighting = kShadowedDeferredLighting;
    lighting.setupShadows = [](Camera&, const DeferredLight&, Material&, ShaderKeywordSet&) {
        const ShaderPropertySheet& globals = GetCameraShaderProperties();
        const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();
        const int32_t position = globals.Find(names.lightPos, kShaderPropVector);
        const int32_t colour = globals.Find(names.lightColor, kShaderPropVector);
        const int32_t asQuad = globals.Find(names.lightAsQuad, kShaderPropFloat);
        int32_t matrix = -1;
        FindBuiltinMatrix("orvix_WorldToLight", &matrix);
        s_LightValuesAtShadows.push_back({matrix >= 0 ? GetGfxDevice().GetBuiltinMatrix(matrix).Get(0, 0) : -1.0f,
            position >= 0 ? globals.GetVector(position).x : -1.0f, colour >= 0 ? globals.GetVector(colour).x : -1.0f,
            asQuad >= 0 ? globals.GetFloat(asQuad) : -1.0f});
        return false;
    };
    SetDeferredLightingOps(&lighting);
    // The point light (drawn first) a volume away from the camera; the main directional light a quad.
    ResetDeferredLights(1);
    DeferredLight& point = s_DeferredLights[1];
    point.type = 2;
    Matrix4x4SetTranslate(point.localToWorld, Vector3f(3, 0, 5));
    Matrix4x4SetScale(point.worldToLight, Vector3f(0.5f, 0.5f, 0.5f));
    point.color = Vector4f(7, 0, 0, 1);
    point.range = 2;
    DeferredLight& sun = s_DeferredLights[0];
    Matrix4x4SetTranslate(sun.localToWorld, Vector3f(-4, 0, 0));
    sun.cookieSize = 0.25f;
    sun.color = Vector4f(9, 0, 0, 1);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    MakeRenderer("Lightmapped", Vector3f(0, 0, 0), 2200);
    s_LightValuesAtShadows.clear();
    RenderFrame();
    SetDeferredLightingOps(nullptr);

    ASSERT_EQ(s_LightValuesAtShadows.size(), 2u);
    // The point light: its own world-to-light matrix, position and colour, drawn as a volume; the
    // directional light: its cookie space (0.5 x 1 / 0.25), position and colour, drawn as a quad.
    EXPECT_EQ(s_LightValuesAtShadows[0].worldToLight, 0.5f);
    EXPECT_EQ(s_LightValuesAtShadows[0].position, 3.0f);
    EXPECT_EQ(s_LightValuesAtShadows[0].colour, 7.0f);
    EXPECT_EQ(s_LightValuesAtShadows[0].asQuad, 0.0f);
    EXPECT_EQ(s_LightValuesAtShadows[1].worldToLight, 4.0f);
    EXPECT_EQ(s_LightValuesAtShadows[1].position, -4.0f);
    EXPECT_EQ(s_LightValuesAtShadows[1].colour, 9.0f);
    EXPECT_EQ(s_LightValuesAtShadows[1].asQuad, 1.0f);
}

// The reflections' and the lights' quads bind the channels the pass applied for them reads, as node draws do,
// not always the position and ray the quad carries.
TEST_F(RenderTest, DeferredQuadsBindWhatTheirPassReads)
{
    DeferredReflectionsSetup setup;
    RenderMaterialOps positionsOnly = kMaterials;
    positionsOnly.setPass = [](int32_t material, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        const bool applied = SetPass(material, pass, d, g);
        SetAppliedPassChannels(applied ? 1 : -1);
        return applied;
    };
    SetRenderMaterialOps(&positionsOnly);
    // Both lights over the whole view: each is a quad.
    ResetDeferredLights(1);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    device.drawChannels.clear();
    RenderFrame();
    SetRenderMaterialOps(&kMaterials);
    // The default reflection, the probe, the composite and the two lights; the final pass is a blit of its own.
    ASSERT_GE(device.drawChannels.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(device.drawChannels[i], 1u) << "draw " << i;
}

// The reflection box is looked up when the reflections draw, also without probes: one the resources lack
// is reported once.
TEST_F(RenderTest, DeferredReflectionsLookTheirBoxUpWithoutProbes)
{
    DeferredReflectionsSetup setup;
    static const DeferredReflectionOps noProbes = {&DefaultReflection, [](const DeferredReflectionProbe** probes) {
                                                       *probes = nullptr;
                                                       return 0;
                                                   }};
    SetDeferredReflectionOps(&noProbes);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    GetBuiltinResourceManager().RegisterBuiltinResources();
    {
        LogCapture log;
        RenderFrame();
        RenderFrame();
        EXPECT_EQ(log.Count("The resource Cube.fbx could not be loaded from the resource file!"), 1u);
    }
    GetBuiltinResourceManager().DestroyBuiltinResources();
}

// Materials 1900-1999 (opaque) have a shader whose active sub-shader has no pass of either deferred path: its
// sub-shader 1 is the one both paths draw, with passes 6 (G-buffer), 7 (normals) and 8 (final).
Shader* s_PathShader = nullptr;
bool ChoosePathSubShader(int32_t materialID, int32_t renderPath, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    if (materialID >= 1900 && materialID < 2000)
    {
        out.shader = s_PathShader;
        out.subShader = 1;
        out.active = false;
        return true;
    }
    int32_t pass = -1;
    return FindPasses(materialID, renderPath == kRenderPathDeferred ? kLightModeDeferred : kLightModePrepassBase, &pass, 1) > 0;
}
int32_t PathShaderPasses(Shader* shader, int32_t subShader, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (shader != s_PathShader || subShader != 1)
        return ShaderPasses(shader, subShader, lightMode, out, capacity);
    const int32_t pass = lightMode == kLightModeDeferred ? 6 : lightMode == kLightModePrepassBase ? 7 : lightMode == kLightModePrepassFinal ? 8 : -1;
    if (pass < 0 || capacity < 1)
        return 0;
    out[0] = pass;
    return 1;
}

// A shader's sub-shader for a deferred path need not be its active one: the path draws that one's passes
// instead of sending the object forward.
TEST_F(RenderTest, DeferredPathsDrawTheSubShaderOfTheirPath)
{
    s_PathShader = ObjectProduce<Shader>();
    RenderMaterialOps materials = kMaterials;
    materials.chooseDeferredSubShader = &ChoosePathSubShader;
    RenderReplacementOps shaders = kShaders;
    shaders.findShaderPasses = &PathShaderPasses;
    SetRenderMaterialOps(&materials);
    SetRenderReplacementOps(&shaders);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("OtherSubShader", Vector3f(0, 0, 0), 1900);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    {
        DeferredShadingSetup setup;
        camera.SetRenderingPath(kRenderingPathDeferred);
        s_Passes.clear();
        RenderFrame();
        ASSERT_GE(s_Passes.size(), 2u);
        const std::string lighting = s_Passes[1].substr(0, s_Passes[1].find('/'));
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"R1.6:1900", lighting + "/0", lighting + "/0", "2000/1"}));
    }
    {
        LegacyDeferredSetup setup(false);
        camera.SetRenderingPath(kRenderingPathLegacyDeferred);
        s_Passes.clear();
        RenderFrame();
        ASSERT_GE(s_Passes.size(), 2u);
        const std::string lighting = s_Passes[1].substr(0, s_Passes[1].find('/'));
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"R1.7:1900", lighting + "/0", lighting + "/0", "R1.8:1900", "2000/1"}));
    }
    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(s_PathShader);
    s_PathShader = nullptr;
}

// The depth range of the projection each pass was applied with (its far distance, for an orthographic one
// of near 0).
std::vector<std::string> s_PassDepthRanges;
bool SetPassNotingDepthRange(int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& properties)
{
    char text[64];
    snprintf(text, sizeof(text), "%d/%d far %g", materialID, pass, -2.0f / device.GetProjectionMatrix().Get(2, 2));
    s_PassDepthRanges.push_back(text);
    return SetPass(materialID, pass, device, properties);
}

// A light drawn as a full-screen quad takes the orthographic matrix out to the camera's far plane, not
// to the far distance a script's own projection holds, in both deferred paths.
TEST_F(RenderTest, DeferredLightQuadsReachTheCamerasFarPlane)
{
    RenderMaterialOps materials = kMaterials;
    materials.setPass = &SetPassNotingDepthRange;
    SetRenderMaterialOps(&materials);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetFarClipPlane(300.0f);
    Matrix4x4f projection;
    Matrix4x4SetPerspective(projection, 60.0f, 2.0f, 0.5f, 40.0f);
    camera.SetProjectionMatrix(projection);
    MakeRenderer("Lit", Vector3f(0, 0, 0), 2200);
    auto lightPasses = [&](int32_t path) {
        camera.SetRenderingPath(path);
        s_PassDepthRanges.clear();
        RenderFrame();
        // The lighting material's pass 0, once per light (the object's passes are 2200's).
        std::vector<std::string> lights;
        for (const std::string& pass : s_PassDepthRanges)
            if (pass.rfind("2200/", 0) != 0 && pass.find("/0 far") != std::string::npos)
                lights.push_back(pass.substr(pass.find('/')));
        return lights;
    };
    const std::vector<std::string> expected(2, "/0 far 300");
    {
        DeferredShadingSetup setup;
        EXPECT_EQ(lightPasses(kRenderingPathDeferred), expected);
    }
    {
        LegacyDeferredSetup setup(false);
        EXPECT_EQ(lightPasses(kRenderingPathLegacyDeferred), expected);
    }
    SetDeferredLightingOps(nullptr);
    SetRenderMaterialOps(&kMaterials);
}

// Lights that follow one another into the same light target find it bound: it is bound once for all of
// them, not once per light.
TEST_F(RenderTest, DeferredLightsBindTheLightTargetOnlyWhenItIsNotBound)
{
    ResetDeferredLights(1);
    DeferredLightingOps oneLight = kDeferredLighting;
    oneLight.getVisibleLights = [](const CullingResults& results, const DeferredLight** lights, bool* hasMain) {
        VisibleLights(results, lights, hasMain);
        return 1;
    };
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Lit", Vector3f(0, 0, 0), 2200);
    for (const int32_t path : {kRenderingPathDeferred, kRenderingPathLegacyDeferred})
    {
        std::unique_ptr<DeferredShadingSetup> shading;
        std::unique_ptr<LegacyDeferredSetup> legacy;
        if (path == kRenderingPathDeferred)
            shading = std::make_unique<DeferredShadingSetup>();
        else
            legacy = std::make_unique<LegacyDeferredSetup>(false);
        camera.SetRenderingPath(path);
        auto bindings = [&](const DeferredLightingOps& lighting) {
            SetDeferredLightingOps(&lighting);
            s_TargetBindings.clear();
            RenderFrame();
            return s_TargetBindings;
        };
        EXPECT_EQ(bindings(kDeferredLighting), bindings(oneLight)) << path;
    }
    SetDeferredLightingOps(nullptr);
}

// Material 2250 (opaque, lit) and s_PathShader's sub-shader 1, which material 1900 draws, have twelve passes
// of each deferred kind: G-buffer 20-31, normals 40-51 and final 60-71.
int32_t TwelveDeferredPasses(int32_t lightMode, int32_t* out, int32_t capacity)
{
    const int32_t first = lightMode == kLightModeDeferred ? 20 : lightMode == kLightModePrepassBase ? 40 : lightMode == kLightModePrepassFinal ? 60 : -1;
    int32_t count = 0;
    for (; first >= 0 && count < 12 && count < capacity; ++count)
        out[count] = first + count;
    return count;
}
int32_t FindPassesTwelveDeferred(int32_t materialID, int32_t lightMode, int32_t* out, int32_t capacity)
{
    return materialID == 2250 ? TwelveDeferredPasses(lightMode, out, capacity) : FindPasses(materialID, lightMode, out, capacity);
}
int32_t ShaderPassesTwelveDeferred(Shader* shader, int32_t subShader, int32_t lightMode, int32_t* out, int32_t capacity)
{
    return shader == s_PathShader && subShader == 1 ? TwelveDeferredPasses(lightMode, out, capacity) : ShaderPasses(shader, subShader, lightMode, out, capacity);
}
bool ChooseTwelvePassSubShader(int32_t materialID, int32_t renderPath, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    if (materialID == 1900)
    {
        out.shader = s_PathShader;
        out.subShader = 1;
        out.active = false;
        return true;
    }
    int32_t pass = -1;
    return FindPassesTwelveDeferred(materialID, renderPath == kRenderPathDeferred ? kLightModeDeferred : kLightModePrepassBase, &pass, 1) > 0;
}
// Both deferred paths draw every pass of a kind in a many-pass sub-shader, the active one or their path's
// own: the G-buffer, the normals, the base pass depth and the final pass.
TEST_F(RenderTest, DeferredPathsDrawEveryPassOfAManyPassSubShader)
{
    s_PathShader = ObjectProduce<Shader>();
    RenderMaterialOps materials = kMaterials;
    materials.findPasses = &FindPassesTwelveDeferred;
    materials.chooseDeferredSubShader = &ChooseTwelvePassSubShader;
    RenderReplacementOps shaders = kShaders;
    shaders.findShaderPasses = &ShaderPassesTwelveDeferred;
    SetRenderMaterialOps(&materials);
    SetRenderReplacementOps(&shaders);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("OtherSubShader", Vector3f(0, 0, 0), 1900);
    MakeRenderer("ActiveSubShader", Vector3f(0, 0, 2), 2250);
    // Each object's passes of a kind in turn, the lower queue first.
    const auto passesOf = [](int32_t first) {
        std::vector<std::string> out;
        for (int32_t p = first; p < first + 12; ++p)
            out.push_back("R1." + std::to_string(p) + ":1900");
        for (int32_t p = first; p < first + 12; ++p)
            out.push_back("2250/" + std::to_string(p));
        return out;
    };
    const auto joined = [](std::initializer_list<std::vector<std::string>> runs) {
        std::vector<std::string> out;
        for (const std::vector<std::string>& run : runs)
            out.insert(out.end(), run.begin(), run.end());
        return out;
    };
    const auto drawnByObjects = [] {
        std::vector<std::string> out;
        for (const std::string& pass : s_Passes)
            if (pass.rfind("R1.", 0) == 0 || pass.rfind("2250/", 0) == 0)
                out.push_back(pass);
        return out;
    };
    {
        DeferredShadingSetup setup;
        camera.SetRenderingPath(kRenderingPathDeferred);
        s_Passes.clear();
        RenderFrame();
        EXPECT_EQ(drawnByObjects(), passesOf(20));
    }
    const int32_t renderer = device.GetRenderer();
    for (const int32_t kind : {kGfxRendererOpenGLES3, kGfxRendererOpenGLES2})
    {
        SCOPED_TRACE(kind);
        LegacyDeferredSetup setup(false);
        camera.SetRenderingPath(kRenderingPathLegacyDeferred);
        device.SetRenderer(kind);
        s_Passes.clear();
        RenderFrame();
        // OpenGL ES 2.0 draws the normals passes again for the base pass depth.
        EXPECT_EQ(drawnByObjects(), kind == kGfxRendererOpenGLES2 ? joined({passesOf(40), passesOf(40), passesOf(60)}) : joined({passesOf(40), passesOf(60)}));
    }
    device.SetRenderer(renderer);
    DestroyObjectAndFree(s_PathShader);
    s_PathShader = nullptr;
}

// A replacement render through deferred shading draws each material's replacement sub-shader into the
// G-buffer when that sub-shader has a G-buffer pass, and forward after the lights when it has none. Here
// both replacement sub-shaders draw in the geometry queue; only sub-shader 0 has a G-buffer pass (6).
int32_t ReplacementPassesWithGBuffer(Shader* shader, int32_t subShader, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (lightMode == kLightModeDeferred)
    {
        if (subShader != 0 || capacity < 1)
            return 0;
        out[0] = 6;
        return 1;
    }
    return ShaderPasses(shader, subShader, lightMode, out, capacity);
}
TEST_F(RenderTest, DeferredReplacementRendersFillTheGBufferWithTheReplacementsGBufferPasses)
{
    DeferredShadingSetup setup;
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    RenderReplacementOps shaders = kShaders;
    shaders.findShaderPasses = &ReplacementPassesWithGBuffer;
    shaders.getReplacementQueue = [](int32_t, Shader*, int32_t) { return 2000; };
    SetRenderReplacementOps(&shaders);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    Shader* replacement = ObjectProduce<Shader>();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("WithGBufferPass", Vector3f(0, 0, 0), 2000);
    MakeRenderer("WithoutGBufferPass", Vector3f(0, 0, 1), 2500);
    camera.SetReplacementShader(replacement->GetInstanceID(), ShaderTagNameToId("RenderType"));
    s_Passes.clear();
    RenderFrame();
    ASSERT_GE(s_Passes.size(), 2u);
    const std::string lighting = s_Passes[1].substr(0, s_Passes[1].find('/'));
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"R0.6:2000", lighting + "/0", lighting + "/0", "R1.0:2500"}));
    camera.SetReplacementShader(0, 0);
    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(replacement);
}

// Replacement shaders whose "Lit" sub-shader 2 has only the legacy deferred passes (base 7, final 8);
// material 2002 carries "Lit", the other opaque ones "Opaque" (sub-shader 0, forward passes only).
int32_t LitTagValue(int32_t materialID, int32_t tagName)
{
    return materialID == 2002 && tagName == ShaderTagNameToId("RenderType") ? ShaderTagNameToId("Lit") : TagValue(materialID, tagName);
}
int32_t LitSubShaderWithTag(Shader* shader, int32_t tagName, int32_t value)
{
    return value == ShaderTagNameToId("Lit") ? 2 : SubShaderWithTag(shader, tagName, value);
}
int32_t LitShaderPasses(Shader* shader, int32_t subShader, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (subShader != 2)
        return ShaderPasses(shader, subShader, lightMode, out, capacity);
    if (capacity < 1 || (lightMode != kLightModePrepassBase && lightMode != kLightModePrepassFinal))
        return 0;
    out[0] = lightMode == kLightModePrepassBase ? 7 : 8;
    return 1;
}
int32_t LitReplacementQueueOf(int32_t materialID, Shader* shader, int32_t subShader)
{
    return subShader == 2 ? 2000 : ReplacementQueueOf(materialID, shader, subShader);
}

// A replacement render on a legacy deferred camera draws the objects whose replacement sub-shader has the
// path's passes through the normals and final passes; the others go forward with their sub-shader.
TEST_F(RenderTest, ALegacyDeferredReplacementRenderDrawsPrepassSubShadersDeferred)
{
    RenderReplacementOps shaders = kShaders;
    shaders.getTagValue = &LitTagValue;
    shaders.findSubShaderWithTag = &LitSubShaderWithTag;
    shaders.findShaderPasses = &LitShaderPasses;
    shaders.getReplacementQueue = &LitReplacementQueueOf;
    SetRenderReplacementOps(&shaders);
    LegacyDeferredSetup setup(false);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    Shader* replacement = ObjectProduce<Shader>();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Lit", Vector3f(0, 0, 0), 2002);
    MakeRenderer("Opaque", Vector3f(0, 0, 2), 2000);
    camera.SetReplacementShader(replacement->GetInstanceID(), ShaderTagNameToId("RenderType"));
    RenderFrame();
    std::vector<std::string> objectPasses;
    for (const std::string& pass : s_Passes)
        if (pass[0] == 'R')
            objectPasses.push_back(pass);
    EXPECT_EQ(objectPasses, (std::vector<std::string>{"R2.7:2002", "R2.8:2002", "R0.0:2000", "R0.1:2000"}));
    camera.SetReplacementShader(0, 0);
    DestroyObjectAndFree(replacement);
    SetDeferredLightingOps(nullptr);
    SetRenderReplacementOps(&kShaders);
}

TEST_F(RenderTest, ALegacyDeferredCameraLightsBetweenItsTwoObjectPasses)
{
    LegacyDeferredSetup setup(false);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);

    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    MakeRenderer("Glass", Vector3f(0, 0, 1), 3001);
    RenderFrame();
    ASSERT_GE(s_Passes.size(), 3u);
    const std::string lighting = s_Passes[1].substr(0, s_Passes[1].find('/'));
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2300/7", lighting + "/0", lighting + "/0", "2300/8", "2000/1", "3001/0"}));
    ShaderPropertyName lightBuffer = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(lightBuffer, "_LightBuffer");
    EXPECT_TRUE(GetCameraShaderProperties().HasProperty(lightBuffer));

    SetDeferredLightingOps(nullptr);
    s_Passes.clear();
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2300/7", "2300/8", "2000/1", "3001/0"}));
    EXPECT_NE(device.GetLog().find("Clear(1, (1 1 1 1), 1, 0)"), std::string::npos) << "the stand-in light buffer is white for LDR";

    // The deferred flag is clear from the normals pass through the lights, set again for the final pass.
    {
        RenderMaterialOps noting = kMaterials;
        noting.setPass = [](int32_t material, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
            const bool applied = SetPass(material, pass, d, g);
            s_Passes.back() += " flag " + std::to_string(GetDefaultPassContext().stencilStateAllowed);
            return applied;
        };
        SetRenderMaterialOps(&noting);
        SetDeferredLightingOps(&kDeferredLighting);
        s_Passes.clear();
        RenderFrame();
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"2300/7 flag 0", lighting + "/0 flag 0", lighting + "/0 flag 0", "2300/8 flag 1", "2000/1 flag 1",
                                "3001/0 flag 1"}));
        SetDeferredLightingOps(nullptr);
        SetRenderMaterialOps(&kMaterials);
    }

    // The light volumes are looked up before the lights draw, also when every light is a quad: one the
    // resources lack is reported once.
    {
        SetDeferredLightingOps(&kDeferredLighting);
        GetBuiltinResourceManager().RegisterBuiltinResources();
        LogCapture log;
        RenderFrame();
        RenderFrame();
        EXPECT_EQ(log.Count("The resource pyramid.fbx could not be loaded from the resource file!"), 1u);
        GetBuiltinResourceManager().DestroyBuiltinResources();
        SetDeferredLightingOps(nullptr);
        s_Passes.clear();
    }

    // An area light has no world-to-light matrix of its own: it draws with the one the light before it left.
    {
        ResetDeferredLights(2);
        Matrix4x4SetTranslate(s_DeferredLights[1].worldToLight, Vector3f(5, 0, 0));
        s_DeferredLights[0].type = 3;
        RenderMaterialOps noting = kMaterials;
        noting.setPass = [](int32_t material, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
            const bool applied = SetPass(material, pass, d, g);
            if (int32_t m = -1; FindBuiltinMatrix("orvix_WorldToLight", &m))
                s_Passes.back() += " x " + std::to_string(static_cast<int>(d.GetBuiltinMatrix(m).Get(0, 3)));
            return applied;
        };
        SetRenderMaterialOps(&noting);
        SetDeferredLightingOps(&kDeferredLighting);
        s_Passes.clear();
        RenderFrame();
        std::vector<std::string> lightPasses;
        for (const std::string& pass : s_Passes)
            if (pass.rfind(lighting + "/", 0) == 0)
                lightPasses.push_back(pass);
        EXPECT_EQ(lightPasses, (std::vector<std::string>{lighting + "/0 x 5", lighting + "/0 x 5"}));
        SetDeferredLightingOps(nullptr);
        SetRenderMaterialOps(&kMaterials);
        ResetDeferredLights(1);
    }

    // A pass the material turned off is not drawn, and its object stays out of the forward loop.
    {
        static int32_t s_Disabled = -1;
        RenderMaterialOps disabling = kMaterials;
        disabling.forwardPassUsable = [](int32_t material, Shader*, int32_t, int32_t pass, bool) { return material != 2300 || pass != s_Disabled; };
        SetRenderMaterialOps(&disabling);
        const struct
        {
            int32_t pass;
            std::vector<std::string> drawn;
        } cases[] = {{7, {"2300/8", "2000/1", "3001/0"}}, {8, {"2300/7", "2000/1", "3001/0"}}};
        for (const auto& c : cases)
        {
            s_Disabled = c.pass;
            s_Passes.clear();
            RenderFrame();
            EXPECT_EQ(s_Passes, c.drawn) << c.pass;
        }
        SetRenderMaterialOps(&kMaterials);
    }

    // The final passes read their objects' lightmaps; the keyword does not outlive them.
    SetLightmapBindingFunction(&TestLightmaps);
    MakeRenderer("Lightmapped", Vector3f(0, 0, 1), 2302).m_LightmapIndex = 0;
    s_PassLightmaps.clear();
    RenderFrame();
    SetLightmapBindingFunction(nullptr);
    EXPECT_EQ(LightmapsSeenBy("230"), (std::vector<std::string>{"2300/7 lightmap off mask off", "2302/7 lightmap off mask off",
                                          "2300/8 lightmap off mask off", "2302/8 lightmap 41 mask off"}));
    EXPECT_EQ(LightmapsSeenBy("2000/1"), std::vector<std::string>{"2000/1 lightmap off mask off"});
}

// Forward objects draw with their own lightmaps bound, lit and unlit passes alike, and the lightmap
// keywords do not outlive the loop.
// Whether each table filled was under the temporary job label: the loop's jobs read it, and it goes with the
// loop on whichever thread frees it (a thread's own temporary memory would not).
std::vector<bool> s_LightmapTablesInJobMemory;
TEST_F(RenderTest, ForwardObjectsDrawWithTheirOwnLightmaps)
{
    s_LightmapTablesInJobMemory.clear();
    SetLightmapBindingFunction([](LightmapBindingTables& out) {
        const bool filled = TestLightmaps(out);
        s_LightmapTablesInJobMemory.push_back(out.baked.get_label() == kMemTempJobAlloc && out.realtime.get_label() == kMemTempJobAlloc);
        return filled;
    });
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Lightmapped", Vector3f(0, 0, 1), 2000).m_LightmapIndex = 0;
    MakeRenderer("Dynamic", Vector3f(1, 0, 1), 2000);
    MakeRenderer("LightmappedUnlit", Vector3f(0, 1, 1), 2001).m_LightmapIndex = 0;
    MakeRenderer("DynamicUnlit", Vector3f(1, 1, 1), 2001);
    s_PassLightmaps.clear();
    RenderFrame();
    SetLightmapBindingFunction(nullptr);
    std::vector<std::string> seen = s_PassLightmaps;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"2000/1 lightmap 41 mask off", "2000/1 lightmap off mask off", "2001/0 lightmap 41 mask off",
                        "2001/0 lightmap off mask off"}));
    EXPECT_FALSE(GetDefaultPassContext().keywords.IsEnabled(kKeywordLightmapOn));
    EXPECT_EQ(s_LightmapTablesInJobMemory, (std::vector<bool>{true, true})) << "the opaque and the transparent list's";
}

// The legacy lights put their position, direction, colour and quad flag on the lighting material, where
// the shader's own values cannot hide them, and leave the globals alone.
std::vector<std::string> s_LegacyLightValues;
Shader* s_LegacyLightingShader = nullptr;

TEST_F(RenderTest, LegacyDeferredLightValuesGoOnTheLightingMaterial)
{
    LegacyDeferredSetup setup(false);
    s_LegacyLightingShader = setup.shader;
    ResetDeferredLights(1);
    s_DeferredLights[0].color = Vector4f(1, 0, 0, 1);
    s_DeferredLights[1].type = 2;
    s_DeferredLights[1].color = Vector4f(0, 1, 0, 1);
    Matrix4x4SetTranslate(s_DeferredLights[1].localToWorld, Vector3f(0, 0, 3));
    SetDeferredLightingOps(&kDeferredLighting);
    RenderMaterialOps noting = kMaterials;
    noting.setPass = [](int32_t materialID, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        Material* material = dynamic_object_cast<Material>(PPtrGetObject(materialID));
        if (material && MaterialGetShader(*material) == s_LegacyLightingShader)
        {
            const auto name = [](const char* text) {
                ShaderPropertyName id = kShaderPropertyNameUnset;
                ShaderPropertyNameInit(id, text);
                return id;
            };
            const ColorRGBA color = MaterialGetColor(*material, name("_LightColor"));
            const ColorRGBA position = MaterialGetColor(*material, name("_LightPos"));
            char line[96];
            snprintf(line, sizeof(line), "quad %g colour %g,%g,%g z %g%s", MaterialGetFloat(*material, name("_LightAsQuad")), color.r, color.g, color.b,
                position.b, g.HasProperty(name("_LightColor")) || g.HasProperty(name("_LightPos")) ? " global" : "");
            s_LegacyLightValues.push_back(line);
        }
        return SetPass(materialID, pass, d, g);
    };
    SetRenderMaterialOps(&noting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    // Globals another camera's lights may have left.
    const ShaderPropertySheet savedProperties = GetCameraShaderProperties();
    GetCameraShaderProperties() = ShaderPropertySheet();
    s_LegacyLightValues.clear();
    RenderFrame();
    // The point light first, the main light last.
    EXPECT_EQ(s_LegacyLightValues, (std::vector<std::string>{"quad 0 colour 0,1,0 z 3", "quad 1 colour 1,0,0 z 0"}));
    GetCameraShaderProperties() = savedProperties;
    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
    s_LegacyLightingShader = nullptr;
}

// A stack keeps one texture per built-in type: a request it fits gets it again, any other request gets a
// texture of its own and the cached one goes back to the pool, so the stack never holds two of a type.
TEST_F(RenderTest, AStackAnswersABuiltinTypeWithItsCachedTextureOnlyWhenItFitsTheRequest)
{
    struct Request
    {
        int32_t width, height, depthFormat, colorFormat, readWrite, antiAliasing;
    };
    const Request base = {16, 16, kDepthFormatNone, kRTFormatDefault, 1, 1};
    const struct
    {
        const char* what;
        Request request;
        bool same;
    } cases[] = {
        {"the same request", base, true},
        {"another width", {32, 16, kDepthFormatNone, kRTFormatDefault, 1, 1}, false},
        {"another height", {16, 8, kDepthFormatNone, kRTFormatDefault, 1, 1}, false},
        {"a depth buffer", {16, 16, kDepthFormat24Stencil, kRTFormatDefault, 1, 1}, false},
        {"another colour format", {16, 16, kDepthFormatNone, kRTFormatRGBA16SFloat, 1, 1}, false},
        {"multisampled", {16, 16, kDepthFormatNone, kRTFormatDefault, 1, 2}, false},
    };
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    const int32_t inUse = pool.GetInUseCount();
    const auto get = [](CameraStackState& stack, const Request& r) {
        return stack.GetTemporaryBuiltinRenderTexture(8, r.width, r.height, r.depthFormat, r.colorFormat, 0, r.readWrite, r.antiAliasing);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CameraStackState stack;
        RenderTexture* cached = get(stack, base);
        ASSERT_NE(cached, nullptr);
        RenderTexture* answer = get(stack, c.request);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer == cached, c.same);
        EXPECT_EQ(answer->GetWidth(), c.request.width);
        EXPECT_EQ(answer->GetHeight(), c.request.height);
        EXPECT_EQ(stack.PeekTemporaryBuiltinRenderTexture(8), answer);
        EXPECT_EQ(pool.GetInUseCount(), inUse + 1) << "a texture that did not fit went back to the pool";
        stack.ReleaseTemporaries();
        EXPECT_EQ(pool.GetInUseCount(), inUse);
    }
    pool.ReleaseAll();
}

// A stack's cameras share its built-in temporaries only where their requests agree: a legacy deferred
// camera that saw no light leaves its 16 x 16 stand-in light buffer in the stack, and a camera that sees
// lights must still light a buffer of its own size, and the other way round.
Camera* s_UnlitCamera = nullptr;
std::vector<std::string> s_LightBufferUse;
int32_t LightsOfAllButTheUnlitCamera(const CullingResults& results, const DeferredLight** lights, bool* hasMain)
{
    const CameraStackState* stack = GetCurrentCameraStackState();
    if (stack && stack->GetCurrentCamera() == s_UnlitCamera)
    {
        *lights = nullptr;
        *hasMain = false;
        return 0;
    }
    return VisibleLights(results, lights, hasMain);
}
std::string DescribeTexture(const RenderTexture* texture)
{
    return texture ? std::string(texture->GetName()) + " " + std::to_string(texture->GetWidth()) + "x" + std::to_string(texture->GetHeight()) : "none";
}

TEST_F(RenderTest, LegacyDeferredCamerasOfOneStackEachGetTheLightBufferTheyAskFor)
{
    LegacyDeferredSetup setup(false);
    s_LegacyLightingShader = setup.shader;
    ResetDeferredLights(1);
    DeferredLightingOps lighting = kDeferredLighting;
    lighting.getVisibleLights = &LightsOfAllButTheUnlitCamera;
    SetDeferredLightingOps(&lighting);
    RenderMaterialOps noting = kMaterials;
    noting.setPass = [](int32_t materialID, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        Material* material = dynamic_object_cast<Material>(PPtrGetObject(materialID));
        if (material && MaterialGetShader(*material) == s_LegacyLightingShader)
            s_LightBufferUse.push_back("light into " + DescribeTexture(RenderTextureGetActive(0)));
        if (materialID == 2300 && pass == 8)
        {
            ShaderPropertyName name = kShaderPropertyNameUnset;
            ShaderPropertyNameInit(name, "_LightBuffer");
            const int32_t bound = g.Find(name, kShaderPropTexture);
            const RenderTexture* buffer = GetCurrentCameraStackState()->PeekTemporaryBuiltinRenderTexture(8);
            const bool same = bound >= 0 && buffer && g.GetTexture(bound).textureID == static_cast<int32_t>(buffer->GetTextureID());
            s_LightBufferUse.push_back("final reads " + (same ? DescribeTexture(buffer) : std::string("another texture")));
        }
        return SetPass(materialID, pass, d, g);
    };
    SetRenderMaterialOps(&noting);
    Camera& first = MakeCamera(Vector3f(0, 0, -10));
    Camera& second = MakeCamera(Vector3f(0, 0, -10));
    second.SetDepth(1.0f);
    for (Camera* camera : {&first, &second})
    {
        camera->SetRenderingPath(kRenderingPathLegacyDeferred);
        camera->SetClearFlags(camera == &first ? kCameraClearSolidColor : kCameraClearDepth);
    }
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    const std::string lit = "light into Light Buffer 64x32", litFinal = "final reads Light Buffer 64x32",
                      unlitFinal = "final reads Fake Light Buffer 16x16";
    const struct
    {
        const char* what;
        Camera* unlit;
        std::vector<std::string> use;
    } cases[] = {
        {"the unlit camera first", &first, {unlitFinal, lit, lit, litFinal}},
        {"the lit camera first", &second, {lit, lit, litFinal, unlitFinal}},
    };
    for (const auto& c : cases)
    {
        s_UnlitCamera = c.unlit;
        s_LightBufferUse.clear();
        RenderFrame();
        EXPECT_EQ(s_LightBufferUse, c.use) << c.what;
    }
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0) << "the stack gave back every texture it drew";
    s_UnlitCamera = nullptr;
    s_LegacyLightingShader = nullptr;
    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
}

// Without a light the 16 x 16 stand-in light buffer is bound at its own size: the camera's target comes
// back with the camera's viewport, so the final pass covers what the normals pass drew, lit or not.
std::vector<std::pair<int32_t, RectInt>> s_LegacyPassViewports;
TEST_F(RenderTest, ALegacyDeferredFinalPassDrawsOverTheNormalsPassViewportWithOrWithoutLights)
{
    LegacyDeferredSetup setup(false);
    RenderMaterialOps viewports = kMaterials;
    viewports.setPass = [](int32_t materialID, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        if (materialID == 2300)
            s_LegacyPassViewports.push_back({pass, d.GetViewport()});
        return SetPass(materialID, pass, d, g);
    };
    SetRenderMaterialOps(&viewports);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    for (const bool lit : {true, false})
    {
        SCOPED_TRACE(lit ? "lit" : "no light");
        ResetDeferredLights(1);
        SetDeferredLightingOps(lit ? &kDeferredLighting : nullptr);
        s_LegacyPassViewports.clear();
        RenderFrame();
        // The normals pass (7), then the final pass (8).
        ASSERT_EQ(s_LegacyPassViewports.size(), 2u);
        EXPECT_EQ(s_LegacyPassViewports[0].first, 7);
        EXPECT_EQ(s_LegacyPassViewports[1].first, 8);
        const auto text = [](const RectInt& r) {
            return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
        };
        EXPECT_GT(s_LegacyPassViewports[0].second.width, 16);
        EXPECT_EQ(text(s_LegacyPassViewports[1].second), text(s_LegacyPassViewports[0].second));
    }
    SetDeferredLightingOps(nullptr);
    SetRenderMaterialOps(&kMaterials);
}

// The final pass clears only the colour of the camera's own rectangle (depth and stencil hold the base
// pass), and no colour where a skybox will cover it.
TEST_F(RenderTest, ALegacyDeferredFinalPassClearsOnlyTheColourOfItsRectangle)
{
    LegacyDeferredSetup setup(false);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0, 0.5f, 1));
    camera.SetBackgroundColor(ColorRGBA(0.5f, 0.25f, 0, 1));
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    const SkyboxPresentFunction previousPresent = GetSkyboxPresentFunction();
    for (const bool skybox : {false, true})
    {
        SCOPED_TRACE(skybox);
        camera.SetClearFlags(skybox ? kCameraClearSkybox : kCameraClearSolidColor);
        SetSkyboxPresentFunction(skybox ? [](Camera&) { return true; } : static_cast<SkyboxPresentFunction>(nullptr));
        RenderFrame();
        const std::string log = device.GetLog();
        // The camera's first clear, with depth, is held to its rectangle: the final one is held to the same.
        const size_t first = log.find(skybox ? "Clear(6, (0 0 0 0), 1, 0)" : "Clear(7, (0.5 0.25 0 1), 1, 0)");
        ASSERT_NE(first, std::string::npos) << log;
        const size_t firstScissor = log.rfind("SetScissorRect", first);
        ASSERT_NE(firstScissor, std::string::npos);
        const std::string scissor = log.substr(firstScissor, log.find('\n', firstScissor) - firstScissor);
        const size_t colourClear = log.find(skybox ? "Clear(1, (0 0 0 0), 1, 0)" : "Clear(1, (0.5 0.25 0 1), 1, 0)", first);
        if (skybox)
            EXPECT_EQ(colourClear, std::string::npos) << log;
        else
        {
            ASSERT_NE(colourClear, std::string::npos) << log;
            EXPECT_EQ(log.rfind("SetScissorRect", colourClear), log.rfind(scissor, colourClear)) << log;
            EXPECT_GT(log.rfind(scissor, colourClear), first);
        }
    }
    SetSkyboxPresentFunction(previousPresent);
}

// The normals pass draws over the depth and stencil the cameras before it left exactly when its camera
// clears nothing: it then clears only its colour; any other camera clears all three there.
TEST_F(RenderTest, TheLegacyNormalsPassKeepsTheDepthBeforeItExactlyWhenTheCameraClearsNothing)
{
    LegacyDeferredSetup setup(false);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    for (const uint32_t clearFlags : {kCameraClearNothing, kCameraClearSolidColor, kCameraClearDepth})
    {
        SCOPED_TRACE(clearFlags);
        camera.SetClearFlags(clearFlags);
        device.ClearLog();
        RenderFrame();
        const std::string log = device.GetLog();
        // The marking stencil is made just before the normals texture is bound and cleared.
        const size_t marking = log.find("CreateStencilState(<01ffcf000802000008020000>)");
        ASSERT_NE(marking, std::string::npos) << log;
        const size_t clear = log.find("\nClear(", marking);
        ASSERT_NE(clear, std::string::npos) << log;
        EXPECT_EQ(log.substr(clear + 1, log.find('\n', clear + 1) - clear - 1),
            clearFlags == kCameraClearNothing ? "Clear(1, (0 0 0 0), 1, 0)" : "Clear(7, (0 0 0 0), 1, 0)");
    }
}

// On OpenGL ES 2.0 the objects with a prepass pass draw it again, after the normals pass, into a depth
// texture of the base pass's own; other devices draw it once.
TEST_F(RenderTest, ALegacyDeferredCameraOnOpenGLES2DrawsTheBasePassDepthAgain)
{
    LegacyDeferredSetup setup(false);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    const int32_t renderer = device.GetRenderer();
    for (const int32_t kind : {kGfxRendererOpenGLES3, kGfxRendererOpenGLES2})
    {
        SCOPED_TRACE(kind);
        device.SetRenderer(kind);
        s_Passes.clear();
        RenderFrame();
        ASSERT_GE(s_Passes.size(), 2u);
        EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "2300/7"), kind == kGfxRendererOpenGLES2 ? 2 : 1);
        EXPECT_EQ(s_Passes[1] == "2300/7", kind == kGfxRendererOpenGLES2);
        EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "2000/1"), 1);
    }
    device.SetRenderer(renderer);
    SetDeferredLightingOps(nullptr);
}

// The base pass's own depth draws its objects one by one: a fading object takes the keyword of its fade
// there, the next plain one none.
TEST_F(RenderTest, TheBasePassDepthDrawsAFadingObjectWithItsFadeKeyword)
{
    LegacyDeferredSetup setup(false);
    Camera& camera = MakeCamera(Vector3f(0, 0, -5));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MeshRenderer& coarse = MakeRenderer("Coarse", Vector3f(0, 0, 0), 2302);
    MakeRenderer("Plain", Vector3f(0, 0, 1), 2304);
    LODGroupData group;
    group.fadeMode = kLODFadeModeCrossFade;
    group.levels.resize(2);
    group.levels[0].screenRelativeHeight = 0.6f;
    group.levels[1].screenRelativeHeight = 0.3f;
    group.levels[1].fadeTransitionWidth = 1.0f;
    group.levels[1].renderers.push_back(&coarse);
    LODGroupManager& manager = GetLODGroupManager();
    manager.UpdateGroup(manager.AddGroup(group), group, Vector3f::zero, 2.0f);
    coarse.SetLODGroup(&group);
    coarse.SetEnabled(false);
    coarse.SetEnabled(true);
    Renderer::UpdateSceneTransforms();
    const int32_t renderer = device.GetRenderer();
    device.SetRenderer(kGfxRendererOpenGLES2);
    s_Passes.clear();
    s_PassFades.clear();
    RenderFrame();
    device.SetRenderer(renderer);
    coarse.SetLODGroup(nullptr);
    manager.RemoveGroup(group);
    // The normals pass draws each object first, then the base pass depth draws them again.
    std::vector<std::string> depth;
    for (const std::string& applied : s_PassFades)
        if (applied.find("/7 ") != std::string::npos)
            depth.push_back(applied);
    ASSERT_EQ(depth.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(depth.begin() + 2, depth.end()), (std::vector<std::string>{"2302/7 percentage", "2304/7 none"}));
}

// Transparent objects join the legacy path's depth where it is: on OpenGL ES 2.0 in the base pass's depth
// texture with its own depth, elsewhere in the normals texture over the camera's depth (the lights' depth
// copy does not change that).
TEST_F(RenderTest, ForwardObjectsJoinTheLegacyDeferredDepthWhereTheBasePassLeftIt)
{
    LegacyDeferredSetup setup(true);
    setup.caps.hasDepthStencilTextures = 1;
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    MakeRenderer("Glass", Vector3f(0, 0, 1), 3002);
    const int32_t renderer = device.GetRenderer();
    for (const int32_t kind : {kGfxRendererOpenGLES3, kGfxRendererOpenGLES2})
    {
        SCOPED_TRACE(kind);
        device.SetRenderer(kind);
        s_TargetBindings.clear();
        RenderFrame();
        // The join is the last binding but two: the camera's intermediate comes back, then the screen.
        ASSERT_GE(s_TargetBindings.size(), 3u);
        EXPECT_EQ(s_TargetBindings[s_TargetBindings.size() - 3],
            kind == kGfxRendererOpenGLES2 ? "Deferred BasePassDepth|Deferred BasePassDepth" : "Deferred NormalsSpec|CameraStack Intermediate");
        // The end copy cannot draw here (no blit material): the screen is bound again all the same, not the
        // intermediate the stack gave back to the pool.
        EXPECT_EQ(s_TargetBindings.back(), "-|-");
        EXPECT_EQ(RenderTextureGetActive(0), nullptr);
    }
    device.SetRenderer(renderer);
    SetDeferredLightingOps(nullptr);
}

// Legacy deferred shadows: the casters are prepared once the normals pass is drawn and each light takes
// its shadows just before it is drawn, reading the camera's depth; a light of dynamic objects only fades
// its shadows into the baked ones, the others fade fully, and past the lights lightmaps fade fully again.
TEST_F(RenderTest, LegacyDeferredLightsTakeTheirShadowsAfterTheNormalsPass)
{
    LegacyDeferredSetup setup(true);
    ResetDeferredLights(1);
    for (DeferredLight& light : s_DeferredLights)
        light.castsShadows = true;
    s_DeferredLights[0].bakedLighting = 1;
    s_DeferredLights[1].type = 2;
    s_DeferredLights[1].intersectsNear = s_DeferredLights[1].intersectsFar = true;
    SetDeferredLightingOps(&kShadowedDeferredLighting);

    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    MakeRenderer("ForwardOnly", Vector3f(0, 0, 2), 2000);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadowDistance = 10.2f;
    SetGameManager(kQualitySettingsSlot, quality);
    s_Passes.clear();
    s_ShadowReceivers.clear();
    RenderFrame();
    ASSERT_GE(s_Passes.size(), 5u);
    const std::string lighting = s_Passes[4].substr(0, s_Passes[4].find('/'));
    // The sun casts shadows: the forward-only object reaches the depth (its shadow caster) before the lights.
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2300/7", "prepare shadows", "2000/3", "shadows 1", lighting + "/0", "done 1", "shadows 0", lighting + "/0",
                            "done 0", "2300/8", "release shadows", "2000/1"}));
    EXPECT_EQ(s_ShadowReceivers, std::vector<std::string>{"-0.01 0.01 leftovers 0"});
    EXPECT_EQ(s_FadeWhenShadowed[1], Vector4f(0, 4, 0, 0));
    EXPECT_EQ(s_FadeWhenShadowed[0], Vector4f(0, 4, 0.5f, -2));
    int32_t index = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_LightmapFade", &index));
    EXPECT_EQ(device.GetBuiltinVector(index).z, 1.0f);
    EXPECT_EQ(device.GetBuiltinVector(index).w, 1.0f);
    ASSERT_TRUE(FindBuiltinVector("orvix_ShadowFadeCenterAndType", &index));
    EXPECT_EQ(device.GetBuiltinVector(index).z, 3.0f);
    EXPECT_FALSE(GetDefaultPassContext().keywords.IsEnabled(kKeywordShadowsScreen)) << "the sun's shadow keyword outlives its light";
    ShaderPropertyName depth = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(depth, "_CameraDepthTexture");
    EXPECT_TRUE(GetCameraShaderProperties().HasProperty(depth)) << "the lights read the depth";
    // On OpenGL ES 2.0 too the casters are prepared straight after the normals pass, before the base pass
    // draws its own depth.
    {
        const int32_t renderer = device.GetRenderer();
        device.SetRenderer(kGfxRendererOpenGLES2);
        s_Passes.clear();
        RenderFrame();
        device.SetRenderer(renderer);
        ASSERT_GE(s_Passes.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(s_Passes.begin(), s_Passes.begin() + 3), (std::vector<std::string>{"2300/7", "prepare shadows", "2300/7"}));
    }

    // The forward object is a leftover that receives once the shadows reach it.
    quality->GetCurrentForWrite().shadowDistance = 20.0f;
    RenderFrame();
    EXPECT_EQ(s_ShadowReceivers.back(), "-0.01 2.01 leftovers 1");

    // An object whose material turns its base pass off draws no normals and receives nothing there; it is
    // no leftover either.
    {
        MakeRenderer("BaseOff", Vector3f(0, 0, 5), 2302);
        RenderMaterialOps disabling = kMaterials;
        disabling.forwardPassUsable = [](int32_t material, Shader*, int32_t, int32_t pass, bool) { return material != 2302 || pass != 7; };
        SetRenderMaterialOps(&disabling);
        s_Passes.clear();
        RenderFrame();
        SetRenderMaterialOps(&kMaterials);
        EXPECT_EQ(s_ShadowReceivers.back(), "-0.01 2.01 leftovers 1");
        EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "2302/8"), 1);
        EXPECT_EQ(std::count(s_Passes.begin(), s_Passes.end(), "2302/7"), 0);
    }
    SetDeferredLightingOps(nullptr);
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}

// The stencil mark last set before each of a trace's first draws.
std::vector<int32_t> StencilMarksOfFirstDraws(const std::string& log, size_t draws)
{
    std::vector<int32_t> marks;
    int32_t mark = -1;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line) && marks.size() < draws)
    {
        if (line.rfind("SetStencilState(", 0) == 0)
            mark = std::stoi(line.substr(line.find(", ") + 2));
        else if (line.rfind("DrawBuffers(", 0) == 0)
            marks.push_back(mark);
    }
    return marks;
}

// An object with values of its own draws alone; its stencil mark is set before its draw like any
// other's, on both deferred paths. The nearer object has its own values and lies on the layer the point
// light leaves out (mark 200), the farther one is plain (192).
TEST_F(RenderTest, AnObjectWithItsOwnValuesIsMarkedInTheStencilBeforeItDraws)
{
    for (const int32_t path : {kRenderingPathDeferred, kRenderingPathLegacyDeferred})
    {
        const bool legacy = path == kRenderingPathLegacyDeferred;
        LegacyDeferredSetup setup(false);
        setup.caps.hasDeferredShading = 1;
        Shader* shader = nullptr;
        if (!legacy)
        {
            shadertest::PassSpec lights, final;
            shader = ObjectProduce<Shader>();
            shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
            shader->EnsureReady();
            setup.graphics->m_Deferred.m_Mode = 1;
            setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
        }
        ResetDeferredLights(1);
        s_DeferredLights[1].cullingMask = ~(1u << 3);
        SetDeferredLightingOps(&kDeferredLighting);
        Camera& camera = MakeCamera(Vector3f(0, 0, -10));
        camera.SetRenderingPath(path);
        camera.SetClearFlags(kCameraClearSolidColor);
        const int32_t material = legacy ? 2300 : 2200;
        MeshRenderer& own = MakeRenderer("Own", Vector3f(0, 0, 0), material, 3);
        ShaderPropertyName color = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(color, "_Color");
        own.GetWritablePropertySheet().SetVector(color, Vector4f(1, 0, 0, 1), 0);
        MakeRenderer("Plain", Vector3f(0, 0, 5), material);
        RenderFrame();

        EXPECT_EQ(StencilMarksOfFirstDraws(device.GetLog(), 2), (std::vector<int32_t>{200, 192})) << "path " << path;

        SetDeferredLightingOps(nullptr);
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        made.clear();
        if (shader)
            DestroyObjectAndFree(shader);
    }
}

// The G-buffer's marks keep the stencil bits the platform reserves, on an object drawn alone (200) and on
// one drawn in a batch (192) alike.
TEST_F(RenderTest, DeferredGBufferMarksKeepTheDevicesReservedStencilBits)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    ResetDeferredLights(1);
    s_DeferredLights[1].cullingMask = ~(1u << 3);
    SetDeferredLightingOps(&kDeferredLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MeshRenderer& own = MakeRenderer("Own", Vector3f(0, 0, 0), 2200, 3);
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    own.GetWritablePropertySheet().SetVector(color, Vector4f(1, 0, 0, 1), 0);
    MakeRenderer("Plain", Vector3f(0, 0, 5), 2200);
    device.SetReservedStencilBits(0x20);
    RenderFrame();
    device.SetReservedStencilBits(0);

    EXPECT_EQ(StencilMarksOfFirstDraws(device.GetLog(), 2), (std::vector<int32_t>{200 | 0x20, 192 | 0x20}));

    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(shader);
}

// Both deferred paths mark and light their objects from the probes the loop saw when it began, whatever
// the lighting data holds by the time the objects draw.
bool s_LoopProbesOn = false;
int32_t VisibleLightsDroppingProbes(const CullingResults& results, const DeferredLight** lights, bool* hasMain)
{
    // Asked once the loop holds its snapshot.
    s_LoopProbesOn = false;
    return VisibleLights(results, lights, hasMain);
}

TEST_F(RenderTest, DeferredPathsMarkProbeLitObjectsFromTheLoopsSnapshot)
{
    const LightProbeSnapshotSourceFunction savedSource = GetLightProbeSnapshotSourceFunction();
    SetLightProbeSnapshotSourceFunction([](LightProbeSnapshotSource& source) { source.firstCount = s_LoopProbesOn ? 1 : 0; });
    for (const int32_t path : {kRenderingPathDeferred, kRenderingPathLegacyDeferred})
    {
        const bool legacy = path == kRenderingPathLegacyDeferred;
        LegacyDeferredSetup setup(false);
        setup.caps.hasDeferredShading = 1;
        Shader* shader = nullptr;
        if (!legacy)
        {
            shadertest::PassSpec lights, final;
            shader = ObjectProduce<Shader>();
            shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
            shader->EnsureReady();
            setup.graphics->m_Deferred.m_Mode = 1;
            setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
        }
        ResetDeferredLights(1);
        DeferredLightingOps dropping = kDeferredLighting;
        dropping.getVisibleLights = &VisibleLightsDroppingProbes;
        SetDeferredLightingOps(&dropping);
        Camera& camera = MakeCamera(Vector3f(0, 0, -10));
        camera.SetRenderingPath(path);
        camera.SetClearFlags(kCameraClearSolidColor);
        const int32_t material = legacy ? 2300 : 2200;
        MakeRenderer("Probed", Vector3f(0, 0, 0), material).GetRendererFlagsForWrite().lightProbeUsage = 1;
        MakeRenderer("Dynamic", Vector3f(0, 0, 5), material + 2).GetRendererFlagsForWrite().lightProbeUsage = 0;
        s_LoopProbesOn = true;
        RenderFrame();

        EXPECT_EQ(StencilMarksOfFirstDraws(device.GetLog(), 2), (std::vector<int32_t>{128, 192})) << "path " << path;

        SetDeferredLightingOps(nullptr);
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        made.clear();
        if (shader)
            DestroyObjectAndFree(shader);
    }
    SetLightProbeSnapshotSourceFunction(savedSource);
}

// The final pass blits the light target into the camera target with the lighting shader's second pass:
// under single-pass stereo it is applied with single-pass stereo off, as one quad over the whole target
// (the light target holds both eyes already).
TEST_F(RenderTest, TheDeferredFinalPassBlitsTheLightTargetOutsideSinglePassStereo)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Plain", Vector3f(0, 0, 0), 2200);
    for (const int32_t mode : {0, 1})
    {
        device.SetSinglePassStereo(mode);
        device.appliedStereoModes.clear();
        s_Passes.clear();
        RenderFrame();
        device.SetSinglePassStereo(0);
        EXPECT_EQ(s_Passes, std::vector<std::string>{"2200/6"}) << mode;
        EXPECT_EQ(device.appliedStereoModes, std::vector<int32_t>{0}) << mode;
    }
    DestroyObjectAndFree(shader);
}

// Without a light target (no temporary of the camera's size could be had) the final pass still copies
// out, reading one texel of white sized as one, rather than the light target a camera before it named.
bool NoCameraPixelSize(int32_t&, int32_t&) { return false; }
TEST_F(RenderTest, TheDeferredFinalPassReadsASingleWhiteTexelWithoutALightTarget)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Plain", Vector3f(0, 0, 0), 2200);
    LogCapture log;
    RenderTexture* target = ObjectProduce<RenderTexture>();
    target->SetWidth(0);
    target->SetHeight(0);
    camera.SetTargetTexture(target);
    const RenderTextureCameraOps* savedOps = GetRenderTextureCameraOps();
    RenderTextureCameraOps sizeless = savedOps ? *savedOps : RenderTextureCameraOps{};
    sizeless.currentCameraPixelSize = &NoCameraPixelSize;
    SetRenderTextureCameraOps(&sizeless);
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    ShaderPropertyName lightBuffer = kShaderPropertyNameUnset, texelSize = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(lightBuffer, "_LightBuffer");
    ShaderPropertyNameInit(texelSize, "_LightBuffer_TexelSize");
    globals.SetTextureIdWithSize(MakeTextureNameRecord(lightBuffer), 12345, 64, 32, 1.0f / 64, 1.0f / 32);
    const bool madeBuiltins = !AreBuiltinTexturesInitialized();
    if (madeBuiltins)
        InitializeBuiltinTextures();
    ASSERT_NE(GetWhiteTexture(), nullptr);
    s_Passes.clear();
    CameraStandaloneRender(camera, nullptr, 0);
    SetRenderTextureCameraOps(savedOps);
    camera.SetTargetTexture(nullptr);
    EXPECT_TRUE(std::any_of(log.Messages().begin(), log.Messages().end(), [](const CapturedLogMessage& m) {
        return m.message.rfind("Failed to create temporary builtin render texture (type 13 ", 0) == 0;
    })) << "the light target could not be had";
    EXPECT_EQ(s_Passes, std::vector<std::string>{"2200/6"});
    const int32_t bound = globals.Find(lightBuffer, kShaderPropTexture);
    ASSERT_GE(bound, 0);
    EXPECT_EQ(globals.GetTexture(bound).textureID, static_cast<int32_t>(GetWhiteTexture()->GetTextureID()));
    const int32_t size = globals.Find(texelSize, kShaderPropVector);
    ASSERT_GE(size, 0);
    EXPECT_EQ(globals.GetVector(size), Vector4f(1, 1, 1, 1));
    if (madeBuiltins)
        ResetBuiltinTextures();
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyObjectAndFree(target);
    DestroyObjectAndFree(shader);
}

// A record a trace line logged by its bytes ("<..>" after at).
template<class T>
T TracedRecord(const std::string& log, size_t at)
{
    T record = {};
    const size_t open = log.find('<', at);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(std::stoul(log.substr(open + 1 + 2 * i, 2), nullptr, 16));
    return record;
}

// A camera that clears nothing draws its G-buffer over the depth and stencil the cameras before it left:
// the G-buffer's colours are cleared and its binding loads the depth; any other camera clears all three
// and lets the old depth go.
TEST_F(RenderTest, TheGBufferKeepsTheDepthBeforeItExactlyWhenTheCameraClearsNothing)
{
    DeferredShadingSetup setup;
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    MakeRenderer("Plain", Vector3f(0, 0, 0), 2200);
    for (const uint32_t clearFlags : {kCameraClearNothing, kCameraClearSolidColor, kCameraClearDepth})
    {
        SCOPED_TRACE(clearFlags);
        camera.SetClearFlags(clearFlags);
        device.ClearLog();
        RenderFrame();
        const std::string log = device.GetLog();
        // The G-buffer's binding: its four colour targets together.
        size_t bound = std::string::npos;
        RenderTargetSetup gbuffer = {};
        for (size_t at = log.find("SetRenderTargetsImpl("); at != std::string::npos && bound == std::string::npos;
             at = log.find("SetRenderTargetsImpl(", at + 1))
            if ((gbuffer = TracedRecord<RenderTargetSetup>(log, at)).colorCount == 4)
                bound = at;
        ASSERT_NE(bound, std::string::npos) << log;
        const bool keeps = clearFlags == kCameraClearNothing;
        EXPECT_EQ((gbuffer.flags & 2u) != 0, !keeps) << "depth taken as don't-care";
        EXPECT_EQ(gbuffer.depthLoadAction == 2, !keeps);
        const size_t clear = log.find("\nClear(", bound);
        ASSERT_NE(clear, std::string::npos) << log;
        EXPECT_EQ(log.substr(clear + 1, log.find('\n', clear + 1) - clear - 1), keeps ? "Clear(1, (0 0 0 0), 1, 0)" : "Clear(7, (0 0 0 0), 1, 0)");
    }
}

// Only the OpenGL kinds copy the depth the G-buffer drew into a texture of their own, "Deferred Depth", in
// the camera target's depth format, point filtered and kept with the stack; elsewhere the target's depth
// is read as it is.
bool SixtyFourByThirtyTwo(int32_t& width, int32_t& height)
{
    width = 64;
    height = 32;
    return true;
}
TEST_F(RenderTest, TheDeferredDepthIsCopiedOnTheOpenGLKindsOnly)
{
    const RenderTextureCameraOps* savedOps = GetRenderTextureCameraOps();
    RenderTextureCameraOps sized = savedOps ? *savedOps : RenderTextureCameraOps{};
    sized.currentCameraPixelSize = &SixtyFourByThirtyTwo;
    SetRenderTextureCameraOps(&sized);
    RenderTexture* target = ObjectProduce<RenderTexture>();
    target->SetWidth(64);
    target->SetHeight(32);
    target->SetDepthFormat(kDepthFormat16);
    const int32_t savedRenderer = device.GetRenderer();
    const struct
    {
        int32_t renderer;
        bool copies;
    } cases[] = {{kGfxRendererNull, false}, {kGfxRendererOpenGLES2, false}, {kGfxRendererOpenGLES3, true}, {kGfxRendererMetal, false},
        {kGfxRendererOpenGLES31, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.renderer);
        device.SetRenderer(c.renderer);
        device.ClearLog();
        CameraStackState stack;
        RenderTexture* copy = ResolveDeferredDepth(device, stack, target);
        const std::string log = device.GetLog();
        EXPECT_EQ(stack.PeekTemporaryBuiltinRenderTexture(5), copy);
        if (!c.copies)
        {
            EXPECT_EQ(copy, nullptr);
            EXPECT_EQ(log.find("ResolveDepthIntoTexture"), std::string::npos) << log;
            continue;
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->GetName(), "Deferred Depth");
        EXPECT_EQ(copy->GetDepthFormat(), kDepthFormat16);
        EXPECT_EQ(copy->GetColorFormat(), kRTFormatDepth);
        EXPECT_EQ(copy->GetSettings().m_FilterMode, 0);
        EXPECT_EQ(copy->GetWidth(), 64);
        ASSERT_TRUE(copy->IsCreated());
        char into[64];
        std::snprintf(into, sizeof(into), "ResolveDepthIntoTexture(%p, %p)", static_cast<const void*>(copy->GetColorSurface()),
            static_cast<const void*>(copy->GetDepthSurface()));
        EXPECT_NE(log.find(into), std::string::npos) << log;
    }
    device.SetRenderer(savedRenderer);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetRenderTextureCameraOps(savedOps);
    DestroyObjectAndFree(target);
}

// A deferred camera asking for depth-normals has them combined from the G-buffer into "Camera DepthNormals",
// cleared to the flat normal at the far plane first and published under both names; without the
// combining shader there is no such texture.
TEST_F(RenderTest, DeferredDepthNormalsAreCombinedFromTheGBufferWhenTheShaderIsThere)
{
    DeferredShadingSetup setup;
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetDepthTextureMode(kDepthTextureModeDepthNormals);
    MakeRenderer("Plain", Vector3f(0, 0, 0), 2200);
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    ShaderPropertyName names[2] = {kShaderPropertyNameUnset, kShaderPropertyNameUnset};
    ShaderPropertyNameInit(names[0], "_CameraDepthNormalsTexture");
    ShaderPropertyNameInit(names[1], "_LastCameraDepthNormalsTexture");
    shadertest::PassSpec combine;
    Shader* shader = nullptr;
    for (const bool withShader : {false, true})
    {
        SCOPED_TRACE(withShader);
        if (withShader)
        {
            shader = ObjectProduce<Shader>();
            shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-CombineDepthNormals", {{combine}}), dynamic_array<uint8_t>(kMemTempAlloc));
            shader->EnsureReady();
        }
        globals.Clear(true);
        device.ClearLog();
        {
            LogCapture log; // no blit shaders in this world
            RenderFrame();
        }
        const bool cleared = device.GetLog().find("Clear(7, (0.5 0.5 1 1), 1, 0)") != std::string::npos;
        EXPECT_EQ(cleared, withShader);
        for (const ShaderPropertyName name : names)
        {
            const int32_t index = globals.Find(name, kShaderPropTexture);
            ASSERT_EQ(index >= 0, withShader);
            if (index < 0)
                continue;
            Texture* texture = FindTextureByID(globals.GetTexture(index).textureID);
            ASSERT_NE(texture, nullptr);
            EXPECT_STREQ(texture->GetName(), "Camera DepthNormals");
        }
    }
    // The combining material is the loop's to keep; this world's goes with its shader.
    if (Material* material = shadertest::MaterialOfShader("Hidden/Internal-CombineDepthNormals"))
        DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    GetTemporaryRenderTexturePool().ReleaseAll();
}

// Light accumulates in the camera's own target exactly when that target holds floating-point colour (what
// the camera's passes are encoded for), whatever the camera and the tier asked: such a picture has no final
// pass, any other is copied out of its light target.
TEST_F(RenderTest, DeferredLightGoesIntoTheCameraTargetExactlyWhenItHoldsFloatingPointColour)
{
    DeferredShadingSetup setup;
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Plain", Vector3f(0, 0, 0), 2200);
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    ShaderPropertyName lightBuffer = kShaderPropertyNameUnset, gbuffer3 = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(lightBuffer, "_LightBuffer");
    ShaderPropertyNameInit(gbuffer3, "_CameraGBufferTexture3");
    constexpr int32_t kNoTarget = -1, kUntouched = 12345;
    const struct
    {
        const char* what;
        bool allowHDR, tierHDR, floatTargets;
        int32_t targetFormat;
        bool hdr;
    } cases[] = {
        {"a floating-point target of a camera that does not ask for HDR", false, false, true, kRTFormatRGBA16SFloat, true},
        {"an HDR stack on a device without floating-point targets", true, true, false, kNoTarget, false},
        {"an HDR stack", true, true, true, kNoTarget, true},
        {"an 8-bit target", false, true, true, kRTFormatDefault, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        setup.caps.renderTextureFormatSupport[kRTFormatRGBA16SFloat] = c.floatTargets ? 1 : 0;
        setup.graphics->GetTierSettingsForWrite(setup.caps.graphicsTier).useHDR = c.tierHDR;
        camera.SetAllowHDR(c.allowHDR);
        RenderTexture* own = nullptr;
        if (c.targetFormat != kNoTarget)
        {
            own = ObjectProduce<RenderTexture>();
            own->SetWidth(16);
            own->SetHeight(16);
            own->SetColorFormat(c.targetFormat);
            camera.SetTargetTexture(own);
        }
        globals.SetTextureIdWithSize(MakeTextureNameRecord(lightBuffer), kUntouched, 1, 1, 1.0f, 1.0f);
        {
            LogCapture log; // no blit shaders in this world
            CameraStandaloneRender(camera, nullptr, 0);
        }
        const int32_t light = globals.Find(lightBuffer, kShaderPropTexture), target = globals.Find(gbuffer3, kShaderPropTexture);
        ASSERT_GE(light, 0);
        ASSERT_GE(target, 0);
        EXPECT_EQ(globals.GetTexture(light).textureID == kUntouched, c.hdr) << "the final pass runs for an LDR picture only";
        if (!c.hdr)
        {
            EXPECT_EQ(globals.GetTexture(light).textureID, globals.GetTexture(target).textureID);
        }
        if (own)
        {
            EXPECT_EQ(globals.GetTexture(target).textureID == static_cast<int32_t>(own->GetTextureID()), c.hdr);
            camera.SetTargetTexture(nullptr);
            GetTemporaryRenderTexturePool().ReleaseAll();
            DestroyObjectAndFree(own);
        }
        GetTemporaryRenderTexturePool().ReleaseAll();
    }
}

// The legacy lights accumulate HDR (their second pass, into a floating-point buffer) exactly when the
// camera's target holds floating-point colour, which the final pass's encoding follows, whatever the
// camera and the tier asked.
TEST_F(RenderTest, LegacyDeferredLightsAccumulateHDRExactlyWhenTheTargetHoldsFloatingPointColour)
{
    LegacyDeferredSetup setup(false);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    constexpr int32_t kNoTarget = -1;
    const struct
    {
        const char* what;
        bool allowHDR, tierHDR, floatTargets;
        int32_t targetFormat;
        bool hdr;
    } cases[] = {
        {"a floating-point target of a camera that does not ask for HDR", false, false, true, kRTFormatRGBA16SFloat, true},
        {"an HDR camera's 8-bit target, drawn through a floating-point intermediate", true, true, true, kRTFormatDefault, true},
        {"an HDR stack on a device without floating-point targets", true, true, false, kNoTarget, false},
        {"an HDR stack", true, true, true, kNoTarget, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        setup.caps.renderTextureFormatSupport[kRTFormatRGBA16SFloat] = c.floatTargets ? 1 : 0;
        setup.graphics->GetTierSettingsForWrite(setup.caps.graphicsTier).useHDR = c.tierHDR;
        camera.SetAllowHDR(c.allowHDR);
        RenderTexture* own = nullptr;
        if (c.targetFormat != kNoTarget)
        {
            own = ObjectProduce<RenderTexture>();
            own->SetWidth(16);
            own->SetHeight(16);
            own->SetColorFormat(c.targetFormat);
            camera.SetTargetTexture(own);
        }
        s_Passes.clear();
        device.ClearLog();
        {
            LogCapture log; // no blit shaders in this world
            CameraStandaloneRender(camera, nullptr, 0);
        }
        ASSERT_GE(s_Passes.size(), 2u);
        EXPECT_EQ(s_Passes[0], "2300/7");
        const std::string lightPass = s_Passes[1].substr(s_Passes[1].find('/'));
        EXPECT_EQ(lightPass, c.hdr ? "/1" : "/0");
        const std::string lightBufferClear = c.hdr ? "Clear(1, (0 0 0 0), 1, 0)" : "Clear(1, (1 1 1 1), 1, 0)";
        EXPECT_NE(device.GetLog().find(lightBufferClear), std::string::npos) << "the light buffer starts from no light";
        if (own)
        {
            camera.SetTargetTexture(nullptr);
            GetTemporaryRenderTexturePool().ReleaseAll();
            DestroyObjectAndFree(own);
        }
        GetTemporaryRenderTexturePool().ReleaseAll();
    }
    SetDeferredLightingOps(nullptr);
}

// Keywords a camera's command buffers switch on after the object pass (event 5) and before the lights
// (event 6) hold for the lights, the events after them and the final pass of both screen-space paths,
// and go when the path ends.
constexpr int32_t kAfterObjectsKeyword = 200, kBeforeLightsKeyword = 201;
std::vector<std::string> s_ScriptKeywords;
std::string ScriptKeywordsNow(const std::string& what)
{
    const ShaderKeywordSet& k = GetDefaultPassContext().keywords;
    return what + (k.IsEnabled(kAfterObjectsKeyword) ? " a" : "") + (k.IsEnabled(kBeforeLightsKeyword) ? " b" : "");
}
void SwitchScriptKeywords(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext& context, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == 5)
        context.keywords.Enable(kAfterObjectsKeyword);
    if (event == 6)
        context.keywords.Enable(kBeforeLightsKeyword);
    if (event >= 5 && event <= 9)
        s_ScriptKeywords.push_back(ScriptKeywordsNow("event " + std::to_string(event)));
}
const CommandBufferEventOps kSwitchScriptKeywords = {&SwitchScriptKeywords, &NoteNothing, &KeepLists, nullptr, nullptr};

TEST_F(RenderTest, CommandBufferKeywordsHoldThroughTheDeferredLightsAndFinalPass)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    RenderMaterialOps noting = kMaterials;
    noting.setPass = [](int32_t materialID, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        s_ScriptKeywords.push_back(ScriptKeywordsNow("pass " + std::to_string(pass)));
        return SetPass(materialID, pass, d, g);
    };
    SetRenderMaterialOps(&noting);
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kSwitchScriptKeywords);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    struct Case
    {
        int32_t path;
        int32_t material;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // G-buffer pass, both lights, then the final blit between events 8 and 9.
        {kRenderingPathDeferred, 2200,
            {"pass 6", "event 5 a", "event 6 a b", "pass 0 a b", "pass 0 a b", "event 7 a b", "event 8 a b", "event 9 a b"}},
        // Normals pass, both lights, then each object's final pass.
        {kRenderingPathLegacyDeferred, 2300,
            {"pass 7", "event 5 a", "event 6 a b", "pass 0 a b", "pass 0 a b", "event 7 a b", "event 8 a b", "pass 8 a b", "event 9 a b"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        camera.SetRenderingPath(c.path);
        MeshRenderer& renderer = MakeRenderer("Object", Vector3f(0, 0, 0), c.material);
        s_ScriptKeywords.clear();
        RenderFrame();
        EXPECT_EQ(s_ScriptKeywords, c.expected);
        EXPECT_EQ(ScriptKeywordsNow("after"), "after");
        renderer.SetEnabled(false);
    }
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(shader);
}

// Past the lights of either screen-space path no shadow map is bound: the shadow keywords the lights
// switched on are off for the after-lighting events and the final pass, while the last light's type
// keyword holds there.
std::vector<std::string> s_KeywordsAfterLights;
std::string LightKeywordsNow(const std::string& what)
{
    const ShaderKeywordSet& k = GetDefaultPassContext().keywords;
    return what + (k.IsEnabled(kKeywordPoint) ? " point" : "") + (k.IsEnabled(kKeywordShadowsDepth) ? " depth" : "") +
        (k.IsEnabled(kKeywordShadowsSoft) ? " soft" : "");
}
void NoteLightKeywords(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event >= 6 && event <= 9)
        s_KeywordsAfterLights.push_back(LightKeywordsNow("event " + std::to_string(event)));
}
const CommandBufferEventOps kNoteLightKeywords = {&NoteLightKeywords, &NoteNothing, &KeepLists, nullptr, nullptr};
void SetupShadowedPointLight(const DeferredLight&, ShaderKeywordSet& keywords)
{
    keywords.Enable(kKeywordPoint);
    keywords.Enable(kKeywordShadowsDepth);
    keywords.Enable(kKeywordShadowsSoft);
}

TEST_F(RenderTest, ScreenSpaceShadowKeywordsEndWithTheLightsAndTheLightTypeHolds)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    ResetDeferredLights(2);
    // Drawn as quads: no stencil pre-pass applies a pass of its own.
    for (DeferredLight& light : s_DeferredLights)
        light.intersectsNear = light.intersectsFar = true;
    DeferredLightingOps ops = kDeferredLighting;
    ops.setupLight = &SetupShadowedPointLight;
    SetDeferredLightingOps(&ops);
    RenderMaterialOps noting = kMaterials;
    noting.setPass = [](int32_t materialID, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        s_KeywordsAfterLights.push_back(LightKeywordsNow("pass " + std::to_string(pass)));
        return SetPass(materialID, pass, d, g);
    };
    SetRenderMaterialOps(&noting);
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteLightKeywords);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    struct Case
    {
        int32_t path;
        int32_t material;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // G-buffer pass, both lights, then the final blit between events 8 and 9.
        {kRenderingPathDeferred, 2200,
            {"pass 6", "event 6", "pass 0 point depth soft", "pass 0 point depth soft", "event 7 point", "event 8 point", "event 9 point"}},
        // Normals pass, both lights, then the object's final pass.
        {kRenderingPathLegacyDeferred, 2300,
            {"pass 7", "event 6", "pass 0 point depth soft", "pass 0 point depth soft", "event 7 point", "event 8 point", "pass 8 point",
                "event 9 point"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        camera.SetRenderingPath(c.path);
        MeshRenderer& renderer = MakeRenderer("Object", Vector3f(0, 0, 0), c.material);
        s_KeywordsAfterLights.clear();
        RenderFrame();
        EXPECT_EQ(s_KeywordsAfterLights, c.expected);
        EXPECT_EQ(LightKeywordsNow("after"), "after") << "the path ends with the keywords it began with";
        renderer.SetEnabled(false);
    }
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(shader);
}

// A camera with no opaque object still runs every step of both screen-space paths: its object pass's
// target is bound, the command buffers of events 4 to 9 run (a script may draw into the G-buffer or the
// light buffer), every light is drawn and the path ends with its final step. Deferred shading still hands
// its (empty) G-buffer range to one job and copies the light target out with its final blit.
std::vector<std::string> s_PathSteps;
void NotePathEvent(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event >= 4 && event <= 9)
        s_PathSteps.push_back("event " + std::to_string(event));
}
const CommandBufferEventOps kNotePathEvents = {&NotePathEvent, &NoteNothing, &KeepLists, nullptr, nullptr};

TEST_F(RenderTest, ScreenSpacePathsWithoutOpaqueObjectsStillRunEveryStep)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    setup.graphics->m_DeferredReflections.m_Mode = 0;
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    RenderMaterialOps noting = kMaterials;
    noting.setPass = [](int32_t materialID, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        s_PathSteps.push_back("pass " + std::to_string(pass));
        return SetPass(materialID, pass, d, g);
    };
    SetRenderMaterialOps(&noting);
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNotePathEvents);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    const struct
    {
        int32_t path;
        const char* objectTarget;
        std::vector<std::string> steps;
        size_t deviceAppliedPasses;
    } cases[] = {
        {kRenderingPathDeferred, "Deferred GBuffer", {"event 4", "event 5", "event 6", "pass 0", "pass 0", "event 7", "event 8", "event 9"}, 1},
        {kRenderingPathLegacyDeferred, "Deferred NormalsSpec",
            {"event 4", "event 5", "event 6", "pass 0", "pass 0", "event 7", "event 8", "event 9"}, 0},
    };
    std::vector<int32_t> executions[2];
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        camera.SetRenderingPath(c.path);
        s_PathSteps.clear();
        s_TargetBindings.clear();
        device.executions.clear();
        device.appliedStereoModes.clear();
        RenderFrame();
        EXPECT_EQ(s_PathSteps, c.steps);
        EXPECT_TRUE(std::any_of(s_TargetBindings.begin(), s_TargetBindings.end(),
            [&](const std::string& b) { return b.rfind(std::string(c.objectTarget) + "|", 0) == 0; }))
            << ::testing::PrintToString(s_TargetBindings);
        EXPECT_EQ(device.appliedStereoModes.size(), c.deviceAppliedPasses) << "the final blit";
        executions[&c - cases] = device.executions;
    }
    // The G-buffer's job comes first, over one scratch; the forward list's jobs follow on both paths.
    ASSERT_FALSE(executions[0].empty());
    EXPECT_EQ(executions[0][0], 1);
    EXPECT_EQ(std::vector<int32_t>(executions[0].begin() + 1, executions[0].end()), executions[1]);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(shader);
}

// Every stencil reference of a trace, in order.
std::vector<int32_t> StencilReferences(const std::string& log)
{
    std::vector<int32_t> references;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("SetStencilState(", 0) == 0)
            references.push_back(std::stoi(line.substr(line.find(", ") + 2)));
    return references;
}

// The legacy path keeps the stencil bits the platform reserves in every reference it draws with (after
// the normals pass's marking state, set up front with the reference the device holds): the normals
// pass's marks (an object alone on the layer the point light leaves out, 200, and a plain one, 192), the
// point light's volume mark (bit 3 of that layer and 192), its lighting draw after the mark (144) and the
// main light's (128). The lights still read only their own bits.
TEST_F(RenderTest, LegacyDeferredMarksAndLightsKeepTheDevicesReservedStencilBits)
{
    LegacyDeferredSetup setup(false);
    Shader* stencilWrite = ObjectProduce<Shader>();
    stencilWrite->SetStoredForm(shadertest::MakeForm("Hidden/Internal-StencilWrite", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    stencilWrite->EnsureReady();
    ResetDeferredLights(1);
    s_DeferredLights[1].type = 2;
    s_DeferredLights[1].cullingMask = ~(1u << 3);
    SetDeferredLightingOps(&kDeferredLighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MeshRenderer& own = MakeRenderer("Own", Vector3f(0, 0, 0), 2300, 3);
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    own.GetWritablePropertySheet().SetVector(color, Vector4f(1, 0, 0, 1), 0);
    MakeRenderer("Plain", Vector3f(0, 0, 5), 2300);

    const struct
    {
        int32_t reserved;
        std::vector<int32_t> references;
    } cases[] = {
        {0, {0, 200, 192, 200, 144, 128}},
        {0x20, {0, 200 | 0x20, 192 | 0x20, 200 | 0x20, 144 | 0x20, 128 | 0x20}},
    };
    for (const auto& c : cases)
    {
        device.SetReservedStencilBits(c.reserved);
        RenderFrame();
        device.SetReservedStencilBits(0);
        const std::string log = device.GetLog();
        EXPECT_EQ(StencilReferences(log), c.references) << c.reserved << "\n" << log;
        // The point light tests "drawn here", its layer's bit and its volume mark; the main light only the first.
        EXPECT_NE(log.find("CreateStencilState(<019810000301010103010101>)"), std::string::npos) << log;
    }

    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(stencilWrite);
}

// The fades each applied pass found: material, orvix_LightmapFade, _LightShadowData.
struct AppliedFades
{
    int32_t material;
    Vector4f lightmapFade, shadowData;
};
std::vector<AppliedFades> s_LightFades;
bool SetPassNotingFades(int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& properties)
{
    int32_t lightmapFade = -1, shadowData = -1;
    FindBuiltinVector("orvix_LightmapFade", &lightmapFade);
    FindBuiltinVector("_LightShadowData", &shadowData);
    const Vector4fPacked f = device.GetBuiltinVector(lightmapFade), d = device.GetBuiltinVector(shadowData);
    s_LightFades.push_back({materialID, Vector4f(f.x, f.y, f.z, f.w), Vector4f(d.x, d.y, d.z, d.w)});
    return SetPass(materialID, pass, device, properties);
}

// The legacy path tells a light of dynamic objects (baked-lighting value 1) from a baked-only one (2): the
// first still marks its volume and only it lights dynamically lit pixels and fades towards baked shadows;
// the baked-only light is drawn unmarked and fades its realtime shadows like a realtime one. The plain
// object marks 192; the main light, a directional one, draws last with 128.
TEST_F(RenderTest, LegacyDeferredLightsOfDynamicObjectsAndBakedOnlyLightsDrawApart)
{
    LegacyDeferredSetup setup(false);
    Shader* stencilWrite = ObjectProduce<Shader>();
    stencilWrite->SetStoredForm(shadertest::MakeForm("Hidden/Internal-StencilWrite", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    stencilWrite->EnsureReady();
    ResetDeferredLights(1);
    s_DeferredLights[1].type = 2;
    SetDeferredLightingOps(&kShadowedDeferredLighting);
    RenderMaterialOps noting = kMaterials;
    noting.setPass = &SetPassNotingFades;
    SetRenderMaterialOps(&noting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Plain", Vector3f(0, 0, 0), 2300);

    // The camera's fade is (0, 4, 0.5, -2).
    const Vector4f unbaked(0, 4, 0, 0), towardsBaked(0, 4, 0.5f, -2);
    const struct
    {
        int32_t baked;
        std::vector<int32_t> references;
        Vector4f lightmapFade, shadowData;
    } cases[] = {
        {0, {0, 192, 192, 144, 128}, unbaked, Vector4f(1, 4, 0.5f, -2)},
        {1, {0, 192, 192, 208, 128}, towardsBaked, Vector4f(1, 4, 0, 0)},
        {2, {0, 192, 128, 128}, unbaked, Vector4f(1, 4, 0.5f, -2)},
    };
    for (const auto& c : cases)
    {
        s_DeferredLights[1].bakedLighting = c.baked;
        s_LightFades.clear();
        RenderFrame();
        const std::string log = device.GetLog();
        EXPECT_EQ(StencilReferences(log), c.references) << c.baked << "\n" << log;
        // The lighting material is the one the main light drew with last, before the final passes.
        const auto final = std::find_if(s_LightFades.rbegin(), s_LightFades.rend(), [](const AppliedFades& f) { return f.material == 2300; });
        ASSERT_LT(final + 1, s_LightFades.rend()) << c.baked;
        const int32_t lighting = (final + 1)->material;
        const auto point = std::find_if(s_LightFades.begin(), s_LightFades.end(), [&](const AppliedFades& f) { return f.material == lighting; });
        EXPECT_EQ(point->lightmapFade, c.lightmapFade) << c.baked;
        EXPECT_EQ(point->shadowData, c.shadowData) << c.baked;
    }

    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(stencilWrite);
}

// The legacy normals pass leaves the stencil state to itself (the passes set only their references): it
// sets its marking state before the camera's command buffers draw there, so they mark as the objects do.
std::string s_LogBeforeGBuffer;
void NoteLogBeforeGBuffer(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == 4)
        s_LogBeforeGBuffer = static_cast<TraceGfxDevice&>(GetGfxDevice()).GetLog();
}
TEST_F(RenderTest, LegacyDeferredCommandBuffersBeforeTheNormalsDrawWithTheMarkingStencil)
{
    LegacyDeferredSetup setup(false);
    const CommandBufferEventOps noting = {&NoteLogBeforeGBuffer, &NoteNothing, &KeepLists, nullptr, nullptr};
    const CommandBufferEventOps* previousOps = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&noting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    s_LogBeforeGBuffer.clear();
    RenderFrame();
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previousOps);
    const size_t marking = s_LogBeforeGBuffer.rfind("CreateStencilState(<01ffcf000802000008020000>)");
    ASSERT_NE(marking, std::string::npos) << s_LogBeforeGBuffer;
    EXPECT_NE(s_LogBeforeGBuffer.find("SetStencilState(", marking), std::string::npos) << s_LogBeforeGBuffer;
}

// The legacy final passes sample the lightmaps with the settings' decode values, whatever the camera's
// properties held before them.
TEST_F(RenderTest, LegacyDeferredFinalPassesTakeTheLightmapDecodeValues)
{
    LegacyDeferredSetup setup(false);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    SetLightmapBindingFunction(&TestLightmaps);
    static std::vector<std::string> s_FinalDecode;
    RenderMaterialOps noting = kMaterials;
    noting.setPass = [](int32_t material, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        if (pass == 8)
        {
            std::string seen;
            for (const char* name : {"orvix_Lightmap_HDR", "orvix_DynamicLightmap_HDR"})
            {
                ShaderPropertyName id = kShaderPropertyNameUnset;
                ShaderPropertyNameInit(id, name);
                const int32_t index = g.Find(id, kShaderPropVector);
                seen += index >= 0 ? std::to_string(static_cast<int>(g.GetVector(index).x)) : "unset";
            }
            s_FinalDecode.push_back(seen);
        }
        return SetPass(material, pass, d, g);
    };
    SetRenderMaterialOps(&noting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Lightmapped", Vector3f(0, 0, 0), 2300).m_LightmapIndex = 0;
    const ShaderPropertySheet savedProperties = GetCameraShaderProperties();
    for (const char* name : {"orvix_Lightmap_HDR", "orvix_DynamicLightmap_HDR"})
    {
        ShaderPropertyName id = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(id, name);
        GetCameraShaderProperties().SetVector(id, Vector4f(9, 9, 9, 9), 0);
    }
    s_FinalDecode.clear();
    RenderFrame();
    EXPECT_EQ(s_FinalDecode, std::vector<std::string>{"23"});
    GetCameraShaderProperties() = savedProperties;
    SetRenderMaterialOps(&kMaterials);
    SetLightmapBindingFunction(nullptr);
    SetDeferredLightingOps(nullptr);
}

// Both screen-space paths hand the scene's ambient to the passes that add it (the legacy final pass, the
// G-buffer pass) through the device's built-in store: programs read built-in names from there alone.
TEST_F(RenderTest, ScreenSpacePathsGiveTheirPassesTheAmbientThroughTheBuiltInStore)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    static int32_t s_AmbientIndex = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_Ambient", &s_AmbientIndex));
    static std::vector<Vector4fPacked> s_Seen;
    RenderMaterialOps noting = kMaterials;
    noting.setPass = [](int32_t material, int32_t pass, GfxDevice& d, const ShaderPropertySheet& g) {
        if ((material == 2300 && pass == 8) || (material == 2200 && pass == 6))
            s_Seen.push_back(d.GetBuiltinVector(s_AmbientIndex));
        return SetPass(material, pass, d, g);
    };
    SetRenderMaterialOps(&noting);
    const Vector4f expected = DeferredAmbientValue(Ambient(), GetActiveColorSpace() == 1);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    // One object for each path; each path draws the other's forward.
    MakeRenderer("Prepass", Vector3f(0, 0, 0), 2300);
    MakeRenderer("GBuffer", Vector3f(0, 0, 1), 2200);
    for (const int32_t path : {kRenderingPathLegacyDeferred, kRenderingPathDeferred})
    {
        SCOPED_TRACE(testing::Message() << "path " << path);
        camera.SetRenderingPath(path);
        device.SetBuiltinVector(s_AmbientIndex, Vector4fPacked{9, 9, 9, 9});
        s_Seen.clear();
        RenderFrame();
        ASSERT_EQ(s_Seen.size(), 1u);
        EXPECT_EQ(s_Seen[0].x, expected.x);
        EXPECT_EQ(s_Seen[0].y, expected.y);
        EXPECT_EQ(s_Seen[0].z, expected.z);
        EXPECT_EQ(s_Seen[0].w, expected.w);
    }
    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
    DestroyObjectAndFree(shader);
}

// The legacy normals pass marks an object the probes light as it marks a lightmapped one: without the
// dynamically-lit bit, so lights that light only dynamic objects leave it alone.
TEST_F(RenderTest, LegacyDeferredMarksProbeLitObjectsWithoutTheDynamicBit)
{
    LegacyDeferredSetup setup(false);
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    const LightProbeSnapshotSourceFunction savedSource = GetLightProbeSnapshotSourceFunction();
    SetLightProbeSnapshotSourceFunction([](LightProbeSnapshotSource& source) { source.firstCount = 1; });
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Dynamic", Vector3f(0, 0, 0), 2300).GetRendererFlagsForWrite().lightProbeUsage = 0;
    MakeRenderer("Probed", Vector3f(0, 0, 5), 2300).GetRendererFlagsForWrite().lightProbeUsage = 1;
    RenderFrame();
    EXPECT_EQ(StencilMarksOfFirstDraws(device.GetLog(), 2), (std::vector<int32_t>{192, 128}));
    SetLightProbeSnapshotSourceFunction(savedSource);
    SetDeferredLightingOps(nullptr);
}

// The normals pass may draw its objects instanced, except those lit by lightmaps or probes, and an
// instancing pass begun for a static batch ends before a loose object; the final pass does not instance,
// and probe-lit objects lose the permission there too.
TEST_F(RenderTest, LegacyDeferredNormalsInstanceOnlyTheDynamicallyLit)
{
    LegacyDeferredSetup setup(false);
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureInstancing;
    UpdateInstancingSupport();
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    const LightProbeSnapshotSourceFunction savedSource = GetLightProbeSnapshotSourceFunction();
    SetLightProbeSnapshotSourceFunction([](LightProbeSnapshotSource& source) { source.firstCount = 1; });
    RenderMaterialOps instancing = kMaterials;
    instancing.setInstancedPass = [](int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals, uint32_t nodeFlags,
                                     bool, InstancedPassResult& out) {
        out = InstancedPassResult();
        out.applied = SetPass(materialID, pass, device, globals);
        out.instanced = true;
        s_Passes.back() += (nodeFlags & 2u) ? " may instance" : " plain";
    };
    SetRenderMaterialOps(&instancing);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Dynamic", Vector3f(0, 0, 0), 2300).GetRendererFlagsForWrite().lightProbeUsage = 0;
    // A static batch of the same material sorts first; the loose object after it starts an instanced run.
    MeshRenderer& batched = MakeRenderer("Batched", Vector3f(0, 0, 0.5f), 2300);
    batched.GetRendererFlagsForWrite().lightProbeUsage = 0;
    batched.SetStaticBatchInfo(0, 1);
    MakeRenderer("Probed", Vector3f(0, 0, 1), 2302).GetRendererFlagsForWrite().lightProbeUsage = 1;
    MeshRenderer& baked = MakeRenderer("Lightmapped", Vector3f(0, 0, 2), 2304);
    baked.GetRendererFlagsForWrite().lightProbeUsage = 0;
    baked.m_LightmapIndex = 0;
    RenderFrame();
    std::vector<std::string> objectPasses;
    for (const std::string& pass : s_Passes)
        if (pass.rfind("230", 0) == 0)
            objectPasses.push_back(pass);
    std::sort(objectPasses.begin(), objectPasses.end());
    EXPECT_EQ(objectPasses, (std::vector<std::string>{"2300/7 may instance", "2300/7 plain", "2300/8", "2302/7 plain", "2302/8", "2304/7 plain", "2304/8"}));
    SetRenderMaterialOps(&kMaterials);
    SetLightProbeSnapshotSourceFunction(savedSource);
    SetDeferredLightingOps(nullptr);
    GetGraphicsCaps() = setup.savedCaps;
    UpdateInstancingSupport();
}

// The G-buffer applies every object's pass as its nodes allow instancing, but only dynamically lit objects
// share an instanced run: one lit by lightmaps or probes begins a run of its own, as its lightmap and probe
// values are not per instance. Each run is applied with the fade keyword of its nodes' fade sign. From the
// G-buffer through the lights passes may set only their stencil reference; the final pass sets its own
// state again.
int32_t VisibleLightsMarkingFades(const CullingResults& results, const DeferredLight** lights, bool* hasMain)
{
    // Lighting is asked before the G-buffer: the prepared nodes take the fades a LOD group would give them.
    RenderNodeQueue& queue = const_cast<CullingResults&>(results).GetQueue();
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        RenderNode& node = queue.GetNode(i);
        const int32_t material = node.materialCount ? queue.GetMaterial(node, 0).materialID : 0;
        node.lodFade = material == 2202 ? 0.4f : material == 2204 ? -0.3f : 0.0f;
    }
    return VisibleLights(results, lights, hasMain);
}

TEST_F(RenderTest, DeferredGBufferInstancedRunsHoldOnlyTheDynamicallyLitWithTheirFadeKeyword)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    setup.caps.shaderFeatureBits |= kShaderFeatureInstancing;
    UpdateInstancingSupport();
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    ResetDeferredLights(1);
    DeferredLightingOps fading = kDeferredLighting;
    fading.getVisibleLights = &VisibleLightsMarkingFades;
    SetDeferredLightingOps(&fading);
    const LightProbeSnapshotSourceFunction savedSource = GetLightProbeSnapshotSourceFunction();
    SetLightProbeSnapshotSourceFunction([](LightProbeSnapshotSource& source) { source.firstCount = 1; });
    RenderMaterialOps instancing = kMaterials;
    instancing.setInstancedPass = [](int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals, uint32_t nodeFlags,
                                     bool, InstancedPassResult& out) {
        out = InstancedPassResult();
        out.applied = SetPass(materialID, pass, device, globals);
        out.instanced = true;
        const ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
        s_Passes.back() += (nodeFlags & 2u) ? " may instance" : " plain";
        if (keywords.IsEnabled(ShaderKeywordFromName("LOD_FADE_CROSSFADE")))
            s_Passes.back() += " crossfade";
        if (keywords.IsEnabled(ShaderKeywordFromName("LOD_FADE_PERCENTAGE")))
            s_Passes.back() += " percentage";
        if (!GetDefaultPassContext().stencilStateAllowed)
            s_Passes.back() += " ref only";
    };
    instancing.setPass = [](int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals) {
        const bool applied = SetPass(materialID, pass, device, globals);
        if (!GetDefaultPassContext().stencilStateAllowed)
            s_Passes.back() += " ref only";
        return applied;
    };
    SetRenderMaterialOps(&instancing);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetRenderingPath(kRenderingPathDeferred);
    camera.SetClearFlags(kCameraClearSolidColor);
    // Two of each kind that could share a run.
    for (float z : {0.0f, 0.5f})
        MakeRenderer("Dynamic", Vector3f(0, 0, z), 2200).GetRendererFlagsForWrite().lightProbeUsage = 0;
    MakeRenderer("CrossFading", Vector3f(0, 0, 1), 2202).GetRendererFlagsForWrite().lightProbeUsage = 0;
    MakeRenderer("ProbedFading", Vector3f(0, 0, 2), 2204).GetRendererFlagsForWrite().lightProbeUsage = 1;
    for (float z : {3.0f, 3.5f})
    {
        MeshRenderer& baked = MakeRenderer("Lightmapped", Vector3f(0, 0, z), 2206);
        baked.GetRendererFlagsForWrite().lightProbeUsage = 0;
        baked.m_LightmapIndex = 0;
    }
    s_Passes.clear();
    RenderFrame();
    std::vector<std::string> gbufferPasses, lightingPasses;
    for (const std::string& pass : s_Passes)
        (pass.rfind("220", 0) == 0 ? gbufferPasses : lightingPasses).push_back(pass.rfind("220", 0) == 0 ? pass : pass.substr(pass.find('/')));
    std::sort(gbufferPasses.begin(), gbufferPasses.end());
    EXPECT_EQ(gbufferPasses, (std::vector<std::string>{"2200/6 may instance ref only", "2202/6 may instance crossfade ref only",
                                 "2204/6 may instance percentage ref only", "2206/6 may instance ref only", "2206/6 may instance ref only"}));
    EXPECT_EQ(lightingPasses, (std::vector<std::string>{"/0 ref only", "/0 ref only"}));
    EXPECT_TRUE(GetDefaultPassContext().stencilStateAllowed);
    SetRenderMaterialOps(&kMaterials);
    SetLightProbeSnapshotSourceFunction(savedSource);
    SetDeferredLightingOps(nullptr);
    GetGraphicsCaps() = setup.savedCaps;
    UpdateInstancingSupport();
    DestroyObjectAndFree(shader);
}

// In the G-buffer and the legacy normals pass a node with values of its own joins an instanced run, whose
// instances carry them; where the pass has no per-instance arrays it draws alone, its pass tried for
// instancing only once.
const GpuProgramParameters* s_GBufferInstancingProgram = nullptr;
const ShaderPropertySheet* s_GBufferMaterialValues = nullptr;

TEST_F(RenderTest, DeferredObjectPassNodesWithOwnValuesJoinInstancedRuns)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    setup.caps.shaderFeatureBits |= kShaderFeatureInstancing;
    UpdateInstancingSupport();
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    GpuProgramParameters program;
    const int32_t cb = program.AddConstantBuffer("OrvixInstancingBatch", 0, 0);
    program.constantBuffers[cb].kind = kConstantBufferInstancing;
    program.AddMatrixParam("orvix_ObjectToWorldArray", 0, 16, kShaderParamFloat, 4, 4, cb, kValueParamMatrix, nullptr);
    s_GBufferInstancingProgram = &program;
    ShaderPropertySheet materialValues;
    s_GBufferMaterialValues = &materialValues;
    RenderMaterialOps instancing = kMaterials;
    // Materials 2200 and 2300 have passes with per-instance arrays, 2208 and 2302 none.
    instancing.setInstancedPass = [](int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals, uint32_t nodeFlags,
                                     bool, InstancedPassResult& out) {
        out = InstancedPassResult();
        out.applied = SetPass(materialID, pass, device, globals);
        out.instanced = true;
        out.stages[1] = materialID == 2200 || materialID == 2300 ? s_GBufferInstancingProgram : nullptr;
        out.materialSheet = s_GBufferMaterialValues;
        s_Passes.back() += (nodeFlags & 2u) ? " may instance" : " plain";
    };
    SetRenderMaterialOps(&instancing);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    struct Case
    {
        int32_t path;
        int32_t arrays, plain;
        std::string pass;
    };
    for (const Case& c : {Case{kRenderingPathDeferred, 2200, 2208, "/6"}, Case{kRenderingPathLegacyDeferred, 2300, 2302, "/7"}})
    {
        SCOPED_TRACE(c.path);
        camera.SetRenderingPath(c.path);
        std::vector<MeshRenderer*> renderers;
        float z = 0.0f;
        for (int32_t material : {c.arrays, c.arrays, c.plain, c.plain})
        {
            MeshRenderer& renderer = MakeRenderer("OwnValues", Vector3f(0, 0, z += 0.25f), material);
            renderer.GetRendererFlagsForWrite().lightProbeUsage = 0;
            renderer.GetWritablePropertySheet().SetVector(color, Vector4f(z, 0, 0, 1), 0);
            renderers.push_back(&renderer);
        }
        s_Passes.clear();
        RenderFrame();
        std::vector<std::string> objectPasses;
        for (const std::string& pass : s_Passes)
            if (pass.find(c.pass) == 4)
                objectPasses.push_back(pass);
        std::sort(objectPasses.begin(), objectPasses.end());
        const std::string arrays = std::to_string(c.arrays) + c.pass, plain = std::to_string(c.plain) + c.pass;
        EXPECT_EQ(objectPasses, (std::vector<std::string>{arrays + " may instance", plain, plain, plain + " may instance"}));
        for (MeshRenderer* renderer : renderers)
            renderer->SetEnabled(false);
    }
    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
    GetGraphicsCaps() = setup.savedCaps;
    UpdateInstancingSupport();
    s_GBufferInstancingProgram = nullptr;
    s_GBufferMaterialValues = nullptr;
    DestroyObjectAndFree(shader);
}

// Values an instanced run cannot carry (an array) go to the device over the pass, so on every path they
// begin a run of their own with the pass applied again, and so do the objects without values after them.
TEST_F(RenderTest, InstancedRunsApplyThePassAgainAroundValuesOutsideTheirArrays)
{
    LegacyDeferredSetup setup(false);
    setup.caps.hasDeferredShading = 1;
    setup.caps.shaderFeatureBits |= kShaderFeatureInstancing;
    UpdateInstancingSupport();
    shadertest::PassSpec lights, final;
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    setup.graphics->m_Deferred.m_Mode = 1;
    setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
    ResetDeferredLights(1);
    SetDeferredLightingOps(&kDeferredLighting);
    GpuProgramParameters program;
    const int32_t cb = program.AddConstantBuffer("OrvixInstancingBatch", 0, 0);
    program.constantBuffers[cb].kind = kConstantBufferInstancing;
    program.AddMatrixParam("orvix_ObjectToWorldArray", 0, 16, kShaderParamFloat, 4, 4, cb, kValueParamMatrix, nullptr);
    s_GBufferInstancingProgram = &program;
    ShaderPropertySheet materialValues;
    s_GBufferMaterialValues = &materialValues;
    RenderMaterialOps instancing = kMaterials;
    instancing.setInstancedPass = [](int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals, uint32_t nodeFlags,
                                     bool, InstancedPassResult& out) {
        out = InstancedPassResult();
        out.applied = SetPass(materialID, pass, device, globals);
        out.instanced = true;
        out.stages[1] = s_GBufferInstancingProgram;
        out.materialSheet = s_GBufferMaterialValues;
        s_Passes.back() += (nodeFlags & 2u) ? " may instance" : " plain";
    };
    SetRenderMaterialOps(&instancing);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    ShaderPropertyName offsets = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(offsets, "_Offsets");
    const struct
    {
        int32_t path;
        int32_t material;
        std::string pass;
    } cases[] = {{kRenderingPathForward, 2001, "2001/0"}, {kRenderingPathDeferred, 2200, "2200/6"}, {kRenderingPathLegacyDeferred, 2300, "2300/7"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pass);
        camera.SetRenderingPath(c.path);
        std::vector<MeshRenderer*> renderers;
        for (int32_t i = 0; i < 3; ++i)
        {
            MeshRenderer& renderer = MakeRenderer("Run", Vector3f(0, 0, 0.25f * static_cast<float>(i)), c.material);
            renderer.GetRendererFlagsForWrite().lightProbeUsage = 0;
            renderers.push_back(&renderer);
        }
        ShaderPropertySheet& own = renderers[1]->GetWritablePropertySheet();
        own.AddArray(offsets, kShaderPropVector, 2);
        own.ComputeHash();
        // Lit alike, so only their values keep the forward objects apart.
        s_SameLights = true;
        s_Passes.clear();
        RenderFrame();
        const int32_t applied = static_cast<int32_t>(std::count(s_Passes.begin(), s_Passes.end(), c.pass + " may instance"));
        // Once for the two objects without values and once more for the one with them, whichever sorts first.
        EXPECT_EQ(applied, 2);
        for (MeshRenderer* renderer : renderers)
            renderer->SetEnabled(false);
    }
    SetRenderMaterialOps(&kMaterials);
    SetDeferredLightingOps(nullptr);
    GetGraphicsCaps() = setup.savedCaps;
    UpdateInstancingSupport();
    s_GBufferInstancingProgram = nullptr;
    s_GBufferMaterialValues = nullptr;
    DestroyObjectAndFree(shader);
}

// Forward unlit passes may draw instanced too, except for objects lit by lightmaps or probes; in a scene
// without probes an object that would use them is dynamically lit.
TEST_F(RenderTest, ForwardUnlitPassesInstanceOnlyTheDynamicallyLit)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.shaderFeatureBits |= kShaderFeatureInstancing;
    UpdateInstancingSupport();
    const LightProbeSnapshotSourceFunction savedSource = GetLightProbeSnapshotSourceFunction();
    RenderMaterialOps instancing = kMaterials;
    instancing.setInstancedPass = [](int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals, uint32_t nodeFlags,
                                     bool, InstancedPassResult& out) {
        out = InstancedPassResult();
        out.applied = SetPass(materialID, pass, device, globals);
        s_Passes.back() += (nodeFlags & 2u) ? " may instance" : " plain";
    };
    SetRenderMaterialOps(&instancing);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Dynamic", Vector3f(0, 0, 0), 2001).GetRendererFlagsForWrite().lightProbeUsage = 0;
    MakeRenderer("Probed", Vector3f(0, 0, 1), 2003).GetRendererFlagsForWrite().lightProbeUsage = 1;
    MeshRenderer& baked = MakeRenderer("Lightmapped", Vector3f(0, 0, 2), 2005);
    baked.GetRendererFlagsForWrite().lightProbeUsage = 0;
    baked.m_LightmapIndex = 0;
    for (const bool probes : {true, false})
    {
        if (probes)
            SetLightProbeSnapshotSourceFunction([](LightProbeSnapshotSource& source) { source.firstCount = 1; });
        else
            SetLightProbeSnapshotSourceFunction([](LightProbeSnapshotSource& source) { source.firstCount = 0; });
        s_Passes.clear();
        RenderFrame();
        std::sort(s_Passes.begin(), s_Passes.end());
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"2001/0 may instance", probes ? "2003/0 plain" : "2003/0 may instance", "2005/0 plain"}))
            << probes;
    }
    SetRenderMaterialOps(&kMaterials);
    SetLightProbeSnapshotSourceFunction(savedSource);
    caps = savedCaps;
    UpdateInstancingSupport();
}

// A forward base pass takes objects with values of their own into an instanced run, whose instances carry
// them; where the pass has no per-instance arrays each draws alone, the pass tried for instancing once.
TEST_F(RenderTest, ForwardBasePassNodesWithOwnValuesJoinInstancedRuns)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.shaderFeatureBits |= kShaderFeatureInstancing;
    UpdateInstancingSupport();
    GpuProgramParameters program;
    const int32_t cb = program.AddConstantBuffer("OrvixInstancingBatch", 0, 0);
    program.constantBuffers[cb].kind = kConstantBufferInstancing;
    program.AddMatrixParam("orvix_ObjectToWorldArray", 0, 16, kShaderParamFloat, 4, 4, cb, kValueParamMatrix, nullptr);
    s_GBufferInstancingProgram = &program;
    ShaderPropertySheet materialValues;
    s_GBufferMaterialValues = &materialValues;
    RenderMaterialOps instancing = kMaterials;
    // Material 2000's base pass has per-instance arrays, 2002's none.
    instancing.setInstancedPass = [](int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals, uint32_t nodeFlags,
                                     bool, InstancedPassResult& out) {
        out = InstancedPassResult();
        out.applied = SetPass(materialID, pass, device, globals);
        out.instanced = true;
        out.stages[1] = materialID == 2000 ? s_GBufferInstancingProgram : nullptr;
        out.materialSheet = s_GBufferMaterialValues;
        s_Passes.back() += (nodeFlags & 2u) ? " may instance" : " plain";
    };
    SetRenderMaterialOps(&instancing);
    s_SameLights = true;
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    float z = 0.0f;
    for (int32_t material : {2000, 2000, 2002, 2002})
    {
        MeshRenderer& renderer = MakeRenderer("OwnValues", Vector3f(0, 0, z += 0.25f), material);
        renderer.GetRendererFlagsForWrite().lightProbeUsage = 0;
        renderer.GetWritablePropertySheet().SetVector(color, Vector4f(z, 0, 0, 1), 0);
    }
    s_Passes.clear();
    RenderFrame();
    std::sort(s_Passes.begin(), s_Passes.end());
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1 may instance", "2002/1", "2002/1", "2002/1 may instance"}));
    s_SameLights = false;
    SetRenderMaterialOps(&kMaterials);
    caps = savedCaps;
    UpdateInstancingSupport();
    s_GBufferInstancingProgram = nullptr;
    s_GBufferMaterialValues = nullptr;
}

// Both deferred paths draw opaque objects in near-to-far buckets before grouping them by lightmap; on a GPU
// that removes hidden surfaces itself the buckets go and the lightmapped far object comes first. The
// near object lies on the layer the point light leaves out (mark 200).
TEST_F(RenderTest, DeferredPathsDropTheNearBucketsOnAHiddenSurfaceRemovalGPU)
{
    for (const int32_t path : {kRenderingPathDeferred, kRenderingPathLegacyDeferred})
        for (const uint8_t removesHiddenSurfaces : {0, 1})
        {
            const bool legacy = path == kRenderingPathLegacyDeferred;
            LegacyDeferredSetup setup(false);
            setup.caps.hasDeferredShading = 1;
            setup.caps.hasHiddenSurfaceRemovalGPU = removesHiddenSurfaces;
            Shader* shader = nullptr;
            if (!legacy)
            {
                shadertest::PassSpec lights, final;
                shader = ObjectProduce<Shader>();
                shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-DeferredShading", {{lights, final}}), dynamic_array<uint8_t>(kMemTempAlloc));
                shader->EnsureReady();
                setup.graphics->m_Deferred.m_Mode = 1;
                setup.graphics->m_Deferred.m_Shader = shader->GetInstanceID();
            }
            ResetDeferredLights(1);
            s_DeferredLights[1].cullingMask = ~(1u << 3);
            SetDeferredLightingOps(&kDeferredLighting);
            Camera& camera = MakeCamera(Vector3f(0, 0, -10));
            camera.SetRenderingPath(path);
            camera.SetClearFlags(kCameraClearSolidColor);
            const int32_t material = legacy ? 2300 : 2200;
            MakeRenderer("Near", Vector3f(0, 0, 0), material, 3);
            MakeRenderer("Far", Vector3f(0, 0, 80), material).m_LightmapIndex = 0;
            RenderFrame();

            const std::vector<int32_t> marks = StencilMarksOfFirstDraws(device.GetLog(), 2);
            ASSERT_EQ(marks.size(), 2u);
            EXPECT_EQ(marks[removesHiddenSurfaces ? 1 : 0], 200) << "path " << path << " removes " << int(removesHiddenSurfaces);

            SetDeferredLightingOps(nullptr);
            for (GameObject* go : made)
                DestroyGameObjectHierarchy(*go);
            made.clear();
            if (shader)
                DestroyObjectAndFree(shader);
        }
}

// The legacy path's order: key, queue, static batches first, near buckets, lightmaps, then within one
// material geometry order, distance (nearer first) and canvas order, all descending.
TEST_F(RenderTest, LegacyDeferredSortKeysDecideInTurn)
{
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    Mesh& mesh = Triangle();
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(queue.Add(MakeRenderer("Node", Vector3f(0, 0, 0), 2300, 0, &mesh), 0));
    using Change = void (*)(RenderObjectEntry& a, RenderNode& na, RenderNode& nb);
    const struct
    {
        const char* name;
        Change change;
        bool frontToBack;
        bool aFirst;
    } cases[] = {
        {"lower sort key", [](RenderObjectEntry& a, RenderNode&, RenderNode&) { a.sortingKey = 0; }, false, true},
        {"higher queue", [](RenderObjectEntry& a, RenderNode&, RenderNode&) { a.renderQueue = 2400; }, false, false},
        {"statically batched", [](RenderObjectEntry&, RenderNode& na, RenderNode&) { na.staticBatch.subMeshCount = 1; }, false, true},
        // Among static batches the batch key goes before the custom value, which goes before the first sub-mesh.
        {"static, own values",
            [](RenderObjectEntry& a, RenderNode& na, RenderNode& nb) {
                na.staticBatch.subMeshCount = nb.staticBatch.subMeshCount = 1;
                a.materialID = 2299;
                na.propertySheetWords[0] = 5;
                nb.customValue = na.customValue + 1;
            },
            false, false},
        {"static, smaller custom value",
            [](RenderObjectEntry&, RenderNode& na, RenderNode& nb) {
                na.staticBatch.subMeshCount = nb.staticBatch.subMeshCount = 1;
                nb.customValue = na.customValue + 1;
                na.staticBatch.firstSubMesh = 4;
            },
            false, true},
        {"static, later first sub-mesh",
            [](RenderObjectEntry&, RenderNode& na, RenderNode& nb) {
                na.staticBatch.subMeshCount = nb.staticBatch.subMeshCount = 1;
                na.staticBatch.firstSubMesh = 4;
            },
            false, false},
        // Front to back, the coarse depth goes before the lightmaps; otherwise it is not looked at.
        {"farther bucket", [](RenderObjectEntry& a, RenderNode& na, RenderNode&) { a.sortDistance = -300.0f; na.lightmapIndex = 0; }, true, false},
        {"farther bucket, no front to back", [](RenderObjectEntry& a, RenderNode& na, RenderNode&) { a.sortDistance = -300.0f; na.lightmapIndex = 0; }, false, true},
        {"other lightmap", [](RenderObjectEntry&, RenderNode& na, RenderNode&) { na.lightmapIndex = 0; }, false, true},
        // The batch key, not the material's id: a lower id with values of its own sorts later.
        {"own values", [](RenderObjectEntry& a, RenderNode& na, RenderNode&) { a.materialID = 2299; na.propertySheetWords[0] = 5; }, false, false},
        {"larger geometry order", [](RenderObjectEntry& a, RenderNode&, RenderNode&) { a.subsetIndex = 1; a.sortDistance = -2.0f; }, false, true},
        {"nearer", [](RenderObjectEntry& a, RenderNode&, RenderNode&) { a.sortDistance = -0.5f; }, false, true},
        {"later on its canvas", [](RenderObjectEntry&, RenderNode& na, RenderNode&) { na.canvasOrder = 3; }, false, true},
    };
    for (const auto& c : cases)
    {
        RenderObjectEntry a = TestEntry(2300, 0, 2300, 0, 0, -1, -1.0f), b = TestEntry(2300, 1, 2300, 0, 0, -1, -1.0f);
        RenderNode& na = queue.GetNode(0);
        RenderNode& nb = queue.GetNode(1);
        const RenderNode savedA = na, savedB = nb;
        c.change(a, na, nb);
        SetRenderObjectEntryKeys(a, na);
        SetRenderObjectEntryKeys(b, nb);
        EXPECT_EQ(LegacyDeferredLess(a, b, queue, c.frontToBack), c.aFirst) << c.name;
        EXPECT_EQ(LegacyDeferredLess(b, a, queue, c.frontToBack), !c.aFirst) << c.name;
        na = savedA;
        nb = savedB;
    }
    queue.Clear();
}

// The G-buffer order: key, queue, static batches first and among them batch key, custom value and first
// sub-mesh; then near buckets, lightmaps, batch key, geometry order (larger first) and distance (nearer first).
TEST_F(RenderTest, DeferredShadingSortKeysDecideInTurn)
{
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    Mesh& mesh = Triangle();
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(queue.Add(MakeRenderer("Node", Vector3f(0, 0, 0), 2200, 0, &mesh), 0));
    using Change = void (*)(RenderObjectEntry& a, RenderNode& na, RenderNode& nb);
    const struct
    {
        const char* name;
        Change change;
        bool frontToBack;
        bool aFirst;
    } cases[] = {
        {"lower sort key", [](RenderObjectEntry& a, RenderNode&, RenderNode&) { a.sortingKey = 0; }, false, true},
        {"higher queue", [](RenderObjectEntry& a, RenderNode&, RenderNode&) { a.renderQueue = 2400; }, false, false},
        {"statically batched", [](RenderObjectEntry&, RenderNode& na, RenderNode&) { na.staticBatch.subMeshCount = 1; }, false, true},
        // Among static batches the batch key decides, not the material's id: a lower id with values of its
        // own sorts later.
        {"static, own values",
            [](RenderObjectEntry& a, RenderNode& na, RenderNode& nb) {
                na.staticBatch.subMeshCount = nb.staticBatch.subMeshCount = 1;
                a.materialID = 2199;
                na.propertySheetWords[0] = 5;
                na.customValue = 0x80000000u;
            },
            false, false},
        {"static, negative custom value",
            [](RenderObjectEntry&, RenderNode& na, RenderNode& nb) {
                na.staticBatch.subMeshCount = nb.staticBatch.subMeshCount = 1;
                na.customValue = 0x80000000u;
                na.staticBatch.firstSubMesh = 4;
            },
            false, true},
        {"static, later first sub-mesh",
            [](RenderObjectEntry&, RenderNode& na, RenderNode& nb) {
                na.staticBatch.subMeshCount = nb.staticBatch.subMeshCount = 1;
                na.staticBatch.firstSubMesh = 4;
            },
            false, false},
        {"farther bucket", [](RenderObjectEntry& a, RenderNode& na, RenderNode&) { a.sortDistance = -300.0f; na.lightmapIndex = 0; }, true, false},
        {"farther bucket, no front to back", [](RenderObjectEntry& a, RenderNode& na, RenderNode&) { a.sortDistance = -300.0f; na.lightmapIndex = 0; }, false, true},
        {"other lightmap", [](RenderObjectEntry&, RenderNode& na, RenderNode&) { na.lightmapIndex = 0; }, false, true},
        {"own values", [](RenderObjectEntry& a, RenderNode& na, RenderNode&) { a.materialID = 2199; na.propertySheetWords[0] = 5; }, false, false},
        {"larger geometry order", [](RenderObjectEntry& a, RenderNode&, RenderNode&) { a.subsetIndex = 1; a.sortDistance = -2.0f; }, false, true},
        {"nearer", [](RenderObjectEntry& a, RenderNode&, RenderNode&) { a.sortDistance = -0.5f; }, false, true},
    };
    for (const auto& c : cases)
    {
        RenderObjectEntry a = TestEntry(2200, 0, 2200, 0, 0, -1, -1.0f), b = TestEntry(2200, 1, 2200, 0, 0, -1, -1.0f);
        RenderNode& na = queue.GetNode(0);
        RenderNode& nb = queue.GetNode(1);
        const RenderNode savedA = na, savedB = nb;
        c.change(a, na, nb);
        SetRenderObjectEntryKeys(a, na);
        SetRenderObjectEntryKeys(b, nb);
        EXPECT_EQ(DeferredEntryLess(a, b, queue, c.frontToBack), c.aFirst) << c.name;
        EXPECT_EQ(DeferredEntryLess(b, a, queue, c.frontToBack), !c.aFirst) << c.name;
        na = savedA;
        nb = savedB;
    }
    queue.Clear();
}

// Opaque items: each case makes item a lose on one field and win on the next one the order reads, so the
// field decides alone; a case marked 'ahead' makes a win instead.
TEST_F(RenderTest, ForwardOpaqueItemsOrderFieldByField)
{
    Shader* shaders[2] = {ObjectProduce<Shader>(), ObjectProduce<Shader>()};
    Shader* lowShader = shaders[0]->GetInstanceID() < shaders[1]->GetInstanceID() ? shaders[0] : shaders[1];
    Shader* highShader = lowShader == shaders[0] ? shaders[1] : shaders[0];
    static Shader* s_Low;
    static Shader* s_High;
    s_Low = lowShader;
    s_High = highShader;
    struct Item
    {
        RenderObjectEntry entry;
        RenderNode node;
        uint32_t object, pass;
        bool first;
    };
    const struct
    {
        const char* name;
        void (*change)(Item& a, Item& b);
        bool frontToBack, aFirst;
    } cases[] = {
        {"higher sorting key", [](Item& a, Item& b) { a.entry.sortingKey = 0x80008001u, b.entry.renderQueue = 2400; }, true, false},
        {"higher queue", [](Item& a, Item& b) { a.entry.renderQueue = 2400, b.first = false; }, true, false},
        {"second pass", [](Item& a, Item&) { a.first = false, a.node.staticBatch.subMeshCount = 1; }, true, false},
        {"alone against a static batch", [](Item& a, Item& b) { b.node.staticBatch.subMeshCount = 2, a.entry.sortDistance = -1.0f; }, true, false},
        {"higher batch key in one batch",
            [](Item& a, Item& b) {
                a.node.staticBatch.subMeshCount = b.node.staticBatch.subMeshCount = 1;
                a.node.propertySheetWords[0] = 1, a.node.customValue = 0, b.node.customValue = 9;
            },
            true, false},
        {"higher mesh in one batch",
            [](Item& a, Item& b) {
                a.node.staticBatch.subMeshCount = b.node.staticBatch.subMeshCount = 1;
                a.node.customValue = 9, b.node.staticBatch.firstSubMesh = 3;
            },
            true, false},
        {"higher first sub-mesh in one batch",
            [](Item& a, Item& b) {
                a.node.staticBatch.subMeshCount = b.node.staticBatch.subMeshCount = 1;
                a.node.staticBatch.firstSubMesh = 4, a.entry.sortDistance = -1.0f, b.entry.sortDistance = -100.0f;
            },
            true, false},
        // -100 lies in a farther bucket than -1; -1 and -1.5 share one.
        {"farther bucket", [](Item& a, Item&) { a.entry.sortDistance = -100.0f, a.node.lightmapIndex = 1; }, true, false},
        {"same bucket, nearer", [](Item& a, Item& b) { a.entry.sortDistance = -1.0f, b.entry.sortDistance = -1.5f, a.object = 2; }, true, true},
        {"no buckets: farther but lightmapped", [](Item& a, Item&) { a.entry.sortDistance = -100.0f, a.node.lightmapIndex = 0; }, false, true},
        {"no buckets: farther", [](Item& a, Item&) { a.entry.sortDistance = -100.0f; }, false, false},
        // The realtime index is the pair's high half.
        {"realtime lightmap above baked",
            [](Item& a, Item& b) { a.node.realtimeLightmapIndex = 1, a.node.lightmapIndex = 0, b.node.realtimeLightmapIndex = 0, b.node.lightmapIndex = 5; },
            true, false},
        {"higher shader", [](Item& a, Item& b) { a.entry.shader = s_High, b.entry.shader = s_Low, b.node.propertySheetWords[0] = 1; }, true,
            false},
        {"own values", [](Item& a, Item& b) { a.node.propertySheetWords[0] = 7, b.pass = 3; }, true, false},
        {"higher pass", [](Item& a, Item& b) { a.pass = 2, b.pass = 1, a.node.customValue = 5; }, true, false},
        {"lower geometry order", [](Item&, Item& b) { b.entry.subsetIndex = 1, b.entry.sortDistance = -3.0f; }, true, false},
        {"farther in the bucket", [](Item& a, Item& b) { a.entry.sortDistance = -3.0f, b.node.canvasOrder = 0, a.node.canvasOrder = 2; }, true, false},
        {"earlier on its canvas", [](Item& a, Item&) { a.node.canvasOrder = 0; }, true, false},
        {"later in the list", [](Item& a, Item& b) { a.object = 5, b.object = 4; }, true, false},
    };
    for (const auto& c : cases)
    {
        Item a{}, b{};
        for (Item* item : {&a, &b})
        {
            item->entry = TestEntry(2000, 0, 2000, 0, 0, -1, -2.0f);
            item->node.lightmapIndex = item->node.realtimeLightmapIndex = 0xFFFF;
            item->node.customValue = 3;
            item->node.canvasOrder = 1;
            item->pass = 1;
            item->first = true;
        }
        b.object = 1;
        b.node.staticBatch.subMeshCount = 0;
        c.change(a, b);
        SetRenderObjectEntryKeys(a.entry, a.node);
        SetRenderObjectEntryKeys(b.entry, b.node);
        const ForwardOpaqueSortKey ka = MakeForwardOpaqueSortKey(a.entry, a.object, a.node, a.pass, a.first, c.frontToBack);
        const ForwardOpaqueSortKey kb = MakeForwardOpaqueSortKey(b.entry, b.object, b.node, b.pass, b.first, c.frontToBack);
        EXPECT_EQ(ka < kb, c.aFirst) << c.name;
        EXPECT_EQ(kb < ka, !c.aFirst) << c.name;
    }
    DestroyObjectAndFree(shaders[0]);
    DestroyObjectAndFree(shaders[1]);
}

// Transparent items of objects at one distance: each case makes item a lose on one field (a wins at the
// end, on its place in the list, and mostly on the field after); a case marked 'ahead' makes a win.
TEST_F(RenderTest, ForwardTransparentTiesOrderFieldByField)
{
    Shader* shaders[2] = {ObjectProduce<Shader>(), ObjectProduce<Shader>()};
    static Shader* s_Low;
    static Shader* s_High;
    s_Low = shaders[0]->GetInstanceID() < shaders[1]->GetInstanceID() ? shaders[0] : shaders[1];
    s_High = s_Low == shaders[0] ? shaders[1] : shaders[0];
    struct Item
    {
        RenderObjectEntry entry;
        RenderNode node;
        uint32_t object, pass;
        bool first;
    };
    const struct
    {
        const char* name;
        void (*change)(Item& a, Item& b);
        bool aFirst;
    } cases[] = {
        {"later in its group", [](Item& a, Item& b) { a.node.groupKey = 6, b.node.groupKey = 5, a.node.canvasOrder = 0; }, false},
        {"ungrouped against a group", [](Item& a, Item& b) { b.node.groupKey = 5, a.node.canvasOrder = 0; }, false},
        {"ahead: ungrouped words differ", [](Item& a, Item& b) { a.node.groupKey = kDefaultGroupKey | 7, b.node.groupKey = kDefaultGroupKey | 3, a.node.canvasOrder = 0; },
            true},
        {"later on its canvas", [](Item& a, Item& b) { a.node.canvasOrder = 2, b.first = false; }, false},
        {"second slot of the node",
            [](Item& a, Item& b) { b.entry.nodeIndex = 0, a.entry.materialSlot = 1, b.node.propertySheetWords[0] = 1, b.first = false; }, false},
        {"ahead: one material in two slots", [](Item& a, Item& b) { b.entry.nodeIndex = 0, a.entry.materialSlot = 1, b.first = false; }, true},
        {"second pass", [](Item& a, Item&) { a.first = false, a.node.staticBatch.subMeshCount = 1; }, false},
        {"alone against a static batch", [](Item& a, Item& b) { b.node.staticBatch.subMeshCount = 2, a.node.lightmapIndex = 0; }, false},
        {"higher batch key in one batch",
            [](Item& a, Item& b) {
                a.node.staticBatch.subMeshCount = b.node.staticBatch.subMeshCount = 1;
                a.node.propertySheetWords[0] = 1, b.node.customValue = 9;
            },
            false},
        {"higher mesh in one batch",
            [](Item& a, Item& b) {
                a.node.staticBatch.subMeshCount = b.node.staticBatch.subMeshCount = 1;
                a.node.customValue = 9, b.node.staticBatch.firstSubMesh = 3;
            },
            false},
        {"higher first sub-mesh in one batch",
            [](Item& a, Item& b) {
                a.node.staticBatch.subMeshCount = b.node.staticBatch.subMeshCount = 1;
                a.node.staticBatch.firstSubMesh = 4, a.node.lightmapIndex = 0;
            },
            false},
        {"realtime lightmap above baked",
            [](Item& a, Item& b) {
                a.node.realtimeLightmapIndex = 1, a.node.lightmapIndex = 0, b.node.realtimeLightmapIndex = 0, b.node.lightmapIndex = 5;
                a.entry.shader = s_Low, b.entry.shader = s_High;
            },
            false},
        {"higher shader", [](Item& a, Item& b) { a.entry.shader = s_High, b.entry.shader = s_Low, b.node.propertySheetWords[0] = 1; }, false},
        {"higher batch key", [](Item& a, Item& b) { a.node.propertySheetWords[0] = 7, b.pass = 3; }, false},
        {"higher pass", [](Item& a, Item& b) { a.pass = 2, b.pass = 1; }, false},
        {"later in the list", [](Item& a, Item& b) { a.object = 5, b.object = 4; }, false},
    };
    for (const auto& c : cases)
    {
        Item a{}, b{};
        for (Item* item : {&a, &b})
        {
            item->entry = TestEntry(2600, 0, 3000, 0, 0, -1, -2.0f);
            item->node.lightmapIndex = item->node.realtimeLightmapIndex = 0xFFFF;
            item->node.groupKey = kDefaultGroupKey;
            item->node.customValue = 3;
            item->node.canvasOrder = 1;
            item->pass = 1;
            item->first = true;
        }
        b.object = 1;
        b.entry.nodeIndex = 1;
        c.change(a, b);
        SetRenderObjectEntryKeys(a.entry, a.node);
        SetRenderObjectEntryKeys(b.entry, b.node);
        const ForwardTieItem ta{&a.entry, &a.node, a.object, a.pass, a.first}, tb{&b.entry, &b.node, b.object, b.pass, b.first};
        EXPECT_EQ(ForwardTransparentTieLess(ta, tb), c.aFirst) << c.name;
        EXPECT_EQ(ForwardTransparentTieLess(tb, ta), !c.aFirst) << c.name;
    }
    DestroyObjectAndFree(shaders[0]);
    DestroyObjectAndFree(shaders[1]);
}

// Through the loop: two transparent objects of one material at one distance draw both first passes before
// either second one; at different distances each draws whole, the farther first. Each is lit its own way,
// so even their unlit second passes apply apiece.
TEST_F(RenderTest, TransparentObjectsAtOneDistanceDrawTheirFirstPassesFirst)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("One", Vector3f(0, 0, 0), 2700);
    MeshRenderer& other = MakeRenderer("Other", Vector3f(0, 0, 0), 2700);
    s_SameLights = false;
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2700/1", "2700/1", "2700/12", "2700/12"}));
    TransformSetWorldPosition(*other.GetGameObject().QueryComponent<Transform>(), Vector3f(0, 0, 3));
    Renderer::UpdateSceneTransforms();
    s_Passes.clear();
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2700/1", "2700/12", "2700/1", "2700/12"}));
}

// Lighting chooses every object's light set as the list is prepared, in list order, before anything of it
// draws.
std::vector<std::string> s_LightingCalls;
uint32_t SelectLightsNoting(const RenderNode& node, const LightProbeSnapshot& probes, bool additive, bool vertexLit, bool noLights,
    dynamic_array<uint8_t>& buffer)
{
    s_LightingCalls.push_back("select " + std::to_string(node.layer));
    return SelectLights(node, probes, additive, vertexLit, noLights, buffer);
}
uint32_t SetupBaseNoting(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh, bool walkStart,
    bool vertexLit)
{
    s_LightingCalls.push_back("setup " + std::to_string(node.layer));
    return SetupBase(node, lightSet, globals, sh, walkStart, vertexLit);
}
TEST_F(RenderTest, LightSetsAreChosenAsTheListIsPreparedBeforeItDraws)
{
    ForwardLightingOps lighting = kLighting;
    lighting.selectObjectLights = &SelectLightsNoting;
    lighting.setupBasePass = &SetupBaseNoting;
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    for (int i = 0; i < 3; ++i)
        MakeRenderer("Lit", Vector3f(0, 0, static_cast<float>(3 - i)), 2000 + 2 * i).GetGameObject().SetLayer(i + 1);
    s_SameLights = false;
    s_LightingCalls.clear();
    RenderFrame();
    // Listed in node order; drawn by material.
    EXPECT_EQ(s_LightingCalls, (std::vector<std::string>{"select 1", "select 2", "select 3", "setup 1", "setup 2", "setup 3"}));
    SetForwardLightingOps(&kLighting);
}

// Materials 2800-2899 draw their shader's vertex-lit sub-shader 1, whose vertex-lit pass is 2, except
// 2898, whose shader has neither a forward nor a vertex-lit sub-shader; the others their active one.
Shader* s_ChoiceShader = nullptr;
bool ChooseSubShader(int32_t materialID, bool vertexLitPath, bool, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    if (materialID == 2898)
        return false;
    if (materialID >= 2800 && materialID < 2900)
    {
        out.shader = s_ChoiceShader;
        out.subShader = 1;
        out.active = false;
        out.vertexLit = true;
        return true;
    }
    out.vertexLit = vertexLitPath;
    return true;
}
int32_t ChoiceShaderPasses(Shader* shader, int32_t subShader, int32_t lightMode, int32_t* out, int32_t)
{
    if (shader != s_ChoiceShader || subShader != 1 || lightMode != kLightModeVertex)
        return 0;
    out[0] = 2;
    return 1;
}
std::vector<std::string> s_VertexLitCalls;
uint32_t SelectLightsNotingVertexLit(const RenderNode& node, const LightProbeSnapshot& probes, bool additive, bool vertexLit, bool noLights,
    dynamic_array<uint8_t>& buffer)
{
    s_VertexLitCalls.push_back("select " + std::to_string(node.layer) + (vertexLit ? " vertex-lit" : ""));
    return SelectLights(node, probes, additive, vertexLit, noLights, buffer);
}
uint32_t SetupBaseNotingVertexLit(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh,
    bool walkStart, bool vertexLit)
{
    s_VertexLitCalls.push_back("setup " + std::to_string(node.layer) + (vertexLit ? " vertex-lit" : ""));
    return SetupBase(node, lightSet, globals, sh, walkStart, vertexLit);
}
TEST_F(RenderTest, AForwardCameraDrawsAShaderWithoutAForwardSubShaderVertexLit)
{
    RenderMaterialOps materials = kMaterials;
    materials.chooseForwardSubShader = &ChooseSubShader;
    SetRenderMaterialOps(&materials);
    RenderReplacementOps shaders = kShaders;
    shaders.findShaderPasses = &ChoiceShaderPasses;
    SetRenderReplacementOps(&shaders);
    ForwardLightingOps lighting = kLighting;
    lighting.selectObjectLights = &SelectLightsNotingVertexLit;
    lighting.setupBasePass = &SetupBaseNotingVertexLit;
    SetForwardLightingOps(&lighting);
    s_ChoiceShader = MakeStandInShader();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Forward", Vector3f(0, 0, 1), 2000, 1);
    MakeRenderer("VertexLit", Vector3f(0, 0, 2), 2800, 2);
    MakeRenderer("Neither", Vector3f(0, 0, 3), 2898, 3);
    s_VertexLitCalls.clear();
    RenderFrame();
    // The vertex-lit object draws its sub-shader's vertex-lit pass lit by vertex lights; the one with neither
    // sub-shader gets no light set and draws nothing.
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1", "R1.2:2800"}));
    // (Queues follow the material ids: the opaque call draws the first, the transparent one the others.)
    EXPECT_EQ(s_VertexLitCalls, (std::vector<std::string>{"select 1", "setup 1", "select 2 vertex-lit", "setup 2 vertex-lit"}));
    s_ChoiceShader = nullptr;
    SetForwardLightingOps(&kLighting);
    SetRenderReplacementOps(&kShaders);
    SetRenderMaterialOps(&kMaterials);
}

// A vertex-lit object's fixed-function lights are stated against the identity world, whatever world the
// node drawn before it left on the device.
std::vector<bool> s_VertexLitWorldIdentity;
uint32_t SetupBaseNotingWorld(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh,
    bool walkStart, bool vertexLit)
{
    if (vertexLit)
        s_VertexLitWorldIdentity.push_back(std::equal(std::begin(Matrix4x4f::identity.m_Data), std::end(Matrix4x4f::identity.m_Data),
            std::begin(GetGfxDevice().GetWorldMatrix().m_Data)));
    return SetupBase(node, lightSet, globals, sh, walkStart, vertexLit);
}
TEST_F(RenderTest, VertexLitLightsAreSetUpWithTheIdentityWorld)
{
    RenderMaterialOps materials = kMaterials;
    materials.chooseForwardSubShader = &ChooseSubShader;
    SetRenderMaterialOps(&materials);
    RenderReplacementOps shaders = kShaders;
    shaders.findShaderPasses = &ChoiceShaderPasses;
    SetRenderReplacementOps(&shaders);
    ForwardLightingOps lighting = kLighting;
    lighting.setupBasePass = &SetupBaseNotingWorld;
    SetForwardLightingOps(&lighting);
    s_ChoiceShader = MakeStandInShader();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    // Two materials, so the nearer object sets its lights up after the farther one drew with its world.
    MakeRenderer("Far", Vector3f(3, 0, 4), 2800, 1);
    MakeRenderer("Near", Vector3f(-3, 0, 2), 2801, 2);
    s_VertexLitWorldIdentity.clear();
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"R1.2:2800", "R1.2:2801"}));
    EXPECT_EQ(s_VertexLitWorldIdentity, (std::vector<bool>{true, true}));
    s_ChoiceShader = nullptr;
    SetForwardLightingOps(&kLighting);
    SetRenderReplacementOps(&kShaders);
    SetRenderMaterialOps(&kMaterials);
}

// Lightmapped and unlit nodes of one material draw different vertex-lit sub-shaders of its shader, each
// with only an unlit pass 0.
bool ChooseSubShaderByLightmap(int32_t, bool, bool lightmapped, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    out.shader = s_ChoiceShader;
    out.subShader = lightmapped ? 2 : 1;
    out.active = false;
    out.vertexLit = true;
    return true;
}
TEST_F(RenderTest, UnlitPassesOfDifferentSubShadersNeverShareABatch)
{
    RenderMaterialOps materials = kMaterials;
    materials.chooseForwardSubShader = &ChooseSubShaderByLightmap;
    SetRenderMaterialOps(&materials);
    s_ChoiceShader = MakeStandInShader();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    // Parts of one static batch: neither may instance, so only the sub-shader tells them apart.
    Mesh& mesh = Triangle();
    MakeRenderer("Unlit", Vector3f(0, 0, 2), 2810, 0, &mesh).SetStaticBatchInfo(0, 1);
    MeshRenderer& lightmapped = MakeRenderer("Lightmapped", Vector3f(0, 0, 1), 2810, 0, &mesh);
    lightmapped.SetStaticBatchInfo(0, 1);
    lightmapped.m_LightmapIndex = 0;
    RenderFrame();
    // Their batch's shared mesh puts both at one distance, where the lightmapped one goes first; the other
    // must not draw with its pass.
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"R2.0:2810", "R1.0:2810"}));
    s_ChoiceShader = nullptr;
    SetRenderMaterialOps(&kMaterials);
}

// Each material draws its shader's active sub-shader, the shader standing for the material: 2402's
// sub-shader has no additive lighting although the material has an additive pass, 2000's has it without
// one, 2404's needs no lights of the object's own.
std::map<int32_t, Shader*> s_ShaderOfMaterial;
bool ChooseActiveSubShader(int32_t materialID, bool vertexLitPath, bool, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    out.shader = s_ShaderOfMaterial.at(materialID);
    out.subShader = 0;
    out.vertexLit = vertexLitPath;
    return true;
}
bool SubShaderLighting(Shader* shader, int32_t subShader, bool& additive, bool& noLights)
{
    int32_t material = 0;
    for (const auto& [id, own] : s_ShaderOfMaterial)
        if (own == shader)
            material = id;
    additive = material != 2402;
    noLights = material == 2404;
    return subShader == 0;
}
std::vector<std::string> s_LightChoices;
uint32_t SelectLightsNotingFlags(const RenderNode& node, const LightProbeSnapshot& probes, bool additive, bool vertexLit, bool noLights,
    dynamic_array<uint8_t>& buffer)
{
    s_LightChoices.push_back(std::to_string(node.layer) + (additive ? " additive" : "") + (noLights ? " no lights" : ""));
    return SelectLights(node, probes, additive, vertexLit, noLights, buffer);
}
TEST_F(RenderTest, AnObjectsLightsFollowItsSubShadersLightingFlags)
{
    RenderMaterialOps materials = kMaterials;
    materials.chooseForwardSubShader = &ChooseActiveSubShader;
    materials.forwardSubShaderLighting = &SubShaderLighting;
    SetRenderMaterialOps(&materials);
    ForwardLightingOps lighting = kAdditiveLighting;
    lighting.selectObjectLights = &SelectLightsNotingFlags;
    SetForwardLightingOps(&lighting);
    for (const int32_t material : {2400, 2402, 2404, 2000})
        s_ShaderOfMaterial[material] = MakeStandInShader();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    camera.SetClearFlags(kCameraClearSolidColor);
    MakeRenderer("Additive", Vector3f(0, 0, 1), 2400, 1);
    MakeRenderer("NoAdditiveLighting", Vector3f(0, 0, 2), 2402, 2);
    MakeRenderer("NoLights", Vector3f(0, 0, 3), 2404, 3);
    MakeRenderer("AdditiveWithoutPass", Vector3f(0, 0, 4), 2000, 4);
    s_LightChoices.clear();
    RenderFrame();
    std::sort(s_LightChoices.begin(), s_LightChoices.end());
    EXPECT_EQ(s_LightChoices, (std::vector<std::string>{"1 additive", "2", "3 additive no lights", "4 additive"}));
    // A vertex-lit camera chooses no additive or per-object lights.
    camera.SetRenderingPath(kRenderingPathVertexLit);
    s_LightChoices.clear();
    RenderFrame();
    std::sort(s_LightChoices.begin(), s_LightChoices.end());
    EXPECT_EQ(s_LightChoices, (std::vector<std::string>{"1", "2", "3", "4"}));
    s_ShaderOfMaterial.clear();
    SetForwardLightingOps(&kLighting);
    SetRenderMaterialOps(&kMaterials);
}

TEST(DeferredLights, StencilLayersAndGeometryFollowTheLight)
{
    const uint32_t masks[] = {~0u, 0u, ~((1u << 3) | (1u << 9)), ~((1u << 1) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 12))};
    EXPECT_EQ(CombineLightCullingMasks(masks, 0), 0u);
    EXPECT_EQ(CombineLightCullingMasks(masks, 2), 0u); // all ones, and a zero mask that does not count
    const uint32_t excluded = CombineLightCullingMasks(masks, 4);
    EXPECT_EQ(excluded, (1u << 1) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 9) | (1u << 12));
    LightLayerStencilTable table;
    BuildLightLayerStencilTable(table, excluded);
    // The first four layers get bits 3, 2, 1, 0; the fifth and later none.
    EXPECT_EQ(table.bits[1], 3);
    EXPECT_EQ(table.bits[3], 2);
    EXPECT_EQ(table.bits[5], 1);
    EXPECT_EQ(table.bits[7], 0);
    EXPECT_EQ(table.bits[9], -1);
    EXPECT_EQ(table.bits[0], -1);
    EXPECT_EQ(table.count, 6);
    EXPECT_EQ(LightStencilReadBits(~0u, table), 0u);
    EXPECT_EQ(LightStencilReadBits(masks[2], table), 1u << 2); // layer 9 has no bit
    EXPECT_EQ(LightStencilReadBits(masks[3], table), 0xFu);

    struct Case
    {
        int32_t type;
        bool nearPlane, farPlane;
        int32_t baked;
        float rectHeight;
        int32_t geometry;
        bool prePass;
        int32_t cull, depth;
        uint32_t reference;
        DeferredLightBakeRule rule;
    } cases[] = {
        {2, false, false, 0, 0.1f, kDeferredLightIcosahedron, true, 2, 4, 128 + 16, kDeferredShadingBakeRule},
        {2, false, false, 0, 0.5f, kDeferredLightIcosphere, true, 2, 4, 128 + 16, kDeferredShadingBakeRule},
        {2, true, false, 0, 0.5f, kDeferredLightIcosphere, false, 1, 5, 128, kDeferredShadingBakeRule}, // around the camera: from inside
        {0, false, false, 1, 0.1f, kDeferredLightPyramid, false, 2, 4, 128 + 64, kDeferredShadingBakeRule}, // lights dynamic objects only
        {2, true, true, 0, 0.5f, kDeferredLightQuad, false, 2, 4, 128, kDeferredShadingBakeRule},
        {1, false, false, 0, 1.0f, kDeferredLightQuad, false, 2, 4, 128, kDeferredShadingBakeRule},
        {3, false, false, 0, 1.0f, kDeferredLightQuad, false, 2, 4, 128, kDeferredShadingBakeRule}, // area lights draw like directional ones
        // The legacy path marks the volume of every light but a baked-only one.
        {0, false, false, 1, 0.1f, kDeferredLightPyramid, true, 2, 4, 128 + 64 + 16, kLegacyDeferredBakeRule},
        {2, false, false, 2, 0.5f, kDeferredLightIcosphere, false, 2, 4, 128, kLegacyDeferredBakeRule},
        {2, false, false, 0, 0.5f, kDeferredLightIcosphere, true, 2, 4, 128 + 16, kLegacyDeferredBakeRule},
    };
    for (const Case& c : cases)
    {
        DeferredLight light = {};
        light.type = c.type;
        light.intersectsNear = c.nearPlane;
        light.intersectsFar = c.farPlane;
        light.bakedLighting = c.baked;
        light.screenRect = Rectf(0, 0, 1, c.rectHeight);
        light.cullingMask = ~(1u << 3);
        const DeferredLightDraw draw = ChooseDeferredLightDraw(light, table, c.rule);
        EXPECT_EQ(draw.geometry, c.geometry) << c.type << c.nearPlane << c.farPlane;
        EXPECT_EQ(draw.stencilPrePass, c.prePass) << c.type;
        EXPECT_EQ(draw.cullMode, c.cull) << c.type;
        EXPECT_EQ(draw.depthCompare, c.depth) << c.type;
        EXPECT_EQ(draw.stencilReference, c.reference) << c.type;
        EXPECT_EQ(draw.stencilReadMask, c.reference | (1u << 2)) << c.type;
    }
}

// Consecutive cameras with the same target share a stack; a disabled one joins none; the stack wants
// HDR only when the tier allows it and MSAA only when no camera is deferred and the level multisamples.
TEST_F(RenderTest, ConsecutiveCamerasWithOneTargetFormAStack)
{
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).useHDR = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().antiAliasing = 4;
    SetGameManager(kQualitySettingsSlot, quality);
    const uint8_t hadMSAA = GetGraphicsCaps().hasMSAA;
    GetGraphicsCaps().hasMSAA = 1;

    Camera& a = MakeCamera(Vector3f(0, 0, -10));
    Camera& off = MakeCamera(Vector3f(0, 0, -10));
    Camera& b = MakeCamera(Vector3f(0, 0, -10));
    Camera& c = MakeCamera(Vector3f(0, 0, -10));
    Camera& d = MakeCamera(Vector3f(0, 0, -10));
    off.SetEnabled(false);
    for (Camera* camera : {&a, &off, &b, &c, &d})
    {
        camera->SetAllowHDR(false);
        camera->SetAllowMSAA(false);
    }
    a.SetAllowHDR(true);
    b.SetAllowMSAA(true);
    c.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    d.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    d.SetAllowMSAA(true);
    d.SetRenderingPath(kRenderingPathDeferred);
    dynamic_array<int32_t> list(kMemTempAlloc);
    for (Camera* camera : {&a, &off, &b, &c, &d})
        list.push_back(camera->GetInstanceID());
    dynamic_array<CameraStack> stacks(kMemTempAlloc);
    BuildCameraStacks(list, stacks);
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_EQ(stacks[0].cameras.size(), 2u);
    EXPECT_EQ(stacks[0].cameras[1], b.GetInstanceID());
    // Memory reports count a stack's camera list with the other growable arrays, not the frame's scratch.
    EXPECT_EQ(stacks[0].cameras.get_label(), kMemDynamicArray);
    EXPECT_TRUE(stacks[0].options.hdr);
    EXPECT_TRUE(stacks[0].options.msaa);
    ASSERT_EQ(stacks[1].cameras.size(), 2u);
    EXPECT_FALSE(stacks[1].options.hdr);
    // The deferred loops are not built, so the path in use stays forward and multisampling stays on.
    EXPECT_TRUE(stacks[1].options.msaa);

    // Built again into the same list, each record holds only what the new list makes of it: the half-view
    // cameras first now take the record that had the HDR camera, and a single stack leaves none behind.
    const int32_t* const firstStorage = stacks[0].cameras.data();
    dynamic_array<int32_t> reversed(kMemTempAlloc);
    for (Camera* camera : {&d, &c, &b, &off, &a})
        reversed.push_back(camera->GetInstanceID());
    BuildCameraStacks(reversed, stacks);
    ASSERT_EQ(stacks.size(), 2u);
    ASSERT_EQ(stacks[0].cameras.size(), 2u);
    EXPECT_EQ(stacks[0].cameras[0], d.GetInstanceID());
    EXPECT_EQ(stacks[0].cameras.data(), firstStorage) << "a record's camera list keeps its storage";
    EXPECT_FALSE(stacks[0].options.hdr);
    EXPECT_TRUE(stacks[0].target.viewport == Rectf(0, 0, 0.5f, 1));
    ASSERT_EQ(stacks[1].cameras.size(), 2u);
    EXPECT_EQ(stacks[1].cameras[1], a.GetInstanceID());
    EXPECT_TRUE(stacks[1].options.hdr);
    EXPECT_TRUE(stacks[1].target.viewport == Rectf(0, 0, 1, 1));
    dynamic_array<int32_t> full(kMemTempAlloc);
    full.push_back(a.GetInstanceID());
    full.push_back(b.GetInstanceID());
    BuildCameraStacks(full, stacks);
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_EQ(stacks[0].cameras.size(), 2u);
    EXPECT_TRUE(stacks[0].options.hdr);
    BuildCameraStacks(list, stacks);

    graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).useHDR = false;
    quality->GetCurrentForWrite().antiAliasing = 1;
    BuildCameraStacks(list, stacks);
    EXPECT_FALSE(stacks[0].options.hdr) << "the tier has HDR off";
    EXPECT_FALSE(stacks[0].options.msaa) << "the level does not multisample";

    CameraStackState state;
    state.BeginStack(stacks[0], true);
    state.SetCurrentCamera(&a);
    EXPECT_FALSE(state.IsLastCamera());
    state.SetCurrentCamera(&b);
    EXPECT_TRUE(state.IsLastCamera());
    EXPECT_EQ(state.GetTargetType(), kCameraTargetBackBuffer);

    GetGraphicsCaps().hasMSAA = hadMSAA;
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(quality);
}

// Stacks multisample on every device with multisampled render textures, Metal and OpenGL ES without the
// render-to-texture extension among them, at the level's count limited to 1..8.
TEST_F(RenderTest, QualitySampleCountFollowsMultisampledRenderTextures)
{
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    SetGameManager(kQualitySettingsSlot, quality);
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t hadMSAA = caps.hasMSAA, hadRenderToTexture = caps.hasMSAARenderToTexture;
    const struct
    {
        uint8_t msaa, renderToTexture;
        int32_t antiAliasing, expected;
    } cases[] = {
        {1, 0, 4, 4},
        {1, 1, 2, 2},
        {0, 0, 4, 1},
        {1, 0, 0, 1},
        {1, 0, 16, 8},
    };
    for (const auto& c : cases)
    {
        caps.hasMSAA = c.msaa;
        caps.hasMSAARenderToTexture = c.renderToTexture;
        quality->GetCurrentForWrite().antiAliasing = c.antiAliasing;
        EXPECT_EQ(GetQualityMSAASampleCount(), c.expected) << "msaa " << int(c.msaa) << " render-to-texture " << int(c.renderToTexture) << " level "
                                                          << c.antiAliasing;
    }
    caps.hasMSAA = hadMSAA;
    caps.hasMSAARenderToTexture = hadRenderToTexture;
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}

// A camera rendered by itself draws where its lone stack puts it, whatever it drew into before.
TEST_F(RenderTest, ALoneCameraStackChoosesTheCamerasCurrentTarget)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    RenderTexture* own = ObjectProduce<RenderTexture>();
    own->SetWidth(16);
    own->SetHeight(16);
    RenderTexture* stale = ObjectProduce<RenderTexture>();
    for (RenderTexture* target : {own, static_cast<RenderTexture*>(nullptr)})
    {
        camera.SetTargetTexture(target);
        camera.m_CurrentTargetTexture = stale;
        CameraStackState stack;
        stack.BeginLoneCamera(camera);
        EXPECT_EQ(static_cast<RenderTexture*>(camera.m_CurrentTargetTexture), target);
        stack.ReleaseTemporaries();
    }
    DestroyObjectAndFree(stale);
    DestroyObjectAndFree(own);
}

// Two cameras of one stack, the first with an effect: both draw into the one intermediate texture, the
// first camera's effect hands its picture back into it, and only the last copies it to the back buffer.
// A lone camera that keeps what is under it starts its intermediate from the back buffer's pixels.
TEST_F(RenderTest, AStackRendersThroughOneIntermediateTexture)
{
    Camera& back = MakeCamera(Vector3f(0, 0, -10));
    Camera& front = MakeCamera(Vector3f(0, 0, -10));
    back.SetClearFlags(kCameraClearSolidColor);
    front.SetClearFlags(kCameraClearDepth);
    front.SetDepth(1.0f);
    MakeRenderer("Thing", Vector3f(0, 0, 0), 2000);
    const int32_t npot = GetGraphicsCaps().npotSupport;
    GetGraphicsCaps().npotSupport = 2;
    static std::vector<std::pair<RenderTexture*, RenderTexture*>> seen;
    seen.clear();
    ImageFilterCallback effect = [](Component*, RenderTexture* source, RenderTexture* destination) { seen.push_back({source, destination}); };
    Component* backEffect = back.GetGameObject().QueryComponent<Transform>();
    Component* frontEffect = front.GetGameObject().QueryComponent<Transform>();
    ImageFiltersAdd(back.GetImageFilters(), {backEffect, effect, false, false});
    const int32_t grabs = GetRenderTextureGrabCount();
    {
        LogCapture log; // no blit shaders in this world
        RenderFrame();
    }
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_NE(seen[0].first, nullptr);
    EXPECT_STREQ(seen[0].first->GetName(), "CameraStack Intermediate");
    EXPECT_STREQ(seen[0].second->GetName(), "ImageEffects Temp");
    EXPECT_EQ(GetRenderTextureGrabCount(), grabs) << "the stack's first camera clears, nothing to layer";
    EXPECT_EQ(Calls({"Clear", "DrawBuffers"}), (std::vector<std::string>{"Clear", "DrawBuffers", "Clear", "DrawBuffers"}));

    // The front camera's effect now runs last and ends in the back buffer, from the same texture.
    ImageFiltersAdd(front.GetImageFilters(), {frontEffect, effect, false, false});
    seen.clear();
    {
        LogCapture log;
        RenderFrame();
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, seen[0].first);
    EXPECT_EQ(seen[1].second, nullptr);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);

    // In stacks of their own, the front camera layers over the back buffer's picture.
    front.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    seen.clear();
    {
        LogCapture log;
        RenderFrame();
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].second, nullptr) << "each stack ends in the back buffer";
    EXPECT_EQ(seen[1].second, nullptr);
    EXPECT_EQ(GetRenderTextureGrabCount(), grabs + 1);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetGraphicsCaps().npotSupport = npot;
}

namespace
{
std::vector<std::string> s_Draws;
void RecordSingle(const RenderNode& node, int32_t, GfxDevice&) { s_Draws.push_back("single " + std::to_string(node.customValue)); }
void RecordBatch(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice&)
{
    std::string line = batch.dynamicBatching ? "batch" : "unmerged";
    for (int32_t i = 0; i < batch.count; ++i)
        line += " " + std::to_string(queue.GetNode(batch.entries[i].nodeIndex).customValue);
    s_Draws.push_back(line);
}
int32_t s_BatchingMode = kMaterialBatchingOn;
int32_t BatchingModeOf(int32_t, Shader*) { return s_BatchingMode; }
// Material 2001's own shader batches, every other id's does not; any other shader does not either.
int32_t OnlyFirstMaterialBatches(int32_t material, Shader* shader)
{
    return material == 2001 && shader == nullptr ? kMaterialBatchingOn : kMaterialBatchingOff;
}
} // namespace

// Consecutive nodes with one pass, callbacks and key reach the multi-draw in one call; a node that may
// not batch, a key change, the shader's batching mode, a pass that reads no positions or a failed pass
// break the run.
TEST_F(RenderTest, TheBatchRendererGroupsNodesThatShareAPass)
{
    RenderNodeQueue queue;
    for (int i = 0; i < 6; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2001);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingle;
        node.drawBatchCallback = &RecordBatch;
        node.batchingFlags = 1;
    }
    queue.GetNode(2).batchingFlags = 0;
    queue.GetNode(4).batchingFlags = queue.GetNode(5).batchingFlags = 1 | (uint64_t(7) << 32);
    SetMaterialBatchingModeFunction(&BatchingModeOf);
    ShaderPropertySheet globals;
    const struct
    {
        int32_t mode;
        bool noBatch;
        float fadingNode1;
        int32_t material;
        std::vector<std::string> draws;
    } cases[] = {
        {kMaterialBatchingOn, false, 0.0f, 2001, {"batch 0 1", "single 2", "single 3", "batch 4 5"}},
        {kMaterialBatchingOn, true, 0.0f, 2001, {"unmerged 0 1", "single 2", "single 3", "unmerged 4 5"}},
        {kMaterialBatchingOff, false, 0.0f, 2001, {"single 0", "single 1", "single 2", "single 3", "single 4", "single 5"}},
        {kMaterialBatchingOffWhileLODFading, false, 0.5f, 2001, {"single 0", "single 1", "single 2", "single 3", "batch 4 5"}},
        {kMaterialBatchingOn, false, 0.0f, kFailingMaterial, {}},
        {kMaterialBatchingOn, false, 0.0f, kNormalsOnlyMaterial, {"single 0", "single 1", "single 2", "single 3", "single 4", "single 5"}},
    };
    for (const auto& c : cases)
    {
        s_BatchingMode = c.mode;
        queue.GetNode(1).lodFade = c.fadingNode1;
        s_Draws.clear();
        {
            BatchRenderer batches(queue, device, true);
            batches.BeginPass(c.material, 0, globals, c.noBatch);
            for (uint32_t i = 0; i < 6; ++i)
                batches.Add(i, 0);
        }
        EXPECT_EQ(s_Draws, c.draws) << "mode " << c.mode << " material " << c.material;
    }
    SetMaterialBatchingModeFunction(nullptr);
    queue.Clear();
}

// The depth pass merges its casters into dynamic batches only where the project allows it, the caller has
// not turned it off and graphics jobs are off.
TEST_F(RenderTest, TheDepthPassMergesCastersOnlyWhereDynamicBatchingIsAllowed)
{
    RenderNodeQueue queue;
    for (uint32_t i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(queue.Add(MakeRenderer("Caster", Vector3f(0, 0, 0), 2000), 0));
        RenderNode& node = queue.GetNode(i);
        node.customValue = i;
        node.drawCallback = &RecordSingle;
        node.drawBatchCallback = &RecordBatch;
        node.batchingFlags = 1;
    }
    s_BatchingMode = kMaterialBatchingOn;
    SetMaterialBatchingModeFunction(&BatchingModeOf);
    BuildSettings* settings = ObjectProduce<BuildSettings>();
    SetGameManager(kBuildSettingsSlot, settings);
    ShaderPassContext& context = GetDefaultPassContext();
    const bool savedJobified = context.jobified;
    ShaderPropertySheet globals;
    const struct
    {
        bool projectAllows;
        uint32_t flags;
        bool jobified;
        const char* draw;
    } cases[] = {
        {true, 0, false, "batch 0 1"},
        {false, 0, false, "unmerged 0 1"},
        {true, kDepthPassNoDynamicBatching, false, "unmerged 0 1"},
        {true, 0, true, "unmerged 0 1"},
    };
    for (const auto& c : cases)
    {
        settings->enableDynamicBatching = c.projectAllows;
        context.jobified = c.jobified;
        s_Draws.clear();
        RenderDepthPassForNodes(queue, ReplacementRecord(), c.flags, Matrix4x4f::identity, device, globals);
        context.jobified = savedJobified;
        EXPECT_EQ(s_Draws, std::vector<std::string>{c.draw}) << c.projectAllows << " " << c.flags << " " << c.jobified;
    }
    SetGameManager(kBuildSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    SetMaterialBatchingModeFunction(nullptr);
    queue.Clear();
}

namespace
{
// Notes each per-draw sheet that reaches it holding the probe value, among the draws.
class PerDrawRecordingDevice : public DrawingDevice
{
public:
    void SetShaderPropertiesCopied(const ShaderPropertySheet& sheet) override
    {
        const int32_t at = sheet.Find(probe, kShaderPropVector);
        if (at >= 0)
            s_Draws.push_back("values " + std::to_string(static_cast<int>(sheet.GetVector(at).x)));
        DrawingDevice::SetShaderPropertiesCopied(sheet);
    }
    ShaderPropertyName probe = [] {
        ShaderPropertyName n = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(n, "_PerDrawProbe");
        return n;
    }();
};
} // namespace

// Values written for a node reach the device after the nodes pending before it drew and before it draws;
// those written under a pass that could not be applied are dropped with its nodes, and never reach a
// later pass's nodes.
TEST_F(RenderTest, TheBatchRendererAppliesPerDrawValuesBetweenTheNodesTheyBelongTo)
{
    RenderNodeQueue queue;
    for (int i = 0; i < 4; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2001);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingle;
        node.drawBatchCallback = &RecordBatch;
        node.batchingFlags = 1;
    }
    PerDrawRecordingDevice recording;
    ShaderPropertySheet globals;
    s_Draws.clear();
    {
        BatchRenderer batches(queue, recording, true);
        batches.BeginPass(2001, 0, globals, false);
        batches.Add(0, 0);
        batches.Add(1, 0);
        batches.GetPerDrawProperties().SetVector(recording.probe, Vector4f(5, 0, 0, 0), 0);
        batches.Add(2, 0);
        batches.Flush();
        batches.BeginPass(kFailingMaterial, 0, globals, false);
        batches.GetPerDrawProperties().SetVector(recording.probe, Vector4f(7, 0, 0, 0), 0);
        batches.Add(3, 0);
        EXPECT_EQ(batches.GetPerDrawProperties().GetCount(), 0);
        batches.BeginPass(2001, 0, globals, false);
        batches.Add(3, 0);
    }
    EXPECT_EQ(s_Draws, (std::vector<std::string>{"batch 0 1", "values 5", "single 2", "single 3"}));
    queue.Clear();
}

namespace
{
void RecordOtherSingle(const RenderNode& node, int32_t, GfxDevice&) { s_Draws.push_back("other single " + std::to_string(node.customValue)); }
void RecordOtherBatch(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice&)
{
    std::string line = "other batch";
    for (int32_t i = 0; i < batch.count; ++i)
        line += " " + std::to_string(queue.GetNode(batch.entries[i].nodeIndex).customValue);
    s_Draws.push_back(line);
}
} // namespace

// A run goes to one node kind's multi-draw: nodes of equal batch keys whose single or multi-draw
// callbacks differ from the run's start a run of their own.
TEST_F(RenderTest, TheBatchRendererKeepsNodesOfOtherDrawCallbacksApart)
{
    RenderNodeQueue queue;
    const struct
    {
        RenderNodeDrawFunction single;
        RenderNodeDrawBatchFunction batch;
    } kinds[] = {
        {&RecordSingle, &RecordBatch},
        {&RecordSingle, &RecordBatch},
        {&RecordSingle, &RecordOtherBatch},
        {&RecordSingle, &RecordOtherBatch},
        {&RecordOtherSingle, &RecordOtherBatch},
        {&RecordOtherSingle, &RecordOtherBatch},
        {&RecordSingle, &RecordBatch},
    };
    for (uint32_t i = 0; i < 7; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2001);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(i);
        node.customValue = i;
        node.drawCallback = kinds[i].single;
        node.drawBatchCallback = kinds[i].batch;
        node.batchingFlags = 1 | (uint64_t(3) << 32);
    }
    ShaderPropertySheet globals;
    s_Draws.clear();
    {
        BatchRenderer batches(queue, device, true);
        batches.BeginPass(2001, 0, globals, false);
        for (uint32_t i = 0; i < 7; ++i)
            batches.Add(i, 0);
    }
    EXPECT_EQ(s_Draws, (std::vector<std::string>{"batch 0 1", "other batch 2 3", "other batch 4 5", "single 6"}));
    queue.Clear();
}

// A draw property context on its own: what was written reaches the device merged, once, and the sheet is
// empty after; an empty sheet reaches nothing.
TEST_F(RenderTest, ADrawPropertyContextHandsItsValuesOverOnceAndEmpties)
{
    PerDrawRecordingDevice recording;
    DrawPropertyContext context;
    DrawPropertyContextInit(context, recording);
    EXPECT_EQ(context.device, &recording);
    s_Draws.clear();
    DrawPropertyContextApply(context);
    EXPECT_TRUE(s_Draws.empty());
    ASSERT_TRUE(context.sheet.AddVector(recording.probe, Vector4f(3, 0, 0, 0)));
    DrawPropertyContextApply(context);
    DrawPropertyContextApply(context);
    EXPECT_EQ(s_Draws, (std::vector<std::string>{"values 3"}));
    EXPECT_EQ(context.sheet.GetCount(), 0);
    EXPECT_FALSE(context.sheet.HasPendingProperties());
}

// One walk passes between materials many times: each pass takes its own material's mode, also for ids
// that fall on the same remembered slot; a pass of another shader over a material takes that shader's
// mode, without disturbing what the material's own passes remember.
TEST_F(RenderTest, TheBatchRendererTakesEachPassMaterialsOwnBatchingMode)
{
    RenderNodeQueue queue;
    for (int i = 0; i < 2; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2001);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingle;
        node.drawBatchCallback = &RecordBatch;
        node.batchingFlags = 1;
    }
    SetMaterialBatchingModeFunction(&OnlyFirstMaterialBatches);
    ShaderPropertySheet globals;
    s_Draws.clear();
    {
        BatchRenderer batches(queue, device, true);
        for (const int32_t material : {2001, 2017, 2001, 2033, 0})
        {
            batches.BeginPass(material, 0, globals, false);
            batches.Add(0, 0);
            batches.Add(1, 0);
        }
    }
    EXPECT_EQ(s_Draws, (std::vector<std::string>{"batch 0 1", "single 0", "single 1", "batch 0 1", "single 0", "single 1", "single 0", "single 1"}));
    Shader* const other = MakeStandInShader();
    s_Draws.clear();
    {
        BatchRenderer batches(queue, device, true);
        for (Shader* shader : {other, static_cast<Shader*>(nullptr), other})
        {
            if (shader)
                batches.BeginShaderPass(2001, shader, 0, 0, globals, false);
            else
                batches.BeginPass(2001, 0, globals, false);
            batches.Add(0, 0);
            batches.Add(1, 0);
        }
    }
    EXPECT_EQ(s_Draws, (std::vector<std::string>{"single 0", "single 1", "batch 0 1", "single 0", "single 1"}));
    SetMaterialBatchingModeFunction(nullptr);
    queue.Clear();
}

// Opaque objects alike but for their canvas order draw in canvas order, descending, and those of one
// canvas in list order: the sort leaves the list's order to the items' places.
TEST_F(RenderTest, OpaqueObjectsAlikeDrawByCanvasOrderThenListOrder)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    const uint16_t canvasOrders[] = {1, 3, 2, 3, 1};
    for (uint32_t i = 0; i < 5; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, 0), 2000);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(i);
        node.customValue = i;
        node.canvasOrder = canvasOrders[i];
        node.drawCallback = &RecordSingle;
        entries.push_back(TestEntry(2000, i, 2000, 0, 0, -1, -2.0f));
    }
    ShaderPropertySheet globals;
    s_Draws.clear();
    RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
    EXPECT_EQ(s_Draws, (std::vector<std::string>{"single 1", "single 3", "single 2", "single 0", "single 4"}));
    queue.Clear();
}

// Every node each draw reached, in drawing order.
std::vector<const RenderNode*> s_DrawnNodes;
void RecordNode(const RenderNode& node, int32_t, GfxDevice&) { s_DrawnNodes.push_back(&node); }
// A long list through the forward loop draws its items in the order their own comparison gives: opaque
// items by their sort keys, transparent objects by key, queue and far to near, ties by the tie rule. The
// lists are long enough for the byte passes and short enough for the grouped sort, their keys narrow enough
// to pack into one word or so wide that they do not; materials 2000/2002 draw a base pass, 2001 an unlit
// one, 2700 both (two items of one object).
TEST_F(RenderTest, LongForwardListsDrawInTheirItemsComparisonOrder)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, 0), 2000);
    const struct
    {
        uint32_t count;
        bool opaque, wide;
    } cases[] = {{300, true, false}, {1500, true, false}, {1500, true, true}, {300, false, false}, {1500, false, true}};
    const int32_t materials[] = {2000, 2002, 2001, 2700};
    const float narrowDistances[] = {-1.0f, -2.0f, -4.0f, -256.0f, -65536.0f};
    for (const auto& c : cases)
    {
        CullingResults results;
        RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t range) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % range;
        };
        for (uint32_t i = 0; i < c.count; ++i)
        {
            ASSERT_TRUE(queue.Add(renderer, 0));
            RenderNode& node = queue.GetNode(i);
            node.drawCallback = &RecordNode;
            node.drawBatchCallback = nullptr;
            node.lightmapIndex = next(4) == 0 ? 0xFFFEu : 0xFFFFu;
            node.realtimeLightmapIndex = 0xFFFF;
            node.customValue = next(4);
            node.canvasOrder = static_cast<uint16_t>(next(3));
            node.staticBatch.subMeshCount = next(5) == 0 ? 1 : 0;
            node.staticBatch.firstSubMesh = static_cast<uint16_t>(next(2));
            node.propertySheetWords[0] = c.wide ? next(3) : 0;
            node.groupKey = next(6) == 0 ? next(3) << kSortGroupIndexShift | next(4) : kSortGroupNone << kSortGroupIndexShift;
            const int16_t renderQueue = static_cast<int16_t>((c.opaque ? 1998 : 3000) + next(4));
            const float distance = c.wide ? -static_cast<float>(next(20000)) * 0.37f : narrowDistances[next(5)];
            RenderObjectEntry entry = TestEntry(materials[next(4)], i, renderQueue, static_cast<uint16_t>(next(2)), 0, -1, distance);
            if (c.wide)
                entry.sortingKey = 0x80008000u + next(2) * 0x10001u;
            SetRenderObjectEntryKeys(entry, node);
            entries.push_back(entry);
        }
        struct Item
        {
            uint32_t object, pass;
            bool first;
        };
        std::vector<Item> items;
        for (uint32_t i = 0; i < c.count; ++i)
        {
            const int32_t m = entries[i].materialID;
            items.push_back(Item{i, m == 2001 ? 0u : 1u, true});
            if (m == 2700)
                items.push_back(Item{i, 12u, false});
        }
        if (c.opaque)
            std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
                return MakeForwardOpaqueSortKey(entries[a.object], a.object, queue.GetNode(a.object), a.pass, a.first, true) <
                       MakeForwardOpaqueSortKey(entries[b.object], b.object, queue.GetNode(b.object), b.pass, b.first, true);
            });
        else
            std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
                const RenderObjectEntry& ea = entries[a.object];
                const RenderObjectEntry& eb = entries[b.object];
                if (ea.sortingKey != eb.sortingKey)
                    return ea.sortingKey < eb.sortingKey;
                if (ea.renderQueue != eb.renderQueue)
                    return ea.renderQueue < eb.renderQueue;
                if (ea.sortDistance != eb.sortDistance)
                    return ea.sortDistance < eb.sortDistance;
                return ForwardTransparentTieLess(ForwardTieItem{&ea, &queue.GetNode(a.object), a.object, a.pass, a.first},
                    ForwardTieItem{&eb, &queue.GetNode(b.object), b.object, b.pass, b.first});
            });
        std::vector<const RenderNode*> expected;
        for (const Item& item : items)
            expected.push_back(&queue.GetNode(item.object));
        ShaderPropertySheet globals;
        s_DrawnNodes.clear();
        RunForwardShaderLoop(camera, results, entries, device, globals, false, c.opaque);
        EXPECT_TRUE(s_DrawnNodes == expected) << c.count << (c.opaque ? " opaque" : " transparent") << (c.wide ? " wide" : " narrow");
        queue.Clear();
    }
}

// Materials 2010 and 2012 share a shader (s_OwnShader) whose forward sub-shader is 1 for 2010, its active
// one for 2012; 2000 draws its active one. Each caster look-up notes the shader and sub-shader asked for.
Shader* s_OwnShader = nullptr;
bool ChooseOwnSubShader(int32_t materialID, bool vertexLitPath, bool, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    out.shader = materialID == 2010 || materialID == 2012 ? s_OwnShader : nullptr;
    out.subShader = materialID == 2010 ? 1 : 0;
    out.active = materialID != 2010;
    out.vertexLit = vertexLitPath;
    return true;
}
Shader* OwnShaderOf(int32_t materialID) { return materialID == 2010 || materialID == 2012 ? s_OwnShader : nullptr; }
std::vector<std::string> s_CasterLookups;
bool NotedCaster(int32_t materialID, Shader* shader, int32_t subShader, ShadowCasterPassRef& out)
{
    s_CasterLookups.push_back(std::to_string(materialID) + (shader == s_OwnShader ? " chosen " : shader ? " other " : " own ") + std::to_string(subShader));
    out = ShadowCasterPassRef{shader, subShader, 7};
    return true;
}
// The forward loop leaves its choice of a sub-shader other than the active one in the camera's list, and
// the depth pass over that list draws the caster of that sub-shader; an entry of a replacement render
// keeps its own, and the depth pass, drawing without a replacement, takes the material's active one.
TEST_F(RenderTest, TheForwardLoopsSubShaderChoiceStaysWithTheListForItsDepthPass)
{
    RenderMaterialOps materials = kMaterials;
    materials.chooseForwardSubShader = &ChooseOwnSubShader;
    SetRenderMaterialOps(&materials);
    RenderReplacementOps shaders = kShaders;
    shaders.findShadowCasterPass = &NotedCaster;
    shaders.getMaterialShader = &OwnShaderOf;
    SetRenderReplacementOps(&shaders);
    s_OwnShader = ObjectProduce<Shader>();
    Shader* const replacement = ObjectProduce<Shader>();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    const int32_t materialIDs[] = {2010, 2000, 2012};
    for (uint32_t i = 0; i < 3; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), materialIDs[i]);
        ASSERT_TRUE(queue.Add(renderer, 0));
        queue.GetNode(i).drawCallback = &RecordSingle;
        entries.push_back(TestEntry(materialIDs[i], i, 2000, 0, 0, -1, -static_cast<float>(i)));
    }
    entries[2].shader = replacement;
    entries[2].subShaderIndex = 0;
    ShaderPropertySheet globals;
    RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
    EXPECT_EQ(EntryChosenShader(entries[0]), s_OwnShader);
    EXPECT_EQ(entries[0].subShaderIndex, 1);
    EXPECT_EQ(EntryChosenShader(entries[1]), nullptr) << "the active sub-shader needs no note";
    EXPECT_EQ(entries[1].subShaderIndex, -1);
    EXPECT_EQ(EntryChosenShader(entries[2]), replacement);
    EXPECT_EQ(entries[2].subShaderIndex, 0);
    s_CasterLookups.clear();
    s_Passes.clear();
    RenderDepthPassForEntries(entries, queue, ReplacementRecord(), 0, Matrix4x4f::identity, device, globals);
    EXPECT_EQ(s_CasterLookups, (std::vector<std::string>{"2010 chosen 1", "2000 own 0", "2012 own 0"}));
    std::sort(s_Passes.begin(), s_Passes.end());
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/7", "2012/7", "R1.7:2010"}));
    queue.Clear();
    DestroyObjectAndFree(replacement);
    DestroyObjectAndFree(s_OwnShader);
    s_OwnShader = nullptr;
    SetRenderReplacementOps(&kShaders);
    SetRenderMaterialOps(&kMaterials);
}

// The forward loop merges what it can (objects lit alike) into dynamic batches, but not the leftovers drawn
// after deferred shading, nor anything while graphics jobs are on.
TEST_F(RenderTest, LeftoversAfterDeferredShadingDrawUnmerged)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    s_SameLights = true;
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    for (int i = 0; i < 2; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2001);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingle;
        node.drawBatchCallback = &RecordBatch;
        node.batchingFlags = 1;
        entries.push_back(TestEntry(2001, static_cast<uint32_t>(i), 2001, 0, 0, -1, -static_cast<float>(i)));
    }
    ShaderPropertySheet globals;
    // Graphics jobs merge nothing either, even when the device keeps the list in one job.
    for (const bool afterDeferred : {false, true})
        for (const bool graphicsJobs : {false, true})
        {
            SetGraphicsJobs(graphicsJobs);
            s_Draws.clear();
            RunForwardShaderLoop(camera, results, entries, device, globals, false, true, afterDeferred);
            EXPECT_EQ(s_Draws, (std::vector<std::string>{afterDeferred || graphicsJobs ? "unmerged 0 1" : "batch 0 1"})) << afterDeferred << graphicsJobs;
        }
    SetGraphicsJobs(false);
    queue.Clear();
}

// A batch draws with one winding: a node whose world mirrors (an odd number of negative scales) does not
// join one of nodes whose worlds do not, lit or unlit, while mirrored nodes batch among themselves.
TEST_F(RenderTest, MirroredAndUnmirroredNodesDrawInBatchesOfTheirOwn)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    s_SameLights = true;
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    for (int i = 0; i < 2; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2001);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingle;
        node.drawBatchCallback = &RecordBatch;
        node.batchingFlags = 1;
    }
    struct Case
    {
        bool mirrored[2];
        std::vector<std::string> draws;
    };
    const Case cases[] = {
        {{false, false}, {"batch 0 1"}},
        {{false, true}, {"single 0", "single 1"}},
        {{true, false}, {"single 0", "single 1"}},
        {{true, true}, {"batch 0 1"}},
    };
    ShaderPropertySheet globals;
    for (const int32_t material : {2000, 2001})
        for (const Case& c : cases)
        {
            dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
            for (uint32_t i = 0; i < 2; ++i)
            {
                queue.GetNode(i).transformKind = c.mirrored[i] ? 4u : 0u;
                entries.push_back(TestEntry(material, i, 2001, 0, 0, -1, -static_cast<float>(i)));
            }
            s_Draws.clear();
            RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
            EXPECT_EQ(s_Draws, c.draws) << material << " " << c.mirrored[0] << c.mirrored[1];
        }
    queue.Clear();
}

// A batch of mirrored nodes reaches its multi-draw with the shaders' world sign at -1, and a batch after it
// with 1 again, as a node drawn alone does: what a run's nodes derive from their winding must flip with it.
float WorldSignOf(GfxDevice& device)
{
    int32_t index = -1;
    EXPECT_TRUE(FindBuiltinVector("orvix_WorldTransformParams", &index));
    return device.GetBuiltinVector(index).w;
}
void RecordSingleSign(const RenderNode& node, int32_t, GfxDevice& device)
{
    s_Draws.push_back("single " + std::to_string(node.customValue) + " sign " + std::to_string(static_cast<int>(WorldSignOf(device))));
}
void RecordBatchSign(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice& device)
{
    std::string line = "batch";
    for (int32_t i = 0; i < batch.count; ++i)
        line += " " + std::to_string(queue.GetNode(batch.entries[i].nodeIndex).customValue);
    s_Draws.push_back(line + " sign " + std::to_string(static_cast<int>(WorldSignOf(device))));
}
TEST_F(RenderTest, ABatchOfMirroredNodesDrawsWithTheMirroredWorldSign)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    s_SameLights = true;
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    for (int i = 0; i < 5; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2001);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingleSign;
        node.drawBatchCallback = &RecordBatchSign;
        node.batchingFlags = 1;
    }
    struct Case
    {
        uint32_t mirrored;
        std::vector<std::string> draws;
    };
    const Case cases[] = {
        {0b00110, {"single 0 sign 1", "batch 1 2 sign -1", "batch 3 4 sign 1"}},
        {0b11001, {"single 0 sign -1", "batch 1 2 sign 1", "batch 3 4 sign -1"}},
        {0b00000, {"batch 0 1 2 3 4 sign 1"}},
    };
    ShaderPropertySheet globals;
    // Lit and unlit passes alike.
    for (const int32_t material : {2000, 2001})
        for (const Case& c : cases)
        {
            dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
            for (uint32_t i = 0; i < 5; ++i)
            {
                queue.GetNode(i).transformKind = (c.mirrored >> i) & 1u ? 4u : 0u;
                entries.push_back(TestEntry(material, i, 2001, 0, 0, -1, -static_cast<float>(i)));
            }
            s_Draws.clear();
            RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
            EXPECT_EQ(s_Draws, c.draws) << material << " " << c.mirrored;
            EXPECT_EQ(WorldSignOf(device), 1.0f) << "what draws after the walk is unmirrored";
        }
    s_SameLights = false;
    queue.Clear();
}

// A batch draws with one receiving of shadows, lit (2000) or unlit (2001): a node that receives does not
// join a batch begun by one that does not, nor the other way round, whichever node of the batch is asked when.
uint32_t s_ReceivingNodes = 0;
bool ReceivesByMask(const RenderNode& node) { return (s_ReceivingNodes >> node.customValue) & 1u; }
TEST_F(RenderTest, ABatchHoldsOnlyNodesThatReceiveShadowsAlike)
{
    ForwardLightingOps lighting = kLighting;
    lighting.receivesShadows = &ReceivesByMask;
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    s_SameLights = true;
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    for (int i = 0; i < 3; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2000);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingle;
        node.drawBatchCallback = &RecordBatch;
        node.batchingFlags = 1;
    }
    struct Case
    {
        uint32_t receiving;
        std::vector<std::string> draws;
    };
    const Case cases[] = {
        {0b000, {"batch 0 1 2"}},
        {0b111, {"batch 0 1 2"}},
        {0b110, {"single 0", "batch 1 2"}},
        {0b001, {"single 0", "batch 1 2"}},
        {0b011, {"batch 0 1", "single 2"}},
        {0b010, {"single 0", "single 1", "single 2"}},
    };
    ShaderPropertySheet globals;
    for (const int32_t material : {2000, 2001})
        for (const Case& c : cases)
        {
            dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
            for (uint32_t i = 0; i < 3; ++i)
                entries.push_back(TestEntry(material, i, 2000, 0, 0, -1, -static_cast<float>(i)));
            s_ReceivingNodes = c.receiving;
            s_Draws.clear();
            RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
            EXPECT_EQ(s_Draws, c.draws) << material << " " << c.receiving;
        }
    s_ReceivingNodes = 0;
    s_SameLights = false;
    queue.Clear();
    SetForwardLightingOps(&kLighting);
}

// Every object's pass, lit or unlit, joins a batch only with objects whose light sets light alike, asked
// without their SH (a base pass's SH is written per object). Each node gets a set of its own, holding the
// node's light group.
uint32_t s_LightGroups = 0;
std::vector<std::string> s_LightComparisons;
uint32_t SelectLightGroup(const RenderNode& node, const LightProbeSnapshot&, bool, bool, bool, dynamic_array<uint8_t>& buffer)
{
    buffer.push_back(static_cast<uint8_t>((s_LightGroups >> node.customValue) & 1u));
    return static_cast<uint32_t>(buffer.size() - 1);
}
bool SameLightGroup(const uint8_t* a, const uint8_t* b, bool withSH)
{
    s_LightComparisons.push_back(withSH ? "with SH" : "without SH");
    return a && b && *a == *b;
}
TEST_F(RenderTest, ABatchHoldsOnlyObjectsLitAlike)
{
    ForwardLightingOps lighting = kLighting;
    lighting.selectObjectLights = &SelectLightGroup;
    lighting.sameObjectLights = &SameLightGroup;
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    for (int i = 0; i < 3; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2000);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingle;
        node.drawBatchCallback = &RecordBatch;
        node.batchingFlags = 1;
    }
    struct Case
    {
        uint32_t groups;
        std::vector<std::string> draws;
    };
    const Case cases[] = {
        {0b000, {"batch 0 1 2"}},
        {0b100, {"batch 0 1", "single 2"}},
        {0b010, {"single 0", "single 1", "single 2"}},
        {0b110, {"single 0", "batch 1 2"}},
    };
    // Lit forward (base pass, reads SH), lit on a vertex-lit camera (vertex-lit pass) and unlit.
    const struct
    {
        int32_t material;
        bool vertexLit;
        const char* asked;
    } passes[] = {{2000, false, "without SH"}, {2000, true, "without SH"}, {2001, false, "without SH"}};
    ShaderPropertySheet globals;
    for (const auto& p : passes)
        for (const Case& c : cases)
        {
            dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
            for (uint32_t i = 0; i < 3; ++i)
                entries.push_back(TestEntry(p.material, i, 2000, 0, 0, -1, -static_cast<float>(i)));
            s_LightGroups = c.groups;
            s_Draws.clear();
            s_LightComparisons.clear();
            RunForwardShaderLoop(camera, results, entries, device, globals, p.vertexLit, true);
            EXPECT_EQ(s_Draws, c.draws) << p.material << (p.vertexLit ? " vertex-lit " : " ") << c.groups;
            EXPECT_FALSE(s_LightComparisons.empty());
            for (const std::string& asked : s_LightComparisons)
                EXPECT_EQ(asked, p.asked) << p.material << (p.vertexLit ? " vertex-lit" : "");
        }
    s_LightGroups = 0;
    queue.Clear();
    SetForwardLightingOps(&kLighting);
}

// Base-pass objects lit alike but for their SH (probe-lit ones, say) keep the pass applied for the first
// and its lights: each joining object writes its own SH, which ends the nodes pending before it. Each
// node's set holds its SH value.
const SphericalHarmonicsL2& UniformSH(uint8_t value)
{
    static SphericalHarmonicsL2 values[4];
    for (float& f : values[value].sh)
        f = static_cast<float>(value);
    return values[value];
}
uint32_t s_NodeSH = 0;
uint32_t SelectSHValue(const RenderNode& node, const LightProbeSnapshot&, bool, bool, bool, dynamic_array<uint8_t>& buffer)
{
    buffer.push_back(static_cast<uint8_t>((s_NodeSH >> (2 * node.customValue)) & 3u));
    return static_cast<uint32_t>(buffer.size() - 1);
}
bool SameButSH(const uint8_t* a, const uint8_t* b, bool withSH) { return a && b && (!withSH || *a == *b); }
const SphericalHarmonicsL2* SHOfSet(const uint8_t* set) { return set ? &UniformSH(*set) : nullptr; }
uint32_t SetupBaseSH(const RenderNode&, const uint8_t* set, ShaderPropertySheet&, SphericalHarmonicsL2& sh, bool walkStart, bool)
{
    sh = UniformSH(set ? *set : 0);
    ++s_LitObjects;
    return walkStart ? kBasePassLightsWritten | kBasePassNewSH : kBasePassNewSH;
}
float DrawnSHC(GfxDevice& device)
{
    int32_t shC = -1;
    return FindBuiltinVector("orvix_SHC", &shC) ? device.GetBuiltinVector(shC).x : -1.0f;
}
void RecordSingleSH(const RenderNode& node, int32_t, GfxDevice& device)
{
    s_Draws.push_back("single " + std::to_string(node.customValue) + " sh " + std::to_string(DrawnSHC(device)));
}
void RecordBatchSH(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice& device)
{
    std::string line = "batch";
    for (int32_t i = 0; i < batch.count; ++i)
        line += " " + std::to_string(queue.GetNode(batch.entries[i].nodeIndex).customValue);
    s_Draws.push_back(line + " sh " + std::to_string(DrawnSHC(device)));
}
TEST_F(RenderTest, ObjectsLitAlikeButForTheirSHShareTheBasePassEachWithItsOwnSH)
{
    ForwardLightingOps lighting = kLighting;
    lighting.setupBasePass = &SetupBaseSH;
    lighting.selectObjectLights = &SelectSHValue;
    lighting.sameObjectLights = &SameButSH;
    lighting.objectSH = &SHOfSet;
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    for (int i = 0; i < 3; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2000);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(static_cast<size_t>(i));
        node.customValue = static_cast<uint32_t>(i);
        node.drawCallback = &RecordSingleSH;
        node.drawBatchCallback = &RecordBatchSH;
        node.batchingFlags = 1;
    }
    auto shc = [](uint8_t value) {
        Vector4f constants[kSHShaderConstantCount];
        SHToShaderConstants(UniformSH(value), constants);
        return " sh " + std::to_string(constants[6].x);
    };
    struct Case
    {
        uint32_t sh;
        std::vector<std::string> draws;
    };
    // SH values of nodes 0, 1, 2 in bit pairs from the lowest.
    const Case cases[] = {
        {0b010101, {"batch 0 1 2" + shc(1)}},
        {0b100101, {"batch 0 1" + shc(1), "single 2" + shc(2)}},
        {0b011001, {"single 0" + shc(1), "single 1" + shc(2), "single 2" + shc(1)}},
        {0b101001, {"single 0" + shc(1), "batch 1 2" + shc(2)}},
    };
    ShaderPropertySheet globals;
    for (const Case& c : cases)
    {
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        for (uint32_t i = 0; i < 3; ++i)
            entries.push_back(TestEntry(2000, i, 2000, 0, 0, -1, -static_cast<float>(i)));
        s_NodeSH = c.sh;
        s_Draws.clear();
        s_Passes.clear();
        s_LitObjects = 0;
        RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
        EXPECT_EQ(s_Draws, c.draws) << c.sh;
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1"})) << c.sh << ": the pass is applied once";
        EXPECT_EQ(s_LitObjects, 1) << c.sh << ": the lights are set up once";
    }
    s_NodeSH = 0;
    queue.Clear();
    SetForwardLightingOps(&kLighting);
}

// An object with more than one usable pass draws each node alone, pass by pass; an additive pass without an
// extra pixel light is not usable, so it leaves the object merging as one pass would.
TEST_F(RenderTest, ObjectsWithSeveralUsablePassesDrawUnmerged)
{
    ForwardLightingOps lighting = kAdditiveLighting;
    lighting.pixelLightCount = [](const uint8_t*) { return 0; };
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    const struct
    {
        int32_t material;
        std::vector<std::string> draws;
    } cases[] = {
        {2001, {"batch 0 1"}},
        {2002, {"batch 0 1"}},
        {2400, {"batch 0 1"}},
        // A base and an unlit pass.
        {2700, {"unmerged 0 1", "unmerged 0 1"}},
    };
    for (const auto& c : cases)
    {
        CullingResults results;
        RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        for (int i = 0; i < 2; ++i)
        {
            MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), c.material);
            ASSERT_TRUE(queue.Add(renderer, 0));
            RenderNode& node = queue.GetNode(static_cast<size_t>(i));
            node.customValue = static_cast<uint32_t>(i);
            node.drawCallback = &RecordSingle;
            node.drawBatchCallback = &RecordBatch;
            node.batchingFlags = 1;
            entries.push_back(TestEntry(c.material, static_cast<uint32_t>(i), 2000, 0, 0, -1, -static_cast<float>(i)));
        }
        ShaderPropertySheet globals;
        s_SameLights = true;
        s_Draws.clear();
        RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
        EXPECT_EQ(s_Draws, c.draws) << "material " << c.material;
        queue.Clear();
    }
    SetForwardLightingOps(&kLighting);
}

namespace
{
std::vector<std::string> s_BatchBytes;
void RecordBatchBytes(const RenderNodeQueue&, const RenderNodeBatch& batch, GfxDevice&)
{
    s_BatchBytes.push_back(std::to_string(batch.count) + " A" + std::to_string(batch.dynamicBatching) + " " + std::to_string(batch.reserved) +
                           " B" + std::to_string(batch.batchingWithoutJobs));
}
} // namespace

// A run's description says whether it may merge (byte A) and whether the loop lets it batch with graphics
// jobs off (byte B): the pass context's graphics-jobs byte and the loop's no-batch bit both clear byte B.
// The depth pass's draw job takes the byte from its scratch's copy of the context.
TEST_F(RenderTest, TheBatchDescriptionCarriesTheGraphicsJobsAndNoBatchBytes)
{
    ForwardLightingOps lighting = kAdditiveLighting;
    lighting.pixelLightCount = [](const uint8_t*) { return 0; };
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    ShaderPassContext& context = GetDefaultPassContext();
    const struct
    {
        bool depthPass;
        int32_t material;
        bool graphicsJobs;
        std::vector<std::string> batches;
    } cases[] = {
        {false, 2001, false, {"2 A1 0 B1"}},
        {false, 2001, true, {"2 A1 0 B0"}},
        // A base and an unlit pass: the loop draws the object with its no-batch bit.
        {false, 2700, false, {"2 A0 0 B0", "2 A0 0 B0"}},
        {false, 2700, true, {"2 A0 0 B0", "2 A0 0 B0"}},
        // The depth pass does not merge under graphics jobs either.
        {true, 2000, false, {"2 A1 0 B1"}},
        {true, 2000, true, {"2 A0 0 B0"}},
    };
    for (const auto& c : cases)
    {
        CullingResults results;
        RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        for (uint32_t i = 0; i < 2; ++i)
        {
            MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), c.material);
            ASSERT_TRUE(queue.Add(renderer, 0));
            RenderNode& node = queue.GetNode(i);
            node.drawCallback = &RecordSingle;
            node.drawBatchCallback = &RecordBatchBytes;
            node.batchingFlags = 1;
            entries.push_back(TestEntry(c.material, i, 2000, 0, 0, -1, -static_cast<float>(i)));
        }
        ShaderPropertySheet globals;
        s_SameLights = true;
        s_BatchBytes.clear();
        context.jobified = c.graphicsJobs;
        if (c.depthPass)
            RenderDepthPassForEntries(entries, queue, ReplacementRecord(), 0, Matrix4x4f::identity, device, globals);
        else
            RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
        context.jobified = false;
        EXPECT_EQ(s_BatchBytes, c.batches) << (c.depthPass ? "depth" : "forward") << " material " << c.material << " jobs " << c.graphicsJobs;
        queue.Clear();
    }
    SetForwardLightingOps(&kLighting);
}

// Material 2050 has its additive pass (0) before its base pass (1).
int32_t FindPassesAddFirst(int32_t materialID, int32_t passType, int32_t* out, int32_t capacity)
{
    if (materialID != 2050 || (passType != kLightModeForwardBase && passType != kLightModeForwardAdd))
        return FindPasses(materialID, passType, out, capacity);
    out[0] = passType == kLightModeForwardBase ? 1 : 0;
    return 1;
}
int32_t s_PixelLights = 0;
// An additive pass without an extra pixel light is no pass of the object: its base pass is its first, and
// sorts among the first passes, by distance here, before the far object's.
TEST_F(RenderTest, AnObjectWithoutPixelLightsSortsItsFirstPassWithoutTheAdditiveOne)
{
    RenderMaterialOps materials = kMaterials;
    materials.findPasses = &FindPassesAddFirst;
    SetRenderMaterialOps(&materials);
    ForwardLightingOps lighting = kAdditiveLighting;
    lighting.pixelLightCount = [](const uint8_t*) { return s_PixelLights; };
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    const struct
    {
        int32_t pixelLights;
        std::vector<std::string> passes;
    } cases[] = {
        {0, {"2050/1", "2002/1"}},
        {1, {"light 0", "2050/0", "2002/1", "2050/1"}},
    };
    for (const auto& c : cases)
    {
        CullingResults results;
        RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        const int32_t material[2] = {2050, 2002};
        for (uint32_t i = 0; i < 2; ++i)
        {
            ASSERT_TRUE(queue.Add(MakeRenderer("Node", Vector3f(0, 0, 40.0f * static_cast<float>(i)), material[i]), 0));
            queue.GetNode(i).drawCallback = &RecordSingle;
            entries.push_back(TestEntry(material[i], i, 2000, 0, 0, -1, -1600.0f * static_cast<float>(i)));
        }
        ShaderPropertySheet globals;
        s_PixelLights = c.pixelLights;
        s_Passes.clear();
        RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
        EXPECT_EQ(s_Passes, c.passes) << c.pixelLights << " pixel lights";
        queue.Clear();
    }
    SetForwardLightingOps(&kLighting);
    SetRenderMaterialOps(&kMaterials);
}

// Nodes that draw themselves (a projector's) come after the prepared ones with their render queue in their
// layer: the forward loop draws each just before the first item of a higher queue, within its call's range
// (opaque up to 2500, transparent below 5000), on one job or spread over several, and an empty list still
// draws those of its range.
TEST_F(RenderTest, CallbackNodesDrawBetweenTheItemsByRenderQueue)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    const int32_t materials[3] = {1001, 2001, 3001};
    dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
    for (uint32_t i = 0; i < 3; ++i)
    {
        MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), materials[i]);
        ASSERT_TRUE(queue.Add(renderer, 0));
        RenderNode& node = queue.GetNode(i);
        node.customValue = i;
        node.drawCallback = &RecordSingle;
        (i < 2 ? opaque : transparent).push_back(TestEntry(materials[i], i, static_cast<int16_t>(materials[i]), 0, 0, -1, 0.0f));
    }
    // Projectors register by key; each adds one node whose layer holds its queue.
    const ProjectorNodeFunction add = [](void* projector, uint32_t, RenderNode& node, RenderNodeQueue&, const Camera&) {
        node.nodeKind = kRenderNodeCallback;
        node.layer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(projector));
        node.customValue = 100000 + node.layer;
        node.drawCallback = [](const RenderNode& n, int32_t, GfxDevice&) { s_Draws.push_back("callback " + std::to_string(n.layer)); };
        return true;
    };
    const uintptr_t callbackQueues[4] = {2600, 2000, 5000, 1500};
    RenderManager& manager = GetRenderManager();
    for (uint32_t k = 0; k < 4; ++k)
        manager.AddProjector(k, add, reinterpret_cast<void*>(callbackQueues[k]));
    ASSERT_EQ(queue.AddProjectorNodes(camera), 4u);
    ShaderPropertySheet globals;
    // With a job system the jobs' places among the callback nodes are found by a job after the sort's.
    const bool ownJobSystem = !IsJobQueueCreated();
    for (const bool jobSystem : {false, true})
    {
        if (jobSystem && ownJobSystem)
            InitializeJobSystem(2);
        for (const int32_t jobs : {0, 4})
        {
            device.jobs = jobs;
            device.jobItems = jobs ? 1 : 0;
            s_Draws.clear();
            RunForwardShaderLoop(camera, results, opaque, device, globals, false, true);
            RunForwardShaderLoop(camera, results, transparent, device, globals, false, false);
            dynamic_array<RenderObjectEntry> empty(kMemTempAlloc);
            RunForwardShaderLoop(camera, results, empty, device, globals, false, false);
            EXPECT_EQ(s_Draws, (std::vector<std::string>{"single 0", "callback 1500", "callback 2000", "single 1", "callback 2600", "single 2",
                                   "callback 2600"}))
                << "jobs " << jobs << (jobSystem ? " with the job system" : "");
        }
    }
    if (ownJobSystem)
        ShutdownJobSystem();
    device.jobs = device.jobItems = 0;
    for (uint32_t k = 0; k < 4; ++k)
        manager.RemoveProjector(k);
    queue.Clear();
}

// The job gives back the scissor it found before the call's last callback nodes draw: one that a callback
// node drawn between the items set does not clip them.
TEST_F(RenderTest, TheLastCallbackNodesDrawWithTheScissorTheJobFound)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    ASSERT_TRUE(queue.Add(MakeRenderer("Node", Vector3f(0, 0, 0), 2000), 0));
    queue.GetNode(0).drawCallback = &RecordSingle;
    queue.GetNode(0).customValue = 0;
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    entries.push_back(TestEntry(2000, 0, 2000, 0, 0, -1, 0.0f));
    const ProjectorNodeFunction add = [](void* projector, uint32_t, RenderNode& node, RenderNodeQueue&, const Camera&) {
        node.nodeKind = kRenderNodeCallback;
        node.layer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(projector));
        node.drawCallback = [](const RenderNode& n, int32_t, GfxDevice& device) {
            if (n.layer == 1500)
                device.SetScissorRect(RectInt{1, 2, 3, 4});
            else
                s_Draws.push_back(device.IsScissorEnabled() ? "callback scissored" : "callback whole");
        };
        return true;
    };
    GetRenderManager().AddProjector(0, add, reinterpret_cast<void*>(uintptr_t(1500)));
    GetRenderManager().AddProjector(1, add, reinterpret_cast<void*>(uintptr_t(2400)));
    ASSERT_EQ(queue.AddProjectorNodes(camera), 2u);
    ShaderPropertySheet globals;
    device.DisableScissor();
    s_Draws.clear();
    RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
    EXPECT_EQ(s_Draws, (std::vector<std::string>{"single 0", "callback whole"}));
    GetRenderManager().RemoveProjector(0);
    GetRenderManager().RemoveProjector(1);
    queue.Clear();
    device.DisableScissor();
}

// A forward job ends with the shadows its objects received cleared: the callback nodes drawn after its
// items draw unshadowed.
bool s_ReceivingShadows = false;
uint32_t SetupBaseReceiving(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh,
    bool walkStart, bool vertexLit)
{
    s_ReceivingShadows = true;
    return SetupBase(node, lightSet, globals, sh, walkStart, vertexLit);
}
TEST_F(RenderTest, AForwardJobEndsWithItsReceivedShadowsCleared)
{
    ForwardLightingOps lighting = kLighting;
    lighting.setupBasePass = &SetupBaseReceiving;
    lighting.clearReceivedShadows = [] { s_ReceivingShadows = false; };
    SetForwardLightingOps(&lighting);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    ASSERT_TRUE(queue.Add(MakeRenderer("Receiver", Vector3f(0, 0, 0), 2000), 0));
    queue.GetNode(0).drawCallback = &RecordSingle;
    queue.GetNode(0).customValue = 0;
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    entries.push_back(TestEntry(2000, 0, 2000, 0, 0, -1, 0.0f));
    const ProjectorNodeFunction add = [](void*, uint32_t, RenderNode& node, RenderNodeQueue&, const Camera&) {
        node.nodeKind = kRenderNodeCallback;
        node.layer = 2400;
        node.drawCallback = [](const RenderNode&, int32_t, GfxDevice&) { s_Draws.push_back(s_ReceivingShadows ? "callback shadowed" : "callback plain"); };
        return true;
    };
    GetRenderManager().AddProjector(0, add, nullptr);
    ASSERT_EQ(queue.AddProjectorNodes(camera), 1u);
    ShaderPropertySheet globals;
    s_Draws.clear();
    RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
    EXPECT_EQ(s_Draws, (std::vector<std::string>{"single 0", "callback plain"}));
    GetRenderManager().RemoveProjector(0);
    queue.Clear();
    SetForwardLightingOps(&kLighting);
}

// A node that draws itself may leave a view matrix of its own on the device: the events after the forward
// opaque and alpha draws see the camera's view again.
TEST_F(RenderTest, TheForwardLoopEndsWithTheCamerasViewMatrix)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    ASSERT_TRUE(queue.Add(MakeRenderer("Node", Vector3f(0, 0, 0), 2000), 0));
    queue.GetNode(0).drawCallback = &RecordSingle;
    queue.GetNode(0).customValue = 0;
    const ProjectorNodeFunction add = [](void* projector, uint32_t, RenderNode& node, RenderNodeQueue&, const Camera&) {
        node.nodeKind = kRenderNodeCallback;
        node.layer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(projector));
        node.drawCallback = [](const RenderNode&, int32_t, GfxDevice& device) {
            Matrix4x4f moved = Matrix4x4f::identity;
            moved.Get(0, 3) = 7.0f;
            device.SetViewMatrix(moved);
        };
        return true;
    };
    GetRenderManager().AddProjector(0, add, reinterpret_cast<void*>(uintptr_t(2400)));
    GetRenderManager().AddProjector(1, add, reinterpret_cast<void*>(uintptr_t(3000)));
    ASSERT_EQ(queue.AddProjectorNodes(camera), 2u);
    ShaderPropertySheet globals;
    for (const bool opaque : {true, false})
    {
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        if (opaque)
            entries.push_back(TestEntry(2000, 0, 2000, 0, 0, -1, 0.0f));
        device.SetViewMatrix(camera.GetWorldToCameraMatrix());
        RunForwardShaderLoop(camera, results, entries, device, globals, false, opaque);
        const Matrix4x4f view = device.GetViewMatrix();
        EXPECT_EQ(memcmp(view.GetPtr(), camera.GetWorldToCameraMatrix().GetPtr(), sizeof(float) * 16), 0) << (opaque ? "opaque" : "transparent");
    }
    GetRenderManager().RemoveProjector(0);
    GetRenderManager().RemoveProjector(1);
    queue.Clear();
}

// An empty list still runs its one draw job, and the loop ends with the camera's view for the events after it,
// whatever the events before it left on the device.
TEST_F(RenderTest, AnEmptyListRunsOneJobAndEndsWithTheCamerasView)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    PrepareSharedRenderData(results);
    ShaderPropertySheet globals;
    Matrix4x4f moved = Matrix4x4f::identity;
    moved.Get(0, 3) = 7.0f;
    for (const bool opaque : {true, false})
    {
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        device.SetViewMatrix(moved);
        device.executions.clear();
        RunForwardShaderLoop(camera, results, entries, device, globals, false, opaque);
        EXPECT_EQ(device.executions, std::vector<int32_t>{1}) << (opaque ? "opaque" : "transparent");
        const Matrix4x4f view = device.GetViewMatrix();
        EXPECT_EQ(memcmp(view.GetPtr(), camera.GetWorldToCameraMatrix().GetPtr(), sizeof(float) * 16), 0) << (opaque ? "opaque" : "transparent");
    }
}

// A draw job switches keywords in its own copy of the pass keywords: what a callback node or an object's fade
// switches stays inside the loop, and what was on before it (instancing here, which callback nodes draw
// without) is on after it.
TEST_F(RenderTest, DrawJobsSwitchKeywordsInACopyOfTheirOwn)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    ASSERT_TRUE(queue.Add(MakeRenderer("Node", Vector3f(0, 0, 0), 2000), 0));
    queue.GetNode(0).drawCallback = &RecordSingle;
    queue.GetNode(0).lodFade = -0.3f;
    static bool s_CallbackSawInstancing;
    s_CallbackSawInstancing = true;
    const ProjectorNodeFunction add = [](void*, uint32_t, RenderNode& node, RenderNodeQueue&, const Camera&) {
        node.nodeKind = kRenderNodeCallback;
        node.layer = 2400;
        node.drawCallback = [](const RenderNode&, int32_t, GfxDevice&) {
            ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
            s_CallbackSawInstancing = keywords.IsEnabled(kKeywordInstancingOn);
            keywords.Enable(kKeywordLightmapOn);
        };
        return true;
    };
    GetRenderManager().AddProjector(0, add, nullptr);
    ASSERT_EQ(queue.AddProjectorNodes(camera), 1u);
    ShaderPropertySheet globals;
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    entries.push_back(TestEntry(2000, 0, 2000, 0, 0, -1, 0.0f));
    ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
    keywords.Enable(kKeywordInstancingOn);
    const ShaderKeywordSet before = keywords;
    RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
    EXPECT_FALSE(s_CallbackSawInstancing);
    EXPECT_EQ(memcmp(keywords.words, before.words, sizeof(before.words)), 0);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordLightmapOn));
    keywords.Disable(kKeywordInstancingOn);
    GetRenderManager().RemoveProjector(0);
    queue.Clear();
}

// A draw job binds what its objects' lights need (a cookie here) in its own copy of the global values: the
// lit pass sees it, the sheet the loop was given does not keep it.
ShaderPropertyName LightCookieForTest()
{
    static const ShaderPropertyName s_Name = [] {
        ShaderPropertyName name = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(name, "_LightTexture0");
        return name;
    }();
    return s_Name;
}
uint32_t SetupBaseBindingACookie(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh,
    bool walkStart, bool vertexLit)
{
    globals.SetTextureId(LightCookieForTest(), 77, 2, 0);
    return SetupBase(node, lightSet, globals, sh, walkStart, vertexLit);
}
bool SetPassNotingTheCookie(int32_t materialID, int32_t pass, GfxDevice&, const ShaderPropertySheet& globals)
{
    s_Passes.push_back(std::to_string(materialID) + "/" + std::to_string(pass) + (globals.HasProperty(LightCookieForTest()) ? " cookie" : ""));
    return true;
}
TEST_F(RenderTest, DrawJobsBindLightValuesInACopyOfTheGlobals)
{
    ForwardLightingOps lighting = kLighting;
    lighting.setupBasePass = &SetupBaseBindingACookie;
    SetForwardLightingOps(&lighting);
    RenderMaterialOps materials = kMaterials;
    materials.setPass = &SetPassNotingTheCookie;
    SetRenderMaterialOps(&materials);
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    CullingResults results;
    RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
    ASSERT_TRUE(queue.Add(MakeRenderer("Lit", Vector3f(0, 0, 0), 2000), 0));
    ShaderPropertySheet globals;
    dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
    entries.push_back(TestEntry(2000, 0, 2000, 0, 0, -1, 0.0f));
    RunForwardShaderLoop(camera, results, entries, device, globals, false, true);
    EXPECT_EQ(s_Passes, std::vector<std::string>{"2000/1 cookie"});
    EXPECT_FALSE(globals.HasProperty(LightCookieForTest()));
    queue.Clear();
}

// Projectors append their nodes to a preparation: a camera that sees nothing prepares none, theirs included.
TEST_F(RenderTest, ACameraThatSeesNothingGetsNoProjectorNodes)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Seen", Vector3f(0, 0, 0), 2000);
    Renderer::UpdateSceneTransforms();
    const ProjectorNodeFunction add = [](void*, uint32_t, RenderNode& node, RenderNodeQueue&, const Camera&) {
        node.nodeKind = kRenderNodeCallback;
        return true;
    };
    GetRenderManager().AddProjector(0, add, nullptr);
    for (const uint32_t mask : {~0u, 0u})
    {
        camera.SetCullingMask(mask);
        CullingResults results;
        CameraCullForFrame(camera, results);
        const RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        EXPECT_EQ(queue.GetNodeCount(), mask ? 2u : 0u) << mask;
        EXPECT_EQ(queue.GetProjectorNodeCount(), mask ? 1u : 0u) << mask;
        results.Clear();
        GetRendererScene().EndCulling();
    }
    GetRenderManager().RemoveProjector(0);
    camera.SetCullingMask(~0u);
}

// A vertex-lit list draws a lightmapped node's "VERTEXLM" pass ("VERTEXLMRGBM" when the device's lightmaps
// are RGBM) with its lightmap rectangle in the lightmap matrix, and the "VERTEX" pass only for nodes
// without a lightmap.
TEST_F(RenderTest, VertexLitLightmappedNodesDrawTheirLightmapPassWithTheirRectangle)
{
    const struct
    {
        uint8_t rgbm;
        uint32_t shaderBits;
        std::vector<std::string> passes;
    } cases[] = {
        {0, 0xFF7, {"2600/10 lm 0.5 0.25 0.125 0.75", "2600/10 lm 0.25 0.5 0.5 0", "2600/2"}},
        {1, 0xFF7, {"2600/11 lm 0.5 0.25 0.125 0.75", "2600/11 lm 0.25 0.5 0.5 0", "2600/2"}},
        // Below shader level 30 the flag does not count.
        {1, 0x21, {"2600/10 lm 0.5 0.25 0.125 0.75", "2600/10 lm 0.25 0.5 0.5 0", "2600/2"}},
    };
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps saved = caps;
    for (const auto& c : cases)
    {
        caps.hasRGBMLightmaps = c.rgbm;
        caps.shaderFeatureBits = c.shaderBits;
        s_Passes.clear();
        CullingResults results;
        RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        dynamic_array<RenderObjectEntry> entries(kMemTempAlloc);
        const Vector4f rectangles[2] = {Vector4f(0.5f, 0.25f, 0.125f, 0.75f), Vector4f(0.25f, 0.5f, 0.5f, 0)};
        for (uint32_t i = 0; i < 3; ++i)
        {
            MeshRenderer& renderer = MakeRenderer("Node", Vector3f(0, 0, static_cast<float>(i)), 2600);
            ASSERT_TRUE(queue.Add(renderer, 0));
            RenderNode& node = queue.GetNode(i);
            node.drawCallback = &RecordSingle;
            node.lightmapIndex = i < 2 ? 0 : 0xFFFF;
            node.lightmapScaleOffset = rectangles[i % 2];
            entries.push_back(TestEntry(2600, i, 2600, 0, 0, -1, -static_cast<float>(i)));
        }
        ShaderPropertySheet globals;
        RunForwardShaderLoop(camera, results, entries, device, globals, true, true);
        EXPECT_EQ(s_Passes, c.passes) << int(c.rgbm) << " " << c.shaderBits;
        queue.Clear();
    }
    caps.hasRGBMLightmaps = saved.hasRGBMLightmaps;
    caps.shaderFeatureBits = saved.shaderFeatureBits;
}

TEST(PerObjectState, LODFadeChangesOnlyBetweenSixteenthsOrSigns)
{
    const struct
    {
        float last, next;
        bool changed;
    } cases[] = {
        {0.30f, 0.31f, false}, {0.30f, 0.32f, true}, {-0.3f, -0.3000005f, false}, {-0.3f, -0.31f, true},
        {0.0f, 0.0f, false}, {0.0f, 0.01f, true}, {0.2f, -0.2f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LODFadeChanged(c.last, c.next), c.changed) << c.last << " -> " << c.next;
    EXPECT_EQ(LODFadeValue(1.0f).y, 15.0f / 16.0f) << "the sixteenths never reach 1";
    EXPECT_EQ(LODFadeValue(-0.5f).x, 0.5f);
}

// Unlightmapped nodes in a row write the identity scale-offsets once; a lightmapped one writes its own,
// and the next unlightmapped node writes the identity again.
TEST_F(RenderTest, LightmapScaleOffsetsAreWrittenOnlyWhenTheyChange)
{
    RenderNodeQueue queue;
    MeshRenderer& plain = MakeRenderer("Plain", Vector3f(0, 0, 0), 2001);
    MeshRenderer& baked = MakeRenderer("Baked", Vector3f(0, 0, 1), 2001);
    ASSERT_TRUE(queue.Add(plain, 0));
    ASSERT_TRUE(queue.Add(baked, 0));
    RenderNode& bakedNode = queue.GetNode(1);
    bakedNode.lightmapIndex = 0;
    bakedNode.lightmapScaleOffset = Vector4f(0.5f, 0.25f, 0.1f, 0.2f);
    BatchRenderer batches(queue, device, true);
    // Fetched each time: the per-draw sheet merges what was written when it is looked at.
    auto perDraw = [&]() -> ShaderPropertySheet& { return batches.GetPerDrawProperties(); };
    LightmapSTState state;
    LightmapSTStateInit(state, batches);
    EXPECT_EQ(perDraw().GetCount(), 2);
    perDraw().Clear(true);
    SetNodeLightmapST(state, queue.GetNode(0));
    SetNodeLightmapST(state, queue.GetNode(0));
    EXPECT_EQ(perDraw().GetCount(), 0);
    SetNodeLightmapST(state, bakedNode);
    EXPECT_EQ(perDraw().GetCount(), 2);
    perDraw().Clear(true);
    SetNodeLightmapST(state, queue.GetNode(0));
    EXPECT_EQ(perDraw().GetCount(), 2);

    const Matrix4x4f m = GetVertexLitLightmapMatrix(bakedNode);
    EXPECT_EQ(m.Get(0, 0), 0.5f);
    EXPECT_EQ(m.Get(1, 1), 0.25f);
    EXPECT_EQ(m.Get(0, 3), 0.1f);
    EXPECT_EQ(m.Get(1, 3), 0.2f);
    bakedNode.staticBatch.subMeshCount = 2;
    EXPECT_EQ(GetVertexLitLightmapMatrix(bakedNode).Get(0, 0), 1.0f) << "statically batched nodes take the identity";
    perDraw().Clear(true);
    queue.Clear();
}

// A face's view looks down its axis, upright as cube faces are stored (y down on the side faces).
TEST(CubemapRender, FaceViewsLookDownTheirAxes)
{
    const Vector3f p(1, 2, 3);
    const Vector3f ahead[6] = {Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, -1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, -1)};
    for (int32_t face = 0; face < 6; ++face)
    {
        const Vector3f v = GetCubemapFaceViewMatrix(face, p).MultiplyPoint3(p + ahead[face]);
        EXPECT_NEAR(v.x, 0.0f, 1e-6f) << face;
        EXPECT_NEAR(v.y, 0.0f, 1e-6f) << face;
        EXPECT_NEAR(v.z, -1.0f, 1e-6f) << face;
    }
}

// A pipeline that notes what each render's context carries.
struct PipelineContextRecorder
{
    static bool Active() { return true; }
    static void Render(Camera* const*, int32_t count, ScriptableRenderContext& context)
    {
        EXPECT_EQ(count, 1);
        faces.push_back(context.userData);
        callbacks.push_back(context.callback);
    }
    static void Callback(ScriptableRenderContext&, void*) {}
    static inline std::vector<void*> faces;
    static inline std::vector<ScriptableRenderCallback> callbacks;
};

// Under a scripted pipeline each selected face goes to the pipeline as a render of its own, its context
// carrying the caller's callback and data.
TEST_F(RenderTest, RenderingToACubemapThroughAPipelineHandsItTheCallerData)
{
    const ScriptablePipelineHooks hooks = {&PipelineContextRecorder::Active, nullptr, &PipelineContextRecorder::Render, nullptr, nullptr};
    PipelineContextRecorder::faces.clear();
    PipelineContextRecorder::callbacks.clear();
    SetScriptablePipelineHooks(&hooks);
    Camera& camera = MakeCamera(Vector3f(0, 0, 0));
    RenderTexture* cube = ObjectProduce<RenderTexture>();
    cube->SetWidth(16);
    cube->SetHeight(16);
    cube->SetDimension(4);
    int data = 0;
    {
        LogCapture log; // no blit shaders in this world
        EXPECT_TRUE(CameraRenderToCubemap(camera, *cube, 0b100101u, &PipelineContextRecorder::Callback, &data, 1));
    }
    SetScriptablePipelineHooks(nullptr);
    EXPECT_EQ(PipelineContextRecorder::faces, std::vector<void*>(3, &data));
    EXPECT_EQ(PipelineContextRecorder::callbacks, std::vector<ScriptableRenderCallback>(3, &PipelineContextRecorder::Callback));
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    DestroyObjectAndFree(cube);
}

// A cubemap face drawn at a multiple of its size is brought down to it before it is read; the camera's
// own rendering path comes back after the faces.
TEST_F(RenderTest, ACubemapFaceDrawnLargerIsReadBackAtTheFacesSizeAndThePathComesBack)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, 0));
    camera.SetRenderingPath(kRenderingPathLegacyDeferred);
    MakeRenderer("Ahead", Vector3f(0, 0, 5), 2001);
    Cubemap* texture = ObjectProduce<Cubemap>();
    ASSERT_TRUE(texture->InitTexture(16, 16, kTexFormatRGBA32, 0, 6, -1));
    for (const int32_t factor : {1, 2})
    {
        device.readbacks.clear();
        s_Passes.clear();
        {
            LogCapture log; // no blit shaders in this world
            EXPECT_TRUE(CameraRenderToCubemap(camera, *texture, 1u << 4, nullptr, nullptr, factor));
        }
        // The face is drawn at the factor's size, then read at the face's own from a target of that size.
        ASSERT_EQ(device.readbacks.size(), 1u) << factor;
        EXPECT_EQ(device.readbacks[0].sourceWidth, 16) << factor;
        EXPECT_EQ(device.readbacks[0].width, 16);
        EXPECT_EQ(device.readbacks[0].height, 16);
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"2001/0 flipped"})) << "the face draws its object";
        EXPECT_EQ(camera.GetRenderingPath(), kRenderingPathLegacyDeferred);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    }
    DestroyObjectAndFree(texture);
    GetTemporaryRenderTexturePool().ReleaseAll();
}

// The selected faces render into the cube one by one; the camera gets its own settings back, also when
// no face is selected. Targets that cannot take the faces are refused with their messages.
TEST_F(RenderTest, RenderingToACubemapDrawsTheSelectedFacesAndRestoresTheCamera)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, 0));
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetRenderingPath(kRenderingPathVertexLit);
    camera.SetFieldOfView(40.0f);
    MakeRenderer("Ahead", Vector3f(0, 0, 5), 2001);
    RenderTexture* cube = ObjectProduce<RenderTexture>();
    cube->SetWidth(16);
    cube->SetHeight(16);
    cube->SetDimension(4);
    for (const uint32_t mask : {0b010001u, 0u})
    {
        device.ClearLog();
        s_Passes.clear();
        {
            LogCapture log; // no blit shaders in this world
            EXPECT_TRUE(CameraRenderToCubemap(camera, *cube, mask, nullptr, nullptr, 1));
        }
        EXPECT_EQ(Calls({"Clear"}).size(), mask == 0 ? 0u : 2u);
        EXPECT_EQ(s_Passes.size(), mask == 0 ? 0u : 1u) << "only the +Z face sees the object";
        EXPECT_EQ(camera.GetFieldOfView(), 40.0f);
        EXPECT_EQ(camera.GetRenderingPath(), kRenderingPathVertexLit);
        EXPECT_TRUE(camera.HasImplicitAspect());
        EXPECT_EQ(camera.GetTargetTextureID(), 0);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
        EXPECT_FALSE(device.GetUserBackfaceMode());
    }
    {
        // The faces flip the target, which the winding combines with a script's inverted culling, and
        // leave it unflipped.
        device.SetUserBackfaceMode(true);
        s_Passes.clear();
        LogCapture log;
        EXPECT_TRUE(CameraRenderToCubemap(camera, *cube, 1u << 4, nullptr, nullptr, 1));
        ASSERT_EQ(s_Passes.size(), 1u);
        EXPECT_NE(s_Passes[0].find(" inverted flipped"), std::string::npos) << s_Passes[0];
        EXPECT_FALSE(device.IsTargetFlipped());
        device.SetUserBackfaceMode(false);
    }

    // A cubemap texture takes its faces as sRGB colour.
    Cubemap* texture = ObjectProduce<Cubemap>();
    ASSERT_TRUE(texture->InitTexture(16, 16, kTexFormatRGBA32, 0, 6, -1));
    texture->SetColorSpaceNoApply(0);
    EXPECT_TRUE(CameraRenderToCubemap(camera, *texture, 0u, nullptr, nullptr, 1));
    EXPECT_EQ(texture->GetStoredColorSpace(), 1);
    // A device that cannot draw into textures refuses without a word and takes no temporary.
    GetGraphicsCaps().hasRenderToTexture = 0;
    {
        LogCapture log;
        EXPECT_FALSE(CameraRenderToCubemap(camera, *texture, 0x3f, nullptr, nullptr, 1));
        EXPECT_TRUE(log.Messages().empty());
    }
    GetGraphicsCaps().hasRenderToTexture = 1;
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    DestroyObjectAndFree(texture);

    RenderTexture* flat = ObjectProduce<RenderTexture>();
    Cubemap* unreadable = ObjectProduce<Cubemap>();
    unreadable->SetReadable(false);
    Texture2D* plain = ObjectProduce<Texture2D>();
    const struct
    {
        Texture* target;
        const char* message;
    } refused[] = {
        {flat, "Render texture must be a cubemap"},
        {unreadable, "Unable to render to cubemap, make sure it's marked as'Readable'"},
        {plain, "A valid Cubemap texture or render texture must be provided"},
    };
    for (const auto& r : refused)
    {
        LogCapture log;
        EXPECT_FALSE(CameraRenderToCubemap(camera, *r.target, 0x3f, nullptr, nullptr, 1));
        EXPECT_TRUE(log.Has(r.message)) << r.message;
    }
    DestroyObjectAndFree(cube);
    DestroyObjectAndFree(flat);
    DestroyObjectAndFree(unreadable);
    DestroyObjectAndFree(plain);
    GetTemporaryRenderTexturePool().ReleaseAll();
}

namespace
{
// Notes the index count of every mesh draw and the null-geometry draws.
class RangeDevice : public DrawingTraceDevice
{
public:
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange* ranges, int32_t, VertexDeclaration*, uint32_t) override
    {
        indexCounts.push_back(ranges[0].indexCount);
    }
    void DrawNullGeometry(int32_t, int32_t vertexCount, int32_t instanceCount) override { nullDraws.push_back(vertexCount * instanceCount); }
    std::vector<uint32_t> indexCounts;
    std::vector<int32_t> nullDraws;
};
} // namespace

// A sub-mesh past the last draws the last; -1 draws each in order, and the world matrix comes back.
TEST_F(RenderTest, MeshDrawsClampTheSubMeshAndRestoreTheWorldMatrix)
{
    Mesh& mesh = Triangle();
    const uint16_t one[] = {0, 1, 2}, two[] = {0, 1, 2, 2, 1, 0}, three[] = {0, 1, 2, 2, 1, 0, 0, 2, 1};
    MeshSetSubMeshCount(mesh, 3, false);
    ASSERT_TRUE(MeshSetTriangles(mesh, one, 3, 0, 0, kMeshIndices16));
    ASSERT_TRUE(MeshSetTriangles(mesh, two, 6, 1, 0, kMeshIndices16));
    ASSERT_TRUE(MeshSetTriangles(mesh, three, 9, 2, 0, kMeshIndices16));
    RangeDevice draws;
    Matrix4x4f world;
    Matrix4x4SetTranslate(world, Vector3f(1, 2, 3));
    draws.SetWorldMatrix(world);
    DrawMeshSubMesh(draws, mesh, mesh.GetChannelMask(), 7);
    EXPECT_EQ(draws.indexCounts, (std::vector<uint32_t>{9}));
    Matrix4x4f other;
    Matrix4x4SetTranslate(other, Vector3f(5, 0, 0));
    DrawMeshWithMatrix(draws, mesh, mesh.GetChannelMask(), other, -1);
    EXPECT_EQ(draws.indexCounts, (std::vector<uint32_t>{9, 3, 6, 9}));
    EXPECT_EQ(draws.GetWorldMatrix().GetPosition().x, 1.0f);

    Mesh& empty = *ObjectProduce<Mesh>();
    meshes.push_back(&empty);
    DrawMeshWithMatrix(draws, empty, 1, other, -1);
    EXPECT_EQ(draws.indexCounts.size(), 4u) << "no sub-meshes, nothing drawn";
    EXPECT_EQ(draws.GetWorldMatrix().GetPosition().x, 1.0f);
}

namespace
{
// Notes the order of value sheets and mesh draws.
class SheetOrderDevice : public DrawingTraceDevice
{
public:
    void SetShaderPropertiesCopied(const ShaderPropertySheet& sheet) override
    {
        DrawingTraceDevice::SetShaderPropertiesCopied(sheet);
        events.push_back("values");
    }
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange*, int32_t, VertexDeclaration*, uint32_t) override
    {
        events.push_back("draw");
    }
    std::vector<std::string> events;
};
} // namespace

// A mesh node hands its values to the device only once it has the buffers to draw with.
TEST_F(RenderTest, AMeshNodeAppliesItsValuesOnlyWhenItCanDraw)
{
    Mesh& mesh = Triangle();
    mesh.UploadToDevice();
    SheetOrderDevice draws;
    SetGfxDevice(&draws);
    ShaderPropertySheet values(kMemTempAlloc);
    MeshRenderData data;
    data.sharedData = &mesh.GetSharedData();
    RenderNode node = {};
    node.customData = &data;
    node.propertySheet = &values;
    DrawMeshNode(node, 0, draws);
    EXPECT_TRUE(draws.events.empty()) << "no buffers: nothing to draw with";
    data.buffers = &mesh.GetBuffers();
    DrawMeshNode(node, 0, draws);
    EXPECT_EQ(draws.events, (std::vector<std::string>{"values", "draw"}));
    SetGfxDevice(&device);
}

namespace
{
// Notes the first stream of every mesh draw.
class StreamDevice : public DrawingTraceDevice
{
public:
    void DrawBuffers(GfxBuffer*, const VertexStreamSource* streams, int32_t, const DrawBuffersRange*, int32_t, VertexDeclaration*, uint32_t) override
    {
        drawn.push_back({streams[0].buffer, streams[0].stride});
    }
    std::vector<std::pair<GfxBuffer*, uint32_t>> drawn;
};
} // namespace

// A mesh drawn again binds its buffers as they are now, also after an edit uploaded before the draw.
TEST_F(RenderTest, MeshDrawsBindTheBuffersTheMeshHoldsNow)
{
    Mesh& mesh = Triangle();
    StreamDevice draws;
    // The same channels every time: only the buffers tell the draws apart.
    const uint32_t positions = mesh.GetChannelMask();
    auto current = [&mesh] { return std::make_pair(mesh.GetBuffers().streams[0].buffer, mesh.GetBuffers().streams[0].stride); };
    DrawMeshSubMesh(draws, mesh, positions, 0);
    DrawMeshSubMesh(draws, mesh, positions, 0);
    const uint32_t colors[] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    ASSERT_TRUE(MeshSetColors32(mesh, colors, 3));
    mesh.UploadToDevice();
    DrawMeshSubMesh(draws, mesh, positions, 0);
    ASSERT_EQ(draws.drawn.size(), 3u);
    EXPECT_EQ(draws.drawn[0], draws.drawn[1]);
    EXPECT_EQ(draws.drawn[2], current());
    EXPECT_NE(draws.drawn[2].second, draws.drawn[0].second) << "the colours widen the vertex";
}

TEST_F(RenderTest, ProceduralDrawsNeedInstancingForMoreThanOneInstance)
{
    RangeDevice draws;
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t saved = caps.shaderFeatureBits;
    caps.shaderFeatureBits &= ~kShaderFeatureInstancing;
    LogCapture log;
    EXPECT_TRUE(DrawProcedural(draws, kPrimitiveTriangles, 6, 1));
    EXPECT_FALSE(DrawProcedural(draws, kPrimitiveTriangles, 6, 2));
    EXPECT_TRUE(log.Has("Can't do instanced Graphics.DrawProcedural"));
    EXPECT_EQ(draws.nullDraws, (std::vector<int32_t>{6}));
    EXPECT_EQ(draws.GetFrameStats().vertices, 6u);
    EXPECT_EQ(draws.GetFrameStats().triangles, 0u);
    EXPECT_EQ(draws.GetFrameStats().primitives, 0u);
    EXPECT_FALSE(DrawProceduralIndirect(draws, kPrimitiveTriangles, 0, 0));
    caps.shaderFeatureBits |= kShaderFeatureInstancing | kShaderFeatureCompute;
    EXPECT_TRUE(DrawProcedural(draws, kPrimitiveTriangles, 6, 2));
    EXPECT_FALSE(DrawProceduralIndirect(draws, kPrimitiveTriangles, 0, 0));
    EXPECT_TRUE(log.Has("Graphics.DrawProceduralIndirect with invalid buffer"));
    EXPECT_EQ(draws.GetFrameStats().drawCalls, 2u);
    EXPECT_EQ(draws.GetFrameStats().batches, 2u);
    EXPECT_EQ(draws.GetFrameStats().vertices, 18u);
    caps.shaderFeatureBits = saved;
}

namespace
{
// Notes each mesh draw's buffers and range, and lets a test say whether the device counts its own
// null-geometry draws in the frame statistics.
class DynamicDrawDevice : public DrawingTraceDevice
{
public:
    struct Draw
    {
        GfxBuffer* indexBuffer;
        GfxBuffer* vertexBuffer;
        uint32_t stride;
        DrawBuffersRange range;
    };
    void DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        VertexDeclaration* declaration, uint32_t channels) override
    {
        DrawingTraceDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channels);
        draws.push_back({indexBuffer, streamCount > 0 ? streams[0].buffer : nullptr, streamCount > 0 ? streams[0].stride : 0u, ranges[0]});
    }
    void DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount) override
    {
        DrawingTraceDevice::DrawNullGeometry(topology, vertexCount, instanceCount);
        if (countsOwnDraws)
            ++GetFrameStats().drawCalls;
    }
    std::vector<Draw> draws;
    bool countsOwnDraws = false;
};
} // namespace

// Metal and renderer 18 copy the mesh into the dynamic vertex buffer (each vertex cut to the bytes the
// channels reach) and draw it from there; other renderers draw sub-mesh 0 from the mesh's buffers.
TEST_F(RenderTest, MeshesDrawThroughTheDynamicBufferOnTheRenderersThatTakeThem)
{
    Mesh& mesh = Triangle();
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    ASSERT_TRUE(MeshSetNormals(mesh, normals, 3));
    const VertexData& data = mesh.GetVertexData();
    ASSERT_EQ(data.GetStream(0).stride, 24u) << "positions and normals interleave";
    MeshVertexFormat* format = MeshVertexFormatManagerGetFormat(data.GetChannels());
    ASSERT_NE(format, nullptr);
    const uint32_t positions = 1u << kShaderChannelVertex;
    for (const int32_t renderer : {int32_t(kGfxRendererOpenGLES3), int32_t(kGfxRendererMetal), int32_t(18)})
    {
        SCOPED_TRACE(renderer);
        DynamicDrawDevice device;
        device.SetRenderer(renderer);
        DrawMeshThroughDynamicBuffer(device, mesh, positions, *format);
        ASSERT_EQ(device.draws.size(), 1u);
        const DynamicDrawDevice::Draw& d = device.draws[0];
        EXPECT_EQ(d.range.indexCount, 3u);
        EXPECT_EQ(d.range.topology, kPrimitiveTriangles);
        if (renderer == kGfxRendererOpenGLES3)
        {
            EXPECT_EQ(d.vertexBuffer, mesh.GetBuffers().streams[0].buffer);
            continue;
        }
        EXPECT_NE(d.vertexBuffer, mesh.GetBuffers().streams[0].buffer);
        EXPECT_EQ(d.stride, 12u);
        const std::vector<uint8_t>& vertices = device.GetContents(d.vertexBuffer);
        const size_t at = static_cast<size_t>(d.range.baseVertex) * 12;
        ASSERT_GE(vertices.size(), at + 36);
        const float expected[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
        EXPECT_EQ(std::memcmp(vertices.data() + at, expected, sizeof(expected)), 0);
        const std::vector<uint8_t>& indices = device.GetContents(d.indexBuffer);
        ASSERT_GE(indices.size(), d.range.firstIndexByte + 6u);
        const uint16_t triangle[] = {0, 1, 2};
        EXPECT_EQ(std::memcmp(indices.data() + d.range.firstIndexByte, triangle, sizeof(triangle)), 0);
    }
    // Without indices nothing is drawn on any renderer.
    Mesh* bare = ObjectProduce<Mesh>();
    meshes.push_back(bare);
    const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    MeshSetVertices(*bare, points, 3);
    for (const int32_t renderer : {int32_t(kGfxRendererOpenGLES3), int32_t(kGfxRendererMetal)})
    {
        DynamicDrawDevice device;
        device.SetRenderer(renderer);
        DrawMeshThroughDynamicBuffer(device, *bare, positions, *MeshVertexFormatManagerGetFormat(bare->GetVertexData().GetChannels()));
        EXPECT_TRUE(device.draws.empty()) << renderer;
    }
}

// A procedural draw is one draw call in the frame statistics, also on a device that counts its own.
TEST_F(RenderTest, ProceduralDrawsCountOnceInTheFrameStatistics)
{
    for (const bool countsOwn : {false, true})
    {
        SCOPED_TRACE(countsOwn);
        DynamicDrawDevice device;
        device.countsOwnDraws = countsOwn;
        EXPECT_TRUE(DrawProcedural(device, kPrimitiveTriangles, 6, 1));
        EXPECT_EQ(device.GetFrameStats().drawCalls, 1u);
        EXPECT_EQ(device.GetFrameStats().batches, countsOwn ? 0u : 1u);
    }
}

// Keywords 11-15 and the built-in textures a lit object gets from its lightmap indices and its light.
TEST(LightmapBinding, IndicesChooseKeywordsAndTextures)
{
    TraceGfxDevice device;
    const LightmapTextureTriple baked[] = {{{11, 12, 13}}, {{21, 22, 0}}};
    const LightmapTextureTriple realtime[] = {{{31, 32, 0}}};
    LightmapBindingData data;
    data.directionalMode = 1;
    data.baked = baked;
    data.bakedCount = 2;
    data.realtime = realtime;
    data.realtimeCount = 1;
    data.realtimeDirectional = true;
    data.defaults = {{1, 2, 3}};
    int32_t lightmap = -1, shadowMask = -1, dynamicDir = -1, selector = -1;
    ASSERT_TRUE(FindBuiltinTexture("orvix_Lightmap", &lightmap));
    ASSERT_TRUE(FindBuiltinTexture("orvix_ShadowMask", &shadowMask));
    ASSERT_TRUE(FindBuiltinTexture("orvix_DynamicDirectionality", &dynamicDir));
    ASSERT_TRUE(FindBuiltinVector("orvix_OcclusionMaskSelector", &selector));

    ShaderKeywordSet keywords;
    for (int32_t k : {11, 12, 13})
        keywords.Enable(k);
    BindObjectLightmaps(device, data, {0xFFFE, 0xFFFF}, keywords);
    EXPECT_TRUE(keywords.IsEmpty());

    BindObjectLightmaps(device, data, {1, 0}, keywords);
    EXPECT_TRUE(keywords.IsEnabled(11) && keywords.IsEnabled(12) && keywords.IsEnabled(13));
    EXPECT_EQ(device.GetBuiltinTexture(lightmap).texture, 21);
    EXPECT_EQ(device.GetBuiltinTexture(dynamicDir).texture, 32);
    BindObjectLightmaps(device, data, {7, 0xFFFF}, keywords);
    EXPECT_EQ(device.GetBuiltinTexture(lightmap).texture, 1) << "past the table: the default entry";
    EXPECT_FALSE(keywords.IsEnabled(13));
    data.lightmapsMode = 2;
    BindObjectLightmaps(device, data, {0, 0xFFFF}, keywords);
    EXPECT_FALSE(keywords.IsEnabled(12));

    // A shadow-mask light: its channel selects, the mask comes from the entry or the default.
    LightBakingInfo light;
    light.occlusionMaskChannel = 2;
    light.bakesShadowMask = true;
    BindObjectLightingForLight(device, true, light, data, {0, 0xFFFF}, keywords);
    EXPECT_TRUE(keywords.IsEnabled(14) && keywords.IsEnabled(15));
    EXPECT_EQ(device.GetBuiltinVector(selector).z, 1.0f);
    EXPECT_EQ(device.GetBuiltinTexture(shadowMask).texture, 13);
    BindObjectLightingForLight(device, true, light, data, {1, 0xFFFF}, keywords);
    EXPECT_EQ(device.GetBuiltinTexture(shadowMask).texture, 3) << "an entry without a mask binds the default";
    // A realtime light without the mask.
    BindObjectLightingForLight(device, true, LightBakingInfo(), data, {0, 0xFFFF}, keywords);
    EXPECT_FALSE(keywords.IsEnabled(14) || keywords.IsEnabled(15));
    EXPECT_EQ(device.GetBuiltinVector(selector).x, 1.0f);
    EXPECT_EQ(device.GetBuiltinTexture(shadowMask).texture, 3);
}

namespace
{
constexpr uint32_t kTestIntermediateType = 10;
int s_IntermediatesDeleted = 0;
struct TestIntermediate : IntermediateRenderer
{
    explicit TestIntermediate(Mesh* m) : IntermediateRenderer(kTestIntermediateType), mesh(m) {}
    ~TestIntermediate() override { ++s_IntermediatesDeleted; }
    Mesh* mesh;
};
bool PrepareTestIntermediate(BaseRenderer& renderer, RenderNode& node, RenderNodeJobContext& queue)
{
    Mesh& mesh = *static_cast<TestIntermediate&>(renderer).mesh;
    if (mesh.GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged))
        mesh.UploadToDevice();
    MeshRenderData* data = new (queue.Allocate(sizeof(MeshRenderData))) MeshRenderData();
    data->Init(mesh, nullptr, 0);
    node.customData = data;
    node.drawCallback = &DrawMeshNode;
    node.cleanupCallback = &MeshNodeCleanup;
    return true;
}
} // namespace

// The scene-wide list is culled by every camera, a camera's own list only by that camera; a camera's list
// goes when it has rendered, the scene-wide one when it is cleared, each deleting its renderers.
TEST_F(RenderTest, IntermediateRenderersAreCulledWithTheSceneAndGoWithTheirList)
{
    ASSERT_TRUE(RegisterRenderNodePrepareFunction(kTestIntermediateType, &PrepareRenderNodesOnMainThread<&PrepareTestIntermediate>));
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    Mesh& mesh = Triangle();
    s_IntermediatesDeleted = 0;
    auto make = [&](IntermediateRendererList& list, const Vector3f& at, int32_t layer) {
        TestIntermediate* r = new TestIntermediate(&mesh);
        Matrix4x4f m;
        Matrix4x4SetTranslate(m, at);
        IntermediateRendererInit(*r, m, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 0.1f)), 2000, layer, 1ull << 63, 1, true);
        list.Add(r);
        return r;
    };
    make(GetSceneIntermediateRenderers(), Vector3f(0, 0, 0), 0);
    make(GetSceneIntermediateRenderers(), Vector3f(0, 0, -50), 0); // behind the camera
    TestIntermediate* odd = make(GetCameraIntermediateRenderers(camera.GetInstanceID()), Vector3f(1, 0, 0), 40);
    make(GetCameraIntermediateRenderers(camera.GetInstanceID() + 1000), Vector3f(0, 0, 0), 0); // another camera's
    EXPECT_EQ(odd->GetLayer(), 0u) << "layers outside 0..31 are stored as 0";
    EXPECT_EQ(odd->GetLayerMask(), 1u);
    EXPECT_TRUE(odd->GetRendererFlags().visible);
    RenderFrame();
    EXPECT_EQ(Calls({"DrawBuffers"}).size(), 2u);
    EXPECT_EQ(s_IntermediatesDeleted, 1) << "the camera's own list goes once it has rendered";
    EXPECT_EQ(GetCameraIntermediateRenderers(camera.GetInstanceID()).Size(), 0u);
    EXPECT_EQ(GetSceneIntermediateRenderers().Size(), 2u);
    ClearSceneIntermediateRenderers();
    EXPECT_EQ(s_IntermediatesDeleted, 3);

    // Renderers added between culling and node preparation (a will-render script) move the list's arrays;
    // the culled ones are still prepared from the list as it is now.
    make(GetSceneIntermediateRenderers(), Vector3f(0, 0, 0), 0);
    CullingResults results;
    CameraCullForFrame(camera, results);
    ASSERT_EQ(results.visibleLists[kVisibleListSceneIntermediate].count, 1u);
    for (int i = 0; i < 64; ++i)
        make(GetSceneIntermediateRenderers(), Vector3f(0, 0, -50), 0);
    EXPECT_EQ(PrepareSharedRenderData(results).queue.GetNodeCount(), 1u);
    results.Clear();
    scene.EndCulling();
    ClearSceneIntermediateRenderers();
    s_IntermediatesDeleted -= 65;
    ClearAllIntermediateRenderers();
    EXPECT_EQ(s_IntermediatesDeleted, 4);

    // A camera leaving the manager empties its list at once; a destroyed one takes its list along.
    make(GetCameraIntermediateRenderers(camera.GetInstanceID()), Vector3f(0, 0, 0), 0);
    camera.SetEnabled(false);
    EXPECT_EQ(s_IntermediatesDeleted, 5);
    const int32_t cameraID = camera.GetInstanceID();
    ASSERT_NE(FindCameraIntermediateRenderers(cameraID), nullptr);
    DestroyObjectChecked(&camera, false);
    EXPECT_EQ(FindCameraIntermediateRenderers(cameraID), nullptr);
    RegisterRenderNodePrepareFunction(kTestIntermediateType, nullptr);
}

// The loops treat a node by the scale of its matrix (normals renormalised, winding flipped): a renderer
// without a transform takes the kind from the matrix it was given.
TEST(IntermediateRendererInitTest, TheMatrixGivesTheTransformKind)
{
    const struct
    {
        Vector3f scale;
        uint32_t kind;
    } cases[] = {{Vector3f(1, 1, 1), 0}, {Vector3f(2, 2, 2), 1}, {Vector3f(1, 2, 1), 2}};
    for (const auto& c : cases)
    {
        TestIntermediate renderer(nullptr);
        Matrix4x4f m;
        Matrix4x4SetTRS(m, Vector3f(3, 0, 0), Quaternionf::identity, c.scale);
        IntermediateRendererInit(renderer, m, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 0, 0, 1ull << 63, 0, false);
        EXPECT_EQ(renderer.m_TransformType, c.kind);
    }
    s_IntermediatesDeleted = 0;
}

// A queued batch node holds references of its own on the canvas's buffers: it still draws after its renderer
// is deleted and the canvas has let go of the buffers, and its references, the last, delete them.
TEST_F(RenderTest, AQueuedCanvasBatchNodeOutlivesItsRendererAndTheCanvasBuffers)
{
    Material* material = ObjectProduce<Material>();
    SharedGfxBuffer* holders[2] = {OrvixNew<SharedGfxBuffer>(kMemRenderer), OrvixNew<SharedGfxBuffer>(kMemRenderer)};
    holders[0]->label = holders[1]->label = kMemRenderer;
    holders[0]->buffer = device.CreateBuffer(GfxBufferDesc{96, kGfxBufferVertex, 1, 24}, nullptr, 0);
    holders[1]->buffer = device.CreateBuffer(GfxBufferDesc{12, kGfxBufferIndex, 1, 0}, nullptr, 0);
    CanvasBatchRendererDesc desc{};
    desc.vertexBuffer = holders[0];
    desc.indexBuffer = holders[1];
    desc.stride = 24;
    desc.matrix = Matrix4x4f::identity;
    desc.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    desc.material = material->GetInstanceID();
    CanvasBatchRendererLinks links;
    CanvasBatchIntermediateRenderer* renderer = CreateCanvasBatchIntermediateRenderer(desc, links, 0);
    renderer->AddDrawRange(DrawBuffersRange{}, nullptr);
    EXPECT_EQ(holders[0]->refCount.load(), 2);
    {
        RenderNodeQueue queue;
        ASSERT_TRUE(queue.Add(*renderer, 0));
        EXPECT_EQ(holders[1]->refCount.load(), 3);
        ClearSceneIntermediateRenderers();
        for (SharedGfxBuffer* holder : holders)
            SharedGfxBufferRelease(holder);
        device.ClearLog();
        const RenderNode& node = queue.GetNode(0);
        node.drawCallback(node, 0, device);
        EXPECT_EQ(Calls({"DrawBuffers"}).size(), 1u) << device.GetLog();
        EXPECT_TRUE(Calls({"DeleteBuffer"}).empty()) << device.GetLog();
    }
    EXPECT_EQ(Calls({"DeleteBuffer"}).size(), 2u) << "the node's references were the last: " << device.GetLog();
    DestroyObjectAndFree(material);
}

// Batch renderers live in their pool and give back their blocks, sheets and batch data with their list.
TEST(CanvasBatchRenderers, ComeFromThePoolAndReturnWhatTheyHoldWithTheirList)
{
    ClearAllIntermediateRenderers();
    const size_t before = GetCanvasBatchRendererPoolCount();
    ShaderPropertySheet rangeValues(kMemTempAlloc), ownValues(kMemTempAlloc);
    CanvasBatchRendererDesc desc{};
    desc.matrix = Matrix4x4f::identity;
    desc.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    CanvasBatchRendererLinks links;
    CanvasBatchIntermediateRenderer* first = CreateCanvasBatchIntermediateRenderer(desc, links, 0);
    CanvasBatchIntermediateRenderer* second = CreateCanvasBatchIntermediateRenderer(desc, links, 0);
    EXPECT_EQ(GetCanvasBatchRendererPoolCount(), before + 2);
    first->AddDrawRange(DrawBuffersRange{}, &rangeValues);
    second->AddDrawRange(DrawBuffersRange{}, &rangeValues);
    second->SetCustomProperties(&ownValues);
    EXPECT_EQ(rangeValues.GetRefCount(), 3);
    EXPECT_EQ(ownValues.GetRefCount(), 2);

    // The canvas's geometry changing drops the batch data; the renderers stay in their list.
    links.ReleaseAll();
    EXPECT_TRUE(first->m_Ranges.empty());
    EXPECT_EQ(first->m_VertexBuffer, nullptr);
    EXPECT_EQ(rangeValues.GetRefCount(), 1);
    EXPECT_EQ(GetSceneIntermediateRenderers().Size(), 2u);

    ClearSceneIntermediateRenderers();
    EXPECT_EQ(GetCanvasBatchRendererPoolCount(), before);
    EXPECT_EQ(ownValues.GetRefCount(), 1);
}

// A renderer's own values reach its draw over the applied pass; it draws alone and the pass is applied
// again for the next object (all three lit alike). Its node holds the values while the queue lives.
TEST_F(RenderTest, ARenderersOwnValuesDrawOverItsPass)
{
    s_SameLights = true;
    MakeCamera(Vector3f(0, 0, -10)).SetClearFlags(kCameraClearSolidColor);
    MeshRenderer& plain = MakeRenderer("Plain", Vector3f(0, 0, 2), 3001);
    MeshRenderer& tinted = MakeRenderer("Tinted", Vector3f(0, 0, 1), 3001);
    MakeRenderer("Behind", Vector3f(0, 0, 0), 3001);
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    ShaderPropertySheet& values = tinted.GetWritablePropertySheet();
    values.SetVector(color, Vector4f(1, 0, 0, 1), 0);
    Renderer::UpdateSceneTransforms();
    {
        RenderNodeQueue queue;
        ASSERT_TRUE(queue.Add(tinted, 0));
        ASSERT_TRUE(queue.Add(plain, 0));
        EXPECT_EQ(queue.GetNode(0).propertySheet, &values);
        EXPECT_EQ(queue.GetNode(1).propertySheet, nullptr);
        EXPECT_EQ(values.GetRefCount(), 2);
    }
    EXPECT_EQ(values.GetRefCount(), 1);
    RenderFrame();
    // Far to near: Plain, Tinted alone, then the pass again for Behind.
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"3001/0", "3001/0", "3001/0"}));
    // The first values are the loop's per-object ones (lightmap scale-offset) before the first draw.
    EXPECT_EQ(Calls({"SetShaderPropertiesCopied", "DrawBuffers"}),
        (std::vector<std::string>{"SetShaderPropertiesCopied", "DrawBuffers", "SetShaderPropertiesCopied", "DrawBuffers", "DrawBuffers"}));
}

// A replacement sub-shader with an unlit pass 0, a base pass 3 and a vertex-lit pass 4.
int32_t BaseAndVertexShaderPasses(Shader*, int32_t subShader, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (subShader != 0 || capacity < 1)
        return 0;
    const int32_t pass = lightMode == kLightModeAlways ? 0 : lightMode == kLightModeForwardBase ? 3 : lightMode == kLightModeVertex ? 4 : -1;
    if (pass < 0)
        return 0;
    out[0] = pass;
    return 1;
}
// Only the material's own shader falls back on its vertex-lit sub-shader: a replacement sub-shader draws
// its forward passes on a vertex-lit camera too.
TEST_F(RenderTest, AReplacementSubShaderDrawsItsForwardPassesOnAVertexLitCamera)
{
    RenderReplacementOps shaders = kShaders;
    shaders.findShaderPasses = &BaseAndVertexShaderPasses;
    SetRenderReplacementOps(&shaders);
    Shader* replacement = ObjectProduce<Shader>();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Opaque", Vector3f(0, 0, 0), 2000);
    camera.SetReplacementShader(replacement->GetInstanceID(), ShaderTagNameToId("RenderType"));
    for (const int32_t path : {kRenderingPathForward, kRenderingPathVertexLit})
    {
        camera.SetRenderingPath(path);
        s_Passes.clear();
        RenderFrame();
        EXPECT_EQ(s_Passes, (std::vector<std::string>{"R0.0:2000", "R0.3:2000"})) << path;
    }
    camera.SetReplacementShader(0, 0);
    SetRenderReplacementOps(&kShaders);
    DestroyObjectAndFree(replacement);
}

// A camera's replacement shader draws every material with its matching sub-shader, in that sub-shader's
// queue, and leaves out materials without a match; a scripted render's own replacement takes its place.
TEST_F(RenderTest, ReplacementRendersDrawEachMaterialWithItsMatchingSubShader)
{
    Shader* replacement = ObjectProduce<Shader>();
    Camera& camera = MakeCamera(Vector3f(0, 0, -10));
    MakeRenderer("Opaque", Vector3f(0, 0, 0), 2000);
    MakeRenderer("Tagged", Vector3f(0, 0, 1), 2500);
    MakeRenderer("Untagged", Vector3f(0, 0, 2), 3001);
    camera.SetReplacementShader(replacement->GetInstanceID(), ShaderTagNameToId("RenderType"));
    RenderFrame();
    // "Tagged" moves to the transparent queue of its sub-shader: after the opaque one.
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"R0.0:2000", "R0.1:2000", "R1.0:2500"}));

    // Without a tag every material takes the first sub-shader.
    camera.SetReplacementShader(0, 0);
    s_Passes.clear();
    Renderer::UpdateSceneTransforms();
    CameraStandaloneRender(camera, replacement, 0);
    // All three take the sub-shader's queue: their first passes draw before their second ones (among
    // themselves by distance bucket and batch key).
    ASSERT_EQ(s_Passes.size(), 6u);
    std::vector<std::string> firsts(s_Passes.begin(), s_Passes.begin() + 3), seconds(s_Passes.begin() + 3, s_Passes.end());
    std::sort(firsts.begin(), firsts.end());
    std::sort(seconds.begin(), seconds.end());
    EXPECT_EQ(firsts, (std::vector<std::string>{"R0.0:2000", "R0.0:2500", "R0.0:3001"}));
    EXPECT_EQ(seconds, (std::vector<std::string>{"R0.1:2000", "R0.1:2500", "R0.1:3001"}));

    // Once it is gone the camera renders its materials again.
    DestroyObjectAndFree(replacement);
    s_Passes.clear();
    RenderFrame();
    EXPECT_EQ(s_Passes, (std::vector<std::string>{"2000/1", "2500/1", "3001/0"}));
}

// A built-in setting's shader with too few passes gives no new material and says so; naming another
// shader moves the one hidden material over to it.
TEST(BuiltinShaderMaterials, TooFewPassesAreRefusedAndANewShaderTakesOverTheMaterial)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    shadertest::PassSpec pass;
    Shader* shaders[3];
    const int passCounts[3] = {1, 2, 2};
    for (int i = 0; i < 3; ++i)
    {
        shaders[i] = ObjectProduce<Shader>();
        std::vector<shadertest::PassSpec> passes(static_cast<size_t>(passCounts[i]), pass);
        shaders[i]->SetStoredForm(shadertest::MakeForm("Test/Lighting", {passes}), dynamic_array<uint8_t>(kMemTempAlloc));
        shaders[i]->EnsureReady();
    }
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Material* cache = nullptr;
    {
        LogCapture log;
        graphics->m_Deferred.m_Shader = shaders[0]->GetInstanceID();
        EXPECT_EQ(GetBuiltinShaderMaterial(&GraphicsSettings::m_Deferred, cache, 2), nullptr);
        EXPECT_TRUE(log.Has("This custom render path shader needs to have at least 2 passes."));
    }
    graphics->m_Deferred.m_Shader = shaders[1]->GetInstanceID();
    Material* material = GetBuiltinShaderMaterial(&GraphicsSettings::m_Deferred, cache, 2);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(MaterialGetShader(*material), shaders[1]);
    graphics->m_Deferred.m_Shader = shaders[2]->GetInstanceID();
    EXPECT_EQ(GetBuiltinShaderMaterial(&GraphicsSettings::m_Deferred, cache, 2), material);
    EXPECT_EQ(MaterialGetShader(*material), shaders[2]);
    // Once a material is made, a shader with too few passes leaves it to draw with; no shader at all is
    // a missing feature, and the material stays held for when one comes back.
    {
        LogCapture log;
        graphics->m_Deferred.m_Shader = shaders[0]->GetInstanceID();
        EXPECT_EQ(GetBuiltinShaderMaterial(&GraphicsSettings::m_Deferred, cache, 2), material);
        EXPECT_EQ(MaterialGetShader(*material), shaders[2]);
        EXPECT_EQ(log.Count(), 1u);
        graphics->m_Deferred.m_Shader = 0;
        EXPECT_EQ(GetBuiltinShaderMaterial(&GraphicsSettings::m_Deferred, cache, 2), nullptr);
        EXPECT_EQ(cache, material);
        EXPECT_EQ(log.Count(), 1u);
    }

    DestroyObjectAndFree(material);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    for (Shader* s : shaders)
        DestroyObjectAndFree(s);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
}

// The camera render's names are in the registry from start-up, before anything renders or blurs a cubemap,
// and after the runtime's clean-up they are made again in the new registry instead of keeping the old
// one's identifiers (which would name nothing, or other names of the next start).
TEST(CameraRenderPropertyNames, MadeAtStartUpAndAgainAfterTheCleanUp)
{
    const std::vector<std::string> texts = {"_CameraDepthTexture", "_CameraDepthNormalsTexture", "_LastCameraDepthTexture",
        "_LastCameraDepthNormalsTexture", "_Reflection", "_MainTex", "_Texel", "_Level", "_Scale", "_Radius", "_TexA", "_TexB", "_value"};
    // Looked up without being made.
    std::vector<ShaderPropertyName> found(texts.size(), kShaderPropertyNameUnset);
    for (size_t i = 0; i < texts.size(); ++i)
        ShaderPropertyNameFindByHash(found[i], ShaderPropertyNameHash(texts[i].c_str()));
    auto held = [] {
        const CameraRenderPropertyNames& n = GetCameraRenderPropertyNames();
        return std::vector<ShaderPropertyName>{n.depthTexture, n.depthNormalsTexture, n.lastDepthTexture, n.lastDepthNormalsTexture, n.reflection,
            n.mainTex, n.texel, n.level, n.scale, n.radius, n.texA, n.texB, n.value};
    };
    const std::vector<ShaderPropertyName> names = held();
    for (size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_NE(found[i], kShaderPropertyNameUnset) << texts[i];
        EXPECT_EQ(found[i], names[i]) << texts[i];
    }

    std::string expected;
    for (const std::string& text : texts)
        expected += text + " ";
    EXPECT_EXIT(
        {
            ExecuteRuntimeCleanups();
            std::string seen;
            for (ShaderPropertyName name : held())
                seen += std::string(ShaderPropertyNameGetName(name)) + " ";
            fprintf(stderr, "%s\n", seen.c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), expected);
}


// The deferred loops' names likewise: in the registry from start-up, and made again in the new registry
// after the runtime's clean-up, so a second start in one process sets its G-buffer, light buffer and light
// values under the names its shaders read.
TEST(DeferredRenderPropertyNames, MadeAtStartUpAndAgainAfterTheCleanUp)
{
    const std::vector<std::string> texts = {"_CameraGBufferTexture0", "_CameraGBufferTexture4", "_CameraNormalsTexture", "_LastCameraNormalsTexture",
        "_LightBuffer", "_LightPos", "_LightAsQuad", "_LightTexture0", "_SrcBlend", "_StencilNonBackground", "_CameraReflectionsTexture",
        "orvix_SpecCube0_ProbePosition", "orvix_Ambient"};
    auto held = [] {
        const DeferredRenderPropertyNames& n = GetDeferredRenderPropertyNames();
        return std::vector<ShaderPropertyName>{n.gbuffer[0], n.gbuffer[4], n.normals, n.lastNormals, n.lightBuffer, n.lightPos, n.lightAsQuad,
            n.lightTexture0, n.srcBlend, n.stencilNonBackground, n.reflectionsTexture, n.specCubePosition, n.ambient};
    };
    // Looked up without being made; the last two are built-in values, which the registry does not list.
    std::vector<ShaderPropertyName> found(texts.size() - 2, kShaderPropertyNameUnset);
    for (size_t i = 0; i < found.size(); ++i)
        ShaderPropertyNameFindByHash(found[i], ShaderPropertyNameHash(texts[i].c_str()));
    const std::vector<ShaderPropertyName> names = held();
    for (size_t i = 0; i < found.size(); ++i)
    {
        EXPECT_NE(found[i], kShaderPropertyNameUnset) << texts[i];
        EXPECT_EQ(found[i], names[i]) << texts[i];
    }

    std::string expected;
    for (const std::string& text : texts)
        expected += text + " ";
    EXPECT_EXIT(
        {
            held();
            ExecuteRuntimeCleanups();
            // The next start numbers names in its own order.
            ShaderPropertyName other = kShaderPropertyNameUnset;
            ShaderPropertyNameInit(other, "_SomethingFirst");
            std::string seen;
            for (ShaderPropertyName name : held())
                seen += std::string(ShaderPropertyNameGetName(name)) + " ";
            fprintf(stderr, "%s\n", seen.c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), expected);
}
