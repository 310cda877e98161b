/*
 * Turns shader records and the entries of a shader's binary program data into the variants of a
 * program set, and creates a variant's GPU program once, when it is first needed. A record is
 * checked against the device, then its entry is looked up in a cache that lets a later stage
 * borrow or copy what an earlier stage made; a record whose entry cannot be used is built from its
 * own fields. Program texts are shared and counted by their holders. They point into the shader's
 * data until the store adopts it, so texts are added before Adopt.
 */
#include "Runtime/Shaders/RoziroVerSubProgram.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/SerializedSubProgram.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

namespace
{
// Keeps the list sorted and free of duplicates, which the binary search relies on. Adding 5 to {3,
// 9} gives {3, 5, 9}; adding it again changes nothing.
void AddUsedName(dynamic_array<int32_t>* names, int32_t name)
{
    // A null list means nobody collects names. Names with either of the top two bits set are left
    // out, with -1 as the one exception.
    if (names == nullptr || (name != -1 && (static_cast<uint32_t>(name) & 0xC0000000u) != 0))
        return;
    int32_t* at = std::lower_bound(names->begin(), names->end(), name);
    if (at == names->end() || *at != name)
        names->insert(at, name);
}

// Asks the render thread's device, and answers with the null renderer while there is none, so
// callers need no check of their own.
int32_t CurrentRenderer()
{
    GfxDevice* device = GetRenderThreadGfxDevicePtr();
    return device ? device->GetRenderer() : kGfxRendererNull;
}

// A cb of 0 or more puts the values into that constant buffer, a negative one into the program's
// loose values. The property name is read back from the element just appended, so nothing may be
// added between the two calls.
template<class List>
void RegisterValueParams(GpuProgramParameters& params, const List& vectors, int32_t cb, dynamic_array<int32_t>* used)
{
    for (const auto& p : vectors)
    {
        params.AddVectorParam(p.name.c_str(), p.m_Index, p.m_ArraySize, p.m_Type, p.m_Count, cb, nullptr);
        AddUsedName(used, (cb >= 0 ? params.constantBuffers[cb].valueParams.back() : params.valueParams.back()).name);
    }
}

template<class List>
void RegisterMatrixParams(GpuProgramParameters& params, const List& matrices, int32_t cb, dynamic_array<int32_t>* used)
{
    for (const auto& p : matrices)
    {
        // The identifier is worked out here from the text, where RegisterValueParams reads it back
        // from the stored parameter.
        ShaderPropertyName id = -1;
        ShaderPropertyNameInit(id, p.name.c_str());
        params.AddMatrixParam(p.name.c_str(), p.m_Index, p.m_ArraySize, p.m_Type, p.m_Count, 4, cb, kValueParamMatrix, nullptr);
        AddUsedName(used, id);
    }
}
} // namespace

namespace
{
// Counting starts at 1, so a variant's identity is not 0.
std::atomic<uint64_t> s_NextSubProgramIdentity{1};
}

RoziroVerSubProgram::RoziroVerSubProgram() : RoziroVerSubProgram(TakeIdentities(1)) {}

// Reserves a run of identities and returns its first: with the counter at 1, a count of 4 returns
// 1 and the next caller gets 5. A program set can so number a whole block of variants with one
// call. Relaxed order is enough because only uniqueness matters.
uint64_t RoziroVerSubProgram::TakeIdentities(size_t count) { return s_NextSubProgramIdentity.fetch_add(count, std::memory_order_relaxed); }

// A program taken from programFrom belongs to that variant and is left alone. The parameters are
// released with or without a device, and the text goes last.
RoziroVerSubProgram::~RoziroVerSubProgram()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (program != nullptr && programFrom == nullptr && device != nullptr)
        device->DestroyGpuProgram(program);
    if (device != nullptr)
        device->DestroySubProgram(m_Parameters);
    else
        DeleteGpuProgramParameters(m_Parameters);
    ReleaseCode();
}

// Gives the text back the way AttachText took it: a counted text through Release, one whose store
// is counted by the program set through Drop. Clearing the pointer makes a second call harmless,
// which matters because both CreateProgramOnce and the destructor call it.
void RoziroVerSubProgram::ReleaseCode()
{
    if (code == nullptr)
        return;
    if (codeCounted)
        code->Release();
    else
        code->Drop();
    code = nullptr;
}

// One allocation holds the object and, right behind it, a copy of its bytes, so freeing the object
// frees the text too. The creator's count is given back with Release.
SharedProgramText* SharedProgramText::Create(const uint8_t* bytes, size_t size)
{
    void* memory = AllocateWithLabel(sizeof(SharedProgramText) + size, alignof(SharedProgramText), kMemShader, kAllocateOptionNone, __FILE__, __LINE__);
    SharedProgramText* text = new (memory) SharedProgramText();
    uint8_t* copy = static_cast<uint8_t*>(memory) + sizeof(SharedProgramText);
    if (size > 0)
        memcpy(copy, bytes, size);
    text->m_Data = copy;
    text->m_Size = size;
    return text;
}

// A text in a store takes two counts: one that keeps the store's memory, where the text object
// lives, and one hold that keeps the bytes. A text on its own needs just its own count.
void SharedProgramText::AddRef()
{
    if (m_Store != nullptr)
    {
        m_Store->AddRef();
        Hold();
    }
    else
        m_RefCount.fetch_add(1, std::memory_order_relaxed);
}

void SharedProgramText::Release()
{
    if (m_Store != nullptr)
    {
        // The store is let go after the hold, since Drop still calls into it and its last count
        // frees the memory this text lives in.
        ProgramTextStore* store = m_Store;
        Drop();
        store->Release();
    }
    else if (m_RefCount.fetch_sub(1, std::memory_order_release) == 1)
    {
        // Pairs with the release decrements of the other threads: what they did with the text is
        // finished before it is destroyed.
        std::atomic_thread_fence(std::memory_order_acquire);
        this->~SharedProgramText();
        FreeWithLabel(this, kMemShader);
    }
}

// For texts in a store only, as m_Store is used unchecked. AttachText keeps to this by leaving a
// text uncounted only when it is in a store.
void SharedProgramText::Drop()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        m_Store->TextLetGo();
}

// The texts lie in the same allocation as the store, so its size is rounded up to their alignment:
// a store of 72 bytes with texts aligned to 16 would put the first text at 80.
const size_t ProgramTextStore::kTextsOffset = (sizeof(ProgramTextStore) + alignof(SharedProgramText) - 1) & ~(alignof(SharedProgramText) - 1);

// Copies nothing: the store remembers where the program data lies, so that array must keep its
// buffer until Adopt. Room for the texts is fixed here, which means a text never moves and
// pointers to it stay good for the store's life.
ProgramTextStore* ProgramTextStore::Create(const dynamic_array<uint8_t>& programData, size_t textCapacity)
{
    void* memory = AllocateWithLabel(kTextsOffset + textCapacity * sizeof(SharedProgramText), alignof(ProgramTextStore), kMemShader, kAllocateOptionNone,
        __FILE__, __LINE__);
    ProgramTextStore* store = new (memory) ProgramTextStore();
    store->m_Source = programData.data();
    store->m_SourceSize = programData.size();
    store->m_Capacity = textCapacity;
    return store;
}

void ProgramTextStore::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_release) != 1)
        return;
    std::atomic_thread_fence(std::memory_order_acquire);
    // Only the first m_Count slots were ever constructed; the rest of the block is raw memory.
    for (size_t i = 0; i < m_Count; ++i)
        Texts()[i].~SharedProgramText();
    this->~ProgramTextStore();
    FreeWithLabel(this, kMemShader);
}

// Makes a text that points into the program data. It starts without holders, unlike one from
// Create, so the caller has no count to give back. Null means the caller must make its own copy.
SharedProgramText* ProgramTextStore::Add(const uint8_t* bytes, size_t size)
{
    // The size is tested before it is subtracted, so the subtraction cannot wrap. With 100 bytes
    // of data a text of 30 may start at offset 70 at the latest. Once Adopt has cleared the
    // source, a text with any bytes is refused.
    if (m_Count == m_Capacity || bytes < m_Source || size > m_SourceSize || bytes - m_Source > static_cast<ptrdiff_t>(m_SourceSize - size))
        return nullptr;
    SharedProgramText* text = new (&Texts()[m_Count++]) SharedProgramText();
    text->m_Data = bytes;
    text->m_Size = size;
    text->m_Store = this;
    text->m_RefCount.store(0, std::memory_order_relaxed);
    return text;
}

void ProgramTextStore::TextLetGo()
{
    // Before the store adopts its texts their bytes are the shader's program data, and a text may be held
    // again by a later stage of its pass.
    if (m_HeldTexts.fetch_sub(1, std::memory_order_acq_rel) == 1 && m_Adopted.load(std::memory_order_acquire))
    {
        // The local array takes the bytes over and frees them at the end of the scope; m_Bytes
        // stays an empty array with the same label.
        dynamic_array<uint8_t> none(m_Bytes.get_label());
        m_Bytes.swap(none);
    }
}

// Moves the bytes that are still needed from the shader into the store and leaves the shader's
// array empty. Text objects keep their addresses and have their data pointers changed where the
// bytes move, so holders notice nothing.
void ProgramTextStore::Adopt(dynamic_array<uint8_t>& programData)
{
    const MemoryLabel label = programData.get_label(); // the caller's array keeps its label
    // A text without holders went with its sub-programs' GPU programs (or its sub-programs): no bytes kept.
    auto held = [](const SharedProgramText& text) { return text.m_RefCount.load(std::memory_order_relaxed) > 0; };
    // Sums the held texts first, because the choice below and the size of the copy both depend on
    // it.
    size_t used = 0;
    for (size_t i = 0; i < m_Count; ++i)
        if (held(Texts()[i]))
            used += Texts()[i].m_Size;
    // Entry heads, parameter tables, entries this device does not run and texts already compiled are worth
    // a copy of the texts once they take a quarter of the data; below that the data is kept whole.
    if (used > 0 && programData.data() == m_Source && used >= m_SourceSize - m_SourceSize / 4)
        m_Bytes.swap(programData);
    else if (used > 0)
    {
        // Sized exactly by the sum above, so the loop below must find the same texts held as the
        // first loop did.
        m_Bytes.resize_uninitialized(used);
        uint8_t* at = m_Bytes.data();
        for (size_t i = 0; i < m_Count; ++i)
        {
            SharedProgramText& text = Texts()[i];
            if (!held(text))
            {
                // This text's bytes are not copied, and its old pointer would lead into the array
                // that is freed at the end.
                text.m_Data = nullptr;
                text.m_Size = 0;
                continue;
            }
            memcpy(at, text.m_Data, text.m_Size);
            text.m_Data = at;
            at += text.m_Size;
        }
    }
    // Publishes m_Bytes to TextLetGo, which may run on another thread and frees the bytes only
    // after it has seen this flag.
    m_Adopted.store(true, std::memory_order_release);
    programData = dynamic_array<uint8_t>(label);
    m_Source = nullptr;
    m_SourceSize = 0;
}

// The first caller does the work under the variant's own lock and later ones find it done. A
// failed try counts as well: programCreated is set even when the program is null, so creation is
// not repeated for each draw.
GpuProgram* RoziroVerSubProgram::CreateProgramOnce()
{
    std::lock_guard<std::mutex> guard(createLock);
    if (!programCreated.load(std::memory_order_relaxed))
    {
        // Program, parameters and input mask are taken from the other variant, which stays the
        // owner. createLock is held meanwhile and is not recursive, so a chain of programFrom must
        // not lead back here.
        if (programFrom != nullptr)
        {
            program = programFrom->GetGpuProgram();
            parameters = programFrom->parameters;
            vertexInputMask = programFrom->vertexInputMask;
        }
        else
            CreateProgram();
        // Set after the fields above are written: a thread that sees it with acquire order may
        // read them without the lock.
        programCreated.store(true, std::memory_order_release);
        // The device keeps what it needs of the text.
        if (!keepCode && program != nullptr)
            ReleaseCode();
    }
    return program;
}

// Called with createLock held. Without a device, program stays null.
void RoziroVerSubProgram::CreateProgram()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // The pass's name list is shared by its variants, which jobs may create at once: the names a
    // reflecting back end finds are merged afterwards, under a lock.
    dynamic_array<int32_t> found(kMemTempAlloc);
    CreateGpuProgramOutput output(usedPropertyNames != nullptr ? &found : nullptr);
    output.shaderName = GetShaderName();
    output.sourceParameters = parameters;
    output.extensionPluginHandlesType = ExtensionHandlesProgramType(programType) ? 1 : 0;
    // The 32 bindings go out as two halves of 16: entry 3 to low[3], entry 20 to high[4].
    for (int32_t i = 0; i < 16; ++i)
    {
        output.channelBindingsLow[i] = static_cast<int8_t>(channelBindings[i]);
        output.channelBindingsHigh[i] = static_cast<int8_t>(channelBindings[16 + i]);
    }
    const ProgramSource source{code != nullptr ? code->Data() : nullptr, code != nullptr ? code->Size() : 0};
    program = device->CreateGpuProgram(programType, source, output);
    // An unsupported program is kept but gets no name, so AddSubProgram can still find out that it
    // cannot run.
    if (program != nullptr && program->IsSupported())
        device->SetGpuProgramName(program, GetShaderName());
    // A back end that reflects its program hands back the parameters it found.
    if (output.parameters != nullptr)
        parameters = *output.parameters;
    // -1 means the back end reported no mask, and the one from the shader data stays.
    if (output.vertexInputMask != -1)
        vertexInputMask = output.vertexInputMask;
    if (!found.empty())
    {
        // One lock for all variants of all passes: the variants know only the list they share, not
        // a lock that belongs to it.
        static std::mutex s_NamesLock;
        std::lock_guard<std::mutex> guard(s_NamesLock);
        for (int32_t name : found)
            AddUsedName(usedPropertyNames, name);
    }
}

bool ShaderCheckProgramType(int32_t programType) { return !IsGpuProgramTypeUnsupported(programType); }

ProgramEntryCache::ProgramEntryCache() : m_Entries(kMemTempAlloc), m_Caps(&GetGraphicsCaps()), m_LentHeap(kMemTempAlloc) {}

ProgramEntryCache::~ProgramEntryCache()
{
    // Texts in the store live with it; the cache holds the store itself.
    if (m_OwnTexts)
        for (const Entry& entry : m_Entries)
            if (entry.text != nullptr && !entry.text->InStore())
                entry.text->Release();
    if (m_Store != nullptr)
        m_Store->Release();
}

// The new store is counted before the old one is released, so passing the store already held
// cannot destroy it in between. Null just lets the present one go.
void ProgramEntryCache::SetTextStore(ProgramTextStore* store)
{
    if (store != nullptr)
        store->AddRef();
    if (m_Store != nullptr)
        m_Store->Release();
    m_Store = store;
}

// To be called before a variant is destroyed. Otherwise a later stage would copy from, or lend
// out, a variant that no longer exists.
void ProgramEntryCache::Forget(const RoziroVerSubProgram* sub)
{
    // A sub-program is made from one entry, nearly always the one looked up last.
    if (m_Next != 0 && m_Next <= m_Entries.size() && m_Entries[m_Next - 1].made == sub)
        m_Entries[m_Next - 1].made = nullptr;
    else
        for (Entry& entry : m_Entries)
            if (entry.made == sub)
                entry.made = nullptr;
    // Only the lender's variants are lent.
    if (m_Lender != nullptr && m_Lender->InBlock(sub))
        for (size_t i = 0; i < m_LentCount; ++i)
            if (m_Lent[i].sub == sub)
                m_Lent[i].sub = nullptr;
}

RoziroVerSubProgram* ProgramEntryCache::LendableMade(const Entry& entry) const
{
    // A GL program is linked from one text for both stages: the fragment stage lists the vertex stage's
    // variant itself rather than a copy of it.
    const RoziroVerSubProgram* made = entry.made;
    // A null code means there is no text left to link the fragment stage from. The type must be a
    // GL one, and the variant must lie in the lender's block, since that is how the program set
    // later tells lent variants from its own. Null sends the caller on to make a copy.
    if (m_Lender == nullptr || made == nullptr || made->code == nullptr || made->programType < kGpuProgramGLFirst || made->programType > kGpuProgramGLLast ||
        !m_Lender->InBlock(made))
        return nullptr;
    return const_cast<RoziroVerSubProgram*>(made);
}

namespace
{
// The two overloads let CountLentOf walk full records and stored selections with the same code.
uint32_t BlobIndexOf(const SerializedSubProgram& record) { return record.m_BlobIndex; }
uint32_t BlobIndexOf(const StoredSubProgramSelection& selection) { return selection.blobIndex; }
} // namespace

size_t ProgramEntryCache::CountLent(const dynamic_array<SerializedSubProgram>& records) const { return CountLentOf(records, nullptr); }

// Notes for each record which variant it can borrow, for LentFor to look up by the same index. The
// count tells how many variants need no slot in the block of the borrowing set.
size_t ProgramEntryCache::CountLent(const dynamic_array<StoredSubProgramSelection>& records)
{
    // Cleared first, so that without a lender LentFor finds no notes left from an earlier stage.
    m_LentCount = 0;
    if (m_Lender == nullptr)
        return 0;
    if (records.size() <= kLentRoom)
        m_Lent = m_LentRoom;
    else
    {
        // The slots may stay uninitialized because CountLentOf writes one for each record, lent or
        // not.
        m_LentHeap.resize_uninitialized(records.size());
        m_Lent = m_LentHeap.data();
    }
    m_LentCount = records.size();
    return CountLentOf(records, m_Lent);
}

// Walks records and entries side by side and falls back to a binary search, which needs the
// entries sorted by index. With entries 4, 7, 9 and records 4, 7, 4 the first two match directly;
// the third is searched for, and entry 7 is then expected next.
template<class Records>
size_t ProgramEntryCache::CountLentOf(const Records& records, Lent* lentOut) const
{
    if (m_Lender == nullptr)
        return 0;
    size_t lent = 0, next = 0, i = 0;
    for (const auto& record : records)
    {
        // What a record without an entry, or with one not looked up yet, leaves in its slot:
        // nothing to borrow.
        Lent found = {nullptr, 0};
        const uint32_t blobIndex = BlobIndexOf(record);
        // Stage lists name the entries in one order: the next entry is usually the one.
        const Entry* at = blobIndex == kSubProgramNoBlob ? m_Entries.end()
            : next < m_Entries.size() && m_Entries[next].blobIndex == blobIndex
            ? &m_Entries[next]
            : std::lower_bound(m_Entries.begin(), m_Entries.end(), blobIndex, [](const Entry& e, uint32_t index) { return e.blobIndex < index; });
        if (at != m_Entries.end() && at->blobIndex == blobIndex)
        {
            next = static_cast<size_t>(at - m_Entries.begin()) + 1;
            found = {Lendable(*at), at->peekedType};
            lent += found.sub != nullptr ? 1 : 0;
        }
        if (lentOut != nullptr)
            lentOut[i] = found;
        ++i;
    }
    return lent;
}

// Finds the entry by search or adds it at its sorted place. The reference is good only until the
// next entry is added, as that can move the array.
ProgramEntryCache::Entry& ProgramEntryCache::FindElsewhere(uint32_t blobIndex, Shader* shader)
{
    // An index above the last one belongs at the end, which saves the search when entries come in
    // rising order.
    Entry* at = m_Entries.empty() || m_Entries.back().blobIndex < blobIndex
        ? m_Entries.end()
        : std::lower_bound(m_Entries.begin(), m_Entries.end(), blobIndex, [](const Entry& e, uint32_t index) { return e.blobIndex < index; });
    if (at != m_Entries.end() && at->blobIndex == blobIndex)
    {
        m_Next = static_cast<size_t>(at - m_Entries.begin()) + 1;
        return *at;
    }
    // An entry that is not in the program data is recorded too, with found false, so later stages
    // do not search the data for it again.
    auto fill = [blobIndex, shader](Entry& entry) {
        entry = Entry{blobIndex, false, false, 0, nullptr, nullptr, nullptr, nullptr};
        entry.found = shader != nullptr && !shader->GetProgramData().empty() &&
            ProgramDataFindEntry(shader->GetProgramData().data(), shader->GetProgramData().size(), blobIndex, entry.begin, entry.end);
        if (entry.found)
            entry.peekedType = BinarySubProgramPeekKind(entry.begin, entry.end);
    };
    const size_t index = static_cast<size_t>(at - m_Entries.begin());
    // The usual new entry, the next in order, is filled where it stays: a copy of an entry just written
    // field by field would wait on its stores.
    if (index == m_Entries.size() && index < m_Entries.capacity() && m_Entries.owns_data())
    {
        m_Entries.resize_uninitialized(index + 1);
        fill(m_Entries[index]);
        m_Next = index + 1;
        return m_Entries[index];
    }
    Entry entry;
    fill(entry);
    if (index == m_Entries.size())
        m_Entries.push_back(entry);
    else
        m_Entries.insert(at, entry);
    m_Next = index + 1;
    return m_Entries[index];
}

// Reads the whole entry into one record that is reused, so the result holds only until the next
// call. A damaged entry is not read twice; it is tested first because the scratch record may not
// exist yet in that case.
const SerializedSubProgram* ProgramEntryCache::Decode(Entry& entry)
{
    const uint8_t* code = nullptr;
    size_t codeSize = 0;
    if (!entry.damaged && !m_Scratch)
        m_Scratch.emplace();
    if (entry.damaged || !BinarySubProgramReadInto(entry.begin, entry.end, *m_Scratch, &code, &codeSize, &m_Keywords))
    {
        entry.damaged = true;
        return nullptr;
    }
    if (entry.text == nullptr && codeSize > 0)
    {
        // The store is asked first, which costs no copy. If there is none, or it refuses, the
        // cache makes a copy and must release its own count on it in the destructor.
        entry.text = m_Store != nullptr ? m_Store->Add(code, codeSize) : nullptr;
        if (entry.text == nullptr)
        {
            m_OwnTexts = true;
            entry.text = SharedProgramText::Create(code, codeSize);
        }
    }
    return &*m_Scratch;
}

// Reads only what an entry without parameters needs. It also succeeds for other entries, so the
// caller has to check head.bare; the text found here is then reused by Decode.
inline __attribute__((always_inline)) bool ProgramEntryCache::DecodeHead(Entry& entry, BinarySubProgramHead& head)
{
    if (entry.damaged || !BinarySubProgramReadHead(entry.begin, entry.end, head, m_Keywords))
    {
        entry.damaged = true;
        return false;
    }
    if (entry.text == nullptr && head.codeSize > 0)
    {
        entry.text = m_Store != nullptr ? m_Store->Add(head.code, head.codeSize) : nullptr;
        if (entry.text == nullptr)
        {
            m_OwnTexts = true;
            entry.text = SharedProgramText::Create(head.code, head.codeSize);
        }
    }
    return true;
}

namespace
{
RoziroVerSubProgram* NewSubProgram(RoziroVerProgram* owner) { return owner != nullptr ? owner->NewSubProgram() : OrvixNew<RoziroVerSubProgram>(kMemShader); }

// With an owner the variant only points to the set's string, so it must not outlive the set.
// Alone, it keeps its own copy.
void SetShaderName(RoziroVerSubProgram& sub, const char* name, RoziroVerProgram* owner)
{
    if (owner != nullptr)
        sub.sharedName = owner->ShaderName(name);
    else
        sub.name = name;
}

// A text of the shader's store is counted once by the program set rather than by each of its variants;
// its bytes are counted by each.
inline __attribute__((always_inline)) void AttachText(RoziroVerSubProgram& sub, SharedProgramText* text, RoziroVerProgram* owner)
{
    // The variant must have no text yet, as the old pointer is overwritten without a release.
    sub.code = text;
    // Counted by the variant itself when it has no set, when the text is outside any store, or
    // when the set already holds another store. Otherwise twelve variants take twelve holds on
    // their texts but share a single count on the store.
    sub.codeCounted = owner == nullptr || !text->InStore() || !owner->HoldTextStore(text->GetStore());
    if (sub.codeCounted)
        text->AddRef();
    else
        text->Hold();
}

// A variant from a set's block has no allocation of its own, so it goes back through the set.
// CreateFromRecord relies on this when it gives up halfway.
struct SubProgramDeleter
{
    RoziroVerProgram* owner;
    void operator()(RoziroVerSubProgram* sub) const
    {
        if (owner != nullptr)
            owner->DestroySubProgram(sub);
        else
            OrvixDelete(sub, kMemShader);
    }
};

// A later stage's sub-program of the same entry: the same text, keywords, bindings and parameters.
RoziroVerSubProgram* CopySubProgram(const RoziroVerSubProgram& from, RoziroVerProgram* owner)
{
    // The copy shares the text but takes no GPU program along: it will create its own on first
    // use.
    RoziroVerSubProgram* sub = NewSubProgram(owner);
    SetShaderName(*sub, from.GetShaderName(), owner);
    sub->programType = from.programType;
    if (from.code != nullptr)
        AttachText(*sub, from.code, owner);
    sub->usedPropertyNames = from.usedPropertyNames;
    sub->keywords = from.keywords;
    sub->parameters = from.parameters;
    memcpy(sub->channelBindings, from.channelBindings, sizeof(sub->channelBindings));
    sub->vertexInputMask = from.vertexInputMask;
    return sub;
}

// Declared early because it and CreateFromEntry call each other. The recursion ends after one
// step, since a decoded record names no entry and is built from its fields.
RoziroVerSubProgram* CreateSubProgram(const SerializedSubProgram& record, dynamic_array<int32_t>* usedNames, Shader* shader, ProgramEntryCache* entries,
    SharedProgramText* sharedText, const GraphicsCaps& caps, RoziroVerProgram* owner);

bool RunsOnDevice(int32_t tier, int32_t requirements, const GraphicsCaps& caps)
{
    // Tiers 0 to 2 are meant for that device tier alone; any other value, such as -1, fits every
    // device.
    if (tier >= 0 && tier <= 2 && tier != caps.graphicsTier)
        return false;
    // Each required bit must be among the device's: needing 101 where the device has 001 leaves
    // 100, and the variant is refused.
    return (static_cast<uint32_t>(requirements) & ~caps.shaderFeatureBits) == 0;
}

inline bool TypeRuns(ProgramEntryCache* entries, int32_t type) { return entries != nullptr ? entries->TypeRuns(type) : ShaderCheckProgramType(type); }

// The sub-program of a record that names a program-data entry. When the entry is missing or cannot be read
// (after its warning), madeFromRecord is set: the record's own fields then make the sub-program.
// Inlined into both makers: every stage record of a pass build comes through here.
inline __attribute__((always_inline)) RoziroVerSubProgram* CreateFromEntry(uint32_t blobIndex, int32_t programType, dynamic_array<int32_t>* usedNames, Shader* shader, ProgramEntryCache* entries,
    const GraphicsCaps& caps, RoziroVerProgram* owner, bool& madeFromRecord)
{
    // Tells two kinds of null apart. With false, null means the variant does not run here and is
    // to be skipped; with true, the entry was unusable and the caller goes on with the record's
    // own fields.
    madeFromRecord = false;
    // The name is wanted only by a variant made here and by the warnings: most records are lent or copied.
    auto shaderName = [shader] { return shader ? shader->GetName() : "<unknown shader>"; };
    const int32_t instanceID = shader ? shader->GetInstanceID() : 0;
    auto typeRuns = [entries](int32_t type) { return TypeRuns(entries, type); };
    // Type 0 says nothing yet, so the check waits for the type found in the entry.
    if (programType != 0 && !typeRuns(programType))
        return nullptr;
    if (entries != nullptr)
    {
        ProgramEntryCache::Entry& entry = entries->Find(blobIndex, shader);
        if (entry.found)
        {
            if (entry.peekedType != 0 && !typeRuns(entry.peekedType))
                return nullptr;
            // Borrowing comes before copying: a borrowed variant needs no slot, no text count and
            // no second GPU program.
            if (RoziroVerSubProgram* lent = entries->Lendable(entry))
                return lent;
            if (entry.made != nullptr)
                return CopySubProgram(*entry.made, owner);
            // An entry of nothing but keywords and code makes its sub-program straight away.
            BinarySubProgramHead head;
            if (entries->DecodeHead(entry, head) && head.bare)
            {
                // The head's type is the peeked one whenever that was not 0, and was asked about above.
                if ((head.programType != entry.peekedType || head.programType == 0) && !typeRuns(head.programType))
                    return nullptr;
                RoziroVerSubProgram* sub = NewSubProgram(owner);
                // The set keeps the name its first variant gave: the later ones need not ask the shader.
                if (const CoreString* taken = owner != nullptr ? owner->TakenShaderName() : nullptr)
                    sub->sharedName = taken;
                else
                    SetShaderName(*sub, shaderName(), owner);
                sub->programType = head.programType;
                if (entry.text != nullptr)
                    AttachText(*sub, entry.text, owner);
                sub->usedPropertyNames = usedNames;
                sub->keywords = head.keywords;
                // A source map of 0 becomes 1, so the mask has at least its lowest bit set;
                // CreateFromRecord does the same.
                sub->vertexInputMask = head.sourceMap != 0 ? head.sourceMap : 1;
                sub->parameters.MakeReady();
                // Later stages of the pass borrow or copy this variant through the entry.
                entry.made = sub;
                return sub;
            }
            // The decoded record names no entry: the cache only answers its type checks.
            if (const SerializedSubProgram* decoded = entries->Decode(entry))
            {
                // The reference to the entry stays good over this call because no other entry is
                // looked up in it. The result may be null when the device cannot run the variant,
                // and a later stage then decodes the entry again.
                RoziroVerSubProgram* sub = CreateSubProgram(*decoded, usedNames, shader, entries, entry.text, caps, owner);
                entry.made = sub;
                return sub;
            }
            WarningStringObject(FormatString("Failed to load GpuProgram from binary shader data in '%s'.", shaderName()).c_str(), instanceID);
        }
        else if (CurrentRenderer() != kGfxRendererNull)
            WarningStringObject(FormatString("Failed to find expected binary shader data in '%s'.", shaderName()).c_str(), instanceID);
    }
    else
    {
        // Without a cache the entry is found and read anew for each call, and the variant gets its
        // own copy of the text from the decoded record.
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        const bool found = shader && !shader->GetProgramData().empty() &&
            ProgramDataFindEntry(shader->GetProgramData().data(), shader->GetProgramData().size(), blobIndex, begin, end);
        if (found)
        {
            const int32_t peeked = BinarySubProgramPeekKind(begin, end);
            if (peeked != 0 && !ShaderCheckProgramType(peeked))
                return nullptr;
            // The decoded record only has to live until the call returns; the variant copies what
            // it needs.
            if (const std::unique_ptr<SerializedSubProgram> decoded = BinarySubProgramRead(begin, end))
                return CreateSubProgram(*decoded, usedNames, shader, nullptr, nullptr, caps, owner);
            WarningStringObject(FormatString("Failed to load GpuProgram from binary shader data in '%s'.", shaderName()).c_str(), instanceID);
        }
        else if (CurrentRenderer() != kGfxRendererNull)
            WarningStringObject(FormatString("Failed to find expected binary shader data in '%s'.", shaderName()).c_str(), instanceID);
    }
    madeFromRecord = true;
    return nullptr;
}

// The sub-program made from the record's own fields.
RoziroVerSubProgram* CreateFromRecord(const SerializedSubProgram& record, dynamic_array<int32_t>* usedNames, Shader* shader, ProgramEntryCache* entries,
    SharedProgramText* sharedText, const GraphicsCaps& caps, RoziroVerProgram* owner);
} // namespace

RoziroVerSubProgram* ShaderCreateSubProgram(const SerializedSubProgram& record, dynamic_array<int32_t>* usedNames, Shader* shader, ProgramEntryCache* entries,
    RoziroVerProgram* owner)
{
    return CreateSubProgram(record, usedNames, shader, entries, nullptr, entries != nullptr ? entries->Caps() : GetGraphicsCaps(), owner);
}

RoziroVerSubProgram* ProgramEntryCache::LentFor(size_t index, const StoredSubProgramSelection& selection)
{
    // A variant only lends when its entry was found. The checks CreateFromEntry makes before it lends, in
    // its order.
    if (m_Lender == nullptr || index >= m_LentCount || m_Lent[index].sub == nullptr)
        return nullptr;
    const Lent& lent = m_Lent[index];
    // Null stands both for a variant that is not lent and for one that cannot run here, so it does
    // not tell the caller which.
    if (!RunsOnDevice(selection.tier, selection.requirements, *m_Caps) || (selection.gpuProgramType != 0 && !TypeRuns(selection.gpuProgramType)) ||
        (lent.peekedType != 0 && !TypeRuns(lent.peekedType)))
        return nullptr;
    return lent.sub;
}

RoziroVerSubProgram* ShaderCreateSubProgram(const StoredSubProgramSelection& selection, dynamic_array<int32_t>* usedNames, Shader* shader,
    ProgramEntryCache* entries, RoziroVerProgram* owner)
{
    const GraphicsCaps& caps = entries != nullptr ? entries->Caps() : GetGraphicsCaps();
    if (!RunsOnDevice(selection.tier, selection.requirements, caps))
        return nullptr;
    bool madeFromRecord = false;
    RoziroVerSubProgram* sub = CreateFromEntry(selection.blobIndex, selection.gpuProgramType, usedNames, shader, entries, caps, owner, madeFromRecord);
    if (!madeFromRecord)
        return sub;
    // A full record is built only on this rare path. It carries just what the selection holds, so
    // the variant gets no text and no parameters beyond that.
    SerializedSubProgram record;
    record.AssignSelection(selection);
    return CreateFromRecord(record, usedNames, shader, entries, nullptr, caps, owner);
}

namespace
{
RoziroVerSubProgram* CreateSubProgram(const SerializedSubProgram& record, dynamic_array<int32_t>* usedNames, Shader* shader, ProgramEntryCache* entries,
    SharedProgramText* sharedText, const GraphicsCaps& caps, RoziroVerProgram* owner)
{
    // Also applies to a record decoded from an entry, whose tier and requirements are then checked
    // in addition to those of the record that named it.
    if (!RunsOnDevice(record.m_ShaderHardwareTier, record.m_ShaderRequirements, caps))
        return nullptr;
    if (record.m_BlobIndex != kSubProgramNoBlob)
    {
        bool madeFromRecord = false;
        RoziroVerSubProgram* sub = CreateFromEntry(record.m_BlobIndex, record.m_GpuProgramType, usedNames, shader, entries, caps, owner, madeFromRecord);
        if (!madeFromRecord)
            return sub;
    }
    return CreateFromRecord(record, usedNames, shader, entries, sharedText, caps, owner);
}

RoziroVerSubProgram* CreateFromRecord(const SerializedSubProgram& record, dynamic_array<int32_t>* usedNames, Shader* shader, ProgramEntryCache* entries,
    SharedProgramText* sharedText, const GraphicsCaps& caps, RoziroVerProgram* owner)
{
    const char* shaderName = shader ? shader->GetName() : "<unknown shader>";
    const int32_t instanceID = shader ? shader->GetInstanceID() : 0;
    auto typeRuns = [entries](int32_t type) { return TypeRuns(entries, type); };
    // Here type 0 is checked like any other, because no later source can still supply the real
    // one.
    if (!typeRuns(record.m_GpuProgramType))
        return nullptr;
    // Held by a guard so that the early returns below give the variant back to its set or to the
    // heap.
    std::unique_ptr<RoziroVerSubProgram, SubProgramDeleter> sub(NewSubProgram(owner), SubProgramDeleter{owner});
    SetShaderName(*sub, shaderName, owner);
    sub->programType = record.m_GpuProgramType;
    // Program texts run to kilobytes: the stages made from one entry share its text.
    if (sharedText != nullptr)
        AttachText(*sub, sharedText, owner);
    else if (!record.programCode.empty())
        sub->code = SharedProgramText::Create(record.programCode.data(), record.programCode.size());
    sub->usedPropertyNames = usedNames;
    sub->keywords = record.keywords;
    // Sources 0 to 31 pick the slot, targets 12 to 27 become 0 to 15: source 3 with target 14
    // stores 2 in slot 3. Channels outside these ranges are skipped.
    for (const ShaderBindChannel& channel : record.m_Channels.m_Channels)
        if (channel.source >= 0 && channel.source < 32 && channel.target >= 12 && channel.target <= 27)
            sub->channelBindings[channel.source] = static_cast<uint8_t>(channel.target - 12);
    sub->vertexInputMask = record.m_Channels.m_SourceMap != 0 ? record.m_Channels.m_SourceMap : 1;

    GpuProgramParameters& params = sub->parameters;
    RegisterValueParams(params, record.m_VectorParams, -1, usedNames);
    RegisterMatrixParams(params, record.m_MatrixParams, -1, usedNames);
    if (!record.m_ConstantBuffers.empty())
        params.constantBuffers.reserve(params.constantBuffers.size() + record.m_ConstantBuffers.size());
    // Buffer sizes are rounded up to 16 bytes, so 20 becomes 32 and 32 stays.
    for (const SerializedConstantBuffer& cb : record.m_ConstantBuffers)
    {
        // Stays -1 when no binding carries the buffer's name; if several do, the last one counts.
        int32_t bindIndex = -1;
        for (const SerializedBufferBinding& binding : record.m_ConstantBufferBindings)
            if (binding.name == cb.name)
                bindIndex = binding.m_Index;
        // The buffer's name is no property the pass reads: only its parameters go into the used names.
        const int32_t index = params.AddConstantBuffer(cb.name.c_str(), (cb.m_Size + 15) & ~15, bindIndex);
        // The renderers whose stereo rendering fills these buffers itself; of them only Metal runs here.
        const int32_t renderer = CurrentRenderer();
        const bool stereoBuffers = renderer == 2 || renderer == 13 || renderer == kGfxRendererMetal;
        if (stereoBuffers && params.constantBuffers[index].kind == kConstantBufferOrdinary)
        {
            const struct
            {
                int32_t which;
                int32_t size;
                const char* text;
            } kStereo[] = {{kStereoBufferGlobals, 1088, "OrvixStereoGlobals"}, {kStereoBufferEyeIndex, 16, "OrvixStereoEyeIndex"},
                {kStereoBufferEyeIndices, 32, "OrvixStereoEyeIndices"}, {kStereoBufferDrawCallInfo, 16, "OrvixDrawCallInfo"}};
            for (const auto& s : kStereo)
                if (params.constantBuffers[index].name == GetStereoConstantBufferName(s.which))
                {
                    // Compares the size from the record, not the rounded one. A globals buffer of
                    // 1072 bytes instead of 1088 remains an ordinary buffer and gets the warning.
                    if (cb.m_Size == s.size)
                        params.constantBuffers[index].kind = kConstantBufferDeviceFilled;
                    else
                        WarningStringObject(FormatString("Expected size of %s constant buffer is %i, but found %i in shader '%s'. Stereo rendering may not work.", s.text,
                                                s.size, cb.m_Size, shaderName)
                                                .c_str(),
                            instanceID);
                }
        }
        // Passes the buffer's name and rounded size with no contents.
        if (GfxDevice* device = GetGfxDevicePtr())
            device->UpdateConstantBuffer(params.constantBuffers[index].name, params.constantBuffers[index].size, nullptr);
        // From here on the index ties the parameters to the buffer just added, so their names are
        // read back from that buffer's list.
        RegisterValueParams(params, cb.m_VectorParams, index, usedNames);
        RegisterMatrixParams(params, cb.m_MatrixParams, index, usedNames);
    }
    for (const SerializedTextureParameter& t : record.m_TextureParams)
    {
        params.AddTextureParam(t.name.c_str(), t.m_Index, t.m_SamplerIndex, t.m_Dim, nullptr);
        AddUsedName(usedNames, params.textureParams.back().name);
    }
    // The limit is on the number of parameters, not on their binding indices. Going over it drops
    // the variant, and the guard above destroys it.
    if (static_cast<int32_t>(record.m_TextureParams.size()) > caps.maxTextureUnits)
    {
        ReportLogMessageOnce(
            FormatString("Shader '%s' uses %d texture parameters, more than the %d supported by the current graphics device.", shaderName,
                static_cast<int32_t>(record.m_TextureParams.size()), caps.maxTextureUnits),
            kLogModeWarning, instanceID);
        return nullptr;
    }
    for (const SerializedUAVParameter& u : record.m_UAVParams)
    {
        params.AddUAVParam(u.name.c_str(), u.m_Index, u.m_OriginalIndex, nullptr);
        AddUsedName(usedNames, params.uavParams.back().name);
    }
    if (static_cast<int32_t>(record.m_UAVParams.size()) > caps.maxRandomWriteTargets)
    {
        ReportLogMessageOnce(
            FormatString("Shader '%s' uses %d random write textures, more than the %d supported by the current graphics device.",
                shaderName, static_cast<int32_t>(record.m_UAVParams.size()), caps.maxRandomWriteTargets),
            kLogModeWarning, instanceID);
        return nullptr;
    }
    // Samplers carry no property name, so they add nothing to the used names.
    for (const SerializedSamplerParameter& s : record.m_Samplers)
        params.AddSampler(s.sampler, static_cast<uint32_t>(s.bindPoint));
    for (const SerializedBufferBinding& b : record.m_BufferParams)
    {
        params.AddBufferParam(b.name.c_str(), b.m_Index, nullptr);
        AddUsedName(usedNames, params.bufferParams.back().name);
    }
    // Comes after the last parameter is added; the bare path in CreateFromEntry makes its empty
    // parameters ready in the same way.
    params.MakeReady();
    // Ends the guard: from here the caller owns the variant and passes it to AddSubProgram or
    // DestroySubProgram.
    return sub.release();
}
} // namespace
