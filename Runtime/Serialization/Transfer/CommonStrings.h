#pragma once
// The common name table shared by every stored type tree: 1094 bytes of zero-terminated names, referred to
// by offset | 0x80000000. Its contents and order are part of the stored format.
#include <cstdint>

enum : uint32_t
{
    kTypeTreeCommonStringsSize = 1094,
    kTypeTreeCommonStringFlag = 0x80000000u,
};

const char* GetTypeTreeCommonStrings();
// Offset of text in the table, or -1 when the table does not hold it. A pointer into the table is
// answered by identity.
int32_t FindTypeTreeCommonString(const char* text);
