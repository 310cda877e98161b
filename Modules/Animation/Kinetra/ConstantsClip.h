#pragma once
// The constant form of an animation clip that the runtime samples: curve data in streamed, dense and
// constant parts, the humanoid index table, per-curve start and stop values, and the loop and root-motion
// flags. Curves are numbered across the parts: streamed first, then dense, then constant.
// Defaults are those of a new constant; the stored forms and transfers belong to the clip asset.
#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Modules/Animation/Kinetra/HumanPose.h"
#include "Modules/Animation/Kinetra/ValueArray.h"
#include "Runtime/Serialization/Transfer/OffsetPtr.h"

namespace kinetra
{
// The humanoid values a clip may drive: motion T and Q, root T and Q, then the body values.
constexpr uint32_t kClipIndexArraySize = 161;

struct StreamedClip
{
    uint32_t dataSize = 0;
    OffsetPtr<uint32_t> data; // the packed key stream, in 32-bit words
    uint32_t curveCount = 0;
};

struct DenseClip
{
    int32_t m_FrameCount = 0;
    uint32_t m_CurveCount = 0;
    float m_SampleRate = 0.0f;
    float m_BeginTime = 0.0f;
    uint32_t m_SampleArraySize = 0;
    OffsetPtr<float> m_SampleArray; // frame-major: frame f's curve c at f * m_CurveCount + c
};

struct ConstantClip
{
    uint32_t dataSize = 0;
    OffsetPtr<float> data; // one value per constant curve
};

struct Clip
{
    StreamedClip m_StreamedClip;
    DenseClip m_DenseClip;
    ConstantClip m_ConstantClip;
    OffsetPtr<ValueArrayConstant> m_Binding;
};

struct ValueDelta
{
    float m_Start = 0.0f;
    float m_Stop = 0.0f;
};

struct ClipMuscleConstant
{
    HumanPose m_DeltaPose;
    xform m_StartX;
    xform m_StopX;
    xform m_LeftFootStartX;
    xform m_RightFootStartX;
    float3 m_AverageSpeed;
    OffsetPtr<Clip> m_Clip;
    float m_StartTime = 0.0f;
    float m_StopTime = 1.0f;
    float m_OrientationOffsetY = 0.0f;
    float m_Level = 0.0f;
    float m_CycleOffset = 0.0f;
    float m_AverageAngularSpeed = 0.0f;
    int32_t m_IndexArray[kClipIndexArraySize];
    uint32_t m_ValueArrayDeltaCount = 0;
    OffsetPtr<ValueDelta> m_ValueArrayDelta;
    uint32_t m_ValueArrayReferencePoseCount = 0;
    OffsetPtr<float> m_ValueArrayReferencePose;
    bool m_Mirror = false;
    bool m_LoopTime = false;
    bool m_LoopBlend = false;
    bool m_LoopBlendOrientation = false;
    bool m_LoopBlendPositionY = false;
    bool m_LoopBlendPositionXZ = false;
    bool m_StartAtOrigin = true;
    bool m_KeepOriginalOrientation = false;
    bool m_KeepOriginalPositionY = true;
    bool m_KeepOriginalPositionXZ = false;
    bool m_HeightFromFeet = false;

    ClipMuscleConstant()
    {
        for (int32_t& index : m_IndexArray)
            index = -1;
    }
};
} // namespace kinetra
