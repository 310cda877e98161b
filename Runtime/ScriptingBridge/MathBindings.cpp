// The internal calls of quaternion helpers, colour-space conversions, the global random generator, hashes,
// and the native records behind managed gradients, animation curves and rect offsets (each wrapper holds its
// record's address in its first field; Cleanup frees it and leaves the field as it is).
#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/String.h"
#include "Runtime/Foundation/Config/PropertyNameHash.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Random.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"

namespace
{
struct RectOffsetRecord
{
    int32_t left, right, top, bottom;
};
struct RectValue
{
    float x, y, width, height;
};

// The records are engine allocations under NewDelete, 16-byte aligned whatever the record's own alignment.
template<class T, class... Args>
T* NewRecord(Args&&... args)
{
    // A failed allocation gives null and no constructor runs. A record from here must go back
    // through DeleteRecord, not through plain delete.
    void* memory = ORVIX_MALLOC_ALIGNED(kMemNewDelete, sizeof(T), 16);
    return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}
template<class T>
void DeleteRecord(T* record)
{
    // The destructor runs while the memory is still there, then the block goes back under the
    // label it was taken with. Null is not handled here; the Cleanup functions test the field
    // first.
    record->~T();
    ORVIX_FREE(kMemNewDelete, record);
}

// Gives a reference into the wrapper, so one helper serves to read the pointer, store a new record
// and clear it. The cast is unchecked: wrapper must not be null, and T must be the type this kind
// of wrapper was initialised with.
template<class T>
T*& RecordField(ScriptingObjectPtr wrapper)
{
    return *reinterpret_cast<T**>(reinterpret_cast<char*>(wrapper) + kScriptingCachedPtrOffset);
}
// Turns a null wrapper and a wrapper without a record, such as one already cleaned up, into the
// same managed exception.
template<class T>
T& RecordOrThrow(ScriptingObjectPtr wrapper)
{
    T* record = wrapper ? RecordField<T>(wrapper) : nullptr;
    // The raise has to leave the function, since the return below dereferences the pointer without
    // another look.
    if (record == nullptr)
        RaiseNullReferenceFormatted("GetRef");
    return *record;
}

// Quaternion
void Quaternion_INTERNAL_CALL_Inverse(const Quaternionf* q, Quaternionf* result)
{
    // Copied first so that result may be the same address as q. Only the vector part is negated:
    // (0, 0, 0.6, 0.8) gives (0, 0, -0.6, 0.8). This conjugate equals the inverse only for a
    // quaternion of unit length.
    const Quaternionf v = *q;
    *result = Quaternionf(-v.x, -v.y, -v.z, v.w);
}
void Quaternion_INTERNAL_CALL_Internal_FromEulerRad(const Vector3f* euler, Quaternionf* result)
{
    const Vector3f angles = *euler;
    *result = EulerToQuaternion(angles, kOrderDefault);
}

// Mathf
float Mathf_GammaToLinearSpace(float v) { return GammaToLinearSpace(v); }
float Mathf_LinearToGammaSpace(float v) { return LinearToGammaSpace(v); }

// Random: the global generator, main thread only.
float Random_get_value() { return RandomState::RandomUnitFloat(GetGlobalRandom().Get()); }
float Random_Range(float min, float max)
{
    const float f = RandomState::RandomUnitFloat(GetGlobalRandom().Get());
    return f * min + (1.0f - f) * max;
}
// Picks from min inclusive to max exclusive, in whichever direction max lies. For min -2 and max 3
// the span is 5, so a draw of 12 gives -2 + 12 % 5 = 0. For min 5 and max 2 the span is 3, so a
// draw of 7 gives 5 - 7 % 3 = 4, and 2 itself is not reached.
int32_t Random_RandomRangeInt(int32_t min, int32_t max)
{
    // Equal bounds leave before the draw: the span would be 0, and a remainder by 0 is undefined.
    // The generator is not advanced in this case.
    if (min == max)
        return min;
    const uint32_t r = GetGlobalRandom().Get();
    // The span taken unsigned, so that the full int range does not overflow.
    if (min < max)
        return static_cast<int32_t>(static_cast<uint32_t>(min) + r % (static_cast<uint32_t>(max) - static_cast<uint32_t>(min)));
    return static_cast<int32_t>(static_cast<uint32_t>(min) - r % (static_cast<uint32_t>(min) - static_cast<uint32_t>(max)));
}

// Gradient. Each record's Cleanup clears the wrapper's pointer: a second clean-up or a call after it then
// meets no record instead of freed memory.
void Gradient_Init(ScriptingObjectPtr self)
{
    if (self)
        RecordField<Gradient>(self) = NewRecord<Gradient>();
}
void Gradient_Cleanup(ScriptingObjectPtr self)
{
    if (self && RecordField<Gradient>(self))
    {
        DeleteRecord(RecordField<Gradient>(self));
        RecordField<Gradient>(self) = nullptr;
    }
}
void Gradient_INTERNAL_CALL_Evaluate(ScriptingObjectPtr self, float time, ColorRGBA* result)
{
    // Times outside the gradient are held at its ends: -0.5 is evaluated as 0 and 1.7 as 1.
    const Gradient& gradient = RecordOrThrow<Gradient>(self);
    *result = GradientEvaluate(gradient, std::clamp(time, 0.0f, 1.0f));
}

// AnimationCurve: the keys are 16-byte records, time first; stored sorted by time.
void AnimationCurve_Init(ScriptingObjectPtr self, ScriptingArrayPtr keys)
{
    if (self == nullptr)
        return;
    AnimationCurve* curve = NewRecord<AnimationCurve>();
    // A script's curve keeps its keys under the dynamic-array label, apart from the animation data.
    dynamic_array<Keyframe> scriptKeys(kMemDynamicArray);
    // After the swap scriptKeys holds the array the curve was constructed with and drops it when
    // this function ends.
    curve->m_Curve.swap(scriptKeys);
    const int32_t count = ScriptingArrayLengthSafe(keys);
    if (count > 0)
    {
        // The managed array is read as one run of native Keyframe records, so the element layout
        // must agree on both sides.
        const Keyframe* first = static_cast<const Keyframe*>(ScriptingArrayElementPtr(keys, 0, sizeof(Keyframe)));
        curve->m_Curve.assign(first, first + count);
        // Scripts may pass keys in any order. The stable sort keeps keys of equal time as they
        // were given: times 1, 0, 1 become 0, the first 1, the second 1.
        std::stable_sort(curve->m_Curve.begin(), curve->m_Curve.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    }
    curve->ResetCaches();
    RecordField<AnimationCurve>(self) = curve;
}
void AnimationCurve_Cleanup(ScriptingObjectPtr self)
{
    if (self && RecordField<AnimationCurve>(self))
    {
        DeleteRecord(RecordField<AnimationCurve>(self));
        RecordField<AnimationCurve>(self) = nullptr;
    }
}

// RectOffset
void RectOffset_Init(ScriptingObjectPtr self)
{
    if (self)
        RecordField<RectOffsetRecord>(self) = NewRecord<RectOffsetRecord>(RectOffsetRecord{0, 0, 0, 0});
}
void RectOffset_Cleanup(ScriptingObjectPtr self)
{
    if (self && RecordField<RectOffsetRecord>(self))
    {
        DeleteRecord(RecordField<RectOffsetRecord>(self));
        RecordField<RectOffsetRecord>(self) = nullptr;
    }
}
int32_t RectOffset_get_left(ScriptingObjectPtr self) { return RecordOrThrow<RectOffsetRecord>(self).left; }
int32_t RectOffset_get_right(ScriptingObjectPtr self) { return RecordOrThrow<RectOffsetRecord>(self).right; }
int32_t RectOffset_get_top(ScriptingObjectPtr self) { return RecordOrThrow<RectOffsetRecord>(self).top; }
int32_t RectOffset_get_bottom(ScriptingObjectPtr self) { return RecordOrThrow<RectOffsetRecord>(self).bottom; }
void RectOffset_set_left(ScriptingObjectPtr self, int32_t value) { RecordOrThrow<RectOffsetRecord>(self).left = value; }
void RectOffset_set_right(ScriptingObjectPtr self, int32_t value) { RecordOrThrow<RectOffsetRecord>(self).right = value; }
void RectOffset_set_top(ScriptingObjectPtr self, int32_t value) { RecordOrThrow<RectOffsetRecord>(self).top = value; }
void RectOffset_set_bottom(ScriptingObjectPtr self, int32_t value) { RecordOrThrow<RectOffsetRecord>(self).bottom = value; }
int32_t RectOffset_get_horizontal(ScriptingObjectPtr self)
{
    const RectOffsetRecord& r = RecordOrThrow<RectOffsetRecord>(self);
    return r.left + r.right;
}
int32_t RectOffset_get_vertical(ScriptingObjectPtr self)
{
    const RectOffsetRecord& r = RecordOrThrow<RectOffsetRecord>(self);
    return r.top + r.bottom;
}
// Shrinks the rectangle by the offsets: with left 1, right 2, top 3 and bottom 4, (10, 20, 100,
// 50) becomes (11, 23, 97, 43). Nothing stops at zero, so offsets larger than the rectangle give a
// negative width or height.
void RectOffset_INTERNAL_CALL_Remove(ScriptingObjectPtr self, const RectValue* rect, RectValue* result)
{
    const RectOffsetRecord& o = RecordOrThrow<RectOffsetRecord>(self);
    // Read whole before the write, so rect and result may be the same memory.
    const RectValue r = *rect;
    *result = RectValue{r.x + static_cast<float>(o.left), r.y + static_cast<float>(o.top), r.width - static_cast<float>(o.left) - static_cast<float>(o.right),
        r.height - static_cast<float>(o.top) - static_cast<float>(o.bottom)};
}

ScriptingStringPtr Hash128_Internal_Hash128ToString(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    const CoreString text = Hash128ToHexStringFromWords(w0, w1, w2, w3);
    return ScriptingStringFromUtf8Len(text.c_str(), text.size());
}

// A null name gives the id 0; otherwise the hash runs over the string's own UTF-16 units and
// length.
void PropertyNameUtils_PropertyNameFromString_Injected(ScriptingStringPtr name, int32_t* id)
{
    *id = name ? PropertyNameHashFromUTF16(name->Chars(), name->get_Length()) : 0;
}

// Ties the full managed name of each call to its function. The names are plain text, so a renamed
// managed method or a changed parameter list has to be matched here by hand.
const InternalCallEntry kMathCalls[] = {
    ORVIX_ICALL("OrvixEngine.Quaternion::INTERNAL_CALL_Inverse", Quaternion_INTERNAL_CALL_Inverse),
    ORVIX_ICALL("OrvixEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad", Quaternion_INTERNAL_CALL_Internal_FromEulerRad),
    ORVIX_ICALL("OrvixEngine.Mathf::GammaToLinearSpace", Mathf_GammaToLinearSpace),
    ORVIX_ICALL("OrvixEngine.Mathf::LinearToGammaSpace", Mathf_LinearToGammaSpace),
    ORVIX_ICALL("OrvixEngine.Random::get_value", Random_get_value),
    ORVIX_ICALL("OrvixEngine.Random::Range", Random_Range),
    ORVIX_ICALL("OrvixEngine.Random::RandomRangeInt", Random_RandomRangeInt),
    ORVIX_ICALL("OrvixEngine.Gradient::Init", Gradient_Init),
    ORVIX_ICALL("OrvixEngine.Gradient::Cleanup", Gradient_Cleanup),
    ORVIX_ICALL("OrvixEngine.Gradient::INTERNAL_CALL_Evaluate", Gradient_INTERNAL_CALL_Evaluate),
    ORVIX_ICALL("OrvixEngine.AnimationCurve::Init", AnimationCurve_Init),
    ORVIX_ICALL("OrvixEngine.AnimationCurve::Cleanup", AnimationCurve_Cleanup),
    ORVIX_ICALL("OrvixEngine.RectOffset::Init", RectOffset_Init),
    ORVIX_ICALL("OrvixEngine.RectOffset::Cleanup", RectOffset_Cleanup),
    ORVIX_ICALL("OrvixEngine.RectOffset::get_left", RectOffset_get_left),
    ORVIX_ICALL("OrvixEngine.RectOffset::get_right", RectOffset_get_right),
    ORVIX_ICALL("OrvixEngine.RectOffset::get_top", RectOffset_get_top),
    ORVIX_ICALL("OrvixEngine.RectOffset::get_bottom", RectOffset_get_bottom),
    ORVIX_ICALL("OrvixEngine.RectOffset::set_left", RectOffset_set_left),
    ORVIX_ICALL("OrvixEngine.RectOffset::set_right", RectOffset_set_right),
    ORVIX_ICALL("OrvixEngine.RectOffset::set_top", RectOffset_set_top),
    ORVIX_ICALL("OrvixEngine.RectOffset::set_bottom", RectOffset_set_bottom),
    ORVIX_ICALL("OrvixEngine.RectOffset::get_horizontal", RectOffset_get_horizontal),
    ORVIX_ICALL("OrvixEngine.RectOffset::get_vertical", RectOffset_get_vertical),
    ORVIX_ICALL("OrvixEngine.RectOffset::INTERNAL_CALL_Remove", RectOffset_INTERNAL_CALL_Remove),
    ORVIX_ICALL("OrvixEngine.Hash128::Internal_Hash128ToString", Hash128_Internal_Hash128ToString),
    ORVIX_ICALL("OrvixEngine.PropertyNameUtils::PropertyNameFromString_Injected", PropertyNameUtils_PropertyNameFromString_Injected),
};

void RegisterMathBindings() { RegisterInternalCallTable(kMathCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterMathBindings)
} // namespace
