#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipTransfer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
struct ClipHandle : OwnedObject<AnimationClip>
{
    AnimationClip*& clip = object;
};

// A one-second clip scaling "Visual" from 1 to 2 on y, with a dense part and one constant value.
void FillSquashClip(AnimationClip& clip)
{
    Vector3Curve scale;
    scale.path = "Visual";
    scale.curve.m_Curve.push_back(KeyframeVector3{0.0f, Vector3f(1, 1, 1), Vector3f(0, 0, 0), Vector3f(0, 0, 0)});
    scale.curve.m_Curve.push_back(KeyframeVector3{1.0f, Vector3f(1, 2, 1), Vector3f(0, 0, 0), Vector3f(0, 0, 0)});
    clip.m_ScaleCurves.push_back(scale);
    QuaternionCurve rotation;
    rotation.path = "Visual";
    rotation.curve.m_Curve.push_back(KeyframeQuaternion{0.0f, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 0), Quaternionf(0, 0, 0, 0)});
    rotation.curve.m_Curve.push_back(KeyframeQuaternion{0.5f, Quaternionf(0, 0.6f, 0, 0.8f), Quaternionf(0, 0, 0, 0), Quaternionf(0, 0, 0, 0)});
    clip.m_RotationCurves.push_back(rotation);
    AnimationEvent event;
    event.time = 0.25f;
    event.functionName = "Squash";
    event.intParameter = 3;
    clip.m_Events.push_back(event);

    ASSERT_TRUE(clip.CreateDefaultMuscleClip(0));
    kinetra::ClipMuscleConstant& c = *clip.m_MuscleClip;
    c.m_StartTime = 0.0f;
    c.m_StopTime = 1.0f;
    c.m_LoopTime = true;
    kinetra::memory::ChainedAllocator& a = clip.GetClipAllocator();
    kinetra::Clip* data = new (a.Allocate(sizeof(kinetra::Clip), 8)) kinetra::Clip();
    c.m_Clip.Set(data);
    data->m_DenseClip.m_FrameCount = 2;
    data->m_DenseClip.m_CurveCount = 3;
    data->m_DenseClip.m_SampleRate = 1.0f;
    float* samples = static_cast<float*>(a.Allocate(6 * sizeof(float), 4));
    const float values[6] = {1, 1, 1, 1, 2, 1};
    std::memcpy(samples, values, sizeof(values));
    data->m_DenseClip.m_SampleArray.Set(samples);
    data->m_DenseClip.m_SampleArraySize = 6;
    float* constant = static_cast<float*>(a.Allocate(sizeof(float), 4));
    *constant = 0.5f;
    data->m_ConstantClip.data.Set(constant);
    data->m_ConstantClip.dataSize = 1;
    clip.m_MuscleClipSize = 4096;
    GenericBinding binding;
    binding.path = 7;
    binding.attribute = kBindTransformScale;
    binding.typeID = 4;
    clip.m_ClipBindingConstant.genericBindings.push_back(binding);
}

dynamic_array<uint8_t> Write(AnimationClip& clip, uint32_t flags = 0)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    EXPECT_TRUE(WriteValueToMemory(clip, bytes, flags));
    return bytes;
}
} // namespace

TEST(AnimationClipStoredForm, RoundTripsCurvesConstantBindingsAndEvents)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    const dynamic_array<uint8_t> bytes = Write(*source.clip);

    ClipHandle copy;
    ASSERT_TRUE(ReadValueFromMemory(*copy.clip, bytes.data(), bytes.size()));
    ASSERT_EQ(copy->m_ScaleCurves.size(), 1u);
    EXPECT_STREQ(copy->m_ScaleCurves[0].path.c_str(), "Visual");
    EXPECT_EQ(copy->m_ScaleCurves[0].curve.m_Curve[1].value.y, 2.0f);
    ASSERT_EQ(copy->m_RotationCurves.size(), 1u);
    EXPECT_EQ(copy->m_RotationCurves[0].curve.m_Curve[1].value.w, 0.8f);
    ASSERT_EQ(copy->m_Events.size(), 1u);
    EXPECT_STREQ(copy->m_Events[0].functionName.c_str(), "Squash");
    EXPECT_EQ(copy->m_Events[0].intParameter, 3);
    ASSERT_TRUE(copy->HasMuscleClip());
    const kinetra::ClipMuscleConstant& c = *copy->GetMuscleClip();
    EXPECT_TRUE(c.m_LoopTime);
    EXPECT_EQ(copy->GetLength(), 1.0f);
    ASSERT_FALSE(c.m_Clip.IsNull());
    EXPECT_EQ(c.m_Clip->m_DenseClip.m_SampleArraySize, 6u);
    EXPECT_EQ(c.m_Clip->m_DenseClip.m_SampleArray[4], 2.0f);
    EXPECT_EQ(c.m_Clip->m_ConstantClip.data[0], 0.5f);
    EXPECT_FALSE(c.m_Clip->m_Binding.IsNull()) << "a missing binding record is created on write";
    EXPECT_TRUE(c.m_ValueArrayDelta.IsNull());
    ASSERT_EQ(copy->m_ClipBindingConstant.genericBindings.size(), 1u);
    EXPECT_EQ(copy->m_ClipBindingConstant.genericBindings[0].attribute, uint32_t(kBindTransformScale));
    // Reserved as one block: the constant and everything it points to lie in it.
    EXPECT_EQ(copy->GetClipAllocator().GetFirstBlock(), copy->GetClipAllocator().GetLastBlock());

    // The same bytes again: the stream is stable.
    const dynamic_array<uint8_t> again = Write(*copy.clip);
    ASSERT_EQ(again.size(), bytes.size());
    EXPECT_EQ(std::memcmp(again.data(), bytes.data(), bytes.size()), 0);
}

TEST(AnimationClipStoredForm, CompressedClipsStoreOnlyCompressedRotationsUnlessTrackingDependencies)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    source->m_Compressed = true;
    const dynamic_array<uint8_t> bytes = Write(*source.clip);
    ClipHandle copy;
    ASSERT_TRUE(ReadValueFromMemory(*copy.clip, bytes.data(), bytes.size()));
    ASSERT_EQ(copy->m_RotationCurves.size(), 1u);
    EXPECT_STREQ(copy->m_RotationCurves[0].path.c_str(), "Visual");
    EXPECT_NEAR(copy->m_RotationCurves[0].curve.m_Curve[1].value.w, 0.8f, 0.01f);

    const dynamic_array<uint8_t> tracked = Write(*source.clip, kTransferDependencyTracking);
    EXPECT_LT(tracked.size(), bytes.size());
}

TEST(AnimationClipStoredForm, NegativeKeyTimesWarnOncePerCompression)
{
    ClipHandle clip;
    for (float first : {-0.5f, -0.5f})
    {
        QuaternionCurve curve;
        curve.curve.m_Curve.push_back(KeyframeQuaternion{first, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 0), Quaternionf(0, 0, 0, 0)});
        clip->m_RotationCurves.push_back(curve);
    }
    dynamic_array<CompressedRotationCurve> out(kMemTempAlloc);
    clip->SetName("Lunge");
    {
        LogCapture log;
        clip->CompressRotationCurves(out);
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].message,
            "Animation Clip Lunge contains negative time keys. This may cause your animation to look wrong, as negative time keys are not "
            "supported in compressed animation clips!");
        EXPECT_EQ(log.Messages()[0].mode, uint32_t(kLogModeLog));
        EXPECT_EQ(log.Messages()[0].instanceID, clip->GetInstanceID());
    }
    clip->m_RotationCurves[0].curve.m_Curve[0].time = -0.000001f;
    clip->m_RotationCurves[1].curve.m_Curve[0].time = 0.0f;
    LogCapture quiet;
    clip->CompressRotationCurves(out);
    EXPECT_EQ(quiet.Count(), 0u);
    EXPECT_EQ(out.size(), 2u);
}

TEST(AnimationClipStoredForm, DamagedRecordsReadAsClipsWithoutCrashing)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    const dynamic_array<uint8_t> bytes = Write(*source.clip);
    for (size_t cut : {size_t(3), bytes.size() / 3, bytes.size() / 2, bytes.size() - 5})
    {
        ClipHandle copy;
        LogCapture log;
        EXPECT_FALSE(ReadValueFromMemory(*copy.clip, bytes.data(), cut)) << cut;
    }
    std::vector<uint8_t> ones(bytes.size(), 0xFF);
    ClipHandle copy;
    LogCapture log;
    EXPECT_FALSE(ReadValueFromMemory(*copy.clip, ones.data(), ones.size()));
    EXPECT_LE(copy->GetClipAllocator().GetFirstBlock() ? copy->GetClipAllocator().GetFirstBlock()->capacity : 0u, ones.size() * 4 + 4096);
}

// Older clips: up to version 4 the Animator's root motion curves of generic clips were named "Motion", and
// up to version 5 the animation type (absent meaning 1) said whether a clip is legacy.
TEST(AnimationClipStoredForm, OlderVersionsRenameRootMotionCurvesAndTakeLegacyFromTheAnimationType)
{
    ClipHandle stored;
    auto addCurve = [&](const Type* type, const char* attribute) {
        FloatCurve curve;
        curve.classID = type;
        curve.attribute = attribute;
        stored->m_FloatCurves.push_back(curve);
    };
    addCurve(TypeOf(Animator), "MotionQ.w");
    addCurve(TypeOf(Animator), "MotionT.xx");
    addCurve(TypeOf(Transform), "MotionT.x");
    addCurve(TypeOf(Animator), "MotionT.y");
    stored->m_Legacy = false;
    dynamic_array<uint8_t> bytes = Write(*stored.clip);

    const struct
    {
        int16_t version;
        std::vector<const char*> attributes;
        bool legacy;
    } cases[] = {
        {4, {"RootQ.w", "MotionT.xx", "MotionT.x", "RootT.y"}, true},
        {5, {"MotionQ.w", "MotionT.xx", "MotionT.x", "MotionT.y"}, true},
        {6, {"MotionQ.w", "MotionT.xx", "MotionT.x", "MotionT.y"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        TypeTree tree;
        BuildTypeTree(*stored.clip, "AnimationClip", tree, 0);
        tree.Node(0).m_Version = c.version;
        ClipHandle read;
        MemoryCacheReader cache(bytes.data(), bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(*read.clip, "Base", "AnimationClip");
        ASSERT_EQ(read->m_FloatCurves.size(), c.attributes.size());
        for (size_t i = 0; i < c.attributes.size(); ++i)
            EXPECT_STREQ(read->m_FloatCurves[i].attribute.c_str(), c.attributes[i]);
        EXPECT_EQ(read->m_Legacy, c.legacy);
    }
}

// Older muscle constants and bindings: version 1 constants took the loop-blend flag for looping time, up to
// version 2 the index table lacked three entries at 48, and a version 1 binding stored its class as
// "classID", kept even when no class registers it.
TEST(AnimationClipStoredForm, OlderMuscleConstantsAndBindingsConvert)
{
    ClipHandle stored;
    FillSquashClip(*stored.clip);
    kinetra::ClipMuscleConstant& constant = *stored->m_MuscleClip;
    constant.m_LoopTime = false;
    constant.m_LoopBlend = true;
    for (int32_t k = 0; k < int32_t(kinetra::kClipIndexArraySize); ++k)
        constant.m_IndexArray[k] = k;
    stored->m_ClipBindingConstant.genericBindings[0].typeID = 7;
    const dynamic_array<uint8_t> bytes = Write(*stored.clip);

    const struct
    {
        int16_t constantVersion, bindingVersion;
        bool loopTime, shifted;
        int32_t typeID;
    } cases[] = {
        {1, 1, true, true, 7},
        {2, 2, false, true, 7},
        {3, 1, false, false, 7},
        {3, 2, false, false, 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "constant v" << c.constantVersion << ", binding v" << c.bindingVersion);
        TypeTree tree;
        BuildTypeTree(*stored.clip, "AnimationClip", tree, 0);
        for (uint32_t n = 0; n < tree.NodeCount(); ++n)
        {
            const char* type = tree.GetString(tree.Node(n).m_TypeStrOffset);
            if (strcmp(type, "ClipMuscleConstant") == 0)
                tree.Node(n).m_Version = c.constantVersion;
            else if (strcmp(type, "GenericBinding") == 0)
                tree.Node(n).m_Version = c.bindingVersion;
            else if (c.bindingVersion == 1 && strcmp(tree.GetString(tree.Node(n).m_NameStrOffset), "typeID") == 0)
            {
                tree.SetName(n, "classID");
                tree.SetTypeName(n, "Type*");
            }
        }
        ClipHandle read;
        MemoryCacheReader cache(bytes.data(), bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(*read.clip, "Base", "AnimationClip");
        ASSERT_TRUE(read->HasMuscleClip());
        const kinetra::ClipMuscleConstant& r = *read->GetMuscleClip();
        EXPECT_EQ(r.m_LoopTime, c.loopTime);
        EXPECT_TRUE(r.m_LoopBlend);
        for (int32_t k : {0, 48, 50})
            EXPECT_EQ(r.m_IndexArray[k], k);
        for (int32_t k : {51, 100, int32_t(kinetra::kClipIndexArraySize) - 1})
            EXPECT_EQ(r.m_IndexArray[k], c.shifted ? k - 3 : k) << k;
        ASSERT_EQ(read->m_ClipBindingConstant.genericBindings.size(), 1u);
        EXPECT_EQ(read->m_ClipBindingConstant.genericBindings[0].typeID, c.typeID);
    }
}

namespace
{
// Stored keys of other layouts: one with only a time, one whose value was stored as a four-float record
// of another type name.
struct Float4Value
{
    ORVIX_DECLARE_SERIALIZE(float4)
    float x = 0.1f, y = 0.2f, z = 0.3f, w = 0.4f;
    template<class F>
    void Transfer(F& t)
    {
        t.Transfer(x, "x");
        t.Transfer(y, "y");
        t.Transfer(z, "z");
        t.Transfer(w, "w");
    }
};
struct TimeOnlyKey
{
    ORVIX_DECLARE_SERIALIZE(Keyframe)
    float time = 0.5f;
    template<class F>
    void Transfer(F& t) { t.Transfer(time, "time"); }
};
struct OtherValueKey
{
    ORVIX_DECLARE_SERIALIZE(Keyframe)
    float time = 0.5f;
    Float4Value value;
    template<class F>
    void Transfer(F& t)
    {
        t.Transfer(time, "time");
        t.Transfer(value, "value");
    }
};
template<class Key>
struct StoredKeys
{
    ORVIX_DECLARE_SERIALIZE(AnimationCurve)
    dynamic_array<Key> keys = dynamic_array<Key>(2, Key(), kMemTempAlloc);
    template<class F>
    void Transfer(F& t) { t.Transfer(keys, "m_Curve"); }
};

template<class Stored>
AnimationCurveQuaternion ReadStoredCurve(Stored& stored)
{
    TypeTree tree;
    BuildTypeTree(stored, Stored::GetTypeString(), tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    EXPECT_TRUE(WriteValueToMemory(stored, bytes));
    AnimationCurveQuaternion curve;
    curve.m_Curve.push_back(KeyframeQuaternion{9.0f, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 1)});
    EXPECT_TRUE(ConvertValueFromMemory(curve, tree.Root(), bytes.data(), bytes.size()));
    return curve;
}
} // namespace

// The curve's own fields are internal parts of the stored description; keys a stored array adds start
// all zero, and a key value is read by its children whatever type name it was stored under.
TEST(AnimationClipStoredForm, CurveRecordsDescribeAndReadAsStored)
{
    AnimationCurveQuaternion curve;
    TypeTree tree;
    BuildTypeTree(curve, "AnimationCurve", tree, 0);
    for (const char* name : {"m_Curve", "m_PreInfinity", "m_PostInfinity", "m_RotationOrder"})
    {
        SCOPED_TRACE(name);
        bool found = false;
        for (uint32_t i = 0; i < tree.NodeCount(); ++i)
        {
            TypeTreeIterator it(&tree, i);
            if (std::strcmp(it.Name(), name) == 0)
            {
                found = true;
                EXPECT_NE(it.MetaFlags() & kTransferInternalPart, 0u);
            }
        }
        EXPECT_TRUE(found);
    }

    StoredKeys<TimeOnlyKey> timeOnly;
    const AnimationCurveQuaternion grown = ReadStoredCurve(timeOnly);
    ASSERT_EQ(grown.m_Curve.size(), 2u);
    EXPECT_EQ(grown.m_Curve[0].time, 0.5f);
    EXPECT_EQ(grown.m_Curve[1].value.w, 0.0f) << "a new key is all zero";
    EXPECT_EQ(grown.m_Curve[1].inSlope.w, 0.0f);

    StoredKeys<OtherValueKey> otherValue;
    const AnimationCurveQuaternion converted = ReadStoredCurve(otherValue);
    ASSERT_EQ(converted.m_Curve.size(), 2u);
    EXPECT_EQ(converted.m_Curve[1].value.x, 0.1f);
    EXPECT_EQ(converted.m_Curve[1].value.w, 0.4f);
}
