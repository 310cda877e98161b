// Interim implementation until the small-buffer string proper lands.
#include "Runtime/Foundation/Strings/CoreString.h"

CoreString::CoreString(MemoryLabel label) : m_Label(label) {}
CoreString::CoreString(const char* text, MemoryLabel label) : m_Text(text), m_Label(label) {}
CoreString::CoreString(const char* text, size_t length, MemoryLabel label) : m_Text(text, length), m_Label(label) {}
CoreString::CoreString(const CoreString& other) : m_Text(other.m_Text), m_Label(other.m_Label) {}
CoreString::CoreString(CoreString&& other) noexcept : m_Text(std::move(other.m_Text)), m_Label(other.m_Label) {}
CoreString::CoreString(const CoreString& other, size_t position, size_t count) : m_Label(other.m_Label)
{
    if (position < other.size())
        m_Text.assign(other.m_Text, position, count);
}
CoreString::~CoreString() = default;
CoreString& CoreString::operator=(const CoreString& other) { m_Text = other.m_Text; return *this; }
CoreString& CoreString::operator=(CoreString&& other) noexcept { m_Text = std::move(other.m_Text); return *this; }
CoreString& CoreString::operator=(const char* text) { m_Text = text; return *this; }
const char* CoreString::c_str() const { return m_Text.c_str(); }
char* CoreString::mutable_data() { return m_Text.data(); }
size_t CoreString::size() const { return m_Text.size(); }
size_t CoreString::capacity() const { return m_Text.capacity(); }
bool CoreString::is_external() const { return false; }
void CoreString::assign(const char* text, size_t length) { m_Text.assign(text, length); }
void CoreString::assign_external(const char* text, size_t length) { m_Text.assign(text, length); }
void CoreString::append(const char* text, size_t length) { m_Text.append(text, length); }
void CoreString::reserve(size_t n) { m_Text.reserve(n); }
void CoreString::resize(size_t n, bool) { m_Text.resize(n); }
size_t CoreString::find(const char* text, size_t position) const { return m_Text.find(text, position); }
size_t CoreString::find(char c, size_t position) const { return m_Text.find(c, position); }
size_t CoreString::rfind(char c, size_t position) const { return m_Text.rfind(c, position); }
int CoreString::compare(const char* text, size_t length) const { return m_Text.compare(0, std::string::npos, text, length); }
CoreString operator+(const CoreString& a, const CoreString& b) { CoreString r(a); r.append(b); return r; }
CoreString operator+(const CoreString& a, const char* b) { CoreString r(a); r.append(b); return r; }
CoreString operator+(const char* a, const CoreString& b) { CoreString r(a, b.get_label()); r.append(b); return r; }
