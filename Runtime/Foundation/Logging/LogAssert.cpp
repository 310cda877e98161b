// Interim console-only logging until the log dispatch proper lands.
#include "Runtime/Foundation/Logging/LogAssert.h"

#include <cstdio>

void ReportLogMessage(const char* message, int32_t, const char*, int32_t, uint32_t, int32_t, int32_t, void*)
{
    ConsolePrint("%s\n", message);
}

void ConsolePrintVA(int32_t, const char* format, va_list args)
{
    vfprintf(stdout, format, args);
    fflush(stdout);
}

void ConsolePrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsolePrintVA(5, format, args);
    va_end(args);
}

void ReportLogMessageFormat(int32_t errorNum, const char* file, int32_t line, uint32_t mode, int32_t instanceID, const char* format, ...)
{
    char buffer[10240];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    ReportLogMessage(buffer, errorNum, file, line, mode, instanceID);
}

void SetStackTraceLogTypeAll(StackTraceLogType) {}
void SetStackTraceLogType(LogType, StackTraceLogType) {}
