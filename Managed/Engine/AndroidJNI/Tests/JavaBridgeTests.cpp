// The Java bridge above the raw calls: what it asks of a Java environment (a recording one attached to the
// host), and how it fails on this system, where none is attached and every raw call answers zero.
// The runtime is up through the executable's environment (AndroidJNITests.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Host/JavaVM/JavaVM.h"
#include "Managed/Engine/AndroidJNI/AndroidJava.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"

namespace JavaBridgeTests
{
using namespace OrvixEngine;
using System::Object;

// Answers from a table by operation (0 when absent), fresh local handles for new strings, and a pending
// Java exception after each operation named in raiseAfter. Every call is kept as "Name v1 v2 'text'".
class RecordingJava : public host::java::Environment
{
public:
    // Grows until a test clears it. Tests that care about one step clear it just before that step.
    std::vector<std::string> calls;
    // An entry for NewStringUTF or NewGlobalRef replaces the handle numbering that Invoke
    // otherwise applies to them.
    std::map<std::string, int64_t> answers;
    std::map<std::string, std::string> texts;
    // The named operation still gives its normal answer; the exception only becomes pending, as it
    // does in JNI.
    std::set<std::string> raiseAfter;
    std::set<std::string> failIn; // operations whose call itself raises (after leaving a Java exception)
    // The handle of the pending Java exception, or 0 for none. It is 0x77 once raised, which the
    // recorded calls show as 119.
    int64_t pending = 0;
    // Handles are recorded in decimal, so the first string made appears as 1280 and the second as
    // 1281.
    int64_t nextString = 0x500;

    // The order of the steps matters: the call is recorded first, then the exception state is
    // handled, then an answer is chosen. A call that raises is therefore still found in the
    // record.
    int64_t Invoke(const char* operation, const host::java::Arguments& arguments, std::string* text) override
    {
        const std::string op = operation;
        std::string line = op;
        for (int64_t v : arguments.values)
            line += " " + std::to_string(v);
        for (const std::string& t : arguments.texts)
            line += " '" + t + "'";
        calls.push_back(line);
        // Returns before the tables are consulted, so asking for the exception neither changes it
        // nor can be scripted through answers.
        if (op == "ExceptionOccurred")
            return pending;
        // Clears the exception and goes on to the table, which gives 0 unless a test says
        // otherwise.
        if (op == "ExceptionClear")
            pending = 0;
        // Set before the throw that follows, so an operation in failIn leaves a Java exception
        // pending and raises a managed one as well.
        if (raiseAfter.count(op) || failIn.count(op))
            pending = 0x77;
        if (failIn.count(op))
            mr::ThrowInvalidOperation("the raw call failed");
        // The pointer is null for operations that return no text, so it is tested before the
        // table.
        if (text && texts.count(op))
            *text = texts[op];
        if (op == "NewStringUTF" && !answers.count(op))
            return nextString++;
        // The global handle is the local one plus 0x1000, which lets a test tell from the number
        // what it was made of: 5 becomes 0x1005, recorded as 4101.
        if (op == "NewGlobalRef" && !answers.count(op))
            return arguments.values[0] + 0x1000;
        auto found = answers.find(op);
        return found == answers.end() ? 0 : found->second;
    }
    // Accepts the bare name or the name followed by a space. A plain prefix test would count
    // NewStringUTF calls when asked for NewString.
    std::vector<std::string> Calls(const std::string& op) const
    {
        std::vector<std::string> matching;
        for (const std::string& c : calls)
            if (c == op || c.rfind(op + " ", 0) == 0)
                matching.push_back(c);
        return matching;
    }
};

// Attaching is left to each test, so a test that does not call Attach runs with no Java at all.
class JavaBridgeTest : public ::testing::Test
{
protected:
    // This static outlives a test. A class object cached by an earlier test would carry handles
    // numbered by an environment that no longer exists.
    void SetUp() override { AndroidJavaInstance::javaClassClass = nullptr; }
    void TearDown() override
    {
        // The attached pointer refers to the fixture's own member, so it must be withdrawn before
        // the fixture is destroyed.
        host::java::AttachEnvironment(nullptr);
        AndroidJavaInstance::javaClassClass = nullptr;
    }
    void Attach() { host::java::AttachEnvironment(&java); }

    RecordingJava java;
};

JavaArguments Args(std::initializer_list<Ref<Object>> items) { return mr::NewArray<Object>(items); }
// Handles as the recording environment numbers them.
IntPtr H(intptr_t handle) { return reinterpret_cast<IntPtr>(handle); }
// Turns a handle into an integer, so that expectations can compare it with plain numbers and print
// it readably.
intptr_t N(IntPtr handle) { return reinterpret_cast<intptr_t>(handle); }

TEST_F(JavaBridgeTest, ArgumentsFillTheirSlotByTypeAndOnlyMadeReferencesAreReleased)
{
    Attach();
    // The position of each argument is the index of the slot checked below: the string is slot 2,
    // the null slot 3 and the unsigned 32-bit value slot 10.
    JavaArguments args = Args({mr::Box(true), mr::Box(int32_t(7)), mr::Str("text"), nullptr, mr::Box(uint8_t(200)), mr::Box(int16_t(-3)),
                               mr::Box(int64_t(1) << 40), mr::Box(2.5f), mr::Box(0.25), mr::Box(char16_t(u'x')), mr::Box(uint32_t(9))});
    Ref<Array<jvalue>> values = _AndroidJNIHelper::BuildArgumentValues(args);
    ASSERT_EQ(values->get_Length(), 11);
    const jvalue* v = values->Data();
    EXPECT_TRUE(v[0].z);
    EXPECT_EQ(v[1].i, 7);
    // The string becomes a new local reference, and 0x500 is the first one the recording
    // environment hands out.
    EXPECT_EQ(N(v[2].l), 0x500);
    // Read through the 64-bit member, so that the wider part of the slot is seen to be zero as
    // well.
    EXPECT_EQ(v[3].j, 0);
    EXPECT_EQ(v[4].b, 200);
    EXPECT_EQ(v[5].s, -3);
    // Bit 40 lies outside 32 bits, so a value narrowed on the way would arrive as 0.
    EXPECT_EQ(v[6].j, int64_t(1) << 40);
    EXPECT_EQ(v[7].f, 2.5f);
    EXPECT_EQ(v[8].d, 0.25);
    EXPECT_EQ(v[9].c, u'x');
    EXPECT_EQ(v[10].j, 0) << "another primitive leaves its slot zero";
    EXPECT_EQ(java.Calls("NewStringUTF"), std::vector<std::string>{"NewStringUTF 'text'"});

    // The arguments are passed along with the slots because a slot alone does not tell a handle
    // from a number. Slot 1 holds 7 and must not be deleted as a reference; slot 2 holds 0x500,
    // recorded as 1280, and must be.
    _AndroidJNIHelper::ReleaseArgumentValues(args, values);
    EXPECT_EQ(java.Calls("DeleteLocalRef"), std::vector<std::string>{"DeleteLocalRef 1280"});
}

TEST_F(JavaBridgeTest, ArgumentConversionRefusals)
{
    // A null argument array is refused here. The wrappers replace it with one null argument before
    // they get this far, as the CallStaticVoid test shows.
    EXPECT_EQ(RaisedBy([] { _AndroidJNIHelper::BuildArgumentValues(nullptr); }).type, "System.NullReferenceException");
    const RaisedException unsupported = RaisedBy([] { _AndroidJNIHelper::BuildArgumentValues(Args({mr::Box(Vector3{1, 2, 3})})); });
    EXPECT_EQ(unsupported.type, "System.Exception");
    // The message has to name the offending type, since the caller passed a whole list of
    // arguments.
    EXPECT_NE(unsupported.message.find("OrvixEngine.Vector3"), std::string::npos) << unsupported.message;
    // The public array conversion is refused a value that is no array, and an array of unsupported elements.
    const struct
    {
        Ref<System::Object> value;
        const char* named;
    } notConvertible[] = {{mr::Str("text"), "System.String"}, {mr::NewArray<Vector3>(1), "OrvixEngine.Vector3"}};
    for (const auto& c : notConvertible)
    {
        const RaisedException refused = RaisedBy([&] { AndroidJNIHelper::ConvertToJNIArray(c.value); });
        EXPECT_EQ(refused.type, "System.Exception") << c.named;
        EXPECT_NE(refused.message.find(c.named), std::string::npos) << refused.message;
    }
    // With nothing attached, texts and arrays become zero handles.
    Ref<Array<jvalue>> values = _AndroidJNIHelper::BuildArgumentValues(Args({mr::Str("a"), mr::NewArray<int32_t>({1, 2}), mr::NewArray<String>({mr::Str("b")})}));
    // Slots 0 to 2 are the string, the int array and the string array. Conversion must finish
    // without raising although each raw call answers zero.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(N(values->Data()[i].l), 0) << i;
}

TEST_F(JavaBridgeTest, SignaturesOfValuesAndTypes)
{
    // A row holds either a value or a type object, and a type object stands for the type it
    // describes: the uint8_t type gives B just as a boxed int32_t gives I. Null falls back to
    // java.lang.Object, and an unsupported primitive gives an empty signature rather than an
    // exception.
    const std::pair<Ref<Object>, const char*> rows[] = {
        {nullptr, "Ljava/lang/Object;"},
        {mr::TypeObjectOf<AndroidJavaInstance>(), "Ljava/lang/Object;"},
        {mr::Box(int32_t(1)), "I"},
        {mr::Box(true), "Z"},
        {mr::TypeObjectOf<uint8_t>(), "B"},
        {mr::Box(int16_t(1)), "S"},
        {mr::Box(int64_t(1)), "J"},
        {mr::Box(1.0f), "F"},
        {mr::TypeObjectOf<double>(), "D"},
        {mr::Box(char16_t(u'a')), "C"},
        {mr::Box(uint32_t(1)), ""},
        {mr::Str("x"), "Ljava/lang/String;"},
        {mr::TypeObjectOf<Array<int32_t>>(), "[I"},
        {mr::NewArray<String>(1), "[Ljava/lang/String;"},
        {mr::TypeObjectOf<AndroidJavaTask>(), "Ljava/lang/Runnable;"},
        {mr::TypeObjectOf<AndroidJavaType>(), "Ljava/lang/Class;"},
    };
    for (const auto& [value, signature] : rows)
        EXPECT_EQ(_AndroidJNIHelper::SignatureOf(value)->ToUtf8(), signature) << signature;
    // The signatures are joined in argument order without separators, and the null still takes its
    // place as an Object. The result type is V.
    EXPECT_EQ(_AndroidJNIHelper::SignatureOfArguments(Args({mr::Box(int32_t(1)), mr::Str("a"), nullptr}))->ToUtf8(), "(ILjava/lang/String;Ljava/lang/Object;)V");
    EXPECT_EQ(RaisedBy([] { _AndroidJNIHelper::SignatureOfArguments(nullptr); }).type, "System.NullReferenceException");
    EXPECT_EQ(RaisedBy([] { _AndroidJNIHelper::SignatureOf(mr::Box(Vector3{})); }).type, "System.Exception");
}

TEST_F(JavaBridgeTest, AGlobalReferenceIsMadeForAHandleAndDeletedOnce)
{
    Attach();
    // The wrapper makes its own global reference from handle 5, so the handle it gives out is
    // 0x1005 and not the one passed in.
    Ref<AndroidJavaGlobalRef> held = mr::New<AndroidJavaGlobalRef>(IntPtr(5));
    EXPECT_EQ(N(AndroidJavaGlobalRef::op_Implicit(held)), 0x1005);
    held->Dispose();
    // A second Dispose must do nothing, because deleting the same global reference twice is an
    // error in JNI.
    held->Dispose();
    EXPECT_EQ(java.Calls("DeleteGlobalRef"), std::vector<std::string>{"DeleteGlobalRef 4101"});
    // For a zero handle neither call is made, so both counts below stay at the one from the first
    // wrapper.
    Ref<AndroidJavaGlobalRef> none = mr::New<AndroidJavaGlobalRef>(IntPtr(0));
    none->Dispose();
    EXPECT_EQ(java.Calls("NewGlobalRef").size(), 1u);
    EXPECT_EQ(java.Calls("DeleteGlobalRef").size(), 1u);
}

TEST_F(JavaBridgeTest, APendingJavaExceptionIsRaisedWithItsMessageAndJavaTrace)
{
    Attach();
    // In the decimal record these are class 49, instance method 65 and static method 66.
    java.answers = {{"FindClass", 0x31}, {"GetMethodID", 0x41}, {"GetStaticMethodID", 0x42}};
    java.texts = {{"CallStringMethod", "java.lang.IllegalStateException: no"}, {"CallStaticStringMethod", "\tat Rater.show\n"}};
    java.answers["CallStringMethod"] = 1;
    java.answers["CallStaticStringMethod"] = 1;
    // The raw call itself succeeds and leaves an exception pending, so the raise can only come
    // from the check made after it.
    java.raiseAfter = {"GetArrayLength"};
    Ref<String> trace;
    const RaisedException raised = RaisedBy([&] {
        // RaisedBy is used here for type and message, so the trace is taken in an inner catch. The
        // exception is then rethrown unchanged for RaisedBy to see.
        try
        {
            AndroidJNIChecked::GetArrayLength(H(3));
        }
        catch (const mr::ManagedException& e)
        {
            trace = e.Get()->get_StackTrace();
            throw;
        }
    });
    EXPECT_EQ(raised.Text(), "OrvixEngine.AndroidJavaError: java.lang.IllegalStateException: no");
    ASSERT_TRUE(trace);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // trace begins with the Java frames. Whatever follows them is left open.
    EXPECT_EQ(trace->ToUtf8().rfind("\tat Rater.show\n", 0), 0u) << "the Java frames come first";
    EXPECT_EQ(java.Calls("ExceptionClear").size(), 1u);
    // Read as class 49, static method 66 and the pending exception 119.
    EXPECT_EQ(java.Calls("CallStaticStringMethod"), std::vector<std::string>{"CallStaticStringMethod 49 66 119"}) << "the exception is the one argument";
    // The exception and both classes are let go; the next check finds nothing pending.
    EXPECT_EQ(java.Calls("DeleteLocalRef"), (std::vector<std::string>{"DeleteLocalRef 119", "DeleteLocalRef 49", "DeleteLocalRef 49"}));
    // Holds because the first check cleared the exception. Were it still pending, this call would
    // raise it again.
    EXPECT_EQ(RaisedBy([] { AndroidJNIChecked::CheckJavaException(); }).type, "");

    // A raw call that raises is still followed by the check, whose Java exception goes on in its place.
    java.failIn = {"GetStaticIntField"};
    // The raw call raises System.InvalidOperationException after setting the pending exception.
    // Seeing the Java error here proves that the check also runs on the way out of a raising call.
    EXPECT_EQ(RaisedBy([] { AndroidJNIChecked::GetStaticIntField(H(1), H(2)); }).type, "OrvixEngine.AndroidJavaError");
    EXPECT_EQ(java.pending, 0);
}

TEST_F(JavaBridgeTest, ALookupFallsBackToTheDirectOneWhenReflectionRaised)
{
    Attach();
    // The reflection lookups go through this call, so each of them ends in a Java exception and
    // has to fall back.
    java.raiseAfter = {"CallStaticObjectMethod"};
    // GetStaticMethodID and GetFieldID are left out and so answer 0, which makes the direct
    // lookups further down find nothing.
    java.answers = {{"GetMethodID", 0x99}, {"GetStaticFieldID", 0x98}};
    // The last argument tells static from instance. False leads to GetMethodID and its 0x99, while
    // true in the field lookup below leads to GetStaticFieldID and its 0x98.
    EXPECT_EQ(N(_AndroidJNIHelper::FindMethodId(H(0x10), mr::Str("show"), mr::Str("()V"), false)), 0x99);
    EXPECT_EQ(N(_AndroidJNIHelper::FindFieldId(H(0x10), mr::Str("count"), mr::Str("I"), true)), 0x98);
    EXPECT_EQ(N(_AndroidJNIHelper::FindConstructorId(H(0x10), mr::Str("()V"))), 0x99) << "a constructor is an instance method";
    // The Java exception goes first; the strings made for the reflection call are deleted although it raised.
    const std::vector<std::string> deletes = java.Calls("DeleteLocalRef");
    // An assertion rather than an expectation, because the lines after it index the first three
    // entries.
    ASSERT_GE(deletes.size(), 3u);
    // 119 is the pending exception 0x77; 1280 and 1281 are the name and signature strings of the
    // first lookup.
    EXPECT_EQ(deletes[0], "DeleteLocalRef 119");
    EXPECT_EQ(deletes[1], "DeleteLocalRef 1280");
    EXPECT_EQ(deletes[2], "DeleteLocalRef 1281");
    // Nothing found directly: the reflection's exception goes on.
    EXPECT_EQ(RaisedBy([] { _AndroidJNIHelper::FindMethodId(H(0x10), mr::Str("show"), mr::Str("()V"), true); }).type, "OrvixEngine.AndroidJavaError");
    EXPECT_EQ(RaisedBy([] { _AndroidJNIHelper::FindFieldId(H(0x10), mr::Str("count"), mr::Str("I"), false); }).type, "OrvixEngine.AndroidJavaError");
    // A direct method lookup that raises counts as nothing found.
    java.answers["GetStaticMethodID"] = 0x97;
    EXPECT_EQ(N(_AndroidJNIHelper::FindMethodId(H(0x10), mr::Str("show"), mr::Str("()V"), true)), 0x97);
    // The table still answers 0x97, so the raise alone is what makes this lookup count as failed.
    java.raiseAfter.insert("GetStaticMethodID");
    EXPECT_EQ(RaisedBy([] { _AndroidJNIHelper::FindMethodId(H(0x10), mr::Str("show"), mr::Str("()V"), true); }).type, "OrvixEngine.AndroidJavaError");
}

TEST_F(JavaBridgeTest, WrappersOverAnAttachedJavaCallWithOneNullArgumentForANullArray)
{
    Attach();
    // The class-lookup class, the found class object and its class, then what the wrapper calls.
    java.answers = {{"FindClass", 0x10}, {"CallStaticObjectMethod", 0x20}, {"GetObjectClass", 0x30}, {"FromReflectedMethod", 0x40}};
    // The name is given with slashes, the form FindClass takes in JNI. The check on the recorded
    // strings below expects it converted to dots for the reflection lookup.
    Ref<AndroidJavaType> type = mr::New<AndroidJavaType>(mr::Str("com/example/Rater"));
    // A global reference of the found class object's global reference.
    EXPECT_EQ(N(type->GetRawClass()), 0x2020);
    EXPECT_EQ(N(type->GetRawObject()), 0);
    // Several strings are made along the way, so the record is searched for the name instead of
    // being compared as a whole.
    bool askedForName = false;
    for (const std::string& c : java.Calls("NewStringUTF"))
        askedForName |= c == "NewStringUTF 'com.example.Rater'";
    EXPECT_TRUE(askedForName) << "the name is looked up with dots";

    // Drops the calls made by the construction, so that what follows belongs to CallStaticVoid
    // alone.
    java.calls.clear();
    type->CallStaticVoid(mr::Str("show"), nullptr);
    // Class 8224, method 64 (0x40) and a 0 for the one null argument that replaces the null array.
    EXPECT_EQ(java.Calls("CallStaticVoidMethod"), std::vector<std::string>{"CallStaticVoidMethod 8224 64 0"});
    bool signatureOfOneNull = false;
    for (const std::string& c : java.Calls("NewStringUTF"))
        signatureOfOneNull |= c == "NewStringUTF '(Ljava/lang/Object;)V'";
    EXPECT_TRUE(signatureOfOneNull);

    // Disposing lets both references go, once.
    java.calls.clear();
    // Object 0x60 becomes global 4192 and its class 0x30 becomes 4144. The object's reference is
    // deleted first, and the second Dispose adds nothing.
    Ref<AndroidJavaInstance> object = mr::New<AndroidJavaInstance>(IntPtr(0x60));
    object->Dispose();
    object->Dispose();
    EXPECT_EQ(java.Calls("DeleteGlobalRef"), (std::vector<std::string>{"DeleteGlobalRef 4192", "DeleteGlobalRef 4144"}));
}

TEST_F(JavaBridgeTest, WithoutJavaEveryWrapperConstructionRaisesItsNullHandleRefusal)
{
    // The type is constructed by name twice to show that a failed first attempt leaves no state
    // that changes the second.
    const std::pair<const char*, std::function<void()>> attempts[] = {
        {"type by name", [] { mr::New<AndroidJavaType>(mr::Str("java/lang/Math")); }},
        {"type by name again", [] { mr::New<AndroidJavaType>(mr::Str("java/lang/Math")); }},
        {"object by name", [] { mr::New<AndroidJavaInstance>(mr::Str("java/lang/StringBuilder"), nullptr); }},
        {"object by handle", [] { mr::New<AndroidJavaInstance>(IntPtr(0)); }},
        {"proxy by interface name", [] { mr::New<AndroidJavaProxy>(mr::Str("java.lang.Runnable")); }},
        {"runnable", [] { _AndroidJNIHelper::MakeRunnableProxy(AndroidJavaTask::Create([] {})); }},
    };
    for (const auto& [what, attempt] : attempts)
    {
        const RaisedException raised = RaisedBy(attempt);
        EXPECT_EQ(raised.type, "System.Exception") << what;
        EXPECT_NE(raised.message.find("null"), std::string::npos) << what << ": " << raised.message;
        // The shared class object must stay unset after a failure; a half-made one would be picked
        // up by later constructions.
        EXPECT_FALSE(AndroidJavaInstance::javaClassClass) << what;
    }
    // Lookups find nothing, quietly.
    EXPECT_EQ(N(_AndroidJNIHelper::FindMethodId(nullptr, mr::Str("m"), mr::Str("()V"), false)), 0);
    EXPECT_EQ(N(_AndroidJNIHelper::FindConstructorId(nullptr, mr::Str("()V"))), 0);
    EXPECT_EQ(N(_AndroidJNIHelper::FindFieldId(nullptr, mr::Str("f"), mr::Str("I"), true)), 0);
}

// What a failed construction leaves: a wrapper without its references, which its finaliser disposes.
TEST_F(JavaBridgeTest, DisposingAWrapperWithoutReferencesSkipsThem)
{
    Attach();
    // The constructor without arguments sets up neither the object nor the class reference.
    Ref<AndroidJavaInstance> bare = mr::New<AndroidJavaInstance>();
    EXPECT_EQ(RaisedBy([&] { bare->Dispose(); }).type, "");
    // Covers the state between the two references: the object is held and the class is missing.
    Ref<AndroidJavaInstance> half = mr::New<AndroidJavaInstance>();
    half->objectRef = mr::New<AndroidJavaGlobalRef>(IntPtr(9));
    EXPECT_EQ(RaisedBy([&] { half->Dispose(); }).type, "");
    // Handle 9 became global 0x1009, recorded as 4105. The single entry also shows that the bare
    // wrapper deleted nothing.
    EXPECT_EQ(java.Calls("DeleteGlobalRef"), std::vector<std::string>{"DeleteGlobalRef 4105"});
}
// The finaliser of a wrapper whose construction raised disposes it: nothing may be reported from there.
TEST_F(JavaBridgeTest, FinalisingHalfBuiltWrappersReportsNothing)
{
    // Without a collection no finaliser runs, and the test would pass without having tested
    // anything.
    if (!mr::HeapCollects())
        GTEST_SKIP() << "this build never collects";
    // Static so that the handler below can use it without a capture, and atomic because finalisers
    // may report from another thread.
    static std::atomic<int32_t> s_Reported{0};
    // A static keeps its value when the test is repeated in one process, so it is reset before the
    // handler is installed.
    s_Reported = 0;
    mr::SetUnhandledExceptionHandler([](System::Exception*) { s_Reported.fetch_add(1); });
    // Made on another thread, so that no stale word on this stack keeps them.
    std::thread([] {
        // Has to come before the first managed allocation on the new thread.
        mr::EnsureThreadAttached();
        for (int i = 0; i < 16; ++i)
        {
            // The object exists before its constructor raises, so each attempt leaves an
            // unreachable wrapper for the collector, 32 over the whole loop.
            RaisedBy([] { mr::New<AndroidJavaType>(IntPtr(0)); });
            RaisedBy([] { mr::New<AndroidJavaInstance>(IntPtr(0)); });
        }
    }).join();
    // The order is collect, wait, then remove the handler. Removing it earlier would let a late
    // report go uncounted.
    mr::CollectGarbage();
    mr::WaitForPendingFinalizers();
    mr::SetUnhandledExceptionHandler(nullptr);
    EXPECT_EQ(s_Reported.load(), 0);
}
} // namespace JavaBridgeTests
