#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Classes/Orvix/DisplaySurface.h"
#include "Classes/Orvix/RenderPluginDelegate.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/NotificationCenter.h"

namespace
{
// Writes down what reaches it; answers the frame message, and the rest only when asked to.
class Recorder : public RenderPluginDelegate
{
public:
    explicit Recorder(bool answersAll) : m_All(answersAll) {}
    bool Answers(RenderPluginMessage m) const override { return m_All || m == RenderPluginMessage::FrameResolved; }
    void MainDisplayInited(OrvixDisplaySurfaceBase* surface) override
    {
        seen.push_back("inited");
        RenderPluginDelegate::MainDisplayInited(surface);
    }
    void OnBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) override { seen.push_back("before"); }
    void OnAfterMainDisplaySurfaceRecreate() override { seen.push_back("after"); }
    void OnFrameResolved() override { seen.push_back("frame"); }
    bool AnswersDidEnterBackground() const override { return m_All; }
    void DidEnterBackground(const host::Notification& n) override
    {
        seen.push_back("background");
        senders.push_back(n.object);
    }
    std::vector<std::string> seen;
    std::vector<const void*> senders;

private:
    bool m_All;
};

// Posted as the sender of the lifecycle notification, so a forwarded one can be told apart.
const int kSender = 0;

void SendEverything(RenderPluginDelegate& d, OrvixDisplaySurfaceBase* surface)
{
    RenderingSurfaceParams params{};
    d.MainDisplayInited(surface);
    d.OnBeforeMainDisplaySurfaceRecreate(&params);
    d.OnAfterMainDisplaySurfaceRecreate();
    d.OnFrameResolved();
    host::NotificationCenter::Default().Post(host::kApplicationDidEnterBackgroundNotification, &kSender);
}

TEST(RenderPluginDelegates, TheArrayDelegateForwardsWhatEachElementAnswersInOrder)
{
    OrvixDisplaySurfaceBase surface{};
    auto some = std::make_shared<Recorder>(false);
    auto all = std::make_shared<Recorder>(true);
    {
        RenderPluginArrayDelegate array;
        array.delegateArray = {some, all};
        SendEverything(array, &surface);
        EXPECT_EQ(array.MainDisplaySurface(), &surface);
        EXPECT_EQ(some->seen, (std::vector<std::string>{"frame"}));
        // The element registered for its own notification as well, so the background comes twice.
        EXPECT_EQ(all->seen, (std::vector<std::string>{"inited", "before", "after", "frame", "background", "background"}));
        // The forwarded notification is the one posted.
        EXPECT_EQ(all->senders, (std::vector<const void*>{&kSender, &kSender}));
        EXPECT_EQ(all->MainDisplaySurface(), &surface);
    }
    // Gone delegates are no longer listening.
    all->seen.clear();
    some.reset();
    host::NotificationCenter::Default().Post(host::kApplicationDidEnterBackgroundNotification, nullptr);
    EXPECT_EQ(all->seen, (std::vector<std::string>{"background"}));

    // An empty list still keeps the surface and listens to the five lifecycle notifications it answers.
    host::NotificationCenter& center = host::NotificationCenter::Default();
    const char* const lifecycle[] = {host::kApplicationDidFinishLaunchingNotification, host::kApplicationDidBecomeActiveNotification,
        host::kApplicationWillResignActiveNotification, host::kApplicationDidEnterBackgroundNotification,
        host::kApplicationWillEnterForegroundNotification, host::kApplicationWillTerminateNotification};
    size_t before[6];
    for (int i = 0; i < 6; ++i)
        before[i] = center.ObserverCount(lifecycle[i]);
    RenderPluginArrayDelegate empty;
    SendEverything(empty, &surface);
    EXPECT_EQ(empty.MainDisplaySurface(), &surface);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(center.ObserverCount(lifecycle[i]), before[i] + (i == 0 ? 0 : 1)) << lifecycle[i];
}
} // namespace
