// The module script-class caches on the running bridge's look-ups.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

void ListPhysicsAssembly(bool listed);

namespace
{
ScriptingClassPtr PhysicsClass(const char* name) { return FindManagedClass("OrvixEngine.PhysicsModule.dll", "OrvixEngine", name); }

const char kMissingCollision[] = "Unable to find type [OrvixEngine.PhysicsModule.dll]OrvixEngine.Collision";

// Built before the manager opened the physics assembly, the record is empty; the scripting set-up builds it
// again from the opened assemblies.
TEST(ModuleScriptClassesThroughTheBridge, ARecordBuiltBeforeSetUpIsRebuiltWithTheOpenedAssemblies)
{
    ListPhysicsAssembly(false);
    FreePhysicsModuleScriptingClasses();
    {
        LogCapture log;
        EXPECT_EQ(GetPhysicsModuleScriptingClasses().boxCollider, nullptr);
        EXPECT_EQ(log.Count(kMissingCollision), 1u);
        EXPECT_EQ(log.Count("Unable to find type [OrvixEngine.PhysicsModule.dll]OrvixEngine.BoxCollider"), 1u);
        EXPECT_EQ(log.Count("Unable to find method RaycastAll in [OrvixEngine.PhysicsModule.dll]OrvixEngine.Physics"), 1u);
        for (const auto& entry : log.Messages())
            EXPECT_EQ(entry.message.find("ContactPoint"), std::string::npos) << "optional classes are looked up silently";
    }

    LogCapture log;
    ListPhysicsAssembly(true);
    EXPECT_EQ(CountBridgeMessages(log), 0u) << "every class the record logs for is there now";
    const PhysicsModuleScriptingClasses& r = GetPhysicsModuleScriptingClasses();
    ASSERT_NE(r.boxCollider, nullptr);
    EXPECT_EQ(r.boxCollider, PhysicsClass("BoxCollider"));
    EXPECT_EQ(r.collider, ScriptingClassGetParent(r.boxCollider));
    EXPECT_EQ(r.sphereCollider, PhysicsClass("SphereCollider"));
    ASSERT_NE(r.physicsRaycast, nullptr);
    EXPECT_STREQ(ScriptingMethodGetName(r.physicsRaycast), "Raycast");
    ASSERT_NE(r.physicsRaycastAll, nullptr);
    EXPECT_STREQ(ScriptingMethodGetName(r.physicsRaycastAll), "RaycastAll");
    EXPECT_EQ(r.contactPoint, nullptr);
    EXPECT_EQ(r.raycastHit, nullptr);

    // A second use finds the record without new look-ups.
    EXPECT_EQ(&GetPhysicsModuleScriptingClasses(), &r);
    EXPECT_EQ(CountBridgeMessages(log), 0u);
}
// Every entry the core table reports when missing is carried by the engine's managed side, and the handles
// are the ones a look-up by name gives.
TEST(ModuleScriptClassesThroughTheBridge, TheCoreTableFindsWhatItReportsMissing)
{
    FreeCoreModuleScriptingClasses();
    LogCapture log;
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    EXPECT_EQ(core.monoBehaviour, FindManagedClass("OrvixEngine.CoreModule.dll", "OrvixEngine", "MonoBehaviour"));
    EXPECT_NE(core.monoBehaviour, nullptr);
    EXPECT_EQ(core.attributeHelperEngineGetRequiredComponents,
        FindManagedMethod("OrvixEngine.CoreModule.dll", "OrvixEngine", "AttributeHelperEngine", "GetRequiredComponents"));
    EXPECT_NE(core.attributeHelperEngineGetRequiredComponents, nullptr);
    for (const auto& entry : log.Messages())
        if (!IsAboveTheBridgeEntry(entry.message))
            ADD_FAILURE() << entry.message;
}
} // namespace
