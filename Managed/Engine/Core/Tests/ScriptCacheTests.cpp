// The script cache's classification of script classes and its table of methods by role.
#include <gtest/gtest.h>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace CacheScripts
{
using mr::Ref;

class Good : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Good, OrvixEngine::MonoBehaviour)
    void Update() {}
    void Awake() {}
    Ref<System::Collections::IEnumerator> Start() { co_yield nullptr; }
    void OnDestroy() {}
    void OnAudioFilterRead(Ref<System::Array<float>>, int32_t) {}
};

// Update with a parameter and a coroutine Awake are refused; the base's LateUpdate is inherited.
class Odd : public Good
{
    MR_CLASS(Odd, Good)
    void Update(int32_t) {}
    Ref<System::Collections::IEnumerator> Awake() { co_yield nullptr; }
    void LateUpdate() {}
    void OnAudioFilterRead(Ref<System::Array<int32_t>>, int32_t) {}
};

// A filter that forgets the channel count.
class HalfFilter : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(HalfFilter, OrvixEngine::MonoBehaviour)
    void OnAudioFilterRead(Ref<System::Array<float>>) {}
};

class Abstract : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Abstract, OrvixEngine::MonoBehaviour)
};

class Plain : public System::Object
{
    MR_CLASS(Plain, System::Object)
};

class Asset : public OrvixEngine::ScriptableObject
{
    MR_CLASS(Asset, OrvixEngine::ScriptableObject)
};

MR_DESCRIBE(Good, "TestScripts.dll", "CacheScripts")
{
    MR_CTOR();
    MR_METHOD(Update);
    MR_METHOD(Awake);
    MR_METHOD(Start);
    MR_METHOD(OnDestroy);
    MR_METHOD(OnAudioFilterRead);
}
MR_DESCRIBE(Odd, "TestScripts.dll", "CacheScripts")
{
    MR_CTOR();
    MR_METHOD(Update);
    MR_METHOD(Awake);
    MR_METHOD(OnAudioFilterRead);
}
MR_DESCRIBE(HalfFilter, "TestScripts.dll", "CacheScripts")
{
    MR_CTOR();
    MR_METHOD(OnAudioFilterRead);
}
MR_DESCRIBE(Abstract, "TestScripts.dll", "CacheScripts") { b.Attributes(mr::kTypeAttrAbstract); }
MR_DESCRIBE(Plain, "TestScripts.dll", "CacheScripts") { MR_CTOR(); }
MR_DESCRIBE(Asset, "TestScripts.dll", "CacheScripts") { MR_CTOR(); }
} // namespace CacheScripts

namespace
{
struct CacheRef
{
    MonoScriptCache* cache;
    explicit CacheRef(mr::Class* klass) : cache(MonoScriptCacheCreate(klass)) {}
    ~CacheRef() { MonoScriptCacheDropReference(cache); }
};

TEST(ScriptCache, ClassifiesScriptClasses)
{
    const struct
    {
        mr::Class* klass;
        int32_t type;
    } cases[] = {
        {CacheScripts::Good::StaticClass(), kScriptTypeMonoBehaviour},
        {CacheScripts::Asset::StaticClass(), kScriptTypeScriptableObject},
        {CacheScripts::Abstract::StaticClass(), kScriptTypeClassIsAbstract},
        {CacheScripts::Plain::StaticClass(), kScriptTypeClassNotDerived},
        {nullptr, kScriptTypeScriptMissing},
    };
    for (const auto& c : cases)
    {
        CacheRef ref(c.klass);
        EXPECT_EQ(ref.cache->scriptType, c.type) << (c.klass ? c.klass->name : "null");
        EXPECT_EQ(IsValidScriptType(c.type), c.type >= 0);
    }
    EXPECT_STREQ(ScriptTypeErrorMessage(kScriptTypeClassIsAbstract, "A.B").c_str(), "The class named 'A.B' is abstract. The script class can't be abstract!");
    EXPECT_STREQ(ScriptTypeErrorMessage(kScriptTypeClassNotDerived, "").c_str(),
        "The class named 'Unknown' is not derived from MonoBehaviour or ScriptableObject!");
}

TEST(ScriptCache, MethodsByRoleAndTheRefusedOnes)
{
    LogCapture log;
    CacheRef good(CacheScripts::Good::StaticClass());
    EXPECT_NE(good.cache->Method(kSlotUpdate), nullptr);
    EXPECT_NE(good.cache->Method(kSlotAwake), nullptr);
    EXPECT_NE(good.cache->Method(kSlotStart), nullptr); // a coroutine Start is kept for the start step
    EXPECT_EQ(good.cache->Method(kSlotStartCheck), nullptr);
    EXPECT_NE(good.cache->Method(kSlotOnDestroy), nullptr);
    EXPECT_NE(good.cache->Method(kSlotOnAudioFilterRead), nullptr);
    EXPECT_EQ(good.cache->Method(kSlotFixedUpdate), nullptr);
    EXPECT_EQ(log.Count(), 0u);

    CacheRef odd(CacheScripts::Odd::StaticClass());
    EXPECT_EQ(odd.cache->Method(kSlotUpdate), nullptr);
    EXPECT_EQ(odd.cache->Method(kSlotAwake), nullptr);
    EXPECT_NE(odd.cache->Method(kSlotOnDestroy), nullptr); // inherited
    EXPECT_TRUE(log.Has("Script error (Odd): Update() can not take parameters."));
    EXPECT_TRUE(log.Has("Script error (Odd): Awake() can not be a coroutine."));

    // The audio filter is called with the block and its channel count: any other signature is refused.
    EXPECT_EQ(odd.cache->Method(kSlotOnAudioFilterRead), nullptr);
    EXPECT_TRUE(log.Has("Script error(Odd): OnAudioFilterRead.\nThe function parameters have to be of type: System.Single[] and System.Int32.\nThe "
                        "function will be ignored."));
    CacheRef half(CacheScripts::HalfFilter::StaticClass());
    EXPECT_EQ(half.cache->Method(kSlotOnAudioFilterRead), nullptr);
    EXPECT_TRUE(log.Has("Script error (HalfFilter): OnAudioFilterRead.\nThe function must have exactly 2 parameters.\nThe function will be ignored."));
}

// A refusal is an error of the script cache's source, about the object whose cache was built, under the
// MonoManager's identifier.
TEST(ScriptCache, RefusalsNameTheOwnerAndTheMonoManager)
{
    MonoManager* manager = GetMonoManagerPtr();
    ASSERT_NE(manager, nullptr);
    LogCapture log;
    MonoScript* owner = ObjectProduce<MonoScript>();
    MonoScriptCache* cache = MonoScriptCacheCreate(CacheScripts::HalfFilter::StaticClass(), owner);
    ASSERT_EQ(log.Count(), 1u);
    const CapturedLogMessage& refusal = log.Messages()[0];
    EXPECT_EQ(refusal.mode, 2052u);
    EXPECT_EQ(refusal.file, "Runtime/Mono/MonoScriptCache");
    EXPECT_EQ(refusal.instanceID, owner->GetInstanceID());
    EXPECT_EQ(refusal.identifier, manager->GetInstanceID());
    MonoScriptCacheDropReference(cache);
    DestroyObjectAndFree(owner);
}

// A script asset as the first stored versions held it: the assembly named by an identifier.
struct StoredScriptVersion1
{
    CoreString name{kMemString}, identifier{kMemString}, className{kMemString};
    int32_t order = 0;
    Hash128Value hash;
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(order, "m_ExecutionOrder");
        transfer.Transfer(hash, "m_PropertiesHash");
        transfer.Transfer(identifier, "m_AssemblyIdentifier");
        transfer.Transfer(className, "m_ClassName");
    }
};

TEST(ScriptAsset, TheFirstStoredVersionsNameTheAssemblyByAnIdentifier)
{
    const struct
    {
        const char* identifier;
        const char* assembly;
        const char* nameSpace;
    } cases[] = {{"Orvix Engine Special", "OrvixEngine.dll", "OrvixEngine"}, {"Orvix Editor Special", "OrvixEditor.dll", "OrvixEditor"},
        {"Game", "Assembly - Game.dll", ""}};
    for (const auto& c : cases)
    {
        StoredScriptVersion1 stored;
        stored.identifier = c.identifier;
        stored.className = "Mover";
        stored.order = 5;
        TypeTree tree;
        BuildTypeTree(stored, "MonoScript", tree, 0);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(stored, bytes));
        MonoScript* script = ObjectProduce<MonoScript>();
        MemoryCacheReader cache(bytes.data(), bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(*script, "Base", "MonoScript");
        EXPECT_STREQ(script->m_AssemblyName.c_str(), c.assembly);
        EXPECT_STREQ(script->m_Namespace.c_str(), c.nameSpace);
        EXPECT_STREQ(script->m_ClassName.c_str(), "Mover");
        EXPECT_EQ(script->m_ExecutionOrder, 5);
        DestroyObjectAndFree(script);
    }
}
} // namespace
