#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "Classes/Orvix/DisplayManager.h"
#include "Host/Platform/Screen.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"

namespace
{
std::set<const void*> EngineDisplays(const void** first)
{
    const void* handles[kMaxEngineDisplays] = {};
    const int32_t count = EngineDisplayHandles(handles);
    *first = handles[0];
    return std::set<const void*>(handles, handles + count);
}

// The engine's table has eight slots: the main screen and the first seven others reach it. A screen that
// leaves before it was ever shown (no surface) is only dropped, and a screen beyond the eight takes its slot.
TEST(DisplayManagerTest, TheEngineHearsOfTheMainScreenAndTheFirstSevenOthers)
{
    std::vector<std::shared_ptr<host::Screen>> external;
    struct Cleanup
    {
        std::vector<std::shared_ptr<host::Screen>>& screens;
        ~Cleanup()
        {
            const std::vector<std::shared_ptr<host::Screen>> connected = host::Screen::Screens();
            for (const std::shared_ptr<host::Screen>& screen : screens)
                if (std::find(connected.begin(), connected.end(), screen) != connected.end())
                    host::Screen::Disconnect(screen);
            DisplayManager::Destroy();
            ResetEngineEntryPointState();
        }
    } cleanup {external};
    // A player launched earlier in the process leaves the engine its display list: the engine hears of these
    // screens from a fresh start.
    ResetEngineEntryPointState();
    DisplayManager& manager = DisplayManager::Instance();
    const void* main = host::Screen::Main().get();
    host::ScreenDescription tv;
    tv.portraitSize = {64, 48};
    for (int i = 0; i < kMaxEngineDisplays; ++i)
        external.push_back(host::Screen::Connect(tv));
    EXPECT_EQ(manager.DisplayCount(), 1u + kMaxEngineDisplays);
    EXPECT_EQ(manager.MainDisplay(), manager.Display(host::Screen::Main().get()));

    const void* first = nullptr;
    std::set<const void*> listed = {main};
    for (int i = 0; i + 1 < kMaxEngineDisplays; ++i)
        listed.insert(external[i].get());
    EXPECT_EQ(EngineDisplays(&first), listed);
    EXPECT_EQ(first, main);

    ASSERT_EQ(manager.Display(external[2].get())->Surface(), nullptr);
    host::Screen::Disconnect(external[2]);
    EXPECT_FALSE(manager.DisplayAvailable(external[2].get()));
    EXPECT_EQ(manager.DisplayCount(), static_cast<size_t>(kMaxEngineDisplays));
    listed.erase(external[2].get());
    listed.insert(external.back().get());
    EXPECT_EQ(EngineDisplays(&first), listed);
    EXPECT_EQ(first, main);
}

void InitializeTwice()
{
    DisplayManager::Initialize();
    DisplayManager::Initialize();
}

void CreateViewForTheMainScreen()
{
    DisplayConnection display(host::Screen::Main());
    display.CreateView(true);
}

TEST(DisplayManagerDeathTest, ProgrammingErrorsAreAssertions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(InitializeTwice(), "reason: '\\[DisplayManager Initialize\\] called after creating handler'");
    EXPECT_DEATH(
        CreateViewForTheMainScreen(), "reason: 'DisplayConnection for mainScreen should be created with createWithWindow:andView:'");
}
} // namespace
