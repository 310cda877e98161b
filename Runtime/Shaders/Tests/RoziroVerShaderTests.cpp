#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/LogCapture.h"

using namespace shadertest;

namespace
{
class RoziroVerShaderTest : public ShaderTest
{
};

// Program data of GLES entries, each a keyword text and a code text, with no bindings or parameters.
// tails, when given, holds each entry's words after its code (else source map, channels, groups and
// bindings all 0).
dynamic_array<uint8_t> EntryData(const std::vector<std::pair<std::string, std::string>>& entries, const std::vector<std::vector<uint32_t>>& tails = {})
{
    std::string out;
    auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto text = [&](const std::string& t) {
        u32(static_cast<uint32_t>(t.size()));
        out += t;
        out.append((4 - t.size() % 4) % 4, '\0');
    };
    u32(static_cast<uint32_t>(entries.size()));
    out.append(8 * entries.size(), '\0');
    for (size_t e = 0; e < entries.size(); ++e)
    {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        for (uint32_t v : {kBinarySubProgramMagic, 4u, 0u, 0u, 0u, 0u})
            u32(v);
        u32(entries[e].first.empty() ? 0 : 1);
        if (!entries[e].first.empty())
            text(entries[e].first);
        text(entries[e].second);
        for (uint32_t v : e < tails.size() ? tails[e] : std::vector<uint32_t>{0u, 0u, 0u, 0u})
            u32(v); // source map, channels, groups, bindings
        const uint32_t length = static_cast<uint32_t>(out.size()) - offset;
        memcpy(&out[4 + 8 * e], &offset, 4);
        memcpy(&out[8 + 8 * e], &length, 4);
    }
    dynamic_array<uint8_t> data(kMemTempAlloc);
    data.resize_uninitialized(out.size());
    memcpy(data.data(), out.data(), out.size());
    return data;
}

// The texts of a built form point into the program data, which the form takes over when the texts still
// to compile fill it or copies them out of otherwise: either way the shader holds no program data, every
// text to compile reads back, and the one compiled at load went to the device and is not kept.
TEST_F(RoziroVerShaderTest, ProgramTextsOutliveTheProgramDataWhetherItIsKeptOrCopied)
{
    const char* const kVariants[] = {"", "FOG_LINEAR", "FOG_EXP", "FOG_EXP2", "DIRECTIONAL"};
    const struct
    {
        size_t length;
        uint32_t variants;
        bool dataKept;
    } cases[] = {{3, 2, false}, {4000, 2, false}, {4000, 5, true}};
    for (const auto& c : cases)
    {
        PassSpec pass;
        pass.variants.assign(kVariants, kVariants + c.variants);
        SerializedShader* form = MakeForm("Test/Texts", {{pass}});
        for (int32_t stage : {1, 2})
            for (uint32_t v = 0; v < c.variants; ++v)
            {
                SerializedSubProgram& record = form->m_SubShaders[0].m_Passes[0].programs[stage].m_SubPrograms[v];
                record.m_BlobIndex = v;
                record.programCode.clear();
            }
        std::vector<std::pair<std::string, std::string>> entries;
        for (uint32_t v = 0; v < c.variants; ++v)
            entries.push_back({kVariants[v], std::string(c.length, static_cast<char>('a' + v))});
        const dynamic_array<uint8_t> data = EntryData(entries);
        CreatedProgramTexts().clear();
        Shader* shader = Track(ObjectProduce<Shader>());
        shader->SetStoredForm(form, data);
        EXPECT_EQ(shader->GetProgramData().get_label(), kMemDynamicArray) << "where memory reports list it";
        shader->EnsureReady();
        ASSERT_TRUE(shader->IsLoaded()) << c.length;
        EXPECT_TRUE(shader->GetProgramData().empty()) << c.length;
        EXPECT_EQ(CreatedProgramTexts(), std::vector<std::string>{entries[0].second}) << c.length;
        RoziroVerPassState& state = shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state;
        EXPECT_EQ(state.programs[1]->GetSubProgram(0)->code, nullptr);
        EXPECT_EQ(state.programs[2]->GetSubProgram(0)->code, nullptr);
        for (int32_t v = 1; v < static_cast<int32_t>(c.variants); ++v)
        {
            const SharedProgramText* vertex = state.programs[1]->GetSubProgram(v)->code;
            ASSERT_NE(vertex, nullptr);
            EXPECT_EQ(state.programs[2]->GetSubProgram(v)->code, vertex);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(vertex->Data()), vertex->Size()), entries[v].second) << c.length;
            EXPECT_EQ(vertex->GetStore()->GetKeptBytes(), c.dataKept ? data.size() : (c.variants - 1) * c.length) << c.length << " " << c.variants;
        }
    }
}

// An entry that cannot be read is warned about with the shader's name, and its variant is made from the
// stored record itself rather than dropped.
TEST_F(RoziroVerShaderTest, AnUnreadableEntryIsWarnedAboutAndTheRecordMakesTheVariant)
{
    PassSpec damaged;
    damaged.variants = {""};
    damaged.codes = {"void fromRecord;"};
    SerializedShader* form = MakeForm("Test/Damaged", {{damaged}});
    for (int32_t stage : {1, 2})
        form->m_SubShaders[0].m_Passes[0].programs[stage].m_SubPrograms[0].m_BlobIndex = 0;
    // Channel pairs announced that the entry does not hold.
    const dynamic_array<uint8_t> data = EntryData({{"", "void fromEntry;"}}, {{0u, 1000u}});
    Shader* shader = Track(ObjectProduce<Shader>());
    LogCapture log;
    shader->SetStoredForm(form, data);
    shader->EnsureReady();
    ASSERT_TRUE(shader->IsLoaded());
    // Once for each stage's record of the entry.
    EXPECT_EQ(log.Count("Failed to load GpuProgram from binary shader data in 'Test/Damaged'."), 2u);
    EXPECT_EQ(log.Count("Failed to find expected binary shader data in 'Test/Damaged'."), 0u);
    ASSERT_FALSE(CreatedProgramTexts().empty());
    EXPECT_EQ(CreatedProgramTexts()[0], "void fromRecord;");
}

// An entry of keywords and code alone makes its sub-program straight from its bytes, one with channel pairs
// through a record read from it: both give what a record read from the entry gives.
TEST_F(RoziroVerShaderTest, EntriesMakeTheSubProgramsTheirRecordsWould)
{
    PassSpec spec;
    spec.variants = {"", "FOG_LINEAR"};
    SerializedShader* form = MakeForm("Test/Entries", {{spec}});
    for (int32_t stage : {1, 2})
        for (uint32_t v = 0; v < 2; ++v)
        {
            SerializedSubProgram& record = form->m_SubShaders[0].m_Passes[0].programs[stage].m_SubPrograms[v];
            record.m_BlobIndex = v;
            record.programCode.clear();
        }
    const dynamic_array<uint8_t> data = EntryData({{"", "void bare;"}, {"FOG_LINEAR", "void paired;"}}, {{6u, 0u, 0u, 0u}, {0u, 1u, 3u, 14u, 0u, 0u}});
    Shader* shader = Track(ObjectProduce<Shader>());
    shader->SetStoredForm(form, data);
    shader->EnsureReady();
    ASSERT_TRUE(shader->IsLoaded());
    RoziroVerPassState& state = shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state;
    for (uint32_t v = 0; v < 2; ++v)
    {
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        ASSERT_TRUE(ProgramDataFindEntry(data.data(), data.size(), v, begin, end));
        const std::unique_ptr<SerializedSubProgram> decoded = BinarySubProgramRead(begin, end);
        ASSERT_TRUE(decoded);
        shadertest::SubProgramPtr expected(ShaderCreateSubProgram(*decoded, nullptr, nullptr));
        ASSERT_NE(expected, nullptr);
        const RoziroVerSubProgram& made = *state.programs[1]->GetSubProgram(static_cast<int32_t>(v));
        EXPECT_EQ(made.programType, expected->programType) << v;
        EXPECT_EQ(made.keywords, expected->keywords) << v;
        EXPECT_EQ(made.vertexInputMask, expected->vertexInputMask) << v;
        EXPECT_EQ(memcmp(made.channelBindings, expected->channelBindings, sizeof(made.channelBindings)), 0) << v;
        // The first variant was compiled at load: the device had its text.
        ASSERT_NE(expected->code, nullptr);
        const std::string text(reinterpret_cast<const char*>(expected->code->Data()), expected->code->Size());
        if (v == 0)
        {
            EXPECT_EQ(made.code, nullptr);
            ASSERT_FALSE(CreatedProgramTexts().empty());
            EXPECT_EQ(CreatedProgramTexts()[0], text);
            continue;
        }
        ASSERT_NE(made.code, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(made.code->Data()), made.code->Size()), text) << v;
    }
    EXPECT_EQ(state.programs[1]->GetSubProgram(0)->vertexInputMask, 6);
    EXPECT_EQ(state.programs[1]->GetSubProgram(1)->channelBindings[3], 2);
}

// The keywords a pass's read looked up start off its entry reads: each entry's variant has the keywords
// its own names give, whatever places the names hold in the table; a registry made anew since the read
// looks its names up again.
TEST_F(RoziroVerShaderTest, EntriesTakeTheKeywordsTheirNamesGiveAfterTheReadsLookUps)
{
    for (bool registryAnew : {false, true})
    {
        PassSpec spec;
        spec.variants = {"", "", ""};
        SerializedShader* form = MakeForm("Test/ReadKeywords", {{spec}});
        SerializedPass& pass = form->m_SubShaders[0].m_Passes[0];
        const char* const names[] = {"_KW_READ_B", "_KW_READ_A"};
        pass.m_NameIndices.pairs.clear();
        pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString(names[0]), 0));
        pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString(names[1]), 1));
        for (int32_t stage : {1, 2})
            for (uint32_t v = 0; v < 3; ++v)
            {
                SerializedSubProgram& record = pass.programs[stage].m_SubPrograms[v];
                record.m_BlobIndex = v;
                record.programCode.clear();
                record.m_KeywordIndices.clear();
                if (v != 0)
                    record.m_KeywordIndices.push_back(static_cast<uint16_t>(v - 1)); // B, then A: not the names' order
            }
        pass.ResolveNames();
        ASSERT_EQ(pass.m_ResolvedKeywordCount, 2u);
        if (registryAnew)
        {
            ShaderKeywordRegistryCleanup();
            ShaderKeywordRegistryInit();
            // The names take other places in the new registry than the read found them at.
            ShaderKeywordFromName("_KW_READ_FIRST_IN_NEW");
        }
        const dynamic_array<uint8_t> data = EntryData({{"", "void none;"}, {names[0], "void b;"}, {names[1], "void a;"}});
        Shader* shader = Track(ObjectProduce<Shader>());
        shader->SetStoredForm(form, data);
        shader->EnsureReady();
        ASSERT_TRUE(shader->IsLoaded());
        RoziroVerPassState& state = shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state;
        ASSERT_EQ(state.programs[1]->GetSubProgramCount(), 3);
        for (uint32_t v = 0; v < 3; ++v)
        {
            ShaderKeywordSet expected;
            if (v != 0)
                expected.Enable(ShaderKeywordFromName(names[v - 1]));
            EXPECT_EQ(state.programs[1]->GetSubProgram(static_cast<int32_t>(v))->keywords, expected) << registryAnew << v;
        }
    }
}

TEST_F(RoziroVerShaderTest, QueueNamesTakeAnOffsetButNoBareNumber)
{
    const struct
    {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {{"Geometry+1", true, 2001}, {"alphatest", true, 2450}, {"Transparent-100", true, 2900}, {"Overlay", true, 4000},
        {"2000", false, 7}, {"Geometryx", false, 7}, {"Later", false, 7}};
    for (const auto& c : cases)
    {
        int32_t value = 7;
        EXPECT_EQ(ParseQueueName(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(RoziroVerShaderTest, UsePassTakesTheNamedPassesOrDropsItsSubShader)
{
    PassSpec base;
    base.name = "BASE";
    Shader* source = MakeShader(MakeForm("Test/Source", {{base}}));
    ASSERT_TRUE(source->IsLoaded());
    const std::string tooLong = std::string(256, 'S') + "/BASE";
    const struct
    {
        std::string useName;
        int32_t passes; // of the first sub-shader; 0 when it was dropped
    } cases[] = {{"Test/Source/BASE", 1}, {"Test/Source/Missing", 0}, {"NoSlash", 0}, {"/BASE", 0}, {tooLong, 0}};
    for (const auto& c : cases)
    {
        PassSpec use;
        use.useName = c.useName;
        PassSpec own;
        own.name = "OWN";
        // The second sub-shader is there to see whether the first was dropped.
        LogCapture log;
        Shader* user = MakeShader(MakeForm("Test/User", {{use}, {own}}));
        RoziroVerShader* form = user->GetRuntimeForm();
        ASSERT_NE(form, nullptr);
        const bool kept = form->GetSubShaderCount() == 2;
        EXPECT_EQ(kept ? form->GetSubShader(0).GetPassCount() : 0, c.passes) << c.useName.size();
        if (kept)
        {
            EXPECT_EQ(form->GetSubShader(0).GetPass(0), source->GetRuntimeForm()->GetSubShader(0).GetPass(0)); // shared, not copied
        }
        // The long name is refused rather than cut into another shader's name.
        if (c.useName.size() > 256)
        {
            EXPECT_EQ(log.Count(), 1u);
        }
    }
}

TEST_F(RoziroVerShaderTest, FallbackSubShadersFollowAndAShaderNamingItselfHasNone)
{
    PassSpec pass;
    Shader* fallback = MakeShader(MakeForm("Test/Fallback", {{pass}}));
    SerializedShader* form = MakeForm("Test/Main", {{pass}});
    form->m_FallbackName = "Test/Fallback";
    Shader* shader = MakeShader(form);
    EXPECT_EQ(shader->GetRuntimeForm()->GetSubShaderCount(), 2);
    EXPECT_EQ(shader->GetRuntimeForm()->GetSubShader(1).GetPass(0), fallback->GetRuntimeForm()->GetSubShader(0).GetPass(0));
    SerializedShader* self = MakeForm("Test/Self", {{pass}});
    self->m_FallbackName = "Test/Self";
    EXPECT_EQ(MakeShader(self)->GetRuntimeForm()->GetSubShaderCount(), 1);
    // A shader naming itself as a dependency is found while it builds, not built again from inside.
    SerializedShader* looped = MakeForm("Test/Loop", {{pass}});
    SerializedShaderDependency dep;
    dep.from = "Self";
    dep.to = "Test/Loop";
    looped->m_Dependencies.push_back(dep);
    EXPECT_TRUE(MakeShader(looped)->IsLoaded());
    SerializedShader* missing = MakeForm("Test/Lost", {{pass}});
    missing->m_FallbackName = "Test/Nowhere";
    MakeShader(missing);
    EXPECT_NE(ConsoleText().find("Shader 'Test/Lost': fallback shader 'Test/Nowhere' not found"), std::string::npos);
}

// In a ring of fallbacks the shader reached first is still building when the other names it back: it has
// no runtime form yet, so the other reports the fallback it cannot set and takes none of the error
// shader's sub-shaders; a UsePass naming it back adds no pass.
TEST_F(RoziroVerShaderTest, AShaderStillBuildingIsNoFallbackAndLendsNoPass)
{
    PassSpec errorPass;
    errorPass.name = "RINGPASS";
    Shader* error = MakeShader(MakeForm("Hidden/InternalErrorShader", {{errorPass}}));
    SetErrorShader(error);
    PassSpec pass;
    SerializedShader* second = MakeForm("Test/RingSecond", {{pass}});
    second->m_FallbackName = "Test/RingFirst";
    Shader* secondShader = Track(ObjectProduce<Shader>());
    secondShader->SetName("Test/RingSecond");
    secondShader->SetStoredForm(second, dynamic_array<uint8_t>(kMemTempAlloc));
    PassSpec usePass;
    usePass.useName = "Test/RingFirst/RINGPASS";
    SerializedShader* third = MakeForm("Test/RingThird", {{pass}, {usePass}});
    third->m_FallbackName = "Test/RingFirst";
    Shader* thirdShader = Track(ObjectProduce<Shader>());
    thirdShader->SetName("Test/RingThird");
    thirdShader->SetStoredForm(third, dynamic_array<uint8_t>(kMemTempAlloc));

    SerializedShader* first = MakeForm("Test/RingFirst", {{pass}});
    first->m_FallbackName = "Test/RingSecond";
    SerializedShaderDependency dep;
    dep.from = "Third";
    dep.to = "Test/RingThird";
    first->m_Dependencies.push_back(dep);
    Shader* firstShader = MakeShader(first);

    ASSERT_TRUE(secondShader->IsLoaded());
    EXPECT_EQ(secondShader->GetRuntimeForm()->GetSubShaderCount(), 1);
    EXPECT_NE(ConsoleText().find("Shader 'Test/RingSecond': failed to set fallback shader 'Test/RingFirst'"), std::string::npos);
    EXPECT_EQ(firstShader->GetRuntimeForm()->GetSubShaderCount(), 2);
    ASSERT_TRUE(thirdShader->IsLoaded());
    EXPECT_EQ(thirdShader->GetRuntimeForm()->GetSubShaderCount(), 1) << "the UsePass sub-shader is dropped";
    EXPECT_NE(ConsoleText().find("Shader 'Test/RingThird': failed to set fallback shader 'Test/RingFirst'"), std::string::npos);
}

// Shaders of one file are all read before the first awakes. One that awakes first and names a later one
// (fallback and UsePass) builds that one on the spot from what was read, rather than taking the error
// shader's sub-shaders and finding no pass; the later one's own awaking then keeps the form it has.
TEST_F(RoziroVerShaderTest, AShaderReadButNotYetAwakeIsBuiltOnTheSpotForTheOneNamingIt)
{
    Shader* error = MakeErrorShader();
    PassSpec shared;
    shared.name = "SHARED";
    PassSpec usePass;
    usePass.useName = "Test/ReadLater/SHARED";
    PassSpec own;
    own.name = "OWN";
    SerializedShader* firstForm = MakeForm("Test/ReadFirst", {{usePass}, {own}});
    firstForm->m_FallbackName = "Test/ReadLater";
    dynamic_array<uint8_t> firstBytes(kMemTempAlloc), laterBytes(kMemTempAlloc);
    for (auto [form, bytes] : {std::make_pair(firstForm, &firstBytes), std::make_pair(MakeForm("Test/ReadLater", {{shared}}), &laterBytes)})
    {
        Shader* source = ObjectProduce<Shader>();
        source->SetName(form->m_Name.c_str());
        source->SetStoredForm(form, dynamic_array<uint8_t>(kMemTempAlloc));
        ASSERT_TRUE(WriteValueToMemory(*source, *bytes));
        DestroyObjectAndFree(source);
    }

    // The loader's order: every object read and prepared, then each awaked.
    Shader* first = Track(ObjectProduce<Shader>());
    Shader* later = Track(ObjectProduce<Shader>());
    ASSERT_TRUE(ReadValueFromMemory(*first, firstBytes.data(), firstBytes.size()));
    ASSERT_TRUE(ReadValueFromMemory(*later, laterBytes.data(), laterBytes.size()));
    ASSERT_TRUE(first->IsBaked());
    first->SetDependencies(dynamic_array<PPtr<Shader>>(1, PPtr<Shader>(later), kMemTempAlloc));
    first->AwakeFromLoadThreaded();
    later->AwakeFromLoadThreaded();
    first->AwakeFromLoad(kDidLoadThreaded);
    ASSERT_TRUE(later->IsLoaded()) << "built on the spot";
    RoziroVerShader* laterForm = later->GetRuntimeForm();
    later->AwakeFromLoad(kDidLoadThreaded);
    EXPECT_EQ(later->GetRuntimeForm(), laterForm);

    ASSERT_TRUE(first->IsLoaded());
    RoziroVerShader& form = *first->GetRuntimeForm();
    RoziroVerPass* laterPass = laterForm->GetSubShader(0).GetPass(0);
    ASSERT_EQ(form.GetSubShaderCount(), 3) << "the UsePass sub-shader, its own, and the fallback's";
    EXPECT_EQ(form.GetSubShader(0).GetPass(0), laterPass);
    EXPECT_STREQ(form.GetSubShader(1).GetPass(0)->name.c_str(), "OWN");
    EXPECT_EQ(form.GetSubShader(2).GetPass(0), laterPass);
    for (int32_t i = 0; i < form.GetSubShaderCount(); ++i)
        EXPECT_NE(form.GetSubShader(i).GetPass(0), error->GetRuntimeForm()->GetSubShader(0).GetPass(0)) << i;
    EXPECT_EQ(ConsoleText().find("failed to set fallback"), std::string::npos);
}

TEST_F(RoziroVerShaderTest, ABakedShaderFindsItsReferencesInItsDependenciesByNameOrLegacyName)
{
    PassSpec pass;
    Shader* current = MakeShader(MakeForm("Legacy Shaders/Diffuse", {{pass}}));
    dynamic_array<int32_t> dependencies(kMemTempAlloc);
    dependencies.push_back(current->GetInstanceID());
    EXPECT_EQ(ShaderFindReferenced("Legacy Shaders/Diffuse", dependencies, true), current);
    EXPECT_EQ(ShaderFindReferenced("Diffuse", dependencies, true), current);
    EXPECT_EQ(ShaderFindReferenced("Specular", dependencies, true), nullptr);
    EXPECT_EQ(dependencies.size(), 1u);
}

TEST_F(RoziroVerShaderTest, TheGlobalMaximumLODStartsOverWithTheFirstShaderAfterGraphicsShutDown)
{
    Track(ObjectProduce<Shader>());
    SetGlobalMaximumLOD(100);
    Track(ObjectProduce<Shader>());
    EXPECT_EQ(GetGlobalMaximumLOD(), 100) << "a script's value holds while graphics run";
    ShaderReleaseDefaultForm();
    Track(ObjectProduce<Shader>());
    EXPECT_EQ(GetGlobalMaximumLOD(), 0x7FFFFFFF);
    SetGlobalMaximumLOD(0x7FFFFFFF);
}

TEST_F(RoziroVerShaderTest, UnsupportedPassesGoWithTheirRenderPathOrTakeTheSubShader)
{
    MakeErrorShader();
    PassSpec base, add, always;
    base.lightMode = "ForwardBase";
    base.vertex = false;
    add.lightMode = "ForwardAdd";
    always.lightMode = "Always";
    Shader* shader = MakeShader(MakeForm("Test/Lit", {{base, add, always}}));
    ASSERT_TRUE(shader->IsLoaded());
    RoziroVerSubShader& sub = shader->GetRuntimeForm()->GetSubShader(0);
    ASSERT_EQ(sub.GetPassCount(), 1); // the forward-add pass serves the same path
    EXPECT_EQ(sub.GetPass(0)->passType, kLightModeAlways);
    EXPECT_EQ(sub.renderPathMask, 5); // only always passes
    EXPECT_FALSE(sub.hasLitPath) << "drawn on the lit paths, but with no lighting pass of its own";
    EXPECT_NE(ConsoleText().find("Pass 'P' has no vertex shader"), std::string::npos);

    // Without a light mode the whole sub-shader goes, and the shader falls back to the error shader.
    PassSpec plain;
    plain.fragment = false;
    ConsoleText().clear();
    Shader* broken = MakeShader(MakeForm("Test/Broken", {{plain}}));
    EXPECT_FALSE(broken->IsLoaded());
    EXPECT_EQ(ConsoleText().find("All passes removed"), std::string::npos);
    EXPECT_NE(ConsoleText().find("Unsupported: 'Test/Broken' - Setting to default shader."), std::string::npos);
    const char* const kNoSubShaders = "ERROR: Shader Shader is not supported on this GPU (none of subshaders/fallbacks are suitable)";
    EXPECT_NE(ConsoleText().find(kNoSubShaders), std::string::npos);
    // The error text ends without a line break: the warning follows on the same console line.
    EXPECT_NE(ConsoleText().find("suitable)WARNING: Shader Unsupported: 'Test/Broken'"), std::string::npos);
    // The stored flag silences the error, not the warning.
    ConsoleText().clear();
    SerializedShader* quiet = MakeForm("Test/Quiet", {{plain}});
    quiet->m_DisableNoSubshadersMessage = true;
    EXPECT_FALSE(MakeShader(quiet)->IsLoaded());
    EXPECT_EQ(ConsoleText().find(kNoSubShaders), std::string::npos);
    EXPECT_NE(ConsoleText().find("Unsupported: 'Test/Quiet' - Setting to default shader."), std::string::npos);
}

// A stage's shadow variants count as they stood when the pass took the stage: the variants dropped after
// another stage failed them still make the additive pass one that casts shadows.
TEST_F(RoziroVerShaderTest, ShadowVariantsCountAsTheStagesWereTaken)
{
    MakeErrorShader();
    PassSpec add;
    add.lightMode = "ForwardAdd";
    add.variants = {"SHADOWS_DEPTH", ""};
    add.codes = {"FAIL shadow", "ok"};
    SerializedShader* form = MakeForm("Test/AddShadows", {{add}});
    // The vertex stage's shadow variant fails as it is made; the fragment stage's runs.
    const char kRuns[] = "shadow";
    form->m_SubShaders[0].m_Passes[0].programs[2].m_SubPrograms[0].programCode.assign(reinterpret_cast<const uint8_t*>(kRuns),
        reinterpret_cast<const uint8_t*>(kRuns) + sizeof(kRuns) - 1);
    Shader* shader = MakeShader(form);
    ASSERT_TRUE(shader->IsLoaded());
    RoziroVerSubShader& sub = shader->GetRuntimeForm()->GetSubShader(0);
    RoziroVerPass& pass = *sub.GetPass(0);
    EXPECT_EQ(pass.state.programs[kShaderFragment]->GetSubProgramCount(), 1) << "dropped with the vertex stage's";
    EXPECT_TRUE(pass.state.programs[kShaderFragment]->HasShadowVariants());
    EXPECT_FALSE(pass.state.programs[kShaderVertex]->HasShadowVariants());
    EXPECT_TRUE(sub.forwardAddShadows);
}

// Each of the three shadow keywords, in any variant of the stage, makes it one with shadow variants; other
// keywords, built-in or not, do not.
TEST_F(RoziroVerShaderTest, AnyShadowKeywordInAnyVariantCountsAsAShadowVariant)
{
    const struct
    {
        std::vector<std::string> variants;
        bool shadows;
    } kCases[] = {
        {{"SHADOWS_DEPTH"}, true},
        {{"", "SHADOWS_SCREEN"}, true},
        {{"DIRECTIONAL", "FOG_LINEAR", "SHADOWS_CUBE"}, true},
        {{"", "DIRECTIONAL FOG_LINEAR", "TEST_SHADOWLESS"}, false},
    };
    int32_t index = 0;
    for (const auto& c : kCases)
    {
        PassSpec passDesc;
        passDesc.variants = c.variants;
        const std::string name = "Test/ShadowKeywords" + std::to_string(index++);
        Shader* shader = MakeShader(MakeForm(name.c_str(), {{passDesc}}));
        ASSERT_TRUE(shader->IsLoaded()) << name;
        RoziroVerPass& pass = *shader->GetRuntimeForm()->GetSubShader(0).GetPass(0);
        EXPECT_EQ(pass.state.programs[kShaderVertex]->HasShadowVariants(), c.shadows) << name;
        EXPECT_EQ(pass.state.programs[kShaderFragment]->HasShadowVariants(), c.shadows) << name;
    }
}

TEST_F(RoziroVerShaderTest, QueueTagsSetTheShadersQueueAndAnUndefinedOneIsReported)
{
    PassSpec pass;
    SerializedShader* form = MakeForm("Test/Queue", {{pass}});
    form->m_SubShaders[0].m_Tags.Set(ShaderTagNameToId("Queue"), ShaderTagNameToId("Transparent+5"));
    EXPECT_EQ(MakeShader(form)->GetRuntimeForm()->queue, 3005);
    SerializedShader* bad = MakeForm("Test/BadQueue", {{pass}});
    bad->m_SubShaders[0].m_Tags.Set(ShaderTagNameToId("Queue"), ShaderTagNameToId("Sometime"));
    LogCapture log;
    Shader* shader = MakeShader(bad);
    EXPECT_EQ(shader->GetRuntimeForm()->queue, 2000);
    EXPECT_TRUE(log.Has("Shader Test/BadQueue uses undefined Queue: 'Sometime'"));
}

// Blend ops a device lacks make the pass unsupported: min/max, logical and advanced ops by the caps, only the
// first target unless targets blend separately, and a named op as the global sheet gives it.
TEST_F(RoziroVerShaderTest, BlendOpsTheCapsLackMakeThePassUnsupported)
{
    struct Case
    {
        bool separate;
        int32_t target;
        float op, alphaOp;
        bool perTarget, minMax, advanced;
        bool supported;
    };
    const Case cases[] = {
        {false, 0, 3, 0, true, false, true, false}, // min without min/max
        {false, 0, 3, 0, true, true, true, true},
        {false, 0, 0, 4, true, false, true, false}, // max as the alpha op
        {false, 0, 5, 5, true, true, true, false},  // logical ops blend nowhere here
        {false, 0, 21, 21, true, true, true, true},
        {false, 0, 21, 0, true, true, true, false}, // advanced with another alpha op
        {false, 0, 21, 21, true, true, false, false},
        {false, 0, 0, 22, true, true, true, false}, // advanced alpha op alone
        {false, 1, 3, 0, true, false, true, true},  // a later target counts only with separate blend
        {true, 1, 3, 0, true, false, true, false},
        {true, 0, 0, 0, false, true, true, false},  // separate blend without per-target blending
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    for (const Case& c : cases)
    {
        RoziroVerPassState state;
        state.separateBlend = c.separate;
        state.blend[c.target][kBlendOp].value = c.op;
        state.blend[c.target][kBlendOpAlpha].value = c.alphaOp;
        caps.hasBlendPerTarget = c.perTarget;
        caps.hasBlendMinMax = c.minMax;
        caps.hasAdvancedBlend = c.advanced;
        EXPECT_EQ(RoziroVerPassBlendSupported(state), c.supported) << c.separate << " " << c.target << " " << c.op << " " << c.alphaOp;
    }

    ShaderPropertySheet& global = GetGlobalShaderProperties();
    const ShaderPropertySheet saved(kMemTempAlloc, global);
    global.SetFloat(Name("_TestBlendOp"), 0, 3.0f);
    caps.hasBlendMinMax = false;
    RoziroVerPassState named;
    named.blend[0][kBlendOp].name = Name("_TestBlendOp");
    EXPECT_FALSE(RoziroVerPassBlendSupported(named));
    global = saved;
}

// Each render path takes the first usable sub-shader that serves it, unless an earlier path already chose an
// earlier sub-shader (the vertex-lightmap path excepted); the active sub-shader is the first usable one.
TEST_F(RoziroVerShaderTest, RenderPathsTakeTheirFirstSubShaderUnlessAnEarlierPathChoseSooner)
{
    PassSpec vertex, lightmap, forward;
    vertex.lightMode = "Vertex";
    lightmap.lightMode = "VertexLM";
    forward.lightMode = "ForwardBase";
    SerializedShader* form = MakeForm("Test/Paths", {{forward}, {vertex}, {lightmap, forward}});
    form->m_SubShaders[0].m_LOD = 300;
    const int32_t savedLOD = GetGlobalMaximumLOD();
    SetGlobalMaximumLOD(200);
    Shader* shader = MakeShader(form);
    RoziroVerShader& rt = *shader->GetRuntimeForm();
    EXPECT_EQ(rt.activeSubShader, 1); // the first is above the LOD limit
    EXPECT_EQ(rt.renderPathSubShader[0], 1);
    EXPECT_EQ(rt.renderPathSubShader[1], 2);
    EXPECT_EQ(rt.renderPathSubShader[2], -1); // vertex-lit came first
    EXPECT_EQ(rt.GetSubShader(2).renderPathMask, 6);
    SetGlobalMaximumLOD(INT_MAX);
    RoziroVerShaderPostLoad(rt, shader);
    EXPECT_EQ(rt.activeSubShader, 0);
    EXPECT_EQ(rt.renderPathSubShader[2], 0);
    EXPECT_EQ(rt.renderPathSubShader[0], 1);
    SetGlobalMaximumLOD(savedLOD);
}

// A support re-check that drops a sub-shader derives the paths, the active sub-shader and the queue again:
// the indices the first derivation left would name the wrong sub-shader or none.
TEST_F(RoziroVerShaderTest, ASupportRecheckThatDropsASubShaderDerivesItsChoicesAgain)
{
    MakeErrorShader();
    PassSpec vertex, forward;
    vertex.lightMode = "Vertex";
    forward.lightMode = "ForwardBase";
    SerializedShader* form = MakeForm("Test/Recheck", {{vertex}, {forward}});
    form->m_SubShaders[1].m_Tags.Set(ShaderTagNameToId("Queue"), ShaderTagNameToId("Transparent"));
    Shader* shader = MakeShader(form);
    RoziroVerShader& rt = *shader->GetRuntimeForm();
    ASSERT_EQ(rt.renderPathSubShader[2], -1); // vertex-lit came first
    rt.GetSubShader(0).GetPass(0)->state.programFailed = true;
    ShaderQueueSupportRecheck(shader);
    ReinitializeAllShaders();
    ASSERT_EQ(rt.GetSubShaderCount(), 1);
    EXPECT_EQ(rt.renderPathSubShader[0], -1);
    EXPECT_EQ(rt.renderPathSubShader[2], 0);
    EXPECT_EQ(rt.activeSubShader, 0);
    EXPECT_EQ(rt.queue, 3000);
}

// What building a pass changes in its stored state: a shadow caster's fixed Offset 1, 1 becomes 0, 0; a lit
// state without a light mode is a Vertex pass; a Deferred pass exists only where deferred shading does.
TEST_F(RoziroVerShaderTest, PassBuildingAdjustsCasterOffsetsLitStatesAndDeferredPasses)
{
    PassSpec caster, other, lit, deferred;
    caster.lightMode = "ShadowCaster";
    other.lightMode = "Always";
    deferred.lightMode = "Deferred";
    for (bool hasDeferred : {false, true})
    {
        GetGraphicsCaps().hasDeferredShading = hasDeferred;
        SerializedShader* form = MakeForm("Test/Build", {{caster, other, lit, deferred}});
        for (int32_t i : {0, 1})
        {
            form->m_SubShaders[0].m_Passes[static_cast<size_t>(i)].m_State.offsetUnits.val = 1.0f;
            form->m_SubShaders[0].m_Passes[static_cast<size_t>(i)].m_State.offsetFactor.val = 1.0f;
        }
        form->m_SubShaders[0].m_Passes[2].m_State.lighting = true;
        RoziroVerSubShader& sub = MakeShader(form)->GetRuntimeForm()->GetSubShader(0);
        ASSERT_EQ(sub.GetPassCount(), hasDeferred ? 4 : 3);
        EXPECT_EQ(sub.GetPass(0)->state.offsetUnits.value, 0.0f);
        EXPECT_EQ(sub.GetPass(0)->state.offsetFactor.value, 0.0f);
        EXPECT_EQ(sub.GetPass(1)->state.offsetUnits.value, 1.0f);
        EXPECT_EQ(sub.GetPass(2)->passType, kLightModeVertex);
        EXPECT_EQ(sub.shadowCasterPass, 0);
    }
}
} // namespace
