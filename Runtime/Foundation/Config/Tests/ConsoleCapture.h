/*
 * Installs a static hook on construction and puts the previous one back on destruction. The text
 * is one static string shared by all instances, so a new capture clears what an earlier one
 * collected.
 */
#pragma once
// Collects the console lines printed while it lives, through the engine's console hook.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Runtime/Foundation/Logging/LogAssert.h"

class ConsoleCapture
{
public:
    ConsoleCapture() : m_Previous(GetConsoleHook())
    {
        Text().clear();
        SetConsoleHook(&Hook);
    }
    ~ConsoleCapture() { SetConsoleHook(m_Previous); }
    const std::string& Get() const { return Text(); }

private:
    static std::string& Text()
    {
        static std::string s_Text;
        return s_Text;
    }
    static bool Hook(int32_t, const char* format, va_list args)
    {
        char buffer[4096];
        // Longer messages are cut to 4095 characters plus the terminator.
        vsnprintf(buffer, sizeof(buffer), format, args);
        Text() += buffer;
        return false;
    }
    ConsoleHook m_Previous;
};
