/*
 * Checks the automation script from text to effect: parsing and its error messages, local clock
 * dates, and a whole application run driven by a script, followed by the memory figures a report
 * can draw on. In the run, the scheduler carries out a frame's commands before that frame's
 * display link callback, and the callback then takes in the waiting touches. The view stamps each
 * touch with the frame number the callback stored, so the recorded strings prove on which refresh
 * it arrived. The memory tests compare readings taken before and after a large change, with wide
 * margins for unrelated allocations.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Host/Platform/AutomationScript.h"
#include "Host/Platform/DisplayLink.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/View.h"
#include "PlatformTestSupport.h"

using namespace host;

class AutomationTest : public HostTest
{
protected:
    // The frame observer is static and would outlast the test. It is cleared here, which also
    // happens when an ASSERT has left the test body early, because by now the locals of that body
    // are gone.
    void TearDown() override
    {
        DisplayLink::SetFrameObserver(nullptr);
        HostTest::TearDown();
    }
};

TEST_F(AutomationTest, ParsesEveryCommandAndOrdersByFrame)
{
    const char* text =
        "# a run\n"
        "\n"
        "30 quit 2\n"
        "10 touch down 1 100.5 200\n"
        "10 touch up 1 100.5 200\n"
        "5 rotate landscape-left\n"
        "6 resign\n"
        "7 accelerometer 0 -1 0.5\n"
        "8 message Tower OnAdClosed rewarded  video \n"
        "9 keyboard text hello world\n"
        "9 screenshot out.png\n"
        "9 prefs-dump\n"
        "9 memory-report\n"
        "9 state\n";
    std::vector<ScriptCommand> c;
    std::string error;
    ASSERT_TRUE(ParseAutomationScript(text, c, error)) << error;
    ASSERT_EQ(c.size(), 12u);
    // Sorting is by frame, and commands of the same frame keep their order in the text: the five
    // of frame 9 take places 4 to 8, and touch down stays ahead of touch up at 9 and 10.
    EXPECT_EQ(c[0].kind, ScriptCommand::Kind::Rotate);
    EXPECT_EQ(c[0].orientation, 4);
    EXPECT_EQ(c[1].verb, "resign");
    EXPECT_EQ(c[2].vector[1], -1);
    EXPECT_EQ(c[3].words, (std::vector<std::string>{"Tower", "OnAdClosed"}));
    // The text is the rest of the line after the two names: its inner double space survives, while
    // the space at the end of the line is dropped.
    EXPECT_EQ(c[3].text, "rewarded  video");
    EXPECT_EQ(c[4].text, "hello world");
    EXPECT_EQ(c[7].kind, ScriptCommand::Kind::MemoryReport);
    EXPECT_EQ(c[8].kind, ScriptCommand::Kind::State);
    EXPECT_EQ(c[9].kind, ScriptCommand::Kind::Touch);
    EXPECT_EQ(c[9].verb, "down");
    EXPECT_EQ(c[9].point.x, 100.5);
    EXPECT_EQ(c[10].verb, "up");
    EXPECT_EQ(c[11].exitCode, 2);
    EXPECT_EQ(c[11].line, 3);

    struct
    {
        const char* text;
        const char* error;
    } bad[] = {
        {"abc quit", "line 1: \"abc\" is not a frame number"},
        {"-1 quit", "line 1: \"-1\" is not a frame number"},
        {"\n\n12", "line 3: a command is missing"},
        {"1 touch down 1 2", "line 1: usage: <frame> touch"},
        {"1 touch press 1 2 3", "unknown touch phase \"press\""},
        {"1 touch down one 2 3", "not a finger number"},
        {"1 touch down 1 2 y", "two numbers"},
        {"1 rotate sideways", "unknown orientation \"sideways\""},
        {"1 resign now", "usage: <frame> resign"},
        {"1 memory-report all", "usage: <frame> memory-report"},
        {"1 state now", "usage: <frame> state"},
        {"1 message Tower", "usage: <frame> message"},
        {"1 keyboard done please", "keyboard done takes no text"},
        {"1 quit 300", "exit code 0-255"},
        {"# fine\n2 quit\n3 jump", "line 3: unknown command \"jump\""},
        {"1 accelerometer 1 nan 2", "three numbers"},
        {"1 crash", "usage: <frame> crash segv|abort"},
        {"1 crash gently", "usage: <frame> crash segv|abort"},
        {"1 clock", "usage: <frame> clock"},
        {"1 clock tomorrow", "\"tomorrow\" is not a date"},
    };
    for (const auto& b : bad)
    {
        EXPECT_FALSE(ParseAutomationScript(b.text, c, error)) << b.text;
        EXPECT_NE(error.find(b.error), std::string::npos) << b.text << " gave " << error;
    }
    EXPECT_FALSE(LoadAutomationScript("/nonexistent/run.txt", c, error));
    EXPECT_NE(error.find("cannot open the script"), std::string::npos);
}

// The clock's text is a local calendar date (and time of day): it reads back as the same local fields, and
// anything else, an impossible day included, is refused.
TEST_F(AutomationTest, ClockSettingsAreLocalCalendarTimes)
{
    // 2028 is a leap year, so 29 February is accepted here, while the same day in 2027 is refused
    // below. A date without a time means midnight.
    const struct
    {
        const char* text;
        int year, month, day, hour, minute, second;
    } good[] = {{"2027-03-10", 2027, 3, 10, 0, 0, 0}, {"2026-12-31T23:59:59", 2026, 12, 31, 23, 59, 59}, {"2028-02-29T12:05:00", 2028, 2, 29, 12, 5, 0}};
    for (const auto& g : good)
    {
        int64_t seconds = 0;
        ASSERT_TRUE(ParseLocalDateTime(g.text, seconds)) << g.text;
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        localtime_r(&t, &local);
        // Converting back to local fields keeps the check independent of the machine's time zone.
        // tm_year counts from 1900 and tm_mon from 0, so 2027-03 is held as 127 and 2 before the
        // corrections.
        EXPECT_EQ(std::vector<int>({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec}),
                  std::vector<int>({g.year, g.month, g.day, g.hour, g.minute, g.second}))
            << g.text;
    }
    // Besides impossible days and months, this covers hour 24, a space in place of the T, a time
    // without seconds, another field order, trailing text and an empty string.
    for (const char* bad : {"2027-02-29", "2027-13-01", "2027-04-31", "2027-03-10T24:00:00", "2027-03-10 09:00:00", "10.03.2027", "2027-03-10T09:00", "2027-03-10x", ""})
    {
        int64_t seconds = 0;
        EXPECT_FALSE(ParseLocalDateTime(bad, seconds)) << bad;
    }

    std::vector<ScriptCommand> c;
    std::string error;
    ASSERT_TRUE(ParseAutomationScript("4 clock 2027-03-11T09:00:00\n", c, error)) << error;
    ASSERT_EQ(c.size(), 1u);
    int64_t expected = 0;
    ASSERT_TRUE(ParseLocalDateTime("2027-03-11T09:00:00", expected));
    std::vector<int64_t> set;
    AutomationHandlers handlers;
    handlers.clock = [&](int64_t seconds) { set.push_back(seconds); };
    AutomationScheduler scheduler(c, handlers);
    // Frame 3 comes before the command's frame, so the handler must stay silent; frame 4 passes on
    // the same seconds ParseLocalDateTime gives for that text.
    scheduler.RunFrame(3);
    EXPECT_TRUE(set.empty());
    scheduler.RunFrame(4);
    EXPECT_EQ(set, std::vector<int64_t>{expected});
}

namespace
{
class TouchLog : public View
{
public:
    using View::View;
    void TouchesBegan(const TouchSet& t, const Event&) override { Add("down", t); }
    void TouchesMoved(const TouchSet& t, const Event&) override { Add("move", t); }
    void TouchesEnded(const TouchSet& t, const Event&) override { Add("up", t); }
    void Add(const char* what, const TouchSet& t)
    {
        // Only the first touch of the set is recorded, which is enough for a script using one
        // finger. The position is cut to a whole number, so 10.0 is written as "10".
        Point p = t[0]->LocationInView(this);
        events.push_back(std::to_string(frame) + " " + what + " " + std::to_string(static_cast<int>(p.x)));
    }
    // Set by the display link callback in the test, not by the view itself.
    uint64_t frame = 0;
    std::vector<std::string> events;
};
} // namespace

TEST_F(AutomationTest, SchedulerDrivesARunOnVirtualTicksUntilQuit)
{
    std::vector<std::string> log;
    auto delegate = std::make_unique<ApplicationDelegate>();
    delegate->applicationWillResignActive = [&](Application&) { log.push_back("resign"); };
    delegate->applicationDidBecomeActive = [&](Application&) { log.push_back("active"); };
    delegate->applicationWillTerminate = [&](Application&) { log.push_back("terminate"); };
    Application* app = Application::Launch(std::move(delegate), {}, {});

    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    window->MakeKeyAndVisible();
    // A recognizer that delays the beginning of a touch could hold "down" back past its frame, and
    // the frame numbers expected below would no longer match.
    for (auto& g : window->GestureRecognizers())
        g->SetDelaysTouchesBegan(false);
    auto view = std::make_shared<TouchLog>(Screen::Main()->Bounds());
    window->AddSubview(view);

    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(ParseAutomationScript("2 touch down 0 10 10\n3 touch move 0 20 10\n4 touch up 0 30 10\n5 resign\n6 become-active\n"
                                      "7 message Ball Bounce high\n8 memory-report\n8 state\n9 quit 4\n",
                                      commands, error));
    std::vector<std::string> messages;
    AutomationHandlers handlers;
    handlers.message = [&](const std::string& o, const std::string& m, const std::string& t) { messages.push_back(o + "." + m + "(" + t + ")"); };
    // The reports get the refresh they run before.
    handlers.memoryReport = [&](uint64_t frame) { messages.push_back("memory " + std::to_string(frame)); };
    handlers.state = [&](uint64_t frame) { messages.push_back("state " + std::to_string(frame)); };
    AutomationScheduler scheduler(commands, handlers);
    // Attached before Run, so that the commands of the earliest frames are not missed.
    scheduler.Attach();

    uint64_t frames = 0;
    auto link = DisplayLink::Create([&](DisplayLink& l) {
        frames = l.CallbackCount();
        // Has to be stored before AcceptInput below, which delivers the waiting touches: the other
        // way round, the touch of frame 2 would be recorded under 1.
        view->frame = frames;
        log.push_back("frame " + std::to_string(frames));
        // What the shell's frame does at full rate: take the input already waiting.
        RunLoop::Main().AcceptInput();
    });
    link->AddToRunLoop(RunLoop::Main(), kRunLoopCommonModes);
    app->Run();

    EXPECT_EQ(app->ExitCode(), 4);
    EXPECT_TRUE(scheduler.Finished());
    // Frame 9 never ran: quit comes before it.
    EXPECT_EQ(frames, 8u);
    EXPECT_EQ(view->events, (std::vector<std::string>{"2 down 10", "3 move 20", "4 up 30"}));
    EXPECT_EQ(messages, (std::vector<std::string>{"Ball.Bounce(high)", "memory 8", "state 8"}));
    // "resign" stands before "frame 5" and the second "active" before "frame 6", since a frame's
    // commands precede its callback. The link also keeps firing while the application is inactive,
    // or frame 5 would be absent.
    EXPECT_EQ(log, (std::vector<std::string>{"active", "frame 1", "frame 2", "frame 3", "frame 4", "resign", "frame 5", "active", "frame 6",
                                             "frame 7", "frame 8", "terminate"}));
    // Eight refreshes of virtual time, no more.
    EXPECT_EQ(HostClock::Get().RefreshIndex(), 9u);
    // The callback refers to this test's locals, so the link is stopped before they go out of
    // scope.
    link->Invalidate();
}

// Pages the C library keeps after a free are not counted as held: a level's heap given back reads as such
// even when a live block above it stops the heap from shrinking by itself.
TEST(ResidentBytesTest, FreedHeapPagesAreNotCounted)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's heap holds freed blocks back on purpose";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // Clang reports sanitizers through __has_feature, unlike the macros tested above. The inner
    // #if is separate because a preprocessor without that operator could not parse its use within
    // the same condition.
    GTEST_SKIP() << "a sanitizer's heap holds freed blocks back on purpose";
#endif
#endif
    std::vector<void*> blocks;
    for (int i = 0; i < 8192; ++i)
    {
        // Small blocks come from the heap rather than from mappings of their own. 8192 of 4000
        // bytes make 32,768,000 bytes, and writing to them makes their pages resident.
        blocks.push_back(std::malloc(4000));
        std::memset(blocks.back(), 1, 4000);
    }
    // Allocated after the others so that it lies above them; it is freed only once the second
    // reading is taken.
    void* pin = std::malloc(64);
    const uint64_t held = host::ResidentBytes();
    for (void* b : blocks)
        std::free(b);
    const uint64_t after = host::ResidentBytes();
    std::free(pin);
    // At least 24 MiB of the roughly 31 MiB must be gone, which leaves room for pages that stay in
    // use. Adding to the smaller reading avoids an unsigned subtraction that could wrap.
    EXPECT_LT(after + 24u * 1024 * 1024, held) << "32 MB freed under a live block";
}

// A file's pages read into the process count in the resident set but not in the figure without them, and
// memory the process writes counts in both.
TEST(ResidentBytesTest, FilePagesAreLeftOutOfTheFigureWithoutThem)
{
    constexpr size_t kSize = 16u * 1024 * 1024;
    // In the working folder: a file on a memory file system would count as shared memory.
    char path[] = "resident-file-pages-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The name goes at once, so no file is left behind if a later ASSERT ends the test; the data
    // stays reachable through fd until it is closed.
    unlink(path);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    std::vector<char> chunk(1 << 20, 7);
    for (size_t at = 0; at < kSize; at += chunk.size())
        ASSERT_EQ(pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)), static_cast<ssize_t>(chunk.size()));
    const uint64_t residentBefore = host::ResidentBytes(), anonymousBefore = host::ResidentBytesWithoutFilePages();
    // A figure stuck at zero would pass the upper bound below without measuring anything.
    ASSERT_GT(anonymousBefore, 0u);
    void* map = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    volatile unsigned sum = 0;
    // Mapping alone makes nothing resident; one read every 4096 bytes touches each page. sum is
    // volatile so that the reads cannot be optimized away.
    for (size_t at = 0; at < kSize; at += 4096)
        sum = sum + static_cast<const unsigned char*>(map)[at];
    const uint64_t residentMapped = host::ResidentBytes(), anonymousMapped = host::ResidentBytesWithoutFilePages();
    // Of the 16 MiB mapped, at least 12 must show in the full figure and less than 4 in the one
    // without file pages. The mapping is only read, so no private copies of its pages arise.
    EXPECT_GT(residentMapped, residentBefore + 12u * 1024 * 1024);
    EXPECT_LT(anonymousMapped, anonymousBefore + 4u * 1024 * 1024);
    munmap(map, kSize);
    close(fd);
    void* written = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(written, MAP_FAILED);
    std::memset(written, 1, kSize);
    // Anonymous pages become resident when written, hence the memset. The reading taken while the
    // file was mapped serves as the baseline, as this figure leaves file pages out.
    EXPECT_GT(host::ResidentBytesWithoutFilePages(), anonymousMapped + 12u * 1024 * 1024);
    munmap(written, kSize);
}
