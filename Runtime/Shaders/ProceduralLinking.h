#pragma once
// The linking side of procedural materials: the generation records the worker links (a snapshot of a
// material's graph state), the linked handle the records of one batch share, and the packing of a batch of
// records into one linked binary with the procedural-material kit: identifiers the linker renumbers flow
// back into the record being linked, outputs are rebuilt from channels of the graph's outputs, baked inputs
// become constants, and every accepted record gets the shared render handle.
//
// Threads: the procedural worker; ReleaseLinkedHandle from any thread.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Host/Substance/Substance.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Textures/Image.h"

// Generation record flags (the ones linking reads or sets).
enum ProceduralRecordFlags : uint32_t
{
    kProceduralBakedSizeAndSeed = 0x20,
    kProceduralGenerateWhilePlaying = 0x40,
    kProceduralKeepLinkedInPackage = 0x80,
    kProceduralFailed = 0x800,
    kProceduralReadable = 0x1000,
    kProceduralAwaitingFirstResults = 0x8000,
    kProceduralCacheWritten = 0x10000,
    kProceduralCacheStale = 0x20000,
    kProceduralFrozen = 0x40000,
    kProceduralRegenerateAll = 0x80000,
};
// Input record flags.
enum ProceduralInputFlags : uint32_t
{
    kProceduralInputNeverHint = 0x1,
    kProceduralInputChanged = 0x2,
    kProceduralInputHint = 0x4,
    kProceduralInputForce = 0x8,
    kProceduralInputClamp = 0x10,
};
constexpr int32_t kProceduralBakeAndDiscard = 3;

// A string input's code points, shared by the copies of a record; it and its count live under the
// Substance label.
typedef std::vector<uint32_t, LabelledAllocator<uint32_t, kMemSubstance>> SharedInputBuffer;
std::shared_ptr<SharedInputBuffer> MakeSharedInputBuffer(size_t units);

struct ProceduralInputRecord
{
    std::string name;
    std::string label;
    int32_t valueType = 0;
    float value[4] = {};
    int32_t kitType = 0;
    int32_t kitIndex = -1;
    uint32_t identifier = 0;
    uint32_t linkedIdentifier = 0;
    uint32_t flags = 0;
    std::set<uint32_t> alteredOutputs;
    float minimum = 0, maximum = 0;
    std::vector<std::pair<int32_t, std::string>> enumValues; // an enumeration's allowed values
    int32_t texture = 0;                // a texture input's texture
    std::string text;                   // a string input's value
    std::shared_ptr<SharedInputBuffer> textBuffer; // its code points, zero-terminated, made when pushed
};

struct ProceduralOutputRecord
{
    int32_t texture = 0;
    int32_t type = 0;
    uint32_t flags = 0; // bit 1 on the device, bit 2 bind into the material, bit 3 cleared when cloned
    int32_t alphaSource = 0;
    uint32_t identifierBeforeShuffling = 0;
    int32_t engineFormat = 4;
    bool alphaSourceIsGrayscale = true;
    bool alphaSourceIsInverted = false;
    int32_t format = 0; // 0-3 as stored; 1 RAW
    int32_t mipmaps = 1;
    uint64_t outputIdentifier = 0;      // high: graph identifier, low: linked identifier
    uint64_t alphaSourceIdentifier = 0; // the same for the alpha source
    int32_t usage = 0;
    uint8_t present = 0; // in a snapshot: the texture exists
    int32_t uploadState = 0; // 3 baked pixels, 4 generated pixels on the device

    uint32_t GraphIdentifier() const { return static_cast<uint32_t>(outputIdentifier >> 32); }
    uint32_t LinkedIdentifier() const { return static_cast<uint32_t>(outputIdentifier); }
    void SetLinkedIdentifier(uint32_t id) { outputIdentifier = (outputIdentifier & ~0xFFFFFFFFull) | id; }
    uint32_t AlphaGraphIdentifier() const { return static_cast<uint32_t>(alphaSourceIdentifier >> 32); }
    uint32_t AlphaLinkedIdentifier() const { return static_cast<uint32_t>(alphaSourceIdentifier); }
    void SetAlphaLinkedIdentifier(uint32_t id) { alphaSourceIdentifier = (alphaSourceIdentifier & ~0xFFFFFFFFull) | id; }
};
// All zero but the grey-scale alpha source.
inline ProceduralOutputRecord EmptyProceduralOutputRecord()
{
    ProceduralOutputRecord record;
    record.engineFormat = 0;
    record.mipmaps = 0;
    return record;
}

// A copy of a linked binary under the Substance label, 32-byte aligned; a copy the allocator refuses is
// left empty, so the caller can report it and go on.
class SubstanceBytes
{
public:
    SubstanceBytes() = default;
    SubstanceBytes(SubstanceBytes&& other) noexcept : m_Data(other.m_Data), m_Size(other.m_Size) { other.m_Data = nullptr, other.m_Size = 0; }
    SubstanceBytes& operator=(SubstanceBytes&& other) noexcept;
    SubstanceBytes(const SubstanceBytes&) = delete;
    SubstanceBytes& operator=(const SubstanceBytes&) = delete;
    ~SubstanceBytes() { Free(); }
    bool Assign(const uint8_t* bytes, size_t size);
    const uint8_t* data() const { return m_Data; }
    size_t size() const { return m_Size; }

private:
    void Free();
    uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
};

// A package's assembly and what linking keeps in it; shared by the package and the records.
struct ProceduralPackageData
{
    std::vector<uint8_t> assembly;
    std::map<std::string, SubstanceBytes> savedBinaries; // linked binaries kept under their graph names
    bool pushed = false;
    std::set<std::string> pushedGraphs;
};

// One image input: its texture and the description the kit reads, which points into the decoded pixels
// while a generation uses them. A copy takes the texture and description only: the pixels stay with the
// record that decoded them.
struct ProceduralInputImage
{
    int32_t texture = 0;
    SubstanceTextureInput description = {};
    std::unique_ptr<Image> decoded;

    ProceduralInputImage() = default;
    ProceduralInputImage(const ProceduralInputImage& other) : texture(other.texture), description(other.description) { description.texels = nullptr; }
    ProceduralInputImage& operator=(const ProceduralInputImage& other)
    {
        texture = other.texture;
        description = other.description;
        description.texels = nullptr;
        decoded.reset();
        return *this;
    }
    void FreeDecoded()
    {
        decoded.reset();
        description.texels = nullptr;
    }
};

struct LinkedSubstanceHandle
{
    const uint8_t* binary = nullptr;
    size_t binarySize = 0;
    SubstanceHandle* render = nullptr;
    std::atomic<int32_t> references{1};
    std::atomic<int32_t> awaitingFirstResults{0};
    bool packageOwned = false;
    int32_t activeLevel = 0;
    int32_t idleLevel = 4;
    SubstanceBytes ownCopy;
};

struct ProceduralGenerationRecord
{
    int32_t material = 0;
    LinkedSubstanceHandle* linked = nullptr; // a counted reference
    std::shared_ptr<ProceduralPackageData> package;
    std::string graphName;
    uint32_t flags = 0;
    std::vector<ProceduralInputRecord> inputs;
    std::vector<ProceduralOutputRecord> outputs;
    std::vector<ProceduralInputImage> inputImages; // one per image input, in input order
    uint8_t cacheHash[16] = {};                    // names the cache folder of this state
    int32_t loadingBehaviour = 1;
};

// The handle with the active memory budget (null: none).
LinkedSubstanceHandle* GetSubstanceBudgetHolder();
// Drops one reference; the last one goes through the release hook when one is set, else tears the handle
// down at once.
void ReleaseLinkedHandle(LinkedSubstanceHandle* handle);
// The running procedural system hears of every handle's last release: it forgets the handle's users and
// answers true when it defers the teardown to its worker (which may still be computing with the handle).
typedef bool (*LinkedHandleReleaseHook)(LinkedSubstanceHandle* handle, void* user);
void SetLinkedHandleReleaseHook(LinkedHandleReleaseHook hook, void* user);
// Takes the handle out of the budget, releases its render handle, then its binary, and frees it.
void DestroyLinkedHandle(LinkedSubstanceHandle* handle);
// A handle with its creator's reference (Substance label, 32-byte aligned); null when memory ran out.
LinkedSubstanceHandle* NewLinkedSubstanceHandle();
// Links the batch in the kit context; records that fail are marked failed (kProceduralFailed).
void PackSubstances(SubstanceContext* kit, const std::vector<ProceduralGenerationRecord*>& records);
// The identifier callback of the linker: writes into the record being linked.
void OnLinkerIdentifierChange(void* user, uint32_t kind, uint32_t oldIdentifier, uint32_t newIdentifier);
// Rebuilds each output from channels of the linked outputs; 0 or the kit's code.
uint32_t ShuffleOutputs(SubstanceLinkerHandle* linker, ProceduralGenerationRecord& record);
bool SaveLinkedBinaryInPackage(ProceduralPackageData& package, const std::string& graphName, const uint8_t* binary, size_t size);
// The kit's memory budget of a level: 0 64 MiB, 1 128 MiB, 2 256 MiB, 3 none; others 1 byte (active: 64 MiB).
uint64_t SubstanceBudgetBytes(int32_t level, bool active);
// The processor entries of a processor setting (1 one processor, 2 half, others all) for count processors.
void SubstanceProcessorEntries(int32_t setting, int32_t processorCount, uint8_t entries[32]);
// Sets the handle's budget (active or idle) and starts it so that it applies; false with an error on failure.
bool SetSubstanceMemoryBudget(LinkedSubstanceHandle& handle, bool active, int32_t processorSetting, int32_t processorCount);

// A generated output's pixel block (all its mip levels): one block from OnMalloc, like the kit's own, so
// that a block too large for memory is an error of that read or output, not the end of the process.
// Copies share the block (the worker's outputs and the main thread's copy of them hold the same pixels);
// assign and resize make a new one.
class ProceduralPixelBlock
{
public:
    ProceduralPixelBlock() = default;
    ProceduralPixelBlock(size_t size, uint8_t value) { assign(size, value); }
    ProceduralPixelBlock(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }

    // A new block of size bytes, its contents undefined; false (OnMalloc reported it) leaves it empty.
    bool Allocate(size_t size);
    // Takes over a block that OnMalloc gave.
    void Adopt(void* block, size_t size);
    void assign(size_t size, uint8_t value);
    void assign(const uint8_t* first, const uint8_t* last);
    // The first size bytes kept, the rest zero.
    void resize(size_t size);
    void clear()
    {
        m_Block.reset();
        m_Size = 0;
    }

    uint8_t* data() const { return m_Block.get(); }
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    uint8_t* begin() const { return data(); }
    uint8_t* end() const { return data() + m_Size; }
    uint8_t& operator[](size_t i) const { return m_Block.get()[i]; }
    bool operator==(const ProceduralPixelBlock& other) const;

private:
    std::shared_ptr<uint8_t> m_Block;
    size_t m_Size = 0;
};

// A computed output as the worker hands it on: its texels and description.

struct ProceduralGeneratedOutput
{
    ProceduralPixelBlock texels;
    uint32_t width = 0, height = 0, pixelFormat = 0, mipCount = 0;
    uint32_t extra = 0; // the description's further byte, kept as it came
};
// One cache file's bytes (untrusted): the signature, the output's description, the compressed and decoded
// sizes and the LZ4 block, exactly that long. False leaves no texels.
bool ParseProceduralCacheFile(const uint8_t* data, size_t size, ProceduralGeneratedOutput& entry);

// Serves image inputs' pixels to the worker while the kit computes: the texture's pixels into the
// destination (RGBA32 rows, top first), on whichever thread owns the textures; returns once they are there.
class ProceduralImageSource
{
public:
    virtual ~ProceduralImageSource() = default;
    virtual void FetchImage(int32_t material, int32_t texture, Image& destination) = 0;
};

// A kit error met while generating, for the material's report.
struct ProceduralKitError
{
    int32_t material;
    uint32_t code;
    const char* message;
};

// The worker's generation: pushes a record's changed inputs and wanted outputs into its linked handle,
// starts the kit and keeps the outputs it computes by texture. Owns the kit context render handles are
// made in.
class ProceduralGenerator
{
public:
    ProceduralGenerator();
    ~ProceduralGenerator();
    ProceduralGenerator(const ProceduralGenerator&) = delete;
    ProceduralGenerator& operator=(const ProceduralGenerator&) = delete;

    SubstanceContext* GetKit() { return m_Kit; }
    void SetImageSource(ProceduralImageSource* source) { m_Images = source; }
    void SetProcessors(int32_t setting, int32_t count)
    {
        m_ProcessorSetting = setting;
        m_ProcessorCount = count;
    }
    int32_t ProcessorSetting() const { return m_ProcessorSetting; }
    int32_t ProcessorCount() const { return m_ProcessorCount; }
    // True when the record was computed (or failed, or needs nothing); false when nothing changed.
    bool GenerateRecord(ProceduralGenerationRecord& record);
    // The outputs of the last generation, by texture, and the kit errors it met.
    std::map<int32_t, ProceduralGeneratedOutput>& GeneratedOutputs() { return m_Generated; }
    std::vector<ProceduralKitError>& Errors() { return m_Errors; }
    // The handle takes the active memory budget; the last holder, when another render handle, rests.
    void SwitchBudgetHolder(LinkedSubstanceHandle* handle);
    // Cached materials (loading behaviour 4 or 5) read their outputs from, and write them to, cache files
    // in a folder of the caching manager's current cache named by the record's cache hash.
    static std::string CacheFolderName(const ProceduralGenerationRecord& record);
    bool ReadCachedOutputs(ProceduralGenerationRecord& record, std::set<uint32_t>& cached);
    void WriteCachedOutputs(ProceduralGenerationRecord& record, const std::set<uint32_t>& cached);

private:
    static void OnOutput(SubstanceHandle*, uint32_t output, void* texels, uint32_t width, uint32_t height, uint32_t format, uint32_t mips, void* user);
    static void OnImage(SubstanceHandle*, uint32_t inputIndex, SubstanceTextureInput* image, void* user);
    void PushInputs(ProceduralGenerationRecord& record, bool& changed, bool hints, std::set<uint32_t>& wanted);
    void PushWantedOutputs(ProceduralGenerationRecord& record, bool& changed, bool hints, std::set<uint32_t>& wanted, const std::set<uint32_t>& cached);

    SubstanceContext* m_Kit = nullptr;
    ProceduralImageSource* m_Images = nullptr;
    ProceduralGenerationRecord* m_Generating = nullptr; // the record a start computes
    std::map<uint32_t, ProceduralOutputRecord> m_Pushed; // by linked identifier
    std::map<int32_t, ProceduralGeneratedOutput> m_Generated;
    std::vector<ProceduralKitError> m_Errors;
    int32_t m_ProcessorSetting = 0;
    int32_t m_ProcessorCount = 1;
};

// The kit's allocation callback: engine memory of the procedural label; null, with an error, when it fails.
void* OnMalloc(size_t size, size_t alignment);

// The input a text names: the first of that name, else the first of that label; null when none.
ProceduralInputRecord* FindProceduralInput(ProceduralGenerationRecord& record, const std::string& text);
// Sets an input of the record from four floats, constrained to its kind (enumeration values, whole numbers,
// the clamping range), and marks what the change needs: the input changed, and with cached loading
// behaviours the cache stale and every output due. A change of a baked "$outputsize" or "$randomseed"
// drops the linked handle so the next request links again. With playing and loading behaviour 3
// ('BakeAndDiscard') the warning names the material and nothing changes. True when the value changed.
bool SetProceduralInputValue(ProceduralGenerationRecord& record, const std::string& text, const float value[4], bool playing, const char* materialName,
    int32_t instanceID);
// The target becomes a copy of the source: the linked handle and the package by counted reference.
void CopyGenerationRecord(ProceduralGenerationRecord& target, const ProceduralGenerationRecord& source);
// Releases the record's linked handle and package (the record stays usable, empty of both).
void DestroyGenerationRecord(ProceduralGenerationRecord& record);
