// Execution order as objects see it (the table, script components, the awake queue of a loaded scene) and
// the lazy method lookup SendMessage goes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/ManagedAttributeManager.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptExecutionOrder.h"
#include "Runtime/ScriptingBridge/ScriptMessages.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

namespace OrderScripts
{
// The log that the test scripts append to and the tests compare against. SetUp empties it, and a
// test that checks a second pass empties it again in between, because entries otherwise pile up.
inline std::vector<std::string> s_Calls;

// Record takes the name from the object's own class at run time, so Awake, defined only here, logs
// "Early Awake" when it runs on an Early.
class Recorder : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Recorder, OrvixEngine::MonoBehaviour)
    void Record(const char* what) { s_Calls.push_back(std::string(klass->name.c_str()) + " " + what); }
    void Awake() { Record("Awake"); }
    void OnEnable() { Record("OnEnable"); }
    void Start() { Record("Start"); }
    void Ping() { Record("Ping"); }
};
class Early : public Recorder
{
    MR_CLASS(Early, Recorder)
};
class Middle : public Recorder
{
    MR_CLASS(Middle, Recorder)
};
// Ping is not virtual. Late's version is reached because the class describes a Ping of its own and
// the lookup by name meets it before the base's.
class Late : public Recorder
{
    MR_CLASS(Late, Recorder)
    void Ping() { Record("Ping of its own"); }
};

// Early in the order without a script asset saying so.
class Eager : public Recorder
{
    MR_CLASS(Eager, Recorder)
};
// Fills in the attribute that the class description attaches below. The script asset made for
// Eager in the attribute test keeps order 0, so the -3 expected there can come only from here.
void EagerOrder(OrvixEngine::DefaultExecutionOrder* attribute) { attribute->m_Order = -3; }
MR_DESCRIBE(Eager, "TestScripts.dll", "OrderScripts")
{
    b.Attr<OrvixEngine::DefaultExecutionOrder>(&EagerOrder);
    MR_CTOR();
}

// Steps each frame; one may throw and one may switch the next one off.
class Stepper : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Stepper, OrvixEngine::MonoBehaviour)
    inline static ::MonoBehaviour* s_Thrower = nullptr;
    // These statics hold engine-side behaviours, not script instances, so Update has to turn
    // itself into its cached engine pointer before it can compare.
    inline static ::MonoBehaviour* s_Disabler = nullptr;
    inline static ::MonoBehaviour* s_Disabled = nullptr;
    // Written by the test after the script is set and before the object is activated, so that "0
    // Start" already carries the right number.
    int32_t tag;
    void Record(const char* what) { s_Calls.push_back(std::to_string(tag) + " " + what); }
    void Start() { Record("Start"); }
    void Update()
    {
        // Logged before anything else: the throw below leaves the method, and the test still
        // expects to see "0 Update" from the thrower.
        Record("Update");
        ::MonoBehaviour* self = static_cast<::MonoBehaviour*>(ScriptingObjectCachedPtr(this));
        if (self == s_Disabler)
            s_Disabled->SetEnabled(false);
        if (self == s_Thrower)
            mr::ThrowInvalidOperation("the stepper tripped");
    }
};
MR_DESCRIBE(Stepper, "TestScripts.dll", "OrderScripts")
{
    MR_FIELD(tag);
    MR_CTOR();
    MR_METHOD(Start);
    // Described as private, yet the Update pass is expected to call it all the same.
    MR_METHOD(Update, mr::kMethodPrivate);
}

// Paints after each camera; one may switch another on and one another off while the pass runs.
class Painter : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Painter, OrvixEngine::MonoBehaviour)
    inline static ::MonoBehaviour* s_Switcher = nullptr;
    inline static ::MonoBehaviour* s_SwitchedOn = nullptr;
    inline static ::MonoBehaviour* s_SwitchedOff = nullptr;
    int32_t tag;
    void OnRenderObject()
    {
        s_Calls.push_back(std::to_string(tag));
        if (static_cast<::MonoBehaviour*>(ScriptingObjectCachedPtr(this)) != s_Switcher)
            return;
        s_SwitchedOn->SetEnabled(true);
        s_SwitchedOff->SetEnabled(false);
        // Makes the switch happen once only. In the next pass the same painter just logs its tag,
        // so the list order seen there is not disturbed again.
        s_Switcher = nullptr;
    }
};
MR_DESCRIBE(Painter, "TestScripts.dll", "OrderScripts")
{
    MR_FIELD(tag);
    MR_CTOR();
    MR_METHOD(OnRenderObject, mr::kMethodPrivate);
}

// Early, Middle and Eager describe only a constructor; their Awake, OnEnable, Start and Ping are
// found through this description of the base.
MR_DESCRIBE(Recorder, "TestScripts.dll", "OrderScripts")
{
    MR_CTOR();
    MR_METHOD(Awake);
    MR_METHOD(OnEnable);
    MR_METHOD(Start);
    MR_METHOD(Ping);
}
// Its one method's name shares its hash with "On204652" under the lookup cache's seed.
class Hashed : public Recorder
{
    MR_CLASS(Hashed, Recorder)
    void On7346() { Record("On7346"); }
};
MR_DESCRIBE(Hashed, "TestScripts.dll", "OrderScripts")
{
    MR_CTOR();
    // The only method described here. Nothing in the class is called On204652, so a non-null
    // answer for that name can come only from an entry already kept in the cache.
    MR_METHOD(On7346);
}
MR_DESCRIBE(Early, "TestScripts.dll", "OrderScripts") { MR_CTOR(); }
MR_DESCRIBE(Middle, "TestScripts.dll", "OrderScripts") { MR_CTOR(); }
MR_DESCRIBE(Late, "TestScripts.dll", "OrderScripts")
{
    MR_CTOR();
    MR_METHOD(Ping);
}
} // namespace OrderScripts

namespace
{
// Gives each test an execution order table, an empty call log and a delayed call manager, and
// destroys what the test lists in m_Made afterwards.
class ExecutionOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As the engine's start-up makes it.
        CreateScriptExecutionOrderTable();
        OrderScripts::s_Calls.clear();
        // An existing manager is used as it is. m_Delayed is set only when the fixture makes one,
        // and TearDown uses it to decide whether there is one to destroy.
        if (GetDelayedCallManager() == nullptr)
        {
            m_Delayed = ObjectProduce<DelayedCallManager>();
            SetGameManager(kDelayedCallManagerSlot, m_Delayed);
        }
    }
    void TearDown() override
    {
        for (Object* object : m_Made)
            if (FindRegisteredObject(object->GetInstanceID()) == object)
                DestroyObjectChecked(object, false);
        if (m_Delayed)
        {
            // The slot is emptied before the manager is freed, so GetDelayedCallManager never
            // returns a destroyed object.
            SetGameManager(kDelayedCallManagerSlot, nullptr);
            DestroyObjectAndFree(m_Delayed);
        }
        // One test destroys the table itself, so this call can also come when the table is already
        // gone.
        DestroyScriptExecutionOrderTable();
    }
    // Makes a script asset for the class with the given order and hands it to m_Made. Callers do
    // this before MonoBehaviourSetScript, so the order is in place when a behaviour takes up the
    // script.
    MonoScript* Script(mr::Class* klass, int32_t order)
    {
        MonoScript* script = MonoScriptCreateForClass(klass);
        script->m_ExecutionOrder = order;
        m_Made.push_back(script);
        return script;
    }
    template<class T>
    T* Loaded(int32_t instanceID)
    {
        // Creates the object under a chosen instance ID with the loading-thread flag, as part of a
        // loaded scene. The caller puts it in an awake queue and calls RegisterAll before waking
        // it.
        return static_cast<T*>(ObjectProduce(T::GetTypeStatic(), T::GetTypeStatic(), instanceID, kMemBaseObject, kCreateObjectFromLoadingThread));
    }

    DelayedCallManager* m_Delayed = nullptr;
    std::vector<Object*> m_Made;
};

// Whatever the order they were made in, instantiated behaviours wake, enable and start in their scripts'
// execution order (loaded ones keep their files' order).
TEST_F(ExecutionOrderTest, ThreeInstantiatedScriptsWakeEnableAndStartInTheirOrder)
{
    MonoScript* early = Script(OrderScripts::Early::StaticClass(), -10);
    MonoScript* middle = Script(OrderScripts::Middle::StaticClass(), 0);
    MonoScript* late = Script(OrderScripts::Late::StaticClass(), 5);
    // Only the pattern is activated. The objects built in the loop have no Activate call of their
    // own; they get their settings copied from it.
    GameObject* pattern = ObjectProduce<GameObject>();
    pattern->Activate();
    m_Made.push_back(pattern);
    // Awake and OnEnable come in pairs, script by script, in the order -10, 0, 5. The three Starts
    // follow as a group, since they run later from the delayed calls.
    const std::vector<std::string> expected = {"Early Awake", "Early OnEnable", "Middle Awake", "Middle OnEnable", "Late Awake",
        "Late OnEnable", "Early Start", "Middle Start", "Late Start"};

    // Two shuffled orders and one already sorted; all three must give the same log. In the first,
    // the scripts are queued as 5, -10, 0 and still wake as -10, 0, 5.
    const std::vector<MonoScript*> files[] = {{late, early, middle}, {middle, late, early}, {early, middle, late}};
    // Runs on across the rounds so that no ID is used twice: five objects per round take 90002 to
    // 90010, then 90012 to 90020, then 90022 to 90030.
    int32_t id = 90000;
    for (const std::vector<MonoScript*>& file : files)
    {
        OrderScripts::s_Calls.clear();
        AwakeQueue queue;
        GameObject* go = Loaded<GameObject>(id += 2);
        GameObject::CopyGameObjectSettings(*pattern, *go);
        Transform* transform = Loaded<Transform>(id += 2);
        go->AddComponentNoAwake(transform);
        queue.Add(*go);
        queue.Add(*transform);
        for (MonoScript* script : file)
        {
            MonoBehaviour* behaviour = Loaded<MonoBehaviour>(id += 2);
            go->AddComponentNoAwake(behaviour);
            MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
            queue.Add(*behaviour);
        }
        queue.RegisterAll();
        m_Made.push_back(go);
        // Produces the six Awake and OnEnable entries; the delayed call update after it produces
        // the three Starts.
        queue.CheckAndAwake(kAwakeFromLoadQueue, false);
        GetDelayedCallManager()->Update(kRunStartupFrame);
        EXPECT_EQ(OrderScripts::s_Calls, expected);
    }
}

TEST_F(ExecutionOrderTest, ObjectsAnswerTheirScriptsOrderOrTheirTypesEntry)
{
    MonoScript* late = Script(OrderScripts::Late::StaticClass(), 5);
    MonoBehaviour* scripted = ObjectProduce<MonoBehaviour>();
    MonoBehaviourSetScript(*scripted, late->GetInstanceID());
    MonoBehaviour* bare = ObjectProduce<MonoBehaviour>();
    GameObject* go = ObjectProduce<GameObject>();
    // The script asset is not listed here because Script() has already added it.
    m_Made.insert(m_Made.end(), {scripted, bare, go});

    EXPECT_EQ(GetObjectExecutionOrder(scripted->GetInstanceID()), 5);
    EXPECT_EQ(GetTypeExecutionOrder(scripted->GetInstanceID(), TypeOf(MonoBehaviour)), 5);
    EXPECT_EQ(GetObjectExecutionOrder(bare->GetInstanceID()), 0) << "no script cache";
    EXPECT_EQ(GetObjectExecutionOrder(go->GetInstanceID()), 0) << "the type's entry";
    EXPECT_EQ(GetObjectExecutionOrder(late->GetInstanceID()), 0) << "a script asset is no script component";
    EXPECT_EQ(GetObjectExecutionOrder(0), 0);
    EXPECT_EQ(GetObjectExecutionOrder(123456789), 0) << "nothing answers";
    // The comparison is strict, as a sort needs: for equal orders it answers false both ways
    // round. Below, 0 against 5 is true and 5 against 0 is false.
    EXPECT_FALSE(CompareExecutionOrder(bare->GetInstanceID(), go->GetInstanceID()));
    EXPECT_FALSE(CompareExecutionOrder(go->GetInstanceID(), bare->GetInstanceID())) << "both 0: neither runs first";
    EXPECT_TRUE(CompareExecutionOrder(bare->GetInstanceID(), scripted->GetInstanceID()));
    EXPECT_FALSE(CompareExecutionOrder(scripted->GetInstanceID(), bare->GetInstanceID()));
    for (const Type* type : {TypeOf(GameObject), TypeOf(MonoBehaviour), TypeOf(Transform)})
        EXPECT_EQ(GetTypeSortGroup(type), kSortGroupFromType) << type->name;
    EXPECT_EQ(AwakeQueue::ExecutionOrderOf(*scripted), 5) << "the awake queue asks the table";

    // The same behaviour that answered 5 now answers 0, so the order comes through the table and
    // not from the awake queue. The sort group does not depend on the table.
    DestroyScriptExecutionOrderTable();
    EXPECT_EQ(AwakeQueue::ExecutionOrderOf(*scripted), 0) << "shut down: no order left";
    EXPECT_EQ(GetTypeSortGroup(TypeOf(GameObject)), kSortGroupFromType);
}

TEST_F(ExecutionOrderTest, MethodLookupsFindTheNearestDefinitionAndKeepMisses)
{
    mr::Class* late = OrderScripts::Late::StaticClass();
    mr::Class* early = OrderScripts::Early::StaticClass();
    // The first lookup of each pair of class and name has to search. Late describes its own Ping;
    // Early does not, so its search goes on to Recorder.
    ScriptingMethodPtr own = FindScriptMethodCached(late, "Ping");
    ScriptingMethodPtr inherited = FindScriptMethodCached(early, "Ping");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(inherited, nullptr);
    EXPECT_NE(own, inherited) << "a class's own method before its base's";
    // Compared with an uncached search on the base class, so the check does not rest on the cache
    // agreeing with itself.
    EXPECT_EQ(inherited, ScriptingFindMethodWithFlags(OrderScripts::Recorder::StaticClass(), "Ping", kScriptingMethodInstanceOnly));
    EXPECT_EQ(FindScriptMethodCached(early, "Nowhere"), nullptr);
    EXPECT_EQ(FindScriptMethodCached(early, "Nowhere"), nullptr) << "a kept miss";
    EXPECT_EQ(FindScriptMethodCached(nullptr, "Ping"), nullptr);
    // More names than the first buckets hold: the table grows and keeps every answer.
    for (int32_t i = 0; i < 100; ++i)
        EXPECT_EQ(FindScriptMethodCached(early, ("Missing" + std::to_string(i)).c_str()), nullptr);
    // Both answers were stored before the hundred misses above, so they must have survived the
    // growth of the table.
    EXPECT_EQ(FindScriptMethodCached(late, "Ping"), own);
    EXPECT_EQ(FindScriptMethodCached(early, "Ping"), inherited);
    ClearScriptMethodCache();
    EXPECT_EQ(FindScriptMethodCached(late, "Ping"), own) << "searched again after emptying";
    EXPECT_NE(ScriptMethodNameHash("Ping"), ScriptMethodNameHash("Pong"));

    // SendMessage finds its methods through it.
    MonoScript* script = Script(late, 0);
    GameObject* go = ObjectProduce<GameObject>();
    m_Made.push_back(go);
    go->AddComponentAtFront(ObjectProduce<Transform>());
    go->Activate();
    MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(behaviour);
    MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
    // Drops whatever was logged while the object was being set up, leaving only what the message
    // causes.
    OrderScripts::s_Calls.clear();
    EXPECT_TRUE(SendMessageToScripts(*go, "Ping", nullptr));
    // Exactly one entry: Late's Ping stands in for Recorder's, and the base method is not called
    // as well.
    EXPECT_EQ(OrderScripts::s_Calls, (std::vector<std::string>{"Late Ping of its own"}));
}
// The cache keys an answer by (class, name hash): a second name of the same hash gets the first one's
// answer, found or missing, without a search, until the cache is emptied.
TEST_F(ExecutionOrderTest, NamesOfOneHashShareTheAnswerOfTheFirstLookedUp)
{
    // The whole test rests on this pair colliding. If the hash or its seed changes, this stops the
    // test, and a new pair of names is needed here and in Hashed.
    ASSERT_EQ(ScriptMethodNameHash("On7346"), ScriptMethodNameHash("On204652"));
    mr::Class* hashed = OrderScripts::Hashed::StaticClass();
    // Which name is looked up first decides the result, so the test must begin with no entries for
    // this class.
    ClearScriptMethodCache();
    ScriptingMethodPtr method = FindScriptMethodCached(hashed, "On7346");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(FindScriptMethodCached(hashed, "On204652"), method);
    EXPECT_EQ(FindScriptMethodCached(OrderScripts::Early::StaticClass(), "On7346"), nullptr) << "every class has its own entries";

    ClearScriptMethodCache();
    // The reverse order: the name without a method comes first, so a miss is what gets stored
    // under the shared hash, and it then hides the method that does exist.
    EXPECT_EQ(FindScriptMethodCached(hashed, "On204652"), nullptr);
    EXPECT_EQ(FindScriptMethodCached(hashed, "On7346"), nullptr) << "the kept miss answers: the class is not searched";
    ClearScriptMethodCache();
    EXPECT_EQ(FindScriptMethodCached(hashed, "On7346"), method) << "searched again once emptied";
    // Leaves no shared answers behind for tests that run later in the same process.
    ClearScriptMethodCache();
}

// The attribute helper's answers, asked through the manager the engine's start-up makes.
TEST_F(ExecutionOrderTest, TheAttributeManagerAnswersForAScriptClass)
{
    ManagedAttributeManager* attributes = GetManagedAttributeManager();
    ASSERT_NE(attributes, nullptr);
    // Three cases: a class with the attribute gives its value, a class without it gives 0, and so
    // does no class at all.
    EXPECT_EQ(attributes->CallGetDefaultExecutionOrderFor(OrderScripts::Eager::StaticClass()), -3);
    EXPECT_EQ(attributes->CallGetDefaultExecutionOrderFor(OrderScripts::Late::StaticClass()), 0);
    EXPECT_EQ(attributes->CallGetDefaultExecutionOrderFor(nullptr), 0);
    EXPECT_EQ(attributes->CallGetParentTypeDisallowingMultipleInclusion(OrderScripts::Late::StaticClass()), nullptr);
    ScriptingArrayPtr required = attributes->CallGetRequiredComponents(OrderScripts::Late::StaticClass());
    // No required components may be reported either as no array or as an empty one; both are
    // accepted.
    EXPECT_TRUE(required == nullptr || ScriptingArrayLengthSafe(required) == 0);
    // A script asset without an order of its own takes the attribute's.
    MonoScript* script = Script(OrderScripts::Eager::StaticClass(), 0);
    MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
    m_Made.push_back(behaviour);
    MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
    // An assertion that stops the test, since the next line dereferences the cache.
    ASSERT_NE(behaviour->GetScriptCache(), nullptr);
    EXPECT_EQ(behaviour->GetScriptCache()->executionOrder, -3);
    EXPECT_EQ(GetObjectExecutionOrder(behaviour->GetInstanceID()), -3);
}
} // namespace

// The frame's Update pass: each script's start step before its first Update, a script's exception logged
// against it while the pass goes on, and a script switched off by the one before it skipped.
TEST_F(ExecutionOrderTest, UpdatePassStartsFirstAndOutlivesAThrowingScript)
{
    // Must exist before the Update pass, as it collects the messages logged while it lives.
    LogCapture log;
    MonoScript* script = Script(OrderScripts::Stepper::StaticClass(), 0);
    GameObject* go = ObjectProduce<GameObject>();
    m_Made.push_back(go);
    MonoBehaviour* steps[4] = {};
    for (int32_t i = 0; i < 4; ++i)
    {
        steps[i] = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(steps[i]);
        MonoBehaviourSetScript(*steps[i], script->GetInstanceID());
        // The instance can be cast to Stepper only after the script has been set, which is why the
        // tag comes last.
        static_cast<OrderScripts::Stepper*>(steps[i]->GetInstance())->tag = i;
    }
    go->Activate();
    OrderScripts::Stepper::s_Thrower = steps[0];
    OrderScripts::Stepper::s_Disabler = steps[1];
    OrderScripts::Stepper::s_Disabled = steps[2];
    // Stepper 0 starts, updates and throws; 1 starts, updates and switches 2 off; 2 is then passed
    // over, without even its Start; 3 runs as usual.
    GetBehaviourManager().Update();
    EXPECT_EQ(OrderScripts::s_Calls, (std::vector<std::string>{"0 Start", "0 Update", "1 Start", "1 Update", "3 Start", "3 Update"}));
    std::vector<int32_t> reportedFor;
    for (const CapturedLogMessage& message : log.Messages())
        if (message.message.find("the stepper tripped") != std::string::npos)
            reportedFor.push_back(message.instanceID);
    // One report only, carrying the ID of the behaviour that threw, so the exception is not put
    // down to another component or logged twice.
    EXPECT_EQ(reportedFor, std::vector<int32_t>{steps[0]->GetInstanceID()});
    // The start steps already ran: the delayed calls find nothing left to do.
    OrderScripts::s_Calls.clear();
    GetDelayedCallManager()->Update(kRunStartupFrame);
    // Stepper 2 stays off without further help. The thrower is left set, so 0 throws again in this
    // second pass and 1 and 3 must still follow it.
    OrderScripts::Stepper::s_Disabler = nullptr;
    GetBehaviourManager().Update();
    EXPECT_EQ(OrderScripts::s_Calls, (std::vector<std::string>{"0 Update", "1 Update", "3 Update"}));
    // The statics outlive the test, while TearDown destroys the behaviours they point to.
    OrderScripts::Stepper::s_Thrower = OrderScripts::Stepper::s_Disabled = nullptr;
}

// A behaviour switched on during the render-object pass waits for the next one, in the place it joined:
// right after the behaviour whose call switched it on. One switched off before its turn is not called.
TEST_F(ExecutionOrderTest, RenderObjectPassCallsTheListAsItStoodAndKeepsJoinersInPlace)
{
    MonoScript* script = Script(OrderScripts::Painter::StaticClass(), 0);
    GameObject* go = ObjectProduce<GameObject>();
    m_Made.push_back(go);
    MonoBehaviour* painters[4] = {};
    for (int32_t i = 0; i < 4; ++i)
    {
        painters[i] = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(painters[i]);
        MonoBehaviourSetScript(*painters[i], script->GetInstanceID());
        static_cast<OrderScripts::Painter*>(painters[i]->GetInstance())->tag = i;
    }
    go->Activate();
    // Switched off after activation, so painter 3 is not in the list when the first pass begins.
    painters[3]->SetEnabled(false);
    OrderScripts::Painter::s_Switcher = painters[0];
    OrderScripts::Painter::s_SwitchedOn = painters[3];
    OrderScripts::Painter::s_SwitchedOff = painters[2];
    // Painter 0 logs, then switches 3 on and 2 off. Painter 2 loses its turn at once, but 3 has to
    // wait, which leaves 0 and 1.
    CallRenderObjectBehaviours();
    EXPECT_EQ(OrderScripts::s_Calls, (std::vector<std::string>{"0", "1"}));
    OrderScripts::s_Calls.clear();
    CallRenderObjectBehaviours();
    // Painter 3 comes before 1 although it was added to the object last: it joined behind painter
    // 0, not at the end of the list.
    EXPECT_EQ(OrderScripts::s_Calls, (std::vector<std::string>{"0", "3", "1"}));
    // The switcher has already cleared its own pointer during the first pass, so only these two
    // remain.
    OrderScripts::Painter::s_SwitchedOn = OrderScripts::Painter::s_SwitchedOff = nullptr;
}
