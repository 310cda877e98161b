/*
 * Decodes the binary entries of a platform's program data, either into a full SerializedSubProgram
 * record or into the shorter BinarySubProgramHead, and unpacks the compressed data itself. An
 * entry is read strictly front to back: magic, program type, four unused words, keyword names,
 * code, source map and channel pairs, parameter groups, bindings. Both readers follow this one
 * layout, so a change to it has to reach both. Lengths and counts come from the data and are held
 * against the bytes left before they are used. A KeywordLookupMemo passed from entry to entry
 * spares the registry repeated lookups of the same names.
 */
#include "Runtime/Shaders/ShaderProgramBlob.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
// A cursor over one entry; every read checks the bytes left.
struct EntryReader
{
    // The unread bytes run from cursor up to end. The cursor must not pass end, as Left() would
    // then wrap to a huge unsigned number and let every later check through.
    const uint8_t* cursor;
    const uint8_t* end;

    size_t Left() const { return static_cast<size_t>(end - cursor); }
    bool Read(uint32_t& value)
    {
        // A failed read changes neither the value nor the cursor.
        if (Left() < 4)
            return false;
        // Copied bytewise because nothing here guarantees that an entry starts at an aligned
        // address.
        memcpy(&value, cursor, 4);
        cursor += 4;
        return true;
    }
    bool Read(int32_t& value)
    {
        uint32_t v;
        if (!Read(v))
            return false;
        value = static_cast<int32_t>(v);
        return true;
    }
    bool Skip(size_t bytes)
    {
        if (Left() < bytes)
            return false;
        cursor += bytes;
        return true;
    }
    bool String(CoreString& out) { return BinarySubProgramReadString(cursor, end, out); }
    bool SkipString()
    {
        uint32_t length = 0;
        return Read(length) && Skip((static_cast<size_t>(length) + 3) & ~size_t(3));
    }
};

// Strings and code are padded to whole words: 5 becomes 8, while 8 and 0 stay as they are.
constexpr size_t RoundUp4(size_t n) { return (n + 3) & ~size_t(3); }
} // namespace

// Reads a length word, the text and its padding: a 5-byte name takes 4 + 8 = 12 bytes. The cursor
// and the destination change only on success.
bool BinarySubProgramReadString(const uint8_t*& cursor, const uint8_t* end, CoreString& destination)
{
    if (end - cursor < 4)
        return false;
    uint32_t length;
    memcpy(&length, cursor, 4);
    const size_t left = static_cast<size_t>(end - cursor) - 4;
    // The padding has to be present as well, so the step at the end lands on end at the furthest.
    if (left < RoundUp4(length))
        return false;
    destination.assign(reinterpret_cast<const char*>(cursor + 4), length);
    cursor += 4 + RoundUp4(length);
    return true;
}

// The slow path of Find, taken when the slot is empty or holds another name. A match takes the
// slot over, so asking for the same name again succeeds at the first look.
int32_t KeywordLookupMemo::FindKnown(const char* text, size_t length, uint64_t head, uint64_t tail)
{
    for (size_t i = 0; i < m_Known.size(); ++i)
    {
        const Known& known = m_Known[i];
        if (known.length == length && known.head == head && known.tail == tail && (length <= 16 || memcmp(known.text.c_str(), text, length) == 0))
        {
            // A slot is one byte and 0xFF means empty, so only entries 0 to 254 can be remembered
            // there. Later ones are still found by this scan.
            if (i < kNoSlot)
                m_Slots[SlotOf(head, tail, length)] = static_cast<uint8_t>(i);
            return known.index;
        }
    }
    return Add(text, length, head, tail);
}

// The reference points into m_Known and holds only until the next append, so callers fill in the
// index, -1 until then, straight away.
KeywordLookupMemo::Known& KeywordLookupMemo::Append(const char* text, size_t length, uint64_t head, uint64_t tail)
{
    // A pass names a handful of keywords.
    if (m_Known.empty())
        m_Known.reserve(8);
    m_Known.push_back(Known{length, head, tail, CoreString(kMemString), -1});
    Known& known = m_Known.back();
    // A name of up to 16 bytes is told whole by its words: only a longer one keeps its text to compare.
    if (length > 16)
        known.text.assign(text, length);
    // The new name pushes out whichever name held the slot. That one stays in m_Known and is found
    // by the scan in FindKnown.
    if (m_Known.size() - 1 < kNoSlot)
        m_Slots[SlotOf(head, tail, length)] = static_cast<uint8_t>(m_Known.size() - 1);
    return known;
}

int32_t KeywordLookupMemo::Add(const char* text, size_t length, uint64_t head, uint64_t tail)
{
    Known& known = Append(text, length, head, tail);
    if (length > 16)
        known.index = ShaderKeywordFromName(known.text.c_str());
    else
    {
        // The text may lie inside an entry, where no zero byte ends it, so it is copied and
        // terminated for the registry: 16 bytes at most, plus the zero.
        char shortName[17];
        memcpy(shortName, text, length);
        shortName[length] = 0;
        known.index = ShaderKeywordFromName(shortName);
    }
    return known.index;
}

void KeywordLookupMemo::Know(const char* text, size_t length, int32_t index)
{
    uint64_t head, tail;
    KeywordNameWords(text, length, head, tail);
    // The whole list is searched, not just the slot, because a known name may have lost its slot
    // to another.
    for (const Known& known : m_Known)
        if (known.length == length && known.head == head && known.tail == tail && (length <= 16 || memcmp(known.text.c_str(), text, length) == 0))
            return;
    Append(text, length, head, tail).index = index;
}

std::unique_ptr<SerializedSubProgram> BinarySubProgramRead(const uint8_t* begin, const uint8_t* end, const uint8_t** codeAt, size_t* codeSize,
    KeywordLookupMemo* keywords)
{
    if (begin == nullptr || end < begin)
        return nullptr;
    auto record = std::make_unique<SerializedSubProgram>();
    // A record that was only partly filled is dropped here, so callers get a complete one or null.
    if (!BinarySubProgramReadInto(begin, end, *record, codeAt, codeSize, keywords))
        return nullptr;
    return record;
}

bool BinarySubProgramReadInto(const uint8_t* begin, const uint8_t* end, SerializedSubProgram& out, const uint8_t** codeAt, size_t* codeSize,
    KeywordLookupMemo* keywords)
{
    if (begin == nullptr || end < begin)
        return false;
    SerializedSubProgram* record = &out;
    // The record may be a reused one, so each list filled below is emptied first. A list added to
    // the format needs its clear here too, or the previous entry's items would stay in it.
    record->m_Channels.m_Channels.clear();
    record->m_Channels.m_SourceMap = 0;
    record->programCode.clear();
    record->m_VectorParams.clear();
    record->m_MatrixParams.clear();
    record->m_TextureParams.clear();
    record->m_BufferParams.clear();
    record->m_ConstantBuffers.clear();
    record->m_ConstantBufferBindings.clear();
    record->m_UAVParams.clear();
    record->m_Samplers.clear();
    EntryReader r{begin, end};
    uint32_t magic = 0;
    if (!r.Read(magic) || magic != kBinarySubProgramMagic)
        return false;
    int32_t type = 0;
    if (!r.Read(type) || !r.Skip(16))
        return false;
    record->m_GpuProgramType = type;

    uint32_t keywordCount = 0;
    if (!r.Read(keywordCount))
        return false;
    record->keywords.Reset();
    CoreString name(kMemString);
    // The count needs no limit of its own: each name takes at least its four length bytes, so an
    // inflated count fails as soon as the bytes run out.
    for (uint32_t i = 0; i < keywordCount; ++i)
    {
        if (keywords != nullptr)
        {
            // Looked up where the name lies: most names are known already and need no copy.
            uint32_t length = 0;
            if (!r.Read(length) || r.Left() < RoundUp4(length))
                return false;
            record->keywords.Enable(keywords->Find(reinterpret_cast<const char*>(r.cursor), length));
            r.cursor += RoundUp4(length);
            continue;
        }
        if (!r.String(name))
            return false;
        record->keywords.Enable(ShaderKeywordFromName(name.c_str()));
    }

    uint32_t codeLength = 0;
    if (!r.Read(codeLength) || codeLength > r.Left())
        return false;
    // Only with both pointers given is the copy saved. The code then still lies in the entry,
    // whose bytes must outlive its use.
    if (codeAt != nullptr && codeSize != nullptr)
    {
        *codeAt = r.cursor;
        *codeSize = codeLength;
    }
    else
    {
        record->programCode.resize_uninitialized(codeLength);
        if (codeLength)
            memcpy(record->programCode.data(), r.cursor, codeLength);
    }
    // Only the code itself was checked, not its padding, so the step is capped: 5 bytes of code
    // with 6 left move the cursor by 6, not 8. The next read then fails.
    r.cursor += std::min(RoundUp4(codeLength), r.Left());

    uint32_t sourceMap = 0, channelCount = 0;
    if (!r.Read(sourceMap) || !r.Read(channelCount))
        return false;
    // Each pair takes 8 bytes: a count beyond the bytes left is refused before any work.
    if (channelCount > r.Left() / 8)
        return false;
    for (uint32_t i = 0; i < channelCount; ++i)
    {
        int32_t source, target;
        if (!r.Read(source) || !r.Read(target))
            return false;
        record->m_Channels.Add(source, target);
    }
    // Merged rather than assigned, so bits already present after the pairs were added are kept.
    record->m_Channels.m_SourceMap |= static_cast<int32_t>(sourceMap);

    uint32_t groupCount = 0;
    // A group takes at least 12 bytes: name length, size and parameter count.
    if (!r.Read(groupCount) || groupCount > r.Left() / 12)
        return false;
    for (uint32_t g = 0; g < groupCount; ++g)
    {
        int32_t size = 0;
        uint32_t paramCount = 0;
        // The first group holds the plain parameters: its name is not kept.
        if (!(g == 0 ? r.SkipString() : r.String(name)) || !r.Read(size))
            return false;
        // The buffer is added ahead of its parameters. The add calls below name no buffer, so the
        // order of the calls is all that ties them together.
        if (g >= 1)
            record->AddConstantBuffer(name, size);
        // A parameter takes at least 28 bytes: its name length and six words.
        if (!r.Read(paramCount) || paramCount > r.Left() / 28)
            return false;
        for (uint32_t p = 0; p < paramCount; ++p)
        {
            int32_t ptype, rows, columns, isMatrix, arraySize, index;
            if (!r.String(name) || !r.Read(ptype) || !r.Read(rows) || !r.Read(columns) || !r.Read(isMatrix) || !r.Read(arraySize) || !r.Read(index))
                return false;
            // A vector passes on its columns and a matrix its rows; the other number is read but
            // dropped.
            if (isMatrix == 0)
                record->AddVectorParam(name, index, arraySize, ptype, columns);
            else
                record->AddMatrixParam(name, index, arraySize, ptype, rows);
        }
    }

    uint32_t bindingCount = 0;
    // A binding takes at least 16 bytes: its name length and three words.
    if (!r.Read(bindingCount) || bindingCount > r.Left() / 16)
        return false;
    for (uint32_t b = 0; b < bindingCount; ++b)
    {
        int32_t kind, index;
        uint32_t extra;
        // All four fields are read whatever the kind, which keeps the cursor on the start of the
        // next binding.
        if (!r.String(name) || !r.Read(kind) || !r.Read(index) || !r.Read(extra))
            return false;
        switch (kind)
        {
            case 0:
            {
                // The extra word packs two values, the sampler in the upper 24 bits: 0x00000302
                // gives sampler 3 and low byte 2, while 0xFFFFFF02 gives sampler -1 and low byte
                // 2.
                const uint32_t sampler = extra >> 8;
                record->AddTextureParam(name, index, sampler == 0xFFFFFF ? -1 : static_cast<int32_t>(sampler), static_cast<int32_t>(extra & 0xFF));
                break;
            }
            case 1:
                record->AddConstantBufferBinding(name, index);
                break;
            case 2:
                record->AddBufferParam(name, index);
                break;
            case 3:
                record->AddUAVParam(name, index, static_cast<int32_t>(extra));
                break;
            case 4:
                // A sampler is described by its extra word and index alone; its name is dropped.
                record->AddSampler(extra, index);
                break;
            // An unknown kind is passed over. Its bytes are consumed already, so the bindings
            // after it still decode.
            default:
                break;
        }
    }
    return true;
}

bool BinarySubProgramReadHead(const uint8_t* begin, const uint8_t* end, BinarySubProgramHead& head, KeywordLookupMemo& keywords)
{
    if (begin == nullptr || end < begin)
        return false;
    // Magic, program type, the four unused words and the keyword count: every entry has them all, so their
    // bytes are checked once.
    constexpr size_t kFixedHead = 7 * 4;
    if (static_cast<size_t>(end - begin) < kFixedHead)
        return false;
    uint32_t fixed[7];
    memcpy(fixed, begin, kFixedHead);
    if (fixed[0] != kBinarySubProgramMagic)
        return false;
    head.programType = static_cast<int32_t>(fixed[1]);
    const uint32_t keywordCount = fixed[6];
    const uint8_t* cursor = begin + kFixedHead;
    // Gathered apart and stored once after the loop, so a bad name leaves head.keywords untouched.
    ShaderKeywordSetGather set;
    for (uint32_t i = 0; i < keywordCount; ++i)
    {
        const size_t left = static_cast<size_t>(end - cursor);
        uint32_t length = 0;
        if (left < 4)
            return false;
        memcpy(&length, cursor, 4);
        const size_t padded = RoundUp4(length);
        // The subtraction cannot wrap, since fewer than 4 bytes left has been refused above.
        if (left - 4 < padded)
            return false;
        set.Enable(keywords.Find(reinterpret_cast<const char*>(cursor + 4), length));
        cursor += 4 + padded;
    }
    set.StoreTo(head.keywords);
    EntryReader r{cursor, end};
    uint32_t codeLength = 0;
    if (!r.Read(codeLength) || codeLength > r.Left())
        return false;
    head.code = r.cursor;
    head.codeSize = codeLength;
    r.cursor += std::min(RoundUp4(codeLength), r.Left());
    // The usual tail in one look: no channel pairs, one group with an empty name and no parameters, no
    // bindings. Any other tail is read field by field below.
    constexpr size_t kBareTail = 7 * 4;
    if (r.Left() >= kBareTail)
    {
        uint32_t tail[7];
        memcpy(tail, r.cursor, kBareTail);
        // The or is zero only if every tested word has its expected value; the xor turns the
        // wanted group count 1 into 0. The words 5, 0, 1, 0, 64, 0, 0 pass with source map 5. The
        // group's size, tail[4], is left out because the first group's size is not kept.
        if ((tail[1] | (tail[2] ^ 1u) | tail[3] | tail[5] | tail[6]) == 0)
        {
            head.sourceMap = static_cast<int32_t>(tail[0]);
            head.bare = true;
            return true;
        }
    }
    uint32_t sourceMap = 0, channelCount = 0, groupCount = 0, bindingCount = 0;
    if (!r.Read(sourceMap) || !r.Read(channelCount))
        return false;
    head.sourceMap = static_cast<int32_t>(sourceMap);
    head.bare = false;
    // True with bare false means that the head is good but the caller needs a full read for the
    // rest.
    if (channelCount != 0 || !r.Read(groupCount) || groupCount > 1)
        return true;
    // The first group holds the plain parameters and its name is not kept: empty, it adds nothing.
    if (groupCount == 1)
    {
        uint32_t paramCount = 0;
        if (!r.SkipString() || !r.Skip(4) || !r.Read(paramCount) || paramCount != 0)
            return true;
    }
    // An entry that ends before its binding count also counts as not bare; the full read then
    // refuses it.
    head.bare = r.Read(bindingCount) && bindingCount == 0;
    return true;
}

bool DecompressProgramData(IDecompressor& decompressor, const uint8_t* blob, size_t blobSize, uint32_t offset, uint32_t compressedLength,
    uint32_t decompressedLength, dynamic_array<uint8_t>& out)
{
    out.clear();
    if (blob == nullptr || offset >= blobSize || decompressedLength == 0 || decompressedLength > 0x7FFFFFFFu)
        return false;
    // The offset was checked to lie inside the blob, so this is at least 1.
    const size_t available = blobSize - offset;
    const size_t length = std::min<size_t>(compressedLength, available);
    // LZ4 expands at most 255-fold: a larger claimed size is damage, not worth the allocation.
    if (decompressedLength > static_cast<uint64_t>(length) * 255 + 16)
        return false;
    out.resize_uninitialized(decompressedLength);
    uint64_t sourceSize = std::min<size_t>(length, 0x7FFFFFFF);
    uint64_t produced = decompressedLength;
    // A decoder that succeeds but yields fewer bytes than claimed counts as failed, since the rest
    // of out was never initialized.
    if (!decompressor.Decompress(blob + offset, &sourceSize, out.data(), &produced) || produced != decompressedLength)
    {
        // A new array with the same label, rather than clear(), also gives back the storage.
        out = dynamic_array<uint8_t>(out.get_label());
        return false;
    }
    return true;
}
