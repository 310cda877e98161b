/*
 * Exercises the object registry from identifier assignment through look-up, collection and events
 * to destruction. Objects are produced under negative run-time identifiers or under a given one,
 * found by identifier, and must be destroyed by the test that made them, because the registry is
 * shared by the whole process. Tests that need file objects declare a FakePersistentManager, which
 * answers for positive identifiers while it is in scope. Start-up values come from globals filled
 * in the test main before the first test ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/Tests/CoreTestClasses.h"
#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

TEST(ObjectRegistry, RunTimeIdentifiersStartAtMinusTwelveAndStepByTwo)
{
    EXPECT_EQ(g_FirstInstanceIDAfterStartUp, -12);
    EXPECT_EQ(g_SecondInstanceIDAfterStartUp, -14);
    int32_t a = GenerateInstanceID();
    int32_t b = GenerateInstanceID();
    // Only the step is checked here, since the counter's value depends on which tests ran before.
    EXPECT_EQ(b, a - 2);
    EXPECT_EQ(a % 2, 0);
    EXPECT_EQ(g_RegistryBucketCountAfterStartUp, 131072u);
}

TEST(ObjectRegistry, ProducedObjectsAreRegisteredWithTheirTypeAndLabel)
{
    TestObject* object = ObjectProduce<TestObject>(kMemRenderer);
    ASSERT_NE(object, nullptr);
    EXPECT_LT(object->GetInstanceID(), 0);
    EXPECT_EQ(object->GetMemoryLabel(), kMemRenderer);
    // The low eleven bits of the flag word hold the memory label.
    EXPECT_EQ(object->GetFlags() & 0x7FFu, static_cast<uint32_t>(kMemRenderer));
    EXPECT_EQ(object->GetRuntimeTypeIndex(), TypeOf(TestObject)->runtimeTypeIndex);
    EXPECT_TRUE(object->Is<EditorExtension>());
    EXPECT_TRUE(object->Is<Object>());
    EXPECT_FALSE(object->Is<TestOtherObject>());
    EXPECT_EQ(PPtrGetObject(object->GetInstanceID()), object);
    EXPECT_TRUE(IsObjectAvailable(object->GetInstanceID()));

    object->SetHideFlags(0xFF);
    // Hide flags are cut to seven bits, so 0xFF is stored as 0x7F and the eighth bit does not
    // spill into its neighbours.
    EXPECT_EQ(object->GetHideFlags(), 0x7Fu);
    EXPECT_EQ(object->GetFlags() & 0x1800u, 0u); // bits 11-12 stay clear
    // Writing the hide flags must leave the label, which shares the same word, untouched.
    EXPECT_EQ(object->GetMemoryLabel(), kMemRenderer);

    // Read before the destruction, as the object cannot be asked afterwards.
    int32_t id = object->GetInstanceID();
    DestroyObjectAndFree(object);
    EXPECT_EQ(PPtrGetObject(id), nullptr);
    EXPECT_FALSE(IsObjectAvailable(id));
}

TEST(ObjectRegistry, RegisteringAProducedObjectAgainKeepsItsOneEntry)
{
    TestObject* object = ObjectProduce<TestObject>(kMemRenderer);
    ASSERT_NE(object, nullptr);
    int32_t id = object->GetInstanceID();
    // Marks where the counter stands. Had the second registration drawn a new identifier, it would
    // be this one minus two, which is looked up below.
    int32_t nextFree = GenerateInstanceID();
    {
        // The repeated registration reports exactly one message, and the capture is limited to
        // this scope.
        LogCapture log;
        EXPECT_EQ(ObjectAssignInstanceIDAndRegister(object), object);
        ASSERT_EQ(log.Messages().size(), 1u);
    }
    EXPECT_EQ(object->GetInstanceID(), id);
    EXPECT_EQ(PPtrGetObject(nextFree - 2), nullptr);
    DestroyObjectAndFree(object);
    EXPECT_EQ(PPtrGetObject(id), nullptr);
}

TEST(ObjectRegistry, LookUpAsksThePersistentManagerOnlyForPositiveIdentifiers)
{
    FakePersistentManager pm;
    pm.AddFileObject(40, TypeOf(TestObject), 0, 7);

    EXPECT_EQ(PPtrGetObject(0), nullptr);
    // A negative identifier belongs to a run-time object, which is either live or gone, so there
    // is nothing to load and the manager is not asked.
    EXPECT_EQ(PPtrGetObject(-100000), nullptr);
    EXPECT_TRUE(pm.loadRequests.empty());

    Object* loaded = PPtrGetObject(40);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(pm.loadRequests, std::vector<int32_t>{40});
    EXPECT_TRUE(loaded->IsPersistent());
    EXPECT_EQ(PPtrGetObject(40), loaded); // live now: no second load
    EXPECT_EQ(pm.loadRequests.size(), 1u);
    EXPECT_EQ(InstanceIDToSerializedRef(40).localIdentifierInFile, 7);
    EXPECT_EQ(SerializedRefToInstanceID(0, 7), 40);

    EXPECT_EQ(PPtrGetObject(42), nullptr);
    // 42 is positive and not live, so the manager is asked even though it has no such object.
    EXPECT_EQ(pm.loadRequests.back(), 42);

    DestroyObjectAndFree(loaded);
    ASSERT_EQ(pm.unpersistCalls.size(), 1u);
    // Destroying a persistent object tells the manager with mode 1, kUnpersistObjectDestroyed.
    EXPECT_EQ(pm.unpersistCalls[0], std::make_pair(40, 1));
    EXPECT_EQ(FindRegisteredObject(40), nullptr);
}

TEST(ObjectRegistry, WithoutPersistentManagerFileIdentifiersResolveToNothing)
{
    // Holds only if every fake manager of an earlier test has gone out of scope.
    ASSERT_EQ(GetPersistentManager(), nullptr);
    EXPECT_EQ(PPtrGetObject(1234), nullptr);
    EXPECT_FALSE(IsObjectAvailable(1234));
    SerializedObjectRef ref = InstanceIDToSerializedRef(1234);
    EXPECT_EQ(ref.fileIndex, 0);
    EXPECT_EQ(ref.localIdentifierInFile, 0);
    EXPECT_EQ(SerializedRefToInstanceID(0, 5), 0);
}

TEST(ObjectRegistry, ProducingAnObjectOfTheWrongBaseYieldsNullAndNoEntry)
{
    size_t before = GetRegisteredObjectCount();
    int destructed = TestObject::s_DestructorCount;
    // The first type is the required base, the second the one to produce. A TestObject is built,
    // found not to derive from TestOtherObject and destroyed again, which is why the destructor
    // count rises by one while the registry count stays the same.
    Object* wrong = ObjectProduce(TypeOf(TestOtherObject), TypeOf(TestObject), 0, kMemBaseObject, kCreateObjectDefault);
    EXPECT_EQ(wrong, nullptr);
    EXPECT_EQ(GetRegisteredObjectCount(), before);
    EXPECT_EQ(TestObject::s_DestructorCount, destructed + 1);

    EXPECT_EQ(ObjectProduce(TypeOf(Object), nullptr, 0, kMemBaseObject, kCreateObjectDefault), nullptr);
    EXPECT_EQ(ObjectProduce(TypeOf(Object), TypeOf(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault), nullptr); // abstract
}

TEST(ObjectRegistry, GivenIdentifiersAndCreationModes)
{
    // In this mode the object receives its identifier and type but is not entered in the registry;
    // ObjectRegisterInstance does that as a separate step.
    Object* fromLoader = ObjectProduce(TypeOf(TestObject), TypeOf(TestObject), 5000, kMemBaseObject, kCreateObjectFromLoadingThread);
    ASSERT_NE(fromLoader, nullptr);
    EXPECT_EQ(fromLoader->GetInstanceID(), 5000);
    EXPECT_EQ(fromLoader->GetRuntimeTypeIndex(), TypeOf(TestObject)->runtimeTypeIndex);
    EXPECT_EQ(FindRegisteredObject(5000), nullptr); // the loader registers it later
    ObjectRegisterInstance(fromLoader);
    EXPECT_EQ(FindRegisteredObject(5000), fromLoader);

    // Registering an identifier twice keeps the first object.
    Object* second = ObjectProduce(TypeOf(TestObject), TypeOf(TestObject), 5000, kMemBaseObject, kCreateObjectFromLoadingThread);
    // Identifier 5000 is already taken by fromLoader, so second stays out of the registry although
    // it carries the same identifier.
    ObjectRegisterInstance(second);
    EXPECT_EQ(FindRegisteredObject(5000), fromLoader);
    // Destroying the object that was never entered leaves the registered one alone.
    DestroyObjectAndFree(second);
    EXPECT_EQ(FindRegisteredObject(5000), fromLoader);
    DestroyObjectByInstanceID(5000);
    EXPECT_EQ(FindRegisteredObject(5000), nullptr);

    {
        // The registry-locked creation mode and the unlocked destroy call both rely on the caller
        // holding this lock, so the scope spans the two of them.
        Mutex::AutoLock lock(GetObjectRegistryLock());
        Object* locked = ObjectProduce(TypeOf(TestObject), TypeOf(TestObject), 0, kMemBaseObject, kCreateObjectRegistryLocked);
        ASSERT_NE(locked, nullptr);
        EXPECT_EQ(FindRegisteredObject(locked->GetInstanceID()), locked); // the lock is recursive
        DestroyObjectAndFreeUnlocked(locked);
    }
}

// Lookups answer alike for identifiers inside and outside the lock-free table (odd ones, ones past its
// range, both signs), and a reader on another thread sees objects come and go without taking the lock.
TEST(ObjectRegistry, LookUpsAgreeForEveryKindOfIdentifier)
{
    // Mixes even and odd identifiers, both signs, and values near the ends of the 32-bit range, so
    // that each way of storing an entry is used for adding, finding and removing.
    for (int32_t id : {4000, 4001, -4002, -4003, 0x7ffffffe, -0x7ffffffe, 2})
    {
        Object* object = ObjectProduce(TypeOf(TestObject), TypeOf(TestObject), id, kMemBaseObject, kCreateObjectDefault);
        ASSERT_NE(object, nullptr) << id;
        EXPECT_EQ(FindRegisteredObject(id), object) << id;
        EXPECT_EQ(PPtrGetObject(id), object) << id;
        DestroyObjectAndFree(object);
        EXPECT_EQ(FindRegisteredObject(id), nullptr) << id;
    }

    std::atomic<bool> stop {false};
    std::atomic<int32_t> published {0};
    std::atomic<int> seen {0};
    // Looks up the latest published identifier over and over and counts the times it gets the
    // right object back.
    std::thread reader([&] {
        while (!stop.load(std::memory_order_acquire))
            if (const int32_t id = published.load(std::memory_order_acquire))
                if (Object* object = FindRegisteredObject(id); object != nullptr && object->GetInstanceID() == id)
                    seen.fetch_add(1, std::memory_order_relaxed);
    });
    // Nothing is destroyed while the reader runs, because it calls GetInstanceID on what it finds
    // and would otherwise touch freed memory.
    std::vector<Object*> kept;
    for (int i = 0; i < 2000; ++i)
    {
        Object* object = ObjectProduce<TestObject>(kMemBaseObject);
        kept.push_back(object);
        // The release store comes after the object is complete, so a reader that sees the
        // identifier must also be able to see the object.
        published.store(object->GetInstanceID(), std::memory_order_release);
    }
    // Waits for at least one successful look-up; without this the writer could finish before the
    // reader had even started, and nothing would have been tested.
    while (seen.load(std::memory_order_relaxed) == 0)
        std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    reader.join();
    for (Object* object : kept)
    {
        const int32_t id = object->GetInstanceID();
        DestroyObjectAndFree(object);
        EXPECT_EQ(FindRegisteredObject(id), nullptr);
    }
}

// Run-time identifiers only count down, so a long session walks through ever new ranges of the lock-free
// table: its memory must follow the objects alive, not every identifier ever handed out.
TEST(ObjectRegistry, LookUpTableMemoryFollowsTheLiveObjects)
{
    // The measurement covers the allocator behind kMemBaseObject, the label under which the
    // objects below are produced.
    BaseAllocator* allocator = GetAllocatorForLabel(kMemBaseObject);
    ASSERT_NE(allocator, nullptr);
    // Stays alive through the whole walk, so its range has to be kept while the ranges after it
    // empty out.
    Object* early = ObjectProduce<TestObject>(kMemBaseObject);
    const int32_t earlyID = early->GetInstanceID();
    const uint64_t before = allocator->GetAllocatedMemorySize();
    // Sixteen ranges' worth of identifiers (4,096 each), never more than 1,000 objects alive at once.
    std::vector<Object*> alive;
    // Makes 65,536 objects: 65 full batches of 1,000 are destroyed inside the loop, and the
    // remaining 536 by the loop after it.
    for (int i = 0; i < 16 * 4096; ++i)
    {
        alive.push_back(ObjectProduce<TestObject>(kMemBaseObject));
        if (alive.size() == 1000)
        {
            // The newest identifier of the batch, saved before its object is freed, to check that
            // the entry went with it.
            const int32_t last = alive.back()->GetInstanceID();
            for (Object* object : alive)
                DestroyObjectAndFree(object);
            alive.clear();
            EXPECT_EQ(FindRegisteredObject(last), nullptr);
        }
    }
    for (Object* object : alive)
        DestroyObjectAndFree(object);
    // Room for the ranges alive at one time (two or three chunks of 32 KiB), far from the sixteen walked.
    EXPECT_LT(allocator->GetAllocatedMemorySize(), before + 4 * 32768);
    // The object made before the walk is still found, and a fresh object in a reused range too.
    EXPECT_EQ(FindRegisteredObject(earlyID), early);
    EXPECT_EQ(PPtrGetObject(earlyID), early);
    Object* fresh = ObjectProduce<TestObject>(kMemBaseObject);
    EXPECT_EQ(FindRegisteredObject(fresh->GetInstanceID()), fresh);
    DestroyObjectAndFree(fresh);
    DestroyObjectAndFree(early);
    EXPECT_EQ(FindRegisteredObject(earlyID), nullptr);
}

TEST(ObjectRegistry, CollectByTypeSortedByIdentifier)
{
    FakePersistentManager pm;
    pm.AddFileObject(8, TypeOf(TestObject), 0, 1);
    // Braced initialisers run from left to right, so made[3] gets a lower identifier than made[0].
    // Asking for 8 makes the manager load the file object.
    std::vector<Object*> made = {ObjectProduce<TestObject>(), ObjectProduce<TestOtherObject>(), PPtrGetObject(8), ObjectProduce<TestObject>()};

    dynamic_array<Object*> objects;
    CollectObjectsOfType(TypeOf(Object), objects, true);
    // Every registered object is an Object, so the result must be as long as the registry,
    // including objects that this test did not make.
    ASSERT_EQ(objects.size(), GetRegisteredObjectCount());
    for (size_t i = 1; i < objects.size(); ++i)
        EXPECT_LT(objects[i - 1]->GetInstanceID(), objects[i]->GetInstanceID());
    EXPECT_GT(objects.back()->GetInstanceID(), 0); // negative identifiers first

    dynamic_array<int32_t> ids;
    CollectInstanceIDsOfType(TypeOf(TestObject), ids, true);
    ASSERT_EQ(ids.size(), 3u);
    // Identifiers count down, so the later of the two run-time objects sorts first and the file
    // object, being positive, comes last.
    EXPECT_EQ(ids[0], made[3]->GetInstanceID());
    EXPECT_EQ(ids[1], made[0]->GetInstanceID());
    EXPECT_EQ(ids[2], 8);

    int32_t batch[] = {made[0]->GetInstanceID(), 9999, 0, 8};
    // Entries whose object is live are overwritten with 0 and the others keep their place:
    // {made[0], 9999, 0, 8} becomes {0, 9999, 0, 0}.
    ClearInstanceIDsAlreadyLoaded(batch, 4);
    EXPECT_EQ(batch[0], 0);
    EXPECT_EQ(batch[1], 9999);
    EXPECT_EQ(batch[3], 0);
    for (Object* o : made)
        DestroyObjectAndFree(o);
}

namespace
{
// User data of one registration: where to record, the name to record under, the sender to expect,
// and optionally another listener to remove during delivery.
struct Listener
{
    std::vector<std::string>* calls;
    const char* name;
    Object* object;
    Listener* victim;
};

void RecordingListener(void* userData, Object* sender, int32_t code)
{
    Listener* self = static_cast<Listener*>(userData);
    // Records for example "first:2", with a "?" added when the sender is not the expected object.
    self->calls->push_back(std::string(self->name) + ":" + std::to_string(code) + (sender == self->object ? "" : "?"));
    if (self->victim)
        ObjectEventListRemove(sender->GetEventListHead(), &RecordingListener, self->victim);
}
} // namespace

TEST(ObjectRegistry, DestructionSequence)
{
    std::vector<std::string> calls;
    TestObject* object = ObjectProduce<TestObject>();
    int32_t id = object->GetInstanceID();
    Listener second = {&calls, "second", object, nullptr};
    Listener first = {&calls, "first", object, &second};
    ObjectEventListAdd(object->GetEventListHead(), &RecordingListener, &second);
    ObjectEventListAdd(object->GetEventListHead(), &RecordingListener, &first); // at the head: delivered first
    EXPECT_TRUE(ObjectEventListHas(object->GetEventListHead(), &RecordingListener, &second));
    // Same function but other user data, so it does not count as registered.
    EXPECT_FALSE(ObjectEventListHas(object->GetEventListHead(), &RecordingListener, &calls));
    ObjectEventListRemove(object->GetEventListHead(), &RecordingListener, &calls); // not there: no change

    int released = TestObject::s_ReleaseBeforeDestroyCount;
    DestroyObjectAndFree(object);
    // Destruction sends event code 2. The first listener removes the second while the event is
    // being delivered, so the second is never called.
    EXPECT_EQ(calls, std::vector<std::string>{"first:2"});
    EXPECT_EQ(TestObject::s_ReleaseBeforeDestroyCount, released + 1);
    EXPECT_EQ(TestObject::s_InstanceIDAtRelease, id); // the identifier is cleared after the release
    EXPECT_EQ(FindRegisteredObject(id), nullptr);
    DestroyObjectAndFree(nullptr);
}

TEST(ObjectRegistry, EventsReachListenersThatStayAndSkipRemovedOnes)
{
    std::vector<std::string> calls;
    TestObject* object = ObjectProduce<TestObject>();
    std::vector<Listener> listeners(20);
    for (int i = 0; i < 20; ++i)
    {
        static const char* const kNames[] = {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10", "l11", "l12", "l13", "l14",
            "l15", "l16", "l17", "l18", "l19"};
        listeners[i] = Listener{&calls, kNames[i], object, nullptr};
    }
    // Delivery runs from the head, so add in reverse; l0 removes itself, l1 removes l5.
    listeners[0].victim = &listeners[0];
    // Removing a listener that is still waiting for its turn must keep it from being called in the
    // same delivery.
    listeners[1].victim = &listeners[5];
    for (int i = 19; i >= 0; --i)
        ObjectEventListAdd(object->GetEventListHead(), &RecordingListener, &listeners[i]);
    ObjectInvokeEvent(object, kRendererBecameVisibleEvent);
    // l0 is recorded before it removes itself, while l5 is gone before its turn, so 19 of 20 are
    // called and index 5 holds l6.
    EXPECT_EQ(calls.size(), 19u);
    EXPECT_EQ(calls[0], "l0:0");
    EXPECT_EQ(calls[5], "l6:0");
    EXPECT_FALSE(ObjectEventListHas(object->GetEventListHead(), &RecordingListener, &listeners[0]));
    EXPECT_TRUE(ObjectEventListHas(object->GetEventListHead(), &RecordingListener, &listeners[19]));
    // Cleared so that the event sent on destruction removes nobody and simply counts who is left.
    for (Listener& l : listeners)
        l.victim = nullptr;
    calls.clear();
    DestroyObjectAndFree(object);
    // Both l0 and l5 are gone now, which leaves 18 of the 20.
    EXPECT_EQ(calls.size(), 18u);
}

TEST(ObjectRegistry, ModeWordIsSwappedAndRestored)
{
    EXPECT_EQ(GetObjectModeFlags(), 0u);
    uint32_t previous = SwapObjectModeFlags(GetObjectModeFlags() | kDisallowImmediateDestruction);
    EXPECT_EQ(GetObjectModeFlags(), 1u);
    // The swap replaces the whole word and returns the old one: 1 comes back and the word becomes
    // 4, not 5. To add a flag, the caller has to combine it with the current word first, as done
    // above.
    EXPECT_EQ(SwapObjectModeFlags(kAwakeFromLoadInProgress), 1u);
    EXPECT_EQ(GetObjectModeFlags(), 4u);
    // Puts back the word saved at the start, so that later tests again begin with 0.
    SwapObjectModeFlags(previous);
    EXPECT_EQ(GetObjectModeFlags(), 0u);
}
