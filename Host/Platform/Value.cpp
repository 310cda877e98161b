/*
 * Implements a tagged value that holds one of several kinds, and a dictionary kept as a list of
 * key and value pairs. Strings and bytes are plain members, while arrays and dictionaries are heap
 * objects that the value owns and copies deeply. The kind decides which member counts; const
 * getters asked for a kind that does not fit answer with zero, false or a shared empty object.
 * Numbers also carry a one-letter type code, which equality ignores.
 */
#include "Host/Platform/Value.h"

#include <cmath>
#include <cstdlib>

namespace host
{
// Searches entry by entry, so the cost grows with the size. The pointer leads into the list and
// must not be kept across a Set or Remove.
const Value* Dictionary::Find(const std::string& key) const
{
    for (const auto& entry : m_Entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

Value* Dictionary::Find(const std::string& key)
{
    for (auto& entry : m_Entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

// Replacing keeps the entry's place and a new key goes to the end, so keys stay unique and in the
// order of their first insertion.
void Dictionary::Set(const std::string& key, Value value)
{
    if (Value* existing = Find(key))
        *existing = std::move(value);
    else
        m_Entries.emplace_back(key, std::move(value));
}

bool Dictionary::Remove(const std::string& key)
{
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it)
        if (it->first == key)
        {
            m_Entries.erase(it);
            return true;
        }
    return false;
}

std::vector<std::string> Dictionary::Keys() const
{
    std::vector<std::string> keys;
    keys.reserve(m_Entries.size());
    for (const auto& entry : m_Entries)
        keys.push_back(entry.first);
    return keys;
}

// The order of entries does not matter. With equal sizes and unique keys, finding each entry of
// one side in the other is enough.
bool Dictionary::operator==(const Dictionary& other) const
{
    if (m_Entries.size() != other.m_Entries.size())
        return false;
    for (const auto& entry : m_Entries)
    {
        const Value* found = other.Find(entry.first);
        if (!found || *found != entry.second)
            return false;
    }
    return true;
}

Value::Value(host::Array array) : m_Kind(Kind::Array), m_Array(new host::Array(std::move(array)))
{
}

Value::Value(host::Dictionary dictionary) : m_Kind(Kind::Dictionary), m_Dictionary(new host::Dictionary(std::move(dictionary)))
{
}

Value::~Value()
{
    Release();
}

Value::Value(const Value& other)
{
    CopyFrom(other);
}

Value::Value(Value&& other) noexcept
    : m_Kind(other.m_Kind), m_Type(other.m_Type), m_IsBool(other.m_IsBool), m_IsReal(other.m_IsReal), m_String(std::move(other.m_String)),
      m_Data(std::move(other.m_Data)), m_Array(other.m_Array), m_Dictionary(other.m_Dictionary)
{
    // m_Integer stands for the whole numeric payload: m_Real and m_Pointer are not copied by name,
    // so doubles, dates and pointers survive a move or copy because they share its storage.
    m_Integer = other.m_Integer;
    // Ownership has passed on; without this both destructors would delete the same objects.
    other.m_Array = nullptr;
    other.m_Dictionary = nullptr;
    other.m_Kind = Kind::Null;
}

Value& Value::operator=(const Value& other)
{
    if (this != &other)
    {
        // Copying first leaves this value intact if an allocation throws, and allows assignment
        // from an element inside its own array, which Release would destroy.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_Kind = other.m_Kind;
        m_Type = other.m_Type;
        m_IsBool = other.m_IsBool;
        m_IsReal = other.m_IsReal;
        m_Integer = other.m_Integer;
        m_String = std::move(other.m_String);
        m_Data = std::move(other.m_Data);
        m_Array = other.m_Array;
        m_Dictionary = other.m_Dictionary;
        other.m_Array = nullptr;
        other.m_Dictionary = nullptr;
        other.m_Kind = Kind::Null;
    }
    return *this;
}

void Value::Release()
{
    delete m_Array;
    delete m_Dictionary;
    m_Array = nullptr;
    m_Dictionary = nullptr;
}

// Overwrites the owned pointers without freeing them, so it may be called just on a value that
// owns nothing yet, as in the copy constructor.
void Value::CopyFrom(const Value& other)
{
    m_Kind = other.m_Kind;
    m_Type = other.m_Type;
    m_IsBool = other.m_IsBool;
    m_IsReal = other.m_IsReal;
    m_Integer = other.m_Integer;
    m_String = other.m_String;
    m_Data = other.m_Data;
    m_Array = other.m_Array ? new host::Array(*other.m_Array) : nullptr;
    m_Dictionary = other.m_Dictionary ? new host::Dictionary(*other.m_Dictionary) : nullptr;
}

Value Value::Bool(bool value)
{
    Value v = Char(value ? 1 : 0);
    v.m_IsBool = true;
    return v;
}

Value Value::Char(int8_t value) { return Number('c', value); }
Value Value::Int(int32_t value) { return Number('i', value); }
Value Value::Integer(int64_t value) { return Number('q', value); }
Value Value::Float(float value) { return Real('f', value); }
Value Value::Double(double value) { return Real('d', value); }

Value Value::Number(char type, int64_t value)
{
    Value v;
    v.m_Kind = Kind::Number;
    v.m_Type = type;
    v.m_Integer = value;
    return v;
}

Value Value::Real(char type, double value)
{
    // Number writes m_Integer, so m_Real has to be set after it and not before.
    Value v = Number(type, 0);
    v.m_IsReal = true;
    v.m_Real = value;
    return v;
}

Value Value::Bytes(std::vector<uint8_t> bytes)
{
    Value v;
    v.m_Kind = Kind::Data;
    v.m_Data = std::move(bytes);
    return v;
}

Value Value::DateValue(double seconds)
{
    Value v;
    v.m_Kind = Kind::Date;
    v.m_IsReal = true;
    v.m_Real = seconds;
    return v;
}

Value Value::Pointer(void* pointer)
{
    Value v;
    v.m_Kind = Kind::Pointer;
    v.m_Pointer = pointer;
    return v;
}

namespace
{
// Drops the fraction, so -2.9 gives -2. Converting a double outside the int64_t range is
// undefined, so the limits sit slightly inside it: 9.21e18 already gives INT64_MAX. NaN gives 0.
int64_t TruncateToInteger(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9.2e18)
        return INT64_MAX;
    if (value <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}
} // namespace

// Strings are read as far as they are numeric: "12abc" gives 12 and "abc" gives 0. A date gives 0
// here, although DoubleValue returns its seconds.
int64_t Value::LongLongValue() const
{
    if (m_Kind == Kind::Number)
        return m_IsReal ? TruncateToInteger(m_Real) : m_Integer;
    if (m_Kind == Kind::String)
        return strtoll(m_String.c_str(), nullptr, 10);
    return 0;
}

// Keeps the low 32 bits instead of clamping, so 4294967297 gives 1.
int32_t Value::IntValue() const
{
    if (m_Kind == Kind::Number && m_IsReal)
        return static_cast<int32_t>(TruncateToInteger(m_Real));
    return static_cast<int32_t>(static_cast<uint64_t>(LongLongValue()));
}

double Value::DoubleValue() const
{
    if (m_Kind == Kind::Number || m_Kind == Kind::Date)
        return m_IsReal ? m_Real : static_cast<double>(m_Integer);
    if (m_Kind == Kind::String)
        return strtod(m_String.c_str(), nullptr);
    return 0.0;
}

float Value::FloatValue() const
{
    return static_cast<float>(DoubleValue());
}

bool Value::BoolValue() const
{
    if (m_Kind == Kind::String)
    {
        // The platform's string answers YES for a leading Y, y, T, t or a nonzero number.
        const char* s = m_String.c_str();
        while (*s == ' ' || *s == '\t')
            ++s;
        if (*s == 'Y' || *s == 'y' || *s == 'T' || *s == 't')
            return true;
        // "no", "0" and "0.5" are false, since strtol stops at the first character that is not
        // part of an integer; "12abc" is true.
        return strtol(s, nullptr, 10) != 0;
    }
    if (m_Kind == Kind::Number)
        return m_IsReal ? m_Real != 0.0 : m_Integer != 0;
    return false;
}

const std::string& Value::String() const
{
    // Static, so that the returned reference stays valid when the kind does not match.
    static const std::string empty;
    return m_Kind == Kind::String ? m_String : empty;
}

const std::vector<uint8_t>& Value::Data() const
{
    static const std::vector<uint8_t> empty;
    return m_Kind == Kind::Data ? m_Data : empty;
}

const host::Array& Value::GetArray() const
{
    static const host::Array empty;
    return m_Array ? *m_Array : empty;
}

// Access for writing changes the kind: called on the number 5, it discards the number and leaves
// an empty array. The const overload leaves the value as it is.
host::Array& Value::GetArray()
{
    if (!m_Array)
    {
        Release();
        m_Kind = Kind::Array;
        m_Array = new host::Array;
    }
    return *m_Array;
}

const host::Dictionary& Value::GetDictionary() const
{
    static const host::Dictionary empty;
    return m_Dictionary ? *m_Dictionary : empty;
}

// Converts in the same way, so calling this on an array frees its elements.
host::Dictionary& Value::GetDictionary()
{
    if (!m_Dictionary)
    {
        Release();
        m_Kind = Kind::Dictionary;
        m_Dictionary = new host::Dictionary;
    }
    return *m_Dictionary;
}

bool Value::operator==(const Value& other) const
{
    if (m_Kind != other.m_Kind)
        return false;
    switch (m_Kind)
    {
    case Kind::Null:
        return true;
    case Kind::Number:
        // One real side makes both compare as doubles, so Int(2) equals Double(2.0). Two integers
        // compare exactly, which matters above 2^53, where neighbouring values can become the same
        // double.
        if (m_IsReal || other.m_IsReal)
            return DoubleValue() == other.DoubleValue();
        return m_Integer == other.m_Integer;
    case Kind::String:
        return m_String == other.m_String;
    case Kind::Data:
        return m_Data == other.m_Data;
    case Kind::Date:
        return m_Real == other.m_Real;
    case Kind::Array:
        return GetArray() == other.GetArray();
    case Kind::Dictionary:
        return GetDictionary() == other.GetDictionary();
    case Kind::Pointer:
        return m_Pointer == other.m_Pointer;
    }
    return false;
}
} // namespace host
