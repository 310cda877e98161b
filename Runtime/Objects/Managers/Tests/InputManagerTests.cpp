/*
 * Covers the key name table, the input state kept by InputManager, the axes computed from it and
 * their stored form. Tests set keys, mouse and joystick state, run an axis update and then clear
 * the per-frame flags, in that order, as one frame would. Time comes either from the Frame helper,
 * which passes a fixed length to each axis, or from the time manager through ProcessInput. Storage
 * is checked against hand-written bytes, the type tree and a version-1 record.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
struct InputManagerTest : ::testing::Test
{
    void SetUp() override
    {
        input = ObjectProduce<InputManager>();
        // Puts the object where the global functions look for the input manager; destroying it in
        // TearDown also empties the slot.
        SetGameManager(kInputManagerSlot, input);
    }
    void TearDown() override { DestroyObjectAndFree(input); }

    const InputAxis& Axis(size_t row) const { return input->GetAxes()[row]; }
    // One frame of the given length: the axis update, then the end-of-frame clear.
    void Frame(float dt)
    {
        const float d = dt;
        // Updates the axes directly because ProcessInput takes its time step from the time
        // manager, and these tests need an exact one.
        for (InputAxis& axis : input->GetAxes())
            axis.Update(*input, d);
        // Has to come last: a key pressed and released between two frames is known only by its
        // down flag, which this clears.
        input->ClearFrameState();
    }

    InputManager* input = nullptr;
};

// A version-1 record: the axes only.
struct InputRecordV1
{
    // Stored under the name InputManager so that the converting read takes it for an older record
    // of that class.
    ORVIX_DECLARE_SERIALIZE(InputManager)
    dynamic_array<InputAxis> axes{kMemDefault};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version, not the absence of later fields, tells the reader that this is an old
        // record.
        transfer.SetVersion(1);
        transfer.Transfer(axes, "m_Axes");
    }
};
} // namespace

TEST(KeyNames, TableAndLookUps)
{
    const struct
    {
        int32_t code;
        // Joystick codes are 350 + 20 * (joystick - 1) + button, so joystick 3 button 7 is 350 +
        // 40 + 7 = 397, and the last one is 350 + 300 + 19 = 669. Codes 330 to 349 are for buttons
        // without a joystick number.
        const char* name;
    } cases[] = {{0, ""}, {8, "backspace"}, {33, "!"}, {37, ""}, {65, ""}, {91, "["}, {97, "a"}, {127, "delete"},
        {160, "world 0"}, {255, "world 95"}, {256, "[0]"}, {271, "enter"}, {296, "f15"}, {297, ""}, {300, "numlock"},
        {322, "undo"}, {323, "mouse 0"}, {329, "mouse 6"}, {349, "joystick button 19"}, {350, "joystick 1 button 0"},
        {397, "joystick 3 button 7"}, {669, "joystick 16 button 19"}, {670, ""}, {-1, ""}};
    for (const auto& c : cases)
    {
        EXPECT_STREQ(KeyToString(c.code).c_str(), c.name) << c.code;
        // Codes without a name give an empty string, which cannot lead back to the code, so the
        // reverse look-up is tested for named keys.
        if (c.name[0])
        {
            EXPECT_EQ(StringToKey(c.name), c.code) << c.name;
        }
    }
    EXPECT_EQ(StringToKey(""), 0);
    EXPECT_EQ(StringToKey("no such key"), 0);
    // Joystick 0 gives the name without a joystick number.
    EXPECT_STREQ(GetJoystickButtonName(0, 4).c_str(), "joystick button 4");
    EXPECT_EQ(GetJoystickButtonKeyCode(3, 7), 397);
    // Buttons end at 19 and joysticks at 16. Without the range check, button 20 of joystick 3
    // would give 410, the first button of joystick 4.
    EXPECT_EQ(GetJoystickButtonKeyCode(3, 20), 0);
    EXPECT_EQ(GetJoystickButtonKeyCode(17, 0), 0);
}

TEST_F(InputManagerTest, KeyAxisSmoothingSnapAndGravity)
{
    const int32_t right = StringToKey("right"), left = StringToKey("left");
    input->SetKeyState(right, true);
    Frame(0.1f);
    // The axis moves by sensitivity times frame length, 3 x 0.1, while the raw value goes to 1 at
    // once.
    EXPECT_FLOAT_EQ(Axis(0).value, 0.3f);
    EXPECT_EQ(Axis(0).rawValue, 1.0f);
    input->SetKeyState(right, false);
    const float expected[] = {0.0f, 0.0f, 0.0f};
    Frame(0.1f);
    EXPECT_NEAR(Axis(0).value, 0.0f, 1e-6f); // 0.3 falls by 3 x 0.1 to exactly 0
    for (float e : expected)
    {
        Frame(0.1f);
        // Compared exactly: once at rest the value must neither creep nor swing past 0 to the
        // other side.
        EXPECT_EQ(Axis(0).value, e);
    }

    // Snap: the opposite key jumps to 0 first, then moves from there.
    input->SetKeyState(right, true);
    Frame(0.1f);
    Frame(0.1f);
    EXPECT_FLOAT_EQ(Axis(0).value, 0.6f);
    input->SetKeyState(right, false);
    input->SetKeyState(left, true);
    Frame(0.1f);
    // The snap uses up this whole frame: the value stops at 0 although the raw value is already
    // -1, and movement to the left begins in the next frame.
    EXPECT_EQ(Axis(0).value, 0.0f);
    EXPECT_EQ(Axis(0).rawValue, -1.0f);
    Frame(0.1f);
    EXPECT_FLOAT_EQ(Axis(0).value, -0.3f);

    // Both directions: nothing moves, raw 0.
    input->SetKeyState(right, true);
    Frame(0.1f);
    // Holding both keys also stops gravity; otherwise the value would have returned to 0 in this
    // frame.
    EXPECT_FLOAT_EQ(Axis(0).value, -0.3f);
    EXPECT_EQ(Axis(0).rawValue, 0.0f);
}

TEST_F(InputManagerTest, APressWithinOneFrameStillCounts)
{
    const int32_t space = StringToKey("space");
    input->SetKeyState(space, true);
    // The release comes before any update, so from here on the down flag is the only trace of the
    // press.
    input->SetKeyState(space, false);
    EXPECT_TRUE(input->GetButtonDown("Jump"));
    Frame(0.1f);
    EXPECT_FLOAT_EQ(Axis(5).value, 1.0f); // sensitivity 1000 reaches 1 in one frame
    // Frame has cleared the flag, so the same press is not reported a second time.
    EXPECT_FALSE(input->GetButtonDown("Jump"));

    // "Fire1" through the mouse and through the joystick: down in its frame only.
    for (const char* key : {"mouse 0", "joystick button 0"})
    {
        input->SetKeyState(StringToKey(key), true);
        EXPECT_TRUE(input->GetButtonDown("Fire1")) << key;
        // Clearing the frame state ends the down report but not the held state, so GetButton stays
        // true until the release.
        input->ClearFrameState();
        EXPECT_FALSE(input->GetButtonDown("Fire1")) << key;
        EXPECT_TRUE(input->GetButton("Fire1")) << key;
        input->SetKeyState(StringToKey(key), false);
        EXPECT_TRUE(input->GetButtonUp("Fire1")) << key;
        // Removes the up flag as well, so that the second key starts from a clean frame.
        input->ClearFrameState();
    }
}

TEST_F(InputManagerTest, JoystickDeadZoneInversionAndMerging)
{
    // The dead zone is cut off and the rest stretched back to the full range: 0.595 giving 0.5
    // fits a dead zone of 0.19, as 0.405 / 0.81. A stick value of -1.3 is limited to -1. Row 10 is
    // inverted, so it shows the opposite sign.
    const struct
    {
        float stick;
        float horizontal;
        float vertical;
    } cases[] = {{0.1f, 0.0f, 0.0f}, {0.595f, 0.5f, -0.5f}, {-1.3f, -1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        input->SetJoystickPosition(1, 0, c.stick);
        input->SetJoystickPosition(1, 1, c.stick);
        input->ProcessInput();
        EXPECT_NEAR(Axis(9).value, c.horizontal, 1e-5f) << c.stick;
        EXPECT_NEAR(Axis(10).value, c.vertical, 1e-5f) << c.stick;
    }

    // Row 0 takes, per axis, the joystick with the largest magnitude.
    input->SetJoystickPosition(1, 0, -0.8f);
    input->SetJoystickPosition(2, 0, 0.5f);
    input->ProcessInput();
    // The sign survives the merge: -0.8 wins over 0.5 by magnitude and is not turned into 0.8.
    EXPECT_EQ(input->GetJoystickPosition(0, 0), -0.8f);
    // Rows and columns that do not exist are ignored and read as 0.
    input->SetJoystickPosition(17, 0, 1.0f);
    input->SetJoystickPosition(1, 28, 1.0f);
    EXPECT_EQ(input->GetJoystickPosition(17, 0), 0.0f);
    EXPECT_EQ(input->GetJoystickPosition(-1, 0), 0.0f);
}

TEST_F(InputManagerTest, AxisRawTakesTheLargestMagnitude)
{
    // The keyboard gives 1 and the joystick -0.5 on two axes of the same name, so adding them or
    // taking the last would give another result.
    input->SetKeyState(StringToKey("d"), true);
    input->SetJoystickPosition(1, 0, -0.595f);
    input->ProcessInput();
    EXPECT_EQ(input->GetAxisRaw("Horizontal"), 1.0f);
    input->SetKeyState(StringToKey("d"), false);
    // Needed before the next update: the press of "d" would otherwise still count through its down
    // flag, although the key is up.
    input->ClearFrameState();
    input->ProcessInput();
    EXPECT_NEAR(input->GetAxisRaw("Horizontal"), -0.5f, 1e-5f);
    // An unknown name reads as an axis at rest.
    EXPECT_EQ(input->GetAxisRaw("No such axis"), 0.0f);
    // A tie in magnitude keeps the first axis: the keyboard's -1 over the joystick's clamped 1.
    input->SetKeyState(StringToKey("a"), true);
    input->SetJoystickPosition(1, 0, 1.3f);
    input->ProcessInput();
    EXPECT_EQ(input->GetAxisRaw("Horizontal"), -1.0f);
    input->SetKeyState(StringToKey("a"), false);
    input->SetJoystickPosition(1, 0, 0.0f);
    // Keys and stick go back to rest so that the mouse checks start without leftover input.
    input->ClearFrameState();

    // Mouse axes scale the frame's delta; scroll y drives "Mouse ScrollWheel".
    input->SetMouseDelta(10, -20, 0, 3);
    input->ProcessInput();
    // The default mouse axes multiply by 0.1: 10 becomes 1, -20 becomes -2 and a scroll of 3
    // becomes 0.3. No frame length enters into it.
    EXPECT_FLOAT_EQ(input->GetAxis("Mouse X"), 1.0f);
    EXPECT_FLOAT_EQ(input->GetAxis("Mouse Y"), -2.0f);
    EXPECT_FLOAT_EQ(input->GetAxis("Mouse ScrollWheel"), 0.3f);
}

TEST_F(InputManagerTest, KeyCodesOutsideTheTableAreRefused)
{
    LogCapture log;
    // Codes run from 0 to 669, so 670 is the first one refused. Each refusal returns false and
    // logs one error.
    for (int32_t code : {670, 100000, -1})
        EXPECT_FALSE(input->SetKeyState(code, true)) << code;
    EXPECT_EQ(log.Count(), 3u);
    EXPECT_EQ(log.Entries()[0].type, kLogTypeError);
    EXPECT_FALSE(input->GetKey(670));
    EXPECT_FALSE(input->GetKeyDown(-5));
    // Mouse buttons are 0 to 6, the keys "mouse 0" to "mouse 6".
    EXPECT_FALSE(input->GetMouseButton(7));
    // The last valid code, joystick 16 button 19, must still work, which fixes the upper bound
    // from both sides.
    EXPECT_TRUE(input->SetKeyState(669, true));
    EXPECT_TRUE(input->GetKeyDown(669));
}

TEST_F(InputManagerTest, ResetInputAxesKeepsOnlyTheMousePosition)
{
    input->SetKeyState(StringToKey("right"), true);
    input->SetMousePosition(5, 6);
    input->SetMouseDelta(1, 1, 1, 1);
    input->SetJoystickPosition(3, 3, 0.7f);
    // One frame gives the axis a value other than 0, so the reset has something to clear in the
    // axis as well as in the raw state.
    Frame(0.1f);
    input->ResetInputAxes();
    EXPECT_EQ(Axis(0).value, 0.0f);
    EXPECT_FALSE(input->GetKey(StringToKey("right")));
    EXPECT_EQ(input->GetJoystickPosition(3, 3), 0.0f);
    EXPECT_EQ(input->GetMouseDelta()[0], 0.0f);
    EXPECT_EQ(input->GetMouseX(), 5.0f);
}

TEST_F(InputManagerTest, StoredAxesRoundTripAndVersion1GainsTheUIAxes)
{
    // The stream form: seven strings, three floats, two bools, padding, three ints per axis.
    InputManager* source = ObjectProduce<InputManager>();
    source->GetAxes().clear();
    // Keys are stored by name. "no such key" becomes code 0 when the axis is built, so it is
    // written back as an empty name and the original text is lost.
    source->GetAxes().push_back(InputAxis("Fly", "joystick 2 button 5", "no such key", "", "x", 1.5f, 0.25f, 2, true, false, 0, 0));
    source->GetAxes()[0].joystickNumber = 4;
    std::vector<uint8_t> bytes = WriteRecord(*source);
    Bytes expected;
    // One axis, then its name: 3 bytes of text and 1 of padding. Each string is padded to 4 bytes
    // in this way.
    expected.u32(1).u32(3).str("Fly").u8(0);
    expected.u32(0).u32(0);                            // descriptive names
    expected.u32(0);                                   // negative: unknown name reads as no key
    expected.u32(19).str("joystick 2 button 5").u8(0); // positive
    expected.u32(1).str("x").raw({0, 0, 0});           // alt negative
    expected.u32(0);                                   // alt positive
    float f[3] = {1.5f, 0.25f, 2.0f};
    for (float v : f)
    {
        // Copies the bits of the float, since the stream holds its 4 bytes and not a rounded
        // number.
        uint32_t u;
        memcpy(&u, &v, 4);
        expected.u32(u);
    }
    // Snap is 1 and invert 0, followed by 2 bytes of padding. Then come type 0, axis 0 and
    // joystick number 4.
    expected.raw({1, 0, 0, 0}).u32(0).u32(0).u32(4);
    EXPECT_EQ(bytes, expected.data);

    ASSERT_TRUE(ReadRecord(*input, bytes));
    ASSERT_EQ(input->GetAxes().size(), 1u);
    // The name is turned back into its code: 350 + 20 + 5 = 375.
    EXPECT_EQ(Axis(0).positiveKey, 375);
    EXPECT_EQ(Axis(0).altNegativeKey, StringToKey("x"));
    // The second axis shares just the name, so the hash must not depend on keys or settings, and
    // reading must have refreshed it.
    EXPECT_EQ(Axis(0).GetNameHash(), InputAxis("Fly", "", "", "", "", 0, 0, 0, false, false, 0, 0).GetNameHash());

    StoredRecord stored = StoreRecord(*source, "InputManager");
    // The manager and its axis elements carry separate versions, 2 and 3.
    EXPECT_EQ(stored.tree.Root().Version(), 2);
    const TypeTreeIterator element = FindChild(FindChild(FindChild(stored.tree.Root(), "m_Axes"), "Array"), "data");
    EXPECT_STREQ(element.Type(), "InputAxis");
    EXPECT_EQ(element.Version(), 3);
    // Stored files are converted by these names, so they and their types must match what was stored.
    std::vector<std::pair<std::string, std::string>> fields;
    for (TypeTreeIterator it = element.FirstChild(); it; it = it.Next())
        fields.emplace_back(it.Name(), it.Type());
    const std::vector<std::pair<std::string, std::string>> expectedFields = {{"m_Name", "string"},
        {"descriptiveName", "string"}, {"descriptiveNegativeName", "string"}, {"negativeButton", "string"},
        {"positiveButton", "string"}, {"altNegativeButton", "string"}, {"altPositiveButton", "string"},
        {"gravity", "float"}, {"dead", "float"}, {"sensitivity", "float"}, {"snap", "bool"}, {"invert", "bool"},
        {"type", "int"}, {"axis", "int"}, {"joyNum", "int"}};
    EXPECT_EQ(fields, expectedFields);
    // The alignment belongs to the second bool. With it on "snap" as well, each bool would take 4
    // bytes and the stream above would no longer match.
    EXPECT_NE(FindChild(element, "invert").MetaFlags() & kAlignBytesFlag, 0u);
    EXPECT_EQ(FindChild(element, "snap").MetaFlags() & kAlignBytesFlag, 0u);
    // Throws away the axis from the stream read, so that the count of 1 below comes from the
    // conversion. It also shows that a version-2 record gains no extra axes.
    input->Reset();
    ASSERT_TRUE(ConvertRecord(*input, "InputManager", stored));
    EXPECT_EQ(input->GetAxes().size(), 1u);
    DestroyObjectAndFree(source);

    // Two stored axes become five: the old ones keep rows 0 and 1, and the three added for the UI
    // follow them.
    InputRecordV1 old;
    old.axes.push_back(InputAxis("A", "a", "", "", "", 0, 0, 0, false, false, 0, 0));
    old.axes.push_back(InputAxis("B", "b", "", "", "", 0, 0, 0, false, false, 0, 0));
    StoredRecord oldStored = StoreRecord(old, "InputManager");
    ASSERT_TRUE(ConvertRecord(*input, "InputManager", oldStored));
    ASSERT_EQ(input->GetAxes().size(), 5u);
    EXPECT_STREQ(Axis(1).GetName().c_str(), "B");
    EXPECT_STREQ(Axis(2).GetName().c_str(), "Submit");
    EXPECT_STREQ(Axis(4).GetName().c_str(), "Cancel");
}

TEST_F(InputManagerTest, DefaultsAndTheFrameClock)
{
    // The other tests address axes by row number, so adding or moving a default axis breaks them
    // too.
    ASSERT_EQ(input->GetAxes().size(), 18u);
    EXPECT_STREQ(Axis(8).GetName().c_str(), "Mouse ScrollWheel");
    EXPECT_EQ(Axis(10).invert, true);
    EXPECT_EQ(Axis(17).altPositiveKey, StringToKey("joystick button 1"));
    EXPECT_TRUE(input->GetSimulateMouseWithTouches());
    // An axis carries its update as its one virtual operation.
    EXPECT_TRUE(std::is_polymorphic_v<InputAxis>);

    // ProcessInput smooths over the time manager's delta.
    TimeManager* time = ObjectProduce<TimeManager>();
    // The manager reads the frame length through this slot; destroying the object at the end
    // empties it again for later tests.
    SetGameManager(kTimeManagerSlot, time);
    input->SetKeyState(StringToKey("up"), true);
    InputManagerProcessInput();
    // Sensitivity 3 times the frame length, limited to 1 in case the delta is longer than a third
    // of a second.
    EXPECT_FLOAT_EQ(Axis(1).value, std::min(1.0f, 3.0f * time->GetDeltaTime()));
    DestroyObjectAndFree(time);
}
