#pragma once
// A property-list value: what user-info dictionaries, Info.plist, user defaults and launch options hold.
// Numbers keep the type code the platform reports for them ('c' char and boolean, 'i' int, 'q' 64-bit
// integer, 'f' float, 'd' double), because readers of user defaults decide by it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host
{
class Value;
using Array = std::vector<Value>;

class Dictionary;

class Value
{
public:
    enum class Kind
    {
        Null,
        Number,
        String,
        Data,
        Date,
        Array,
        Dictionary,
        Pointer
    };

    Value() = default;
    Value(const char* text) : m_Kind(Kind::String), m_String(text ? text : "") {}
    Value(std::string text) : m_Kind(Kind::String), m_String(std::move(text)) {}
    Value(host::Array array);
    Value(host::Dictionary dictionary);
    ~Value();
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;

    static Value Bool(bool value);
    static Value Char(int8_t value);
    static Value Int(int32_t value);
    static Value Integer(int64_t value);
    static Value Float(float value);
    static Value Double(double value);
    static Value Bytes(std::vector<uint8_t> bytes);
    // Seconds since the reference date.
    static Value DateValue(double seconds);
    static Value Pointer(void* pointer);

    Kind GetKind() const { return m_Kind; }
    bool IsNull() const { return m_Kind == Kind::Null; }
    bool IsNumber() const { return m_Kind == Kind::Number; }
    bool IsString() const { return m_Kind == Kind::String; }
    bool IsBool() const { return m_Kind == Kind::Number && m_IsBool; }

    // Number: its type code; 0 for every other kind.
    char ObjCType() const { return m_Kind == Kind::Number ? m_Type : 0; }
    // Numbers convert as the platform's number class does (truncating toward zero); strings parse as
    // numbers the way the platform's string class does (leading number, else 0); other kinds give 0.
    int32_t IntValue() const;
    int64_t LongLongValue() const;
    float FloatValue() const;
    double DoubleValue() const;
    bool BoolValue() const;

    const std::string& String() const;
    const std::vector<uint8_t>& Data() const;
    const host::Array& GetArray() const;
    host::Array& GetArray();
    const host::Dictionary& GetDictionary() const;
    host::Dictionary& GetDictionary();
    void* GetPointer() const { return m_Kind == Kind::Pointer ? m_Pointer : nullptr; }

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

private:
    static Value Number(char type, int64_t value);
    static Value Real(char type, double value);
    void Release();
    void CopyFrom(const Value& other);

    Kind m_Kind = Kind::Null;
    char m_Type = 0;
    bool m_IsBool = false;
    bool m_IsReal = false;
    union
    {
        int64_t m_Integer = 0;
        double m_Real;
        void* m_Pointer;
    };
    std::string m_String;
    std::vector<uint8_t> m_Data;
    host::Array* m_Array = nullptr;
    host::Dictionary* m_Dictionary = nullptr;
};
// Keys keep their insertion order; a set replaces in place.
class Dictionary
{
public:
    const Value* Find(const std::string& key) const;
    Value* Find(const std::string& key);
    void Set(const std::string& key, Value value);
    bool Remove(const std::string& key);
    bool Contains(const std::string& key) const { return Find(key) != nullptr; }
    size_t Size() const { return m_Entries.size(); }
    bool Empty() const { return m_Entries.empty(); }
    std::vector<std::string> Keys() const;
    const std::vector<std::pair<std::string, Value>>& Entries() const { return m_Entries; }
    bool operator==(const Dictionary& other) const;

private:
    std::vector<std::pair<std::string, Value>> m_Entries;
};
} // namespace host
