#pragma once
// Shared helpers of the transfer tests: reported messages captured through the log callbacks (the console
// line is swallowed), and byte spelling for hand-made fixtures.
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

class LogCapture
{
public:
    struct Entry
    {
        std::string message;
        LogType type;
    };
    LogCapture()
    {
        s_Active = this;
        GetEngineCallbacks().logCallbacks.Register(&OnLog);
        m_PreviousHook = GetConsoleHook();
        SetConsoleHook(&Swallow);
    }
    ~LogCapture()
    {
        GetEngineCallbacks().logCallbacks.Unregister(&OnLog);
        SetConsoleHook(m_PreviousHook);
        s_Active = nullptr;
    }
    size_t Count() const { return m_Entries.size(); }
    size_t Count(const std::string& message) const
    {
        size_t n = 0;
        for (const Entry& e : m_Entries)
            n += e.message == message;
        return n;
    }
    bool Has(const std::string& message) const { return Count(message) != 0; }
    const std::vector<Entry>& Entries() const { return m_Entries; }
    void Clear() { m_Entries.clear(); }

private:
    static void OnLog(const LogEntry& entry, LogType type, bool)
    {
        if (s_Active)
            s_Active->m_Entries.push_back({entry.message, type});
    }
    static bool Swallow(int32_t, const char*, va_list) { return false; }
    static inline LogCapture* s_Active = nullptr;
    std::vector<Entry> m_Entries;
    ConsoleHook m_PreviousHook;
};

// Little-endian byte spelling for fixtures.
struct Bytes
{
    std::vector<uint8_t> data;
    Bytes& u8(uint8_t v) { data.push_back(v); return *this; }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes& be16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    Bytes& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Bytes& raw(std::initializer_list<uint8_t> v) { data.insert(data.end(), v); return *this; }
    Bytes& str(const char* s) { while (*s) data.push_back(static_cast<uint8_t>(*s++)); return *this; }
    Bytes& cstr(const char* s) { return str(s).u8(0); }
};
