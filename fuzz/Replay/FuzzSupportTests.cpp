// The helpers the fuzz targets share, under the collector as the targets run them.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/FuzzManagedText.h"

namespace
{
// Garbage of the fields' sizes, made out of line so that none of it stays referenced from this frame: a
// field the collector had freed would be handed out again here.
[[gnu::noinline]] void Churn()
{
    for (int i = 0; i < 20000; ++i)
        (void)mr::Str(std::string(static_cast<size_t>(i % 24), 'x'));
}
} // namespace

TEST(FuzzManagedFields, FieldsOutliveCollectionsWhileTheNextOnesAreMade)
{
    mr::EnsureThreadAttached();
    std::string bytes;
    for (int i = 0; i < 64; ++i)
        bytes += "field " + std::to_string(i) + "\x1E";
    mr::Ref<System::Array<System::String>> fields =
        FuzzManagedFields(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
    mr::CollectGarbage();
    Churn();
    mr::CollectGarbage();
    Churn();
    ASSERT_EQ(fields->get_Length(), 65);
    for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ((*fields)[i]->ToUtf8(), "field " + std::to_string(i)) << i;
    EXPECT_EQ((*fields)[64]->get_Length(), 0);
}
