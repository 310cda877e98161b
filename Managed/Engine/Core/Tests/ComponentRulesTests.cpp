// The component rules script classes declare by attribute: the managed answers the engine asks for, and the
// engine's add-component rules that follow them (one script of a single-instance class, required scripts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace RuleScripts
{
using mr::Ref;
using OrvixEngine::MonoBehaviour;

// Has no rule of its own: it is the script that others require, and the counterexample where a
// lookup of a rule must find nothing.
class Helper : public MonoBehaviour
{
    MR_CLASS(Helper, MonoBehaviour)
};
class Middle : public MonoBehaviour
{
    MR_CLASS(Middle, MonoBehaviour)
};
// Left and right are siblings without an attribute of their own. The single-instance rule reaches
// them through Middle, so either one on an object keeps the other out.
class LeftKind : public Middle
{
    MR_CLASS(LeftKind, Middle)
};
class RightKind : public Middle
{
    MR_CLASS(RightKind, Middle)
};
class NeedsHelper : public MonoBehaviour
{
    MR_CLASS(NeedsHelper, MonoBehaviour)
};
// An ordinary step between the script base and NeedsHelperDeeper, there so that the chain searched
// for required types has more than one class in it.
class Plain : public MonoBehaviour
{
    MR_CLASS(Plain, MonoBehaviour)
};
// Derives from Plain and not from NeedsHelper: the link to that class is a requirement, declared
// by attribute, and not inheritance.
class NeedsHelperDeeper : public Plain
{
    MR_CLASS(NeedsHelperDeeper, Plain)
};
class EditorOnly : public Middle
{
    MR_CLASS(EditorOnly, Middle)
};

// Destroys itself again from its own OnDestroy, as a careless script would.
class DestroysItselfAgain : public MonoBehaviour
{
    MR_CLASS(DestroysItselfAgain, MonoBehaviour)
public:
    // Runs while the first destruction of this object is still under way, so the call made here
    // arrives for an object already being destroyed.
    void OnDestroy() { OrvixEngine::Object::DestroyImmediate(Ref<OrvixEngine::Object>(this)); }
};

// Fills the first of the attribute's three type slots; the function below fills the second and
// leaves the first empty. The helper's answers for the two differ in length as a result of where
// the classes stand in the chain.
void RequireHelper(OrvixEngine::RequiresComponents* a) { a->m_Type0 = Helper::StaticClass()->GetTypeObject(); }
void RequireNeedsHelper(OrvixEngine::RequiresComponents* a) { a->m_Type1 = NeedsHelper::StaticClass()->GetTypeObject(); }

MR_DESCRIBE(Helper, "TestScripts.dll", "RuleScripts") { MR_CTOR(); }
MR_DESCRIBE(Middle, "TestScripts.dll", "RuleScripts")
{
    b.Attr<OrvixEngine::SingleComponentPerObject>();
    MR_CTOR();
}
MR_DESCRIBE(LeftKind, "TestScripts.dll", "RuleScripts") { MR_CTOR(); }
MR_DESCRIBE(RightKind, "TestScripts.dll", "RuleScripts") { MR_CTOR(); }
MR_DESCRIBE(Plain, "TestScripts.dll", "RuleScripts") { MR_CTOR(); }
MR_DESCRIBE(NeedsHelper, "TestScripts.dll", "RuleScripts")
{
    b.Attr<OrvixEngine::RequiresComponents>(&RequireHelper);
    MR_CTOR();
}
MR_DESCRIBE(NeedsHelperDeeper, "TestScripts.dll", "RuleScripts")
{
    b.Attr<OrvixEngine::RequiresComponents>(&RequireNeedsHelper);
    MR_CTOR();
}
MR_DESCRIBE(DestroysItselfAgain, "TestScripts.dll", "RuleScripts")
{
    MR_CTOR();
    // Registered by name, which makes the method known to the class description so that the engine
    // can call it on destruction.
    MR_METHOD(OnDestroy);
}
MR_DESCRIBE(EditorOnly, "TestScripts.dll", "RuleScripts")
{
    b.Attr<OrvixEngine::RunInEditMode>();
    MR_CTOR();
}
} // namespace RuleScripts

namespace
{
using OrvixEngine::AttributeHelperEngine;
using namespace RuleScripts;

// The tests compare the pointers of the returned type objects, which relies on a class giving the
// same object at each call.
Ref<System::Type> TypeOfClass(mr::Class* klass) { return klass->GetTypeObject(); }

TEST(ComponentRules, TheAttributeHelperReadsTheClassChainUpToTheScriptBase)
{
    // The answer is the class that declares the attribute, Middle, and not the one asked about. A
    // chain without the attribute gives null, as the next check shows.
    EXPECT_EQ(AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(TypeOfClass(LeftKind::StaticClass())).Get(),
        TypeOfClass(Middle::StaticClass()).Get());
    EXPECT_FALSE(AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(TypeOfClass(Helper::StaticClass())));

    // Straight from the script base with one attribute: its three slots as they are.
    Ref<System::Array<System::Type>> direct = AttributeHelperEngine::GetRequiredComponents(TypeOfClass(NeedsHelper::StaticClass()));
    ASSERT_TRUE(direct);
    ASSERT_EQ(direct->get_Length(), 3);
    EXPECT_EQ((*direct)[0].Get(), TypeOfClass(Helper::StaticClass()).Get());
    EXPECT_FALSE((*direct)[1]);
    EXPECT_FALSE((*direct)[2]);
    Ref<System::Array<System::Type>> deeper = AttributeHelperEngine::GetRequiredComponents(TypeOfClass(NeedsHelperDeeper::StaticClass()));
    ASSERT_TRUE(deeper);
    // With Plain in between, the result holds just the types that were set. The type sits in the
    // second slot of the attribute but comes back at index 0, in an array of length 1 and not 3.
    ASSERT_EQ(deeper->get_Length(), 1);
    EXPECT_EQ((*deeper)[0].Get(), TypeOfClass(NeedsHelper::StaticClass()).Get());
    // No requirement in the chain gives a null array and not an empty one, so callers have to test
    // it before asking for its length.
    EXPECT_FALSE(AttributeHelperEngine::GetRequiredComponents(TypeOfClass(Helper::StaticClass())));

    // Middle is the base of both classes asked about first, so the differing answers come from the
    // attribute on EditorOnly itself. The script base, asked about directly, gives false.
    EXPECT_TRUE(AttributeHelperEngine::CheckIsEditorScript(TypeOfClass(EditorOnly::StaticClass())));
    EXPECT_FALSE(AttributeHelperEngine::CheckIsEditorScript(TypeOfClass(LeftKind::StaticClass())));
    EXPECT_FALSE(AttributeHelperEngine::CheckIsEditorScript(TypeOfClass(MonoBehaviour::StaticClass())));
}

std::vector<std::string> ScriptNames(GameObject* go)
{
    std::vector<std::string> names;
    // Starts at 1 because index 0 is the Transform each test creates first. The remaining
    // components must be scripts with a managed object, since the class name is read from that.
    for (size_t i = 1; i < go->GetComponentCount(); ++i)
        names.push_back(ScriptingObjectGetClass(ScriptingObjectForNative(go->GetComponentAtIndex(i)))->name);
    return names;
}

TEST(ComponentRules, AddingScriptsFollowsTheirSingleInstanceAndRequiredTypes)
{
    // The list of component names ends with a null pointer, which marks its end for the function
    // that creates the object.
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Ruled", transformOnly);
    Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));

    // The required script comes first; a second requirement already met adds nothing.
    ASSERT_TRUE(managed->AddComponent(TypeOfClass(NeedsHelperDeeper::StaticClass())));
    EXPECT_EQ(ScriptNames(go), (std::vector<std::string>{"Helper", "NeedsHelper", "NeedsHelperDeeper"}));

    ASSERT_TRUE(managed->AddComponent(TypeOfClass(LeftKind::StaticClass())));
    {
        LogCapture log;
        // The message names three classes: the one refused, the one already there, and the one
        // that declares the rule. Here they are RightKind, LeftKind and Middle.
        EXPECT_FALSE(managed->AddComponent(TypeOfClass(RightKind::StaticClass())));
        EXPECT_TRUE(log.Has("Can't add 'RightKind' to Ruled because a 'LeftKind' is already added to the game object!\n"
                            "A GameObject can only contain one 'Middle' component."));
        // Adding the same class twice is refused by the same rule. Its message starts with another
        // name than the one before, so the count of 1 covers this attempt alone.
        EXPECT_FALSE(managed->AddComponent(TypeOfClass(LeftKind::StaticClass())));
        EXPECT_EQ(log.Count("Can't add 'LeftKind' to Ruled because a 'LeftKind' is already added to the game object!\n"
                            "A GameObject can only contain one 'Middle' component."),
            1u);
    }
    // The Transform, the three scripts of the requirement chain and LeftKind; the two refused
    // attempts have left nothing behind.
    EXPECT_EQ(go->GetComponentCount(), 5u);
    DestroyObjectChecked(go, true);
}

TEST(ComponentRules, AScriptDestroyedAgainFromItsOwnOnDestroyIsRefusedAndGoesOnce)
{
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Careless", transformOnly);
    Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));
    ASSERT_TRUE(managed->AddComponent(TypeOfClass(DestroysItselfAgain::StaticClass())));
    Component* script = go->GetComponentAtIndex(1);
    EXPECT_STREQ(DescribeObject(script).c_str(), "Careless (DestroysItselfAgain)");
    // Taken while the script still exists: afterwards the pointer may not be used, and the id is
    // the way to ask whether the object is gone.
    const int32_t id = script->GetInstanceID();
    {
        LogCapture log;
        // The outer destruction runs OnDestroy, whose own request is refused with one logged
        // message; the outer call still completes and returns 1.
        EXPECT_EQ(DestroyObjectChecked(script, false), 1);
        EXPECT_EQ(log.Count("Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy."), 1u);
    }
    EXPECT_EQ(FindRegisteredObject(id), nullptr);
    EXPECT_EQ(go->GetComponentCount(), 1u);
    DestroyObjectChecked(go, true);
}

const ScriptingClass* AsRuleClass(mr::Class* klass) { return reinterpret_cast<const ScriptingClass*>(klass); }

TEST(ComponentRules, ScriptsAreAddedByNameAndFoundByClassOrBase)
{
    // Adding by name needs a MonoScript for the class. One is created where none is found, so
    // scripts made earlier in the same run are reused and not doubled.
    for (mr::Class* klass : {Helper::StaticClass(), LeftKind::StaticClass()})
        if (FindMonoScriptForClass(klass) == nullptr)
            MonoScriptCreateForClass(klass);
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Named", transformOnly);

    // A name no native class has falls to the scripts; the engine prefix is stripped first.
    CoreString error;
    Component* helper = AddComponentByName(*go, "Helper", &error);
    ASSERT_NE(helper, nullptr) << error.c_str();
    // Without the engine prefix this leaves RuleScripts.LeftKind, a name with its namespace, while
    // the call before gave the bare class name. Both forms find their script.
    Component* left = AddComponentByName(*go, "OrvixEngine.RuleScripts.LeftKind", &error);
    ASSERT_NE(left, nullptr) << error.c_str();
    EXPECT_EQ(ScriptNames(go), (std::vector<std::string>{"Helper", "LeftKind"}));
    EXPECT_EQ(AddComponentByName(*go, "NoSuchScript", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add component because class 'NoSuchScript' doesn't exist!");

    struct Case
    {
        const Type* type;
        mr::Class* klass;
        Component* expected;
    };
    // Asking for Middle finds LeftKind because a base class matches. Asking for RightKind finds
    // nothing, though it shares that base. A null class with the MonoBehaviour type gives null
    // even with two scripts present, while a native type such as Transform needs no class.
    const Case cases[] = {
        {TypeOf(Transform), nullptr, go->GetComponentAtIndex(0)},
        {TypeOf(MonoBehaviour), Middle::StaticClass(), left},
        {TypeOf(MonoBehaviour), LeftKind::StaticClass(), left},
        {TypeOf(MonoBehaviour), Helper::StaticClass(), helper},
        {TypeOf(MonoBehaviour), RightKind::StaticClass(), nullptr},
        {TypeOf(MonoBehaviour), nullptr, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetComponentOfTypeOrScript(*go, c.type, c.klass ? AsRuleClass(c.klass) : nullptr), c.expected)
            << c.type->name << " " << (c.klass ? c.klass->name : "");
    DestroyObjectChecked(go, true);
}

TEST(ComponentRules, AnObjectThatMayNotBeDestroyedKeepsItsBehavioursEnabled)
{
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Guarded", transformOnly);
    Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));
    ASSERT_TRUE(managed->AddComponent(TypeOfClass(Helper::StaticClass())));
    ::Behaviour* helper = static_cast<::Behaviour*>(go->GetComponentAtIndex(1));
    // With this value in the hide flags the destruction below is refused. They go back to 0 before
    // the test destroys the object itself.
    go->SetHideFlags(64);
    SetWorldPlayingFlag(true);
    {
        LogCapture log;
        OrvixEngine::Object::Destroy(managed);
        EXPECT_EQ(log.Count("Destroying object \"Guarded\" is not allowed at this time."), 1u);
    }
    SetWorldPlayingFlag(false);
    // A refused destruction must have no side effect: if behaviours were switched off before the
    // check, this script would stay disabled on a living object.
    EXPECT_TRUE(helper->GetEnabled());
    go->SetHideFlags(0);
    DestroyObjectChecked(go, true);
}

// Destroy without delay switches off the behaviours of the object and of its direct children at once; the
// grandchildren keep theirs until the queued destruction takes the whole hierarchy.
TEST(ComponentRules, DestroyWithoutDelayDisablesTheObjectsAndItsChildrensBehavioursFirst)
{
    // Set only when no manager exists yet, so a non-null pointer also means that this test owns
    // the manager and has to remove it at the end.
    DelayedCallManager* calls = GetDelayedCallManager() ? nullptr : ObjectProduce<DelayedCallManager>();
    if (calls)
        SetGameManager(kDelayedCallManagerSlot, calls);
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* levels[3] = {};
    ::Behaviour* helpers[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        levels[i] = CreateGameObjectWithComponents("Level", transformOnly);
        // Each level hangs below the one before, making root, child and grandchild with one Helper
        // each.
        if (i > 0)
            TransformSetParent(*levels[i]->QueryComponent<Transform>(), levels[i - 1]->QueryComponent<Transform>(), kWorldPositionStays);
        Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(levels[i])));
        ASSERT_TRUE(managed->AddComponent(TypeOfClass(Helper::StaticClass())));
        helpers[i] = static_cast<::Behaviour*>(levels[i]->GetComponentAtIndex(1));
    }
    const int32_t rootID = levels[0]->GetInstanceID();
    SetWorldPlayingFlag(true);
    OrvixEngine::Object::Destroy(mr::Cast<OrvixEngine::Object>(Ref<System::Object>(ScriptingObjectForNative(levels[0]))));
    // Still registered right after the call: the destruction is queued, and the enabled states
    // below are those of living objects.
    ASSERT_NE(FindRegisteredObject(rootID), nullptr);
    EXPECT_FALSE(helpers[0]->GetEnabled());
    EXPECT_FALSE(helpers[1]->GetEnabled());
    EXPECT_TRUE(helpers[2]->GetEnabled());
    // Runs the queued destruction. The id is used for the check that follows because the root's
    // pointer is no longer valid by then.
    GetDelayedCallManager()->Update(kRunDynamicFrameRate);
    EXPECT_EQ(FindRegisteredObject(rootID), nullptr);
    SetWorldPlayingFlag(false);
    // Cleans up if the queued destruction did not happen, so a failed check above does not leave
    // the hierarchy behind.
    if (FindRegisteredObject(rootID))
        DestroyObjectChecked(levels[0], true);
    if (calls)
    {
        // The slot is emptied before the manager is freed, so that it does not keep pointing at
        // released memory.
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(calls);
    }
}
} // namespace
