#pragma once
// The skeleton an Animator drives: the avatar constant (skeleton, default pose and, for humanoids, the
// human description and its map onto the skeleton) in the avatar's chained allocator, the names behind
// the skeleton's node hashes, and the Animators that use it.
#include <cstdint>
#include <map>

#include "Modules/Animation/ChainedAllocator.h"
#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/NameTable.h"
#include "Modules/Animation/ObjectUserList.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"

// Sent through an avatar's users when it was loaded again or is about to go.
extern MessageIdentifier kDidModifyAvatar;

class Avatar : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Avatar, NamedObject)
    ~Avatar() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Rebuilds the human skeleton's map onto the avatar skeleton when its length is not the human's.
    void CheckConsistency() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    const kinetra::AvatarConstant* GetConstant() const { return m_Avatar; }
    bool IsHuman() const;
    CoreString GetTOSString(uint32_t hash) const;
    ObjectUserList& GetUsers() { return m_Users; }
    kinetra::memory::ChainedAllocator& GetAllocator() { return m_Allocator; }

    // Building (content tools and tests): the constant is copied into the avatar's allocator through its
    // stored form.
    bool SetConstant(const kinetra::AvatarConstant& constant, const std::map<uint32_t, std::string>& names);

private:
    bool PrepareConstant(uint64_t bytesLeft);
    void FinishRead(bool failed);
    // Stored data without a skeleton (a converting read of a record that lacks it) leaves the default
    // constant's pointer null, and evaluation reads the skeleton unchecked: such an avatar keeps its
    // constant with the empty skeleton a stream read would have made. False when it cannot be had.
    bool GiveEmptySkeleton();

    kinetra::memory::ChainedAllocator m_Allocator;
    kinetra::AvatarConstant* m_Avatar = nullptr;
    std::map<uint32_t, CoreString> m_TOS;
    uint32_t m_AvatarSize = 0;
    ObjectUserList m_Users;
};

template<class TransferFunction>
void Avatar::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    kinetra::BlobAllocatorScope scope(m_Allocator);
    transfer.Transfer(m_AvatarSize, "m_AvatarSize");
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        kinetra::AvatarConstant empty;
        transfer.Transfer(empty, "m_Avatar");
    }
    else if constexpr (!TransferFunction::IsRemapPPtrTransfer())
    {
        uint64_t bytesLeft = UINT64_MAX;
        if constexpr (requires { transfer.GetCachedReader(); })
            bytesLeft = transfer.GetCachedReader().GetBytesRemaining();
        if (PrepareConstant(bytesLeft))
            transfer.Transfer(*m_Avatar, "m_Avatar");
        else if constexpr (TransferFunction::IsReading())
        {
            kinetra::AvatarConstant scratch;
            transfer.Transfer(scratch, "m_Avatar");
        }
        if constexpr (TransferFunction::IsReading())
            FinishRead(scope.Failed());
    }
    TransferNameTable(transfer, m_TOS, "m_TOS");
}
