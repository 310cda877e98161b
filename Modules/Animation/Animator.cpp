#include "Modules/Animation/Animator.h"
#include "Modules/Animation/StateMachineBehaviours.h"

#include <cstring>
#include <new>

#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/Controller.h"
#include "Modules/Animation/Kinetra/StateMachine.h"
#include "Modules/Animation/Motion.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

namespace
{
// The Animator as its own users' and links' owner hears the asset messages through the message handler.
// The controller playable goes with the bindings; the next frame's bind makes both again from the changed
// controller.
void OnControllerModified(Component* receiver, int32_t, MessageData&)
{
    Animator& animator = static_cast<Animator&>(*receiver);
    animator.ClearBindings();
    animator.DestroyControllerPlayable();
}

void OnAvatarModified(Component* receiver, int32_t, MessageData&) { static_cast<Animator&>(*receiver).ClearBindings(); }

void OnMotionModified(Component* receiver, int32_t, MessageData&)
{
    Animator& animator = static_cast<Animator&>(*receiver);
    animator.ClearBindings();
    animator.GetUsers().SendMessage(kDidDeleteMotion);
}

void OnOverrideClipModified(Component* receiver, int32_t, MessageData&) { static_cast<Animator&>(*receiver).RebindOverriddenClips(); }

// A renderer added beside the Animator is watched as well.
void OnComponentAdded(Component* receiver, int32_t, MessageData& data)
{
    if (dynamic_cast<Renderer*>(reinterpret_cast<Component*>(data.payload)) != nullptr)
        static_cast<Animator&>(*receiver).InitializeVisibility();
}

bool IsGameObjectActive(const Animator& animator)
{
    GameObject* go = animator.GetGameObjectPtr();
    return go != nullptr && go->IsActive();
}
} // namespace

Animator::Animator(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_AvatarLink(this), m_ControllerLinks(this), m_ClipLinks(this), m_Users(this),
      m_BindingAllocator(256, label)
{
}

Animator::~Animator()
{
    m_BindingAllocator.Release();
    m_AvatarAllocator.Release();
    ReleaseBindingBlock();
}

void Animator::InitializeClass()
{
    MessageHandler& handler = GetMessageHandler();
    handler.RegisterCallback(TypeOf(Animator), kDidModifyAnimatorController, &OnControllerModified, nullptr);
    handler.RegisterCallback(TypeOf(Animator), kDidModifyOverrideClip, &OnOverrideClipModified, nullptr);
    handler.RegisterCallback(TypeOf(Animator), kDidModifyAvatar, &OnAvatarModified, nullptr);
    handler.RegisterCallback(TypeOf(Animator), kDidModifyMotion, &OnMotionModified, nullptr);
    handler.RegisterCallback(TypeOf(Animator), kDidDeleteMotion, &OnMotionModified, nullptr);
    handler.RegisterCallback(TypeOf(Animator), kDidAddComponent, &OnComponentAdded, nullptr);
    kinetra::RegisterAvatarConstantRenames();
    kinetra::RegisterControllerConstantRenames();
    kinetra::RegisterStateConstantRenames();
    RegisterStateMachineBehaviourMessages();
}

void Animator::CleanupClass() {}

void Animator::Reset()
{
    Super::Reset();
    m_CullingMode = 0;
    m_UpdateMode = 0;
    m_ApplyRootMotion = false;
    m_HasTransformHierarchy = true;
}

int32_t Animator::StringToHash(const char* utf8)
{
    if (utf8 == nullptr)
        return 0;
    return static_cast<int32_t>(CRC32Compute(utf8, std::strlen(utf8)));
}

RuntimeAnimatorController* Animator::GetController() const { return m_Controller.Get(); }
Avatar* Animator::GetAvatar() const { return m_Avatar.Get(); }

void Animator::SetController(RuntimeAnimatorController* controller)
{
    m_Controller = controller;
    ClearBindings();
    DestroyControllerPlayable();
    Rebind();
}

void Animator::SetAvatar(Avatar* avatar)
{
    m_Avatar = avatar;
    ClearBindings();
    Rebind();
}

void Animator::SetUpdateMode(int32_t mode)
{
    m_UpdateMode = mode;
    if (PlayableGraph* graph = m_Graph.Get())
        graph->SetTimeUpdateMode(mode == 2 ? 2 : 1);
    SetGraphUpdatePhase();
}

void Animator::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Rebind();
}

void Animator::Rebind()
{
    if ((m_StateFlags & kAnimatorWritingProperties) != 0)
        return;
    CreateBindings();
    InitializeVisibility();
}

void Animator::CreateBindings()
{
    if ((m_StateFlags & kAnimatorWritingProperties) != 0 || !IsGameObjectActive(*this))
        return;
    ClearBindings();
    // Every clear unlinks the avatar: linked again, its change or destruction (which takes the constant the
    // bindings point into) still reaches this Animator.
    Avatar* avatar = m_Avatar.Get();
    if (avatar != nullptr && !m_AvatarLink.IsLinkedTo(avatar->GetUsers()))
        avatar->GetUsers().AddUser(m_AvatarLink);
    // Without its transform hierarchy the Animator poses the avatar's skeleton: without one there is nothing
    // to bind, and the graph waits for the Animator to join its managers.
    const kinetra::AvatarConstant* constant = avatar != nullptr ? avatar->GetConstant() : nullptr;
    const kinetra::Skeleton* skeleton = constant != nullptr ? constant->m_AvatarSkeleton.Get() : nullptr;
    if (!m_HasTransformHierarchy && (skeleton == nullptr || skeleton->m_NodeCount == 0))
        return;
    CreateGraph();
    CreateControllerPlayable();
    CollectControllerPlayables();
    CreateGenericBindings();
    BindPlayables();
}

void AnimatorRebindAll()
{
    dynamic_array<Object*> animators(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Animator), animators, false);
    for (Object* object : animators)
    {
        Animator& animator = *static_cast<Animator*>(object);
        animator.m_StateFlags |= kAnimatorGlobalRebind;
        animator.Rebind();
        animator.m_StateFlags &= ~static_cast<uint32_t>(kAnimatorGlobalRebind);
    }
}

void Animator::RebindOverriddenClips()
{
    for (AnimatorControllerPlayable* playable : m_ControllerPlayables)
        if (playable != nullptr)
            playable->AssignClips();
    RebuildGenericBindings();
    // Only the controller playables bind here: the other bound trees bind again at their next evaluation.
    if (IsBound())
        UnbindPlayables();
    BindControllerPlayables();
}

void Animator::ClearBindings()
{
    if ((m_StateFlags & kAnimatorWritingProperties) != 0)
        return;
    // Listeners holding on to the skeleton (skinned renderers' bone mappings) let go of it.
    ObjectInvokeEvent(this, kAnimatorEvent);
    PlayableGraph* graph = !IsAddedToManager() ? m_Graph.Get() : nullptr;
    // The controller's sub-graph is destroyed next: its nodes unbind as they are cleaned up.
    ReleaseGenericBindings(graph != nullptr ? m_ControllerPlayable : nullptr);
    if (graph != nullptr)
    {
        if ((m_StateFlags & kAnimatorBeingDestroyed) == 0)
            graph->Stop();
        DestroyControllerPlayable();
    }
    m_AvatarLink.Clear();
}

void Animator::CreateGraph()
{
    if (m_Graph.IsValid())
        return;
    PlayableGraph* graph = PlayableGraph::Create();
    if (graph == nullptr)
        return;
    m_Graph = graph->GetHandle();
    AnimationPlayableOutput* output = CreateAnimationPlayableOutput(*graph, kOutputName);
    if (output == nullptr)
        return;
    m_Output = output->GetHandle();
    output->SetTarget(this);
    if (m_ControllerPlayable != nullptr)
        output->SetSourcePlayable(m_ControllerPlayable);
    graph->SetTimeUpdateMode(m_UpdateMode == 2 ? 2 : 1);
    SetGraphUpdatePhase();
}

void Animator::SetGraphUpdatePhase()
{
    if (PlayableGraph* graph = m_Graph.Get())
        graph->SetUpdateStage(m_UpdateMode == 1 ? 0 : 3);
}

void Animator::CreateControllerPlayable()
{
    RuntimeAnimatorController* controller = m_Controller.Get();
    PlayableGraph* graph = m_Graph.Get();
    if (controller == nullptr || graph == nullptr)
        return;
    if (m_ControllerPlayable == nullptr)
    {
        // Graph nodes are 16-aligned, as the other animation nodes are.
        static_assert(alignof(AnimatorControllerPlayable) <= 16, "nodes are 16-aligned");
        void* memory = AllocateWithLabel(sizeof(AnimatorControllerPlayable), 16, kMemDirector, kAllocateOptionNone, __FILE__, __LINE__);
        if (memory == nullptr)
            return;
        AnimatorControllerPlayable* playable = new (memory) AnimatorControllerPlayable();
        graph->AddPlayable(playable);
        playable->SetController(controller);
        if (!playable->CanRunOnWorker())
            graph->RequireMainThread();
        m_ControllerPlayable = playable;
        if (AnimationPlayableOutput* output = GetOutput())
            output->SetSourcePlayable(playable);
        controller->GetUsers().AddUser(m_ControllerLinks);
    }
    if (IsAddedToManager())
        graph->Play();
}

void Animator::DestroyControllerPlayable()
{
    if (m_ControllerPlayable != nullptr)
        if (PlayableGraph* graph = m_Graph.Get())
        {
            graph->DestroySubgraph(m_ControllerPlayable->GetHandle());
            if (AnimationPlayableOutput* output = GetOutput())
                output->SetSourcePlayable(nullptr);
        }
    m_ControllerPlayable = nullptr;
    m_ControllerLinks.Clear();
}

void Animator::AddToManager()
{
    // Still here after all: its graph stops with it again.
    m_StateFlags &= ~static_cast<uint32_t>(kAnimatorBeingDestroyed);
    CreateGraph();
    CreateControllerPlayable();
    if (PlayableGraph* graph = m_Graph.Get())
        graph->Play();
}

void Animator::RemoveFromManager()
{
    if (!IsAddedToManager() && (m_StateFlags & kAnimatorBeingDestroyed) == 0)
        if (PlayableGraph* graph = m_Graph.Get())
            graph->Stop();
}

void Animator::Deactivate(int32_t mode)
{
    // Modes other than 0 come before the component's destruction, which destroys the graph.
    if (mode != 0)
        m_StateFlags |= kAnimatorBeingDestroyed;
    Super::Deactivate(mode);
    ReleaseAnimatedRenderers();
    ClearBindings();
    ClearWatchedRenderers();
}

void Animator::ReleaseBeforeDestroy()
{
    ClearBindings();
    ClearWatchedRenderers();
    if (PlayableGraph* graph = m_Graph.Get())
    {
        DestroyControllerPlayable();
        graph->Destroy();
    }
    m_Graph = PlayableGraphHandle();
    m_Output = PlayableOutputHandle();
    m_Users.Clear();
    // Taken out first: an output's detach removes its entry from the list. An entry in the Animator's own
    // slot is copied out of it, so nothing the outputs do to the Animator meanwhile reaches the list walked.
    dynamic_array<AnimatorOutputBinding> bindings(kMemDynamicArray);
    bindings.swap(m_OutputBindings);
    AnimatorOutputBinding first;
    if (!bindings.owns_data() && !bindings.empty())
    {
        first = bindings[0];
        bindings.assign_external(&first, &first + 1);
    }
    for (const AnimatorOutputBinding& binding : bindings)
        if (AnimationPlayableOutput* output = static_cast<AnimationPlayableOutput*>(binding.output.Get()))
            output->TargetDestroyed(this);
    if (!bindings.empty())
        ReleaseGenericBindings();
    m_ControllerPlayables.clear();
    Super::ReleaseBeforeDestroy();
}

void Animator::AddOutputBinding(AnimationPlayableOutput& output)
{
    const PlayableOutputHandle handle = output.GetHandle();
    // A source destroyed with its sub-graph never detached: the entry takes the output's new source.
    for (AnimatorOutputBinding& binding : m_OutputBindings)
        if (binding.output == handle)
        {
            Playable* source = output.GetSourcePlayable();
            const PlayableHandle sourceHandle = source != nullptr ? source->GetHandle() : PlayableHandle();
            if (!(binding.source == sourceHandle) || binding.sourcePort != output.GetSourcePort())
            {
                ReleaseGenericBindings();
                binding.source = sourceHandle;
                binding.sourcePort = output.GetSourcePort();
                UpdatePlayablesCulling();
                CollectControllerPlayables();
            }
            return;
        }
    AnimatorOutputBinding binding;
    binding.output = handle;
    if (Playable* source = output.GetSourcePlayable())
        binding.source = source->GetHandle();
    binding.sourcePort = output.GetSourcePort();
    // The clip-set bindings cover the clips of every bound playable.
    ReleaseGenericBindings();
    if (m_OutputBindings.empty() && (m_OutputBindings.data() == nullptr || m_OutputBindings.data() == &m_FirstOutputBinding))
    {
        m_FirstOutputBinding = binding;
        m_OutputBindings.assign_external(&m_FirstOutputBinding, &m_FirstOutputBinding + 1);
    }
    else
        m_OutputBindings.push_back(binding);
    UpdatePlayablesCulling();
    CollectControllerPlayables();
}

void Animator::RemoveOutputBinding(AnimationPlayableOutput& output)
{
    const PlayableOutputHandle handle = output.GetHandle();
    for (size_t i = 0; i < m_OutputBindings.size(); ++i)
    {
        if (!(m_OutputBindings[i].output == handle))
            continue;
        if (m_ControllerPlayable != nullptr && output.GetSourcePlayable() == m_ControllerPlayable)
        {
            m_ControllerPlayable = nullptr;
            m_ControllerLinks.Clear();
        }
        // The bindings stay for the outputs that remain; the leaving playables bind afresh wherever they go next.
        // Moved down in place, which also keeps an entry in the Animator's own slot there.
        for (size_t j = i; j + 1 < m_OutputBindings.size(); ++j)
            m_OutputBindings[j] = m_OutputBindings[j + 1];
        m_OutputBindings.pop_back();
        break;
    }
    CollectControllerPlayables();
}

void Animator::OnOutputSourceChanged(Playable* source, int32_t sourcePort)
{
    if (!IsGameObjectActive(*this))
        return;
    AnimationPlayable* root = AsAnimationPlayable(source);
    if (root == nullptr && source != nullptr)
        root = GetAnimationInput(source, sourcePort);
    // Playables connected below a bound output bring values the bindings do not cover yet. The own
    // controller's tree as its build made it has no connection to report: the build's connections leave no
    // mark, and any later one moves the graph's shape.
    const bool asBuilt = root != nullptr && root == m_ControllerPlayable && m_ControllerPlayable->HoldsBuiltTree();
    if (root != nullptr && !asBuilt && root->HasTopologyChanged() && IsBound())
    {
        WriteDefaultValues();
        RebuildGenericBindings();
        BindPlayables();
    }
    // The new source may leave the outputs' playables answering otherwise.
    if (IsBound())
        RefreshAllInputsFlag();
    CollectControllerPlayables();
}

void Animator::CollectControllerPlayables()
{
    auto boundRoot = [](const AnimatorOutputBinding& binding) {
        Playable* source = binding.source.Get();
        AnimationPlayable* root = AsAnimationPlayable(source);
        if (root == nullptr && source != nullptr)
            root = GetAnimationInput(source, binding.sourcePort);
        return root;
    };
    m_ControllerPlayables.clear();
    const bool ownSlot = m_ControllerPlayables.data() == nullptr || m_ControllerPlayables.data() == &m_FirstControllerPlayable;
    if (ownSlot && m_OutputBindings.size() == 1 && m_ControllerPlayable != nullptr && boundRoot(m_OutputBindings[0]) == m_ControllerPlayable)
    {
        // The own controller playable alone, which is what its tree collects.
        m_FirstControllerPlayable = m_ControllerPlayable;
        m_ControllerPlayables.assign_external(&m_FirstControllerPlayable, &m_FirstControllerPlayable + 1);
    }
    else
    {
        for (const AnimatorOutputBinding& binding : m_OutputBindings)
            if (AnimationPlayable* root = boundRoot(binding))
                root->CollectControllerPlayables(m_ControllerPlayables);
    }
    for (AnimatorControllerPlayable* playable : m_ControllerPlayables)
        if (playable->GetLayerCount() > m_MaxLayerCount)
            m_MaxLayerCount = playable->GetLayerCount();
}

int32_t Animator::SetTrigger(uint32_t id)
{
    if (m_OutputBindings.empty())
        return kAnimatorNoOutputBindings;
    int32_t status = kAnimatorNoControllerPlayables;
    for (AnimatorControllerPlayable* playable : m_ControllerPlayables)
        status |= playable->SetTrigger(id);
    return status;
}

int32_t Animator::ResetTrigger(uint32_t id)
{
    if (m_OutputBindings.empty())
        return kAnimatorNoOutputBindings;
    int32_t status = kAnimatorNoControllerPlayables;
    for (AnimatorControllerPlayable* playable : m_ControllerPlayables)
        status |= playable->ResetTrigger(id);
    return status;
}

void Animator::Play(int32_t layer, uint32_t stateID, float normalizedTime, float transitionDuration, float transitionTime)
{
    if (m_Controller.IsNull() || m_ControllerPlayable == nullptr)
        return;
    for (AnimatorControllerPlayable* playable : m_ControllerPlayables)
        playable->Play(layer, stateID, normalizedTime, transitionDuration, transitionTime);
}

const dynamic_array<int32_t>* Animator::GetStateMachineBehaviours() const
{
    if (m_Controller.IsNull() || m_ControllerPlayable == nullptr)
        return nullptr;
    return &m_ControllerPlayable->GetStateMachineBehaviours();
}

ORVIX_IMPLEMENT_CLASS_WITH(Animator, &Animator::InitializeClass, nullptr, &Animator::CleanupClass, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Animator)
