#pragma once
// A labelled run of UTF-16 code units (not zero-terminated) that either owns its buffer or borrows one,
// such as the characters of a managed string.
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"

struct UTF16String
{
    char16_t* text = nullptr;
    int32_t length = 0;
    bool owns = false;
    MemoryLabel label = kMemUTF16String;

    explicit UTF16String(MemoryLabel bufferLabel = kMemUTF16String) : label(bufferLabel) {}
    explicit UTF16String(const char* utf8, MemoryLabel bufferLabel = kMemUTF16String);
    UTF16String(const UTF16String& other);
    ~UTF16String();
    UTF16String& operator=(const UTF16String& other);

    // Owned copy under this record's label; an empty array gives null text.
    void Assign(const char16_t* units, int32_t count);
    // Refers to units owned elsewhere, which must outlive the reference (a managed string's characters).
    void AssignBorrowed(const char16_t* units, int32_t count);
    bool empty() const { return length == 0; }
};

// Converts UTF-8 text into an owned buffer under the label; invalid UTF-8 gives length 0.
void UTF16StringFromUTF8(UTF16String& out, const char* text, MemoryLabel label);
void LabeledBufferCopyFrom(UTF16String& out, const char16_t* units, int32_t count, MemoryLabel label);
void LabeledBufferFree(UTF16String& s);

// UTF-8 to UTF-16: false with count 0 when the input is not valid UTF-8 (overlong forms, surrogates,
// values above U+10FFFF and truncated sequences are all refused). out must hold length units.
bool UTF8ToUTF16Units(const char* utf8, size_t length, char16_t* out, int32_t& count);
