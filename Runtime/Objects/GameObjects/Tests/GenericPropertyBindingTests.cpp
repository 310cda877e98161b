/*
 * Registers named float and bool properties in a binding table, resolves a path to an entry by its
 * hash, and reads and writes the value through that entry's callbacks. It also checks the lookups
 * that must fail and the fixed capacity of the table.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/GenericPropertyBinding.h"
#include "Runtime/Objects/GameObjects/Tests/GameObjectTestSupport.h"

namespace
{
float s_Range = 0.0f;
float GetRange(Object*, const BoundCurve&) { return s_Range; }
void SetRange(Object*, const BoundCurve&, float value) { s_Range = value; }
// Returns a value that GetRange does not give here, so a lookup landing on the wrong entry shows
// up in the read.
float GetOther(Object*, const BoundCurve&) { return -1.0f; }
} // namespace

TEST(GenericPropertyBinding, PathsBindByExactHash)
{
    s_Range = 3.0f;
    GenericPropertyBinding* binding = CreateGenericPropertyBinding();
    GenericPropertyBindingRegister(*binding, "m_Intensity", &kAnimationFloatValue, &GetOther, nullptr);
    GenericPropertyBindingRegister(*binding, "m_Range", &kAnimationFloatValue, &GetRange, &SetRange);
    GenericPropertyBindingRegister(*binding, "m_DrawHalo", &kAnimationBoolValue, &GetOther, nullptr);

    BoundCurve bound;
    ASSERT_TRUE(binding->GenerateBinding("m_Range", false, bound));
    EXPECT_EQ(bound.attribute, AnimationPropertyHash("m_Range"));
    EXPECT_EQ(binding->BindValue(bound), &kAnimationFloatValue);
    // The index is the place in registration order: m_Range was registered second.
    EXPECT_EQ(bound.customIndex, 1);
    EXPECT_EQ(binding->GetFloatValue(bound), 3.0f);
    binding->SetFloatValue(bound, 8.0f);
    EXPECT_EQ(s_Range, 8.0f);

    BoundCurve other;
    // The hash covers the exact spelling, so a change of case misses; an object reference never
    // matches these value entries.
    EXPECT_FALSE(binding->GenerateBinding("m_range", false, other));
    EXPECT_FALSE(binding->GenerateBinding("m_Range", true, other));
    bound.isObjectReference = true;
    EXPECT_EQ(binding->BindValue(bound), nullptr);

    // The table holds 16 entries.
    LogCapture log;
    // Three entries exist, so i runs from 3 to 15 and fills the table; the next registration fails
    // with one log message.
    for (int i = binding->GetCount(); i < GenericPropertyBinding::kMaxEntries; ++i)
        EXPECT_TRUE(GenericPropertyBindingRegister(*binding, ("p" + std::to_string(i)).c_str(), &kAnimationFloatValue, &GetOther, nullptr));
    EXPECT_FALSE(GenericPropertyBindingRegister(*binding, "m_Extra", &kAnimationFloatValue, &GetOther, nullptr));
    EXPECT_EQ(log.Count(), 1u);
    DestroyGenericPropertyBinding(binding);
}
