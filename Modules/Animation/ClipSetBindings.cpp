/*
 * Merges the bindings of several animation clips into one set of shared slots and gives each
 * usable clip maps from slot to the offset of its sampled value. The builder runs in passes that
 * rely on each other: screen the clips, merge equal bindings and judge them constant or animated,
 * sort, number the slots per value type, fill the output lists, write the clips' maps, and copy
 * the results out. GenericBindingEquals decides what merges, GenericBindingLess the order of the
 * slots. Once the set exists, a failed allocation from the caller's allocator clears ok, and the
 * cleanup at the end undoes the build.
 */
#include "Modules/Animation/ClipSetBindings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/ScriptingBridge/MonoScript.h"

using kinetra::ValueArrayConstant;
using kinetra::ValueConstant;
using kinetra::ClipMuscleConstant;
using kinetra::Clip;
using kinetra::kLastType;
using kinetra::kFloatType;
using kinetra::kIntType;
using kinetra::kPositionType;
using kinetra::kQuaternionType;
using kinetra::kScaleType;
using kinetra::CreateValueArrayConstant;
using kinetra::FindValueIndex;

namespace
{
constexpr int32_t kTransformClassID = 4;
constexpr int32_t kAnimatorClassID = 95;

// A binding leaves kStateNew at the first clip that has it, and kStateAnimated is final: no later
// clip can turn it back to constant.
enum BindingState : uint8_t
{
    kStateNew = 0,
    kStateConstant = 2,
    kStateAnimated = 3,
};

// One slot of the set, shared by all bindings that compare equal. The index counts within the
// slot's own value type and stays -1 for kLastType, which has no storage. The constants are used
// only while the state is kStateConstant.
struct MergedBinding
{
    GenericBinding binding;
    uint32_t valueType = kLastType;
    int32_t index = -1;
    uint8_t state = kStateNew;
    float constants[4] = {0, 0, 0, 0};
};

// Lets a rotation curve and an Euler curve of one transform meet in a single slot, although they
// take 4 and 3 sampled values.
uint32_t FoldedAttribute(uint32_t attribute) { return attribute == kBindTransformEuler ? kBindTransformRotation : attribute; }

const MonoScript* BindingScriptObject(int32_t instanceID)
{
    return instanceID != 0 ? dynamic_object_cast<MonoScript>(PPtrGetObject(instanceID)) : nullptr;
}

bool SameScript(const PPtr<Object>& a, const PPtr<Object>& b)
{
    // Equal IDs, including none on both sides, need no lookup, and a script on one side only does
    // not match. Otherwise two distinct objects count as one script when their class, namespace
    // and assembly names all agree.
    if (a.GetInstanceID() == b.GetInstanceID())
        return true;
    if (a.GetInstanceID() == 0 || b.GetInstanceID() == 0)
        return false;
    const MonoScript* sa = BindingScriptObject(a.GetInstanceID());
    const MonoScript* sb = BindingScriptObject(b.GetInstanceID());
    return sa && sb && sa->m_ClassName == sb->m_ClassName && sa->m_Namespace == sb->m_Namespace && sa->m_AssemblyName == sb->m_AssemblyName;
}

// The builder's working storage is scratch: it is all freed before the build returns.
template<class T>
using TempVector = std::vector<T, LabelledAllocator<T, kMemTempAlloc>>;

struct BindingHash
{
    size_t operator()(const GenericBinding& b) const
    {
        // Bindings that compare equal must hash alike, so rotation and Euler share one constant.
        // The script is left out because two different instance IDs can still be equal by name.
        // Bindings that differ only in type, script or customType collide here and are told apart
        // by BindingEqual.
        const bool rotation = b.attribute == kBindTransformRotation || b.attribute == kBindTransformEuler;
        return b.path ^ (rotation ? 0x20002u : b.attribute * 65537u);
    }
};
struct BindingEqual
{
    bool operator()(const GenericBinding& a, const GenericBinding& b) const { return GenericBindingEquals(a, b); }
};

template<class T>
T* CopyToAllocator(const TempVector<T>& items, kinetra::memory::Allocator& allocator, bool& ok)
{
    // An empty list gives null without touching ok, so null alone does not mean failure. The flag
    // is only ever cleared here, which lets the caller run several copies in a row and test it
    // once.
    if (items.empty())
        return nullptr;
    T* out = static_cast<T*>(allocator.Allocate(sizeof(T) * items.size(), 4));
    if (!out)
    {
        ok = false;
        return nullptr;
    }
    std::memcpy(static_cast<void*>(out), items.data(), sizeof(T) * items.size());
    return out;
}
} // namespace

int32_t BindingValueCount(uint32_t attribute)
{
    // A value's offset in its clip is the sum of the widths before it. The fit check, the merge
    // and the map pass all add up these same widths, and a change for one attribute shifts every
    // binding that follows it.
    switch (attribute)
    {
    case kBindTransformRotation:
        return 4;
    case kBindTransformPosition:
    case kBindTransformScale:
    case kBindTransformEuler:
        return 3;
    default:
        return 1;
    }
}

bool IsTransformBinding(const GenericBinding& binding) { return binding.typeID == kTransformClassID; }

bool IsAnimatorParameterBinding(const GenericBinding& binding) { return binding.typeID == kAnimatorClassID && binding.customType == 8; }

bool GenericBindingEquals(const GenericBinding& a, const GenericBinding& b)
{
    if (a.path != b.path || FoldedAttribute(a.attribute) != FoldedAttribute(b.attribute) || a.typeID != b.typeID)
        return false;
    // For rotations customType may differ without keeping them apart, since the map pass reads the
    // Euler order from it clip by clip.
    const bool bothRotations = FoldedAttribute(a.attribute) == kBindTransformRotation && FoldedAttribute(b.attribute) == kBindTransformRotation;
    if (!bothRotations && a.customType != b.customType)
        return false;
    return a.isPPtrCurve == b.isPPtrCurve && SameScript(a.script, b.script);
}

bool GenericBindingLess(const GenericBinding& a, const GenericBinding& b)
{
    // Transforms come first, grouped by attribute and then by path, so the slots of one kind lie
    // together. A rotation and an Euler curve on the same path tie here, as folding makes their
    // attributes equal.
    const bool ta = IsTransformBinding(a), tb = IsTransformBinding(b);
    if (ta != tb)
        return ta;
    if (ta)
    {
        if (FoldedAttribute(a.attribute) != FoldedAttribute(b.attribute))
            return FoldedAttribute(a.attribute) < FoldedAttribute(b.attribute);
        return a.path < b.path;
    }
    if (a.typeID != b.typeID)
        return a.typeID < b.typeID;
    if (a.isPPtrCurve != b.isPPtrCurve)
        return a.isPPtrCurve < b.isPPtrCurve;
    if (a.customType != b.customType)
        return a.customType < b.customType;
    if (a.path != b.path)
        return a.path < b.path;
    if (a.script.GetInstanceID() != b.script.GetInstanceID())
        return a.script.GetInstanceID() < b.script.GetInstanceID();
    return FoldedAttribute(a.attribute) < FoldedAttribute(b.attribute);
}

namespace
{
// The maps address a clip's sampled values, which are as many as its curves, with 16-bit offsets: a clip
// whose bindings claim more values than that (a damaged or hostile record) binds nothing.
bool BindingsFitCurves(const AnimationClip& clip)
{
    uint64_t values = 0;
    for (const GenericBinding& binding : clip.m_ClipBindingConstant.genericBindings)
        values += IsTransformBinding(binding) ? static_cast<uint32_t>(BindingValueCount(binding.attribute)) : 1u;
    // Offsets run from 0, so 32768 values are the most that fit: the last one sits at 32767, which
    // is INT16_MAX. The sum is 64-bit, so a long list of bindings cannot wrap it below the limit.
    const uint64_t limit = std::min<uint64_t>(kinetra::ClipCurveCount(*clip.GetMuscleClip()), uint64_t(INT16_MAX) + 1);
    if (values <= limit)
        return true;
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, clip.GetInstanceID(),
        "The animation clip '%s' binds %llu values but has %llu it can address; it animates nothing.", clip.GetName(),
        static_cast<unsigned long long>(values), static_cast<unsigned long long>(limit));
    return false;
}
} // namespace

ClipSetBindings* BuildClipSetBindingsFromClips(AnimationClip* const* clips, uint32_t clipCount, kinetra::memory::Allocator& allocator)
{
    AnimationSet* set = CreateAnimationSet(clipCount, allocator);
    if (!set)
        return nullptr;
    set->runtimeField = 4;

    TempVector<AnimationClip*> taking;
    TempVector<bool> takes(clipCount, false);
    for (uint32_t i = 0; i < clipCount; ++i)
    {
        AnimationClip* clip = clips[i];
        // Entry i stands for clips[i] even when the clip is null or turned down below; such an
        // entry stays in the set, but its takes flag remains false and it gets no maps.
        set->clips[i].clip = clip;
        if (!clip || !clip->GetMuscleClip())
            continue;
        const ClipMuscleConstant& muscle = *clip->GetMuscleClip();
        if (!BindingsFitCurves(*clip))
            continue;
        const dynamic_array<PPtr<Object>>& mapping = clip->m_ClipBindingConstant.pptrCurveMapping;
        // Borrowed, not copied: the set points into the clip's own array, so the clip and that
        // array must outlive the set unchanged.
        set->clips[i].objectReferenceMapping = mapping.empty() ? nullptr : reinterpret_cast<const int32_t*>(mapping.data());
        set->clips[i].objectReferenceMappingCount = mapping.empty() ? 0u : static_cast<uint32_t>(mapping.size());
        // One clip with an index here switches root motion on for the whole set.
        for (int32_t k = 0; k < 14; ++k)
            if (muscle.m_IndexArray[k] != -1)
                set->rootMotion = true;
        takes[i] = true;
        set->clips[i].scannedMuscle = &muscle;
        set->clips[i].animatesRootMotion = ClipHasMotionCurves(muscle) || ClipHasRootCurves(muscle);
        set->clips[i].animatesMuscles = ClipHasHumanCurves(muscle);
        // Quietly: a clip that fails is reported by the playable that binds it.
        set->clips[i].sampleable = kinetra::ValidateClipMuscleConstant(muscle, false);
        taking.push_back(clip);
    }

    // Merge: the first binding seen stands for all its equals.
    std::unordered_map<GenericBinding, size_t, BindingHash, BindingEqual, LabelledAllocator<std::pair<const GenericBinding, size_t>, kMemTempAlloc>> lookup;
    TempVector<MergedBinding> merged;
    for (AnimationClip* clip : taking)
    {
        const ClipMuscleConstant& muscle = *clip->GetMuscleClip();
        const Clip* data = muscle.m_Clip.Get();
        // Sampled values are numbered with the streamed curves first, then the dense ones, then
        // the constants. With 5 streamed and 2 dense curves, offsets 0 to 6 are animated and
        // offset 7 is the first constant.
        const uint32_t animatedCount = data ? data->m_StreamedClip.curveCount + data->m_DenseClip.m_CurveCount : 0;
        const uint32_t constantCount = data ? data->m_ConstantClip.dataSize : 0;
        uint32_t v = 0;
        for (const GenericBinding& binding : clip->m_ClipBindingConstant.genericBindings)
        {
            const bool transform = IsTransformBinding(binding);
            const uint32_t n = transform ? static_cast<uint32_t>(BindingValueCount(binding.attribute)) : 1u;
            auto found = lookup.find(binding);
            size_t slot;
            if (found == lookup.end())
            {
                slot = merged.size();
                lookup.emplace(binding, slot);
                merged.push_back(MergedBinding{binding});
            }
            else
                slot = found->second;
            // Taken only after the push_back above, which may move the array and would leave an
            // earlier reference dangling.
            MergedBinding& entry = merged[slot];
            // Only the first value is tested, so a position at offset 6 of 7 animated values
            // counts as animated although its other two are constants. Bindings that are not
            // transforms are treated as animated wherever they lie.
            if (v < animatedCount || !transform)
                entry.state = kStateAnimated;
            else if (entry.state != kStateAnimated)
            {
                const uint32_t at = v - animatedCount;
                float values[4] = {0, 0, 0, 0};
                // A constant beyond the stored data reads as 0 instead of running past the array.
                for (uint32_t j = 0; j < n; ++j)
                    values[j] = at + j < constantCount ? data->m_ConstantClip.data[at + j] : 0.0f;
                // The first clip to hold the binding as a constant sets the reference values. A
                // later clip with 1.0 against 1.0 leaves it constant; 1.5 against 1.0 makes it
                // animated, since one shared constant could no longer serve both clips.
                if (entry.state == kStateNew)
                {
                    entry.state = kStateConstant;
                    std::copy(values, values + 4, entry.constants);
                }
                else
                    for (uint32_t j = 0; j < n; ++j)
                        if (std::fabs(values[j] - entry.constants[j]) > 1e-6f)
                            entry.state = kStateAnimated;
            }
            v += n;
        }
    }

    // Indices are sorted, not the entries themselves: lookup stores positions in merged, and the
    // map pass still needs them.
    TempVector<size_t> order(merged.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Ties keep the order first seen; a stable sort would take its buffer from outside the scratch label.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (GenericBindingLess(merged[a].binding, merged[b].binding))
            return true;
        return !GenericBindingLess(merged[b].binding, merged[a].binding) && a < b;
    });

    int32_t counters[11] = {};
    for (size_t o : order)
    {
        MergedBinding& e = merged[o];
        const GenericBinding& b = e.binding;
        // An Animator parameter that is not an object reference keeps kLastType and so gets no
        // slot, list entry or map entry, though it still takes up one value in its clip.
        uint32_t type = kLastType;
        if (IsTransformBinding(b))
            type = b.attribute == kBindTransformPosition                                      ? kPositionType
                : (b.attribute == kBindTransformRotation || b.attribute == kBindTransformEuler) ? kQuaternionType
                : b.attribute == kBindTransformScale                                           ? kScaleType
                                                                                               : kLastType;
        else if (b.isPPtrCurve)
            type = kIntType;
        else if (!IsAnimatorParameterBinding(b))
            type = kFloatType;
        e.valueType = type;
        // Each type counts on its own: positions A and B followed by rotation A get 0, 1 and 0.
        // The final counters are also the lengths of the clips' maps.
        e.index = type == kLastType ? -1 : counters[type]++;
    }

    TempVector<GenericBinding> floats, references;
    TempVector<TransformBinding> transforms;
    TempVector<float> constants;
    int64_t evaluationCount = 0;
    for (size_t o : order)
    {
        const MergedBinding& e = merged[o];
        if (IsTransformBinding(e.binding))
        {
            transforms.push_back(TransformBinding{e.binding.path, e.binding.attribute});
            // The evaluation count reaches through the last animated transform and may take in
            // constant ones before it. For animated, constant, animated, constant it ends at 3,
            // while the constants list holds the values of the second and the fourth.
            if (e.state == kStateAnimated)
                evaluationCount = static_cast<int64_t>(transforms.size());
            else
                constants.insert(constants.end(), e.constants, e.constants + BindingValueCount(e.binding.attribute));
        }
        else if (e.valueType == kIntType)
            references.push_back(e.binding);
        else if (e.valueType == kFloatType)
            floats.push_back(e.binding);
    }

    bool ok = true;
    const int32_t counts[] = {counters[kPositionType], counters[kQuaternionType], counters[kScaleType], counters[kFloatType], counters[kIntType]};
    for (uint32_t i = 0; i < clipCount && ok; ++i)
    {
        AnimationClip* clip = set->clips[i].clip;
        if (!takes[i])
            continue;
        AnimationSetClip& entry = set->clips[i];
        // A map has one entry per slot of the whole set, not per binding of the clip; a slot the
        // clip does not drive keeps the fill value. A count of 0 gives null without an error, and
        // nothing indexes that map because no binding has the type. After one failure the
        // remaining calls return null at once.
        auto makeMap = [&](int32_t count, int16_t fill) -> int16_t* {
            if (count == 0 || !ok)
                return nullptr;
            int16_t* map = static_cast<int16_t*>(allocator.Allocate(sizeof(int16_t) * static_cast<size_t>(count), 2));
            if (!map)
            {
                ok = false;
                return nullptr;
            }
            std::fill(map, map + count, fill);
            return map;
        };
        entry.positionMap = makeMap(counts[0], -1);
        entry.rotationMap = makeMap(counts[1], -1);
        entry.eulerMap = makeMap(counts[1], -1);
        entry.eulerOrder = makeMap(counts[1], 0);
        entry.scaleMap = makeMap(counts[2], -1);
        entry.floatMap = makeMap(counts[3], -1);
        entry.objectReferenceMap = makeMap(counts[4], -1);
        // The loop below writes through the maps unchecked, so it must not start when one of them
        // is missing.
        if (!ok)
            break;
        int32_t v = 0, needed = 0;
        for (const GenericBinding& binding : clip->m_ClipBindingConstant.genericBindings)
        {
            // The merge pass entered every binding of every clip taken, so the search cannot miss
            // and its result is used without a test.
            const MergedBinding& e = merged[lookup.find(binding)->second];
            switch (e.valueType)
            {
            case kFloatType:
                entry.floatMap[e.index] = static_cast<int16_t>(v);
                break;
            case kIntType:
                entry.objectReferenceMap[e.index] = static_cast<int16_t>(v);
                break;
            case kPositionType:
                entry.positionMap[e.index] = static_cast<int16_t>(v);
                break;
            case kScaleType:
                entry.scaleMap[e.index] = static_cast<int16_t>(v);
                break;
            case kQuaternionType:
                // The clip's own binding decides, not the merged one, which may come from another
                // clip: the same slot can be an Euler curve in one clip and a rotation in the
                // next. The order, too, is this clip's customType less 10, so 14 is stored as 4.
                if (binding.attribute == kBindTransformEuler)
                {
                    entry.eulerMap[e.index] = static_cast<int16_t>(v);
                    entry.eulerOrder[e.index] = static_cast<int16_t>(binding.customType - 10);
                }
                else if (binding.attribute == kBindTransformRotation)
                    entry.rotationMap[e.index] = static_cast<int16_t>(v);
                break;
            default:
                break;
            }
            v += IsTransformBinding(binding) ? BindingValueCount(binding.attribute) : 1;
            // The state is that of the whole set, so a value that is constant in this clip is
            // still sampled when another clip animates it. An animated position followed by a
            // constant rotation moves v to 3 and then 7, but needed stays at 3.
            if (e.state == kStateAnimated)
                needed = v;
        }
        // Values reached through the index array must be sampled as well: an index of 9 raises the
        // count to at least 10, while -1 adds nothing.
        for (int32_t index : clip->GetMuscleClip()->m_IndexArray)
            needed = std::max(needed, index + 1);
        entry.valueCount = needed;
    }

    ValueArrayConstant* layout = nullptr;
    const uint32_t valueCount = static_cast<uint32_t>(floats.size() + references.size() + transforms.size());
    if (ok)
    {
        layout = CreateValueArrayConstant(kLastType, valueCount, allocator);
        ok = layout != nullptr;
    }
    if (ok)
    {
        uint32_t k = 0;
        // Floats come first, then references, then transforms. The first two are identified by
        // attribute, transforms by path.
        for (size_t i = 0; i < floats.size(); ++i, ++k)
            layout->m_ValueArray[k] = ValueConstant{floats[i].attribute, kFloatType, static_cast<uint32_t>(i)};
        for (size_t i = 0; i < references.size(); ++i, ++k)
            layout->m_ValueArray[k] = ValueConstant{references[i].attribute, kIntType, static_cast<uint32_t>(i)};
        // Counted again in the sorted order of the numbering pass, so each m_Index equals the slot
        // that the clips' maps use.
        uint32_t positions = 0, rotations = 0, scales = 0;
        for (const TransformBinding& t : transforms)
        {
            ValueConstant& c = layout->m_ValueArray[k++];
            c.m_ID = t.path;
            if (t.attribute == kBindTransformPosition)
                c = ValueConstant{t.path, kPositionType, positions++};
            else if (t.attribute == kBindTransformRotation || t.attribute == kBindTransformEuler)
                c = ValueConstant{t.path, kQuaternionType, rotations++};
            else if (t.attribute == kBindTransformScale)
                c = ValueConstant{t.path, kScaleType, scales++};
            else
                c = ValueConstant{t.path, kLastType, UINT32_MAX}; // no storage: index -1
        }
        set->constant = layout;
        const int32_t gravity = FindValueIndex(layout, kinetra::NameKey(kinetra::kGravityWeightName));
        // The search yields a place in the layout, while the set stores the slot within the
        // value's type.
        set->gravityWeightIndex = gravity >= 0 ? static_cast<int32_t>(layout->m_ValueArray[gravity].m_Index) : -1;
    }

    ClipSetBindings* result = nullptr;
    if (ok)
    {
        void* memory = allocator.Allocate(sizeof(ClipSetBindings), 8);
        ok = memory != nullptr;
        if (ok)
        {
            result = new (memory) ClipSetBindings();
            result->animationSet = set;
            result->floatBindings = CopyToAllocator(floats, allocator, ok);
            result->objectReferenceBindings = CopyToAllocator(references, allocator, ok);
            result->transformBindings = CopyToAllocator(transforms, allocator, ok);
            result->constantValues = CopyToAllocator(constants, allocator, ok);
            // Each count follows its pointer, so a copy that failed leaves a null array with a
            // count of 0 and the result can still be destroyed.
            result->floatBindingCount = result->floatBindings ? floats.size() : 0;
            result->objectReferenceBindingCount = result->objectReferenceBindings ? references.size() : 0;
            result->transformBindingCount = result->transformBindings ? transforms.size() : 0;
            result->constantValueCount = result->constantValues ? constants.size() : 0;
            result->transformEvaluationCount = evaluationCount;
        }
    }
    if (!ok)
    {
        // Once result exists it holds the set, and destroying it destroys both; a separate call
        // for the set would free it twice.
        if (result)
            DestroyClipSetBindings(result, allocator);
        else
            DestroyAnimationSet(set, allocator);
        return nullptr;
    }
    return result;
}

ClipSetBindings* BuildClipSetBindings(const int32_t* clipInstanceIDs, uint32_t clipCount, kinetra::memory::Allocator& allocator)
{
    dynamic_array<AnimationClip*> clips(kMemDynamicArray);
    clips.resize(clipCount);
    // An ID of 0, or one whose object is not a clip, becomes null instead of being skipped, which
    // keeps the entries in step with the caller's IDs.
    for (uint32_t i = 0; i < clipCount; ++i)
        clips[i] = clipInstanceIDs[i] != 0 ? dynamic_object_cast<AnimationClip>(PPtrGetObject(clipInstanceIDs[i])) : nullptr;
    return BuildClipSetBindingsFromClips(clips.data(), clipCount, allocator);
}

void DestroyClipSetBindings(ClipSetBindings* bindings, kinetra::memory::Allocator& allocator)
{
    if (!bindings)
        return;
    // Arrays are null when their list was empty or their copy failed. The struct itself goes last,
    // because its pointers are read until then.
    for (void* array : {static_cast<void*>(bindings->floatBindings), static_cast<void*>(bindings->objectReferenceBindings),
             static_cast<void*>(bindings->transformBindings), static_cast<void*>(bindings->constantValues)})
        if (array)
            allocator.Deallocate(array);
    DestroyAnimationSet(bindings->animationSet, allocator);
    allocator.Deallocate(bindings);
}
