#include "Host/Platform/AutomationScript.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <unistd.h>

#include "Host/Platform/Application.h"
#include "Host/Platform/Capture.h"
#include "Host/Platform/DisplayLink.h"
#include "Host/Platform/MotionManager.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/TextInput.h"
#include "Host/Platform/Touch.h"
#include "Host/Platform/UserDefaults.h"

namespace host
{
namespace
{
std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// The text after the first n words of the line, leading spaces removed.
std::string Rest(const std::string& line, size_t n)
{
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i)
    {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos)
            return std::string();
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos)
            return std::string();
    }
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos)
        return std::string();
    std::string rest = line.substr(pos);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.pop_back();
    return rest;
}

bool ParseNumber(const std::string& s, double& out)
{
    char* end = nullptr;
    errno = 0;
    out = strtod(s.c_str(), &end);
    return !s.empty() && end && *end == 0 && errno == 0 && std::isfinite(out);
}

bool ParseInteger(const std::string& s, long long& out)
{
    char* end = nullptr;
    errno = 0;
    out = strtoll(s.c_str(), &end, 10);
    return !s.empty() && end && *end == 0 && errno == 0;
}

bool ParseLine(const std::string& line, ScriptCommand& c, std::string& why)
{
    std::vector<std::string> w = SplitWords(line);
    long long frame = 0;
    if (!ParseInteger(w[0], frame) || frame < 0)
    {
        why = "\"" + w[0] + "\" is not a frame number";
        return false;
    }
    c.frame = static_cast<uint64_t>(frame);
    if (w.size() < 2)
    {
        why = "a command is missing after the frame";
        return false;
    }
    const std::string& cmd = w[1];
    auto expect = [&](size_t count, const char* usage) {
        if (w.size() != count)
        {
            why = std::string("usage: <frame> ") + usage;
            return false;
        }
        return true;
    };
    if (cmd == "touch")
    {
        c.kind = ScriptCommand::Kind::Touch;
        if (!expect(6, "touch down|move|up|cancel <finger> <x> <y>"))
            return false;
        c.verb = w[2];
        if (c.verb != "down" && c.verb != "move" && c.verb != "up" && c.verb != "cancel")
        {
            why = "unknown touch phase \"" + c.verb + "\" (down, move, up or cancel)";
            return false;
        }
        long long finger;
        if (!ParseInteger(w[3], finger) || finger < 0 || finger > 1000)
        {
            why = "\"" + w[3] + "\" is not a finger number";
            return false;
        }
        c.finger = static_cast<int>(finger);
        if (!ParseNumber(w[4], c.point.x) || !ParseNumber(w[5], c.point.y))
        {
            why = "the touch location must be two numbers";
            return false;
        }
        return true;
    }
    if (cmd == "resign" || cmd == "become-active" || cmd == "background" || cmd == "foreground" || cmd == "memory-warning" || cmd == "terminate")
    {
        c.kind = ScriptCommand::Kind::Lifecycle;
        c.verb = cmd;
        return expect(2, (cmd + " (no arguments)").c_str());
    }
    if (cmd == "rotate")
    {
        c.kind = ScriptCommand::Kind::Rotate;
        if (!expect(3, "rotate portrait|portrait-upside-down|landscape-left|landscape-right"))
            return false;
        static const std::pair<const char*, int> names[] = {{"portrait", 1}, {"portrait-upside-down", 2}, {"landscape-right", 3}, {"landscape-left", 4},
                                                            {"1", 1},        {"2", 2},                    {"3", 3},               {"4", 4}};
        for (const auto& n : names)
            if (w[2] == n.first)
                c.orientation = n.second;
        if (!c.orientation)
        {
            why = "unknown orientation \"" + w[2] + "\"";
            return false;
        }
        return true;
    }
    if (cmd == "accelerometer")
    {
        c.kind = ScriptCommand::Kind::Accelerometer;
        if (!expect(5, "accelerometer <x> <y> <z>"))
            return false;
        for (int i = 0; i < 3; ++i)
            if (!ParseNumber(w[2 + i], c.vector[i]))
            {
                why = "the acceleration must be three numbers";
                return false;
            }
        return true;
    }
    if (cmd == "keyboard")
    {
        c.kind = ScriptCommand::Kind::Keyboard;
        if (w.size() < 3 || (w[2] != "text" && w[2] != "done" && w[2] != "cancel"))
        {
            why = "usage: <frame> keyboard text <text> | keyboard done | keyboard cancel";
            return false;
        }
        c.verb = w[2];
        c.text = Rest(line, 3);
        if (c.verb != "text" && !c.text.empty())
        {
            why = "keyboard " + c.verb + " takes no text";
            return false;
        }
        return true;
    }
    if (cmd == "message")
    {
        c.kind = ScriptCommand::Kind::Message;
        if (w.size() < 4)
        {
            why = "usage: <frame> message <game object> <method> [text]";
            return false;
        }
        c.words = {w[2], w[3]};
        c.text = Rest(line, 4);
        return true;
    }
    if (cmd == "screenshot")
    {
        c.kind = ScriptCommand::Kind::Screenshot;
        if (!expect(3, "screenshot <file.png>"))
            return false;
        c.text = w[2];
        return true;
    }
    if (cmd == "prefs-dump")
    {
        c.kind = ScriptCommand::Kind::PrefsDump;
        if (w.size() > 3)
        {
            why = "usage: <frame> prefs-dump [file]";
            return false;
        }
        c.text = w.size() == 3 ? w[2] : std::string();
        return true;
    }
    if (cmd == "memory-report" || cmd == "state")
    {
        c.kind = cmd == "state" ? ScriptCommand::Kind::State : ScriptCommand::Kind::MemoryReport;
        return expect(2, (cmd + " (no arguments)").c_str());
    }
    if (cmd == "clock")
    {
        c.kind = ScriptCommand::Kind::Clock;
        if (!expect(3, "clock <yyyy-mm-dd>[T<hh:mm:ss>]"))
            return false;
        if (!ParseLocalDateTime(w[2], c.unixSeconds))
        {
            why = "\"" + w[2] + "\" is not a date (yyyy-mm-dd, or yyyy-mm-ddThh:mm:ss)";
            return false;
        }
        c.text = w[2];
        return true;
    }
    if (cmd == "quit")
    {
        c.kind = ScriptCommand::Kind::Quit;
        long long code = 0;
        if (w.size() > 3 || (w.size() == 3 && (!ParseInteger(w[2], code) || code < 0 || code > 255)))
        {
            why = "usage: <frame> quit [exit code 0-255]";
            return false;
        }
        c.exitCode = static_cast<int>(code);
        return true;
    }
    if (cmd == "crash")
    {
        c.kind = ScriptCommand::Kind::Crash;
        if (!expect(3, "crash segv|abort") || (w[2] != "segv" && w[2] != "abort"))
        {
            why = "usage: <frame> crash segv|abort";
            return false;
        }
        c.verb = w[2];
        return true;
    }
    why = "unknown command \"" + cmd + "\"";
    return false;
}

// What a crash report is checked against: a store through a pointer no mapping holds, at a known address.
[[noreturn]] void CrashOnPurpose(const std::string& how)
{
    if (how == "segv")
    {
        volatile uintptr_t address = 0x10;
        *reinterpret_cast<volatile int*>(address) = 1;
    }
    abort();
}
} // namespace

bool ParseLocalDateTime(const std::string& text, int64_t& unixSeconds)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    const bool dateOnly = sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 && used == static_cast<int>(text.size());
    if (!dateOnly && !(sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) == 6 &&
                       used == static_cast<int>(text.size())))
        return false;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
        return false;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // mktime carries an impossible day into the next month: such a text is no date.
    if (t == static_cast<std::time_t>(-1) || local.tm_mday != day || local.tm_mon != month - 1)
        return false;
    unixSeconds = static_cast<int64_t>(t);
    return true;
}

uint64_t ResidentBytes()
{
    // The C library keeps pages it has freed until asked; given back first, the figure shows what the
    // process holds, as the managed heap's is read after a collection.
    malloc_trim(0);
    // The second field of statm: pages resident now.
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0, resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t ResidentBytesWithoutFilePages()
{
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string line;
    uint64_t total = 0;
    int found = 0;
    while (std::getline(status, line))
    {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "RssAnon: %llu kB", &kb) == 1 || std::sscanf(line.c_str(), "RssShmem: %llu kB", &kb) == 1)
        {
            total += static_cast<uint64_t>(kb) * 1024;
            ++found;
        }
    }
    return found == 2 ? total : 0;
}

bool ParseAutomationScript(const std::string& text, std::vector<ScriptCommand>& out, std::string& error)
{
    std::vector<ScriptCommand> commands;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        std::vector<std::string> words = SplitWords(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        ScriptCommand c;
        c.line = number;
        std::string why;
        if (!ParseLine(line, c, why))
        {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        commands.push_back(std::move(c));
    }
    // Frame order; lines of one frame keep their order.
    std::stable_sort(commands.begin(), commands.end(), [](const ScriptCommand& a, const ScriptCommand& b) { return a.frame < b.frame; });
    out = std::move(commands);
    error.clear();
    return true;
}

bool LoadAutomationScript(const std::string& path, std::vector<ScriptCommand>& out, std::string& error)
{
    std::ifstream file(path);
    if (!file)
    {
        error = "cannot open the script " + path;
        return false;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    if (!ParseAutomationScript(buffer.str(), out, error))
    {
        error = path + ": " + error;
        return false;
    }
    return true;
}

AutomationScheduler::AutomationScheduler(std::vector<ScriptCommand> commands, AutomationHandlers handlers)
    : m_Commands(std::move(commands)), m_Handlers(std::move(handlers))
{
}

AutomationScheduler::~AutomationScheduler()
{
    Detach();
}

void AutomationScheduler::Attach()
{
    DisplayLink::SetFrameObserver([this](DisplayLink& link, uint64_t frame) {
        if (!m_Link)
            m_Link = &link;
        if (m_Link != &link)
            return !m_Quit;
        return RunFrame(frame);
    });
}

void AutomationScheduler::Detach()
{
    DisplayLink::SetFrameObserver(nullptr);
    m_Link = nullptr;
}

bool AutomationScheduler::RunFrame(uint64_t frame)
{
    while (!m_Quit && m_Next < m_Commands.size() && m_Commands[m_Next].frame <= frame)
        Execute(m_Commands[m_Next++], frame);
    return !m_Quit;
}

void AutomationScheduler::Execute(const ScriptCommand& c, uint64_t frame)
{
    Application* app = Application::Shared();
    switch (c.kind)
    {
    case ScriptCommand::Kind::Touch:
    {
        TouchInput input;
        input.finger = c.finger;
        input.location = c.point;
        input.phase = c.verb == "down" ? TouchPhase::Began : c.verb == "move" ? TouchPhase::Moved : c.verb == "up" ? TouchPhase::Ended : TouchPhase::Cancelled;
        TouchRouter::Get().Post(input);
        break;
    }
    case ScriptCommand::Kind::Lifecycle:
        if (!app)
        {
            Log(LogLevel::Warning, "Script line %d: there is no application for \"%s\".", c.line, c.verb.c_str());
            break;
        }
        if (c.verb == "resign")
            app->SimulateResignActive();
        else if (c.verb == "become-active")
            app->SimulateBecomeActive();
        else if (c.verb == "background")
            app->SimulateEnterBackground();
        else if (c.verb == "foreground")
            app->SimulateEnterForeground();
        else if (c.verb == "memory-warning")
            app->SimulateMemoryWarning();
        else if (c.verb == "terminate")
        {
            app->SimulateTerminate();
            m_Quit = true;
        }
        break;
    case ScriptCommand::Kind::Rotate:
        if (app)
            app->SimulateDeviceRotation(c.orientation);
        break;
    case ScriptCommand::Kind::Accelerometer:
        if (m_Handlers.accelerometer)
            m_Handlers.accelerometer(c.vector[0], c.vector[1], c.vector[2]);
        else
            MotionManager::InjectAcceleration(c.vector[0], c.vector[1], c.vector[2]);
        break;
    case ScriptCommand::Kind::Keyboard:
        if (m_Handlers.keyboard)
            m_Handlers.keyboard(c.verb, c.text);
        else if (!Keyboard::Get().IsVisible())
            Log(LogLevel::Warning, "Script line %d: no keyboard is shown.", c.line);
        else if (c.verb == "text")
            Keyboard::Get().TypeText(c.text);
        else if (c.verb == "done")
            Keyboard::Get().PressDone();
        else
            Keyboard::Get().PressCancel();
        break;
    case ScriptCommand::Kind::Message:
        if (m_Handlers.message)
            m_Handlers.message(c.words[0], c.words[1], c.text);
        else
            Log(LogLevel::Warning, "Script line %d: nothing delivers plug-in messages.", c.line);
        break;
    case ScriptCommand::Kind::Screenshot:
        RequestScreenshot(c.text);
        break;
    case ScriptCommand::Kind::PrefsDump:
        if (m_Handlers.prefsDump)
            m_Handlers.prefsDump(c.text);
        else
        {
            std::string text = UserDefaults::Standard().Serialize();
            if (c.text.empty())
                Log(LogLevel::Info, "%s", text.c_str());
            else
            {
                std::ofstream file(c.text);
                file << text;
                if (!file)
                    Log(LogLevel::Error, "Script line %d: could not write the preferences dump %s.", c.line, c.text.c_str());
            }
        }
        break;
    case ScriptCommand::Kind::Crash:
        Log(LogLevel::Info, "Script line %d: crashing on purpose (%s).", c.line, c.verb.c_str());
        CrashOnPurpose(c.verb);
    case ScriptCommand::Kind::MemoryReport:
        if (m_Handlers.memoryReport)
            m_Handlers.memoryReport(frame);
        else
            Log(LogLevel::Info, "Memory report at frame %llu:\n  resident: %llu B", static_cast<unsigned long long>(frame),
                static_cast<unsigned long long>(ResidentBytes()));
        break;
    case ScriptCommand::Kind::State:
        if (m_Handlers.state)
            m_Handlers.state(frame);
        else
            Log(LogLevel::Warning, "Script line %d: there is no game to describe.", c.line);
        break;
    case ScriptCommand::Kind::Clock:
        if (m_Handlers.clock)
            m_Handlers.clock(c.unixSeconds);
        else
            Log(LogLevel::Warning, "Script line %d: nothing sets the device's clock.", c.line);
        break;
    case ScriptCommand::Kind::Quit:
        m_Quit = true;
        if (m_Handlers.quit)
            m_Handlers.quit(c.exitCode);
        else if (app)
        {
            app->SimulateTerminate();
            app->Quit(c.exitCode);
        }
        break;
    }
}
} // namespace host
