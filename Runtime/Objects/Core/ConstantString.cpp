/*
 * Holds names either as pointers into the shared common-strings table or as reference-counted heap
 * copies. Assign looks the text up in the table first and allocates only when it is missing there,
 * while AssignCopy shares the pointer and raises the count. Release tells the two kinds apart by
 * address, so table text is neither counted nor freed.
 */
#include "Runtime/Objects/Core/ConstantString.h"

#include "Runtime/Serialization/Transfer/CommonStrings.h"

namespace
{
// The one common-strings table, shared with the stored type trees. Reached through calls, not copied into
// statics, so that names interned by static initialisers of other units see it too.
inline const char* CommonStrings() { return GetTypeTreeCommonStrings(); }
// The block's last byte, at offset 1094 - 1 = 1093, is a terminator and so serves as the empty
// string.
inline const char* EmptyCommonString() { return GetTypeTreeCommonStrings() + kCommonStringsBlockSize - 1; }
static_assert(uint32_t(kCommonStringsBlockSize) == uint32_t(kTypeTreeCommonStringsSize), "one table serves names and type trees");

// Sits directly before the characters, so the text address minus sizeof(HeapHeader) is the address
// to free. The label is kept because Release gets none from its caller.
struct HeapHeader
{
    int32_t refCount;
    int32_t label;
};

HeapHeader* HeaderOf(const char* text) { return reinterpret_cast<HeapHeader*>(const_cast<char*>(text) - sizeof(HeapHeader)); }
} // namespace

const char* GetCommonStringsBlock() { return CommonStrings(); }

bool IsCommonString(const char* text) { return text >= CommonStrings() && text < CommonStrings() + kCommonStringsBlockSize; }

const char* CommonStringLookup(const char* text)
{
    const int32_t offset = FindTypeTreeCommonString(text);
    return offset < 0 ? nullptr : CommonStrings() + offset;
}

ConstantString::ConstantString() : m_Text(EmptyCommonString()) {}

ConstantString::ConstantString(const char* text, MemoryLabel label) : m_Text(nullptr) { Assign(text, label); }

ConstantString::ConstantString(const ConstantString& other) : m_Text(nullptr) { AssignCopy(other); }

ConstantString::~ConstantString() { Release(); }

ConstantString& ConstantString::operator=(const ConstantString& other)
{
    if (this != &other)
        AssignCopy(other);
    return *this;
}

void ConstantString::Release()
{
    if (m_Text != nullptr && !IsCommonString(m_Text))
    {
        HeapHeader* header = HeaderOf(m_Text);
        // Only the thread that takes the count to 0 frees; the acquire-release order puts the
        // other owners' earlier accesses before that.
        if (__atomic_sub_fetch(&header->refCount, 1, __ATOMIC_ACQ_REL) == 0)
            FreeWithLabel(header, header->label);
    }
    m_Text = nullptr;
}

void ConstantString::Assign(const char* text, MemoryLabel label)
{
    if (text == nullptr)
        text = "";
    const char* common = CommonStringLookup(text);
    if (common)
    {
        // Release after the look-up: the text may be our own current one.
        Release();
        m_Text = common;
        return;
    }
    size_t length = strlen(text);
    char* block = static_cast<char*>(AllocateWithLabel(sizeof(HeapHeader) + length + 1, 16, label, kAllocateOptionNone, __FILE__, __LINE__));
    if (block == nullptr)
    {
        // When the allocation fails the string becomes empty; the old text is not kept.
        Release();
        m_Text = EmptyCommonString();
        return;
    }
    HeapHeader* header = reinterpret_cast<HeapHeader*>(block);
    header->refCount = 1;
    header->label = label;
    memcpy(block + sizeof(HeapHeader), text, length + 1);
    // The old text goes only after the copy, as text may point into the very block that Release
    // frees.
    Release();
    m_Text = block + sizeof(HeapHeader);
}

void ConstantString::AssignCopy(const ConstantString& other)
{
    const char* text = other.m_Text;
    // The count rises before Release: copying a sole owner onto itself through
    // ConstantStringAssignCopy goes 1, 2, 1, while the other order would reach 0 and free the
    // text.
    if (text != nullptr && !IsCommonString(text))
        __atomic_add_fetch(&HeaderOf(text)->refCount, 1, __ATOMIC_RELAXED);
    Release();
    m_Text = text;
}

void ConstantString::Clear()
{
    Release();
    m_Text = EmptyCommonString();
}

int32_t ConstantString::GetRefCountForTests() const
{
    if (m_Text == nullptr || IsCommonString(m_Text))
        return 0;
    return __atomic_load_n(&HeaderOf(m_Text)->refCount, __ATOMIC_RELAXED);
}

void ConstantStringAssign(ConstantString& string, const char* text, MemoryLabel label) { string.Assign(text, label); }
void ConstantStringAssignCopy(ConstantString& string, const ConstantString& other) { string.AssignCopy(other); }
void ConstantStringClear(ConstantString& string) { string.Clear(); }
