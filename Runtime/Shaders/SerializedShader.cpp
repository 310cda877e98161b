#include "Runtime/Shaders/SerializedShader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

namespace
{
// Platform 20 matches no stored entry.
const uint32_t kPlatformOfRenderer[23] = {20, 1, 4, 20, 20, 20, 20, 20, 5, 20, 20, 9, 10, 11, 12, 20, 14, 15, 4, 16, 17, 18, 19};
} // namespace

int32_t SerializedTagMap::Find(int32_t name) const
{
    for (const auto& tag : tags)
        if (tag.first == name)
            return tag.second;
    return 0;
}

void SerializedTagMap::Set(int32_t name, int32_t value)
{
    for (auto& tag : tags)
        if (tag.first == name)
        {
            tag.second = value;
            return;
        }
    tags.push_back(std::make_pair(name, value));
}

SerializedShaderRTBlendState::SerializedShaderRTBlendState()
{
    srcBlend.val = 1.0f;
    srcBlendAlpha.val = 1.0f;
    colMask.val = 15.0f;
}

namespace
{
// A value with the unset name as it is stored: the float, the name's length and its padded text.
constexpr size_t kUnnamedValueBytes = 8 + ((kUnsetPropertyNameText.size() + 3) & ~size_t(3));

// Reads the first of the values while they are unnamed and lie in one run of the reader's bytes; how many
// it read.
size_t ReadUnnamedValues(CacheBlockReader& cache, SerializedShaderFloatValue* const* values, size_t count)
{
    size_t available = 0;
    const uint8_t* run = cache.ContiguousRun(0, available);
    // A memory buffer's small blocks would split the run: its reader hands out the rest of the buffer.
    if (run == nullptr || available < count * kUnnamedValueBytes)
    {
        size_t inMemory = 0;
        if (const uint8_t* rest = cache.RunInMemory(inMemory))
        {
            run = rest;
            available = inMemory;
        }
    }
    if (run == nullptr)
        return 0;
    const size_t fit = std::min(count, available / kUnnamedValueBytes);
    const uint32_t unsetLength = static_cast<uint32_t>(kUnsetPropertyNameText.size());
    size_t read = 0;
    for (; read < fit; ++read)
    {
        const uint8_t* at = run + read * kUnnamedValueBytes;
        uint32_t length;
        memcpy(&length, at + 4, 4);
        if (length != unsetLength || memcmp(at + 8, kUnsetPropertyNameText.data(), kUnsetPropertyNameText.size()) != 0)
            break;
        memcpy(&values[read]->val, at, 4);
        values[read]->name = kShaderPropertyNameUnset;
    }
    cache.SkipInBlock(read * kUnnamedValueBytes);
    return read;
}

// Values that follow one another in the stream: each run of unnamed ones in place, a named one (or one the
// run does not hold) through its own transfer.
void ReadValues(BinaryStreamReader& transfer, SerializedShaderFloatValue* const* values, size_t count)
{
    size_t done = 0;
    while (done < count)
    {
        done += ReadUnnamedValues(transfer.GetCachedReader(), values + done, count - done);
        if (done < count)
            transfer.Transfer(*values[done++], "value");
    }
}
} // namespace

void SerializedShaderState::ReadFromStream(BinaryStreamReader& transfer)
{
    // The fields in the order Transfer gives them.
    transfer.SetVersion(2);
    transfer.Transfer(m_Name, "m_Name");
    constexpr size_t kBlendValues = 7;
    SerializedShaderFloatValue* blend[8 * kBlendValues];
    for (size_t i = 0; i < 8; ++i)
    {
        SerializedShaderRTBlendState& b = rtBlend[i];
        SerializedShaderFloatValue** at = blend + i * kBlendValues;
        at[0] = &b.srcBlend;
        at[1] = &b.destBlend;
        at[2] = &b.srcBlendAlpha;
        at[3] = &b.destBlendAlpha;
        at[4] = &b.blendOp;
        at[5] = &b.blendOpAlpha;
        at[6] = &b.colMask;
    }
    ReadValues(transfer, blend, std::size(blend));
    transfer.Transfer(rtSeparateBlend, "rtSeparateBlend");
    transfer.Align();
    SerializedShaderFloatValue* const rest[] = {&zClip, &zTest, &zWrite, &culling, &offsetFactor, &offsetUnits, &alphaToMask, &stencilOp.pass,
        &stencilOp.fail, &stencilOp.zFail, &stencilOp.comp, &stencilOpFront.pass, &stencilOpFront.fail, &stencilOpFront.zFail, &stencilOpFront.comp,
        &stencilOpBack.pass, &stencilOpBack.fail, &stencilOpBack.zFail, &stencilOpBack.comp, &stencilReadMask, &stencilWriteMask, &stencilRef,
        &fogStart, &fogEnd, &fogDensity, &fogColor.x, &fogColor.y, &fogColor.z, &fogColor.w};
    ReadValues(transfer, rest, std::size(rest));
    TransferPropertyNameText(transfer, fogColor.name);
    TransferAfterFogColor(transfer);
}

void SerializedPass::ResolveNames()
{
    // Number to name in the table's name order, the first name of a number staying; the first index of a
    // repeated name wins.
    MakeStoredPairsAMap(m_NameIndices.pairs);
    m_ResolvedKeywordCount = 0;
    m_ResolvedGeneration = ShaderKeywordRegistryGeneration();
    bool anyRecords = false;
    for (int32_t stage = 0; stage < kShaderStageListCount; ++stage)
        anyRecords |= (m_ProgramMask & (1u << stage)) != 0 && programs[stage].GetRecordCount() != 0;
    if (!anyRecords)
        return;
    // The table is sized once, from its largest number; a pass's usual few dozen numbers stay off the heap.
    size_t tableSize = 0;
    for (const auto& pair : m_NameIndices.pairs)
        if (pair.second >= 0 && pair.second <= 0xFFFF)
            tableSize = std::max(tableSize, static_cast<size_t>(pair.second) + 1);
    // A number's name and, once a record names it as a keyword, the registry's index (-1 until then: each
    // name is looked up once, at its first use, so the registry numbers keywords in the records' order).
    struct NumberSlot
    {
        const CoreString* name;
        int32_t keyword;
        uint32_t pair; // the name's place in the table
    };
    constexpr size_t kLocalSlots = 128;
    NumberSlot local[kLocalSlots];
    dynamic_array<NumberSlot> heap(kMemTempAlloc);
    NumberSlot* slots = local;
    if (tableSize > kLocalSlots)
    {
        heap.resize_uninitialized(tableSize);
        slots = heap.data();
    }
    for (size_t i = 0; i < tableSize; ++i)
        slots[i] = NumberSlot{nullptr, -1, 0};
    for (size_t i = 0; i < m_NameIndices.pairs.size(); ++i)
    {
        const auto& pair = m_NameIndices.pairs[i];
        if (pair.second >= 0 && pair.second <= 0xFFFF && slots[pair.second].name == nullptr)
            slots[pair.second] = NumberSlot{&pair.first, -1, static_cast<uint32_t>(i)};
    }
    // A number the table cannot hold (negative, or past 16 bits; keyword numbers never are) is rare enough
    // to be looked for among the pairs, in their order.
    auto nameOf = [this, slots, tableSize](int32_t index) -> const CoreString* {
        if (index >= 0 && index <= 0xFFFF)
            return static_cast<size_t>(index) < tableSize ? slots[index].name : nullptr;
        if (index != -1)
            for (const auto& pair : m_NameIndices.pairs)
                if (pair.second == index)
                    return &pair.first;
        return nullptr;
    };
    auto resolveKeywords = [this, slots, tableSize](const uint16_t* first, const uint16_t* last, ShaderKeywordSet& keywords) {
        ShaderKeywordSetGather set;
        for (; first != last; ++first)
            if (*first < tableSize && slots[*first].name != nullptr)
            {
                NumberSlot& slot = slots[*first];
                if (slot.keyword < 0)
                {
                    slot.keyword = ShaderKeywordFromName(slot.name->c_str());
                    if (m_ResolvedKeywordCount < kResolvedKeywords)
                        m_ResolvedKeywords[m_ResolvedKeywordCount++] = ResolvedKeyword{slot.pair, slot.keyword};
                }
                set.Enable(slot.keyword);
            }
        set.StoreTo(keywords);
    };
    auto resolve = [&nameOf](auto& list) {
        for (auto& p : list)
            if (const CoreString* text = nameOf(p.m_NameIndex))
                p.name = *text;
    };
    // Each variant lists its keywords in every stage: a selection naming the same numbers as the one at its
    // place in the stage before takes that one's set, the numbers' keywords being looked up already.
    const dynamic_array<StoredSubProgramSelection>* before = nullptr;
    // The numbers are compared in two masked words: a loop over a count that changes from variant to
    // variant would leave the branch predictor guessing where it ends.
    static_assert(sizeof(StoredSubProgramSelection::keywordIndices) == 16 && kSelectionKeywords == 8);
    // The masks take the first numbers as the low bytes of each word.
    static_assert(std::endian::native == std::endian::little);
    static constexpr uint64_t kNumberMasks[kSelectionKeywords + 1][2] = {{0, 0}, {0xFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFFFFFF, 0},
        {~0ull, 0}, {~0ull, 0xFFFF}, {~0ull, 0xFFFFFFFF}, {~0ull, 0xFFFFFFFFFFFF}, {~0ull, ~0ull}};
    auto sameNumbers = [](const StoredSubProgramSelection& a, const StoredSubProgramSelection& b) {
        if (a.keywordCount != b.keywordCount || a.keywordCount > kSelectionKeywords)
            return false;
        uint64_t wa[2], wb[2];
        memcpy(wa, a.keywordIndices, sizeof(wa));
        memcpy(wb, b.keywordIndices, sizeof(wb));
        const uint64_t* mask = kNumberMasks[a.keywordCount];
        return (((wa[0] ^ wb[0]) & mask[0]) | ((wa[1] ^ wb[1]) & mask[1])) == 0;
    };
    for (int32_t stage = 0; stage < kShaderStageListCount; ++stage)
    {
        if (!(m_ProgramMask & (1u << stage)))
            continue;
        for (SerializedSubProgram& sub : programs[stage].m_SubPrograms)
        {
            resolve(sub.m_VectorParams);
            resolve(sub.m_MatrixParams);
            resolve(sub.m_TextureParams);
            resolve(sub.m_UAVParams);
            resolve(sub.m_BufferParams);
            resolve(sub.m_ConstantBufferBindings);
            resolve(sub.m_ConstantBuffers);
            for (SerializedConstantBuffer& cb : sub.m_ConstantBuffers)
            {
                resolve(cb.m_VectorParams);
                resolve(cb.m_MatrixParams);
            }
            resolveKeywords(sub.m_KeywordIndices.begin(), sub.m_KeywordIndices.end(), sub.keywords);
        }
        dynamic_array<StoredSubProgramSelection>& selections = programs[stage].m_Selections;
        const size_t shared = before != nullptr ? std::min(before->size(), selections.size()) : 0;
        for (size_t i = 0; i < selections.size(); ++i)
        {
            StoredSubProgramSelection& selection = selections[i];
            if (i < shared && sameNumbers((*before)[i], selection))
                selection.keywords = (*before)[i].keywords;
            else
                resolveKeywords(selection.keywordIndices, selection.keywordIndices + selection.keywordCount, selection.keywords);
        }
        if (!selections.empty())
            before = &selections;
    }
}

void SerializedProgram::ExpandSelections()
{
    if (m_Selections.empty())
        return;
    dynamic_array<SerializedSubProgram> records(kMemShader);
    records.resize(m_Selections.size() + m_SubPrograms.size());
    for (size_t i = 0; i < m_Selections.size(); ++i)
        records[i].AssignSelection(m_Selections[i]);
    for (size_t i = 0; i < m_SubPrograms.size(); ++i)
        records[m_Selections.size() + i] = m_SubPrograms[i];
    m_SubPrograms.swap(records);
    m_Selections.clear();
}

void SerializedPass::ReleaseSelectionBlock()
{
    if (m_SelectionBlock.data.empty())
        return;
    for (SerializedProgram& program : programs)
        if (!program.m_Selections.owns_data())
        {
            dynamic_array<StoredSubProgramSelection> own(kMemShader);
            own.assign(program.m_Selections.begin(), program.m_Selections.end());
            program.m_Selections.swap(own);
        }
    m_SelectionBlock.data = dynamic_array<StoredSubProgramSelection>(kMemShader);
}

void SerializedProgram::ReadFromStream(BinaryStreamReader& transfer, SelectionRoom* room)
{
    CacheBlockReader& cache = transfer.GetCachedReader();
    int32_t count = 0;
    cache.Read(count);
    m_SubPrograms.clear();
    m_Selections.clear();
    if (count != 0 && !transfer.CheckCount(count, LeastStoredSize<SerializedSubProgram>(transfer.GetFlags())))
        return;
    // Records naming entries are kept as selections until one carries lists of its own: the list is then
    // kept whole, in its order. Those lying in the reader's block are taken in one sweep of it; at the
    // block's end a memory buffer's reader hands out the rest of the list for one more sweep, and a record
    // across the end of any other source's block takes the per-record path.
    const size_t total = static_cast<size_t>(count);
    // The pass's first list sizes the block for every list left as long as itself (a GL pass's two stages
    // list the same variants); a list that does not fit holds its own.
    if (room != nullptr && total != 0 && room->used == 0 && room->block->empty() && room->listsLeft > 1)
        room->block->resize_uninitialized(total * room->listsLeft);
    if (room != nullptr && total != 0 && room->block->size() - room->used >= total)
    {
        StoredSubProgramSelection* at = room->block->data() + room->used;
        m_Selections.assign_external(at, at + total);
        room->used += total;
    }
    else
        m_Selections.resize_uninitialized(total);
    size_t read = 0;
    while (read < total)
    {
        size_t available = 0, used = 0;
        if (const uint8_t* run = cache.ContiguousRun(0, available))
        {
            read += StoredSubProgramSelection::ReadRun(run, available, m_Selections.data() + read, total - read, used);
            cache.SkipInBlock(used);
            if (read == total)
                break;
        }
        available = used = 0;
        if (const uint8_t* rest = cache.RunInMemory(available))
        {
            const size_t swept = StoredSubProgramSelection::ReadRun(rest, available, m_Selections.data() + read, total - read, used);
            cache.SkipInBlock(used);
            read += swept;
            if (read == total)
                break;
            if (swept != 0)
                continue;
        }
        if (!m_Selections[read].ReadFromStream(transfer))
            break;
        ++read;
    }
    m_Selections.resize_uninitialized(read);
    if (read == total)
        return;
    ExpandSelections();
    m_SubPrograms.reserve(total);
    for (size_t i = read; i < total; ++i)
    {
        m_SubPrograms.resize(m_SubPrograms.size() + 1);
        transfer.Transfer(m_SubPrograms.back(), "data");
    }
}

void SerializedPass::BuildNameIndices()
{
    m_NameIndices.pairs.clear();
    m_ResolvedKeywordCount = 0;
    auto numberOf = [this](const CoreString& text) -> int32_t {
        for (const auto& pair : m_NameIndices.pairs)
            if (pair.first == text)
                return pair.second;
        const int32_t number = static_cast<int32_t>(m_NameIndices.pairs.size());
        m_NameIndices.pairs.push_back(std::make_pair(text, number));
        return number;
    };
    auto number = [&numberOf](auto& list) {
        for (auto& p : list)
            p.m_NameIndex = numberOf(p.name);
    };
    for (int32_t stage = 0; stage < kShaderStageListCount; ++stage)
    {
        if (!(m_ProgramMask & (1u << stage)))
            continue;
        for (SerializedSubProgram& sub : programs[stage].m_SubPrograms)
        {
            number(sub.m_VectorParams);
            number(sub.m_MatrixParams);
            number(sub.m_TextureParams);
            number(sub.m_UAVParams);
            number(sub.m_ConstantBuffers);
            for (SerializedConstantBuffer& cb : sub.m_ConstantBuffers)
            {
                number(cb.m_VectorParams);
                number(cb.m_MatrixParams);
            }
            number(sub.m_ConstantBufferBindings);
            number(sub.m_BufferParams);
            sub.m_KeywordIndices.clear();
            for (int32_t k = 0; k < kMaxShaderKeywords; ++k)
                if (sub.keywords.IsEnabled(k))
                    sub.m_KeywordIndices.push_back(static_cast<uint16_t>(numberOf(CoreString(ShaderKeywordName(k)))));
        }
    }
    SortStoredPairs(m_NameIndices.pairs);
}

uint32_t ShaderCompilerPlatformOfRenderer(int32_t renderer)
{
    return renderer >= 0 && renderer < 23 ? kPlatformOfRenderer[renderer] : 20;
}

uint32_t SelectProgramPlatform(const dynamic_array<uint32_t>& platforms)
{
    GfxDevice* device = GetRenderThreadGfxDevicePtr();
    const int32_t renderer = device ? device->GetRenderer() : kGfxRendererNull;
    if (renderer == kGfxRendererNull)
        return 0;
    const uint32_t platform = ShaderCompilerPlatformOfRenderer(renderer);
    for (size_t i = 0; i < platforms.size(); ++i)
        if (platforms[i] == platform)
            return static_cast<uint32_t>(i);
    ErrorStringFormat("Desired shader compiler platform %u is not available in shader blob", platform);
    return 0;
}
