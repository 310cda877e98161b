#pragma once
// The component that animates a game object from an avatar and a controller: it owns one playable graph
// whose "AnimatorOuput" output has the controller playable as its source, takes every animation output
// that targets it, forwards parameters and state requests to the controller playables it reaches, and
// drops what it derived when its controller, avatar or clips change.
#include <cstdint>

#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationPlayable.h"
#include "Modules/Animation/AnimationPlayableOutput.h"
#include "Modules/Animation/AnimatorHumanoid.h"
#include "Modules/Animation/ChainedAllocator.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Modules/Animation/ObjectUserList.h"
#include "Runtime/Meshes/Playable.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"

class Avatar;
class AnimatorControllerPlayable;
class RuntimeAnimatorController;
class Transform;
struct ClipSetBindings;
struct AnimatorHumanBindings;
struct AnimatorSkeletonPose;
struct PlayableBlock;

// One transform channel the Animator writes: kind 1 position, 2 rotation, 3 scale, 4 Euler rotation, and
// the value's index in its kind's space (rotations and Euler rotations share one).
struct AnimatorTransformBinding
{
    Transform* transform = nullptr;
    int32_t kind = 0;
    int32_t valueIndex = -1;
};

// What the clip-set bindings resolved to in the Animator's hierarchy.
struct AnimatorGenericBindings
{
    dynamic_array<AnimatorTransformBinding> transforms{kMemAnimation};
    dynamic_array<BoundProperty> floats{kMemAnimation};
    dynamic_array<BoundProperty> objectReferences{kMemAnimation};
    kinetra::ValueArray* defaults = nullptr;
    // The transform the avatar's skeleton was found under: the paths start below it and its bindings are
    // the root values. Null once destroyed.
    Transform* avatarRoot = nullptr;
    // 3 when positions or rotations are bound, 11 with scales.
    uint32_t changeMask = 0;
    int32_t rootPosition = -1;
    int32_t rootRotation = -1;
    int32_t rootScale = -1;
    // The transform bindings evaluated: the evaluation constant's layout is the clip set's less those after
    // them, which are constant in every clip and already what the scene holds.
    uint32_t evaluatedTransforms = 0;
    // The clips sample only the values their bindings need (every value of the layout lies inside them).
    bool constantSampling = false;
    // Per node of the avatar's skeleton its position, rotation and scale value indices (-1 not animated);
    // empty without an avatar skeleton. Held in the binding allocator.
    dynamic_array<int32_t> nodeValueIndices{kMemAnimation};
};

// One animation output of any graph whose target is this Animator.
struct AnimatorOutputBinding
{
    PlayableOutputHandle output;
    PlayableHandle source;
    int32_t sourcePort = 0;
};

enum AnimatorStateFlags : uint32_t
{
    kAnimatorRootMotionStep = 0x02,
    kAnimatorIKCallback = 0x04,
    kAnimatorFiringEvents = 0x08,
    kAnimatorWritingProperties = 0x10,
    kAnimatorGlobalRebind = 0x40,
    // Deactivated on its way to destruction: the graph it is about to destroy is not stopped first.
    kAnimatorBeingDestroyed = 0x80,
};

// The status of the trigger operations when no controller playable answers.
constexpr int32_t kAnimatorNoOutputBindings = 64;
constexpr int32_t kAnimatorNoControllerPlayables = 0;

void AnimatorRebindAll();

class Animator : public Behaviour, public AnimationOutputTarget
{
    ORVIX_DECLARE_OBJECT(Animator, Behaviour)
    ~Animator() override;

    static constexpr int16_t kVersion = 3;
    // The name of the Animator's own output.
    static constexpr const char* kOutputName = "AnimatorOuput";

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void ReleaseBeforeDestroy() override;
    void Deactivate(int32_t mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // AnimationOutputTarget.
    void AddOutputBinding(AnimationPlayableOutput& output) override;
    void RemoveOutputBinding(AnimationPlayableOutput& output) override;
    void OnOutputSourceChanged(Playable* source, int32_t sourcePort) override;
    int32_t GetUpdateMode() const override { return m_UpdateMode; }
    Animator* AsAnimator() override { return this; }

    // CRC-32 of the UTF-8 text up to its first zero byte; 0 for null.
    static int32_t StringToHash(const char* utf8);
    // Status bits ORed over the controller playables; 64 without output bindings, 0 without controller playables.
    int32_t SetTrigger(uint32_t id);
    int32_t ResetTrigger(uint32_t id);
    // A state request on every controller playable; nothing without a controller or controller playables.
    void Play(int32_t layer, uint32_t stateID, float normalizedTime, float transitionDuration = 0.0f, float transitionTime = 0.0f);
    bool HasBoundPlayables() const { return !m_OutputBindings.empty(); }
    // The behaviour instances of the own controller playable; null without a controller or that playable.
    const dynamic_array<int32_t>* GetStateMachineBehaviours() const;
    // Whether a controller playable carried behaviours when the playables were last bound; the behaviours'
    // message pass starts only then.
    bool HasStateMachineBehaviours() const { return m_HasStateMachineBehaviours; }
    // Whether a human avatar's pose stands on the full evaluated pose: when the avatar input keeps no second
    // pose, or when every bound output plays a controller of one layer, whose base is all there is. Otherwise
    // the body stands on the base layers' pose and the upper layers bring their muscles and goals.
    bool HumanPoseIsBase() const;

    // Builds the bindings again (nothing while properties are written), then the visibility watch.
    void Rebind();
    void ClearBindings();
    void DestroyControllerPlayable();

    void SetController(RuntimeAnimatorController* controller);
    RuntimeAnimatorController* GetController() const;
    void SetAvatar(Avatar* avatar);
    Avatar* GetAvatar() const;
    AnimatorControllerPlayable* GetControllerPlayable() const { return m_ControllerPlayable; }
    const dynamic_array<AnimatorControllerPlayable*>& GetControllerPlayables() const { return m_ControllerPlayables; }
    const dynamic_array<AnimatorOutputBinding>& GetOutputBindings() const { return m_OutputBindings; }
    PlayableGraph* GetGraph() const { return m_Graph.Get(); }
    AnimationPlayableOutput* GetOutput() const { return static_cast<AnimationPlayableOutput*>(m_Output.Get()); }
    ObjectUserList& GetUsers() { return m_Users; }
    const ObjectUserList& GetClipLinks() const { return m_ClipLinks; }
    // The clips of every bound playable, gathered when the bindings were last made; emptied with them.
    const dynamic_array<AnimationClip*>& GetClips() const { return m_Clips; }

    int32_t GetCullingMode() const { return m_CullingMode; }
    void SetCullingMode(int32_t mode) { m_CullingMode = mode; }
    void SetUpdateMode(int32_t mode);
    bool GetApplyRootMotion() const { return m_ApplyRootMotion; }
    void SetApplyRootMotion(bool value) { m_ApplyRootMotion = value; }
    bool GetHasTransformHierarchy() const { return m_HasTransformHierarchy; }
    bool GetLinearVelocityBlending() const { return m_LinearVelocityBlending; }
    bool GetAllowConstantClipSamplingOptimization() const { return m_AllowConstantClipSamplingOptimization; }
    // The bindings follow at the next frame.
    void SetAllowConstantClipSamplingOptimization(bool value)
    {
        if (value != m_AllowConstantClipSamplingOptimization)
            ClearBindings();
        m_AllowConstantClipSamplingOptimization = value;
    }
    float GetSpeed() const { return m_Speed; }
    void SetSpeed(float speed) { m_Speed = speed; }
    uint32_t GetStateFlags() const { return m_StateFlags; }

    // Bound: the hierarchy's bindings and the pose they are evaluated into exist. Built lazily at the
    // next frame after a clear; false (nothing reported) without an active game object or clips.
    bool IsBound() const { return m_Pose != nullptr; }
    bool EnsureBound();
    // Clears, then builds the graph, the controller playable, the bindings to the hierarchy and the bound
    // playables' bindings to them (nothing while properties are written or the game object is inactive).
    void CreateBindings();
    // The controller's clips were overridden: the controller playables take their current clips and the
    // bindings are built again at once over them, keeping the states.
    void RebindOverriddenClips();
    const PlayableEvalConstant& GetEvalConstant() const { return m_EvalConstant; }
    const AnimatorGenericBindings* GetGenericBindings() const { return m_Generic; }
    // Where the bindings' records live, under the Animator's own label; released with them.
    const kinetra::memory::ChainedAllocator& GetBindingAllocator() const { return m_BindingAllocator; }
    static constexpr size_t kBindingRoomSize = 768;
    // Where the avatar's records and the evaluated pose live (label Animation); released with the bindings.
    const kinetra::memory::ChainedAllocator& GetAvatarAllocator() const { return m_AvatarAllocator; }
    // The avatar's records while bound (all null otherwise).
    const AnimatorAvatarRecords& GetAvatarRecords() const { return m_AvatarRecords; }
    // The avatar records and skeleton transforms of a human avatar; null otherwise.
    const AnimatorHumanBindings* GetHumanBindings() const { return m_Human; }
    // The avatar skeleton's pose and exposed transforms without the transform hierarchy; null with it.
    const AnimatorSkeletonPose* GetSkeletonPose() const { return m_SkeletonPose; }
    // The bindings follow at the next frame.
    void SetHasTransformHierarchy(bool value)
    {
        if (value != m_HasTransformHierarchy)
            ClearBindings();
        m_HasTransformHierarchy = value;
    }
    // The pose of the last evaluation (values and mask in the evaluation constant's layout).
    const AnimationWorkspace* GetPose() const { return m_Pose; }
    // The last binding copied the records its controller's template held instead of making them.
    bool WasBoundFromTemplate() const { return m_BoundFromTemplate; }
    bool GetFireEvents() const { return m_FireEvents; }
    void SetFireEvents(bool value) { m_FireEvents = value; }
    // Visibility drives culling modes 1 and 2; mode 0 counts as visible.
    bool IsVisible() const { return m_CullingMode == 0 || m_Visible; }
    void SetVisible(bool visible);
    void InitializeVisibility();
    const dynamic_array<int32_t>& GetWatchedRenderers() const { return m_WatchedRenderers; }
    // Renderers whose material properties the bindings write, by instance identifier.
    const dynamic_array<int32_t>& GetAnimatedRenderers() const { return m_AnimatedRenderers; }
    // Root motion of the last prepare pass, in world space.
    const Vector3f& GetDeltaPosition() const { return m_DeltaPosition; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    const Vector3f& GetAngularVelocity() const { return m_AngularVelocity; }

    static void InitializeClass();
    static void CleanupClass();

private:
    friend struct AnimatorFramePass;
    friend void ::AnimatorRebindAll();
    // A playable given here keeps its tree's bindings: it is about to be destroyed with them.
    void ReleaseGenericBindings(const AnimationPlayable* going = nullptr);
    // The generic bindings alone are made again while the Animator stays bound (its clips or its graph
    // changed): the avatar's records are remade with them but go on with what the avatar part holds.
    void RebuildGenericBindings();
    // Before the bindings are rebuilt for a changed graph: what the new graph may leave unanimated returns
    // to the values it had when it was bound.
    void WriteDefaultValues();
    // Every bound tree binds to the current bindings, each of its playables again, and its topology counts
    // as seen. It follows every making of the generic bindings but the one before BindControllerPlayables.
    void BindPlayables();
    // The bound trees give up their bindings, to bind to the current ones before their next evaluation.
    void UnbindPlayables();
    // The controller playables' trees bind to the current bindings and capture their poses.
    void BindControllerPlayables();
    void RefreshAllInputsFlag();
    // The answer of a weighted input's tree to the clips' cycle flag (`AnyInputAnswers`), for each evaluation.
    bool WeightedInputAnswers(AnimationPlayable& playable);
    void UpdatePlayablesCulling();
    void ClearWatchedRenderers();
    void CollectAnimatedRenderers();
    void ReleaseAnimatedRenderers();
    static void OnRendererEvent(void* userData, Object* sender, int32_t eventCode);
    static void OnBoundObjectEvent(void* userData, Object* sender, int32_t eventCode);

    // The bindings to the hierarchy from the clips of every bound playable.
    void CreateGenericBindings();
    void CreateGraph();
    void SetGraphUpdatePhase();
    void CreateControllerPlayable();
    void CollectControllerPlayables();

    dynamic_array<AnimatorOutputBinding> m_OutputBindings{kMemDynamicArray};
    // The first output binding and the first controller playable (an Animator mostly has one of each: its own
    // output playing its own controller) stay in the Animator; the arrays refer to these slots until a second
    // one comes.
    AnimatorOutputBinding m_FirstOutputBinding;
    AnimatorControllerPlayable* m_FirstControllerPlayable = nullptr;
    int32_t m_CullingMode = 0;
    int32_t m_UpdateMode = 0;
    uint32_t m_StateFlags = 0;
    PPtr<Avatar> m_Avatar;
    PPtr<RuntimeAnimatorController> m_Controller;
    bool m_ApplyRootMotion = false;
    bool m_LinearVelocityBlending = false;
    float m_Speed = 1.0f;
    bool m_FireEvents = true;
    bool m_HasStateMachineBehaviours = false;
    dynamic_array<AnimatorControllerPlayable*> m_ControllerPlayables{kMemAnimation};
    int32_t m_MaxLayerCount = 0;
    ObjectUserList m_AvatarLink;
    ObjectUserList m_ControllerLinks;
    // Links to every clip (and bound playable's asset) an own clip set was built from: their change or
    // destruction drops the bindings that point into them.
    ObjectUserList m_ClipLinks;
    ObjectUserList m_Users;
    bool m_AllowConstantClipSamplingOptimization = true;
    bool m_HasTransformHierarchy = true;
    dynamic_array<AnimationClip*> m_Clips{kMemDynamicArray};
    // The clip of a one-clip controller played alone, which m_Clips then refers to.
    AnimationClip* m_FirstClip = nullptr;
    AnimatorControllerPlayable* m_ControllerPlayable = nullptr;
    PlayableGraphHandle m_Graph;
    PlayableOutputHandle m_Output;

    bool m_Visible = true;
    // Set when bindings are made and when the Animator becomes visible; cleared after a frame whose delta
    // is not 0. It keeps a culled Animator (mode 2) prepared until its time has moved once, and it is the
    // avatar memory's flag that a human avatar's feet pivot and foot goals read: set it through this.
    bool m_FirstFrame = true;
    void SetFirstFrame(bool value);
    // After a frame: the flag stays only while the frame's delta is 0.
    void KeepFirstFrameWhileDeltaZero(float delta);
    // Set by the frame's prepare pass: the clip samples are taken in the value pass instead of the root pass.
    bool m_SampleInValuePass = false;
    // The last weighted tree found to hold only the system's playable kinds, and its graph's shape then.
    const AnimationPlayable* m_SilentTree = nullptr;
    const PlayableGraph* m_SilentTreeGraph = nullptr;
    uint32_t m_SilentTreeShape = 0;
    // The last weighted tree the cycle flag's refresh found silent: its graph's shape then and the source it
    // was bound through (a source made again at a freed one's address has another handle).
    const AnimationPlayable* m_RefreshedSilentTree = nullptr;
    const PlayableGraph* m_RefreshedSilentGraph = nullptr;
    uint32_t m_RefreshedSilentShape = 0;
    PlayableHandle m_RefreshedSilentSource;
    int32_t m_RefreshedSilentPort = 0;
    bool m_BoundFromTemplate = false;
    // Everything the bindings hold is made together and released together, so it shares a chain of blocks:
    // the generic records under the Animator's label, the avatar's records and the pose under Animation.
    kinetra::memory::ChainedAllocator m_BindingAllocator;
    kinetra::memory::ChainedAllocator m_AvatarAllocator{256, kMemAnimation};
    // Room of the Animator's own (its label) that lends the binding allocator its first block when the
    // controller's records are known to fit (kBindingRoomSize): a small controller's generic records then
    // take no block.
    alignas(16) uint8_t m_BindingRoom[kBindingRoomSize];
    // The controller playable's block that lent the avatar allocator its first memory, held until the
    // bindings go.
    PlayableBlock* m_BindingBlock = nullptr;
    void ReleaseBindingBlock();
    AnimatorGenericBindings* m_Generic = nullptr;
    AnimatorHumanBindings* m_Human = nullptr;
    // The avatar constant an Animator without an avatar asset makes for itself (no skeleton, no human, no
    // root-motion node), in the avatar allocator; null while an asset's constant serves.
    kinetra::AvatarConstant* m_OwnedAvatar = nullptr;
    AnimatorSkeletonPose* m_SkeletonPose = nullptr;
    ClipSetBindings* m_ClipSetBindings = nullptr;
    bool m_OwnsClipSetBindings = false;
    // Set once a binding pass may have taken records, links or clips; a release with it clear has nothing
    // to give back (an Animator is released several times on its way in and out while unbound).
    bool m_BindingsHeld = false;
    dynamic_array<PlayableEvalClipBinding> m_EvalClips{kMemDynamicArray};
    PlayableEvalConstant m_EvalConstant;
    // The counts of the value layout by kind, taken with it: each pass lays its mask out from them.
    kinetra::ValueArrayCounts m_ValueCounts;
    // The avatar's input, memory, workspace and output, made with the bindings; a human avatar's bindings
    // work on the same records.
    AnimatorAvatarRecords m_AvatarRecords;
    AnimationWorkspace* m_Pose = nullptr;
    dynamic_array<int32_t> m_AnimatedRenderers{kMemDynamicArray};
    dynamic_array<int32_t> m_WatchedRenderers{kMemDynamicArray};
    Vector3f m_DeltaPosition = Vector3f(0, 0, 0);
    Vector3f m_Velocity = Vector3f(0, 0, 0);
    Vector3f m_AngularVelocity = Vector3f(0, 0, 0);
};

template<class TransferFunction>
void Animator::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kVersion);
    Super::Transfer(transfer);
    transfer.Transfer(m_Avatar, "m_Avatar");
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_CullingMode, "m_CullingMode");
    transfer.Transfer(m_UpdateMode, "m_UpdateMode");
    transfer.Transfer(m_ApplyRootMotion, "m_ApplyRootMotion", 0x800000);
    transfer.Transfer(m_LinearVelocityBlending, "m_LinearVelocityBlending", 0x800000);
    transfer.Align();
    // Records before version 3 said "animate physics" where the update mode now is.
    if constexpr (TransferFunction::IsConvertingRead())
        if (transfer.IsVersionSmallerOrEqual(2))
        {
            bool animatePhysics = false;
            transfer.Transfer(animatePhysics, "m_AnimatePhysics");
            m_UpdateMode = animatePhysics ? 1 : 0;
        }
    transfer.Transfer(m_HasTransformHierarchy, "m_HasTransformHierarchy", 0x800000);
    transfer.Transfer(m_AllowConstantClipSamplingOptimization, "m_AllowConstantClipSamplingOptimization", 0x800000);
    transfer.Align();
}
