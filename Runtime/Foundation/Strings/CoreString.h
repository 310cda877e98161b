#pragma once
// The engine's byte string: small-buffer, labelled, and able to refer to text it does not own.
#include <cstddef>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Memory/MemoryManager.h"

class CoreString
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    explicit CoreString(MemoryLabel label = kMemString);
    CoreString(const char* text, MemoryLabel label = kMemString);
    CoreString(const char* text, size_t length, MemoryLabel label = kMemString);
    CoreString(const CoreString& other);
    CoreString(CoreString&& other) noexcept;
    CoreString(const CoreString& other, size_t position, size_t count);
    ~CoreString();

    CoreString& operator=(const CoreString& other);
    CoreString& operator=(CoreString&& other) noexcept;
    CoreString& operator=(const char* text);

    const char* c_str() const;
    const char* data() const { return c_str(); }
    char* mutable_data();
    size_t size() const;
    size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    size_t capacity() const;
    MemoryLabel get_label() const { return m_Label; }
    bool is_external() const;

    void assign(const char* text, size_t length);
    void assign(const char* text) { assign(text, strlen(text)); }
    void assign_external(const char* text, size_t length);
    void append(const char* text, size_t length);
    void append(const char* text) { append(text, strlen(text)); }
    void append(const CoreString& other) { append(other.c_str(), other.size()); }
    void push_back(char c) { append(&c, 1); }
    CoreString& operator+=(const CoreString& other) { append(other); return *this; }
    CoreString& operator+=(const char* text) { append(text); return *this; }
    CoreString& operator+=(char c) { push_back(c); return *this; }

    void reserve(size_t n);
    void resize(size_t n, bool grow = true);
    void clear() { resize(0, false); }

    char operator[](size_t i) const { return c_str()[i]; }
    CoreString substr(size_t position, size_t count = npos) const { return CoreString(*this, position, count); }
    size_t find(const char* text, size_t position = 0) const;
    size_t find(char c, size_t position = 0) const;
    size_t rfind(char c, size_t position = npos) const;
    int compare(const char* text, size_t length) const;
    int compare(const CoreString& other) const { return compare(other.c_str(), other.size()); }

private:
    std::string m_Text; // interim storage
    MemoryLabel m_Label;
};

inline bool operator==(const CoreString& a, const CoreString& b) { return a.compare(b) == 0; }
inline bool operator!=(const CoreString& a, const CoreString& b) { return a.compare(b) != 0; }
inline bool operator<(const CoreString& a, const CoreString& b) { return a.compare(b) < 0; }
inline bool operator==(const CoreString& a, const char* b) { return a.compare(b, strlen(b)) == 0; }
inline bool operator!=(const CoreString& a, const char* b) { return a.compare(b, strlen(b)) != 0; }
CoreString operator+(const CoreString& a, const CoreString& b);
CoreString operator+(const CoreString& a, const char* b);
CoreString operator+(const char* a, const CoreString& b);
