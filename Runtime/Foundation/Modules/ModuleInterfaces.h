#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Foundation/Modules/ScriptingHandles.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

// Interface slots of the optional engine modules. A module publishes its service object when it
// registers and clears it when it goes; a slot of an absent module stays null, and every caller tests
// the slot before use.

struct Type;
class IAnimationBinding;
class Object;
struct FloatCurve;
// A clip's float curves; the alignment is spelled out because the element type is incomplete here.
using FloatCurveList = dynamic_array<FloatCurve, 16>;
namespace System
{
class Object;
}

// Drives bool and floating-point fields of one managed object from float curves; made and destroyed by the
// animation module.
class IAnimatedPropertyEvaluator
{
public:
    virtual ~IAnimatedPropertyEvaluator() = default;
    // Writes every bound curve's value at the time into the object whose data starts at target.
    virtual void Evaluate(void* target, float time) = 0;
};

// The operations core code calls; each module's interface grows with its module.
class IAnimation
{
public:
    // Maps bone-name hashes onto the animator's avatar skeleton. False when a hash is missing or the
    // animator's bones are real transforms; the entries after a missing one are left unwritten.
    virtual bool BindSkinnedMeshBonesToAvatar(Object& animator, const uint32_t* hashes, int32_t count, int16_t* out) = 0;
    // Makes the binding's properties animatable on objects of the class, under the binding kind.
    virtual void RegisterCustomBinding(const Type* type, int32_t bindingKind, const IAnimationBinding* binding) = 0;
    // Binds each curve whose attribute names a bool or floating-point field path of the target's class;
    // null without a curve list, an evaluator binding nothing without a target.
    virtual IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList* curves, System::Object* target) = 0;
    // Releases an evaluator the module made; the pointer is null afterwards in every case.
    virtual void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) = 0;
    virtual ~IAnimation() = default;
};

class AudioCustomFilter;
struct ColorRGBA;
class CoreString;
class Component;
class Object;
namespace FMOD
{
class DSP;
}

// The audio module's operations, in their table order. Those that need the audio manager answer 0,
// false or null without one.
class IAudio
{
public:
    virtual ~IAudio() = default;
    // Paused through the listener.
    virtual void SetPause(bool paused) = 0;
    // Paused by the player when the application pauses or loses focus.
    virtual void SetPlayerPause(bool paused) = 0;
    virtual void FixedUpdate() = 0;
    virtual void Update() = 0;
    virtual uint64_t GetDSPClock() = 0;
    virtual int32_t GetOutputSampleRate() = 0;
    virtual int32_t GetDSPBufferSize() = 0;
    // A registry of playback objects that nothing fills: player state changes (the quit among them),
    // frame ends, scene loads.
    virtual void PlaybackRegistryPlayerNotify() = 0;
    virtual void PlaybackRegistryEndFrame() = 0;
    virtual void PlaybackRegistrySceneLoad() = 0;
    virtual void PlaybackRegistryNotifyA() = 0;
    virtual void PlaybackRegistryNotifyB() = 0;
    virtual Object* CreateAudioClipFromStream(void* downloadStream, const char* url, bool stream, bool compressed, int32_t audioType) = 0;
    virtual bool IsAudioTypeSupported(const char* extension) = 0;
    virtual FMOD::DSP* GetOrCreateCustomFilterDSP(AudioCustomFilter* filter) = 0;
    virtual AudioCustomFilter* CreateCustomFilter(Component* script) = 0;
    virtual void DestroyCustomFilter(AudioCustomFilter* filter) = 0;
    virtual FMOD::DSP* GetCustomFilterDSP(AudioCustomFilter* filter) = 0;
    virtual int32_t SetDSPBypass(FMOD::DSP* dsp, bool bypass) = 0;
    // Switches a script filter on or off: its DSP's bypass, and the flag its processing reads on the
    // mixer thread (main thread).
    virtual void SetCustomFilterEnabled(AudioCustomFilter* filter, bool enabled) = 0;
    virtual void AwakeAudioManager(int32_t mode) = 0;
    virtual bool SetOutputDevice(const uint8_t* identifier) = 0;
    virtual void SetSecondaryDevice(const uint8_t* identifier) = 0;
    virtual int32_t GetNumOutputDrivers() = 0;
    virtual bool IsAudioDisabled() = 0;
};

// The realtime GI runtime as scene loading and lighting reach it.
class IEnlighten
{
public:
    virtual ~IEnlighten() = default;
    // An animated emission colour of a renderer with a realtime lightmap: its system takes the colour
    // without re-rendering; false when the renderer is in no system.
    virtual bool SetRendererEmission(int32_t rendererInstanceID, const ColorRGBA& colour) = 0;
    // Queues the renderer's system for a material refresh; false when the renderer is in no system.
    virtual bool UpdateSystemMaterials(int32_t rendererInstanceID) = 0;
    // After a scene's lighting settings were merged: loads and registers its systems.
    virtual void SceneLoaded(int32_t sceneHandle, int32_t loadMode) = 0;
    virtual void LoadSystemsForScene(int32_t sceneHandle, bool additive, const CoreString& folder, bool skipProbeSets) = 0;
    // The scene load's integration step: the loaded scene's systems and probe sets read within the budget;
    // false while the budget ran out (the loader calls again with the time it has next).
    virtual bool IntegrateSceneGIData(int32_t budgetMilliseconds, int32_t sceneHandle, Object& loadedLightmapSettings, int32_t loadMode) = 0;
    virtual void UpdateAllMaterials() = 0;
    // The environment is sent again next frame, changed or not.
    virtual void UpdateEnvironment() = 0;
    // On the loading thread, before the scene is read.
    virtual void BeginSceneLoad() = 0;
    // Whether the current lightmap settings have realtime lightmaps on; the two after-load notices below are
    // given only then, on the loading thread once the scene's objects are read, in this order: the systems
    // are rebuilt from the loaded data, then the current selection is reset.
    virtual bool HasRealtimeLightmaps() = 0;
    virtual void RebuildSystemsAfterLoad() = 0;
    virtual void ResetSelectionAfterLoad() = 0;
};

struct ControlIDList;
class JsonTransferReader;
class JsonTransferWriter;
class BinaryStreamReader;
class BinaryStreamReaderSwapped;
class BinaryStreamWriter;
class ConvertingReader;
class TypeTreeBuilder;
class PPtrRemapper;
class StoredSizeCounter;
// A link of the immediate-mode GUI's client list; unlinks itself when it goes.
struct GUIClientLink
{
    GUIClientLink() = default;
    GUIClientLink(const GUIClientLink&) = delete;
    GUIClientLink& operator=(const GUIClientLink&) = delete;
    ~GUIClientLink() { Unlink(); }
    bool IsLinked() const { return next != nullptr; }
    void Unlink()
    {
        if (next == nullptr)
            return;
        prev->next = next;
        next->prev = prev;
        prev = next = nullptr;
    }
    // Links this before the other (at the end of a list whose sentinel the other is).
    void InsertBefore(GUIClientLink& other)
    {
        Unlink();
        prev = other.prev;
        next = &other;
        other.prev->next = this;
        other.prev = this;
    }
    GUIClientLink* prev = nullptr;
    GUIClientLink* next = nullptr;
};

// What the GUI asks of a client (a behaviour with an OnGUI method). Its owner unlinks it.
class IGUIClient : public GUIClientLink
{
public:
    virtual ~IGUIClient() = default;
    // Bit d set: the client gets display d's events.
    virtual uint32_t GetGUIDisplayMask() = 0;
    virtual bool UsesGUILayout() = 0;
    virtual int32_t GetGUIClientInstanceID() = 0;
    // Runs the client's GUI for the display's current event; true when the event was used.
    virtual bool DoGUI(bool useGUILayout, int32_t skinMode, int32_t displayIndex) = 0;
    virtual ControlIDList& GetControlIDList() = 0;
};

// The immediate-mode GUI module's operations, in their table order.
class IIMGUI
{
public:
    virtual ~IIMGUI() = default;
    virtual bool RunOnGUI(int32_t displayIndex, ControlIDList& list, bool useGUILayout, int32_t skinMode, ScriptingMethodPtr onGUI, int32_t instanceID) = 0;
    virtual void RegisterGUIClient(IGUIClient& client) = 0;
    // The module's managed GUIStyle class, whose fields the JSON tables read and write.
    virtual ScriptingClassPtr GetGUIStyleClass() = 0;
    virtual void Unused3() {}
    virtual void Unused4() {}
    virtual bool Unused5() { return false; }
    // The displays a behaviour class draws on (bit d = display d); 1 without the target attribute.
    virtual uint32_t GetGUITargetDisplayMask(ScriptingClassPtr type) = 0;
    // A behaviour's control-id list, made by the module that knows its layout.
    virtual ControlIDList* CreateControlIDList() = 0;
    virtual void DestroyControlIDList(ControlIDList* list) = 0;
    // The GUI style record behind a managed GUIStyle, for the managed field commands: made with its defaults
    // (a temporary, under TempAlloc, living for one command), copied whole, moved through each transfer kind, freed.
    virtual void* NewGUIStyleRecord() = 0;
    virtual void CopyGUIStyleRecord(void* to, const void* from) = 0;
    virtual void DeleteGUIStyleRecord(void* record) = 0;
    virtual void TransferGUIStyleRecord(JsonTransferReader& transfer, void* record) = 0;
    virtual void TransferGUIStyleRecord(JsonTransferWriter& transfer, void* record) = 0;
    virtual void TransferGUIStyleRecord(BinaryStreamReader& transfer, void* record) = 0;
    // Data stored in the other byte order: every leaf of the style turned as it is read.
    virtual void TransferGUIStyleRecord(BinaryStreamReaderSwapped& transfer, void* record) = 0;
    virtual void TransferGUIStyleRecord(BinaryStreamWriter& transfer, void* record) = 0;
    virtual void TransferGUIStyleRecord(ConvertingReader& transfer, void* record) = 0;
    virtual void TransferGUIStyleRecord(TypeTreeBuilder& transfer, void* record) = 0;
    virtual void TransferGUIStyleRecord(PPtrRemapper& transfer, void* record) = 0;
    // The fewest stream bytes a style takes, which bounds stored style counts.
    virtual void TransferGUIStyleRecord(StoredSizeCounter& transfer, void* record) = 0;
};

class IParticleSystem
{
public:
    virtual ~IParticleSystem() = default;
    // Finishes every running particle update job; the render loop calls it before it culls.
    virtual void SyncAll() = 0;
};

class Component;
class GameObject;
namespace System
{
class Object;
}
struct Vector3f;
struct Quaternionf;
struct Matrix4x4f;
class Object;
class PxBase;
class PxHeightField;
struct PxHeightFieldDesc;

// A collider's shape for other subsystems: kind 0 mesh, 1 box, 2 sphere, 3 capsule.
struct PhysicsShapeDescription
{
    Component* collider;
    int32_t kind;
    float position[3];
    float rotation[4];
    float size[3];
    void* mesh;
};

struct RigidbodyState
{
    float position[3];
    float rotation[4];
    float velocity[3];
    float angularVelocity[3];
};

// Receives each collider a box overlap finds, with the kit's overlap hit.
class PhysicsOverlapCollector
{
public:
    virtual ~PhysicsOverlapCollector() = default;
    virtual void Collect(Component* collider, const void* kitOverlapHit) = 0;
};

// Physics as other subsystems reach it, in the order of its table; every operation accepts null objects
// of the wrong kind. The table begins with the first operation: the module that installs the interface
// also frees it, so nobody deletes through it.
class IPhysics
{
protected:
    ~IPhysics() = default;

public:
    // Every collider whose shape meets the box reaches the collector; layers and triggers are not consulted.
    virtual void OverlapBoxWithCollector(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& rotation, int32_t layerMask,
        int32_t triggerRule, PhysicsOverlapCollector& collector) = 0;
    virtual bool GetColliderShapeDescription(Component* collider, PhysicsShapeDescription& out) = 0;
    // Depth-first; disabled colliders are dropped (the last one moved into their place) unless asked for.
    virtual void CollectCollidersInChildren(GameObject& gameObject, bool includeInactive, bool includeDisabled, dynamic_array<Component*>& out) = 0;
    virtual void SetRigidbodyState(Component* rigidbody, const RigidbodyState& state) = 0;
    virtual void GetRigidbodyState(Component* rigidbody, RigidbodyState& out) = 0;
    // Zero without a body or its actor.
    virtual void GetRigidbodyVelocity(Component* rigidbody, Vector3f& out) = 0;
    virtual void GetSceneGravity(Vector3f& out) = 0;
    virtual bool IsRigidbodyKinematic(Component* rigidbody) = 0;
    // A capsule collider's height and its shape's geometry; no collider class of this engine is a capsule,
    // so every collider is left as it was.
    virtual void SetCapsuleHeight(Component* collider, float height) = 0;
    // The managed view of a collision record, for the receiver its flipped byte names; made per message.
    virtual System::Object* CreateManagedCollision(const void* record) = 0;
    virtual int32_t GetColliderMaterialID(Component* collider) = 0;
    virtual int32_t GetMeshColliderMeshID(Component* collider) = 0;
    // Cooking from a mesh's collision data; null or an empty array when the mesh cannot be cooked.
    virtual void* CookToKitMesh(Object* mesh, bool convex, bool inflate, const Matrix4x4f& transform, int32_t transformFlags, float skinWidth) = 0;
    virtual bool CookToBytes(Object* mesh, bool convex, bool inflate, bool platformFlag, dynamic_array<uint8_t>& out) = 0;
    // Any kit object the caller owns; null is ignored.
    virtual void ReleaseKitObject(PxBase* object) = 0;
    // Null when there is no kit or the kit refuses the description.
    virtual PxHeightField* CreateKitHeightField(const PxHeightFieldDesc& desc) = 0;
    virtual void ReleaseKitTriangleMesh(void* mesh) = 0;
    virtual void ReleaseKitConvexMesh(void* mesh) = 0;
    // A kit mesh from cooked bytes (null bytes: a zeroed buffer of that size), or null for bad bytes.
    virtual void* CreateKitMeshFromBytes(bool convex, const void* bytes, uint32_t size) = 0;
    virtual void FreeCookedBytes(void* bytes) = 0;
    virtual void SyncTransformsIfAuto() = 0;
    virtual bool GetAutoSyncTransforms() = 0;
    virtual void SetAutoSyncTransforms(bool value) = 0;
    // The mesh's own collision mesh, built once and kept in its collision record until the mesh goes (the
    // module frees it); null when the mesh cannot be cooked.
    virtual void* GetSharedCollisionMesh(Object* mesh, bool convex) = 0;
};

// The physics scene as the particle systems reach it. The batch queries
// only read the scene and may run on several threads at once, never during a step.
class IRaycast
{
public:
    virtual ~IRaycast() = default;
    virtual void BatchCollide(const ParticleCollisionContext& context, const ParticleCollisionPacket* packets, uint32_t packetCount, uint32_t validCount,
        const ParticleCollideSettings& settings, dynamic_array<ParticleCollisionHit>& hits, dynamic_array<ParticleCollisionForce>& forces) = 0;
    // Main thread only: writes to the bodies.
    virtual void ApplyCollisionForces(const ParticleCollisionForce* forces, uint32_t count) = 0;
    virtual void BatchIntersectColliders(ParticleIntersectPacket* packets, uint32_t packetCount, Component* const* colliders, uint32_t colliderCount) = 0;
    virtual bool ServiceRaycast(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, RaycastHit& out, float maxDistance) = 0;
    virtual void ServiceRaycastAll(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, dynamic_array<RaycastHit>& out, float maxDistance) = 0;
    virtual GameObject* HitGameObject(const RaycastHit& hit) = 0;
};

class Font;
struct TextMeshCacheEntry;
struct ColorRGBA32;
struct Rectf;
struct Vector2f;
// The text module's cached generators, shared by the immediate-mode GUI and the canvas text.
class ITextRendering
{
public:
    virtual ~ITextRendering() = default;
    // A cached generator for these parameters (reused while they match); a null font is the built-in one.
    virtual TextMeshCacheEntry* GetTextMeshGenerator(const char16_t* text, int32_t length, Font* font, int32_t anchor, int32_t alignment,
        bool richText, bool pixelSnap, const ColorRGBA32& color, float wrapWidth, float tabSize, float lineSpacing, float glyphScale,
        int32_t fontSize, int32_t fontStyle) = 0;
    // Where the character lies inside the rectangle; the index is clamped to the text.
    virtual Vector2f GetCursorPosition(TextMeshCacheEntry& entry, const Rectf& rect, int32_t characterIndex) = 0;
    virtual int32_t GetCursorIndexAtPosition(TextMeshCacheEntry& entry, const Rectf& rect, const Vector2f& point) = 0;
    virtual void FlushTextMeshCache() = 0;
    // How many characters fit in the width, or -1 without a font.
    virtual int32_t GetCharacterIndexForWidth(Font* font, const char16_t* text, int32_t count, int32_t fontSize, int32_t fontStyle, float width) = 0;
};

class IVideo
{
public:
    // Once per rendered frame, with a valid device.
    virtual void CompositeRenderTextures() = 0;
    // When the application pauses and resumes.
    virtual void SetPaused(bool paused) = 0;
    // Once per frame.
    virtual void Update() = 0;
    virtual ~IVideo() = default;
};

typedef FixedCallbackList<void(int32_t)> VRDisplayChangedListeners;
typedef FixedCallbackList<void(float)> VRAspectChangedListeners;
typedef FixedCallbackList<void(const std::vector<std::string>&)> VRControllerNamesListeners;

struct RenderSurfaceBase;
class IVRDevice
{
public:
    virtual ~IVRDevice() = default;
    // What the analytics device events and the XR switch read; the answers of a device that reports nothing.
    virtual bool IsActive() const { return false; }
    virtual bool GetStereoEnabled() const { return false; }
    virtual const char* GetDeviceName() const { return ""; }
    virtual const char* GetDeviceModel() const { return ""; }
    virtual float GetRefreshRate() const { return 0.0f; }
    virtual float GetFieldOfView() const { return 0.0f; }
    virtual float GetRenderScale() const { return 0.0f; }
    virtual float GetAspect() const { return 0.0f; }
    // Selector 0 the play area, 1 the tracked area: its dimensions, and its outline as points.
    virtual Vector3f GetDeviceInfoVector(int32_t) { return Vector3f(); }
    virtual void FillDeviceInfoList(int32_t, std::vector<Vector3f>&) {}
    // The display-changed list doubles as the user-presence list. Null where the device keeps no such list;
    // the controller list exists only while the device tracks.
    virtual VRDisplayChangedListeners* GetDisplayChangedListeners() { return nullptr; }
    virtual VRAspectChangedListeners* GetAspectChangedListeners() { return nullptr; }
    virtual VRControllerNamesListeners* GetControllerNamesListeners() { return nullptr; }
    // True when the device submitted and presented the frame itself.
    virtual bool SubmitAndPresent() = 0;
    virtual bool DrivesFrameRate() = 0;
    // False vetoes the pause-state change (states of PlayerPauseState).
    virtual bool AllowPauseChange(int oldState, int newState) = 0;
    // After the player entered the running state (false) or the background one (true).
    virtual void OnPauseChanged(bool background) = 0;
    virtual bool LoadsFirstScene() = 0;
    virtual void LoadFirstScene() = 0;
    // The graphics back ends hand over the surfaces of render textures allocated with the VR device, with
    // their own name for the storage: true when the device made the storage, or takes it back.
    virtual bool CreateDeviceEyeSurface(intptr_t, RenderSurfaceBase&) { return false; }
    virtual bool ReleaseDeviceEyeSurface(RenderSurfaceBase&) { return false; }
    // Events the graphics device passes on (SendVRDeviceEvent), on the thread that drives the device.
    virtual void OnDeviceEvent(int32_t eventType, intptr_t data)
    {
        (void)eventType;
        (void)data;
    }
};

class IPhysics2D;

// The canvas system, published while its canvas manager exists; no operation of it is reached through the
// slot.
class IUISystem
{
public:
    virtual ~IUISystem() = default;
};

// The connect client, published while it exists; no operation of it is reached through the slot.
class IConnect
{
public:
    virtual ~IConnect() = default;
};

// The low-level network transport, published while a transport manager exists; no operation of it is
// reached through the slot.
class INetworkTransport
{
public:
    virtual ~INetworkTransport() = default;
};

IAnimation* GetAnimationInterface();
// Installed by the animation module at engine start-up, before the classes start; null after its shutdown.
void SetAnimationInterface(IAnimation* module);
IAudio* GetAudioInterface();
void SetAudioInterface(IAudio* module);
IEnlighten* GetEnlightenInterface();
void SetEnlightenInterface(IEnlighten* module);
IIMGUI* GetIMGUIInterface();
void SetIMGUIInterface(IIMGUI* module);
IParticleSystem* GetParticleSystemInterface();
void SetParticleSystemInterface(IParticleSystem* module);
IPhysics* GetPhysicsInterface();
void SetPhysicsInterface(IPhysics* module);
IRaycast* GetRaycastInterface();
void SetRaycastInterface(IRaycast* module);
ITextRendering* GetTextRenderingInterface();
void SetTextRenderingInterface(ITextRendering* module);
IVideo* GetVideoInterface();
void SetVideoInterface(IVideo* module);
IVRDevice* GetVRDevice();
INetworkTransport* GetNetworkTransportInterface();
// Module slot: nothing in this engine creates a network transport; one built later publishes itself here.
void SetNetworkTransportInterface(INetworkTransport* transport);
void SetVRDevice(IVRDevice* device);
// Written, never read, in this engine: the canvas manager while it exists.
void SetUISystemInterface(IUISystem* module);
void SetConnectInterface(IConnect* module);
// One state of a legacy animation component, as the networking synchronises it.
struct NetworkSyncAnimationState
{
    bool enabled;
    float weight;
    float time;
};
// The legacy-animation module's operations for the networking, on one of its animation components.
class INetworkSync
{
public:
    virtual ~INetworkSync() = default;
    virtual int32_t GetAnimationStateCount(Object& animation) = 0;
    virtual void GetAnimationStates(Object& animation, NetworkSyncAnimationState* states, int32_t count) = 0;
    virtual void SetAnimationStates(Object& animation, const NetworkSyncAnimationState* states, int32_t count) = 0;
};
// The legacy-animation module's interface, or null.
INetworkSync* GetNetworkSyncOptionalInterface();
// Module slot: no legacy-animation module is part of this engine; one built later publishes itself here.
void SetNetworkSyncOptionalInterface(INetworkSync* module);
// Which legacy network view a component is, or null; the networking gives instantiated views their IDs
// through it. Without a lookup no component is a view.
class Component;
struct NetworkView;
typedef NetworkView* (*NetworkViewOfComponentFunction)(Component& component);
NetworkViewOfComponentFunction GetNetworkViewOfComponentFunction();
// Module slot: network view components are not part of this engine; a module adding them installs its lookup.
void SetNetworkViewOfComponentFunction(NetworkViewOfComponentFunction function);
// An extension of the physics scene that follows the kit objects colliders give up. No module of this
// engine registers one, so the slot stays null unless a later module fills it.
class IPhysicsSceneExtension
{
public:
    virtual ~IPhysicsSceneExtension() = default;
    // Called before the collider's kit shape (and, for a collider of its own static actor, that actor) goes.
    virtual void ColliderShapeReleased(Component& collider) = 0;
};
IPhysicsSceneExtension* GetPhysicsSceneOptionalInterfaceB();
void SetPhysicsSceneOptionalInterfaceB(IPhysicsSceneExtension* extension);
// Slots no module of this engine fills: always null.
IPhysics2D* GetPhysics2DInterface();
void* GetGraphicsOptionalInterface();
void* GetPresentOptionalInterface();
void* GetPhysicsSceneOptionalInterfaceA();
void* GetPlayerLoopOptionalInterface();
void* GetCullingOptionalInterface();
void* GetLightingOptionalInterface();

// The raycast service's box test: four boxes as centres (x, y, z of four lanes each) and half-extents
// (likewise), against a list of count boxes of six floats each (centre x, y, z, half-extents x, y, z).
// True when any listed box overlaps any of the four: on all three axes |centre difference| <= sum of
// half-extents (touching counts). False for an empty list.
bool AnyBoxOverlapsQuad(const float centreX[4], const float centreY[4], const float centreZ[4], const float extentX[4],
    const float extentY[4], const float extentZ[4], const float* boxes, int count);
