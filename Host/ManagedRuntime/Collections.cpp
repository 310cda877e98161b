/*
 * Registers the generic definitions behind the managed collections and holds small helpers that
 * their templates call out of line. The offset assertions fix the list layout at compile time for
 * two element types, one a value and one a reference. The functions below compare strings, raise
 * shared exceptions and check the target of a copy, so a template needs just their declarations.
 */
#include "Host/ManagedRuntime/Collections.h"

#include "Host/ManagedRuntime/String.h"

namespace System::Collections::Generic
{
MR_REGISTER_GENERIC_DEFINITION(IEnumerator)
MR_REGISTER_GENERIC_DEFINITION(IEnumerable)
MR_REGISTER_GENERIC_DEFINITION(ICollection)
MR_REGISTER_GENERIC_DEFINITION(IList)
MR_REGISTER_GENERIC_DEFINITION(IDictionary)
MR_REGISTER_GENERIC_DEFINITION(IEqualityComparer)
MR_REGISTER_GENERIC_DEFINITION(IComparer)
MR_REGISTER_GENERIC_DEFINITION(List)
MR_REGISTER_GENERIC_DEFINITION(Dictionary)
MR_REGISTER_GENERIC_DEFINITION(HashSet)
MR_REGISTER_GENERIC_DEFINITION(Queue)
MR_REGISTER_GENERIC_DEFINITION(Stack)
MR_REGISTER_GENERIC_DEFINITION(KeyValuePair)
MR_REGISTER_GENERIC_DEFINITION(EqualityComparer)
MR_REGISTER_GENERIC_DEFINITION(Comparer)

// Native code reads a list's item array and the 32-bit count that follows it, and bumps the version;
// the interfaces a list implements share the one interface pointer in front of them.
MR_ASSERT_OFFSET(List<int32_t>, _items, 24)
MR_ASSERT_OFFSET(List<int32_t>, _size, 32)
MR_ASSERT_OFFSET(List<int32_t>, _version, 36)
MR_ASSERT_OFFSET(List<Object>, _items, 24)
MR_ASSERT_OFFSET(List<Object>, _size, 32)
MR_ASSERT_OFFSET(List<Object>, _version, 36)
} // namespace System::Collections::Generic

namespace mr
{
MR_REGISTER_GENERIC_DEFINITION(ArrayAdapter)
MR_REGISTER_GENERIC_DEFINITION(IteratorEnumerator)
MR_REGISTER_GENERIC_DEFINITION(IteratorSequence)

int32_t CompareStrings(System::String* a, System::String* b) { return System::String::Compare(a, b); }
void ThrowNoDefaultOrder() { ThrowInvalidOperation("Failed to compare two elements in the array."); }
void ThrowCollectionModified() { ThrowInvalidOperation("Collection was modified; enumeration operation may not execute."); }

// Callers run this before writing, so a failed check leaves the target array untouched. An index
// equal to the length passes when count is 0.
void CheckCopyTo(System::Array<void>* array, int32_t index, int32_t count)
{
    if (array == nullptr)
        ThrowArgumentNull("array");
    if (index < 0 || index > array->get_Length())
        ThrowArgumentOutOfRange("arrayIndex");
    // With index already within 0 to length, the subtraction cannot overflow as index + count
    // could. Length 5 and index 3 leave room for 2, so count 3 throws.
    if (array->get_Length() - index < count)
        ThrowArgument("Destination array is not long enough to copy all the items in the collection. Check array index and length.");
}
} // namespace mr
