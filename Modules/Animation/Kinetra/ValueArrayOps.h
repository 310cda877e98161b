#pragma once
// Creating, copying and looking up value arrays, their masks and weights. Every record is created from an
// allocator the caller passes and destroyed through the same one; Destroy accepts null. No record refers
// to the constant it was made from.
#include <cstdint>

#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/ValueArray.h"

namespace kinetra
{
// Entries of a constant counted by storage kind (booleans and triggers together).
struct ValueArrayCounts
{
    uint32_t position = 0, quaternion = 0, scale = 0, floats = 0, ints = 0, bools = 0;
};
ValueArrayCounts CountValues(const ValueArrayConstant& constant);

ValueArrayConstant* CreateValueArrayConstant(uint32_t type, uint32_t count, memory::Allocator& allocator);
bool InitValueArrayConstant(ValueArrayConstant* constant, uint32_t type, uint32_t count, memory::Allocator& allocator);
ValueArrayConstant* CloneValueArrayConstant(const ValueArrayConstant* constant, memory::Allocator& allocator);
void DestroyValueArrayConstant(ValueArrayConstant* constant, memory::Allocator& allocator);

// One 64-aligned block: the record, then its arrays; identity rotations and unit scales.
ValueArray* CreateValueArray(const ValueArrayConstant* constant, memory::Allocator& allocator);
// The same for a layout whose counts the caller has already taken.
ValueArray* CreateValueArrayOfCounts(const ValueArrayCounts& counts, memory::Allocator& allocator);
ValueArray* CreateFloatValueArray(const ValueArrayConstant* constant, memory::Allocator& allocator);
void DestroyValueArray(ValueArray* values, memory::Allocator& allocator);
// The bytes CreateValueArray takes for these counts.
uint64_t ValueArrayBlockSize(const ValueArrayCounts& counts);

ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant* constant, memory::Allocator& allocator);
ValueArrayMask* CreateValueArrayMaskOfCounts(const ValueArrayCounts& counts, memory::Allocator& allocator);
// A mask of these counts laid out in the given block, every entry set to the value: what CreateValueArrayMask
// makes from a layout of the counts, then filled. Null when the block is smaller than ValueArrayMaskBlockSize.
ValueArrayMask* PlaceValueArrayMask(const ValueArrayCounts& counts, void* block, size_t bytes, uint8_t value);
inline size_t ValueArrayMaskBlockSize(const ValueArrayCounts& counts)
{
    return sizeof(ValueArrayMask) + static_cast<size_t>(counts.position) + counts.quaternion + counts.scale + counts.floats + counts.ints;
}
void DestroyValueArrayMask(ValueArrayMask* mask, memory::Allocator& allocator);
ValueArrayWeight* CreateValueArrayWeight(const ValueArrayConstant* constant, memory::Allocator& allocator);
void ClearValueArrayWeight(ValueArrayWeight& weight);
void DestroyValueArrayWeight(ValueArrayWeight* weight, memory::Allocator& allocator);

void FillValueArrayMask(ValueArrayMask& mask, uint8_t value);
void ClearValueArrayMask(ValueArrayMask& mask);
void FillValueArrayMaskFloats(ValueArrayMask& mask, uint8_t value);
void ClearValueArrayMaskFloats(ValueArrayMask& mask);
void CopyValueArrayMask(const ValueArrayMask& source, ValueArrayMask& destination);
void CopyValueArrayMaskFloats(const ValueArrayMask& source, ValueArrayMask& destination);
void OrValueArrayMask(const ValueArrayMask& source, ValueArrayMask& destination);
void OrValueArrayMaskFloats(const ValueArrayMask& source, ValueArrayMask& destination);
// OrValueArrayMask, answering whether every entry of the destination is now set.
bool OrValueArrayMaskTestFull(const ValueArrayMask& source, ValueArrayMask& destination);
void AndValueArrayMask(const ValueArrayMask& source, ValueArrayMask& destination);
void InvertValueArrayMask(ValueArrayMask& mask);
void SetValueArrayMaskEntries(const TransformTriple& triple, ValueArrayMask& mask, uint8_t value);
void ClearTransformMask(const TransformTriple& triple, ValueArrayMask& mask);
void CopyTransformMask(const TransformTriple& triple, const ValueArrayMask& source, ValueArrayMask& destination);

void CopyValueArray(const ValueArray& source, ValueArray& destination);
void CopyValueArrayFloats(const ValueArray& source, ValueArray& destination);
void CopyValueArrayMasked(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask);
void CopyValueArrayFloatsMasked(const ValueArray& source, ValueArray& destination, const ValueArrayMask& mask);
// The values that `pass` selects and `written` leaves unmarked take their defaults; `written` then marks the
// rest (what holds its own value or lies outside the pass). One walk for the invert, and, masked copy and
// invert that say the same.
void FillUnwrittenFromDefaults(const ValueArray& defaults, ValueArray& values, const ValueArrayMask& pass, ValueArrayMask& written);
void CopyTransformValues(const TransformTriple& triple, const ValueArray& source, ValueArray& destination);
// map has one entry per destination entry (an index of a source entry, or -1).
void CopyValueArrayByDestinationMap(const ValueArrayConstant& sourceConstant, const ValueArray& source,
    const ValueArrayConstant& destinationConstant, ValueArray& destination, const int32_t* map);
// map has one entry per source entry (an index of a destination entry, or -1).
void CopyValueArrayBySourceMap(const ValueArrayConstant& sourceConstant, const ValueArray& source,
    const ValueArrayConstant& destinationConstant, ValueArray& destination, const int32_t* map);

// The index of the first entry with the key, or -1.
inline int32_t FindValueIndex(const ValueArrayConstant* constant, uint32_t key)
{
    if (!constant)
        return -1;
    for (uint32_t i = 0; i < constant->m_Count; ++i)
        if (constant->m_ValueArray[i].m_ID == key)
            return static_cast<int32_t>(i);
    return -1;
}

// Load-time check of a layout: every entry's index lies inside the storage of its kind as CountValues
// sizes it, so the copies and blends need no bounds tests. Reports one error and returns false.
bool ValidateValueArrayConstant(const ValueArrayConstant& constant, const char* what);
} // namespace kinetra
