#pragma once
// Reading the remote configuration's sections: a member is read only when it has a kind that can hold
// the value, so a wrong kind leaves the current value instead of logging a reader error.
#include <cstdint>

#include "Runtime/Serialization/Json/JsonTransferReader.h"

namespace OrvixEngine
{
namespace Connect
{
// Runs body with the named member current when it is an object; the type name is the reader's for the
// member's record (its former field names, its diagnostics).
template<class Body>
void WithObjectMember(JsonTransferReader& reader, const char* name, const char* typeName, Body body)
{
    JsonTransferReader::Scope scope;
    if (!reader.EnterMember(name, typeName, 0, scope))
        return;
    if (reader.CurrentKind() == JsonTransferReader::kObject)
        body();
    reader.LeaveMember(scope);
}

template<class Body>
void WithObjectMember(JsonTransferReader& reader, const char* name, Body body)
{
    WithObjectMember(reader, name, "object", body);
}

// A number (a real one truncated) or a text holding an integer; another kind reads as 0 when
// otherKindsReadZero, else leaves the value.
void ReadUnsignedMember(JsonTransferReader& reader, const char* name, uint32_t& value, bool otherKindsReadZero);
// true or false, or the text "true"; another kind leaves the value.
void ReadFlagMember(JsonTransferReader& reader, const char* name, bool& value);
} // namespace Connect
} // namespace OrvixEngine
