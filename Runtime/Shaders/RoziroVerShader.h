#pragma once
// The runtime form of a shader: sub-shaders of passes, each pass a render state of property-driven values
// and one program set per stage, built from the parsed form for the running device. Passes are shared
// (UsePass, fallback copies) and counted; program sets are shared by the passes that reference them.
//
// Threads: built, post-loaded and trimmed on the main thread. Pass application (ShaderPass.h) reads it
// from render jobs too and changes only what the program and pass-state locks guard.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/ReaderWriterSpinLock.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class GpuProgramParametersBlock;
class ProgramTextStore;
class Shader;
class ShaderPropertySheet;
struct RoziroVerSubProgram;
struct SerializedShader;
struct SerializedSubShader;
struct SerializedPass;
struct SerializedProgram;
struct DeviceBlendState;
struct DeviceDepthState;
struct DeviceRasterState;
struct DeviceStencilState;

// A render-state value: fixed when name is -1, else read from the properties when states are built.
struct StateValue
{
    float value = 0.0f;
    ShaderPropertyName name = kShaderPropertyNameUnset;
};

// The device's state objects for one property-value key.
struct StateObjectRecord
{
    int32_t key = 0;
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceRasterState* raster = nullptr;
    const DeviceStencilState* stencil = nullptr;
};

// Keyword sets in a flat list with membership by value.
struct KeywordSetList
{
    dynamic_array<ShaderKeywordSet> sets{kMemShader};
    bool Contains(const ShaderKeywordSet& set) const;
    // False when it was there already.
    bool AddUnique(const ShaderKeywordSet& set);
};

// One stage of one pass: its compiled variants and the choice among them.
class RoziroVerProgram
{
public:
    explicit RoziroVerProgram(int32_t stage, int32_t gpuProgramID);
    ~RoziroVerProgram();
    RoziroVerProgram(const RoziroVerProgram&) = delete;
    RoziroVerProgram& operator=(const RoziroVerProgram&) = delete;

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // Takes ownership; a variant whose program cannot run on the device goes to the failed list instead.
    void AddSubProgram(RoziroVerSubProgram* subProgram);
    // The same for a pass's whole list, under one lock.
    void AddSubPrograms(RoziroVerSubProgram* const* subPrograms, size_t count);
    // Room for that many variants, of which blockSlots are made in one block by NewSubProgram (a pass
    // makes dozens at load; lent ones need no slot).
    void Reserve(size_t subPrograms, size_t blockSlots);
    // A fresh variant from the reserved block, or on its own once the block is full. It is handed to
    // AddSubProgram or to DestroySubProgram, never deleted otherwise. Main thread, while the pass is built.
    RoziroVerSubProgram* NewSubProgram();
    void DestroySubProgram(RoziroVerSubProgram* subProgram);
    // Its pass is built: the texts of variants whose GPU programs exist go, and the others' go once theirs do.
    void FinishBuild();
    // Whether the set counts once on the store for its variants' texts from it (it takes that count on the
    // first call); a set holds at most one store.
    bool HoldTextStore(ProgramTextStore* store) { return (store != nullptr && store == m_TextStore) || HoldTextStoreFirst(store); }
    // The set's copy of its shader's name (taken on the first call), which its variants point to: real
    // shader names outgrow a string's inline room, and a pass makes dozens of variants.
    const CoreString* ShaderName(const char* name);
    // The copy once it is taken, else null.
    const CoreString* TakenShaderName() const { return m_HasShaderName ? &m_ShaderName : nullptr; }
    // A GL fragment set lists its vertex set's variants made from the same entries (one program is linked
    // from their one text): those stay the lender's. The set counts on its lender; set before any variant.
    void SetLender(RoziroVerProgram* lender);
    bool IsLent(const RoziroVerSubProgram* subProgram) const { return m_Lender != nullptr && m_Lender->InBlock(subProgram); }
    bool InBlock(const RoziroVerSubProgram* subProgram) const
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(subProgram);
        return at >= m_BlockBegin && at < m_BlockEnd;
    }
    // Status 0 chosen, 2 the chosen variant's program cannot run (its sets are now failed). Any thread.
    RoziroVerSubProgram* SelectVariant(const ShaderKeywordSet& requested, ShaderKeywordSet* chosenSet, int32_t& status);
    // Drops every variant whose keyword set is in the list (the variant cache goes with them).
    void RemoveFailed(const KeywordSetList& failed);
    void MergeFailedInto(KeywordSetList& out);
    void AddFailed(const ShaderKeywordSet& set);
    RoziroVerSubProgram* GetFirstSubProgram();
    int32_t GetSubProgramCount() const { return static_cast<int32_t>(m_SubPrograms.size()); }
    RoziroVerSubProgram* GetSubProgram(int32_t index) { return m_SubPrograms[static_cast<size_t>(index)]; }
    bool HasSubPrograms() const { return m_HasSubPrograms; }
    // Whether a variant was compiled for a shadow keyword when its pass state took the set; variants dropped
    // later leave it as it was.
    bool HasShadowVariants() const { return m_HasShadowVariants; }
    void ComputeHasShadowVariants();
    int32_t GetStage() const { return m_Stage; }
    bool HasVariantOf(const KeywordSetList& failed);
    // Changes whenever any program's variant cache is dropped (rare): a selection remembered under an older
    // value is stale. One count for all programs, so a draw checks it with one load.
    static uint32_t GetCacheEpoch() { return s_CacheEpoch.load(std::memory_order_acquire); }

private:
    struct VariantCache;
    // HoldTextStore past its usual case, the store it holds already.
    bool HoldTextStoreFirst(ProgramTextStore* store);
    void ClearCache();
    // Under the write lock: false when the variant's program cannot run (it then goes to the failed list).
    bool KeepSubProgramLocked(RoziroVerSubProgram* subProgram);

    std::atomic<int32_t> m_RefCount{1};
    dynamic_array<RoziroVerSubProgram*> m_SubPrograms{kMemDynamicArray};
    dynamic_array<ShaderKeywordSet> m_KeywordSets{kMemDynamicArray};
    KeywordSetList m_Failed;
    mutable ReaderWriterSpinLock m_Lock;
    // Selections on one program run from several render jobs: the cache has its own guard.
    std::mutex m_CacheMutex;
    VariantCache* m_Cache = nullptr;
    GpuProgramParametersBlock* m_TableBlock = nullptr; // holds the variants' block too
    RoziroVerSubProgram* m_Block = nullptr;
    size_t m_BlockSize = 0;
    uintptr_t m_BlockBegin = 0; // the block's addresses, none without one
    uintptr_t m_BlockEnd = 0;
    size_t m_BlockUsed = 0;
    uint64_t m_BlockIdentities = 0; // the identity of the block's first slot; slot i has the i-th after it
    ProgramTextStore* m_TextStore = nullptr;
    RoziroVerProgram* m_Lender = nullptr;
    CoreString m_ShaderName{kMemString};
    bool m_HasShaderName = false;
    static inline std::atomic<uint32_t> s_CacheEpoch{0};
    int32_t m_GpuProgramID;
    int32_t m_Stage;
    bool m_HasSubPrograms = false;
    bool m_HasShadowVariants = false;
};

// Index of the best variant for the requested set (ties keep the earlier), -1 when none is acceptable.
int32_t RoziroVerProgramBestMatch(const ShaderKeywordSet& requested, const dynamic_array<ShaderKeywordSet>& sets, const KeywordSetList* failed);
int32_t ShaderVariantScore(const ShaderKeywordSet& variant, const ShaderKeywordSet& requested);

enum RoziroVerBlendValue : int32_t
{
    kBlendSrc = 0,
    kBlendDst = 1,
    kBlendSrcAlpha = 2,
    kBlendDstAlpha = 3,
    kBlendOp = 4,
    kBlendOpAlpha = 5,
    kBlendColMask = 6,
    kBlendValueCount = 7,
};
enum RoziroVerStencilValue : int32_t
{
    kStencilComp = 0,
    kStencilPass = 1,
    kStencilFail = 2,
    kStencilZFail = 3,
};

// The last selection made for a pass without failures, so a pass drawn again with the same keywords skips
// the per-stage cache lookups. Render jobs read it while one of them may write it: a sequence count makes
// a reader that overlapped a write miss instead of reading a torn copy.
class PassSelectionMemo
{
public:
    // The stages chosen for the keywords under the programs' epoch sum; false when it holds no such choice.
    bool Find(const ShaderKeywordSet& keywords, uint32_t epoch, RoziroVerSubProgram* (&stages)[6]) const;
    void Store(const ShaderKeywordSet& keywords, uint32_t epoch, RoziroVerSubProgram* const (&stages)[6]);

private:
    std::atomic<uint32_t> m_Sequence{0}; // odd while written; 0 before the first write
    std::atomic<uint64_t> m_Keywords[4] = {};
    std::atomic<uint32_t> m_Epoch{0};
    std::atomic<RoziroVerSubProgram*> m_Stages[6] = {};
};

struct RoziroVerPassState
{
    RoziroVerPassState();
    ~RoziroVerPassState();

    dynamic_array<StateObjectRecord> stateObjects{kMemDynamicArray};
    StateValue stencilRef;
    RoziroVerProgram* programs[6] = {};
    bool programFailed = false;
    dynamic_array<ShaderPropertyName> statePropertyNames{kMemShader};
    bool dependsOnGlobalProperties = false;
    StateValue blend[8][kBlendValueCount];
    StateValue alphaToMask;
    bool separateBlend = false;
    StateValue zWrite, zTest, culling, offsetUnits, offsetFactor, zClip;
    StateValue stencilReadMask, stencilWriteMask;
    StateValue stencilOp[4], stencilOpFront[4], stencilOpBack[4];
    int32_t gpuProgramID = -1;
    KeywordSetList failedKeywordSets;
    ReaderWriterSpinLock failedLock;
    PassSelectionMemo lastSelection;
    // Unique for the process: what a thread keeps of this pass's last application never reaches a later
    // pass at its address.
    const uint64_t identity = NextPassStateIdentity();
    static uint64_t NextPassStateIdentity();
};

enum RoziroVerPassKind : int32_t
{
    kPassKindNormal = 0,
    kPassKindUse = 1,
    kPassKindGrab = 2,
};

struct RoziroVerPass
{
    void AddRef() { ++refCount; }
    void Release();
    // The tag's value identifier, 0 when absent.
    int32_t FindTag(int32_t name) const;

    int32_t kind = kPassKindNormal;
    RoziroVerPassState state;
    CoreString name{kMemString};
    int32_t refCount = 1;
    int32_t passFlags = 0; // bit 0 SOFTVEGETATION, bit 1 ONLYDIRECTIONAL
    dynamic_array<std::pair<int32_t, int32_t>> tags{kMemShader};
    ShaderPropertyName grabTextureName = kShaderPropertyNameUnset;
    dynamic_array<int32_t> usedPropertyNames{kMemShader}; // sorted
    bool hasInstancingVariant = false;
    int32_t passType = 0;
};

struct RoziroVerSubShader
{
    ~RoziroVerSubShader();
    int32_t FindTag(int32_t name) const;
    RoziroVerPass* GetPass(int32_t index) { return passes[static_cast<size_t>(index)]; }
    int32_t GetPassCount() const { return static_cast<int32_t>(passes.size()); }

    dynamic_array<RoziroVerPass*> passes{kMemDynamicArray};
    dynamic_array<std::pair<int32_t, int32_t>> tags{kMemShader};
    int32_t lod = 0;
    int32_t renderPathMask = 0;
    bool hasForwardAdd = false;
    bool forwardBaseOnlyDirectional = false;
    bool forwardAddShadows = false;
    bool hasLitPath = false;
    bool castsShadows = true;
    int32_t shadowCasterPass = -1;
    int32_t queue = -1;
};

constexpr int32_t kRenderPathCount = 6;

struct RoziroVerShader
{
    RoziroVerShader();
    ~RoziroVerShader();
    RoziroVerShader(const RoziroVerShader&) = delete;
    RoziroVerShader& operator=(const RoziroVerShader&) = delete;

    int32_t GetSubShaderCount() const { return static_cast<int32_t>(subShaders.size()); }
    RoziroVerSubShader& GetSubShader(int32_t index) { return *subShaders[static_cast<size_t>(index)]; }
    RoziroVerSubShader& GetActiveSubShader() { return *subShaders[static_cast<size_t>(activeSubShader)]; }
    const ShaderPropertySheet& GetDefaultProperties() const { return *defaultProperties; }

    dynamic_array<RoziroVerSubShader*> subShaders{kMemShader};
    dynamic_array<RoziroVerSubShader*> removedSubShaders{kMemShader};
    int32_t renderPathSubShader[kRenderPathCount] = {-1, -1, -1, -1, -1, -1};
    int32_t activeSubShader = 0;
    int32_t queue = 2000;
    int32_t maximumLOD = -1;
    bool ignoreProjector = false;
    int32_t disableBatching = 0;
    bool hasLitPath = false;
    dynamic_array<ShaderPropertyName> statePropertyNames{kMemDynamicArray};
    ShaderPropertySheet* defaultProperties = nullptr; // shared, counted
    CoreString name{kMemString};
    CoreString customEditorName{kMemString};
    CoreString fallbackName{kMemString};
    dynamic_array<std::pair<CoreString, CoreString>> dependencies{kMemShader};
};

RoziroVerShader* RoziroVerShaderCreate(const SerializedShader& source, dynamic_array<int32_t>& dependencies, bool searchInList, Shader* shader);
void RoziroVerShaderPostLoad(RoziroVerShader& shader, Shader* object);
void RoziroVerShaderRemoveUnsupported(RoziroVerShader& shader);
int32_t RoziroVerFindTagValue(RoziroVerShader& shader, int32_t tagName, bool activeOnly);
int32_t RoziroVerSubShaderQueueOrShader(RoziroVerShader& shader, int32_t subShaderIndex);
void RoziroVerShaderDestroy(RoziroVerShader* shader);
// Queue text to value ("Geometry+1" is 2001); false and out unchanged when no queue name starts it.
bool ParseQueueName(const char* text, int32_t& out);

// Every shader's LOD limit unless its own is set.
int32_t GetGlobalMaximumLOD();
void SetGlobalMaximumLOD(int32_t lod);
// Blend ops the device cannot run make the pass unsupported (the ops of its key-0 states).
bool RoziroVerPassBlendSupported(const RoziroVerPassState& state);
