// The JSON utility over managed objects: the text a write gives, what a read changes (and keeps), and the
// refusals, each with the message managed code sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Managed/Engine/Core/AnimationCurve.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/Gradient.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Core/Tests/JsonUtilityCalls.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Host/ManagedRuntime/Library.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/ScriptingBridge/JsonSerializationModule.h"
#include "Runtime/ScriptingBridge/JsonUtilityBindings.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"

namespace JsonScripts
{
using mr::Ref;
using System::String;

class Pair : public System::Object
{
    MR_CLASS(Pair, System::Object)
    int32_t i;
    Ref<String> s;
};

class Node : public System::Object
{
    MR_CLASS(Node, System::Object)
    int32_t value;
    void ctor()
    {
        Super::ctor();
        value = 7;
    }
};

class Record : public System::Object
{
    MR_CLASS(Record, System::Object)
    bool flag;
    uint16_t letter;
    Ref<System::Array<int32_t>> numbers;
    Ref<System::Collections::Generic::List<int32_t>> list;
    OrvixEngine::Vector3 position;
    OrvixEngine::Color32 tint;
    OrvixEngine::LayerMask mask;
    Ref<Node> node;
    Ref<System::Array<Node>> nodes;
    Ref<OrvixEngine::Object> target;
};

class Script : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Script, OrvixEngine::MonoBehaviour)
    int32_t score;
};

MR_DESCRIBE(Pair, "TestScripts.dll", "JsonScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(i);
    MR_FIELD(s);
    MR_CTOR();
}
MR_DESCRIBE(Node, "TestScripts.dll", "JsonScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(value);
    MR_CTOR();
}
MR_DESCRIBE(Record, "TestScripts.dll", "JsonScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(flag);
    MR_FIELD(letter);
    MR_FIELD(numbers);
    MR_FIELD(list);
    MR_FIELD(position);
    MR_FIELD(tint);
    MR_FIELD(mask);
    MR_FIELD(node);
    MR_FIELD(nodes);
    MR_FIELD(target);
    MR_CTOR();
}
MR_DESCRIBE(Script, "TestScripts.dll", "JsonScripts")
{
    MR_FIELD(score);
    MR_CTOR();
}
} // namespace JsonScripts

namespace
{
using JsonScripts::Record;

std::string Text(ScriptingStringPtr s) { return s ? s->ToUtf8() : "<null>"; }
ScriptingSystemTypeObjectPtr TypeObjectOf(mr::Class* klass) { return klass->GetTypeObject(); }

Record* ReadRecord(const char* json) { return static_cast<Record*>(FromJson()(ScriptingStringFromUtf8(json), TypeObjectOf(Record::StaticClass()))); }

TEST(JsonUtility, WritesFieldsInOrderCompactOrIndented)
{
    ASSERT_NE(ToJson(), nullptr);
    EXPECT_EQ(Text(ToJson()(nullptr, false)), "");
    mr::Ref<JsonScripts::Pair> pair = mr::New<JsonScripts::Pair>();
    pair->i = 1;
    pair->s = mr::Str("a");
    EXPECT_EQ(Text(ToJson()(pair.Get(), false)), "{\"i\":1,\"s\":\"a\"}");
    EXPECT_EQ(Text(ToJson()(pair.Get(), true)), "{\n    \"i\": 1,\n    \"s\": \"a\"\n}");
    pair->s = nullptr;
    EXPECT_EQ(Text(ToJson()(pair.Get(), false)), "{\"i\":1,\"s\":\"\"}");

    // A null class field is written with a new instance's values, which the field keeps.
    mr::Ref<Record> record = mr::New<Record>();
    record->flag = true;
    record->letter = 'A';
    const std::string json = Text(ToJson()(record.Get(), false));
    EXPECT_NE(json.find("\"flag\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"letter\":65"), std::string::npos) << json;
    EXPECT_NE(json.find("\"numbers\":[]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"node\":{\"value\":7}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"tint\":{\"r\":0,\"g\":0,\"b\":0,\"a\":0}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"target\":{\"m_FileID\":0,\"m_PathID\":0}"), std::string::npos) << json;
    ASSERT_TRUE(record->node);
    EXPECT_EQ(record->node->value, 7);

    // Engine objects other than scripts are refused; scripts give their own fields.
    EXPECT_EQ(RaisedBy([] { ToJson()(mr::New<OrvixEngine::Object>().Get(), false); }).message, "JsonUtility.ToJson does not support engine types.");
    mr::Ref<JsonScripts::Script> script = mr::New<JsonScripts::Script>();
    script->score = 3;
    EXPECT_EQ(Text(ToJson()(script.Get(), false)), "{\"score\":3}");
}

TEST(JsonUtility, ReadsWhatTheTextHoldsAndKeepsTheRest)
{
    ASSERT_NE(FromJson(), nullptr);
    Record* empty = ReadRecord("{}");
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(empty->node); // a null class field receives an instance even without its member
    EXPECT_EQ(empty->node->value, 7);
    EXPECT_FALSE(empty->numbers);

    Record* r = ReadRecord("{\"flag\":1,\"letter\":65,\"numbers\":[1,\"2\",true,3.7],\"position\":{\"x\":5},\"tint\":{\"r\":255,\"a\":128},"
                     "\"mask\":{\"m_Bits\":32},\"nodes\":[{\"value\":1},{}],\"list\":[4,5],\"target\":{\"m_FileID\":0}}");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->letter, 'A');
    ASSERT_TRUE(r->numbers);
    ASSERT_EQ(r->numbers->get_Length(), 4);
    const int32_t expected[] = {1, 2, 0, 3};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ((*r->numbers)[i], expected[i]) << i;
    EXPECT_EQ(r->position.x, 5.0f);
    EXPECT_EQ(r->tint.r, 255);
    EXPECT_EQ(r->tint.a, 128);
    EXPECT_EQ(static_cast<uint32_t>(r->mask.m_Mask), 0xFFFF0020u); // no version: the old 16-layer form
    ASSERT_TRUE(r->nodes);
    ASSERT_EQ(r->nodes->get_Length(), 2);
    EXPECT_EQ((*r->nodes)[0]->value, 1);
    EXPECT_EQ((*r->nodes)[1]->value, 7);
    ASSERT_TRUE(r->list);
    EXPECT_EQ(r->list->get_Count(), 2);
    EXPECT_FALSE(r->target);

    EXPECT_EQ(static_cast<uint32_t>(ReadRecord("{\"mask\":{\"serializedVersion\":\"2\",\"m_Bits\":32}}")->mask.m_Mask), 32u);
    const struct
    {
        const char* json;
        int32_t length;
        bool reported;
    } arrays[] = {{"{\"numbers\":null}", 0, false}, {"{\"numbers\":5}", 0, true}, {"{\"numbers\":[]}", 0, false}};
    for (const auto& c : arrays)
    {
        LogCapture log;
        Record* read = ReadRecord(c.json);
        ASSERT_TRUE(read->numbers) << c.json;
        EXPECT_EQ(read->numbers->get_Length(), c.length) << c.json;
        EXPECT_EQ(log.Has("Unexpected node type."), c.reported) << c.json;
    }
    LogCapture log;
    EXPECT_EQ(ReadRecord("{\"nodes\":5}")->nodes, nullptr);
    EXPECT_TRUE(log.Has("Unexpected node type."));
}

TEST(JsonUtility, RefusesTextsAndTypesItCannotRead)
{
    EXPECT_EQ(FromJson()(ScriptingStringFromUtf8(""), nullptr), nullptr);
    EXPECT_EQ(FromJson()(nullptr, nullptr), nullptr);
    const RaisedException noType = RaisedBy([] { FromJson()(ScriptingStringFromUtf8("{}"), nullptr); });
    EXPECT_EQ(noType.type, "System.ArgumentNullException");
    const struct
    {
        const char* json;
        mr::Class* klass;
        const char* message;
    } cases[] = {
        {"{", Record::StaticClass(), "JSON parse error: Missing a name for object member."},
        {"[1]", Record::StaticClass(), "JSON must represent an object type."},
        {"{}", JsonScripts::Script::StaticClass(), "Cannot deserialize JSON to new instances of type 'Script.'"},
        {"{}", OrvixEngine::Object::StaticClass(), "Cannot deserialize JSON to new instances of type 'Object.'"},
    };
    for (const auto& c : cases)
    {
        const RaisedException r = RaisedBy([&] { FromJson()(ScriptingStringFromUtf8(c.json), TypeObjectOf(c.klass)); });
        EXPECT_EQ(r.type, "System.ArgumentException") << c.json;
        EXPECT_EQ(r.message, c.message) << c.json;
    }
}

TEST(JsonUtility, ATargetIsFilledInPlaceKeepingWhatTheTextLeavesOut)
{
    Record* target = ReadRecord("{\"flag\":1,\"letter\":65,\"position\":{\"x\":5,\"y\":6}}");
    ASSERT_NE(target, nullptr);
    ScriptingObjectPtr filled = JsonUtilityFromJsonInternal(ScriptingStringFromUtf8("{\"letter\":66,\"position\":{\"y\":9}}"), target,
        Record::StaticClass());
    EXPECT_EQ(filled, target);
    EXPECT_TRUE(target->flag);
    EXPECT_EQ(target->letter, 'B');
    EXPECT_EQ(target->position.x, 5.0f);
    EXPECT_EQ(target->position.y, 9.0f);

    const RaisedException r = RaisedBy([&] { JsonUtilityFromJsonInternal(ScriptingStringFromUtf8("[1]"), target, Record::StaticClass()); });
    EXPECT_EQ(r.type, "System.ArgumentException");
    EXPECT_EQ(r.message, "JSON must represent an object type.");
    EXPECT_EQ(target->letter, 'B') << "a refused text changes nothing";
}

// A string member the text lacks keeps the field's string; one it names replaces it, null and empty alike.
TEST(JsonUtility, AStringFieldChangesOnlyWhenTheTextNamesIt)
{
    const struct
    {
        const char* json;
        const char* expected;
    } cases[] = {{"{}", "kept"}, {"{\"i\":3}", "kept"}, {"{\"s\":\"new\"}", "new"}, {"{\"s\":\"\"}", ""}};
    for (const auto& c : cases)
    {
        mr::Ref<JsonScripts::Pair> pair = mr::New<JsonScripts::Pair>();
        pair->s = ScriptingStringFromUtf8("kept");
        JsonUtilityFromJsonInternal(ScriptingStringFromUtf8(c.json), pair.Get(), JsonScripts::Pair::StaticClass());
        EXPECT_EQ(Text(pair->s.Get()), c.expected) << c.json;
    }
    // The same text named again still gives the field a string of its own.
    mr::Ref<JsonScripts::Pair> pair = mr::New<JsonScripts::Pair>(), holder = mr::New<JsonScripts::Pair>();
    ScriptingStringPtr old = ScriptingStringFromUtf8("kept");
    pair->s = old;
    holder->s = old; // keeps the old string alive, so its address cannot come back
    JsonUtilityFromJsonInternal(ScriptingStringFromUtf8("{\"s\":\"kept\"}"), pair.Get(), JsonScripts::Pair::StaticClass());
    EXPECT_EQ(Text(pair->s.Get()), "kept");
    EXPECT_NE(pair->s.Get(), old);
}

TEST(JsonUtility, ManagedFacesReachTheBoundCalls)
{
    mr::Ref<JsonScripts::Pair> pair = mr::New<JsonScripts::Pair>();
    pair->i = 4;
    mr::Ref<JsonScripts::Pair> copy = OrvixEngine::JsonUtility::FromJsonOf<JsonScripts::Pair>(OrvixEngine::JsonUtility::ToJson(pair));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->i, 4);
    EXPECT_EQ(OrvixEngine::Application::get_platform(), 8);
    EXPECT_EQ(OrvixEngine::Random::RandomRangeInt(3, 3), 3);
}

TEST(JsonUtility, WrittenTextReadsBackToTheSameValues)
{
    mr::Ref<Record> source = mr::New<Record>();
    source->flag = true;
    source->letter = 'z';
    source->numbers = mr::NewArray<int32_t>(3);
    for (int32_t i = 0; i < 3; ++i)
        (*source->numbers)[i] = 10 * i;
    source->position = OrvixEngine::Vector3{1.5f, -2, 3};
    source->tint = OrvixEngine::Color32{1, 2, 3, 4};
    source->mask.m_Mask = 0x20;
    const std::string json = Text(ToJson()(source.Get(), false));
    Record* copy = ReadRecord(json.c_str());
    ASSERT_NE(copy, nullptr) << json;
    EXPECT_EQ(copy->flag, true);
    EXPECT_EQ(copy->letter, 'z');
    ASSERT_EQ(copy->numbers->get_Length(), 3);
    EXPECT_EQ((*copy->numbers)[2], 20);
    EXPECT_EQ(copy->position.y, -2.0f);
    EXPECT_EQ(copy->tint.b, 3);
    EXPECT_EQ(copy->mask.m_Mask, 0x20); // written with its version, so not widened
}
} // namespace

// Fields of the wrapped native values: a curve, a gradient, a rect offset and a list of offsets.
namespace JsonScripts
{
class Wrapped : public System::Object
{
    MR_CLASS(Wrapped, System::Object)
    Ref<OrvixEngine::AnimationCurve> curve;
    Ref<OrvixEngine::Gradient> gradient;
    Ref<OrvixEngine::RectOffset> offset;
    Ref<System::Collections::Generic::List<OrvixEngine::RectOffset>> offsets;
};
MR_DESCRIBE(Wrapped, "TestScripts.dll", "JsonScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(curve);
    MR_FIELD(gradient);
    MR_FIELD(offset);
    MR_FIELD(offsets);
    MR_CTOR();
}
} // namespace JsonScripts

namespace
{
using JsonScripts::Wrapped;

template<class N, class W>
N& Record(const mr::Ref<W>& wrapper)
{
    return **reinterpret_cast<N**>(reinterpret_cast<char*>(wrapper.Get()) + kScriptingCachedPtrOffset);
}

// A new object through the JSON utility, or an existing one through the JSON read kind.
Wrapped* ReadWrapped(const char* json, Wrapped* into = nullptr)
{
    if (into == nullptr)
        return static_cast<Wrapped*>(FromJson()(ScriptingStringFromUtf8(json), TypeObjectOf(Wrapped::StaticClass())));
    std::string text(json);
    CoreString error(kMemTempAlloc);
    JsonTransferReader* reader = JsonTransferReader::CreateFromText(text.data(), error, 0);
    EXPECT_NE(reader, nullptr) << error.c_str();
    if (reader == nullptr)
        return into;
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindJsonRead, false), reader, into, Wrapped::StaticClass(), nullptr);
    JsonTransferReader::Destroy(reader);
    return into;
}

// A wrapped value is read whole into a fresh record: members the text lacks take the defaults, not what
// the wrapper held; a field the text does not name stays as it is, null included.
TEST(JsonUtility, WrappedValuesAreReadWholeIntoTheirWrappers)
{
    Wrapped* none = ReadWrapped("{}");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->curve);
    EXPECT_FALSE(none->gradient);

    mr::Ref<Wrapped> held = mr::New<Wrapped>();
    held->curve = mr::New<OrvixEngine::AnimationCurve>();
    ::AnimationCurve& curve = Record<::AnimationCurve>(held->curve);
    curve.m_Curve.push_back(::Keyframe{0, 1, 0, 0});
    curve.m_PostInfinity = 0;
    OrvixEngine::AnimationCurve* kept = held->curve.Get();
    ReadWrapped("{\"curve\":{\"m_PreInfinity\":1},\"offset\":{\"m_Left\":3,\"m_Bottom\":-1},\"offsets\":[{\"m_Top\":2},{}]}", held.Get());
    EXPECT_EQ(held->curve.Get(), kept) << "the wrapper is kept, its value replaced";
    EXPECT_TRUE(curve.m_Curve.empty());
    EXPECT_EQ(curve.m_PreInfinity, 1);
    EXPECT_EQ(curve.m_PostInfinity, 2);
    EXPECT_EQ(curve.m_RotationOrder, 4);
    ASSERT_TRUE(held->offset);
    EXPECT_EQ(held->offset->get_left(), 3);
    EXPECT_EQ(held->offset->get_right(), 0);
    EXPECT_EQ(held->offset->get_bottom(), -1);
    ASSERT_TRUE(held->offsets);
    ASSERT_EQ(held->offsets->get_Count(), 2);
    EXPECT_EQ(held->offsets->get_Item(0)->get_top(), 2);
    EXPECT_EQ(held->offsets->get_Item(1)->get_top(), 0);

    // Gradients: a current key in floats; a key of version 1 or below in bytes; fewer than two keys made two.
    const struct
    {
        const char* json;
        ColorRGBA key0;
    } gradients[] = {
        {"{\"gradient\":{\"serializedVersion\":2,\"key0\":{\"r\":1,\"g\":0,\"b\":0,\"a\":1},\"m_NumColorKeys\":1,\"m_NumAlphaKeys\":1}}",
            ColorRGBA(1, 0, 0, 1)},
        {"{\"gradient\":{\"key0\":{\"r\":255,\"g\":128,\"b\":0,\"a\":255},\"m_NumColorKeys\":1,\"m_NumAlphaKeys\":1}}",
            ColorRGBA(1, 128.0f / 255, 0, 1)},
        {"{\"gradient\":{\"serializedVersion\":0,\"key0\":{\"r\":255,\"g\":128,\"b\":0,\"a\":255},\"m_NumColorKeys\":1,\"m_NumAlphaKeys\":1}}",
            ColorRGBA(1, 128.0f / 255, 0, 1)},
    };
    for (const auto& c : gradients)
    {
        Wrapped* w = ReadWrapped(c.json);
        ASSERT_TRUE(w && w->gradient) << c.json;
        const ::Gradient& g = Record<::Gradient>(mr::Ref<OrvixEngine::Gradient>(w->gradient));
        EXPECT_EQ(g.m_NumColorKeys, 2) << c.json;
        EXPECT_EQ(g.m_NumAlphaKeys, 2) << c.json;
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_FLOAT_EQ(g.m_Keys[k].r, c.key0.r) << c.json << " key " << k;
            EXPECT_FLOAT_EQ(g.m_Keys[k].g, c.key0.g) << c.json << " key " << k;
            EXPECT_FLOAT_EQ(g.m_Keys[k].a, c.key0.a) << c.json << " key " << k;
        }
        EXPECT_EQ(g.m_ColorTimes[1], 65535) << c.json;
        EXPECT_EQ(g.m_AlphaTimes[1], 65535) << c.json;
    }
}

TEST(JsonUtility, WrappedValuesWriteTheirRecordsAndReadBack)
{
    mr::Ref<Wrapped> source = mr::New<Wrapped>();
    source->offset = mr::New<OrvixEngine::RectOffset>();
    source->offset->set_left(1);
    source->offset->set_right(2);
    source->offset->set_top(3);
    source->offset->set_bottom(4);
    source->curve = mr::New<OrvixEngine::AnimationCurve>();
    Record<::AnimationCurve>(source->curve).m_Curve.push_back(::Keyframe{0.5f, 2, 0, 1});
    const std::string json = Text(ToJson()(source.Get(), false));
    EXPECT_NE(json.find("\"offset\":{\"m_Left\":1,\"m_Right\":2,\"m_Top\":3,\"m_Bottom\":4}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"m_Curve\":[{\"serializedVersion\":\"2\",\"time\":0.5,\"value\":2.0,\"inSlope\":0.0,\"outSlope\":1.0}]"), std::string::npos)
        << json;
    EXPECT_FALSE(source->gradient) << "a null wrapper field is written with default values and stays null";
    EXPECT_NE(json.find("\"gradient\":{\"serializedVersion\":\"2\",\"key0\":{\"r\":1.0,"), std::string::npos) << json;

    Wrapped* copy = ReadWrapped(json.c_str());
    ASSERT_TRUE(copy && copy->offset && copy->curve && copy->gradient) << json;
    EXPECT_EQ(copy->offset->get_bottom(), 4);
    const ::AnimationCurve& curve = Record<::AnimationCurve>(mr::Ref<OrvixEngine::AnimationCurve>(copy->curve));
    ASSERT_EQ(curve.m_Curve.size(), 1u);
    EXPECT_EQ(curve.m_Curve[0].outSlope, 1.0f);
    EXPECT_EQ(Record<::Gradient>(mr::Ref<OrvixEngine::Gradient>(copy->gradient)).m_ColorTimes[1], 65535);
}
} // namespace

namespace
{
// The JSON module, registered as the engine registers it, adds a class's JSON read and write lists to its
// script cache while it runs; the read through the cached list fills the object as a built one does.
TEST(JsonUtility, TheModuleCachesEachClassesJsonLists)
{
    const FieldCommandListKey read = MakeFieldCommandListKey(kTransferKindJsonRead, false);
    const FieldCommandListKey write = MakeFieldCommandListKey(kTransferKindJsonWrite, false);
    GlobalCallbacks callbacks;
    JsonTransferReaderRegisterModule(callbacks);
    // The test environment started the module as the engine's start-up does.
    callbacks.cleanup.Invoke();
    {
        MonoScriptCache* cache = MonoScriptCacheCreate(JsonScripts::Pair::StaticClass());
        EXPECT_EQ(GetFieldCommandList(cache, read), nullptr);
        EXPECT_EQ(GetFieldCommandList(cache, write), nullptr);
        EXPECT_NE(GetFieldCommandList(cache, MakeFieldCommandListKey(kTransferKindStreamRead, false)), nullptr);
        MonoScriptCacheDropReference(cache);
    }
    callbacks.initialize.Invoke();
    MonoScriptCache* cache = MonoScriptCacheCreate(JsonScripts::Pair::StaticClass());
    ASSERT_NE(GetFieldCommandList(cache, read), nullptr);
    EXPECT_NE(GetFieldCommandList(cache, write), nullptr);
    mr::Ref<JsonScripts::Pair> pair = mr::New<JsonScripts::Pair>();
    std::string text("{\"i\":5,\"s\":\"b\"}");
    CoreString error(kMemTempAlloc);
    JsonTransferReader* reader = JsonTransferReader::CreateFromText(text.data(), error, 0);
    ASSERT_NE(reader, nullptr) << error.c_str();
    TransferManagedFields(read, reader, pair.Get(), JsonScripts::Pair::StaticClass(), cache);
    JsonTransferReader::Destroy(reader);
    EXPECT_EQ(pair->i, 5);
    EXPECT_EQ(Text(pair->s.Get()), "b");
    MonoScriptCacheDropReference(cache);

    // The builders and the tables go with the runtime's clean-up: with the tables made again, a builder
    // never removed adds no list to a class's set built after it. (In a child: the clean-up takes down
    // more than these.)
    EXPECT_EXIT(
        {
            ExecuteRuntimeCleanups();
            const bool tablesGone = GetManagedFieldCommandTable(kTransferKindStreamRead) == nullptr &&
                                    GetManagedFieldCommandTable(kTransferKindJsonRead) == nullptr;
            BuildManagedFieldCommandTables();
            JsonTransferReaderBuildReadTable();
            MonoScriptCache* later = MonoScriptCacheCreate(JsonScripts::Pair::StaticClass());
            fprintf(stderr, "tables %s, json list %s, stream list %s\n", tablesGone ? "gone" : "kept",
                GetFieldCommandList(later, read) ? "built" : "absent",
                GetFieldCommandList(later, MakeFieldCommandListKey(kTransferKindStreamRead, false)) ? "built" : "absent");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "tables gone, json list absent, stream list built");
}
} // namespace

// Fixed buffers, read arrays that are kept or replaced, and the after-deserialize callbacks.
namespace JsonScripts
{
// What a fixed buffer of four ints compiles to: a struct of the buffer's size whose one field is its first element.
struct FourInts
{
    int32_t FixedElementField;
    int32_t more[3];
};
struct Packed
{
    FourInts values;
};

class Buffered : public System::Object
{
    MR_CLASS(Buffered, System::Object)
    Packed packed;
};

class ToldInner : public System::Object, public OrvixEngine::ISerializationCallbackReceiver
{
    MR_CLASS(ToldInner, System::Object)
    int32_t value;
    int32_t afterCalls; // not described: not a stored field
    void OnBeforeSerialize() override {}
    void OnAfterDeserialize() override { ++afterCalls; }
};
class Told : public System::Object, public OrvixEngine::ISerializationCallbackReceiver
{
    MR_CLASS(Told, System::Object)
    Ref<ToldInner> inner;
    int32_t afterCalls;
    void OnBeforeSerialize() override {}
    void OnAfterDeserialize() override { ++afterCalls; }
};
} // namespace JsonScripts

MR_DECLARE_VALUE_TYPE(JsonScripts::FourInts)
MR_DESCRIBE_VALUE_TYPE(JsonScripts::FourInts, "TestScripts.dll", "JsonScripts") { MR_FIELD(FixedElementField); }
MR_DECLARE_VALUE_TYPE(JsonScripts::Packed)
MR_DESCRIBE_VALUE_TYPE(JsonScripts::Packed, "TestScripts.dll", "JsonScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(values).Attr<System::Runtime::CompilerServices::FixedBufferAttribute>();
}

namespace JsonScripts
{
MR_DESCRIBE(Buffered, "TestScripts.dll", "JsonScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(packed);
    MR_CTOR();
}
MR_DESCRIBE(ToldInner, "TestScripts.dll", "JsonScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Implements<OrvixEngine::ISerializationCallbackReceiver>();
    MR_FIELD(value);
    MR_CTOR();
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
MR_DESCRIBE(Told, "TestScripts.dll", "JsonScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Implements<OrvixEngine::ISerializationCallbackReceiver>();
    MR_FIELD(inner);
    MR_CTOR();
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
} // namespace JsonScripts

namespace
{
// The JSON read kind over an existing object, with the reader's transfer flags.
void ReadInto(System::Object* target, mr::Class* klass, const char* json, TransferInstructionFlags flags = 0)
{
    std::string text(json);
    CoreString error(kMemTempAlloc);
    JsonTransferReader* reader = JsonTransferReader::CreateFromText(text.data(), error, flags);
    ASSERT_NE(reader, nullptr) << error.c_str();
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindJsonRead, false), reader, target, klass, nullptr);
    JsonTransferReader::Destroy(reader);
}

// A managed bool is read as a byte: true and numbers count, a string counts by its decimal prefix.
TEST(JsonUtility, AFlagIsReadAsAByteAndAnArrayIsKeptOnlyAtItsLength)
{
    const struct
    {
        const char* json;
        uint8_t stored;
    } flags[] = {{"{\"flag\":true}", 1}, {"{\"flag\":1}", 1}, {"{\"flag\":2}", 2}, {"{\"flag\":\"true\"}", 0}, {"{\"flag\":false}", 0}};
    for (const auto& c : flags)
    {
        mr::Ref<JsonScripts::Record> r = mr::New<JsonScripts::Record>();
        ReadInto(r.Get(), JsonScripts::Record::StaticClass(), c.json);
        uint8_t byte = 0;
        memcpy(&byte, &r->flag, 1);
        EXPECT_EQ(byte, c.stored) << c.json;
    }

    mr::Ref<JsonScripts::Record> r = mr::New<JsonScripts::Record>();
    r->numbers = mr::NewArray<int32_t>(3);
    System::Array<int32_t>* before = r->numbers.Get();
    ReadInto(r.Get(), JsonScripts::Record::StaticClass(), "{\"numbers\":[4,5,6]}");
    EXPECT_EQ(r->numbers.Get(), before);
    EXPECT_EQ((*r->numbers)[2], 6);
    ReadInto(r.Get(), JsonScripts::Record::StaticClass(), "{\"numbers\":[4,5]}");
    EXPECT_NE(r->numbers.Get(), before);
    ASSERT_EQ(r->numbers->get_Length(), 2);
    EXPECT_EQ((*r->numbers)[1], 5);

    // A list is measured by its backing array, not by its count: two values in four places take a new array.
    r->list = mr::New<System::Collections::Generic::List<int32_t>>();
    r->list->set_Capacity(4);
    r->list->Add(1);
    r->list->Add(2);
    ReadInto(r.Get(), JsonScripts::Record::StaticClass(), "{\"list\":[5,6]}");
    EXPECT_EQ(r->list->get_Capacity(), 2);
    ASSERT_EQ(r->list->get_Count(), 2);
    EXPECT_EQ(r->list->get_Item(1), 6);
    r->list->set_Capacity(4);
    ReadInto(r.Get(), JsonScripts::Record::StaticClass(), "{}");
    EXPECT_EQ(r->list->get_Count(), 2) << "a list the text leaves out keeps its count";
    ReadInto(r.Get(), JsonScripts::Record::StaticClass(), "{\"list\":[7,8,9,10]}");
    EXPECT_EQ(r->list->get_Capacity(), 4);
    ASSERT_EQ(r->list->get_Count(), 4);
    EXPECT_EQ(r->list->get_Item(3), 10);
}

TEST(JsonUtility, AFixedBufferTakesWhatFitsAndKeepsTheRest)
{
    mr::Ref<JsonScripts::Buffered> b = mr::New<JsonScripts::Buffered>();
    ReadInto(b.Get(), JsonScripts::Buffered::StaticClass(), "{\"packed\":{\"values\":[1,2,3,4,5,6]}}");
    const int32_t* values = &b->packed.values.FixedElementField;
    EXPECT_EQ(std::vector<int32_t>(values, values + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    ReadInto(b.Get(), JsonScripts::Buffered::StaticClass(), "{\"packed\":{\"values\":[9]}}");
    EXPECT_EQ(std::vector<int32_t>(values, values + 4), (std::vector<int32_t>{9, 2, 3, 4}));
    EXPECT_EQ(Text(ToJson()(b.Get(), false)), "{\"packed\":{\"values\":[9,2,3,4]}}");
}

// A value of another kind keeps the elements; another length gives a new array of new instances.
TEST(JsonUtility, AnArrayOfRecordsIsRebuiltOnlyWhenItsLengthChanges)
{
    mr::Ref<JsonScripts::Record> r = mr::New<JsonScripts::Record>();
    r->nodes = mr::NewArray<JsonScripts::Node>(3);
    for (int32_t i = 0; i < 3; ++i)
    {
        (*r->nodes)[i] = mr::New<JsonScripts::Node>();
        (*r->nodes)[i]->value = i;
    }
    System::Array<JsonScripts::Node>* held = r->nodes.Get();
    JsonScripts::Node* first = (*r->nodes)[0].Get();
    {
        LogCapture log;
        ReadInto(r.Get(), JsonScripts::Record::StaticClass(), "{\"nodes\":5}");
        EXPECT_TRUE(log.Has("Unexpected node type."));
    }
    EXPECT_EQ(r->nodes.Get(), held);
    EXPECT_EQ((*r->nodes)[2]->value, 2);
    ReadInto(r.Get(), JsonScripts::Record::StaticClass(), "{\"nodes\":[{\"value\":8},{}]}");
    ASSERT_EQ(r->nodes->get_Length(), 2);
    EXPECT_NE((*r->nodes)[0].Get(), first);
    EXPECT_EQ((*r->nodes)[0]->value, 8);
    EXPECT_EQ((*r->nodes)[1]->value, 7);
}

// The read object is told even by an empty text; a nested one only when the text holds it; flag 0x80 tells none.
TEST(JsonUtility, OnAfterDeserializeReachesTheReadObjectAndTheNestedOnesTheTextHolds)
{
    const struct
    {
        const char* json;
        TransferInstructionFlags flags;
        int32_t outer, inner;
    } cases[] = {
        {"{}", 0, 1, 0},
        {"{\"inner\":{\"value\":2}}", 0, 1, 1},
        {"{\"inner\":{\"value\":2}}", 0x80, 0, 0},
    };
    for (const auto& c : cases)
    {
        mr::Ref<JsonScripts::Told> told = mr::New<JsonScripts::Told>();
        ReadInto(told.Get(), JsonScripts::Told::StaticClass(), c.json, c.flags);
        EXPECT_EQ(told->afterCalls, c.outer) << c.json << " " << c.flags;
        ASSERT_TRUE(told->inner) << c.json;
        EXPECT_EQ(told->inner->afterCalls, c.inner) << c.json << " " << c.flags;
    }
}
} // namespace

// Elements of a value array are written from where they lie in the managed array: three numbers cost only
// the JSON array's own element storage over an empty array.
TEST(JsonUtility, ValueArraysAreWrittenWithoutACopyOfTheirElements)
{
    auto temporaryBlocksOf = [](int32_t length) {
        mr::Ref<JsonScripts::Record> r = mr::New<JsonScripts::Record>();
        r->numbers = mr::NewArray<int32_t>(length);
        r->list = mr::New<System::Collections::Generic::List<int32_t>>();
        r->node = mr::New<JsonScripts::Node>();
        const uint64_t before = GetThreadTempAllocationCount();
        ToJson()(r.Get(), false);
        return GetThreadTempAllocationCount() - before;
    };
    EXPECT_EQ(temporaryBlocksOf(3) - temporaryBlocksOf(0), 1u);
}
