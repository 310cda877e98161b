#pragma once
// Which of the eight optional methods a playable's managed class has, found once per class and kept by the
// director manager. Indices carry a 2-bit generation, so those handed out before a clear find nothing.
#include <cstdint>
#include <map>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/ScriptingHandles.h"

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
    // Defined with the scripted playables, which know the managed classes.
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
