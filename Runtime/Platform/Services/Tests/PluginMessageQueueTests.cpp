#include <gtest/gtest.h>

#include <chrono>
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
    text[0] = 'T';
    ASSERT_EQ(copy.arrayCount, 2);
    EXPECT_EQ(copy.array[0].intValue, 4);
    EXPECT_STREQ(copy.array[1].text.text, "text");
    PluginMessageValueFree(copy);
    EXPECT_EQ(copy.array, nullptr);
}
TEST_F(PluginMessageQueueTest, ADeliveryMaySendAnotherMessageFromAnyThread)
{
    // While the first message is delivered (its "not found" line reaches the console hook), another thread
    // sends a message and the delivery waits for it: that only finishes if the queue's lock is free.
    static std::future<void> s_Sent;
    static bool s_SentInTime = false;
    static std::thread s_Sender;
    ConsoleHook capture = [](int32_t type, const char* format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        Capture(type, format, copy);
        va_end(copy);
        if (s_Console == "SendMessage: object First not found!\n")
        {
            std::promise<void> sent;
            s_Sent = sent.get_future();
            s_Sender = std::thread([](std::promise<void> done) {
                OrvixSendMessage("Second", "OnAd", "b");
                done.set_value();
            }, std::move(sent));
            // Bounded, so a held lock fails the test instead of hanging it.
            s_SentInTime = s_Sent.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        }
        return false;
    };
    SetConsoleHook(capture);
    OrvixSendMessage("First", "OnAd", "a");
    DeliverPluginMessages();
    s_Sender.join();
    EXPECT_TRUE(s_SentInTime);
    // Sent during the delivery, it arrives in the same pass.
    EXPECT_EQ(s_Console, "SendMessage: object First not found!\nSendMessage: object Second not found!\n");
    EXPECT_EQ(GetQueuedPluginMessageCount(), 0u);
}

} // namespace
