#pragma once
// Reported messages for tests. The test executables link the report functions through wrappers
// (see Runtime/Objects/CMakeLists.txt); exactly one source file per test executable defines them by
// including this header with ORVIX_DEFINE_LOG_CAPTURE set.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CapturedLogMessage
{
    std::string message;
    uint32_t mode;
    int32_t instanceID;
};

// Records every report made while it lives (nesting is not supported).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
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
    std::vector<CapturedLogMessage> m_Messages;
};

#ifdef ORVIX_DEFINE_LOG_CAPTURE
static LogCapture* s_ActiveLogCapture = nullptr;
LogCapture::LogCapture() { s_ActiveLogCapture = this; }
LogCapture::~LogCapture() { s_ActiveLogCapture = nullptr; }

extern "C" void __real__Z16ReportLogMessagePKciS0_ijiiPv(const char*, int32_t, const char*, int32_t, uint32_t, int32_t, int32_t, void*);

extern "C" void __wrap__Z16ReportLogMessagePKciS0_ijiiPv(const char* message, int32_t errorNum, const char* file, int32_t line,
    uint32_t mode, int32_t instanceID, int32_t identifier, void* extra)
{
    if (s_ActiveLogCapture)
    {
        s_ActiveLogCapture->m_Messages.push_back(CapturedLogMessage{message, mode, instanceID});
        return;
    }
    __real__Z16ReportLogMessagePKciS0_ijiiPv(message, errorNum, file, line, mode, instanceID, identifier, extra);
}

extern "C" void __wrap__Z22ReportLogMessageFormatiPKcijiS0_z(int32_t errorNum, const char* file, int32_t line, uint32_t mode,
    int32_t instanceID, const char* format, ...)
{
    char buffer[10240];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    __wrap__Z16ReportLogMessagePKciS0_ijiiPv(buffer, errorNum, file, line, mode, instanceID, 0, nullptr);
}
#endif
