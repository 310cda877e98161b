/*
 * Checks the integer, float and string preferences against a user-defaults store kept under a
 * temporary directory that is made anew for each test. SetUp points the sandbox at the directory
 * and then resets the standard store, so that nothing read by an earlier test is still held;
 * TearDown resets it again before removing the directory. Two of the tests use the same reset as a
 * restart in the middle of their run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Host/Platform/Sandbox.h"
#include "Host/Platform/UserDefaults.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"

namespace
{
class PlayerPrefsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/orvix-prefs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        ASSERT_TRUE(host::Sandbox::Initialize(m_Root));
        host::UserDefaults::ResetStandard();
    }
    void TearDown() override
    {
        host::UserDefaults::ResetStandard();
        std::string command = "rm -rf '" + m_Root + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string m_Root;
};

TEST_F(PlayerPrefsTest, ValuesReadBackOnlyAsTheKindTheyWereStored)
{
    PlayerPrefsSetInt("level", 5);
    PlayerPrefsSetFloat("volume", 0.25f);
    PlayerPrefsSetString("name", "Ring");
    EXPECT_EQ(PlayerPrefsGetInt("level", 7), 5);
    // Asking for another kind gives the caller's default and converts nothing: the stored 5 reads
    // as 0.5 here.
    EXPECT_EQ(PlayerPrefsGetFloat("level", 0.5f), 0.5f);
    EXPECT_EQ(PlayerPrefsGetString("level", "none"), CoreString("none"));
    EXPECT_EQ(PlayerPrefsGetFloat("volume", 0.0f), 0.25f);
    EXPECT_EQ(PlayerPrefsGetInt("volume", 7), 7);
    EXPECT_EQ(PlayerPrefsGetString("name", ""), CoreString("Ring"));
    EXPECT_EQ(PlayerPrefsGetInt("name", 3), 3);
    EXPECT_EQ(PlayerPrefsGetInt("missing", -1), -1);

    // Numbers other code stored: a character type reads as an integer, a double only as a float.
    host::UserDefaults::Standard().SetObject("char", host::Value::Char(9));
    host::UserDefaults::Standard().SetDouble("double", 2.5);
    host::UserDefaults::Standard().SetInteger("wide", (int64_t(1) << 33) + 4);
    EXPECT_EQ(PlayerPrefsGetInt("char", 0), 9);
    EXPECT_EQ(PlayerPrefsGetInt("double", 1), 1);
    EXPECT_EQ(PlayerPrefsGetFloat("double", 0.0f), 2.5f);
    // The stored number does not fit 32 bits. The expected value comes from the host value's own
    // conversion, so the test asks for agreement with that conversion and spells out no number.
    EXPECT_EQ(PlayerPrefsGetInt("wide", 0), host::Value::Integer((int64_t(1) << 33) + 4).IntValue());
}

TEST_F(PlayerPrefsTest, KeysWithAtAndUnderscoreNameTheSameEntry)
{
    PlayerPrefsSetInt("best@score", 5);
    EXPECT_EQ(PlayerPrefsGetInt("best_score", 0), 5);
    EXPECT_TRUE(PlayerPrefsHasKey("best_score"));
    PlayerPrefsDeleteKey("best@score");
    EXPECT_FALSE(PlayerPrefsHasKey("best_score"));
}

TEST_F(PlayerPrefsTest, ValuesPersistAcrossRunsOnceSynchronised)
{
    PlayerPrefsSetInt("level", 12);
    PlayerPrefsSetString("theme", "dusk");
    UserDefaultsSynchronize();
    // A new process loads the store from its file.
    host::UserDefaults::ResetStandard();
    EXPECT_EQ(PlayerPrefsGetInt("level", 0), 12);
    EXPECT_EQ(PlayerPrefsGetString("theme", ""), CoreString("dusk"));

    // The removal is synchronised too before the reload, so the last check judges the file and not
    // just the emptied memory.
    PlayerPrefsDeleteAll();
    UserDefaultsSynchronize();
    host::UserDefaults::ResetStandard();
    EXPECT_FALSE(PlayerPrefsHasKey("level"));
}

TEST_F(PlayerPrefsTest, DeleteAllTellsTheClearedListBeforeAndAfter)
{
    static std::string s_Seen;
    s_Seen.clear();
    // Notes the phase and whether the key can still be read, so "0+1-" means present at phase 0
    // and gone at phase 1. It captures nothing, which is why s_Seen is static.
    auto listener = [](int32_t phase) { s_Seen += std::to_string(phase) + (PlayerPrefsHasKey("id") ? "+" : "-"); };
    GetPreferencesClearedCallbacks().Register(listener);
    PlayerPrefsSetString("id", "x");
    PlayerPrefsDeleteAllNotifying();
    GetPreferencesClearedCallbacks().Unregister(listener);
    EXPECT_EQ(s_Seen, "0+1-");

    // The list goes with the runtime's clean-up: a listener the engine never took off is not called by the
    // next engine's delete-all. (In a child: the clean-up takes down more than this list.)
    EXPECT_EXIT(
        {
            GetPreferencesClearedCallbacks().Register(listener);
            ExecuteRuntimeCleanups();
            s_Seen.clear();
            PlayerPrefsDeleteAllNotifying();
            fprintf(stderr, "heard '%s', %u left\n", s_Seen.c_str(), GetPreferencesClearedCallbacks().GetCount());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "heard '', 0 left");
}
} // namespace
