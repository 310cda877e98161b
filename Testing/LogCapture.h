/*
 * The constructor registers a static callback with the object's own address as context and swaps
 * in a console hook that returns false; the destructor undoes both. Each report is copied into a
 * vector in arrival order, which tests then query by count or by exact text. The hook restored is
 * the one found at construction, so nested captures must end in reverse order, as scopes do.
 */
#pragma once
// Records every report made while it lives, through the engine's log callbacks, and keeps the reports off
// the console. Captures may nest; each sees the reports made during its own life.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

struct CapturedLogMessage
{
    std::string message;
    uint32_t mode = 0;
    int32_t instanceID = 0;
    int32_t line = 0;
    LogType type = LogType();
    std::string stackTrace; // the one handed to log callbacks
    std::string file;
    int32_t identifier = 0;
};

class LogCapture
{
public:
    typedef CapturedLogMessage Entry;

    LogCapture()
    {
        GetEngineCallbacks().logCallbacks.Register(&Record, this);
        m_PreviousHook = GetConsoleHook();
        SetConsoleHook(&Silence);
    }
    ~LogCapture()
    {
        SetConsoleHook(m_PreviousHook);
        GetEngineCallbacks().logCallbacks.Unregister(&Record, this);
    }
    // The log callbacks hold this object's address, and a copy would not be registered under its
    // own.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<CapturedLogMessage>& Messages() const { return m_Messages; }
    const std::vector<CapturedLogMessage>& Entries() const { return m_Messages; }
    size_t Count() const { return m_Messages.size(); }
    size_t Count(const std::string& message) const
    {
        size_t n = 0;
        for (const CapturedLogMessage& m : m_Messages)
            n += m.message == message;
        return n;
    }
    bool Has(const std::string& message) const { return Count(message) != 0; }
    void Clear() { m_Messages.clear(); }

private:
    static void Record(void* self, const LogEntry& entry, LogType type, bool)
    {
        // A null stack trace or file becomes an empty string. The values are given by position, so
        // they must follow the order of CapturedLogMessage's fields.
        static_cast<LogCapture*>(self)->m_Messages.push_back(CapturedLogMessage{entry.message, entry.mode, entry.instanceID, entry.line, type,
            entry.listenerStackTrace ? entry.listenerStackTrace : "", entry.file ? entry.file : "", entry.identifier});
    }
    static bool Silence(int32_t, const char*, va_list) { return false; }

    std::vector<CapturedLogMessage> m_Messages;
    ConsoleHook m_PreviousHook = nullptr;
};
