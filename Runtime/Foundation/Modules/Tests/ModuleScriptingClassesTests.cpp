#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Testing/LogCapture.h"

namespace
{
// A managed side that knows every class but ContactPoint and BoxCollider, and keeps what it is asked.
struct FakeManagedSide
{
    static std::vector<std::string> lookups;
    static void (*setUp)();
    static void (*tearDown)();
    static int pairs;

    static ScriptingClassPtr FindClass(const char* assembly, const char* nameSpace, const char* name)
    {
        lookups.push_back(std::string(assembly) + ":" + nameSpace + "." + name);
        const std::string n = name;
        return n == "ContactPoint" || n == "BoxCollider" ? nullptr : reinterpret_cast<ScriptingClassPtr>(lookups.size());
    }
    static ScriptingMethodPtr FindMethod(const char*, const char* nameSpace, const char* className, const char* method)
    {
        lookups.push_back(std::string(nameSpace) + "." + className + "::" + method);
        return reinterpret_cast<ScriptingMethodPtr>(lookups.size());
    }
    static void RegisterPair(void (*build)(), void (*release)())
    {
        setUp = build;
        tearDown = release;
        ++pairs;
    }
};
std::vector<std::string> FakeManagedSide::lookups;
void (*FakeManagedSide::setUp)() = nullptr;
void (*FakeManagedSide::tearDown)() = nullptr;
int FakeManagedSide::pairs = 0;
const ScriptingLookupOps kFakeOps = {&FakeManagedSide::FindClass, &FakeManagedSide::FindMethod, &FakeManagedSide::RegisterPair};
} // namespace

TEST(ModuleScriptingClasses, PhysicsRecordIsBuiltOnceKeptAndRebuiltAfterTearDown)
{
    FakeManagedSide::lookups.clear();
    const int pairsBefore = FakeManagedSide::pairs;
    SetScriptingLookupOps(&kFakeOps);
    LogCapture log;
    const PhysicsModuleScriptingClasses& first = GetPhysicsModuleScriptingClasses();
    EXPECT_EQ(FakeManagedSide::lookups.size(), 11u);
    EXPECT_EQ(FakeManagedSide::lookups[0], "OrvixEngine.PhysicsModule.dll:OrvixEngine.BoxCollider");
    EXPECT_EQ(FakeManagedSide::lookups[7], "OrvixEngine.Physics::Raycast");
    // A missing optional class stays null without a message; a missing required one is reported.
    EXPECT_EQ(first.contactPoint, nullptr);
    EXPECT_EQ(first.boxCollider, nullptr);
    EXPECT_NE(first.sphereCollider, nullptr);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Entries()[0].message, "Unable to find type [OrvixEngine.PhysicsModule.dll]OrvixEngine.BoxCollider");

    EXPECT_EQ(&GetPhysicsModuleScriptingClasses(), &first);
    EXPECT_EQ(FakeManagedSide::lookups.size(), 11u);
    EXPECT_EQ(FakeManagedSide::pairs, pairsBefore + 1);

    // Managed code torn down and set up again: released, then built anew, the pair still registered once.
    ASSERT_NE(FakeManagedSide::tearDown, nullptr);
    FakeManagedSide::tearDown();
    FakeManagedSide::setUp();
    EXPECT_EQ(FakeManagedSide::lookups.size(), 22u);
    GetPhysicsModuleScriptingClasses();
    EXPECT_EQ(FakeManagedSide::pairs, pairsBefore + 1);
    ReleasePhysicsModuleScriptingClasses();
    SetScriptingLookupOps(nullptr);
}

TEST(ModuleScriptingClasses, AnimationRecordUsesBothNamespaces)
{
    FakeManagedSide::lookups.clear();
    SetScriptingLookupOps(&kFakeOps);
    LogCapture log;
    const AnimationModuleScriptingClasses& record = GetAnimationModuleScriptingClasses();
    ASSERT_EQ(FakeManagedSide::lookups.size(), 17u);
    EXPECT_EQ(FakeManagedSide::lookups[1], "OrvixEngine.AnimationModule.dll:OrvixEngine.Animations.AnimationClipPlayable");
    EXPECT_EQ(FakeManagedSide::lookups[16], "OrvixEngine.AnimationModule.dll:OrvixEngine.StateMachineBehaviour");
    EXPECT_NE(record.stateMachineBehaviour, nullptr);
    EXPECT_EQ(log.Count(), 0u);
    ReleaseAnimationModuleScriptingClasses();
    SetScriptingLookupOps(nullptr);
}
