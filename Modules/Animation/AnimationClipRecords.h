#pragma once
// The clip's binding constant (one generic binding per curve value group of its muscle clip, in that
// order, and the objects its object-reference curves switch between) and its event records.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"

// Channel codes of transform bindings ("attribute" when typeID is the Transform's class).
enum TransformBindingChannel : uint32_t
{
    kBindTransformPosition = 1,
    kBindTransformRotation = 2,
    kBindTransformScale = 3,
    kBindTransformEuler = 4,
};

struct GenericBinding
{
    static const char* GetTypeString() { return "GenericBinding"; }
    uint32_t path = 0;
    uint32_t attribute = 0;
    PPtr<Object> script;
    int32_t typeID = -1;
    uint8_t customType = 0;
    uint8_t isPPtrCurve = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct AnimationClipBindingConstant
{
    static const char* GetTypeString() { return "AnimationClipBindingConstant"; }
    dynamic_array<GenericBinding> genericBindings{kMemDynamicArray};
    dynamic_array<PPtr<Object>> pptrCurveMapping{kMemDynamicArray};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct AnimatorStateInfo;
struct AnimatorClipInfo;

// An event as stored.
struct AnimationEvent
{
    static const char* GetTypeString() { return "AnimationEvent"; }
    float time = 0.0f;
    CoreString functionName;
    CoreString data;
    PPtr<Object> objectReferenceParameter;
    float floatParameter = 0.0f;
    int32_t intParameter = 0;
    int32_t messageOptions = 0;
    // The firing context, set for the duration of one call and never stored: the legacy animation state
    // that fires the event, or the state and clip information of the Animator's firing clip.
    const void* legacyState = nullptr;
    const AnimatorStateInfo* stateInfo = nullptr;
    const AnimatorClipInfo* clipInfo = nullptr;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        transfer.Transfer(functionName, "functionName");
        transfer.Transfer(data, "data");
        transfer.Transfer(objectReferenceParameter, "objectReferenceParameter");
        transfer.Transfer(floatParameter, "floatParameter");
        transfer.Transfer(intParameter, "intParameter");
        transfer.Transfer(messageOptions, "messageOptions");
    }
};
