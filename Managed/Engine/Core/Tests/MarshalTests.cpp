// Records crossing to native code by platform invocation: the refusals of records holding references,
// the native forms of the ones that can cross; delegates converted into native function pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Core/OrvixSynchronizationContext.h"
#include "Managed/Engine/Core/SmallModules.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Host/ManagedRuntime/Marshal.h"

namespace MarshalTests
{
using mr::Ref;

// Callbacks as a game script declares them for a native kit.
class Callbacks : public System::Object
{
    MR_CLASS(Callbacks, System::Object)
    static int32_t Scaled(int32_t value, float factor) { return static_cast<int32_t>(static_cast<float>(value) * factor); }
    static int32_t Unmarked(int32_t value, float factor) { return value - static_cast<int32_t>(factor); }
    static int32_t Named(Ref<System::String> name, float factor) { return name->get_Length() + static_cast<int32_t>(factor); }
    static inline OrvixEngine::InputDeviceInfo s_Device{};
    static void DeviceFound(OrvixEngine::InputDeviceInfo device) { s_Device = device; }
    static void Hit(OrvixEngine::RaycastHit2D) {}
};
} // namespace MarshalTests

MR_DESCRIBE(MarshalTests::Callbacks, "TestGame.dll", "MarshalScripts")
{
    mr::NativeCallback<&Self::Scaled>(b, "Scaled", mr::kMethodPrivate | mr::kMethodStatic).Attr<OrvixEngine::MonoPInvokeCallback>();
    mr::NativeCallback<&Self::Unmarked>(b, "Unmarked", mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Named, mr::kMethodPrivate | mr::kMethodStatic).Attr<OrvixEngine::MonoPInvokeCallback>();
    mr::NativeCallback<&Self::DeviceFound>(b, "DeviceFound", mr::kMethodPrivate | mr::kMethodStatic).Attr<OrvixEngine::MonoPInvokeCallback>();
    mr::NativeCallback<&Self::Hit>(b, "Hit", mr::kMethodPrivate | mr::kMethodStatic).Attr<OrvixEngine::MonoPInvokeCallback>();
}

namespace MarshalTests
{
using System::Runtime::InteropServices::Marshal;
typedef System::Func<int32_t, float, int32_t> Scale;
typedef System::Func<Ref<System::String>, float, int32_t> NamedScale;

TEST(Marshal, DelegatesOfMarkedNativeCallbacksBecomeTheirFunctionPointers)
{
    mr::Class* callbacks = mr::ClassOf<Callbacks>::Get();
    Ref<Scale> scaled = Scale::Bind(callbacks->FindMethod("Scaled"), nullptr);
    void* pointer = Marshal::GetFunctionPointerForDelegate(scaled);
    ASSERT_NE(pointer, nullptr);
    // What native code does with it: a plain call, no runtime in between.
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t, float)>(pointer)(7, 3.0f), 21);
    EXPECT_EQ(Marshal::GetFunctionPointerForDelegate(Scale::Bind(callbacks->FindMethod("Scaled"), nullptr)), pointer)
        << "every delegate of the method gives the same pointer";
}

std::string s_NativeText;
bool s_NativeTextNull = false;
int32_t NativeLength(const char* text, float factor)
{
    s_NativeTextNull = text == nullptr;
    s_NativeText = text ? text : "";
    return static_cast<int32_t>(s_NativeText.size()) * static_cast<int32_t>(factor);
}
int32_t NativeCallsBack(void* callback) { return reinterpret_cast<int32_t (*)(int32_t, float)>(callback)(7, 3.0f); }
int32_t NativeUnused(void*) { return 0; }

TEST(Marshal, NativeFunctionsBecomeDelegatesThatPassTextsAsUtf8AndDelegatesAsFunctions)
{
    void* length = reinterpret_cast<void*>(&NativeLength);
    Ref<System::Delegate> made = Marshal::GetDelegateForFunctionPointer(length, mr::TypeObjectOf<NamedScale>());
    ASSERT_EQ(made->klass, mr::ClassOf<NamedScale>::Get());
    Ref<NamedScale> named = mr::Cast<NamedScale>(made);
    EXPECT_EQ(named->Invoke(mr::Str(u"pad \u00e9"), 2.0f), 12);
    EXPECT_EQ(s_NativeText, "pad \xc3\xa9");
    named->Invoke(nullptr, 1.0f);
    EXPECT_TRUE(s_NativeTextNull) << "a null text crosses as null";
    EXPECT_EQ(Marshal::GetFunctionPointerForDelegate(named), length) << "it converts back into the function it calls";
    EXPECT_TRUE(named->Equals(NamedScale::FromFunctionPointer(length)));
    EXPECT_FALSE(named->Equals(NamedScale::FromFunctionPointer(reinterpret_cast<void*>(&NativeUnused))));

    typedef System::Func<Ref<Scale>, int32_t> CallBack;
    Ref<CallBack> callBack = CallBack::FromFunctionPointer(reinterpret_cast<void*>(&NativeCallsBack));
    mr::Class* callbacks = mr::ClassOf<Callbacks>::Get();
    EXPECT_EQ(callBack->Invoke(Scale::Bind(callbacks->FindMethod("Scaled"), nullptr)), 21);
    EXPECT_EQ(RaisedBy([&] { callBack->Invoke(Scale::Create([](int32_t v, float) { return v; })); }).type, "System.NotSupportedException");

    void* const unused = reinterpret_cast<void*>(&NativeUnused);
    const struct
    {
        const char* what;
        std::function<void()> make;
    } refused[] = {
        {"an object", [&] { System::Func<Ref<System::Object>, int32_t>::FromFunctionPointer(unused); }},
        {"a record holding an engine object", [&] { System::Action<OrvixEngine::RaycastHit2D>::FromFunctionPointer(unused); }},
        {"a record result holding a text", [&] { System::Func<OrvixEngine::InputDeviceInfo>::FromFunctionPointer(unused); }},
        {"a text result", [&] { System::Func<Ref<System::String>>::FromFunctionPointer(unused); }},
    };
    for (const auto& c : refused)
        EXPECT_EQ(RaisedBy(c.make).type, "System.Runtime.InteropServices.MarshalDirectiveException") << c.what << " has no native form";
    EXPECT_EQ(RaisedBy([&] { Marshal::GetDelegateForFunctionPointer(nullptr, mr::TypeObjectOf<NamedScale>()); }).type, "System.ArgumentNullException");
    EXPECT_EQ(RaisedBy([&] { Marshal::GetDelegateForFunctionPointer(length, mr::TypeObjectOf<System::String>()); }).type, "System.ArgumentException");
}

// The device record as a native input layer declares it.
struct NativeDevice
{
    int32_t id;
    const char* descriptor;
};
struct
{
    int32_t id = 0;
    bool descriptorNull = false;
    std::string descriptor;
} s_NativeDevice;
void NativeDeviceFound(NativeDevice device)
{
    s_NativeDevice.id = device.id;
    s_NativeDevice.descriptorNull = device.descriptor == nullptr;
    s_NativeDevice.descriptor = device.descriptor ? device.descriptor : "";
}

TEST(Marshal, NativeFunctionsTakeRecordsHoldingTextsInTheirNativeForm)
{
    typedef OrvixEngine::NativeInputHooks::InputDeviceDiscoveredCallback Discovered;
    Ref<Discovered> found = Discovered::FromFunctionPointer(reinterpret_cast<void*>(&NativeDeviceFound));
    found->Invoke(OrvixEngine::InputDeviceInfo{12, mr::Str(u"pad \u00e9")});
    EXPECT_EQ(s_NativeDevice.id, 12);
    EXPECT_FALSE(s_NativeDevice.descriptorNull);
    EXPECT_EQ(s_NativeDevice.descriptor, "pad \xc3\xa9");

    // Through the hook a managed input layer would set.
    OrvixEngine::NativeInputHooks::onDeviceDiscovered = found;
    OrvixEngine::NativeInputHooks::NotifyDeviceDiscovered(OrvixEngine::InputDeviceInfo{3, nullptr});
    OrvixEngine::NativeInputHooks::onDeviceDiscovered = nullptr;
    EXPECT_EQ(s_NativeDevice.id, 3);
    EXPECT_TRUE(s_NativeDevice.descriptorNull) << "a null descriptor crosses as null";
}

TEST(Marshal, NativeCodeCallsBackWithRecordsHoldingTexts)
{
    typedef OrvixEngine::NativeInputHooks::InputDeviceDiscoveredCallback Discovered;
    mr::Class* callbacks = mr::ClassOf<Callbacks>::Get();
    void* pointer = Marshal::GetFunctionPointerForDelegate(Discovered::Bind(callbacks->FindMethod("DeviceFound"), nullptr));
    ASSERT_NE(pointer, nullptr);
    char descriptor[] = "pad \xc3\xa9";
    reinterpret_cast<void (*)(NativeDevice)>(pointer)(NativeDevice{5, descriptor});
    descriptor[0] = 'X';
    EXPECT_EQ(Callbacks::s_Device.m_DeviceId, 5);
    ASSERT_TRUE(Callbacks::s_Device.m_Descriptor);
    EXPECT_EQ(Callbacks::s_Device.m_Descriptor->ToUtf8(), "pad \xc3\xa9") << "a managed text of its own, not the caller's bytes";
    reinterpret_cast<void (*)(NativeDevice)>(pointer)(NativeDevice{6, nullptr});
    EXPECT_FALSE(Callbacks::s_Device.m_Descriptor);
    Callbacks::s_Device = {};

    // A record holding an engine object has no native form to be called with.
    typedef System::Action<OrvixEngine::RaycastHit2D> HitCallback;
    EXPECT_EQ(RaisedBy([&] { Marshal::GetFunctionPointerForDelegate(HitCallback::Bind(callbacks->FindMethod("Hit"), nullptr)); }).type,
        "System.NotSupportedException");
}

TEST(Marshal, DelegatesOfAnyOtherMethodAreRefused)
{
    mr::Class* callbacks = mr::ClassOf<Callbacks>::Get();
    Ref<Scale> scaled = Scale::Bind(callbacks->FindMethod("Scaled"), nullptr);
    const std::string unmarked = "System.NotSupportedException: To marshal a managed method, please add an attribute named "
                                 "'MonoPInvokeCallback' to the method definition.";
    const struct
    {
        const char* what;
        Ref<System::Delegate> d;
        std::string text;
    } cases[] = {
        {"a native entry without the attribute", Scale::Bind(callbacks->FindMethod("Unmarked"), nullptr), unmarked},
        {"a C++ function", Scale::Create([](int32_t v, float) { return v; }), unmarked},
        {"a marked method native code cannot call",
            NamedScale::Bind(callbacks->FindMethod("Named"), nullptr),
            "System.NotSupportedException: The method 'MarshalScripts.Callbacks::Named(System.String,System.Single)' cannot be "
            "called from native code: a native callback is a static method of numbers, flags, enums, pointers and records of those and texts."},
        {"a combined delegate", System::Delegate::Combine(scaled, scaled),
            "System.NotSupportedException: A combined delegate cannot be marshaled to a single native function pointer."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RaisedBy([&] { Marshal::GetFunctionPointerForDelegate(c.d); }).Text(), c.text) << c.what;
    EXPECT_EQ(RaisedBy([] { Marshal::GetFunctionPointerForDelegate(nullptr); }).type, "System.ArgumentNullException");
}

TEST(Marshal, RecordsHoldingReferencesAreRefusedBothWaysAndReleaseNothing)
{
    const struct
    {
        mr::Class* klass;
        const char* text;
    } cases[] = {
        {mr::ClassOf<OrvixEngine::WorkRequest>::Get(),
            "Cannot marshal field 'm_WaitHandle' of type 'WorkRequest': Reference type field marshaling is not supported."},
        {mr::ClassOf<OrvixEngine::RaycastHit2D>::Get(),
            "Cannot marshal field 'm_Collider' of type 'RaycastHit2D': Reference type field marshaling is not supported."},
        {mr::ClassOf<OrvixEngine::ResourceRequest>::Get(),
            "Cannot marshal field 'm_Type' of type 'ResourceRequest': Reference type field marshaling is not supported."},
    };
    for (const auto& c : cases)
    {
        alignas(16) unsigned char managed[256] = {};
        alignas(16) unsigned char native[256] = {};
        ASSERT_LE(mr::NativeSizeOf(c.klass), sizeof(native));
        const std::string expected = std::string("System.Runtime.InteropServices.MarshalDirectiveException: ") + c.text;
        EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(c.klass, managed, native); }).Text(), expected);
        EXPECT_EQ(RaisedBy([&] { mr::MarshalFromNative(c.klass, native, managed); }).Text(), expected);
        EXPECT_EQ(RaisedBy([&] { mr::MarshalCleanup(c.klass, native); }).Text(), "");
    }
}

TEST(Marshal, PlainRecordsCrossAsTheirFieldsAndTextsAsUtf8Copies)
{
    // A cached bundle's native form: a copy of its name, then the 16 hash bytes.
    mr::Class* bundle = mr::ClassOf<OrvixEngine::CachedAssetBundle>::Get();
    ASSERT_EQ(mr::NativeSizeOf(bundle), 24u);
    OrvixEngine::CachedAssetBundle cached{};
    OrvixEngine::Hash128 hash{};
    hash.ctor(1, 2, 3, 0xdeadbeef);
    cached.ctor(mr::Str("level1"), hash);
    alignas(16) unsigned char bundleNative[24];
    mr::MarshalToNative(bundle, &cached, bundleNative);
    const char* name;
    memcpy(&name, bundleNative, sizeof(name));
    EXPECT_STREQ(name, "level1");
    EXPECT_EQ(memcmp(bundleNative + 8, &hash, sizeof(hash)), 0);
    mr::MarshalCleanup(bundle, bundleNative);
    memcpy(&name, bundleNative, sizeof(name));
    EXPECT_EQ(name, nullptr) << "the name's copy is freed";

    // The device record's descriptor crosses as a UTF-8 copy and comes back as a new managed text.
    mr::Class* device = mr::ClassOf<OrvixEngine::InputDeviceInfo>::Get();
    ASSERT_EQ(mr::NativeSizeOf(device), 16u);
    OrvixEngine::InputDeviceInfo info{7, mr::Str(u"pad \u00e9")};
    alignas(16) unsigned char native[16];
    mr::MarshalToNative(device, &info, native);
    int32_t id;
    const char* descriptor;
    memcpy(&id, native, sizeof(id));
    memcpy(&descriptor, native + 8, sizeof(descriptor));
    EXPECT_EQ(id, 7);
    EXPECT_STREQ(descriptor, "pad \xc3\xa9");
    OrvixEngine::InputDeviceInfo back{0, nullptr};
    mr::MarshalFromNative(device, native, &back);
    EXPECT_EQ(back.m_DeviceId, 7);
    ASSERT_TRUE(back.m_Descriptor);
    EXPECT_EQ(back.m_Descriptor->ToUtf8(), "pad \xc3\xa9");
    EXPECT_NE(back.m_Descriptor.Get(), info.m_Descriptor.Get());
    mr::MarshalCleanup(device, native);
    memcpy(&descriptor, native + 8, sizeof(descriptor));
    EXPECT_EQ(descriptor, nullptr) << "the copy is freed";

    OrvixEngine::InputDeviceInfo none{3, nullptr};
    mr::MarshalToNative(device, &none, native);
    memcpy(&descriptor, native + 8, sizeof(descriptor));
    EXPECT_EQ(descriptor, nullptr) << "a null text crosses as null";
    mr::MarshalCleanup(device, native);

    // Engine objects and yield instructions cross as their plain fields: the native link, the seconds.
    Ref<OrvixEngine::Object> object = mr::New<OrvixEngine::Object>();
    object->m_CachedNativePtr = reinterpret_cast<void*>(0x1234);
    void* link = nullptr;
    ASSERT_EQ(mr::NativeSizeOf(OrvixEngine::Object::StaticClass()), sizeof(link));
    mr::MarshalToNative(OrvixEngine::Object::StaticClass(), object.Get(), &link);
    EXPECT_EQ(link, reinterpret_cast<void*>(0x1234));
    link = reinterpret_cast<void*>(0x5678);
    mr::MarshalFromNative(OrvixEngine::Object::StaticClass(), &link, object.Get());
    EXPECT_EQ(object->m_CachedNativePtr, reinterpret_cast<void*>(0x5678));
    object->m_CachedNativePtr = nullptr;
    // So does a tracked reference, by its native address; releasing it leaves the address alone.
    Ref<OrvixEngine::TrackedReference> tracked = mr::New<OrvixEngine::TrackedReference>();
    tracked->m_Ptr = reinterpret_cast<void*>(0x4321);
    ASSERT_EQ(mr::NativeSizeOf(OrvixEngine::TrackedReference::StaticClass()), sizeof(link));
    mr::MarshalToNative(OrvixEngine::TrackedReference::StaticClass(), tracked.Get(), &link);
    EXPECT_EQ(link, reinterpret_cast<void*>(0x4321));
    mr::MarshalCleanup(OrvixEngine::TrackedReference::StaticClass(), &link);
    EXPECT_EQ(link, reinterpret_cast<void*>(0x4321));
    link = nullptr;
    mr::MarshalFromNative(OrvixEngine::TrackedReference::StaticClass(), &link, tracked.Get());
    EXPECT_EQ(tracked->m_Ptr, nullptr);

    Ref<OrvixEngine::WaitForSeconds> wait = mr::New<OrvixEngine::WaitForSeconds>(2.5f);
    float seconds = 0;
    ASSERT_EQ(mr::NativeSizeOf(OrvixEngine::WaitForSeconds::StaticClass()), sizeof(seconds));
    mr::MarshalToNative(OrvixEngine::WaitForSeconds::StaticClass(), wait.Get(), &seconds);
    EXPECT_EQ(seconds, 2.5f);
    const mr::Field* field = OrvixEngine::WaitForSeconds::StaticClass()->FindField("seconds");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->offset, 16);
    EXPECT_EQ(mr::NativeSizeOf(OrvixEngine::YieldInstruction::StaticClass()), 0u);
}

// A scriptable object crosses as its native link alone, both ways, and owns nothing to release.
TEST(Marshal, AScriptableObjectCrossesAsItsNativeLink)
{
    mr::Class* klass = OrvixEngine::ScriptableObject::StaticClass();
    ASSERT_EQ(mr::NativeSizeOf(klass), sizeof(void*));
    alignas(16) unsigned char managed[64] = {};
    void* link = &managed;
    memcpy(managed + 16, &link, sizeof(link));
    void* native = nullptr;
    mr::MarshalToNative(klass, managed, &native);
    EXPECT_EQ(native, link);
    alignas(16) unsigned char back[64] = {};
    mr::MarshalFromNative(klass, &native, back);
    EXPECT_EQ(memcmp(back + 16, &link, sizeof(link)), 0);
    mr::MarshalCleanup(klass, &native);
    EXPECT_EQ(native, link);
}

} // namespace MarshalTests
