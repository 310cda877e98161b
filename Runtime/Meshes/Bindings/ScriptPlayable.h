#pragma once
// Playables whose behaviour is a managed object: the eight optional methods the engine calls during graph
// evaluation, found once per managed class and cached. Animation writes numbers into their fields through
// the dotted field paths of the scripting bridge.
#include <cstdint>
#include <map>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Meshes/Playable.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ManagedFieldPath.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

enum PlayableScriptMethod
{
    kPlayableScriptPrepareFrame,
    kPlayableScriptProcessFrame,
    kPlayableScriptOnPlayableDestroy,
    kPlayableScriptOnPlayableCreate,
    kPlayableScriptOnBehaviourPlay,
    kPlayableScriptOnBehaviourPause,
    kPlayableScriptOnGraphStart,
    kPlayableScriptOnGraphStop,
    kPlayableScriptMethodCount,
};

struct PlayableScriptCallbacks
{
    ScriptingMethodPtr methods[kPlayableScriptMethodCount];
};
static_assert(sizeof(PlayableScriptCallbacks) == 64, "eight method references");

class PlayableScriptCallbackCache
{
public:
    // The class's index: (position + 1) x 4 + generation, or -1 for a class with none of the methods.
    int16_t Lookup(ScriptingClassPtr klass);
    // The empty record for indices of another generation or none.
    const PlayableScriptCallbacks& Get(int16_t index) const;
    // Empties the cache; indices handed out before resolve to the empty record.
    void Clear();
    uint32_t GetGeneration() const { return m_Generation; }

private:
    std::map<ScriptingClassPtr, int16_t> m_Map;
    dynamic_array<PlayableScriptCallbacks> m_Records{kMemDirector};
    uint32_t m_Generation = 0;
};
PlayableScriptCallbackCache& GetPlayableScriptCallbackCache();

// A node driven by a managed object (held strongly for the node's life).
class ScriptPlayable : public Playable
{
public:
    explicit ScriptPlayable(ScriptingObjectPtr behaviour);
    ~ScriptPlayable() override;

    ScriptingClassPtr GetManagedClass() const override;
    void PrepareFrame(const PlayableFrameInfo& info) override;
    void ProcessFrame(const PlayableFrameInfo& info, void* userData) override;
    void OnEffectivePlayStateChanged(const PlayableFrameInfo& info) override;
    void OnGraphStart() override;
    void OnGraphStop() override;
    void Cleanup() override;
    ScriptingObjectPtr GetBehaviour() const;

private:
    ScriptingMethodPtr Method(PlayableScriptMethod which);
    void Call(PlayableScriptMethod which, const PlayableFrameInfo* info);

    ScriptingObjectHandle m_Behaviour;
};
