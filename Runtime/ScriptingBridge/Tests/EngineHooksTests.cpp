// The engine's hooks the bridge fills at runtime start, and the script-cache registry, through the
// engine-side entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Loading/UnloadUnusedAssets.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/SerializedFile/SerializedFileWriter.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/Platform/Services/PluginMessageQueue.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoBehaviourPropertyBinding.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/ScriptingBridge/ScriptExecutionOrder.h"
#include "Runtime/ScriptingBridge/ScriptMessages.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestClasses.h"
#include "Testing/TestFolder.h"

// A stand-in asset class that refers to nothing (the lighting subsystem's is not linked here).
class LightProbes : public NamedObject
{
    ORVIX_DECLARE_OBJECT(LightProbes, NamedObject)
};
LightProbes::LightProbes(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
ORVIX_IMPLEMENT_CLASS(LightProbes, true)


namespace
{
using TestScripts::AssetHolder;
using TestScripts::Boot;

mr::Ref<OrvixEngine::Object> Wrapper(Object* native)
{
    return mr::CastReference<OrvixEngine::Object>(ScriptingObjectForNative(native));
}

// Looks the object up by ID, because after an unload a kept pointer may point at freed memory.
bool Alive(int32_t id) { return FindRegisteredObject(id) != nullptr; }

// Holds the ID beside the pointer. The pointer is good only until an unload or a destruction may
// have freed the object; from then on the ID is what can still be asked about.
struct Asset
{
    int32_t id;
    NamedObject* object;
};

Asset MakeAsset(const char* name)
{
    NamedObject* object = ObjectProduce<LightProbes>();
    object->SetName(name);
    return Asset{object->GetInstanceID(), object};
}

// Goes through the registry and not through asset.object, so an asset that an unload has already
// freed is not freed a second time.
void DestroyIfAlive(const Asset& asset)
{
    if (Object* object = FindRegisteredObject(asset.id))
        DestroyObjectAndFree(object);
}

// Swaps the console hook for one that returns false, for as long as the object lives. The old hook
// is read in the initializer, before the body replaces it, and it comes back even when an ASSERT
// leaves the test early.
struct ConsoleSilence
{
    ConsoleSilence() : previous(GetConsoleHook()) { SetConsoleHook([](int32_t, const char*, va_list) { return false; }); }
    ~ConsoleSilence() { SetConsoleHook(previous); }
    ConsoleHook previous;
};

// The four assets differ in how managed code reaches them: straight from a static, through a field
// of an object that a static holds, by a wrapper nobody refers to, and not at all. The first two
// must survive the first unload and the last two must not.
TEST(UnloadUnusedAssetsThroughTheBridge, AssetsReachedFromManagedStaticsStayLoaded)
{
    ConsoleSilence silence;
    Asset direct = MakeAsset("direct");
    Asset nested = MakeAsset("nested");
    Asset wrappedOnly = MakeAsset("wrapped only");
    Asset unwrapped = MakeAsset("unwrapped");
    AssetHolder::s_Direct = Wrapper(direct.object);
    mr::Ref<AssetHolder> holder = mr::New<AssetHolder>();
    holder->asset = Wrapper(nested.object);
    AssetHolder::s_Holder = holder;
    // The local reference is dropped before the unload, so the static is the one path left to the
    // holder. Otherwise the local could be what keeps the nested asset loaded.
    holder = nullptr;
    // The engine's own link to a wrapper does not make it a root.
    ASSERT_NE(ScriptingObjectForNative(wrappedOnly.object), nullptr);

    UnloadUnusedAssets(false);
    EXPECT_TRUE(Alive(direct.id));
    EXPECT_TRUE(Alive(nested.id)) << "reached through an object a static refers to";
    EXPECT_FALSE(Alive(wrappedOnly.id));
    EXPECT_FALSE(Alive(unwrapped.id));

    // Once managed code lets go, the next collection unloads them.
    AssetHolder::s_Holder->asset = nullptr;
    // The holder object is still alive here and only its field was cleared, so nested goes while
    // direct, held by its own static, stays.
    UnloadUnusedAssets(false);
    EXPECT_TRUE(Alive(direct.id));
    EXPECT_FALSE(Alive(nested.id));
    AssetHolder::s_Direct = nullptr;
    AssetHolder::s_Holder = nullptr;
    UnloadUnusedAssets(false);
    EXPECT_FALSE(Alive(direct.id));
    // After a passing run there is nothing left to destroy; the loop matters when an expectation
    // failed and an asset is still registered.
    for (const Asset& a : {direct, nested, wrappedOnly, unwrapped})
        DestroyIfAlive(a);
}

TEST(UnloadUnusedAssetsThroughTheBridge, AWrapperOfADestroyedObjectMarksNothing)
{
    ConsoleSilence silence;
    Asset gone = MakeAsset("gone");
    Asset other = MakeAsset("other");
    AssetHolder::s_Direct = Wrapper(gone.object);
    // The static keeps the managed wrapper while its native object is freed, so the unload meets a
    // wrapper with no object behind it. The second asset is the control: that it is gone shows the
    // unload did its work and took no mark from the stale wrapper.
    DestroyObjectAndFree(gone.object);
    UnloadUnusedAssets(false);
    EXPECT_FALSE(Alive(other.id));
    AssetHolder::s_Direct = nullptr;
    DestroyIfAlive(other);
}

// Fills the manager by hand with one assembly, one namespace, two classes and seven method
// entries. A method entry names its class by position in m_ClassInfos, so 0 is Boot and 1 is
// NoSuchBoot; the push order of the two classes therefore matters.
struct RunOnLoadFixture : ::testing::Test
{
    void SetUp() override
    {
        // The counter is static and outlives a test, so it starts from zero here.
        Boot::s_Runs = 0;
        manager = ObjectProduce<RuntimeInitializeOnLoadManager>();
        manager->m_AssemblyNames.push_back(CoreString("TestScripts.dll"));
        manager->m_NamespaceNames.push_back(CoreString("TestScripts"));
        RuntimeInitializeClassInfo boot, missing;
        boot.m_ClassName = "Boot";
        missing.m_ClassName = "NoSuchBoot";
        manager->m_ClassInfos.push_back(boot);
        manager->m_ClassInfos.push_back(missing);
        int32_t index = 0;
        // Run stands first and last, so a count of 2 proves that the entries between did not end
        // the list. Those five are a method that throws, one with a parameter, one that is not
        // static, a class that does not exist and a method that does not exist.
        for (auto [klass, name] : {std::pair{0, "Run"}, {0, "Throws"}, {0, "TakesArgument"}, {0, "Instance"}, {1, "Run"}, {0, "Missing"}, {0, "Run"}})
        {
            RuntimeInitializeMethodInfo info;
            info.m_ClassIndex = klass;
            info.m_MethodName = name;
            manager->m_ClassMethodInfos.push_back(info);
            // The order table gets the positions 0 to 6, so the methods are taken in the order of
            // the list above.
            manager->m_BeforeMethodExecutionOrders.push_back(index++);
        }
    }
    void TearDown() override { DestroyObjectAndFree(manager); }
    RuntimeInitializeOnLoadManager* manager = nullptr;
};

TEST_F(RunOnLoadFixture, StaticMethodsRunThroughTheRuntimeAndFailuresAreReported)
{
    LogCapture log;
    manager->Execute(kRunBeforeSceneLoad);
    EXPECT_EQ(Boot::s_Runs, 2) << "Run twice; the throwing one is reported and the list goes on";
    std::vector<std::string> errors;
    for (const CapturedLogMessage& m : log.Messages())
        errors.push_back(m.message);
    // Of the seven entries two run and three log an error. The unknown class and the unknown
    // method are passed over without a message, which is why the count is 3 and not 5.
    ASSERT_EQ(errors.size(), 3u);
    // The report of a thrown exception is searched for its text, while the two refusals are
    // compared whole.
    EXPECT_NE(errors[0].find("boot failed"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "The run-on-load method Boot.TakesArgument is not a static method without parameters; it is not called.");
    EXPECT_EQ(errors[2], "The run-on-load method Boot.Instance is not a static method without parameters; it is not called.");
}

// The components are Transform at 0, the scripted behaviour at 1 and the bare behaviour at 2. The
// clone keeps that order, and the checks below rely on it by index.
TEST(CloneThroughTheBridge, AClonedScriptComponentGetsAnInstanceOfItsSourcesClass)
{
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName("scripted");
    go->AddComponentInternal(ObjectProduce<Transform>());
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(script);
    MonoBehaviour* plain = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(plain);
    // The instance is attached to the native component directly and no script is assigned to it,
    // so the clone has to learn the class from the source's managed instance.
    ScriptingObjectPtr instance = ScriptingCreateWrapperForNative(TestScripts::Player::StaticClass(), script);
    ASSERT_NE(instance, nullptr);

    GameObject* clone = dynamic_object_cast<GameObject>(CloneObject(*go));
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->GetComponentCount(), go->GetComponentCount());
    Object* clonedScript = clone->GetComponentAtIndex(1);
    ScriptingObjectPtr cloned = ScriptingObjectHandleGetObject(clonedScript->GetScriptingObjectHandle());
    ASSERT_NE(cloned, nullptr);
    // The clone needs an object of its own: the same class, but not the source's instance, and
    // with its cached pointer leading to the cloned component and not to the source.
    EXPECT_NE(cloned, instance);
    EXPECT_EQ(cloned->klass, TestScripts::Player::StaticClass());
    EXPECT_EQ(ScriptingObjectCachedPtr(cloned), clonedScript);
    EXPECT_EQ(static_cast<TestScripts::Player*>(cloned)->hits, 1) << "its constructor ran";
    EXPECT_EQ(ScriptingObjectHandleGetObject(clone->GetComponentAtIndex(2)->GetScriptingObjectHandle()), nullptr)
        << "a component without a managed instance gets none";
    DestroyObjectChecked(clone, false);
    DestroyObjectChecked(go, false);
}

// A loaded behaviour is bound to its script as the loader finds it, on the loading thread and on the main thread
// alike: a script still pending gives its class, one not yet loaded gives none. Either way the script stays where
// it was: binding loads and integrates nothing.
TEST(LoadedBehaviourScript, TheScriptIsTakenAsTheLoaderFoundItAndNotLoaded)
{
    SetMainThreadId(); // as the player's start-up does
    // Creates the file system only when none exists, and remembers that, so the end of the test
    // does not tear down one that others use.
    const bool ownFileSystem = GetFileSystem() == nullptr;
    if (ownFileSystem)
        CreateFileSystem();
    // The test makes and destroys its own persistent manager several times, so none may be in
    // place beforehand.
    ASSERT_EQ(GetPersistentManager(), nullptr);
    const std::string path = orvix_test::FolderPath("loaded-behaviour");
    {
        PathNamePersistentManager* writing = CreatePathNamePersistentManager();
        ObjectFileWriter file(*writing, path.c_str());
        MonoScript* script = file.CreateObject<MonoScript>(1);
        // This script exists just to supply the names under which the class is found. They are
        // copied into the script that goes to the file, and then it is destroyed.
        MonoScript* named = MonoScriptCreateForClass(TestScripts::Player::StaticClass());
        MonoScriptInit(*script, "", named->m_ClassName.c_str(), named->m_Namespace.c_str(), named->m_AssemblyName.c_str(), false);
        DestroyObjectChecked(named, false);
        MonoBehaviour* behaviour = file.CreateObject<MonoBehaviour>(3);
        // The reference is set before the write, so the file holds the behaviour under ID 3
        // pointing at the script under ID 1.
        MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
        ASSERT_TRUE(file.Write(path.c_str()));
        // The written objects go before their manager does, so the loads below start without a
        // live copy of either and must take both from the file.
        DestroyObjectChecked(behaviour, false);
        DestroyObjectChecked(script, false);
        DestroyPathNamePersistentManager();
    }
    // The three cases are the behaviour alone on a loading thread, script and behaviour together
    // on a loading thread, and the behaviour alone on demand on the calling thread. Only the
    // second has a pending script to find.
    struct Case
    {
        bool scriptPending, onDemand;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases)
    {
        const bool scriptPending = c.scriptPending;
        PathNamePersistentManager* manager = CreatePathNamePersistentManager();
        // Index 0 is the script and index 1 the behaviour. Each manager is new, so the IDs are
        // asked for again in each case.
        const int32_t ids[] = {manager->GetInstanceID(path.c_str(), 1), manager->GetInstanceID(path.c_str(), 3)};
        MonoBehaviour* behaviour = nullptr;
        if (c.onDemand)
            behaviour = dynamic_object_cast<MonoBehaviour>(manager->LoadObjectDirect(ids[1]));
        else
        {
            // With a pending script both IDs are passed, the script first, so it has been read
            // when the behaviour is. Otherwise ids + 1 with a count of 1 passes the behaviour
            // alone. The total must match that count.
            LoadProgress progress;
            progress.total = scriptPending ? 2 : 1;
            // As the loading thread does.
            std::thread loading([&] { manager->LoadObjects(scriptPending ? ids : ids + 1, scriptPending ? 2 : 1, progress, true); });
            loading.join();
            // Nothing has been integrated yet, so the behaviour is asked of the manager, which
            // also knows pending objects; the registry does not have it yet.
            behaviour = dynamic_object_cast<MonoBehaviour>(manager->FindLoadedObject(ids[1]));
        }
        ASSERT_NE(behaviour, nullptr) << scriptPending << c.onDemand;
        // The script's ID is kept in all three cases, even where the script itself was not loaded
        // and no class could be found.
        EXPECT_EQ(behaviour->GetScriptInstanceID(), ids[0]) << scriptPending << c.onDemand;
        EXPECT_EQ(behaviour->GetScriptCache() && behaviour->GetScriptCache()->klass, scriptPending) << c.onDemand;
        // These two checks show that binding had no side effect. The script is never registered,
        // and the manager knows it only in the case where the batch itself asked for it.
        EXPECT_EQ(FindRegisteredObject(ids[0]), nullptr) << scriptPending << c.onDemand;
        EXPECT_EQ(manager->FindLoadedObject(ids[0]) != nullptr, scriptPending);
        // Integration puts the pending objects into the registry. It has to come before the loop,
        // which finds what to destroy by ID and would miss objects that are still pending.
        manager->IntegrateAllPending();
        for (int32_t id : ids)
            if (Object* object = FindRegisteredObject(id))
                DestroyObjectChecked(object, false);
        DestroyPathNamePersistentManager();
    }
    std::remove(path.c_str());
    if (ownFileSystem)
        DestroyFileSystem();
}

// A layout mismatch met on the loading thread names the behaviour's script when the script was read earlier
// in the same batch and waits, not yet integrated, in the activation table.
TEST(LoadedBehaviourScript, ALayoutMismatchNamesAScriptReadInTheSameBatch)
{
    SetMainThreadId();
    const bool ownFileSystem = GetFileSystem() == nullptr;
    if (ownFileSystem)
        CreateFileSystem();
    ASSERT_EQ(GetPersistentManager(), nullptr);
    // The process ID keeps test runs that go on side by side from writing to the same file.
    const std::string path = std::string(testing::TempDir()) + "orvix-mismatched-behaviour-" + std::to_string(getpid());
    // Declared outside the writing block because the expected message, built after the load, needs
    // the name once the script that supplied it is gone.
    std::string className;
    {
        PathNamePersistentManager* writing = CreatePathNamePersistentManager();
        ObjectFileWriter objects(*writing, path.c_str());
        MonoScript* script = objects.CreateObject<MonoScript>(1);
        MonoScript* named = MonoScriptCreateForClass(TestScripts::Player::StaticClass());
        className = named->m_ClassName.c_str();
        MonoScriptInit(*script, "", named->m_ClassName.c_str(), named->m_Namespace.c_str(), named->m_AssemblyName.c_str(), false);
        DestroyObjectChecked(named, false);
        MonoBehaviour* behaviour = objects.CreateObject<MonoBehaviour>(3);
        MonoBehaviourSetScript(*behaviour, script->GetInstanceID());

        // The behaviour is stored with 8 bytes more than it reads.
        SerializedFileWriter writer;
        writing->BeginWritingFile(path.c_str(), writer);
        // Ties the behaviour's type to its script: 1 is the ID under which the script is stored
        // further down.
        const int16_t scriptType = writer.AddScriptType(0, 1);
        for (Object* object : {static_cast<Object*>(script), static_cast<Object*>(behaviour)})
        {
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            {
                // The inner block ends the writers' lives before the array is resized, so neither
                // still refers to the buffer when it grows. CompleteWriting comes first, so that
                // the bytes are all there.
                MemoryCacheWriter cache(bytes);
                BinaryStreamWriter transfer(kReadWriteFromSerializedFile);
                transfer.SetCachedWriter(cache);
                TransferObjectWrite(*object, transfer);
                transfer.CompleteWriting();
            }
            if (object == behaviour)
                bytes.resize(bytes.size() + 8, 0);
            // The tree is built from the object itself and knows nothing of the added bytes, so
            // the mismatch lies in the stored size alone.
            TypeTree tree;
            BuildObjectTypeTree(*object, tree, 0);
            // The script asset has no script type of its own and gets -1; the behaviour gets the
            // index made above.
            const uint32_t type = writer.AddType(object->GetType()->classID, &tree, object == behaviour ? scriptType : int16_t(-1));
            ASSERT_TRUE(writer.AddObject(object == behaviour ? 3 : 1, type, bytes.data(), static_cast<uint32_t>(bytes.size())));
        }
        writing->EndWritingFile();
        ASSERT_TRUE(writer.WriteToFile(path.c_str()));
        DestroyObjectChecked(behaviour, false);
        DestroyObjectChecked(script, false);
        DestroyPathNamePersistentManager();
    }
    PathNamePersistentManager* manager = CreatePathNamePersistentManager();
    const int32_t ids[] = {manager->GetInstanceID(path.c_str(), 1), manager->GetInstanceID(path.c_str(), 3)};
    LoadProgress progress;
    progress.total = 2;
    // The capture starts before the thread does, because the message is logged on the loading
    // thread during the read.
    LogCapture log;
    std::thread loading([&] { manager->LoadObjects(ids, 2, progress, true); });
    loading.join();
    const std::string named = "A script behaviour (probably " + className + "?) has a different serialization layout when loading.";
    bool found = false;
    // Compares the start of the message only, so whatever detail follows the sentence does not
    // matter. A message shorter than the sentence compares unequal and is passed over.
    for (const CapturedLogMessage& m : log.Messages())
        found |= m.message.compare(0, named.size(), named) == 0;
    EXPECT_TRUE(found) << named << (log.Messages().empty() ? std::string("(nothing logged)") : log.Messages()[0].message);
    manager->IntegrateAllPending();
    // As in the test before, the objects are found by ID after integration, and both must go
    // before the manager and the file do.
    for (int32_t id : ids)
        if (Object* object = FindRegisteredObject(id))
            DestroyObjectChecked(object, false);
    DestroyPathNamePersistentManager();
    std::remove(path.c_str());
    if (ownFileSystem)
        DestroyFileSystem();
}

// Instantiated script components wake in their scripts' execution order, which the awake queue learns from
// the execution-order table the engine's start-up makes.
TEST(AwakeQueueThroughTheBridge, ScriptComponentsAnswerTheirScriptsExecutionOrder)
{
    CreateScriptExecutionOrderTable();
    MonoScript* script = MonoScriptCreateForClass(TestScripts::Player::StaticClass());
    ASSERT_NE(script, nullptr);
    // The order is set on the script and not on the component, so an answer of -7 must have come
    // by way of the component's script reference. A behaviour without a script answers 0.
    script->m_ExecutionOrder = -7;
    MonoBehaviour* scripted = ObjectProduce<MonoBehaviour>();
    MonoBehaviourSetScript(*scripted, script->GetInstanceID());
    MonoBehaviour* plain = ObjectProduce<MonoBehaviour>();
    EXPECT_EQ(AwakeQueue::ExecutionOrderOf(*scripted), -7);
    EXPECT_EQ(AwakeQueue::ExecutionOrderOf(*plain), 0);
    EXPECT_EQ(AwakeQueue::ExecutionOrderOf(*script), 0) << "only script components have an order";
    DestroyObjectChecked(scripted, false);
    DestroyObjectChecked(plain, false);
    DestroyObjectChecked(script, false);
    DestroyScriptExecutionOrderTable();
}

// An empty script reference is named by its game object; a script whose class is gone is reported once, by
// the rebuild, with the script type's own message.
TEST(MissingScriptThroughTheBridge, EmptyReferenceAndVanishedClassEachLogTheirOwnWarning)
{
    // The flag is global, so the value found here is put back at the end.
    const bool wasPlaying = GetWorldPlayingFlag();
    SetWorldPlayingFlag(true);
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName("holder");
    go->AddComponentInternal(ObjectProduce<Transform>());
    MonoScript* script = ObjectProduce<MonoScript>();
    // The assembly name is one the test classes live in, but it describes no such class. The
    // script asset is therefore valid while its class cannot be found.
    MonoScriptInit(*script, "", "NoSuchScriptClass", "Gone", "TestScripts.dll", false);
    const std::string byGameObject = "The referenced script on this Behaviour (Game Object 'holder') is missing!";
    const std::string byScriptType = "The referenced script on this Behaviour is missing!";
    // For an empty reference the counts are 1 and 0, for the vanished class 0 and 1, so a case
    // fails when the wrong warning is logged as well as when the right one is absent or doubled.
    struct Case
    {
        int32_t script;
        size_t gameObjectWarnings, typeWarnings;
        const char* className; // the script asset names its class even when the class is gone
        const char* fullClassName;
    } cases[] = {{0, 1, 0, "", ""}, {script->GetInstanceID(), 0, 1, "NoSuchScriptClass", "Gone.NoSuchScriptClass"}};
    for (const Case& c : cases)
    {
        MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
        // The behaviour joins the game object before its script is set; otherwise the warning
        // would have no object to name as 'holder'.
        go->AddComponentInternal(behaviour);
        LogCapture log;
        MonoBehaviourSetScript(*behaviour, c.script);
        EXPECT_EQ(log.Count(byGameObject), c.gameObjectWarnings) << c.script;
        EXPECT_EQ(log.Count(byScriptType), c.typeWarnings) << c.script;
        EXPECT_EQ(behaviour->GetInstance(), nullptr);
        EXPECT_STREQ(MonoBehaviourGetScriptClassName(*behaviour).c_str(), c.className);
        EXPECT_STREQ(MonoBehaviourGetScriptFullClassName(*behaviour).c_str(), c.fullClassName);
        // A remap that writes back assigns the script again, unchanged, as a clone's does: the component is still
        // broken and says so; a walk that only looks says nothing.
        for (bool writeBack : {false, true})
        {
            // A capture of its own for each walk, so the warning from the assignment above is not
            // counted again.
            LogCapture remapLog;
            PPtrRemapper remapper(0, writeBack);
            TransferObjectRemapPPtrs(*behaviour, remapper);
            // After a write-back both cases log the warning that names the game object. That
            // includes the vanished class, whose first assignment logged the script type's message
            // instead. The reference itself keeps its old value.
            EXPECT_EQ(remapLog.Count(byGameObject), writeBack ? 1u : 0u) << c.script << " " << writeBack;
            EXPECT_EQ(behaviour->GetScriptInstanceID(), c.script);
        }
    }
    DestroyObjectChecked(go, false);
    DestroyObjectChecked(script, false);
    SetWorldPlayingFlag(wasPlaying);
}

// Everything but the type is zero, so a text made this way has length 0 and no characters, and an
// array has no elements.
PluginMessageValue Value(int32_t type)
{
    PluginMessageValue v = {};
    v.type = type;
    return v;
}

TEST(PluginMessageValues, ConvertToManagedObjects)
{
    PluginMessageValue integer = Value(kPluginValueInteger);
    integer.intValue = -7;
    ScriptingObjectPtr boxed = ConvertMessageValue(integer);
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->klass, mr::ClassOf<int32_t>::Get());
    EXPECT_EQ(*static_cast<int32_t*>(mr::UnboxAddress(boxed)), -7);

    PluginMessageValue single = Value(kPluginValueFloat);
    single.floatValue = 2.5f;
    boxed = ConvertMessageValue(single);
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->klass, mr::ClassOf<float>::Get());
    EXPECT_EQ(*static_cast<float*>(mr::UnboxAddress(boxed)), 2.5f);

    // The zero in the middle would end a C string after one character, so a length of 3 shows that
    // the given length is what counts.
    char bytes[] = {'a', 0, 'b'};
    PluginMessageValue text = Value(kPluginValueText);
    text.text = PluginString{3, bytes};
    auto* string = static_cast<System::String*>(ConvertMessageValue(text));
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->get_Length(), 3) << "the text's own length, past a zero byte";
    // A text without characters becomes an empty string and not null, which keeps it apart from
    // the values below that have no conversion.
    auto* empty = static_cast<System::String*>(ConvertMessageValue(Value(kPluginValueText)));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->get_Length(), 0);

    for (int32_t other : {int32_t(kPluginValueNone), 0, 6, -1})
        EXPECT_EQ(ConvertMessageValue(Value(other)), nullptr) << other;

    // Arrays hold the converted elements; the eleventh level of nesting converts to null.
    std::vector<PluginMessageValue> levels(12, Value(kPluginValueArray));
    // Runs from index 10 down to 0, because a level copies the finished next one into its array.
    // Built the other way round, the copies would be taken before their own arrays were set. Level
    // 11 stays an empty array.
    for (size_t i = levels.size() - 1; i-- > 0;)
    {
        // Slot 0 leads one level deeper and slot 1 holds the integer, so at each depth there is a
        // plain value to test beside the nested array.
        levels[i].arrayCount = 2;
        levels[i].array = new PluginMessageValue[2]{levels[i + 1], integer};
    }
    ScriptingObjectPtr outer = ConvertMessageValue(levels[0]);
    int depth = 0;
    for (ScriptingObjectPtr level = outer; level != nullptr; ++depth)
    {
        auto* array = static_cast<ScriptingArrayPtr>(level);
        ASSERT_EQ(level->klass, ScriptingArrayClassOf(mr::ClassOf<System::Object>::Get(), 1));
        ASSERT_EQ(ScriptingArrayLength(array), 2);
        // The tenth array, at depth 9, is the last one made. Its elements would be on the eleventh
        // level, so even the plain integer in slot 1 is null there, while at depths 0 to 8 it is
        // converted.
        EXPECT_EQ((*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(array, 1)) == nullptr), depth == 9);
        level = *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(array, 0));
    }
    // levels[0] to levels[9] became arrays and levels[10] became null, which ends the walk with a
    // depth of 10.
    EXPECT_EQ(depth, 10);
    // The copies in the slots share their array pointers with levels, so freeing through levels
    // alone releases each array once. The last level has a null pointer, which delete[] accepts.
    for (PluginMessageValue& level : levels)
        delete[] level.array;
}

// Makes a game object with a Transform at index 0 and three behaviours at 1 to 3, of which the
// first and the last have a Receiver instance. A message that arrives is therefore recorded twice,
// and the behaviour without an instance must be stepped over.
struct ScriptMessageFixture : ::testing::Test
{
    void SetUp() override
    {
        // The list of calls is static and shared by the tests, so leftovers of an earlier one are
        // removed first.
        TestScripts::Receiver::s_Calls.clear();
        go = ObjectProduce<GameObject>();
        go->SetName("receiver");
        go->AddComponentInternal(ObjectProduce<Transform>());
        for (int i = 0; i < 3; ++i)
        {
            MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
            go->AddComponentInternal(script);
            if (i != 1) // the middle one has no managed instance
                ScriptingCreateWrapperForNative(TestScripts::Receiver::StaticClass(), script);
        }
        // Activation is needed for delivery: an inactive object takes no message, as a later test
        // checks.
        go->Activate();
    }
    void TearDown() override { DestroyObjectChecked(go, false); }
    bool Send(const char* method, ScriptingObjectPtr argument) { return SendMessageToScripts(*go, method, argument); }
    GameObject* go = nullptr;
};

// Makes a managed object of T's class and writes the value into its data. Callers name T outright,
// because the class of the box, and not the look of the number, decides which conversion is tried.
template<class T>
ScriptingObjectPtr Boxed(T value)
{
    ScriptingObjectPtr boxed = mr::NewObject(mr::ClassOf<T>::Get());
    *static_cast<T*>(mr::UnboxAddress(boxed)) = value;
    return boxed;
}

TEST_F(ScriptMessageFixture, EveryScriptWithTheMethodGetsTheAdaptedArgument)
{
    LogCapture log;
    // Hands over the recorded calls and empties the list, so an expectation sees nothing but the
    // message sent just before it.
    auto calls = [] {
        std::vector<std::string> c = TestScripts::Receiver::s_Calls;
        TestScripts::Receiver::s_Calls.clear();
        return c;
    };
    EXPECT_TRUE(Send("OnText", ScriptingStringFromUtf8("hello")));
    EXPECT_EQ(calls(), (std::vector<std::string>{"text hello", "text hello"}));
    EXPECT_FALSE(Send("NoSuchMethod", nullptr));

    // Numbers convert to the numeric type of the parameter, and towards an integer the fraction is
    // cut off: -2.75 gives -2 and 9.9 gives 9. An integer becomes neither a bool nor a text. An
    // object parameter takes the box as it is but is not called with null, and a method without
    // parameters is called with the argument left out.
    const struct
    {
        const char* method;
        ScriptingObjectPtr argument;
        const char* expected; // null: not called
    } cases[] = {
        {"OnInt", Boxed<int32_t>(4), "int 4"},
        {"OnInt", Boxed<float>(-2.75f), "int -2"},
        {"OnInt", Boxed<double>(9.9), "int 9"},
        {"OnFloat", Boxed<int32_t>(3), "float 3.000000"},
        {"OnFloat", Boxed<double>(0.5), "float 0.500000"},
        {"OnDouble", Boxed<float>(1.5f), "double 1.500000"},
        {"OnDouble", Boxed<int32_t>(-1), "double -1.000000"},
        {"OnBool", Boxed<int32_t>(1), nullptr}, // the managed fallback converts nothing
        {"OnBool", Boxed<bool>(true), "bool true"},
        {"OnText", Boxed<int32_t>(1), nullptr},
        {"OnObject", Boxed<int32_t>(1), "object Int32"},
        {"OnObject", nullptr, nullptr},
        {"OnNothing", Boxed<int32_t>(1), "nothing"},
    };
    for (const auto& c : cases)
    {
        // The result says that a method of that name was found, not that it ran, so it is true
        // also for the rows whose expected text is null.
        EXPECT_TRUE(Send(c.method, c.argument)) << c.method << ": a found method counts as a call";
        std::vector<std::string> expected;
        // Two receivers answer, so the expected text is there twice; without one the list stays
        // empty and must match an empty record.
        if (c.expected)
            expected.assign(2, c.expected);
        EXPECT_EQ(calls(), expected) << c.method << " " << (c.expected ? c.expected : "not called");
    }
}

TEST_F(ScriptMessageFixture, MissingArgumentsExceptionsAndInactiveObjectsAreReported)
{
    LogCapture log;
    // Component 1 is the first receiver, and the first report of a message must carry its ID.
    const int32_t first = go->GetComponentAtIndex(1)->GetInstanceID();
    Send("OnInt", nullptr);
    Send("TwoArguments", Boxed<int32_t>(1));
    // Two failing messages with two receivers make four reports. They come in the order sent, so 0
    // and 1 belong to OnInt and 2 and 3 to TwoArguments.
    ASSERT_EQ(log.Count(), 4u);
    EXPECT_EQ(log.Messages()[0].message, "Failed to call function OnInt of class Receiver\nCalling function OnInt with no parameters but the function requires 1.");
    EXPECT_EQ(log.Messages()[0].instanceID, first);
    EXPECT_EQ(log.Messages()[0].mode, static_cast<uint32_t>(kLogModeError));
    EXPECT_EQ(log.Messages()[2].message,
        "Failed to call function TwoArguments of class Receiver\nCalling function TwoArguments with 1 parameter but the function requires 2.");
    EXPECT_TRUE(TestScripts::Receiver::s_Calls.empty());

    log.Clear();
    // An exception still counts as a call, and it stops neither the send nor the next receiver,
    // hence one report from each of the two.
    EXPECT_TRUE(Send("Throws", ScriptingStringFromUtf8("x")));
    ASSERT_EQ(log.Count(), 2u) << "one report per script";
    EXPECT_NE(log.Messages()[0].message.find("receiver failed"), std::string::npos) << log.Messages()[0].message;
    EXPECT_EQ(log.Messages()[0].instanceID, first);

    // The object keeps its receivers, but while inactive the send gives false, although the method
    // exists, and nothing is recorded.
    go->Deactivate();
    EXPECT_FALSE(Send("OnText", ScriptingStringFromUtf8("asleep")));
    EXPECT_TRUE(TestScripts::Receiver::s_Calls.empty());
}

TEST_F(ScriptMessageFixture, APluginTextArrivesAsAManagedString)
{
    PluginMessageValue text = Value(kPluginValueText);
    char bytes[] = "from a plug-in";
    // The length leaves out the closing zero: the array has 15 bytes and the text 14. With the
    // full size the managed string would be one character too long.
    text.text = PluginString{static_cast<uint32_t>(sizeof(bytes) - 1), bytes};
    EXPECT_TRUE(DeliverPluginMessageToScripts(go, "OnText", text));
    EXPECT_EQ(TestScripts::Receiver::s_Calls, (std::vector<std::string>{"text from a plug-in", "text from a plug-in"}));
    EXPECT_FALSE(DeliverPluginMessageToScripts(go, "Missing", text));
    // A null game object is answered with false, just like a method that no script has.
    EXPECT_FALSE(DeliverPluginMessageToScripts(nullptr, "OnText", text));
}

TEST(ScriptCacheRegistry, EntriesAreKeptUntilOnlyTheRegistryHoldsThem)
{
    ScriptingClassPtr a = TestScripts::Player::StaticClass();
    ScriptingClassPtr b = AssetHolder::StaticClass();
    const uint64_t keyA = MonoScriptCacheKeyForClass(a);
    // The key is the bitwise complement of the class's address. Two classes therefore cannot share
    // a key, and the key can be worked out without a cache.
    EXPECT_EQ(keyA, ~static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a)));
    EXPECT_EQ(MonoManagerFindScriptCache(keyA), nullptr);

    // The first registered cache of a key stays; a later one for the same key is not stored.
    MonoScriptCache* cache = MonoScriptCacheCreate(a);
    MonoScriptCacheAcquire(*cache);
    MonoScriptCache* duplicate = MonoScriptCacheCreate(a);
    // The cache acquired above already holds this key, so the registry must neither replace it nor
    // take a reference to the newcomer.
    MonoManagerRegisterScriptCache(*duplicate);
    EXPECT_EQ(MonoManagerFindScriptCache(keyA), cache);
    // A result of true means that the last reference is gone, which confirms that the registry
    // kept none on the duplicate.
    EXPECT_TRUE(MonoScriptCacheDropReference(duplicate));

    // Two users: the first release leaves the entry, the last one removes and frees it.
    MonoScriptCacheAcquire(*cache);
    // The count is 3 with two users because the registry's own hold is counted too. A release
    // brings it to 2, one user and the registry; the next leaves the registry alone, and that is
    // when the entry goes. The pointer must not be used after that.
    EXPECT_EQ(cache->referenceCount.load(), 3);
    MonoScriptCacheRelease(cache);
    EXPECT_EQ(MonoManagerFindScriptCache(keyA), cache);
    EXPECT_EQ(cache->referenceCount.load(), 2);
    MonoScriptCacheRelease(cache);
    EXPECT_EQ(MonoManagerFindScriptCache(keyA), nullptr);

    // A release for a key that holds a cache still in use, or for no cache at all, changes nothing.
    MonoScriptCache* other = MonoScriptCacheCreate(b);
    MonoScriptCacheAcquire(*other);
    // Here the registry is asked directly to let go of a key. The first key still has a user and
    // must stay; the second was removed above, so there is nothing to find.
    MonoManagerReleaseScriptCache(other->key);
    MonoManagerReleaseScriptCache(keyA);
    EXPECT_EQ(MonoManagerFindScriptCache(other->key), other);
    MonoScriptCacheRelease(other);
    EXPECT_EQ(MonoManagerFindScriptCache(MonoScriptCacheKeyForClass(b)), nullptr);
}
} // namespace

namespace
{
// Stands in for the animation system and keeps a list of the registrations it receives. The other
// calls do the least their signatures allow.
class RecordingAnimation final : public IAnimation
{
public:
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t*, int32_t, int16_t*) override { return false; }
    void RegisterCustomBinding(const Type* type, int32_t kind, const IAnimationBinding* binding) override
    {
        registered.push_back({type, kind, binding});
    }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override { return nullptr; }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { evaluator = nullptr; }
    struct Call
    {
        const Type* type;
        int32_t kind;
        const IAnimationBinding* binding;
    };
    std::vector<Call> registered;
};

// Clips switch a script component on and off through "m_Enabled"; nothing else of it is a native binding.
// The binding exists only once an animation system took it, under the animation label, until clean-up.
TEST(MonoBehaviourAnimationBinding, TheEnabledStateIsTheOneBoundPropertyWithItsThreshold)
{
    // A binding may already exist from the runtime's start, so it is released first; the null
    // check below would otherwise find the old one.
    ReleaseMonoBehaviourAnimationBinding();
    RecordingAnimation animation;
    // Without an animation system no binding is made, so there is still nothing to get.
    RegisterMonoBehaviourAnimationBinding(nullptr);
    EXPECT_EQ(GetMonoBehaviourPropertyBinding(), nullptr);
    RegisterMonoBehaviourAnimationBinding(&animation);
    ASSERT_EQ(animation.registered.size(), 1u);
    EXPECT_EQ(animation.registered[0].type, TypeOf(MonoBehaviour));
    EXPECT_EQ(animation.registered[0].kind, 24);
    ASSERT_NE(GetMonoBehaviourPropertyBinding(), nullptr);
    const IAnimationBinding& binding = *GetMonoBehaviourPropertyBinding();
    // The animation system is given the address of the one binding object, not a copy, so it must
    // not use it after the release.
    EXPECT_EQ(animation.registered[0].binding, &binding);
    EXPECT_TRUE(GetAllocatorForLabel(kMemAnimation)->Contains(&binding));

    BoundCurve bound;
    bound.customIndex = 5;
    // The name alone is not enough: with the second argument true the same "m_Enabled" is refused,
    // and so is another property name.
    EXPECT_TRUE(binding.GenerateBinding("m_Enabled", false, bound));
    EXPECT_EQ(bound.customIndex, 5) << "the caller's record is left as it was";
    EXPECT_FALSE(binding.GenerateBinding("m_Enabled", true, bound));
    EXPECT_FALSE(binding.GenerateBinding("m_Name", false, bound));
    // Compared by address: the answer must be the shared bool value description itself.
    EXPECT_EQ(binding.BindValue(bound), &kAnimationBoolValue);

    MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
    // The curve carries the object it acts on, so the target must be set before a value is read or
    // written through the binding.
    bound.targetObject = behaviour;
    EXPECT_EQ(binding.GetObjectReferenceValue(bound), 0);
    // The limit lies between 0.0005 and 0.002 and applies to the size without the sign, so -0.5
    // switches on and -0.0005 off. The expected states alternate, so each row after the first has
    // to change what the one before it left.
    const struct
    {
        float value;
        bool enabled;
    } kCases[] = {{0.0005f, false}, {-0.5f, true}, {0.0f, false}, {0.002f, true}, {-0.0005f, false}};
    for (const auto& c : kCases)
    {
        binding.SetFloatValue(bound, c.value);
        EXPECT_EQ(behaviour->GetEnabled(), c.enabled) << c.value;
        // What is read back is the state and not the number written: after 0.002 the value is 1.
        EXPECT_EQ(binding.GetFloatValue(bound), c.enabled ? 1.0f : 0.0f) << c.value;
    }
    DestroyObjectChecked(behaviour, false);
    ReleaseMonoBehaviourAnimationBinding();
    EXPECT_EQ(GetMonoBehaviourPropertyBinding(), nullptr);
    // The binding made for the local recorder is gone; registering with the engine's own animation
    // interface restores the usual state for later tests. If there is no such interface, none is
    // made, as shown above.
    RegisterMonoBehaviourAnimationBinding(GetAnimationInterface());
}
} // namespace

// Script classes that assigning by class refuses or takes.
namespace AssignScripts
{
class Abstract : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Abstract, OrvixEngine::MonoBehaviour)
};
class Plain : public System::Object
{
    MR_CLASS(Plain, System::Object)
};
// Counts its OnDestroy calls in a static that is not reset between tests, so a test has to compare
// with the value it found.
class Counted : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Counted, OrvixEngine::MonoBehaviour)
    void OnDestroy() { ++s_Destroyed; }
    static inline int32_t s_Destroyed = 0;
};
// The C++ class has no pure virtual member; the runtime knows it as abstract from this attribute
// alone. No constructor is described either.
MR_DESCRIBE(Abstract, "TestScripts.dll", "AssignScripts") { b.Attributes(mr::kTypeAttrAbstract); }
MR_DESCRIBE(Plain, "TestScripts.dll", "AssignScripts") { MR_CTOR(); }
MR_DESCRIBE(Counted, "TestScripts.dll", "AssignScripts")
{
    MR_CTOR();
    // Describing the method is what lets the engine find OnDestroy by name.
    MR_METHOD(OnDestroy);
}
} // namespace AssignScripts

namespace
{
// Assigning by class goes through the class's script: one that cannot make an instance is refused with an
// error of its own (no object named) and is not stored; a usable one is stored and makes the instance.
TEST(AssignByClassThroughTheBridge, UnusableScriptsAreRefusedWithTheirOwnError)
{
    // A null error marks the class that can be used; it takes the other branch below and must log
    // nothing.
    const struct
    {
        mr::Class* klass;
        const char* error;
    } cases[] = {
        {AssignScripts::Abstract::StaticClass(), "Can not create instance of abstract class 'Abstract'."},
        {AssignScripts::Plain::StaticClass(), "Instance of Plain couldn't be created. The the script class needs to derive from ScriptableObject."},
        {AssignScripts::Counted::StaticClass(), nullptr},
    };
    for (const auto& c : cases)
    {
        // The script is made before the assignment, so the ID check in the accepted case shows
        // that this very script was used and not a second one for the same class.
        MonoScript* script = MonoScriptCreateForClass(c.klass);
        ASSERT_NE(script, nullptr);
        ::MonoBehaviour* behaviour = ObjectProduce<::MonoBehaviour>();
        LogCapture log;
        MonoBehaviourSetScriptClass(*behaviour, c.klass);
        if (c.error)
        {
            // On a failure the first logged message is added to the output, to show what was said
            // instead.
            ASSERT_EQ(log.Count(c.error), 1u) << c.klass->name << (log.Count() ? ": " + log.Messages()[0].message : std::string());
            for (const CapturedLogMessage& m : log.Messages())
                if (m.message == c.error)
                {
                    EXPECT_EQ(m.mode, static_cast<uint32_t>(kLogModeError));
                    EXPECT_EQ(m.instanceID, 0);
                }
            // A script ID of 0 means that nothing was stored: the refusal leaves the behaviour as
            // it was before the call.
            EXPECT_EQ(behaviour->GetScriptInstanceID(), 0) << c.klass->name;
            EXPECT_EQ(behaviour->GetInstance(), nullptr) << c.klass->name;
        }
        else
        {
            EXPECT_EQ(log.Count(), 0u);
            EXPECT_EQ(behaviour->GetScriptInstanceID(), script->GetInstanceID());
            EXPECT_NE(behaviour->GetInstance(), nullptr);
        }
        // The behaviour goes before the script it may refer to.
        DestroyObjectChecked(behaviour, false);
        DestroyObjectChecked(script, false);
    }
}

// A destruction that starts again while one runs is refused with its error and calls nothing more.
TEST(AssignByClassThroughTheBridge, ASecondDestructionIsRefusedAndCallsNothing)
{
    ::MonoBehaviour* behaviour = ObjectProduce<::MonoBehaviour>();
    MonoBehaviourSetScriptClass(*behaviour, AssignScripts::Counted::StaticClass());
    ASSERT_NE(behaviour->GetInstance(), nullptr);
    behaviour->CallAwake();
    // The test before this one may have raised the counter already, so the checks use the
    // difference.
    const int32_t before = AssignScripts::Counted::s_Destroyed;
    LogCapture log;
    // Called directly instead of destroying the object, so the behaviour is still alive for the
    // second call and for its checks. The first call must run OnDestroy once and log nothing.
    behaviour->WillDestroyComponent();
    EXPECT_EQ(AssignScripts::Counted::s_Destroyed, before + 1);
    EXPECT_EQ(log.Count(), 0u);
    behaviour->WillDestroyComponent();
    EXPECT_EQ(AssignScripts::Counted::s_Destroyed, before + 1) << "OnDestroy runs once";
    const char* const error = "DestroyImmediate should not be called on the same game object when destroying a MonoBehaviour";
    ASSERT_EQ(log.Count(error), 1u);
    EXPECT_EQ(log.Messages().back().mode, static_cast<uint32_t>(kLogModeError));
    // Unlike the refusals of the test before, this error names the behaviour it is about.
    EXPECT_EQ(log.Messages().back().instanceID, behaviour->GetInstanceID());
    DestroyObjectChecked(behaviour, false);
}
} // namespace

// The parent an instantiation places a clone under hears of its new child after the clone has woken; a
// clone made without a parent tells no one.
namespace CloneScripts
{
// Writes waking and child changes into one shared trace, so the order between different objects
// can be read from it. The name and the child count are taken at the moment of the call: they show
// that the clone already had its new name when it woke and was already attached when the parent
// was told.
class Watcher : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Watcher, OrvixEngine::MonoBehaviour)
    static inline std::vector<std::string> s_Trace;
    void Awake() { s_Trace.push_back("awake " + get_name()->ToUtf8()); }
    void OnTransformChildrenChanged() { s_Trace.push_back("children of " + get_name()->ToUtf8() + " " + std::to_string(get_transform()->get_childCount())); }
};
MR_DESCRIBE(Watcher, "TestScripts.dll", "CloneScripts")
{
    MR_CTOR();
    MR_METHOD(Awake);
    MR_METHOD(OnTransformChildrenChanged);
}

TEST(CloneThroughTheBridge, TheNewParentHearsOfItsChildOnceTheChildIsAwake)
{
    MonoScript* script = MonoScriptCreateForClass(Watcher::StaticClass());
    const char* const classes[] = {"Transform", nullptr};
    GameObject* holder = CreateGameObjectWithComponents("Holder", classes);
    GameObject* ring = CreateGameObjectWithComponents("Ring", classes);
    // The holder and the source both get a watcher: the holder's hears of the children, and the
    // source's is what the clones inherit and wake with.
    for (GameObject* go : {holder, ring})
    {
        MonoBehaviour* watcher = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(watcher);
        MonoBehaviourSetScript(*watcher, script->GetInstanceID());
    }
    // Drops whatever the setup recorded, so the trace starts with the first clone.
    Watcher::s_Trace.clear();
    const Vector3f at(0, 0, 0);
    const Quaternionf turn(0, 0, 0, 1);
    Transform& parent = *holder->QueryComponent<Transform>();

    // The clone without a parent comes first, so a notice sent by mistake would show up between
    // the first two lines of the trace.
    Object* loose = InstantiateObject(*ring, at, turn);
    Object* first = InstantiateObjectWithParent(*ring, parent, at, turn);
    Object* second = InstantiateObjectWithParent(*ring, parent, at, turn);
    ASSERT_TRUE(loose && first && second);
    // The loose clone adds its waking alone. The two others add a waking and then the holder's
    // notice, with a child count of 1 and then 2.
    EXPECT_EQ(Watcher::s_Trace, (std::vector<std::string>{"awake Ring(Clone)", "awake Ring(Clone)", "children of Holder 1", "awake Ring(Clone)",
                                    "children of Holder 2"}));
    EXPECT_EQ(parent.GetChild(1)->GetGameObjectPtr(), second);

    Watcher::s_Trace.clear();
    // The first and second clones are not in the list because they are children of the holder and
    // go with it. The script comes last, after the behaviours that refer to it.
    for (Object* go : {loose, static_cast<Object*>(holder), static_cast<Object*>(ring), static_cast<Object*>(script)})
        DestroyObjectChecked(go, false);
}
} // namespace CloneScripts
