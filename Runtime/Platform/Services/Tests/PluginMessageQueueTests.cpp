/*
 * Checks the queue that carries plug-in messages to the thread that delivers them, and the deep
 * copy of message values. No objects exist here, so every delivered message ends in a "not found"
 * line; a console hook gathers those lines in s_Console, and their text and order show what was
 * delivered and when.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Platform/Services/PluginMessageQueue.h"

namespace
{
std::string s_Console;

bool Capture(int32_t, const char* format, va_list args)
{
    char buffer[512];
    vsnprintf(buffer, sizeof(buffer), format, args);
    s_Console += buffer;
    return false;
}

class PluginMessageQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Console.clear();
        m_Previous = GetConsoleHook();
        SetConsoleHook(&Capture);
        // Drains what an earlier test may have left queued. The hook is already set, so those
        // lines land in s_Console and it is cleared a second time.
        DeliverPluginMessages();
        s_Console.clear();
    }
    void TearDown() override { SetConsoleHook(m_Previous); }
    ConsoleHook m_Previous = nullptr;
};

TEST_F(PluginMessageQueueTest, MessagesFromAnotherThreadArriveInOrderAtTheNextDelivery)
{
    std::thread sender([] {
        OrvixSendMessage("First", "OnAd", "a");
        OrvixSendMessage("Second", "OnAd", "");
        // Null arguments are still queued as a message, and the null name prints as empty text,
        // hence the two spaces in the third expected line.
        OrvixSendMessage(nullptr, nullptr, nullptr);
    });
    sender.join();
    EXPECT_EQ(GetQueuedPluginMessageCount(), 3u);
    DeliverPluginMessages();
    EXPECT_EQ(s_Console, "SendMessage: object First not found!\nSendMessage: object Second not found!\nSendMessage: object  not found!\n");
    EXPECT_EQ(GetQueuedPluginMessageCount(), 0u);
}

TEST_F(PluginMessageQueueTest, ValuesCopyDeeply)
{
    PluginMessageValue inner[2] = {};
    inner[0].type = kPluginValueInteger;
    inner[0].intValue = 4;
    char text[] = "text";
    inner[1].type = kPluginValueText;
    inner[1].text = {4, text};
    PluginMessageValue outer = {};
    outer.type = kPluginValueArray;
    outer.arrayCount = 2;
    outer.array = inner;
    PluginMessageValue copy;
    PluginMessageValueCopy(copy, outer);
    // Changing the source after the copy shows that the copy has characters of its own.
    text[0] = 'T';
    ASSERT_EQ(copy.arrayCount, 2);
    EXPECT_EQ(copy.array[0].intValue, 4);
    EXPECT_STREQ(copy.array[1].text.text, "text");
    PluginMessageValueFree(copy);
    EXPECT_EQ(copy.array, nullptr);
}
TEST_F(PluginMessageQueueTest, DuringADeliveryThisThreadsSendsArriveAtOnceAndOtherThreadsWait)
{
    // While the first message is delivered (its "not found" line reaches the console hook), a script on
    // this thread sends one message and another thread sends one too. The delivery holds the queue, so only
    // this thread's message joins the pass; the other thread's waits for the next delivery.
    static std::thread s_Sender;
    ConsoleHook capture = [](int32_t type, const char* format, va_list args) {
        // Formatting uses up an argument list, so Capture gets a copy and the caller's list stays
        // as it was.
        va_list copy;
        va_copy(copy, args);
        Capture(type, format, copy);
        va_end(copy);
        // True just once: the line for "Again" makes the text longer, so the hook does not send a
        // second time or assign over a thread that is still joinable.
        if (s_Console == "SendMessage: object First not found!\n")
        {
            std::promise<void> started;
            std::future<void> running = started.get_future();
            s_Sender = std::thread([](std::promise<void> ready) {
                ready.set_value();
                OrvixSendMessage("Later", "OnAd", "c");
            }, std::move(started));
            // Waits until the other thread runs, not until it has sent. Its send can wait for this
            // delivery, which cannot go on before the hook returns, so waiting for the send would
            // hang.
            running.wait();
            OrvixSendMessage("Again", "OnAd", "b");
        }
        return false;
    };
    SetConsoleHook(capture);
    OrvixSendMessage("First", "OnAd", "a");
    DeliverPluginMessages();
    // After the join, "Later" is certain to be queued, which the count below relies on.
    s_Sender.join();
    EXPECT_EQ(s_Console, "SendMessage: object First not found!\nSendMessage: object Again not found!\n");
    EXPECT_EQ(GetQueuedPluginMessageCount(), 1u);
    s_Console.clear();
    DeliverPluginMessages();
    EXPECT_EQ(s_Console, "SendMessage: object Later not found!\n");
    EXPECT_EQ(GetQueuedPluginMessageCount(), 0u);
}

} // namespace
