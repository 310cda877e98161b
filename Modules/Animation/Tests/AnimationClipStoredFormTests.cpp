/*
 * Pins down how an animation clip is stored: its bytes, the type tree that describes them, and
 * what older or altered descriptions turn into when read. Most tests fill a clip, write it to
 * memory and read it back, either directly with the same layout or through a converting reader
 * that follows a type tree. Old data is imitated by leaving the bytes alone and editing the tree,
 * by changing versions, field names or type names, so tree and bytes must come from the same clip
 * state. The tests share small helpers for filling, writing, finding a node by path and reading
 * with a tree. Further tests cover the packed curve encodings, reference remapping, and allocation
 * when reading.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipTransfer.h"
#include "Runtime/Meshes/MeshTransfer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// Owns a clip for the length of a scope. The member clip is a reference to the base's pointer
// rather than a second pointer, so both names show the same object; a reference member also means
// that handles cannot be assigned to each other.
struct ClipHandle : OwnedObject<AnimationClip>
{
    AnimationClip*& clip = object;
};

// A one-second clip scaling "Visual" from 1 to 2 on y, with a dense part and one constant value.
void FillSquashClip(AnimationClip& clip)
{
    // Two scale keys at 0 and 1 second; later tests look for the y value 2 of the second key as
    // proof that the curve came through.
    Vector3Curve scale;
    scale.path = "Visual";
    scale.curve.m_Curve.push_back(KeyframeVector3{0.0f, Vector3f(1, 1, 1), Vector3f(0, 0, 0), Vector3f(0, 0, 0)});
    scale.curve.m_Curve.push_back(KeyframeVector3{1.0f, Vector3f(1, 2, 1), Vector3f(0, 0, 0), Vector3f(0, 0, 0)});
    clip.m_ScaleCurves.push_back(scale);
    // The second rotation, (0, 0.6, 0, 0.8), has unit length, so it survives the compressed form
    // within a small tolerance and its w of 0.8 can be checked in both forms.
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

    // Creates the constant that the next line dereferences. ASSERT_TRUE leaves just this function
    // when it fails, which is why the function returns void; the calling test would go on.
    ASSERT_TRUE(clip.CreateDefaultMuscleClip(0));
    kinetra::ClipMuscleConstant& c = *clip.m_MuscleClip;
    c.m_StartTime = 0.0f;
    c.m_StopTime = 1.0f;
    c.m_LoopTime = true;
    // Whatever the constant points to is taken from the clip's own allocator, so it lives as long
    // as the clip and is not freed one by one. The record is built with placement new because the
    // allocator hands out raw memory.
    kinetra::memory::ChainedAllocator& a = clip.GetClipAllocator();
    kinetra::Clip* data = new (a.Allocate(sizeof(kinetra::Clip), 8)) kinetra::Clip();
    c.m_Clip.Set(data);
    // Two frames of three curves give six samples, stored frame after frame: 1, 1, 1 and then 1,
    // 2, 1. Sample 4 is therefore frame 1 times 3 curves plus curve 1, the y scale of 2 that the
    // round trip checks. At one sample per second the two frames span the clip's one second.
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
    // The size must not be 0, since a clip with a size of 0 reports that it has no muscle clip
    // even when the constant exists.
    clip.m_MuscleClipSize = 4096;
    GenericBinding binding;
    binding.path = 7;
    binding.attribute = kBindTransformScale;
    binding.typeID = 4;
    clip.m_ClipBindingConstant.genericBindings.push_back(binding);
}

dynamic_array<uint8_t> Write(AnimationClip& clip, uint32_t flags = 0)
{
    // A failed write is reported here without stopping, so the caller still receives whatever
    // bytes were produced. The clip is not const because writing can add missing records to it.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    EXPECT_TRUE(WriteValueToMemory(clip, bytes, flags));
    return bytes;
}
} // namespace

TEST(AnimationClipStoredForm, RoundTripsCurvesConstantBindingsAndEvents)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    kinetra::ClipMuscleConstant& stored = *source->m_MuscleClip;
    // The entries set here are the last of their arrays: 160 of 161 indices, 54 of 55 muscles, 7
    // of 8 translation muscles and 19 of 20 hand muscles. A transfer that stopped one element
    // short would lose them.
    stored.m_IndexArray[160] = 2;
    stored.m_DeltaPose.m_DoFArray[54] = 0.25f;
    stored.m_DeltaPose.m_TDoFArray[7].z = 0.5f;
    stored.m_DeltaPose.m_LeftHandPose.m_DoFArray[19] = 0.75f;
    const dynamic_array<uint8_t> bytes = Write(*source.clip);

    ClipHandle copy;
    ASSERT_TRUE(ReadValueFromMemory(*copy.clip, bytes.data(), bytes.size()));
    ASSERT_EQ(copy->m_ScaleCurves[0].curve.m_Curve.size(), 2u);
    EXPECT_EQ(copy->m_ScaleCurves[0].curve.m_Curve[1].time, 1.0f);
    ASSERT_EQ(copy->m_ScaleCurves.size(), 1u);
    EXPECT_STREQ(copy->m_ScaleCurves[0].path.c_str(), "Visual");
    EXPECT_EQ(copy->m_ScaleCurves[0].curve.m_Curve[1].value.y, 2.0f);
    ASSERT_EQ(copy->m_RotationCurves.size(), 1u);
    // Exact equality holds here because the clip is not compressed; the compressed tests need a
    // tolerance for the same value.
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
    EXPECT_EQ(c.m_IndexArray[160], 2);
    // An entry that was never set keeps the default of -1, which shows that the table was carried
    // over element by element rather than just at its end.
    EXPECT_EQ(c.m_IndexArray[0], -1);
    EXPECT_EQ(c.m_DeltaPose.m_DoFArray[54], 0.25f);
    EXPECT_EQ(c.m_DeltaPose.m_TDoFArray[7].z, 0.5f);
    EXPECT_EQ(c.m_DeltaPose.m_LeftHandPose.m_DoFArray[19], 0.75f);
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
    // With this flag the rotations travel in packed form and the reader unpacks them into the
    // plain rotation curves again, so the copy is checked there and within 0.01.
    source->m_Compressed = true;
    const dynamic_array<uint8_t> bytes = Write(*source.clip);
    ClipHandle copy;
    ASSERT_TRUE(ReadValueFromMemory(*copy.clip, bytes.data(), bytes.size()));
    ASSERT_EQ(copy->m_RotationCurves.size(), 1u);
    EXPECT_STREQ(copy->m_RotationCurves[0].path.c_str(), "Visual");
    EXPECT_NEAR(copy->m_RotationCurves[0].curve.m_Curve[1].value.w, 0.8f, 0.01f);

    // The same clip written for dependency tracking is shorter, because the packed rotation curves
    // hold no references and are left out of that walk.
    const dynamic_array<uint8_t> tracked = Write(*source.clip, kTransferDependencyTracking);
    EXPECT_LT(tracked.size(), bytes.size());
}

TEST(AnimationClipStoredForm, NegativeKeyTimesWarnOncePerCompression)
{
    ClipHandle clip;
    // Two curves start at the same negative time, so a warning given per curve would show up as a
    // count of 2 below instead of 1.
    for (float first : {-0.5f, -0.5f})
    {
        QuaternionCurve curve;
        curve.curve.m_Curve.push_back(KeyframeQuaternion{first, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 0), Quaternionf(0, 0, 0, 0)});
        clip->m_RotationCurves.push_back(curve);
    }
    dynamic_array<CompressedRotationCurve> out(kMemTempAlloc);
    clip->SetName("Lunge");
    {
        // The log capture sits in its own scope so that this message cannot be counted by the
        // quiet capture further down.
        LogCapture log;
        clip->CompressRotationCurves(out);
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].message,
            "Animation Clip Lunge contains negative time keys. This may cause your animation to look wrong, as negative time keys are not "
            "supported in compressed animation clips!");
        EXPECT_EQ(log.Messages()[0].mode, uint32_t(kLogModeLog));
        EXPECT_EQ(log.Messages()[0].instanceID, clip->GetInstanceID());
    }
    // A time of -0.000001 lies within the tolerance for rounding and does not warn, and neither
    // does 0.
    clip->m_RotationCurves[0].curve.m_Curve[0].time = -0.000001f;
    clip->m_RotationCurves[1].curve.m_Curve[0].time = 0.0f;
    LogCapture quiet;
    clip->CompressRotationCurves(out);
    EXPECT_EQ(quiet.Count(), 0u);
    // The same output array was already filled by the first call, so a size of 2 rather than 4
    // shows that compressing replaces its content instead of appending.
    EXPECT_EQ(out.size(), 2u);
}

TEST(AnimationClipStoredForm, DamagedRecordsReadAsClipsWithoutCrashing)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    const dynamic_array<uint8_t> bytes = Write(*source.clip);
    // The cuts fall inside the first length field (3 bytes), in the earlier and middle parts, and
    // 5 bytes before the end. Each must report failure and leave a clip that can still be
    // destroyed when its handle goes out of scope.
    for (size_t cut : {size_t(3), bytes.size() / 3, bytes.size() / 2, bytes.size() - 5})
    {
        ClipHandle copy;
        LogCapture log;
        EXPECT_FALSE(ReadValueFromMemory(*copy.clip, bytes.data(), cut)) << cut;
    }
    // With all bits set, a stored count reads as the largest 32-bit number, far more than the data
    // can hold.
    std::vector<uint8_t> ones(bytes.size(), 0xFF);
    ClipHandle copy;
    LogCapture log;
    EXPECT_FALSE(ReadValueFromMemory(*copy.clip, ones.data(), ones.size()));
    // The reserved memory must stay in proportion to the input, at most four times its size plus
    // 4096 bytes, however large the counts claim to be. A read that gave up before reserving has
    // no block and counts as 0.
    EXPECT_LE(copy->GetClipAllocator().GetFirstBlock() ? copy->GetClipAllocator().GetFirstBlock()->capacity : 0u, ones.size() * 4 + 4096);
}

// Older clips: up to version 4 the Animator's root motion curves of generic clips were named "Motion", and
// up to version 5 the animation type (absent meaning 1) said whether a clip is legacy.
TEST(AnimationClipStoredForm, OlderVersionsRenameRootMotionCurvesAndTakeLegacyFromTheAnimationType)
{
    ClipHandle stored;
    // The lambda appends to the stored clip, so the order of the calls below is the order in which
    // the results are compared.
    auto addCurve = [&](const Type* type, const char* attribute) {
        FloatCurve curve;
        curve.classID = type;
        curve.attribute = attribute;
        stored->m_FloatCurves.push_back(curve);
    };
    // Two of the four curves are controls: "MotionT.xx" merely resembles a root motion name, and
    // "MotionT.x" belongs to the Transform instead of the Animator. Neither may be renamed in any
    // version.
    addCurve(TypeOf(Animator), "MotionQ.w");
    addCurve(TypeOf(Animator), "MotionT.xx");
    addCurve(TypeOf(Transform), "MotionT.x");
    addCurve(TypeOf(Animator), "MotionT.y");
    // Stored as not legacy on purpose. The tree has no animation type field, so versions 4 and 5
    // fall back to type 1 and report legacy, while version 6 takes this false.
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
        // The bytes are in the present layout and just the root's version number is lowered; the
        // conversions depend on that number, so this is enough to trigger them.
        tree.Node(0).m_Version = c.version;
        ClipHandle read;
        MemoryCacheReader cache(bytes.data(), bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        // The reader needs both the byte range and the description it was written with before the
        // transfer starts, as it finds each field by walking this tree.
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(*read.clip, "Base", "AnimationClip");
        ASSERT_EQ(read->m_FloatCurves.size(), c.attributes.size());
        for (size_t i = 0; i < c.attributes.size(); ++i)
            EXPECT_STREQ(read->m_FloatCurves[i].attribute.c_str(), c.attributes[i]);
        EXPECT_EQ(read->m_Legacy, c.legacy);
    }
}

// Older muscle constants and bindings: constants up to version 1 took the loop-blend flag for looping time,
// up to version 2 the index table lacked three entries at 48, and bindings up to version 1 stored their
// class as "classID", kept even when no class registers it.
TEST(AnimationClipStoredForm, OlderMuscleConstantsAndBindingsConvert)
{
    ClipHandle stored;
    FillSquashClip(*stored.clip);
    kinetra::ClipMuscleConstant& constant = *stored->m_MuscleClip;
    // The two flags are stored with opposite values so that the result tells which one was used:
    // looping time reads as true if it came from the blend flag and false if it came from its own
    // field.
    constant.m_LoopTime = false;
    constant.m_LoopBlend = true;
    // Each entry holds its own position, so a moved entry shows where it came from.
    for (int32_t k = 0; k < int32_t(kinetra::kClipIndexArraySize); ++k)
        constant.m_IndexArray[k] = k;
    // An identifier that needs no registered class, so the read has to keep the number itself
    // rather than look up a class and lose it.
    stored->m_ClipBindingConstant.genericBindings[0].typeID = 7;
    const dynamic_array<uint8_t> bytes = Write(*stored.clip);

    // The constant and the binding carry separate versions. Constants at 0 and 1 take the blend
    // flag, those up to 2 also have the index table shifted, and version 3 is read as it stands;
    // the binding's version has no influence on either.
    const struct
    {
        int16_t constantVersion, bindingVersion;
        bool loopTime, shifted;
        int32_t typeID;
    } cases[] = {
        {0, 0, true, true, 7},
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
            // Versions are set on the nodes by type name, wherever the type occurs in the tree.
            // For a binding of version 1 or lower the class field is also given its old name and
            // type, since the reader looks for that name in such data.
            if (strcmp(type, "ClipMuscleConstant") == 0)
                tree.Node(n).m_Version = c.constantVersion;
            else if (strcmp(type, "GenericBinding") == 0)
                tree.Node(n).m_Version = c.bindingVersion;
            else if (c.bindingVersion <= 1 && strcmp(tree.GetString(tree.Node(n).m_NameStrOffset), "typeID") == 0)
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
        // Positions up to 50 read as stored in all cases, because the old table is extended after
        // them.
        for (int32_t k : {0, 48, 50})
            EXPECT_EQ(r.m_IndexArray[k], k);
        // In the shifted cases entry 51 holds what was stored at 48, so it reads 48, and the last
        // entry, 160, reads 157. In version 3 each entry holds its own number.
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
    // The stored type name differs from the quaternion's, while the four children have the names
    // the reader looks for. The distinct defaults show whether each component landed in its own
    // place.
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
    // Described as a Keyframe like the real key, but without value and slopes, so the reader finds
    // nothing to fill those with.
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
    // Takes the curve's type name and its "m_Curve" field, with two default keys, so a reader
    // accepts it as a stored curve whatever the key type describes.
    ORVIX_DECLARE_SERIALIZE(AnimationCurve)
    dynamic_array<Key> keys = dynamic_array<Key>(2, Key(), kMemTempAlloc);
    template<class F>
    void Transfer(F& t) { t.Transfer(keys, "m_Curve"); }
};

template<class Stored>
AnimationCurveQuaternion ReadStoredCurve(Stored& stored)
{
    // The description is built from the stored type and the bytes are written with it, so the two
    // agree; the real curve type appears only on the reading side.
    TypeTree tree;
    BuildTypeTree(stored, Stored::GetTypeString(), tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    EXPECT_TRUE(WriteValueToMemory(stored, bytes));
    AnimationCurveQuaternion curve;
    // The target starts with one key, at time 9 and with w set to 1 throughout. Reading two keys
    // thus reuses the first and adds the second, and leftovers of the old key are easy to tell
    // from fresh zeros.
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
        // All nodes are searched without stopping at the first hit, so each node of that name must
        // carry the flag and at least one must exist.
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
    // Key 1 is the one the read added, so it is checked for zeros; key 0 existed before and had w
    // set to 1. A w of 0 also shows that new keys do not start as an identity rotation.
    EXPECT_EQ(grown.m_Curve[1].value.w, 0.0f) << "a new key is all zero";
    EXPECT_EQ(grown.m_Curve[1].inSlope.w, 0.0f);

    StoredKeys<OtherValueKey> otherValue;
    const AnimationCurveQuaternion converted = ReadStoredCurve(otherValue);
    ASSERT_EQ(converted.m_Curve.size(), 2u);
    // The values 0.1 and 0.4 are the first and last components of the stored record, which was
    // matched by the names of its children.
    EXPECT_EQ(converted.m_Curve[1].value.x, 0.1f);
    EXPECT_EQ(converted.m_Curve[1].value.w, 0.4f);
}

namespace
{
// Copies the bytes because the position need not be aligned for the type. A position beyond the
// end gives zero, which could pass for a stored zero, so the total size has to be asserted before
// the values are compared.
template<class T>
T StreamValueAt(const dynamic_array<uint8_t>& bytes, size_t at)
{
    T value{};
    if (at + sizeof(T) <= bytes.size())
        std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}
} // namespace

// A clip without a constant is written with a default one, which it keeps: the stored form of a new
// constant, field by field, with every fixed-capacity array at its full capacity and one padding byte
// after the eleven flags.
TEST(AnimationClipStoredForm, ClipWithoutConstantWritesTheDefaultConstant)
{
    ClipHandle clip;
    const dynamic_array<uint8_t> bytes = Write(*clip.clip);
    // Name, three flags and padding, seven empty curve vectors, rate, wrap mode and bounds.
    const size_t sizeField = 4 + 4 + 7 * 4 + 4 + 4 + 24;
    const size_t p = sizeField + 4;
    const size_t constantSize = 1832;
    // The 12 bytes after the constant are the counts of three empty vectors: the two binding
    // vectors and the events. The whole clip is 72 + 1832 + 12 = 1916 bytes.
    ASSERT_EQ(bytes.size(), p + constantSize + 3 * 4);
    EXPECT_EQ(StreamValueAt<uint32_t>(bytes, sizeField), 0u);

    // Positions are relative to the constant's start, and 0x3F800000 is the bit pattern of 1.0f.
    // Each count accounts for the distance to the next field: 55 muscles at 608 take 4 + 220 bytes
    // and lead to 832, where 8 translation muscles take 4 + 96 and lead to 932. The frames from
    // there on are 40 bytes each, so the fourth begins 120 bytes later.
    const struct
    {
        const char* what;
        size_t at;
        uint32_t value;
    } words[] = {
        {"delta pose root rotation w", p + 24, 0x3F800000u},
        {"delta pose root scale x", p + 28, 0x3F800000u},
        {"goal count", p + 68, 4u},
        {"left hand muscle count", p + 368, 20u},
        {"right hand muscle count", p + 508, 20u},
        {"muscle count", p + 608, 55u},
        {"translation muscle count", p + 832, 8u},
        {"start frame rotation w", p + 932 + 24, 0x3F800000u},
        {"right foot frame scale z", p + 932 + 120 + 36, 0x3F800000u},
        {"streamed words", p + 1104, 0u},
        {"dense samples", p + 1128, 0u},
        {"constant values", p + 1132, 0u},
        {"bound values", p + 1136, 0u},
        {"start time", p + 1140, 0u},
        {"stop time", p + 1144, 0x3F800000u},
        {"index count", p + 1164, kinetra::kClipIndexArraySize},
        {"first index", p + 1168, 0xFFFFFFFFu},
        {"last index", p + 1168 + 160 * 4, 0xFFFFFFFFu},
        {"start and stop values", p + 1812, 0u},
        {"reference pose values", p + 1816, 0u},
        {"bindings after the constant", p + constantSize, 0u},
    };
    for (const auto& w : words)
        EXPECT_EQ(StreamValueAt<uint32_t>(bytes, w.at), w.value) << w.what;
    // The twelve bytes are eleven flags and one byte of padding, and end exactly at the constant's
    // 1832 bytes. Two of the flags are on by default, so a plain block of zeros would not do.
    const uint8_t flags[12] = {0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + p + 1820, flags, sizeof(flags)), 0);

    // Writing has created the constant on the clip itself, not just in the stream.
    ASSERT_NE(clip->m_MuscleClip, nullptr);
    EXPECT_FALSE(clip->HasMuscleClip()) << "a size of 0 still counts as no muscle clip";
    ASSERT_FALSE(clip->m_MuscleClip->m_Clip.IsNull());
    EXPECT_FALSE(clip->m_MuscleClip->m_Clip->m_Binding.IsNull());
}

// Every vector node of the constant, and through them their lanes, carries the vector flag, also where the
// vector is an array element.
TEST(AnimationClipStoredForm, ConstantTypeTreeMarksEveryVectorNode)
{
    ClipHandle clip;
    TypeTree tree;
    BuildTypeTree(*clip.clip, "AnimationClip", tree, 0);
    // Node 0 is the tree's root, so 0 can serve as "not found yet" and the loop ends at the first
    // match.
    uint32_t constant = 0;
    for (uint32_t i = 0; i < tree.NodeCount() && !constant; ++i)
        if (std::strcmp(TypeTreeIterator(&tree, i).Name(), "m_MuscleClip") == 0)
            constant = i;
    ASSERT_NE(constant, 0u);
    const TypeTreeIterator root(&tree, constant);
    EXPECT_EQ(root.Version(), 3);
    // LastChild is asked of the constant's first field and gives the last field of the same
    // record, not a child of that first field. As the last of the flags, it is the one that
    // carries the alignment.
    const TypeTreeIterator last = root.FirstChild().LastChild();
    EXPECT_STREQ(last.Name(), "m_HeightFromFeet");
    EXPECT_NE(last.MetaFlags() & kAlignBytesFlag, 0u);
    uint32_t vectors = 0;
    bool sawTDoF = false;
    // Nodes are stored parent first, followed by everything below them, so the constant's part of
    // the tree ends at the first node that is no deeper than the constant itself.
    for (uint32_t i = constant + 1; i < tree.NodeCount() && tree.Node(i).m_Level > root.GetNode().m_Level; ++i)
    {
        const TypeTreeIterator it(&tree, i);
        // A lane is a component such as x, recognised by its parent's type. Vectors and lanes are
        // both checked for the flag, but only vectors are added to the count.
        const bool vector = std::strcmp(it.Type(), "float3") == 0 || std::strcmp(it.Type(), "float4") == 0;
        const bool lane = std::strcmp(it.Parent().Type(), "float3") == 0 || std::strcmp(it.Parent().Type(), "float4") == 0;
        if (vector || lane)
        {
            SCOPED_TRACE(testing::Message() << it.Parent().Name() << "." << it.Name());
            EXPECT_NE(it.MetaFlags() & kinetra::kVectorMetaFlag, 0u);
            vectors += vector;
        }
        // An array element's parent is the "Array" node and the named field is one level above
        // that, hence the two steps up.
        if (vector && std::strcmp(it.Parent().Parent().Name(), "m_TDoFArray") == 0)
            sawTDoF = true;
        // An offset pointer is described as a record with a single child called "data", also when
        // the pointer is null.
        if (std::strcmp(it.Type(), "OffsetPtr") == 0)
        {
            EXPECT_EQ(it.ChildCount(), 1u);
            EXPECT_STREQ(it.FirstChild().Name(), "data");
        }
    }
    EXPECT_TRUE(sawTDoF);
    // Arrays describe one element: eight transforms of three (root, goal, two hands, four frames), the
    // look-at pair, the goal's hint, the translation muscle and the speed.
    EXPECT_EQ(vectors, 8u * 3 + 2 + 1 + 1 + 1);
}

namespace
{
// A binding as stored before version 2: its class as a "classID" of type "Type*", or no class field at all.
struct StoredOldBinding
{
    static const char* GetTypeString() { return "GenericBinding"; }
    uint32_t path = 11;
    uint32_t attribute = 22;
    PPtr<Object> script;
    int32_t classID = -1;
    bool withClass = true;
    uint8_t customType = 8;
    uint8_t isPPtrCurve = 1;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version goes into the built tree with the description, so the reader takes the path
        // for old bindings without any edit of the tree.
        transfer.SetVersion(1);
        transfer.Transfer(path, "path");
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(script, "script");
        // Leaving the field out removes it from both the tree and the bytes, since both are
        // produced by this same function.
        if (withClass)
            transfer.TransferWithTypeString(classID, "classID", "Type*");
        transfer.Transfer(customType, "customType");
        transfer.Transfer(isPPtrCurve, "isPPtrCurve");
        transfer.Align();
    }
};
} // namespace

TEST(AnimationClipStoredForm, OldBindingsTakeTheClassOfTheirStoredClassID)
{
    const struct
    {
        int32_t classID;
        bool withClass;
        int32_t typeID;
    } cases[] = {
        {7, true, 7}, // whether or not a class registers it
        {4, true, 4},
        {-1, true, -1},
        {7, false, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "classID " << c.classID << (c.withClass ? "" : " (absent)"));
        StoredOldBinding stored;
        stored.classID = c.classID;
        stored.withClass = c.withClass;
        TypeTree tree;
        BuildTypeTree(stored, "GenericBinding", tree, 0);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(stored, bytes));
        GenericBinding binding;
        // A value that no case stores, so the read must have set the class in each of them. In the
        // last case there is no stored class at all, and the result is -1 rather than 99 or the
        // unused 7.
        binding.typeID = 99;
        ASSERT_TRUE(ConvertValueFromMemory(binding, tree.Root(), bytes.data(), bytes.size()));
        EXPECT_EQ(binding.typeID, c.typeID);
        EXPECT_EQ(binding.path, 11u);
        EXPECT_EQ(binding.attribute, 22u);
        EXPECT_EQ(binding.customType, 8);
        EXPECT_EQ(binding.isPPtrCurve, 1);
    }
}

// The binding vectors pad on their "Array" node; a binding is 28 bytes with zero padding, an event's strings
// pad after their characters.
TEST(AnimationClipStoredForm, BindingsAndEventsPadAsStored)
{
    AnimationClipBindingConstant constant;
    TypeTree tree;
    BuildTypeTree(constant, "AnimationClipBindingConstant", tree, 0);
    // The first field of the record is the vector of bindings and the next one is the mapping of
    // object curves.
    const TypeTreeIterator bindings = tree.Root().FirstChild();
    const TypeTreeIterator mapping = bindings.Next();
    for (const TypeTreeIterator& vector : {bindings, mapping})
    {
        SCOPED_TRACE(vector.Name());
        EXPECT_STREQ(vector.Type(), "vector");
        EXPECT_EQ(vector.MetaFlags() & kAlignBytesFlag, 0u);
        EXPECT_NE(vector.FirstChild().MetaFlags() & kAlignBytesFlag, 0u) << "the Array node pads";
    }
    // From the vector down to its Array node, then to that node's first child, the element count,
    // and on to the next one, which describes an element.
    const TypeTreeIterator binding = bindings.FirstChild().FirstChild().Next();
    EXPECT_STREQ(binding.Type(), "GenericBinding");
    EXPECT_EQ(binding.Version(), 2);
    EXPECT_STREQ(binding.FirstChild().LastChild().Name(), "isPPtrCurve");
    EXPECT_NE(binding.FirstChild().LastChild().MetaFlags() & kAlignBytesFlag, 0u);

    GenericBinding one;
    one.customType = 0xAB;
    one.isPPtrCurve = 1;
    constant.genericBindings.push_back(one);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(constant, bytes));
    // A count of 4 bytes, one binding of 28, and the count of the empty mapping. In the binding 24
    // bytes of path, attribute, script and class come first, then the two single bytes at 24 and
    // 25, then two bytes of padding.
    ASSERT_EQ(bytes.size(), 4u + 28u + 4u);
    EXPECT_EQ(bytes[4 + 24], 0xAB);
    EXPECT_EQ(bytes[4 + 25], 1);
    EXPECT_EQ(bytes[4 + 26], 0);
    EXPECT_EQ(bytes[4 + 27], 0);

    AnimationEvent event;
    event.functionName = "Squash";
    // Five characters make the string's padding visible, as a length that is a multiple of four
    // would need none.
    event.functionName.resize(5);
    dynamic_array<uint8_t> eventBytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(event, eventBytes));
    // In total 44 bytes: 4 for the time, 12 for the padded name with its length, 4 for the empty
    // string's length, 12 for the object reference, and three values of 4 bytes each.
    EXPECT_EQ(eventBytes.size(), 4u + (4 + 5 + 3) + (4 + 0) + 12 + 4 + 4 + 4);
}

namespace
{
// Notes each identifier with its flags in the order of the calls and answers with the identifier
// plus 1000, so a replaced reference still shows which one it was.
struct RecordingFunctor : GenerateIDFunctor
{
    std::vector<std::pair<int32_t, TransferMetaFlags>> seen;
    int32_t GenerateInstanceID(int32_t id, TransferMetaFlags flags) override
    {
        seen.emplace_back(id, flags);
        return id + 1000;
    }
};
} // namespace

// The remapper visits the curves' scripts and object keys, the bindings' scripts, the curve mapping and the
// events' objects in this order, with the internal-part flag on the curve and event lists only; it
// replaces them only with write-back on. Rotation, Euler, position and scale curves hold none.
TEST(AnimationClipStoredForm, RemapperVisitsEveryReferenceInOrder)
{
    ClipHandle clip;
    FillSquashClip(*clip.clip);
    // Euler and position curves are added so that the walk passes over filled lists; if these
    // curve types were to report a reference, the expected list would no longer match.
    clip->m_EulerCurves.push_back(clip->m_ScaleCurves[0]);
    clip->m_PositionCurves.push_back(clip->m_ScaleCurves[0]);
    for (int32_t script : {101, 102})
    {
        FloatCurve curve;
        curve.script.instanceID = script;
        clip->m_FloatCurves.push_back(curve);
    }
    PPtrCurve objects;
    objects.curve.push_back(PPtrKeyframe{0.0f, PPtr<Object>(201)});
    objects.curve.push_back(PPtrKeyframe{0.5f, PPtr<Object>(202)});
    objects.script.instanceID = 203;
    clip->m_PPtrCurves.push_back(objects);
    clip->m_ClipBindingConstant.genericBindings[0].script = PPtr<Object>(301);
    clip->m_ClipBindingConstant.genericBindings.push_back(GenericBinding());
    clip->m_ClipBindingConstant.genericBindings[1].script = PPtr<Object>(302);
    clip->m_ClipBindingConstant.pptrCurveMapping.push_back(PPtr<Object>(401));
    clip->m_ClipBindingConstant.pptrCurveMapping.push_back(PPtr<Object>(402));
    clip->m_Events[0].objectReferenceParameter = PPtr<Object>(501);
    clip->m_Events.push_back(clip->m_Events[0]);
    clip->m_Events[1].objectReferenceParameter = PPtr<Object>(502);
    // The order in which the references must be visited. Within an object curve the keys come
    // before the curve's own script, so 201 and 202 are followed by 203.
    const std::vector<std::pair<int32_t, TransferMetaFlags>> expected = {{101, 1}, {102, 1}, {201, 1}, {202, 1}, {203, 1},
        {301, 0}, {302, 0}, {401, 0}, {402, 0}, {501, 1}, {502, 1}};
    const dynamic_array<uint8_t> before = Write(*clip.clip);

    // The pass without write-back has to run first: it expects the original identifiers and
    // unchanged bytes, while the second pass alters the clip. Both passes report the same list, as
    // the functor is asked whether or not its answer is used.
    for (bool writeBack : {false, true})
    {
        SCOPED_TRACE(writeBack ? "write-back" : "look only");
        RecordingFunctor functor;
        PPtrRemapper remapper(0, writeBack);
        remapper.SetGenerateIDFunctor(&functor);
        remapper.Transfer(*clip.clip, "Base");
        EXPECT_EQ(functor.seen, expected);
        if (!writeBack)
        {
            const dynamic_array<uint8_t> after = Write(*clip.clip);
            ASSERT_EQ(after.size(), before.size());
            EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size()), 0) << "nothing changes";
        }
    }
    // 102 plus 1000; the checks that follow take one reference from each kind of place and expect
    // the same offset.
    EXPECT_EQ(clip->m_FloatCurves[1].script.instanceID, 1102);
    EXPECT_EQ(clip->m_PPtrCurves[0].curve[1].value.GetInstanceID(), 1202);
    EXPECT_EQ(clip->m_PPtrCurves[0].script.instanceID, 1203);
    EXPECT_EQ(clip->m_ClipBindingConstant.genericBindings[1].script.GetInstanceID(), 1302);
    EXPECT_EQ(clip->m_ClipBindingConstant.pptrCurveMapping[0].GetInstanceID(), 1401);
    EXPECT_EQ(clip->m_Events[1].objectReferenceParameter.GetInstanceID(), 1502);
    EXPECT_EQ(clip->m_ScaleCurves[0].curve.m_Curve[1].value.y, 2.0f);
}

namespace
{
// Describes itself as a box but stores the centre alone, which gives the reader a box whose extent
// is missing.
struct StoredCentreOnly
{
    static const char* GetTypeString() { return "AABB"; }
    StoredVector3f m_Center{1, 2, 3};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(m_Center, "m_Center"); }
};
} // namespace

// The small shared transfers: a box keeps the half its stored form lacks, and a float curve without a class
// is stored as -1 and read back without one.
TEST(AnimationClipStoredForm, BoxesAndClassIdentifiersRoundTrip)
{
    StoredCentreOnly centreOnly;
    TypeTree tree;
    BuildTypeTree(centreOnly, "AABB", tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(centreOnly, bytes));
    // Both halves start with known values. The centre of 9 must be replaced by the stored 1, 2, 3,
    // while the extent of 4, 5, 6 has nothing stored for it and must stay.
    StoredAABB box = StoredAABB::From(AABB(Vector3f(9, 9, 9), Vector3f(4, 5, 6)));
    ASSERT_TRUE(ConvertValueFromMemory(box, tree.Root(), bytes.data(), bytes.size()));
    EXPECT_EQ(box.ToAABB().m_Center, Vector3f(1, 2, 3));
    EXPECT_EQ(box.ToAABB().m_Extent, Vector3f(4, 5, 6));

    ClipHandle source;
    FloatCurve none;
    source->m_FloatCurves.push_back(none);
    FloatCurve transform;
    transform.classID = TypeOf(Transform);
    source->m_FloatCurves.push_back(transform);
    source->m_Bounds = AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
    const dynamic_array<uint8_t> clipBytes = Write(*source.clip);
    ClipHandle copy;
    // The copy's bounds differ from the stored ones in each component, so the final checks cannot
    // pass on values that were merely left in place.
    copy->m_Bounds = AABB(Vector3f(7, 7, 7), Vector3f(7, 7, 7));
    ASSERT_TRUE(ReadValueFromMemory(*copy.clip, clipBytes.data(), clipBytes.size()));
    ASSERT_EQ(copy->m_FloatCurves.size(), 2u);
    EXPECT_EQ(copy->m_FloatCurves[0].classID, nullptr);
    EXPECT_EQ(copy->m_FloatCurves[1].classID, TypeOf(Transform));
    EXPECT_EQ(copy->m_Bounds.m_Center, Vector3f(1, 2, 3));
    EXPECT_EQ(copy->m_Bounds.m_Extent, Vector3f(4, 5, 6));
}

namespace
{
// The node at a "/"-separated path of field names below the root, or -1.
int32_t FindNode(const TypeTree& tree, const char* path)
{
    // Splits the path at the slashes into names; "m_Bounds/m_Center" gives two parts. An empty
    // path gives none and so matches no node.
    std::vector<std::string> parts;
    for (const char* p = path; *p;)
    {
        const char* end = std::strchr(p, '/');
        parts.emplace_back(p, end ? end - p : std::strlen(p));
        p = end ? end + 1 : p + std::strlen(p);
    }
    // The stack holds the names from below the root down to the current node. A node at level 2
    // has one such ancestor, so the stack is cut to one name before its own is added: coming from
    // "m_Bounds/m_Center/x" to "m_Extent", it keeps "m_Bounds" and becomes "m_Bounds/m_Extent".
    // The first node whose whole path matches is returned.
    std::vector<std::string> stack;
    for (uint32_t i = 1; i < tree.NodeCount(); ++i)
    {
        const TypeTreeNode& n = tree.Node(i);
        stack.resize(n.m_Level - 1);
        stack.emplace_back(tree.GetString(n.m_NameStrOffset));
        if (stack == parts)
            return int32_t(i);
    }
    return -1;
}

// Reads the bytes as the given tree describes them, which may differ from the clip's present
// layout. There is no result to check, so callers judge the read by the values in the clip. The
// tree must describe the same bytes, since it decides where each field begins.
void ReadWithTree(AnimationClip& clip, const TypeTree& tree, const dynamic_array<uint8_t>& bytes)
{
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(clip, "Base", "AnimationClip");
}
} // namespace

// Key arrays and packed bytes align after their arrays and vector and rotation values are small records.
TEST(AnimationClipStoredForm, CurveAndPackedRecordsCarryTheirStoredFlags)
{
    ClipHandle clip;
    TypeTree tree;
    BuildTypeTree(*clip.clip, "AnimationClip", tree, 0);
    // For each path, all bits of "set" must be present and no bit of "clear" may be; bits in
    // neither mask are not tested.
    const struct
    {
        const char* path;
        uint32_t set, clear;
    } cases[] = {
        {"m_RotationCurves/Array/data/curve", 0x8000, 0},
        {"m_RotationCurves/Array/data/curve/m_Curve", 0x4000 | 1, 0},
        {"m_RotationCurves/Array/data/curve/m_Curve/Array/data/value", 0x200000 | 1, 0x4000},
        {"m_RotationCurves/Array/data/curve/m_Curve/Array/data/outSlope/w", 0x200000, 0},
        {"m_ScaleCurves/Array/data/curve/m_Curve/Array/data/inSlope", 0x200000, 0},
        {"m_FloatCurves/Array/data/curve/m_Curve", 0x4000, 0},
        {"m_FloatCurves/Array/data/curve/m_Curve/Array/data/value", 0, 0x200000},
        {"m_PPtrCurves/Array/data/curve", 0x4000, 0},
        {"m_CompressedRotationCurves/Array/data/m_Times/m_Data", 0x8000, 0x4000},
        {"m_CompressedRotationCurves/Array/data/m_Times/m_Data/Array", 0x4000, 0},
        {"m_CompressedRotationCurves/Array/data/m_Times/m_BitSize", 0x4000, 0},
        {"m_CompressedRotationCurves/Array/data/m_Values/m_Data", 0xC000, 0},
        {"m_CompressedRotationCurves/Array/data/m_Values/m_Data/Array", 0x4000, 0},
        {"m_CompressedRotationCurves/Array/data/m_Slopes/m_Data/Array", 0x4000, 0},
        {"m_Bounds", 0, 0x200000 | 0x4000},
        {"m_Bounds/m_Center", 0x200000, 0},
        {"m_Bounds/m_Extent/z", 0x200000, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const int32_t node = FindNode(tree, c.path);
        ASSERT_GE(node, 0);
        EXPECT_EQ(tree.Node(node).m_MetaFlag & c.set, c.set);
        EXPECT_EQ(tree.Node(node).m_MetaFlag & c.clear, 0u);
    }
    const int32_t key = FindNode(tree, "m_RotationCurves/Array/data/curve/m_Curve/Array/data");
    ASSERT_GE(key, 0);
    // A time of 4 bytes and three quaternions of 16 each, for value, in slope and out slope.
    EXPECT_EQ(tree.Node(key).m_ByteSize, 52);
    // Fields described over the clip's own members record where they live in it.
    const auto at = [&](const void* member) { return int32_t(static_cast<const char*>(member) - reinterpret_cast<const char*>(clip.clip)); };
    const struct
    {
        const char* path;
        int32_t offset;
    } offsets[] = {
        {"m_MuscleClipSize", at(&clip->m_MuscleClipSize)},
        {"m_Bounds", at(&clip->m_Bounds)},
        {"m_Bounds/m_Center", at(&clip->m_Bounds.m_Center)},
        {"m_Bounds/m_Extent/z", at(&clip->m_Bounds.m_Extent.z)},
    };
    for (const auto& c : offsets)
    {
        SCOPED_TRACE(c.path);
        const int32_t node = FindNode(tree, c.path);
        ASSERT_GE(node, 0);
        EXPECT_EQ(tree.GetByteOffset(uint32_t(node)), c.offset);
    }
}

// The converting read takes the clip's records, curve elements and keys whatever type name they were
// stored under.
TEST(AnimationClipStoredForm, ConvertingReadTakesRecordsUnderAnyStoredTypeName)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    // Each case renames the type of one node. The last three lie in the packed rotation curves,
    // which hold data only if the clip is written compressed, so the case says which form to
    // write.
    const struct
    {
        const char* path;
        bool compressed;
    } cases[] = {
        {"m_RotationCurves/Array/data", false},
        {"m_ScaleCurves", false},
        {"m_ScaleCurves/Array/data/curve/m_Curve/Array/data", false},
        {"m_MuscleClip", false},
        {"m_ClipBindingConstant", false},
        {"m_Events", false},
        {"m_CompressedRotationCurves/Array/data", true},
        {"m_CompressedRotationCurves/Array/data/m_Times", true},
        {"m_CompressedRotationCurves/Array/data/m_Values/m_Data", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The same source clip serves all cases, so the flag is set each time and both the bytes
        // and the tree are made again to match it.
        source->m_Compressed = c.compressed;
        const dynamic_array<uint8_t> bytes = Write(*source.clip);
        TypeTree tree;
        BuildTypeTree(*source.clip, "AnimationClip", tree, 0);
        const int32_t node = FindNode(tree, c.path);
        ASSERT_GE(node, 0);
        tree.SetTypeName(uint32_t(node), "OlderRecord");
        ClipHandle read;
        ReadWithTree(*read.clip, tree, bytes);
        ASSERT_EQ(read->m_RotationCurves.size(), 1u);
        ASSERT_EQ(read->m_RotationCurves[0].curve.m_Curve.size(), 2u);
        // The tolerance is there for the compressed cases; the same checks run for both forms.
        EXPECT_NEAR(read->m_RotationCurves[0].curve.m_Curve[1].value.w, 0.8f, 0.01f);
        ASSERT_EQ(read->m_ScaleCurves.size(), 1u);
        ASSERT_EQ(read->m_ScaleCurves[0].curve.m_Curve.size(), 2u);
        EXPECT_EQ(read->m_ScaleCurves[0].curve.m_Curve[1].value.y, 2.0f);
        ASSERT_TRUE(read->HasMuscleClip());
        EXPECT_TRUE(read->GetMuscleClip()->m_LoopTime);
        ASSERT_EQ(read->m_ClipBindingConstant.genericBindings.size(), 1u);
        ASSERT_EQ(read->m_Events.size(), 1u);
        EXPECT_STREQ(read->m_Events[0].functionName.c_str(), "Squash");
    }
}

// Inside the muscle clip constant a stored pointer or array is matched by its stored type name as well: one
// stored under another type is left unread, and the fields after it still read from their own place.
TEST(AnimationClipStoredForm, ConstantPointersAndArraysReadOnlyUnderTheirStoredType)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    kinetra::ClipMuscleConstant& constant = *source->m_MuscleClip;
    // An entry other than the default, so an index table that was skipped can be told apart: it
    // reads -1 instead of 2.
    constant.m_IndexArray[7] = 2;
    kinetra::memory::ChainedAllocator& a = source->GetClipAllocator();
    float* reference = static_cast<float*>(a.Allocate(sizeof(float), 4));
    *reference = 0.75f;
    // Pointer and count are separate fields and must be set together, as the count says how many
    // values are written from the pointer.
    constant.m_ValueArrayReferencePose.Set(reference);
    constant.m_ValueArrayReferencePoseCount = 1;
    kinetra::ValueArrayConstant* binding = new (a.Allocate(sizeof(kinetra::ValueArrayConstant), 8)) kinetra::ValueArrayConstant();
    kinetra::ValueConstant* value = new (a.Allocate(sizeof(kinetra::ValueConstant), 4)) kinetra::ValueConstant();
    value->m_ID = 5;
    value->m_Type = kinetra::kFloatType;
    binding->m_ValueArray.Set(value);
    binding->m_Count = 1;
    // The binding record hangs below the clip data, so when the clip pointer is not read, the
    // binding cannot be read either.
    constant.m_Clip->m_Binding.Set(binding);
    const dynamic_array<uint8_t> bytes = Write(*source.clip);

    // The first case leaves the tree unchanged and must read everything, which shows that the
    // losses in the others come from the renamed type.
    const struct
    {
        const char* path;
        const char* storedType;
        bool clipRead, bindingRead, indexRead, referenceRead;
    } cases[] = {
        {nullptr, nullptr, true, true, true, true},
        {"m_MuscleClip/m_Clip", "OlderRecord", false, false, true, true},
        {"m_MuscleClip/m_Clip/data/m_Binding/data/m_ValueArray", "staticvector", true, false, true, true},
        {"m_MuscleClip/m_IndexArray", "vector", true, true, false, true},
        {"m_MuscleClip/m_ValueArrayReferencePose", "staticvector", true, true, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path ? c.path : "as built");
        TypeTree tree;
        BuildTypeTree(*source.clip, "AnimationClip", tree, 0);
        if (c.path)
        {
            const int32_t node = FindNode(tree, c.path);
            ASSERT_GE(node, 0);
            tree.SetTypeName(uint32_t(node), c.storedType);
        }
        ClipHandle read;
        ReadWithTree(*read.clip, tree, bytes);
        ASSERT_TRUE(read->HasMuscleClip());
        const kinetra::ClipMuscleConstant& r = *read->GetMuscleClip();
        // A pointer stored under another type stays null. With the third case's renamed array, the
        // binding record itself still exists but holds no values, hence the count of 0.
        EXPECT_EQ(r.m_Clip.IsNull(), !c.clipRead);
        if (c.clipRead)
        {
            EXPECT_EQ(r.m_Clip->m_DenseClip.m_SampleArraySize, 6u);
            ASSERT_FALSE(r.m_Clip->m_Binding.IsNull());
            EXPECT_EQ(r.m_Clip->m_Binding->m_Count, c.bindingRead ? 1u : 0u);
        }
        EXPECT_EQ(r.m_IndexArray[7], c.indexRead ? 2 : -1);
        EXPECT_EQ(r.m_ValueArrayReferencePoseCount, c.referenceRead ? 1u : 0u);
        // These flags, bindings and events are stored after the fields that were skipped, so
        // correct values here show that the reader moved past the skipped data by its stored size.
        EXPECT_TRUE(r.m_LoopTime);
        EXPECT_TRUE(r.m_KeepOriginalPositionY);
        ASSERT_EQ(read->m_ClipBindingConstant.genericBindings.size(), 1u);
        EXPECT_EQ(read->m_ClipBindingConstant.genericBindings[0].path, 7u);
        ASSERT_EQ(read->m_Events.size(), 1u);
        EXPECT_STREQ(read->m_Events[0].functionName.c_str(), "Squash");
    }
}

// A curve vector read with another count ends with storage for exactly the stored curves, whatever it held.
TEST(AnimationClipStoredForm, CurveVectorsEndWithStorageForTheStoredCount)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    const dynamic_array<uint8_t> bytes = Write(*source.clip);
    TypeTree tree;
    BuildTypeTree(*source.clip, "AnimationClip", tree, 0);
    const struct
    {
        size_t held, reserved;
    } cases[] = {{3, 3}, {0, 4}, {2, 8}, {1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.held << " held, " << c.reserved << " reserved");
        ClipHandle read;
        // Reserving before resizing sets the capacity, and the resize stays within it, so each
        // case begins with exactly the storage it names.
        read->m_ScaleCurves.reserve(c.reserved);
        read->m_ScaleCurves.resize(c.held);
        ReadWithTree(*read.clip, tree, bytes);
        ASSERT_EQ(read->m_ScaleCurves.size(), 1u);
        // The file holds one curve. Storage is made anew when the count held differs, as with 3, 0
        // or 2 curves, and ends at a capacity of 1; a vector already holding one curve keeps what
        // it has.
        EXPECT_EQ(read->m_ScaleCurves.capacity(), c.held == 1 ? c.reserved : 1u);
        EXPECT_STREQ(read->m_ScaleCurves[0].path.c_str(), "Visual");
        EXPECT_EQ(read->m_ScaleCurves[0].curve.m_Curve[1].value.y, 2.0f);
    }
    // The stored Euler list is empty, so a vector that held two curves must give up its storage as
    // well as its elements.
    ClipHandle emptied;
    emptied->m_EulerCurves.resize(2);
    ReadWithTree(*emptied.clip, tree, bytes);
    EXPECT_EQ(emptied->m_EulerCurves.size(), 0u);
    EXPECT_EQ(emptied->m_EulerCurves.capacity(), 0u);
}

// The clip's top-level fields, in stored order; a compressed clip has the same tree unless the walk only
// tracks dependencies, which leaves its compressed rotation curves out.
TEST(AnimationClipStoredForm, ClipFieldsDescribeInStoredOrder)
{
    struct Field
    {
        const char* name;
        const char* type;
        uint32_t flags;
        int32_t size;
    };
    // Flags are compared as a whole here, not bit by bit, and a size of -1 marks a field of
    // variable length. A field added to the clip or moved in its stored order has to be entered at
    // the same place in this table.
    const Field fields[] = {
        {"m_Name", "string", 0x8001, -1},
        {"m_Legacy", "bool", 0, 1},
        {"m_Compressed", "bool", 0x10, 1},
        {"m_UseHighQualityCurve", "bool", 0x4010, 1},
        {"m_RotationCurves", "vector", 0xC001, -1},
        {"m_CompressedRotationCurves", "vector", 0xC001, -1},
        {"m_EulerCurves", "vector", 0xC001, -1},
        {"m_PositionCurves", "vector", 0xC001, -1},
        {"m_ScaleCurves", "vector", 0xC001, -1},
        {"m_FloatCurves", "vector", 0xC001, -1},
        {"m_PPtrCurves", "vector", 0xC001, -1},
        {"m_SampleRate", "float", 0, 4},
        {"m_WrapMode", "int", 0, 4},
        {"m_Bounds", "AABB", 0, 24},
        {"m_MuscleClipSize", "unsigned int", 0, 4},
        {"m_MuscleClip", "ClipMuscleConstant", 0x8000, -1},
        {"m_ClipBindingConstant", "AnimationClipBindingConstant", 0x8000, -1},
        {"m_Events", "vector", 0xC001, -1},
    };
    // Collects the direct children of the root in tree order, so that index n is the n-th stored
    // field.
    auto topLevel = [](const TypeTree& tree) {
        std::vector<uint32_t> nodes;
        for (uint32_t i = 1; i < tree.NodeCount(); ++i)
            if (tree.Node(i).m_Level == 1)
                nodes.push_back(i);
        return nodes;
    };
    for (bool compressed : {false, true})
        for (uint32_t flags : {0u, uint32_t(kTransferDependencyTracking)})
        {
            SCOPED_TRACE(testing::Message() << "compressed " << compressed << ", flags " << flags);
            ClipHandle clip;
            FillSquashClip(*clip.clip);
            clip->m_Compressed = compressed;
            TypeTree tree;
            BuildTypeTree(*clip.clip, "AnimationClip", tree, flags);
            EXPECT_EQ(tree.Node(0).m_Version, 6);
            const std::vector<uint32_t> nodes = topLevel(tree);
            // Compression alone does not change the tree and neither does tracking alone; just the
            // two together leave out one field, giving 17 instead of 18.
            const bool omitted = compressed && flags != 0;
            ASSERT_EQ(nodes.size(), omitted ? 17u : 18u);
            size_t n = 0;
            for (const Field& f : fields)
            {
                if (omitted && std::strcmp(f.name, "m_CompressedRotationCurves") == 0)
                    continue;
                SCOPED_TRACE(f.name);
                // The counter moves on only for fields that are present, so after the omitted one
                // the table and the tree stay in step.
                const TypeTreeNode& node = tree.Node(nodes[n++]);
                EXPECT_STREQ(tree.GetString(node.m_NameStrOffset), f.name);
                EXPECT_STREQ(tree.GetString(node.m_TypeStrOffset), f.type);
                EXPECT_EQ(node.m_MetaFlag, f.flags);
                EXPECT_EQ(node.m_ByteSize, f.size);
            }
            // Only the plain rotation curves of an uncompressed clip lie in the clip.
            EXPECT_EQ(tree.GetByteOffset(nodes[4]) >= 0, !compressed);
            // Node 5 is the packed rotation list unless that was left out, in which case the index
            // would name the Euler curves. The packed list has no place in the clip, which shows
            // as a negative offset.
            if (!omitted)
            {
                EXPECT_LT(tree.GetByteOffset(nodes[5]), 0);
            }
        }
}

// Data that names the compression flag by its old name still says the clip is compressed.
TEST(AnimationClipStoredForm, OldCompressionFlagNameReadsAsCompressed)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    source->m_Compressed = true;
    const dynamic_array<uint8_t> bytes = Write(*source.clip);
    TypeTree tree;
    BuildTypeTree(*source.clip, "AnimationClip", tree, 0);
    const int32_t node = FindNode(tree, "m_Compressed");
    ASSERT_GE(node, 0);
    // The name in the description changes while the stored byte stays, so the reader meets the
    // flag as old data would present it.
    tree.SetName(uint32_t(node), "m_UseCompression");
    ClipHandle read;
    ReadWithTree(*read.clip, tree, bytes);
    EXPECT_TRUE(read->m_Compressed);
    // The rotation arrives through the packed curves, so the old flag name does not keep them from
    // being unpacked.
    ASSERT_EQ(read->m_RotationCurves.size(), 1u);
    EXPECT_NEAR(read->m_RotationCurves[0].curve.m_Curve[1].value.w, 0.8f, 0.01f);
}

// A float curve's class comes back as stored: none for -1, the registry's record for an identifier no class
// registers; an absent field keeps the class the curve had, and one stored under a type it cannot take
// leaves none.
TEST(AnimationClipStoredForm, CurveClassesReadAsStored)
{
    // A record for an identifier without a class of its own; the read must come back to this same
    // pointer.
    const Type* unregistered = GetUnregisteredType(98765);
    // Renaming the node makes the field absent for the reader, and renaming its type leaves it
    // present but unusable. The two differ in outcome: the first keeps the earlier class, the
    // second clears it.
    const struct
    {
        const char* name;
        const Type* stored;
        const char* renameNode;
        const char* renameType;
        const Type* expected;
    } cases[] = {
        {"none", nullptr, nullptr, nullptr, nullptr},
        {"registered", TypeOf(Transform), nullptr, nullptr, TypeOf(Transform)},
        {"unregistered", unregistered, nullptr, nullptr, unregistered},
        {"absent", TypeOf(Transform), "classIDOld", nullptr, TypeOf(Animator)},
        {"other type", TypeOf(Transform), nullptr, "OlderClass", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClipHandle source;
        FloatCurve curve;
        curve.attribute = "m_Alpha";
        curve.classID = c.stored;
        source->m_FloatCurves.push_back(curve);
        const dynamic_array<uint8_t> bytes = Write(*source.clip);
        TypeTree tree;
        BuildTypeTree(*source.clip, "AnimationClip", tree, 0);
        const int32_t node = FindNode(tree, "m_FloatCurves/Array/data/classID");
        ASSERT_GE(node, 0);
        if (c.renameNode)
            tree.SetName(uint32_t(node), c.renameNode);
        if (c.renameType)
            tree.SetTypeName(uint32_t(node), c.renameType);
        ClipHandle read;
        // One curve is in place already and one is stored, so the read fills the existing element.
        // Its Animator class is neither a stored nor a cleared value, so it can only come from
        // before the read.
        read->m_FloatCurves.resize(1);
        read->m_FloatCurves[0].classID = TypeOf(Animator);
        ReadWithTree(*read.clip, tree, bytes);
        ASSERT_EQ(read->m_FloatCurves.size(), 1u);
        EXPECT_STREQ(read->m_FloatCurves[0].attribute.c_str(), "m_Alpha");
        EXPECT_EQ(read->m_FloatCurves[0].classID, c.expected);
    }
}

// Up to version 5 a stored animation type decides legacy whatever "m_Legacy" says (here the stored wrap mode
// stands in for it); from version 6 on it is never looked for.
TEST(AnimationClipStoredForm, StoredAnimationTypeDecidesLegacyUpToVersionFive)
{
    // Type 1 means legacy, while 0 and 2 do not. In the first three cases the stored flag says the
    // opposite of the type, so the result shows which of them decided; in version 6 the stored
    // flag is returned unchanged.
    const struct
    {
        int16_t version;
        int32_t animationType;
        bool storedLegacy, legacy;
    } cases[] = {
        {5, 2, true, false},
        {5, 1, false, true},
        {3, 0, true, false},
        {6, 2, true, true},
        {6, 1, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "v" << c.version << ", type " << c.animationType);
        ClipHandle source;
        source->m_WrapMode = c.animationType;
        source->m_Legacy = c.storedLegacy;
        const dynamic_array<uint8_t> bytes = Write(*source.clip);
        TypeTree tree;
        BuildTypeTree(*source.clip, "AnimationClip", tree, 0);
        tree.Node(0).m_Version = c.version;
        // The wrap mode is a stored integer of the right size, so giving its node the old field's
        // name supplies an animation type without touching the bytes.
        tree.SetName(uint32_t(FindNode(tree, "m_WrapMode")), "m_AnimationType");
        ClipHandle read;
        ReadWithTree(*read.clip, tree, bytes);
        EXPECT_EQ(read->m_Legacy, c.legacy);
        // With its node renamed, the wrap mode finds no stored field and keeps its default of 0,
        // even though the number 2 or 1 is in the data.
        EXPECT_EQ(read->m_WrapMode, 0);
    }
}

// A clip that already holds a muscle clip constant reads into it and reserves nothing more.
TEST(AnimationClipStoredForm, ReadingReusesTheClipsMuscleClipConstant)
{
    ClipHandle source;
    FillSquashClip(*source.clip);
    const dynamic_array<uint8_t> bytes = Write(*source.clip);
    TypeTree tree;
    BuildTypeTree(*source.clip, "AnimationClip", tree, 0);
    ClipHandle read;
    // Gives the clip a constant before the read; its address and the allocator's first block are
    // noted to show afterwards that neither was replaced.
    ASSERT_TRUE(read->CreateDefaultMuscleClip(0));
    const kinetra::ClipMuscleConstant* held = read->m_MuscleClip;
    const auto* firstBlock = read->GetClipAllocator().GetFirstBlock();
    ReadWithTree(*read.clip, tree, bytes);
    EXPECT_EQ(read->m_MuscleClip, held);
    ASSERT_TRUE(read->HasMuscleClip());
    EXPECT_TRUE(read->GetMuscleClip()->m_LoopTime);
    EXPECT_EQ(read->GetClipAllocator().GetFirstBlock(), firstBlock);
}

// The packed forms of a compressed rotation curve hold their bits exactly as stored files carry them, and
// keep their count and widths ahead of their bytes in memory.
TEST(AnimationClipStoredForm, PackedCurveRecordsHoldTheStoredBitLayout)
{
    const struct
    {
        const char* name;
        std::vector<float> values;
        int32_t bits;
        uint8_t bitSize;
        float range, start;
        std::vector<uint8_t> bytes;
    } floats[] = {
        {"one value throughout", {1.0f, 1.0f, 1.0f}, 6, 0, 0.0f, 1.0f, {}},
        {"0 and 1 at six bits", {0.0f, 1.0f}, 6, 6, 1.0f, 0.0f, {0xC0, 0x0F}},
    };
    for (const auto& c : floats)
    {
        SCOPED_TRACE(c.name);
        PackedFloatVector v;
        v.PackFloats(c.values.data(), 1, sizeof(float), uint32_t(c.values.size()), c.bits, false);
        EXPECT_EQ(v.m_BitSize, c.bitSize);
        EXPECT_EQ(v.m_Range, c.range);
        EXPECT_EQ(v.m_Start, c.start);
        EXPECT_EQ(std::vector<uint8_t>(v.m_Data.begin(), v.m_Data.end()), c.bytes);
        // Filled with -1, which is none of the packed values, so an element the unpacking missed
        // would show.
        std::vector<float> decoded(c.values.size(), -1.0f);
        EXPECT_EQ(v.UnpackFloats(decoded.data(), 1, sizeof(float), 0, -1), c.values.size());
        EXPECT_EQ(decoded, c.values);
    }

    const uint32_t ints[3] = {5, 0, 3};
    PackedIntVector packedInts;
    packedInts.PackInts(ints, 3);
    // The largest number, 5, sets the width at 3 bits. The three values make 5 + 0 * 8 + 3 * 64 =
    // 197, or C5, and the ninth bit needs a second byte, which is 0.
    EXPECT_EQ(packedInts.m_BitSize, 3);
    EXPECT_EQ(std::vector<uint8_t>(packedInts.m_Data.begin(), packedInts.m_Data.end()), (std::vector<uint8_t>{0xC5, 0x00}));

    // Header: index of the largest component and its sign; then the others at 9, 10 and 10 bits.
    const Quaternionf rotations[2] = {Quaternionf(0.6f, 0.0f, 0.0f, 0.8f), Quaternionf(0.0f, 0.0f, 0.0f, -1.0f)};
    PackedQuatVector packedRotations;
    packedRotations.PackQuaternions(rotations, 2);
    // Each rotation takes one 32-bit word: 3 bits of header and 9 + 10 + 10 bits for the three
    // components kept.
    ASSERT_EQ(packedRotations.m_Data.size(), 8u);
    uint32_t words[2];
    std::memcpy(words, packedRotations.m_Data.data(), sizeof(words));
    // The low three bits are 011: component 3, w, is the largest and positive. The next nine hold
    // x, (0.6 + 1) / 2 * 511 cut to 408, and the two zeros become 511 of 1023.
    EXPECT_EQ(words[0], 0x7FDFFCC3u);
    // Here the low three bits are 111, the same component with the sign bit set, and the three
    // zeros become 255, 511 and 511.
    EXPECT_EQ(words[1], 0x7FDFF7FFu);

    // Times are kept as hundredths of a second since the key before: 0.5 to 1.25 is 75 steps. The
    // first step is 0 even for a curve beginning at -0.5, so that curve comes back starting at 0
    // with its spacing of half a second intact.
    const struct
    {
        std::vector<float> times;
        std::vector<uint32_t> steps;
        std::vector<float> decoded;
    } keyTimes[] = {
        {{0.0f, 0.5f, 1.25f}, {0, 50, 75}, {0.0f, 0.5f, 1.25f}},
        {{-0.5f, 0.0f}, {0, 50}, {0.0f, 0.5f}},
    };
    for (const auto& c : keyTimes)
    {
        SCOPED_TRACE(c.times.size());
        AnimationCurveQuaternion curve;
        for (float t : c.times)
            curve.m_Curve.push_back(KeyframeQuaternion{t, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 0), Quaternionf(0, 0, 0, 0)});
        CompressedRotationCurve packed;
        packed.Compress(curve, CoreString("Arm"));
        // Filled with a number that no case expects, so each step has to be written by the
        // unpacking.
        std::vector<uint32_t> steps(c.steps.size(), 99);
        EXPECT_EQ(packed.m_Times.UnpackInts(steps.data(), uint32_t(steps.size())), steps.size());
        EXPECT_EQ(steps, c.steps);
        AnimationCurveQuaternion out;
        CoreString path;
        packed.Decompress(out, path);
        ASSERT_EQ(out.m_Curve.size(), c.decoded.size());
        for (size_t i = 0; i < c.decoded.size(); ++i)
            EXPECT_FLOAT_EQ(out.m_Curve[i].time, c.decoded[i]);
    }

    // Compares addresses within one record, so the checks below hold the declared order of the
    // fields.
    auto before = [](const void* a, const void* b) { return static_cast<const char*>(a) < static_cast<const char*>(b); };
    PackedIntVector i;
    EXPECT_TRUE(before(&i.m_NumItems, &i.m_BitSize) && before(&i.m_BitSize, &i.m_Data));
    PackedFloatVector f;
    EXPECT_TRUE(before(&f.m_NumItems, &f.m_Range) && before(&f.m_Range, &f.m_Start) && before(&f.m_Start, &f.m_BitSize) &&
                before(&f.m_BitSize, &f.m_Data));
}

// Every curve record's stored fields: type name, byte size (-1 for variable), version and whether the
// stream aligns after them (a string aligns after its characters, so on its array).
TEST(AnimationClipStoredForm, CurveRecordFieldsHaveTheirStoredLayout)
{
    ClipHandle clip;
    TypeTree tree;
    BuildTypeTree(*clip.clip, "AnimationClip", tree, 0);
    // The key sizes follow from a time and three values: 4 + 3 * 16 = 52 for rotations, 4 + 3 * 12
    // = 40 for vectors and 4 + 3 * 4 = 16 for floats. An object key is also 16, from a time and a
    // 12-byte reference.
    const struct
    {
        const char* path;
        const char* type;
        int32_t size;
        int16_t version;
        bool aligned;
    } cases[] = {
        {"m_RotationCurves/Array/data", "QuaternionCurve", -1, 1, false},
        {"m_RotationCurves/Array/data/curve", "AnimationCurve", -1, 2, false},
        {"m_RotationCurves/Array/data/curve/m_Curve/Array/data", "Keyframe", 52, 2, false},
        {"m_RotationCurves/Array/data/curve/m_Curve/Array/data/time", "float", 4, 1, false},
        {"m_RotationCurves/Array/data/curve/m_Curve/Array/data/value", "Quaternionf", 16, 1, false},
        {"m_RotationCurves/Array/data/curve/m_PreInfinity", "int", 4, 1, false},
        {"m_RotationCurves/Array/data/curve/m_PostInfinity", "int", 4, 1, false},
        {"m_RotationCurves/Array/data/curve/m_RotationOrder", "int", 4, 1, false},
        {"m_RotationCurves/Array/data/path", "string", -1, 1, false},
        {"m_RotationCurves/Array/data/path/Array", "Array", -1, 1, true},
        {"m_EulerCurves/Array/data", "Vector3Curve", -1, 1, false},
        {"m_PositionCurves/Array/data/curve/m_Curve/Array/data", "Keyframe", 40, 2, false},
        {"m_ScaleCurves/Array/data/curve/m_Curve/Array/data/outSlope", "Vector3f", 12, 1, false},
        {"m_FloatCurves/Array/data", "FloatCurve", -1, 1, false},
        {"m_FloatCurves/Array/data/curve/m_Curve/Array/data", "Keyframe", 16, 2, false},
        {"m_FloatCurves/Array/data/attribute", "string", -1, 1, false},
        {"m_FloatCurves/Array/data/attribute/Array", "Array", -1, 1, true},
        {"m_FloatCurves/Array/data/path", "string", -1, 1, false},
        {"m_FloatCurves/Array/data/path/Array", "Array", -1, 1, true},
        {"m_FloatCurves/Array/data/classID", "Type*", 4, 1, false},
        {"m_FloatCurves/Array/data/script", "PPtr<MonoScript>", 12, 1, false},
        {"m_PPtrCurves/Array/data", "PPtrCurve", -1, 1, false},
        {"m_PPtrCurves/Array/data/curve/Array/data", "PPtrKeyframe", 16, 1, false},
        {"m_PPtrCurves/Array/data/curve/Array/data/value", "PPtr<Object>", 12, 1, false},
        {"m_PPtrCurves/Array/data/attribute", "string", -1, 1, false},
        {"m_PPtrCurves/Array/data/attribute/Array", "Array", -1, 1, true},
        {"m_PPtrCurves/Array/data/classID", "Type*", 4, 1, false},
        {"m_PPtrCurves/Array/data/script", "PPtr<MonoScript>", 12, 1, false},
        {"m_CompressedRotationCurves/Array/data", "CompressedAnimationCurve", -1, 1, false},
        {"m_CompressedRotationCurves/Array/data/m_Path", "string", -1, 1, false},
        {"m_CompressedRotationCurves/Array/data/m_Path/Array", "Array", -1, 1, true},
        {"m_CompressedRotationCurves/Array/data/m_Times", "PackedBitVector", -1, 1, false},
        {"m_CompressedRotationCurves/Array/data/m_Times/m_NumItems", "unsigned int", 4, 1, false},
        {"m_CompressedRotationCurves/Array/data/m_Times/m_Data/Array/data", "UInt8", 1, 1, false},
        {"m_CompressedRotationCurves/Array/data/m_Times/m_BitSize", "UInt8", 1, 1, true},
        {"m_CompressedRotationCurves/Array/data/m_Values/m_Data", "vector", -1, 1, true},
        {"m_CompressedRotationCurves/Array/data/m_Slopes/m_Range", "float", 4, 1, false},
        {"m_CompressedRotationCurves/Array/data/m_Slopes/m_Start", "float", 4, 1, false},
        {"m_CompressedRotationCurves/Array/data/m_Slopes/m_BitSize", "UInt8", 1, 1, true},
        {"m_CompressedRotationCurves/Array/data/m_PreInfinity", "int", 4, 1, false},
        {"m_CompressedRotationCurves/Array/data/m_PostInfinity", "int", 4, 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const int32_t node = FindNode(tree, c.path);
        ASSERT_GE(node, 0);
        const TypeTreeNode& n = tree.Node(uint32_t(node));
        EXPECT_STREQ(tree.GetString(n.m_TypeStrOffset), c.type);
        EXPECT_EQ(n.m_ByteSize, c.size);
        EXPECT_EQ(n.m_Version, c.version);
        // Compared in both directions, so a field that gains an alignment fails just as one that
        // loses it; either would move the data stored after it.
        EXPECT_EQ((n.m_MetaFlag & kAlignBytesFlag) != 0, c.aligned);
    }
}

// The packed bytes are described over the record's own array, so a tree built over a compressed mesh records
// where each of them lives.
TEST(AnimationClipStoredForm, PackedBytesRecordTheirPlaceInTheRecord)
{
    CompressedMesh mesh;
    TypeTree tree;
    BuildTypeTree(mesh, "CompressedMesh", tree, 0);
    // Offsets are measured from the mesh, so a packed vector inside it adds its own position to
    // that of its field.
    const auto at = [&](const void* member) { return int32_t(static_cast<const char*>(member) - reinterpret_cast<const char*>(&mesh)); };
    const struct
    {
        const char* path;
        int32_t offset;
    } cases[] = {
        {"m_Vertices/m_Data", at(&mesh.m_Vertices.m_Data)},
        {"m_Vertices/m_BitSize", at(&mesh.m_Vertices.m_BitSize)},
        {"m_Triangles/m_Data", at(&mesh.m_Triangles.m_Data)},
        {"m_BoneIndices/m_NumItems", at(&mesh.m_BoneIndices.m_NumItems)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const int32_t node = FindNode(tree, c.path);
        ASSERT_GE(node, 0);
        EXPECT_EQ(tree.GetByteOffset(uint32_t(node)), c.offset);
    }
    // Built on its own, the packed record is the root, so its bytes are found directly below it
    // and their offset is measured from the record instead of from a mesh.
    PackedQuatVector rotations;
    BuildTypeTree(rotations, "PackedBitVector", tree, 0);
    const int32_t bytes = FindNode(tree, "m_Data");
    ASSERT_GE(bytes, 0);
    EXPECT_EQ(tree.GetByteOffset(uint32_t(bytes)), int32_t(reinterpret_cast<const char*>(&rotations.m_Data) - reinterpret_cast<const char*>(&rotations)));
    EXPECT_EQ(tree.Node(uint32_t(bytes)).m_MetaFlag & 0xC000u, 0xC000u);
}
