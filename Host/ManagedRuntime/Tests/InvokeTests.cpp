#include <gtest/gtest.h>

#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using namespace TestGame;

namespace
{
int32_t NativeScale(Native* self, int32_t v) { return self->factor * v; }
int32_t NativeVersion() { return 7; }

// Registered the way the engine's registrars do it: before anything starts.
struct Registrar
{
    Registrar()
    {
        RegisterInternalCall("TestGame.Native::Scale(System.Int32)", InternalCallEntryPoint<&NativeScale>());
        RegisterInternalCall("TestGame.Native::Version", InternalCallEntryPoint<&NativeVersion>());
        // A second registration under a name replaces the first.
        RegisterInternalCall("TestGame.Native::Twice", InternalCallEntryPoint<&NativeScale>());
        RegisterInternalCall("TestGame.Native::Twice", InternalCallEntryPoint<&NativeVersion>());
    }
} s_Registrar;

std::string MessageOf(Exception* e) { return e ? e->get_Message()->ToUtf8() : "(none)"; }

TEST(ManagedInvokeTest, ExceptionsComeBackInTheCellWithTheirStackTrace)
{
    Ref<Thrower> t = New<Thrower>();
    const Method* outer = ClassOf<Thrower>::Get()->FindMethod("Outer");
    int32_t depth = 1;
    void* args[] = {&depth};
    Exception* exception = nullptr;
    EXPECT_EQ(Invoke(outer, t.Get(), args, &exception), nullptr);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->klass, ClassOf<System::InvalidOperationException>::Get());
    EXPECT_EQ(MessageOf(exception), "deep trouble");
    EXPECT_EQ(exception->get_HResult(), static_cast<int32_t>(0x80131509));
    EXPECT_EQ(exception->get_StackTrace()->ToUtf8(),
        "TestGame.Thrower:Inner (System.Int32)\n"
        "TestGame.Thrower:Outer (System.Int32)\n")
        << "innermost first; the invoked method's frame appears once";
    EXPECT_EQ(GetShadowStackDepth(), 0) << "frames unwind with the exception";

    depth = 0;
    EXPECT_EQ(Invoke(outer, t.Get(), args, &exception), nullptr);
    EXPECT_EQ(exception, nullptr) << "the cell is cleared by a call that returns";
}

// A body's frame merges with the frame the entry point pushed for the same method, and with no other: not with
// another method's entry frame, a frame of no body's declaring, or the thread's empty stack.
TEST(ManagedInvokeTest, ABodysFrameMergesOnlyWithItsOwnEntryPointsFrame)
{
    const Method* outer = ClassOf<Thrower>::Get()->FindMethod("Outer");
    const Method* inner = ClassOf<Thrower>::Get()->FindMethod("Inner");
    struct Case
    {
        const char* name;
        const Method* below; // the frame pushed before the call, if any
        bool entry;
        const char* trace;
    };
    const char* const kOwn = "TestGame.Thrower:Inner (System.Int32)\nTestGame.Thrower:Outer (System.Int32)\n";
    const Case cases[] = {
        {"no frame below", nullptr, false, kOwn},
        {"its entry frame", outer, true, kOwn},
        {"another method's entry frame", inner, true,
            "TestGame.Thrower:Inner (System.Int32)\nTestGame.Thrower:Outer (System.Int32)\nTestGame.Thrower:Inner (System.Int32)\n"},
        {"a plain frame of its method", outer, false,
            "TestGame.Thrower:Inner (System.Int32)\nTestGame.Thrower:Outer (System.Int32)\nTestGame.Thrower:Outer (System.Int32)\n"},
    };
    Ref<Thrower> t = New<Thrower>();
    for (const Case& c : cases)
    {
        std::string trace;
        try
        {
            if (c.below)
            {
                FrameScope frame(c.below, c.entry);
                t->Outer(1);
            }
            else
                t->Outer(1);
        }
        catch (const ManagedException& e)
        {
            trace = e.Get()->get_StackTrace()->ToUtf8();
        }
        EXPECT_EQ(trace, c.trace) << c.name;
        EXPECT_EQ(GetShadowStackDepth(), 0) << c.name;
    }
    // Read inside a call: its entry point's frame and its body's are one frame, at the body's location.
    {
        static const FrameSite outerSite{&ClassOf<Thrower>::Get, "Outer", "Thrower.cs", 7};
        FrameScope entry(outer, true);
        FrameScope body(outerSite);
        EXPECT_EQ(GetShadowStackDepth(), 1);
        const std::vector<StackFrameInfo> infos = CaptureStackFrameInfos();
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0].method, outer);
        EXPECT_STREQ(infos[0].file, "Thrower.cs");
        EXPECT_EQ(infos[0].line, 7);
    }
    // A frame of no body's declaring right above an entry point's frame is a frame of its own.
    {
        FrameScope entry(outer, true);
        FrameScope plain(inner);
        EXPECT_EQ(GetShadowStackDepth(), 2);
        const std::vector<StackFrameInfo> infos = CaptureStackFrameInfos();
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(infos[0].method, inner);
        EXPECT_EQ(infos[1].method, outer);
        EXPECT_EQ(infos[1].file, nullptr);
    }
}

TEST(ManagedInvokeTest, InnerExceptionsAndToString)
{
    Ref<Thrower> t = New<Thrower>();
    Exception* exception = nullptr;
    Invoke(ClassOf<Thrower>::Get()->FindMethod("Wrapped"), t.Get(), nullptr, &exception);
    ASSERT_NE(exception, nullptr);
    ASSERT_TRUE(exception->get_InnerException());
    EXPECT_EQ(MessageOf(exception->get_InnerException().Get()), "deep trouble");
    // The invoked method declares no frame of its own, so the body frame it calls has to push one beside it.
    EXPECT_EQ(exception->get_InnerException()->get_StackTrace()->ToUtf8(),
        "TestGame.Thrower:Inner (System.Int32)\n"
        "TestGame.Thrower:Outer (System.Int32)\n"
        "TestGame.Thrower:Wrapped ()\n");
    std::string text = exception->ToString()->ToUtf8();
    EXPECT_EQ(text.rfind("System.Exception: wrapped ---> System.InvalidOperationException: deep trouble", 0), 0u) << text;
}

TEST(ManagedInvokeTest, RuntimeErrorsBecomeTheirExceptions)
{
    struct Case
    {
        const char* method;
        Class* expected;
        const char* message;
    } cases[] = {
        {"Touch", ClassOf<System::NullReferenceException>::Get(), "Object reference not set to an instance of an object."},
        {"Hurt", ClassOf<System::ArgumentException>::Get(), "Damage cannot be negative."},
    };
    Ref<Creature> c = New<Creature>();
    int32_t amount = -1;
    void* args[] = {&amount};
    for (const Case& k : cases)
    {
        Exception* exception = nullptr;
        Invoke(ClassOf<Creature>::Get()->FindMethod(k.method), c.Get(), args, &exception);
        ASSERT_NE(exception, nullptr) << k.method;
        EXPECT_EQ(exception->klass, k.expected) << k.method;
        EXPECT_EQ(MessageOf(exception), k.message);
    }

    Exception* exception = nullptr;
    Invoke(ClassOf<Creature>::Get()->FindMethod("Add"), nullptr, args, &exception);
    EXPECT_EQ(exception->klass, ClassOf<System::NullReferenceException>::Get()) << "an instance method without instance";
    void* wrongArgs[] = {New<Creature>().Get()};
    Invoke(ClassOf<Creature>::Get()->FindMethod("Rename"), c.Get(), wrongArgs, &exception);
    EXPECT_EQ(exception->klass, ClassOf<System::InvalidCastException>::Get());
    EXPECT_EQ(MessageOf(exception), "Unable to cast object of type 'TestGame.Creature' to type 'System.String'.");
    Invoke(nullptr, nullptr, nullptr, &exception);
    EXPECT_EQ(exception->klass, ClassOf<System::ArgumentNullException>::Get());
    EXPECT_EQ(MessageOf(exception), "Value cannot be null.\nParameter name: method");

    Ref<System::Array<int32_t>> a = NewArray<int32_t>(2);
    EXPECT_THROW((*a)[2], ManagedException);
    EXPECT_THROW((*a)[-1], ManagedException);
    EXPECT_THROW(NewArray<int32_t>(-1), ManagedException);
}

TEST(ManagedInvokeTest, AnUnhandledExceptionHandlerThatThrowsDoesNotEscapeIntoItsCaller)
{
    // Finalizers and clean-ups while unwinding report through this handler; a throw would end the process.
    static int32_t s_Calls;
    s_Calls = 0;
    SetUnhandledExceptionHandler([](Exception*) {
        ++s_Calls;
        ThrowInvalidOperation("the handler failed too");
    });
    Ref<Exception> e = CreateException<System::InvalidOperationException>("lost");
    EXPECT_NO_THROW(ReportUnhandledException(e.Get()));
    SetUnhandledExceptionHandler(nullptr);
    EXPECT_EQ(s_Calls, 1);
}

TEST(ManagedInternalCallTest, ResolvedByFullNameThenByNameAndCached)
{
    Ref<Native> n = New<Native>();
    n->factor = 3;
    EXPECT_EQ(n->Scale(5), 15);
    EXPECT_EQ(Native::Version(), 7) << "a name registered without parameters matches any signature";
    EXPECT_EQ((InternalCall<&Native::Scale, Native>::Get()), InternalCallEntryPoint<&NativeScale>());
    EXPECT_EQ(FindInternalCall("TestGame.Native::Version(System.Int32)"), InternalCallEntryPoint<&NativeVersion>());
    EXPECT_EQ(FindInternalCall("TestGame.Native::Scale(System.Single)"), nullptr);
    EXPECT_EQ(FindInternalCall("TestGame.Native::Twice()"), InternalCallEntryPoint<&NativeVersion>()) << "the later registration holds";
}

// The two sides of a call name the same values differently: a managed reference or enum is a native pointer
// or integer, a managed struct a native one of the same layout, a by-reference parameter an address.
struct NativeVector
{
    float x, y, z;
};
struct ManagedVector
{
    float x, y, z;
};
enum class ManagedMode : int32_t
{
    kOff,
    kOn = 5
};
NativeVector NativeBlend(System::Object* self, int32_t mode, NativeVector a, const NativeVector* b, bool twice, NativeVector* out)
{
    const float k = (self != nullptr ? 1.0f : 0.0f) + static_cast<float>(mode) + (twice ? 10.0f : 0.0f);
    *out = {a.x + b->x, a.y + b->y, a.z + b->z};
    return {a.x * k, a.y * k, a.z * k};
}

TEST(ManagedInternalCallTest, EachSideCallsWithItsOwnTypesThroughTheErasedEntry)
{
    Ref<System::Object> self = New<System::Object>();
    const ManagedVector a{1, 2, 3}, b{10, 20, 30};
    ManagedVector sum{};
    typedef ManagedVector Managed(Ref<System::Object>, ManagedMode, ManagedVector, const ManagedVector&, bool, ManagedVector&);
    const ManagedVector r = CallInternal<Managed>(InternalCallEntryPoint<&NativeBlend>(), self, ManagedMode::kOn, a, b, true, sum);
    EXPECT_EQ(r.x, 16.0f);
    EXPECT_EQ(r.y, 32.0f);
    EXPECT_EQ(r.z, 48.0f);
    EXPECT_EQ(sum.x, 11.0f);
    EXPECT_EQ(sum.z, 33.0f);
    const auto typed = InternalCallAs<Managed*>(InternalCallEntryPoint<&NativeBlend>());
    EXPECT_EQ(typed(nullptr, ManagedMode::kOff, a, b, false, sum).y, 0.0f);
}

TEST(ManagedInternalCallTest, AnUnregisteredNameRaisesMissingMethodOnFirstCall)
{
    Ref<Native> n = New<Native>();
    const Method* missing = ClassOf<Native>::Get()->FindMethod("Missing");
    Point p{1, 2};
    void* args[] = {&p};
    Exception* exception = nullptr;
    Invoke(missing, n.Get(), args, &exception);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->klass, ClassOf<System::MissingMethodException>::Get());
    EXPECT_EQ(MessageOf(exception), "TestGame.Native::Missing(TestGame.Point&)");
    exception = nullptr;
    Invoke(missing, n.Get(), args, &exception); // nothing was cached: the lookup runs and fails again
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(MessageOf(exception), "TestGame.Native::Missing(TestGame.Point&)");
}

TEST(ManagedInternalCallTest, RegistrationClosesWhenTheRuntimeStarts)
{
    CloseInternalCallRegistration();
    EXPECT_FALSE(RegisterInternalCall("TestGame.Native::Later", InternalCallEntryPoint<&NativeVersion>()));
    EXPECT_EQ(FindInternalCall("TestGame.Native::Later"), nullptr);
}
} // namespace
