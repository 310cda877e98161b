#pragma once
// What the render loops ask of materials and of forward lighting. The cameras serve the material half
// from the shaders' materials (RenderLoops/MaterialPasses.cpp); lighting installs its half when it starts.
// A loop without materials draws nothing, a loop without lighting draws unlit. Pass types are the
// light-mode values of ShaderTags.h.
#include <cstddef>
#include <cstdint>
#include <map>

#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

class Camera;
class GfxDevice;
class Shader;
class ShaderPropertySheet;
struct CullingResults;
struct ForwardSubShaderChoice;
struct GpuProgramParameters;
struct GrabPassTexture;
struct LightProbeSnapshot;
struct RenderNode;
struct RenderObjectEntry;
struct SphericalHarmonicsL2;
// A forward loop's shadow state (its lights' records), whose layout lighting owns; the loop holds it.
struct ForwardListShadows;

// What applying a pass for a run that may draw instanced gives back.
struct InstancedPassResult
{
    bool applied = false;
    // The material takes instancing, its pass has an instancing variant and the caller allowed it.
    bool instanced = false;
    // The parameters of the programs applied, by stage (null: none): the per-instance layout comes from them.
    const GpuProgramParameters* stages[6] = {};
    // The material's own values, the source of per-instance values a renderer does not override.
    const ShaderPropertySheet* materialSheet = nullptr;
};

struct RenderMaterialOps
{
    // The queue the material draws in (its own, else its shader's); -1 when it has no usable shader.
    int32_t (*getRenderQueue)(int32_t materialID);
    // The passes of the material's active sub-shader whose light mode is lightMode, in pass order; returns
    // how many it wrote (at most capacity).
    int32_t (*findPasses)(int32_t materialID, int32_t lightMode, int32_t* passIndices, int32_t capacity);
    // Makes one pass current on the device (its state blocks and programs, the material's values over
    // globals); false when the pass cannot draw.
    bool (*setPass)(int32_t materialID, int32_t passIndex, GfxDevice& device, const ShaderPropertySheet& globals);
    // As setPass for a run whose nodes carry nodeFlags (their batching flags): when the run is instanced
    // and bit 1 is set the instancing variant is applied, else bit 2 selects the procedural one; the
    // keywords hold only for the application. Null: runs are never instanced.
    void (*setInstancedPass)(int32_t materialID, int32_t passIndex, GfxDevice& device, const ShaderPropertySheet& globals, uint32_t nodeFlags,
        bool instancingAllowed, InstancedPassResult& out);
    // Whether the forward loop may draw a pass found for the material (of replacement's sub-shader when
    // replacement is set): not one that asks for soft vegetation while the quality level has it off, nor
    // one whose light mode the material disables. Null: every pass is usable.
    bool (*forwardPassUsable)(int32_t materialID, Shader* replacement, int32_t subShader, int32_t passIndex, bool softVegetation) = nullptr;
    // When the pass (found as for forwardPassUsable) is a grab pass: puts its texture for the current camera
    // into the loop's grab map, once a name; true when the map holds it. Null: grab passes copy as they apply.
    bool (*addGrabPass)(int32_t materialID, Shader* replacement, int32_t subShader, int32_t passIndex,
        std::map<ShaderPropertyName, GrabPassTexture*>& grabMap) = nullptr;
    // The sub-shader the forward loop draws the material with: its shader's forward one, unless the camera
    // draws vertex-lit or the shader has none; then its vertex-lit one for a lightmapped or an unlit node.
    // False when it has neither. Null: the active sub-shader, lit as the camera's path says.
    bool (*chooseForwardSubShader)(int32_t materialID, bool vertexLitPath, bool lightmapped, ForwardSubShaderChoice& out) = nullptr;
    // The lighting flags of a shader's sub-shader that choose a forward object's lights: it has additive
    // per-pixel lighting, and its base pass takes the main directional light only, so the object gets no
    // lights of its own. False when there is no such sub-shader. Null: lights follow the usable passes.
    bool (*forwardSubShaderLighting)(Shader* shader, int32_t subShader, bool& additive, bool& noLights) = nullptr;
    // Whether a shader's sub-shader samples the shadows of the lights its additive passes draw. Null: every
    // sub-shader does.
    bool (*forwardSubShaderTakesAdditionalShadows)(Shader* shader, int32_t subShader) = nullptr;
    // The sub-shader a deferred path draws the material with: its shader's sub-shader for that render
    // path (kRenderPathPrepass or kRenderPathDeferred), which need not be the active one. False when the
    // shader has none. Null: the active sub-shader, when it has passes of the path.
    bool (*chooseDeferredSubShader)(int32_t materialID, int32_t renderPath, ForwardSubShaderChoice& out) = nullptr;
};
// The render paths of a shader's per-path sub-shaders that the deferred loops draw.
constexpr int32_t kRenderPathPrepass = 3, kRenderPathDeferred = 4;

struct ForwardSubShaderChoice
{
    Shader* shader = nullptr;
    int32_t subShader = -1;
    // It is the shader's active sub-shader, whose passes the other operations find and apply.
    bool active = true;
    // It is the vertex-lit one: the object draws its vertex-lit passes with vertex lights.
    bool vertexLit = false;
};
void SetRenderMaterialOps(const RenderMaterialOps* ops);
const RenderMaterialOps* GetRenderMaterialOps();

// The vertex channel mask of the pass last applied on this thread, -1 when it could not draw or none was
// recorded. Node draws take it as the channels to bind, so the device's default streams stand in for the
// ones the mesh lacks; whoever applies a pass before calling node draw callbacks records its result.
void SetAppliedPassChannels(int32_t channels);
int32_t GetAppliedPassChannels();
// Left by a pass application that records no mask (node draws bind the mesh's channels, and the batch
// renderer takes the pass to read positions).
constexpr int32_t kAppliedPassChannelsUnreported = -2;

// The "DisableBatching" mode (MaterialBatchingMode) of the shader whose pass is applied: shader when set
// (a replacement or a chosen shader), else the material's own; without a function, everything batches.
typedef int32_t (*MaterialBatchingModeFunction)(int32_t materialID, Shader* shader);
void SetMaterialBatchingModeFunction(MaterialBatchingModeFunction function);
MaterialBatchingModeFunction GetMaterialBatchingModeFunction();

// What a base pass's light setup changed (bits).
enum BasePassSetup : uint32_t
{
    // Lights or keywords were written: the pass is to be applied again.
    kBasePassLightsWritten = 1,
    // The SH may differ from the walk's previous object's (always so on the walk's first call).
    kBasePassNewSH = 2,
};

// A forward loop's object light sets live in one byte buffer of the loop; an object's set is found by its
// offset there (this one: it has none, and draws unlit).
constexpr uint32_t kNoObjectLightSet = ~0u;

// What the camera sets around each screen-space shadow mask: before it, the camera's own matrices, values
// and stereo state (the light's map was drawn from the light); after it, the stereo state ended.
struct ShadowMaskScope
{
    void (*begin)(void* data) = nullptr;
    void (*end)(void* data) = nullptr;
    void* data = nullptr;
};

struct ForwardLightingOps
{
    // Once per camera render, before its objects: the lights the camera sees are chosen.
    void (*beginCamera)(Camera& camera, const CullingResults& results);
    // Before an object's base pass: the main directional light and vertex lights of its light set (made by
    // selectObjectLights; null: the object has none) are written into globals (which the pass then reads)
    // and the light keywords are set; sh gets the set's SH, for the loop to write. Within one draw walk
    // (walkStart on its first call) an object with the set before it writes nothing, sh included, and gets
    // no SH bit of BasePassSetup; the lights bit only when its shadow-mask or receiving differs. vertexLit:
    // the object draws vertex-lit passes, which take the set's vertex lights as fixed-function lights.
    uint32_t (*setupBasePass)(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh,
        bool walkStart, bool vertexLit);
    // After the camera's objects are drawn. While the camera's m_KeepsShadowMaps is set its shadow maps stay
    // in its cache, for its render's owner to give back (ShadowMapCacheOps::release).
    void (*endCamera)(Camera& camera);
    // After the camera's depth texture and its events, before its own target is bound and cleared: the
    // camera's shadow facts and fade are made and, for a forward camera, the shadow maps of the lights it
    // sees are drawn (the camera sets its target, viewport, matrices and values again afterwards). A
    // deferred camera draws none here: its receivers are known after its G-buffer, and its lights pass
    // culls and draws every light's map. receivers: the entries of the camera's opaque forward list, read
    // during the call; only its objects receive a forward camera's shadows. masks: a forward camera's
    // directional light's screen-space mask is collected right after its map, within the scope.
    void (*renderShadows)(Camera& camera, const CullingResults& results, const RenderObjectEntry* receivers, size_t receiverCount,
        const ShadowMaskScope* masks);
    // After beginCamera, before any map is drawn: whether a forward camera may collect a directional
    // light's map into a screen-space mask, which reads the camera's depth texture (the camera then renders one).
    bool (*wantsShadowDepth)(Camera& camera);
    // How many extra per-pixel lights a light set holds, one additive pass draw each.
    int32_t (*pixelLightCount)(const uint8_t* lightSet);
    // Before the additive passes of the light set's pixel light `light`: its values and keywords into
    // globals (the last one weighed by the set's pixel fade), its shadow map bound when the node receives it
    // (else the shadow keywords cleared), and for a non-directional light the scissor narrowed to its screen
    // rectangle within cameraRect (moved by the rectangle's origin when offsetByCameraRect: an eye's
    // intermediate texture starts at its own origin; a stereo target's second eye starts half targetWidth
    // in). True when the scissor was set: the caller restores its own afterwards. The walk's next base pass
    // is to be set up anew (walkStart).
    bool (*setupAddPass)(const RenderNode& node, const uint8_t* lightSet, int32_t light, ShaderPropertySheet& globals, const RectInt& cameraRect,
        bool offsetByCameraRect, int32_t targetWidth);
    // Before a forward list's objects: whether they may receive shadows (only opaque lists do); the camera
    // starts receiving. Null: every list receives.
    void (*setListReceivesShadows)(bool receives) = nullptr;
    // At the end of a draw job: the shadows its objects received are unbound (their keywords cleared), so
    // what draws after it draws unshadowed. Null: nothing to clear.
    void (*clearReceivedShadows)() = nullptr;
    // While a forward loop prepares its list, on the main thread, once per object in list order: the
    // object's light set (its main light, pixel and vertex lights with their fades and occlusions, its SH)
    // from the lights the culling gave it, appended to buffer (an empty buffer starts a list); returns its
    // offset. additiveLights: the object has additive passes, so its extra per-pixel lights are kept for
    // them (else they fold into its vertex lights and SH). vertexLit: the object draws vertex-lit passes (on
    // a vertex-lit camera, or as its shader has no forward sub-shader), lit by up to eight vertex lights.
    // noLights: its sub-shader needs no lights of its own (the main directional light only). An object lit
    // exactly like the one before shares its offset. kNoObjectLightSet when the camera has no lighting.
    // Null: objects have no light sets.
    uint32_t (*selectObjectLights)(const RenderNode& node, const LightProbeSnapshot& probes, bool additiveLights, bool vertexLit, bool noLights,
        dynamic_array<uint8_t>& buffer) = nullptr;
    // Whether two light sets light alike (main light, counts, lights, occlusions and fades, and with withSH
    // their SH, within 1e-6). The forward loop asks without SH: objects lit alike share a batch, and a base
    // pass's differing SH only splits the batch where the SH is written.
    bool (*sameObjectLights)(const uint8_t* a, const uint8_t* b, bool withSH) = nullptr;
    // Whether the node receives the list's shadows (it takes them and lies inside the shadow receiver
    // volume); false when the camera drew none.
    bool (*receivesShadows)(const RenderNode& node) = nullptr;
    // Before an unlit pass once lights were set: no vertex lights and no light-type keywords, so that the
    // pass sees none of the last lit object's lights.
    void (*setupNoLights)() = nullptr;
    // Before a forward list's camera events: the ambient colours and the lightmap decode values as the
    // scene's settings hold them now (a script may have changed them since the camera began), and no
    // shadow keywords left on. Null: none.
    void (*beginForwardList)() = nullptr;
    // Before a deferred camera's forward leftovers: the shadowed lights whose maps its lights pass did not
    // keep (a directional light's mask on a tier without cascades goes back with its light) have them drawn
    // again from their casters for the leftovers that receive them, and kept for the rest of the render.
    // True when a map was drawn: the caller binds its target again. Null: leftovers take what was kept.
    bool (*renderLeftoverShadows)(Camera& camera, const CullingResults& results, const RenderObjectEntry* leftovers, size_t count) = nullptr;
    // Before an opaque list makes its light sets: the list's shadow state, when its objects are to be
    // recorded as the receivers of their sets' shadowed lights (shadows can be drawn and the camera is not
    // vertex-lit; a deferred camera's leftovers once its shadows were prepared), else null. The list's next
    // maps fall on those receivers only, and its objects bind the maps of its records. The loop holds it
    // until releaseListShadows. Null: receivers by rule.
    ForwardListShadows* (*beginShadowReceivers)(Camera& camera, const CullingResults& results) = nullptr;
    // Right after an object's light set is made: the object receives the shadows of its set's main light,
    // and, when additionalShadows (its sub-shader samples them), those of its pixel lights.
    void (*addShadowReceiver)(ForwardListShadows& list, const RenderNode& node, const uint8_t* lightSet, bool additionalShadows) = nullptr;
    // When an opaque list's objects are drawn: the screen-space masks a stereo eye kept for them go back to
    // the pool (the cache keeps the maps for the other eye), and the list's shadow state (null: none) is freed.
    void (*releaseListShadows)(ForwardListShadows* list) = nullptr;
    // The SH a light set holds, which its object's base pass reads: an object that joins a batch lit alike
    // brings its own. Null: the sets' SH is read only through setupBasePass.
    const SphericalHarmonicsL2* (*objectSH)(const uint8_t* lightSet) = nullptr;
};
void SetForwardLightingOps(const ForwardLightingOps* ops);
const ForwardLightingOps* GetForwardLightingOps();

// A camera's shadow-map cache, whose layout lighting owns: made with the camera, its maps given back at
// the end of the camera's render or, for a stereo camera, after its last eye (lighting gives them back
// itself where nothing keeps them), freed with the camera.
struct ShadowMapCache;
struct ShadowMapCacheOps
{
    ShadowMapCache* (*create)() = nullptr;
    // Returns the camera's cached maps to the temporary pool and empties its cache.
    void (*release)(Camera& camera) = nullptr;
    // Releases as above, frees the cache and leaves the camera without one.
    void (*destroy)(Camera& camera) = nullptr;
};
void SetShadowMapCacheOps(const ShadowMapCacheOps* ops);
const ShadowMapCacheOps* GetShadowMapCacheOps();

// Draws the GUI elements whose layer is in the mask into the current target, for a camera with an enabled
// GUI layer; the element registry lives above the cameras.
typedef void (*GUILayerRenderFunction)(uint32_t cullingMask, Camera& camera, const Rectf& pixelRect);
void SetGUILayerRenderFunction(GUILayerRenderFunction function);
GUILayerRenderFunction GetGUILayerRenderFunction();

// The realtime GI runtime's work after the post-render scripts of a camera rendered whole (an enabled
// one, or any scripted render): done only when needsUpdate asks for it. Lighting installs it with the runtime.
struct RealtimeGICameraOps
{
    bool (*needsUpdate)() = nullptr;
    void (*update)() = nullptr;
};
void SetRealtimeGICameraOps(const RealtimeGICameraOps* ops);
const RealtimeGICameraOps* GetRealtimeGICameraOps();

// Lighting draws a camera's skybox (its render settings hold the material); called after the opaque
// objects of a camera that clears to the skybox.
typedef void (*SkyboxDrawFunction)(Camera& camera);
void SetSkyboxDrawFunction(SkyboxDrawFunction draw);
SkyboxDrawFunction GetSkyboxDrawFunction();
// Whether a skybox material is there for the camera: only then does a skybox camera draw one (and clear
// under it to depth alone).
typedef bool (*SkyboxPresentFunction)(Camera& camera);
void SetSkyboxPresentFunction(SkyboxPresentFunction present);
SkyboxPresentFunction GetSkyboxPresentFunction();

// Lighting culls the culling groups that target or measure from a camera, against the camera's culling
// planes, while the camera culls; the target groups' changes reach their scripts then.
struct CullingResults;
typedef void (*CameraCullingGroupsFunction)(Camera& camera, const CullingResults& results);
void SetCameraCullingGroupsFunction(CameraCullingGroupsFunction function);
CameraCullingGroupsFunction GetCameraCullingGroupsFunction();

// Lighting's work once the frame's off-screen cameras have rendered (the reflection probes refresh then).
typedef void (*CamerasRenderedFunction)();
void SetCamerasRenderedFunction(CamerasRenderedFunction function);
CamerasRenderedFunction GetCamerasRenderedFunction();

class Shader;

// A sub-shader's shadow-caster pass: its own, else the one the shader shares among its sub-shaders, which
// may sit in another sub-shader and is then applied as a pass of that one.
struct ShadowCasterPassRef
{
    Shader* shader = nullptr;
    int32_t subShader = -1;
    int32_t pass = -1;
};

// What the depth, depth-normals and replacement passes ask of shaders beyond the material half: tag
// values, sub-shaders of a replacement shader and their passes. The cameras serve it from the shaders'
// runtime forms beside the material half.
struct RenderReplacementOps
{
    // The active sub-shader of the material's shader; -1 when it has none.
    int32_t (*getActiveSubShader)(int32_t materialID);
    // The material's own value for the tag, else its shader's active sub-shader's; 0 when neither has one.
    int32_t (*getTagValue)(int32_t materialID, int32_t tagName);
    // The first sub-shader of the shader whose tag has the value; -1 when none.
    int32_t (*findSubShaderWithTag)(Shader* shader, int32_t tagName, int32_t tagValue);
    // Passes of one sub-shader in pass order, as findPasses; lightMode -1 takes every pass.
    int32_t (*findShaderPasses)(Shader* shader, int32_t subShader, int32_t lightMode, int32_t* passIndices, int32_t capacity);
    // Applies a pass of that sub-shader with the material's values over globals.
    bool (*setShaderPass)(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, GfxDevice& device,
        const ShaderPropertySheet& globals);
    // The material's shared sort key (its state key): records of equal keys share state.
    uint32_t (*getSortKey)(int32_t materialID);
    // The queue a material draws in under a replacement sub-shader: its own custom queue, else the
    // sub-shader's, else the replacement shader's.
    int32_t (*getReplacementQueue)(int32_t materialID, Shader* shader, int32_t subShader);
    // The shadow-caster pass of a sub-shader of replacement (of the material's shader when null); false
    // when that sub-shader casts no shadows or neither it nor the shader has a caster. Null: only the
    // sub-shader's own caster pass is looked for.
    bool (*findShadowCasterPass)(int32_t materialID, Shader* replacement, int32_t subShader, ShadowCasterPassRef& out) = nullptr;
    // The material's own shader, which tells a sub-shader the forward loop chose for it from a replacement
    // render's. Null: none is known.
    Shader* (*getMaterialShader)(int32_t materialID) = nullptr;
    // Applies a pass of that sub-shader as setInstancedPass applies one of the material's own: as its
    // instancing variant when the material takes instancing, the pass has one and the caller allows it.
    // Null: such passes apply through setShaderPass, never instanced.
    void (*setInstancedShaderPass)(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, GfxDevice& device,
        const ShaderPropertySheet& globals, uint32_t nodeFlags, bool instancingAllowed, InstancedPassResult& out) = nullptr;
};
void SetRenderReplacementOps(const RenderReplacementOps* ops);
const RenderReplacementOps* GetRenderReplacementOps();

class Material;
class Texture;
struct ShaderKeywordSet;

// One visible light as the deferred lights pass draws it (lighting fills it from its visible lights).
struct DeferredLight
{
    int32_t type; // 0 spot, 1 directional, 2 point, 3 area
    // The area range for area lights.
    float range;
    float cookieSize;
    // Cotangent of half the spot angle.
    float spotCotangent;
    Vector4f color;
    Matrix4x4f localToWorld;
    Matrix4x4f worldToLight;
    uint32_t cullingMask;
    // The light's volume crosses the camera's near plane, its far plane.
    bool intersectsNear, intersectsFar;
    // 0 realtime, 1 mixed (lights only dynamic objects), 2 baked.
    int32_t bakedLighting;
    bool castsShadows;
    float shadowStrength;
    // Bit 3 of its lightmapping mask: it bakes its shadows into the shadow mask.
    bool bakesShadowMask;
    // In viewport units: the single view's (the left eye's), and the right eye's of a stereo culling.
    Rectf screenRect;
    Rectf rightEyeScreenRect;
    Texture* cookie;
};

struct DeferredLightingOps
{
    // The lights the culling results see, in order; the main light, when there is one, comes first and
    // is flagged.
    int32_t (*getVisibleLights)(const CullingResults& results, const DeferredLight** lights, bool* hasMainLight);
    // The light's type and cookie keywords and its colour values, before its draw.
    void (*setupLight)(const DeferredLight& light, ShaderKeywordSet& keywords);
    // The scene's ambient colour (gamma space).
    Vector4f (*getAmbient)();
    // After the G-buffer, before the lights: the shadowed lights, the main one included, cull their
    // casters and prepare their maps, which each light's draw renders unless the camera's cache holds it.
    // receivers: the padded bounds of the objects within the shadow distance that receive shadows (null
    // when none does); leftoverReceivers: one of them is drawn forward later, so the maps drawn for the
    // lights stay for it instead of going back when their light is done.
    void (*prepareShadows)(Camera& camera, const AABB* receivers, bool leftoverReceivers);
    // Before a light's draw, after setupLight: its shadow map (for a directional light on a tier that
    // takes cascades, the screen-space mask collected from it over the camera's depth) goes on the
    // material as "_ShadowMapTexture", with its receiver values and shadow keywords. False, with the
    // shadow keywords cleared, when it draws unshadowed. May draw into other targets and viewports.
    bool (*setupShadows)(Camera& camera, const DeferredLight& light, Material& material, ShaderKeywordSet& keywords);
    // The camera's shadow fade: the centre and type for orvix_ShadowFadeCenterAndType, and the fade
    // vector (x, distance ratio, scale, bias); false without shadows.
    bool (*getShadowFade)(Vector4f* centreAndType, Vector4f* fade);
    // Switches the scene's fog, as the forward leftovers of deferred shading draw without it; returns
    // whether it was on.
    bool (*setSceneFog)(bool on);
    // After a light's draw: a map drawn for it alone goes back.
    void (*finishLight)(const DeferredLight& light);
    // When the path ends: the lights' shadow records go (the other lights', then the main light's), and
    // the lights getVisibleLights gave with them. A map the camera's cache keeps stays with its record.
    void (*releaseShadows)(Camera& camera);
};
void SetDeferredLightingOps(const DeferredLightingOps* ops);
const DeferredLightingOps* GetDeferredLightingOps();

// One active reflection probe as the deferred reflections pass draws it.
struct DeferredReflectionProbe
{
    AABB box; // world centre and extents
    Vector3f position;
    float blendDistance;
    int32_t importance;
    bool boxProjection;
    Texture* texture;
    Vector4f hdr; // the texture's decode values
};
struct DeferredReflectionOps
{
    // The default reflection (the sky's); null when there is none.
    Texture* (*getDefaultReflection)(Vector4f* hdr);
    int32_t (*getActiveProbes)(const DeferredReflectionProbe** probes);
};
void SetDeferredReflectionOps(const DeferredReflectionOps* ops);
const DeferredReflectionOps* GetDeferredReflectionOps();

// The scene's lightmaps as a loop binds them per object: lighting copies its lightmap settings into the
// tables once per loop, so the draws never read settings a scene load may change.
struct LightmapBindingTables
{
    dynamic_array<LightmapTextureTriple> baked{kMemTempAlloc};
    dynamic_array<LightmapTextureTriple> realtime{kMemTempAlloc};
    // Points into the tables.
    LightmapBindingData data;
    // The baked and realtime lightmaps' decode values ("orvix_Lightmap_HDR", "orvix_DynamicLightmap_HDR");
    // set by the binding function.
    bool hasDecodeValues = false;
    Vector4f bakedDecode = Vector4f(0, 0, 0, 0), realtimeDecode = Vector4f(0, 0, 0, 0);
};
// False, with the tables left empty, when the scene has no lightmap settings.
typedef bool (*LightmapBindingFunction)(LightmapBindingTables& out);
void SetLightmapBindingFunction(LightmapBindingFunction function);
LightmapBindingFunction GetLightmapBindingFunction();
