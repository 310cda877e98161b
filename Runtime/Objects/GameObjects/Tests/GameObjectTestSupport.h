#pragma once
// Test components and a stand-in hierarchy for the game-object tests.
#include <map>
#include <string>
#include <vector>

#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

extern Type g_TypeRecord_TestComponent;
extern Type g_TypeRecord_TestDerivedComponent;

// Every call a test component sees, in order: "<name>:<event>".
extern std::vector<std::string> g_ComponentCalls;

class TestComponent : public Component
{
    ORVIX_DECLARE_OBJECT(TestComponent, Component)
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(int32_t mode) override;
    uint32_t GetSupportedMessages() override { return supported; }
    std::string label = "c";
    uint32_t supported = 0;
};

class TestDerivedComponent : public TestComponent
{
    ORVIX_DECLARE_OBJECT(TestDerivedComponent, TestComponent)
};

// Receives script messages through a catch-all, as script components do; the derived class inherits it.
extern Type g_TypeRecord_TestScriptComponent;
extern Type g_TypeRecord_TestScriptDerived;
class TestScriptComponent : public TestComponent
{
    ORVIX_DECLARE_OBJECT(TestScriptComponent, TestComponent)
};
class TestScriptDerived : public TestScriptComponent
{
    ORVIX_DECLARE_OBJECT(TestScriptDerived, TestScriptComponent)
};
// What the catch-all's can-handle answers, and the payloads it was asked with.
extern bool g_ScriptCanHandle;
extern std::vector<intptr_t> g_CanHandlePayloads;

extern MessageIdentifier kTestTrackedB;
extern MessageIdentifier kTestTrackedA;
extern MessageIdentifier kTestPlain;
extern MessageIdentifier kTestIntMessage;
extern MessageIdentifier kTestIntMessageAgain;
extern std::vector<std::string> g_StartUpReports;

// Parent/child links for activation, as the transform unit would provide them.
struct TestHierarchy
{
    static std::map<GameObject*, GameObject*> parents;
    static std::map<GameObject*, std::vector<GameObject*>> children;
    static void Link(GameObject* parent, GameObject* child)
    {
        parents[child] = parent;
        children[parent].push_back(child);
    }
    static void Clear()
    {
        parents.clear();
        children.clear();
    }
};

GameObject* MakeGameObject(const char* name, bool active);
TestComponent* AddTestComponent(GameObject* gameObject, const char* label);
