#pragma once
// A runtime sub-program: one variant of one stage, built from its stored record for the running device
// (tier, requirements and program type checked, the parameters registered), with its GPU program made on
// first use.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

class GpuProgram;
class Shader;
struct SerializedSubProgram;

// A program text, shared by the stage sub-programs that name one program-data entry (a GLES program is
// built from one text for both stages) instead of copied for each.
class SharedProgramText
{
public:
    // The bytes copied into one block with the count, which starts at 1.
    static SharedProgramText* Create(const uint8_t* bytes, size_t size);
    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(SharedProgramText); }
    size_t Size() const { return m_Size; }

private:
    explicit SharedProgramText(size_t size) : m_Size(size) {}
    std::atomic<int32_t> m_RefCount{1};
    size_t m_Size;
};

struct RoziroVerSubProgram
{
    RoziroVerSubProgram();
    ~RoziroVerSubProgram();
    RoziroVerSubProgram(const RoziroVerSubProgram&) = delete;
    RoziroVerSubProgram& operator=(const RoziroVerSubProgram&) = delete;

    // The device program, created on the first call (null when the device cannot build it). Render jobs
    // may ask for a fresh variant at once: one of them creates it, the others wait for it.
    GpuProgram* GetGpuProgram() { return programCreated.load(std::memory_order_acquire) ? program : CreateProgramOnce(); }
    bool IsProgramCreated() const { return programCreated.load(std::memory_order_acquire); }

    CoreString name{kMemString};
    int32_t programType = 0;
    SharedProgramText* code = nullptr; // counted, null for an empty text
    dynamic_array<int32_t>* usedPropertyNames = nullptr; // the pass's list, sorted
    ShaderKeywordSet keywords;
    GpuProgramParameters parameters;
    uint8_t channelBindings[32]; // vertex input slot per source channel, 0xFF unbound
    int32_t vertexInputMask = 1;
    GpuProgram* program = nullptr;
    // A fragment stage made from the same program-data entry as a vertex stage, for a device that links one
    // GL program from the text for both: that sub-program's program, made once. It belongs to the same pass,
    // and variants are dropped from every stage at once, so it outlives this one.
    RoziroVerSubProgram* programFrom = nullptr;
    // Unique for the process, so values kept for a sub-program never reach a later one at its address.
    const uint64_t identity;

private:
    GpuProgram* CreateProgramOnce();
    void CreateProgram();
    // Set, with release, once program, parameters and vertexInputMask hold the creation's results.
    std::atomic<bool> programCreated{false};
    std::mutex createLock;
};

// The program-data entries one pass decodes: the stages of a variant name the same entry, so each entry is
// decoded once and its program text shared by the sub-programs made from it.
class ProgramEntryCache
{
public:
    ProgramEntryCache();
    ~ProgramEntryCache();
    ProgramEntryCache(const ProgramEntryCache&) = delete;
    ProgramEntryCache& operator=(const ProgramEntryCache&) = delete;
    void Reserve(size_t entries) { m_Entries.reserve(entries); }
    // The entry decoded (null when it cannot be) and its text (the cache keeps both references).
    SerializedSubProgram* Decode(uint32_t blobIndex, const uint8_t* begin, const uint8_t* end, SharedProgramText*& text);

private:
    struct Entry
    {
        uint32_t blobIndex;
        SerializedSubProgram* decoded;
        SharedProgramText* text;
    };
    dynamic_array<Entry> m_Entries; // ascending blob index
    KeywordLookupMemo m_Keywords;
};

// Null for variants this device does not run (tier, requirements, program type, too many textures or
// random-write targets); program data is looked up in the shader's entries when the record points there,
// through the cache when one is given.
RoziroVerSubProgram* ShaderCreateSubProgram(const SerializedSubProgram& record, dynamic_array<int32_t>* usedNames, Shader* shader,
    ProgramEntryCache* entries = nullptr);
// Whether the device creates programs of this type.
bool ShaderCheckProgramType(int32_t programType);
