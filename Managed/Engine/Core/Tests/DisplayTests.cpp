// The display list: the placeholder before the engine sends one, the engine's rebuild and the notice.
#include "Managed/Engine/Core/Display.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"

#include <gtest/gtest.h>

namespace
{
using mr::Ref;
using OrvixEngine::Display;

int s_Notices = 0;

TEST(DisplayList, ThePlaceholderThenTheEnginesListAndItsNotice)
{
    ASSERT_EQ(Display::get_main()->nativeDisplay, nullptr);
    ASSERT_EQ(Display::displays->get_Length(), 1);
    EXPECT_EQ(Display::get_main()->get_renderingWidth(), 0) << "the placeholder has no size before the engine's list";
    EXPECT_EQ(Display::get_main()->get_renderingHeight(), 0);

    Display::FireDisplaysUpdated(); // no handler: nothing to call
    int a = 0, b = 0;
    Display::RecreateDisplayList(mr::NewArray<void*>({&a, nullptr, &b}));
    ASSERT_EQ(Display::displays->get_Length(), 3);
    EXPECT_EQ((*Display::displays)[0]->nativeDisplay, &a);
    EXPECT_EQ((*Display::displays)[1]->nativeDisplay, nullptr);
    EXPECT_EQ((*Display::displays)[2]->nativeDisplay, &b);
    EXPECT_EQ(Display::get_main().Get(), (*Display::displays)[0].Get());

    Display::onDisplaysUpdated = Display::DisplaysUpdatedDelegate::Create([] { ++s_Notices; });
    Display::FireDisplaysUpdated();
    EXPECT_EQ(s_Notices, 1);
    Display::onDisplaysUpdated = nullptr;

    // An empty list is installed before reading its first element fails; a null one raises at once.
    Ref<Display> before = Display::get_main();
    EXPECT_EQ(RaisedBy([] { Display::RecreateDisplayList(mr::NewArray<void*>(0)); }).type, "System.IndexOutOfRangeException");
    EXPECT_EQ(Display::displays->get_Length(), 0);
    EXPECT_EQ(Display::get_main().Get(), before.Get());
    EXPECT_EQ(RaisedBy([] { Display::RecreateDisplayList(nullptr); }).type, "System.NullReferenceException");
    Display::RecreateDisplayList(mr::NewArray<void*>({nullptr}));
}
} // namespace
