/*
 * Builds a JSON document in memory from begin, set and end steps and prints it on request.
 * BeginValue appends an empty object to the current node and makes it current, a setter may
 * replace it by a number, string or array, and EndValue returns to the parent. The steps share one
 * JsonWriterState whose node and flag stacks grow and shrink together, so a BeginValue that
 * returned true needs exactly one EndValue.
 */
#include "Runtime/Serialization/Json/JsonTransferWriter.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Serialization/Json/JsonDocument.h"

struct JsonWriterState
{
    // Declared before the document, so destroyed after it: the document keeps this address.
    JsonTempAllocator allocator;
    JsonDocument document{&allocator, 1024, &allocator};
    // One entry deeper than nodes: the bottom 0 stands for the root.
    dynamic_array<TransferMetaFlags> metaFlags{kMemTempAlloc};
    // Values under construction, innermost last; the document root is the bottom node.
    dynamic_array<JsonValue*> nodes{kMemTempAlloc};
    // Values begun under a parent that cannot hold them, innermost last; each one is its own block, so
    // the current node stays where it is while a deeper one is begun.
    dynamic_array<JsonValue*> orphans{kMemTempAlloc};
    // The value the setters act on; nodes holds its ancestors, not this value itself.
    JsonValue* current = nullptr;

    JsonWriterState() = default;
    JsonWriterState(const JsonWriterState&) = delete;
    JsonWriterState& operator=(const JsonWriterState&) = delete;
    ~JsonWriterState()
    {
        // Finds entries only when the writer is destroyed between BeginValue and EndValue. The
        // members, allocator included, still exist here.
        for (JsonValue* orphan : orphans)
            OrvixDelete(orphan, kMemTempAlloc);
    }
};

namespace
{
void AppendNode(JsonWriterState& s, JsonValue& parent, const char* name, JsonValue& value)
{
    if (parent.IsArray())
        parent.PushBack(value, s.allocator);
    else if (parent.IsObject())
    {
        // The key copies the name into the allocator. AddMember does not look for duplicates, so a
        // repeated name gives two members.
        JsonValue key(name ? name : "", s.allocator);
        parent.AddMember(key, value, s.allocator);
    }
    else
    {
        ErrorString("Unexpected node type.");
        value.SetNull();
    }
}

}

JsonTransferWriter::JsonTransferWriter(TransferInstructionFlags flags) : TransferBase(flags)
{
    m_State = OrvixNew<JsonWriterState>(kMemTempAlloc);
    // A new document is null; without this the first field would be built aside instead of
    // becoming a member.
    m_State->document.SetObject();
    m_State->metaFlags.reserve(64);
    m_State->metaFlags.push_back(0);
    m_State->current = &m_State->document;
}

JsonTransferWriter::~JsonTransferWriter()
{
    OrvixDelete(m_State, kMemTempAlloc);
}

// Only the field's own flags decide on skipping, not inherited ones. On false nothing was pushed,
// so EndValue must not follow.
bool JsonTransferWriter::BeginValue(const char* name, TransferMetaFlags metaFlags)
{
    if ((metaFlags & kJsonSkipMetaFlag) && (m_Flags & kJsonSkipFlaggedFields))
        return false;
    JsonWriterState& s = *m_State;
    // Flags pass down: an array marked kJsonBoolMetaFlag makes its uint8_t elements 1 and 0 print
    // as true and false.
    s.metaFlags.push_back(metaFlags | s.metaFlags.back());
    s.nodes.push_back(s.current);
    // The value is built in place as the parent's last entry: nothing else is appended to the parent
    // while it is under construction, so the pointer stays valid.
    JsonValue fresh(rapidjson::kObjectType);
    JsonValue& parent = *s.current;
    if (parent.IsArray())
    {
        parent.PushBack(fresh, s.allocator);
        // PushBack moves the value out of fresh, so the pointer must be taken from the array's own
        // element.
        s.current = &parent[parent.Size() - 1];
    }
    else if (parent.IsObject())
    {
        JsonValue key(name ? name : "", s.allocator);
        parent.AddMember(key, fresh, s.allocator);
        // Taken from the end, not looked up by name, which could find an earlier member of the
        // same name.
        s.current = &(parent.MemberEnd() - 1)->value;
    }
    else
    {
        // Built aside and dropped at the end, as a parent of another kind cannot hold it.
        s.orphans.push_back(OrvixNew<JsonValue>(kMemTempAlloc, rapidjson::kObjectType));
        s.current = s.orphans.back();
    }
    return true;
}

void JsonTransferWriter::EndValue()
{
    JsonWriterState& s = *m_State;
    JsonValue* parent = s.nodes.back();
    s.nodes.pop_back();
    // Gives the same answer as in BeginValue: setters change only the current node, so the parent
    // kept its kind meanwhile.
    if (!parent->IsArray() && !parent->IsObject())
    {
        ErrorString("Unexpected node type.");
        // The last orphan is the current value itself, as deeper ones have already ended; current
        // is reset below.
        OrvixDelete(s.orphans.back(), kMemTempAlloc);
        s.orphans.pop_back();
    }
    s.metaFlags.pop_back();
    s.current = parent;
}

void JsonTransferWriter::SetBool(bool value) { m_State->current->SetBool(value); }
void JsonTransferWriter::SetInt(int32_t value) { m_State->current->SetInt(value); }
void JsonTransferWriter::SetUInt(uint32_t value) { m_State->current->SetUint(value); }
void JsonTransferWriter::SetDouble(double value) { m_State->current->SetDouble(value); }
// Replaces the value by an empty array, so it must run before the first element is begun.
void JsonTransferWriter::SetArray() { m_State->current->SetArray(); }

void JsonTransferWriter::SetUInt8(uint8_t value)
{
    if (m_State->metaFlags.back() & kJsonBoolMetaFlag)
        m_State->current->SetBool(value != 0);
    else
        m_State->current->SetUint(value);
}

void JsonTransferWriter::SetInteger64(uint64_t bits, bool isSigned)
{
    if (m_State->metaFlags.back() & kJsonHex64MetaFlag)
    {
        // The value's bytes in memory order, least significant first.
        char hex[16];
        // Eight bytes fill all 16 characters, leaving no terminator, hence the explicit length
        // below. A signed -2 gives "feffffffffffffff".
        BytesToHex(&bits, sizeof(bits), hex);
        m_State->current->SetString(hex, 16, m_State->allocator);
    }
    else if (isSigned)
        m_State->current->SetInt64(static_cast<int64_t>(bits));
    else
        m_State->current->SetUint64(bits);
}

void JsonTransferWriter::SetStringBytes(const char* text, size_t length)
{
    // Text ends at its first zero byte.
    const void* zero = memchr(text, 0, length);
    // For the three bytes 'a', 0, 'b' the length becomes 1.
    if (zero)
        length = static_cast<size_t>(static_cast<const char*>(zero) - text);
    m_State->current->SetString(text, static_cast<rapidjson::SizeType>(length), m_State->allocator);
}

void JsonTransferWriter::SetString(const char* text)
{
    SetStringBytes(text, strlen(text));
}

// The copy drops the const: passing value directly would deduce a const T, and the std::is_same_v
// tests in TransferBasicData would fail.
#define ORVIX_JSON_TYPED(Name, Type) \
    void JsonTransferWriter::Transfer##Name(const Type& value, const char* name, TransferMetaFlags metaFlags) \
    { \
        if (!BeginValue(name, metaFlags)) \
            return; \
        Type copy = value; \
        TransferBasicData(copy); \
        EndValue(); \
    }
ORVIX_JSON_TYPED(Int32, int32_t)
ORVIX_JSON_TYPED(UInt32, uint32_t)
ORVIX_JSON_TYPED(Int16, int16_t)
ORVIX_JSON_TYPED(UInt16, uint16_t)
ORVIX_JSON_TYPED(Int8, int8_t)
ORVIX_JSON_TYPED(UInt8, uint8_t)
ORVIX_JSON_TYPED(Int64, int64_t)
ORVIX_JSON_TYPED(UInt64, uint64_t)
ORVIX_JSON_TYPED(Float, float)
ORVIX_JSON_TYPED(Double, double)
ORVIX_JSON_TYPED(Bool, bool)
#undef ORVIX_JSON_TYPED

void JsonTransferWriter::TransferString(const CoreString& value, const char* name, TransferMetaFlags metaFlags)
{
    if (!BeginValue(name, metaFlags))
        return;
    SetStringBytes(value.c_str(), value.size());
    EndValue();
}

void JsonTransferWriter::TransferString(const char* value, const char* name, TransferMetaFlags metaFlags)
{
    if (!BeginValue(name, metaFlags))
        return;
    SetString(value ? value : "");
    EndValue();
}

void JsonTransferWriter::WriteSerializedVersion(int32_t version)
{
    char text[256];
    snprintf(text, sizeof(text), "%d", version);
    // Copies the digits into the allocator, since text is gone on return.
    JsonValue value(text, m_State->allocator);
    AppendNode(*m_State, *m_State->current, "serializedVersion", value);
}

// TransferTypeless must come first: it leaves the name, as a bare pointer, and the flags used
// here. This method's own flags are ignored.
void JsonTransferWriter::TransferTypelessData(uint32_t byteSize, const void* copyData, TransferMetaFlags)
{
    if (!BeginValue(m_TypelessName, m_TypelessMeta))
        return;
    SetArray();
    const uint8_t* bytes = static_cast<const uint8_t*>(copyData);
    // Null data gives an empty array whatever byteSize says.
    for (uint32_t i = 0; bytes && i < byteSize; ++i)
        m_State->current->PushBack(JsonValue(static_cast<unsigned>(bytes[i])), m_State->allocator);
    EndValue();
}

void JsonTransferWriter::WriteDocument(CoreString& out, bool pretty) const
{
    JsonWriteValue(m_State->document, out, pretty);
}
