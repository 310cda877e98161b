// The display list: the placeholder before the engine sends one, the engine's rebuild and the notice.
#include "Managed/Engine/Core/Display.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

#include <gtest/gtest.h>

namespace
{
using mr::Ref;
using OrvixEngine::Display;

// Kept at namespace scope because the handler below is a lambda without captures and can only
// reach static storage.
int s_Notices = 0;

TEST(DisplayList, ThePlaceholderThenTheEnginesListAndItsNotice)
{
    // The list and the main display are static, so these checks hold only until something rebuilds
    // the list.
    ASSERT_EQ(Display::get_main()->nativeDisplay, nullptr);
    ASSERT_EQ(Display::displays->get_Length(), 1);
    EXPECT_EQ(Display::get_main()->get_renderingWidth(), 0) << "the placeholder has no size before the engine's list";
    EXPECT_EQ(Display::get_main()->get_renderingHeight(), 0);

    Display::FireDisplaysUpdated(); // no handler: nothing to call
    int a = 0, b = 0;
    // A null pointer still takes a slot: three pointers give three displays, the second with no
    // native one, and the first becomes the main display.
    Display::RecreateDisplayList(mr::NewArray<void*>({&a, nullptr, &b}));
    ASSERT_EQ(Display::displays->get_Length(), 3);
    EXPECT_EQ((*Display::displays)[0]->nativeDisplay, &a);
    EXPECT_EQ((*Display::displays)[1]->nativeDisplay, nullptr);
    EXPECT_EQ((*Display::displays)[2]->nativeDisplay, &b);
    EXPECT_EQ(Display::get_main().Get(), (*Display::displays)[0].Get());

    s_Notices = 0;
    EXPECT_EQ(mr::ClassOf<Display::DisplaysUpdatedCallback>::Get()->GetFullName(), "OrvixEngine.Display/DisplaysUpdatedCallback");
    Display::onDisplaysUpdated = Display::DisplaysUpdatedCallback::Create([] { ++s_Notices; });
    Display::FireDisplaysUpdated();
    EXPECT_EQ(s_Notices, 1);
    // The handler is static too; clearing it keeps later notices from reaching this test's
    // counter.
    Display::onDisplaysUpdated = nullptr;

    // An empty list is installed before reading its first element fails; a null one raises at once.
    Ref<Display> before = Display::get_main();
    EXPECT_EQ(RaisedBy([] { Display::RecreateDisplayList(mr::NewArray<void*>(0)); }).type, "System.IndexOutOfRangeException");
    EXPECT_EQ(Display::displays->get_Length(), 0);
    EXPECT_EQ(Display::get_main().Get(), before.Get());
    EXPECT_EQ(RaisedBy([] { Display::RecreateDisplayList(nullptr); }).type, "System.NullReferenceException");
    // Leaves one display without a native one, the same shape the test started from.
    Display::RecreateDisplayList(mr::NewArray<void*>({nullptr}));
}

// Each size is the shell's answer for the display; the relative pointer is always zeros here.
TEST(DisplayList, SizesComeFromTheShellsDisplayTable)
{
    ShellCallbacks& shell = GetShellCallbacks();
    // The table is shared by the whole process, so it is copied here and put back at the end. The
    // checks between are EXPECTs, which carry on after a failure and so still reach that last
    // line.
    const ShellCallbacks saved = shell;
    // The two callbacks give different sizes, so a getter that asked the wrong one would show.
    shell.displayRenderingSize = [](const void*, int32_t* w, int32_t* h) {
        *w = 640;
        *h = 360;
        return true;
    };
    shell.displaySystemSize = [](const void*, int32_t* w, int32_t* h) {
        *w = 1280;
        *h = 720;
        return true;
    };
    int native = 0;
    // The callbacks ignore the pointer; it only has to be non-null.
    Ref<Display> display = mr::New<Display>(static_cast<void*>(&native));
    EXPECT_EQ(display->get_renderingWidth(), 640);
    EXPECT_EQ(display->get_renderingHeight(), 360);
    EXPECT_EQ(display->get_systemWidth(), 1280);
    EXPECT_EQ(display->get_systemHeight(), 720);
    Ref<Display> placeholder = mr::New<Display>();
    // The callback is still installed, so 0 instead of 1280 shows that it was not called.
    EXPECT_EQ(placeholder->get_systemWidth(), 0) << "a display without a native one is not asked for";
    const OrvixEngine::Vector3 at = Display::RelativeMouseAt(OrvixEngine::Vector3{12.9f, -3.7f, 0.0f});
    EXPECT_EQ(at.x, 0.0f);
    EXPECT_EQ(at.y, 0.0f);
    EXPECT_EQ(at.z, 0.0f);
    shell = saved;
}
} // namespace
