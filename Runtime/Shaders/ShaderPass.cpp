/*
 * Applies a shader pass to the graphics device: chooses a program variant for each stage, writes
 * its parameter values and sets the blend, depth, raster and stencil states. A draw first tries a
 * kept form of the whole pass, then the pass's remembered selection, then each program's own
 * cache, and only then scores the variants against the keywords. Variants that cannot run are
 * recorded by keyword set and passed over, and the error shader's programs step in when nothing is
 * left. What is remembered is checked against identities, sheet versions and a cache epoch, which
 * are read before the work they cover.
 */
#include "Runtime/Shaders/ShaderPass.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <sparsehash/dense_hash_map>
#include <xxhash.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/FloatConversion.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Shaders/PreparedShaderPass.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/DrawHelpers.h"

namespace
{
constexpr uint32_t kStateHashSeed = 0x8F37154B;
// Attempts at finding runnable variants before a pass falls back to the error shader.
constexpr int32_t kMaxVariantFailures = 10;

struct KeywordSetHash
{
    size_t operator()(const ShaderKeywordSet& set) const { return XXH32(set.words, sizeof(set.words), kStateHashSeed); }
};

ShaderKeywordSet AllKeywordsSet()
{
    ShaderKeywordSet set;
    for (uint64_t& w : set.words)
        w = ~uint64_t(0);
    return set;
}

ShaderPropertySheet* s_GlobalProperties = nullptr;
ShaderPassContext* s_DefaultContext = nullptr;

// Where this holds, a program that is missing or unsupported is not counted as failed, so variants
// are kept rather than thrown away for want of a real device.
bool DeviceIsNull()
{
    GfxDevice* device = GetGfxDevicePtr();
    return device == nullptr || device->GetRenderer() == kGfxRendererNull;
}

int32_t ClampInt(float value, int32_t low, int32_t high) { return std::clamp(SaturateToInt(value), low, high); }

// A state value is either a number written in the shader or a property name; the name decides, and
// where one is set the stored number is ignored.
float Evaluate(const StateValue& v, const ShaderPropertySheet* material, const ShaderPropertySheet* global)
{
    return v.name == kShaderPropertyNameUnset ? v.value : PropertyValueLookupFloat(material, global, v.name);
}

// A side that takes even one value from a property is not the default, whatever that property
// holds now; otherwise the comparison must be 8 and the three operations 0.
bool IsDefaultStencilOp(const StateValue (&op)[4])
{
    for (const StateValue& v : op)
        if (v.name != kShaderPropertyNameUnset)
            return false;
    return op[kStencilComp].value == 8.0f && op[kStencilPass].value == 0.0f && op[kStencilFail].value == 0.0f && op[kStencilZFail].value == 0.0f;
}

// A default side leaves every output as the caller set it and does not switch stencilling on; one
// side that is not default is enough to set stencilEnable.
void WriteStencilSide(const StateValue (&op)[4], const ShaderPropertySheet* m, const ShaderPropertySheet* g, uint8_t& func, uint8_t& pass, uint8_t& fail,
    uint8_t& zFail, GfxStencilStateDesc& desc)
{
    if (IsDefaultStencilOp(op))
        return;
    func = static_cast<uint8_t>(ClampInt(Evaluate(op[kStencilComp], m, g), 0, 8));
    pass = static_cast<uint8_t>(ClampInt(Evaluate(op[kStencilPass], m, g), 0, 7));
    fail = static_cast<uint8_t>(ClampInt(Evaluate(op[kStencilFail], m, g), 0, 7));
    zFail = static_cast<uint8_t>(ClampInt(Evaluate(op[kStencilZFail], m, g), 0, 7));
    desc.stencilEnable = 1;
}

// Turns the pass's state values into device state objects. Without a device the record is left
// untouched, so its blend pointer stays null; ChooseStateRecord and
// RoziroVerPassStateCreateStateObjects read that as not built yet.
void BuildStates(const RoziroVerPassState& st, const ShaderPropertySheet* m, const ShaderPropertySheet* g, StateObjectRecord& record)
{
    GfxBlendStateDesc blend;
    memset(&blend, 0, sizeof(blend));
    for (GfxBlendTargetDesc& t : blend.targets)
    {
        t.writeMask = 15;
        t.srcColor = t.srcAlpha = 1;
    }
    const int32_t targets = st.separateBlend ? 8 : 1;
    for (int32_t i = 0; i < targets; ++i)
    {
        GfxBlendTargetDesc& t = blend.targets[i];
        t.writeMask = static_cast<uint8_t>(ClampInt(Evaluate(st.blend[i][kBlendColMask], m, g), 0, 15));
        t.srcColor = static_cast<uint8_t>(ClampInt(Evaluate(st.blend[i][kBlendSrc], m, g), 0, 10));
        t.dstColor = static_cast<uint8_t>(ClampInt(Evaluate(st.blend[i][kBlendDst], m, g), 0, 10));
        t.srcAlpha = static_cast<uint8_t>(ClampInt(Evaluate(st.blend[i][kBlendSrcAlpha], m, g), 0, 10));
        t.dstAlpha = static_cast<uint8_t>(ClampInt(Evaluate(st.blend[i][kBlendDstAlpha], m, g), 0, 10));
        t.colorOp = static_cast<uint8_t>(ClampInt(Evaluate(st.blend[i][kBlendOp], m, g), 0, 35));
        t.alphaOp = static_cast<uint8_t>(ClampInt(Evaluate(st.blend[i][kBlendOpAlpha], m, g), 0, 35));
    }
    // Without separate blending the device blends every target with target 0's record; the others stay at
    // their defaults.
    blend.separateTargets = st.separateBlend ? 1 : 0;
    blend.alphaToMask = Evaluate(st.alphaToMask, m, g) != 0.0f ? 1 : 0;

    GfxDepthStateDesc depth;
    depth.depthWrite = Evaluate(st.zWrite, m, g) != 0.0f ? 1 : 0;
    depth.depthFunc = static_cast<int8_t>(ClampInt(Evaluate(st.zTest, m, g), 0, 8));

    GfxRasterStateDesc raster;
    memset(&raster, 0, sizeof(raster));
    raster.cullMode = ClampInt(Evaluate(st.culling, m, g), 0, 2);
    raster.depthBias = static_cast<float>(SaturateToInt(Evaluate(st.offsetUnits, m, g)));
    raster.slopeScaledDepthBias = Evaluate(st.offsetFactor, m, g);
    raster.depthClip = static_cast<uint8_t>(ClampInt(Evaluate(st.zClip, m, g), 0, 1));

    GfxStencilStateDesc stencil;
    memset(&stencil, 0, sizeof(stencil));
    stencil.readMask = static_cast<uint8_t>(SaturateToInt(Evaluate(st.stencilReadMask, m, g)));
    stencil.writeMask = static_cast<uint8_t>(SaturateToInt(Evaluate(st.stencilWriteMask, m, g)));
    stencil.frontFunc = stencil.backFunc = 8;
    const bool generalDefault = IsDefaultStencilOp(st.stencilOp);
    // Each side uses its own operations when the general ones are default; otherwise it uses the
    // general ones, except that cull mode 1 leaves the front and cull mode 2 the back on its own.
    // With general operations set and cull mode 0, both sides get the general ones.
    const StateValue(&front)[4] = generalDefault || raster.cullMode == 1 ? st.stencilOpFront : st.stencilOp;
    const StateValue(&back)[4] = generalDefault || raster.cullMode == 2 ? st.stencilOpBack : st.stencilOp;
    WriteStencilSide(front, m, g, stencil.frontFunc, stencil.frontPass, stencil.frontFail, stencil.frontZFail, stencil);
    WriteStencilSide(back, m, g, stencil.backFunc, stencil.backPass, stencil.backFail, stencil.backZFail, stencil);

    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    record.blend = device->CreateBlendState(blend);
    record.depth = device->CreateDepthState(depth);
    record.raster = device->CreateRasterState(raster);
    record.stencil = device->CreateStencilState(stencil);
}

// Keeps the order of first sight, which matters: RoziroVerPassStateHashValues hashes the values in
// list order.
void AddUniqueName(dynamic_array<ShaderPropertyName>& names, ShaderPropertyName name)
{
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

// The programs of the error shader's first pass, for a pass that cannot run its own.
void UseErrorShaderPrograms(SelectedSubPrograms& slots)
{
    // Emptied first, so that no stage keeps a variant of the pass that failed. With no error
    // shader loaded, or one without a pass, the slots stay empty. Keywords play no part: each
    // stage takes its first variant.
    slots = SelectedSubPrograms();
    RoziroVerShader* form = GetErrorShaderRuntimeForm();
    if (form == nullptr || form->GetSubShaderCount() == 0 || form->GetActiveSubShader().GetPassCount() == 0)
        return;
    RoziroVerPass* pass = form->GetActiveSubShader().GetPass(0);
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
        if (RoziroVerProgram* program = pass->state.programs[stage])
            if (RoziroVerSubProgram* sub = program->GetFirstSubProgram())
            {
                sub->GetGpuProgram();
                slots.stages[stage] = sub;
            }
}


// Fills one variant per stage, in rounds. A round in which every stage succeeds at the first try
// is remembered for the pass and ends the search. A failure bars the keyword sets on all stages
// and starts a new round; once a round gets through after failures, the barred variants are
// removed (not from a job) and the stages chosen once more. After ten failures, or when a program
// has no variant left, the error shader's programs are used.
void SelectPrograms(RoziroVerPassState& st, Shader* shader, const ShaderPassContext& context, const ShaderKeywordSet& requested, SelectedSubPrograms& slots)
{
    // Read before selecting: a cache dropped meanwhile makes what is remembered below stale at once.
    const uint32_t epoch = RoziroVerProgram::GetCacheEpoch();
    // Reserved keywords make the stages look past their caches: such a choice is not remembered either.
    const bool remember = !KeywordsUseReservedKeyword(requested.words);
    if (remember && st.lastSelection.Find(requested, epoch, slots.stages))
        return;
    int32_t failures = 0;
    bool error = false;
    for (;;)
    {
        bool restart = false;
        for (int32_t stage = 0; stage < kShaderTypeCount && !restart; ++stage)
        {
            RoziroVerProgram* program = st.programs[stage];
            if (program == nullptr)
            {
                slots.stages[stage] = nullptr;
                continue;
            }
            ShaderKeywordSet chosen;
            int32_t status = 0;
            slots.stages[stage] = program->SelectVariant(requested, &chosen, status);
            // Status 2 means that the variant's program is missing or the device does not support
            // it.
            if (status != 2)
                continue;
            // Both sets are barred on every stage, not just the failing one, so that scoring in
            // later rounds passes over them everywhere and the stages stay matched.
            for (RoziroVerProgram* p : st.programs)
                if (p != nullptr)
                {
                    p->AddFailed(requested);
                    p->AddFailed(chosen);
                }
            slots = SelectedSubPrograms();
            if (++failures < kMaxVariantFailures)
                restart = true;
            else
                error = true;
        }
        if (restart)
            continue;
        // Only a search without a single failure is remembered; after one, a later draw selects
        // again and stores what it finds then.
        if (failures == 0)
        {
            if (!(slots.stages[kShaderVertex] == nullptr && slots.stages[kShaderFragment] != nullptr))
            {
                if (remember)
                    st.lastSelection.Store(requested, epoch, slots.stages);
                return;
            }
            break;
        }
        bool stale = false;
        {
            // This lock is taken before the programs' own ones, which MergeFailedInto,
            // HasVariantOf and RemoveFailed take inside; code that needs both must keep that
            // order.
            ReaderWriterSpinLock::AutoWriteLock lock(st.failedLock);
            for (RoziroVerProgram* p : st.programs)
                if (p != nullptr)
                    p->MergeFailedInto(st.failedKeywordSets);
            for (RoziroVerProgram* p : st.programs)
                stale |= p != nullptr && p->HasVariantOf(st.failedKeywordSets);
            if (stale && !context.jobified)
                for (RoziroVerProgram* p : st.programs)
                    if (p != nullptr)
                    {
                        p->RemoveFailed(st.failedKeywordSets);
                        if (p->GetSubProgramCount() == 0)
                            st.programFailed = true;
                    }
        }
        if (stale && context.jobified)
            WarningString("ShaderProgram is unsupported, but because jobified rendering is enabled the ShaderProgram can not be removed.");
        if (stale && !context.jobified && !error && !st.programFailed && failures < kMaxVariantFailures)
        {
            // The removal may have destroyed variants that the slots point at, so every stage is
            // chosen again from what is left.
            failures = std::max(failures, 1);
            continue;
        }
        // Only a pass left on the error shader's programs asks for the per-frame re-check; one that found a
        // runnable variant needs none.
        if (error || st.programFailed)
        {
            UseErrorShaderPrograms(slots);
            ShaderQueueSupportRecheck(shader);
            return;
        }
        break;
    }
    // A fragment program alone cannot draw here: the error shader draws instead.
    if (slots.stages[kShaderVertex] == nullptr && slots.stages[kShaderFragment] != nullptr)
    {
        // Only a GLES fragment program is replaced here; with other kinds the vertex slot stays
        // empty, and the pass then reports an input mask of -1.
        GpuProgram* fragment = slots.stages[kShaderFragment]->program;
        if (fragment != nullptr && fragment->implKind == kGpuProgramImplGLES)
        {
            UseErrorShaderPrograms(slots);
            // A shader whose variants failed on the way here may yet run once re-checked; one that never
            // failed cannot.
            if (failures > 0)
                ShaderQueueSupportRecheck(shader);
            else
                ShaderQueueReplaceWithError(shader);
        }
    }
}

// Returns a reference either into the pass's records or to fresh, so fresh must live as long as
// the result; the caller compares addresses to tell which it got. Without a record for the key the
// first one serves.
const StateObjectRecord& ChooseStateRecord(RoziroVerPassState& st, int32_t key, const ShaderPropertySheet& material, const ShaderPassContext& context,
    StateObjectRecord& fresh)
{
    if (st.dependsOnGlobalProperties)
    {
        // A global property can change between draws while the caller's key stays the same, so
        // such a pass builds its states for each draw and uses no record.
        BuildStates(st, &material, context.globalProperties, fresh);
        return fresh;
    }
    StateObjectRecord* chosen = st.stateObjects.empty() ? nullptr : &st.stateObjects[0];
    for (StateObjectRecord& record : st.stateObjects)
        if (record.key == key)
        {
            chosen = &record;
            break;
        }
    if (chosen == nullptr || chosen->blend == nullptr)
    {
        // Built before a device existed (or never): the main thread fills it now, jobs use a fresh copy.
        if (chosen == nullptr || context.jobified)
        {
            BuildStates(st, &material, context.globalProperties, fresh);
            return fresh;
        }
        BuildStates(st, &material, context.globalProperties, *chosen);
    }
    return *chosen;
}

thread_local ParameterValueStream* t_Stream = nullptr;

// A stage's value bytes as last written from a material sheet, kept per thread: drawn again with the sheets
// unchanged, the stage hands them over as they are. Only bytes made from sheets alone are kept, since
// built-ins and default textures change without the sheets.
struct PreparedValues
{
    uint64_t program = 0; // 0: empty
    uint64_t local = 0;
    uint64_t global = 0;
    uint32_t localVersion = 0;
    uint32_t globalVersion = 0;
    // False when no value came from the global sheet: its identity and version are then not
    // compared, and changes to it leave the bytes usable.
    bool usesGlobal = false;
    dynamic_array<uint8_t> bytes{kMemShader};
};
// Must be a power of two: the slot index is taken with a mask of this number less one.
constexpr uint32_t kPreparedSlots = 64;
struct PreparedValueCache
{
    PreparedValues slots[kPreparedSlots];
};
thread_local PreparedValueCache* t_Prepared = nullptr;

// Finds the one slot a program and sheet may use; it can still hold the bytes of another pair, so
// PreparedValuesHold has to be asked before they are used. Bits 40 to 45 of the mixed identities
// give the index, 0 to 63.
PreparedValues& PreparedSlotFor(uint64_t program, uint64_t local)
{
    if (t_Prepared == nullptr)
    {
        // On the heap: a thread's static storage comes out of its stack, and some workers have small ones.
        static thread_local std::unique_ptr<PreparedValueCache> cache(new PreparedValueCache);
        t_Prepared = cache.get();
    }
    const uint64_t mixed = (program * 0x9E3779B97F4A7C15ull) ^ (local * 0xC2B2AE3D27D4EB4Full);
    return t_Prepared->slots[(mixed >> 40) & (kPreparedSlots - 1)];
}

// The main thread's value bytes come from the engine's allocators, which the runtime's clean-up tears down
// after its steps: given back here, they are not lost with them.
void ReleaseMainThreadValueBytes(void*)
{
    if (t_Stream != nullptr)
        *t_Stream = ParameterValueStream();
    if (t_Prepared != nullptr)
        for (PreparedValues& slot : t_Prepared->slots)
            slot = PreparedValues();
}
RuntimeInitializeAndCleanupRegistrar s_ValueBytesRegistrar(nullptr, &ReleaseMainThreadValueBytes);

// Makes the thread's table when the first pass is kept. The slot may still hold another pass or
// sheet; the caller fills it anew.
PreparedShaderPass& PreparedPassFor(uint64_t local, int32_t passIndex)
{
    if (t_PreparedShaderPasses == nullptr)
    {
        static thread_local std::unique_ptr<PreparedShaderPass[]> passes(new PreparedShaderPass[kPreparedShaderPassSlots]);
        t_PreparedShaderPasses = passes.get();
    }
    return t_PreparedShaderPasses[PreparedShaderPassIndex(local, passIndex)];
}

// Bytes written at sheet version 3 are refused once the sheet stands at 4. Where global values
// were used, the same global sheet at the same version is required too; bytes written without a
// global sheet hold only while there still is none.
bool PreparedValuesHold(const PreparedValues& slot, uint64_t program, const ShaderPropertySheet& local, const ShaderPropertySheet* global)
{
    if (slot.program != program || slot.local != local.GetIdentity() || slot.localVersion != local.GetVersion())
        return false;
    if (!slot.usesGlobal)
        return true;
    return global != nullptr ? slot.global == global->GetIdentity() && slot.globalVersion == global->GetVersion() : slot.global == 0;
}
} // namespace

// --- Program sets ---------------------------------------------------------------------------------------

struct RoziroVerProgram::VariantCache
{
    // The chosen variant (none is an answer too) with its key's hash.
    struct Choice
    {
        uint32_t hash;
        RoziroVerSubProgram* sub;
    };
    // The hash map needs one key that is never stored, set before its first use: the set with all
    // 256 keywords on. A request for exactly that set must not reach this map.
    VariantCache() { map.set_empty_key(AllKeywordsSet()); }
    google::dense_hash_map<ShaderKeywordSet, Choice, KeywordSetHash> map;
};

RoziroVerProgram::RoziroVerProgram(int32_t stage, int32_t gpuProgramID) : m_GpuProgramID(gpuProgramID), m_Stage(stage) {}

RoziroVerProgram::~RoziroVerProgram()
{
    // Also raises the cache epoch, so that pass memos naming the variants destroyed next stop
    // matching.
    ClearCache();
    for (RoziroVerSubProgram* sub : m_SubPrograms)
        DestroySubProgram(sub);
    // Every slot taken from the block was destroyed above or when it was given back; the block itself goes
    // once the device has let the last of their tables go.
    if (m_TableBlock != nullptr)
        m_TableBlock->ReleaseMaker();
    if (m_TextStore != nullptr)
        m_TextStore->Release();
    // Lent variants were passed over above: the lender destroys them.
    if (m_Lender != nullptr)
        m_Lender->Release();
}

const CoreString* RoziroVerProgram::ShaderName(const char* name)
{
    if (!m_HasShaderName)
    {
        m_ShaderName = name;
        m_HasShaderName = true;
    }
    return &m_ShaderName;
}

// The reference keeps the lender, and with it the variants it lent, alive until this program's
// destructor has passed them over. The first lender stays: a second one, null and the program
// itself are ignored.
void RoziroVerProgram::SetLender(RoziroVerProgram* lender)
{
    if (lender == nullptr || m_Lender != nullptr || lender == this)
        return;
    lender->AddRef();
    m_Lender = lender;
}

// Takes the next slot of the block while one is free, else the heap: with a block of 3, the fourth
// variant is allocated singly. A slot's identity is the block's first identity plus its position,
// and its parameter table comes from the same block.
RoziroVerSubProgram* RoziroVerProgram::NewSubProgram()
{
    // A slot is taken once: its identity never names two variants. One slot per stored record suffices.
    RoziroVerSubProgram* sub = m_BlockUsed < m_BlockSize ? new (m_Block + m_BlockUsed) RoziroVerSubProgram(m_BlockIdentities + m_BlockUsed, m_TableBlock->Take())
                                                         : OrvixNew<RoziroVerSubProgram>(kMemShader);
    if (InBlock(sub))
        ++m_BlockUsed;
    sub->keepCode = true;
    return sub;
}

void RoziroVerProgram::FinishBuild()
{
    ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
    for (RoziroVerSubProgram* sub : m_SubPrograms)
        if (!IsLent(sub))
            sub->FinishBuild();
}

// Three owners, three ways: a lent variant is the lender's and is left alone, one in the block is
// only destructed because its memory goes with the block, and one from the heap is deleted.
void RoziroVerProgram::DestroySubProgram(RoziroVerSubProgram* sub)
{
    if (IsLent(sub))
        return;
    if (InBlock(sub))
        sub->~RoziroVerSubProgram();
    else
        OrvixDelete(sub, kMemShader);
}

// True means that the program holds exactly this store, whether from now or before; one reference
// is taken however often it is offered. A program that holds another store refuses.
bool RoziroVerProgram::HoldTextStoreFirst(ProgramTextStore* store)
{
    if (store == nullptr || (m_TextStore != nullptr && m_TextStore != store))
        return false;
    if (m_TextStore == nullptr)
    {
        store->AddRef();
        m_TextStore = store;
    }
    return true;
}

void RoziroVerProgram::Release()
{
    // The release order publishes this thread's last writes, and the acquire fence lets the thread
    // that deletes see those of every other holder before the destructor runs.
    if (m_RefCount.fetch_sub(1, std::memory_order_release) == 1)
    {
        std::atomic_thread_fence(std::memory_order_acquire);
        OrvixDelete(this, kMemShader);
    }
}

void RoziroVerProgram::ClearCache()
{
    std::lock_guard<std::mutex> guard(m_CacheMutex);
    if (m_Cache != nullptr)
        OrvixDelete(m_Cache, kMemShader);
    m_Cache = nullptr;
    // One epoch serves all programs: clearing a single cache makes the remembered selections of
    // every pass stale, at the price of one fresh selection each.
    s_CacheEpoch.fetch_add(1, std::memory_order_acq_rel);
}

// Starts at 1 and counts up, so a kept pass is not mistaken for a newer one that happens to lie at
// the same address.
uint64_t RoziroVerPassState::NextPassStateIdentity()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Reads without a lock: the copy counts only if the sequence is the same even number, not 0,
// before and after. Zero means that nothing was stored yet, an odd number that a writer is at
// work. The caller's stages are written on success alone.
bool PassSelectionMemo::Find(const ShaderKeywordSet& keywords, uint32_t epoch, RoziroVerSubProgram* (&stages)[6]) const
{
    const uint32_t before = m_Sequence.load(std::memory_order_acquire);
    if (before == 0 || (before & 1) != 0)
        return false;
    // Written out rather than looped: this runs for every draw.
    const uint64_t differ = (m_Keywords[0].load(std::memory_order_relaxed) ^ keywords.words[0]) | (m_Keywords[1].load(std::memory_order_relaxed) ^ keywords.words[1]) |
        (m_Keywords[2].load(std::memory_order_relaxed) ^ keywords.words[2]) | (m_Keywords[3].load(std::memory_order_relaxed) ^ keywords.words[3]);
    if (differ != 0 || m_Epoch.load(std::memory_order_relaxed) != epoch)
        return false;
    RoziroVerSubProgram* const found[6] = {m_Stages[0].load(std::memory_order_relaxed), m_Stages[1].load(std::memory_order_relaxed),
        m_Stages[2].load(std::memory_order_relaxed), m_Stages[3].load(std::memory_order_relaxed), m_Stages[4].load(std::memory_order_relaxed),
        m_Stages[5].load(std::memory_order_relaxed)};
    // Keeps the loads above from moving past the second look at the sequence; without it a
    // half-replaced set of stages could pass as whole.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (m_Sequence.load(std::memory_order_relaxed) != before)
        return false;
    memcpy(stages, found, sizeof(found));
    return true;
}

void PassSelectionMemo::Store(const ShaderKeywordSet& keywords, uint32_t epoch, RoziroVerSubProgram* const (&stages)[6])
{
    uint32_t sequence = m_Sequence.load(std::memory_order_relaxed);
    // Another writer at work: this selection is simply not remembered.
    if ((sequence & 1) != 0 || !m_Sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire))
        return;
    // Keeps the stores below from becoming visible before the odd sequence that warns readers.
    std::atomic_thread_fence(std::memory_order_release);
    m_Epoch.store(epoch, std::memory_order_relaxed);
    for (int32_t i = 0; i < 4; ++i)
        m_Keywords[i].store(keywords.words[i], std::memory_order_relaxed);
    for (int32_t i = 0; i < 6; ++i)
        m_Stages[i].store(stages[i], std::memory_order_relaxed);
    // Even again and different: a sequence of 4 goes to 5 while writing and to 6 here, so a reader
    // that began at 4 throws its copy away.
    m_Sequence.store(sequence + 2, std::memory_order_release);
}

void RoziroVerProgram::Reserve(size_t subPrograms, size_t blockSlots)
{
    ReaderWriterSpinLock::AutoWriteLock lock(m_Lock);
    m_SubPrograms.reserve(subPrograms);
    m_KeywordSets.reserve(subPrograms);
    // The block is made once, and later calls only grow the two lists: variants are referred to by
    // address and cannot move.
    if (m_Block == nullptr && blockSlots > 0)
    {
        // The variants and their parameter tables in one allocation.
        m_TableBlock = GpuProgramParametersBlock::Create(blockSlots, blockSlots * sizeof(RoziroVerSubProgram), alignof(RoziroVerSubProgram));
        m_Block = static_cast<RoziroVerSubProgram*>(m_TableBlock->Extra());
        m_BlockSize = blockSlots;
        m_BlockBegin = reinterpret_cast<uintptr_t>(m_Block);
        m_BlockEnd = m_BlockBegin + blockSlots * sizeof(RoziroVerSubProgram);
        m_BlockIdentities = RoziroVerSubProgram::TakeIdentities(blockSlots);
    }
}

void RoziroVerProgram::AddSubProgram(RoziroVerSubProgram* sub) { AddSubPrograms(&sub, 1); }

void RoziroVerProgram::AddSubPrograms(RoziroVerSubProgram* const* subs, size_t count)
{
    if (count == 0)
        return;
    ReaderWriterSpinLock::AutoWriteLock lock(m_Lock);
    // The two lists run in step: the keyword set at a position belongs to the variant there. A
    // variant that is refused has been destroyed by then, so a caller must not go on using what it
    // passed in.
    for (size_t i = 0; i < count; ++i)
        if (KeepSubProgramLocked(subs[i]))
        {
            m_SubPrograms.push_back(subs[i]);
            m_KeywordSets.push_back(subs[i]->keywords);
        }
}

// A program not created yet is kept unjudged; SelectVariant tests it when it is chosen. One
// already created but unusable is barred and destroyed here, unless there is no real device to
// judge by.
bool RoziroVerProgram::KeepSubProgramLocked(RoziroVerSubProgram* sub)
{
    // Set even when the variant is refused below, so that SelectVariant does not take the stage
    // for one that never had any.
    m_HasSubPrograms = true;
    const bool created = sub->IsProgramCreated();
    GpuProgram* gpu = created ? sub->program : nullptr;
    if (created && (gpu == nullptr || !gpu->IsSupported()) && !DeviceIsNull())
    {
        m_Failed.AddUnique(sub->keywords);
        DestroySubProgram(sub);
        return false;
    }
    return true;
}

void RoziroVerProgram::AddFailed(const ShaderKeywordSet& set)
{
    ReaderWriterSpinLock::AutoWriteLock lock(m_Lock);
    m_Failed.AddUnique(set);
}

void RoziroVerProgram::MergeFailedInto(KeywordSetList& out)
{
    ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
    for (const ShaderKeywordSet& set : m_Failed.sets)
        out.AddUnique(set);
}

bool RoziroVerProgram::HasVariantOf(const KeywordSetList& failed)
{
    // Nearly always nothing has failed: the variants need no look.
    if (failed.sets.empty())
        return false;
    ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
    for (const ShaderKeywordSet& set : m_KeywordSets)
        if (failed.Contains(set))
            return true;
    return false;
}

void RoziroVerProgram::RemoveFailed(const KeywordSetList& failed)
{
    {
        ReaderWriterSpinLock::AutoWriteLock lock(m_Lock);
        // From the end, so that erasing a position does not shift those still to be looked at;
        // both lists lose the same position.
        for (size_t i = m_SubPrograms.size(); i-- > 0;)
            if (failed.Contains(m_KeywordSets[i]))
            {
                DestroySubProgram(m_SubPrograms[i]);
                m_SubPrograms.erase(m_SubPrograms.begin() + static_cast<ptrdiff_t>(i));
                m_KeywordSets.erase(m_KeywordSets.begin() + static_cast<ptrdiff_t>(i));
            }
    }
    // Cached choices may point at the variants just destroyed. Done outside the lock above, as the
    // cache has a mutex of its own.
    ClearCache();
}

RoziroVerSubProgram* RoziroVerProgram::GetFirstSubProgram()
{
    ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
    return m_SubPrograms.empty() ? nullptr : m_SubPrograms[0];
}

void RoziroVerProgram::ComputeHasShadowVariants()
{
    ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
    // The shadow keywords are built-in ones, all in the sets' first word: the words are merged and tested once.
    static_assert(kKeywordShadowsDepth < 64 && kKeywordShadowsScreen < 64 && kKeywordShadowsCube < 64, "shadow keywords lie in the first word");
    // Bits 5, 6 and 7, together 224: one variant with SHADOWS_CUBE alone puts 128 into the merged
    // word, which is enough.
    constexpr uint64_t kShadowBits = (uint64_t(1) << kKeywordShadowsDepth) | (uint64_t(1) << kKeywordShadowsScreen) | (uint64_t(1) << kKeywordShadowsCube);
    uint64_t merged = 0;
    for (const ShaderKeywordSet& set : m_KeywordSets)
        merged |= set.words[0];
    m_HasShadowVariants = (merged & kShadowBits) != 0;
}

// Answers from the cache, or picks the best-scoring variant and asks for its program. Status 2
// reports a variant that cannot run: it is returned all the same but not cached, and the request
// is barred; a caller that passes chosenSet also gets the variant's keywords, which are barred
// too. A null result with status 0 means that there was no variant to choose.
RoziroVerSubProgram* RoziroVerProgram::SelectVariant(const ShaderKeywordSet& requested, ShaderKeywordSet* chosenSet, int32_t& status)
{
    status = 0;
    if (m_GpuProgramID == -1 && !m_HasSubPrograms)
        return nullptr;
    // A keyword an extension plug-in reserved for this stage asks for a variant compiled with one: a cached
    // choice without any is chosen afresh.
    const bool reserved = KeywordsUseReservedKeyword(requested.words) && ExtensionHandlesShaderKind(m_Stage);
    {
        std::lock_guard<std::mutex> guard(m_CacheMutex);
        if (m_Cache != nullptr)
        {
            auto it = m_Cache->map.find(requested);
            if (it != m_Cache->map.end() && (!reserved || it->second.sub == nullptr || KeywordsUseReservedKeyword(it->second.sub->keywords.words)))
                return it->second.sub;
        }
    }
    RoziroVerSubProgram* sub = nullptr;
    {
        ReaderWriterSpinLock::AutoReadLock lock(m_Lock);
        const int32_t index = RoziroVerProgramBestMatch(requested, m_KeywordSets, &m_Failed);
        if (index >= 0)
            sub = m_SubPrograms[static_cast<size_t>(index)];
    }
    if (sub != nullptr)
    {
        // Asked for after the read lock is gone, because the failing branch takes the same lock
        // for writing.
        GpuProgram* gpu = sub->GetGpuProgram();
        if ((gpu == nullptr || !gpu->IsSupported()) && !DeviceIsNull())
        {
            ReaderWriterSpinLock::AutoWriteLock lock(m_Lock);
            m_Failed.AddUnique(requested);
            if (chosenSet != nullptr)
            {
                *chosenSet = sub->keywords;
                m_Failed.AddUnique(sub->keywords);
            }
            status = 2;
            return sub;
        }
    }
    std::lock_guard<std::mutex> guard(m_CacheMutex);
    if (m_Cache == nullptr)
        m_Cache = OrvixNew<VariantCache>(kMemShader);
    // An empty result is stored too, so a request that matches nothing is not scored again for
    // every draw. It stays until ClearCache drops the map.
    m_Cache->map[requested] = VariantCache::Choice{static_cast<uint32_t>(KeywordSetHash()(requested)), sub};
    return sub;
}

// One point for each keyword shared, minus 16 for each the variant has but the request lacks;
// requested keywords the variant misses cost nothing. For SPOT with SHADOWS_DEPTH, a variant with
// both scores 2, SPOT alone 1, one without keywords 0, and both plus FOG_EXP 2 - 16 = -14.
int32_t ShaderVariantScore(const ShaderKeywordSet& variant, const ShaderKeywordSet& requested)
{
    int32_t score = 0;
    for (int32_t i = 0; i < 4; ++i)
        score += std::popcount(variant.words[i] & requested.words[i]) - 16 * std::popcount(variant.words[i] & ~requested.words[i]);
    return score;
}

// Gives the position of the highest score, or -1 when there are no sets or all are barred. On a
// tie the earlier one stays, so the order in which variants were added decides.
int32_t RoziroVerProgramBestMatch(const ShaderKeywordSet& requested, const dynamic_array<ShaderKeywordSet>& sets, const KeywordSetList* failed)
{
    int32_t best = -1;
    int32_t bestScore = INT_MIN;
    for (size_t i = 0; i < sets.size(); ++i)
    {
        if (failed != nullptr && failed->Contains(sets[i]))
            continue;
        const int32_t score = ShaderVariantScore(sets[i], requested);
        if (best < 0 || score > bestScore)
        {
            best = static_cast<int32_t>(i);
            bestScore = score;
        }
    }
    return best;
}

// --- Global properties and the default context ----------------------------------------------------------

ShaderPropertySheet& GetGlobalShaderProperties()
{
    if (s_GlobalProperties == nullptr)
        s_GlobalProperties = OrvixNew<ShaderPropertySheet>(kMemShader, kMemShader);
    return *s_GlobalProperties;
}
[[maybe_unused]] const bool s_GlobalsReachTheDevice = (SetGfxGlobalShaderPropertiesQuery([] { return &GetGlobalShaderProperties(); }), true);

ShaderPassContext& GetDefaultPassContext()
{
    if (s_DefaultContext == nullptr)
    {
        s_DefaultContext = OrvixNew<ShaderPassContext>(kMemShader);
        s_DefaultContext->globalProperties = &GetGlobalShaderProperties();
    }
    return *s_DefaultContext;
}

void InitializeShaderSystem()
{
    ShaderPassContext& context = GetDefaultPassContext();
    context.keywords.Reset();
    context.stencilStateAllowed = true;
    context.jobified = false;
    context.grabMap = nullptr;
    GetGlobalShaderProperties().Clear(true);
}

// Empties the shared sheet and context but keeps the objects; ShaderPassGlobalsCleanup is what
// lets them go.
void ShutdownShaderSystem()
{
    ShaderQueuesCleanup();
    GrabPassForget();
    if (s_DefaultContext != nullptr)
    {
        s_DefaultContext->keywords.Reset();
        s_DefaultContext->grabMap = nullptr;
    }
    if (s_GlobalProperties != nullptr)
        s_GlobalProperties->Clear(false);
}

void ShaderPassGlobalsCleanup()
{
    GrabPassForget();
    if (s_DefaultContext != nullptr)
        OrvixDelete(s_DefaultContext, kMemShader);
    s_DefaultContext = nullptr;
    if (s_GlobalProperties != nullptr)
        s_GlobalProperties->Release();
    s_GlobalProperties = nullptr;
}

// --- Values and states -----------------------------------------------------------------------------------

float PropertyValueLookupFloat(const ShaderPropertySheet* material, const ShaderPropertySheet* global, ShaderPropertyName name)
{
    if (name == kShaderPropertyNameUnset)
        return 0.0f;
    // Built-ins are asked of the device, not of a sheet. As a number, a built-in vector stands for
    // its x component; other kinds, and any built-in without a device, give 0.
    if (IsBuiltinShaderProperty(name))
    {
        GfxDevice* device = GetGfxDevicePtr();
        if (device != nullptr && GetShaderPropertyKindBits(name) == kShaderPropBuiltinVector && GetBuiltinShaderPropertyIndex(name) < kBuiltinVectorCount)
            return device->GetBuiltinVector(GetBuiltinShaderPropertyIndex(name)).x;
        return 0.0f;
    }
    // The material's value hides the global one. A property in neither sheet gives 0, which the
    // state code then takes as the setting.
    for (const ShaderPropertySheet* sheet : {material, global})
    {
        if (sheet == nullptr)
            continue;
        const int32_t index = sheet->Find(name, kShaderPropFloat);
        if (index >= 0)
            return sheet->GetFloat(index);
    }
    return 0.0f;
}

// Makes sure the pass has a record for the key. One left empty because no device existed is filled
// in place, so a key does not get a second record.
void RoziroVerPassStateCreateStateObjects(RoziroVerPassState& st, int32_t key, const ShaderPropertySheet* material, const ShaderPropertySheet* global)
{
    for (const StateObjectRecord& record : st.stateObjects)
        if (record.key == key && record.blend != nullptr)
            return;
    StateObjectRecord* record = nullptr;
    for (StateObjectRecord& r : st.stateObjects)
        if (r.key == key)
            record = &r;
    if (record == nullptr)
    {
        st.stateObjects.push_back(StateObjectRecord());
        record = &st.stateObjects.back();
        record->key = key;
    }
    BuildStates(st, material, global, *record);
}

void RoziroVerShaderCreateStateObjects(RoziroVerShader& shader, int32_t key, const ShaderPropertySheet& material, const ShaderPropertySheet* global)
{
    for (RoziroVerSubShader* sub : shader.subShaders)
        for (RoziroVerPass* pass : sub->passes)
            if (pass->kind == kPassKindNormal)
                RoziroVerPassStateCreateStateObjects(pass->state, key, &material, global);
}

// Equal state values give equal numbers, so materials that agree on them can share state records.
// The bits are hashed, not the numbers, so 0.0 and -0.0 count as different; a shader whose states
// name no property gives 0.
int32_t RoziroVerPassStateHashValues(const RoziroVerShader& shader, const ShaderPropertySheet& material, const ShaderPropertySheet* global)
{
    if (shader.statePropertyNames.empty())
        return 0;
    dynamic_array<uint32_t> bits(kMemTempAlloc);
    bits.reserve(shader.statePropertyNames.size());
    for (ShaderPropertyName name : shader.statePropertyNames)
    {
        const float value = PropertyValueLookupFloat(&material, global, name);
        uint32_t word;
        memcpy(&word, &value, 4);
        bits.push_back(word);
    }
    return static_cast<int32_t>(XXH32(bits.data(), bits.size() * 4, kStateHashSeed));
}

// Gathers the property names the pass's states depend on, for the pass and for the shader as a
// whole. It goes through the same fields as BuildStates, and a state added there has to be added
// here too, or its changes would go unnoticed.
void RoziroVerPassStateCollectProperties(RoziroVerPassState& st, RoziroVerShader& shader)
{
    auto collect = [&](const StateValue& v) {
        if (v.name == kShaderPropertyNameUnset || IsBuiltinShaderProperty(v.name))
            return;
        AddUniqueName(st.statePropertyNames, v.name);
        AddUniqueName(shader.statePropertyNames, v.name);
        // Without a default in the shader, the value may be found in the global sheet alone, and
        // ChooseStateRecord then builds the states afresh for each draw.
        if (shader.defaultProperties == nullptr || shader.defaultProperties->Find(v.name, kShaderPropFloat) < 0)
            st.dependsOnGlobalProperties = true;
    };
    const int32_t targets = st.separateBlend ? 8 : 1;
    for (int32_t t = 0; t < targets; ++t)
        for (const StateValue& v : st.blend[t])
            collect(v);
    // stencilRef is not among them: no state object holds it, and it is evaluated apart when the
    // pass is applied.
    for (const StateValue* v : {&st.alphaToMask, &st.zWrite, &st.zTest, &st.culling, &st.offsetUnits, &st.offsetFactor, &st.zClip, &st.stencilReadMask, &st.stencilWriteMask})
        collect(*v);
    for (int32_t i = 0; i < 4; ++i)
    {
        collect(st.stencilOp[i]);
        collect(st.stencilOpFront[i]);
        collect(st.stencilOpBack[i]);
    }
}

// The hash covers the pass's address, the keywords and the values its chosen variants would be
// given, so draws that agree in all three hash alike. The address ties the number to this run.
uint32_t RoziroVerPassHashUsedProperties(RoziroVerPass& pass, const ShaderKeywordSet& keywords, const ShaderPropertySheet& material, const ShaderPassContext& context)
{
    ParameterValueStream stream(kMemTempAlloc);
    const RoziroVerPass* identity = &pass;
    memcpy(stream.Append(sizeof(identity)), &identity, sizeof(identity));
    memcpy(stream.Append(sizeof(keywords.words)), keywords.words, sizeof(keywords.words));
    for (RoziroVerProgram* program : pass.state.programs)
    {
        if (program == nullptr)
            continue;
        int32_t status = 0;
        RoziroVerSubProgram* sub = program->SelectVariant(keywords, nullptr, status);
        if (sub != nullptr)
            WriteValues(sub->parameters, &material, context.globalProperties, stream, 0, nullptr, nullptr);
    }
    return XXH32(stream.Data(), stream.Size(), kStateHashSeed);
}

// --- Application -----------------------------------------------------------------------------------------

namespace
{
const ShaderKeywordSet s_NoKeywords;
}

int32_t ApplyShaderPass(RoziroVerPass& pass, int32_t stateKey, const ShaderPropertySheet& material, ShaderPassContext& context, Shader* shader, int32_t passIndex,
    SelectedSubPrograms* selectedOut, const StateOverride* stateOverride)
{
    return ApplyShaderPassWithKeywords(pass, stateKey, material, context, s_NoKeywords, shader, passIndex, selectedOut, stateOverride);
}

// Returns the vertex variant's input mask, or -1 when there is no vertex variant or the pass is
// not a normal one. The order matters: programs are chosen first, since they say which values to
// write; the device gets them once the stream is complete; the states follow, and an override
// replaces them last.
int32_t ApplyShaderPassWithKeywords(RoziroVerPass& pass, int32_t stateKey, const ShaderPropertySheet& material, ShaderPassContext& context,
    const ShaderKeywordSet& addedKeywords, Shader* shader, int32_t passIndex, SelectedSubPrograms* selectedOut, const StateOverride* stateOverride)
{
    if (pass.kind != kPassKindNormal)
    {
        if (GfxDevice* statistics = GetGfxDevicePtr())
            statistics->RecordSetPass();
        // Grab passes copy the target and bind the copy; nothing is drawn with them.
        if (pass.kind == kPassKindGrab)
        {
            if (context.grabMap != nullptr)
                GrabPassBindGrabbed(pass.grabTextureName, context, *context.grabMap);
            else
                GrabPassGrab(pass.grabTextureName, context);
        }
        if (selectedOut != nullptr)
            *selectedOut = SelectedSubPrograms();
        return -1;
    }
    RoziroVerPassState& st = pass.state;
    const ShaderPropertySheet* global = context.globalProperties;
    // The kept form brings its own states, so a draw with an override takes the long way and is
    // not kept either.
    if (stateOverride == nullptr)
        if (const PreparedShaderPass* kept = FindPreparedShaderPass(st, passIndex, stateKey, material, context.keywords, addedKeywords, global))
        {
            if (selectedOut != nullptr)
                *selectedOut = kept->slots;
            return ReplayPreparedShaderPass(*kept, material, context);
        }
    GfxDevice& device = GetGfxDevice();
    // Counted only past the kept form, which counts itself as it replays.
    device.RecordSetPass();
    ShaderKeywordSet keywords;
    for (int32_t i = 0; i < 4; ++i)
        keywords.words[i] = context.keywords.words[i] | addedKeywords.words[i];
    // Read before selecting and writing, as the memo does: a change meanwhile leaves what is kept stale.
    const uint32_t epoch = RoziroVerProgram::GetCacheEpoch();
    const uint32_t localVersion = material.GetVersion();
    const uint64_t globalIdentity = global != nullptr ? global->GetIdentity() : 0;
    const uint32_t globalVersion = global != nullptr ? global->GetVersion() : 0;
    SelectedSubPrograms slots;
    SelectPrograms(st, shader, context, keywords, slots);
    if (selectedOut != nullptr)
        *selectedOut = slots;

    if (t_Stream == nullptr)
    {
        // Per thread and kept: a pass is applied for every draw.
        static thread_local ParameterValueStream stream;
        t_Stream = &stream;
    }
    ParameterValueStream& stream = *t_Stream;
    stream.Clear();
    ShaderPrograms programs = {};
    GpuProgram* vertex = nullptr;
    PreparedValues* keptValues[kShaderTypeCount] = {};
    // Stages whose values went to the stream, and where: pointers wait until the stream is complete.
    uint32_t written = 0;
    size_t offsets[kShaderTypeCount];
    // Slot 0 never holds a program: passes are built from the vertex stage on.
    for (int32_t stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
    {
        RoziroVerSubProgram* sub = slots.stages[stage];
        GpuProgram* gpu = sub != nullptr ? sub->GetGpuProgram() : nullptr;
        if (gpu == nullptr)
            continue;
        programs.programs[stage] = gpu;
        programs.parameters[stage] = &sub->parameters;
        if (stage == kShaderVertex)
            vertex = gpu;
        // A GLES program links both stages and takes its values from the vertex stage alone.
        if (stage == kShaderFragment && gpu->implKind == kGpuProgramImplGLES && vertex != nullptr && vertex->implKind == kGpuProgramImplGLES)
            continue;
        PreparedValues& slot = PreparedSlotFor(sub->identity, material.GetIdentity());
        if (PreparedValuesHold(slot, sub->identity, material, global))
        {
            // Points straight into the slot without copying, hence the test further down before a
            // slot is overwritten.
            programs.parameterValues[stage] = slot.bytes.data();
            programs.parameterValueSizes[stage] = static_cast<int32_t>(slot.bytes.size());
            keptValues[stage] = &slot;
            continue;
        }
        // The versions are read before writing: a change meanwhile leaves the kept bytes stale at once.
        const uint32_t localVersion = material.GetVersion();
        const size_t start = stream.Size();
        ValueSourceUse use;
        WriteValues(sub->parameters, &material, global, stream, 0, nullptr, nullptr, &use);
        const size_t end = stream.Size();
        programs.parameterValueSizes[stage] = static_cast<int32_t>(end - start);
        offsets[stage] = start;
        written |= 1u << stage;
        // A slot an earlier stage hands over from stays as it is until the device has read it.
        bool slotInUse = false;
        for (int32_t before = kShaderVertex; before < stage; ++before)
            slotInUse |= programs.parameterValues[before] != nullptr && programs.parameterValues[before] == slot.bytes.data();
        if (!use.device && !slotInUse)
        {
            slot.program = sub->identity;
            slot.local = material.GetIdentity();
            slot.localVersion = localVersion;
            slot.usesGlobal = use.global;
            slot.global = global != nullptr ? global->GetIdentity() : 0;
            slot.globalVersion = globalVersion;
            slot.bytes.assign(stream.Data() + start, stream.Data() + end);
        }
    }
    // The stream may have moved while it grew: the stage pointers are taken once it is complete.
    if (written != 0)
        for (int32_t stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
            if (written & (1u << stage))
                if (programs.parameterValueSizes[stage] > 0)
                    programs.parameterValues[stage] = stream.Data() + offsets[stage];
    if (device.IsThreadableDevice())
        static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(programs);
    else
        device.SetShadersMainThread(programs, &material, context.globalProperties);
    device.ClearTransformChanges();
    const int32_t result = slots.stages[kShaderVertex] != nullptr ? slots.stages[kShaderVertex]->vertexInputMask : -1;

    StateObjectRecord fresh;
    const StateObjectRecord& record = ChooseStateRecord(st, stateKey, material, context, fresh);
    const DeviceBlendState* blend = record.blend;
    const DeviceDepthState* depth = record.depth;
    const DeviceRasterState* raster = record.raster;
    const DeviceStencilState* stencil = record.stencil;
    int32_t stencilRef = SaturateToInt(Evaluate(st.stencilRef, &material, context.globalProperties));
    // Kept for the next draw only when nothing here read the device or changes without the sheets.
    if (written == 0 && stateOverride == nullptr && !st.dependsOnGlobalProperties && &record != &fresh && record.key == stateKey &&
        !IsBuiltinShaderProperty(st.stencilRef.name))
    {
        // At the earliest the second identical draw gets here: the first wrote its values and
        // filled the slots, the second finds them all and leaves written at 0, and a third can
        // replay the kept form.
        RoziroVerSubProgram* remembered[6];
        // The memo has to name the same variants for the same epoch. That leaves out the error
        // shader's programs and choices made with reserved keywords, which are not stored there.
        bool keep = st.lastSelection.Find(keywords, epoch, remembered) && memcmp(remembered, slots.stages, sizeof(remembered)) == 0;
        for (int32_t stage = kShaderVertex; stage < kShaderTypeCount && keep; ++stage)
            keep = programs.parameterValueSizes[stage] == 0 || keptValues[stage] != nullptr;
        if (keep)
        {
            PreparedShaderPass& kept = PreparedPassFor(material.GetIdentity(), passIndex);
            kept.pass = st.identity;
            kept.local = material.GetIdentity();
            kept.localVersion = localVersion;
            kept.epoch = epoch;
            kept.stateKey = stateKey;
            // A stencil reference taken from a property may come from the global sheet, so that
            // sheet's version counts from the start; the stages add their own use below.
            kept.usesGlobal = st.stencilRef.name != kShaderPropertyNameUnset;
            kept.global = globalIdentity;
            kept.globalVersion = globalVersion;
            memcpy(kept.keywords, keywords.words, sizeof(kept.keywords));
            // Copied with pointers into the slots; those are turned to the form's own bytes below,
            // since a slot can be overwritten by another draw.
            kept.programs = programs;
            kept.slots = slots;
            // Each stage's bytes start 16-byte aligned, as in a buffer of their own.
            size_t total = 0;
            size_t at[kShaderTypeCount] = {};
            for (int32_t stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
                if (keptValues[stage] != nullptr)
                {
                    at[stage] = total;
                    // Rounded up to 16: stages of 20 and 64 bytes start at 0 and 32, and the whole
                    // takes 96.
                    total += (keptValues[stage]->bytes.size() + 15) & ~size_t(15);
                    kept.usesGlobal |= keptValues[stage]->usesGlobal;
                }
            kept.values.resize_uninitialized(total);
            for (int32_t stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
                if (keptValues[stage] != nullptr)
                {
                    const dynamic_array<uint8_t>& bytes = keptValues[stage]->bytes;
                    if (!bytes.empty())
                        memcpy(kept.values.data() + at[stage], bytes.data(), bytes.size());
                    kept.programs.parameterValues[stage] = bytes.empty() ? nullptr : kept.values.data() + at[stage];
                }
            kept.blend = blend;
            kept.depth = depth;
            kept.raster = raster;
            kept.stencil = stencil;
            kept.stencilRef = stencilRef;
            kept.result = result;
        }
    }
    // Only the flagged states are replaced; the rest stay the pass's own. The stencil reference
    // goes with the stencil state.
    if (stateOverride != nullptr)
    {
        if (stateOverride->flags & StateOverride::kBlend)
            blend = stateOverride->blend;
        if (stateOverride->flags & StateOverride::kRaster)
            raster = stateOverride->raster;
        if (stateOverride->flags & StateOverride::kDepth)
            depth = stateOverride->depth;
        if (stateOverride->flags & StateOverride::kStencil)
        {
            stencil = stateOverride->stencil;
            stencilRef = stateOverride->stencilRef;
        }
    }
    device.SetBlendState(blend);
    device.SetDepthState(depth);
    device.SetRasterState(raster);
    if (context.stencilStateAllowed)
        device.SetStencilState(stencil, stencilRef);
    else
        device.SetStencilRef(stencilRef);
    return result;
}

// A time of 0 or more is used as given, and a negative one asks for the clock. The two deltas come
// from the clock in either case.
void SetBuiltinShaderTimeParams(float time)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // Before the managers exist time stands at 0 (the deltas at their floor). Shaders count from the last
    // scene load, not from the start.
    TimeManager* clock = GetTimeManagerPtr();
    const float t = time >= 0.0f ? time : clock ? static_cast<float>(clock->GetTimeSinceSceneLoad()) : 0.0f;
    // Keeps the deltas between 0.005 and 0.2, so their reciprocals stay between 5 and 200 and a
    // delta of 0 does not lead to a division by zero.
    auto limit = [](float d) { return d < 0.005f ? 0.005f : std::min(d, 0.2f); };
    const float dt = limit(clock ? clock->GetDeltaTime() : 0.0f);
    const float sdt = limit(clock ? clock->GetSmoothDeltaTime() : 0.0f);
    // The four _PiTime values are t to 4t reduced by whole multiples of pi: a time of 4 gives
    // about 0.86, 1.72, 2.58 and 0.29.
    const float pi = 3.1415927f;
    // The built-in names are a fixed table: found once, not by name on every camera render.
    static const int32_t* const indices = [] {
        // A name the device's table lacks is stored as -1, and set then leaves it out.
        static int32_t found[5];
        const char* const names[5] = {"_Time", "_SinTime", "_CosTime", "_PiTime", "orvix_DeltaTime"};
        for (int32_t i = 0; i < 5; ++i)
            if (!FindBuiltinVector(names[i], &found[i]))
                found[i] = -1;
        return found;
    }();
    auto set = [device](int32_t index, const Vector4fPacked& value) {
        if (index >= 0)
            device->SetBuiltinVector(index, value);
    };
    set(indices[0], {t * 0.05f, t, 2.0f * t, 3.0f * t});
    set(indices[1], {std::sin(t / 8.0f), std::sin(t / 4.0f), std::sin(t / 2.0f), std::sin(t)});
    set(indices[2], {std::cos(t / 8.0f), std::cos(t / 4.0f), std::cos(t / 2.0f), std::cos(t)});
    set(indices[3], {std::fmod(t, pi), std::fmod(2.0f * t, pi), std::fmod(3.0f * t, pi), std::fmod(4.0f * t, pi)});
    set(indices[4], {dt, 1.0f / dt, sdt, 1.0f / sdt});
}
