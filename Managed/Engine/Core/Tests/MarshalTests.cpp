// Records crossing to native code by platform invocation: the refusals of records holding references,
// the native forms of the ones that can cross.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Core/OrvixSynchronizationContext.h"
#include "Managed/Engine/Core/SmallModules.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"

namespace MarshalTests
{
using mr::Ref;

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
    EXPECT_EQ(mr::NativeSizeOf(OrvixEngine::YieldInstruction::StaticClass()), 0u);
}
} // namespace MarshalTests
