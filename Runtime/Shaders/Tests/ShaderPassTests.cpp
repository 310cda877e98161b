#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/LogCapture.h"

using namespace shadertest;

namespace
{
// Once for the executable: the object model, as the player starts it.
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

ShaderKeywordSet Keys(const char* text)
{
    ShaderKeywordSet set;
    KeywordSetFromText(text, set);
    return set;
}

class ShaderPassTest : public ShaderTest
{
protected:
    Shader* LoadStoredLendingShader(const char* name, const std::vector<std::string>& variants, const std::vector<uint32_t>& fragmentEntries,
        const std::function<void(SerializedShader&)>& edit = {});
};
class ShaderPassConcurrentTest : public ShaderTest
{
};

// Render jobs select variants of one program at once: each gets the best match while the cache fills.
TEST_F(ShaderPassConcurrentTest, VariantsSelectedFromSeveralThreadsAreTheBestMatches)
{
    MakeErrorShader();
    PassSpec pass;
    pass.variants = {"", "FOG_LINEAR", "DIRECTIONAL", "DIRECTIONAL FOG_LINEAR"};
    pass.codes = {"plain", "fog", "lit", "lit fog"};
    Shader* shader = MakeShader(MakeForm("Test/Jobs", {{pass}}));
    RoziroVerProgram& program = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state.programs[kShaderVertex];
    ASSERT_EQ(program.GetSubProgramCount(), 4);
    for (int32_t i = 0; i < 4; ++i)
        program.GetSubProgram(i)->GetGpuProgram(); // made on this thread, as the main thread makes them
    const char* const requests[4] = {"FOG_LINEAR", "DIRECTIONAL SHADOWS_DEPTH", "DIRECTIONAL FOG_LINEAR", "SHADOWS_SCREEN"};
    const char* const expected[4] = {"FOG_LINEAR", "DIRECTIONAL", "DIRECTIONAL FOG_LINEAR", ""};
    std::vector<ShaderKeywordSet> wanted, answers;
    for (int32_t i = 0; i < 4; ++i)
    {
        wanted.push_back(Keys(requests[i]));
        answers.push_back(Keys(expected[i]));
    }
    std::atomic<int32_t> wrong{0};
    std::vector<std::thread> jobs;
    for (int32_t t = 0; t < 4; ++t)
        jobs.emplace_back([&, t] {
            for (int32_t round = 0; round < 200; ++round)
            {
                const int32_t which = (t + round) % 4;
                int32_t status = 0;
                RoziroVerSubProgram* sub = program.SelectVariant(wanted[which], nullptr, status);
                if (sub == nullptr || status != 0 || !(sub->keywords == answers[which]))
                    wrong.fetch_add(1);
            }
        });
    for (std::thread& job : jobs)
        job.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Makes programs slowly and counts them, quietly (the trace's log is not for several threads).
class SlowProgramDevice : public TraceGfxDevice
{
public:
    GpuProgram* CreateGpuProgram(int32_t, const ProgramSource&, CreateGpuProgramOutput&) override
    {
        made.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        GpuProgram* program = new GpuProgram();
        program->implKind = kGpuProgramImplGLES;
        return program;
    }
    void DestroyGpuProgram(GpuProgram* program) override { delete program; }
    std::atomic<int32_t> made{0};
};

// Two render jobs drawing with one fresh variant: one creates its program, the other waits for it.
TEST_F(ShaderPassConcurrentTest, AFreshVariantAskedForFromSeveralThreadsGetsOneProgram)
{
    PassSpec pass;
    pass.variants = {"", "FOG_LINEAR"};
    Shader* shader = MakeShader(MakeForm("Test/Fresh", {{pass}}));
    RoziroVerSubProgram* fresh = shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state.programs[kShaderVertex]->GetSubProgram(1);
    ASSERT_FALSE(fresh->IsProgramCreated());
    SlowProgramDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    std::vector<GpuProgram*> seen(4, nullptr);
    std::vector<std::thread> jobs;
    for (int32_t t = 0; t < 4; ++t)
        jobs.emplace_back([&, t] { seen[t] = fresh->GetGpuProgram(); });
    for (std::thread& job : jobs)
        job.join();
    EXPECT_EQ(device.made.load(), 1);
    for (GpuProgram* program : seen)
        EXPECT_EQ(program, fresh->program);
    EXPECT_NE(fresh->program, nullptr);
    // Made on this device, so it goes back to it.
    DestroyObjectAndFree(shader);
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), shader));
    SetGfxDevice(&m_Device);
}

// Creation tells the back end whether a shader-compiler extension has claimed the program's type.
class ExtensionFlagDevice : public TraceGfxDevice
{
public:
    GpuProgram* CreateGpuProgram(int32_t, const ProgramSource&, CreateGpuProgramOutput& output) override
    {
        flags.push_back(output.extensionPluginHandlesType);
        GpuProgram* program = new GpuProgram();
        program->implKind = kGpuProgramImplGLES;
        return program;
    }
    void DestroyGpuProgram(GpuProgram* program) override { delete program; }
    std::vector<int32_t> flags;
};

TEST_F(ShaderPassTest, ProgramCreationSaysWhetherAnExtensionHandlesItsType)
{
    PassSpec pass;
    pass.variants = {"", "FOG_LINEAR", "FOG_EXP"};
    Shader* shader = MakeShader(MakeForm("Test/Extension", {{pass}}));
    auto& programs = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state.programs[kShaderVertex];
    ASSERT_FALSE(programs.GetSubProgram(1)->IsProgramCreated());
    ASSERT_FALSE(programs.GetSubProgram(2)->IsProgramCreated());
    ExtensionFlagDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    programs.GetSubProgram(1)->GetGpuProgram();
    const int32_t type = programs.GetSubProgram(2)->programType;
    AddShaderCompilerExtRecord({{}, 1u << (type % 32), 0u});
    programs.GetSubProgram(2)->GetGpuProgram();
    ResetShaderCompilerExtensions();
    EXPECT_EQ(device.flags, (std::vector<int32_t>{0, 1}));
    DestroyObjectAndFree(shader);
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), shader));
    SetGfxDevice(&m_Device);
}

// A keyword an extension reserved for the stage makes a cached choice compiled without any be chosen afresh
// (here it has failed meanwhile, so the next best wins); other requests, and other stages, keep the cache.
TEST_F(ShaderPassTest, AReservedKeywordLooksPastACachedVariantWithoutOne)
{
    struct Case
    {
        bool reserve;
        uint32_t stageMask;
        const char* expected;
    };
    const Case cases[] = {
        {false, 1u << kShaderVertex, ""},
        {true, 1u << kShaderFragment, ""},
        {true, 1u << kShaderVertex, "_KX"},
    };
    for (const Case& c : cases)
    {
        PassSpec pass;
        pass.variants = {"", "_KX"};
        Shader* shader = MakeShader(MakeForm("Test/Reserved", {{pass}}));
        RoziroVerProgram& program = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state.programs[kShaderVertex];
        const ShaderKeywordSet requested = Keys("_KR");
        int32_t status = 0;
        ASSERT_TRUE(program.SelectVariant(requested, nullptr, status)->keywords.IsEmpty());
        program.AddFailed(Keys(""));
        if (c.reserve)
            GetShaderCompilerExtPluginConfigure().ReserveKeyword("_KR");
        AddShaderCompilerExtRecord({{}, 0u, c.stageMask});
        RoziroVerSubProgram* again = program.SelectVariant(requested, nullptr, status);
        ResetShaderCompilerExtensions();
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->keywords == Keys(c.expected)) << c.reserve << " " << c.stageMask;
    }
}

// Readers of a pass's remembered selection, while it is rewritten, get a whole one or none.
TEST_F(ShaderPassConcurrentTest, ARememberedSelectionIsReadWholeOrNotAtAll)
{
    PassSelectionMemo memo;
    RoziroVerSubProgram* const a = reinterpret_cast<RoziroVerSubProgram*>(uintptr_t(0x1000));
    RoziroVerSubProgram* const b = reinterpret_cast<RoziroVerSubProgram*>(uintptr_t(0x2000));
    RoziroVerSubProgram* const first[6] = {nullptr, a, a, nullptr, nullptr, nullptr};
    RoziroVerSubProgram* const second[6] = {nullptr, b, b, nullptr, nullptr, nullptr};
    const ShaderKeywordSet keys = Keys("FOG_LINEAR");
    RoziroVerSubProgram* found[6] = {};
    EXPECT_FALSE(memo.Find(keys, 0, found));
    memo.Store(keys, 7, first);
    EXPECT_FALSE(memo.Find(keys, 8, found)); // a dropped cache makes it stale
    EXPECT_FALSE(memo.Find(Keys("DIRECTIONAL"), 7, found));
    ASSERT_TRUE(memo.Find(keys, 7, found));
    EXPECT_EQ(found[kShaderFragment], a);

    std::atomic<bool> stop{false};
    std::atomic<int32_t> torn{0}, hits{0};
    std::vector<std::thread> jobs;
    jobs.emplace_back([&] {
        for (int32_t i = 0; i < 20000; ++i)
            memo.Store(keys, 7, (i & 1) ? second : first);
        stop = true;
    });
    for (int32_t t = 0; t < 3; ++t)
        jobs.emplace_back([&] {
            while (!stop.load())
            {
                RoziroVerSubProgram* got[6] = {};
                if (!memo.Find(keys, 7, got))
                    continue;
                hits.fetch_add(1);
                if (got[kShaderVertex] != got[kShaderFragment] || (got[kShaderVertex] != a && got[kShaderVertex] != b))
                    torn.fetch_add(1);
            }
        });
    for (std::thread& job : jobs)
        job.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(memo.Find(keys, 7, found));
}

// A graphics start-up after an earlier run finds the context as a first one would; whoever holds its
// address (the device's global query, the lighting state) still holds it.
TEST_F(ShaderPassTest, GraphicsStartUpPutsTheGlobalContextBackToItsDefaults)
{
    ShaderPassContext& context = GetDefaultPassContext();
    ShaderPropertySheet& globals = GetGlobalShaderProperties();
    context.keywords.Enable(3);
    context.stencilStateAllowed = false;
    context.jobified = true;
    globals.SetFloat(Name("_LeftOver"), 0, 2.0f);

    InitializeShaderSystem();
    EXPECT_EQ(&GetDefaultPassContext(), &context);
    EXPECT_EQ(&GetGlobalShaderProperties(), &globals);
    EXPECT_EQ(context.globalProperties, &globals);
    EXPECT_EQ(GetGfxGlobalShaderProperties(), &globals);
    EXPECT_TRUE(context.keywords.IsEmpty());
    EXPECT_TRUE(context.stencilStateAllowed);
    EXPECT_FALSE(context.jobified);
    EXPECT_EQ(globals.GetCount(), 0);
}

TEST_F(ShaderPassTest, BestMatchScoresRequestedKeywordsAndPenalisesExtraOnes)
{
    struct Case
    {
        const char* requested;
        std::vector<const char*> variants;
        int32_t expected;
    };
    const Case cases[] = {
        {"_KA _KB", {"", "_KA", "_KA _KB _KC"}, 1}, // scores 0, 1, 2 - 16
        {"_KA", {"_KB", "_KC"}, 0},           // a tie keeps the earlier
        {"", {"_KA", ""}, 1},
        {"_KA _KB", {"_KA", "_KB"}, 0},
    };
    for (const Case& c : cases)
    {
        dynamic_array<ShaderKeywordSet> sets(kMemTempAlloc);
        for (const char* v : c.variants)
            sets.push_back(Keys(v));
        EXPECT_EQ(RoziroVerProgramBestMatch(Keys(c.requested), sets, nullptr), c.expected) << c.requested;
    }
    dynamic_array<ShaderKeywordSet> sets(kMemTempAlloc);
    sets.push_back(Keys("_KA"));
    sets.push_back(Keys(""));
    KeywordSetList failed;
    failed.AddUnique(Keys("_KA"));
    EXPECT_EQ(RoziroVerProgramBestMatch(Keys("_KA"), sets, &failed), 1);
}

TEST_F(ShaderPassTest, MaterialSetPassBindsProgramsThenBlendDepthRasterAndStencil)
{
    MakeErrorShader();
    PassSpec pass;
    Shader* shader = MakeShader(MakeForm("Test/Color", {{pass}}, {{"_Color", kSerializedPropColor, {1, 0.5f, 0, 1}}}));
    ASSERT_TRUE(shader->IsLoaded());
    Material* material = Track(MaterialCreate(shader));
    m_Device.ClearLog();
    EXPECT_EQ(MaterialGetPassCount(*material), 1);
    EXPECT_EQ(MaterialSetPass(*material, 0, GetDefaultPassContext()), 1);
    EXPECT_EQ(Calls(m_Device.GetLog()), "SetShadersMainThread\nSetBlendState\nSetDepthState\nSetRasterState\nSetStencilState\n");
    // A pass or sub-shader outside the counts, on either side, is not applied and reaches no device.
    const std::pair<int32_t, int32_t> outside[] = {{1, -1}, {-1, -1}, {0, 1}, {0, 2}};
    for (const auto& [passIndex, subShaderIndex] : outside)
    {
        m_Device.ClearLog();
        EXPECT_EQ(MaterialSetPass(*material, passIndex, GetDefaultPassContext(), subShaderIndex), -1) << passIndex << " " << subShaderIndex;
        EXPECT_EQ(Calls(m_Device.GetLog()), "") << passIndex << " " << subShaderIndex;
    }
    // Programs are made once: the first variant at load, none again for later draws.
    const int32_t created = CreatedPrograms();
    MaterialSetPass(*material, 0, GetDefaultPassContext());
    EXPECT_EQ(CreatedPrograms(), created);
}

TEST_F(ShaderPassTest, EveryAppliedPassIsCountedInTheFrameStatistics)
{
    MakeErrorShader();
    PassSpec pass;
    Shader* shader = MakeShader(MakeForm("Test/Counted", {{pass}}));
    Material* material = Track(MaterialCreate(shader));
    GfxDeviceStats& stats = m_Device.GetFrameStats();
    stats.ResetCounters();
    // Repeated draws with unchanged sheets take the kept form of the pass: they count all the same.
    for (int32_t i = 0; i < 3; ++i)
        MaterialSetPass(*material, 0, GetDefaultPassContext());
    EXPECT_EQ(stats.setPassCalls, 3u);
    MaterialSetPass(*material, 1, GetDefaultPassContext());
    EXPECT_EQ(stats.setPassCalls, 3u) << "a pass outside the shader is not applied";
    // The count is the main thread's: a threaded client keeps it when it fetches the render thread's.
    GfxDeviceStats fetched;
    fetched.ResetCounters();
    GfxDeviceStats::CopyRenderCounters(stats, fetched);
    EXPECT_EQ(stats.setPassCalls, 3u);
    stats.ResetCounters();
    EXPECT_EQ(stats.setPassCalls, 0u);
}

// Program data of GLSL entries without stored parameters, one per keyword list.
dynamic_array<uint8_t> ProgramData(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<uint8_t> out;
    auto u32 = [&out](uint32_t v) {
        for (int32_t i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto text = [&](const std::string& t) {
        u32(static_cast<uint32_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
        while (out.size() % 4)
            out.push_back(0);
    };
    u32(static_cast<uint32_t>(entries.size()));
    const size_t table = out.size();
    out.resize(out.size() + 8 * entries.size());
    for (size_t e = 0; e < entries.size(); ++e)
    {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        u32(kBinarySubProgramMagic);
        u32(4);
        for (int32_t i = 0; i < 4; ++i)
            u32(0);
        std::vector<std::string> keywords;
        for (size_t at = 0; at < entries[e].first.size();)
        {
            const size_t space = entries[e].first.find(' ', at);
            keywords.push_back(entries[e].first.substr(at, space - at));
            at = space == std::string::npos ? entries[e].first.size() : space + 1;
        }
        u32(static_cast<uint32_t>(keywords.size()));
        for (const std::string& k : keywords)
            text(k);
        text(entries[e].second);
        for (uint32_t v : {0u, 0u, 0u, 0u})
            u32(v); // source map, channels, groups, bindings
        const uint32_t length = static_cast<uint32_t>(out.size()) - offset;
        memcpy(out.data() + table + 8 * e, &offset, 4);
        memcpy(out.data() + table + 8 * e + 4, &length, 4);
    }
    dynamic_array<uint8_t> data(kMemTempAlloc);
    data.resize_uninitialized(out.size());
    memcpy(data.data(), out.data(), out.size());
    return data;
}

// Both stages of a variant name one entry: they share its text, and the GL program linked from it is made
// once, for both, and let go once. A text goes once its program exists: the one compiled at load is not
// kept, the other goes with the draw that compiles it, and then the store keeps nothing.
TEST_F(ShaderPassTest, StagesOfOneEntryShareItsTextAndItsProgram)
{
    MakeErrorShader();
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
    Shader* shader = Track(ObjectProduce<Shader>());
    shader->SetStoredForm(form, ProgramData({{"", "plain"}, {"FOG_LINEAR", "fog"}}));
    const int32_t before = CreatedPrograms();
    shader->EnsureReady();
    ASSERT_TRUE(shader->IsLoaded());
    EXPECT_TRUE(shader->GetProgramData().empty());
    EXPECT_EQ(CreatedPrograms(), before + 1); // the first variant, for both stages
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    RoziroVerSubProgram* vertexFog = p.state.programs[kShaderVertex]->GetSubProgram(1);
    RoziroVerSubProgram* fragmentFog = p.state.programs[kShaderFragment]->GetSubProgram(1);
    ASSERT_NE(vertexFog->code, nullptr);
    EXPECT_EQ(vertexFog->code, fragmentFog->code);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vertexFog->code->Data()), vertexFog->code->Size()), "fog");
    EXPECT_EQ(p.state.programs[kShaderVertex]->GetSubProgram(0)->code, nullptr);
    EXPECT_EQ(p.state.programs[kShaderFragment]->GetSubProgram(0)->code, nullptr);
    ProgramTextStore* store = vertexFog->code->GetStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->GetKeptBytes(), 3u) << "the compiled text is not kept";

    ShaderPassContext context = GetDefaultPassContext();
    context.keywords = Keys("FOG_LINEAR");
    ShaderPropertySheet sheet(kMemTempAlloc);
    SelectedSubPrograms chosen;
    EXPECT_EQ(ApplyShaderPass(p, 0, sheet, context, shader, 0, &chosen), 1);
    EXPECT_EQ(chosen.stages[kShaderFragment], fragmentFog);
    EXPECT_EQ(CreatedPrograms(), before + 2);
    EXPECT_NE(fragmentFog->program, nullptr);
    EXPECT_EQ(fragmentFog->program, vertexFog->program);
    EXPECT_EQ(vertexFog->code, nullptr);
    EXPECT_EQ(fragmentFog->code, nullptr);
    EXPECT_EQ(store->GetKeptBytes(), 0u);
}

// Read from stored bytes, a fragment stage lists the vertex stage's variants of the entries its records
// name, its first its own (that one was compiled at load), and leaves out those of its records the device
// or the type rules refuse, though the vertex stage made them.
TEST_F(ShaderPassTest, AStoredFragmentStageLendsOnlyTheVariantsItsOwnRecordsMayRun)
{
    MakeErrorShader();
    Shader* shader = LoadStoredLendingShader("Test/StoredLending", {"", "FOG_LINEAR", "DIRECTIONAL", "FOG_EXP", "FOG_EXP2", "FOG_LINEAR DIRECTIONAL"}, {},
        [](SerializedShader& form) {
            dynamic_array<SerializedSubProgram>& fragment = form.m_SubShaders[0].m_Passes[0].programs[2].m_SubPrograms;
            fragment[2].m_ShaderHardwareTier = GetGraphicsCaps().graphicsTier == 0 ? 1 : 0; // another device's tier
            fragment[3].m_ShaderRequirements = 1 << 20; // a feature the device lacks
            fragment[4].m_GpuProgramType = 5; // a type the device does not take
        });
    ASSERT_NE(shader, nullptr);
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    RoziroVerProgram& vertexStage = *p.state.programs[kShaderVertex];
    RoziroVerProgram& fragmentStage = *p.state.programs[kShaderFragment];
    ASSERT_EQ(vertexStage.GetSubProgramCount(), 6);
    ASSERT_EQ(fragmentStage.GetSubProgramCount(), 3);
    EXPECT_NE(fragmentStage.GetSubProgram(0), vertexStage.GetSubProgram(0));
    EXPECT_EQ(fragmentStage.GetSubProgram(0)->keywords, vertexStage.GetSubProgram(0)->keywords);
    EXPECT_EQ(fragmentStage.GetSubProgram(1), vertexStage.GetSubProgram(1));
    EXPECT_EQ(fragmentStage.GetSubProgram(2), vertexStage.GetSubProgram(5));
    EXPECT_EQ(fragmentStage.GetSubProgram(2)->keywords, Keys("FOG_LINEAR DIRECTIONAL"));
}

// The stage lists name program-data entries only (one per variant, the fragment stage's by fragmentEntries,
// else the vertex stage's), then as edit changes them; the shader is stored, read back with the lists kept
// short, and loaded.
Shader* ShaderPassTest::LoadStoredLendingShader(const char* name, const std::vector<std::string>& variants, const std::vector<uint32_t>& fragmentEntries,
    const std::function<void(SerializedShader&)>& edit)
{
    PassSpec passDesc;
    passDesc.variants = variants;
    SerializedShader* form = MakeForm(name, {{passDesc}});
    for (int32_t stage : {1, 2})
        for (uint32_t v = 0; v < variants.size(); ++v)
        {
            SerializedSubProgram& record = form->m_SubShaders[0].m_Passes[0].programs[stage].m_SubPrograms[v];
            record.m_BlobIndex = stage == 2 && v < fragmentEntries.size() ? fragmentEntries[v] : v;
            record.programCode.clear();
        }
    if (edit)
        edit(*form);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& keywords : variants)
        entries.push_back({keywords, "code " + keywords});
    const dynamic_array<uint8_t> data = ProgramData(entries);
    ICompressor* lz4 = CreateCompressor(kCompressionLz4, kMemTempAlloc);
    ShaderBuiltPrograms programs;
    programs.blob.resize_uninitialized(data.size() * 2 + 64);
    uint64_t packed = programs.blob.size();
    const bool compressed = lz4 != nullptr && lz4->Compress(data.data(), data.size(), programs.blob.data(), &packed, 0);
    if (lz4 != nullptr)
        OrvixDelete(lz4, kMemTempAlloc);
    if (!compressed)
        return nullptr;
    programs.blob.resize_uninitialized(packed);
    programs.platforms.push_back(ShaderCompilerPlatformOfRenderer(kGfxRendererOpenGLES3));
    programs.offsets.push_back(0);
    programs.compressedLengths.push_back(static_cast<uint32_t>(packed));
    programs.decompressedLengths.push_back(static_cast<uint32_t>(data.size()));
    Shader* source = Track(ObjectProduce<Shader>());
    source->SetStoredForm(form, dynamic_array<uint8_t>(kMemTempAlloc));
    source->SetBuiltPrograms(programs);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    if (!WriteValueToMemory(*source, bytes))
        return nullptr;
    Shader* shader = Track(ObjectProduce<Shader>());
    if (!ReadValueFromMemory(*shader, bytes.data(), bytes.size()) || shader->GetParsedForm() == nullptr ||
        shader->GetParsedForm()->m_SubShaders[0].m_Passes[0].programs[2].m_Selections.size() != variants.size())
        return nullptr;
    shader->AwakeFromLoad(kDidLoadFromDisk);
    return shader->IsLoaded() ? shader : nullptr;
}

namespace
{
// The fragment stage's variants that are the vertex stage's, and those of its own.
void SplitLent(RoziroVerPass& p, std::vector<const RoziroVerSubProgram*>& lent, std::vector<const RoziroVerSubProgram*>& own)
{
    RoziroVerProgram& vertexStage = *p.state.programs[kShaderVertex];
    RoziroVerProgram& fragmentStage = *p.state.programs[kShaderFragment];
    for (int i = 0; i < fragmentStage.GetSubProgramCount(); ++i)
    {
        const RoziroVerSubProgram* sub = fragmentStage.GetSubProgram(i);
        bool fromVertex = false;
        for (int v = 0; v < vertexStage.GetSubProgramCount(); ++v)
            fromVertex |= sub == vertexStage.GetSubProgram(v);
        (fromVertex ? lent : own).push_back(sub);
    }
}
} // namespace

// A stored fragment stage whose first record is lent has that variant compiled at load and forgotten by the
// pass's entry cache: a later record of the same entry gets a variant of its own, as an entry read anew.
TEST_F(ShaderPassTest, AStoredFragmentStageLendsAForgottenFirstVariantOnlyOnce)
{
    MakeErrorShader();
    Shader* shader = LoadStoredLendingShader("Test/StoredLendingForgotten", {"", "FOG_LINEAR", "DIRECTIONAL"}, {1, 1, 2});
    ASSERT_NE(shader, nullptr);
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    ASSERT_EQ(p.state.programs[kShaderVertex]->GetSubProgramCount(), 3);
    std::vector<const RoziroVerSubProgram*> lent, own;
    SplitLent(p, lent, own);
    // Entry 1's vertex variant once, entry 2's, and a variant of entry 1 made by the fragment stage.
    ASSERT_EQ(lent.size(), 2u);
    EXPECT_NE(lent[0], lent[1]);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]->keywords, Keys("FOG_LINEAR"));
}

// A fragment variant of its own made from the entry of a vertex variant runs that variant's program, whether
// it comes among the stage's first few variants of their own or after more of them.
TEST_F(ShaderPassTest, AStoredFragmentVariantOfAVertexEntryRunsThatVariantsProgram)
{
    MakeErrorShader();
    const std::vector<std::string> variants = {"", "LINK_A", "LINK_B", "LINK_C", "LINK_D", "LINK_E", "LINK_F", "LINK_G"};
    // The vertex stage names entries 0 and 1; its first variant (entry 0) is compiled at load and lends nothing.
    const std::vector<uint32_t> orders[] = {{0, 2, 3}, {2, 3, 4, 5, 6, 0}};
    for (const std::vector<uint32_t>& order : orders)
    {
        Shader* shader = LoadStoredLendingShader("Test/LinkedFragment", variants, order,
            [](SerializedShader& form) { form.m_SubShaders[0].m_Passes[0].programs[1].m_SubPrograms.resize(2); });
        ASSERT_NE(shader, nullptr) << order.size();
        RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
        RoziroVerProgram& vertexStage = *p.state.programs[kShaderVertex];
        RoziroVerProgram& fragmentStage = *p.state.programs[kShaderFragment];
        ASSERT_EQ(vertexStage.GetSubProgramCount(), 2);
        ASSERT_EQ(fragmentStage.GetSubProgramCount(), 8);
        RoziroVerSubProgram* vertexFirst = vertexStage.GetSubProgram(0);
        int linked = 0;
        for (int i = 0; i < fragmentStage.GetSubProgramCount(); ++i)
        {
            RoziroVerSubProgram* sub = fragmentStage.GetSubProgram(i);
            if (sub == vertexStage.GetSubProgram(1))
                continue;
            if (sub->keywords.IsEmpty())
            {
                ++linked;
                EXPECT_EQ(sub->programFrom, vertexFirst) << order.size();
                EXPECT_EQ(sub->GetGpuProgram(), vertexFirst->GetGpuProgram()) << order.size();
            }
            else
                EXPECT_EQ(sub->programFrom, nullptr) << order.size() << " " << i;
        }
        EXPECT_EQ(linked, 1) << order.size();
    }
}

// A fragment stage longer than the entry cache keeps room for lends all its variants but its first as well.
TEST_F(ShaderPassTest, AStoredFragmentStageOfManyVariantsLendsAllButItsFirst)
{
    MakeErrorShader();
    const char* kNames[] = {"LEND_A", "LEND_B", "LEND_C", "LEND_D", "LEND_E", "LEND_F", "LEND_G"};
    std::vector<std::string> variants;
    for (uint32_t mask = 0; variants.size() < 70; ++mask)
    {
        std::string keywords;
        for (uint32_t k = 0; k < 7; ++k)
            if (mask & (1u << k))
                keywords += (keywords.empty() ? "" : " ") + std::string(kNames[k]);
        variants.push_back(keywords);
    }
    Shader* shader = LoadStoredLendingShader("Test/StoredLendingMany", variants, {});
    ASSERT_NE(shader, nullptr);
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    ASSERT_EQ(p.state.programs[kShaderVertex]->GetSubProgramCount(), 70);
    ASSERT_EQ(p.state.programs[kShaderFragment]->GetSubProgramCount(), 70);
    std::vector<const RoziroVerSubProgram*> lent, own;
    SplitLent(p, lent, own);
    EXPECT_EQ(lent.size(), 69u);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(own[0]->keywords.IsEmpty());
    // Each variant once, with its own keywords.
    RoziroVerProgram& fragmentStage = *p.state.programs[kShaderFragment];
    for (const std::string& keywords : variants)
    {
        int listed = 0;
        for (int i = 0; i < fragmentStage.GetSubProgramCount(); ++i)
            listed += fragmentStage.GetSubProgram(i)->keywords == Keys(keywords.c_str()) ? 1 : 0;
        EXPECT_EQ(listed, 1) << keywords;
    }
}

// The fragment stage lists the vertex stage's variant of a GL entry itself: when its program cannot run it
// leaves both stages at once and is destroyed once, by the vertex stage.
TEST_F(ShaderPassTest, AVariantBothStagesTakeFromOneEntryLeavesBothWhenItsProgramFails)
{
    MakeErrorShader();
    PassSpec spec;
    spec.variants = {"", "FOG_LINEAR", "DIRECTIONAL"};
    SerializedShader* form = MakeForm("Test/LentFails", {{spec}});
    for (int32_t stage : {1, 2})
        for (uint32_t v = 0; v < 3; ++v)
        {
            SerializedSubProgram& record = form->m_SubShaders[0].m_Passes[0].programs[stage].m_SubPrograms[v];
            record.m_BlobIndex = v;
            record.programCode.clear();
        }
    Shader* shader = Track(ObjectProduce<Shader>());
    shader->SetStoredForm(form, ProgramData({{"", "plain"}, {"FOG_LINEAR", "FAIL fog"}, {"DIRECTIONAL", "lit"}}));
    shader->EnsureReady();
    ASSERT_TRUE(shader->IsLoaded());
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    ASSERT_EQ(p.state.programs[kShaderFragment]->GetSubProgramCount(), 3);
    EXPECT_EQ(p.state.programs[kShaderFragment]->GetSubProgram(1), p.state.programs[kShaderVertex]->GetSubProgram(1));

    ShaderPassContext context = GetDefaultPassContext();
    context.keywords = Keys("FOG_LINEAR");
    ShaderPropertySheet sheet(kMemTempAlloc);
    SelectedSubPrograms chosen;
    EXPECT_EQ(ApplyShaderPass(p, 0, sheet, context, shader, 0, &chosen), 1);
    ASSERT_NE(chosen.stages[kShaderFragment], nullptr);
    EXPECT_TRUE(chosen.stages[kShaderFragment]->keywords.IsEmpty());
    EXPECT_EQ(p.state.programs[kShaderVertex]->GetSubProgramCount(), 2);
    EXPECT_EQ(p.state.programs[kShaderFragment]->GetSubProgramCount(), 2);
    context.keywords = Keys("DIRECTIONAL");
    EXPECT_EQ(ApplyShaderPass(p, 0, sheet, context, shader, 0, &chosen), 1);
    EXPECT_EQ(chosen.stages[kShaderFragment], chosen.stages[kShaderVertex]);
    EXPECT_TRUE(chosen.stages[kShaderVertex]->keywords == Keys("DIRECTIONAL"));
}

// A pass reads its entries through a cache that takes a bare entry from its head and copies a later
// stage's variant of one entry; whatever the entry holds, or however it is cut or damaged, the variant and
// the warnings are those of reading the entry whole for each stage.
TEST_F(ShaderPassTest, AnEntryMakesOneVariantThroughThePassCacheAsReadWhole)
{
    const uint32_t kGroupName = 0x424D4547; // "GEMB"
    const uint32_t kParamName = 0x30505F5F; // "__P0"
    const struct
    {
        const char* what;
        uint32_t magic;
        std::vector<uint32_t> tail; // after the code: source map, channel count, ...
        bool readable;
    } kCases[] = {
        {"one empty unnamed group", kBinarySubProgramMagic, {6, 0, 1, 0, 64, 0, 0}, true},
        {"bytes after the bindings", kBinarySubProgramMagic, {6, 0, 1, 0, 64, 0, 0, 7, 9}, true},
        {"no groups", kBinarySubProgramMagic, {6, 0, 0, 0}, true},
        {"a named first group", kBinarySubProgramMagic, {6, 0, 1, 4, kGroupName, 64, 0, 0}, true},
        {"no source map", kBinarySubProgramMagic, {0, 0, 1, 0, 64, 0, 0}, true},
        {"a channel pair", kBinarySubProgramMagic, {6, 1, 1, 13, 1, 0, 64, 0, 0}, true},
        {"a plain parameter", kBinarySubProgramMagic, {6, 0, 1, 0, 64, 1, 4, kParamName, 0, 1, 4, 0, 1, 0, 0}, true},
        {"a constant buffer", kBinarySubProgramMagic, {6, 0, 2, 0, 0, 0, 4, kGroupName, 64, 1, 4, kParamName, 0, 4, 4, 1, 0, 16, 0}, true},
        {"a texture binding", kBinarySubProgramMagic, {6, 0, 1, 0, 64, 0, 1, 4, kParamName, 0, 1, 0x302}, true},
        {"a binding of another kind", kBinarySubProgramMagic, {6, 0, 1, 0, 64, 0, 1, 4, kParamName, 7, 1, 0}, true},
        {"cut in the groups", kBinarySubProgramMagic, {6, 0, 1, 0}, false},
        {"cut after the code", kBinarySubProgramMagic, {}, false},
        {"a parameter count past the end", kBinarySubProgramMagic, {6, 0, 1, 0, 64, 9, 0}, false},
        {"a wrong magic", kBinarySubProgramMagic + 1, {6, 0, 1, 0, 64, 0, 0}, false},
    };
    auto data = [](uint32_t magic, const std::vector<uint32_t>& tail) {
        std::vector<uint32_t> words = {1, 12, 0, magic, 4, 0, 0, 0, 0, 1, 10};
        words.push_back(0x45505F5F); // "__PE"
        words.push_back(0x5F50414D); // "MAP_"
        words.push_back(0x00004B57); // "WK" and padding
        words.push_back(5);
        words.push_back(0x65646F63); // "code"
        words.push_back(0x21); // "!" and padding
        words.insert(words.end(), tail.begin(), tail.end());
        words[2] = static_cast<uint32_t>((words.size() - 3) * 4);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.resize_uninitialized(words.size() * 4);
        memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    };
    auto same = [](const RoziroVerSubProgram* a, const RoziroVerSubProgram* b, const std::string& what) {
        ASSERT_EQ(a == nullptr, b == nullptr) << what;
        if (a == nullptr)
            return;
        EXPECT_EQ(a->programType, b->programType) << what;
        EXPECT_TRUE(a->keywords == b->keywords) << what;
        EXPECT_EQ(a->vertexInputMask, b->vertexInputMask) << what;
        EXPECT_EQ(memcmp(a->channelBindings, b->channelBindings, sizeof(a->channelBindings)), 0) << what;
        auto text = [](const RoziroVerSubProgram* s) { return s->code ? std::string(reinterpret_cast<const char*>(s->code->Data()), s->code->Size()) : std::string(); };
        EXPECT_EQ(text(a), text(b)) << what;
        const GpuProgramParameters& pa = a->parameters;
        const GpuProgramParameters& pb = b->parameters;
        EXPECT_EQ(pa.valuesSize, pb.valuesSize) << what;
        EXPECT_EQ(pa.vectorCount, pb.vectorCount) << what;
        ASSERT_EQ(pa.valueParams.size(), pb.valueParams.size()) << what;
        for (size_t i = 0; i < pa.valueParams.size(); ++i)
            EXPECT_EQ(pa.valueParams[i].name, pb.valueParams[i].name) << what;
        ASSERT_EQ(pa.textureParams.size(), pb.textureParams.size()) << what;
        for (size_t i = 0; i < pa.textureParams.size(); ++i)
            EXPECT_EQ(pa.textureParams[i].name, pb.textureParams[i].name) << what;
        EXPECT_EQ(pa.constantBuffers.size(), pb.constantBuffers.size()) << what;
        EXPECT_EQ(pa.bufferParams.size(), pb.bufferParams.size()) << what;
        EXPECT_EQ(pa.samplers.size(), pb.samplers.size()) << what;
    };
    const int32_t keyword = ShaderKeywordFromName("__PEMAP_WK");
    for (const auto& c : kCases)
    {
        Shader* shader = Track(ObjectProduce<Shader>());
        shader->SetStoredForm(MakeForm("Test/CachedEntry", {{PassSpec()}}), data(c.magic, c.tail));
        SerializedSubProgram record;
        record.m_GpuProgramType = 4;
        record.m_BlobIndex = 0;
        record.m_Channels.m_SourceMap = 2; // only a record made from its own fields has it
        dynamic_array<int32_t> wholeNames(kMemTempAlloc), cachedNames(kMemTempAlloc);
        StoredSubProgramSelection selection;
        selection.blobIndex = 0;
        selection.gpuProgramType = 4;
        selection.sourceMap = 2;
        shadertest::SubProgramPtr whole, cached, later, selected;
        size_t wholeWarnings = 0;
        {
            LogCapture log;
            whole.reset(ShaderCreateSubProgram(record, &wholeNames, shader));
            wholeWarnings = log.Count();
        }
        LogCapture log;
        {
            ProgramEntryCache cache;
            cached.reset(ShaderCreateSubProgram(record, &cachedNames, shader, &cache));
            // The next stage's record of the same entry.
            later.reset(ShaderCreateSubProgram(record, &cachedNames, shader, &cache));
        }
        {
            ProgramEntryCache cache;
            selected.reset(ShaderCreateSubProgram(selection, &cachedNames, shader, &cache));
        }
        EXPECT_EQ(log.Count(), 3 * wholeWarnings) << c.what;
        ASSERT_NE(whole, nullptr) << c.what;
        same(whole.get(), cached.get(), c.what);
        same(whole.get(), later.get(), std::string(c.what) + ", later stage");
        same(whole.get(), selected.get(), std::string(c.what) + ", kept as a selection");
        EXPECT_TRUE(std::equal(wholeNames.begin(), wholeNames.end(), cachedNames.begin(), cachedNames.end())) << c.what;
        EXPECT_EQ(wholeWarnings, c.readable ? 0u : 1u) << c.what;
        EXPECT_EQ(whole->keywords.IsEnabled(keyword), c.readable) << c.what;
        EXPECT_EQ(whole->vertexInputMask, c.readable ? (c.tail[0] != 0 ? 6 : 1) : 2) << c.what;
    }
}

// A record of no type of its own leaves the choice to its entry's type: an entry of a type the device refuses
// (none, or another family's) makes no variant, through the pass's cache as read whole, and one of a type it
// takes (or of type 0, which no check refuses) makes one.
TEST_F(ShaderPassTest, AnEntrysOwnTypeDecidesWhetherAnUntypedRecordMakesAVariant)
{
    const struct
    {
        uint32_t type;
        bool made;
    } kCases[] = {{0, true}, {kGpuProgramNone, false}, {5, false}, {4, true}};
    for (const auto& c : kCases)
    {
        // One entry: its head (no keywords, a code of 5 bytes) and an empty tail.
        const std::vector<uint32_t> words = {1, 12, 0, kBinarySubProgramMagic, c.type, 0, 0, 0, 0, 0, 5, 0x65646F63, 0x21, 6, 0, 1, 0, 64, 0, 0};
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.resize_uninitialized(words.size() * 4);
        memcpy(bytes.data(), words.data(), bytes.size());
        const uint32_t length = static_cast<uint32_t>(bytes.size() - 12);
        memcpy(bytes.data() + 8, &length, 4);
        Shader* shader = Track(ObjectProduce<Shader>());
        shader->SetStoredForm(MakeForm("Test/EntryType", {{PassSpec()}}), bytes);
        SerializedSubProgram record;
        record.m_GpuProgramType = 0;
        record.m_BlobIndex = 0;
        StoredSubProgramSelection selection;
        selection.blobIndex = 0;
        selection.gpuProgramType = 0;
        dynamic_array<int32_t> names(kMemTempAlloc);
        shadertest::SubProgramPtr whole(ShaderCreateSubProgram(record, &names, shader));
        ProgramEntryCache cache;
        shadertest::SubProgramPtr cached(ShaderCreateSubProgram(record, &names, shader, &cache));
        ProgramEntryCache other;
        shadertest::SubProgramPtr selected(ShaderCreateSubProgram(selection, &names, shader, &other));
        EXPECT_EQ(whole != nullptr, c.made) << c.type;
        EXPECT_EQ(cached != nullptr, c.made) << c.type;
        EXPECT_EQ(selected != nullptr, c.made) << c.type;
    }
}

// A program that can run takes its shader's name as its debug name when it is created; one that cannot
// gets none.
TEST_F(ShaderPassTest, ProgramsThatCanRunAreNamedAfterTheirShader)
{
    MakeErrorShader();
    struct Recorder : TraceGfxDevice
    {
        void SetGpuProgramName(GpuProgram* program, const char* name) override
        {
            named.push_back(std::make_pair(program, std::string(name ? name : "")));
            TraceGfxDevice::SetGpuProgramName(program, name);
        }
        std::vector<std::pair<GpuProgram*, std::string>> named;
    } device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    SetRenderThreadGfxDevice(&device);
    PassSpec pass;
    pass.variants = {"", "FOG_LINEAR"};
    pass.codes = {"plain", "FAIL fog"};
    Shader* shader = MakeShader(MakeForm("Test/Named", {{pass}}));
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    ASSERT_EQ(device.named.size(), 2u); // the first variant of each stage is made at load
    for (const auto& entry : device.named)
    {
        EXPECT_EQ(entry.second, "Test/Named");
        EXPECT_TRUE(entry.first->IsSupported());
    }
    ShaderPassContext context = GetDefaultPassContext();
    context.keywords = Keys("FOG_LINEAR");
    ShaderPropertySheet sheet(kMemTempAlloc);
    ApplyShaderPass(p, 0, sheet, context, shader, 0);
    EXPECT_EQ(device.named.size(), 2u);
    SetGfxDevice(&m_Device);
    SetRenderThreadGfxDevice(&m_Device);
}

TEST_F(ShaderPassTest, AVariantThatCannotRunIsReplacedByTheNextBestAndNeverChosenAgain)
{
    MakeErrorShader();
    PassSpec pass;
    pass.variants = {"", "FOG_LINEAR"};
    pass.codes = {"plain", "FAIL fog"};
    Shader* shader = MakeShader(MakeForm("Test/Fog", {{pass}}));
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    ShaderPassContext context = GetDefaultPassContext();
    context.keywords = Keys("FOG_LINEAR");
    ShaderPropertySheet sheet(kMemTempAlloc);
    SelectedSubPrograms chosen;
    EXPECT_EQ(ApplyShaderPass(p, 0, sheet, context, shader, 0, &chosen), 1);
    ASSERT_NE(chosen.stages[kShaderVertex], nullptr);
    EXPECT_TRUE(chosen.stages[kShaderVertex]->keywords.IsEmpty());
    EXPECT_EQ(p.state.programs[kShaderVertex]->GetSubProgramCount(), 1);
    ApplyShaderPass(p, 0, sheet, context, shader, 0, &chosen);
    EXPECT_TRUE(chosen.stages[kShaderVertex]->keywords.IsEmpty());
    // A pass that found a runnable variant queues no support re-check: marked failed behind its back, it
    // would be dropped (and the shader with it) by a re-check, and it is not.
    p.state.programFailed = true;
    ReinitializeAllShaders();
    p.state.programFailed = false;
    EXPECT_TRUE(shader->IsLoaded());
    EXPECT_EQ(shader->GetRuntimeForm()->GetSubShaderCount(), 1);
}

namespace
{
// Notes the parameter tables programs are bound with and keeps those handed back to it until it goes, as a
// render thread still running queued draws would.
class TableHoldingDevice : public TraceGfxDevice
{
public:
    ~TableHoldingDevice() override
    {
        for (GpuProgramParameters* table : returned)
            DeleteGpuProgramParameters(table);
    }
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet*, const ShaderPropertySheet*) override
    {
        for (const GpuProgramParameters* table : programs.parameters)
            if (table != nullptr)
                bound.push_back(table);
    }
    void DestroySubProgram(GpuProgramParameters* table) override { returned.push_back(table); }
    std::vector<const GpuProgramParameters*> bound;
    std::vector<GpuProgramParameters*> returned;
};
} // namespace

// A variant dropped after it was drawn leaves its parameter table to the device, which the draws already
// handed over still name; it is not freed behind the device's back.
TEST_F(ShaderPassTest, ADroppedVariantsParameterTableGoesBackToTheDevice)
{
    MakeErrorShader();
    PassSpec pass;
    pass.variants = {"", "FOG_LINEAR"};
    Shader* shader = MakeShader(MakeForm("Test/Tables", {{pass}}));
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    TableHoldingDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    ShaderPassContext context = GetDefaultPassContext();
    context.keywords = Keys("FOG_LINEAR");
    ShaderPropertySheet sheet(kMemTempAlloc);
    SelectedSubPrograms chosen;
    ApplyShaderPass(p, 0, sheet, context, shader, 0, &chosen);
    ASSERT_NE(chosen.stages[kShaderVertex], nullptr);
    ASSERT_FALSE(device.bound.empty());
    // Found unusable later (another stage's failure names its keywords): dropped from every stage.
    KeywordSetList failed;
    failed.AddUnique(Keys("FOG_LINEAR"));
    for (RoziroVerProgram* program : p.state.programs)
        if (program != nullptr)
            program->RemoveFailed(failed);
    EXPECT_EQ(p.state.programs[kShaderVertex]->GetSubProgramCount(), 1);
    for (const GpuProgramParameters* table : device.bound)
        EXPECT_NE(std::find(device.returned.begin(), device.returned.end(), table), device.returned.end());
    // Still whole for the draws that name it.
    for (const GpuProgramParameters* table : device.bound)
        EXPECT_TRUE(table->constantBuffers.empty());
    SetGfxDevice(&m_Device);
}

TEST_F(ShaderPassTest, APassWhoseEveryVariantFailsDrawsWithTheErrorShadersPrograms)
{
    Shader* error = MakeErrorShader();
    PassSpec pass;
    pass.variants = {"", "_KA", "_KB"};
    pass.codes = {"FAIL 0", "FAIL 1", "FAIL 2"};
    // Variants are made lazily but for the first; make the first one pass so the pass is built.
    pass.codes[0] = "first";
    Shader* shader = MakeShader(MakeForm("Test/Broken", {{pass}}));
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    // Now the first one fails too.
    p.state.programs[1]->GetSubProgram(0)->program->notSupported = 1;
    p.state.programs[2]->GetSubProgram(0)->program->notSupported = 1;
    ShaderPropertySheet sheet(kMemTempAlloc);
    SelectedSubPrograms chosen;
    ApplyShaderPass(p, 0, sheet, GetDefaultPassContext(), shader, 0, &chosen);
    RoziroVerSubProgram* errorVertex = error->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state.programs[1]->GetFirstSubProgram();
    EXPECT_EQ(chosen.stages[kShaderVertex], errorVertex);
    EXPECT_TRUE(p.state.programFailed);
    // The per-frame step drops the pass, then the shader, which then shares the error shader's form.
    ReinitializeAllShaders();
    EXPECT_FALSE(shader->IsLoaded());
    EXPECT_EQ(shader->GetRuntimeForm(), error->GetRuntimeForm());
}

// A vertex stage left without a usable variant while the fragment stage has one: the error shader draws.
// Whether the shader is then re-checked or replaced depends on whether variants failed on the way.
TEST_F(ShaderPassTest, AFragmentOnlySelectionIsReCheckedAfterFailuresAndReplacedWithout)
{
    Shader* error = MakeErrorShader();
    PassSpec pass;
    pass.variants = {"_KA", "_KB"};
    Shader* shader = MakeShader(MakeForm("Test/FragmentOnly", {{pass}}));
    RoziroVerPass& p = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    // The vertex stage keeps only "_KA", whose program cannot run; the fragment stage also has "_KB".
    KeywordSetList onlyB;
    onlyB.AddUnique(Keys("_KB"));
    p.state.programs[kShaderVertex]->RemoveFailed(onlyB);
    ASSERT_EQ(p.state.programs[kShaderVertex]->GetSubProgramCount(), 1);
    p.state.programs[kShaderVertex]->GetSubProgram(0)->program->notSupported = 1;
    // Jobs cannot remove the failed variant, so the pass is not marked failed and selection goes on.
    ShaderPassContext context = GetDefaultPassContext();
    context.keywords = Keys("_KA");
    context.jobified = true;
    ShaderPropertySheet sheet(kMemTempAlloc);
    RoziroVerSubProgram* errorVertex = error->GetRuntimeForm()->GetActiveSubShader().GetPass(0)->state.programs[kShaderVertex]->GetFirstSubProgram();
    SelectedSubPrograms chosen;
    {
        LogCapture capture;
        ApplyShaderPass(p, 0, sheet, context, shader, 0, &chosen);
        EXPECT_TRUE(capture.Has("ShaderProgram is unsupported, but because jobified rendering is enabled the ShaderProgram can not be removed."));
    }
    EXPECT_EQ(chosen.stages[kShaderVertex], errorVertex);
    EXPECT_FALSE(p.state.programFailed);
    ReinitializeAllShaders();
    EXPECT_TRUE(shader->IsLoaded()) << "after failures the shader is re-checked, and its pass still passes the check";
    // Applied again, nothing fails any more: the shader can never draw its own programs and is replaced.
    ApplyShaderPass(p, 0, sheet, context, shader, 0, &chosen);
    EXPECT_EQ(chosen.stages[kShaderVertex], errorVertex);
    ReinitializeAllShaders();
    EXPECT_FALSE(shader->IsLoaded());
}

TEST_F(ShaderPassTest, ASupportRecheckThatDropsTheActiveSubShaderDerivesTheShadersValuesAgain)
{
    MakeErrorShader();
    PassSpec failing, plain;
    failing.codes = {"first"};
    SerializedShader* form = MakeForm("Test/TwoSubShaders", {{failing}, {plain}});
    form->m_SubShaders[1].m_Tags.Set(ShaderTagNameToId("Queue"), ShaderTagNameToId("Transparent"));
    Shader* shader = MakeShader(form);
    RoziroVerShader& runtime = *shader->GetRuntimeForm();
    ASSERT_EQ(runtime.GetSubShaderCount(), 2);
    EXPECT_EQ(runtime.activeSubShader, 0);
    EXPECT_EQ(runtime.queue, 2000);
    RoziroVerPass& p = *runtime.GetSubShader(0).GetPass(0);
    p.state.programs[1]->GetSubProgram(0)->program->notSupported = 1;
    p.state.programs[2]->GetSubProgram(0)->program->notSupported = 1;
    ShaderPropertySheet sheet(kMemTempAlloc);
    SelectedSubPrograms chosen;
    ApplyShaderPass(p, 0, sheet, GetDefaultPassContext(), shader, 0, &chosen);
    ReinitializeAllShaders();
    ASSERT_TRUE(shader->IsLoaded());
    ASSERT_EQ(runtime.GetSubShaderCount(), 1);
    EXPECT_EQ(runtime.activeSubShader, 0);
    EXPECT_EQ(runtime.queue, 3000) << "the queue of the sub-shader that is active now";
}

TEST_F(ShaderPassTest, StencilSidesFollowTheGeneralOpAndTheCulledFace)
{
    // The descriptions reach the device through its creation calls.
    struct Recorder : TraceGfxDevice
    {
        const DeviceStencilState* CreateStencilState(const GfxStencilStateDesc& state) override
        {
            last = state;
            return TraceGfxDevice::CreateStencilState(state);
        }
        GfxStencilStateDesc last = {};
    } device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    RoziroVerPassState st;
    st.stencilOpFront[kStencilPass].value = 2; // replace
    RoziroVerPassStateCreateStateObjects(st, 1, nullptr, nullptr);
    EXPECT_EQ(device.last.stencilEnable, 1);
    EXPECT_EQ(device.last.frontPass, 2);
    EXPECT_EQ(device.last.backPass, 0);
    EXPECT_EQ(device.last.backFunc, 8);

    RoziroVerPassState culled;
    culled.culling.value = 1;
    culled.stencilOp[kStencilPass].value = 3;
    culled.stencilOpFront[kStencilPass].value = 2;
    culled.stencilOpBack[kStencilPass].value = 7;
    RoziroVerPassStateCreateStateObjects(culled, 1, nullptr, nullptr);
    EXPECT_EQ(device.last.frontPass, 2);
    EXPECT_EQ(device.last.backPass, 3);
    SetGfxDevice(&m_Device);
}

// One target's blend values fill target 0 and leave the others at their defaults; separate blending fills
// all eight.
TEST_F(ShaderPassTest, BlendValuesFillOneTargetOrEightWithSeparateBlending)
{
    struct Recorder : TraceGfxDevice
    {
        const DeviceBlendState* CreateBlendState(const GfxBlendStateDesc& state) override
        {
            last = state;
            return TraceGfxDevice::CreateBlendState(state);
        }
        GfxBlendStateDesc last = {};
    } device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    for (const bool separate : {false, true})
    {
        RoziroVerPassState st;
        st.separateBlend = separate;
        for (int32_t target = 0; target < 8; ++target)
        {
            st.blend[target][kBlendSrc].value = 5;
            st.blend[target][kBlendDst].value = 10;
            st.blend[target][kBlendColMask].value = 7;
        }
        RoziroVerPassStateCreateStateObjects(st, 1, nullptr, nullptr);
        EXPECT_EQ(device.last.separateTargets, separate ? 1 : 0);
        EXPECT_EQ(device.last.targets[0].srcColor, 5);
        EXPECT_EQ(device.last.targets[0].dstColor, 10);
        for (int32_t target = 1; target < 8; ++target)
        {
            const GfxBlendTargetDesc& t = device.last.targets[target];
            EXPECT_EQ(t.srcColor, separate ? 5 : 1) << target;
            EXPECT_EQ(t.dstColor, separate ? 10 : 0) << target;
            EXPECT_EQ(t.writeMask, separate ? 7 : 15) << target;
            EXPECT_EQ(t.srcAlpha, 1) << target;
        }
    }
    SetGfxDevice(&m_Device);
}

TEST_F(ShaderPassTest, StateValuesNamingPropertiesReadTheMaterialThenZero)
{
    RoziroVerShader shader;
    shader.defaultProperties = OrvixNew<ShaderPropertySheet>(kMemShader, kMemShader);
    shader.defaultProperties->SetFloat(Name("_ZWrite"), 0, 1.0f);
    RoziroVerPassState st;
    st.zWrite.name = Name("_ZWrite");
    st.culling.name = Name("_NotDeclared");
    RoziroVerPassStateCollectProperties(st, shader);
    EXPECT_EQ(shader.statePropertyNames.size(), 2u);
    EXPECT_TRUE(st.dependsOnGlobalProperties);
    ShaderPropertySheet material(kMemTempAlloc);
    material.SetFloat(Name("_ZWrite"), 0, 0.0f);
    EXPECT_EQ(PropertyValueLookupFloat(&material, nullptr, Name("_ZWrite")), 0.0f);
    EXPECT_EQ(PropertyValueLookupFloat(&material, shader.defaultProperties, Name("_NotDeclared")), 0.0f);
    const int32_t a = RoziroVerPassStateHashValues(shader, material, nullptr);
    material.SetFloat(Name("_ZWrite"), 0, 1.0f);
    EXPECT_NE(RoziroVerPassStateHashValues(shader, material, nullptr), a);
}

TEST_F(ShaderPassTest, TimeParametersComeFromTheGivenTimeWithClampedDeltas)
{
    SetBuiltinShaderTimeParams(2.0f);
    int32_t time = -1;
    ASSERT_TRUE(FindBuiltinVector("_Time", &time));
    EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(time).x, 0.1f);
    EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(time).w, 6.0f);
    int32_t delta = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_DeltaTime", &delta));
    // A time manager that has not ticked has no delta: the floor applies.
    EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(delta).x, 0.005f);
    EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(delta).y, 200.0f);
    // Each wave lands in its own vector.
    const struct
    {
        const char* name;
        float x, w;
    } waves[] = {
        {"_SinTime", std::sin(0.25f), std::sin(2.0f)},
        {"_CosTime", std::cos(0.25f), std::cos(2.0f)},
        {"_PiTime", 2.0f, std::fmod(8.0f, 3.1415927f)},
    };
    for (const auto& wave : waves)
    {
        int32_t index = -1;
        ASSERT_TRUE(FindBuiltinVector(wave.name, &index)) << wave.name;
        EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(index).x, wave.x) << wave.name;
        EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(index).w, wave.w) << wave.name;
    }
}

// A negative time reads the time manager: the time since the last scene load, and its deltas clamped.
TEST_F(ShaderPassTest, ANegativeTimeIsTheTimeSinceTheSceneLoad)
{
    struct ManualClock
    {
        double now = 100.0;
        ManualClock() { SetTimeSinceStartupSource(&Read, this); }
        ~ManualClock() { SetTimeSinceStartupSource(nullptr); }
        static double Read(void* self) { return static_cast<ManualClock*>(self)->now; }
    } clock;
    SetWorldPlayingFlag(true);
    TimeManager* manager = ObjectProduce<TimeManager>();
    manager->Reset();
    manager->ResetTime(true);
    SetGameManager(kTimeManagerSlot, manager);
    for (double step : {0.5, 0.1, 0.05, 0.05})
    {
        clock.now += step;
        manager->Update();
    }
    manager->OnSceneLoaded();
    for (double step : {0.05, 0.05, 0.1})
    {
        clock.now += step;
        manager->Update();
    }
    SetBuiltinShaderTimeParams(-1.0f);
    int32_t time = -1, delta = -1;
    ASSERT_TRUE(FindBuiltinVector("_Time", &time));
    ASSERT_TRUE(FindBuiltinVector("orvix_DeltaTime", &delta));
    const float sinceLoad = static_cast<float>(manager->GetTimeSinceSceneLoad());
    const float dt = std::min(manager->GetDeltaTime(), 0.2f);
    const float running = static_cast<float>(manager->GetCurTimeDouble());
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(manager);
    SetWorldPlayingFlag(false);
    ASSERT_GT(running - sinceLoad, 0.1f);
    EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(time).y, sinceLoad);
    EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(time).x, sinceLoad * 0.05f);
    EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(delta).x, dt);
    EXPECT_FLOAT_EQ(m_Device.GetBuiltinVector(delta).y, 1.0f / dt);
}
} // namespace

namespace
{
// Keeps the vertex stage's value bytes as the device received them.
class ValueCaptureDevice : public TraceGfxDevice
{
public:
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet*, const ShaderPropertySheet*) override
    {
        const uint8_t* bytes = programs.parameterValues[kShaderVertex];
        received.assign(bytes, bytes + programs.parameterValueSizes[kShaderVertex]);
    }
    void SetStencilState(const DeviceStencilState*, int32_t ref) override { stencilRef = ref; }
    std::vector<uint8_t> received;
    int32_t stencilRef = -1;
};
} // namespace

// Values kept from an earlier draw must never outlive a change of what they were made from: after each
// change the device receives exactly what a fresh write gives.
TEST_F(ShaderPassTest, ValuesHandedOverFollowEveryChangeOfTheSheetsAndTheBuiltins)
{
    MakeErrorShader();
    SerializedShader* form = MakeForm("Test/Values", {{PassSpec()}});
    for (SerializedSubProgram& sub : form->m_SubShaders[0].m_Passes[0].programs[1].m_SubPrograms)
    {
        sub.AddVectorParam(CoreString("_A"), 0, 0, 0, 1);
        sub.AddVectorParam(CoreString("_B"), 16, 0, 0, 4);
        sub.AddVectorParam(CoreString("_G"), 32, 0, 0, 4);
    }
    Shader* shader = MakeShader(form);
    RoziroVerPass& pass = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    ShaderPropertySheet global(kMemTempAlloc);
    ShaderPropertySheet local(kMemTempAlloc), other(kMemTempAlloc);
    local.SetFloat(Name("_A"), 0, 1.0f);
    local.SetVector(Name("_B"), Vector4f(1, 2, 3, 4), 0);
    other = local;
    ShaderPassContext context = GetDefaultPassContext();
    context.globalProperties = &global;
    SelectedSubPrograms chosen;
    ASSERT_EQ(ApplyShaderPass(pass, 0, local, context, shader, 0, &chosen), 1);
    ASSERT_NE(chosen.stages[kShaderVertex], nullptr);

    ValueCaptureDevice capture;
    capture.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&capture);
    struct Step
    {
        const char* what;
        std::function<void()> change;
        const ShaderPropertySheet* sheet;
    };
    const Step steps[] = {
        {"unchanged", [] {}, &local},
        {"float set in place", [&] { local.SetFloat(Name("_A"), 0, 2.0f); }, &local},
        {"vector set", [&] { local.SetVector(Name("_B"), Vector4f(5, 6, 7, 8), 0); }, &local},
        {"global value read", [&] { global.SetVector(Name("_G"), Vector4f(9, 9, 9, 9), 0); }, &local},
        {"global value changed", [&] { global.SetVector(Name("_G"), Vector4f(3, 3, 3, 3), 0); }, &local},
        {"local shadows global", [&] { local.SetVector(Name("_G"), Vector4f(4, 4, 4, 4), 0); }, &local},
        {"other sheet, same layout", [] {}, &other},
        {"copied over", [&] { other = local; }, &other},
        {"cleared", [&] { local.Clear(true); }, &local},
        {"global gone", [&] { context.globalProperties = nullptr; }, &local},
    };
    for (const Step& step : steps)
    {
        step.change();
        ParameterValueStream fresh(kMemTempAlloc);
        WriteValues(chosen.stages[kShaderVertex]->parameters, step.sheet, context.globalProperties, fresh, 0, nullptr, nullptr);
        // The first draw after a change writes the values, the next ones reuse what was kept.
        for (int32_t draw = 0; draw < 3; ++draw)
        {
            capture.received.clear();
            ApplyShaderPass(pass, 0, *step.sheet, context, shader, 0);
            EXPECT_EQ(capture.received, std::vector<uint8_t>(fresh.Data(), fresh.Data() + fresh.Size())) << step.what << ", draw " << draw;
        }
    }

    // A built-in changes on the device alone: values reading one are written for every draw.
    SerializedShader* timed = MakeForm("Test/Timed", {{PassSpec()}});
    for (SerializedSubProgram& sub : timed->m_SubShaders[0].m_Passes[0].programs[1].m_SubPrograms)
        sub.AddVectorParam(CoreString("_Time"), 0, 0, 0, 4);
    Shader* timedShader = MakeShader(timed);
    RoziroVerPass& timedPass = *timedShader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    int32_t time = -1;
    ASSERT_TRUE(FindBuiltinVector("_Time", &time));
    for (float t : {1.0f, 2.0f})
    {
        capture.SetBuiltinVector(time, Vector4fPacked{t, t, t, t});
        ApplyShaderPass(timedPass, 0, local, context, timedShader, 0);
        float received = 0;
        ASSERT_GE(capture.received.size(), 8u);
        memcpy(&received, capture.received.data() + 4, 4);
        EXPECT_EQ(received, t);
    }
    SetGfxDevice(&m_Device);
}

// A pass drawn again hands over what it kept; a stencil ref that the material sheet lacks comes from the
// global sheet, so changing it there must reach the next draw.
TEST_F(ShaderPassTest, AStencilRefReadFromTheGlobalSheetFollowsItsChanges)
{
    MakeErrorShader();
    Shader* shader = MakeShader(MakeForm("Test/Ref", {{PassSpec()}}));
    RoziroVerPass& pass = *shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    pass.state.stencilRef.name = Name("_Ref");
    ShaderPropertySheet global(kMemTempAlloc), local(kMemTempAlloc);
    ShaderPassContext context = GetDefaultPassContext();
    context.globalProperties = &global;
    ValueCaptureDevice capture;
    capture.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&capture);
    for (float ref : {3.0f, 3.0f, 7.0f, 7.0f, 2.0f})
    {
        global.SetFloat(Name("_Ref"), 0, ref);
        for (int32_t draw = 0; draw < 2; ++draw)
        {
            ApplyShaderPass(pass, 0, local, context, shader, 0);
            EXPECT_EQ(capture.stencilRef, static_cast<int32_t>(ref)) << "draw " << draw;
        }
    }
    SetGfxDevice(&m_Device);
}

namespace
{
// A program set's variant and keyword-set lists start in the room its block keeps for them: a variant past
// that room, and a variant dropped, move them to storage of their own with every variant kept in order.
TEST_F(ShaderPassTest, AProgramSetsListsKeepTheirVariantsInAndPastTheBlocksRoom)
{
    RoziroVerProgram* program = OrvixNew<RoziroVerProgram>(kMemShader, kShaderVertex, -1);
    program->Reserve(2, 2);
    const char* const names[4] = {"_ROOM_A", "_ROOM_B", "_ROOM_C", "_ROOM_D"};
    // By reference: each section below makes a program of its own.
    auto add = [&program](const char* keywords) {
        RoziroVerSubProgram* sub = program->NewSubProgram();
        sub->keywords = Keys(keywords);
        program->AddSubProgram(sub);
        return sub;
    };
    // The variants in order, and the keyword sets the selection matches against: those and no others.
    auto expectKeywords = [&program, &names](const std::vector<const char*>& expected) {
        ASSERT_EQ(program->GetSubProgramCount(), static_cast<int32_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(program->GetSubProgram(static_cast<int32_t>(i))->keywords == Keys(expected[i])) << i;
        for (const char* name : names)
        {
            KeywordSetList one;
            one.AddUnique(Keys(name));
            EXPECT_EQ(program->HasVariantOf(one), std::find(expected.begin(), expected.end(), name) != expected.end()) << name;
        }
    };
    add(names[0]);
    add(names[1]);
    expectKeywords({names[0], names[1]});
    add(names[2]); // past the room
    expectKeywords({names[0], names[1], names[2]});
    KeywordSetList failed;
    failed.AddUnique(Keys(names[1]));
    program->RemoveFailed(failed);
    expectKeywords({names[0], names[2]});
    add(names[3]);
    expectKeywords({names[0], names[2], names[3]});
    program->Release();

    // Dropped while the lists still lie in the room.
    program = OrvixNew<RoziroVerProgram>(kMemShader, kShaderVertex, -1);
    program->Reserve(3, 3);
    add(names[0]);
    add(names[1]);
    program->RemoveFailed(failed);
    expectKeywords({names[0]});
    add(names[2]);
    add(names[3]);
    expectKeywords({names[0], names[2], names[3]});
    program->Release();

    // A whole list added at once, in the room and past it.
    for (const size_t room : {size_t(4), size_t(2)})
    {
        program = OrvixNew<RoziroVerProgram>(kMemShader, kShaderVertex, -1);
        program->Reserve(room, room);
        RoziroVerSubProgram* subs[3];
        for (size_t i = 0; i < 3; ++i)
        {
            subs[i] = program->NewSubProgram();
            subs[i]->keywords = Keys(names[i]);
        }
        program->AddSubPrograms(subs, 3);
        expectKeywords({names[0], names[1], names[2]});
        add(names[3]);
        expectKeywords({names[0], names[1], names[2], names[3]});
        program->Release();
    }
}
} // namespace
