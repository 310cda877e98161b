#pragma once
// The curve records an animation clip keeps as authored: rotation curves over quaternion keys, Euler,
// position and scale curves over three-component keys, float curves bound to a component property and
// object-reference curves, with their stored forms. The float curve's own form is the shared one.
#include <cstdint>

#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/StoredCurves.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

// A reference to the script of an animated behaviour, stored as "PPtr<MonoScript>"; the scripting layer
// resolves it.
struct ScriptReference
{
    static const char* GetTypeString() { return "PPtr<MonoScript>"; }
    int32_t instanceID = 0;
    bool IsNull() const { return instanceID == 0; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferPPtrInstanceID(instanceID, transfer); }
};

// Vector and rotation values are marked as small records wherever a curve record holds one.
constexpr TransferMetaFlags kSmallValueRecordFlag = kJsonSmallRecordMetaFlag;

template<class TransferFunction>
void TransferVector3Value(TransferFunction& transfer, Vector3f& value, const char* name)
{
    StoredVector3f stored{value.x, value.y, value.z};
    TransferAnyStoredType(transfer, stored, name, kSmallValueRecordFlag);
    if constexpr (TransferFunction::IsReading())
        value = Vector3f(stored.x, stored.y, stored.z);
}

template<class TransferFunction>
void TransferQuaternionValue(TransferFunction& transfer, Quaternionf& value, const char* name)
{
    StoredQuaternionf stored{value.x, value.y, value.z, value.w};
    TransferAnyStoredType(transfer, stored, name, kSmallValueRecordFlag);
    if constexpr (TransferFunction::IsReading())
        value = Quaternionf(stored.x, stored.y, stored.z, stored.w);
}

template<>
struct SerializeTraits<KeyframeVector3>
{
    static const char* GetTypeString(const KeyframeVector3*) { return "Keyframe"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 40;
    static constexpr bool kGrowsZeroed = true;
    // Time, value, in-slope and out-slope floats: key arrays are read as one block.
    static constexpr bool kStreamIsMemoryImage = sizeof(KeyframeVector3) == kMinStoredSize;
    template<class TransferFunction>
    static void Transfer(KeyframeVector3& key, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(key.time, "time");
        TransferVector3Value(transfer, key.value, "value");
        TransferVector3Value(transfer, key.inSlope, "inSlope");
        TransferVector3Value(transfer, key.outSlope, "outSlope");
    }
};

template<>
struct SerializeTraits<KeyframeQuaternion>
{
    static const char* GetTypeString(const KeyframeQuaternion*) { return "Keyframe"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 52;
    static constexpr bool kGrowsZeroed = true;
    // Time, value, in-slope and out-slope floats: key arrays are read as one block.
    static constexpr bool kStreamIsMemoryImage = sizeof(KeyframeQuaternion) == kMinStoredSize;
    template<class TransferFunction>
    static void Transfer(KeyframeQuaternion& key, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(key.time, "time");
        TransferQuaternionValue(transfer, key.value, "value");
        TransferQuaternionValue(transfer, key.inSlope, "inSlope");
        TransferQuaternionValue(transfer, key.outSlope, "outSlope");
    }
};

// Stored keys of a vector or rotation curve are read child by child whatever type name they carry.
template<>
inline constexpr bool kReadsAnyStoredType<KeyframeVector3> = true;
template<>
inline constexpr bool kReadsAnyStoredType<KeyframeQuaternion> = true;

// The vector and quaternion curves share the float curve's stored form over their own keys.
template<class T>
struct SerializeTraits<AnimationCurveTpl<T>, std::enable_if_t<!std::is_same_v<T, float>>>
{
    static const char* GetTypeString(const AnimationCurveTpl<T>*) { return "AnimationCurve"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 16;
    template<class TransferFunction>
    static void Transfer(AnimationCurveTpl<T>& curve, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        TransferAnyStoredType(transfer, curve.m_Curve, "m_Curve", kTransferInternalPart);
        transfer.Align();
        transfer.Transfer(curve.m_PreInfinity, "m_PreInfinity", kTransferInternalPart);
        transfer.Transfer(curve.m_PostInfinity, "m_PostInfinity", kTransferInternalPart);
        transfer.Transfer(curve.m_RotationOrder, "m_RotationOrder", kTransferInternalPart);
        if constexpr (TransferFunction::IsReading())
            curve.ResetCaches();
    }
};

// A class stored as its persistent class identifier ("Type*"); null for none (-1).
template<class TransferFunction>
void TransferClassID(TransferFunction& transfer, const Type*& type, const char* name);

struct QuaternionCurve
{
    static const char* GetTypeString() { return "QuaternionCurve"; }
    static constexpr bool kReadsAnyStoredType = true;
    static constexpr bool kFitsStoredCount = true;
    CoreString path;
    AnimationCurveQuaternion curve;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAnyStoredType(transfer, curve, "curve");
        transfer.Transfer(path, "path");
    }
};

struct Vector3Curve
{
    static const char* GetTypeString() { return "Vector3Curve"; }
    static constexpr bool kReadsAnyStoredType = true;
    static constexpr bool kFitsStoredCount = true;
    CoreString path;
    AnimationCurveVector3 curve;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAnyStoredType(transfer, curve, "curve");
        transfer.Transfer(path, "path");
    }
};

struct FloatCurve
{
    static const char* GetTypeString() { return "FloatCurve"; }
    static constexpr bool kReadsAnyStoredType = true;
    static constexpr bool kFitsStoredCount = true;
    CoreString path;
    CoreString attribute;
    const Type* classID = nullptr;
    ScriptReference script;
    AnimationCurve curve;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAnyStoredType(transfer, curve, "curve");
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(path, "path");
        TransferClassID(transfer, classID, "classID");
        TransferAnyStoredType(transfer, script, "script");
    }
};

struct PPtrKeyframe
{
    static const char* GetTypeString() { return "PPtrKeyframe"; }
    static constexpr bool kReadsAnyStoredType = true;
    float time = 0.0f;
    PPtr<Object> value;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        TransferAnyStoredType(transfer, value, "value");
    }
};

struct PPtrCurve
{
    static const char* GetTypeString() { return "PPtrCurve"; }
    static constexpr bool kReadsAnyStoredType = true;
    static constexpr bool kFitsStoredCount = true;
    CoreString path;
    CoreString attribute;
    const Type* classID = nullptr;
    ScriptReference script;
    dynamic_array<PPtrKeyframe> curve{kMemDynamicArray};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAnyStoredType(transfer, curve, "curve");
        transfer.Align();
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(path, "path");
        TransferClassID(transfer, classID, "classID");
        TransferAnyStoredType(transfer, script, "script");
    }
};
