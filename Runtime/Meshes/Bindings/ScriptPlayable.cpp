/*
 * Runs the callbacks of a graph node on a managed object. The constructor takes a strong handle to
 * the object and looks up an index for its class in the director manager's cache. Each engine
 * callback then goes through Call, which gets the method from that cache record and invokes it
 * with the playable, the frame data and the user data. An index of 0 means the lookup is still to
 * be done, so a node made while there was no cache catches up later. Cleanup notifies the script
 * before it lets go of the object.
 */
#include "Runtime/Meshes/Bindings/ScriptPlayable.h"

#include <cstring>
#include <string>
#include <vector>

#include "Managed/Engine/Meshes/Playables.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// Must stay in the order of PlayableScriptMethod: Lookup fills a record by position in this list,
// and Method reads it by the enum value.
const char* const kMethodNames[kPlayableScriptMethodCount] = {"PrepareFrame", "ProcessFrame", "OnPlayableDestroy", "OnPlayableCreate",
    "OnBehaviourPlay", "OnBehaviourPause", "OnGraphStart", "OnGraphStop"};
// Differs from 0, so a class known to have no callbacks is not looked up again.
constexpr int16_t kNoMethods = -1;

ScriptingClassPtr BehaviourClass() { return mr::ClassOf<OrvixEngine::Playables::PlayableBehaviour>::Get(); }

// A class that declares nothing of its own behaves as its base: both share one record.
bool AddsNothing(ScriptingClassPtr klass)
{
    std::vector<ScriptingMethodPtr> methods;
    std::vector<ScriptingFieldPtr> fields;
    ScriptingClassGetMethods(klass, methods);
    ScriptingClassGetFields(klass, fields);
    // A constructor is no callback, so a class with only that still counts as empty. A single
    // field is enough to keep a class separate.
    for (ScriptingMethodPtr m : methods)
        if (strcmp(ScriptingMethodGetName(m), ".ctor") != 0)
            return false;
    return fields.empty();
}
} // namespace

// Finds the callback index of a class, building its record on first use. Empty subclasses are
// first reduced to the nearest ancestor that declares something, and the result is stored under
// that ancestor. If B adds nothing to A, looking up B returns A's index.
int16_t PlayableScriptCallbackCache::Lookup(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return kNoMethods;
    if (auto it = m_Map.find(klass); it != m_Map.end())
        return it->second;
    // Ends at PlayableBehaviour, or at null when the class does not derive from it. It limits both
    // the reduction and the method search below.
    ScriptingClassPtr stop = klass;
    while (stop && stop != BehaviourClass())
        stop = ScriptingClassGetParent(stop);
    ScriptingClassPtr reduced = klass;
    while (reduced != stop && ScriptingClassGetParent(reduced) && AddsNothing(reduced))
        reduced = ScriptingClassGetParent(reduced);
    if (auto it = m_Map.find(reduced); it != m_Map.end())
        return it->second;
    PlayableScriptCallbacks record = {};
    bool any = false;
    for (int32_t i = 0; i < kPlayableScriptMethodCount; ++i)
    {
        record.methods[i] = FindManagedMethodInHierarchy(kMethodNames[i], reduced, stop);
        any = any || record.methods[i] != nullptr;
    }
    if (!any)
    {
        // The absence is stored as well, without adding a record.
        m_Map[reduced] = kNoMethods;
        return kNoMethods;
    }
    m_Records.push_back(record);
    // The size is taken after the push, so the first record with generation 1 gives 1 * 4 + 1 = 5.
    // Counting from one keeps a record's index apart from the 0 that means not looked up.
    const int16_t index = static_cast<int16_t>(m_Records.size() * 4 + m_Generation);
    m_Map[reduced] = index;
    return index;
}

PlayableScriptCallbackCache* GetPlayableScriptCallbackCache()
{
    DirectorManager* director = GetDirectorManagerPtr();
    return director ? &director->GetScriptCallbacks() : nullptr;
}

namespace
{
// Returns 0 when there is no cache, which makes Method and PrepareFrame try again later.
int16_t LookupCallbacks(ScriptingObjectPtr behaviour)
{
    PlayableScriptCallbackCache* cache = GetPlayableScriptCallbackCache();
    return cache ? cache->Lookup(ScriptingObjectGetClass(behaviour)) : 0;
}
} // namespace

// A null behaviour is accepted: the node then takes part in the graph, but its script calls do
// nothing.
ScriptPlayable::ScriptPlayable(ScriptingObjectPtr behaviour, int32_t outputKind) : Playable(outputKind)
{
    if (behaviour)
    {
        ScriptingObjectHandleAcquireStrong(m_Behaviour, behaviour);
        m_CallbackIndex = LookupCallbacks(behaviour);
    }
}

ScriptPlayable::ScriptPlayable(ScriptingClassPtr behaviourClass, int32_t outputKind)
    : ScriptPlayable(behaviourClass ? ScriptingObjectNewAndConstructLogged(behaviourClass) : nullptr, outputKind)
{
}

ScriptPlayable::~ScriptPlayable()
{
    // Covers a node destroyed while it still holds its object.
    if (!m_Behaviour.IsNone())
        ScriptingObjectHandleRelease(m_Behaviour);
}

ScriptingObjectPtr ScriptPlayable::GetBehaviour() const { return m_Behaviour.IsNone() ? nullptr : ScriptingObjectHandleGetObject(m_Behaviour); }

ScriptingClassPtr ScriptPlayable::GetManagedClass() const
{
    ScriptingObjectPtr behaviour = GetBehaviour();
    return behaviour ? ScriptingObjectGetClass(behaviour) : nullptr;
}

ScriptingMethodPtr ScriptPlayable::Method(PlayableScriptMethod which)
{
    ScriptingObjectPtr behaviour = GetBehaviour();
    if (behaviour == nullptr)
        return nullptr;
    if (m_CallbackIndex == 0)
        m_CallbackIndex = LookupCallbacks(behaviour);
    const PlayableScriptCallbackCache* cache = GetPlayableScriptCallbackCache();
    return cache ? cache->Get(m_CallbackIndex).methods[which] : nullptr;
}

// Does nothing when the class lacks the method. Callbacks without frame information pass null for
// info, and the script then sees frame data that is all zero.
void ScriptPlayable::Call(PlayableScriptMethod which, const PlayableFrameInfo* info, void* userData)
{
    ScriptingMethodPtr method = Method(which);
    if (method == nullptr)
        return;
    const PlayableHandle native = GetHandle();
    OrvixEngine::Playables::Playable playable{OrvixEngine::Playables::PlayableHandle{native.record, static_cast<int32_t>(native.version)}};
    OrvixEngine::Playables::FrameData data = {};
    if (info)
    {
        data.m_FrameID = info->evaluationID;
        data.m_DeltaTime = info->deltaTime;
        data.m_Weight = info->inputWeight;
        data.m_EffectiveWeight = info->effectiveWeight;
        data.m_EffectiveSpeed = info->effectiveSpeed;
        // Packs four facts into bits: 1 for manual evaluation, 2 for time set, 4 for looped and 8
        // for held. A manual evaluation of a node that has looped gives 5.
        data.m_Flags = (info->evaluationType == kPlayableEvaluateManual ? 1u : 0u) | (GetFlags() & kPlayableTimeSet ? 2u : 0u) |
                       (GetFlags() & kPlayableLooped ? 4u : 0u) | (GetFlags() & kPlayableHeld ? 8u : 0u);
    }
    // Methods taking fewer arguments read only the first: the node, then its frame data, then the
    // output's user data object.
    void* arguments[3] = {&playable, &data, userData};
    // An exception from the script is reported here and goes no further, so the graph code that
    // called carries on.
    ScriptingExceptionPtr exception = nullptr;
    ScriptingMethodInvoke(method, GetBehaviour(), arguments, &exception);
    if (exception)
        ReportManagedException(exception, 0, nullptr, true);
}

void ScriptPlayable::PrepareFrame(const PlayableFrameInfo& info)
{
    ScriptingObjectPtr behaviour = GetBehaviour();
    if (behaviour && m_CallbackIndex == 0)
        m_CallbackIndex = LookupCallbacks(behaviour);
    // Animated fields take this frame's values before the script's own frame preparation reads them.
    if (IAnimatedPropertyEvaluator* animated = GetAnimationData())
    {
        // An index still at 0 after the lookup means there was no cache to ask. Neither the fields
        // nor the script are touched in that frame.
        if (m_CallbackIndex == 0)
            return;
        animated->Evaluate(behaviour, static_cast<float>(GetTime()));
    }
    Call(kPlayableScriptPrepareFrame, &info);
}
void ScriptPlayable::ProcessFrame(const PlayableFrameInfo& info, void* userData) { Call(kPlayableScriptProcessFrame, &info, userData); }
void ScriptPlayable::OnEffectivePlayStateChanged(const PlayableFrameInfo& info)
{
    // Any state other than playing reaches the script as a pause.
    Call(info.effectivePlayState == kPlayablePlaying ? kPlayableScriptOnBehaviourPlay : kPlayableScriptOnBehaviourPause, &info);
}
void ScriptPlayable::OnGraphStart() { Call(kPlayableScriptOnGraphStart, nullptr); }
void ScriptPlayable::OnGraphStop() { Call(kPlayableScriptOnGraphStop, nullptr); }

void ScriptPlayable::Cleanup()
{
    // Scripts hear the stop of a started node, then its end.
    PlayableOnGraphStop(*this);
    Call(kPlayableScriptOnPlayableDestroy, nullptr);
    // The animated fields' evaluator goes while the behaviour it writes is still held.
    SetAnimationData(nullptr);
    // The object is let go only after the stop and destroy callbacks, which are invoked on it.
    if (!m_Behaviour.IsNone())
        ScriptingObjectHandleRelease(m_Behaviour);
    Playable::Cleanup();
}
