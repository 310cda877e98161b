/*
 * Calls the engine's resource look-ups through their internal-call names, as managed code reaches
 * them, and checks the object returned, the exception raised or the message logged. The Load tests
 * put a ResourceManager of their own in the game-manager slot, register entries under a path by
 * instance ID, and empty the slot before destroying the manager. The built-in look-up works on a
 * separate manager, whose resources are registered first and destroyed at the end.
 */
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestClasses.h"

using mr::ClassOf;
using mr::FindInternalCall;
using mr::ManagedException;

namespace
{
// The two calls take their arguments in opposite order: the type comes first here, the path comes
// first in Load.
typedef ScriptingObjectPtr (*GetBuiltinResourceFunction)(ScriptingSystemTypeObjectPtr, ScriptingStringPtr);
typedef ScriptingObjectPtr (*LoadFunction)(ScriptingStringPtr, ScriptingSystemTypeObjectPtr);

// The caller supplies the signature F, so it has to match the function bound under that name. The
// tests check the result against null before calling it.
template<class F>
mr::TypedInternalCall<F> Bound(const char* name)
{
    return mr::InternalCallAs<F>(FindInternalCall(name));
}

// The message of the managed exception the call raises, or "" when it returns.
template<class Call>
std::string RaisedMessage(Call call, ScriptingClassPtr expectedClass)
{
    try
    {
        call();
    }
    catch (const ManagedException& e)
    {
        // The class must match exactly, but a mismatch does not stop here: the message is still
        // returned, so the caller's comparison runs too.
        EXPECT_EQ(e.GetClass(), expectedClass);
        return e.Get()->get_Message()->ToUtf8();
    }
    // An exception with an empty message would look like a normal return, so callers compare with
    // a text that is not empty.
    return "";
}
} // namespace

TEST(ResourcesBindings, LoadFindsTheFirstFittingEntryOrAComponentOfAGameObject)
{
    auto load = Bound<LoadFunction>("OrvixEngine.Resources::Load");
    ASSERT_NE(load, nullptr);
    ResourceManager* resources = ObjectProduce<ResourceManager>();
    SetGameManager(kResourceManagerSlot, resources);
    GameObject* go = ObjectProduce<GameObject>();
    Transform* transform = ObjectProduce<Transform>();
    go->AddComponentAtFront(transform);
    // An entry that loads nothing, a manager, then the game object.
    resources->AddResource("props/ball", 12345);
    // The entries share one path, so their order decides which fits first: a GameObject request
    // has to pass over this manager to reach the next entry.
    resources->AddResource("props/ball", resources->GetInstanceID());
    resources->AddResource("props/ball", go->GetInstanceID());

    ScriptingSystemTypeObjectPtr gameObjectType = TypeObject(OrvixEngine::GameObject::StaticClass());
    ScriptingSystemTypeObjectPtr componentType = TypeObject(OrvixEngine::Component::StaticClass());
    ScriptingSystemTypeObjectPtr objectType = TypeObject(OrvixEngine::Object::StaticClass());
    // The path differs from the registered one in case and in its slash, and still has to find the
    // entry.
    ScriptingObjectPtr asGameObject = load(ScriptingStringFromUtf8("Props\\BALL"), gameObjectType);
    EXPECT_EQ(ScriptingObjectCachedPtr(asGameObject), go);
    // Every engine object is an Object: the first live entry wins.
    EXPECT_EQ(ScriptingObjectCachedPtr(load(ScriptingStringFromUtf8("props/ball"), objectType)), resources);
    // No entry is itself a component; the answer is the transform attached to the game object that
    // the third entry names.
    ScriptingObjectPtr asComponent = load(ScriptingStringFromUtf8("props/ball"), componentType);
    EXPECT_EQ(ScriptingObjectCachedPtr(asComponent), transform);
    // Nothing under this path fits the type, which gives null and not an exception.
    EXPECT_EQ(load(ScriptingStringFromUtf8("props/ball"), TypeObject(TestScripts::Player::StaticClass())), nullptr);
    EXPECT_EQ(load(ScriptingStringFromUtf8("props/none"), objectType), nullptr);
    EXPECT_EQ(load(nullptr, objectType), nullptr);
    // A null path just finds nothing, but a null type raises.
    EXPECT_EQ(RaisedMessage([&] { load(ScriptingStringFromUtf8("props/ball"), nullptr); }, ClassOf<System::NullReferenceException>::Get()), "(null)");

    SetGameManager(kResourceManagerSlot, nullptr);
    // The manager still exists with its entries, so null here shows that Load goes by what is in
    // the slot.
    EXPECT_EQ(load(ScriptingStringFromUtf8("props/ball"), objectType), nullptr);
    DestroyObjectAndFree(transform);
    DestroyObjectAndFree(go);
    DestroyObjectAndFree(resources);
}

// The service entry is a plain function pointer, which cannot carry a capture, so the count lives
// outside the test.
int32_t s_ProceduralWaits = 0;
void CountProceduralWait() { ++s_ProceduralWaits; }

TEST(ResourcesBindings, LoadWaitsForQueuedProceduralTexturesWhetherOrNotItFindsAnything)
{
    auto load = Bound<LoadFunction>("OrvixEngine.Resources::Load");
    ASSERT_NE(load, nullptr);
    PreloadManagerServices& services = GetPreloadManagerServices();
    // The services are shared, so the entry found here is put back at the end; otherwise later
    // loads would go on calling the counter.
    void (*const previous)() = services.proceduralWaitForQueue;
    services.proceduralWaitForQueue = &CountProceduralWait;
    s_ProceduralWaits = 0;
    ResourceManager* resources = ObjectProduce<ResourceManager>();
    SetGameManager(kResourceManagerSlot, resources);
    resources->AddResource("props/manager", resources->GetInstanceID());
    ScriptingSystemTypeObjectPtr objectType = TypeObject(OrvixEngine::Object::StaticClass());

    EXPECT_EQ(ScriptingObjectCachedPtr(load(ScriptingStringFromUtf8("props/manager"), objectType)), resources);
    EXPECT_EQ(s_ProceduralWaits, 1);
    EXPECT_EQ(load(ScriptingStringFromUtf8("props/none"), objectType), nullptr);
    // One more wait for the load that found nothing: the count rises by one for each call, hit or
    // miss.
    EXPECT_EQ(s_ProceduralWaits, 2);

    services.proceduralWaitForQueue = previous;
    SetGameManager(kResourceManagerSlot, nullptr);
    DestroyObjectAndFree(resources);
}

TEST(ResourcesBindings, BuiltinLookUpsRefuseAnEmptyPathAndReportMissingResources)
{
    auto get = Bound<GetBuiltinResourceFunction>("OrvixEngine.Resources::GetBuiltinResource");
    ASSERT_NE(get, nullptr);
    GetBuiltinResourceManager().RegisterBuiltinResources();
    ScriptingSystemTypeObjectPtr objectType = TypeObject(OrvixEngine::Object::StaticClass());
    // An empty string and a null one raise the same exception. The cast gives both entries one
    // type, without which the braced list could not be deduced.
    for (ScriptingStringPtr path : {ScriptingStringFromUtf8(""), static_cast<ScriptingStringPtr>(nullptr)})
        EXPECT_EQ(RaisedMessage([&] { get(objectType, path); }, ClassOf<System::ArgumentException>::Get()), "Invalid path");

    LogCapture log;
    // Unlike a bad path, a missing resource raises nothing: the call returns null and the log
    // names the resource.
    EXPECT_EQ(get(objectType, ScriptingStringFromUtf8("Soft.psd")), nullptr);
    EXPECT_TRUE(log.Has("The resource Soft.psd could not be loaded from the resource file!"));
    GetBuiltinResourceManager().DestroyBuiltinResources();
}
