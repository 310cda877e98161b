// The core tests' environment and test classes.
#include "Runtime/Objects/Core/Tests/CoreTestClasses.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"

// Both records start out unregistered and are filled when BeforeRuntimeTypes registers them, so
// TypeOf on a test class is of use only after that hook.
Type g_TypeRecord_TestObject = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_TestOtherObject = ORVIX_UNREGISTERED_TYPE_RECORD;
int TestObject::s_ReleaseBeforeDestroyCount = 0;
int TestObject::s_DestructorCount = 0;
int TestObject::s_InstanceIDAtRelease = 0;
int32_t g_FirstInstanceIDAfterStartUp = 0;
int32_t g_SecondInstanceIDAfterStartUp = 0;
size_t g_RegistryBucketCountAfterStartUp = 0;

TestObject::TestObject(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
TestObject::~TestObject() { ++s_DestructorCount; }
void TestObject::ReleaseBeforeDestroy()
{
    ++s_ReleaseBeforeDestroyCount;
    // Stored during the release so that a test can show the object still had its identifier at
    // that point.
    s_InstanceIDAtRelease = GetInstanceID();
}

TestOtherObject::TestOtherObject(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}

namespace
{
void RegisterTestClass(Type* record, const char* name, int32_t classID, const Type* base, ObjectFactoryFunction factory, int32_t size)
{
    TypeRegistrationDesc desc = {};
    // Starting from the unregistered record gives the fields that are not set below their
    // unregistered values.
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = base;
    desc.init.factory = factory;
    desc.init.name = name;
    desc.init.classID = classID;
    desc.init.size = size;
    // Ties the description to the global record, which is the one TypeOf(TestObject) and the tests
    // look at.
    desc.type = record;
    GetTypeRegistry()->RegisterClassType(desc);
}

void BeforeRuntimeTypes()
{
    RegisterTestClass(&g_TypeRecord_TestObject, "TestObject", kTestObjectClassID, TypeOf(EditorExtension),
        &ProduceObjectOfClass<TestObject>, sizeof(TestObject));
    RegisterTestClass(&g_TypeRecord_TestOtherObject, "TestOtherObject", kTestOtherObjectClassID, TypeOf(Object),
        &ProduceObjectOfClass<TestOtherObject>, sizeof(TestOtherObject));
}

// Makes the first two test objects and notes their identifiers at once, since every later object
// moves the counter on. The registry tests expect -12 and -14, so producing another object earlier
// in start-up changes those numbers.
void AfterStartUp()
{
    TestObject* a = ObjectProduce<TestObject>();
    TestObject* b = ObjectProduce<TestObject>();
    g_FirstInstanceIDAfterStartUp = a->GetInstanceID();
    g_SecondInstanceIDAfterStartUp = b->GetInstanceID();
    g_RegistryBucketCountAfterStartUp = GetObjectRegistryBucketCount();
    DestroyObjectAndFree(a);
    DestroyObjectAndFree(b);
}

ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.beforeRuntimeTypes = &BeforeRuntimeTypes;
    hooks.afterClassInitializers = &AfterStartUp;
    return hooks;
}

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace
