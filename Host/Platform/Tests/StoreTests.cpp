/*
 * Checks what the host keeps in or reads from files: preferences, property lists, bundles, sandbox
 * folders and device profiles. Each test works on real files in a temporary folder of its own.
 * Most follow one pattern: write or save something, load it through a second object or a reset
 * singleton, and compare, so that the answer has to come from the disk. Failure cases check three
 * things together: the returned result, the message in the collected logs or error text, and that
 * earlier data is still there.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/GameKit.h"
#include "Host/Platform/PropertyList.h"
#include "Host/Platform/Sandbox.h"
#include "Host/Platform/UserDefaults.h"
#include "PlatformTestSupport.h"

using namespace host;
namespace fs = std::filesystem;

namespace
{
// Adds a fresh folder to the clean host, named by dir and deleted with all its contents after the
// test.
class StoreTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/orvix-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        HostTest::TearDown();
        fs::remove_all(dir);
    }
    // Returns the whole file as text. One that cannot be opened reads as empty, so a missing file
    // and an empty one look alike here.
    std::string Read(const std::string& path)
    {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line runs. Existing content is replaced.
    void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    std::string dir;
};
} // namespace

TEST_F(StoreTest, ValuesKeepTheirTypesAcrossAReload)
{
    std::string path = dir + "/prefs.json";
    {
        // This store is destroyed at the end of the block, so the second one below can know the
        // values only from the file.
        UserDefaults d;
        ASSERT_TRUE(d.Open(path));
        d.SetInteger("level", 12);
        d.SetFloat("volume", 0.25f);
        // One third has no finite decimal form. It is compared exactly below, so the store must
        // write enough digits to give back the same double.
        d.SetDouble("ratio", 1.0 / 3.0);
        d.SetBool("sound", true);
        d.SetObject("name", Value("Grüße \"quoted\""));
        d.SetObject("small", Value::Char(7));
        Dictionary nested;
        // The bytes 0 and 255 would not survive being treated as text.
        nested.Set("list", Value(Array{Value::Int(1), Value("two"), Value::Bytes({0, 255, 16})}));
        d.SetObject("nested", Value(nested));
        d.SetObject("gone", Value("x"));
        d.RemoveObjectForKey("gone");
        EXPECT_TRUE(d.HasUnsavedChanges());
        ASSERT_TRUE(d.Synchronize());
        EXPECT_FALSE(d.HasUnsavedChanges());
    }
    UserDefaults d;
    ASSERT_TRUE(d.Open(path));
    // The type code must come back as well as the number: SetInteger stores 'q', while the
    // Value::Int in the nested list stays 'i' and the Char stays 'c'.
    EXPECT_EQ(d.ObjectForKey("level").ObjCType(), 'q');
    EXPECT_EQ(d.ObjectForKey("level").IntValue(), 12);
    EXPECT_EQ(d.ObjectForKey("volume").ObjCType(), 'f');
    EXPECT_EQ(d.ObjectForKey("volume").FloatValue(), 0.25f);
    EXPECT_EQ(d.ObjectForKey("ratio").ObjCType(), 'd');
    EXPECT_EQ(d.ObjectForKey("ratio").DoubleValue(), 1.0 / 3.0);
    EXPECT_TRUE(d.ObjectForKey("sound").IsBool());
    EXPECT_EQ(d.ObjectForKey("small").ObjCType(), 'c');
    EXPECT_EQ(d.ObjectForKey("name").String(), "Grüße \"quoted\"");
    Value nestedBack = d.ObjectForKey("nested");
    const Value* list = nestedBack.GetDictionary().Find("list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetArray()[0].ObjCType(), 'i');
    EXPECT_EQ(list->GetArray()[2].Data(), (std::vector<uint8_t>{0, 255, 16}));
    EXPECT_FALSE(d.HasKey("gone"));

    // The system domain answers but is not the application's to remove.
    EXPECT_EQ(d.ObjectForKey("AppleLanguages").GetArray()[0].String(), "en");
    // Removing each listed key clears the application's values, while the system's languages go on
    // answering.
    for (const std::string& key : d.DictionaryRepresentation().Keys())
        d.RemoveObjectForKey(key);
    EXPECT_FALSE(d.HasKey("level"));
    EXPECT_TRUE(d.HasKey("AppleLanguages"));
}

TEST_F(StoreTest, ACrashMidWriteLeavesTheOldFileWhole)
{
    std::string path = dir + "/prefs.json";
    UserDefaults d;
    d.Open(path);
    d.SetInteger("level", 3);
    ASSERT_TRUE(d.Synchronize());
    std::string old = Read(path);

    for (size_t cut : {1, 10, 40})
    {
        d.SetInteger("level", 4);
        // Makes the new content longer than 4096 bytes, so that each cut falls well inside the
        // write.
        d.SetObject("big", Value(std::string(4096, 'x')));
        // Holds for one write only. The last Synchronize of this test sets no cut and succeeds
        // with the same values still in memory.
        d.SimulateCrashDuringNextWrite(cut);
        EXPECT_FALSE(d.Synchronize());
        // Comparing the bytes, not just the value, shows that the old file was never opened for
        // writing in place.
        EXPECT_EQ(Read(path), old) << "cut after " << cut << " bytes";
        // The next process finds the old store and clears the half-written file away.
        UserDefaults next;
        EXPECT_TRUE(next.Open(path));
        EXPECT_EQ(next.ObjectForKey("level").IntValue(), 3);
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename(), "prefs.json");
    }
    // A complete write replaces it.
    ASSERT_TRUE(d.Synchronize());
    UserDefaults after;
    after.Open(path);
    EXPECT_EQ(after.ObjectForKey("level").IntValue(), 4);
}

TEST_F(StoreTest, BadStoreFilesAreKeptAsideAndReported)
{
    // In order: an empty file, JSON that breaks off, a root that is not an object, an unknown
    // version, an integer entry holding text, and a data entry that is not base64. The last two
    // are valid JSON, so the entries themselves must be checked too.
    const char* cases[] = {"", "{", "[1,2]", "{\"version\":2,\"values\":{}}", "{\"version\":1,\"values\":{\"k\":{\"t\":\"q\",\"v\":\"text\"}}}",
                           "{\"version\":1,\"values\":{\"k\":{\"t\":\"data\",\"v\":\"!!\"}}}"};
    std::string path = dir + "/prefs.json";
    for (const char* text : cases)
    {
        Write(path, text);
        // Each case must produce its own message, not pass on the one before.
        logs.clear();
        UserDefaults d;
        EXPECT_FALSE(d.Open(path)) << text;
        EXPECT_TRUE(Logged("is not a valid preferences store")) << text;
        // The bad file is moved whole, byte for byte, so its content can still be recovered. Later
        // cases replace the earlier copy.
        EXPECT_EQ(Read(path + ".corrupt"), text);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(d.DictionaryRepresentation().Find("k") == nullptr);
    }
    // A store that cannot be written is reported and nothing is lost from memory.
    UserDefaults d;
    // The parent folder does not exist, so the save fails. The change stays marked as unsaved,
    // which lets a later Synchronize try again.
    d.Open(dir + "/missing/prefs.json");
    d.SetInteger("k", 1);
    EXPECT_FALSE(d.Synchronize());
    EXPECT_TRUE(Logged("Could not save the preferences"));
    EXPECT_TRUE(d.HasUnsavedChanges());
    EXPECT_EQ(d.ObjectForKey("k").IntValue(), 1);
}

TEST_F(StoreTest, PropertyListsParseAndMalformedOnesSayWhereAndWhy)
{
    const char* good =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist>\n<plist version=\"1.0\">\n<dict>\n"
        "  <!-- comment -->\n  <key>UIStatusBarHidden</key><false/>\n  <key>Name</key><string>A &amp; B &#x263A; &lt;x&gt;</string>\n"
        "  <key>Count</key><integer>-42</integer>\n  <key>Ratio</key><real>0.5</real>\n  <key>Empty</key><string/>\n"
        "  <key>List</key><array><string>UIInterfaceOrientationPortrait</string><true/></array>\n"
        "  <key>Blob</key><data>AAEC</data>\n  <key>When</key><date>2001-01-02T00:00:00Z</date>\n</dict>\n</plist>\n";
    Value v;
    std::string error;
    ASSERT_TRUE(ParsePropertyList(good, v, error)) << error;
    const Dictionary& d = v.GetDictionary();
    EXPECT_FALSE(d.Find("UIStatusBarHidden")->BoolValue());
    EXPECT_TRUE(d.Find("UIStatusBarHidden")->IsBool());
    // The reference &#x263A; becomes the three UTF-8 bytes E2 98 BA.
    EXPECT_EQ(d.Find("Name")->String(), "A & B \xE2\x98\xBA <x>");
    EXPECT_EQ(d.Find("Count")->IntValue(), -42);
    EXPECT_EQ(d.Find("Ratio")->DoubleValue(), 0.5);
    // A self-closing string is an empty string, not a missing value.
    EXPECT_EQ(d.Find("Empty")->String(), "");
    EXPECT_EQ(d.Find("List")->GetArray().size(), 2u);
    EXPECT_EQ(d.Find("Blob")->Data(), (std::vector<uint8_t>{0, 1, 2}));
    // Dates are held as seconds from the start of 2001 in UTC, so one day later is 86400.
    EXPECT_EQ(d.Find("When")->DoubleValue(), 86400.0);
    // What the writer makes, the reader reads back equal.
    Value again;
    ASSERT_TRUE(ParsePropertyList(WritePropertyList(v), again, error)) << error;
    // Compares the whole tree, so the writer must keep each kind of value in the sample, the date
    // and the data included.
    EXPECT_EQ(again, v);

    struct Bad
    {
        const char* text;
        const char* message;
    } bad[] = {
        {"<plist><dict><key>a</key></dict></plist>", "line 1: expected an element"},
        {"<plist>\n<dict>\n<string>x</string>\n</dict></plist>", "line 3: expected <key> in <dict>"},
        {"<plist><integer>12x</integer></plist>", "bad integer"},
        {"<plist><real></real></plist>", "bad real"},
        {"<plist><string>a &bogus; b</string></plist>", "unknown entity &bogus;"},
        {"<plist><string>unterminated", "unterminated <string>"},
        {"<plist><array><string>x</string></plist>", "expected an element"},
        {"<plist><dict></dict></plist>trailing", "unexpected content"},
        {"<plist><widget/></plist>", "unknown element <widget>"},
        {"<plist><data>@@@</data></plist>", "bad base64"},
        {"<plist><string>&#0;</string></plist>", "bad character reference"},
    };
    for (const Bad& b : bad)
    {
        EXPECT_FALSE(ParsePropertyList(b.text, v, error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.text << " gave " << error;
    }
    // None of the arrays is closed, so the depth limit must stop the parser before it reaches the
    // end of the text and reports that instead.
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<array>";
    EXPECT_FALSE(ParsePropertyList("<plist>" + deep, v, error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos);
}

TEST_F(StoreTest, BundleReadsInfoFromTheDataFoldersParentAndSurvivesABadOne)
{
    fs::create_directories(dir + "/App.app/Data");
    Write(dir + "/App.app/Info.plist",
          "<plist><dict><key>CFBundleIdentifier</key><string>com.skivdorn.test</string>"
          "<key>Orvix_LoadingActivityIndicatorStyle</key><integer>2</integer></dict></plist>");
    Write(dir + "/App.app/LaunchImage.png", "png");
    // The bundle is the folder above Data, and the trailing slash must not count as a further
    // level.
    ASSERT_TRUE(Bundle::SetMainBundleFromDataFolder(dir + "/App.app/Data/"));
    Bundle& b = Bundle::Main();
    EXPECT_EQ(b.BundlePath(), dir + "/App.app");
    EXPECT_EQ(b.BundleIdentifier(), "com.skivdorn.test");
    EXPECT_EQ(b.ObjectForInfoDictionaryKey("Orvix_LoadingActivityIndicatorStyle").IntValue(), 2);
    EXPECT_TRUE(b.ObjectForInfoDictionaryKey("UIStatusBarHidden").IsNull());
    EXPECT_EQ(b.PathForResource("LaunchImage", "png"), dir + "/App.app/LaunchImage.png");
    // This path would lead back to the image that does exist. It is refused for stepping out of
    // the bundle, with the same empty answer as a missing file.
    EXPECT_EQ(b.PathForResource("../App.app/LaunchImage", "png"), "");
    EXPECT_EQ(b.PathForResource("Missing", "png"), "");
    EXPECT_EQ(Bundle::WithPath(dir + "/System/Library/Frameworks/Metal.framework"), nullptr);

    Write(dir + "/App.app/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>\n<string>broken</dict></plist>");
    EXPECT_FALSE(Bundle::SetMainBundlePath(dir + "/App.app"));
    EXPECT_TRUE(Logged("Info.plist could not be read"));
    // b was taken before the failed load and still refers to the main bundle, so it shows the new
    // error and an emptied dictionary. The unclosed <string> is on the second line, which the
    // message has to name.
    EXPECT_NE(b.InfoError().find("line 2"), std::string::npos) << b.InfoError();
    EXPECT_TRUE(b.InfoDictionary().Empty());
    EXPECT_FALSE(Bundle::SetMainBundlePath(dir + "/Nowhere"));
}

TEST_F(StoreTest, SandboxFoldersAreMadeUnderTheRootAndTheStandardStoreLivesThere)
{
    std::string root = dir + "/sandbox";
    ASSERT_TRUE(Sandbox::Initialize(root));
    for (const char* sub : {"/Documents", "/Library", "/Library/Caches", "/Library/Preferences", "/tmp"})
        EXPECT_TRUE(fs::is_directory(root + sub)) << sub;
    EXPECT_EQ(Sandbox::SearchPathForDirectory(kDocumentDirectory), root + "/Documents");
    EXPECT_EQ(Sandbox::SearchPathForDirectory(kLibraryDirectory), root + "/Library");
    EXPECT_EQ(Sandbox::SearchPathForDirectory(kCachesDirectory), root + "/Library/Caches");
    EXPECT_EQ(Sandbox::SearchPathForDirectory(99), "");

    // Drops any store opened earlier, so that the next Standard() opens one under the root just
    // set. It has to follow Initialize.
    UserDefaults::ResetStandard();
    UserDefaults::Standard().SetInteger("level", 9);
    ASSERT_TRUE(UserDefaults::Standard().Synchronize());
    // rfind with position 0 looks only at the start, so a result of 0 means the path begins with
    // this folder.
    EXPECT_EQ(UserDefaults::Standard().Path().rfind(root + "/Library/Preferences/", 0), 0u);
    UserDefaults::ResetStandard();
    // The store was reset after the save, so 9 is read back from the file.
    EXPECT_EQ(UserDefaults::Standard().ObjectForKey("level").IntValue(), 9);
    // Released with the engine: a pending change is saved first, and a release without a store opens none.
    UserDefaults::Standard().SetInteger("level", 10);
    UserDefaults::ReleaseStandard();
    EXPECT_EQ(UserDefaults::Standard().ObjectForKey("level").IntValue(), 10);
    const std::string path = UserDefaults::Standard().Path();
    // With the store dropped and its file deleted, a release that opened or saved one would bring
    // the file back.
    UserDefaults::ResetStandard();
    fs::remove(path);
    UserDefaults::ReleaseStandard();
    EXPECT_FALSE(fs::exists(path));
    UserDefaults::ResetStandard();

    // With no root given, the environment names it. The executable's own sandbox is named there again after,
    // for the tests and the death tests' children that follow.
    const char* own = getenv("ORVIX_SANDBOX");
    // Copied, because setenv may invalidate the pointer getenv returned.
    const std::string kept = own != nullptr ? own : "";
    setenv("ORVIX_SANDBOX", (dir + "/from-env").c_str(), 1);
    // The result is kept and asserted only once the variable is restored; a failed assertion here
    // would leave the test early with the temporary folder still named.
    const bool initialized = Sandbox::Initialize();
    if (own != nullptr)
        setenv("ORVIX_SANDBOX", kept.c_str(), 1);
    else
        unsetenv("ORVIX_SANDBOX");
    ASSERT_TRUE(initialized);
    EXPECT_EQ(Sandbox::Root(), dir + "/from-env");
    EXPECT_TRUE(fs::is_directory(dir + "/from-env/Library/Caches"));

    Write(dir + "/file", "x");
    // A regular file stands where a parent folder is needed, so nothing can be created below it.
    EXPECT_FALSE(Sandbox::Initialize(dir + "/file/sandbox"));
    EXPECT_TRUE(Logged("Could not create the sandbox folder"));
}

TEST_F(StoreTest, DeviceProfileVersionsAndProcessorOverride)
{
    // Components compare as numbers, so 9.10 is above 9.9. When one version runs out first it is
    // the lower, so 11 is below 11.0.
    struct
    {
        const char* a;
        const char* b;
        int result;
    } versions[] = {{"7.1", "7.0", 1}, {"7.1", "8.0", -1}, {"10.3.3", "9.1", 1}, {"10.3.3", "11.0", -1},
                    {"11.0", "11.0", 0}, {"11", "11.0", -1}, {"9.10", "9.9", 1}};
    for (const auto& v : versions)
        EXPECT_EQ(Device::CompareVersions(v.a, v.b), v.result) << v.a << " vs " << v.b;

    Device& device = Device::Current();
    device.SetProcessorCountOverride(1);
    EXPECT_EQ(device.ActiveProcessorCount(), 1);
    // Zero lifts the override, which also lets the profile's count of 6 show through further down.
    device.SetProcessorCountOverride(0);
    EXPECT_GE(device.ActiveProcessorCount(), 1);
    std::string id = device.IdentifierForVendor();
    // A UUID in text form: 32 hex digits and 4 hyphens. Asking again must give the same one.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(device.IdentifierForVendor(), id);

    Write(dir + "/pad.plist",
          "<plist><dict><key>model</key><string>iPad7,3</string><key>idiom</key><integer>1</integer>"
          "<key>systemVersion</key><string>11.2</string><key>languages</key><array><string>de</string></array>"
          "<key>screenWidth</key><integer>834</integer><key>screenHeight</key><integer>1112</integer>"
          "<key>scale</key><real>2</real><key>processorCount</key><integer>6</integer></dict></plist>");
    ASSERT_TRUE(device.LoadProfile(dir + "/pad.plist"));
    EXPECT_EQ(device.Model(), "iPad7,3");
    EXPECT_EQ(device.ActiveProcessorCount(), 6);
    EXPECT_TRUE(device.SystemVersionAtLeast("11.0"));
    // The profile gives points and this is in pixels: 834 x 1112 at scale 2 is 1668 x 2224.
    EXPECT_EQ(Screen::Main()->NativeBounds().size, (Size{1668, 2224}));
    Write(dir + "/bad.plist", "<plist><dict><key>scale</key><real>0</real></dict></plist>");
    EXPECT_FALSE(device.LoadProfile(dir + "/bad.plist"));
    // A scale of 0 fails the whole load, and the profile set before stays in force.
    EXPECT_EQ(device.Model(), "iPad7,3");
}

// Numbers a field cannot hold (negative memory, a processor count past int, infinities) keep the
// field's default instead of converting out of range.
TEST_F(StoreTest, DeviceProfileNumbersThatDoNotFitKeepTheirDefaults)
{
    Value root;
    std::string error;
    ASSERT_TRUE(ParsePropertyList("<plist><dict><key>physicalMemory</key><real>-1</real><key>processorCount</key><real>1e20</real>"
                                  "<key>idiom</key><string>1e400</string><key>screenWidth</key><real>320</real>"
                                  "<key>batteryLevel</key><real>0.25</real></dict></plist>",
                                  root, error))
        << error;
    DeviceProfile profile;
    GameKitSetup social;
    // Unlike the zero scale above, a number that does not fit is no failure: the load succeeds and
    // only that field is passed over. The idiom's 1e400 is beyond a double and reads as infinity.
    ASSERT_TRUE(DeviceProfileFromPropertyList(root, "odd.plist", profile, social));
    const DeviceProfile defaults;
    EXPECT_EQ(profile.physicalMemory, defaults.physicalMemory);
    EXPECT_EQ(profile.processorCount, defaults.processorCount);
    EXPECT_EQ(profile.idiom, defaults.idiom);
    // Good fields beside the bad ones are still taken.
    EXPECT_EQ(profile.screen.portraitSize.width, 320);
    EXPECT_EQ(profile.batteryLevel, 0.25f);
}
