#include "Runtime/Foundation/Modules/RuntimeStatic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

namespace
{
struct Counted
{
    static inline int constructed = 0;
    static inline int destroyed = 0;
    int value = 42;
    Counted() { ++constructed; }
    ~Counted() { ++destroyed; }
};

struct alignas(64) Wide
{
    char bytes[64];
};

struct Slow
{
    static inline int constructed = 0;
    Slow() { ++constructed; }
};

RuntimeStatic<Counted> s_AtOnce(kMemManager, "Area", "AtOnce", kRuntimeStaticCreateImmediately);
RuntimeStatic<Counted> s_OnInit(kMemManager, "Area", "OnInit");
RuntimeStatic<Counted> s_OnUse(kMemManager, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);
RuntimeStatic<Wide> s_Wide(kMemManager, "0123456789012345678901234567890123456789", nullptr,
    kRuntimeStaticCreateOnFirstUse);
RuntimeStatic<Slow> s_Contended(kMemManager, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);

int s_RegistrarInitCalls;
int s_RegistrarCleanupCalls;
RuntimeInitializeAndCleanupRegistrar s_Registrar([](void*) { ++s_RegistrarInitCalls; },
    [](void*) { ++s_RegistrarCleanupCalls; }, 1);
}

// One test walks the whole life cycle: the process registry is shared by every test of this executable.
TEST(RuntimeStatic, EachModeCreatesAtItsMomentAndCleanupDestroysAll)
{
    // The static creation moments come once per process; a repeated run has nothing left to watch.
    static bool walked = false;
    if (walked)
        GTEST_SKIP() << "the life cycle was walked by an earlier run in this process";
    walked = true;
    EXPECT_EQ(s_RegistrarInitCalls, 0);
    EXPECT_FALSE(s_AtOnce.IsNull());
    EXPECT_EQ(Counted::constructed, 1);
    EXPECT_TRUE(s_OnInit.IsNull());
    EXPECT_EQ(s_OnInit.Get(), nullptr);
    EXPECT_TRUE(s_OnUse.IsNull());

    ExecuteRuntimeInitializations();
    ASSERT_FALSE(s_OnInit.IsNull());
    EXPECT_EQ(s_OnInit->value, 42);
    EXPECT_TRUE(s_OnUse.IsNull()); // initialisation does not touch first-use statics
    EXPECT_EQ(Counted::constructed, 2);
    EXPECT_EQ(s_RegistrarInitCalls, 1);

    EXPECT_EQ(s_OnUse->value, 42);
    Counted* first = s_OnUse.Get();
    EXPECT_EQ(s_OnUse.Get(), first);
    EXPECT_EQ(Counted::constructed, 3);

    ExecuteRuntimeCleanups();
    EXPECT_TRUE(s_AtOnce.IsNull());
    EXPECT_TRUE(s_OnInit.IsNull());
    EXPECT_TRUE(s_OnUse.IsNull());
    EXPECT_EQ(Counted::destroyed, 3);
    EXPECT_EQ(s_RegistrarCleanupCalls, 1);

    // A runtime started again makes the initialisation's statics again; plain module functions that have
    // run stay done, and the other modes wait for their own moment.
    ExecuteRuntimeInitializations();
    ASSERT_FALSE(s_OnInit.IsNull());
    EXPECT_EQ(s_OnInit->value, 42);
    EXPECT_EQ(Counted::constructed, 4);
    EXPECT_EQ(s_RegistrarInitCalls, 1);
    EXPECT_TRUE(s_AtOnce.IsNull());
    EXPECT_TRUE(s_OnUse.IsNull());
    // Within one start a further walk leaves the made object alone.
    Counted* made = s_OnInit.Get();
    ExecuteRuntimeInitializations();
    EXPECT_EQ(s_OnInit.Get(), made);
    EXPECT_EQ(Counted::constructed, 4);
}

TEST(RuntimeStatic, NamesAreCutTo31CharactersAndNullIsEmpty)
{
    EXPECT_STREQ(s_Wide.GetAreaName(), "0123456789012345678901234567890");
    EXPECT_STREQ(s_Wide.GetObjectName(), "");
    EXPECT_STREQ(s_OnInit.GetAreaName(), "Area");
    EXPECT_STREQ(s_OnInit.GetObjectName(), "OnInit");
    EXPECT_EQ(s_OnInit.GetLabel(), kMemManager);
}

TEST(RuntimeStatic, ObjectHonoursItsTypesAlignment)
{
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s_Wide.Get()) % 64, 0u);
}

TEST(RuntimeStatic, ConcurrentFirstUseBuildsOneObject)
{
    // An earlier run in this process leaves the object made, unless the life-cycle test's clean-up has
    // destroyed it since.
    const bool made = !s_Contended.IsNull();
    const int before = Slow::constructed;
    std::vector<std::thread> threads;
    std::vector<Slow*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = s_Contended.Get(); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(Slow::constructed, before + (made ? 0 : 1));
    for (Slow* p : seen)
        EXPECT_EQ(p, seen[0]);
}
