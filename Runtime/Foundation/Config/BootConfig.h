#pragma once
// The boot configuration: keys, each with an ordered list of text values, filled from "boot.config" and then
// from the command line. It is built before the memory manager has its real allocators, so the process
// store allocates under kMemBootstrap, which the fallback allocator serves at all times.
#include <cstddef>

#include "Runtime/Foundation/Memory/MemoryManager.h"

// Each entry is one allocation: the record, then its characters and a terminating zero.
struct BootConfigValueEntry
{
    BootConfigValueEntry* next;
    const char* text;
};

struct BootConfigKeyEntry
{
    BootConfigKeyEntry* next;
    BootConfigValueEntry* firstValue; // null: the key has no value (an empty value is a value)
    const char* key;
};

// Keys are unique under ASCII case folding and keep the spelling and order of their first appearance;
// values keep the order in which they were added.
struct BootConfigData
{
    explicit BootConfigData(MemoryLabel label = kMemBootstrap) : firstKey(nullptr), label(label) {}
    ~BootConfigData() { Clear(); }
    BootConfigData(const BootConfigData&) = delete;
    BootConfigData& operator=(const BootConfigData&) = delete;

    void Clear();

    BootConfigKeyEntry* firstKey;
    MemoryLabel label;
};

// The process store, built empty on first use (thread-safe), destroyed at exit.
BootConfigData& GetBootConfig();

// Reads the file whose path the format builds, then applies the arguments (the command line without the
// executable). False when the file cannot be opened or read: the store is then untouched.
bool BootConfigInitFromFile(const char* const* argv, int argc, const char* pathFormat, ...)
    __attribute__((format(printf, 3, 4)));
// Applies the arguments alone.
void BootConfigInitFromCommandLine(const char* const* argv, int argc);

// The steps above on any store.
bool BootConfigLoadFile(BootConfigData& data, const char* path);
void BootConfigParseText(BootConfigData& data, const char* text);
// Each option argument makes its name the current key and wipes that key's values; every other argument
// is a value of the current key, which starts as the empty key.
void BootConfigParseCommandLine(BootConfigData& data, const char* const* argv, int argc);

// Finds or appends the key, then appends the value unless it is null.
void BootConfigAddValue(BootConfigData& data, const char* key, size_t keyLength, const char* value, size_t valueLength);
// Finds or appends the key, removes all its values, then adds the value unless it is null.
void BootConfigSetValue(BootConfigData& data, const char* key, size_t keyLength, const char* value, size_t valueLength);
// C-string forms; a null key does nothing.
void BootConfigAddValue(BootConfigData& data, const char* key, const char* value);
void BootConfigSetValue(BootConfigData& data, const char* key, const char* value);

const BootConfigKeyEntry* BootConfigFindKey(const BootConfigData& data, const char* key, size_t keyLength);
const BootConfigKeyEntry* BootConfigFindKey(const BootConfigData& data, const char* key);

// Typed reads. The value at the index, or the default when the key or that value is missing.
const char* BootConfigGetValue(const BootConfigData& data, const char* key, size_t index = 0,
    const char* defaultValue = nullptr);
// True for "1", "true" and "yes", false for "0", "false" and "no" (ASCII case ignored); a key given without
// a value counts as true, as a command-line switch does. Anything else gives the default.
bool BootConfigGetBool(const BootConfigData& data, const char* key, bool defaultValue);
// A whole decimal number in the int range, or the default.
int BootConfigGetInt(const BootConfigData& data, const char* key, int defaultValue);
