#pragma once
// The schedule of a headless run: one command per line, each at a frame (the number of the display-link
// callback it runs before, from 1). Blank lines and lines starting with '#' are ignored.
//
//   <frame> touch down|move|up|cancel <finger> <x> <y>     points in the key window
//   <frame> resign | become-active | background | foreground | memory-warning | terminate
//   <frame> rotate portrait|portrait-upside-down|landscape-left|landscape-right|1-4
//   <frame> accelerometer <x> <y> <z>
//   <frame> keyboard text <text...> | keyboard done | keyboard cancel
//   <frame> message <game object> <method> [text...]
//   <frame> screenshot <file.png>
//   <frame> prefs-dump [file]
//   <frame> memory-report                                  resident set, the managed heap after a collection,
//                                                          each allocator's use
//   <frame> state                                          the game's state line (level, play, buttons)
//   <frame> clock <yyyy-mm-dd>[T<hh:mm:ss>]                the device's clock set to this local time; it runs
//                                                          on from there
//   <frame> quit [exit code]
//   <frame> crash segv|abort                               a fault on purpose, for the crash report's tests
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Host/Platform/Geometry.h"

namespace host
{
struct ScriptCommand
{
    enum class Kind
    {
        Touch,
        Lifecycle,
        Rotate,
        Accelerometer,
        Keyboard,
        Message,
        Screenshot,
        PrefsDump,
        MemoryReport,
        State,
        Clock,
        Quit,
        Crash
    };
    uint64_t frame = 0;
    int line = 0;
    Kind kind = Kind::Quit;
    std::string verb;                 // touch phase, lifecycle event, keyboard action
    int finger = 0;
    Point point;
    int orientation = 0;
    double vector[3] = {0, 0, 0};
    std::vector<std::string> words;   // message: object, method, then the text
    std::string text;                 // screenshot/prefs path, keyboard or message text
    int exitCode = 0;
    int64_t unixSeconds = 0;          // clock: the instant set
};

// A local date and time of day ("2027-03-10" or "2027-03-10T09:30:00") as seconds since 1970 UTC, in the
// process's time zone; false for any other text or a day the calendar has not.
bool ParseLocalDateTime(const std::string& text, int64_t& unixSeconds);

// Parses the whole script; on the first bad line returns false with "line N: why".
bool ParseAutomationScript(const std::string& text, std::vector<ScriptCommand>& out, std::string& error);
bool LoadAutomationScript(const std::string& path, std::vector<ScriptCommand>& out, std::string& error);
// The process's resident set in bytes (0 where it cannot be read).
uint64_t ResidentBytes();
// The resident set without the pages mapped from files (0 where it cannot be read): the kernel drops and
// reads back a file's clean pages as the machine's memory runs short, so only the rest can show what the
// process holds over time. Shared memory stays counted, as the process made it.
uint64_t ResidentBytesWithoutFilePages();

// What the shell may take over. Empty ones fall back: a message is reported as not delivered, keyboard
// commands go to the system keyboard, samples to the motion managers, a preferences dump is written from
// the standard user defaults, a memory report gives the resident set alone, a state report says there is
// no game to describe, a clock setting is
// reported as not applied, quit terminates the application. The reports get the frame they run before.
struct AutomationHandlers
{
    std::function<void(const std::string& object, const std::string& method, const std::string& text)> message;
    std::function<void(const std::string& action, const std::string& text)> keyboard;
    std::function<void(double x, double y, double z)> accelerometer;
    std::function<void(const std::string& path)> prefsDump;
    std::function<void(uint64_t frame)> memoryReport;
    std::function<void(uint64_t frame)> state;
    std::function<void(int64_t unixSeconds)> clock;
    std::function<void(int exitCode)> quit;
};

class AutomationScheduler
{
public:
    AutomationScheduler(std::vector<ScriptCommand> commands, AutomationHandlers handlers);
    ~AutomationScheduler();

    // Runs the commands before each callback of the first display link that fires.
    void Attach();
    void Detach();
    // Runs every command scheduled at or before the frame that has not run yet; false once quit ran.
    bool RunFrame(uint64_t frame);
    bool Finished() const { return m_Next >= m_Commands.size(); }
    bool QuitRequested() const { return m_Quit; }

private:
    void Execute(const ScriptCommand& command, uint64_t frame);
    std::vector<ScriptCommand> m_Commands;
    AutomationHandlers m_Handlers;
    size_t m_Next = 0;
    bool m_Quit = false;
    const void* m_Link = nullptr;
};
} // namespace host
