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
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Host/Substance/Substance.h"

// Generation record flags (the ones linking reads or sets).
enum ProceduralRecordFlags : uint32_t
{
    kProceduralBakedSizeAndSeed = 0x20,
    kProceduralGenerateWhilePlaying = 0x40,
    kProceduralKeepLinkedInPackage = 0x80,
    kProceduralFailed = 0x800,
    kProceduralAwaitingFirstResults = 0x8000,
};
constexpr int32_t kProceduralBakeAndDiscard = 3;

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
};

struct ProceduralOutputRecord
{
    int32_t texture = 0;
    int32_t alphaSource = 0;
    uint32_t identifierBeforeShuffling = 0;
    int32_t engineFormat = 4;
    bool alphaSourceIsGrayscale = true;
    bool alphaSourceIsInverted = false;
    int32_t mipmaps = 1;
    uint64_t outputIdentifier = 0;      // high: graph identifier, low: linked identifier
    uint64_t alphaSourceIdentifier = 0; // the same for the alpha source
    int32_t usage = 0;

    uint32_t GraphIdentifier() const { return static_cast<uint32_t>(outputIdentifier >> 32); }
    uint32_t LinkedIdentifier() const { return static_cast<uint32_t>(outputIdentifier); }
    void SetLinkedIdentifier(uint32_t id) { outputIdentifier = (outputIdentifier & ~0xFFFFFFFFull) | id; }
    uint32_t AlphaGraphIdentifier() const { return static_cast<uint32_t>(alphaSourceIdentifier >> 32); }
    uint32_t AlphaLinkedIdentifier() const { return static_cast<uint32_t>(alphaSourceIdentifier); }
    void SetAlphaLinkedIdentifier(uint32_t id) { alphaSourceIdentifier = (alphaSourceIdentifier & ~0xFFFFFFFFull) | id; }
};

// A package's assembly and what linking keeps in it; shared by the package and the records.
struct ProceduralPackageData
{
    std::vector<uint8_t> assembly;
    std::map<std::string, std::vector<uint8_t>> savedBinaries; // linked binaries kept under their graph names
    bool pushed = false;
    std::set<std::string> pushedGraphs;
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
    std::vector<uint8_t> ownCopy;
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
    int32_t loadingBehaviour = 1;
};

// Drops one reference; the last one releases the render handle and the record's own binary copy.
void ReleaseLinkedHandle(LinkedSubstanceHandle* handle);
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
