// GUI style fields through the JSON utility and the other transfer kinds, with a stand-in for the
// immediate-mode GUI module that gives the managed style class: without the module no table has a
// GUIStyle row.
#include <cstdio>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/ManagedRuntime/String.h"
#include "Managed/Engine/Core/Tests/FieldTransfers.h"
#include "Managed/Engine/Core/Tests/JsonUtilityCalls.h"
#include "Managed/Engine/Core/Tests/StreamBytes.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReaderSwapped.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StoredSizeCounter.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/ScriptingBridge/JsonSerializationModule.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace GUIStyleScripts
{
using mr::Ref;

// Sends GUI style fields through JSON, streams in both byte orders, type trees, reads by name and
// reference remapping. A Styled object holds managed Style wrappers, each owning a native
// GUIStyle; StandInIMGUI names the wrapper class and forwards each transfer to the native record.
// The fixtures set that module before they build the field tables, because the tables have a style
// row only while it is there. This counter is shared and goes up each time a wrapper's read hook
// runs, so a test sets it to zero before counting.
int32_t s_AfterDeserializeCalls = 0;

// The module's style class as far as JSON sees it: its native record behind the first field, and the
// hook a read calls.
class Style : public System::Object
{
    MR_CLASS(Style, System::Object)
    void* nativeHandle;
    // Makes the native record that the wrapper owns for its whole life, so a Style made with
    // mr::New can be written to at once.
    void ctor()
    {
        Super::ctor();
        nativeHandle = OrvixNew<::GUIStyle>(kMemTest);
    }
    // Frees the record under the same memory label the constructor used; the module's own create
    // and delete methods use that label too, so records from either side match.
    ~Style() noexcept(false) { OrvixDelete(static_cast<::GUIStyle*>(nativeHandle), kMemTest); }
    // Does nothing but count, which lets the tests check that a read calls it once for each style.
    void InternalOnAfterDeserialize() { ++s_AfterDeserializeCalls; }
};

// Holds a style both as a single field and as array elements, since the two differ when data is
// absent: a field that JSON does not name stays null, while an empty element still becomes a whole
// style.
class Styled : public System::Object
{
    MR_CLASS(Styled, System::Object)
    Ref<Style> style;
    Ref<System::Array<Style>> styles;
};

MR_DESCRIBE(Style, "TestScripts.dll", "GUIStyleScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(nativeHandle, mr::kFieldAssembly);
    MR_CTOR();
    // Described although private, as the read has to find the hook on the managed class to call
    // it.
    MR_METHOD(InternalOnAfterDeserialize, mr::kMethodPrivate);
}
MR_DESCRIBE(Styled, "TestScripts.dll", "GUIStyleScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(style);
    MR_FIELD(styles);
    MR_CTOR();
}

// A script's own class derived from the style class, and an older layout of a style that lacked most of
// its fields.
class FancyStyle : public Style
{
    MR_CLASS(FancyStyle, Style)
};
class FancyStyled : public System::Object
{
    MR_CLASS(FancyStyled, System::Object)
    Ref<FancyStyle> style;
};
// The two names equal those the native style is stored under, and that is what lets a read by name
// pick them up. What is not listed here counts as lacking in the data.
class OldStyleRecord : public System::Object
{
    MR_CLASS(OldStyleRecord, System::Object)
    Ref<System::String> m_Name;
    int32_t m_FontSize;
};
// Named style like the field in Styled, so the old record is matched to it; there is no styles
// array in this layout.
class OldStyled : public System::Object
{
    MR_CLASS(OldStyled, System::Object)
    Ref<OldStyleRecord> style;
};
MR_DESCRIBE(FancyStyle, "TestScripts.dll", "GUIStyleScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}
MR_DESCRIBE(FancyStyled, "TestScripts.dll", "GUIStyleScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(style);
    MR_CTOR();
}
MR_DESCRIBE(OldStyleRecord, "TestScripts.dll", "GUIStyleScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Name);
    MR_FIELD(m_FontSize);
    MR_CTOR();
}
MR_DESCRIBE(OldStyled, "TestScripts.dll", "GUIStyleScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(style);
    MR_CTOR();
}

// A style class whose constructor fails before it makes its native record.
class BrokenStyle : public System::Object
{
    MR_CLASS(BrokenStyle, System::Object)
    void* nativeHandle;
    // Throws before nativeHandle is set, so the wrapper object exists with a null record.
    void ctor()
    {
        Super::ctor();
        // The last test searches the log for this text, so the two have to be changed together.
        mr::Throw<System::InvalidOperationException>("no style record");
    }
};
// Same shape as Styled, so a read makes one wrapper for the field and one for each array element.
class BrokenStyled : public System::Object
{
    MR_CLASS(BrokenStyled, System::Object)
    Ref<BrokenStyle> style;
    Ref<System::Array<BrokenStyle>> styles;
};
MR_DESCRIBE(BrokenStyle, "TestScripts.dll", "GUIStyleScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(nativeHandle, mr::kFieldAssembly);
    MR_CTOR();
}
MR_DESCRIBE(BrokenStyled, "TestScripts.dll", "GUIStyleScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(style);
    MR_FIELD(styles);
    MR_CTOR();
}
} // namespace GUIStyleScripts

namespace
{
using GUIStyleScripts::Style;
using GUIStyleScripts::Styled;

// The style methods do real work on native records; the GUI loop and control list methods are
// inert because these tests do not reach them.
struct StandInIMGUI : IIMGUI
{
    bool RunOnGUI(int32_t, ControlIDList&, bool, int32_t, ScriptingMethodPtr, int32_t) override { return false; }
    void RegisterGUIClient(IGUIClient&) override {}
    // Names the one managed class that gets the style's stored form. BrokenStyleIMGUI overrides
    // this to put another class in its place.
    ScriptingClassPtr GetGUIStyleClass() override { return Style::StaticClass(); }
    uint32_t GetGUITargetDisplayMask(ScriptingClassPtr) override { return 1; }
    ControlIDList* CreateControlIDList() override { return nullptr; }
    void DestroyControlIDList(ControlIDList*) override {}
    void* NewGUIStyleRecord() override { return OrvixNew<::GUIStyle>(kMemTest); }
    // Copies field by field through assignment, so both pointers must already be live GUIStyle
    // records.
    void CopyGUIStyleRecord(void* to, const void* from) override { *static_cast<::GUIStyle*>(to) = *static_cast<const ::GUIStyle*>(from); }
    void DeleteGUIStyleRecord(void* record) override { OrvixDelete(static_cast<::GUIStyle*>(record), kMemTest); }
    // A virtual method cannot be a template, so each transfer type has its own overload. They all
    // cast the untyped record back to GUIStyle and let its one Transfer method name the fields,
    // which keeps the kinds in step with each other.
    void TransferGUIStyleRecord(JsonTransferReader& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(JsonTransferWriter& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(BinaryStreamReader& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(BinaryStreamReaderSwapped& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(BinaryStreamWriter& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(ConvertingReader& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(TypeTreeBuilder& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(PPtrRemapper& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(StoredSizeCounter& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
};

// The module is there for one test: the tables are rebuilt with it and again without it.
class GUIStyleJsonTest : public testing::Test
{
protected:
    // The order matters: the tables take the style class from the interface while they are built,
    // so building them first would leave them without a style row.
    void SetUp() override
    {
        SetIMGUIInterface(&m_Module);
        BuildManagedFieldCommandTables();
        BuildJsonFieldCommandTables();
    }
    void TearDown() override
    {
        // Cleared before the rebuild, so that the new tables have no style row and nothing goes on
        // pointing at m_Module once the fixture is destroyed.
        SetIMGUIInterface(nullptr);
        BuildManagedFieldCommandTables();
        BuildJsonFieldCommandTables();
    }
    // The interface keeps a plain pointer to this member, so it has to live from SetUp to
    // TearDown.
    StandInIMGUI m_Module;
};

// Calls the JSON utility as a script would, with the text and the type object of the wanted class;
// the cast is right because that class is Styled.
Styled* ReadStyled(const char* json) { return static_cast<Styled*>(FromJson()(ScriptingStringFromUtf8(json), Styled::StaticClass()->GetTypeObject())); }
const ::GUIStyle& NativeStyle(Style* style) { return *static_cast<const ::GUIStyle*>(style->nativeHandle); }
} // namespace

TEST_F(GUIStyleJsonTest, StylesAreReadWholeAndToldOncePerStyle)
{
    GUIStyleScripts::s_AfterDeserializeCalls = 0;
    Styled* none = ReadStyled("{}");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->style) << "a field the text does not name stays null";
    EXPECT_EQ(GUIStyleScripts::s_AfterDeserializeCalls, 0);

    // The style names a few fields and leaves out the rest, its font is an empty object, and the
    // first array element is empty altogether.
    Styled* read = ReadStyled("{\"style\":{\"m_Name\":\"box\",\"m_FontSize\":3,\"m_Font\":{},\"m_Hover\":{\"m_TextColor\":{\"r\":1}}},"
                        "\"styles\":[{},{\"m_Name\":\"b\",\"m_Font\":{\"instanceID\":4}}]}");
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(read->style);
    EXPECT_STREQ(NativeStyle(read->style.Get()).name.c_str(), "box");
    EXPECT_EQ(NativeStyle(read->style.Get()).fontSize, 3);
    EXPECT_EQ(NativeStyle(read->style.Get()).font.instanceID, 0);
    EXPECT_EQ(NativeStyle(read->style.Get()).states[kGUIStyleHover].textColor.r, 1.0f);
    // Rich text is not in the text, so the value is the one a new style starts with.
    EXPECT_TRUE(NativeStyle(read->style.Get()).richText);
    ASSERT_TRUE(read->styles);
    ASSERT_EQ(read->styles->get_Length(), 2);
    EXPECT_STREQ(NativeStyle((*read->styles)[0].Get()).name.c_str(), "");
    EXPECT_STREQ(NativeStyle((*read->styles)[1].Get()).name.c_str(), "b");
    EXPECT_EQ(NativeStyle((*read->styles)[1].Get()).font.instanceID, 4);
    // One call for the single field and one for each of the two elements, the empty one included.
    EXPECT_EQ(GUIStyleScripts::s_AfterDeserializeCalls, 3);

    const std::string json = ToJson()(read, false)->ToUtf8();
    // Looks for the start of the style and not the whole text, which checks that the name comes
    // first and the normal state follows it.
    EXPECT_NE(json.find("\"style\":{\"m_Name\":\"box\",\"m_Normal\":{\"m_Background\":{\"instanceID\":0},"), std::string::npos) << json;
    EXPECT_NE(json.find("\"m_FontSize\":3,"), std::string::npos) << json;
}

namespace
{
using GUIStyleFieldsTest = GUIStyleJsonTest;

::GUIStyle& Native(Style* style) { return *static_cast<::GUIStyle*>(style->nativeHandle); }

// Records the IDs in the order the remapper asks for them, and answers 21 for 11 so that one
// reference visibly changes while the rest keep their value.
struct IDLog : GenerateIDFunctor
{
    std::vector<int32_t> ids;
    int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override
    {
        ids.push_back(id);
        return id == 11 ? 21 : id;
    }
};
} // namespace

// The stored form: references to a texture per state and to a font, two-valued fields as one byte each,
// aligned after the name, rich text and stretch height.
TEST_F(GUIStyleFieldsTest, StylesPersistThroughTheStreamTheTypeTreeAConvertingReadAndTheRemapper)
{
    mr::Ref<Styled> out = mr::New<Styled>();
    out->style = mr::New<Style>();
    ::GUIStyle& style = Native(out->style.Get());
    style.name = "ab";
    style.states[kGUIStyleHover].background.instanceID = 11;
    style.font.instanceID = 12;
    style.fontSize = 3;
    style.richText = false;
    style.stretchHeight = true;
    // The expected bytes are spelled out by hand from the stored order, so a field that moves,
    // grows or loses its padding shows up as a difference.
    StreamBytes x;
    x.str("ab");
    // Each state is a 12-byte reference and four colour floats, 28 bytes, with alpha 1 by default.
    // Just the hover background is set.
    for (int32_t i = 0; i < kGUIStyleStateCount; ++i)
        x.ref(i == kGUIStyleHover ? 11 : 0).f32(0).f32(0).f32(0).f32(1);
    // Sixteen integers are four offsets of four sides: border, margin, padding and overflow.
    for (int32_t i = 0; i < 16; ++i)
        x.i32(0);
    x.ref(12).i32(3).i32(0).i32(0);
    // Word wrap and rich text take one byte each, and the padding then brings the next integer to
    // an aligned position.
    x.u8(0).u8(0).pad();
    x.i32(0).i32(0).f32(0).f32(0).f32(0).f32(0);
    // The first 1 is the default stretch width, which the test does not set; the second is the
    // stretch height it does.
    x.u8(1).u8(1).pad();
    x.i32(0); // styles: a null array
    const std::vector<uint8_t> bytes = WriteFields(out.Get(), Styled::StaticClass());
    EXPECT_EQ(bytes, x.b);

    // A fatal assertion leaves just this lambda, not the test around it. The how text tells which
    // kind of read failed.
    auto expectRead = [](Styled* read, const char* how) {
        ASSERT_TRUE(read->style) << how;
        const ::GUIStyle& back = Native(read->style.Get());
        EXPECT_STREQ(back.name.c_str(), "ab") << how;
        EXPECT_EQ(back.states[kGUIStyleHover].background.instanceID, 11) << how;
        EXPECT_EQ(back.font.instanceID, 12) << how;
        EXPECT_EQ(back.fontSize, 3) << how;
        EXPECT_FALSE(back.richText) << how;
        EXPECT_TRUE(back.stretchHeight) << how;
    };
    GUIStyleScripts::s_AfterDeserializeCalls = 0;
    mr::Ref<Styled> streamed = mr::New<Styled>();
    // ReadFields returns the bytes consumed, so this also shows that the reader stops exactly at
    // the end of what was written.
    EXPECT_EQ(ReadFields(streamed.Get(), Styled::StaticClass(), bytes), bytes.size());
    expectRead(streamed.Get(), "stream read");
    EXPECT_EQ(GUIStyleScripts::s_AfterDeserializeCalls, 1);

    TypeTree tree(kMemTempAlloc);
    DescribeFields(tree, out.Get(), Styled::StaticClass());
    TypeTreeIterator node = tree.Root().FirstChild();
    ASSERT_TRUE(node);
    EXPECT_STREQ(node.Type(), "GUIStyle");
    std::vector<std::string> described;
    // A size of -1 stands for a variable length, as for the string; a state shows 28, the 12 bytes
    // of its reference and the 16 of its colour.
    for (TypeTreeIterator c = node.FirstChild(); c; c = c.Next())
        described.push_back(std::string(c.Name()) + ":" + c.Type() + ":" + std::to_string(c.ByteSize()) + ((c.MetaFlags() & 0x4000) ? ":aligned" : ""));
    EXPECT_EQ(described, (std::vector<std::string>{"m_Name:string:-1:aligned", "m_Normal:GUIStyleState:28", "m_Hover:GUIStyleState:28",
                             "m_Active:GUIStyleState:28", "m_Focused:GUIStyleState:28", "m_OnNormal:GUIStyleState:28", "m_OnHover:GUIStyleState:28",
                             "m_OnActive:GUIStyleState:28", "m_OnFocused:GUIStyleState:28", "m_Border:RectOffset:16", "m_Margin:RectOffset:16",
                             "m_Padding:RectOffset:16", "m_Overflow:RectOffset:16", "m_Font:PPtr<Font>:12", "m_FontSize:int:4", "m_FontStyle:int:4",
                             "m_Alignment:int:4", "m_WordWrap:bool:1", "m_RichText:bool:1:aligned", "m_TextClipping:int:4", "m_ImagePosition:int:4",
                             "m_ContentOffset:Vector2f:8", "m_FixedWidth:float:4", "m_FixedHeight:float:4", "m_StretchWidth:bool:1",
                             "m_StretchHeight:bool:1:aligned"}));
    // From the name to the normal state, and then to its first field, the background reference.
    EXPECT_STREQ(node.FirstChild().Next().FirstChild().Type(), "PPtr<Texture2D>");

    mr::Ref<Styled> converted = mr::New<Styled>();
    ConvertFields(converted.Get(), Styled::StaticClass(), tree, bytes);
    expectRead(converted.Get(), "converting read");
    // The counter was not reset after the stream read, so 2 means one more call for the converting
    // read.
    EXPECT_EQ(GUIStyleScripts::s_AfterDeserializeCalls, 2);

    // Nine references, the state backgrounds in order and then the font; a writing-back pass stores the answers.
    IDLog log;
    PPtrRemapper remapper(0, true);
    remapper.SetGenerateIDFunctor(&log);
    // The key's true and the remapper's true go together: both ask for the answers to be written
    // back into the object.
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindRemap, true), &remapper, out.Get(), Styled::StaticClass(), nullptr);
    EXPECT_EQ(log.ids, (std::vector<int32_t>{0, 11, 0, 0, 0, 0, 0, 0, 12}));
    // The remapper asked about 11, was told 21, and stored that in the native record behind the
    // wrapper.
    EXPECT_EQ(Native(out->style.Get()).states[kGUIStyleHover].background.instanceID, 21);
}

// Data stored in the other byte order: every leaf of a style is turned, references and counts included.
TEST_F(GUIStyleFieldsTest, AByteSwappedStreamReadTurnsEveryLeafOfAStyle)
{
    StreamBytes x;
    x.big = true;
    x.str("ab");
    // A zero reads the same in either byte order, so a green of 0.5 is added to show that the
    // colour floats are turned as well.
    for (int32_t i = 0; i < kGUIStyleStateCount; ++i)
        x.ref(i == kGUIStyleHover ? 11 : 0).f32(0).f32(0.5f).f32(0).f32(1);
    for (int32_t i = 0; i < 16; ++i)
        x.i32(i == 1 ? 6 : 0); // m_Border's right
    x.ref(12).i32(3).i32(0).i32(0);
    x.u8(0).u8(0).pad();
    // The third value is the x of the content offset. It is 2 and not 0 for the same reason as the
    // other marked values: a leaf that was not turned would show.
    x.i32(0).i32(0).f32(2).f32(0).f32(0).f32(0);
    x.u8(1).u8(1).pad();
    x.i32(0); // styles: an empty array
    GUIStyleScripts::s_AfterDeserializeCalls = 0;
    mr::Ref<Styled> read = mr::New<Styled>();
    MemoryCacheReader cache(x.b.data(), x.b.size());
    BinaryStreamReaderSwapped reader(0);
    reader.SetCachedReader(cache, 0, x.b.size());
    // The transfer kind in the key has to match the reader that is passed, here the swapping one.
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindStreamReadSwapped, false), &reader, read.Get(), Styled::StaticClass(), nullptr);
    EXPECT_EQ(reader.EndReading(), x.b.size());
    ASSERT_TRUE(read->style);
    const ::GUIStyle& back = Native(read->style.Get());
    EXPECT_STREQ(back.name.c_str(), "ab");
    EXPECT_EQ(back.states[kGUIStyleHover].background.instanceID, 11);
    EXPECT_EQ(back.states[kGUIStyleHover].textColor.g, 0.5f);
    EXPECT_EQ(back.border.right, 6);
    EXPECT_EQ(back.font.instanceID, 12);
    EXPECT_EQ(back.fontSize, 3);
    EXPECT_EQ(back.contentOffset.x, 2.0f);
    EXPECT_TRUE(back.stretchHeight);
    ASSERT_TRUE(read->styles);
    // A stored count of zero comes back as an empty array, not as null.
    EXPECT_EQ(read->styles->get_Length(), 0);
    EXPECT_EQ(GUIStyleScripts::s_AfterDeserializeCalls, 1);
}

// Only the style class itself has the style's stored form: a class derived from it is a class of its own.
TEST_F(GUIStyleFieldsTest, AClassDerivedFromTheStyleClassIsNotAStyle)
{
    mr::Ref<GUIStyleScripts::FancyStyled> fancy = mr::New<GUIStyleScripts::FancyStyled>();
    TypeTree tree(kMemTempAlloc);
    DescribeFields(tree, fancy.Get(), GUIStyleScripts::FancyStyled::StaticClass());
    const TypeTreeIterator field = tree.Root().FirstChild();
    ASSERT_TRUE(field);
    // The field is described under its own class name and not as "GUIStyle", so the match is on
    // the exact class and a base class is not enough.
    EXPECT_STREQ(field.Type(), "FancyStyle");
    EXPECT_FALSE(field.FirstChild()) << "its native record is not a stored field";
}

// A style field is described from a new style, whatever the field holds: a null field and a changed style
// give the same nodes (sizes and flags included), and the null field stays null.
TEST_F(GUIStyleFieldsTest, AStyleFieldIsDescribedAsTheDefaultStyle)
{
    // Flattens the whole tree into one line per node, with level, name, type, size, flags and
    // version, so that two descriptions can be compared in one step.
    const auto nodes = [](Styled* styled) {
        TypeTree tree(kMemTempAlloc);
        DescribeFields(tree, styled, Styled::StaticClass());
        std::vector<std::string> lines;
        for (uint32_t i = 0; i < tree.NodeCount(); ++i)
        {
            const TypeTreeIterator n(&tree, i);
            lines.push_back(std::to_string(n.GetNode().m_Level) + " " + n.Name() + ":" + n.Type() + " " + std::to_string(n.ByteSize()) + " " +
                            std::to_string(n.MetaFlags()) + " v" + std::to_string(n.Version()));
        }
        return lines;
    };
    mr::Ref<Styled> empty = mr::New<Styled>();
    const std::vector<std::string> described = nodes(empty.Get());
    EXPECT_FALSE(empty->style) << "describing makes no style";
    mr::Ref<Styled> changed = mr::New<Styled>();
    changed->style = mr::New<Style>();
    Native(changed->style.Get()).name = "a longer name";
    Native(changed->style.Get()).richText = false;
    Native(changed->style.Get()).font.instanceID = 5;
    // The longer name, the switched-off rich text and the font leave no trace, as a description
    // holds layout and no values.
    EXPECT_EQ(nodes(changed.Get()), described);
    ASSERT_FALSE(described.empty());
    EXPECT_EQ(described[1], "1 style:GUIStyle -1 32768 v1");
}

// A style is described field by field in its stored order, with its alignments; a state holds its
// background reference and text colour; an array's element is the same description.
TEST_F(GUIStyleFieldsTest, AStyleIsDescribedInItsStoredOrderWithItsAlignments)
{
    mr::Ref<Styled> styled = mr::New<Styled>();
    TypeTree tree(kMemTempAlloc);
    DescribeFields(tree, styled.Get(), Styled::StaticClass());
    // Prints the flags in hexadecimal, so 4000 on a bool is the same bit that an earlier test
    // labels "aligned".
    const auto line = [](const TypeTreeIterator& n) {
        char text[160];
        snprintf(text, sizeof(text), "%s:%s %d %x", n.Name(), n.Type(), static_cast<int>(n.ByteSize()), static_cast<unsigned>(n.MetaFlags()));
        return std::string(text);
    };
    // Lists direct children and goes no deeper, so each nested record gets a comparison of its own
    // below.
    const auto children = [&](const TypeTreeIterator& n) {
        std::vector<std::string> lines;
        for (TypeTreeIterator c = n.FirstChild(); c; c = c.Next())
            lines.push_back(line(c));
        return lines;
    };
    const TypeTreeIterator style = tree.Root().FirstChild();
    ASSERT_TRUE(style);
    ASSERT_STREQ(style.Name(), "style");
    // Kept in a variable because the elements of the styles array must give this very list again.
    const std::vector<std::string> fields = {
        "m_Name:string -1 c000",
        "m_Normal:GUIStyleState 28 0",
        "m_Hover:GUIStyleState 28 0",
        "m_Active:GUIStyleState 28 0",
        "m_Focused:GUIStyleState 28 0",
        "m_OnNormal:GUIStyleState 28 0",
        "m_OnHover:GUIStyleState 28 0",
        "m_OnActive:GUIStyleState 28 0",
        "m_OnFocused:GUIStyleState 28 0",
        "m_Border:RectOffset 16 0",
        "m_Margin:RectOffset 16 0",
        "m_Padding:RectOffset 16 0",
        "m_Overflow:RectOffset 16 0",
        "m_Font:PPtr<Font> 12 0",
        "m_FontSize:int 4 0",
        "m_FontStyle:int 4 0",
        "m_Alignment:int 4 0",
        "m_WordWrap:bool 1 0",
        "m_RichText:bool 1 4000",
        "m_TextClipping:int 4 0",
        "m_ImagePosition:int 4 0",
        "m_ContentOffset:Vector2f 8 200000",
        "m_FixedWidth:float 4 0",
        "m_FixedHeight:float 4 0",
        "m_StretchWidth:bool 1 0",
        "m_StretchHeight:bool 1 4000",
    };
    // The order is part of the stored form: the eight states follow the name, then the four
    // offsets, the font and the remaining values.
    EXPECT_EQ(children(style), fields);
    const TypeTreeIterator name = style.FirstChild();
    EXPECT_EQ(children(name), (std::vector<std::string>{"Array:Array -1 4001"}));
    EXPECT_EQ(children(name.FirstChild()), (std::vector<std::string>{"size:int 4 1", "data:char 1 1"}));
    const TypeTreeIterator state = name.Next();
    EXPECT_EQ(children(state), (std::vector<std::string>{"m_Background:PPtr<Texture2D> 12 0", "m_TextColor:ColorRGBA 16 200000"}));
    EXPECT_EQ(children(state.FirstChild()), (std::vector<std::string>{"m_FileID:int 4 1", "m_PathID:SInt64 8 1"}));
    EXPECT_EQ(children(state.FirstChild().Next()),
        (std::vector<std::string>{"r:float 4 200001", "g:float 4 200001", "b:float 4 200001", "a:float 4 200001"}));
    // Nine steps on from the name pass the eight states and end at m_Border, whose sides are
    // stored left, right, top, bottom.
    EXPECT_EQ(children(style.FirstChild().Next().Next().Next().Next().Next().Next().Next().Next().Next()),
        (std::vector<std::string>{"m_Left:int 4 0", "m_Right:int 4 0", "m_Top:int 4 0", "m_Bottom:int 4 0"}));

    const TypeTreeIterator styles = style.Next();
    ASSERT_TRUE(styles);
    EXPECT_EQ(line(styles), "styles:vector -1 8000");
    // A vector holds an Array node, and that holds the size followed by the element description,
    // which is the node wanted here.
    const TypeTreeIterator data = styles.FirstChild().FirstChild().Next();
    ASSERT_TRUE(data);
    EXPECT_EQ(line(data), "data:GUIStyle -1 8000");
    EXPECT_EQ(children(data), fields);
}

// A style read by name from an older layout is the data over a new style's defaults: rich text the data
// leaves out is on again, whatever the style held before.
TEST_F(GUIStyleFieldsTest, AStyleReadByNameTakesTheDefaultsOfWhatTheDataLacks)
{
    mr::Ref<GUIStyleScripts::OldStyled> old = mr::New<GUIStyleScripts::OldStyled>();
    old->style = mr::New<GUIStyleScripts::OldStyleRecord>();
    old->style->m_Name = mr::Str("old");
    old->style->m_FontSize = 14;
    mr::Ref<Styled> now = mr::New<Styled>();
    now->style = mr::New<Style>();
    Style* held = now->style.Get();
    // Both values are moved away from their defaults so that a reset can be seen. The old layout
    // has neither field, so nothing in the data could set them back.
    Native(held).richText = false;
    Native(held).fixedWidth = 5;
    ConvertStoredFields(old.Get(), GUIStyleScripts::OldStyled::StaticClass(), now.Get(), Styled::StaticClass());
    // The wrapper already in the field is reused and its record refilled, so script code holding a
    // reference to it sees the new values.
    ASSERT_EQ(now->style.Get(), held);
    EXPECT_STREQ(Native(held).name.c_str(), "old");
    EXPECT_EQ(Native(held).fontSize, 14);
    EXPECT_TRUE(Native(held).richText);
    // The width of 5 set before the read is gone: the record goes back to a new style's defaults
    // before the data is laid over it, and the old values do not shine through.
    EXPECT_EQ(Native(held).fixedWidth, 0.0f);
}

namespace
{
// Swaps the wrapper class and inherits the rest, so the same record handling meets a class whose
// constructor throws.
struct BrokenStyleIMGUI : StandInIMGUI
{
    ScriptingClassPtr GetGUIStyleClass() override { return GUIStyleScripts::BrokenStyle::StaticClass(); }
};

// Follows the order of the other fixture but rebuilds just the managed field tables, as its test
// does not touch JSON.
class BrokenStyleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetIMGUIInterface(&m_Module);
        BuildManagedFieldCommandTables();
    }
    void TearDown() override
    {
        SetIMGUIInterface(nullptr);
        BuildManagedFieldCommandTables();
    }
    BrokenStyleIMGUI m_Module;
};
} // namespace

// A wrapper whose constructor throws is reported and kept as far as it was made; the value read has no
// record to go to and is dropped, and the read goes on.
TEST_F(BrokenStyleTest, AWrapperWhoseConstructorThrowsIsReportedAndTheReadGoesOn)
{
    using GUIStyleScripts::BrokenStyle;
    using GUIStyleScripts::BrokenStyled;
    mr::Ref<BrokenStyled> out = mr::New<BrokenStyled>();
    // Two null elements and a null field are written, so the stream holds three styles although no
    // wrapper was ever made.
    out->styles = mr::NewArray<BrokenStyle>(2);
    const std::vector<uint8_t> bytes = WriteFields(out.Get(), BrokenStyled::StaticClass());
    EXPECT_FALSE(out->style) << "the writer makes no wrapper";

    // Has to exist before the read, since the reports are logged while the wrappers are made.
    LogCapture log;
    mr::Ref<BrokenStyled> read = mr::New<BrokenStyled>();
    // Consuming every byte shows that a style without a record is still read past in full;
    // otherwise what follows it would be read from the wrong place.
    EXPECT_EQ(ReadFields(read.Get(), BrokenStyled::StaticClass(), bytes), bytes.size());
    ASSERT_TRUE(read->style);
    EXPECT_EQ(read->style->nativeHandle, nullptr);
    ASSERT_TRUE(read->styles);
    ASSERT_EQ(read->styles->get_Length(), 2);
    EXPECT_TRUE((*read->styles)[0] && (*read->styles)[1]);
    size_t reports = 0;
    for (const CapturedLogMessage& m : log.Messages())
        reports += m.message.find("no style record") != std::string::npos;
    // One for the field and two for the array elements, so a failure does not stop the next
    // wrapper from being tried.
    EXPECT_EQ(reports, 3u) << "one report per wrapper made";
}
