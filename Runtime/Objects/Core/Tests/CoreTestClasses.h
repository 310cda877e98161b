#pragma once
// Classes that exist only in the core tests; registered before the runtime types are numbered.
#include "Runtime/Objects/Core/EditorExtension.h"

extern Type g_TypeRecord_TestObject;
extern Type g_TypeRecord_TestOtherObject;

class TestObject : public EditorExtension
{
    ORVIX_DECLARE_OBJECT(TestObject, EditorExtension)
    ~TestObject() override;

    void ReleaseBeforeDestroy() override;
    void Reset() override { ++resetCount; }

    int resetCount = 0;
    static int s_ReleaseBeforeDestroyCount;
    static int s_DestructorCount;
    static int s_InstanceIDAtRelease;
};

class TestOtherObject : public Object
{
    ORVIX_DECLARE_OBJECT(TestOtherObject, Object)
};

enum : int32_t
{
    kTestObjectClassID = 900001,
    kTestOtherObjectClassID = 900002,
    kCoreTestClassCount = 2,
};

void RegisterCoreTestClasses();
extern int32_t g_FirstInstanceIDAfterStartUp;
extern int32_t g_SecondInstanceIDAfterStartUp;
// Taken before any test ran: later tests may grow the registry.
extern size_t g_RegistryBucketCountAfterStartUp;
