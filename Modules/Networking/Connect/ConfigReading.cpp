/*
 * Reads single configuration values without disturbing what is already set: the member is entered,
 * its kind checked, and the value transferred when that kind fits.
 */
#include "Modules/Networking/Connect/ConfigReading.h"

namespace OrvixEngine
{
namespace Connect
{
void ReadUnsignedMember(JsonTransferReader& reader, const char* name, uint32_t& value, bool otherKindsReadZero)
{
    JsonTransferReader::Scope scope;
    if (!reader.EnterMember(name, "unsigned int", 0, scope))
        return;
    const JsonTransferReader::NodeKind kind = reader.CurrentKind();
    if (kind == JsonTransferReader::kNumber || kind == JsonTransferReader::kString)
        reader.TransferBasicData(value);
    else if (otherKindsReadZero)
        value = 0;
    // Pairs with the successful EnterMember above, also when the kind did not fit.
    reader.LeaveMember(scope);
}

void ReadFlagMember(JsonTransferReader& reader, const char* name, bool& value)
{
    JsonTransferReader::Scope scope;
    if (!reader.EnterMember(name, "bool", 0, scope))
        return;
    // A number is not taken as a flag: 1 leaves the value as it was.
    const JsonTransferReader::NodeKind kind = reader.CurrentKind();
    if (kind == JsonTransferReader::kTrue || kind == JsonTransferReader::kFalse || kind == JsonTransferReader::kString)
        reader.TransferBasicData(value);
    reader.LeaveMember(scope);
}
} // namespace Connect
} // namespace OrvixEngine
