/*
 * Loads, holds and rebuilds the data a controller plays from: the constant blob, the bindings of
 * its clips, the names behind its hashes and the behaviour ranges. A read passes through
 * PrepareConstant and FinishRead, then AwakeFromLoad builds the clip bindings in the same
 * allocator as the blob. When a clip changes, OnClipMessage builds a new set in a separate
 * allocator and frees the previous one after the users were told. Constant and bindings are raw
 * pointers into these allocators, so they must be cleared or replaced before the memory under them
 * goes.
 */
#include "Modules/Animation/AnimatorController.h"

#include <algorithm>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/Kinetra/Controller.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"

namespace
{
// Sums what a read takes from the allocator behind it, alignment padding included.
class ControllerSizeCounter final : public kinetra::memory::Allocator
{
public:
    explicit ControllerSizeCounter(kinetra::memory::Allocator& inner) : m_Inner(inner) {}
    void* Allocate(size_t size, size_t alignment) override
    {
        // Alignment - 1 is the most padding one request can need, so the sum holds wherever a
        // block starts: 20 bytes at alignment 8 count as 27.
        m_Bytes += size + alignment - 1;
        return m_Inner.Allocate(size, alignment);
    }
    void Deallocate(void* pointer) override { m_Inner.Deallocate(pointer); }
    uint64_t Bytes() const { return m_Bytes; }

private:
    kinetra::memory::Allocator& m_Inner;
    uint64_t m_Bytes = 0;
};

// An in-memory blob may outgrow its stored bytes (pointer tables, four-lane vectors), but not by more than
// this; a stored size beyond it is not trusted for the first block.
constexpr uint64_t kControllerBlobGrowthBound = 8;

template<class T>
void FreeStorage(dynamic_array<T>& array)
{
    // Swapping with an empty local hands the old buffer to that local, whose destructor gives it
    // back at the end of the function.
    dynamic_array<T> empty(kMemDynamicArray);
    array.swap(empty);
}
} // namespace

// The stored ranges are a map: sorted by state id (unsigned), then layer (signed), so a halving search
// finds the first entry not below the key.
const StateRange* StateMachineBehaviourVectorDescription::Find(uint32_t stateID, int32_t layer) const
{
    const auto below = [](const std::pair<StateKey, StateRange>& entry, const StateKey& key) {
        // This must be the order the ranges were stored in. Nothing here sorts them, and in
        // another order the search would miss entries that exist.
        return entry.first.m_StateID != key.m_StateID ? entry.first.m_StateID < key.m_StateID : entry.first.m_LayerIndex < key.m_LayerIndex;
    };
    StateKey key;
    key.m_StateID = stateID;
    key.m_LayerIndex = layer;
    const auto found = std::lower_bound(m_StateMachineBehaviourRanges.begin(), m_StateMachineBehaviourRanges.end(), key, below);
    // The search may stop at a different key. With (5,0), (5,1) and (9,0) stored, a request for
    // (7,0) lands on (9,0) and is turned down here.
    if (found == m_StateMachineBehaviourRanges.end() || found->first.m_StateID != stateID || found->first.m_LayerIndex != layer)
        return nullptr;
    return &found->second;
}

AnimatorController::AnimatorController(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Allocator(kinetra::memory::ChainedAllocator::kDefaultBlockSize, label)
{
}

AnimatorController::~AnimatorController() { ReleaseRebuiltBindings(); }

// m_Bindings may point into this allocator, so callers that keep using the controller clear it
// first. A second call finds null and does nothing.
void AnimatorController::ReleaseRebuiltBindings()
{
    if (m_RebuiltBindingsAllocator != nullptr)
        OrvixDelete(m_RebuiltBindingsAllocator, GetMemoryLabel());
    m_RebuiltBindingsAllocator = nullptr;
}

void AnimatorController::Clear()
{
    DropTemplates();
    // The set lies either in the rebuilt allocator or in m_Allocator, so the pointer goes before
    // both.
    m_Bindings = nullptr;
    ReleaseRebuiltBindings();
    m_Controller = nullptr;
    m_TOS.clear();
    m_Allocator.Release();
    FreeStorage(m_AnimationClips);
    FreeStorage(m_StateMachineBehaviours);
    FreeStorage(m_Description.m_StateMachineBehaviourRanges);
    FreeStorage(m_Description.m_StateMachineBehaviourIndices);
    m_MultiThreadedStateMachine = true;
}

void AnimatorController::ReleaseBeforeDestroy()
{
    Clear();
    Super::ReleaseBeforeDestroy();
}

// Binds the clips by instance ID, in list order. Without a constant, as after a rejected read,
// there is nothing to bind, and an existing set is kept so that a repeated awake does not allocate
// another.
void AnimatorController::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_Bindings != nullptr || m_Controller == nullptr)
        return;
    RefreshClipDependencies();
    dynamic_array<int32_t> clips(kMemDynamicArray);
    clips.reserve(m_AnimationClips.size());
    for (const PPtr<::AnimationClip>& clip : m_AnimationClips)
        clips.push_back(clip.GetInstanceID());
    m_Bindings = BuildClipSetBindings(clips.data(), static_cast<uint32_t>(clips.size()), m_Allocator);
}

void AnimatorController::OnClipMessage(const MessageIdentifier& message)
{
    kinetra::memory::ChainedAllocator* previous = m_RebuiltBindingsAllocator;
    // Bindings that were never built need no refresh. The allocator counts as well as the set:
    // after a rebuild that failed, m_Bindings is null but the allocator remains, so the next
    // message tries again.
    if (m_Controller != nullptr && (m_Bindings != nullptr || m_RebuiltBindingsAllocator != nullptr))
    {
        // Registered clips only: a dying clip has already left the registry, and nothing is loaded from
        // inside its message.
        dynamic_array<AnimationClip*> clips(kMemDynamicArray);
        // A clip that is not found still takes its place as null, which keeps each entry at its
        // position in m_AnimationClips.
        clips.reserve(m_AnimationClips.size());
        for (const PPtr<::AnimationClip>& clip : m_AnimationClips)
            clips.push_back(dynamic_object_cast<::AnimationClip>(FindRegisteredObject(clip.GetInstanceID())));
        // The previous allocator stays alive beside the new one, since users may point into the
        // old set until they are told below. The set first built after loading stays in
        // m_Allocator with the blob.
        m_RebuiltBindingsAllocator = OrvixNew<kinetra::memory::ChainedAllocator>(GetMemoryLabel(),
            static_cast<uint32_t>(kinetra::memory::ChainedAllocator::kDefaultBlockSize), GetMemoryLabel());
        m_Bindings = BuildClipSetBindingsFromClips(clips.data(), static_cast<uint32_t>(clips.size()), *m_RebuiltBindingsAllocator);
        if (m_Bindings == nullptr)
            ErrorStringObject(
                FormatString("The clips of the animator controller '%s' could not be bound again; it plays nothing.", GetName()).c_str(),
                GetInstanceID());
        // What Animators copied from the old set goes with it.
        SetBindingTemplate(false, nullptr);
        SetBindingTemplate(true, nullptr);
    }
    Super::OnClipMessage(message);
    // The users have let go of the old set.
    if (previous != nullptr && previous != m_RebuiltBindingsAllocator)
        OrvixDelete(previous, GetMemoryLabel());
}

CoreString AnimatorController::GetTOSString(uint32_t hash) const
{
    const auto found = m_TOS.find(hash);
    return found != m_TOS.end() ? found->second : CoreString("");
}

dynamic_array<int32_t> AnimatorController::GetStateMachineBehaviours() const
{
    dynamic_array<int32_t> ids(kMemDynamicArray);
    ids.reserve(m_StateMachineBehaviours.size());
    for (const PPtr<MonoBehaviour>& behaviour : m_StateMachineBehaviours)
        ids.push_back(behaviour.GetInstanceID());
    return ids;
}

// An existing constant is kept, so a write uses the current one and a read fills it in place.
bool AnimatorController::PrepareConstant(uint64_t bytesLeft)
{
    if (m_Controller != nullptr)
        return true;
    // The division tests for overflow before multiplying. With 1000 bytes left the bound is 8000,
    // so a stored size of 50000 reserves 8000. An unknown remainder arrives as UINT64_MAX and
    // leaves the stored size as it is.
    const uint64_t bound = bytesLeft > UINT64_MAX / kControllerBlobGrowthBound ? UINT64_MAX : bytesLeft * kControllerBlobGrowthBound;
    m_Allocator.Reserve(static_cast<size_t>(std::min<uint64_t>(m_ControllerSize, bound)));
    m_Controller = m_Allocator.Construct<kinetra::ControllerConstant>();
    if (m_Controller == nullptr)
    {
        ErrorStringObject("The animator controller's constant could not be allocated; the controller plays nothing.", GetInstanceID());
        return false;
    }
    return true;
}

void AnimatorController::FinishRead(bool failed)
{
    if (m_Controller == nullptr)
        return;
    if (failed)
        ErrorStringObject(
            FormatString("The animator controller '%s' holds damaged state machine data and plays nothing.", GetName()).c_str(), GetInstanceID());
    else if (!kinetra::ValidateControllerConstant(*m_Controller))
        failed = true;
    if (!failed)
        return;
    // Nothing else lives in the allocator before the bindings are built after loading.
    m_Controller = nullptr;
    m_Bindings = nullptr;
    ReleaseRebuiltBindings();
    m_Allocator.Release();
}

// Copies by writing the constant to bytes and reading it back. The bytes are complete before
// anything is released, so a failed write changes nothing and the source may even be this
// controller's own constant. A failed read leaves the controller without one.
bool AnimatorController::SetControllerConstant(const kinetra::ControllerConstant& constant, const std::map<uint32_t, std::string>& names)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    if (!WriteValueToMemory(const_cast<kinetra::ControllerConstant&>(constant), bytes))
        return false;
    m_Bindings = nullptr;
    ReleaseRebuiltBindings();
    m_Controller = nullptr;
    m_Allocator.Release();
    ControllerSizeCounter counting(m_Allocator);
    kinetra::ControllerConstant* copy = counting.Construct<kinetra::ControllerConstant>();
    bool ok = copy != nullptr;
    if (ok)
    {
        kinetra::BlobAllocatorScope scope(counting);
        // Both answers count: the read's own result and whether an allocation failed during it.
        ok = ReadValueFromMemory(*copy, bytes.data(), bytes.size()) && !scope.Failed();
    }
    if (!ok)
    {
        m_Allocator.Release();
        return false;
    }
    m_Controller = copy;
    // A later load reserves this size. The field is 32 bits wide, so a larger sum is capped.
    m_ControllerSize = static_cast<uint32_t>(std::min<uint64_t>(counting.Bytes(), UINT32_MAX));
    m_TOS.clear();
    for (const auto& entry : names)
        m_TOS.emplace(entry.first, CoreString(entry.second.c_str()));
    return true;
}

void AnimatorController::InitializeClass()
{
    kinetra::RegisterControllerConstantRenames();
    kinetra::RegisterStateConstantRenames();
}

ORVIX_IMPLEMENT_CLASS_WITH(AnimatorController, &AnimatorController::InitializeClass, nullptr, nullptr, false)
ORVIX_REGISTER_OBJECT_TRANSFER(AnimatorController)
