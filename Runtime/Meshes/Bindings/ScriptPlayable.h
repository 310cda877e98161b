#pragma once
// Playables whose behaviour is a managed object: the eight optional methods the engine calls during graph
// evaluation, found once per managed class and cached. Animation writes numbers into their fields through
// the dotted field paths of the scripting bridge.
#include <cstdint>

#include "Runtime/Meshes/Playable.h"
#include "Runtime/Meshes/PlayableScriptCallbacks.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ManagedFieldPath.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

// The director manager's cache; none outside runtime initialisation.
PlayableScriptCallbackCache* GetPlayableScriptCallbackCache();

// A node driven by a managed object (held strongly for the node's life).
class ScriptPlayable : public Playable
{
public:
    explicit ScriptPlayable(ScriptingObjectPtr behaviour, int32_t outputKind = 3);
    // Driven by a new managed object of the class.
    explicit ScriptPlayable(ScriptingClassPtr behaviourClass, int32_t outputKind = 3);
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
    void Call(PlayableScriptMethod which, const PlayableFrameInfo* info, void* userData = nullptr);

    ScriptingObjectHandle m_Behaviour;
};
