#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Testing/LogCapture.h"

namespace
{
// A managed side that knows every class but ContactPoint and BoxCollider, and keeps what it is asked.
// Like the real one it keeps the registered pairs for the process.
struct FakeManagedSide
{
    struct Pair
    {
        void (*build)();
        void (*release)();
    };
    static std::vector<std::string> lookups;
    static std::vector<Pair> pairs;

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
    static void RegisterPair(void (*build)(), void (*release)()) { pairs.push_back(Pair{build, release}); }
    // The pairs registered with this release, and the last of them.
    static int CountReleasing(void (*release)(), Pair* last = nullptr)
    {
        int count = 0;
        for (const Pair& pair : pairs)
            if (pair.release == release)
            {
                ++count;
                if (last)
                    *last = pair;
            }
        return count;
    }
};
std::vector<std::string> FakeManagedSide::lookups;
std::vector<FakeManagedSide::Pair> FakeManagedSide::pairs;
const ScriptingLookupOps kFakeOps = {&FakeManagedSide::FindClass, &FakeManagedSide::FindMethod, &FakeManagedSide::RegisterPair};
} // namespace

TEST(ModuleScriptingClasses, PhysicsRecordIsBuiltOnceKeptAndRebuiltAfterTearDown)
{
    FakeManagedSide::lookups.clear();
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
    FakeManagedSide::Pair pair = {};
    EXPECT_EQ(FakeManagedSide::CountReleasing(&ReleasePhysicsModuleScriptingClasses, &pair), 1);

    // Managed code torn down and set up again: released, then built anew, the pair still registered once.
    ASSERT_NE(pair.build, nullptr);
    pair.release();
    pair.build();
    EXPECT_EQ(FakeManagedSide::lookups.size(), 22u);
    GetPhysicsModuleScriptingClasses();
    EXPECT_EQ(FakeManagedSide::CountReleasing(&ReleasePhysicsModuleScriptingClasses), 1);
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
