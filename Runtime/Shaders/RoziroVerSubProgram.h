#pragma once
// A runtime sub-program: one variant of one stage, built from its stored record for the running device
// (tier, requirements and program type checked, the parameters registered), with its GPU program made on
// first use.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

class GpuProgram;
struct GraphicsCaps;
class RoziroVerProgram;
class Shader;
struct SerializedSubProgram;

class ProgramTextStore;

// A program text, shared by the stage sub-programs that name one program-data entry (a GLES program is
// built from one text for both stages) instead of copied for each. A text made from program data lies in
// the shader's text store and counts on it; a text of a record's own code owns a copy.
class SharedProgramText
{
public:
    // The bytes copied into one block with the count, which starts at 1.
    static SharedProgramText* Create(const uint8_t* bytes, size_t size);
    // The text and its store (for a text in a store).
    void AddRef();
    void Release();
    // A text in a store, for a holder whose program set counts on the store: the bytes alone. The store
    // lets its bytes go once no text in it has a holder left.
    void Hold();
    void Drop();
    const uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    bool InStore() const { return m_Store != nullptr; }
    ProgramTextStore* GetStore() const { return m_Store; }

private:
    friend class ProgramTextStore;
    SharedProgramText() = default;
    const uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    ProgramTextStore* m_Store = nullptr;
    // A text of its own: its holders, the text freed at 0. In a store: the holders of its bytes.
    std::atomic<int32_t> m_RefCount{1};
};

// The program texts of one shader's runtime form. While the form is built, the texts point into the
// shader's program data; once it is built the store takes that data over (or, when much of it is not
// program text in use, a compact copy of the texts), so no text is copied per sub-program and the shader
// keeps no program data. Counted by the texts' holders and by its maker.
class ProgramTextStore
{
public:
    // Room for at most textCapacity texts (the shader's stage records bound the entries they name).
    static ProgramTextStore* Create(const dynamic_array<uint8_t>& programData, size_t textCapacity);
    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    // A text at bytes inside the program data, null when the store is full. It counts nothing: it lives as long
    // as the store, which its holders count through AddRef.
    SharedProgramText* Add(const uint8_t* bytes, size_t size);
    // Takes the program data over when the texts still held fill most of it, else copies those texts out
    // (none when every one went with its sub-program's GPU program); programData is empty afterwards.
    void Adopt(dynamic_array<uint8_t>& programData);
    // The bytes the store keeps for its texts once it has adopted them.
    size_t GetKeptBytes() const { return m_Bytes.size(); }

private:
    friend class SharedProgramText;
    ProgramTextStore() = default;
    ~ProgramTextStore() = default;
    // A text lost its last holder.
    void TextLetGo();
    std::atomic<int32_t> m_RefCount{1};
    std::atomic<int32_t> m_HeldTexts{0}; // texts with a holder
    std::atomic<bool> m_Adopted{false};
    dynamic_array<uint8_t> m_Bytes{kMemShader};
    const uint8_t* m_Source = nullptr;
    size_t m_SourceSize = 0;
    size_t m_Capacity = 0;
    size_t m_Count = 0;
    SharedProgramText* Texts() { return reinterpret_cast<SharedProgramText*>(reinterpret_cast<uint8_t*>(this) + kTextsOffset); }
    static const size_t kTextsOffset;
};

// Holders come only while the shader is built, on the main thread, so taking one needs no locked
// instruction; they go from any thread once it draws. Inline: every variant of a pass takes one.
inline void SharedProgramText::Hold()
{
    const int32_t holders = m_RefCount.load(std::memory_order_relaxed);
    m_RefCount.store(holders + 1, std::memory_order_relaxed);
    if (holders == 0)
        m_Store->m_HeldTexts.store(m_Store->m_HeldTexts.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

struct RoziroVerSubProgram
{
    RoziroVerSubProgram();
    // With an identity taken by TakeIdentities, and a table taken from a block (one of its own when null).
    // Inline: a pass makes dozens at load.
    explicit RoziroVerSubProgram(uint64_t identity, GpuProgramParameters* table = nullptr)
        : m_Parameters(table != nullptr ? table : NewGpuProgramParameters()), parameters(*m_Parameters), identity(identity)
    {
        memset(channelBindings, 0xFF, sizeof(channelBindings));
    }
    ~RoziroVerSubProgram();
    // Identities for count sub-programs at once: the first, the others following it.
    static uint64_t TakeIdentities(size_t count);
    RoziroVerSubProgram(const RoziroVerSubProgram&) = delete;
    RoziroVerSubProgram& operator=(const RoziroVerSubProgram&) = delete;

    // The device program, created on the first call (null when the device cannot build it). Render jobs
    // may ask for a fresh variant at once: one of them creates it, the others wait for it.
    GpuProgram* GetGpuProgram() { return programCreated.load(std::memory_order_acquire) ? program : CreateProgramOnce(); }
    bool IsProgramCreated() const { return programCreated.load(std::memory_order_acquire); }

    // The shader's name, for messages: the program set's copy for variants it made, else a copy of their own.
    const char* GetShaderName() const { return sharedName != nullptr ? sharedName->c_str() : name.c_str(); }
    // The pass that made it is built: from now on its text goes as soon as its GPU program exists. Main
    // thread, before the pass is drawn: no job sees the sub-program yet, so no lock. Inline: a set finishes
    // each of its variants.
    void FinishBuild()
    {
        keepCode = false;
        if (programCreated.load(std::memory_order_relaxed) && program != nullptr)
            ReleaseCode();
    }
    CoreString name{kMemString};
    const CoreString* sharedName = nullptr; // the program set's, which outlives its variants
    int32_t programType = 0;
    SharedProgramText* code = nullptr; // null for an empty text, and once the GPU program exists
    // Whether this sub-program counts on code; otherwise its program set counts on the text's store.
    bool codeCounted = true;
    // While its pass is built the text stays past the program's creation: the build matches and copies the
    // stages of one entry by their text.
    bool keepCode = false;
    dynamic_array<int32_t>* usedPropertyNames = nullptr; // the pass's list, sorted
    ShaderKeywordSet keywords;
private:
    // The owned table. Commands still queued for the render thread and the device's current program name it,
    // so it goes through the device (DestroySubProgram), after them.
    GpuProgramParameters* const m_Parameters;

public:
    GpuProgramParameters& parameters;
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
    void ReleaseCode();
    // Set, with release, once program, parameters and vertexInputMask hold the creation's results.
    std::atomic<bool> programCreated{false};
    std::mutex createLock;
};

// Whether the device creates programs of this type.
bool ShaderCheckProgramType(int32_t programType);

// The program-data entries one pass decodes: the stages of a variant name the same entry, so each entry is
// decoded once, its text shared and the later stages' sub-programs copied from the first one made from it.
class ProgramEntryCache
{
public:
    ProgramEntryCache();
    ~ProgramEntryCache();
    ProgramEntryCache(const ProgramEntryCache&) = delete;
    ProgramEntryCache& operator=(const ProgramEntryCache&) = delete;
    void Reserve(size_t entries) { m_Entries.reserve(entries); }
    // Texts go into this store (counted once while the cache lives); without one each entry's text is copied.
    void SetTextStore(ProgramTextStore* store);
    // While a GL fragment stage is made: the vertex set whose variants it lists itself where they were made
    // from the same entry (RoziroVerProgram::SetLender), null otherwise.
    void SetLender(RoziroVerProgram* lender)
    {
        m_Lender = lender;
        m_LentCount = 0;
    }
    RoziroVerProgram* GetLender() const { return m_Lender; }
    // How many of the records would list the lender's variant (see SetLender). The selections' variants are
    // kept for LentFor, which then needs no lookup of its own.
    size_t CountLent(const dynamic_array<SerializedSubProgram>& records) const;
    size_t CountLent(const dynamic_array<StoredSubProgramSelection>& records);
    // The sub-program will not stay (its pass may drop it at once): later stages decode the entry again.
    void Forget(const RoziroVerSubProgram* sub);

    // What the sub-program maker keeps per entry.
    struct Entry
    {
        uint32_t blobIndex;
        bool found; // the entry lies inside the program data
        bool damaged; // and cannot be read
        int32_t peekedType;
        const uint8_t* begin;
        const uint8_t* end;
        SharedProgramText* text;
        const RoziroVerSubProgram* made; // the last sub-program made from it, not owned; null when unknown
    };
    // The entry of that blob index, looked up in the shader's program data on first use. The entry after the
    // last one looked up is taken inline: stage lists name the entries in one order.
    Entry& Find(uint32_t blobIndex, Shader* shader)
    {
        if (m_Next < m_Entries.size() && m_Entries[m_Next].blobIndex == blobIndex)
            return m_Entries[m_Next++];
        return FindElsewhere(blobIndex, shader);
    }
    // Reads the entry into the cache's scratch record (null when it cannot be read), its text kept in entry.
    const SerializedSubProgram* Decode(Entry& entry);
    // Reads the entry's head, its text kept in entry; false when the entry is damaged. A bare head is the
    // whole entry; otherwise Decode reads it. Inline where the sub-programs are made.
    inline bool DecodeHead(Entry& entry, BinarySubProgramHead& head);
    // An entry keyword name whose registry index is known already (the pass's read looked it up).
    void KnowKeyword(const CoreString& name, int32_t keyword) { m_Keywords.Know(name.c_str(), name.size(), keyword); }
    // ShaderCheckProgramType, asked once per type in a row (a pass's records share one or two). Inline: each
    // record asks it twice.
    bool TypeRuns(int32_t programType)
    {
        if (programType != m_CheckedType || programType == 0)
        {
            m_CheckedType = programType;
            m_CheckedTypeRuns = ShaderCheckProgramType(programType);
        }
        return m_CheckedTypeRuns;
    }
    // The device's capabilities, looked up once for the pass's records.
    const GraphicsCaps& Caps() const { return *m_Caps; }
    // The sub-program made from the entry when the lender may lend it, else null. Inline for the stages
    // without a lender, which ask it of every record.
    RoziroVerSubProgram* Lendable(const Entry& entry) const { return m_Lender == nullptr || entry.made == nullptr ? nullptr : LendableMade(entry); }
    // The lender's variant the selection at that index of the list last counted lists, when
    // ShaderCreateSubProgram would hand that one back; null when it would not (it then decides as ever).
    RoziroVerSubProgram* LentFor(size_t index, const StoredSubProgramSelection& selection);

private:
    // A variant the lender may lend, found while counting, and the type its entry's head names.
    struct Lent
    {
        RoziroVerSubProgram* sub;
        int32_t peekedType;
    };
    RoziroVerSubProgram* LendableMade(const Entry& entry) const;
    template<class Records>
    size_t CountLentOf(const Records& records, Lent* lent) const;
    Entry& FindElsewhere(uint32_t blobIndex, Shader* shader);
    dynamic_array<Entry> m_Entries; // ascending blob index
    size_t m_Next = 0; // where the next lookup most likely is: stage lists name the entries in one order
    int32_t m_CheckedType = 0;
    bool m_CheckedTypeRuns = false;
    KeywordLookupMemo m_Keywords;
    const GraphicsCaps* m_Caps;
    // The entries that are not bare are decoded into it in turn; made on first use, since most passes
    // decode only bare heads and a record reserves its parameter lists.
    std::optional<SerializedSubProgram> m_Scratch;
    ProgramTextStore* m_Store = nullptr;
    bool m_OwnTexts = false; // some entry's text is a copy of its own, not one of the store's
    RoziroVerProgram* m_Lender = nullptr;
    // Per selection of the list last counted; an entry's variant is never replaced while the lender lends,
    // only forgotten (Forget). Kept in the cache's room for the usual list, on the heap for longer ones.
    static constexpr size_t kLentRoom = 64;
    Lent* m_Lent = nullptr;
    size_t m_LentCount = 0;
    dynamic_array<Lent> m_LentHeap;
    Lent m_LentRoom[kLentRoom];
};

// Null for variants this device does not run (tier, requirements, program type, too many textures or
// random-write targets); program data is looked up in the shader's entries when the record points there,
// through the cache when one is given. With a program set, the sub-program is made by it, and goes back to
// it (AddSubProgram or DestroySubProgram).
RoziroVerSubProgram* ShaderCreateSubProgram(const SerializedSubProgram& record, dynamic_array<int32_t>* usedNames, Shader* shader,
    ProgramEntryCache* entries = nullptr, RoziroVerProgram* owner = nullptr);
// The same for a record the plain reader kept as a selection: its entry read straight into the sub-program.
RoziroVerSubProgram* ShaderCreateSubProgram(const StoredSubProgramSelection& selection, dynamic_array<int32_t>* usedNames, Shader* shader,
    ProgramEntryCache* entries = nullptr, RoziroVerProgram* owner = nullptr);
