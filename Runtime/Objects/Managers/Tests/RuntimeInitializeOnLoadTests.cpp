#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"

namespace
{
// A bridge that knows a few classes by name and records what it invokes.
struct RecordingBridge
{
    static inline std::vector<std::string> invoked;
    static inline std::vector<std::string> lookedUp;
    static inline std::string missingClass;
    static void* FindClass(const char* assembly, const char*, const char* name)
    {
        lookedUp.push_back(std::string(assembly) + ":" + name);
        return missingClass == name ? nullptr : new std::string(name);
    }
    static void* FindMethod(void* klass, const char* name)
    {
        std::string* full = new std::string(*static_cast<std::string*>(klass) + "." + name);
        delete static_cast<std::string*>(klass);
        return full;
    }
    static void Invoke(void* method)
    {
        invoked.push_back(*static_cast<std::string*>(method));
        delete static_cast<std::string*>(method);
    }
};
const RunOnLoadScriptingInterface kBridge = {&RecordingBridge::FindClass, &RecordingBridge::FindMethod, &RecordingBridge::Invoke};

RuntimeInitializeOnLoadManager* MakeManager()
{
    RuntimeInitializeOnLoadManager* m = ObjectProduce<RuntimeInitializeOnLoadManager>();
    m->m_AssemblyNames.push_back(CoreString("Orvix.Core"));
    m->m_AssemblyNames.push_back(CoreString("Game"));
    m->m_NamespaceNames.push_back(CoreString(""));
    RuntimeInitializeClassInfo engine, game, stripped;
    engine.m_ClassName = "EngineBoot";
    engine.m_IsOrvixClass = true;
    game.m_AssemblyNameIndex = 1;
    game.m_ClassName = "GameBoot";
    stripped.m_AssemblyNameIndex = 1;
    stripped.m_ClassName = "Stripped";
    m->m_ClassInfos.push_back(engine);
    m->m_ClassInfos.push_back(game);
    m->m_ClassInfos.push_back(stripped);
    const struct
    {
        int32_t classIndex;
        const char* name;
        int32_t order;
    } methods[] = {{0, "Early", 10}, {1, "First", -100}, {2, "Gone", 0}, {1, "Second", 0}, {0, "Late", 0}};
    for (const auto& d : methods)
    {
        RuntimeInitializeMethodInfo info;
        info.m_ClassIndex = d.classIndex;
        info.m_MethodName = d.name;
        info.m_OrderNumber = d.order;
        m->m_ClassMethodInfos.push_back(info);
    }
    m->m_BeforeOrvixMethodExecutionOrders.push_back(0);
    m->m_BeforeMethodExecutionOrders = dynamic_array<int32_t>({1, 2, 3}, kMemManager);
    m->m_AfterOrvixMethodExecutionOrders.push_back(4);
    return m;
}

struct RunOnLoadTest : ::testing::Test
{
    void SetUp() override
    {
        RecordingBridge::invoked.clear();
        RecordingBridge::lookedUp.clear();
        RecordingBridge::missingClass = "Stripped";
        SetRunOnLoadScriptingInterface(&kBridge);
        manager = MakeManager();
    }
    void TearDown() override
    {
        SetRunOnLoadScriptingInterface(nullptr);
        DestroyObjectAndFree(manager);
    }
    RuntimeInitializeOnLoadManager* manager = nullptr;
};
} // namespace

TEST_F(RunOnLoadTest, EngineMethodsRunFirstAndMissingClassesAreSkipped)
{
    manager->OnSceneLoaded(2);
    EXPECT_EQ(RecordingBridge::invoked, (std::vector<std::string>{"EngineBoot.Early", "GameBoot.First", "GameBoot.Second"}));
    RecordingBridge::invoked.clear();
    manager->Execute(kRunAfterSceneLoad);
    EXPECT_EQ(RecordingBridge::invoked, (std::vector<std::string>{"EngineBoot.Late"}));

    // Scripted single and additive loads run nothing; mode 4 runs the before group again.
    RecordingBridge::invoked.clear();
    manager->OnSceneLoaded(0);
    manager->OnSceneLoaded(1);
    EXPECT_TRUE(RecordingBridge::invoked.empty());
    manager->OnSceneLoaded(4);
    EXPECT_EQ(RecordingBridge::invoked.size(), 3u);
}

TEST_F(RunOnLoadTest, IndicesOutsideTheListsAreReportedAndSkipped)
{
    LogCapture log;
    manager->m_BeforeOrvixMethodExecutionOrders = dynamic_array<int32_t>({99, -1, 0}, kMemManager);
    manager->m_ClassMethodInfos[3].m_ClassIndex = 7;
    manager->m_ClassInfos[1].m_NamespaceIndex = 5;
    manager->Execute(kRunBeforeSceneLoad);
    EXPECT_EQ(RecordingBridge::invoked, (std::vector<std::string>{"EngineBoot.Early"}));
    EXPECT_EQ(log.Count(), 4u);

    // Empty lists look nothing up.
    RuntimeInitializeOnLoadManager* empty = ObjectProduce<RuntimeInitializeOnLoadManager>();
    RecordingBridge::lookedUp.clear();
    empty->Execute(kRunBeforeSceneLoad);
    empty->Execute(kRunAfterSceneLoad);
    EXPECT_TRUE(RecordingBridge::lookedUp.empty());
    DestroyObjectAndFree(empty);
}

TEST_F(RunOnLoadTest, StoredRecordRoundTrips)
{
    StoredRecord stored = StoreRecord(*manager, "RuntimeInitializeOnLoadManager");
    EXPECT_EQ(TopLevelFieldNames(stored.tree),
        (std::vector<std::string>{"m_AssemblyNames", "m_NamespaceNames", "m_ClassInfos", "m_ClassMethodInfos",
            "m_BeforeOrvixMethodExecutionOrders", "m_AfterOrvixMethodExecutionOrders", "m_BeforeMethodExecutionOrders",
            "m_AfterMethodExecutionOrders"}));
    RuntimeInitializeOnLoadManager* streamed = ObjectProduce<RuntimeInitializeOnLoadManager>();
    RuntimeInitializeOnLoadManager* converted = ObjectProduce<RuntimeInitializeOnLoadManager>();
    ASSERT_TRUE(ReadRecord(*streamed, stored.bytes));
    ASSERT_TRUE(ConvertRecord(*converted, "RuntimeInitializeOnLoadManager", stored));
    for (RuntimeInitializeOnLoadManager* m : {streamed, converted})
    {
        ASSERT_EQ(m->m_ClassMethodInfos.size(), 5u);
        EXPECT_STREQ(m->m_ClassMethodInfos[3].m_MethodName.c_str(), "Second");
        EXPECT_TRUE(m->m_ClassInfos[0].m_IsOrvixClass);
        EXPECT_EQ(m->m_BeforeMethodExecutionOrders.size(), 3u);
        EXPECT_EQ(WriteRecord(*m), stored.bytes);
    }
    DestroyObjectAndFree(streamed);
    DestroyObjectAndFree(converted);
}

// The scene manager reaches the before group through its scene-loaded list, which holds the manager's entry
// from the class initialisation to the class clean-up.
TEST_F(RunOnLoadTest, TheClassHooksAddAndRemoveTheSceneLoadedEntry)
{
    TypeRegistrationDesc desc = {};
    RegisterClass_RuntimeInitializeOnLoadManager(desc);
    ASSERT_NE(desc.initCallback, nullptr);
    ASSERT_NE(desc.cleanupCallback, nullptr);
    SetGameManager(kRuntimeInitializeOnLoadManagerSlot, manager);
    SceneLoadedCallbackList& list = GetSceneLoadedCallbacks();
    const bool wasThere = list.IsRegistered(&RuntimeInitializeOnLoadManagerOnSceneLoaded);

    desc.cleanupCallback();
    EXPECT_FALSE(list.IsRegistered(&RuntimeInitializeOnLoadManagerOnSceneLoaded));
    list.Invoke(nullptr, nullptr, 2);
    EXPECT_TRUE(RecordingBridge::invoked.empty());

    desc.initCallback();
    desc.initCallback(); // once only
    const uint32_t count = list.GetCount();
    list.Invoke(nullptr, nullptr, 2);
    EXPECT_EQ(RecordingBridge::invoked, (std::vector<std::string>{"EngineBoot.Early", "GameBoot.First", "GameBoot.Second"}));
    desc.cleanupCallback();
    EXPECT_EQ(list.GetCount(), count - 1);

    if (wasThere)
        desc.initCallback();
    SetGameManager(kRuntimeInitializeOnLoadManagerSlot, nullptr);
}
