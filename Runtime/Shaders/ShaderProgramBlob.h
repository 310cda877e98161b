#pragma once
// The program data of one platform: a table of binary sub-program entries, each a complete variant
// (program type, keywords, code, channel bindings, parameters, bindings). Entries come from downloaded
// data too: every read is checked against the entry's end, and an entry that does not lie inside the data
// is not usable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/SerializedSubProgram.h"

constexpr uint32_t kBinarySubProgramMagic = 0x0C044F32;

// The bytes of entry index; false when the table or the entry does not fit in the data. Inline: a pass
// build looks up every entry its stage lists name.
inline bool ProgramDataFindEntry(const uint8_t* data, size_t size, uint32_t index, const uint8_t*& begin, const uint8_t*& end)
{
    uint32_t count;
    if (data == nullptr || size < 4)
        return false;
    memcpy(&count, data, 4);
    if (index >= count || 4 + 8 * static_cast<uint64_t>(count) > size)
        return false;
    uint32_t place[2]; // offset, length
    memcpy(place, data + 4 + 8 * static_cast<size_t>(index), 8);
    if (static_cast<uint64_t>(place[0]) + place[1] > size)
        return false;
    begin = data + place[0];
    end = begin + place[1];
    return true;
}
// The entry's program type, 0 when it is shorter than 8 bytes or lacks the magic.
inline int32_t BinarySubProgramPeekKind(const uint8_t* begin, const uint8_t* end)
{
    if (begin == nullptr || end - begin < 8)
        return 0;
    uint32_t magic;
    int32_t type;
    memcpy(&magic, begin, 4);
    memcpy(&type, begin + 4, 4);
    return magic == kBinarySubProgramMagic ? type : 0;
}
bool BinarySubProgramReadString(const uint8_t*& cursor, const uint8_t* end, CoreString& destination);
// Keyword names already looked up in the registry, for reads of many entries naming the same few.
struct KeywordLookupMemo
{
    KeywordLookupMemo() { memset(m_Slots, kNoSlot, sizeof(m_Slots)); }
    int32_t Find(const CoreString& name) { return Find(name.c_str(), name.size()); }
    // Starts the memo off with a name whose keyword is looked up already (as ShaderKeywordFromName gives it
    // for the name's text); a name it knows keeps its index.
    void Know(const char* text, size_t length, int32_t index);
    // Inline: an entry's read asks it for each of its keyword names, nearly always one it knows.
    int32_t Find(const char* text, size_t length)
    {
        uint64_t head, tail;
        KeywordNameWords(text, length, head, tail);
        const uint8_t slot = m_Slots[SlotOf(head, tail, length)];
        if (slot != kNoSlot)
        {
            const Known& known = m_Known[slot];
            if (known.length == length && known.head == head && known.tail == tail && (length <= 16 || memcmp(known.text.c_str(), text, length) == 0))
                return known.index;
        }
        return FindKnown(text, length, head, tail);
    }

private:
    // The name last found in each slot, by its words' hash: most names are found at their slot's first look.
    static constexpr size_t kSlots = 16;
    static constexpr uint8_t kNoSlot = 0xFF;
    static size_t SlotOf(uint64_t head, uint64_t tail, size_t length)
    {
        return static_cast<size_t>(((head ^ (tail * 0x9E3779B97F4A7C15ull) ^ length) * 0xBF58476D1CE4E5B9ull) >> 60);
    }
    // Any known name (the slot then remembers it), else a new one.
    int32_t FindKnown(const char* text, size_t length, uint64_t head, uint64_t tail);

    // A name is told from the others by its length and two words of its bytes; only names over 16 bytes
    // are compared whole.
    struct Known
    {
        size_t length;
        uint64_t head;
        uint64_t tail;
        CoreString text; // empty for a name of up to 16 bytes
        int32_t index;
    };
    int32_t Add(const char* text, size_t length, uint64_t head, uint64_t tail);
    Known& Append(const char* text, size_t length, uint64_t head, uint64_t tail);
    dynamic_array<Known> m_Known{kMemTempAlloc};
    uint8_t m_Slots[kSlots];
};

// Null when the entry cannot be read. With codeAt given, the program code is not copied into the record:
// codeAt and codeSize say where it lies in the entry.
std::unique_ptr<SerializedSubProgram> BinarySubProgramRead(const uint8_t* begin, const uint8_t* end, const uint8_t** codeAt = nullptr, size_t* codeSize = nullptr,
    KeywordLookupMemo* keywords = nullptr);
// The same into a record that is reused: what an entry holds replaces what the record held (its lists keep
// their storage). False when the entry cannot be read; the record then holds part of it.
bool BinarySubProgramReadInto(const uint8_t* begin, const uint8_t* end, SerializedSubProgram& record, const uint8_t** codeAt = nullptr,
    size_t* codeSize = nullptr, KeywordLookupMemo* keywords = nullptr);

// What an entry without channel pairs, parameters or bindings holds (as most entries of devices that
// reflect their programs do): enough to make its runtime sub-program without a record in between.
struct BinarySubProgramHead
{
    int32_t programType = 0;
    ShaderKeywordSet keywords;
    const uint8_t* code = nullptr;
    size_t codeSize = 0;
    int32_t sourceMap = 0;
    bool bare = false; // no channel pairs, parameters or bindings follow the code
};
// False when the entry cannot be read that far; head.bare tells whether the head is the whole entry.
bool BinarySubProgramReadHead(const uint8_t* begin, const uint8_t* end, BinarySubProgramHead& head, KeywordLookupMemo& keywords);

class IDecompressor;
// One platform's compressed entry decoded into out by the given decompressor. The range is clamped to the
// blob and the decoder's result checked: on any failure out is left empty and false returned.
bool DecompressProgramData(IDecompressor& decompressor, const uint8_t* blob, size_t blobSize, uint32_t offset, uint32_t compressedLength,
    uint32_t decompressedLength, dynamic_array<uint8_t>& out);
