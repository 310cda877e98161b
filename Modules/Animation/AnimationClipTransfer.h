/*
 * Moves an animation clip and the records nested in it through a transfer object, with one set of
 * templates serving reads, writes and type tree building. AnimationClip::Transfer is the way in:
 * it walks the clip's fields, passes the bounds to TransferClipBounds and the muscle data to
 * TransferMuscleClip, and reaches the smaller records through their SerializeTraits or their own
 * Transfer. The order of the calls is the stored layout, so a field moved, added or dropped
 * changes the format. Conversions of older versions are compiled for converting reads only and
 * come after the fields they work on. Muscle data is transferred under a BlobAllocatorScope, which
 * has to be alive while the nested blob pointers and arrays are handled.
 */
#pragma once
// The stored form of animation clips: the clip record (version 6), the muscle clip constant and the records
// hanging from it, the compressed rotation curve and the class identifiers of bound curves. Include only
// where the clip transfer is instantiated.
#include <cstring>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/Kinetra/BlobTransfer.h"
#include "Runtime/Meshes/MeshTransfer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Core/Type.h"

// Stores a class pointer as its integer class ID, with -1 for null, and turns the ID back into a
// pointer on reading. An ID that FindTypeByClassID does not know goes to GetUnregisteredType, so
// it is not treated like -1.
template<class TransferFunction>
void TransferClassID(TransferFunction& transfer, const Type*& type, const char* name)
{
    // A converting read starts from "none", so a stored field it cannot take leaves no class.
    int32_t id = type && !TransferFunction::IsConvertingRead() ? type->classID : -1;
    transfer.TransferWithTypeString(id, name, "Type*");
    if constexpr (TransferFunction::IsReading())
    {
        // A field that was absent leaves the caller's type alone. Without this return a converting
        // read, whose id starts at -1, would clear it.
        if (!transfer.DidReadLastProperty())
            return;
        type = nullptr;
        if (id != -1)
        {
            type = FindTypeByClassID(id);
            if (!type)
                type = GetUnregisteredType(id);
        }
    }
}

// The type string is the name used in stored type trees and differs from the C++ name, so renaming
// the struct must not change it. The same holds for the other type strings here.
template<>
struct SerializeTraits<CompressedRotationCurve>
{
    static const char* GetTypeString(const CompressedRotationCurve*) { return "CompressedAnimationCurve"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 28;
    template<class TransferFunction>
    static void Transfer(CompressedRotationCurve& curve, TransferFunction& transfer)
    {
        transfer.Transfer(curve.m_Path, "m_Path");
        TransferAnyStoredType(transfer, curve.m_Times, "m_Times");
        TransferAnyStoredType(transfer, curve.m_Values, "m_Values");
        TransferAnyStoredType(transfer, curve.m_Slopes, "m_Slopes");
        transfer.Transfer(curve.m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(curve.m_PostInfinity, "m_PostInfinity");
    }
};

// Version 2 stores the class as a plain typeID, while version 1 stored it under "classID". Reads
// that do not convert, writes and tree building know the current layout only, so the version test
// is not compiled for them.
template<class TransferFunction>
void GenericBinding::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(path, "path");
    transfer.Transfer(attribute, "attribute");
    transfer.Transfer(script, "script");
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            // The type starts as null, so a version 1 binding with no "classID", or with -1 in it,
            // ends with typeID -1. Otherwise typeID becomes the class ID of the type that was
            // found.
            const Type* type = nullptr;
            TransferClassID(transfer, type, "classID");
            typeID = type ? type->classID : -1;
        }
        else
            transfer.Transfer(typeID, "typeID");
    }
    else
        transfer.Transfer(typeID, "typeID");
    transfer.Transfer(customType, "customType");
    transfer.Transfer(isPPtrCurve, "isPPtrCurve", kAlignBytesFlag);
    // The two one-byte fields leave the stream off its alignment, and the padding brings it back
    // before the next binding of the array.
    transfer.Align();
}

// A vector that pads after its elements with the padding on its "Array" node, as stored trees describe it;
// the stream kinds pad at the same point either way.
template<class TransferFunction, class T>
void TransferVectorPaddedInside(TransferFunction& transfer, dynamic_array<T>& array, const char* name)
{
    // Align has to come before PopField: the array node is then the last one described, and the
    // padding is recorded there. After PopField it would fall on the outer "vector" node and the
    // described tree would no longer match stored ones.
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        transfer.PushField(name, "vector", &array, kNoTransferMetaFlags);
        transfer.TransferSTLStyleArray(array);
        transfer.Align();
        transfer.PopField();
    }
    else
    {
        transfer.Transfer(array, name);
        transfer.Align();
    }
}

template<class TransferFunction>
void AnimationClipBindingConstant::Transfer(TransferFunction& transfer)
{
    // Both arrays need the inside padding. A plain Transfer followed by Align would read and write
    // the same bytes but describe a different tree.
    TransferVectorPaddedInside(transfer, genericBindings, "genericBindings");
    TransferVectorPaddedInside(transfer, pptrCurveMapping, "pptrCurveMapping");
}

namespace kinetra
{
// The records of the clip constant's curve data (the humanoid records carry their own).
template<class TransferFunction>
void TransferStreamedClip(TransferFunction& transfer, StreamedClip& clip)
{
    // The pointer and its count travel as one array, so dataSize has no stored field of its own.
    TransferBlobArray(transfer, clip.data, clip.dataSize, "data");
    transfer.Transfer(clip.curveCount, "curveCount");
}
} // namespace kinetra

template<>
struct SerializeTraits<kinetra::StreamedClip>
{
    static const char* GetTypeString(const kinetra::StreamedClip*) { return "StreamedClip"; }
    static constexpr bool kIsBasicType = false;
    // An empty array still stores its count: 4 bytes for that and 4 for curveCount make 8.
    static constexpr uint32_t kMinStoredSize = 8;
    template<class TransferFunction>
    static void Transfer(kinetra::StreamedClip& clip, TransferFunction& transfer) { kinetra::TransferStreamedClip(transfer, clip); }
};

template<>
struct SerializeTraits<kinetra::DenseClip>
{
    static const char* GetTypeString(const kinetra::DenseClip*) { return "DenseClip"; }
    static constexpr bool kIsBasicType = false;
    // Four fields of 4 bytes and the count of an empty sample array: 4 * 4 + 4 = 20.
    static constexpr uint32_t kMinStoredSize = 20;
    template<class TransferFunction>
    static void Transfer(kinetra::DenseClip& clip, TransferFunction& transfer)
    {
        transfer.Transfer(clip.m_FrameCount, "m_FrameCount");
        transfer.Transfer(clip.m_CurveCount, "m_CurveCount");
        transfer.Transfer(clip.m_SampleRate, "m_SampleRate");
        transfer.Transfer(clip.m_BeginTime, "m_BeginTime");
        kinetra::TransferBlobArray(transfer, clip.m_SampleArray, clip.m_SampleArraySize, "m_SampleArray");
    }
};

template<>
struct SerializeTraits<kinetra::ConstantClip>
{
    static const char* GetTypeString(const kinetra::ConstantClip*) { return "ConstantClip"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(kinetra::ConstantClip& clip, TransferFunction& transfer)
    {
        kinetra::TransferBlobArray(transfer, clip.data, clip.dataSize, "data");
    }
};

template<>
struct SerializeTraits<kinetra::Clip>
{
    static const char* GetTypeString(const kinetra::Clip*) { return "Clip"; }
    static constexpr bool kIsBasicType = false;
    // The sum of the parts at their smallest: 8 for the streamed clip, 20 for the dense one, 4 for
    // the constant one and 4 for m_Binding. A field added to one of those records changes this
    // number too.
    static constexpr uint32_t kMinStoredSize = 36;
    template<class TransferFunction>
    static void Transfer(kinetra::Clip& clip, TransferFunction& transfer)
    {
        transfer.Transfer(clip.m_StreamedClip, "m_StreamedClip");
        transfer.Transfer(clip.m_DenseClip, "m_DenseClip");
        transfer.Transfer(clip.m_ConstantClip, "m_ConstantClip");
        kinetra::TransferBlobPtr(transfer, clip.m_Binding, "m_Binding");
    }
};

template<>
struct SerializeTraits<kinetra::ValueDelta>
{
    static const char* GetTypeString(const kinetra::ValueDelta*) { return "ValueDelta"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 8;
    template<class TransferFunction>
    static void Transfer(kinetra::ValueDelta& delta, TransferFunction& transfer)
    {
        transfer.Transfer(delta.m_Start, "m_Start");
        transfer.Transfer(delta.m_Stop, "m_Stop");
    }
};

// Index array entries that older constants kept three places lower from position 51 on.
void ShiftOldClipIndexArray(kinetra::ClipMuscleConstant& constant);

// The three version steps meet here: version 1 lacks its own loop time value, versions 1 and 2
// have the older index array, and version 3 is read as it stands. A version 1 constant goes
// through both conversions below.
template<>
struct SerializeTraits<kinetra::ClipMuscleConstant>
{
    static const char* GetTypeString(const kinetra::ClipMuscleConstant*) { return "ClipMuscleConstant"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(kinetra::ClipMuscleConstant& c, TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        transfer.Transfer(c.m_DeltaPose, "m_DeltaPose");
        transfer.Transfer(c.m_StartX, "m_StartX");
        transfer.Transfer(c.m_StopX, "m_StopX");
        transfer.Transfer(c.m_LeftFootStartX, "m_LeftFootStartX");
        transfer.Transfer(c.m_RightFootStartX, "m_RightFootStartX");
        kinetra::TransferVector(transfer, c.m_AverageSpeed, "m_AverageSpeed");
        kinetra::TransferBlobPtr(transfer, c.m_Clip, "m_Clip");
        transfer.Transfer(c.m_StartTime, "m_StartTime");
        transfer.Transfer(c.m_StopTime, "m_StopTime");
        transfer.Transfer(c.m_OrientationOffsetY, "m_OrientationOffsetY");
        transfer.Transfer(c.m_Level, "m_Level");
        transfer.Transfer(c.m_CycleOffset, "m_CycleOffset");
        transfer.Transfer(c.m_AverageAngularSpeed, "m_AverageAngularSpeed");
        kinetra::TransferStaticArray(transfer, c.m_IndexArray, "m_IndexArray");
        kinetra::TransferBlobArray(transfer, c.m_ValueArrayDelta, c.m_ValueArrayDeltaCount, "m_ValueArrayDelta");
        kinetra::TransferBlobArray(transfer, c.m_ValueArrayReferencePose, c.m_ValueArrayReferencePoseCount, "m_ValueArrayReferencePose");
        transfer.Transfer(c.m_Mirror, "m_Mirror");
        transfer.Transfer(c.m_LoopTime, "m_LoopTime");
        transfer.Transfer(c.m_LoopBlend, "m_LoopBlend");
        // Version 1 had one loop flag for both meanings, so a constant with m_LoopBlend set gets
        // m_LoopTime set as well. This has to follow the transfer of m_LoopBlend, or it would copy
        // a value not yet read.
        if constexpr (TransferFunction::IsConvertingRead())
            if (transfer.IsVersionSmallerOrEqual(1))
                c.m_LoopTime = c.m_LoopBlend;
        transfer.Transfer(c.m_LoopBlendOrientation, "m_LoopBlendOrientation");
        transfer.Transfer(c.m_LoopBlendPositionY, "m_LoopBlendPositionY");
        transfer.Transfer(c.m_LoopBlendPositionXZ, "m_LoopBlendPositionXZ");
        transfer.Transfer(c.m_StartAtOrigin, "m_StartAtOrigin");
        transfer.Transfer(c.m_KeepOriginalOrientation, "m_KeepOriginalOrientation");
        transfer.Transfer(c.m_KeepOriginalPositionY, "m_KeepOriginalPositionY");
        transfer.Transfer(c.m_KeepOriginalPositionXZ, "m_KeepOriginalPositionXZ");
        // The flags from m_Mirror to this one are stored without padding between them, so only the
        // last carries the align flag and is followed by Align.
        transfer.Transfer(c.m_HeightFromFeet, "m_HeightFromFeet", kAlignBytesFlag);
        transfer.Align();
        // The shift works in place on the array read above, so it must run once per record and
        // only for versions up to 2. Applied to a current constant it would move entries that are
        // already in position.
        if constexpr (TransferFunction::IsConvertingRead())
            if (transfer.IsVersionSmallerOrEqual(2))
                ShiftOldClipIndexArray(c);
    }
};

// The clip's bounds: centre and extent as vector values marked as small records.
struct StoredClipBounds
{
    StoredVector3f m_Center;
    StoredVector3f m_Extent;
    // The stored name is that of the engine's box type, which both branches of TransferClipBounds
    // must give.
    static const char* GetTypeString() { return "AABB"; }
    static constexpr bool kReadsAnyStoredType = true;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Center, "m_Center", kSmallValueRecordFlag);
        transfer.Transfer(m_Extent, "m_Extent", kSmallValueRecordFlag);
    }
};

// A half of the box described over the clip's own vector, so the tree records where it lives in the clip.
template<class TransferFunction>
void DescribeClipBoundsHalf(TransferFunction& transfer, Vector3f& half, const char* name)
{
    transfer.PushField(name, StoredVector3f::GetTypeString(), &half, kSmallValueRecordFlag);
    transfer.Transfer(half.x, "x");
    transfer.Transfer(half.y, "y");
    transfer.Transfer(half.z, "z");
    transfer.PopField();
}

// Tree building describes the live box, while the other kinds go through a StoredClipBounds copy.
// The two branches must keep the same names, order and flags, or the described tree stops matching
// the data.
template<class TransferFunction>
void TransferClipBounds(TransferFunction& transfer, AABB& box)
{
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        transfer.PushField("m_Bounds", StoredClipBounds::GetTypeString(), &box, kNoTransferMetaFlags);
        DescribeClipBoundsHalf(transfer, box.m_Center, "m_Center");
        DescribeClipBoundsHalf(transfer, box.m_Extent, "m_Extent");
        transfer.PopField();
    }
    else
    {
        // The copy starts from the current box, so a read that finds no "m_Bounds" puts the same
        // centre and extent back.
        StoredClipBounds stored{{box.m_Center.x, box.m_Center.y, box.m_Center.z}, {box.m_Extent.x, box.m_Extent.y, box.m_Extent.z}};
        transfer.Transfer(stored, "m_Bounds");
        if constexpr (TransferFunction::IsReading())
            box = AABB(Vector3f(stored.m_Center.x, stored.m_Center.y, stored.m_Center.z), Vector3f(stored.m_Extent.x, stored.m_Extent.y, stored.m_Extent.z));
    }
}

// Float curves of the Animator whose attribute is a stored root motion name take its current name.
inline void RenameStoredRootMotionCurves(dynamic_array<FloatCurve>& curves)
{
    // Each pair is the stored name and its replacement: three position components and four
    // rotation components.
    static const char* const kRenames[][2] = {{"MotionT.x", "RootT.x"}, {"MotionT.y", "RootT.y"}, {"MotionT.z", "RootT.z"},
        {"MotionQ.x", "RootQ.x"}, {"MotionQ.y", "RootQ.y"}, {"MotionQ.z", "RootQ.z"}, {"MotionQ.w", "RootQ.w"}};
    for (FloatCurve& curve : curves)
    {
        // Only curves bound to the Animator class are renamed; a curve of another class may have
        // an attribute of the same name and keeps it.
        if (curve.classID != TypeOf(Animator))
            continue;
        // The whole name has to match, so "MotionT.x" becomes "RootT.x" and a longer name that
        // merely begins that way stays. A curve matches one pair at most, hence the break.
        for (const auto& rename : kRenames)
            if (strcmp(curve.attribute.c_str(), rename[0]) == 0)
            {
                curve.attribute = rename[1];
                break;
            }
    }
}

// The legacy and compression flags come first because m_Compressed decides how the rotation curves
// after it are handled. Both branches store "m_RotationCurves" and then
// "m_CompressedRotationCurves", so the layout is the same whichever holds the data.
template<class TransferFunction>
void AnimationClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(6);
    transfer.Transfer(m_Legacy, "m_Legacy");
    transfer.Transfer(m_Compressed, "m_Compressed", 0x10);
    transfer.Transfer(m_UseHighQualityCurve, "m_UseHighQualityCurve", 0x10);
    transfer.Align();

    const bool tracking = (transfer.GetFlags() & kTransferDependencyTracking) != 0;
    if (m_Compressed)
    {
        // The stored plain curves of a compressed clip are empty; whatever is there is dropped.
        dynamic_array<QuaternionCurve> plain(kMemAnimation);
        TransferAnyStoredType(transfer, plain, "m_RotationCurves", kTransferInternalPart);
        transfer.Align();
        // Compressed curves hold a path and packed numbers but no object references, so dependency
        // tracking has nothing to find in them and is spared the work of compressing.
        if (!tracking)
        {
            dynamic_array<CompressedRotationCurve> compressed(kMemAnimation);
            // The compressed array exists only during the transfer: a write fills it from the
            // clip's curves just before storing it, and a read unpacks it into the clip just
            // after.
            if constexpr (TransferFunction::IsWriting())
                CompressRotationCurves(compressed);
            TransferAnyStoredType(transfer, compressed, "m_CompressedRotationCurves", kTransferInternalPart);
            transfer.Align();
            // DidReadLastProperty has to refer to the compressed array, so no other field may be
            // transferred in between. If the array was absent, the clip's rotation curves are not
            // replaced by the result of unpacking an empty one.
            if constexpr (TransferFunction::IsReading())
                if (transfer.DidReadLastProperty())
                    DecompressRotationCurves(compressed);
        }
    }
    else
    {
        TransferAnyStoredType(transfer, m_RotationCurves, "m_RotationCurves", kTransferInternalPart);
        transfer.Align();
        // An empty array keeps the field's place in the layout. Whatever a read puts into it is
        // dropped, since the plain curves are the ones that count here.
        dynamic_array<CompressedRotationCurve> none(kMemAnimation);
        TransferAnyStoredType(transfer, none, "m_CompressedRotationCurves", kTransferInternalPart);
        transfer.Align();
    }
    // Each curve array gets its own Align, so the next one starts on the boundary whatever its
    // elements end with.
    TransferAnyStoredType(transfer, m_EulerCurves, "m_EulerCurves", kTransferInternalPart);
    transfer.Align();
    TransferAnyStoredType(transfer, m_PositionCurves, "m_PositionCurves", kTransferInternalPart);
    transfer.Align();
    TransferAnyStoredType(transfer, m_ScaleCurves, "m_ScaleCurves", kTransferInternalPart);
    transfer.Align();
    TransferAnyStoredType(transfer, m_FloatCurves, "m_FloatCurves", kTransferInternalPart);
    transfer.Align();
    TransferAnyStoredType(transfer, m_PPtrCurves, "m_PPtrCurves", kTransferInternalPart);
    transfer.Align();
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    TransferClipBounds(transfer, m_Bounds);
    // These run after the curves are loaded, because the renaming edits m_FloatCurves in place. A
    // version 4 clip passes both tests, a version 5 clip only the second.
    if constexpr (TransferFunction::IsConvertingRead())
    {
        // Clips up to version 4 named the root motion curves of generic clips "Motion": they are "Root" now.
        if (transfer.IsVersionSmallerOrEqual(4) && !IsHumanMotion())
            RenameStoredRootMotionCurves(m_FloatCurves);
        // Up to version 5 the animation type told legacy clips (1, also when absent) from the others.
        if (transfer.IsVersionSmallerOrEqual(5))
        {
            // The result replaces the m_Legacy value transferred at the top. A stored 2, for
            // example, makes the clip non-legacy, and a missing field leaves the 1 and makes it
            // legacy.
            int32_t animationType = 1;
            transfer.Transfer(animationType, "m_AnimationType");
            m_Legacy = animationType == 1;
        }
    }
    TransferMuscleClip(transfer);
    TransferAnyStoredType(transfer, m_ClipBindingConstant, "m_ClipBindingConstant");
    TransferAnyStoredType(transfer, m_Events, "m_Events", kTransferInternalPart);
    transfer.Align();
}

// Tree building, reading and writing each store the size and then the constant; any other kind of
// transfer does nothing here. A failure in the muscle data costs the clip its muscle constant but
// does not stop the transfer of the fields after it.
template<class TransferFunction>
void AnimationClip::TransferMuscleClip(TransferFunction& transfer)
{
    // Every kind transfers the constant with the clip's own allocator holding what it creates. Unlike the
    // controller's, the clip constant's stored pointers and arrays are matched by name and type.
    kinetra::BlobAllocatorScope scope(m_ClipAllocator, kinetra::BlobStoredTypes::kByNameAndType);
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        // Described over a default constant, never the clip's own.
        transfer.Transfer(m_MuscleClipSize, "m_MuscleClipSize");
        // The clip may have no muscle constant at this point, and the layout has to be described
        // all the same.
        kinetra::ClipMuscleConstant constant;
        TransferAnyStoredType(transfer, constant, "m_MuscleClip");
    }
    else if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
    {
        transfer.Transfer(m_MuscleClipSize, "m_MuscleClipSize");
        // Only this local copy is capped below; m_MuscleClipSize keeps the stored value. A write
        // uses the size as it is.
        uint64_t reserve = m_MuscleClipSize;
        // A stored size reserves no more than the record's remaining bytes can need in memory (records grow
        // at most fourfold from their stored form).
        if constexpr (TransferFunction::IsReading())
        {
            // With 1000 bytes left the cap is 1000 * 4 + 4096 = 8096: a stored size of 6000 is
            // reserved in full, one of 50000 is cut to 8096. A damaged size therefore cannot ask
            // for a huge block.
            const uint64_t left = transfer.GetCachedReader().GetBytesRemaining();
            reserve = reserve < left * 4 + 4096 ? reserve : left * 4 + 4096;
        }
        // A constant that already exists is reused, and creation is tried only when there is none.
        if (!m_MuscleClip && !CreateDefaultMuscleClip(reserve))
        {
            // Read or write a throw-away constant so the fields after it keep their place.
            kinetra::memory::ChainedAllocator scratch(kinetra::memory::ChainedAllocator::kDefaultBlockSize, kMemTempAlloc);
            // The inner scope directs what the skipped constant creates into the scratch allocator
            // and not the clip's. The allocator is declared first so that it outlives both the
            // scope and the constant.
            kinetra::BlobAllocatorScope scratchScope(scratch, kinetra::BlobStoredTypes::kByNameAndType);
            kinetra::ClipMuscleConstant skipped;
            TransferAnyStoredType(transfer, skipped, "m_MuscleClip");
            // Reported only after the skipped constant has passed through the stream; returning
            // earlier would leave the next field to start in the middle of this one.
            ReportMuscleClipFailure();
            return;
        }
        TransferAnyStoredType(transfer, *m_MuscleClip, "m_MuscleClip");
        // The scope gathers failures from all the nested pointers and arrays, so it is asked once
        // the whole constant is through. A constant read in part is dropped rather than left for
        // sampling to use.
        if constexpr (TransferFunction::IsReading())
            if (scope.Failed())
                DropMuscleClip();
    }
}
