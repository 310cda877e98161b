/*
 * Connects an avatar's skeleton data to the Transforms of a scene: it binds skeleton nodes to
 * Transforms, evaluates a human pose into a local skeleton pose, steps root motion and writes the
 * results back. The human path starts with bindings, which hold the avatar records and one
 * Transform slot per skeleton node; evaluation fills the records' output, an optional second solve
 * refreshes it, and a write pass copies it to the bound Transforms. A separate skeleton pose
 * serves avatars whose hierarchy is exposed through selected children, and borrows the human
 * result when there is one. Both objects keep a pointer to the avatar constant, which must outlive
 * them.
 */
#include "Modules/Animation/AnimatorHumanoid.h"

#include "Modules/Animation/AnimationPlayable.h"
#include "Modules/Animation/Kinetra/HumanoidEvaluation.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/Kinetra/RootMotion.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

#include <cstring>

// Beyond a human description, this demands a non-empty avatar skeleton, a non-empty human skeleton
// and at least one human index. Code behind this test may therefore dereference both skeletons and
// read entry 0 of the human index array.
bool AvatarConstantIsHuman(const kinetra::AvatarConstant* avatar)
{
    if (avatar == nullptr || avatar->m_AvatarSkeleton.IsNull() || avatar->m_AvatarSkeleton->m_NodeCount == 0)
        return false;
    const kinetra::Human* human = avatar->m_Human.Get();
    return human != nullptr && !human->m_Skeleton.IsNull() && human->m_Skeleton->m_NodeCount > 0 && avatar->m_HumanSkeletonIndexCount > 0;
}

// All or nothing: if one of the four records cannot be made, the others are destroyed and the
// struct is reset, so a false return leaves the caller nothing to free. The same allocator must
// later be given to the destroy function.
bool CreateAnimatorAvatarRecords(const kinetra::AvatarConstant& avatar, bool reduced, kinetra::memory::Allocator& allocator,
    AnimatorAvatarRecords& records)
{
    records.memory = kinetra::CreateAvatarMemory(allocator);
    records.input = kinetra::CreateAvatarInput(allocator);
    records.workspace = kinetra::CreateAvatarWorkspace(avatar, allocator);
    records.output = kinetra::CreateAvatarOutput(avatar, reduced, allocator);
    if (records.input && records.memory && records.workspace && records.output)
        return true;
    DestroyAnimatorAvatarRecords(records, allocator);
    return false;
}

void DestroyAnimatorAvatarRecords(AnimatorAvatarRecords& records, kinetra::memory::Allocator& allocator)
{
    kinetra::DestroyAvatarInput(records.input, allocator);
    kinetra::DestroyAvatarOutput(records.output, allocator);
    kinetra::DestroyAvatarMemory(records.memory, allocator);
    kinetra::DestroyAvatarWorkspace(records.workspace, allocator);
    // Resetting the struct keeps the caller from holding pointers to the freed records.
    records = AnimatorAvatarRecords();
}

// This overload makes its own records and hands them to the bindings. Ownership passes only on
// success: when binding fails the records still belong to this function, which frees them before
// returning null.
AnimatorHumanBindings* CreateAnimatorHumanBindings(const kinetra::AvatarConstant& avatar, Transform* (*find)(const void* context, uint32_t hash),
    const void* context, kinetra::memory::Allocator& allocator)
{
    if (!AvatarConstantIsHuman(&avatar))
        return nullptr;
    AnimatorAvatarRecords records;
    if (!CreateAnimatorAvatarRecords(avatar, false, allocator, records))
        return nullptr;
    AnimatorHumanBindings* b = CreateAnimatorHumanBindings(avatar, records, find, context, allocator);
    if (b == nullptr)
        DestroyAnimatorAvatarRecords(records, allocator);
    else
        b->ownsRecords = true;
    return b;
}

// Binds to records supplied by the caller, who goes on owning them and must keep them alive as
// long as the bindings. The human and local poses are required up front because evaluation and
// writing dereference them without a check.
AnimatorHumanBindings* CreateAnimatorHumanBindings(const kinetra::AvatarConstant& avatar, const AnimatorAvatarRecords& records,
    Transform* (*find)(const void* context, uint32_t hash), const void* context, kinetra::memory::Allocator& allocator)
{
    if (!AvatarConstantIsHuman(&avatar) || !records.input || !records.memory || !records.workspace || !records.output ||
        !records.output->m_HumanPose || !records.output->m_LocalPose)
        return nullptr;
    AnimatorHumanBindings* b = OrvixNew<AnimatorHumanBindings>(kMemAnimation);
    b->avatar = &avatar;
    b->memory = records.memory;
    b->input = records.input;
    b->workspace = records.workspace;
    b->output = records.output;
    // The skeleton drives the human bones and the ancestors of the human root; the avatar root is the
    // Animator's own transform and belongs to root motion.
    const kinetra::Skeleton& skeleton = *avatar.m_AvatarSkeleton;
    // One flag per skeleton node, so that the lookup callback runs only for nodes the human pose
    // really drives.
    dynamic_array<uint8_t> required(kMemTempAlloc);
    required.resize(skeleton.m_NodeCount, 0);
    for (uint32_t i = 0; i < avatar.m_HumanSkeletonIndexCount; ++i)
    {
        const int32_t node = avatar.m_HumanSkeletonIndexArray[i];
        // Human bones without a node in this skeleton, such as those with index -1, are passed
        // over.
        if (node >= 0 && static_cast<uint32_t>(node) < skeleton.m_NodeCount)
            required[size_t(node)] = 1;
    }
    const int32_t humanRoot = avatar.m_HumanSkeletonIndexArray[0];
    // Walks up from the human root to the top of the skeleton. If the human root is node 2 with
    // parents 1 and 0, nodes 1 and 0 are both flagged; the loop below starts at 1, so node 0 still
    // gets no Transform.
    if (humanRoot >= 0 && static_cast<uint32_t>(humanRoot) < skeleton.m_NodeCount)
        for (int32_t p = skeleton.m_Node[humanRoot].m_ParentId; p >= 0; p = skeleton.m_Node[p].m_ParentId)
            required[size_t(p)] = 1;
    b->nodeTransforms.resize(skeleton.m_NodeCount, nullptr);
    // A node the callback cannot find keeps a null slot, and every reader of this table skips null
    // slots.
    for (uint32_t n = 1; n < skeleton.m_NodeCount; ++n)
        if (required[n])
            b->nodeTransforms[n] = find(context, skeleton.m_ID[n]);
    b->boundPose = allocator.Construct<kinetra::SkeletonPose>();
    kinetra::xform* boundNodes = b->boundPose != nullptr ? allocator.ConstructArray<kinetra::xform>(skeleton.m_NodeCount) : nullptr;
    // Covers failure of either allocation. The records are not freed here, since ownsRecords is
    // set only by the other overload after this one has succeeded.
    if (boundNodes == nullptr)
    {
        DestroyAnimatorHumanBindings(b, allocator);
        return nullptr;
    }
    b->boundPose->m_X.Set(boundNodes);
    b->boundPose->m_Count = skeleton.m_NodeCount;
    // Takes the pose the Transforms have at binding time. The node array and count must be set
    // first, because the read is bounded by the pose's count.
    ReadBoundTransformPose(*b, *b->boundPose);
    return b;
}

// Fills in translation and rotation for bound nodes only. Scale, and the entries of unbound nodes,
// keep what the pose already held, so the caller decides what those start as.
void ReadBoundTransformPose(const AnimatorHumanBindings& bindings, kinetra::SkeletonPose& pose)
{
    for (size_t n = 0; n < bindings.nodeTransforms.size() && n < pose.m_Count; ++n)
        if (const Transform* t = bindings.nodeTransforms[n])
        {
            const Vector3f p = TransformGetLocalPosition(*t);
            const Quaternionf q = TransformGetLocalRotation(*t);
            pose.m_X[n].t = kinetra::float3{p.x, p.y, p.z, 0.0f};
            pose.m_X[n].q = kinetra::float4{q.x, q.y, q.z, q.w};
        }
}

// Puts the bound Transforms back to the pose held in boundPose, using the same node indices it was
// read with. Scale is not written, just as it is not read.
void AnimatorWriteBoundTransformPose(const AnimatorHumanBindings& b, uint64_t changeMask)
{
    if (b.boundPose == nullptr)
        return;
    const kinetra::SkeletonPose& pose = *b.boundPose;
    for (size_t n = 1; n < b.nodeTransforms.size() && n < pose.m_Count; ++n)
        if (Transform* t = b.nodeTransforms[n])
        {
            const kinetra::xform& x = pose.m_X[n];
            TransformSetLocalPositionAndNotify(*t, Vector3f(x.t.x, x.t.y, x.t.z), changeMask);
            TransformSetLocalRotationAndNotify(*t, Quaternionf(x.q.x, x.q.y, x.q.z, x.q.w), changeMask);
        }
}

void DestroyAnimatorHumanBindings(AnimatorHumanBindings* bindings, kinetra::memory::Allocator& allocator)
{
    if (bindings == nullptr)
        return;
    // The records are freed only if these bindings made them; borrowed ones stay with their owner.
    if (bindings->ownsRecords)
    {
        AnimatorAvatarRecords records{bindings->input, bindings->memory, bindings->workspace, bindings->output};
        DestroyAnimatorAvatarRecords(records, allocator);
    }
    kinetra::FreePose(bindings->boundPose, allocator);
    OrvixDelete(bindings, kMemAnimation);
}

// A linear search over the node slots. Slot 0 is left out because the avatar root is never bound,
// so the Animator's own transform is not reported through it.
bool AnimatorHumanDrives(const AnimatorHumanBindings& bindings, const Transform* transform)
{
    if (transform == nullptr)
        return false;
    for (size_t n = 1; n < bindings.nodeTransforms.size(); ++n)
        if (bindings.nodeTransforms[n] == transform)
            return true;
    return false;
}

// Runs the whole human step in a fixed order: placement, source poses, preparation, IK, then
// retargeting. The result lands in the output's local pose and no Transform is written until
// AnimatorWriteHumanSkeleton is called.
void AnimatorEvaluateHumanPose(AnimatorHumanBindings& b, const AnimationWorkspace& pose, Transform& root, bool humanPoseAsBase)
{
    // The avatar's placement in the world: the human pose is put in the space it gives.
    kinetra::AvatarMemory& memory = *b.memory;
    AnimatorTakeRootPlacement(memory, root);
    // Poses are copied into the records, so the solve does not alter the workspace it reads from.
    // A missing or invalid source gives an initialized pose rather than the one left over from the
    // last evaluation.
    auto take = [&pose](kinetra::HumanPose& into, const kinetra::HumanPose* from) {
        if (from != nullptr && pose.humanPoseValid)
            kinetra::CopyHumanPose(into, *from);
        else
            kinetra::InitializeHumanPose(into);
    };
    take(*b.output->m_HumanPose, pose.humanPose);
    // A workspace made without the second pose has only the full pose to stand on.
    const bool asBase = humanPoseAsBase || pose.secondHumanPose == nullptr || b.output->m_BaseHumanPose == nullptr;
    // The base pose is filled only when it will be used on its own; otherwise the full pose stands
    // in for it through the asBase argument.
    if (!asBase)
        take(*b.output->m_BaseHumanPose, pose.secondHumanPose);
    kinetra::PrepareHumanPoseAndGoals(*b.avatar, *b.input, *b.output, memory, *b.workspace, asBase);
    // Without retargeting the local pose is not refreshed in this call and keeps its previous
    // content.
    if (!b.workspace->m_RetargetAndIK)
        return;
    kinetra::EvaluateHumanIK(*b.avatar, *b.input, *b.output, memory, *b.workspace, b.workspace->m_IKPassRequested);
    kinetra::RetargetHumanPoseToSkeleton(*b.avatar, *b.input, *b.output, memory, *b.workspace);
}

// Repeats only the last two steps of AnimatorEvaluateHumanPose on the records as they now stand.
// Placement and source poses are not taken again, so that function has to run first. Retargeting
// must follow the IK, or the local pose would still show the earlier solution.
void AnimatorSolveHumanIK(AnimatorHumanBindings& b)
{
    if (!b.workspace->m_RetargetAndIK)
        return;
    kinetra::EvaluateHumanIK(*b.avatar, *b.input, *b.output, *b.memory, *b.workspace, b.workspace->m_IKPassRequested);
    kinetra::RetargetHumanPoseToSkeleton(*b.avatar, *b.input, *b.output, *b.memory, *b.workspace);
}

// Copies the retargeted local pose to the bound Transforms, translation and rotation only, so bone
// scale set elsewhere survives. The loop stops at the shorter of the two arrays.
void AnimatorWriteHumanSkeleton(const AnimatorHumanBindings& b, uint64_t changeMask)
{
    const kinetra::SkeletonPose& local = *b.output->m_LocalPose;
    for (size_t n = 1; n < b.nodeTransforms.size() && n < local.m_Count; ++n)
        if (Transform* t = b.nodeTransforms[n])
        {
            const kinetra::xform& x = local.m_X[n];
            TransformSetLocalPositionAndNotify(*t, Vector3f(x.t.x, x.t.y, x.t.z), changeMask);
            TransformSetLocalRotationAndNotify(*t, Quaternionf(x.q.x, x.q.y, x.q.z, x.q.w), changeMask);
        }
}

namespace
{
void SetAvatarPlacement(kinetra::AvatarMemory& memory, const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    memory.m_AvatarX.t = kinetra::float3{position.x, position.y, position.z, 0.0f};
    memory.m_AvatarX.q = kinetra::float4{rotation.x, rotation.y, rotation.z, rotation.w};
    memory.m_AvatarX.s = kinetra::float3{scale.x, scale.y, scale.z, 1.0f};
}
} // namespace

// Stores the world position, rotation and lossy scale of the transform, replacing whatever root
// the memory had accumulated.
void AnimatorTakeRootPlacement(kinetra::AvatarMemory& memory, Transform& root)
{
    Vector3f position, scale;
    Quaternionf rotation;
    TransformGetPositionRotationAndLossyScale(root, position, rotation, scale);
    SetAvatarPlacement(memory, position, rotation, scale);
}

// The same placement read by node index from a transform hierarchy, for callers that have no
// Transform object at hand.
void AnimatorTakeRootPlacement(kinetra::AvatarMemory& memory, const TransformHierarchy& hierarchy, int32_t node)
{
    Vector3f position, scale;
    Quaternionf rotation;
    TransformHierarchyGetPositionRotationAndLossyScale(hierarchy, node, position, rotation, scale);
    SetAvatarPlacement(memory, position, rotation, scale);
}

// Turns one frame's motion record into world-space movement and velocities, then advances the root
// in memory. The record is changed in place: its time step is set, its velocities may be rescaled
// and the feet pivot may correct it. No Transform is moved here; the caller gets the movement in
// the result.
AnimatorRootMotion AnimatorStepRootMotion(kinetra::MotionOutput& record, kinetra::AvatarMemory& memory, const kinetra::AvatarConstant* avatar,
    AnimatorHumanBindings* human, float deltaTime, bool linearVelocityBlending)
{
    using kinetra::float3;
    record.m_DT = deltaTime;
    // Without velocity blending the record holds the frame's displacement, so it is divided by the
    // time step. A displacement of 0.1 over 0.02 seconds becomes a velocity of 5, and multiplying
    // by the step later gives 0.1 back. A zero step gives zero velocity instead of a division by
    // zero.
    if (!linearVelocityBlending)
        for (float3* v : {&record.m_Velocity, &record.m_AngularVelocity})
            *v = deltaTime == 0.0f ? float3{} : float3{v->x / deltaTime, v->y / deltaTime, v->z / deltaTime, 0.0f};
    // The feet pivot reads and corrects the record through an output that carries it.
    kinetra::AvatarOutput carrier;
    // A copy of the output struct is used so that pointing it at this record leaves the bindings'
    // own output untouched.
    if (human != nullptr)
        carrier = *human->output;
    carrier.m_MotionOutput = &record;
    if (human != nullptr)
        kinetra::ComputeFeetPivot(*human->avatar, *human->input, memory, *human->workspace, carrier);

    // This is a reference into the memory, not a copy. The result has to be computed before the
    // integration below, which changes the values it refers to.
    const kinetra::xform& x = memory.m_AvatarX;
    const kinetra::Human* humanDescription = avatar != nullptr && AvatarConstantIsHuman(avatar) ? avatar->m_Human.Get() : nullptr;
    const float h = humanDescription != nullptr ? humanDescription->m_Scale : 1.0f;
    // The velocity is scaled in the avatar's own space, by its lossy scale and the human scale,
    // before being rotated into the world. A forward speed of 2 with unit scale and a human scale
    // of 0.9 gives 1.8, and a step of 0.5 then moves the root by 0.9. Angular velocity is only
    // rotated.
    const float3 l = kinetra::Scale(kinetra::Mul(x.s, record.m_Velocity), h);
    const float3 move = kinetra::QuatRotate(x.q, kinetra::Scale(l, record.m_DT));
    const float3 velocity = kinetra::QuatRotate(x.q, l);
    const float3 turn = kinetra::QuatRotate(x.q, record.m_AngularVelocity);
    AnimatorRootMotion result;
    result.deltaPosition = Vector3f(move.x, move.y, move.z);
    result.velocity = Vector3f(velocity.x, velocity.y, velocity.z);
    result.angularVelocity = Vector3f(turn.x, turn.y, turn.z);

    // The memory's root moves by the frame's motion: where the built-in root motion puts the transform.
    if (avatar != nullptr)
        kinetra::IntegrateAvatarX(*avatar, memory, carrier);
    else
    {
        // With no avatar constant the root is advanced by hand: the world movement is added, and
        // the turn is applied on the right of the rotation, in the root's local space.
        memory.m_AvatarX.t = kinetra::Add(x.t, move);
        memory.m_AvatarX.q = kinetra::QuatMul(x.q, kinetra::MotionDeltaQ(record));
    }
    return result;
}

namespace
{
// May return null, for a transform without a GameObject; callers skip such children.
const char* TransformName(const Transform& transform)
{
    const GameObject* go = transform.GetGameObjectPtr();
    return go != nullptr ? go->GetName() : nullptr;
}

// Skeleton nodes reached below the transform through its children's paths; each match counts itself and
// its own matches. The search for a node starts at the last match: skeletons list their nodes in walk order.
int32_t CountSkeletonMatches(const Transform& transform, uint32_t state, bool isRoot, const kinetra::Skeleton& skeleton, uint32_t& at)
{
    // An unmatched child ends its branch: its descendants are not searched, even if their names
    // occur in the skeleton. With Hips and Hips/Spine both matched, the call for Hips adds 1 for
    // itself and 1 from below, 2 in all.
    int32_t score = 0;
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
    {
        const Transform* child = transform.GetChild(i);
        const char* name = child != nullptr ? TransformName(*child) : nullptr;
        if (name == nullptr)
            continue;
        // The running CRC covers the path so far, so each level adds only a slash and a name. The
        // first level gets no slash and the starting transform's name is left out, giving hashes
        // of "Hips" and then "Hips/Spine". The unfinished state is what gets passed down; the
        // finished value serves only for comparison.
        uint32_t childState = isRoot ? state : CRC32Update(state, "/", 1);
        childState = CRC32Update(childState, name, std::strlen(name));
        const uint32_t hash = CRC32Finish(childState);
        for (uint32_t k = 0; k < skeleton.m_NodeCount; ++k)
        {
            // The index wraps, so every node is still tried whatever the starting point. With 5
            // nodes and a last match at 3 the order is 3, 4, 0, 1, 2.
            const uint32_t node = (at + k) % skeleton.m_NodeCount;
            if (skeleton.m_ID[node] != hash)
                continue;
            at = node;
            score += 1 + CountSkeletonMatches(*child, childState, false, skeleton, at);
            break;
        }
    }
    return score;
}

// Looks at direct children only and compares plain name hashes, not paths. Each child counts at
// most once, even if its hash is listed twice.
int32_t CountNamedChildren(const Transform& transform, const kinetra::AvatarConstant& avatar)
{
    int32_t score = 0;
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
    {
        const Transform* child = transform.GetChild(i);
        const char* name = child != nullptr ? TransformName(*child) : nullptr;
        if (name == nullptr)
            continue;
        const uint32_t hash = CRC32Compute(name, std::strlen(name));
        for (uint32_t k = 0; k < avatar.m_SkeletonNameIDCount; ++k)
            if (avatar.m_SkeletonNameIDArray[k] == hash)
            {
                ++score;
                break;
            }
    }
    return score;
}

// Parents come before their children, and a whole subtree is contiguous. FindAvatarRoot relies on
// this order for its early stop and for choosing between equal scores.
void CollectSubtree(Transform& transform, dynamic_array<Transform*>& out)
{
    out.push_back(&transform);
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            CollectSubtree(*child, out);
}
} // namespace

// Scores every transform at or below the Animator by how well its children fit the skeleton and
// returns the best. The Animator's own transform is returned when there is no skeleton or nothing
// matches.
Transform* FindAvatarRoot(Transform& animatorTransform, const kinetra::AvatarConstant* avatar, bool fullHierarchy)
{
    const kinetra::Skeleton* skeleton = avatar != nullptr ? avatar->m_AvatarSkeleton.Get() : nullptr;
    if (skeleton == nullptr || skeleton->m_NodeCount == 0)
        return &animatorTransform;
    dynamic_array<Transform*> candidates(kMemTempAlloc);
    CollectSubtree(animatorTransform, candidates);
    Transform* best = &animatorTransform;
    int32_t bestScore = 0;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        // No later candidate can score more than the transforms left below it.
        if (static_cast<size_t>(bestScore) >= candidates.size() - i)
            break;
        uint32_t at = 0;
        const int32_t score = fullHierarchy ? CountSkeletonMatches(*candidates[i], CRC32Init(), true, *skeleton, at) : CountNamedChildren(*candidates[i], *avatar);
        // The comparison is strict, so on a tie the candidate met first in walk order is kept.
        if (score > bestScore)
        {
            bestScore = score;
            best = candidates[i];
        }
    }
    return best;
}

// Builds the poses and lookup tables for writing exposed transforms. Returns null for an avatar
// without skeleton nodes or when a pose cannot be allocated; in the latter case the partly built
// object is destroyed first.
AnimatorSkeletonPose* CreateAnimatorSkeletonPose(const kinetra::AvatarConstant& avatar, Transform& root, kinetra::memory::Allocator& allocator)
{
    const kinetra::Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    if (skeleton == nullptr || skeleton->m_NodeCount == 0)
        return nullptr;
    AnimatorSkeletonPose* pose = OrvixNew<AnimatorSkeletonPose>(kMemAnimation);
    pose->avatar = &avatar;
    pose->local = kinetra::NewPose(skeleton->m_NodeCount, allocator);
    pose->global = kinetra::NewPose(skeleton->m_NodeCount, allocator);
    pose->matrices = kinetra::NewAffinePose(skeleton->m_NodeCount, allocator);
    if (pose->local == nullptr || pose->global == nullptr || pose->matrices == nullptr)
    {
        DestroyAnimatorSkeletonPose(pose, allocator);
        return nullptr;
    }
    // The reverse of the human index array, from skeleton node to human index, with -1 for nodes
    // that are not human. If entry 2 of that array is node 7, humanNodes[7] becomes 2.
    pose->humanNodes.resize(skeleton->m_NodeCount, -1);
    if (AvatarConstantIsHuman(&avatar))
        for (uint32_t i = 0; i < avatar.m_HumanSkeletonIndexCount; ++i)
        {
            const int32_t node = avatar.m_HumanSkeletonIndexArray[i];
            if (node >= 0 && static_cast<uint32_t>(node) < skeleton->m_NodeCount)
                pose->humanNodes[size_t(node)] = static_cast<int32_t>(i);
        }
    for (size_t i = 0; i < root.GetChildCount(); ++i)
    {
        Transform* child = root.GetChild(i);
        const char* name = child != nullptr ? TransformName(*child) : nullptr;
        if (name == nullptr)
            continue;
        const uint32_t hash = CRC32Compute(name, std::strlen(name));
        // The name's position is used directly as a node index, so the search is also limited by
        // the node count. The first matching name wins.
        for (uint32_t k = 0; k < avatar.m_SkeletonNameIDCount && k < skeleton->m_NodeCount; ++k)
            if (avatar.m_SkeletonNameIDArray[k] == hash)
            {
                AnimatorExposedTransform entry;
                entry.transform = child;
                entry.node = entry.poseNode = static_cast<int32_t>(k);
                pose->exposed.push_back(entry);
                break;
            }
    }
    return pose;
}

void DestroyAnimatorSkeletonPose(AnimatorSkeletonPose* pose, kinetra::memory::Allocator& allocator)
{
    if (pose == nullptr)
        return;
    kinetra::FreePose(pose->local, allocator);
    kinetra::FreePose(pose->global, allocator);
    kinetra::FreeAffinePose(pose->matrices, allocator);
    OrvixDelete(pose, kMemAnimation);
}

namespace
{
// Borrows a temporary avatar memory to obtain a transform's world placement in the skeleton's own
// format.
kinetra::xform WorldPlacement(Transform& transform)
{
    kinetra::AvatarMemory memory;
    AnimatorTakeRootPlacement(memory, transform);
    return memory.m_AvatarX;
}
} // namespace

// Builds the complete skeleton pose in world space, then places each exposed transform relative to
// the root. The matrices are kept in the pose object for AnimatorGetGlobalSkeletonPose to return.
void AnimatorWriteExposedTransforms(AnimatorSkeletonPose& pose, const kinetra::ValueArray& values, const int32_t* nodeValueIndices,
    Transform& animatorTransform, const AnimatorHumanBindings* human, uint64_t changeMask)
{
    const kinetra::AvatarConstant& avatar = *pose.avatar;
    const kinetra::Skeleton& skeleton = *avatar.m_AvatarSkeleton;
    kinetra::SkeletonPose& local = *pose.local;
    const kinetra::SkeletonPose* defaults = avatar.m_AvatarSkeletonPose.Get();
    if (defaults == nullptr)
        defaults = avatar.m_DefaultPose.Get();
    const int32_t* skip = nullptr;
    if (human != nullptr && human->output->m_LocalPose != nullptr)
    {
        // The human bones come from the retargeted pose; the values place the rest.
        kinetra::CopyPose(*human->output->m_LocalPose, local);
        skip = pose.humanNodes.data();
    }
    // Animated values go on top of the defaults, with the human node table passed as the skip
    // list. Without value indices, the defaults are copied only if no human pose has been taken,
    // since the copy would overwrite it.
    if (nodeValueIndices != nullptr && defaults != nullptr)
        WriteSkeletonPoseFromValues(skeleton, *defaults, values, reinterpret_cast<const kinetra::TransformTriple*>(nodeValueIndices), local, skip, 1);
    else if (defaults != nullptr && skip == nullptr)
        kinetra::CopyPose(*defaults, local);
    // Node 0 takes the Animator's world placement after the other writes, which could replace it,
    // and before the global passes, which carry it down to all nodes.
    local.m_X[0] = WorldPlacement(animatorTransform);
    kinetra::PoseToGlobal(skeleton, local, *pose.global);
    kinetra::PoseToAffine(local, *pose.matrices);
    kinetra::AffinePoseToGlobal(skeleton, *pose.matrices, *pose.matrices);
    const kinetra::xform& root = pose.global->m_X[0];
    for (const AnimatorExposedTransform& e : pose.exposed)
    {
        if (e.transform == nullptr || e.poseNode < 0 || static_cast<uint32_t>(e.poseNode) >= pose.global->m_Count)
            continue;
        // Takes the root placement out again, so the written values are local to the Animator
        // however deep the node lies. With no rotation and unit scale, a root at x = 10 and a node
        // at x = 12 give a local x of 2.
        const kinetra::xform x = kinetra::XformInvMul(root, pose.global->m_X[e.poseNode]);
        TransformSetLocalPositionAndNotify(*e.transform, Vector3f(x.t.x, x.t.y, x.t.z), changeMask);
        TransformSetLocalRotationAndNotify(*e.transform, Quaternionf(x.q.x, x.q.y, x.q.z, x.q.w), changeMask);
        if (e.scale)
            TransformSetLocalScaleAndNotify(*e.transform, Vector3f(x.s.x, x.s.y, x.s.z), changeMask);
    }
    // From here on the stored matrices count as valid, and global pose requests use them instead
    // of building the default pose.
    pose.transformsWritten = true;
}

// Returns global matrices for the whole skeleton and the global rotation of one node. The result
// either belongs to the pose object, with release null, or is a temporary also stored in release,
// which the caller must pass to AnimatorReleaseGlobalSkeletonPose. On a null return the rotation
// is not set.
const kinetra::AffinePose* AnimatorGetGlobalSkeletonPose(const AnimatorSkeletonPose* pose, Transform& animatorTransform, int32_t node,
    kinetra::float4& rotation, kinetra::AffinePose*& release)
{
    release = nullptr;
    if (pose == nullptr || pose->matrices == nullptr)
        return nullptr;
    const kinetra::Skeleton& skeleton = *pose->avatar->m_AvatarSkeleton;
    // An index outside the skeleton falls back to the root node instead of failing.
    if (node < 0 || static_cast<uint32_t>(node) >= skeleton.m_NodeCount)
        node = 0;
    // The stored matrices reflect the Animator's placement at the last write, not at the time of
    // this call.
    if (pose->transformsWritten)
    {
        rotation = kinetra::NodeGlobalRotation(skeleton, *pose->local, node);
        return pose->matrices;
    }
    kinetra::memory::KinetraAllocator temporary(kMemTempJobAlloc);
    kinetra::SkeletonPose* local = kinetra::NewPose(skeleton.m_NodeCount, temporary);
    kinetra::AffinePose* global = kinetra::NewAffinePose(skeleton.m_NodeCount, temporary);
    if (local == nullptr || global == nullptr)
    {
        // One of the two may have been allocated, so both go through the free calls.
        kinetra::FreePose(local, temporary);
        kinetra::FreeAffinePose(global, temporary);
        return nullptr;
    }
    if (const kinetra::SkeletonPose* defaults = pose->avatar->m_DefaultPose.Get())
        kinetra::CopyPose(*defaults, *local);
    local->m_X[0] = WorldPlacement(animatorTransform);
    kinetra::PoseToAffine(*local, *global);
    kinetra::AffinePoseToGlobal(skeleton, *global, *global);
    rotation = kinetra::NodeGlobalRotation(skeleton, *local, node);
    // Only the matrices outlive this call; the local pose was needed until the rotation had been
    // read from it.
    kinetra::FreePose(local, temporary);
    release = global;
    return global;
}

void AnimatorReleaseGlobalSkeletonPose(kinetra::AffinePose* pose)
{
    // The allocator object that made the pose is gone by now, so a new one is set up with the same
    // memory label to free it.
    kinetra::memory::KinetraAllocator temporary(kMemTempJobAlloc);
    kinetra::FreeAffinePose(pose, temporary);
}
