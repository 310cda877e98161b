#pragma once
// The common name table shared by every stored type tree: 1094 bytes of zero-terminated names, referred to
// by offset | 0x80000000. Its contents and order are part of the stored format.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

enum : uint32_t
{
    kTypeTreeCommonStringsSize = 1094,
    kTypeTreeCommonStringFlag = 0x80000000u,
};

const char* GetTypeTreeCommonStrings();
// Offset of text in the table, or -1 when the table does not hold it. A pointer into the table is
// answered by identity.
int32_t FindTypeTreeCommonString(const char* text);

// The registry the look-up walks: from runtime initialisation to clean-up, 20 buckets (label String) of the
// table's names by FNV-1a hash modulo 20, each holding exactly its names. Outside that span the look-up
// scans the table itself, so names interned by static initialisers are found too.
struct CommonStringEntry
{
    uint32_t hash;
    const char* text;
};
enum : uint32_t { kCommonStringBucketCount = 20 };
uint32_t CommonStringHash(const char* text);
// The buckets, or null while the registry does not exist.
const dynamic_array<CommonStringEntry>* GetCommonStringBuckets();
