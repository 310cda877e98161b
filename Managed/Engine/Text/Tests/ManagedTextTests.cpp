// The managed text generator over the native one: its cache of the last layout, the bound calls' checks
// (a disposed generator raises "GetRef", a null list the argument exception) and the list copies.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Host/ManagedRuntime/Marshal.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Text/Text.h"
#include "Modules/Text/Font.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"

using namespace OrvixEngine;
using System::Collections::Generic::List;

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);

// Gives each test a trace device with known capabilities, and owns the native objects the test
// makes. Managed references do not free those natives here; whatever is pushed to m_Made is
// destroyed in TearDown.
class ManagedTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mr::EnsureThreadAttached();
        // Reset before the two values are set, so nothing an earlier test changed leaks in.
        ResetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().npotSupport = 2;
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // The objects go while the device is still set, so anything their destruction asks of it
        // finds one; clearing the device first would break that order.
        for (::Object* object : m_Made)
            DestroyObjectAndFree(object);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // A managed font made by script, then given the regular face to render from.
    Ref<OrvixEngine::Font> MakeDynamicFont()
    {
        Ref<OrvixEngine::Font> font = mr::New<OrvixEngine::Font>();
        ::Font* native = static_cast<::Font*>(font->m_CachedNativePtr);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns a font.
        EXPECT_NE(native, nullptr);
        m_Made.push_back(native);
        native->SetFontSize(16);
        FontImpl& impl = native->GetImpl();
        // This is what makes the font dynamic; the fixed font test leaves it out and gets false
        // from get_dynamic.
        impl.SetConvertCase(kDynamicFont);
        std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration. The face is read from the system font directory, so the layout
        // tests depend on that file being installed.
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        impl.SetFontData(data.data(), data.size());
        dynamic_array<CoreString> names(kMemTempAlloc);
        names.push_back(CoreString("Arial", kMemTempAlloc));
        impl.SetFontNames(names);
        ::Texture2D* texture = ObjectProduce<::Texture2D>();
        // The font refers to the texture, but the fixture destroys it, so it is recorded
        // separately from the font.
        m_Made.push_back(texture);
        native->SetTexture(PPtr<::Texture>(texture));
        // Runs last, once the size, face data, names and texture are all in place for it to work
        // from.
        native->AwakeFromLoad(kDefaultAwakeFromLoad);
        return font;
    }
    // Smallest settings that lay text out: fields not named here stay zero, so fontSize is 0 (no
    // size override) and updateBounds is false. Tests change their own copy.
    static TextGenerationSettings Settings(Ref<OrvixEngine::Font> font)
    {
        TextGenerationSettings s{};
        s.font = font;
        s.color = Color{1.0f, 1.0f, 1.0f, 1.0f};
        s.lineSpacing = 1.0f;
        s.scaleFactor = 1.0f;
        s.generationExtents = Vector2{200.0f, 50.0f};
        return s;
    }

    TraceGfxDevice m_Device;
    // Raw pointers, destroyed in the order they were added.
    std::vector<::Object*> m_Made;
};
} // namespace

// Follows one generator through its life: the constructor alone must create the native record, and
// the counts and extents must be readable before any text is populated.
TEST_F(ManagedTextTest, AGeneratorStartsEmptyAndADisposedOneRaisesGetRef)
{
    Ref<TextGenerator> generator = mr::New<TextGenerator>();
    EXPECT_NE(generator->m_Ptr, 0);
    EXPECT_EQ(generator->get_characterCount(), 0);
    EXPECT_EQ(generator->get_lineCount(), 0);
    const Rect extents = generator->get_rectExtents();
    EXPECT_EQ(extents.m_Width, 0.0f);
    EXPECT_EQ(extents.m_Height, 0.0f);

    generator->Dispose();
    EXPECT_EQ(generator->m_Ptr, 0) << "the native record is gone and the field says so";
    // RaisedBy runs the call and gives back the exception as type and message. Its text is empty
    // when nothing was raised, which the second Dispose below relies on.
    EXPECT_EQ(RaisedBy([&] { generator->get_characterCount(); }).Text(), "System.NullReferenceException: GetRef");
    EXPECT_EQ(RaisedBy([&] { generator->get_rectExtents(); }).Text(), "System.NullReferenceException: GetRef");
    // A second dispose (the finalizer's) finds nothing to free.
    EXPECT_EQ(RaisedBy([&] { generator->Dispose(); }).Text(), "");
}

// Uses the version counter of the cached vertex list to tell a cache hit from a new layout, since
// both return true and hold the same vertices.
TEST_F(ManagedTextTest, PopulatesOnceForEqualInputAndCopiesItsResultsIntoLists)
{
    Ref<OrvixEngine::Font> font = MakeDynamicFont();
    EXPECT_TRUE(font->get_dynamic());
    EXPECT_EQ(font->get_fontSize(), 16);
    Ref<TextGenerator> generator = mr::New<TextGenerator>();
    TextGenerationSettings settings = Settings(font);
    // ASSERT, because the counts below mean nothing if the layout failed.
    ASSERT_TRUE(generator->Populate(mr::Str("Hi"), settings));
    // Two letters plus the end cursor make 3 characters, and at four vertices each that gives the
    // 12 checked below.
    EXPECT_EQ(generator->get_characterCount(), 3);
    EXPECT_EQ(generator->get_lineCount(), 1);
    Ref<List<UIVertex>> vertices = generator->get_verts();
    EXPECT_EQ(vertices->get_Count(), 12);
    EXPECT_EQ(generator->get_characters()->get_Count(), 3);
    EXPECT_GT(generator->get_characters()->get_Item(1).cursorPos.x, 0.0f);

    // Equal input answers from the cache: the cached lists are not refilled.
    const int32_t version = vertices->_version;
    settings.generateOutOfBounds = true; // not part of the comparison
    ASSERT_TRUE(generator->Populate(mr::Str("Hi"), settings));
    EXPECT_EQ(generator->get_verts()->_version, version);
    // Drops the cached result, so the same text and settings are laid out again and the list is
    // refilled, which moves its version.
    generator->Invalidate();
    ASSERT_TRUE(generator->Populate(mr::Str("Hi"), settings));
    EXPECT_NE(generator->get_verts()->_version, version);

    EXPECT_GT(generator->GetPreferredWidth(mr::Str("Hello there"), settings), generator->GetPreferredWidth(mr::Str("Hi"), settings));

    // The preferred sizes lay out with bounds and unbounded overflow: width in both directions, height only
    // vertically, keeping the caller's horizontal mode.
    settings.horizontalOverflow = OrvixEngine::HorizontalWrapMode::Wrap;
    // Truncate and the false updateBounds are chosen to differ from what the preferred size calls
    // must use, so a setting passed through unchanged shows up as a failure.
    settings.verticalOverflow = OrvixEngine::VerticalWrapMode::Truncate;
    settings.updateBounds = false;
    // First row: the width call turns the caller's Wrap into Overflow. Second row: the height call
    // leaves Wrap alone, since the height depends on where lines break.
    const struct
    {
        bool height;
        OrvixEngine::HorizontalWrapMode horizontal;
    } preferred[] = {{false, OrvixEngine::HorizontalWrapMode::Overflow}, {true, OrvixEngine::HorizontalWrapMode::Wrap}};
    for (const auto& p : preferred)
    {
        // The returned size is dropped; the call is made for the settings it leaves in
        // m_LastSettings.
        p.height ? generator->GetPreferredHeight(mr::Str("Hi"), settings) : generator->GetPreferredWidth(mr::Str("Hi"), settings);
        EXPECT_EQ(generator->m_LastSettings.horizontalOverflow, p.horizontal) << p.height;
        EXPECT_EQ(generator->m_LastSettings.verticalOverflow, OrvixEngine::VerticalWrapMode::Overflow) << p.height;
        EXPECT_TRUE(generator->m_LastSettings.updateBounds) << p.height;
    }
}

// Covers the two ways a results list can arrive, with room to spare and with none, after the null
// list that is refused before any copying.
TEST_F(ManagedTextTest, ListCopiesCheckTheListAndReuseItsArray)
{
    Ref<OrvixEngine::Font> font = MakeDynamicFont();
    Ref<TextGenerator> generator = mr::New<TextGenerator>();
    // The text has 3 characters including the line feed, so with the end cursor there are 4, on 2
    // lines.
    ASSERT_TRUE(generator->Populate(mr::Str("a\nb"), Settings(font)));
    EXPECT_EQ(RaisedBy([&] { generator->GetLines(nullptr); }).Text(), "System.ArgumentException: The results list cannot be null");
    Ref<List<UILineInfo>> lines = mr::New<List<UILineInfo>>(100);
    // Kept to compare identity later: capacity 100 is far above the 2 lines, so the copy must
    // write into this same array.
    auto* array = lines->_items.Get();
    generator->GetLines(lines);
    EXPECT_EQ(lines->get_Count(), 2);
    EXPECT_EQ(lines->_items.Get(), array) << "an array long enough is kept";
    EXPECT_GT(lines->get_Item(0).topY, lines->get_Item(1).topY) << "y grows upward";

    // A list too short gets an array of exactly the records.
    Ref<List<UIVertex>> vertices = mr::New<List<UIVertex>>();
    generator->GetVertices(vertices);
    EXPECT_EQ(vertices->get_Count(), 16); // a, the line feed, b and the end cursor
    // The length equals the count, 4 characters times 4 vertices, where growing by repeated adding
    // could leave spare room.
    EXPECT_EQ(vertices->_items->get_Length(), 16);
    // A new list starts at version 0, so 1 means that the whole copy counts as a single change and
    // not as 16 separate adds.
    EXPECT_EQ(vertices->_version, 1);
    EXPECT_EQ(vertices->get_Item(0).normal.z, -1.0f) << "the native defaults cross unchanged";
}

// A missing font is an ordinary failure here: the call returns false, and the error code stays in
// m_LastValid for later calls to answer from.
TEST_F(ManagedTextTest, WithoutAFontPopulateFailsWithErrorFourAndLogsNothing)
{
    Ref<TextGenerator> generator = mr::New<TextGenerator>();
    // Has to exist before the call, since it counts just what is logged during its lifetime.
    LogCapture log;
    EXPECT_FALSE(generator->PopulateWithErrors(mr::Str("x"), Settings(nullptr), nullptr));
    EXPECT_EQ(generator->m_LastValid, 4);
    EXPECT_EQ(log.Count(), 0u);
}

// Keeps what the default logger hands its handler, to see the format and its arguments apart.
class RecordingLogHandler : public OrvixEngine::DebugLogHandler
{
    MR_CLASS(RecordingLogHandler, OrvixEngine::DebugLogHandler)
    void LogFormat(OrvixEngine::LogType logType, Ref<OrvixEngine::Object> context, Ref<String> format, Ref<System::Array<System::Object>> args) override
    {
        // Nothing is passed on to the base handler, so a recorded message does not reach the
        // normal log.
        types.push_back(logType);
        contexts.push_back(context);
        formats.push_back(format);
        arguments.push_back(args);
    }
    // The four vectors grow together: the same index in each belongs to the same LogFormat call.
    std::vector<OrvixEngine::LogType> types;
    std::vector<Ref<OrvixEngine::Object>> contexts;
    std::vector<Ref<String>> formats;
    std::vector<Ref<System::Array<System::Object>>> arguments;
};

// A fixed font refuses the size and style overrides with one formatted warning naming it; the caller's settings
// are what the cache keeps, so asking again answers from it without a second warning.
TEST_F(ManagedTextTest, AFixedFontWarnsOnceInFormatAndTheCacheKeepsTheUnvalidatedSettings)
{
    // Made without MakeDynamicFont, so it has no face data and stays fixed.
    Ref<OrvixEngine::Font> font = mr::New<OrvixEngine::Font>();
    m_Made.push_back(static_cast<::Object*>(font->m_CachedNativePtr));
    // The name is set so that the warning's argument can be recognised at the end.
    font->set_name(mr::Str("Fixed"));
    ASSERT_FALSE(font->get_dynamic());
    Ref<OrvixEngine::IDebugLogger> logger = OrvixEngine::Debug::get_defaultLogger();
    // The default logger is shared by the whole process, so its handler is saved here and put back
    // after the two calls.
    Ref<OrvixEngine::IDebugLogHandler> previous = logger->get_logHandler();
    Ref<RecordingLogHandler> recorder = mr::New<RecordingLogHandler>();
    logger->set_logHandler(Ref<OrvixEngine::IDebugLogHandler>(recorder.Get()));

    Ref<TextGenerator> generator = mr::New<TextGenerator>();
    TextGenerationSettings settings = Settings(font);
    // Settings leaves the size at 0; a value of 14 is the override that a fixed font refuses.
    settings.fontSize = 14;
    generator->Populate(mr::Str("abc"), settings);
    // Same text and settings as before. Had the cache kept the corrected settings, 14 would not
    // match them and a second warning would follow.
    generator->Populate(mr::Str("abc"), settings);
    // Restored before the checks, because a failing ASSERT leaves the test at once and would leave
    // the recorder installed for later tests.
    logger->set_logHandler(previous);

    EXPECT_EQ(generator->m_LastSettings.fontSize, 14);
    // ASSERT guards the indexing below, which needs exactly one recorded call.
    ASSERT_EQ(recorder->formats.size(), 1u);
    EXPECT_EQ(recorder->types[0], OrvixEngine::LogType::Warning);
    EXPECT_TRUE(OrvixEngine::Object::op_Equality(recorder->contexts[0], font));
    EXPECT_NE(recorder->formats[0]->ToUtf8().find("{0}"), std::string::npos);
    // Together with the line above, this shows that the handler receives the real message
    // template. A message formatted beforehand and passed through a bare placeholder would fail
    // here.
    EXPECT_NE(recorder->formats[0]->ToUtf8(), "{0}");
    ASSERT_EQ(recorder->arguments[0]->get_Length(), 1);
    EXPECT_EQ(mr::As<String>((*recorder->arguments[0])[0])->ToUtf8(), "Fixed");
}

// A rebuilt atlas reaches the managed font's subscribers through the text module's table, also after scripting
// was set up again.
TEST_F(ManagedTextTest, ARebuiltAtlasReachesTheManagedSubscribersAcrossAScriptingReload)
{
    MonoManager* manager = GetMonoManagerPtr();
    // The assembly name has to be on the manager's list before the load below, which works from
    // that list.
    manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.TextRenderingModule.dll"));
    MonoManagerLoadAssemblies(*manager);
    RunScriptingSetUpCallbacks();
    Ref<OrvixEngine::Font> font = MakeDynamicFont();
    ::Font* native = static_cast<::Font*>(font->m_CachedNativePtr);

    // Static, so the lambda can use it without a capture.
    static std::vector<void*> s_Heard;
    // A static vector outlives the test body, so entries from a repeated run in the same process
    // are dropped first.
    s_Heard.clear();
    auto handler = OrvixEngine::Font::TextureRebuiltHandler::Create([](Ref<OrvixEngine::Font> rebuilt) { s_Heard.push_back(rebuilt.Get()); });
    OrvixEngine::Font::add_FontTextureRebuilt(handler);
    InvokeTextureRebuiltCallback(*native);
    // Stands in for a scripting reload. The subscription itself is not renewed, so the second
    // rebuild shows whether the link from the native font survived.
    RunScriptingSetUpCallbacks();
    InvokeTextureRebuiltCallback(*native);
    // Removed before the check, so the handler does not stay subscribed for later tests whatever
    // the result.
    OrvixEngine::Font::remove_FontTextureRebuilt(handler);
    // Two rebuilds give two entries, both the same managed font. One entry would mean the link was
    // lost by the second set up, and three that it had been hooked twice.
    EXPECT_EQ(s_Heard, (std::vector<void*>{font.Get(), font.Get()}));
    // What scripts subscribe by, and the type of a font's own callback.
    mr::Class* fontClass = OrvixEngine::Font::StaticClass();
    // The 1 is the parameter count, so the lookup has to match the one-argument method.
    EXPECT_NE(fontClass->FindMethod("add_FontTextureRebuilt", 1), nullptr);
    EXPECT_NE(fontClass->FindMethod("remove_FontTextureRebuilt", 1), nullptr);
    EXPECT_NE(fontClass->FindNestedClass("FontRebuildCallback"), nullptr);
}

// Neither the settings record nor the generator crosses to native code: the settings hold the font, and the
// generator holds the settings, so it names that field without the reason.
MR_DESCRIBE(RecordingLogHandler, "TestScripts.dll", "TextTests")
{
    MR_CTOR();
}

// Runs without the fixture, as no font, device or layout is involved, just class descriptions and
// raw buffers.
TEST(ManagedTextMarshal, SettingsAndGeneratorsAreRefusedBothWaysAndReleaseNothing)
{
    // The first text ends with a reason because the record holds the offending reference itself;
    // the second stops at the field, whose type is refused in turn.
    const struct
    {
        mr::Class* klass;
        const char* text;
    } cases[] = {
        {mr::ClassOf<TextGenerationSettings>::Get(),
            "Cannot marshal field 'font' of type 'TextGenerationSettings': Reference type field marshaling is not supported."},
        {TextGenerator::StaticClass(), "Cannot marshal field 'm_LastSettings' of type 'TextGenerator'."},
    };
    for (const auto& c : cases)
    {
        // Plain storage standing in for either class: 16-byte aligned, with the managed side
        // zeroed so that its references read as null.
        alignas(16) unsigned char managed[512] = {};
        alignas(16) unsigned char native[512];
        // Guards the fixed 512-byte buffer, so a type that outgrows it stops the test before
        // anything is converted.
        ASSERT_LE(mr::NativeSizeOf(c.klass), sizeof(native));
        // Never written: what a release would free is garbage.
        memset(native, 0xa5, sizeof(native));
        const std::string expected = std::string("System.Runtime.InteropServices.MarshalDirectiveException: ") + c.text;
        EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(c.klass, managed, native); }).Text(), expected);
        EXPECT_EQ(RaisedBy([&] { mr::MarshalFromNative(c.klass, native, managed); }).Text(), expected);
        // Empty text means that cleanup raises nothing, unlike the two conversions. Following any
        // pointer made of the fill bytes would most likely crash the test instead.
        EXPECT_EQ(RaisedBy([&] { mr::MarshalCleanup(c.klass, native); }).Text(), "");
    }
}

// The names the natives are bound under, parameter types and all.
TEST(ManagedTextBindings, BoundCallsResolveByTheirFullNames)
{
    mr::Class* font = OrvixEngine::Font::StaticClass();
    mr::Class* generator = TextGenerator::StaticClass();
    // Each row pairs a member's key with the full name expected for it: namespace and class, two
    // colons, the method, then parameter types separated by commas without spaces. A by-reference
    // parameter ends in an ampersand. Static calls list the object they act on first, as Populate
    // does with its TextGenerator, while instance calls such as get_dynamic leave it out. The list
    // getters take System.Object, so their element type does not appear.
    const struct
    {
        mr::Class* klass;
        const void* key;
        const char* name;
    } cases[] = {
        {font, &mr::detail::kMemberKey<&OrvixEngine::Font::Internal_CreateFont>, "OrvixEngine.Font::Internal_CreateFont(OrvixEngine.Font,System.String)"},
        {font, &mr::detail::kMemberKey<&OrvixEngine::Font::get_material>, "OrvixEngine.Font::get_material()"},
        {font, &mr::detail::kMemberKey<&OrvixEngine::Font::HasCharacter>, "OrvixEngine.Font::HasCharacter(System.Char)"},
        {font, &mr::detail::kMemberKey<&OrvixEngine::Font::get_dynamic>, "OrvixEngine.Font::get_dynamic()"},
        {font, &mr::detail::kMemberKey<&OrvixEngine::Font::get_fontSize>, "OrvixEngine.Font::get_fontSize()"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::Init>, "OrvixEngine.TextGenerator::Init()"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::Dispose_cpp>, "OrvixEngine.TextGenerator::Dispose_cpp()"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::INTERNAL_CALL_Populate_Internal_cpp>,
            "OrvixEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp(OrvixEngine.TextGenerator,System.String,OrvixEngine.Font,"
            "OrvixEngine.Color&,System.Int32,System.Single,System.Single,OrvixEngine.FontStyle,System.Boolean,System.Boolean,System.Int32,"
            "System.Int32,System.Int32,System.Int32,System.Boolean,OrvixEngine.TextAnchor,System.Single,System.Single,System.Single,"
            "System.Single,System.Boolean,System.Boolean,System.UInt32&)"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::INTERNAL_get_rectExtents>, "OrvixEngine.TextGenerator::INTERNAL_get_rectExtents(OrvixEngine.Rect&)"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::GetVerticesInternal>, "OrvixEngine.TextGenerator::GetVerticesInternal(System.Object)"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::get_characterCount>, "OrvixEngine.TextGenerator::get_characterCount()"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::GetCharactersInternal>, "OrvixEngine.TextGenerator::GetCharactersInternal(System.Object)"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::get_lineCount>, "OrvixEngine.TextGenerator::get_lineCount()"},
        {generator, &mr::detail::kMemberKey<&TextGenerator::GetLinesInternal>, "OrvixEngine.TextGenerator::GetLinesInternal(System.Object)"},
    };
    // The key is the address of a variable instantiated per member pointer, so it identifies the
    // member without any text. Changing a parameter type in a declaration changes the resulting
    // name and fails its row.
    for (const auto& c : cases)
        EXPECT_EQ(mr::InternalCallNameOf(c.klass, c.key), c.name);
}
