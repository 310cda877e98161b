/*
 * Keeps one animation asset: its authored curves and the muscle clip constant that playback
 * samples, built inside the clip's own chained allocator. Queries about length, speed, looping and
 * human motion read the constant and answer zero or false without one, except that human motion
 * can also be told from the authored float curves. Loading, a real rename and destruction are sent
 * as messages to the linked users, which may hold pointers into the constant. Creating and
 * dropping the constant work on the allocator as a whole, so nothing inside it is freed singly.
 */
#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipTransfer.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"

#include <cmath>
#include <cstring>

#include "Modules/Animation/Kinetra/HumanValueNames.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/CompressedMesh.h"

AnimationClip::AnimationClip(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Bounds(ZeroAABB), m_ClipAllocator(kinetra::memory::ChainedAllocator::kDefaultBlockSize, label)
{
}

AnimationClip::~AnimationClip()
{
    // The constant belongs to the allocator, which frees it with its blocks.
    m_MuscleClip = nullptr;
    m_MuscleClipSize = 0;
}

void AnimationClip::ReleaseBeforeDestroy()
{
    // Users must hear this before the base class releases anything: an AnimationClipPlayable
    // answers by giving up bindings that point into the constant.
    NotifyUsers(kDidDeleteMotion);
    Super::ReleaseBeforeDestroy();
}

void AnimationClip::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // The base class finishes first, so a user that rebinds on the message finds the loaded clip.
    Super::AwakeFromLoad(mode);
    NotifyUsers(kDidModifyMotion);
}

void AnimationClip::SetName(const char* name)
{
    // Compared before the base call replaces the stored name; a null name counts as the empty one.
    const bool changed = std::strcmp(GetName(), name ? name : "") != 0;
    Super::SetName(name);
    if (changed)
        NotifyUsers(kDidModifyMotion);
}

float AnimationClip::GetLength() const
{
    return m_MuscleClip ? m_MuscleClip->m_StopTime - m_MuscleClip->m_StartTime : 0.0f;
}

float AnimationClip::GetAverageAngularSpeed() const
{
    return m_MuscleClip ? m_MuscleClip->m_AverageAngularSpeed : 0.0f;
}

Vector3f AnimationClip::GetAverageSpeed() const
{
    if (!m_MuscleClip)
        return Vector3f(0.0f, 0.0f, 0.0f);
    const kinetra::float3& v = m_MuscleClip->m_AverageSpeed;
    return Vector3f(v.x, v.y, v.z);
}

float AnimationClip::GetApparentSpeed() const
{
    const Vector3f v = GetAverageSpeed();
    const float s = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const float a = GetAverageAngularSpeed() * 0.5f;
    // Turning raises the result with the square of half the angular speed: speed 2 and angular
    // speed 1 give 2 * (1 + 0.25) = 2.5.
    return static_cast<float>(static_cast<double>(s) * (1.0 + static_cast<double>(a) * static_cast<double>(a)));
}

bool ClipHasMuscleCurves(const kinetra::ClipMuscleConstant& constant)
{
    for (int32_t i = kinetra::kHumanValueGoalFirst; i < kinetra::kHumanValueCount; ++i)
        if (constant.m_IndexArray[i] != -1)
            return true;
    return false;
}

bool AnimationClip::IsHumanMotion() const
{
    if (m_MuscleClip)
        return ClipHasMuscleCurves(*m_MuscleClip);
    // Only a clip without a constant gets here: its curves on the Animator are judged by hashing
    // the attribute name into a human value index.
    for (const FloatCurve& curve : m_FloatCurves)
    {
        if (curve.classID != TypeOf(Animator))
            continue;
        const int32_t index = kinetra::HumanValueIndexFromID(kinetra::ComputeNameKey(curve.attribute.c_str()));
        if (index >= kinetra::kHumanValueGoalFirst)
            return true;
    }
    return false;
}

bool AnimationClip::IsLooping() const
{
    // A constant field: the pointer alone says whether there is one to read.
    return m_MuscleClip && m_MuscleClip->m_LoopTime;
}

dynamic_array<int32_t> AnimationClip::GetAnimationClips() const
{
    dynamic_array<int32_t> clips(kMemDynamicArray);
    clips.push_back(GetInstanceID());
    return clips;
}

void AnimationClip::CompressRotationCurves(dynamic_array<CompressedRotationCurve>& out) const
{
    out.resize(m_RotationCurves.size());
    bool warned = false;
    for (size_t i = 0; i < m_RotationCurves.size(); ++i)
    {
        const QuaternionCurve& curve = m_RotationCurves[i];
        // Only the first key is looked at, and one within 0.00001 below zero passes silently. The
        // warning does not stop the compression.
        if (!warned && !curve.curve.m_Curve.empty() && curve.curve.m_Curve[0].time < -1e-5f)
        {
            warned = true;
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeLog, GetInstanceID(),
                "Animation Clip %s contains negative time keys. This may cause your animation to look wrong, as negative time keys are not supported in compressed animation clips!",
                GetName());
        }
        out[i].Compress(curve.curve, curve.path);
    }
}

void AnimationClip::DecompressRotationCurves(const dynamic_array<CompressedRotationCurve>& compressed)
{
    m_RotationCurves.resize(compressed.size());
    for (size_t i = 0; i < compressed.size(); ++i)
        compressed[i].Decompress(m_RotationCurves[i].curve, m_RotationCurves[i].path);
}

bool AnimationClip::CreateDefaultMuscleClip(uint64_t reserveBytes)
{
    if (reserveBytes != 0 && !m_ClipAllocator.Reserve(static_cast<size_t>(reserveBytes)))
        return false;
    // Placed in the allocator's memory with 16-byte alignment. m_MuscleClipSize is not touched
    // here, and GetMuscleClip answers null as long as it is zero.
    void* memory = m_ClipAllocator.Allocate(sizeof(kinetra::ClipMuscleConstant), 16);
    if (!memory)
        return false;
    m_MuscleClip = new (memory) kinetra::ClipMuscleConstant();
    return true;
}

void AnimationClip::DropMuscleClip()
{
    // The pointer goes before its memory does; any address taken from the constant earlier is dead
    // once the allocator releases its blocks.
    m_MuscleClip = nullptr;
    m_MuscleClipSize = 0;
    // The failed read has been reported by the blob reader or the record's cursor.
    m_ClipAllocator.Release();
}

void AnimationClip::ReportMuscleClipFailure() const
{
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(),
        "Animation Clip %s: its muscle clip could not be read or does not fit in memory; the clip has no muscle clip.", GetName());
}

void ShiftOldClipIndexArray(kinetra::ClipMuscleConstant& constant)
{
    // Runs from the top down so that each source is read before it is overwritten: 54 takes 51
    // before 51 takes 48. Going upwards would repeat the same three entries through the rest of
    // the array.
    for (int32_t k = kinetra::kClipIndexArraySize - 1; k >= 51; --k)
        constant.m_IndexArray[k] = constant.m_IndexArray[k - 3];
}

void AnimationClip::InitializeClass()
{
    RegisterRenamedField("AnimationClip", "m_UseCompression", "m_Compressed");
    RegisterRenamedField("AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings");
}

ORVIX_REGISTER_OBJECT_TRANSFER(AnimationClip)

ORVIX_IMPLEMENT_CLASS_WITH(AnimationClip, &AnimationClip::InitializeClass, nullptr, nullptr, false)
