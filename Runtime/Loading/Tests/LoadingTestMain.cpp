/*
 * Registers TestReferrer as an extra class when the object model starts, and gives each loading
 * test a temporary folder, a file system and a persistent manager of its own. The object model
 * lives for the whole test program, while SetUp and TearDown build and drop the rest around each
 * test. TearDown destroys the objects before the manager and file system they may have been loaded
 * through. RestartManager swaps the manager within a test, so that files written under one can be
 * read under another.
 */
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Serialization/Files/FileSystem.h"

Type g_TypeRecord_TestReferrer = ORVIX_UNREGISTERED_TYPE_RECORD;
TestReferrer::TestReferrer(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
ORVIX_REGISTER_OBJECT_TRANSFER(TestReferrer)

namespace
{
void BeforeRuntimeTypes()
{
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = TypeOf(NamedObject);
    desc.init.factory = &ProduceObjectOfClass<TestReferrer>;
    desc.init.name = "TestReferrer";
    desc.init.classID = 900301;
    desc.init.size = sizeof(TestReferrer);
    desc.type = &g_TypeRecord_TestReferrer;
    GetTypeRegistry()->RegisterClassType(desc);
}
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }

ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.beforeRuntimeTypes = &BeforeRuntimeTypes;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace

void LoadingTest::SetUp()
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/orvix-loading-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Root = pattern;
    CreateFileSystem();
    FileSystemSetCurrentDirectory(m_Root.c_str());
    m_Manager = CreatePathNamePersistentManager();
    TestReferrer::s_DereferenceWhileReading = false;
    TestReferrer::s_AwakeOrder.clear();
}

// Transforms are detached in a first pass while every object is still alive, because the second
// pass frees objects in collection order and a parent may go before its children.
void LoadingTest::DestroyEverything()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(GameObject), objects, true);
    for (Object* object : objects)
    {
        GameObject* go = static_cast<GameObject*>(object);
        go->WillDestroyGameObject();
        if (Transform* t = go->QueryComponent<Transform>())
            TransformDetachForDestroy(*t);
    }
    // Collecting appends, and the game objects are collected again below: left in the list, they
    // would be freed twice.
    objects.clear();
    for (const Type* type : {TypeOf(Component), TypeOf(GameObject), TypeOf(NamedObject), TypeOf(GameManager)})
        CollectObjectsOfType(type, objects, true);
    for (Object* object : objects)
    {
        object->SetIsPersistent(false);
        DestroyObjectAndFree(object);
    }
}

void LoadingTest::RestartManager()
{
    DestroyPathNamePersistentManager();
    m_Manager = CreatePathNamePersistentManager();
}

void LoadingTest::TearDown()
{
    DestroyEverything();
    DestroyPathNamePersistentManager();
    DestroyFileSystem();
    FileSystemSetCurrentDirectory("");
    // FTW_DEPTH visits a folder's contents before the folder, which remove can delete only once it
    // is empty. FTW_PHYS keeps the walk from following symbolic links out of the folder.
    nftw(m_Root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
}

GameObject* LoadingTest::MakeGameObject(ObjectFileWriter& writer, const char* name, int64_t goID, int64_t transformID, Transform* parent)
{
    GameObject* go = writer.CreateObject<GameObject>(goID);
    go->SetName(name);
    Transform* t = writer.CreateObject<Transform>(transformID);
    go->AddComponentNoAwake(t);
    if (parent)
    {
        // The link is stored on both sides, so the child's parent pointer and the parent's child
        // list must be changed together.
        t->SetParentInternal(parent);
        parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(t));
    }
    return go;
}
