#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/Tests/GameObjectTestSupport.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

Type g_TypeRecord_TestBehaviour = ORVIX_UNREGISTERED_TYPE_RECORD;

namespace
{
std::vector<std::string> s_Log;
}

// Registers with the frame manager at its execution order and runs a hook from its Update.
class TestBehaviour : public Behaviour
{
    ORVIX_DECLARE_OBJECT(TestBehaviour, Behaviour)
    void AddToManager() override { GetBehaviourManager().AddBehaviour(node, order); }
    void RemoveFromManager() override { node.Unlink(); }
    void Update() override
    {
        s_Log.push_back(name);
        if (onUpdate)
            onUpdate(this);
    }
    ~TestBehaviour() override { node.Unlink(); }
    BehaviourListNode node;
    int32_t order = 0;
    std::string name;
    void (*onUpdate)(TestBehaviour*) = nullptr;
    TestBehaviour* other = nullptr;
};
TestBehaviour::TestBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) { node.owner = this; }

void RegisterBehaviourTestClasses()
{
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = TypeOf(Behaviour);
    desc.init.factory = &ProduceObjectOfClass<TestBehaviour>;
    desc.init.name = "TestBehaviour";
    desc.init.classID = 900110;
    desc.type = &g_TypeRecord_TestBehaviour;
    GetTypeRegistry()->RegisterClassType(desc);
}

namespace
{
struct Clock
{
    static inline double time = 0.0;
    static inline int32_t frame = 0;
    static double Time() { return time; }
    static int32_t Frame() { return frame; }
};
const DelayedCallTimeSource kClock = {&Clock::Time, &Clock::Time, &Clock::Time, &Clock::Frame};

class BehaviourTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Log.clear();
        go = MakeGameObject("go", true);
    }
    void TearDown() override
    {
        for (TestBehaviour* b : made)
            DestroyObjectAndFree(b);
        made.clear();
        DestroyObjectAndFree(go);
    }
    TestBehaviour* Add(const char* name, int32_t order, GameObject* owner = nullptr)
    {
        TestBehaviour* b = ObjectProduce<TestBehaviour>();
        b->name = name;
        b->order = order;
        made.push_back(b);
        (owner ? owner : go)->AddComponentInternal(b);
        return b;
    }
    GameObject* go = nullptr;
    std::vector<TestBehaviour*> made;
};
} // namespace

TEST_F(BehaviourTest, UpdatesRunByExecutionOrderThenRegistration)
{
    Add("b0", 0);
    Add("a-100", -100);
    Add("c0", 0);
    GetBehaviourManager().Update();
    EXPECT_EQ(s_Log, (std::vector<std::string>{"a-100", "b0", "c0"}));
}

TEST_F(BehaviourTest, MembersChangingDuringThePass)
{
    TestBehaviour* self = Add("self", 0);
    TestBehaviour* sibling = Add("sibling", 0);
    sibling->SetEnabled(false);
    TestBehaviour* victim = Add("victim", 1);
    // self disables itself and enables its sibling; it also disables the later victim.
    self->other = sibling;
    self->onUpdate = [](TestBehaviour* b) {
        b->SetEnabled(false);
        b->other->SetEnabled(true);
        for (size_t i = 0; i < b->GetGameObject().GetComponentCount(); ++i)
            if (TestBehaviour* t = dynamic_object_cast<TestBehaviour>(b->GetGameObject().GetComponentAtIndex(i)))
                if (t->name == "victim")
                    t->SetEnabled(false);
    };
    (void)victim;
    GetBehaviourManager().Update();
    EXPECT_EQ(s_Log, std::vector<std::string>{"self"});
    s_Log.clear();
    GetBehaviourManager().Update();
    EXPECT_EQ(s_Log, std::vector<std::string>{"sibling"});
}

// The member next in line leaving (and joining again), the lists integrated and the next member destroyed,
// all during the pass: the leaver waits for the next pass, placed after the members visited before the
// integration, and the destroyed one is never called.
TEST_F(BehaviourTest, NextMemberLeavingOrDestroyedDuringThePass)
{
    TestBehaviour* a = Add("a", 0);
    TestBehaviour* b = Add("b", 0);
    TestBehaviour* c = Add("c", 0);
    TestBehaviour* d = Add("d", 0);
    Add("e", 0);
    GetBehaviourManager().Update();
    EXPECT_EQ(s_Log, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    a->other = b;
    a->onUpdate = [](TestBehaviour* self) {
        self->other->SetEnabled(false);
        self->other->SetEnabled(true);
        BaseBehaviourManagerIntegrateLists(GetBehaviourManager());
        self->onUpdate = nullptr;
    };
    c->other = d;
    c->onUpdate = [](TestBehaviour* self) {
        self->GetGameObject().RemoveComponentAtIndex(self->GetGameObject().GetComponentCount() - 2);
        DestroyObjectAndFree(self->other);
        self->onUpdate = nullptr;
    };
    made.erase(made.begin() + 3);
    s_Log.clear();
    GetBehaviourManager().Update();
    EXPECT_EQ(s_Log, (std::vector<std::string>{"a", "c", "e"}));
    s_Log.clear();
    GetBehaviourManager().Update();
    EXPECT_EQ(s_Log, (std::vector<std::string>{"a", "b", "c", "e"}));
    (void)d;
}

TEST_F(BehaviourTest, EnabledOnAnInactiveObjectRegistersOnActivation)
{
    GameObject* idle = MakeGameObject("idle", false);
    TestBehaviour* b = Add("b", 0, idle);
    b->SetEnabled(false);
    b->SetEnabled(true);
    EXPECT_TRUE(b->GetEnabled());
    EXPECT_FALSE(b->IsAddedToManager());
    idle->Activate();
    EXPECT_TRUE(b->IsAddedToManager());
    idle->Deactivate(0);
    EXPECT_FALSE(b->IsAddedToManager());
    idle->RemoveComponentAtIndex(0);
    made.pop_back();
    DestroyObjectAndFree(b);
    DestroyObjectAndFree(idle);
}

// The stored form: the component's reference, then the enabled byte padded to four bytes with zeros.
TEST_F(BehaviourTest, StoredFormIsTheEnabledBytePaddedToFourBytes)
{
    TestBehaviour* b = Add("stored", 0);
    b->SetEnabled(false);
    TypeTree tree;
    BuildTypeTree(*b, "TestBehaviour", tree, 0);
    EXPECT_STREQ(tree.Root().Name(), "Base");
    const TypeTreeIterator reference = tree.Root().FirstChild();
    EXPECT_STREQ(reference.Name(), "m_GameObject");
    const TypeTreeIterator enabled = reference.Next();
    ASSERT_FALSE(enabled.IsNull());
    EXPECT_STREQ(enabled.Name(), "m_Enabled");
    EXPECT_STREQ(enabled.Type(), "UInt8");
    EXPECT_EQ(enabled.ByteSize(), 1);
    EXPECT_EQ(enabled.MetaFlags(), 0x101u | kAlignBytesFlag) << std::hex << enabled.MetaFlags();
    EXPECT_TRUE(enabled.Next().IsNull());

    dynamic_array<uint8_t> bytes(kMemDefault);
    ASSERT_TRUE(WriteValueToMemory(*b, bytes, 0));
    ASSERT_EQ(bytes.size(), 12u + 4u); // file index and path identifier, then the byte and its padding
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
    bytes[12] = 1;
    bytes[13] = 0xEE; // padding is skipped, not read
    TestBehaviour* back = ObjectProduce<TestBehaviour>();
    made.push_back(back);
    ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size(), 0));
    EXPECT_TRUE(back->GetEnabled());
}

namespace
{
std::vector<std::string> s_Calls;
int32_t RecordCall(Object*, void* userData)
{
    s_Calls.push_back(static_cast<const char*>(userData));
    return 1;
}
void RecordCleanup(void* userData) { s_Calls.push_back(std::string("cleanup:") + static_cast<const char*>(userData)); }
int32_t ScheduleFromInside(Object* object, void*)
{
    s_Calls.push_back("outer");
    static char inner[] = "inner";
    static char nextFrame[] = "next-frame";
    GetDelayedCallManager()->CallDelayed(&RecordCall, object->GetInstanceID(), 0.0f, inner, 0.0f, nullptr, kRunDynamicFrameRate);
    GetDelayedCallManager()->CallDelayed(&RecordCall, object->GetInstanceID(), 0.0f, nextFrame, 0.0f, nullptr, kRunDynamicFrameRate | kWaitForNextFrame);
    return 0;
}

class DelayedCallTest : public BehaviourTest
{
protected:
    void SetUp() override
    {
        BehaviourTest::SetUp();
        Clock::time = 0.0;
        Clock::frame = 0;
        SetDelayedCallTimeSource(&kClock);
        manager = ObjectProduce<DelayedCallManager>();
        SetGameManager(kDelayedCallManagerSlot, manager);
        s_Calls.clear();
    }
    void TearDown() override
    {
        DestroyObjectAndFree(manager);
        SetDelayedCallTimeSource(nullptr);
        BehaviourTest::TearDown();
    }
    DelayedCallManager* manager = nullptr;
};
} // namespace

TEST_F(DelayedCallTest, CallsScheduledDuringAPassWaitForTheirPoint)
{
    CallDelayed(&ScheduleFromInside, go->GetInstanceID(), 0.0f, nullptr, 0.0f, nullptr, kRunDynamicFrameRate);
    manager->Update(kRunDynamicFrameRate); // after Update
    EXPECT_EQ(s_Calls, std::vector<std::string>{"outer"});
    manager->Update(kRunDynamicFrameRate); // after LateUpdate, same frame
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"outer", "inner"}));
    Clock::frame = 1;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"outer", "inner", "next-frame"}));
    EXPECT_EQ(manager->GetCallCount(), 0u);
}

namespace
{
struct DistinctClocks
{
    static double Active() { return 10.0; }
    static double Fixed() { return 7.0; }
    static double Frame() { return 9.0; }
    static int32_t FrameCount() { return 42; }
};
const DelayedCallTimeSource kDistinctClocks = {&DistinctClocks::Active, &DistinctClocks::Fixed, &DistinctClocks::Frame, &DistinctClocks::FrameCount};
} // namespace

// The scheduled call's due time starts from the clock its mode names: fixed, the earlier of fixed and frame,
// frame, or the active clock for the other modes; waiting for the next frame sets the frame.
TEST_F(DelayedCallTest, CallsAreDueFromTheClockOfTheirMode)
{
    SetDelayedCallTimeSource(&kDistinctClocks);
    const struct
    {
        int32_t mode;
        double time;
        int32_t frame;
    } cases[] = {
        {kRunAfterFixedUpdate, 7.5, -1},
        {kRunAfterFixedUpdate | kRunDynamicFrameRate, 7.5, -1},
        {kRunDynamicFrameRate, 9.5, -1},
        {kRunDynamicFrameRate | kWaitForNextFrame, 9.5, 43},
        {kRunStartupFrame, 10.5, -1},
        {kEndOfFrame | kWaitForNextFrame, 10.5, 43},
        {kAfterLoadingCompleted, 10.5, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        const DelayedCall* call = CallDelayed(&RecordCall, go->GetInstanceID(), 0.5f, nullptr, 0.25f, nullptr, c.mode);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->time, c.time);
        EXPECT_EQ(call->frame, c.frame);
        EXPECT_EQ(call->mode, c.mode);
        EXPECT_TRUE(call->repeat);
        EXPECT_EQ(call->repeatRate, 0.25f);
    }
    EXPECT_FALSE(CallDelayed(&RecordCall, go->GetInstanceID(), 0.0f, nullptr, 0.0f, nullptr, kRunDynamicFrameRate)->repeat);
    manager->ClearAll();
    SetDelayedCallTimeSource(&kClock);
}

TEST_F(DelayedCallTest, RepeatingCallsCatchUpOnePeriodPerPass)
{
    static char tick[] = "tick";
    CallDelayed(&RecordCall, go->GetInstanceID(), 1.0f, tick, 0.5f, &RecordCleanup, kRunDynamicFrameRate);
    Clock::time = 0.9;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_TRUE(s_Calls.empty());
    Clock::time = 2.2; // due at 1.0, 1.5 and 2.0
    for (int i = 0; i < 4; ++i)
        manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"tick", "tick", "tick"}));
    // Cancelling runs the cleanup.
    CancelCallDelayed(go->GetInstanceID(), &RecordCall);
    EXPECT_EQ(s_Calls.back(), "cleanup:tick");
    EXPECT_EQ(manager->GetCallCount(), 0u);
}

TEST_F(DelayedCallTest, GoneObjectsAndClearingRunCleanups)
{
    static char a[] = "a", b[] = "b", c[] = "c";
    GameObject* doomed = MakeGameObject("doomed", true);
    CallDelayed(&RecordCall, doomed->GetInstanceID(), 0.0f, a, 0.0f, &RecordCleanup, kRunDynamicFrameRate);
    DestroyObjectAndFree(doomed);
    Clock::time = 1.0;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, std::vector<std::string>{"cleanup:a"});

    s_Calls.clear();
    CallDelayed(&RecordCall, go->GetInstanceID(), 5.0f, b, 0.0f, &RecordCleanup, kRunDynamicFrameRate | kRunAfterFixedUpdate | kCallOnClearAll);
    CallDelayed(&RecordCall, go->GetInstanceID(), 6.0f, c, 0.0f, &RecordCleanup, kRunDynamicFrameRate);
    manager->ClearAll();
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"b", "cleanup:b", "cleanup:c"}));
}

TEST_F(DelayedCallTest, CallsRunByTimeThenInsertionOrderAndANaNDelayNeverComesDue)
{
    static char a1[] = "a1", b1[] = "b1", b2[] = "b2", b3[] = "b3", c1[] = "c1", c2[] = "c2", c3[] = "c3", d[] = "d", never[] = "never";
    const int32_t id = go->GetInstanceID();
    auto schedule = [id](float delay, char* tag) { CallDelayed(&RecordCall, id, delay, tag, 0.0f, nullptr, kRunDynamicFrameRate); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    schedule(2.0f, c1);
    schedule(1.0f, b1);
    schedule(nan, never);
    schedule(2.0f, c2);
    schedule(0.0f, a1);
    schedule(1.0f, b2);
    schedule(3.0f, d);
    // The first and the last of a time leave; later ones of that time still go after those left.
    auto same = [](void* callData, void* matchData) { return callData == matchData; };
    CancelCallDelayed(id, &RecordCall, same, b1);
    CancelCallDelayed(id, &RecordCall, same, c2);
    schedule(1.0f, b3);
    schedule(2.0f, c3);
    EXPECT_EQ(manager->GetCallCount(), 7u);
    Clock::time = 10.0;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"a1", "b2", "b3", "c1", "c3", "d"}));
    EXPECT_EQ(manager->GetCallCount(), 1u);
    EXPECT_TRUE(manager->HasDelayedCall(id, &RecordCall, same, never));
}

// Undelayed calls (a coroutine's next-frame continuation, a start call) and delayed ones of the same
// times interleave by time then insertion, in a pass, a cancel and a clearing alike.
TEST_F(DelayedCallTest, UndelayedAndDelayedCallsKeepOneOrder)
{
    static char n1[] = "n1", n2[] = "n2", n3[] = "n3", n4[] = "n4", d1[] = "d1", d2[] = "d2", d3[] = "d3", e[] = "e", late[] = "late";
    const int32_t id = go->GetInstanceID();
    const int32_t nextFrame = kRunDynamicFrameRate | kWaitForNextFrame;
    auto schedule = [id](float delay, char* tag, int32_t mode) { CallDelayed(&RecordCall, id, delay, tag, 0.0f, &RecordCleanup, mode | kCallOnClearAll); };
    Clock::time = 1.0;
    schedule(0.0f, n1, nextFrame);
    schedule(-1.0f, e, kEndOfFrame);
    schedule(1.0f, d1, kRunDynamicFrameRate);
    schedule(0.0f, n2, kRunDynamicFrameRate);
    Clock::time = 2.0;
    schedule(0.0f, n3, nextFrame);
    schedule(0.0f, d2, kRunDynamicFrameRate | kRunAfterFixedUpdate);
    schedule(1.0f, late, kRunDynamicFrameRate);
    schedule(-1.0f, d3, kRunDynamicFrameRate);
    schedule(0.0f, n4, nextFrame);
    EXPECT_EQ(manager->GetCallCount(), 9u);

    // Time 2, frame 0: the next-frame calls wait, the end-of-frame one waits for its pass.
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"n2", "cleanup:n2", "d3", "cleanup:d3", "d1", "cleanup:d1", "d2", "cleanup:d2"}));
    s_Calls.clear();
    auto same = [](void* callData, void* matchData) { return callData == matchData; };
    CancelCallDelayed(id, &RecordCall, same, n4);
    EXPECT_EQ(s_Calls, std::vector<std::string>{"cleanup:n4"});
    s_Calls.clear();
    Clock::frame = 1;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"n1", "cleanup:n1", "n3", "cleanup:n3"}));
    s_Calls.clear();

    schedule(0.0f, n1, nextFrame);
    schedule(0.5f, d1, kRunDynamicFrameRate);
    schedule(0.0f, n2, nextFrame);
    manager->ClearAll();
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"e", "cleanup:e", "n1", "cleanup:n1", "n2", "cleanup:n2", "d1", "cleanup:d1", "late", "cleanup:late"}));
    EXPECT_EQ(manager->GetCallCount(), 0u);
}

namespace
{
DelayedCallEntry s_Lent[2];
char s_Again[] = "again";
// Schedules itself again in its own entry until the third frame, as a coroutine's continuation does.
int32_t RescheduleInEntry(Object* object, void* userData)
{
    s_Calls.push_back(static_cast<const char*>(userData));
    if (Clock::frame < 2)
        CallDelayedWithEntry(s_Lent[0], &RescheduleInEntry, object->GetInstanceID(), 0.0f, s_Again, &RecordCleanup, kRunDynamicFrameRate | kWaitForNextFrame);
    return 1;
}
} // namespace

namespace
{
// Schedules itself again for the next frame in the entry of its tag and keeps its reference (returns 0).
int32_t RescheduleKeeping(Object* object, void* userData)
{
    const char* tag = static_cast<const char*>(userData);
    s_Calls.push_back(tag);
    CallDelayedWithEntry(s_Lent[tag[0] == 'a' ? 0 : 1], &RescheduleKeeping, object->GetInstanceID(), 0.0f, userData, &RecordCleanup,
        kRunDynamicFrameRate | kWaitForNextFrame);
    return 0;
}
} // namespace

// A pass keeps the object it found for an entry only while no object leaves the registry: a call scheduled
// again for an object destroyed between passes runs its clean-up alone, the survivor's runs on.
TEST_F(DelayedCallTest, CallsScheduledAgainNoticeObjectsDestroyedBetweenPasses)
{
    static char a[] = "a", b[] = "b";
    for (DelayedCallEntry& entry : s_Lent)
        entry = {};
    GameObject* doomed = MakeGameObject("doomed", true);
    const int32_t mode = kRunDynamicFrameRate | kWaitForNextFrame;
    CallDelayedWithEntry(s_Lent[0], &RescheduleKeeping, doomed->GetInstanceID(), 0.0f, a, &RecordCleanup, mode);
    CallDelayedWithEntry(s_Lent[1], &RescheduleKeeping, go->GetInstanceID(), 0.0f, b, &RecordCleanup, mode);
    for (int frame = 1; frame <= 3; ++frame)
    {
        if (frame == 3)
            DestroyObjectAndFree(doomed);
        Clock::frame = frame;
        manager->Update(kRunDynamicFrameRate);
    }
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"a", "b", "a", "b", "cleanup:a", "b"}));
    CancelCallDelayed(go->GetInstanceID(), &RescheduleKeeping);
    EXPECT_EQ(manager->GetCallCount(), 0u);
}

namespace
{
DelayedCallEntry s_RingEntries[3];
char s_R0[] = "r0", s_R1[] = "r1", s_R2[] = "r2", s_L0[] = "l0", s_L1[] = "l1";
// Next-frame calls in entries, scheduled from inside a pass between calls of the queue's own of the same
// time (l0, the same modes) and of an earlier time (l1, due at once).
int32_t ScheduleMixed(Object* object, void*)
{
    DelayedCallManager* manager = DelayedCallManager::RunningPass();
    const int32_t id = object->GetInstanceID();
    EXPECT_TRUE(manager->CallNextFrameWithEntry(s_RingEntries[0], &RecordCall, id, s_R0, &RecordCleanup));
    CallDelayed(&RecordCall, id, 0.0f, s_L0, 0.0f, &RecordCleanup, kRunDynamicFrameRate | kWaitForNextFrame | kCallOnClearAll);
    EXPECT_TRUE(manager->CallNextFrameWithEntry(s_RingEntries[1], &RecordCall, id, s_R1, &RecordCleanup));
    CallDelayed(&RecordCall, id, -0.5f, s_L1, 0.0f, &RecordCleanup, kRunDynamicFrameRate);
    EXPECT_TRUE(manager->CallNextFrameWithEntry(s_RingEntries[2], &RecordCall, id, s_R2, &RecordCleanup));
    // An entry still queued is refused.
    EXPECT_FALSE(manager->CallNextFrameWithEntry(s_RingEntries[0], &RecordCall, id, s_R0, &RecordCleanup));
    return 1;
}
} // namespace

// Next-frame calls in entries and the queue's other calls keep one order (time, then scheduling) in a pass,
// a cancel and a clearing alike.
TEST_F(DelayedCallTest, NextFrameCallsInEntriesKeepTheQueueOrder)
{
    const int32_t id = go->GetInstanceID();
    for (DelayedCallEntry& entry : s_RingEntries)
        entry = {};
    auto schedule = [&] {
        CallDelayed(&ScheduleMixed, id, 0.0f, nullptr, 0.0f, nullptr, kRunDynamicFrameRate);
        manager->Update(kRunDynamicFrameRate);
        EXPECT_EQ(manager->GetCallCount(), 5u);
    };
    schedule();
    manager->Update(kRunDynamicFrameRate); // the same frame: only the earlier one is due
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"l1", "cleanup:l1"}));
    s_Calls.clear();
    auto same = [](void* callData, void* matchData) { return callData == matchData; };
    CancelCallDelayed(id, &RecordCall, same, s_R1);
    EXPECT_TRUE(manager->HasDelayedCall(id, &RecordCall, same, s_R2));
    EXPECT_FALSE(manager->HasDelayedCall(id, &RecordCall, same, s_R1));
    Clock::frame = 1;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"cleanup:r1", "r0", "cleanup:r0", "l0", "cleanup:l0", "r2", "cleanup:r2"}));
    EXPECT_EQ(manager->GetCallCount(), 0u);

    s_Calls.clear();
    Clock::time = 1.0;
    schedule();
    CancelCallDelayed(id, &RecordCall);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"cleanup:l1", "cleanup:r0", "cleanup:l0", "cleanup:r1", "cleanup:r2"}));
    EXPECT_EQ(manager->GetCallCount(), 0u);

    s_Calls.clear();
    schedule();
    manager->ClearAll();
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"cleanup:l1", "cleanup:r0", "l0", "cleanup:l0", "cleanup:r1", "cleanup:r2"}));
    EXPECT_EQ(manager->GetCallCount(), 0u);
}

namespace
{
DelayedCallEntry s_Leaving;
char s_Leave[] = "leave";
// Run from the next-frame ring, it schedules its entry again seconds ahead, where the queue's list holds it.
int32_t LeaveTheRing(Object* object, void* userData)
{
    s_Calls.push_back(static_cast<const char*>(userData));
    CallDelayedWithEntry(s_Leaving, &LeaveTheRing, object->GetInstanceID(), 5.0f, userData, &RecordCleanup, kRunDynamicFrameRate);
    return 0;
}
int32_t PutInTheRing(Object* object, void*)
{
    EXPECT_TRUE(DelayedCallManager::RunningPass()->CallNextFrameWithEntry(s_Leaving, &LeaveTheRing, object->GetInstanceID(), s_Leave, &RecordCleanup));
    return 1;
}
} // namespace

// An entry the ring ran and the list holds now is the list's: a cancel takes it from there, once, and nothing
// of it stays queued.
TEST_F(DelayedCallTest, AnEntryMovedFromTheRingToTheListIsCancelledFromTheList)
{
    s_Leaving = {};
    const int32_t id = go->GetInstanceID();
    CallDelayed(&PutInTheRing, id, 0.0f, nullptr, 0.0f, nullptr, kRunDynamicFrameRate);
    manager->Update(kRunDynamicFrameRate);
    Clock::frame = 1;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, std::vector<std::string>{"leave"});
    EXPECT_EQ(manager->GetCallCount(), 1u);
    CancelCallDelayed(id, &LeaveTheRing);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"leave", "cleanup:leave"}));
    EXPECT_EQ(manager->GetCallCount(), 0u);
    EXPECT_FALSE(manager->HasDelayedCall(id, &LeaveTheRing, nullptr, nullptr));
    Clock::time = 10.0;
    Clock::frame = 2;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls.size(), 2u);
}

namespace
{
DelayedCallEntry s_Run[5];
char s_Run0[] = "r0", s_Run1[] = "r1", s_Run2[] = "r2", s_Run3[] = "r3", s_Run4[] = "r4", s_RunList[] = "l";
char* const s_RunTags[] = {s_Run0, s_Run1, s_Run2, s_Run3, s_Run4};
void (*s_RunAction)(Object* object) = nullptr;
// Runs again next frame in its own entry, as a coroutine yielding null does; r1 does the case's action on frame 1.
int32_t RunAgain(Object* object, void* userData)
{
    const char* tag = static_cast<const char*>(userData);
    s_Calls.push_back(tag);
    DelayedCallEntry& own = s_Run[tag[1] - '0'];
    if (tag == s_Run1 && Clock::frame == 1 && s_RunAction)
        s_RunAction(object);
    return DelayedCallManager::RunningEntry() == &own && !own.linked ? kDelayedCallAgainNextFrame : 0;
}
// Four of them and, unless the user data says otherwise, a call of the list after them.
int32_t StartRun(Object* object, void* withoutList)
{
    const int32_t id = object->GetInstanceID();
    for (int i = 0; i < 4; ++i)
        DelayedCallManager::RunningPass()->CallNextFrameWithEntry(s_Run[i], &RunAgain, id, s_RunTags[i], &RecordCleanup);
    if (!withoutList)
        CallDelayed(&RecordCall, id, 0.0f, s_RunList, 0.0f, &RecordCleanup, kRunDynamicFrameRate | kWaitForNextFrame);
    return 1;
}
bool SameUserData(void* callData, void* matchData) { return callData == matchData; }
} // namespace

// A run of next-frame calls that schedule themselves again keeps the queue's order when one of them changes the
// queue: it cancels the next call or the list's, schedules another, clears the queue, or runs a nested pass.
TEST_F(DelayedCallTest, CallsSchedulingThemselvesAgainSeeTheQueueTheirCallsChange)
{
    const int32_t id = go->GetInstanceID();
    const struct
    {
        const char* name;
        void (*action)(Object*);
        std::vector<std::string> frame1, frame2;
        bool withoutList = false;
    } cases[] = {
        {"nothing", nullptr, {"r0", "r1", "r2", "r3", "l", "cleanup:l"}, {"r0", "r1", "r2", "r3"}},
        {"cancel the next", [](Object* o) { CancelCallDelayed(o->GetInstanceID(), &RunAgain, &SameUserData, s_Run2); },
            {"r0", "r1", "cleanup:r2", "r3", "l", "cleanup:l"}, {"r0", "r1", "r3"}},
        {"cancel the list's", [](Object* o) { CancelCallDelayed(o->GetInstanceID(), &RecordCall, &SameUserData, s_RunList); },
            {"r0", "r1", "cleanup:l", "r2", "r3"}, {"r0", "r1", "r2", "r3"}},
        {"schedule another",
            [](Object* o) { DelayedCallManager::RunningPass()->CallNextFrameWithEntry(s_Run[4], &RunAgain, o->GetInstanceID(), s_Run4, &RecordCleanup); },
            {"r0", "r1", "r2", "r3", "l", "cleanup:l"}, {"r0", "r4", "r1", "r2", "r3"}},
        {"clear", [](Object*) { GetDelayedCallManager()->ClearAll(); },
            {"r0", "r1", "cleanup:r2", "cleanup:r3", "cleanup:l", "cleanup:r0"}, {"r1"}},
        {"nested pass", [](Object*) { GetDelayedCallManager()->Update(kRunDynamicFrameRate); },
            {"r0", "r1", "r2", "r3", "l", "cleanup:l"}, {"r0", "r2", "r3", "r1"}},
        // Nothing but the nested pass's own runs changes the queue.
        {"nested pass, no list", [](Object*) { GetDelayedCallManager()->Update(kRunDynamicFrameRate); }, {"r0", "r1", "r2", "r3"},
            {"r0", "r2", "r3", "r1"}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (DelayedCallEntry& entry : s_Run)
            entry = {};
        s_RunAction = c.action;
        Clock::frame = 0;
        CallDelayed(&StartRun, id, 0.0f, c.withoutList ? s_RunList : nullptr, 0.0f, nullptr, kRunDynamicFrameRate);
        manager->Update(kRunDynamicFrameRate);
        s_Calls.clear();
        Clock::frame = 1;
        manager->Update(kRunDynamicFrameRate);
        EXPECT_EQ(s_Calls, c.frame1);
        s_Calls.clear();
        Clock::frame = 2;
        manager->Update(kRunDynamicFrameRate);
        EXPECT_EQ(s_Calls, c.frame2);
        manager->ClearAll();
        s_Calls.clear();
    }
    s_RunAction = nullptr;
    Clock::frame = 0;
}

namespace
{
DelayedCallEntry s_Staged[3];
char s_E0[] = "e0", s_E1[] = "e1", s_E2[] = "e2";
char* const s_StagedTags[] = {s_E0, s_E1, s_E2};
// Schedules the next-frame call in the entry its user data names (0, 1 or 2, as a pointer).
int32_t ScheduleStaged(Object* object, void* userData)
{
    const size_t i = reinterpret_cast<uintptr_t>(userData);
    EXPECT_TRUE(
        DelayedCallManager::RunningPass()->CallNextFrameWithEntry(s_Staged[i], &RecordCall, object->GetInstanceID(), s_StagedTags[i], &RecordCleanup));
    return 1;
}
} // namespace

// Next-frame calls scheduled in different passes and frames wait in one ring: a pass runs those whose frame has
// come, across the passes that scheduled them, and stops at the first that must wait.
TEST_F(DelayedCallTest, NextFrameCallsOfSeveralPassesRunWhenTheirFrameComes)
{
    const int32_t id = go->GetInstanceID();
    for (DelayedCallEntry& entry : s_Staged)
        entry = {};
    auto stage = [&](uintptr_t i, int32_t mode) { CallDelayed(&ScheduleStaged, id, 0.0f, reinterpret_cast<void*>(i), 0.0f, nullptr, mode); };
    // Frame 0, two passes: e0 and e1 wait for frame 1.
    stage(0, kRunDynamicFrameRate);
    manager->Update(kRunDynamicFrameRate);
    stage(1, kRunDynamicFrameRate);
    manager->Update(kRunDynamicFrameRate);
    // Frame 1, a fixed step's pass first: e2 waits for frame 2 behind them.
    Clock::frame = 1;
    stage(2, kRunAfterFixedUpdate);
    manager->Update(kRunAfterFixedUpdate);
    EXPECT_EQ(manager->GetCallCount(), 3u);
    EXPECT_TRUE(s_Calls.empty());
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"e0", "cleanup:e0", "e1", "cleanup:e1"}));
    s_Calls.clear();
    manager->Update(kRunDynamicFrameRate);
    EXPECT_TRUE(s_Calls.empty());
    Clock::frame = 2;
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"e2", "cleanup:e2"}));
    EXPECT_EQ(manager->GetCallCount(), 0u);
}

// Calls in entries their callers lend keep the one order of the queue, and an entry the queue still holds
// is never linked twice: the second call takes a node of the queue's.
TEST_F(DelayedCallTest, LentEntriesKeepTheQueueOrder)
{
    static char a[] = "a", b[] = "b", c[] = "c", d[] = "d", e[] = "e";
    const int32_t id = go->GetInstanceID();
    for (DelayedCallEntry& entry : s_Lent)
        entry = {};
    const int32_t mode = kRunDynamicFrameRate | kCallOnClearAll;
    CallDelayedWithEntry(s_Lent[0], &RecordCall, id, 0.0f, a, &RecordCleanup, mode);
    CallDelayed(&RecordCall, id, 0.0f, b, 0.0f, &RecordCleanup, mode);
    CallDelayedWithEntry(s_Lent[1], &RecordCall, id, -1.0f, c, &RecordCleanup, mode);
    CallDelayedWithEntry(s_Lent[0], &RecordCall, id, 0.0f, d, &RecordCleanup, mode); // still linked
    EXPECT_EQ(manager->GetCallCount(), 4u);
    manager->Update(kRunDynamicFrameRate);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"c", "cleanup:c", "a", "cleanup:a", "b", "cleanup:b", "d", "cleanup:d"}));
    s_Calls.clear();

    // A cancelled entry is free again; a cleared one runs its call and clean-up once.
    CallDelayedWithEntry(s_Lent[1], &RecordCall, id, 1.0f, e, &RecordCleanup, mode);
    auto same = [](void* callData, void* matchData) { return callData == matchData; };
    CancelCallDelayed(id, &RecordCall, same, e);
    CallDelayedWithEntry(s_Lent[1], &RecordCall, id, 1.0f, e, &RecordCleanup, mode);
    CallDelayedWithEntry(s_Lent[0], &RecordCall, id, 2.0f, a, &RecordCleanup, mode);
    manager->ClearAll();
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"cleanup:e", "e", "cleanup:e", "a", "cleanup:a"}));
    s_Calls.clear();

    // An entry rescheduled from its own call, frame after frame.
    CallDelayedWithEntry(s_Lent[0], &RescheduleInEntry, id, 0.0f, a, &RecordCleanup, kRunDynamicFrameRate);
    for (int frame = 0; frame < 4; ++frame)
    {
        Clock::frame = frame;
        manager->Update(kRunDynamicFrameRate);
    }
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"a", "cleanup:a", "again", "cleanup:again", "again", "cleanup:again"}));
    EXPECT_EQ(manager->GetCallCount(), 0u);
}
