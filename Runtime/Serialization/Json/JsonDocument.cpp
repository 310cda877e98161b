/*
 * Turns JSON text into RapidJSON documents and prints values back as text. A parse first scans the
 * raw text for nesting depth, then runs RapidJSON with NaN and the infinities allowed, and hands
 * back a numeric code that indexes the message table. A refused or failed parse leaves a null
 * root, so earlier content does not survive it. Printing sends a value through a writer with its
 * own handling of doubles into a temporary buffer, which is then copied to the caller's string.
 */
#include "Runtime/Serialization/Json/JsonDocument.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Runtime/Foundation/Strings/CoreString.h"

namespace
{
// Indexed by RapidJSON's ParseErrorCode, so the order must follow that enum:
// kParseErrorTermination, for instance, is 16 and picks the Handler error text.
const char* const kParseErrors[] = {
    "No error.",
    "The document is empty.",
    "The document root must not follow by other values.",
    "Invalid value.",
    "Missing a name for object member.",
    "Missing a colon after a name of object member.",
    "Missing a comma or '}' after an object member.",
    "Missing a comma or ']' after an array element.",
    "Incorrect hex digit after \\u escape in string.",
    "The surrogate pair in string is invalid.",
    "Invalid escape character in string.",
    "Missing a closing quotation mark in string.",
    "Invalid encoding in string.",
    "Number too big to be stored in double.",
    "Miss fraction part in number.",
    "Miss exponent in number.",
    "Terminate parsing due to Handler error.",
    "Unspecific syntax error.",
};

typedef rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonTempAllocator> JsonBuffer;
typedef rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonTempAllocator> CompactBase;
typedef rapidjson::PrettyWriter<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonTempAllocator> PrettyBase;

// Any zero prints as 0.0 (negative zero is folded first); NaN and the infinities print as the bare words
// the parse reads back.
template<class Base>
class EngineJsonWriter : public Base
{
public:
    // The level stack uses the caller's allocator object rather than making one of its own.
    EngineJsonWriter(JsonBuffer& buffer, JsonTempAllocator& allocator) : Base(buffer, &allocator) {}
    // Hides the base method instead of overriding a virtual one. Accept is a template on the
    // handler type, so it must be given this class, not a reference to its base, for this version
    // to run.
    bool Double(double d)
    {
        // With its default flags the base writer refuses NaN and infinities, so they go out raw;
        // the number type lets RawValue place separators as for an ordinary number.
        if (d != d)
            return Base::RawValue("NaN", 3, rapidjson::kNumberType);
        if (d == __builtin_inf())
            return Base::RawValue("Infinity", 8, rapidjson::kNumberType);
        if (d == -__builtin_inf())
            return Base::RawValue("-Infinity", 9, rapidjson::kNumberType);
        return Base::Double(d == 0 ? 0.0 : d);
    }
};
typedef EngineJsonWriter<CompactBase> CompactWriter;
typedef EngineJsonWriter<PrettyBase> PrettyWriter;

constexpr unsigned kParseFlags = rapidjson::kParseNanAndInfFlag;
}

const char* GetJsonParseErrorText(int32_t code)
{
    // The bound comes from the table itself: 17 is the last valid code, while -1 or 18 takes the
    // fallback.
    if (code < 0 || code >= static_cast<int32_t>(sizeof(kParseErrors) / sizeof(kParseErrors[0])))
        return "Unknown error.";
    return kParseErrors[code];
}

namespace
{
// The parser and a document's teardown both recurse once per nesting level, and the level comes from the
// text: deeper documents are refused before parsing instead of running the thread out of stack.
constexpr int32_t kMaxJsonNesting = 512;

// Counts open brackets without recursion and passes over those inside strings, so ["[["] reaches
// depth 1. 512 brackets open at once are accepted; the 513th is refused.
bool NestsTooDeep(const char* text)
{
    int32_t depth = 0;
    for (const char* p = text; *p; ++p)
    {
        switch (*p)
        {
        case '"':
            // The character after a backslash is skipped so that an escaped quote does not end the
            // string; testing p[1] keeps a trailing backslash from carrying p past the terminator.
            for (++p; *p && *p != '"'; ++p)
                if (*p == '\\' && p[1])
                    ++p;
            // Returning here also keeps the outer ++p from stepping over the terminator.
            if (!*p)
                return false; // the parser reports the open string
            break;
        case '[':
        case '{':
            if (++depth > kMaxJsonNesting)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

template<class Document>
int32_t RefuseDeepNesting(Document& document)
{
    document.SetNull();
    // No parse has run, so the document's own error state would not show the refusal; the return
    // value has to carry it.
    return static_cast<int32_t>(rapidjson::kParseErrorTermination);
}

template<class Document>
int32_t ParseInto(Document& document, char* text, bool inSitu)
{
    if (NestsTooDeep(text))
        return RefuseDeepNesting(document);
    // After an in situ parse the document's strings point into text, so the buffer must outlive
    // the document; the other branch copies them.
    if (inSitu)
        document.template ParseInsitu<kParseFlags | rapidjson::kParseInsituFlag>(text);
    else
        document.template Parse<kParseFlags>(text);
    if (document.HasParseError())
        document.SetNull();
    return static_cast<int32_t>(document.GetParseError());
}

template<class Document>
int32_t ParseInto(Document& document, const char* text)
{
    if (NestsTooDeep(text))
        return RefuseDeepNesting(document);
    document.template Parse<kParseFlags>(text);
    if (document.HasParseError())
        document.SetNull();
    return static_cast<int32_t>(document.GetParseError());
}
}

int32_t JsonParseDocument(JsonDocument& document, char* text, bool inSitu)
{
    return ParseInto(document, text, inSitu);
}

int32_t JsonParseDocument(JsonDocument& document, const char* text)
{
    return ParseInto(document, text);
}

int32_t JsonParseDocument(JsonPoolDocument& document, char* text, bool inSitu)
{
    return ParseInto(document, text, inSitu);
}

int32_t JsonParseDocument(JsonPoolDocument& document, const char* text)
{
    return ParseInto(document, text);
}

void JsonWriteValue(const JsonValue& value, CoreString& out, bool pretty)
{
    // Declared first so that it is destroyed last: the buffer and the writer hold pointers to it
    // and free their memory through it.
    JsonTempAllocator allocator;
    JsonBuffer buffer(&allocator);
    if (pretty)
    {
        PrettyWriter writer(buffer, allocator);
        value.Accept(writer);
    }
    else
    {
        CompactWriter writer(buffer, allocator);
        value.Accept(writer);
    }
    out.assign(buffer.GetString(), buffer.GetSize());
}
