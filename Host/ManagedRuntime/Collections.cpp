#include "Host/ManagedRuntime/Collections.h"

namespace System::Collections::Generic
{
MR_REGISTER_GENERIC_DEFINITION(List)
MR_REGISTER_GENERIC_DEFINITION(Dictionary)
MR_REGISTER_GENERIC_DEFINITION(HashSet)
MR_REGISTER_GENERIC_DEFINITION(Queue)
MR_REGISTER_GENERIC_DEFINITION(Stack)
MR_REGISTER_GENERIC_DEFINITION(KeyValuePair)
MR_REGISTER_GENERIC_DEFINITION(ListEnumerator)
} // namespace System::Collections::Generic

namespace mr
{
void ThrowCollectionModified() { ThrowInvalidOperation("Collection was modified; enumeration operation may not execute."); }
} // namespace mr
