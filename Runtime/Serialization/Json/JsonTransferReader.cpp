/*
 * Reads fields out of a parsed JSON tree through a single cursor kept in JsonReaderState.
 * InitDocument puts the cursor on the root; EnterMember and EnterElement save it in the caller's
 * Scope and move it down one level, the Read methods convert whatever node is current, and
 * LeaveMember puts it back. Enter and leave calls must therefore pair up, innermost first. A stack
 * beside the cursor carries the inherited meta flags and the cached version of the nodes entered.
 * Typeless data takes two calls, one that finds the array and its size and one that copies the
 * bytes.
 */
#include "Runtime/Serialization/Json/JsonTransferReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Json/JsonDocument.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

// Stack entry for one entered node. A version of -1 means it has not been looked up yet; flags
// combine the node's own meta flags with those of the nodes above it.
struct JsonMetaEntry
{
    int32_t version;
    uint32_t flags;
};

struct JsonReaderState
{
    // Must stay ahead of document, which keeps a pointer to it: members are destroyed in reverse
    // order, so the document can still free its blocks.
    JsonTempAllocator allocator;
    JsonDocument document{&allocator, 1024, &allocator};
    dynamic_array<JsonMetaEntry> stack{kMemTempAlloc};
    // Points into document's tree, so a new parse invalidates it and InitDocument has to set it
    // again.
    const JsonValue* current = nullptr;
    const char* currentType = nullptr;
    // Index of the next element of the current node for look-ups without a name; every node entered
    // starts again at 0.
    uint32_t arrayIndex = 0;
    int32_t parseError = 0;
};

namespace
{
// Double truncated toward zero and clamped to 0 ... 4294967295 (NaN gives 0).
uint32_t UnsignedConversion(double d)
{
    // Written as a negated test so that NaN, for which every comparison is false, also ends up
    // here.
    if (!(d > 0))
        return 0;
    // Tested before the cast, because converting an out-of-range double to an integer is
    // undefined. 3.9 gives 3 and 5e9 gives 4294967295.
    if (d >= 4294967295.0)
        return 4294967295u;
    return static_cast<uint32_t>(d);
}

// Leading white space, optional sign, decimal digits; no digits gives 0.
int64_t DecimalPrefix(const char* text)
{
    return static_cast<int64_t>(strtol(text, nullptr, 10));
}

// Optional sign, digits, optionally '.' and digits; no exponent, no special words.
float SimpleDecimal(const char* text)
{
    double sign = 1;
    if (*text == '+' || *text == '-')
        sign = *text++ == '-' ? -1 : 1;
    double value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (*text++ - '0');
    if (*text == '.')
    {
        ++text;
        double scale = 0.1;
        while (*text >= '0' && *text <= '9')
        {
            value += (*text++ - '0') * scale;
            scale *= 0.1;
        }
    }
    return static_cast<float>(sign * value);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Scans the members in document order and compares exact bytes, so the first of several duplicate
// names wins. The node must already be known to be an object.
const JsonValue* LookupInObject(const JsonValue& node, const char* name)
{
    const size_t length = strlen(name);
    for (JsonValue::ConstMemberIterator it = node.MemberBegin(); it != node.MemberEnd(); ++it)
        if (it->name.GetStringLength() == length && memcmp(it->name.GetString(), name, length) == 0)
            return &it->value;
    return nullptr;
}

const JsonValue* FindMember(const JsonReaderState& s, const JsonValue& node, const char* name)
{
    // The present name takes precedence; former names are tried in list order after it misses.
    if (const JsonValue* hit = LookupInObject(node, name))
        return hit;
    // Former names are registered per type. At the root the type is null, so fields there match by
    // their present name alone.
    if (s.currentType == nullptr)
        return nullptr;
    uint32_t count = 0;
    const char* const* oldNames = GetOldFieldNames(s.currentType, name, count);
    for (uint32_t i = 0; i < count; ++i)
        if (const JsonValue* hit = LookupInObject(node, oldNames[i]))
            return hit;
    return nullptr;
}
}

JsonTransferReader::JsonTransferReader() : TransferBase(0)
{
    m_State = OrvixNew<JsonReaderState>(kMemTempAlloc);
    m_State->stack.reserve(64);
    // Base entry for the root. Entering a node and looking up a version both read stack.back(), so
    // the stack must not be empty; balanced enter and leave calls do not remove this entry.
    m_State->stack.push_back(JsonMetaEntry{-1, 0});
}

JsonTransferReader::~JsonTransferReader()
{
    OrvixDelete(m_State, kMemTempAlloc);
}

int32_t JsonTransferReader::InitDocument(char* text, TransferInstructionFlags flags, bool inSitu)
{
    m_Flags = flags;
    m_State->parseError = JsonParseDocument(m_State->document, text, inSitu);
    // Set after a failed parse too: the root is then a null value, in which EnterMember finds
    // nothing.
    m_State->current = &m_State->document;
    m_State->currentType = nullptr;
    m_State->arrayIndex = 0;
    return m_State->parseError;
}

int32_t JsonTransferReader::InitDocument(const char* text, TransferInstructionFlags flags)
{
    m_Flags = flags;
    // Strings are copied into the document here, so text may be released once this returns.
    m_State->parseError = JsonParseDocument(m_State->document, text);
    m_State->current = &m_State->document;
    m_State->currentType = nullptr;
    m_State->arrayIndex = 0;
    return m_State->parseError;
}

int32_t JsonTransferReader::GetParseError() const
{
    return m_State->parseError;
}

// On success the caller owns the reader and gives it back through Destroy. Its strings point into
// text.
JsonTransferReader* JsonTransferReader::CreateFromText(char* text, CoreString& error, TransferInstructionFlags flags)
{
    JsonTransferReader* reader = OrvixNew<JsonTransferReader>(kMemTempAlloc);
    const int32_t code = reader->InitDocument(text, flags | kIgnoreHierarchyLinks, true);
    // Checked before the root's type, since a failed parse also leaves a root that is not an
    // object and would get the wrong message.
    if (code != 0)
    {
        Destroy(reader);
        error = "JSON parse error: ";
        error += GetJsonParseErrorText(code);
        return nullptr;
    }
    if (!reader->m_State->document.IsObject())
    {
        Destroy(reader);
        error = "JSON must represent an object type.";
        return nullptr;
    }
    return reader;
}

void JsonTransferReader::Destroy(JsonTransferReader* reader)
{
    OrvixDelete(reader, kMemTempAlloc);
}

// On false neither the cursor, the stack nor scope has changed, so LeaveMember must not be called.
bool JsonTransferReader::EnterMember(const char* name, const char* typeName, TransferMetaFlags metaFlags, Scope& scope)
{
    JsonReaderState& s = *m_State;
    // Skipping needs both the field's flag and the reader's flag; either alone has no effect.
    if ((metaFlags & kJsonSkipMetaFlag) && (m_Flags & kJsonSkipFlaggedFields))
        return false;
    const JsonValue* node = s.current;
    const JsonValue* member = nullptr;
    if (name)
    {
        if (node == nullptr || !node->IsObject())
            return false;
        member = FindMember(s, *node, name);
    }
    else if (node && node->IsArray() && s.arrayIndex < node->Size())
        member = &(*node)[s.arrayIndex++];
    if (member == nullptr)
        return false;
    scope.node = const_cast<JsonValue*>(s.current);
    scope.typeName = s.currentType;
    scope.arrayIndex = s.arrayIndex;
    scope.expectedVersion = m_ExpectedVersion;
    s.current = member;
    s.currentType = typeName;
    s.arrayIndex = 0;
    // Expected version for a type that does not call SetVersion; the parent's value waits in
    // scope.
    m_ExpectedVersion = 1;
    // Flags are merged downward, so a flag on a field also holds for the values nested in it.
    s.stack.push_back(JsonMetaEntry{-1, metaFlags | s.stack.back().flags});
    return true;
}

// Has no checks of its own: the current node must be an array and index must be below its size.
// The parent's arrayIndex is saved unchanged, because the caller does the counting.
void JsonTransferReader::EnterElement(uint32_t index, const char* typeName, Scope& scope)
{
    JsonReaderState& s = *m_State;
    scope.node = const_cast<JsonValue*>(s.current);
    scope.typeName = s.currentType;
    scope.arrayIndex = s.arrayIndex;
    scope.expectedVersion = m_ExpectedVersion;
    s.current = &(*s.current)[index];
    s.currentType = typeName;
    s.arrayIndex = 0;
    m_ExpectedVersion = 1;
    s.stack.push_back(JsonMetaEntry{-1, s.stack.back().flags});
}

// A loop must start at index 0, where the array is remembered; by index 1 the cursor already
// stands on an element. Nothing is pushed, so the array's own flags stay on top of the stack for
// the Read methods.
void JsonTransferReader::SelectElement(uint32_t index)
{
    JsonReaderState& s = *m_State;
    if (index == 0)
        m_ElementParent = s.current;
    s.current = &(*static_cast<const JsonValue*>(m_ElementParent))[index];
}

void JsonTransferReader::SelectParent()
{
    // For an empty array SelectElement was not called, so the pointer is null and the cursor still
    // stands on the array. Clearing it below keeps a later empty array from jumping back to this
    // one.
    if (m_ElementParent)
        m_State->current = static_cast<const JsonValue*>(m_ElementParent);
    m_ElementParent = nullptr;
}

// Needs the scope filled by the matching enter call; any other would pop an entry that belongs to
// a different node.
void JsonTransferReader::LeaveMember(const Scope& scope)
{
    JsonReaderState& s = *m_State;
    s.stack.pop_back();
    s.current = static_cast<const JsonValue*>(scope.node);
    s.currentType = scope.typeName;
    s.arrayIndex = scope.arrayIndex;
    m_ExpectedVersion = scope.expectedVersion;
}

JsonTransferReader::NodeKind JsonTransferReader::CurrentKind() const
{
    const JsonValue* v = m_State->current;
    if (v == nullptr)
        return kNone;
    // Works because NodeKind lists its values in the order of rapidjson::Type, with kNone added
    // after the last one.
    return static_cast<NodeKind>(v->GetType());
}

uint32_t JsonTransferReader::CurrentArraySize() const
{
    const JsonValue* v = m_State->current;
    return v && v->IsArray() ? v->Size() : 0;
}

// Ignores former names, whereas HasMember also accepts those registered for the current type.
bool JsonTransferReader::HasMemberInCurrent(const char* name) const
{
    const JsonValue* v = m_State->current;
    return v && v->IsObject() && LookupInObject(*v, name) != nullptr;
}

bool JsonTransferReader::HasMember(const char* name) const
{
    const JsonValue* v = m_State->current;
    return v && v->IsObject() && FindMember(*m_State, *v, name) != nullptr;
}

int32_t JsonTransferReader::GetSerializedVersion()
{
    JsonMetaEntry& top = m_State->stack.back();
    // The result is kept on the node's stack entry, so repeated version checks search the object
    // once.
    if (top.version != -1)
        return top.version;
    int32_t version = 1;
    const JsonValue* v = m_State->current;
    const JsonValue* member = v && v->IsObject() ? LookupInObject(*v, "serializedVersion") : nullptr;
    if (member)
    {
        // 3, 3.0 and "3" all give version 3; a bool, null, array or object gives 0.
        if (member->IsInt())
            version = member->GetInt();
        else if (member->IsNumber())
            version = static_cast<int32_t>(UnsignedConversion(member->GetDouble()));
        else if (member->IsString())
            version = static_cast<int32_t>(atol(member->GetString()));
        else
            version = 0;
        // -1 is the mark for a version not looked up yet, so a document that states it is treated
        // as version 1.
        if (version == -1)
            version = 1;
    }
    top.version = version;
    return version;
}

// Holds for the value being read; LeaveMember brings back the enclosing value's number.
void JsonTransferReader::SetVersion(int16_t version)
{
    m_ExpectedVersion = version;
}

void JsonTransferReader::ReportUnexpectedNode()
{
    ErrorString("Unexpected node type.");
}

// Like the other Read methods, dereferences the cursor without a test, so a node must be current.
// The number 1 gives true, but the string "1" gives false, since a string has to spell "true" in
// any letter case.
bool JsonTransferReader::ReadBool()
{
    const JsonValue& v = *m_State->current;
    if (v.IsBool())
        return v.GetBool();
    if (v.IsNumber())
        return v.GetDouble() != 0 || std::isnan(v.GetDouble());
    if (v.IsString())
        return strcasecmp(v.GetString(), "true") == 0;
    return false;
}

float JsonTransferReader::ReadFloat()
{
    const JsonValue& v = *m_State->current;
    if (v.IsNumber())
        return static_cast<float>(v.GetDouble());
    if (v.IsString())
        return SimpleDecimal(v.GetString());
    return 0;
}

double JsonTransferReader::ReadDouble()
{
    const JsonValue& v = *m_State->current;
    if (v.IsNumber())
        return v.GetDouble();
    if (v.IsString())
        return static_cast<double>(SimpleDecimal(v.GetString()));
    return 0;
}

// The 64-bit result holds both the int32 and the uint32 range; TransferBasicData narrows it to the
// field's type. For a uint32 field, 7.9 gives 7, -3 gives 0 and 5e9 gives 4294967295.
int64_t JsonTransferReader::ReadInteger32(bool isSigned, size_t)
{
    const JsonValue& v = *m_State->current;
    if (v.IsNumber())
    {
        if (isSigned ? v.IsInt() : v.IsUint())
            return isSigned ? v.GetInt() : static_cast<int64_t>(v.GetUint());
        return UnsignedConversion(v.GetDouble());
    }
    if (v.IsString())
        return DecimalPrefix(v.GetString());
    return 0;
}

uint8_t JsonTransferReader::ReadUInt8()
{
    const JsonValue& v = *m_State->current;
    // A JSON true counts as 1 only if this node or one above it carries kJsonBoolMetaFlag;
    // otherwise a bool reads as 0.
    if (v.IsBool())
        return (m_State->stack.back().flags & kJsonBoolMetaFlag) && v.GetBool() ? 1 : 0;
    return static_cast<uint8_t>(ReadInteger32(false, 1));
}

uint64_t JsonTransferReader::ReadInteger64(bool isSigned)
{
    const JsonValue& v = *m_State->current;
    if (m_State->stack.back().flags & kJsonHex64MetaFlag)
    {
        // Digit pairs are the value's bytes in memory order.
        if (!v.IsString() || v.GetStringLength() < 16)
            return 0;
        const char* text = v.GetString();
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
        {
            const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return 0;
            bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        uint64_t bits;
        // Copies the bytes in host order: "0100000000000000" becomes 1 on a little-endian machine.
        memcpy(&bits, bytes, 8);
        return bits;
    }
    // The unsigned result just carries the bits of a negative number; the caller's cast to a
    // signed type restores it. Values above INT64_MAX fail this test and are taken by the next
    // one.
    if (v.IsInt64())
        return static_cast<uint64_t>(v.GetInt64());
    if (v.IsUint64())
        return v.GetUint64();
    if (v.IsNumber())
    {
        // Fractions and out-of-range numbers: truncated toward zero and clamped to the field's range.
        const double d = v.GetDouble();
        if (std::isnan(d))
            return 0;
        if (isSigned)
        {
            if (d <= -9223372036854775808.0)
                return static_cast<uint64_t>(INT64_MIN);
            // As a double this constant rounds up to 2^63, so >= catches each value whose cast
            // would overflow. The unsigned limit below likewise rounds to 2^64.
            if (d >= 9223372036854775807.0)
                return static_cast<uint64_t>(INT64_MAX);
            return static_cast<uint64_t>(static_cast<int64_t>(d));
        }
        if (d <= 0)
            return 0;
        if (d >= 18446744073709551615.0)
            return UINT64_MAX;
        return static_cast<uint64_t>(d);
    }
    return 0;
}

void JsonTransferReader::ReadString(CoreString& out)
{
    const JsonValue& v = *m_State->current;
    char text[64];
    switch (v.GetType())
    {
        case rapidjson::kTrueType: out = "true"; return;
        case rapidjson::kFalseType: out = "false"; return;
        case rapidjson::kStringType: out.assign(v.GetString(), strlen(v.GetString())); return;
        case rapidjson::kNumberType:
            // Integer forms are tried first so that they print exactly: 5 becomes "5", while 5.0
            // is stored as a double and becomes "5.000000".
            if (v.IsInt())
                snprintf(text, sizeof(text), "%i", v.GetInt());
            else if (v.IsUint())
                snprintf(text, sizeof(text), "%u", v.GetUint());
            else if (v.IsInt64())
                snprintf(text, sizeof(text), "%lli", static_cast<long long>(v.GetInt64()));
            else if (v.IsUint64())
                snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(v.GetUint64()));
            else
            {
                // "%f" of a huge double needs more than 300 characters.
                char big[400];
                snprintf(big, sizeof(big), "%f", v.GetDouble());
                out = big;
                return;
            }
            out = text;
            return;
        // Null, objects and arrays give an empty string.
        default: out.clear(); return;
    }
}

void JsonTransferReader::TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags metaFlags)
{
    // Reset first, so that after a missing field TransferTypelessData copies nothing.
    m_TypelessNode = nullptr;
    m_TypelessSize = 0;
    Scope scope;
    m_DidRead = false;
    if (!EnterMember(name, "TypelessData", metaFlags, scope))
    {
        *byteSize = 0;
        return;
    }
    if (m_State->current->IsArray())
    {
        // Remains usable after LeaveMember, because it points into the document and not into the
        // scope. A member that is not an array still counts as read, with size 0.
        m_TypelessNode = const_cast<JsonValue*>(m_State->current);
        m_TypelessSize = m_State->current->Size();
    }
    LeaveMember(scope);
    m_DidRead = true;
    *byteSize = m_TypelessSize;
}

void JsonTransferReader::TransferTypelessData(uint32_t byteSize, void* copyData, TransferMetaFlags)
{
    const JsonValue* node = static_cast<const JsonValue*>(m_TypelessNode);
    uint8_t* out = static_cast<uint8_t*>(copyData);
    // Bounded by both the caller's size and the array's, so output bytes past the shorter one keep
    // their old content.
    for (uint32_t i = 0; node && out && i < byteSize && i < m_TypelessSize; ++i)
    {
        const JsonValue& e = (*node)[i];
        // Elements that are not numbers become 0; 12.9 becomes 12 and -5 becomes 0.
        out[i] = e.IsNumber() ? static_cast<uint8_t>(e.IsUint() ? e.GetUint() : UnsignedConversion(e.GetDouble())) : 0;
    }
    // One copy per look-up: another call copies nothing until TransferTypeless finds an array
    // again.
    m_TypelessNode = nullptr;
}
