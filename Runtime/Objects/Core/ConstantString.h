#pragma once
// Interned names. A ConstantString is one pointer: into the built-in common-strings block (free to
// assign and copy), or to the text of a reference-counted heap copy shared by all copies of one
// assignment.
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"

// The common-strings block: 104 NUL-terminated names back to back and an empty string in its last
// byte. Stored type trees refer to these names by offset | 0x80000000, so contents and order are part
// of the file format.
enum : uint32_t
{
    kCommonStringsBlockSize = 1094,
    kCommonStringsCount = 104,
    kCommonStringOffsetFlag = 0x80000000u,
};
const char* GetCommonStringsBlock();
bool IsCommonString(const char* text);
// Pointer into the block for a text the block holds, null otherwise (and for null).
const char* CommonStringLookup(const char* text);

class ConstantString
{
public:
    ConstantString();
    ConstantString(const char* text, MemoryLabel label);
    ConstantString(const ConstantString& other);
    ~ConstantString();
    ConstantString& operator=(const ConstantString& other);

    void Assign(const char* text, MemoryLabel label);
    void AssignCopy(const ConstantString& other);
    void Clear();

    const char* c_str() const { return m_Text; }
    bool empty() const { return m_Text == nullptr || m_Text[0] == 0; }
    bool operator==(const char* text) const { return strcmp(m_Text ? m_Text : "", text) == 0; }
    bool operator!=(const char* text) const { return !(*this == text); }
    // Reference count of a heap copy; 0 for text in the common-strings block.
    int32_t GetRefCountForTests() const;

private:
    void Release();
    const char* m_Text;
};

void ConstantStringAssign(ConstantString& string, const char* text, MemoryLabel label);
void ConstantStringAssignCopy(ConstantString& string, const ConstantString& other);
void ConstantStringClear(ConstantString& string);
