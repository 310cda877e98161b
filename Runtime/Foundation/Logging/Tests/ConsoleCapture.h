/*
 * Swaps its own hook in for the installed one and puts that one back at the end, so nested
 * captures must end in reverse order. The lines are static because the hook is a plain function
 * without a context pointer; all captures share them, and starting one clears them.
 */
#pragma once
// Collects console lines through the console hook while in scope; lines do not reach standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"

class ConsoleCapture
{
public:
    struct Line
    {
        int32_t level;
        std::string text;
    };

    explicit ConsoleCapture(bool passThrough = false)
    {
        s_PassThrough = passThrough;
        s_Lines.clear();
        m_Previous = GetConsoleHook();
        SetConsoleHook(&Hook);
    }
    ~ConsoleCapture() { SetConsoleHook(m_Previous); }

    const std::vector<Line>& Lines() const { return s_Lines; }
    std::string Text() const
    {
        std::string all;
        for (const Line& l : s_Lines)
            all += l.text;
        return all;
    }
    void Clear() { s_Lines.clear(); }

private:
    static bool Hook(int32_t level, const char* format, va_list args)
    {
        va_list copy;
        va_copy(copy, args);
        // Measured on a copy, as vsnprintf uses up its argument list and args is needed for the
        // second call.
        int n = vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        if (n > 0)
            vsnprintf(text.data(), text.size() + 1, format, args);
        s_Lines.push_back({level, text});
        return s_PassThrough;
    }

    static inline std::vector<Line> s_Lines;
    static inline bool s_PassThrough = false;
    ConsoleHook m_Previous;
};
