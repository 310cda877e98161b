#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Objects/Core/Tests/RecordingTransfer.h"
#include "Runtime/Objects/Player/StartupManagers.h"

// Assets store their name first ("m_Name", meta flag 1, length-prefixed and padded to 4 bytes) and rename
// only when the text differs, keeping the heap copy under the object's own label.
TEST(NamedObject, StoredNameAndRenaming)
{
    PreloadData* asset = ObjectProduce<PreloadData>(kMemResource);
    EXPECT_STREQ(asset->GetName(), "");

    RecordingDescriber describer;
    describer.Transfer(*asset, "Base");
    EXPECT_EQ(describer.Describe().substr(0, 62), "Base PreloadData\n  m_Name string meta=1\n    Array Array meta=1");

    asset->SetName("Heroes");
    asset->GetAssetsInternal().push_back(PPtr<Object>());
    RecordingWriter writer;
    writer.Transfer(*asset, "Base");
    ASSERT_GE(writer.bytes.size(), 16u);
    int32_t length, nextField;
    memcpy(&length, writer.bytes.data(), 4);
    memcpy(&nextField, writer.bytes.data() + 12, 4); // the asset count, after two bytes of padding
    EXPECT_EQ(length, 6);
    EXPECT_EQ(memcmp(writer.bytes.data() + 4, "Heroes\0\0", 8), 0);
    EXPECT_EQ(nextField, 1);

    const char* before = asset->GetName();
    asset->SetName("Heroes");
    EXPECT_EQ(asset->GetName(), before); // same text: kept
    int32_t label;
    memcpy(&label, before - sizeof(int32_t), sizeof(label));
    EXPECT_EQ(label, kMemResource);
    asset->SetName("Data");
    EXPECT_STREQ(asset->GetName(), "Data");
    DestroyObjectAndFree(asset);
}
