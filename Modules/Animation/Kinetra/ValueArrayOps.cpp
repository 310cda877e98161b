/*
 * Creates, frees, combines and copies the value arrays of the animation code, together with the
 * byte masks and float weights that run parallel to them. Layout constants are counted per kind
 * first, and those counts size every array created from a constant, so an entry's index is a slot
 * within its own kind. A value array is one block with its header in front, while masks and
 * weights made here are a record plus one shared storage allocation. Masks and weights have no
 * boolean part, so masked operations leave booleans alone. Most loops trust the destination's
 * counts, so sources and masks must cover at least as many entries.
 */
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace kinetra
{
// Counts one storage slot per entry and ignores the entry's index, so a layout is only usable if
// its indexes stay below these counts; ValidateValueArrayConstant checks that. Booleans and
// triggers share one array and are counted together. A type outside the cases gets no slot.
ValueArrayCounts CountValues(const ValueArrayConstant& constant)
{
    ValueArrayCounts counts;
    for (uint32_t i = 0; i < constant.m_Count; ++i)
    {
        switch (constant.m_ValueArray[i].m_Type)
        {
            case kPositionType: ++counts.position; break;
            case kQuaternionType: ++counts.quaternion; break;
            case kScaleType: ++counts.scale; break;
            case kFloatType: ++counts.floats; break;
            case kIntType: ++counts.ints; break;
            case kBoolType:
            case kTriggerType: ++counts.bools; break;
            default: break;
        }
    }
    return counts;
}

// Gives all entries the same type and numbers them 0 to count - 1, which are valid slots because
// they all belong to one kind. The constant is emptied first, so after a zero count or a failed
// allocation it holds count 0 and a null array. An array it already pointed to is overwritten, not
// freed.
bool InitValueArrayConstant(ValueArrayConstant* constant, uint32_t type, uint32_t count, memory::Allocator& allocator)
{
    constant->m_Count = 0;
    constant->m_ValueArray.Set(nullptr);
    if (count == 0)
        return true;
    ValueConstant* entries = allocator.ConstructArray<ValueConstant>(count);
    if (!entries)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = ValueConstant{0, type, i};
    constant->m_Count = count;
    constant->m_ValueArray.Set(entries);
    return true;
}

ValueArrayConstant* CreateValueArrayConstant(uint32_t type, uint32_t count, memory::Allocator& allocator)
{
    ValueArrayConstant* constant = allocator.Construct<ValueArrayConstant>();
    // A failed entry array takes the constant down with it, so the caller gets either a complete
    // constant or null with nothing left allocated.
    if (constant && !InitValueArrayConstant(constant, type, count, allocator))
    {
        allocator.Deallocate(constant);
        return nullptr;
    }
    return constant;
}

ValueArrayConstant* CloneValueArrayConstant(const ValueArrayConstant* constant, memory::Allocator& allocator)
{
    if (!constant)
        return nullptr;
    // The type passed here is only a placeholder: the copy below overwrites every entry whole,
    // including type and index. For an empty constant there is nothing to copy and the array stays
    // null.
    ValueArrayConstant* clone = CreateValueArrayConstant(kLastType, constant->m_Count, allocator);
    if (clone && constant->m_Count)
        memcpy(clone->m_ValueArray.Get(), constant->m_ValueArray.Get(), sizeof(ValueConstant) * constant->m_Count);
    return clone;
}

void DestroyValueArrayConstant(ValueArrayConstant* constant, memory::Allocator& allocator)
{
    if (!constant)
        return;
    // The entry array is released first because its address is read out of the constant. Both
    // allocations must have come from this allocator.
    if (!constant->m_ValueArray.IsNull())
        allocator.Deallocate(constant->m_ValueArray.Get());
    allocator.Deallocate(constant);
}

namespace
{
// The alignment must be a power of two, as the mask relies on it: 20 rounded to 16 is 35 with the
// low four bits cleared, which is 32, and 32 stays 32.
uint64_t RoundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Offsets of the arrays in a value array's block, in carving order.
struct ValueArrayLayout
{
    uint64_t position, quaternion, scale, floats, ints, bools, size;
    explicit ValueArrayLayout(const ValueArrayCounts& c)
    {
        // Each offset is the end of the previous array rounded up for the next one. With 1
        // position, 1 quaternion, 3 floats and 2 bools, and the positions at P, the quaternions
        // start at P+16, scales and floats at P+32, ints and bools at P+44, and the size is P+46.
        // An empty array takes no room and shares its offset with its successor. The products are
        // computed in 64 bits so large 32-bit counts don't wrap.
        uint64_t at = sizeof(ValueArray);
        position = at = RoundUp(at, 16);
        quaternion = at = RoundUp(at + 16ull * c.position, 16);
        scale = at = RoundUp(at + 16ull * c.quaternion, 16);
        floats = at = RoundUp(at + 16ull * c.scale, 4);
        ints = at = RoundUp(at + 4ull * c.floats, 4);
        bools = at = at + 4ull * c.ints;
        size = at + c.bools;
    }
};

template<class T>
void Carve(uint8_t* block, uint64_t offset, uint32_t count, uint32_t& countField, OffsetPtr<T>& pointer)
{
    // An empty array gets a null pointer instead of its offset, since that offset already belongs
    // to the next array or to the end of the block.
    countField = count;
    pointer.Set(count ? reinterpret_cast<T*>(block + offset) : nullptr);
}

// Makes one block holding the header and all arrays, so a single deallocation frees everything.
// The values start neutral: zero positions, identity rotations, unit scales, and zero for floats,
// ints and bools.
ValueArray* CreateValueArrayWithCounts(const ValueArrayCounts& counts, memory::Allocator& allocator)
{
    const ValueArrayLayout layout(counts);
    uint8_t* block = static_cast<uint8_t*>(allocator.Allocate(layout.size, 64));
    if (!block)
        return nullptr;
    // The header has to be constructed before carving, because carving stores the counts and
    // pointers in it.
    ValueArray* values = new (block) ValueArray();
    Carve(block, layout.position, counts.position, values->m_PositionCount, values->m_PositionValues);
    Carve(block, layout.quaternion, counts.quaternion, values->m_QuaternionCount, values->m_QuaternionValues);
    Carve(block, layout.scale, counts.scale, values->m_ScaleCount, values->m_ScaleValues);
    Carve(block, layout.floats, counts.floats, values->m_FloatCount, values->m_FloatValues);
    Carve(block, layout.ints, counts.ints, values->m_IntCount, values->m_IntValues);
    Carve(block, layout.bools, counts.bools, values->m_BoolCount, values->m_BoolValues);
    for (uint32_t i = 0; i < counts.position; ++i)
        values->m_PositionValues[i] = float3{0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < counts.quaternion; ++i)
        values->m_QuaternionValues[i] = IdentityQuaternion();
    for (uint32_t i = 0; i < counts.scale; ++i)
        values->m_ScaleValues[i] = float3{1.0f, 1.0f, 1.0f, 0.0f};
    if (counts.floats)
        memset(values->m_FloatValues.Get(), 0, 4ull * counts.floats);
    if (counts.ints)
        memset(values->m_IntValues.Get(), 0, 4ull * counts.ints);
    if (counts.bools)
        memset(values->m_BoolValues.Get(), 0, counts.bools);
    return values;
}
} // namespace

uint64_t ValueArrayBlockSize(const ValueArrayCounts& counts) { return ValueArrayLayout(counts).size; }

// A null constant yields a valid array with no values, not null; null is returned only when the
// allocation fails.
ValueArray* CreateValueArray(const ValueArrayConstant* constant, memory::Allocator& allocator)
{
    return CreateValueArrayWithCounts(constant ? CountValues(*constant) : ValueArrayCounts(), allocator);
}

ValueArray* CreateValueArrayOfCounts(const ValueArrayCounts& counts, memory::Allocator& allocator)
{
    return CreateValueArrayWithCounts(counts, allocator);
}

// Keeps the layout's float slots and leaves the other kinds at count 0 with null arrays. Such an
// array suits the float-only operations, where the same float indexes apply as in a full array.
ValueArray* CreateFloatValueArray(const ValueArrayConstant* constant, memory::Allocator& allocator)
{
    ValueArrayCounts counts;
    counts.floats = constant ? CountValues(*constant).floats : 0;
    return CreateValueArrayWithCounts(counts, allocator);
}

void DestroyValueArray(ValueArray* values, memory::Allocator& allocator)
{
    // The arrays lie inside the block that begins with the header, so they must not be freed one
    // by one.
    if (values)
        allocator.Deallocate(values);
}

// Shared builder for masks (one byte per value) and weights (one float per value). It makes two
// allocations, the record and a zeroed storage that all five arrays are cut from in turn. Booleans
// get no element. Null means failure, with nothing left allocated.
template<class Record, class Element>
static Record* CreateSplitRecord(const ValueArrayCounts& counts, memory::Allocator& allocator, size_t alignment)
{
    Record* record = allocator.Construct<Record>();
    if (!record)
        return nullptr;
    // Widened before adding, so that the sum of five 32-bit counts can't wrap and lead to storage
    // that is too small.
    const uint64_t total = static_cast<uint64_t>(counts.position) + counts.quaternion + counts.scale + counts.floats + counts.ints;
    if (total == 0)
        return record;
    Element* storage = static_cast<Element*>(allocator.Allocate(sizeof(Element) * total, alignment));
    if (!storage)
    {
        allocator.Deallocate(record);
        return nullptr;
    }
    memset(storage, 0, sizeof(Element) * total);
    Element* at = storage;
    // Hands out the next count elements and moves on. Empty arrays must get null here:
    // SplitStorage takes the first non-null pointer for the start of the allocation.
    auto take = [&at](uint32_t count, uint32_t& countField, OffsetPtr<Element>& pointer) {
        countField = count;
        pointer.Set(count ? at : nullptr);
        at += count;
    };
    // Storage order is position, rotation, scale, float, integer in both records.
    take(counts.position, record->m_PositionCount, record->m_PositionValues);
    take(counts.quaternion, record->m_QuaternionCount, record->m_QuaternionValues);
    take(counts.scale, record->m_ScaleCount, record->m_ScaleValues);
    take(counts.floats, record->m_FloatCount, record->m_FloatValues);
    take(counts.ints, record->m_IntCount, record->m_IntValues);
    return record;
}

// The storage starts at the first non-empty array.
template<class Record>
static void* SplitStorage(Record& record)
{
    // With counts 0, 2, 0, 3, 0 the positions are null and the quaternion pointer is the allocated
    // address, while the floats begin two elements further on. The order of these tests must
    // therefore match the order of the take calls in CreateSplitRecord. If all arrays are empty
    // the result is null and there is no storage to free.
    if (!record.m_PositionValues.IsNull())
        return record.m_PositionValues.Get();
    if (!record.m_QuaternionValues.IsNull())
        return record.m_QuaternionValues.Get();
    if (!record.m_ScaleValues.IsNull())
        return record.m_ScaleValues.Get();
    if (!record.m_FloatValues.IsNull())
        return record.m_FloatValues.Get();
    return record.m_IntValues.Get();
}

ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant* constant, memory::Allocator& allocator)
{
    return CreateSplitRecord<ValueArrayMask, uint8_t>(constant ? CountValues(*constant) : ValueArrayCounts(), allocator, 1);
}

ValueArrayMask* CreateValueArrayMaskOfCounts(const ValueArrayCounts& counts, memory::Allocator& allocator)
{
    return CreateSplitRecord<ValueArrayMask, uint8_t>(counts, allocator, 1);
}

// Builds a mask inside memory owned by the caller, with the bytes directly behind the header and
// each set to value. It returns null if the block is null, misaligned for the header or too small.
// The result must not go to DestroyValueArrayMask, which would deallocate the bytes and the header
// as two separate allocations.
ValueArrayMask* PlaceValueArrayMask(const ValueArrayCounts& counts, void* block, size_t bytes, uint8_t value)
{
    const size_t total = ValueArrayMaskBlockSize(counts) - sizeof(ValueArrayMask);
    if (block == nullptr || reinterpret_cast<uintptr_t>(block) % alignof(ValueArrayMask) != 0 || bytes < sizeof(ValueArrayMask) + total)
        return nullptr;
    ValueArrayMask* mask = new (block) ValueArrayMask;
    // The entries are single bytes, so they can follow the header without padding.
    uint8_t* at = reinterpret_cast<uint8_t*>(mask + 1);
    if (total != 0)
        memset(at, value, total);
    // Storage order as CreateValueArrayMask: position, rotation, scale, float, integer.
    auto take = [&at](uint32_t count, uint32_t& countField, OffsetPtr<uint8_t>& pointer) {
        countField = count;
        if (count != 0)
            pointer.Set(at);
        at += count;
    };
    take(counts.position, mask->m_PositionCount, mask->m_PositionValues);
    take(counts.quaternion, mask->m_QuaternionCount, mask->m_QuaternionValues);
    take(counts.scale, mask->m_ScaleCount, mask->m_ScaleValues);
    take(counts.floats, mask->m_FloatCount, mask->m_FloatValues);
    take(counts.ints, mask->m_IntCount, mask->m_IntValues);
    return mask;
}

void DestroyValueArrayMask(ValueArrayMask* mask, memory::Allocator& allocator)
{
    if (!mask)
        return;
    // The storage address is found through the record's own pointers, so it has to be freed before
    // the record.
    if (void* storage = SplitStorage(*mask))
        allocator.Deallocate(storage);
    allocator.Deallocate(mask);
}

ValueArrayWeight* CreateValueArrayWeight(const ValueArrayConstant* constant, memory::Allocator& allocator)
{
    return CreateSplitRecord<ValueArrayWeight, float>(constant ? CountValues(*constant) : ValueArrayCounts(), allocator, 4);
}

void ClearValueArrayWeight(ValueArrayWeight& weight)
{
    // The zero count test keeps the null pointer of an empty array away from memset.
    auto clear = [](uint32_t count, OffsetPtr<float>& values) {
        if (count)
            memset(values.Get(), 0, 4ull * count);
    };
    clear(weight.m_PositionCount, weight.m_PositionValues);
    clear(weight.m_QuaternionCount, weight.m_QuaternionValues);
    clear(weight.m_ScaleCount, weight.m_ScaleValues);
    clear(weight.m_IntCount, weight.m_IntValues);
    clear(weight.m_FloatCount, weight.m_FloatValues);
}

void DestroyValueArrayWeight(ValueArrayWeight* weight, memory::Allocator& allocator)
{
    if (!weight)
        return;
    if (void* storage = SplitStorage(*weight))
        allocator.Deallocate(storage);
    allocator.Deallocate(weight);
}

// The five mask arrays of a mask, for loops over all of them.
namespace
{
struct MaskArray
{
    uint32_t count;
    uint8_t* bytes;
};
// The pointers let a caller write to the entries even though the mask is passed as const. An empty
// array has count 0 and possibly a null pointer, so callers must loop by count.
void MaskArrays(const ValueArrayMask& mask, MaskArray (&arrays)[5])
{
    arrays[0] = {mask.m_PositionCount, mask.m_PositionValues.Get()};
    arrays[1] = {mask.m_QuaternionCount, mask.m_QuaternionValues.Get()};
    arrays[2] = {mask.m_ScaleCount, mask.m_ScaleValues.Get()};
    arrays[3] = {mask.m_FloatCount, mask.m_FloatValues.Get()};
    arrays[4] = {mask.m_IntCount, mask.m_IntValues.Get()};
}

// The arrays are taken once: the compiler cannot tell that a store through an offset pointer leaves the
// offset itself alone, and would read it again for every entry.
template<class Op>
inline void CombineBytes(uint32_t count, const OffsetPtr<uint8_t>& source, OffsetPtr<uint8_t>& destination, Op op)
{
    // Empty arrays may have null pointers, so they are left before either one is fetched. The
    // operation receives the source byte first and the destination byte second.
    if (count == 0)
        return;
    const uint8_t* s = source.Get();
    uint8_t* d = destination.Get();
    for (uint32_t i = 0; i < count; ++i)
        d[i] = op(s[i], d[i]);
}

// Applies the operation to all five arrays over the destination's counts. The source is not
// checked, so each of its arrays must be at least as long as the destination's.
template<class Op>
void CombineMasks(const ValueArrayMask& source, ValueArrayMask& destination, Op op)
{
    CombineBytes(destination.m_PositionCount, source.m_PositionValues, destination.m_PositionValues, op);
    CombineBytes(destination.m_QuaternionCount, source.m_QuaternionValues, destination.m_QuaternionValues, op);
    CombineBytes(destination.m_ScaleCount, source.m_ScaleValues, destination.m_ScaleValues, op);
    CombineBytes(destination.m_FloatCount, source.m_FloatValues, destination.m_FloatValues, op);
    CombineBytes(destination.m_IntCount, source.m_IntValues, destination.m_IntValues, op);
}
} // namespace

namespace
{
inline void FillBytes(uint32_t count, OffsetPtr<uint8_t>& bytes, uint8_t value)
{
    if (count != 0)
        memset(bytes.Get(), value, count);
}
} // namespace

// Filled every pass of every Animator: each array straight, with no table of them in between.
void FillValueArrayMask(ValueArrayMask& mask, uint8_t value)
{
    FillBytes(mask.m_PositionCount, mask.m_PositionValues, value);
    FillBytes(mask.m_QuaternionCount, mask.m_QuaternionValues, value);
    FillBytes(mask.m_ScaleCount, mask.m_ScaleValues, value);
    FillBytes(mask.m_FloatCount, mask.m_FloatValues, value);
    FillBytes(mask.m_IntCount, mask.m_IntValues, value);
}

void ClearValueArrayMask(ValueArrayMask& mask) { FillValueArrayMask(mask, 0); }

void FillValueArrayMaskFloats(ValueArrayMask& mask, uint8_t value)
{
    if (mask.m_FloatCount)
        memset(mask.m_FloatValues.Get(), value, mask.m_FloatCount);
}

void ClearValueArrayMaskFloats(ValueArrayMask& mask) { FillValueArrayMaskFloats(mask, 0); }

void CopyValueArrayMask(const ValueArrayMask& source, ValueArrayMask& destination)
{
    // Bytes are taken over as they are, without being reduced to 0 or 1 as the Or and And forms
    // do.
    CombineMasks(source, destination, [](uint8_t s, uint8_t) { return s; });
}

void CopyValueArrayMaskFloats(const ValueArrayMask& source, ValueArrayMask& destination)
{
    if (destination.m_FloatCount)
        memcpy(destination.m_FloatValues.Get(), source.m_FloatValues.Get(), destination.m_FloatCount);
}

void OrValueArrayMask(const ValueArrayMask& source, ValueArrayMask& destination)
{
    // The result is always 0 or 1, whatever non-zero bytes went in: 0 or 255 combined with 255
    // gives 1.
    CombineMasks(source, destination, [](uint8_t s, uint8_t d) { return static_cast<uint8_t>((s | d) != 0); });
}

// Merges like OrValueArrayMask and reports in the same pass whether every entry of the destination
// is now set. A mask without entries counts as full.
bool OrValueArrayMaskTestFull(const ValueArrayMask& source, ValueArrayMask& destination)
{
    uint8_t all = 1;
    // The operation is passed on by value, but it captures the flag by reference, so all copies of
    // it clear the same flag. Since set is exactly 0 or 1, one unset entry turns the flag to 0 for
    // good.
    CombineMasks(source, destination, [&all](uint8_t s, uint8_t d) {
        const uint8_t set = static_cast<uint8_t>((s | d) != 0);
        all &= set;
        return set;
    });
    return all != 0;
}

void OrValueArrayMaskFloats(const ValueArrayMask& source, ValueArrayMask& destination)
{
    for (uint32_t i = 0; i < destination.m_FloatCount; ++i)
        destination.m_FloatValues[i] = (source.m_FloatValues[i] | destination.m_FloatValues[i]) != 0;
}

void AndValueArrayMask(const ValueArrayMask& source, ValueArrayMask& destination)
{
    // Compares each byte with zero instead of using a bitwise and, so that two set entries with
    // different bits still count: 2 and 1 give 1 here, where 2 & 1 would be 0.
    CombineMasks(source, destination, [](uint8_t s, uint8_t d) { return static_cast<uint8_t>(s != 0 && d != 0); });
}

// Flips only the lowest bit, so the entries must be 0 or 1 beforehand. A byte of 255 would become
// 254 and still count as set.
void InvertValueArrayMask(ValueArrayMask& mask)
{
    MaskArray arrays[5];
    MaskArrays(mask, arrays);
    for (const MaskArray& array : arrays)
        for (uint32_t i = 0; i < array.count; ++i)
            array.bytes[i] ^= 1;
}

// An index of -1 means that the transform has no value of that kind, and it is skipped. Other
// indexes are used directly and must lie inside the mask's arrays; the transform helpers below
// follow the same rule.
void SetValueArrayMaskEntries(const TransformTriple& triple, ValueArrayMask& mask, uint8_t value)
{
    if (triple.position != -1)
        mask.m_PositionValues[triple.position] = value;
    if (triple.rotation != -1)
        mask.m_QuaternionValues[triple.rotation] = value;
    if (triple.scale != -1)
        mask.m_ScaleValues[triple.scale] = value;
}

void ClearTransformMask(const TransformTriple& triple, ValueArrayMask& mask) { SetValueArrayMaskEntries(triple, mask, 0); }

void CopyTransformMask(const TransformTriple& triple, const ValueArrayMask& source, ValueArrayMask& destination)
{
    if (triple.position != -1)
        destination.m_PositionValues[triple.position] = source.m_PositionValues[triple.position];
    if (triple.rotation != -1)
        destination.m_QuaternionValues[triple.rotation] = source.m_QuaternionValues[triple.rotation];
    if (triple.scale != -1)
        destination.m_ScaleValues[triple.scale] = source.m_ScaleValues[triple.scale];
}

template<class T>
static void CopySmaller(uint32_t sourceCount, const OffsetPtr<T>& source, uint32_t destinationCount, OffsetPtr<T>& destination)
{
    // Arrays of different lengths are allowed here. From 5 floats to 3 the first three are copied;
    // from 3 to 5 the last two of the destination keep their old values. A count of zero skips the
    // copy, as either pointer may then be null.
    const uint32_t count = sourceCount < destinationCount ? sourceCount : destinationCount;
    if (count)
        memcpy(static_cast<void*>(destination.Get()), source.Get(), sizeof(T) * count);
}

// Copies by position in each kind's array and includes the booleans, unlike the masked copy.
// Source and destination must not overlap, because the bytes are moved with memcpy.
void CopyValueArray(const ValueArray& s, ValueArray& d)
{
    CopySmaller(s.m_PositionCount, s.m_PositionValues, d.m_PositionCount, d.m_PositionValues);
    CopySmaller(s.m_QuaternionCount, s.m_QuaternionValues, d.m_QuaternionCount, d.m_QuaternionValues);
    CopySmaller(s.m_ScaleCount, s.m_ScaleValues, d.m_ScaleCount, d.m_ScaleValues);
    CopySmaller(s.m_FloatCount, s.m_FloatValues, d.m_FloatCount, d.m_FloatValues);
    CopySmaller(s.m_IntCount, s.m_IntValues, d.m_IntCount, d.m_IntValues);
    CopySmaller(s.m_BoolCount, s.m_BoolValues, d.m_BoolCount, d.m_BoolValues);
}

void CopyValueArrayFloats(const ValueArray& s, ValueArray& d) { CopySmaller(s.m_FloatCount, s.m_FloatValues, d.m_FloatCount, d.m_FloatValues); }

// Entries whose mask byte is zero keep the destination's value; any non-zero byte copies. The
// count is the destination's, so source and mask must both reach that far, in contrast to
// CopySmaller.
template<class T>
static void CopyMasked(uint32_t count, const OffsetPtr<T>& source, OffsetPtr<T>& destination, const OffsetPtr<uint8_t>& mask)
{
    if (count == 0)
        return;
    const T* s = source.Get();
    T* d = destination.Get();
    const uint8_t* m = mask.Get();
    for (uint32_t i = 0; i < count; ++i)
        if (m[i])
            d[i] = s[i];
}

void CopyValueArrayMasked(const ValueArray& s, ValueArray& d, const ValueArrayMask& m)
{
    CopyMasked(d.m_PositionCount, s.m_PositionValues, d.m_PositionValues, m.m_PositionValues);
    CopyMasked(d.m_QuaternionCount, s.m_QuaternionValues, d.m_QuaternionValues, m.m_QuaternionValues);
    CopyMasked(d.m_ScaleCount, s.m_ScaleValues, d.m_ScaleValues, m.m_ScaleValues);
    CopyMasked(d.m_FloatCount, s.m_FloatValues, d.m_FloatValues, m.m_FloatValues);
    CopyMasked(d.m_IntCount, s.m_IntValues, d.m_IntValues, m.m_IntValues);
}

// Copies the default into entries that were not written but are let through by pass, and rewrites
// the written mask along the way. Afterwards written is 0 exactly where a default was called for,
// and 1 everywhere else. An unwritten entry that pass excludes keeps its value but is also marked
// 1.
template<class T>
static void FillUnwritten(uint32_t maskCount, uint32_t valueCount, const OffsetPtr<T>& defaults, OffsetPtr<T>& values,
    const OffsetPtr<uint8_t>& pass, OffsetPtr<uint8_t>& written)
{
    if (maskCount == 0)
        return;
    const T* d = defaults.Get();
    T* v = values.Get();
    const uint8_t* p = pass.Get();
    uint8_t* w = written.Get();
    for (uint32_t i = 0; i < maskCount; ++i)
    {
        // Only a byte of exactly 1 counts as written. Traced through: written 0 with pass 1 copies
        // the default and leaves 0; written 0 with pass 0 copies nothing and becomes 1; written 1
        // stays 1 for either pass.
        const bool fill = (w[i] ^ 1) != 0 && p[i] != 0;
        // The loop runs over the mask's count, which may exceed the number of values, as with an
        // array that lacks this kind. Entries beyond the values only have their mask byte updated.
        if (fill && i < valueCount)
            v[i] = d[i];
        w[i] = fill ? 0 : 1;
    }
}

// The written mask's counts drive all five passes, so pass must be at least as long in each kind,
// and defaults must cover every value that gets filled. The mask w is changed, so a second call
// with it would not see the same unwritten entries.
void FillUnwrittenFromDefaults(const ValueArray& d, ValueArray& v, const ValueArrayMask& p, ValueArrayMask& w)
{
    FillUnwritten(w.m_PositionCount, v.m_PositionCount, d.m_PositionValues, v.m_PositionValues, p.m_PositionValues, w.m_PositionValues);
    FillUnwritten(w.m_QuaternionCount, v.m_QuaternionCount, d.m_QuaternionValues, v.m_QuaternionValues, p.m_QuaternionValues, w.m_QuaternionValues);
    FillUnwritten(w.m_ScaleCount, v.m_ScaleCount, d.m_ScaleValues, v.m_ScaleValues, p.m_ScaleValues, w.m_ScaleValues);
    FillUnwritten(w.m_FloatCount, v.m_FloatCount, d.m_FloatValues, v.m_FloatValues, p.m_FloatValues, w.m_FloatValues);
    FillUnwritten(w.m_IntCount, v.m_IntCount, d.m_IntValues, v.m_IntValues, p.m_IntValues, w.m_IntValues);
}

void CopyValueArrayFloatsMasked(const ValueArray& s, ValueArray& d, const ValueArrayMask& m)
{
    CopyMasked(d.m_FloatCount, s.m_FloatValues, d.m_FloatValues, m.m_FloatValues);
}

void CopyTransformValues(const TransformTriple& triple, const ValueArray& s, ValueArray& d)
{
    if (triple.position != -1)
        d.m_PositionValues[triple.position] = s.m_PositionValues[triple.position];
    if (triple.rotation != -1)
        d.m_QuaternionValues[triple.rotation] = s.m_QuaternionValues[triple.rotation];
    if (triple.scale != -1)
        d.m_ScaleValues[triple.scale] = s.m_ScaleValues[triple.scale];
}

// Moves one value between two layouts, where the same value may sit in different slots: each
// side's index comes from its own entry.
static void CopyValue(const ValueConstant& from, const ValueArray& s, const ValueConstant& to, ValueArray& d)
{
    // Values are never converted. This also separates booleans from triggers: they share storage,
    // yet a boolean entry mapped to a trigger entry copies nothing.
    if (from.m_Type != to.m_Type)
        return;
    switch (from.m_Type)
    {
        case kPositionType: d.m_PositionValues[to.m_Index] = s.m_PositionValues[from.m_Index]; break;
        case kQuaternionType: d.m_QuaternionValues[to.m_Index] = s.m_QuaternionValues[from.m_Index]; break;
        case kScaleType: d.m_ScaleValues[to.m_Index] = s.m_ScaleValues[from.m_Index]; break;
        case kFloatType: d.m_FloatValues[to.m_Index] = s.m_FloatValues[from.m_Index]; break;
        case kIntType: d.m_IntValues[to.m_Index] = s.m_IntValues[from.m_Index]; break;
        case kBoolType:
        case kTriggerType: d.m_BoolValues[to.m_Index] = s.m_BoolValues[from.m_Index]; break;
        default: break;
    }
}

// The map has one element per destination entry, naming the source entry to read, or -1 to leave
// the destination as it is. With map {2, -1}, destination entry 0 receives source entry 2 and
// entry 1 is untouched. One source entry may feed several destinations.
void CopyValueArrayByDestinationMap(const ValueArrayConstant& sourceConstant, const ValueArray& source,
    const ValueArrayConstant& destinationConstant, ValueArray& destination, const int32_t* map)
{
    for (uint32_t i = 0; i < destinationConstant.m_Count; ++i)
        if (map[i] != -1)
            CopyValue(sourceConstant.m_ValueArray[map[i]], source, destinationConstant.m_ValueArray[i], destination);
}

// The map runs the other way here: one element per source entry, naming the destination entry to
// write, or -1 to drop the value. If two source entries name the same destination, the later one
// wins.
void CopyValueArrayBySourceMap(const ValueArrayConstant& sourceConstant, const ValueArray& source,
    const ValueArrayConstant& destinationConstant, ValueArray& destination, const int32_t* map)
{
    for (uint32_t i = 0; i < sourceConstant.m_Count; ++i)
        if (map[i] != -1)
            CopyValue(sourceConstant.m_ValueArray[i], source, destinationConstant.m_ValueArray[map[i]], destination);
}

// Checks that every stored entry's index fits the array that CountValues would size for its kind,
// which the copies between layouts rely on without testing. Two float entries with indexes 0 and 2
// fail, since only two floats are counted. Repeated indexes pass. The first bad entry is logged
// under the name given in what, and checking stops there.
bool ValidateValueArrayConstant(const ValueArrayConstant& constant, const char* what)
{
    // Has to come before the counting, which reads the entries.
    if (constant.m_Count && constant.m_ValueArray.IsNull())
    {
        ErrorStringFormat("The %s value layout has %u entries but no entry array.", what, constant.m_Count);
        return false;
    }
    const ValueArrayCounts counts = CountValues(constant);
    for (uint32_t i = 0; i < constant.m_Count; ++i)
    {
        const ValueConstant& entry = constant.m_ValueArray[i];
        uint32_t limit = 0;
        switch (entry.m_Type)
        {
            case kPositionType: limit = counts.position; break;
            case kQuaternionType: limit = counts.quaternion; break;
            case kScaleType: limit = counts.scale; break;
            case kFloatType: limit = counts.floats; break;
            case kIntType: limit = counts.ints; break;
            case kBoolType:
            case kTriggerType: limit = counts.bools; break;
            default: continue; // kinds without storage are never read
        }
        if (entry.m_Index >= limit)
        {
            ErrorStringFormat("The %s value layout's entry %u has index %u among %u values of its kind.", what, i, entry.m_Index, limit);
            return false;
        }
    }
    return true;
}
} // namespace kinetra
