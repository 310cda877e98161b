/*
 * Checks that built-in resources are found by class and name in a resource file reached through a
 * path mapping. The fixture writes a small file under the name the table uses, clears the objects
 * from memory and restarts the manager. Each test then sets up the mapping, fills a fresh table
 * and looks entries up, comparing both the returned object and the logged messages.
 */
#include <string>
#include <utility>

#include "Runtime/Loading/Tests/AssetStandIns.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
class BuiltinResourceFileTest : public LoadingTest
{
protected:
    // The engine's resource file under the name the table knows it by, written where the bundle keeps it.
    void WriteResourceFile()
    {
        // The folder has to exist before the file is written into it further down.
        ASSERT_TRUE(CreateDirectoryRecursive(CoreString(Path("Bundle/Data").c_str())));
        // The numbers given to the objects matter: looking up "Soft.psd" succeeds only because the
        // texture is stored under the ID its table entry expects.
        ObjectFileWriter file(*m_Manager, "Library/orvix default resources");
        file.CreateObject<Texture2D>(10001)->SetName("Soft");
        file.CreateObject<Shader>(17)->SetName("Hidden/InternalErrorShader");
        // Where the font should be, a texture: a look-up as Font must refuse it.
        file.CreateObject<Texture2D>(10102);
        ASSERT_TRUE(file.Write(Path("Bundle/Data/orvix default resources").c_str()));
        // The written objects must be gone before the look-ups, or a test could pass without
        // reading the file.
        DestroyEverything();
        RestartManager();
    }
};
} // namespace

TEST_F(BuiltinResourceFileTest, EntriesLoadFromTheRemappedFileAsHiddenPersistentObjects)
{
    WriteResourceFile();
    // The mapping's key is the lower-case form of the name the writer was given.
    PathNamePersistentManagerRemapPath("library/orvix default resources", Path("Bundle/Data/orvix default resources").c_str());
    LogCapture log;
    BuiltinResourceManager table;
    table.RegisterBuiltinResources();

    Object* soft = table.GetBuiltinResource(TypeOf(Texture2D), "Soft.psd");
    ASSERT_NE(soft, nullptr);
    EXPECT_STREQ(soft->GetName(), "Soft");
    EXPECT_TRUE(soft->IsPersistent());
    // The comparison is exact: all six low bits must be set and no other.
    EXPECT_EQ(soft->GetHideFlags(), 0x3Fu);
    // A repeated look-up must give back the same object, not load a second copy.
    EXPECT_EQ(table.GetBuiltinResource(TypeOf(Texture2D), "Soft.psd"), soft);
    Object* shader = table.GetBuiltinResource(TypeOf(Shader), "Internal-ErrorShader.shader");
    ASSERT_NE(shader, nullptr);
    EXPECT_TRUE(shader->Is<Shader>());
    EXPECT_EQ(log.Count(), 0u);

    // A base class finds no entry; the font's object is of another class; the clear shader is not in the file.
    const std::pair<const Type*, const char*> refused[] = {
        {TypeOf(Texture), "Soft.psd"}, {FindTypeByClassID(128), "Arial.ttf"}, {TypeOf(Shader), "Internal-Clear.shader"}};
    for (const auto& c : refused)
    {
        EXPECT_EQ(table.GetBuiltinResource(c.first, c.second), nullptr) << c.second;
        // The name is part of the expected message, so one refused entry cannot pass on the
        // message of another.
        EXPECT_TRUE(log.Has(std::string("The resource ") + c.second + " could not be loaded from the resource file!")) << c.second;
    }

    // The ID is taken while the object still exists, because the pointer must not be used after
    // the table has destroyed its resources.
    const int32_t softID = soft->GetInstanceID();
    table.DestroyBuiltinResources();
    EXPECT_EQ(FindRegisteredObject(softID), nullptr);
    EXPECT_TRUE(table.GetEntries().empty());
}

TEST_F(BuiltinResourceFileTest, WithoutTheMappingTheFileIsNotFound)
{
    WriteResourceFile();
    PathNamePersistentManagerRemapPath("library/orvix default resources", Path("Bundle/Data/orvix default resources").c_str());
    PathNamePersistentManagerRemapPath("library/orvix default resources", "");
    LogCapture log;
    BuiltinResourceManager table;
    table.RegisterBuiltinResources();
    // The file was written as in the other test, so the look-up fails for want of the mapping and
    // not for want of the file.
    EXPECT_EQ(table.GetBuiltinResource(TypeOf(Texture2D), "Soft.psd"), nullptr);
    EXPECT_TRUE(log.Has("The resource Soft.psd could not be loaded from the resource file!"));
}
