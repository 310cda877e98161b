// GUI style fields through the JSON utility, with a stand-in for the immediate-mode GUI module that gives
// the managed style class: without the module the JSON tables have no GUIStyle row.
#include <gtest/gtest.h>

#include <string>

#include "Host/ManagedRuntime/String.h"
#include "Managed/Engine/Core/Tests/JsonUtilityCalls.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StoredSizeCounter.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace GUIStyleScripts
{
using mr::Ref;

int32_t s_AfterDeserializeCalls = 0;

// The module's style class as far as JSON sees it: its native record behind the first field, and the
// hook a read calls.
class Style : public System::Object
{
    MR_CLASS(Style, System::Object)
    void* nativeHandle;
    void ctor()
    {
        Super::ctor();
        nativeHandle = OrvixNew<::GUIStyle>(kMemTest);
    }
    ~Style() noexcept(false) { OrvixDelete(static_cast<::GUIStyle*>(nativeHandle), kMemTest); }
    void InternalOnAfterDeserialize() { ++s_AfterDeserializeCalls; }
};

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
    MR_METHOD(InternalOnAfterDeserialize, mr::kMethodPrivate);
}
MR_DESCRIBE(Styled, "TestScripts.dll", "GUIStyleScripts")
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

struct StandInIMGUI : IIMGUI
{
    bool RunOnGUI(int32_t, ControlIDList&, bool, int32_t, ScriptingMethodPtr, int32_t) override { return false; }
    void RegisterGUIClient(IGUIClient&) override {}
    ScriptingClassPtr GetGUIStyleClass() override { return Style::StaticClass(); }
    uint32_t GetGUITargetDisplayMask(ScriptingClassPtr) override { return 1; }
    ControlIDList* CreateControlIDList() override { return nullptr; }
    void DestroyControlIDList(ControlIDList*) override {}
    void* NewGUIStyleRecord() override { return OrvixNew<::GUIStyle>(kMemTest); }
    void CopyGUIStyleRecord(void* to, const void* from) override { *static_cast<::GUIStyle*>(to) = *static_cast<const ::GUIStyle*>(from); }
    void DeleteGUIStyleRecord(void* record) override { OrvixDelete(static_cast<::GUIStyle*>(record), kMemTest); }
    void TransferGUIStyleRecord(JsonTransferReader& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(JsonTransferWriter& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
    void TransferGUIStyleRecord(BinaryStreamReader& transfer, void* record) override { static_cast<::GUIStyle*>(record)->Transfer(transfer); }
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
    StandInIMGUI m_Module;
};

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

    Styled* read = ReadStyled("{\"style\":{\"m_Name\":\"box\",\"m_FontSize\":3,\"m_Font\":{},\"m_Hover\":{\"m_TextColor\":{\"r\":1}}},"
                        "\"styles\":[{},{\"m_Name\":\"b\",\"m_Font\":{\"instanceID\":4}}]}");
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(read->style);
    EXPECT_STREQ(NativeStyle(read->style.Get()).name.c_str(), "box");
    EXPECT_EQ(NativeStyle(read->style.Get()).fontSize, 3);
    EXPECT_EQ(NativeStyle(read->style.Get()).font.instanceID, 0);
    EXPECT_EQ(NativeStyle(read->style.Get()).states[kGUIStyleHover].textColor.r, 1.0f);
    EXPECT_TRUE(NativeStyle(read->style.Get()).richText);
    ASSERT_TRUE(read->styles);
    ASSERT_EQ(read->styles->get_Length(), 2);
    EXPECT_STREQ(NativeStyle((*read->styles)[0].Get()).name.c_str(), "");
    EXPECT_STREQ(NativeStyle((*read->styles)[1].Get()).name.c_str(), "b");
    EXPECT_EQ(NativeStyle((*read->styles)[1].Get()).font.instanceID, 4);
    EXPECT_EQ(GUIStyleScripts::s_AfterDeserializeCalls, 3);

    const std::string json = ToJson()(read, false)->ToUtf8();
    EXPECT_NE(json.find("\"style\":{\"m_Name\":\"box\",\"m_Normal\":{\"m_Background\":{\"instanceID\":0},"), std::string::npos) << json;
    EXPECT_NE(json.find("\"m_FontSize\":3,"), std::string::npos) << json;
}
