/*
 * Keeps an avatar's constant in the avatar's own chained allocator, so that dropping it means
 * clearing one pointer and releasing the chain. A read goes through PrepareConstant, which makes
 * the target, then the transfer, then FinishRead, which keeps the result or empties the avatar.
 * CheckConsistency can rebuild the human map afterwards, and AwakeFromLoad tells the users.
 * SetConstant fills the avatar from a constant in memory instead.
 */
#include "Modules/Animation/Avatar.h"

#include <algorithm>
#include <cstring>

#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"

MessageIdentifier kDidModifyAvatar("OnDidModifyAvatar");

namespace
{
// As for controllers: the first block is sized from the stored size only as far as the bytes left allow.
constexpr uint64_t kAvatarBlobGrowthBound = 8;
} // namespace

Avatar::Avatar(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Allocator(kinetra::memory::ChainedAllocator::kDefaultBlockSize, label), m_Users(this)
{
}

Avatar::~Avatar() = default;

void Avatar::ReleaseBeforeDestroy()
{
    // Users hear of it before the base class releases anything, while the constant and the names
    // can still be read.
    m_Users.SendMessage(kDidModifyAvatar);
    Super::ReleaseBeforeDestroy();
}

void Avatar::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_Users.SendMessage(kDidModifyAvatar);
}

bool Avatar::IsHuman() const
{
    // CheckConsistency dereferences the human skeleton on the strength of this test, so the null
    // checks must stay in it.
    if (m_Avatar == nullptr || m_Avatar->m_Human.IsNull())
        return false;
    const kinetra::Skeleton* skeleton = m_Avatar->m_Human->m_Skeleton.Get();
    return skeleton != nullptr && skeleton->m_NodeCount > 0;
}

void Avatar::CheckConsistency()
{
    Super::CheckConsistency();
    if (!IsHuman())
        return;
    const kinetra::Skeleton& human = *m_Avatar->m_Human->m_Skeleton;
    // Only lengths are compared: with 25 human nodes, a stored count of 0 leads to a rebuild,
    // while any map of 25 entries is kept.
    if (m_Avatar->m_HumanSkeletonIndexCount == human.m_NodeCount)
        return;
    int32_t* map = m_Allocator.ConstructArray<int32_t>(human.m_NodeCount);
    if (map == nullptr)
    {
        ErrorStringObject("The avatar's human skeleton map could not be rebuilt: out of memory.", GetInstanceID());
        return;
    }
    // Without an avatar skeleton no human node has a match.
    if (const kinetra::Skeleton* skeleton = m_Avatar->m_AvatarSkeleton.Get())
        kinetra::MapNodesById(map, human, *skeleton);
    else
        std::fill(map, map + human.m_NodeCount, -1);
    m_Avatar->m_HumanSkeletonIndexArray.Set(map);
    m_Avatar->m_HumanSkeletonIndexCount = human.m_NodeCount;
}

CoreString Avatar::GetTOSString(uint32_t hash) const
{
    const auto found = m_TOS.find(hash);
    return found != m_TOS.end() ? found->second : CoreString("");
}

bool Avatar::PrepareConstant(uint64_t bytesLeft)
{
    if (m_Avatar != nullptr)
        return true;
    // The product saturates instead of wrapping. With 1000 bytes left, at most 8000 are reserved
    // whatever m_AvatarSize says; a transfer without a cached reader passes UINT64_MAX, and
    // m_AvatarSize alone decides. The result of Reserve needs no check, as Allocate makes blocks
    // of its own when none was reserved.
    const uint64_t bound = bytesLeft > UINT64_MAX / kAvatarBlobGrowthBound ? UINT64_MAX : bytesLeft * kAvatarBlobGrowthBound;
    m_Allocator.Reserve(static_cast<size_t>(std::min<uint64_t>(m_AvatarSize, bound)));
    m_Avatar = m_Allocator.Construct<kinetra::AvatarConstant>();
    if (m_Avatar == nullptr)
    {
        ErrorStringObject("The avatar's constant could not be allocated.", GetInstanceID());
        return false;
    }
    return true;
}

void Avatar::FinishRead(bool failed)
{
    if (m_Avatar == nullptr)
        return;
    // A missing skeleton that GiveEmptySkeleton supplies still falls through to the validation
    // below.
    if (failed)
        ErrorStringObject(FormatString("The avatar '%s' holds damaged skeleton data and is left empty.", GetName()).c_str(), GetInstanceID());
    else if (m_Avatar->m_AvatarSkeleton.IsNull() && !GiveEmptySkeleton())
        failed = true;
    else if (!kinetra::ValidateAvatarConstant(*m_Avatar))
        failed = true;
    if (failed)
    {
        // The constant lives in the chain, so its pointer has to go with the blocks.
        m_Avatar = nullptr;
        m_Allocator.Release();
    }
}

bool Avatar::GiveEmptySkeleton()
{
    kinetra::Skeleton* skeleton = m_Allocator.Construct<kinetra::Skeleton>();
    if (skeleton == nullptr)
    {
        ErrorStringObject("The avatar's skeleton could not be allocated; the avatar is left empty.", GetInstanceID());
        return false;
    }
    m_Avatar->m_AvatarSkeleton.Set(skeleton);
    return true;
}

bool Avatar::SetConstant(const kinetra::AvatarConstant& constant, const std::map<uint32_t, std::string>& names)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // Written out before anything is released: the source may be this avatar's own constant, and a
    // failed write leaves the avatar as it was.
    if (!WriteValueToMemory(const_cast<kinetra::AvatarConstant&>(constant), bytes))
        return false;
    m_Avatar = nullptr;
    m_Allocator.Release();
    kinetra::AvatarConstant* copy = m_Allocator.Construct<kinetra::AvatarConstant>();
    bool ok = copy != nullptr;
    if (ok)
    {
        kinetra::BlobAllocatorScope scope(m_Allocator);
        ok = ReadValueFromMemory(*copy, bytes.data(), bytes.size()) && !scope.Failed();
    }
    if (!ok)
    {
        m_Allocator.Release();
        return false;
    }
    m_Avatar = copy;
    m_AvatarSize = static_cast<uint32_t>(bytes.size());
    m_TOS.clear();
    for (const auto& entry : names)
        m_TOS.emplace(entry.first, CoreString(entry.second.c_str()));
    return true;
}

ORVIX_IMPLEMENT_CLASS(Avatar, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Avatar)
