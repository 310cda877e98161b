#pragma once
// The JSON document machinery shared by the JSON transfer kinds: RapidJSON values and documents whose
// memory comes from the engine under TempAlloc, the parse with the engine's own error texts, and printing
// with zero always written as 0.0. Include only from sources; the transfer headers stay free of RapidJSON.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"

#define RAPIDJSON_HAS_STDSTRING 0
#include <rapidjson/document.h>

class CoreString;

// Stateless: every block is a 16-byte aligned TempAlloc allocation, and every free returns it.
class JsonTempAllocator
{
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size)
    {
        return size ? AllocateWithLabel(size, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__) : nullptr;
    }
    void* Realloc(void* original, size_t, size_t newSize)
    {
        if (newSize == 0)
        {
            Free(original);
            return nullptr;
        }
        return ReallocateWithLabel(original, newSize, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    }
    static void Free(void* p)
    {
        if (p)
            FreeWithLabel(p, kMemTempAlloc);
    }
};

typedef rapidjson::GenericValue<rapidjson::UTF8<>, JsonTempAllocator> JsonValue;
typedef rapidjson::GenericDocument<rapidjson::UTF8<>, JsonTempAllocator, JsonTempAllocator> JsonDocument;
// Read-only documents: values come from TempAlloc chunks released all at once with the document, so a
// parse does not pay one allocation per object and array, nor a walk of the tree to free them.
typedef rapidjson::MemoryPoolAllocator<JsonTempAllocator> JsonPoolAllocator;
typedef rapidjson::GenericValue<rapidjson::UTF8<>, JsonPoolAllocator> JsonPoolValue;
typedef rapidjson::GenericDocument<rapidjson::UTF8<>, JsonPoolAllocator, JsonTempAllocator> JsonPoolDocument;

// The text of a parse error code ("Unknown error." above the table).
const char* GetJsonParseErrorText(int32_t code);
// Parses text into the document (in situ writes decoded strings back into the text). Returns the error
// code, 0 on success.
int32_t JsonParseDocument(JsonDocument& document, char* text, bool inSitu);
int32_t JsonParseDocument(JsonDocument& document, const char* text);
int32_t JsonParseDocument(JsonPoolDocument& document, char* text, bool inSitu);
int32_t JsonParseDocument(JsonPoolDocument& document, const char* text);
// Prints value into out (replacing it); pretty = four-space indent.
void JsonWriteValue(const JsonValue& value, CoreString& out, bool pretty);
