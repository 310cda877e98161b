// Value arrays, masks and weights: layout, defaults, mask algebra, copies and lookup.
#include <gtest/gtest.h>

#include <cstring>

#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Testing/LogCapture.h"

namespace kinetra
{
namespace
{
// Two positions, a rotation, a scale, two floats, an integer, a boolean and a trigger, keyed 10, 11, ...
struct Layout
{
    // The destructor body runs before the members are destroyed, so this allocator is still alive
    // when the constant is handed back to it.
    memory::KinetraAllocator allocator{kMemAnimation};
    ValueArrayConstant* constant = nullptr;

    Layout()
    {
        // Entry i has key 10 + i, so key 14 is entry 4, the first float, and key 16 is entry 6,
        // the integer. The tests below rely on these positions.
        const uint32_t types[] = {kPositionType, kPositionType, kQuaternionType, kScaleType, kFloatType, kFloatType, kIntType, kBoolType, kTriggerType};
        // An index counts within the storage of its kind, not across the layout: entry 5 is the
        // second float and has index 1. The trigger has index 1 because it shares the boolean
        // storage, where the boolean holds slot 0.
        const uint32_t indices[] = {0, 1, 0, 0, 0, 1, 0, 0, 1};
        constant = CreateValueArrayConstant(kLastType, 9, allocator);
        for (uint32_t i = 0; i < 9; ++i)
            constant->m_ValueArray[i] = ValueConstant{10 + i, types[i], indices[i]};
    }
    ~Layout() { DestroyValueArrayConstant(constant, allocator); }
};
} // namespace

TEST(KinetraValueArray, CreationSizesEveryKindAndFillsDefaults)
{
    Layout layout;
    ValueArray* values = CreateValueArray(layout.constant, layout.allocator);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(values) % 64, 0u);
    EXPECT_EQ(values->m_PositionCount, 2u);
    EXPECT_EQ(values->m_QuaternionCount, 1u);
    EXPECT_EQ(values->m_ScaleCount, 1u);
    EXPECT_EQ(values->m_FloatCount, 2u);
    EXPECT_EQ(values->m_IntCount, 1u);
    // One boolean plus one trigger, since both live in the same array.
    EXPECT_EQ(values->m_BoolCount, 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(values->m_PositionValues.Get()) % 16, 0u);
    // A new array holds neutral values: the identity rotation, a scale of one and a zero position.
    // The scale's fourth lane is 0, not 1.
    EXPECT_EQ(values->m_QuaternionValues[0].w, 1.0f);
    EXPECT_EQ(values->m_ScaleValues[0].x, 1.0f);
    EXPECT_EQ(values->m_ScaleValues[0].w, 0.0f);
    EXPECT_EQ(values->m_PositionValues[1].x, 0.0f);
    // The whole array lies in its one block.
    const uint8_t* end = reinterpret_cast<const uint8_t*>(values) + ValueArrayBlockSize(CountValues(*layout.constant));
    // The pointer is one past the second boolean, so it may equal the end of the block but not
    // pass it.
    EXPECT_LE(values->m_BoolValues.Get() + 2, reinterpret_cast<const bool*>(end));

    // The float-only array is made from the same layout but leaves positions at count 0 with a
    // null pointer, so a loop bounded by the count never reads them.
    ValueArray* floats = CreateFloatValueArray(layout.constant, layout.allocator);
    EXPECT_EQ(floats->m_FloatCount, 2u);
    EXPECT_EQ(floats->m_PositionCount, 0u);
    EXPECT_TRUE(floats->m_PositionValues.IsNull());

    ValueArrayMask* mask = CreateValueArrayMask(layout.constant, layout.allocator);
    ValueArrayWeight* weight = CreateValueArrayWeight(layout.constant, layout.allocator);
    EXPECT_EQ(mask->m_PositionCount, 2u);
    EXPECT_EQ(mask->m_IntCount, 1u);
    EXPECT_EQ(weight->m_FloatCount, 2u);
    // Weights declare integers before floats, but both records store floats first.
    EXPECT_EQ(weight->m_IntValues.Get(), weight->m_FloatValues.Get() + 2);
    // Both pointers step by element, so + 2 skips two bytes in the mask but two floats in the
    // weights.
    EXPECT_EQ(mask->m_IntValues.Get(), mask->m_FloatValues.Get() + 2);

    // An empty constant has count 0 and a null array. Creation must still return a record, because
    // the counts are read through the pointers below.
    ValueArrayConstant empty;
    ValueArray* none = CreateValueArray(&empty, layout.allocator);
    ValueArrayMask* noMask = CreateValueArrayMask(&empty, layout.allocator);
    EXPECT_EQ(none->m_BoolCount + none->m_PositionCount + noMask->m_FloatCount, 0u);
    // These two calls have no expectation of their own: they must return without touching null
    // storage. The copy takes the smaller count of each kind, which is 0 here, so the larger
    // destination keeps its values.
    FillValueArrayMask(*noMask, 1);
    CopyValueArray(*none, *values);

    for (ValueArray* v : {values, floats, none})
        DestroyValueArray(v, layout.allocator);
    DestroyValueArrayMask(mask, layout.allocator);
    DestroyValueArrayMask(noMask, layout.allocator);
    DestroyValueArrayWeight(weight, layout.allocator);
    // Destroying null is allowed and does nothing.
    DestroyValueArray(nullptr, layout.allocator);
    DestroyValueArrayMask(nullptr, layout.allocator);
}

// In each two-mask operation the second mask is both an operand and the result, so the steps below
// build on what the previous one left in b.
TEST(KinetraValueArray, MaskAlgebraStoresZeroOrOne)
{
    Layout layout;
    ValueArrayMask* a = CreateValueArrayMask(layout.constant, layout.allocator);
    ValueArrayMask* b = CreateValueArrayMask(layout.constant, layout.allocator);
    // Any nonzero byte counts as set. A plain bitwise or of 7 and 9 would give 15, while the
    // expected result is 1, and the 3 set next must become 1 as well.
    a->m_PositionValues[0] = 7;
    b->m_PositionValues[0] = 9;
    b->m_FloatValues[1] = 3;
    OrValueArrayMask(*a, *b);
    EXPECT_EQ(b->m_PositionValues[0], 1);
    EXPECT_EQ(b->m_FloatValues[1], 1);
    a->m_PositionValues[0] = 5;
    // The float entry was never set in a, so the 1 that the or left in b turns into 0.
    AndValueArrayMask(*a, *b);
    EXPECT_EQ(b->m_PositionValues[0], 1);
    EXPECT_EQ(b->m_FloatValues[1], 0);
    // Inverting twice gives back the same mask, which holds because the entries are already 0 or
    // 1.
    InvertValueArrayMask(*b);
    EXPECT_EQ(b->m_PositionValues[0], 0);
    EXPECT_EQ(b->m_IntValues[0], 1);
    InvertValueArrayMask(*b);
    EXPECT_EQ(b->m_PositionValues[0], 1);
    EXPECT_EQ(b->m_IntValues[0], 0);

    // Cleared first, so that the sum checked below can only come from entries the triple wrote.
    ClearValueArrayMask(*b);
    // An index of -1 is skipped, so only rotation 0 is set while position and scale stay 0.
    SetValueArrayMaskEntries(TransformTriple{-1, 0, -1}, *b, 1);
    EXPECT_EQ(b->m_QuaternionValues[0], 1);
    EXPECT_EQ(b->m_PositionValues[0] + b->m_ScaleValues[0], 0);
    // Only the float range is filled; the integer entry, which is stored right after it, must stay
    // 0.
    FillValueArrayMaskFloats(*a, 1);
    EXPECT_EQ(a->m_FloatValues[1], 1);
    EXPECT_EQ(a->m_IntValues[0], 0);

    // The or that tells whether it left every entry set: the last entry alone unset is not full.
    FillValueArrayMask(*b, 0);
    // Filled with 4 and not 1, so the test also sees the or reduce its result to 1.
    FillValueArrayMask(*a, 4);
    // Integers are stored last, so this is the final entry of the whole mask, the one a full test
    // that stops too early would miss.
    a->m_IntValues[a->m_IntCount - 1] = 0;
    EXPECT_FALSE(OrValueArrayMaskTestFull(*a, *b));
    EXPECT_EQ(b->m_PositionValues[0], 1);
    EXPECT_EQ(b->m_IntValues[b->m_IntCount - 1], 0);
    // After the first or, b lacks only its last entry, so this one byte is enough to make it full.
    a->m_IntValues[a->m_IntCount - 1] = 1;
    EXPECT_TRUE(OrValueArrayMaskTestFull(*a, *b));
    EXPECT_TRUE(OrValueArrayMaskTestFull(*a, *b)) << "full stays full";
    DestroyValueArrayMask(a, layout.allocator);
    DestroyValueArrayMask(b, layout.allocator);
}

// A mask placed from the layout's counts has the counts and storage order of one made from the layout,
// every entry at the fill value, and declines a block too small or misaligned for it.
TEST(KinetraValueArray, PlacedMaskMatchesAMadeMaskAndDeclinesShortBlocks)
{
    Layout layout;
    const ValueArrayCounts counts = CountValues(*layout.constant);
    ValueArrayMask* made = CreateValueArrayMask(layout.constant, layout.allocator);
    const size_t bytes = ValueArrayMaskBlockSize(counts);
    // Two positions, one rotation, one scale, two floats and one integer make the 7 bytes.
    EXPECT_EQ(bytes, sizeof(ValueArrayMask) + 7u); // the boolean and the trigger take no mask entry
    // The alignment makes block a valid place and block + 1 an invalid one. The 32 spare bytes
    // exceed the 7 entries, so a guard byte remains after the mask.
    alignas(16) uint8_t block[sizeof(ValueArrayMask) + 32];
    for (const uint8_t fill : {uint8_t(0), uint8_t(1)})
    {
        // 0xCD differs from both fill values, so an entry left unwritten or a write past the end
        // shows up.
        std::memset(block, 0xCD, sizeof(block));
        ValueArrayMask* placed = PlaceValueArrayMask(counts, block, bytes, fill);
        ASSERT_EQ(static_cast<void*>(placed), static_cast<void*>(block));
        const ValueArrayMask* both[] = {made, placed};
        for (const ValueArrayMask* m : both)
        {
            EXPECT_EQ(m->m_PositionCount, 2u);
            EXPECT_EQ(m->m_QuaternionCount, 1u);
            EXPECT_EQ(m->m_ScaleCount, 1u);
            EXPECT_EQ(m->m_FloatCount, 2u);
            EXPECT_EQ(m->m_IntCount, 1u);
            // Each kind starts where the previous one ends, which is why one compare of 7 bytes
            // from the position pointer covers every entry.
            EXPECT_EQ(m->m_QuaternionValues.Get(), m->m_PositionValues.Get() + 2);
            EXPECT_EQ(m->m_ScaleValues.Get(), m->m_QuaternionValues.Get() + 1);
            EXPECT_EQ(m->m_FloatValues.Get(), m->m_ScaleValues.Get() + 1);
            EXPECT_EQ(m->m_IntValues.Get(), m->m_FloatValues.Get() + 2);
        }
        FillValueArrayMask(*made, fill);
        EXPECT_EQ(std::memcmp(placed->m_PositionValues.Get(), made->m_PositionValues.Get(), 7), 0);
        EXPECT_EQ(placed->m_IntValues[0], fill);
        EXPECT_EQ(block[bytes], 0xCD) << "nothing past the mask's block is written";
    }
    // The exact size was accepted above; one byte less must give null.
    EXPECT_EQ(PlaceValueArrayMask(counts, block, bytes - 1, 1), nullptr);
    EXPECT_EQ(PlaceValueArrayMask(counts, block + 1, bytes, 1), nullptr);
    EXPECT_EQ(PlaceValueArrayMask(counts, nullptr, bytes, 1), nullptr);
    // No values: the record alone, with no storage.
    ValueArrayMask* none = PlaceValueArrayMask(ValueArrayCounts(), block, sizeof(ValueArrayMask), 1);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->m_PositionValues.IsNull() && none->m_IntValues.IsNull());
    EXPECT_EQ(none->m_PositionCount + none->m_FloatCount + none->m_IntCount, 0u);
    // Only the made mask goes back to the allocator; the placed ones live in the local block.
    DestroyValueArrayMask(made, layout.allocator);
}

// The fused fill agrees with the invert, and, masked copy and invert it replaces, values and mask alike,
// for every pairing of pass and written bytes.
TEST(KinetraValueArray, FillUnwrittenFromDefaultsMatchesTheMaskSteps)
{
    Layout layout;
    ValueArray* defaults = CreateValueArray(layout.constant, layout.allocator);
    ValueArray* fused = CreateValueArray(layout.constant, layout.allocator);
    ValueArray* stepped = CreateValueArray(layout.constant, layout.allocator);
    ValueArrayMask* pass = CreateValueArrayMask(layout.constant, layout.allocator);
    ValueArrayMask* fusedMask = CreateValueArrayMask(layout.constant, layout.allocator);
    ValueArrayMask* steppedMask = CreateValueArrayMask(layout.constant, layout.allocator);
    // Defaults are built from 1 and the outputs from 5, so each value shows which side it came
    // from. For the rotation the w lane tells: 1 in the default, 0 in the output.
    for (uint32_t i = 0; i < 2; ++i)
    {
        defaults->m_PositionValues[i] = MakeFloat3(1, 1, 1);
        defaults->m_FloatValues[i] = 1.0f;
    }
    defaults->m_QuaternionValues[0] = float4{0, 0, 0, 1};
    defaults->m_ScaleValues[0] = MakeFloat3(1, 1, 1);
    defaults->m_IntValues[0] = 1;
    for (uint32_t combination = 0; combination < 4; ++combination)
    {
        // Bit 0 is the pass byte and bit 1 the written byte: combination 1 is passed but
        // unwritten, the one case where the default must be taken.
        const uint8_t passByte = combination & 1, writtenByte = (combination >> 1) & 1;
        FillValueArrayMask(*pass, passByte);
        FillValueArrayMask(*fusedMask, writtenByte);
        FillValueArrayMask(*steppedMask, writtenByte);
        // The values are set again on each round, because combination 1 replaces them with the
        // defaults.
        for (ValueArray* v : {fused, stepped})
        {
            v->m_PositionValues[1] = MakeFloat3(5, 5, 5);
            v->m_QuaternionValues[0] = float4{0, 1, 0, 0};
            v->m_ScaleValues[0] = MakeFloat3(5, 5, 5);
            v->m_FloatValues[1] = 5.0f;
            v->m_IntValues[0] = 5;
        }
        FillUnwrittenFromDefaults(*defaults, *fused, *pass, *fusedMask);
        // The invert marks what is unwritten, the and keeps what also passes, the copy fills it,
        // and the last invert turns the mask back. For combination 1 the byte goes 0, 1, 1, then
        // 0; for combination 0 it goes 0, 1, 0, then 1. So the final byte is 0 just where a
        // default was copied.
        InvertValueArrayMask(*steppedMask);
        AndValueArrayMask(*pass, *steppedMask);
        CopyValueArrayMasked(*defaults, *stepped, *steppedMask);
        InvertValueArrayMask(*steppedMask);
        SCOPED_TRACE(combination);
        EXPECT_EQ(fused->m_PositionValues[1].x, stepped->m_PositionValues[1].x);
        EXPECT_EQ(fused->m_QuaternionValues[0].w, stepped->m_QuaternionValues[0].w);
        EXPECT_EQ(fused->m_ScaleValues[0].y, stepped->m_ScaleValues[0].y);
        EXPECT_EQ(fused->m_FloatValues[1], stepped->m_FloatValues[1]);
        EXPECT_EQ(fused->m_IntValues[0], stepped->m_IntValues[0]);
        // Checked against fixed numbers too, since the two ways could agree and both be wrong.
        EXPECT_EQ(fused->m_FloatValues[1], passByte == 1 && writtenByte == 0 ? 1.0f : 5.0f);
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_EQ(fusedMask->m_PositionValues[i], steppedMask->m_PositionValues[i]);
        EXPECT_EQ(fusedMask->m_QuaternionValues[0], steppedMask->m_QuaternionValues[0]);
        EXPECT_EQ(fusedMask->m_ScaleValues[0], steppedMask->m_ScaleValues[0]);
        EXPECT_EQ(fusedMask->m_FloatValues[0], steppedMask->m_FloatValues[0]);
        EXPECT_EQ(fusedMask->m_IntValues[0], steppedMask->m_IntValues[0]);
    }
    for (ValueArray* v : {defaults, fused, stepped})
        DestroyValueArray(v, layout.allocator);
    for (ValueArrayMask* m : {pass, fusedMask, steppedMask})
        DestroyValueArrayMask(m, layout.allocator);
}

TEST(KinetraValueArray, CopiesFollowCountsMasksAndMaps)
{
    Layout layout;
    ValueArray* source = CreateValueArray(layout.constant, layout.allocator);
    ValueArray* destination = CreateValueArray(layout.constant, layout.allocator);
    ValueArrayMask* mask = CreateValueArrayMask(layout.constant, layout.allocator);
    source->m_PositionValues[1] = MakeFloat3(1, 2, 3);
    source->m_FloatValues[0] = 4.0f;
    source->m_FloatValues[1] = 5.0f;
    source->m_IntValues[0] = 6;
    source->m_BoolValues[1] = true;

    // Float 0 is left unmasked, so the copy must leave the destination's default there although
    // the source holds 4.
    mask->m_FloatValues[1] = 1;
    mask->m_IntValues[0] = 1;
    CopyValueArrayMasked(*source, *destination, *mask);
    EXPECT_EQ(destination->m_FloatValues[0], 0.0f);
    EXPECT_EQ(destination->m_FloatValues[1], 5.0f);
    EXPECT_EQ(destination->m_IntValues[0], 6);
    EXPECT_FALSE(destination->m_BoolValues[1]); // booleans have no mask and are never copied masked

    // Per kind only the smaller count is copied, booleans included.
    ValueArrayConstant* small = CreateValueArrayConstant(kBoolType, 1, layout.allocator);
    // This array has a single boolean and no other values, so copies to and from it are bounded by
    // 1 for booleans and 0 for the other kinds.
    ValueArray* one = CreateValueArray(small, layout.allocator);
    one->m_BoolValues[0] = true;
    CopyValueArray(*one, *destination);
    EXPECT_TRUE(destination->m_BoolValues[0]);
    EXPECT_FALSE(destination->m_BoolValues[1]);
    // The same limit applies with the larger array as the source: slot 0 is overwritten with false
    // and slot 1 has nowhere to go.
    CopyValueArray(*source, *one);
    EXPECT_FALSE(one->m_BoolValues[0]);

    // Position 1 is copied and the two -1 indices are skipped.
    CopyTransformValues(TransformTriple{1, -1, -1}, *source, *destination);
    EXPECT_EQ(destination->m_PositionValues[1].z, 3.0f);

    // Remapped: a float and an integer under the same key do not meet.
    ValueArrayConstant* other = CreateValueArrayConstant(kLastType, 2, layout.allocator);
    // Key 14 is an integer here but a float in the source layout.
    other->m_ValueArray[0] = ValueConstant{14, kIntType, 0};
    other->m_ValueArray[1] = ValueConstant{15, kFloatType, 0};
    ValueArray* remapped = CreateValueArray(other, layout.allocator);
    // One source entry per destination entry. Destination 0, an integer, is given source 4, a
    // float, and stays 0; destination 1 is given source 5, also a float, and receives 5.
    const int32_t byDestination[] = {4, 5};
    CopyValueArrayByDestinationMap(*layout.constant, *source, *other, *remapped, byDestination);
    EXPECT_EQ(remapped->m_IntValues[0], 0);
    EXPECT_EQ(remapped->m_FloatValues[0], 5.0f);
    // This map runs the other way, with one slot for each of the 9 source entries and -1 for those
    // that go nowhere.
    int32_t bySource[9];
    for (int32_t& entry : bySource)
        entry = -1;
    // Source entry 6 is the integer with key 16 and destination entry 0 has key 14: the map
    // decides the pairing and the keys need not match.
    bySource[6] = 0;
    remapped->m_IntValues[0] = 0;
    CopyValueArrayBySourceMap(*layout.constant, *source, *other, *remapped, bySource);
    EXPECT_EQ(remapped->m_IntValues[0], 6);

    for (ValueArray* v : {source, destination, one, remapped})
        DestroyValueArray(v, layout.allocator);
    DestroyValueArrayConstant(small, layout.allocator);
    DestroyValueArrayConstant(other, layout.allocator);
    DestroyValueArrayMask(mask, layout.allocator);
}

TEST(KinetraValueArray, LookupAndLayoutValidation)
{
    Layout layout;
    // A null layout finds nothing and is not an error.
    EXPECT_EQ(FindValueIndex(nullptr, 10), -1);
    EXPECT_EQ(FindValueIndex(layout.constant, 14), 4);
    EXPECT_EQ(FindValueIndex(layout.constant, 99), -1);
    // Entry 5 now repeats the key of entry 4. The clone made below keeps the repeat and still
    // validates, so equal keys are accepted.
    layout.constant->m_ValueArray[5].m_ID = 14;
    EXPECT_EQ(FindValueIndex(layout.constant, 14), 4); // the first of two equal keys

    ValueArrayConstant* clone = CloneValueArrayConstant(layout.constant, layout.allocator);
    EXPECT_EQ(std::memcmp(clone->m_ValueArray.Get(), layout.constant->m_ValueArray.Get(), 9 * sizeof(ValueConstant)), 0);
    EXPECT_TRUE(ValidateValueArrayConstant(*clone, "test"));
    // Capture starts after the valid check, so the single message counted below belongs to the
    // failing one.
    LogCapture log;
    // Entry 8 is the trigger, which shares slots 0 and 1 with the boolean.
    clone->m_ValueArray[8].m_Index = 2; // only two boolean slots
    EXPECT_FALSE(ValidateValueArrayConstant(*clone, "test"));
    EXPECT_EQ(log.Messages().size(), 1u);
    DestroyValueArrayConstant(clone, layout.allocator);
}
} // namespace kinetra
