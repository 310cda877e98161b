// The player's calls into managed code and the module script-class caches, as the running bridge binds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Managed/Engine/Core/Display.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/OrvixSynchronizationContext.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestClasses.h"

// The pointer messages belong to the rendering faces, which the bridge cannot link; this one has the
// wrong form (an instance method), so the engine must not call it.
namespace OrvixEngine
{
class SendMouseEvents : public System::Object
{
    MR_CLASS(SendMouseEvents, System::Object)
    void DoSendMouseEvents(int32_t) {}
};
MR_DESCRIBE(SendMouseEvents, "OrvixEngine.CoreModule.dll", "OrvixEngine") { MR_METHOD(DoSendMouseEvents); }

// The physics module's classes (its optional value types left out).
#define PHYSICS_TEST_CLASS(Name, Parent) \
    class Name : public Parent \
    { \
        MR_CLASS(Name, Parent) \
    }; \
    MR_DESCRIBE(Name, "OrvixEngine.PhysicsModule.dll", "OrvixEngine") {}
PHYSICS_TEST_CLASS(Collider, Object)
PHYSICS_TEST_CLASS(BoxCollider, Collider)
PHYSICS_TEST_CLASS(CapsuleCollider, Collider)
PHYSICS_TEST_CLASS(MeshCollider, Collider)
PHYSICS_TEST_CLASS(SphereCollider, Collider)
PHYSICS_TEST_CLASS(Collision, System::Object)
PHYSICS_TEST_CLASS(ControllerColliderHit, System::Object)
#undef PHYSICS_TEST_CLASS
class Physics : public System::Object
{
    MR_CLASS(Physics, System::Object)
    static bool Raycast(float distance) { return distance > 0; }
    static int32_t RaycastAll(float distance) { return distance > 0 ? 1 : 0; }
};
MR_DESCRIBE(Physics, "OrvixEngine.PhysicsModule.dll", "OrvixEngine")
{
    MR_METHOD(Raycast);
    MR_METHOD(RaycastAll);
}
} // namespace OrvixEngine

namespace
{
TEST(ManagedEngineServices, FrameCallsReachTheManagedInterfaceOnlyWhenTheirMethodFits)
{
    using OrvixEngine::Application;
    // An instance method is not the pointer-message entry: the call does nothing.
    ManagedSendMouseEvents(1);

    static int32_t s_BeforeRender, s_LowMemory, s_Posted;
    s_BeforeRender = s_LowMemory = s_Posted = 0;
    Application::beforeRenderHandler = OrvixEngine::Events::OrvixAction<>::Create([] { ++s_BeforeRender; });
    Application::lowMemoryHandler = Application::LowMemoryHandler::Create([] {
        ++s_LowMemory;
        mr::Throw<System::InvalidOperationException>("low memory handler failed");
    });
    ManagedInvokeOnBeforeRender();
    EXPECT_EQ(s_BeforeRender, 1);

    // The low-memory call reaches the managed handler; its exception is reported, not thrown.
    {
        LogCapture log;
        ManagedCallLowMemory();
        EXPECT_EQ(s_LowMemory, 1);
        bool reported = false;
        for (const auto& entry : log.Messages())
            reported |= entry.message.find("low memory handler failed") != std::string::npos;
        EXPECT_TRUE(reported);
    }
    Application::beforeRenderHandler = nullptr;
    Application::lowMemoryHandler = nullptr;

    // The frame's task pump drains what was posted to the engine's context.
    OrvixEngine::OrvixSynchronizationContext::InitializeSynchronizationContext();
    auto context = mr::As<OrvixEngine::OrvixSynchronizationContext>(System::Threading::SynchronizationContext::get_Current());
    ASSERT_TRUE(context);
    context->m_AsyncWorkQueue->Enqueue(
        OrvixEngine::WorkRequest{System::Threading::SendOrPostCallback::Create([](mr::Ref<System::Object>) { ++s_Posted; }), nullptr, nullptr});
    ManagedExecuteSynchronizationContextTasks();
    EXPECT_EQ(s_Posted, 1);
}

// Scripts hear of a change once the managed list holds the shell's display slots, freed ones as null.
TEST(ManagedEngineServices, AChangedDisplayListReachesTheManagedListBeforeScriptsHearOfIt)
{
    using OrvixEngine::Display;
    ASSERT_TRUE(ManagedDisplayListBound());
    const auto displaysUpdated = [] {
        const void* handles[kMaxEngineDisplays];
        ManagedDisplaysUpdated(handles, EngineDisplayHandles(handles));
    };
    static std::vector<std::vector<void*>> s_Heard;
    s_Heard.clear();
    Display::get_main(); // the class initialiser runs before the handler is set
    Display::onDisplaysUpdated = Display::DisplaysUpdatedCallback::Create([] {
        std::vector<void*> natives;
        for (mr::Ref<Display> display : *Display::displays)
            natives.push_back(display->nativeDisplay);
        s_Heard.push_back(natives);
        EXPECT_EQ(Display::get_main().Get(), (*Display::displays)[0].Get());
    });
    int first = 0, second = 0;
    const void* both[] = {&first, &second};
    EngineUpdateDisplayList(both, 2);
    displaysUpdated();
    const void* onlySecond[] = {&second};
    EngineUpdateDisplayList(onlySecond, 1);
    displaysUpdated();
    EXPECT_EQ(s_Heard, (std::vector<std::vector<void*>>{{&first, &second}, {nullptr, &second}}));
    Display::onDisplaysUpdated = nullptr;
    EngineUpdateDisplayList(nullptr, 0);
    displaysUpdated();
    EngineClearDisplayListChanged();
}

// The frame's calls come from the core module's table, which scripting set-up rebuilds before they are bound.
TEST(ManagedEngineServices, AManagerWithoutTheEngineAssembliesLeavesTheFrameCallsEmpty)
{
    MonoManager* live = GetMonoManagerPtr();
    ASSERT_NE(live, nullptr);
    GetCoreModuleScriptingClasses();
    MonoManager* bare = ObjectProduce<MonoManager>(); // lists no assembly
    SetGameManager(kMonoManagerSlot, bare);
    ASSERT_EQ(GetMonoManagerPtr(), bare);
    {
        LogCapture log;
        RunScriptingSetUpCallbacks();
        BindManagedEngineCalls();
        EXPECT_EQ(log.Count("Unable to find method InvokeOnBeforeRender in [OrvixEngine.CoreModule.dll]OrvixEngine.Application"), 1u)
            << "a required entry of the table is reported once, by the table";
        EXPECT_EQ(log.Count("The method OrvixEngine.SendMouseEvents.DoSendMouseEvents is not a static method with one int parameter; "
                            "the engine does not call it."),
            0u);
    }
    EXPECT_FALSE(ManagedDisplayListBound());
    static int32_t s_LowMemory;
    s_LowMemory = 0;
    OrvixEngine::Application::lowMemoryHandler = OrvixEngine::Application::LowMemoryHandler::Create([] { ++s_LowMemory; });
    ManagedCallLowMemory();
    EXPECT_EQ(s_LowMemory, 0);
    SetGameManager(kMonoManagerSlot, live);
    DestroyObjectAndFree(bare);
    LogCapture log;
    RunScriptingSetUpCallbacks();
    BindManagedEngineCalls();
    ManagedCallLowMemory();
    EXPECT_EQ(s_LowMemory, 1);
    OrvixEngine::Application::lowMemoryHandler = nullptr;
    EXPECT_TRUE(ManagedDisplayListBound());
    EXPECT_EQ(log.Count("The method OrvixEngine.SendMouseEvents.DoSendMouseEvents is not a static method with one int parameter; "
                        "the engine does not call it."),
        1u);
}

TEST(ManagedEngineServices, FullCollectionAndShutdownHelpersRunTheRuntimesCollection)
{
    size_t before = mr::GetCollectionCount();
    ManagedFullCollect();
    EXPECT_GT(mr::GetCollectionCount(), before);

    before = mr::GetCollectionCount();
    ShutdownScriptingHelpers();
    EXPECT_GT(mr::GetCollectionCount(), before);
    EXPECT_FALSE(ManagedDisplayListBound()) << "after the helpers' shutdown the frame calls no managed code";
    EXPECT_TRUE(mr::IsInitialized()) << "the runtime itself stops with the scripting manager's shutdown";
    BindManagedEngineCalls();
}


// The player's shutdown stops the runtime; a stop asked for again afterwards finds nothing left to stop.
TEST(ManagedEngineServices, TheScriptingManagersShutdownStopsTheRuntimeAndItsCalls)
{
    const std::string managed = mr::GetDataDirectory();
    ShutdownScriptingManager();
    EXPECT_FALSE(mr::IsInitialized());
    EXPECT_FALSE(ManagedDisplayListBound());
    // Taken away with the runtime: the collection asks nothing of a stopped runtime.
    const size_t collections = mr::GetCollectionCount();
    ManagedFullCollect();
    EXPECT_EQ(mr::GetCollectionCount(), collections);
    MonoManagerCleanupRuntime();
    EXPECT_FALSE(mr::IsInitialized());

    // Started again as the environment left it, for the tests that follow; the metadata file is written
    // again since the generic classes made meanwhile are named in it.
    std::string error;
    ASSERT_TRUE(mr::WriteMetadataFile((std::filesystem::path(managed).parent_path() / "global-metadata.dat").c_str(), error)) << error;
    ASSERT_TRUE(MonoManagerInitializeRuntime(managed.c_str(), managed.c_str(), 0, nullptr));
    BindManagedEngineCalls();
    SetScriptStackTraceHook(&LogStackTraceProvider);
    EXPECT_TRUE(ManagedDisplayListBound());
}
} // namespace

// Takes the physics assembly off the manager's list (or puts it back at its end) and opens the list again;
// putting it back also runs the scripting set-up's callbacks.
void ListPhysicsAssembly(bool listed)
{
    MonoManager& manager = GetMonoManager();
    if (listed)
        manager.m_AssemblyNames.push_back(CoreString("OrvixEngine.PhysicsModule.dll"));
    else
        manager.m_AssemblyNames.resize(manager.m_AssemblyNames.size() - 1);
    MonoManagerLoadAssemblies(manager);
    if (listed)
        SetUpCorlibScriptingClasses(manager);
}
