#pragma once
// The asset that holds one animation: its curves as authored, the muscle clip constant the runtime samples
// (allocated whole from the clip's chained allocator), the generic bindings of that constant's curves, its
// events and bounds. Users linked into its Motion user list hear when it changes or goes.
#include <cstdint>

#include "Modules/Animation/AnimationClipRecords.h"
#include "Modules/Animation/AnimationCurveRecords.h"
#include "Modules/Animation/ChainedAllocator.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Motion.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Meshes/CompressedMesh.h"

class AnimationClip : public Motion
{
    ORVIX_DECLARE_OBJECT(AnimationClip, Motion)
    ~AnimationClip() override;

    static void InitializeClass();

    // Tells the users the clip goes, then unlinks them.
    void ReleaseBeforeDestroy() override;
    // Tells the users the clip changed.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Tells the users only when the name changed.
    void SetName(const char* name) override;

    float GetLength() const override;
    float GetAverageAngularSpeed() const override;
    Vector3f GetAverageSpeed() const override;
    float GetApparentSpeed() const override;
    bool IsHumanMotion() const override;
    bool IsLooping() const override;
    bool IsLegacy() const override { return m_Legacy; }

    // A new array holding the clip's own instance identifier.
    dynamic_array<int32_t> GetAnimationClips() const;

    // Present only with both a pointer and a non-zero block size.
    bool HasMuscleClip() const { return m_MuscleClip != nullptr && m_MuscleClipSize != 0; }
    const kinetra::ClipMuscleConstant* GetMuscleClip() const { return HasMuscleClip() ? m_MuscleClip : nullptr; }
    kinetra::memory::ChainedAllocator& GetClipAllocator() { return m_ClipAllocator; }

    // Rotation curves to and from their compressed stored form. Compressing warns once per call about a
    // curve that starts before time 0.
    void CompressRotationCurves(dynamic_array<CompressedRotationCurve>& out) const;
    void DecompressRotationCurves(const dynamic_array<CompressedRotationCurve>& compressed);

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // A default constant from the clip allocator after reserving reserveBytes; false (nothing changed)
    // when the memory cannot be had.
    bool CreateDefaultMuscleClip(uint64_t reserveBytes);
    // After a failed read: the clip holds no constant; its memory returns with the allocator's.
    void DropMuscleClip();

    // Fields, named as stored.
    float m_SampleRate = 60.0f;
    bool m_Compressed = false;
    bool m_UseHighQualityCurve = true;
    int32_t m_WrapMode = 0;
    dynamic_array<QuaternionCurve> m_RotationCurves{kMemAnimation};
    dynamic_array<Vector3Curve> m_EulerCurves{kMemAnimation};
    dynamic_array<Vector3Curve> m_PositionCurves{kMemAnimation};
    dynamic_array<Vector3Curve> m_ScaleCurves{kMemAnimation};
    dynamic_array<FloatCurve> m_FloatCurves{kMemAnimation};
    dynamic_array<PPtrCurve> m_PPtrCurves{kMemAnimation};
    dynamic_array<AnimationEvent> m_Events{kMemAnimation};
    bool m_Legacy = false;
    // Lives in the clip allocator with everything it points to; never freed on its own.
    kinetra::ClipMuscleConstant* m_MuscleClip = nullptr;
    uint32_t m_MuscleClipSize = 0;
    AnimationClipBindingConstant m_ClipBindingConstant;
    AABB m_Bounds;

private:
    template<class TransferFunction>
    void TransferMuscleClip(TransferFunction& transfer);
    void ReportMuscleClipFailure() const;

    kinetra::memory::ChainedAllocator m_ClipAllocator;
};

// Entries 14 and up of the index array are body values: a clip binding any of them is a human motion.
bool ClipHasMuscleCurves(const kinetra::ClipMuscleConstant& constant);
