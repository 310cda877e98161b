/*
 * Runs RuntimeInitializeRegistry on private instances, leaving the process-wide registry alone.
 * Probes passed as user data write to a shared trace when their functions are called, so one
 * string shows which entries ran and in what order. The cases cover sorting, repeated walks, null
 * functions, registration during a walk and the limit on entries.
 */
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// Each entry appends "i<order>" or "c<order>" to the shared trace when it runs.
struct Trace
{
    std::string text;
};

struct Probe
{
    Trace* trace;
    int order;
    RuntimeInitializeRegistry* registry; // set when the initialise function registers another entry
    Probe* late;
};

void Init(void* data)
{
    Probe* p = static_cast<Probe*>(data);
    p->trace->text += "i" + std::to_string(p->order) + " ";
    // The late probe has no registry of its own, so the chain ends after one extra entry.
    if (p->registry && p->late)
        p->registry->Register(&Init, nullptr, p->late->order, p->late);
}

void Cleanup(void* data)
{
    Probe* p = static_cast<Probe*>(data);
    p->trace->text += "c" + std::to_string(p->order) + " ";
}

// On the heap because the registry holds its 500 entries inline, about 20 KB with 8-byte pointers.
std::unique_ptr<RuntimeInitializeRegistry> MakeRegistry() { return std::make_unique<RuntimeInitializeRegistry>(); }
}

TEST(RuntimeInitializeRegistry, InitialisesByAscendingOrderAndCleansUpInReverse)
{
    auto registry = MakeRegistry();
    Trace trace;
    Probe probes[] = {{&trace, 1, nullptr, nullptr}, {&trace, -1, nullptr, nullptr}, {&trace, 0, nullptr, nullptr}};
    for (Probe& p : probes)
        registry->Register(&Init, &Cleanup, p.order, &p);

    registry->ExecuteInitializations();
    EXPECT_EQ(trace.text, "i-1 i0 i1 ");
    trace.text.clear();
    // Clean-up only walks the array backwards. The result is descending because the initialise
    // walk has already sorted the entries in place from 1, -1, 0 to -1, 0, 1.
    registry->ExecuteCleanups();
    EXPECT_EQ(trace.text, "c1 c0 c-1 ");
    EXPECT_EQ(registry->GetCount(), 3); // entries stay registered
}

TEST(RuntimeInitializeRegistry, SecondRunOnlyRunsEntriesRegisteredSince)
{
    auto registry = MakeRegistry();
    Trace trace;
    Probe first{&trace, 5, nullptr, nullptr};
    Probe second{&trace, -7, nullptr, nullptr};
    registry->Register(&Init, &Cleanup, first.order, &first);
    registry->ExecuteInitializations();
    registry->Register(&Init, &Cleanup, second.order, &second);
    trace.text.clear();
    // The sort moves -7 ahead of 5, and the done flag travels with its entry, so 5 is still
    // skipped.
    registry->ExecuteInitializations();
    EXPECT_EQ(trace.text, "i-7 ");
}

TEST(RuntimeInitializeRegistry, NullInitialiseIsSkippedButItsCleanupRuns)
{
    auto registry = MakeRegistry();
    Trace trace;
    Probe noInit{&trace, 0, nullptr, nullptr};
    Probe noCleanup{&trace, 1, nullptr, nullptr};
    registry->Register(nullptr, &Cleanup, noInit.order, &noInit);
    registry->Register(&Init, nullptr, noCleanup.order, &noCleanup);

    // Clean-up does not depend on the initialise walk having run.
    registry->ExecuteCleanups();
    EXPECT_EQ(trace.text, "c0 ");
    trace.text.clear();
    registry->ExecuteInitializations();
    EXPECT_EQ(trace.text, "i1 ");
}

TEST(RuntimeInitializeRegistry, EntriesRegisteredDuringTheWalkRunInTheSameWalk)
{
    auto registry = MakeRegistry();
    Trace trace;
    Probe late{&trace, -100, nullptr, nullptr}; // appended unsorted, so it runs last despite its order
    Probe registering{&trace, 0, registry.get(), &late};
    Probe after{&trace, 3, nullptr, nullptr};
    registry->Register(&Init, nullptr, after.order, &after);
    registry->Register(&Init, nullptr, registering.order, &registering);

    // Sorting gives 0, 3. Running 0 appends -100 at index 2, and the loop reads the count again,
    // so it goes on to 3 and then to the new entry.
    registry->ExecuteInitializations();
    EXPECT_EQ(trace.text, "i0 i3 i-100 ");
    EXPECT_EQ(registry->GetCount(), 3);
    EXPECT_TRUE(registry->GetEntry(2).done);
}

// Exactly 500 entries fit, and the next call reaches exit(-1), which the parent process sees as
// 255 because only the low eight bits of the status survive. EXPECT_EXIT runs its block in a child
// process, so neither the exit nor the redirected stdout affects the other tests.
TEST(RuntimeInitializeRegistryDeathTest, The501stRegistrationEndsTheProcess)
{
    auto registry = MakeRegistry();
    for (int i = 0; i < RuntimeInitializeRegistry::kMaxEntries; ++i)
        registry->Register(nullptr, nullptr, i, nullptr);
    EXPECT_EQ(registry->GetCount(), 500);

    // The console goes to stdout; the death-test matcher reads stderr.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            registry->Register(nullptr, nullptr, 0, nullptr);
        },
        testing::ExitedWithCode(255),
        "RegisterRuntimeInitializeAndCleanup::Register has reached the limit 500 MaxLimit 500");
}
