#pragma once
// The asset an Animator or a controller playable runs: the controller constant blob in the controller's
// chained allocator, the names behind its hashes, the clips its states play and the state machine
// behaviours with the states they belong to. After loading it builds its clips' bindings once.
#include <cstdint>
#include <map>

#include "Modules/Animation/ChainedAllocator.h"
#include "Modules/Animation/ControllerConstantTransfer.h"
#include "Modules/Animation/Motion.h"
#include "Modules/Animation/NameTable.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

class MonoBehaviour;

// A stored list whose "Array" node is the align point: the stream pads after the elements, and the type
// tree marks the array node, not the list's own.
template<class TransferFunction, class T>
void TransferAlignedList(TransferFunction& transfer, T& list, const char* name, bool anyStoredType = false)
{
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        transfer.PushField(name, SerializeTraits<T>::GetTypeString(&list), &list, kNoTransferMetaFlags);
        SerializeTraits<T>::Transfer(list, transfer);
        transfer.Align();
        transfer.PopField();
    }
    else
    {
        if (anyStoredType)
            TransferAnyStoredType(transfer, list, name);
        else
            transfer.Transfer(list, name);
        transfer.Align();
    }
}

struct StateKey
{
    ORVIX_DECLARE_SERIALIZE(StateKey)
    uint32_t m_StateID = 0;
    int32_t m_LayerIndex = -1;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateID, "m_StateID");
        transfer.Transfer(m_LayerIndex, "m_LayerIndex");
    }
};

struct StateRange
{
    ORVIX_DECLARE_SERIALIZE(StateRange)
    uint32_t m_StartIndex = 0;
    uint32_t m_Count = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StartIndex, "m_StartIndex");
        transfer.Transfer(m_Count, "m_Count");
    }
};

// Which behaviours belong to which (state, layer): entries [start, start + count) of the index list name
// positions in the controller's behaviour list.
struct StateMachineBehaviourVectorDescription
{
    ORVIX_DECLARE_SERIALIZE(StateMachineBehaviourVectorDescription)
    dynamic_array<std::pair<StateKey, StateRange>> m_StateMachineBehaviourRanges{kMemDynamicArray};
    dynamic_array<uint32_t> m_StateMachineBehaviourIndices{kMemDynamicArray};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Converting reads find both lists by name whatever type name they were stored under.
        if constexpr (TransferFunction::IsConvertingRead())
            transfer.TransferAnyType(m_StateMachineBehaviourRanges, "m_StateMachineBehaviourRanges");
        else
            transfer.TransferWithTypeString(m_StateMachineBehaviourRanges, "m_StateMachineBehaviourRanges", "map");
        TransferAlignedList(transfer, m_StateMachineBehaviourIndices, "m_StateMachineBehaviourIndices", true);
    }
    // The range of a state of a layer; null when it has no behaviours.
    const StateRange* Find(uint32_t stateID, int32_t layer) const;
};

class AnimatorController : public RuntimeAnimatorController
{
    ORVIX_DECLARE_OBJECT(AnimatorController, RuntimeAnimatorController)
    ~AnimatorController() override;

    static constexpr int16_t kVersion = 5;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    const kinetra::ControllerConstant* GetControllerConstant(bool) const override { return m_Controller; }
    const ClipSetBindings* GetClipSetBindings() const override { return m_Bindings; }
    const dynamic_array<PPtr<::AnimationClip>>& GetAnimationClips() const override { return m_AnimationClips; }
    CoreString GetTOSString(uint32_t hash) const override;
    dynamic_array<int32_t> GetStateMachineBehaviours() const override;
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override { return &m_Description; }
    bool IsMultiThreadedStateMachine() const override { return m_MultiThreadedStateMachine; }
    dynamic_array<PPtr<::AnimationClip>> CopyAnimationClips() const override { return m_AnimationClips; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Building (content tools and tests): the constant is copied into the controller's own allocator
    // through its stored form, so it lives and goes like a loaded one.
    bool SetControllerConstant(const kinetra::ControllerConstant& constant, const std::map<uint32_t, std::string>& names);
    dynamic_array<PPtr<::AnimationClip>>& AnimationClips() { return m_AnimationClips; }
    dynamic_array<PPtr<MonoBehaviour>>& StateMachineBehaviourList() { return m_StateMachineBehaviours; }
    StateMachineBehaviourVectorDescription& Description() { return m_Description; }
    const std::map<uint32_t, CoreString>& GetTOS() const { return m_TOS; }
    uint32_t GetControllerSize() const { return m_ControllerSize; }
    void SetMultiThreadedStateMachine(bool value) { m_MultiThreadedStateMachine = value; }
    kinetra::memory::ChainedAllocator& GetAllocator() { return m_Allocator; }

    static void InitializeClass();

    // A clip of the set changed or goes: the cached set is built again over the clips still there before the
    // users hear of it, so that nothing they rebuild points into the old one.
    void OnClipMessage(const MessageIdentifier& message) override;

private:
    void Clear();
    void ReleaseRebuiltBindings();
    // Before the blob is read or written: a controller without one reserves its stored size and holds a
    // fresh empty constant. False (and no constant) when the allocator cannot supply it.
    bool PrepareConstant(uint64_t bytesLeft);
    // After a read: damaged data or an allocator that ran dry drops the constant, and a constant whose
    // indices do not hold together is dropped too; both with one error naming the controller.
    void FinishRead(bool failed);

    dynamic_array<PPtr<::AnimationClip>> m_AnimationClips{kMemDynamicArray};
    kinetra::memory::ChainedAllocator m_Allocator;
    kinetra::ControllerConstant* m_Controller = nullptr;
    uint32_t m_ControllerSize = 0;
    ClipSetBindings* m_Bindings = nullptr;
    // A set built again after loading lives here, apart from the blob, so that the next one can free it.
    kinetra::memory::ChainedAllocator* m_RebuiltBindingsAllocator = nullptr;
    std::map<uint32_t, CoreString> m_TOS;
    bool m_MultiThreadedStateMachine = true;
    StateMachineBehaviourVectorDescription m_Description;
    dynamic_array<PPtr<MonoBehaviour>> m_StateMachineBehaviours{kMemDynamicArray};
};

template<class TransferFunction>
void AnimatorController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kVersion);
    transfer.Align();
    kinetra::BlobAllocatorScope scope(m_Allocator);
    transfer.Transfer(m_ControllerSize, "m_ControllerSize");
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        // Described from defaults, so the description never depends on the content.
        kinetra::ControllerConstant empty;
        transfer.Transfer(empty, "m_Controller");
    }
    else if constexpr (TransferFunction::IsRemapPPtrTransfer())
    {
    }
    else
    {
        uint64_t bytesLeft = UINT64_MAX;
        if constexpr (requires { transfer.GetCachedReader(); })
            bytesLeft = transfer.GetCachedReader().GetBytesRemaining();
        if (PrepareConstant(bytesLeft))
            TransferAnyStoredType(transfer, *m_Controller, "m_Controller");
        else if constexpr (TransferFunction::IsReading())
        {
            // No room for a constant: step over the stored one so the fields after still read.
            kinetra::ControllerConstant scratch;
            TransferAnyStoredType(transfer, scratch, "m_Controller");
        }
        if constexpr (TransferFunction::IsReading())
            FinishRead(scope.Failed());
    }
    // Older data may name these fields' types otherwise; only the size and the flag are matched by type too.
    TransferNameTable(transfer, m_TOS, "m_TOS", true);
    TransferAlignedList(transfer, m_AnimationClips, "m_AnimationClips", true);
    TransferAnyStoredType(transfer, m_Description, "m_StateMachineBehaviourVectorDescription");
    TransferAlignedList(transfer, m_StateMachineBehaviours, "m_StateMachineBehaviours", true);
    transfer.Transfer(m_MultiThreadedStateMachine, "m_MultiThreadedStateMachine", kTransferInternalPart);
    transfer.Align();
}
