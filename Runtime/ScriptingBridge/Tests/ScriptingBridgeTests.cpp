/*
 * Runs the bridge between native engine code and the managed runtime against small managed test
 * classes: call records, look-ups, exception reports, class maps, wrappers, handles, strings and
 * stored type trees. One global environment is registered for the whole program, so the tests
 * share the manager from GetMonoManager, its corlib table, the core module's table and the logger.
 * A test that swaps the live manager's assembly lists copies them first and puts them back before
 * it asserts on the outcome; others build a scratch manager and destroy it. Reports are checked
 * through LogCapture, by count, text, mode or position, so a capture has to be alive before the
 * call under test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/OrvixSynchronizationContext.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestClasses.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"

using mr::Class;
using mr::ClassOf;
using mr::FreeHandle;
using mr::GCHandle;
using mr::ManagedException;
using mr::New;
using mr::NewStrongHandle;
using mr::Ref;
using mr::Str;
using mr::String;
using mr::Utf16ToUtf8;

namespace NamingScripts
{
// A scriptable object that is no MonoBehaviour on the managed side; the class walk test expects
// the native MonoBehaviour type for it all the same.
class Settings : public OrvixEngine::ScriptableObject
{
    MR_CLASS(Settings, OrvixEngine::ScriptableObject)
};
// A script named like a native component that is no behaviour.
class Transform : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Transform, OrvixEngine::MonoBehaviour)
};
// A plain object named like a native behaviour type.
class MonoBehaviour : public OrvixEngine::Object
{
    MR_CLASS(MonoBehaviour, OrvixEngine::Object)
};
MR_DESCRIBE(Settings, "TestScripts.dll", "NamingScripts") { MR_CTOR(); }
MR_DESCRIBE(Transform, "TestScripts.dll", "NamingScripts") { MR_CTOR(); }
MR_DESCRIBE(MonoBehaviour, "TestScripts.dll", "NamingScripts") { MR_CTOR(); }
} // namespace NamingScripts

// Two classes named like a native type without a managed class of its own: the first engine namespace holds
// one that is no engine object, a later one holds an engine object.
namespace TwinNames::First
{
class NamedObject : public System::Object
{
    MR_CLASS(NamedObject, System::Object)
};
// The managed namespace is the string given here, not the C++ one: this class answers to
// OrvixEngine.NamedObject and its twin to OrvixEngine.Audio.NamedObject. Both carry the image name
// TwinNames.dll, so a test that lists this class's image can find the twin in it too.
MR_DESCRIBE(NamedObject, "TwinNames.dll", "OrvixEngine") { MR_CTOR(); }
} // namespace TwinNames::First
namespace TwinNames::Later
{
class NamedObject : public OrvixEngine::Object
{
    MR_CLASS(NamedObject, OrvixEngine::Object)
};
MR_DESCRIBE(NamedObject, "TwinNames.dll", "OrvixEngine.Audio") { MR_CTOR(); }
} // namespace TwinNames::Later

namespace
{
// Engine messages are numbered and resolved, so that script components receive them.
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment(true));

using OrvixEngine::StackTraceUtility;
using TestScripts::Player;

// Returns the first entry with the mode in order of capture, or null when there is none. The
// pointer leads into the capture's own list, so use it before that list is cleared or grows.
const CapturedLogMessage* FindMode(const LogCapture& log, uint32_t mode)
{
    for (const CapturedLogMessage& m : log.Messages())
        if (m.mode == mode)
            return &m;
    return nullptr;
}

// One record is reused for a logged failure and then for silent ones. The exception cell is filled
// in both cases; logExceptions decides only whether an entry is written as well.
TEST(ScriptCallTest, AThrowingMethodReturnsNullFillsTheCellAndLogsOneEntry)
{
    Ref<Player> p = New<Player>();
    ScriptCall call;
    ScriptCallInitWithTarget(call, p.Get(), ScriptingFindMethodByName(Player::StaticClass(), "Fail"));
    // The context id ends up as the instance id of the log entry, which is how a report is tied to
    // an object. The odd value -42 cannot be mistaken for a default.
    call.contextInstanceID = -42;
    ScriptingExceptionPtr exception = nullptr;
    LogCapture log;
    EXPECT_EQ(ScriptCallInvoke(call, &exception), nullptr);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->klass, ClassOf<System::InvalidOperationException>::Get());
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].mode, 0x20100u);
    EXPECT_EQ(log.Messages()[0].instanceID, -42);
    EXPECT_EQ(log.Messages()[0].message, "InvalidOperationException: the player failed");

    log.Clear();
    ScriptCallInitWithTarget(call, p.Get(), ScriptingFindMethodByName(Player::StaticClass(), "Fail"));
    // Cleared after the init, so that the setting holds whatever value the init leaves in the
    // record.
    call.logExceptions = 0;
    // A failed call comes back from the typed invokes as the zero of their type, here false and 0.
    // Only the exception cell tells that from a method that really returned false or 0.
    EXPECT_FALSE(ScriptCallInvokeBool(call, &exception));
    EXPECT_NE(exception, nullptr);
    EXPECT_EQ(ScriptCallInvokeInt(call, &exception), 0);
    EXPECT_EQ(log.Count(), 0u) << "a caller that handles the exception gets no report";
}

TEST(ScriptCallTest, ArgumentsOfEveryKindAndTypedResults)
{
    Ref<Player> p = New<Player>();
    ScriptCall call;
    ScriptCallInitWithTarget(call, p.Get(), ScriptingFindMethodByName(Player::StaticClass(), "Describe2"));
    ScriptCallAddCString(call, "p");
    // 1.5 and 0.25 are exact in binary, so their text carries no rounding. The long, -5000000000,
    // lies below the 32-bit minimum of -2147483648 and would come out changed if a slot kept only
    // 32 bits.
    ScriptCallAddFloat(call, 1.5f);
    ScriptCallAddDouble(call, 0.25);
    ScriptCallAddBool(call, true);
    ScriptCallAddLong(call, -5000000000LL);
    ScriptingExceptionPtr exception = nullptr;
    ScriptingStringPtr text = ScriptCallInvokeString(call, &exception);
    ASSERT_EQ(exception, nullptr);
    EXPECT_EQ(ScriptingStringToCore(text), "p1:1.5:0.25:True:-5000000000");

    ScriptCallInitWithTarget(call, p.Get(), ScriptingFindMethodByName(Player::StaticClass(), "IsAlive"));
    EXPECT_TRUE(ScriptCallInvokeBool(call, &exception));
    ScriptCallInitWithTarget(call, p.Get(), ScriptingFindMethodByName(Player::StaticClass(), "GetHits"));
    EXPECT_EQ(ScriptCallInvokeInt(call, &exception), 1);
    // Sum is static, so the record is set up from names alone and has no target. The two integers
    // arrive as separate arguments, 20 + 22 = 42, and the null cell shows that a caller may
    // decline the exception.
    ScriptCallInitByNames(call, "TestScripts.dll", "TestScripts", "Player", "Sum");
    ScriptCallAddInt(call, 20);
    ScriptCallAddInt(call, 22);
    EXPECT_EQ(ScriptCallInvokeInt(call, nullptr), 42);

    ScriptCall empty;
    ScriptCallInitWithMethod(empty, nullptr);
    EXPECT_EQ(ScriptCallInvoke(empty, &exception), nullptr);
    EXPECT_EQ(exception, nullptr) << "a record without a method calls nothing";
}

// Follows the hits counter through the test: 1 after construction, still 1 after the refused call,
// 6 after Hit(5) and 16 after the copied record's Hit(10).
TEST(ScriptCallTest, ArgumentCountsClampingAndCopies)
{
    Ref<Player> p = New<Player>();
    ScriptCall call;
    ScriptCallInitForObjectMethodName(call, p.Get(), "Hit");
    ScriptCallAddInt(call, 5);
    ScriptCallAddInt(call, 6);
    EXPECT_EQ(ScriptCallInvokeIfArgCountMatches(call, nullptr), nullptr);
    EXPECT_EQ(p->hits, 1) << "not called with two arguments for one parameter";
    // Clamping cuts the record to the method's own parameter count and keeps the leading
    // arguments: of 5 and 6 only the 5 stays, so the next call takes hits from 1 to 6.
    ScriptCallClampArgCount(call, call.method);
    EXPECT_EQ(ScriptCallGetArgCount(call), 1);
    ScriptCallInvokeIfArgCountMatches(call, nullptr);
    EXPECT_EQ(p->hits, 6);

    ScriptCall copy;
    {
        ScriptCall source;
        ScriptCallInitForObjectMethodName(source, p.Get(), "Hit");
        ScriptCallAddInt(source, 10);
        ScriptCallCopyConstruct(copy, source);
        // Overwrites the source's slot after the copy. A copy that still pointed into the source
        // would pass 999, or read a record that is gone once this block ends; with slots of its
        // own it passes 10.
        source.argumentValues[0] = 999;
    }
    // Method, target and logging are set by hand here, so the call relies on the copied record for
    // its arguments only.
    copy.method = ScriptingFindMethodByName(Player::StaticClass(), "Hit");
    copy.target = p.Get();
    copy.targetValue = nullptr;
    copy.logExceptions = 1;
    ScriptCallInvoke(copy, nullptr);
    EXPECT_EQ(p->hits, 16) << "the copy reads its own slots";

    LogCapture log;
    // Thirteen adds overfill a record of 12 slots whatever it held before. The count stops at 12,
    // and an argument that no longer fits is dropped with a message instead of being written past
    // the slots.
    for (int i = 0; i < 13; ++i)
        ScriptCallAddInt(call, i);
    EXPECT_EQ(ScriptCallGetArgCount(call), 12);
    EXPECT_TRUE(log.Has("A managed call record holds at most 12 arguments; the extra argument was dropped."));
}

// A new thread starts without an attach count, the first scope raises it to 1 and a nested scope
// leaves it there. On the main thread, which is attached already, entering a scope changes
// nothing.
TEST(ScriptCallTest, TheAttachScopeAttachesAWorkerOnce)
{
    int32_t before = -1, after = -1;
    bool attached = false;
    // The worker only stores what it sees, and the checks follow on the main thread. The join
    // makes its writes visible before they are read, and the starting values of -1 would show a
    // worker that did not run.
    std::thread([&] {
        // A thread that has not been attached may have no current record at all, so null is read
        // as a count of 0.
        before = ScriptingThreadCurrent() ? ScriptingThreadCurrent()->attachCount : 0;
        ScriptingThreadAttachScopeEnter(ScriptingGetDomain());
        ScriptingThreadAttachScopeEnter(ScriptingGetDomain());
        attached = ScriptingThreadIsAttached();
        after = ScriptingThreadCurrent()->attachCount;
        ScriptingThreadAttachScopeExit();
    }).join();
    EXPECT_EQ(before, 0);
    EXPECT_TRUE(attached);
    EXPECT_EQ(after, 1);
    int32_t mainCount = ScriptingThreadCurrent()->attachCount;
    ScriptingThreadAttachScopeEnter(ScriptingGetDomain());
    EXPECT_EQ(ScriptingThreadCurrent()->attachCount, mainCount) << "nothing happens on the main thread";
}

// Each look-up that logs is checked for its null result and its exact text. The four failing ones
// account for the final count of 4, so the plain FindManagedClass adds no entry.
TEST(ScriptingLookupTest, MissingClassesAndMethodsAreLoggedWithTheirTexts)
{
    LogCapture log;
    EXPECT_EQ(FindManagedClass("TestScripts.dll", "TestScripts", "Player/Nope"), nullptr);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(FindManagedClassOrLog("TestScripts.dll", "TestScripts", "Player/Nope"), nullptr);
    EXPECT_TRUE(log.Has("Unable to find type [TestScripts.dll]TestScripts.Player/Nope"));
    EXPECT_EQ(FindManagedMethodOrLog("TestScripts.dll", "TestScripts", "Player", "Jump"), nullptr);
    EXPECT_TRUE(log.Has("Unable to find method Jump in [TestScripts.dll]TestScripts.Player"));
    EXPECT_EQ(FindCorlibClassOrLog("System", "Nothing"), nullptr);
    EXPECT_TRUE(log.Has("Unable to find corlib type System.Nothing"));
    EXPECT_EQ(FindCorlibMethodOrLog("System", "String", "Fly"), nullptr);
    EXPECT_TRUE(log.Has("Unable to find method Fly in corlib System.String"));
    EXPECT_EQ(log.Count(), 4u);

    // A slash steps into a nested class and may be repeated: Player, then Inner, then Deepest. The
    // line after it shows that the assembly name is accepted without its .dll ending.
    EXPECT_EQ(FindManagedClass("TestScripts.dll", "TestScripts", "Player/Inner/Deepest"), ClassOf<Player::Inner::Deepest>::Get());
    EXPECT_EQ(FindManagedClass("TestScripts", "TestScripts", "Player"), Player::StaticClass());
}

// Uses three methods to separate the filters: ToString is inherited, Sum is static and Hit is an
// instance method with one parameter. An argument count of -1 accepts any number of parameters,
// while 1 or 2 has to match exactly.
TEST(ScriptingLookupTest, MethodSearchFlags)
{
    ScriptingClassPtr player = Player::StaticClass();
    EXPECT_NE(ScriptingFindMethod(player, "ToString", -1, 0).method, nullptr) << "base classes are searched";
    EXPECT_EQ(ScriptingFindMethod(player, "ToString", -1, kScriptingMethodDontSearchBaseClasses).method, nullptr);
    EXPECT_EQ(ScriptingFindMethod(player, "Sum", -1, kScriptingMethodInstanceOnly).method, nullptr);
    ScriptingMethodSearchResult r = ScriptingFindMethod(player, "Hit", 1, kScriptingMethodInstanceOnly);
    EXPECT_NE(r.method, nullptr);
    EXPECT_EQ(r.isInstance, 1);
    // The no-arguments flag filters even when the count is left open with -1: Hit takes one
    // parameter, so it is rejected here by the flag and on the next line by the count of 2.
    EXPECT_EQ(ScriptingFindMethod(player, "Hit", -1, kScriptingMethodNoArguments).method, nullptr);
    EXPECT_EQ(ScriptingFindMethod(player, "Hit", 2, 0).method, nullptr);
    EXPECT_EQ(FindManagedMethodInHierarchy("ToString", player, OrvixEngine::Object::StaticClass()), nullptr) << "the search stops at the given base";
    EXPECT_NE(FindManagedMethodInHierarchy("ToString", player, ClassOf<System::Object>::Get()), nullptr);
    EXPECT_NE(ScriptingFindMethodWithFlags(player, "ToString", 0), nullptr);
}

TEST(ScriptingLookupTest, AGenericMethodDefinitionIsNeverFoundByName)
{
    // A base with an open generic "Make" ahead of a plain one, and a class deriving from it with only the
    // generic definition: the plain method is found, from the derived class only through its base.
    Class base;
    base.name = "Maker";
    // The lists get their final size before anything is looked up, because the checks compare
    // addresses of their elements; growing a list later could move them.
    base.methods.resize(2);
    base.methods[0].name = "Make";
    base.methods[0].flags = mr::kMethodGenericDefinition;
    base.methods[1].name = "Make";
    base.methods[1].flags = mr::kMethodStatic;
    Class derived;
    derived.name = "DerivedMaker";
    derived.parent = &base;
    derived.methods.resize(1);
    derived.methods[0].name = "Make";
    derived.methods[0].flags = mr::kMethodGenericDefinition;
    EXPECT_EQ(ScriptingFindMethodByName(&base, "Make"), &base.methods[1]);
    // The search skips the definition in the derived class, goes on to the parent, skips the
    // definition at index 0 there and stops at index 1. Without base classes, as in the next
    // check, nothing is left to find.
    EXPECT_EQ(ScriptingFindMethodByName(&derived, "Make"), &base.methods[1]);
    EXPECT_EQ(ScriptingFindMethod(&derived, "Make", -1, kScriptingMethodDontSearchBaseClasses).method, nullptr);
    // The filters apply on the way up too: the base's plain method is static and has no
    // parameters, so it passes both the static-only flag and the count of 0.
    EXPECT_EQ(ScriptingFindMethod(&derived, "Make", 0, kScriptingMethodStaticOnly).method, &base.methods[1]);
}

TEST(ScriptingLookupTest, CorlibClassTestsAndCallbackPairs)
{
    ScriptingClassPtr list = ClassOf<System::Collections::Generic::List<int32_t>>::Get();
    EXPECT_TRUE(IsCorlibListClass(list));
    // The list test must go by more than the name, or a script's own class called List`1 would be
    // read through the _items layout of the corlib list.
    EXPECT_FALSE(IsCorlibListClass(ClassOf<TestScripts::FakeList>::Get())) << "a user class named List`1";
    ASSERT_NE(GetListItemsField(list), nullptr);
    EXPECT_STREQ(ScriptingFieldGetName(GetListItemsField(list)), "_items");
    EXPECT_TRUE(IsCorlibDictionaryClass(ClassOf<System::Collections::Generic::Dictionary<String, int32_t>>::Get()));

    // Static because the member functions of a local struct cannot reach the automatic variables
    // of the function around it, and the registered callbacks are plain function pointers. It is
    // set to 0 on its own line since a static initialiser would run just once, even if the test is
    // repeated.
    static int s_Calls;
    s_Calls = 0;
    struct F
    {
        static void SetUp() { ++s_Calls; }
        static void TearDown() {}
    };
    // Pairs stay registered for the process; registering one again adds nothing.
    RegisterScriptingCallbackPair(&F::SetUp, &F::TearDown);
    // The count is taken after the first registration, not before it: in a repeated run the pair
    // is already there and even that first call adds nothing.
    const uint32_t registered = ScriptingSetUpCallbacks().GetCount();
    RegisterScriptingCallbackPair(&F::SetUp, &F::TearDown);
    EXPECT_EQ(ScriptingSetUpCallbacks().GetCount(), registered);
    // Runs the registered set-up callbacks, not just this one. A count of 1 shows that registering
    // the pair twice did not make it run twice.
    RunScriptingSetUpCallbacks();
    EXPECT_EQ(s_Calls, 1);
}

TEST(ScriptingLookupTest, TheCorlibRecordIsCompleteAndItsSetUpLogsNothing)
{
    // The capture starts before the set-up, since a class or method that could not be found would
    // be reported during that call.
    LogCapture log;
    MonoManager& manager = GetMonoManager();
    SetUpCorlibScriptingClasses(manager);
    EXPECT_EQ(CountBridgeMessages(log), 0u);
    const CorlibScriptingClasses& c = GetMonoManagerScriptTable();
    // Void pointers let classes and methods share one table, and the name says which member was
    // null when a check fails. A member added to the record is covered only once it gets a row
    // here.
    struct Entry
    {
        const char* name;
        const void* value;
    } entries[] = {{"enum", c.enumClass}, {"IEnumerator", c.iEnumerator}, {"Object", c.systemObject},
        {"Type", c.systemType}, {"ValueType", c.valueType}, {"Attribute", c.attribute},
        {"FixedBufferAttribute", c.fixedBufferAttribute}, {"IntPtr", c.intPtr}, {"UInt16", c.uInt16},
        {"UInt32", c.uInt32}, {"UInt64", c.uInt64}, {"Int16", c.int16}, {"Int32", c.int32}, {"Int64", c.int64},
        {"Boolean", c.boolean}, {"MulticastDelegate", c.multicastDelegate},
        {"AttributeUsageAttribute", c.attributeUsageAttribute}, {"Hashtable", c.hashtable},
        {"ArrayList", c.arrayList}, {"DateTime", c.dateTime}, {"IDictionary", c.iDictionary}, {"IList", c.iList},
        {"SByte", c.sByte}, {"Byte", c.byte}, {"Char", c.charClass}, {"String", c.string}, {"Single", c.single},
        {"Double", c.doubleClass}, {"MoveNext", c.iEnumeratorMoveNext}, {"get_Current", c.iEnumeratorCurrent},
        {"Dispose", c.iDisposableDispose}};
    for (const Entry& e : entries)
        EXPECT_NE(e.value, nullptr) << e.name;
    // Being non-null does not show that a member holds the right class, so two of them are
    // compared with the classes they should be.
    EXPECT_EQ(c.dateTime, ClassOf<System::DateTime>::Get());
    EXPECT_EQ(c.iList, ClassOf<System::Collections::IList>::Get());
}

// Swaps in a clock the test can move by hand, so the result does not depend on real time passing.
TEST(ScriptingLookupTest, ManagedUtcNowAdvancesWithTheEngineClock)
{
    // Static so that the lambda needs no capture, which is what lets it convert to a plain
    // function pointer. In a repeated run it carries on from its last value, so only the
    // difference between two readings is checked.
    static double s_Now = 100.0;
    SetTimeSinceStartupSource([](void*) { return s_Now; });
    int64_t before = System::DateTime::get_UtcNow().get_Ticks();
    s_Now += 2.5;
    int64_t after = System::DateTime::get_UtcNow().get_Ticks();
    SetTimeSinceStartupSource(nullptr);
    // A tick is 100 nanoseconds, so a second has 10,000,000 of them and 2.5 seconds give
    // 25,000,000.
    EXPECT_EQ(after - before, 25000000);
}

TEST(ManagedExceptionReportTest, PrefixFileLineAndTraces)
{
    ScriptingExceptionPtr e = CreateCorlibExceptionFormatted("System", "ArgumentException", "bad %d", 7);
    // The trace is written straight into the exception, which therefore needs no throw and has the
    // same two frames wherever the test runs: one of the logger and one of the script.
    e->_stackTraceString = Str("OrvixEngine.Debug:Log (System.Object)\nTestScripts.Player:Hit (System.Int32)\n");
    // As the process's first post-processing: a test run before may have made it without the helpers.
    ResetProjectFolderToldForTests();
    // Emptied so that the later check proves something: the placeholder can only be there if
    // reporting or extracting the exception has set the folder again.
    StackTraceUtility::projectFolder = String::GetEmpty();
    LogCapture log;
    ReportManagedException(e, 12, "Player script: ", true);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Player script: ArgumentException: bad 7");
    EXPECT_EQ(log.Messages()[0].instanceID, 12);
    ManagedExceptionText text;
    ExtractManagedExceptionText(e, text);
    // A search from the back limited to position 0 is a test for a prefix. The full trace may go
    // on after the two given frames, while the stripped one below has to match exactly.
    EXPECT_EQ(std::string(text.fullStackTrace.c_str()).rfind("OrvixEngine.Debug:Log (System.Object)\nTestScripts.Player:Hit (System.Int32)\n", 0), 0u);
    EXPECT_EQ(text.strippedStackTrace, "TestScripts.Player:Hit (System.Int32)\n") << "the logger's own frames go";
    // This trace holds no file positions, so the text record has the fixed file text and line -1
    // where a source position would stand.
    EXPECT_EQ(text.file, kManagedExceptionFileText);
    EXPECT_EQ(text.line, -1);
    EXPECT_EQ(StackTraceUtility::projectFolder->ToUtf8(), std::string(kManagedProjectFolderPlaceholder));
    // With the last argument false the report adds no entry, so the count stays at the 1 from the
    // first report.
    ReportManagedException(e, 0, nullptr, false);
    EXPECT_EQ(log.Count(), 1u) << "not forwarded to the listeners";
}

// The file and line of the last exception entry, which the capture does not keep.
struct ExceptionEntryFile
{
    // Registers its own address with the callback, so an instance has to stay where it is while it
    // listens. The destructor takes out the same pair of function and pointer; without that the
    // log would call into a dead object.
    ExceptionEntryFile() { GetEngineCallbacks().logCallbacks.Register(&Record, this); }
    ~ExceptionEntryFile() { GetEngineCallbacks().logCallbacks.Unregister(&Record, this); }
    static void Record(void* self, const LogEntry& entry, LogType, bool)
    {
        // Entries of other modes are ignored, so messages logged around the exception do not
        // overwrite its file and line. With several exception entries the last one wins.
        if (entry.mode == 0x20100)
        {
            // A null file is stored as an empty string, so a check for an empty text covers both.
            static_cast<ExceptionEntryFile*>(self)->file = entry.file ? entry.file : "";
            static_cast<ExceptionEntryFile*>(self)->line = entry.line;
        }
    }
    // This start value differs from an empty file, so a test can tell an entry without a file from
    // no matching entry at all.
    std::string file = "(none)";
    int32_t line = 0;
};

// An exception whose own text cannot be read produces more than one entry: first the note about
// the failure inside the helper, then, at the very end, the entry for the exception itself with an
// empty message and the caller's instance id.
TEST(ManagedExceptionReportTest, AThrowingHelperIsReportedAndTheEntryStillEmitted)
{
    LogCapture log;
    ExceptionEntryFile entry;
    ReportManagedException(New<TestScripts::UnprintableException>().Get(), 5, nullptr, true);
    EXPECT_TRUE(log.Has("Couldn't extract exception string from exception (another exception of class "
                        "'System.ArgumentException' was thrown while processing the stack trace)"));
    // Besides looking for the entry, this stops the test on an empty capture, where taking the
    // last message below would be undefined.
    ASSERT_NE(FindMode(log, 0x20100), nullptr);
    const CapturedLogMessage& last = log.Messages().back();
    EXPECT_EQ(last.mode, 0x20100u);
    EXPECT_EQ(last.message, "");
    EXPECT_EQ(last.instanceID, 5);
    EXPECT_EQ(entry.file, "") << "the record keeps what it started with";
    EXPECT_EQ(entry.line, -1);
}

// Without the core module's helpers a report still reaches the log, with no text and no traces.
TEST(ManagedExceptionReportTest, WithoutTheHelpersTheEntryCarriesNoText)
{
    ScriptingExceptionPtr e = CreateCorlibExceptionFormatted("System", "ArgumentException", "bad %d", 7);
    e->_stackTraceString = Str("TestScripts.Player:Hit (System.Int32)\n");
    // Both steps are needed. Freeing drops the table of helpers, and removing the look-ups keeps
    // it from being found again as soon as the report asks for it.
    FreeCoreModuleScriptingClasses();
    RemoveModuleLookups();
    {
        // This capture and listener live only in the inner block, so they are gone before the
        // helpers come back and the second report is counted on its own.
        LogCapture log;
        ExceptionEntryFile entry;
        ReportManagedException(e, 3, nullptr, true);
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].message, "");
        EXPECT_EQ(log.Messages()[0].stackTrace, "");
        EXPECT_EQ(log.Messages()[0].instanceID, 3);
        // Here the file text and line are filled in although the message is empty. That differs
        // from a helper that is present but throws, where the file stays empty.
        EXPECT_EQ(entry.file, kManagedExceptionFileText);
        EXPECT_EQ(entry.line, -1);
    }
    // The look-ups go in first, since the request for the table after them depends on finding its
    // classes. The table is shared by the process, so later tests need it back as well.
    InstallModuleLookups();
    GetCoreModuleScriptingClasses();
    LogCapture log;
    ReportManagedException(e, 3, nullptr, true);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "ArgumentException: bad 7") << "the table is found again once the look-ups are back";
}

// Reporting this exception calls a helper that throws another one, which is reported in turn, and
// so on. The inner reports finish before the outer ones, so the entry at the back belongs to the
// first call.
TEST(ManagedExceptionReportTest, HelpersThatAlwaysThrowCannotRecurseWithoutEnd)
{
    using TestScripts::EndlesslyUnprintableException;
    // The counter is static and has to start from 0, or reads from an earlier run would count
    // towards the limit of 100.
    EndlesslyUnprintableException::s_MessageReads = 0;
    LogCapture log;
    ReportManagedException(New<EndlesslyUnprintableException>().Get(), 0, nullptr, true);
    EXPECT_LT(EndlesslyUnprintableException::s_MessageReads, 100) << "the depth guard ends the recursion";
    // Two is the least a bounded recursion leaves behind: the innermost report, which names the
    // class, and the outermost one, which has no text.
    EXPECT_GE(log.Count(), 2u);
    EXPECT_EQ(log.Messages().back().message, "") << "the outermost report comes last";
    EXPECT_TRUE(log.Has("TestScripts.EndlesslyUnprintableException")) << "the innermost report names the class alone";
}

// Asks for traces from inside a managed method, so that there is a managed frame to show, and then
// once more from a thread without one. Each call fills a text for the listeners and a text for the
// console.
TEST(ManagedExceptionReportTest, LogEntriesGetManagedTracesOnAttachedThreadsOnly)
{
    CoreString listener, console, c2, l2, c3, l3, file("Assets/Player.cs");
    int32_t line = 12;
    TestScripts::Tracer::s_Body = [&] {
        // The three calls differ only in the mode. With 0 the console text gets the trace, a blank
        // line and the location built from file and line; with 0x4000 the location is left out;
        // with 0x40000 the console text stays empty.
        LogStackTraceProvider(CoreString("hello"), listener, console, 0, file, &line, 0, 0);
        LogStackTraceProvider(CoreString("hello"), l2, c2, 0, file, &line, 0x4000, 0);
        LogStackTraceProvider(CoreString("hello"), l3, c3, 0, file, &line, 0x40000, 0);
    };
    ScriptingExceptionPtr thrown = nullptr;
    // Run has to be entered through the runtime: the expected trace consists of exactly this one
    // frame, TestScripts.Tracer:Run.
    mr::Invoke(TestScripts::Tracer::StaticClass()->FindMethod("Run"), nullptr, nullptr, &thrown);
    // The stored body refers to locals of this test, so it is removed as soon as the call is over,
    // and ahead of the assertion below, which may leave the function early.
    TestScripts::Tracer::s_Body = nullptr;
    ASSERT_EQ(thrown, nullptr);
    EXPECT_EQ(console, "TestScripts.Tracer:Run ()\n\n[Assets/Player.cs line 12]");
    EXPECT_EQ(listener, "TestScripts.Tracer:Run ()\n") << "the location line goes when stripping";
    EXPECT_EQ(c2, "TestScripts.Tracer:Run ()\n");
    EXPECT_TRUE(c3.empty());
    CoreString c4, l4;
    std::thread([&] { LogStackTraceProvider(CoreString("hello"), l4, c4, 0, file, &line, 0, 0); }).join();
    EXPECT_TRUE(c4.empty()) << "a thread that is not attached gets no trace";
}

// A request for the facade, the assembly at position 0, may be answered by an image further down
// the list. A request for another listed assembly is answered by that one alone, and mscorlib is
// found although the checks take it from no position in the list.
TEST(MonoManagerTest, FindsClassesThroughTheFacadeAndTheCoreLibrary)
{
    MonoManager& m = GetMonoManager();
    ASSERT_EQ(m.m_AssemblyImages.size(), 5u);
    EXPECT_NE(m.m_AssemblyImages[0], nullptr) << "the facade opens as an empty image";
    EXPECT_EQ(m.m_AssemblyImages[2], nullptr) << "an empty name keeps its place";
    EXPECT_EQ(MonoManagerFindClass(m, "OrvixEngine.dll", "OrvixEngine", "StackTraceUtility"), StackTraceUtility::StaticClass());
    EXPECT_EQ(MonoManagerFindClass(m, "OrvixEngine", "OrvixEngine", "GameObject"), OrvixEngine::GameObject::StaticClass());
    EXPECT_EQ(MonoManagerFindClass(m, "TestScripts.dll", "OrvixEngine", "GameObject"), nullptr)
        << "only the first assembly falls back to the others";
    EXPECT_EQ(MonoManagerFindClass(m, "mscorlib", "System", "String"), ClassOf<System::String>::Get());
    EXPECT_EQ(IndexOfAssemblyImage(m.m_AssemblyImages, m.m_AssemblyImages[3]), 3);
    // The index is found by comparing pointers, so asking for null yields the first empty place,
    // here position 2, and not a failure value.
    EXPECT_EQ(IndexOfAssemblyImage(m.m_AssemblyImages, nullptr), 2);
    EXPECT_TRUE(AssemblyNameMatches("OrvixEngine.dll", "OrvixEngine"));
    EXPECT_FALSE(AssemblyNameMatches("OrvixEngine.dll", "OrvixEngine.CoreModule"));

    const CorlibScriptingClasses& c = GetMonoManagerScriptTable();
    EXPECT_EQ(c.string, ClassOf<System::String>::Get());
    EXPECT_EQ(c.singleArray, ClassOf<System::Array<float>>::Get());
    EXPECT_EQ(c.coreModuleImage, OrvixEngine::Object::StaticClass()->image);
    EXPECT_NE(c.iEnumeratorMoveNext, nullptr);
    EXPECT_NE(c.iDisposableDispose, nullptr);
}

TEST(MonoManagerTest, TheFacadesFallbackEndsAtPosition43)
{
    // The facade at position 0 lacks the class; the image that has it sits at each position in turn.
    MonoManager& live = GetMonoManager();
    ScriptingImagePtr facade = live.m_AssemblyImages[0];
    ScriptingImagePtr holder = OrvixEngine::GameObject::StaticClass()->image;
    // Makes sure that the facade's own image does not have the class. Any hit further down must
    // then come from the fallback.
    ASSERT_EQ(MonoManagerFindClassInImageAt(live, 0, "OrvixEngine", "GameObject"), nullptr);
    MonoManager* scratch = ObjectProduce<MonoManager>();
    struct Case
    {
        size_t position;
        bool found;
    };
    for (Case c : {Case{1, true}, Case{43, true}, Case{44, false}})
    {
        scratch->m_AssemblyNames.clear();
        scratch->m_AssemblyNames.push_back(CoreString("OrvixEngine.dll"));
        // Names and images run side by side by index, so both lists get position + 1 entries. For
        // 43 that makes 44 entries, the last of which is still searched; for 44 there are 45, and
        // the last one is out of reach.
        scratch->m_AssemblyNames.resize(c.position + 1, CoreString("Other.dll"));
        scratch->m_AssemblyImages.clear();
        scratch->m_AssemblyImages.push_back(facade);
        scratch->m_AssemblyImages.resize(c.position + 1, nullptr);
        // The places between the facade and this one stay null, so no other image can answer for
        // the class.
        scratch->m_AssemblyImages[c.position] = holder;
        EXPECT_EQ(MonoManagerFindClass(*scratch, "OrvixEngine.dll", "OrvixEngine", "GameObject"),
            c.found ? OrvixEngine::GameObject::StaticClass() : nullptr)
            << "the class's image at position " << c.position;
    }
    DestroyObjectAndFree(scratch);
}

// The managed side's synchronisation context comes from the core module's table, which looks in the core
// module itself: a list without the facade still installs it.
TEST(MonoManagerTest, LoadingTheAssembliesInstallsTheSynchronizationContextFromTheCoreModule)
{
    using System::Threading::SynchronizationContext;
    MonoManager& live = GetMonoManager();
    // Real copies, not references, since the lists of the live manager are cleared and refilled
    // below.
    const dynamic_array<CoreString> names = live.m_AssemblyNames;
    const dynamic_array<ScriptingImagePtr> images = live.m_AssemblyImages;
    const Ref<SynchronizationContext> before = SynchronizationContext::get_Current();
    // Clears the current context, so that one found after the load must have been installed by the
    // load.
    SynchronizationContext::SetSynchronizationContext(nullptr);
    live.m_AssemblyNames.clear();
    live.m_AssemblyNames.push_back(CoreString("OrvixEngine.CoreModule.dll"));

    MonoManagerLoadAssemblies(live);
    // The reference keeps the installed context alive after the earlier one takes its place again,
    // so its class can still be checked.
    const Ref<SynchronizationContext> installed = SynchronizationContext::get_Current();

    // Context, names and images go back before the first assertion. ASSERT_NE returns from the
    // test when it fails, and the live manager would otherwise keep the shortened list for the
    // tests that follow.
    SynchronizationContext::SetSynchronizationContext(before);
    live.m_AssemblyNames = names;
    live.m_AssemblyImages = images;
    ASSERT_NE(installed.Get(), nullptr);
    EXPECT_EQ(installed->klass, OrvixEngine::OrvixSynchronizationContext::StaticClass());
}

// The first class of a native type's name decides: one that is no engine object is refused, not passed over
// for a later namespace, and the type takes its base type's class.
// The core module's image is that of the core module table's Object: a list without the facade still has it.
TEST(MonoManagerTest, TheCoreModuleImageComesFromTheCoreModulesTable)
{
    MonoManager& live = GetMonoManager();
    const dynamic_array<CoreString> names = live.m_AssemblyNames;
    const dynamic_array<ScriptingImagePtr> images = live.m_AssemblyImages;
    live.m_AssemblyNames.clear();
    live.m_AssemblyNames.push_back(CoreString("OrvixEngine.CoreModule.dll"));
    // The set-up is called directly here, without loading assemblies first, so the image list has
    // to be filled by hand to match the names.
    live.m_AssemblyImages.clear();
    live.m_AssemblyImages.push_back(OrvixEngine::Object::StaticClass()->image);
    {
        LogCapture log;
        SetUpCorlibScriptingClasses(live);
    }
    // Read out now, because the table is shared and the second set-up below writes it again.
    const ScriptingImagePtr image = GetMonoManagerScriptTable().coreModuleImage;

    live.m_AssemblyNames = names;
    live.m_AssemblyImages = images;
    // Putting the lists back is not enough: the table was filled from the short list and has to be
    // built again from the full one for later tests.
    SetUpCorlibScriptingClasses(live);
    EXPECT_EQ(image, OrvixEngine::Object::StaticClass()->image);
    EXPECT_EQ(GetMonoManagerScriptTable().coreModuleImage, OrvixEngine::Object::StaticClass()->image);
}

// Builds the class maps twice on a scratch manager, first with the core module in its list and
// then without it, and reads both directions of the mapping.
TEST(MonoManagerTest, TheFirstClassNamedLikeANativeTypeDecides)
{
    MonoManager* scratch = ObjectProduce<MonoManager>();
    for (const char* name : {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "TwinNames.dll"})
        scratch->m_AssemblyNames.push_back(CoreString(name));
    scratch->m_AssemblyImages.push_back(GetMonoManager().m_AssemblyImages[0]);
    scratch->m_AssemblyImages.push_back(OrvixEngine::Object::StaticClass()->image);
    scratch->m_AssemblyImages.push_back(TwinNames::First::NamedObject::StaticClass()->image);
    // Shows that the engine object in the later namespace can be found. When the map below does
    // not use it, that is due to the rule and not to a failed look-up.
    ASSERT_EQ(MonoManagerFindClass(*scratch, "OrvixEngine.dll", "OrvixEngine.Audio", "NamedObject"), TwinNames::Later::NamedObject::StaticClass());

    MonoManagerBuildClassMaps(*scratch);
    // The search meets OrvixEngine.NamedObject first. That class derives from System.Object only,
    // so it is refused, and the native type takes the class of its base. The twin in
    // OrvixEngine.Audio is left without a native type, as the next check shows.
    EXPECT_EQ(MonoManagerClassForRuntimeTypeIndex(*scratch, TypeOf(NamedObject)->runtimeTypeIndex), OrvixEngine::Object::StaticClass());
    EXPECT_EQ(MonoManagerExactNativeType(*scratch, TwinNames::Later::NamedObject::StaticClass()), nullptr);
    EXPECT_EQ(MonoManagerClassForRuntimeTypeIndex(*scratch, TypeOf(GameObject)->runtimeTypeIndex), OrvixEngine::GameObject::StaticClass());

    // Without the managed Object no class is an engine object, so no type gets one.
    scratch->m_AssemblyNames.erase(scratch->m_AssemblyNames.begin() + 1);
    // Entry 1 is the core module. It is taken out of both lists so that names and images stay in
    // step, with TwinNames.dll moving up to its place.
    scratch->m_AssemblyImages.erase(scratch->m_AssemblyImages.begin() + 1);
    ASSERT_EQ(MonoManagerFindClass(*scratch, "OrvixEngine.dll", "OrvixEngine", "Object"), nullptr);
    // Building again replaces the earlier result: the type that had Object's class after the first
    // build now has none.
    MonoManagerBuildClassMaps(*scratch);
    EXPECT_EQ(MonoManagerClassForRuntimeTypeIndex(*scratch, TypeOf(NamedObject)->runtimeTypeIndex), nullptr);
    DestroyObjectAndFree(scratch);
}

// The exact pairs hold one entry per class, the first appended; a missing class adds no pair.
TEST(MonoManagerTest, ExactPairsKeepTheFirstTypeOfAClassAndLeaveOutMissingClasses)
{
    MonoManager* scratch = ObjectProduce<MonoManager>();
    for (const char* name : {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll"})
        scratch->m_AssemblyNames.push_back(CoreString(name));
    scratch->m_AssemblyImages.push_back(GetMonoManager().m_AssemblyImages[0]);
    scratch->m_AssemblyImages.push_back(OrvixEngine::Object::StaticClass()->image);
    // "bool" and "int" both named by one class, "float" by none.
    scratch->m_CorlibClasses.boolean = ClassOf<bool>::Get();
    // Overrides the scratch manager's own table, so the shared corlib table is left as it was. Two
    // native types now lead to one class, which is the duplicate the map has to settle.
    scratch->m_CorlibClasses.int32 = ClassOf<bool>::Get();
    scratch->m_CorlibClasses.single = nullptr;

    MonoManagerBuildClassMaps(*scratch);
    // Both "bool" and "int" offer the class of bool. The pair appended first is kept, so the class
    // leads back to "bool" and the one for "int" is dropped.
    EXPECT_EQ(MonoManagerExactNativeType(*scratch, ClassOf<bool>::Get()), FindTypeByName("bool"));
    EXPECT_EQ(MonoManagerExactNativeType(*scratch, nullptr), nullptr);
    EXPECT_EQ(MonoManagerExactNativeType(*scratch, OrvixEngine::GameObject::StaticClass()), TypeOf(GameObject));
    const dynamic_array<ScriptingClassPair>& pairs = scratch->m_ExactClassPairs;
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        EXPECT_NE(pairs[i].klass, nullptr) << i;
        // The first pair has no predecessor, and with an unsigned index i - 1 would wrap around.
        if (i > 0)
        {
            // Strictly rising addresses prove two things at once: the pairs are sorted, and no
            // class occurs twice. Equal neighbours would fail as well as swapped ones.
            EXPECT_LT(pairs[i - 1].klass, pairs[i].klass) << "one pair per class, in class order, at " << i;
        }
    }
    DestroyObjectAndFree(scratch);
}

// Covers the class maps of the live manager, then the life of a wrapper: made on request, found
// again through the object or its instance id, and cut off when the native object is destroyed.
TEST(MonoManagerTest, ClassMapsAndWrappersForNativeObjects)
{
    EXPECT_EQ(ScriptingClassForNativeType(TypeOf(GameObject)), OrvixEngine::GameObject::StaticClass());
    EXPECT_EQ(ScriptingClassForNativeType(TypeOf(Transform)), OrvixEngine::Transform::StaticClass());
    EXPECT_EQ(ScriptingClassForNativeType(TypeOf(NamedObject)), OrvixEngine::Object::StaticClass())
        << "a type without a managed class of its own gets its nearest base's";
    EXPECT_EQ(NativeTypeForScriptingClassExact(OrvixEngine::GameObject::StaticClass()), TypeOf(GameObject));
    EXPECT_EQ(NativeTypeForScriptingClassExact(ClassOf<int32_t>::Get()), FindTypeByName("int"));
    // Exact means no walk up the bases: Player is a script class without a native type of its own,
    // so the answer is null and not the type of its base.
    EXPECT_EQ(NativeTypeForScriptingClassExact(Player::StaticClass()), nullptr);

    GameObject* go = ObjectProduce<GameObject>();
    ASSERT_NE(go, nullptr);
    ScriptingObjectPtr managed = ScriptingObjectForNative(go);
    ASSERT_NE(managed, nullptr);
    EXPECT_EQ(managed->klass, OrvixEngine::GameObject::StaticClass());
    EXPECT_EQ(ScriptingObjectForNative(go), managed) << "one link per native object";
    EXPECT_EQ(ScriptingObjectCachedPtr(managed), go);
    EXPECT_EQ(ScriptingObjectInstanceID(managed), go->GetInstanceID());
    EXPECT_EQ(ScriptingObjectForInstanceID(go->GetInstanceID()), managed);
    // A second managed object that tries to take over the link. The call returns the wrapper
    // linked first, and the new object's cached pointer stays null, so it does not pass for the
    // native object.
    ScriptingObjectPtr other = ScriptingObjectNew(OrvixEngine::GameObject::StaticClass());
    EXPECT_EQ(ConnectScriptingWrapper(other, go), managed) << "the first link wins";
    EXPECT_EQ(ScriptingObjectCachedPtr(other), nullptr);

    GameObject* scripted = ObjectProduce<GameObject>();
    ScriptingExceptionPtr exception = nullptr;
    auto* player = static_cast<Player*>(ScriptingCreateWrapperForNativeAndConstruct(Player::StaticClass(), scripted, &exception));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->hits, 1) << "the new wrapper is constructed";
    // The constructor leaves 1 in this counter. With 5 in it, a second run of the constructor on
    // the same wrapper would show.
    player->hits = 5;
    EXPECT_EQ(ScriptingCreateWrapperForNativeAndConstruct(Player::StaticClass(), scripted, &exception), player);
    EXPECT_EQ(player->hits, 5) << "the wrapper linked first is not constructed again";
    DestroyObjectAndFree(scripted);

    // The strong handle is taken before the native object goes, so that the managed side can still
    // be examined once nothing native refers to it.
    GCHandle keep = NewStrongHandle(managed);
    DestroyObjectAndFree(go);
    EXPECT_EQ(ScriptingObjectCachedPtr(managed), nullptr) << "a destroyed object compares equal to null";
    EXPECT_EQ(ScriptingObjectInstanceID(managed), 0);
    // A wrapper whose native object is gone throws here instead of handing back a null pointer.
    // The failure line is reached only when nothing was thrown.
    try
    {
        ScriptingObjectToNativeOrThrow(managed);
        ADD_FAILURE();
    }
    catch (const ManagedException& e)
    {
        EXPECT_NE(e.As<System::NullReferenceException>(), nullptr);
        EXPECT_EQ(e.Get()->get_Message()->ToUtf8(), "");
    }
    FreeHandle(keep);
}

// Managed class to native type: a name is taken only when the native type is a behaviour exactly when the
// class is a script; scriptable objects are read as behaviours.
TEST(MonoManagerTest, NativeTypesOfManagedClassesWalkUpToAnAcceptedName)
{
    // The script called Transform meets a native type that is no behaviour, so its name is refused
    // and its base MonoBehaviour decides. The plain object called MonoBehaviour meets the opposite
    // mismatch and ends at Object. String finds no accepted name on its way up and gives null.
    const struct
    {
        Class* klass;
        const Type* expected;
    } cases[] = {
        {OrvixEngine::Transform::StaticClass(), TypeOf(Transform)},
        {NamingScripts::Settings::StaticClass(), TypeOf(MonoBehaviour)},
        {OrvixEngine::ScriptableObject::StaticClass(), TypeOf(MonoBehaviour)},
        {NamingScripts::Transform::StaticClass(), TypeOf(MonoBehaviour)},
        {NamingScripts::MonoBehaviour::StaticClass(), TypeOf(Object)},
        {ClassOf<System::String>::Get(), nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptingClassForNativeClass(c.klass), c.expected) << c.klass->GetFullName();
}

TEST(ScriptingObjectsTest, StringConversionOnStackAndHeapGiveTheSameBytes)
{
    // The lengths run from empty through the neighbours 499 and 500 to 2000, so short and long
    // strings, and a step between them, are held to the same result.
    for (int32_t n : {0, 1, 499, 500, 2000})
    {
        // The euro sign is one UTF-16 unit but three bytes in UTF-8, so the 2000 units come to
        // about 6000 bytes. Room counted in units would be too small.
        std::u16string units(static_cast<size_t>(n), u'\x20AC');
        if (n > 0)
            units[0] = u'\xD800'; // a lone surrogate
        CoreString converted = ScriptingStringToCore(String::FromUtf16(units).Get());
        std::string expected;
        // The expected bytes come from the runtime's own converter. The test therefore asks for
        // agreement, also on the lone surrogate, and does not lay down an encoding itself.
        Utf16ToUtf8(units.data(), n, expected);
        EXPECT_EQ(converted.view(), expected) << n;
        EXPECT_EQ(converted.get_label(), kMemString);
    }
    EXPECT_TRUE(ScriptingStringToCore(nullptr).empty());
    // The length has to be passed: the text has a zero in the middle, and a search for the
    // terminator would stop after one character.
    ScriptingStringPtr s = ScriptingStringFromUtf8Len("a\0b", 3);
    EXPECT_EQ(ScriptingStringLength(s), 3);
    EXPECT_EQ(ScriptingStringToCore(s).size(), 3u);
    EXPECT_LT(StringCompare(CoreString("ab"), CoreString("abc")), 0);
    // 0xC3 is 195 as an unsigned byte and sorts after "z", which is 122. As a signed char it would
    // be -61 and sort before it.
    EXPECT_GT(StringCompare(CoreString("\xC3"), CoreString("z")), 0) << "bytes compare unsigned";
}

TEST(ScriptingObjectsTest, ArraysAndRaisers)
{
    // Elements of 4 bytes, three of them. The write to index 2 lands 8 bytes into the data, in the
    // last element, and is read back through the typed array to show that both views share one
    // layout.
    ScriptingArrayPtr a = ScriptingArrayCreate(ClassOf<int32_t>::Get(), 4, 3);
    ASSERT_NE(a, nullptr);
    *static_cast<int32_t*>(ScriptingArrayElementPtr(a, 2, 4)) = 9;
    EXPECT_EQ((*static_cast<System::Array<int32_t>*>(a))[2], 9);
    EXPECT_EQ(ScriptingArrayLengthSafe(nullptr), 0);
    ScriptingObjectPtr objects[] = {Str("x").Get(), nullptr};
    ScriptingArrayPtr strings = CreateManagedObjectArray(objects, 2, ClassOf<System::String>::Get());
    EXPECT_EQ(ScriptingArrayLength(strings), 2);
    EXPECT_EQ(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(strings, 0)), objects[0]);

    // Each row pairs a raiser with the class and the full text it must throw. The lambdas capture
    // nothing, so they fit into a plain function pointer.
    struct Case
    {
        void (*raise)();
        Class* expected;
        const char* message;
    } cases[] = {
        {[] { RaiseArgumentException("index %d is out of range", 3); }, ClassOf<System::ArgumentException>::Get(), "index 3 is out of range"},
        {[] { RaiseIndexOutOfRange("Scene index \"%d\" is out of range.", 9); }, ClassOf<System::IndexOutOfRangeException>::Get(), "Scene index \"9\" is out of range."},
        {[] { RaiseEngineException("Transform child out of bounds"); }, OrvixEngine::OrvixException::StaticClass(), "Transform child out of bounds"},
        {[] { RequireNonNullArgument(nullptr); }, ClassOf<System::NullReferenceException>::Get(), "(null)"},
        {[] { RaiseArgumentNullException("_orvix_self"); }, ClassOf<System::ArgumentNullException>::Get(), "Value cannot be null.\nParameter name: _orvix_self"},
        {[] { RaiseSystemExceptionFormatted("NotSupportedException", "%s", "no"); }, ClassOf<System::NotSupportedException>::Get(), "no"},
    };
    for (const Case& k : cases)
    {
        try
        {
            k.raise();
            // Reached only when a raiser returns. Native code relies on control not coming back
            // from these calls.
            ADD_FAILURE() << k.message;
        }
        catch (const ManagedException& e)
        {
            EXPECT_EQ(e.GetClass(), k.expected) << k.message;
            EXPECT_EQ(e.Get()->get_Message()->ToUtf8(), k.message);
        }
    }
    // Longer than the raise buffer on purpose. Each x is one byte and one character, so the 5119
    // characters that remain are also the number of bytes kept.
    std::string longText(6000, 'x');
    try
    {
        RaiseInvalidOperationException("%s", longText.c_str());
    }
    catch (const ManagedException& e)
    {
        EXPECT_EQ(e.Get()->get_Message()->get_Length(), 5119) << "messages are cut at the raise buffer";
    }
}

// Goes through the states of a record: weak, released, strong on a null object, and owning an
// object made on demand.
TEST(ScriptingObjectsTest, HandleRecords)
{
    ScriptingObjectHandle record;
    ScriptingObjectPtr o = New<Player>().Get();
    ScriptingObjectHandleAcquire(record, o, ScriptingObjectHandle::kWeak);
    // A weak record must not hold the object directly, since a stored pointer could outlast the
    // object. That is why reading it has to go through the handle.
    EXPECT_EQ(record.cachedObject, nullptr);
    EXPECT_EQ(ScriptingObjectHandleGetObject(record), o) << "a weak record reads through its handle";
    ScriptingObjectHandleRelease(record);
    EXPECT_TRUE(record.IsNone());
    // Acquiring null leaves the handle at -1, so there is nothing to read back from the record.
    ScriptingObjectHandleAcquireStrong(record, nullptr);
    EXPECT_EQ(record.handle, -1);

    ScriptingObjectHandle owned;
    ScriptingObjectPtr made = ScriptingGetOrCreateObjectForHandle(&owned, Player::StaticClass());
    ASSERT_NE(made, nullptr);
    // The object stores the address of the record, so the record has to stay in place while the
    // object may use it. A second request finds the same object instead of making another.
    EXPECT_EQ(ScriptingObjectCachedPtr(made), &owned) << "the object points back at its record";
    EXPECT_EQ(ScriptingGetOrCreateObjectForHandle(&owned, Player::StaticClass()), made);
    EXPECT_EQ(ScriptingGetOrCreateObjectForHandle(nullptr, Player::StaticClass()), nullptr);
    ScriptingObjectHandleRelease(owned);

    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr constructed = ScriptingObjectNewAndConstruct(Player::StaticClass(), &exception);
    EXPECT_EQ(static_cast<Player*>(constructed)->hits, 1);
    // Plain creation does not run the constructor: hits is 0 here, while the constructed object
    // above has 1.
    EXPECT_EQ(static_cast<Player*>(ScriptingObjectNew(Player::StaticClass()))->hits, 0);
    EXPECT_EQ(ScriptingObjectNewChecked(nullptr, nullptr), nullptr);
}
// The stored type trees of a text asset and of a script asset name their fields with the flags readers of
// the data expect.
TEST(TextAssetTest, TypeTreesCarryTheFieldsMetaFlags)
{
    struct Row
    {
        const char* field;
        uint32_t flags;
    };
    // Lists the direct children of an object's type tree as pairs of name and flags. The two
    // alignment bits are masked out, so the rows below compare only the remaining flags.
    auto flagsOf = [](Object& object) {
        TypeTree tree(kMemTempAlloc);
        BuildObjectTypeTree(object, tree, 0);
        std::vector<std::pair<std::string, uint32_t>> fields;
        for (TypeTreeIterator c = tree.Root().FirstChild(); c; c = c.Next())
            fields.emplace_back(c.Name(), c.MetaFlags() & ~uint32_t(kAlignBytesFlag | kAnyChildUsesAlignBytesFlag));
        return fields;
    };
    TextAsset* text = ObjectProduce<TextAsset>();
    MonoScript* script = ObjectProduce<MonoScript>();
    const std::vector<std::pair<std::string, uint32_t>> textFields = flagsOf(*text), scriptFields = flagsOf(*script);
    // Only the presence of a name with exactly these flags is checked. The order of the fields and
    // other fields beside them do not matter here.
    for (const Row& row : {Row{"m_Script", 0x4000001}})
        EXPECT_NE(std::find(textFields.begin(), textFields.end(), std::make_pair(std::string(row.field), row.flags)), textFields.end()) << row.field;
    for (const Row& row : {Row{"m_ExecutionOrder", 16}, Row{"m_ClassName", 16}, Row{"m_IsEditorScript", 1}})
        EXPECT_NE(std::find(scriptFields.begin(), scriptFields.end(), std::make_pair(std::string(row.field), row.flags)), scriptFields.end()) << row.field;
    DestroyObjectAndFree(text);
    DestroyObjectAndFree(script);
}

// A script component's stored tree: after the behaviour's fields, the script reference without flags, then the
// name with flag 1, aligned to four (its characters' array carries the align flag).
TEST(MonoBehaviourRecordTest, TheTypeTreeNamesTheScriptThenTheAlignedName)
{
    MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
    TypeTree tree(kMemTempAlloc);
    BuildObjectTypeTree(*behaviour, tree, 0);
    EXPECT_STREQ(tree.Root().Name(), "Base");
    EXPECT_STREQ(tree.Root().Type(), "MonoBehaviour");
    std::vector<std::string> fields;
    // Each field becomes one line of name, type, its flags and the align bit of its first child,
    // or 0 for a field without children. An alignment that sits on the character array would not
    // show in the field's own flags.
    for (TypeTreeIterator c = tree.Root().FirstChild(); c; c = c.Next())
        fields.push_back(std::string(c.Name()) + ":" + c.Type() + " " + std::to_string(c.MetaFlags()) + " " +
                         std::to_string(c.FirstChild() ? c.FirstChild().MetaFlags() & kAlignBytesFlag : 0));
    // After the behaviour's own fields, with no managed fields for a behaviour without script.
    ASSERT_GE(fields.size(), 2u);
    const std::vector<std::string> expected = {"m_Script:PPtr<MonoScript> 0 0",
        "m_Name:string " + std::to_string(1 | kAnyChildUsesAlignBytesFlag) + " " + std::to_string(kAlignBytesFlag)};
    // Only the last two fields are compared, since those of the behaviour's base come first. The
    // size check above keeps end() - 2 within the list.
    EXPECT_EQ(std::vector<std::string>(fields.end() - 2, fields.end()), expected);
    DestroyObjectAndFree(behaviour);
}

// A text keeps every byte it was given, zeros included, through the stored stream: its length, the bytes,
// then padding to four; an empty text is its length alone.
TEST(TextAssetTest, TextBytesSurviveTheStreamExactly)
{
    TextAsset* empty = ObjectProduce<TextAsset>();
    TextAsset* binary = ObjectProduce<TextAsset>();
    TextAsset* reread = ObjectProduce<TextAsset>();
    binary->SetText(CoreString("a\0b", size_t(3)));
    EXPECT_EQ(binary->GetText().size(), 3u);

    dynamic_array<uint8_t> emptyBytes(kMemTempAlloc), binaryBytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*empty, emptyBytes));
    ASSERT_TRUE(WriteValueToMemory(*binary, binaryBytes));
    ASSERT_GE(emptyBytes.size(), 4u);
    int32_t length = -1;
    // An empty text ends with its length, so that length sits 4 bytes before the end. The same
    // offset locates the length in the binary asset's stream, as all that precedes it has the same
    // size.
    std::memcpy(&length, emptyBytes.data() + emptyBytes.size() - 4, 4);
    EXPECT_EQ(length, 0);
    // Three bytes of text and one of padding make the stream 4 bytes longer than the empty one.
    // The tail compared below is therefore a, 0, b and a padding zero.
    ASSERT_EQ(binaryBytes.size(), emptyBytes.size() + 4);
    std::memcpy(&length, binaryBytes.data() + emptyBytes.size() - 4, 4);
    EXPECT_EQ(length, 3);
    const uint8_t tail[] = {'a', 0, 'b', 0};
    EXPECT_EQ(std::memcmp(binaryBytes.data() + emptyBytes.size(), tail, 4), 0);

    ASSERT_TRUE(ReadValueFromMemory(*reread, binaryBytes.data(), binaryBytes.size()));
    // The stored length of 3, not the padded 4, decides what is read back, so the zero in the
    // middle stays and the padding does not become part of the text.
    EXPECT_EQ(reread->GetText(), binary->GetText());
    DestroyObjectAndFree(empty);
    DestroyObjectAndFree(binary);
    DestroyObjectAndFree(reread);
}
} // namespace
