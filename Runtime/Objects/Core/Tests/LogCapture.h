#pragma once
// Records every report made while it lives, through the engine's log callbacks, and keeps the reports
// off the console.
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"

struct CapturedLogMessage
{
    std::string message;
    uint32_t mode;
    int32_t instanceID;
    int32_t line = 0;
};

class LogCapture
{
public:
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
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<CapturedLogMessage>& Messages() const { return m_Messages; }
    size_t Count() const { return m_Messages.size(); }
    bool Has(const std::string& message) const
    {
        for (const CapturedLogMessage& m : m_Messages)
            if (m.message == message)
                return true;
        return false;
    }
    void Clear() { m_Messages.clear(); }

private:
    static void Record(void* self, const LogEntry& entry, LogType, bool)
    {
        static_cast<LogCapture*>(self)->m_Messages.push_back(CapturedLogMessage{entry.message, entry.mode, entry.instanceID, entry.line});
    }
    static bool Silence(int32_t, const char*, va_list) { return false; }

    std::vector<CapturedLogMessage> m_Messages;
    ConsoleHook m_PreviousHook = nullptr;
};
