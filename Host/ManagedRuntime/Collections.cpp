#include "Host/ManagedRuntime/Collections.h"

#include "Host/ManagedRuntime/String.h"

namespace System::Collections::Generic
{
MR_REGISTER_GENERIC_DEFINITION(List)
MR_REGISTER_GENERIC_DEFINITION(Dictionary)
MR_REGISTER_GENERIC_DEFINITION(HashSet)
MR_REGISTER_GENERIC_DEFINITION(Queue)
MR_REGISTER_GENERIC_DEFINITION(Stack)
MR_REGISTER_GENERIC_DEFINITION(KeyValuePair)
MR_REGISTER_GENERIC_DEFINITION(ListEnumerator)
MR_REGISTER_GENERIC_DEFINITION(EqualityComparer)
MR_REGISTER_GENERIC_DEFINITION(Comparer)
} // namespace System::Collections::Generic

namespace mr
{
int32_t CompareStrings(System::String* a, System::String* b) { return System::String::Compare(a, b); }
void ThrowNoDefaultOrder() { ThrowInvalidOperation("Failed to compare two elements in the array."); }
void ThrowCollectionModified() { ThrowInvalidOperation("Collection was modified; enumeration operation may not execute."); }
} // namespace mr
