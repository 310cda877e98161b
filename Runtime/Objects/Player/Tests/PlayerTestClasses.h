#pragma once
// Test classes that note what the frame asks of them.
#include <string>
#include <vector>

#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

extern std::vector<std::string> g_PlayerTestCalls;
extern Type g_TypeRecord_RecordingDelayedCalls;
extern Type g_TypeRecord_RecordingBehaviour;

class RecordingDelayedCalls : public DelayedCallManager
{
    ORVIX_DECLARE_OBJECT(RecordingDelayedCalls, DelayedCallManager)
    void Update(int32_t modeMask) override { g_PlayerTestCalls.push_back("delayed " + std::to_string(modeMask)); }
};

class RecordingBehaviour : public Behaviour
{
    ORVIX_DECLARE_OBJECT(RecordingBehaviour, Behaviour)
    ~RecordingBehaviour() override { node.Unlink(); }
    void AddToManager() override { GetBehaviourManager().AddBehaviour(node, 0); }
    void RemoveFromManager() override
    {
        ++removals;
        node.Unlink();
    }
    void Update() override { g_PlayerTestCalls.push_back("Update"); }
    BehaviourListNode node;
    // How often a behaviour left its manager (on disable), over all instances.
    static inline int removals = 0;
};

// An active game object with a transform, under parent's transform when given.
GameObject* MakeNode(const char* name, GameObject* parent);
