// Managed fields of a script class through the stream writer, the stream reader and the type-tree
// builder, checked against bytes spelled out from the stored-form tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Managed/Engine/Core/AnimationCurve.h"
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/Gradient.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Core/Tests/FieldTransfers.h"
#include "Managed/Engine/Core/Tests/StreamBytes.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/ScriptingBridge/JsonUtilityBindings.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReaderSwapped.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/CachedWriter.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace TestScripts
{
using mr::Ref;
using System::String;
using IntList = System::Collections::Generic::List<int32_t>;

class Inner : public System::Object
{
    MR_CLASS(Inner, System::Object)
    int32_t index;
    float gap;
    Ref<Inner> next; // a field of its own (non-engine) class is never stored
};

class Fields : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Fields, OrvixEngine::MonoBehaviour)
    int32_t a;
    bool b;
    Ref<String> s;
    Ref<IntList> l;
    OrvixEngine::Vector3 v;
    Ref<Inner> inner;
    Ref<OrvixEngine::Transform> target;
    int32_t hidden;           // private, not stored
    static inline int32_t s_Static = 0;
    Ref<OrvixEngine::Object> self; // references to engine objects are stored, whatever their class
};

// An older layout of Fields: "s" was a number, "extra" is gone since, "b" came later.
class OldFields : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(OldFields, OrvixEngine::MonoBehaviour)
    int32_t a;
    int32_t s;
    float extra;
    Ref<Inner> inner;
};

// Plain fields side by side, which the stream kinds move as blocks: a run broken by a flag, a run after it,
// and a run broken by a gap in storage (the string).
class Runs : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Runs, OrvixEngine::MonoBehaviour)
    int32_t x, y;
    float z;
    bool flag;
    OrvixEngine::Vector3 w;
    uint32_t u;
    Ref<String> text;
    OrvixEngine::Quaternion q;
};
MR_DESCRIBE(Runs, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(x);
    MR_FIELD(y);
    MR_FIELD(z);
    MR_FIELD(flag);
    MR_FIELD(w);
    MR_FIELD(u);
    MR_FIELD(text);
    MR_FIELD(q);
    MR_CTOR();
}

// An array of nested records, each stored as its two plain fields.
class Records : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Records, OrvixEngine::MonoBehaviour)
    Ref<System::Array<Inner>> items;
};
MR_DESCRIBE(Records, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(items);
    MR_CTOR();
}

// Arrays of 4- and 2-byte numbers and of a nested class, beside a flag and a reference.
class TreeShapes : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(TreeShapes, OrvixEngine::MonoBehaviour)
    bool flag;
    Ref<System::Array<int32_t>> ints;
    Ref<System::Array<int16_t>> shorts;
    Ref<OrvixEngine::Transform> target;
    Ref<System::Array<Inner>> items;
    Ref<Inner> inner;
};
MR_DESCRIBE(TreeShapes, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(flag);
    MR_FIELD(ints);
    MR_FIELD(shorts);
    MR_FIELD(target);
    MR_FIELD(items);
    MR_FIELD(inner);
    MR_CTOR();
}

// References held in an array, by a class that hears of its serialization.
class ListedTargets : public OrvixEngine::MonoBehaviour, public OrvixEngine::ISerializationCallbackReceiver
{
    MR_CLASS(ListedTargets, OrvixEngine::MonoBehaviour)
    Ref<System::Array<OrvixEngine::Transform>> targets;
    static inline int32_t s_Callbacks = 0;
    void OnBeforeSerialize() override { ++s_Callbacks; }
    void OnAfterDeserialize() override { ++s_Callbacks; }
};
MR_DESCRIBE(ListedTargets, "TestScripts.dll", "TestScripts")
{
    b.Implements<OrvixEngine::ISerializationCallbackReceiver>();
    MR_FIELD(targets);
    MR_CTOR();
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}

// The same field of two scripts; only the first was stored under a former name.
class SpeedRenamed : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(SpeedRenamed, OrvixEngine::MonoBehaviour)
    float speed;
};
class SpeedPlain : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(SpeedPlain, OrvixEngine::MonoBehaviour)
    float speed;
};
MR_DESCRIBE(SpeedRenamed, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(speed).Attr<OrvixEngine::Serialization::FormerlySerializedAsAttribute>(
        [](OrvixEngine::Serialization::FormerlySerializedAsAttribute* a) { a->m_oldName = mr::Lit<"spd">(); });
    MR_CTOR();
}
MR_DESCRIBE(SpeedPlain, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(speed);
    MR_CTOR();
}

MR_DESCRIBE(OldFields, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(a);
    MR_FIELD(s);
    MR_FIELD(extra);
    MR_FIELD(inner);
    MR_CTOR();
}

MR_DESCRIBE(Inner, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(index);
    MR_FIELD(gap);
    MR_FIELD(next);
    MR_CTOR();
}
MR_DESCRIBE(Fields, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(a);
    MR_FIELD(b);
    MR_FIELD(s, mr::kFieldPrivate).Attr<OrvixEngine::SerializeField>();
    MR_FIELD(l);
    MR_FIELD(v);
    MR_FIELD(inner);
    MR_FIELD(target);
    MR_FIELD(hidden, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_Static);
    MR_FIELD(self);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);

using mr::Ref;
using TestScripts::Fields;

typedef StreamBytes Bytes;

std::vector<uint8_t> FixtureBytes(bool big = false)
{
    Bytes x;
    x.big = big;
    x.i32(7);                          // a
    x.u8(1).pad();                     // b, then aligned
    x.str("hi");                       // s: length, bytes, aligned
    x.i32(3).i32(2).i32(5).i32(9);     // l: count and elements
    x.f32(0).f32(1.5f).f32(-2);        // v
    x.i32(2).f32(0.25f);               // inner
    x.i32(0).i64(0);                   // target: m_FileID, m_PathID
    x.i32(0).i64(0);                   // self
    return x.b;
}

Ref<Fields> MakeFields()
{
    Ref<Fields> f = mr::New<Fields>();
    f->a = 7;
    f->b = true;
    f->s = mr::Str("hi");
    f->l = mr::New<TestScripts::IntList>();
    for (int32_t g : {2, 5, 9})
        f->l->Add(g);
    f->v = OrvixEngine::Vector3{0, 1.5f, -2};
    f->inner = mr::New<TestScripts::Inner>();
    f->inner->index = 2;
    f->inner->gap = 0.25f;
    f->hidden = 99;
    return f;
}

std::vector<uint8_t> Write(Ref<Fields> f, ScriptingClassPtr klass = Fields::StaticClass())
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    MemoryCacheWriter cache(out);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(cache);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamWrite, false), &writer, f.Get(), klass, nullptr);
    EXPECT_TRUE(writer.CompleteWriting());
    return std::vector<uint8_t>(out.begin(), out.end());
}

uint64_t Read(Ref<Fields> f, const std::vector<uint8_t>& bytes)
{
    MemoryCacheReader cache(bytes.data(), bytes.size());
    BinaryStreamReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamRead, false), &reader, f.Get(), Fields::StaticClass(), nullptr);
    return reader.EndReading();
}

TEST(ScriptFields, StreamWriteGivesTheStoredLayout)
{
    EXPECT_EQ(Write(MakeFields()), FixtureBytes());
}

TEST(ScriptFields, StreamReadOfHandMadeBytesFillsTheFields)
{
    Ref<Fields> f = mr::New<Fields>();
    const std::vector<uint8_t> bytes = FixtureBytes();
    EXPECT_EQ(Read(f, bytes), bytes.size());
    EXPECT_EQ(f->a, 7);
    EXPECT_TRUE(f->b);
    EXPECT_EQ(f->s->ToUtf8(), "hi");
    ASSERT_TRUE(f->l);
    ASSERT_EQ(f->l->get_Count(), 3);
    EXPECT_EQ(f->l->get_Item(2), 9);
    EXPECT_FLOAT_EQ(f->v.y, 1.5f);
    ASSERT_TRUE(f->inner);
    EXPECT_EQ(f->inner->index, 2);
    EXPECT_FLOAT_EQ(f->inner->gap, 0.25f);
    EXPECT_FALSE(f->target);
    EXPECT_EQ(f->hidden, 0);
}

TEST(ScriptFields, ByteSwappedReadTurnsEveryLeafCountAndLength)
{
    const std::vector<uint8_t> bytes = FixtureBytes(true);
    Ref<Fields> f = mr::New<Fields>();
    MemoryCacheReader cache(bytes.data(), bytes.size());
    BinaryStreamReaderSwapped reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamReadSwapped, false), &reader, f.Get(), Fields::StaticClass(), nullptr);
    EXPECT_EQ(reader.EndReading(), bytes.size());
    EXPECT_EQ(f->a, 7);
    EXPECT_TRUE(f->b);
    ASSERT_TRUE(f->s);
    EXPECT_EQ(f->s->ToUtf8(), "hi");
    ASSERT_TRUE(f->l);
    ASSERT_EQ(f->l->get_Count(), 3);
    EXPECT_EQ(f->l->get_Item(0), 2);
    EXPECT_EQ(f->l->get_Item(2), 9);
    EXPECT_FLOAT_EQ(f->v.z, -2.0f);
    ASSERT_TRUE(f->inner);
    EXPECT_EQ(f->inner->index, 2);
    EXPECT_FLOAT_EQ(f->inner->gap, 0.25f);
}

TEST(ScriptFields, RunsOfPlainFieldsMoveAsTheirStoredBytes)
{
    Bytes x;
    x.i32(-3).i32(4).f32(0.5f).u8(1).pad().f32(1).f32(2).f32(3).i32(7).str("ab").f32(0).f32(0).f32(0).f32(1);
    Ref<TestScripts::Runs> r = mr::New<TestScripts::Runs>();
    MemoryCacheReader cache(x.b.data(), x.b.size());
    BinaryStreamReader reader(0);
    reader.SetCachedReader(cache, 0, x.b.size());
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamRead, false), &reader, r.Get(), r->klass, nullptr);
    EXPECT_EQ(reader.EndReading(), x.b.size());
    EXPECT_EQ(r->x, -3);
    EXPECT_EQ(r->y, 4);
    EXPECT_EQ(r->z, 0.5f);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->w.z, 3.0f);
    EXPECT_EQ(r->u, 7u);
    EXPECT_EQ(r->text->ToUtf8(), "ab");
    EXPECT_EQ(r->q.w, 1.0f);

    dynamic_array<uint8_t> out(kMemTempAlloc);
    MemoryCacheWriter sink(out);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(sink);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamWrite, false), &writer, r.Get(), r->klass, nullptr);
    ASSERT_TRUE(writer.CompleteWriting());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), x.b);
}

TEST(ScriptFields, NullFieldsWriteEmptyValues)
{
    Ref<Fields> f = mr::New<Fields>();
    Bytes x;
    x.i32(0).u8(0).pad().i32(0).i32(0).f32(0).f32(0).f32(0).i32(0).f32(0).i32(0).i64(0).i32(0).i64(0);
    EXPECT_EQ(Write(f), x.b);
    // A null nested class is filled with a constructed object by the write.
    EXPECT_TRUE(f->inner);
}

TEST(ScriptFields, ReadReusesAnArrayOfTheSameLength)
{
    Ref<Fields> f = MakeFields();
    System::Array<int32_t>* items = f->l->_items.Get();
    Read(f, FixtureBytes());
    EXPECT_EQ(f->l->_items.Get(), items);
    EXPECT_EQ(f->l->get_Count(), 3);
    // Two more elements in the data: a new backing array of that length.
    Bytes x;
    x.i32(7).u8(1).pad().str("hi").i32(5).i32(1).i32(2).i32(3).i32(4).i32(5);
    Read(f, x.b);
    EXPECT_NE(f->l->_items.Get(), items);
    EXPECT_EQ(f->l->get_Count(), 5);
    EXPECT_EQ(f->l->get_Item(4), 5);
}

TEST(ScriptFields, CorruptCountsReadNothingAndDoNotAllocate)
{
    Bytes x;
    x.i32(7).u8(1).pad().i32(0x7FFFFFF0); // a string length far beyond the data
    Ref<Fields> f = mr::New<Fields>();
    Read(f, x.b);
    EXPECT_EQ(f->a, 7);
    ASSERT_TRUE(f->s);
    EXPECT_EQ(f->s->ToUtf8(), "");
}

// Every read stores a new string, up to the first zero byte, whether its text lies in one block of the
// stream or runs across blocks (the reader's blocks are 256 bytes).
TEST(ScriptFields, StringReadsStoreANewStringUpToTheFirstZeroByte)
{
    const std::string across(300, 'w');
    const struct
    {
        std::string stored;
        std::string expected;
    } cases[] = {{"hi", "hi"}, {"", ""}, {std::string("a\0b", 3), "a"}, {across, across}, {across + '\0' + "tail", across}};
    for (const auto& c : cases)
    {
        Ref<Fields> f = MakeFields();
        f->s = mr::Str(c.expected.c_str());
        System::String* before = f->s.Get();
        Bytes x;
        x.i32(7).u8(1).pad().i32(static_cast<int32_t>(c.stored.size()));
        x.b.insert(x.b.end(), c.stored.begin(), c.stored.end());
        x.pad().i32(0).f32(0).f32(0).f32(0).i32(0).f32(0).i32(0).i64(0).i32(0).i64(0);
        EXPECT_EQ(Read(f, x.b), x.b.size()) << c.expected.size();
        ASSERT_TRUE(f->s) << c.expected.size();
        EXPECT_NE(f->s.Get(), before) << c.expected.size();
        EXPECT_EQ(f->s->ToUtf8(), c.expected);
    }
}

TEST(ScriptFields, NestedRecordCountsAreBoundedByTheRecordsLeastStoredSize)
{
    // 64 bytes follow the count: room for 8 records of 8 bytes, not for one record per byte.
    struct Case
    {
        int32_t claimed;
        int32_t read;
    };
    for (const Case c : {Case{64, 0}, Case{9, 0}, Case{8, 8}})
    {
        Bytes x;
        x.i32(c.claimed);
        for (int32_t i = 0; i < 8; ++i)
            x.i32(i).f32(0.5f);
        Ref<TestScripts::Records> r = mr::New<TestScripts::Records>();
        MemoryCacheReader cache(x.b.data(), x.b.size());
        BinaryStreamReader reader(0);
        reader.SetCachedReader(cache, 0, x.b.size());
        TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamRead, false), &reader, r.Get(), r->klass, nullptr);
        reader.EndReading();
        ASSERT_TRUE(r->items) << c.claimed;
        ASSERT_EQ(r->items->get_Length(), c.read) << c.claimed;
        if (c.read)
        {
            EXPECT_EQ((*r->items)[7]->index, 7);
        }
    }
}

TEST(ScriptFields, TypeTreeDescribesEachStoredField)
{
    Ref<Fields> f = MakeFields();
    TypeTree tree(kMemTempAlloc);
    TypeTreeBuilder builder(tree, 0);
    builder.PushField("Base", "MonoBehaviour", nullptr, 0);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindTypeTree, false), &builder, f.Get(), Fields::StaticClass(), nullptr);
    builder.PopField();
    std::vector<std::string> children;
    for (TypeTreeIterator c = TypeTreeIterator(&tree, 0).FirstChild(); c; c = c.Next())
        children.push_back(std::string(c.Name()) + ":" + c.Type());
    EXPECT_EQ(children, (std::vector<std::string>{"a:int", "b:UInt8", "s:string", "l:vector", "v:Vector3f", "inner:Inner", "target:PPtr<$Transform>", "self:PPtr<$Object>"}));
}

// Each node of the tree as "level name:type size flags", depth first; flags in hexadecimal.
std::vector<std::string> DescribeNodes(const TypeTree& tree)
{
    std::vector<std::string> lines;
    for (const TypeTreeNode& n : tree.Nodes())
    {
        char line[256];
        snprintf(line, sizeof(line), "%u %s:%s %d %x", static_cast<unsigned>(n.m_Level), tree.GetString(n.m_NameStrOffset),
            tree.GetString(n.m_TypeStrOffset), static_cast<int>(n.m_ByteSize), static_cast<unsigned>(n.m_MetaFlag));
        lines.push_back(line);
    }
    return lines;
}

TEST(ScriptFields, TypeTreeShapesOfFlagsArraysReferencesAndNestedArrays)
{
    Ref<TestScripts::TreeShapes> shapes = mr::New<TestScripts::TreeShapes>();
    TypeTree tree(kMemTempAlloc);
    TypeTreeBuilder builder(tree, 0);
    builder.PushField("Base", "MonoBehaviour", nullptr, 0);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindTypeTree, false), &builder, shapes.Get(), TestScripts::TreeShapes::StaticClass(), nullptr);
    builder.PopField();
    const std::vector<std::string> expected = {
        "0 Base:MonoBehaviour -1 8000",
        "1 flag:UInt8 1 4100",
        "1 ints:vector -1 8000",
        "2 Array:Array -1 4000",
        "3 size:int 4 0",
        "3 data:int 4 0",
        "1 shorts:vector -1 c000",
        "2 Array:Array -1 4000",
        "3 size:int 4 0",
        "3 data:SInt16 2 0",
        "1 target:PPtr<$Transform> 12 0",
        "2 m_FileID:int 4 1",
        "2 m_PathID:SInt64 8 1",
        "1 items:Inner -1 0",
        "2 Array:Array -1 0",
        "3 size:int 4 0",
        "3 data:Inner 8 0",
        "4 index:int 4 0",
        "4 gap:float 4 0",
        "1 inner:Inner 8 0",
        "2 index:int 4 0",
        "2 gap:float 4 0",
    };
    EXPECT_EQ(DescribeNodes(tree), expected);
    EXPECT_TRUE(shapes->inner) << "a null nested field holds a new object once the tree is built";
}

// An array of references is a vector of the element class's reference type with nothing aligned; the
// description runs neither serialization callback.
TEST(ScriptFields, TypeTreeOfAnArrayOfReferencesRunsNoCallback)
{
    using TestScripts::ListedTargets;
    Ref<ListedTargets> listed = mr::New<ListedTargets>();
    ListedTargets::s_Callbacks = 0;
    TypeTree tree(kMemTempAlloc);
    DescribeFields(tree, listed.Get(), ListedTargets::StaticClass());
    const std::vector<std::string> expected = {
        "0 Base:MonoBehaviour -1 0",
        "1 targets:vector -1 0",
        "2 Array:Array -1 0",
        "3 size:int 4 0",
        "3 data:PPtr<$Transform> 12 0",
        "4 m_FileID:int 4 1",
        "4 m_PathID:SInt64 8 1",
    };
    EXPECT_EQ(DescribeNodes(tree), expected);
    EXPECT_EQ(ListedTargets::s_Callbacks, 0);
    EXPECT_FALSE(listed->targets) << "a description writes nothing back";
}

// A behaviour's type tree places its managed fields in the managed instance, the engine's own fields in
// the native object.
TEST(ScriptFields, ABehavioursTypeTreePlacesTheManagedFieldsInTheManagedInstance)
{
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Scripted", transformOnly);
    ASSERT_TRUE(go);
    Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));
    Ref<Fields> f = mr::Cast<Fields>(Ref<System::Object>(managed->AddComponent(Fields::StaticClass()->GetTypeObject()).Get()));
    ASSERT_TRUE(f);
    Object* behaviour = go->GetComponentAtIndex(1);
    ASSERT_EQ(ScriptingObjectForNative(behaviour), static_cast<ScriptingObjectPtr>(f.Get()));
    TypeTree tree(kMemTempAlloc);
    BuildObjectTypeTree(*behaviour, tree, 0);
    const auto offsetOf = [&](const char* name) {
        for (TypeTreeIterator c = tree.Root().FirstChild(); c; c = c.Next())
            if (strcmp(c.Name(), name) == 0)
                return c.ByteOffset();
        return -2;
    };
    const auto managedOffset = [&](const void* field) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(f.Get())) | 0x80000000u);
    };
    EXPECT_EQ(offsetOf("a"), managedOffset(&f->a));
    EXPECT_EQ(offsetOf("v"), managedOffset(&f->v));
    EXPECT_EQ(offsetOf("s"), managedOffset(&f->s)) << "a string's node lies at the field";
    EXPECT_EQ(offsetOf("target"), managedOffset(&f->target)) << "a reference's node lies at the field";
    for (TypeTreeIterator c = tree.Root().FirstChild(); c; c = c.Next())
        if (strcmp(c.Name(), "target") == 0)
        {
            EXPECT_EQ(c.FirstChild().ByteOffset(), -1) << "the field holds an object, not an identifier";
        }
    EXPECT_GE(offsetOf("m_Name"), 0) << "the behaviour's own name lies in the native object";
    DestroyGameObjectHierarchy(*go);
}

// A behaviour's stored state is copied only into a behaviour whose script stores the same fields.
TEST(ScriptFields, CopyingABehaviourNeedsTheSameStoredLayout)
{
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Copies", transformOnly);
    ASSERT_TRUE(go);
    Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));
    const auto add = [&](ScriptingClassPtr klass) { return Ref<System::Object>(managed->AddComponent(klass->GetTypeObject()).Get()); };
    Ref<Fields> source = mr::Cast<Fields>(add(Fields::StaticClass()));
    Ref<Fields> same = mr::Cast<Fields>(add(Fields::StaticClass()));
    Ref<TestScripts::OldFields> other = mr::Cast<TestScripts::OldFields>(add(TestScripts::OldFields::StaticClass()));
    ASSERT_TRUE(source && same && other);
    source->a = 7;
    other->a = 3;
    Object* from = go->GetComponentAtIndex(1);
    Object* to = go->GetComponentAtIndex(2);
    Object* refused = go->GetComponentAtIndex(3);
    ASSERT_EQ(ScriptingObjectForNative(refused), static_cast<ScriptingObjectPtr>(other.Get()));

    CopySerialized(*from, *to);
    EXPECT_EQ(same->a, 7);
    {
        LogCapture log;
        CopySerialized(*from, *refused);
        EXPECT_TRUE(log.Has("Source and Destination Types do not match"));
    }
    EXPECT_EQ(other->a, 3);
    EXPECT_EQ(ScriptingObjectForNative(refused), static_cast<ScriptingObjectPtr>(other.Get())) << "the script stays";
    DestroyGameObjectHierarchy(*go);
}

// The remapper rewrites references only, and stores the results when it writes back.
struct OffsetIDs : GenerateIDFunctor
{
    int32_t from = 0, to = 0;
    int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override { return id == from ? to : id; }
};

TEST(ScriptFields, RemapRewritesReferencesWhenWritingBack)
{
    const char* const transform[] = {"Transform", nullptr};
    GameObject* a = CreateGameObjectWithComponents("A", transform);
    GameObject* b = CreateGameObjectWithComponents("B", transform);
    ASSERT_TRUE(a && b);
    Transform* ta = a->QueryComponent<Transform>();
    Transform* tb = b->QueryComponent<Transform>();
    ASSERT_TRUE(ta && tb);
    Ref<Fields> f = MakeFields();
    f->target = static_cast<OrvixEngine::Transform*>(ScriptingObjectForNative(ta));
    OffsetIDs ids;
    ids.from = ta->GetInstanceID();
    ids.to = tb->GetInstanceID();
    for (bool writeBack : {false, true})
    {
        PPtrRemapper remapper(0, writeBack);
        remapper.SetGenerateIDFunctor(&ids);
        TransferManagedFields(MakeFieldCommandListKey(kTransferKindRemap, true), &remapper, f.Get(), Fields::StaticClass(), nullptr);
        EXPECT_EQ(ScriptingObjectInstanceID(f->target.Get()), writeBack ? tb->GetInstanceID() : ta->GetInstanceID());
    }
    EXPECT_EQ(f->a, 7); // values are not the remapper's
    DestroyGameObjectHierarchy(*a);
    DestroyGameObjectHierarchy(*b);
}

// An old stored layout read by name: fields found change, absent ones keep their values, and a string
// stored as a number (no conversion to text) is replaced by the empty string.
TEST(ScriptFields, ConvertingReadTakesWhatTheOldLayoutHolds)
{
    Ref<TestScripts::OldFields> old = mr::New<TestScripts::OldFields>();
    TypeTree tree(kMemTempAlloc);
    {
        TypeTreeBuilder builder(tree, 0);
        builder.PushField("Base", "MonoBehaviour", nullptr, 0);
        TransferManagedFields(MakeFieldCommandListKey(kTransferKindTypeTree, false), &builder, old.Get(), TestScripts::OldFields::StaticClass(), nullptr);
        builder.PopField();
    }
    Bytes x;
    x.i32(5).i32(77).f32(1.0f).i32(3).f32(0.5f);
    Ref<Fields> f = MakeFields();
    f->s = mr::Str("keep");
    LogCapture log;
    MemoryCacheReader cache(x.b.data(), x.b.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, x.b.size());
    reader.SetOldBaseType(tree.Root());
    ASSERT_NE(reader.EnterField("Base", "MonoBehaviour", nullptr, true), kFieldAbsent);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindConvertingRead, false), &reader, f.Get(), Fields::StaticClass(), nullptr);
    reader.LeaveField();
    EXPECT_EQ(f->a, 5);
    ASSERT_TRUE(f->s);
    EXPECT_EQ(f->s->ToUtf8(), "");
    EXPECT_TRUE(f->b);
    EXPECT_EQ(f->l->get_Count(), 3);
    EXPECT_EQ(f->inner->index, 3);
    EXPECT_FLOAT_EQ(f->inner->gap, 0.5f);
    EXPECT_EQ(log.Count(), 0u);
}
} // namespace

namespace
{
// A script's former field names are looked up under its own class name, so they answer for no other script.
TEST(ScriptFields, AFormerNameAnswersOnlyForTheScriptThatDeclaresIt)
{
    TypeTree tree(kMemTempAlloc);
    {
        TypeTreeBuilder builder(tree, 0);
        builder.PushField("Base", "MonoBehaviour", nullptr, 0);
        float spd = 0;
        builder.Transfer(spd, "spd");
        builder.PopField();
    }
    Bytes x;
    x.f32(2.5f);
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Renames", transformOnly);
    ASSERT_TRUE(go);
    Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));
    const auto add = [&](ScriptingClassPtr klass) { return Ref<System::Object>(managed->AddComponent(klass->GetTypeObject()).Get()); };
    Ref<TestScripts::SpeedRenamed> renamed = mr::Cast<TestScripts::SpeedRenamed>(add(TestScripts::SpeedRenamed::StaticClass()));
    Ref<TestScripts::SpeedPlain> plain = mr::Cast<TestScripts::SpeedPlain>(add(TestScripts::SpeedPlain::StaticClass()));
    ASSERT_TRUE(renamed && plain);
    renamed->speed = 1;
    plain->speed = 1;
    for (int32_t index : {1, 2})
    {
        MemoryCacheReader cache(x.b.data(), x.b.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, x.b.size());
        reader.SetOldBaseType(tree.Root());
        TransferObjectConvertingRead(*go->GetComponentAtIndex(index), reader);
    }
    EXPECT_FLOAT_EQ(renamed->speed, 2.5f);
    EXPECT_FLOAT_EQ(plain->speed, 1.0f);
    DestroyGameObjectHierarchy(*go);
}
} // namespace

// Wrapped native values in script fields: the stored records spelled from the stored-form tables.
namespace TestScripts
{
class WrappedFields : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(WrappedFields, OrvixEngine::MonoBehaviour)
    Ref<OrvixEngine::AnimationCurve> curve;
    Ref<OrvixEngine::Gradient> gradient;
    Ref<OrvixEngine::RectOffset> offset;
    Ref<System::Array<OrvixEngine::RectOffset>> offsets;
};
MR_DESCRIBE(WrappedFields, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(curve);
    MR_FIELD(gradient);
    MR_FIELD(offset);
    MR_FIELD(offsets);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
using TestScripts::WrappedFields;

struct StoredOffset
{
    int32_t left, right, top, bottom;
};

template<class N, class W>
N& RecordOf(W* wrapper)
{
    return **reinterpret_cast<N**>(reinterpret_cast<char*>(wrapper) + kScriptingCachedPtrOffset);
}

// A curve of one key, a default gradient (white at both ends), offsets 1, 2, 3, 4 and an array of one
// default offset and one of 5s.
Bytes WrappedBytes()
{
    Bytes x;
    x.i32(1).f32(0.5f).f32(2).f32(0).f32(1); // m_Curve: one key
    x.i32(2).i32(2).i32(4);                 // pre- and post-infinity, rotation order
    for (int k = 0; k < 8; ++k)             // key0 ... key7
        for (int c = 0; c < 4; ++c)
            x.f32(k < 2 ? 1.0f : 0.0f);
    for (int pass = 0; pass < 2; ++pass)    // ctime0 ... ctime7, atime0 ... atime7
        for (int k = 0; k < 8; ++k)
            x.u8(k == 1 ? 0xFF : 0).u8(k == 1 ? 0xFF : 0);
    x.i32(0).u8(2).u8(2).pad();             // m_Mode, the key counts, aligned
    x.i32(1).i32(2).i32(3).i32(4);          // offset
    x.i32(2).i32(0).i32(0).i32(0).i32(0).i32(5).i32(5).i32(5).i32(5);
    return x;
}

TEST(ScriptFields, WrappedValuesStreamAsTheirRecords)
{
    Ref<WrappedFields> f = mr::New<WrappedFields>();
    f->curve = mr::New<OrvixEngine::AnimationCurve>();
    RecordOf<::AnimationCurve>(f->curve.Get()).m_Curve.push_back(::Keyframe{0.5f, 2, 0, 1});
    f->offset = mr::New<OrvixEngine::RectOffset>();
    RecordOf<StoredOffset>(f->offset.Get()) = StoredOffset{1, 2, 3, 4};
    f->offsets = mr::NewArray<OrvixEngine::RectOffset>(2);
    (*f->offsets)[1] = mr::New<OrvixEngine::RectOffset>();
    RecordOf<StoredOffset>((*f->offsets)[1].Get()) = StoredOffset{5, 5, 5, 5};
    dynamic_array<uint8_t> out(kMemTempAlloc);
    MemoryCacheWriter sink(out);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(sink);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamWrite, false), &writer, f.Get(), WrappedFields::StaticClass(), nullptr);
    ASSERT_TRUE(writer.CompleteWriting());
    const std::vector<uint8_t> written(out.begin(), out.end());
    EXPECT_EQ(written, WrappedBytes().b);
    EXPECT_FALSE(f->gradient) << "a null field is written as the default value and stays null";
    EXPECT_FALSE((*f->offsets)[0]);

    Ref<WrappedFields> back = mr::New<WrappedFields>();
    MemoryCacheReader cache(written.data(), written.size());
    BinaryStreamReader reader(0);
    reader.SetCachedReader(cache, 0, written.size());
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamRead, false), &reader, back.Get(), WrappedFields::StaticClass(), nullptr);
    EXPECT_EQ(reader.EndReading(), written.size());
    ASSERT_TRUE(back->curve && back->gradient && back->offset && back->offsets);
    ASSERT_EQ(RecordOf<::AnimationCurve>(back->curve.Get()).m_Curve.size(), 1u);
    EXPECT_EQ(RecordOf<::AnimationCurve>(back->curve.Get()).m_Curve[0].outSlope, 1.0f);
    EXPECT_EQ(RecordOf<::Gradient>(back->gradient.Get()).m_ColorTimes[1], 65535);
    EXPECT_EQ(RecordOf<StoredOffset>(back->offset.Get()).bottom, 4);
    ASSERT_EQ(back->offsets->get_Length(), 2);
    ASSERT_TRUE((*back->offsets)[0]) << "a read gives every element a wrapper";
    EXPECT_EQ(RecordOf<StoredOffset>((*back->offsets)[1].Get()).left, 5);

    TypeTree tree(kMemTempAlloc);
    TypeTreeBuilder builder(tree, 0);
    builder.PushField("Base", "MonoBehaviour", nullptr, 0);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindTypeTree, false), &builder, f.Get(), WrappedFields::StaticClass(), nullptr);
    builder.PopField();
    std::vector<std::string> children;
    for (TypeTreeIterator c = TypeTreeIterator(&tree, 0).FirstChild(); c; c = c.Next())
        children.push_back(std::string(c.Name()) + ":" + c.Type() + ":" + std::to_string(c.Version()));
    EXPECT_EQ(children, (std::vector<std::string>{"curve:AnimationCurve:2", "gradient:Gradient:2", "offset:RectOffset:1", "offsets:vector:1"}));
}
} // namespace

namespace
{
// The remapper has no reference to visit in wrapped values, so the references-only list leaves them out;
// its table's commands still pass each value through and give a null field or element a new wrapper.
TEST(ScriptFields, RemapCommandsPassWrappedValuesThroughAndFillNullOnes)
{
    FieldCommandList referencesOnly;
    BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindRemap, true), WrappedFields::StaticClass(), referencesOnly);
    EXPECT_TRUE(referencesOnly.commands.empty());

    Ref<WrappedFields> f = mr::New<WrappedFields>();
    f->curve = mr::New<OrvixEngine::AnimationCurve>();
    RecordOf<::AnimationCurve>(f->curve.Get()).m_Curve.push_back(::Keyframe{0.5f, 2, 0, 1});
    OrvixEngine::AnimationCurve* curve = f->curve.Get();
    f->offsets = mr::NewArray<OrvixEngine::RectOffset>(2);
    (*f->offsets)[1] = mr::New<OrvixEngine::RectOffset>();
    RecordOf<StoredOffset>((*f->offsets)[1].Get()) = StoredOffset{5, 6, 7, 8};
    FieldCommandList every;
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindRemap, false), WrappedFields::StaticClass(), every));
    PPtrRemapper remapper(0, false);
    FieldCommandTarget target;
    target.address = reinterpret_cast<char*>(f.Get());
    target.klass = WrappedFields::StaticClass();
    RunFieldCommandList(every, &remapper, target);
    EXPECT_EQ(f->curve.Get(), curve) << "a wrapper that is there keeps its object";
    ASSERT_EQ(RecordOf<::AnimationCurve>(curve).m_Curve.size(), 1u);
    EXPECT_EQ(RecordOf<::AnimationCurve>(curve).m_Curve[0].value, 2.0f);
    ASSERT_TRUE(f->gradient && f->offset);
    EXPECT_EQ(RecordOf<::Gradient>(f->gradient.Get()).m_ColorTimes[1], 65535);
    EXPECT_EQ(RecordOf<StoredOffset>(f->offset.Get()).left, 0);
    ASSERT_EQ(f->offsets->get_Length(), 2);
    ASSERT_TRUE((*f->offsets)[0]);
    EXPECT_EQ(RecordOf<StoredOffset>((*f->offsets)[1].Get()).bottom, 8);
}
} // namespace

// Numbers in managed arrays and fixed buffers go to the stream from where they lie.
namespace TestScripts
{
// A fixed buffer of three shorts as it compiles: a struct of the buffer's size whose one field is its first element.
struct ThreeShorts
{
    int16_t FixedElementField;
    int16_t more[2];
};
struct ShortBuffer
{
    ThreeShorts values;
};
} // namespace TestScripts
MR_DECLARE_VALUE_TYPE(TestScripts::ThreeShorts)
MR_DESCRIBE_VALUE_TYPE(TestScripts::ThreeShorts, "TestScripts.dll", "TestScripts") { MR_FIELD(FixedElementField); }
MR_DECLARE_VALUE_TYPE(TestScripts::ShortBuffer)
MR_DESCRIBE_VALUE_TYPE(TestScripts::ShortBuffer, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(values).Attr<System::Runtime::CompilerServices::FixedBufferAttribute>();
}

namespace TestScripts
{
class Numbers : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Numbers, OrvixEngine::MonoBehaviour)
    Ref<System::Array<int32_t>> ints;
    Ref<System::Collections::Generic::List<int16_t>> shorts;
    ShortBuffer buffer;
};
MR_DESCRIBE(Numbers, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(ints);
    MR_FIELD(shorts);
    MR_FIELD(buffer);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
TEST(ScriptFields, StreamWriteBorrowsTheElementStorageOfArrays)
{
    Ref<TestScripts::Numbers> n = mr::New<TestScripts::Numbers>();
    n->ints = mr::NewArray<int32_t>(300);
    for (int32_t i = 0; i < 300; ++i)
        (*n->ints)[i] = i * 3;
    n->shorts = mr::New<System::Collections::Generic::List<int16_t>>();
    for (int16_t v : {4, -5, 6})
        n->shorts->Add(v);
    n->buffer.values = TestScripts::ThreeShorts{7, {8, 9}};
    FieldCommandList list;
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindStreamWrite, false), TestScripts::Numbers::StaticClass(), list));
    dynamic_array<uint8_t> out(kMemDefault);
    out.reserve(4096);
    MemoryCacheWriter sink(out);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(sink);
    FieldCommandTarget target;
    target.address = reinterpret_cast<char*>(n.Get());
    target.klass = TestScripts::Numbers::StaticClass();
    const uint64_t before = GetThreadTempAllocationCount();
    RunFieldCommandList(list, &writer, target);
    EXPECT_EQ(GetThreadTempAllocationCount(), before) << "no temporary copy of an array";
    ASSERT_TRUE(writer.CompleteWriting());
    Bytes x;
    x.i32(300);
    for (int32_t i = 0; i < 300; ++i)
        x.i32(i * 3);
    x.i32(3).u8(4).u8(0).u8(0xFB).u8(0xFF).u8(6).u8(0).pad(); // only the list's count, aligned twice
    x.i32(3).u8(7).u8(0).u8(8).u8(0).u8(9).u8(0).pad();       // the buffer's capacity of elements
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), x.b);
}
} // namespace

// Layouts that changed type: read by name, records and references whatever type they were stored under.
namespace TestScripts
{
using Vector2Array = System::Array<OrvixEngine::Vector2>;
using Vector3Array = System::Array<OrvixEngine::Vector3>;

// Classes of the script's own that stood where engine value types stand now.
class OldMargins : public System::Object
{
    MR_CLASS(OldMargins, System::Object)
    int32_t m_Left, m_Right, m_Top, m_Bottom;
};
MR_DESCRIBE(OldMargins, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Left);
    MR_FIELD(m_Right);
    MR_FIELD(m_Top);
    MR_FIELD(m_Bottom);
    MR_CTOR();
}
class OldPoint : public System::Object
{
    MR_CLASS(OldPoint, System::Object)
    float x, y;
};
MR_DESCRIBE(OldPoint, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(x);
    MR_FIELD(y);
    MR_CTOR();
}

class OldShapes : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(OldShapes, OrvixEngine::MonoBehaviour)
    OrvixEngine::Vector2 v;
    Ref<OrvixEngine::Object> target;
    Ref<Vector2Array> points;
    Ref<System::Array<float>> counts;
    Ref<OldMargins> offset;
    Ref<System::Array<OldPoint>> more;
};
MR_DESCRIBE(OldShapes, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(v);
    MR_FIELD(target);
    MR_FIELD(points);
    MR_FIELD(counts);
    MR_FIELD(offset);
    MR_FIELD(more);
    MR_CTOR();
}

class Shapes : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Shapes, OrvixEngine::MonoBehaviour)
    OrvixEngine::Vector3 v;
    Ref<OrvixEngine::Transform> target;
    Ref<Vector3Array> points;
    Ref<System::Array<int32_t>> counts;
    Ref<OrvixEngine::RectOffset> offset;
    Ref<Vector3Array> more;
    Ref<Inner> inner; // not in the old layout
};
MR_DESCRIBE(Shapes, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(v);
    MR_FIELD(target);
    MR_FIELD(points);
    MR_FIELD(counts);
    MR_FIELD(offset);
    MR_FIELD(more);
    MR_FIELD(inner);
    MR_CTOR();
}

// References in a nested class, alone and in an array, and one outside both.
class Holder : public System::Object
{
    MR_CLASS(Holder, System::Object)
    Ref<OrvixEngine::Transform> t;
};
MR_DESCRIBE(Holder, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(t);
    MR_CTOR();
}

class Holders : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Holders, OrvixEngine::MonoBehaviour)
    Ref<Holder> one;
    Ref<System::Array<Holder>> many;
    Ref<OrvixEngine::Transform> after;
};
MR_DESCRIBE(Holders, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(one);
    MR_FIELD(many);
    MR_FIELD(after);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
using TestScripts::Holder;
using TestScripts::Holders;
using TestScripts::OldShapes;
using TestScripts::Shapes;

OrvixEngine::Transform* ManagedTransform(GameObject* go)
{
    return static_cast<OrvixEngine::Transform*>(ScriptingObjectForNative(go->QueryComponent<Transform>()));
}

// A vector-valued field and the elements of an array of them carry the same node flag.
TEST(ScriptFields, VectorElementsOfAnArrayCarryTheVectorFlag)
{
    Ref<Shapes> shapes = mr::New<Shapes>();
    TypeTree tree(kMemTempAlloc);
    TypeTreeBuilder builder(tree, 0);
    builder.PushField("Base", "MonoBehaviour", nullptr, 0);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindTypeTree, false), &builder, shapes.Get(), Shapes::StaticClass(), nullptr);
    builder.PopField();
    uint32_t field = 0, element = 0;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
    {
        const TypeTreeIterator it(&tree, i);
        if (std::string(it.Name()) == "v")
            field = it.MetaFlags();
        else if (std::string(it.Name()) == "data" && std::string(it.Type()) == "Vector3f" && std::string(it.Parent().Parent().Name()) == "points")
            element = it.MetaFlags();
    }
    EXPECT_NE(field & 0x200000u, 0u);
    EXPECT_NE(element & 0x200000u, 0u);
}

TEST(ScriptFields, ConvertingReadTakesRecordsAndReferencesOfAnyStoredType)
{
    const char* const transform[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("T", transform);
    ASSERT_TRUE(go);
    Ref<OldShapes> old = mr::New<OldShapes>();
    old->v = OrvixEngine::Vector2{1, 2};
    old->target = ManagedTransform(go);
    old->points = mr::NewArray<OrvixEngine::Vector2>(2);
    (*old->points)[1] = OrvixEngine::Vector2{3, 4};
    old->counts = mr::NewArray<float>(2);
    (*old->counts)[0] = 1.5f;
    old->offset = mr::New<TestScripts::OldMargins>();
    old->offset->m_Top = 5;
    old->more = mr::NewArray<TestScripts::OldPoint>(1);
    (*old->more)[0] = mr::New<TestScripts::OldPoint>();
    (*old->more)[0]->y = 6;

    Ref<Shapes> now = mr::New<Shapes>();
    now->v = OrvixEngine::Vector3{9, 9, 7};
    now->counts = mr::NewArray<int32_t>(3);
    (*now->counts)[0] = 9;
    ConvertStoredFields(old.Get(), OldShapes::StaticClass(), now.Get(), Shapes::StaticClass());

    // A Vector2 read as a Vector3: x and y from the data, z kept.
    EXPECT_EQ(now->v.x, 1.0f);
    EXPECT_EQ(now->v.y, 2.0f);
    EXPECT_EQ(now->v.z, 7.0f);
    EXPECT_EQ(now->target.Get(), ManagedTransform(go)) << "stored as a reference to any object";
    ASSERT_TRUE(now->points);
    ASSERT_EQ(now->points->get_Length(), 2) << "elements of another record type are read by name";
    EXPECT_EQ((*now->points)[1].y, 4.0f);
    EXPECT_EQ((*now->points)[1].z, 0.0f);
    // Floats do not convert to ints: the stored count of default elements.
    ASSERT_TRUE(now->counts);
    ASSERT_EQ(now->counts->get_Length(), 2);
    EXPECT_EQ((*now->counts)[0], 0);
    // A wrapped value and an array stored as classes of the script's own.
    ASSERT_TRUE(now->offset);
    EXPECT_EQ(RecordOf<StoredOffset>(now->offset.Get()).top, 5);
    ASSERT_TRUE(now->more);
    ASSERT_EQ(now->more->get_Length(), 1);
    EXPECT_EQ((*now->more)[0].y, 6.0f);
    EXPECT_TRUE(now->inner) << "a class field absent from the data still gets its object";
    DestroyGameObjectHierarchy(*go);
}
} // namespace

namespace TestScripts
{
class CurveOnly : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(CurveOnly, OrvixEngine::MonoBehaviour)
    Ref<OrvixEngine::AnimationCurve> curve;
};
MR_DESCRIBE(CurveOnly, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(curve);
    MR_CTOR();
}

// Arrays that were single values in an older layout.
class OldBags : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(OldBags, OrvixEngine::MonoBehaviour)
    Ref<Inner> items;
    int32_t ints;
};
MR_DESCRIBE(OldBags, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(items);
    MR_FIELD(ints);
    MR_CTOR();
}
class Bags : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Bags, OrvixEngine::MonoBehaviour)
    Ref<System::Array<Inner>> items;
    Ref<System::Array<int32_t>> ints;
};
MR_DESCRIBE(Bags, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(items);
    MR_FIELD(ints);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
using TestScripts::CurveOnly;

// An array field the data holds as a value without elements (it was one value before) is emptied, whether
// its elements are numbers or nested records.
TEST(ScriptFields, ConvertingReadEmptiesAnArrayStoredWithoutElements)
{
    Ref<TestScripts::OldBags> old = mr::New<TestScripts::OldBags>();
    old->items = mr::New<TestScripts::Inner>();
    old->items->index = 4;
    old->ints = 6;
    Ref<TestScripts::Bags> now = mr::New<TestScripts::Bags>();
    now->items = mr::NewArray<TestScripts::Inner>(2);
    now->ints = mr::NewArray<int32_t>(2);
    ConvertStoredFields(old.Get(), TestScripts::OldBags::StaticClass(), now.Get(), TestScripts::Bags::StaticClass());
    ASSERT_TRUE(now->items);
    EXPECT_EQ(now->items->get_Length(), 0);
    ASSERT_TRUE(now->ints);
    EXPECT_EQ(now->ints->get_Length(), 0);
}

// A string the data holds is always a new managed string, even when the field held the same text; one the
// data leaves out keeps its object.
TEST(ScriptFields, ConvertingReadGivesAStoredStringFieldANewString)
{
    struct Case
    {
        const char* stored; // null: a layout without the field
        const char* expected;
    };
    for (const Case& c : {Case{"keep", "keep"}, Case{"", ""}, Case{nullptr, "keep"}})
    {
        TypeTree tree(kMemTempAlloc);
        std::vector<uint8_t> bytes;
        if (c.stored)
        {
            Ref<Fields> from = MakeFields();
            from->s = mr::Str(c.stored);
            DescribeFields(tree, from.Get(), Fields::StaticClass());
            bytes = WriteFields(from.Get(), Fields::StaticClass());
        }
        else
        {
            Ref<TestScripts::SpeedPlain> from = mr::New<TestScripts::SpeedPlain>();
            DescribeFields(tree, from.Get(), TestScripts::SpeedPlain::StaticClass());
            bytes = WriteFields(from.Get(), TestScripts::SpeedPlain::StaticClass());
        }
        Ref<Fields> to = MakeFields();
        to->s = mr::Str("keep");
        System::String* before = to->s.Get();
        ConvertFields(to.Get(), Fields::StaticClass(), tree, bytes);
        ASSERT_TRUE(to->s) << (c.stored ? c.stored : "(absent)");
        EXPECT_EQ(to->s->ToUtf8(), c.expected);
        EXPECT_EQ(to->s.Get() == before, c.stored == nullptr) << (c.stored ? c.stored : "(absent)");
    }
}

// The native value a wrapped field is read into is scratch for the one command: once the reader and the
// wrapper's record have their room, reading the value again asks for no lasting storage.
TEST(ScriptFields, ConvertingReadOfAWrappedValueUsesATemporaryNativeValue)
{
    Ref<CurveOnly> from = mr::New<CurveOnly>();
    from->curve = mr::New<OrvixEngine::AnimationCurve>();
    RecordOf<::AnimationCurve>(from->curve.Get()).m_Curve.push_back(::Keyframe{0.5f, 2, 0, 1});
    TypeTree tree(kMemTempAlloc);
    DescribeFields(tree, from.Get(), CurveOnly::StaticClass());
    const std::vector<uint8_t> bytes = WriteFields(from.Get(), CurveOnly::StaticClass());

    Ref<CurveOnly> to = mr::New<CurveOnly>();
    to->curve = mr::New<OrvixEngine::AnimationCurve>();
    const MemoryLabel recordLabel = RecordOf<::AnimationCurve>(to->curve.Get()).m_Curve.get_label();
    FieldCommandList list;
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindConvertingRead, false), CurveOnly::StaticClass(), list));
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    uint64_t lasting = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        lasting = GetThreadLastingAllocationCount();
        reader.SetCachedReader(cache, 0, bytes.size());
        reader.SetOldBaseType(tree.Root());
        ASSERT_NE(reader.EnterField("Base", "MonoBehaviour", nullptr, true), kFieldAbsent);
        FieldCommandTarget target;
        target.address = reinterpret_cast<char*>(to.Get());
        target.klass = CurveOnly::StaticClass();
        RunFieldCommandList(list, &reader, target);
        reader.LeaveField();
        lasting = GetThreadLastingAllocationCount() - lasting;
    }
    EXPECT_EQ(lasting, 0u);
    const ::AnimationCurve& record = RecordOf<::AnimationCurve>(to->curve.Get());
    ASSERT_EQ(record.m_Curve.size(), 1u);
    EXPECT_EQ(record.m_Curve[0].value, 2.0f);
    EXPECT_EQ(record.m_Curve.get_label(), recordLabel);
}

// On the loading thread a reference is looked up in the object registry first; only an object that is not
// registered is read through the persistent manager. An object of another class than the field's reads as
// null.
TEST(ScriptFields, LoadingThreadReferencesAskTheRegistryBeforeThePersistentManager)
{
    const char* const transform[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Registered", transform);
    ASSERT_TRUE(go);
    const int32_t registered = go->QueryComponent<Transform>()->GetInstanceID();
    const int32_t inFile = (1 << 29) + 2;
    FakePersistentManager pm;
    for (const bool fileObjectIntoTarget : {false, true})
    {
        pm.AddFileObject(inFile, TypeOf(TextAsset), 1, 5); // destroying the loaded object forgets it
        Bytes x;
        x.i32(7).u8(1).pad().str("hi").i32(0).f32(0).f32(0).f32(0).i32(0).f32(0);
        x.ref(fileObjectIntoTarget ? inFile : registered).ref(fileObjectIntoTarget ? registered : inFile);
        pm.readRequests.clear();
        Ref<Fields> f = mr::New<Fields>();
        MemoryCacheReader cache(x.b.data(), x.b.size());
        BinaryStreamReader reader(kTransferOnLoadingThread);
        reader.SetCachedReader(cache, 0, x.b.size());
        TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamRead, false), &reader, f.Get(), Fields::StaticClass(), nullptr);
        EXPECT_EQ(reader.EndReading(), x.b.size());
        EXPECT_EQ(pm.readRequests, std::vector<int32_t>{inFile}) << fileObjectIntoTarget;
        Object* loaded = FindRegisteredObject(inFile);
        ASSERT_TRUE(loaded);
        if (fileObjectIntoTarget)
        {
            EXPECT_FALSE(f->target) << "a text asset does not fit a transform field";
            EXPECT_EQ(f->self.Get(), ManagedTransform(go));
        }
        else
        {
            EXPECT_EQ(f->target.Get(), ManagedTransform(go));
            EXPECT_EQ(f->self.Get(), ScriptingObjectForNative(loaded));
        }
        DestroyObjectAndFree(loaded);
    }
    DestroyGameObjectHierarchy(*go);
}

// Records every reference the remapper visits with the meta flags in force; maps one id to another.
struct VisitLog : GenerateIDFunctor
{
    std::vector<std::pair<int32_t, TransferMetaFlags>> visits;
    int32_t from = -1, to = 0;
    int32_t GenerateInstanceID(int32_t id, TransferMetaFlags flags) override
    {
        visits.emplace_back(id, flags);
        return id == from ? to : id;
    }
};

TEST(ScriptFields, RemapStoresResolvedReferencesInEveryPass)
{
    const char* const transform[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Gone", transform);
    ASSERT_TRUE(go);
    Ref<Fields> f = MakeFields();
    f->target = ManagedTransform(go);
    Ref<Holders> h = mr::New<Holders>();
    h->after = ManagedTransform(go);
    DestroyGameObjectHierarchy(*go);
    VisitLog log;
    PPtrRemapper remapper(0, false);
    remapper.SetGenerateIDFunctor(&log);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindRemap, true), &remapper, f.Get(), Fields::StaticClass(), nullptr);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindRemap, true), &remapper, h.Get(), Holders::StaticClass(), nullptr);
    EXPECT_FALSE(f->target) << "a destroyed engine object is visited as 0 and the field becomes null";
    EXPECT_FALSE(h->after);
    // Null class arrays: empty after a writing-back pass, null after one that only looks.
    EXPECT_FALSE(h->many);
    PPtrRemapper writing(0, true);
    writing.SetGenerateIDFunctor(&log);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindRemap, true), &writing, h.Get(), Holders::StaticClass(), nullptr);
    ASSERT_TRUE(h->many);
    EXPECT_EQ(h->many->get_Length(), 0);
}

TEST(ScriptFields, RemapSeesANestedFieldsMetaFlagsOnlyInsideIt)
{
    const char* const transform[] = {"Transform", nullptr};
    GameObject* a = CreateGameObjectWithComponents("A", transform);
    GameObject* b = CreateGameObjectWithComponents("B", transform);
    ASSERT_TRUE(a && b);
    Ref<Holders> h = mr::New<Holders>();
    h->one = mr::New<Holder>();
    h->one->t = ManagedTransform(a);
    h->many = mr::NewArray<Holder>(1);
    (*h->many)[0] = mr::New<Holder>();
    (*h->many)[0]->t = ManagedTransform(b);
    h->after = ManagedTransform(a);
    FieldCommandList list;
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindRemap, true), Holders::StaticClass(), list));
    // one, its reference, many, its element's reference, after.
    ASSERT_EQ(list.commands.size(), 5u);
    list.commands[0].descriptor.metaFlags = 0x40;
    list.commands[2].descriptor.metaFlags = 0x1000;
    VisitLog log;
    PPtrRemapper remapper(0, false);
    remapper.SetGenerateIDFunctor(&log);
    FieldCommandTarget target;
    target.address = reinterpret_cast<char*>(h.Get());
    target.klass = Holders::StaticClass();
    RunFieldCommandList(list, &remapper, target);
    const int32_t ia = a->QueryComponent<Transform>()->GetInstanceID();
    const int32_t ib = b->QueryComponent<Transform>()->GetInstanceID();
    EXPECT_EQ(log.visits, (std::vector<std::pair<int32_t, TransferMetaFlags>>{{ia, 0x40}, {ib, 0x1000}, {ia, 0}}));
    DestroyGameObjectHierarchy(*a);
    DestroyGameObjectHierarchy(*b);
}
} // namespace

// Enum fields: stored as their underlying integers; a 64-bit one is refused, naming the enum.
namespace TestScripts
{
enum class Wide : int64_t
{
    Far = 1
};
enum class Small : uint8_t
{
    Near = 3
};
} // namespace TestScripts
MR_DECLARE_VALUE_TYPE(TestScripts::Wide)
MR_DECLARE_VALUE_TYPE(TestScripts::Small)
MR_DESCRIBE_VALUE_TYPE(TestScripts::Wide, "TestScripts.dll", "TestScripts") { b.EnumValues({{"Far", 1}}); }
MR_DESCRIBE_VALUE_TYPE(TestScripts::Small, "TestScripts.dll", "TestScripts") { b.EnumValues({{"Near", 3}}); }

namespace TestScripts
{
class Enums : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Enums, OrvixEngine::MonoBehaviour)
    Wide wide;
    Small small;
    int32_t after;
};
MR_DESCRIBE(Enums, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(wide);
    MR_FIELD(small);
    MR_FIELD(after);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
TEST(ScriptFields, EnumsAreStoredAsTheirIntegersAndWideOnesAreRefusedByTheirIntegerType)
{
    Ref<TestScripts::Enums> e = mr::New<TestScripts::Enums>();
    e->wide = TestScripts::Wide::Far;
    e->small = TestScripts::Small::Near;
    e->after = 6;
    LogCapture log;
    Bytes x;
    x.u8(3).pad().i32(6);
    EXPECT_EQ(WriteFields(e.Get(), TestScripts::Enums::StaticClass()), x.b);
    EXPECT_EQ(log.Count("Unsupported enum type 'System.Int64' used for field 'wide' in class 'Enums'"), 1u);
}

// A list field the stored data does not hold is left as it was, null included; one it holds gets a list.
TEST(ScriptFields, NullListsTheDataLeavesOutStayNull)
{
    Ref<TestScripts::OldFields> old = mr::New<TestScripts::OldFields>();
    Ref<Fields> converted = MakeFields();
    converted->l = nullptr;
    ConvertStoredFields(old.Get(), TestScripts::OldFields::StaticClass(), converted.Get(), Fields::StaticClass());
    EXPECT_FALSE(converted->l) << "converting read";

    Ref<Fields> json = MakeFields();
    json->l = nullptr;
    JsonUtilityFromJsonInternal(ScriptingStringFromUtf8("{\"a\":4}"), json.Get(), Fields::StaticClass());
    EXPECT_EQ(json->a, 4);
    EXPECT_FALSE(json->l) << "JSON read";
    JsonUtilityFromJsonInternal(ScriptingStringFromUtf8("{\"l\":[8]}"), json.Get(), Fields::StaticClass());
    ASSERT_TRUE(json->l);
    ASSERT_EQ(json->l->get_Count(), 1);
    EXPECT_EQ(json->l->get_Item(0), 8);

    Ref<Fields> read = mr::New<Fields>();
    const std::vector<uint8_t> bytes = FixtureBytes();
    Read(read, bytes);
    ASSERT_TRUE(read->l) << "the stream always holds the list";
    EXPECT_EQ(read->l->get_Count(), 3);
}
} // namespace

// A script added by type gets its script asset, so a clone of it copies its fields. The clone is read with
// its callbacks held back; the remap pass that then ties its references to the other clones, which writes
// back, gives it its OnAfterDeserialize.
namespace TestScripts
{
class Receiving : public OrvixEngine::MonoBehaviour, public OrvixEngine::ISerializationCallbackReceiver
{
    MR_CLASS(Receiving, OrvixEngine::MonoBehaviour)
    int32_t value;
    static inline int32_t s_Before = 0;
    static inline int32_t s_After = 0;
    static inline int32_t s_AfterValue = 0;
    void OnBeforeSerialize() override { ++s_Before; }
    void OnAfterDeserialize() override
    {
        ++s_After;
        s_AfterValue = value;
    }
};
MR_DESCRIBE(Receiving, "TestScripts.dll", "TestScripts")
{
    b.Implements<OrvixEngine::ISerializationCallbackReceiver>();
    MR_FIELD(value);
    MR_CTOR();
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
} // namespace TestScripts

namespace
{
TEST(ScriptFields, AClonedScriptGetsOneOnAfterDeserializeOnceItHoldsItsState)
{
    using TestScripts::Receiving;
    const char* const transformOnly[] = {"Transform", nullptr};
    ASSERT_EQ(FindMonoScriptForClass(Receiving::StaticClass()), nullptr);
    GameObject* go = CreateGameObjectWithComponents("Receiving", transformOnly);
    ASSERT_TRUE(go);
    Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));
    Ref<Receiving> script = mr::Cast<Receiving>(Ref<System::Object>(managed->AddComponent(Receiving::StaticClass()->GetTypeObject()).Get()));
    ASSERT_TRUE(script);
    MonoScript* asset = FindMonoScriptForClass(Receiving::StaticClass());
    ASSERT_TRUE(asset) << "a class added by type gets its script";
    script->value = 12;
    Receiving::s_Before = Receiving::s_After = Receiving::s_AfterValue = 0;
    GameObject* clone = dynamic_object_cast<GameObject>(CloneObject(*go));
    ASSERT_TRUE(clone);
    EXPECT_EQ(Receiving::s_Before, 1) << "the source is written once";
    EXPECT_EQ(Receiving::s_After, 1);
    EXPECT_EQ(Receiving::s_AfterValue, 12);
    DestroyGameObjectHierarchy(*clone);
    DestroyGameObjectHierarchy(*go);
    DestroyObjectAndFree(asset); // the next run adds the class by type again and must find no script for it
}
} // namespace

namespace TestScripts
{
class Pointed : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Pointed, OrvixEngine::MonoBehaviour)
    int32_t mark;
};
class Pointing : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Pointing, OrvixEngine::MonoBehaviour)
    Ref<Pointed> target;
};
MR_DESCRIBE(Pointed, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(mark);
    MR_CTOR();
}
MR_DESCRIBE(Pointing, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(target);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
// A clone's script that refers to a script inside the copied hierarchy refers to that script's clone, the
// very instance the cloned component holds, whether the other is copied before it or after it.
TEST(ScriptFields, AClonedScriptsReferenceInsideTheCopyNamesTheCopiedScript)
{
    using TestScripts::Pointed;
    using TestScripts::Pointing;
    const char* const transformOnly[] = {"Transform", nullptr};
    for (bool onAChildMadeLater : {true, false})
    {
        GameObject* go = CreateGameObjectWithComponents("Holder", transformOnly);
        Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));
        Ref<Pointed> pointed;
        if (!onAChildMadeLater)
            pointed = mr::Cast<Pointed>(Ref<System::Object>(managed->AddComponent(Pointed::StaticClass()->GetTypeObject()).Get()));
        Ref<Pointing> pointing = mr::Cast<Pointing>(Ref<System::Object>(managed->AddComponent(Pointing::StaticClass()->GetTypeObject()).Get()));
        GameObject* child = nullptr;
        if (onAChildMadeLater)
        {
            child = CreateGameObjectWithComponents("Child", transformOnly);
            TransformSetParent(*child->QueryComponent<Transform>(), go->QueryComponent<Transform>(), 0);
            Ref<OrvixEngine::GameObject> managedChild = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(child)));
            pointed = mr::Cast<Pointed>(Ref<System::Object>(managedChild->AddComponent(Pointed::StaticClass()->GetTypeObject()).Get()));
        }
        ASSERT_TRUE(pointed && pointing);
        pointed->mark = 5;
        pointing->target = pointed;

        GameObject* clone = dynamic_object_cast<GameObject>(CloneObject(*go));
        ASSERT_TRUE(clone);
        GameObject* pointedHolder = onAChildMadeLater ? clone->QueryComponent<Transform>()->GetChild(0)->GetGameObjectPtr() : clone;
        // The managed instances the cloned components hold.
        auto scriptOn = [](GameObject* holder, mr::Class* klass) -> System::Object* {
            for (size_t i = 0; i < holder->GetComponentCount(); ++i)
            {
                Ref<System::Object> instance(ScriptingObjectForNative(holder->GetComponentAtIndex(i)));
                if (instance && instance->GetClass() == klass)
                    return instance.Get();
            }
            return nullptr;
        };
        Ref<Pointing> copy = mr::Cast<Pointing>(Ref<System::Object>(scriptOn(clone, Pointing::StaticClass())));
        System::Object* clonedPointed = scriptOn(pointedHolder, Pointed::StaticClass());
        ASSERT_TRUE(copy && clonedPointed) << onAChildMadeLater;
        ASSERT_TRUE(copy->target) << onAChildMadeLater;
        EXPECT_EQ(static_cast<System::Object*>(copy->target.Get()), clonedPointed) << onAChildMadeLater;
        EXPECT_NE(copy->target.Get(), pointed.Get()) << onAChildMadeLater;
        EXPECT_EQ(copy->target->mark, 5) << onAChildMadeLater;
        DestroyGameObjectHierarchy(*clone);
        DestroyGameObjectHierarchy(*go);
    }
    for (mr::Class* klass : {Pointed::StaticClass(), Pointing::StaticClass()})
        if (MonoScript* asset = FindMonoScriptForClass(klass))
            DestroyObjectAndFree(asset);
}
} // namespace

// A composition cycle of serializable classes stops at the depth limit with one warning per list, naming the
// refused field and every enclosing field down to the script's own.
namespace TestScripts
{
class LoopB;
class LoopA : public System::Object
{
    MR_CLASS(LoopA, System::Object)
    Ref<LoopB> b;
};
class LoopB : public System::Object
{
    MR_CLASS(LoopB, System::Object)
    Ref<LoopA> a;
};
class Looping : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Looping, OrvixEngine::MonoBehaviour)
    Ref<LoopA> start;
};
MR_DESCRIBE(LoopA, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(b);
    MR_CTOR();
}
MR_DESCRIBE(LoopB, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(a);
    MR_CTOR();
}
MR_DESCRIBE(Looping, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(start);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
TEST(ScriptFields, ACompositionCycleStopsAtTheDepthLimitWithOneWarning)
{
    LogCapture log;
    FieldCommandList list;
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindStreamWrite, false), TestScripts::Looping::StaticClass(), list));
    ASSERT_EQ(log.Count(), 1u);
    std::string expected =
        "Serialization depth limit 7 exceeded at 'TestScripts::LoopB.a'. There may be an object composition cycle in one or more of your serialized "
        "classes.\n\nSerialization hierarchy:\n8: TestScripts::LoopB.a\n";
    for (int32_t level = 7; level >= 1; --level)
        expected += std::to_string(level) + (level % 2 ? ": TestScripts::LoopA.b\n" : ": TestScripts::LoopB.a\n");
    expected += "0: TestScripts::Looping.start\n";
    EXPECT_EQ(log.Messages()[0].message, expected);
    EXPECT_EQ(log.Messages()[0].type, kLogTypeWarning);
    EXPECT_TRUE(list.depthWarningReported);
}
} // namespace

// A stream write lets every object that implements the callback prepare before its own fields are written:
// the script first, then each nested object as the write reaches it.
namespace TestScripts
{
class PreparedPart : public System::Object, public OrvixEngine::ISerializationCallbackReceiver
{
    MR_CLASS(PreparedPart, System::Object)
    int32_t n;
    static inline std::string s_Trace;
    void OnBeforeSerialize() override
    {
        s_Trace += "part ";
        n += 10;
    }
    void OnAfterDeserialize() override {}
};
MR_DESCRIBE(PreparedPart, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Implements<OrvixEngine::ISerializationCallbackReceiver>();
    MR_FIELD(n);
    MR_CTOR();
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}

class Preparing : public OrvixEngine::MonoBehaviour, public OrvixEngine::ISerializationCallbackReceiver
{
    MR_CLASS(Preparing, OrvixEngine::MonoBehaviour)
    int32_t value;
    Ref<PreparedPart> part;
    Ref<System::Array<PreparedPart>> parts;
    static inline bool s_Throws = false;
    void OnBeforeSerialize() override
    {
        PreparedPart::s_Trace += "script ";
        value = 42;
        if (s_Throws)
            NotReady();
    }
    void OnAfterDeserialize() override {}
    static void NotReady()
    {
        MR_FRAME();
        mr::Throw<System::InvalidOperationException>("not ready");
    }
};
MR_DESCRIBE(Preparing, "TestScripts.dll", "TestScripts")
{
    b.Implements<OrvixEngine::ISerializationCallbackReceiver>();
    MR_FIELD(value);
    MR_FIELD(part);
    MR_FIELD(parts);
    MR_CTOR();
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
    MR_METHOD(NotReady);
}
} // namespace TestScripts

namespace
{
std::vector<uint8_t> WriteWithFlags(ScriptingObjectPtr object, ScriptingClassPtr klass, uint32_t flags)
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    MemoryCacheWriter cache(out);
    BinaryStreamWriter writer(static_cast<TransferInstructionFlags>(flags));
    writer.SetCachedWriter(cache);
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamWrite, false), &writer, object, klass, nullptr);
    EXPECT_TRUE(writer.CompleteWriting());
    return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(ScriptFields, StreamWriteLetsEachObjectPrepareBeforeItsFieldsUnlessSuppressed)
{
    using TestScripts::PreparedPart;
    using TestScripts::Preparing;
    const struct
    {
        uint32_t flags;
        bool throws;
        const char* trace;
        int32_t value, part, first, second; // as written
    } cases[] = {
        {0, false, "script part part part ", 42, 10, 13, 10},
        {kDontInvokeAfterDeserialize, false, "", 1, 0, 3, 0},
        {0, true, "script part part part ", 42, 10, 13, 10}, // a raising callback is reported and the write goes on
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        PreparedPart::s_Trace.clear();
        Preparing::s_Throws = c.throws;
        Ref<Preparing> p = mr::New<Preparing>();
        p->value = 1;
        p->parts = mr::NewArray<PreparedPart>(2);
        (*p->parts)[0] = mr::New<PreparedPart>();
        (*p->parts)[0]->n = 3;
        const std::vector<uint8_t> written = WriteWithFlags(p.Get(), Preparing::StaticClass(), c.flags);
        Preparing::s_Throws = false;
        EXPECT_EQ(PreparedPart::s_Trace, c.trace) << c.flags;
        Bytes x;
        x.i32(c.value).i32(c.part).i32(2).i32(c.first).i32(c.second);
        EXPECT_EQ(written, x.b) << c.flags << " " << c.throws;
        ASSERT_TRUE(p->part) << "a null nested field keeps the object the write made for it";
        ASSERT_TRUE((*p->parts)[1]) << "and so does a null element of a nested array";
        EXPECT_EQ((*p->parts)[1]->n, c.second);
        ASSERT_EQ(log.Count(), c.throws ? 1u : 0u);
        if (c.throws)
        {
            EXPECT_EQ(log.Messages()[0].message, "InvalidOperationException: not ready");
        }
    }
    PreparedPart::s_Trace.clear();
}

// A reference is written as the instance ID of the engine object behind it: 0 once that object is
// destroyed. In the file form an object outside every file is (0, 0).
TEST(ScriptFields, StreamWriteGivesReferencesTheirInstanceIDOrZero)
{
    const char* const transform[] = {"Transform", nullptr};
    GameObject* live = CreateGameObjectWithComponents("Live", transform);
    GameObject* gone = CreateGameObjectWithComponents("Gone", transform);
    ASSERT_TRUE(live && gone);
    Ref<Fields> f = MakeFields();
    f->target = ManagedTransform(live);
    f->self = Ref<OrvixEngine::Object>(ManagedTransform(gone));
    DestroyGameObjectHierarchy(*gone);
    ASSERT_TRUE(f->self) << "the managed object outlives its engine object";
    const int32_t id = live->QueryComponent<Transform>()->GetInstanceID();
    for (uint32_t flags : {0u, static_cast<uint32_t>(kTransferReferencesInFileForm)})
    {
        std::vector<uint8_t> expected = FixtureBytes();
        expected.resize(expected.size() - 24);
        Bytes refs;
        refs.i32(flags ? 0 : id).i64(0).i32(0).i64(0);
        expected.insert(expected.end(), refs.b.begin(), refs.b.end());
        EXPECT_EQ(WriteWithFlags(f.Get(), Fields::StaticClass(), flags), expected) << flags;
    }
    DestroyGameObjectHierarchy(*live);
}
} // namespace

// The copies a write makes of wrapped values hold their keys in temporary storage only.
namespace TestScripts
{
class CurveFields : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(CurveFields, OrvixEngine::MonoBehaviour)
    Ref<OrvixEngine::AnimationCurve> curve;
    Ref<System::Array<OrvixEngine::AnimationCurve>> curves;
};
MR_DESCRIBE(CurveFields, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(curve);
    MR_FIELD(curves);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
TEST(ScriptFields, StreamWriteCopiesWrappedCurvesIntoTemporaryStorage)
{
    using TestScripts::CurveFields;
    Ref<CurveFields> f = mr::New<CurveFields>();
    f->curve = mr::New<OrvixEngine::AnimationCurve>();
    RecordOf<::AnimationCurve>(f->curve.Get()).m_Curve.push_back(::Keyframe{0.5f, 2, 0, 1});
    f->curves = mr::NewArray<OrvixEngine::AnimationCurve>(2);
    (*f->curves)[1] = mr::New<OrvixEngine::AnimationCurve>();
    RecordOf<::AnimationCurve>((*f->curves)[1].Get()).m_Curve.push_back(::Keyframe{1, 3, 0, 0});
    FieldCommandList list;
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindStreamWrite, false), CurveFields::StaticClass(), list));
    dynamic_array<uint8_t> out(kMemDefault);
    out.reserve(4096);
    MemoryCacheWriter sink(out);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(sink);
    FieldCommandTarget target;
    target.address = reinterpret_cast<char*>(f.Get());
    target.klass = CurveFields::StaticClass();
    const uint64_t lasting = GetThreadLastingAllocationCount();
    const uint64_t temporary = GetThreadTempAllocationCount();
    RunFieldCommandList(list, &writer, target);
    EXPECT_EQ(GetThreadLastingAllocationCount(), lasting);
    EXPECT_GE(GetThreadTempAllocationCount(), temporary + 2) << "the field's curve and the element's";
    ASSERT_TRUE(writer.CompleteWriting());
    EXPECT_EQ(out.size(), 4u + 16 + 12 + 4 + (4 + 12) + (4 + 16 + 12)) << "a curve, then a default and a one-key curve";
}
} // namespace

// The native values a read makes of array elements are scratch for the one command, storage included.
namespace TestScripts
{
class TemporaryArrays : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(TemporaryArrays, OrvixEngine::MonoBehaviour)
    Ref<System::Array<OrvixEngine::AnimationCurve>> curves;
    Ref<System::Array<System::String>> names;
};
MR_DESCRIBE(TemporaryArrays, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(curves);
    MR_FIELD(names);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
// Once the wrappers' records and the managed arrays are there, reading the same data again asks for no
// lasting storage: the curves' keys and the strings' text are read into temporary storage only.
TEST(ScriptFields, StreamReadOfWrappedAndStringArraysUsesTemporaryElements)
{
    using TestScripts::TemporaryArrays;
    const std::string longName(80, 'n');
    Ref<TemporaryArrays> from = mr::New<TemporaryArrays>();
    from->curves = mr::NewArray<OrvixEngine::AnimationCurve>(2);
    for (int i = 0; i < 2; ++i)
    {
        (*from->curves)[i] = mr::New<OrvixEngine::AnimationCurve>();
        RecordOf<::AnimationCurve>((*from->curves)[i].Get()).m_Curve.push_back(::Keyframe{1, float(i + 2), 0, 0});
    }
    from->names = mr::NewArray<System::String>(2);
    (*from->names)[0] = mr::Str(longName.c_str());
    (*from->names)[1] = mr::Str("b");
    FieldCommandList writeList, readList;
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindStreamWrite, false), TemporaryArrays::StaticClass(), writeList));
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindStreamRead, false), TemporaryArrays::StaticClass(), readList));
    dynamic_array<uint8_t> bytes(kMemDefault);
    bytes.reserve(4096);
    {
        MemoryCacheWriter sink(bytes);
        BinaryStreamWriter writer(0);
        writer.SetCachedWriter(sink);
        FieldCommandTarget target;
        target.address = reinterpret_cast<char*>(from.Get());
        target.klass = TemporaryArrays::StaticClass();
        RunFieldCommandList(writeList, &writer, target);
        ASSERT_TRUE(writer.CompleteWriting());
    }
    Ref<TemporaryArrays> to = mr::New<TemporaryArrays>();
    uint64_t lasting = 0, temporary = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        MemoryCacheReader cache(bytes.data(), bytes.size());
        BinaryStreamReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        FieldCommandTarget target;
        target.address = reinterpret_cast<char*>(to.Get());
        target.klass = TemporaryArrays::StaticClass();
        lasting = GetThreadLastingAllocationCount();
        temporary = GetThreadTempAllocationCount();
        RunFieldCommandList(readList, &reader, target);
        lasting = GetThreadLastingAllocationCount() - lasting;
        temporary = GetThreadTempAllocationCount() - temporary;
    }
    EXPECT_EQ(lasting, 0u);
    EXPECT_GE(temporary, 3u) << "both curves' keys and the long name";
    ASSERT_TRUE(to->curves && to->names);
    ASSERT_EQ(to->curves->GetLength(), 2);
    EXPECT_EQ(RecordOf<::AnimationCurve>((*to->curves)[1].Get()).m_Curve[0].value, 3.0f);
    EXPECT_EQ((*to->names)[0]->ToUtf8(), longName);
    EXPECT_EQ((*to->names)[1]->ToUtf8(), "b");
}
} // namespace

// Text longer than a string's inline room is converted for the write in temporary storage only.
namespace TestScripts
{
class TextFields : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(TextFields, OrvixEngine::MonoBehaviour)
    Ref<String> text;
    Ref<System::Array<String>> texts;
};
MR_DESCRIBE(TextFields, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(text);
    MR_FIELD(texts);
    MR_CTOR();
}
} // namespace TestScripts

namespace
{
TEST(ScriptFields, StreamWriteConvertsStringsIntoTemporaryStorage)
{
    using TestScripts::TextFields;
    const char* const kLong = "a text of more than fifteen bytes";
    Ref<TextFields> f = mr::New<TextFields>();
    f->text = mr::Str(kLong);
    f->texts = mr::NewArray<System::String>(2);
    (*f->texts)[1] = mr::Str(kLong);
    FieldCommandList list;
    ASSERT_TRUE(BuildFieldCommandList(MakeFieldCommandListKey(kTransferKindStreamWrite, false), TextFields::StaticClass(), list));
    dynamic_array<uint8_t> out(kMemDefault);
    out.reserve(4096);
    MemoryCacheWriter sink(out);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(sink);
    FieldCommandTarget target;
    target.address = reinterpret_cast<char*>(f.Get());
    target.klass = TextFields::StaticClass();
    const uint64_t lasting = GetThreadLastingAllocationCount();
    RunFieldCommandList(list, &writer, target);
    EXPECT_EQ(GetThreadLastingAllocationCount(), lasting);
    ASSERT_TRUE(writer.CompleteWriting());
    Bytes x;
    x.str(kLong).i32(2).str("").str(kLong);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), x.b) << "a null element is written as the empty string";
}
} // namespace

// Which fields of a script get commands, and in what order: base-class fields first, the callbacks around
// the fields of each class that implements them, and the references-only list keeping only what can hold
// an engine reference.
namespace TestScripts
{
class Notify : public mr::DelegateOf<Notify, void>
{
    MR_CLASS(Notify, System::MulticastDelegate)
};
class Loose : public System::Object
{
    MR_CLASS(Loose, System::Object)
    int32_t n;
};
class Counted : public System::Object, public OrvixEngine::ISerializationCallbackReceiver
{
    MR_CLASS(Counted, System::Object)
    int32_t n;
    void OnBeforeSerialize() override { }
    void OnAfterDeserialize() override { }
};
class Figures : public System::Object
{
    MR_CLASS(Figures, System::Object)
    float x;
    Ref<String> label;
};
class SelectedBase : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(SelectedBase, OrvixEngine::MonoBehaviour)
    int32_t first;
};
class Selected : public SelectedBase, public OrvixEngine::ISerializationCallbackReceiver
{
    MR_CLASS(Selected, SelectedBase)
    int32_t kept, readOnly, skipped, secret, shown, dotted;
    Ref<Notify> notify;
    Ref<Loose> loose;
    Ref<Selected> other;
    Ref<Counted> counted;
    Ref<Figures> figures;
    void OnBeforeSerialize() override { }
    void OnAfterDeserialize() override { }
};
class Privates : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Privates, OrvixEngine::MonoBehaviour)
    int32_t own;
    int32_t shared;
};
} // namespace TestScripts

MR_DESCRIBE(TestScripts::Notify, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Method<&Self::Invoke>("Invoke");
}
MR_DESCRIBE(TestScripts::Loose, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(n);
    MR_CTOR();
}
MR_DESCRIBE(TestScripts::Counted, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Implements<OrvixEngine::ISerializationCallbackReceiver>();
    MR_FIELD(n);
    MR_CTOR();
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
MR_DESCRIBE(TestScripts::Figures, "TestScripts.dll", "TestScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(x);
    MR_FIELD(label);
    MR_CTOR();
}
MR_DESCRIBE(TestScripts::SelectedBase, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(first);
    MR_CTOR();
}
MR_DESCRIBE(TestScripts::Selected, "TestScripts.dll", "TestScripts")
{
    b.Implements<OrvixEngine::ISerializationCallbackReceiver>();
    MR_FIELD(kept);
    MR_FIELD(readOnly, mr::kFieldPublic | mr::kFieldInitOnly);
    MR_FIELD(skipped, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_FIELD(secret, mr::kFieldPrivate);
    MR_FIELD(shown, mr::kFieldPrivate).Attr<OrvixEngine::SerializeField>();
    b.Field("Selected.dotted", &Self::dotted);
    MR_FIELD(notify);
    MR_FIELD(loose);
    MR_FIELD(other);
    MR_FIELD(counted);
    MR_FIELD(figures);
    MR_CTOR();
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
MR_DESCRIBE(TestScripts::Privates, "TestScripts.dll", "TestScripts")
{
    b.Attr<OrvixEngine::SerializePrivateVariables>();
    MR_FIELD(own, mr::kFieldPrivate);
    MR_FIELD(shared, mr::kFieldFamily);
    MR_CTOR();
}

namespace
{
// Each command as its field name, with the count of the commands it owns after a '/'.
std::vector<std::string> CommandNames(FieldCommandListKey key, ScriptingClassPtr klass)
{
    FieldCommandList list;
    EXPECT_TRUE(BuildFieldCommandList(key, klass, list));
    std::vector<std::string> names;
    for (const FieldCommand& c : list.commands)
        names.push_back(
            std::string(c.descriptor.fieldName) + (c.descriptor.subCommandCount ? "/" + std::to_string(c.descriptor.subCommandCount) : ""));
    return names;
}

TEST(ScriptFields, FieldSelectionAndCommandOrderPerList)
{
    typedef std::vector<std::string> Names;
    const struct
    {
        FieldCommandListKey key;
        ScriptingClassPtr klass;
        Names names;
    } cases[] = {
        {MakeFieldCommandListKey(kTransferKindTypeTree, false), TestScripts::Selected::StaticClass(),
            {"OnBeforeSerialize", "first", "kept", "shown", "other", "counted/3", "OnBeforeSerialize", "n", "OnAfterDeserialize",
                "figures/2", "x", "label", "OnAfterDeserialize"}},
        {MakeFieldCommandListKey(kTransferKindRemap, true), TestScripts::Selected::StaticClass(),
            {"OnBeforeSerialize", "other", "counted/2", "OnBeforeSerialize", "OnAfterDeserialize", "OnAfterDeserialize"}},
        {MakeFieldCommandListKey(kTransferKindTypeTree, false), TestScripts::Privates::StaticClass(), {"own", "shared"}},
        {MakeFieldCommandListKey(kTransferKindRemap, true), TestScripts::Privates::StaticClass(), {}},
    };
    LogCapture log;
    for (const auto& c : cases)
        EXPECT_EQ(CommandNames(c.key, c.klass), c.names) << c.klass->name.c_str() << " key " << c.key;
    EXPECT_EQ(log.Count(), 0u);
}
} // namespace
