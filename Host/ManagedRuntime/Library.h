#pragma once
// The rest of the class library managed code leans on: StringBuilder, Math, the Char helpers, Random,
// TimeSpan/DateTime, Guid, FixedBufferAttribute and the non-generic collections (ArrayList, Hashtable and
// their interfaces), the latter built over the generic ones.
#include "Host/ManagedRuntime/Collections.h"
#include "Host/ManagedRuntime/Type.h"

namespace System
{
namespace Text
{
class StringBuilder : public Object
{
    MR_CLASS(StringBuilder, Object)
    void ctor();
    void ctor(int32_t capacity);
    void ctor(Ref<String> value);
    int32_t get_Length() { return m_length; }
    // Shortening drops the tail; lengthening pads with NUL, as the platform's does.
    void set_Length(int32_t length);
    int32_t get_Capacity() { return m_chars->get_Length(); }
    char16_t get_Chars(int32_t index);
    void set_Chars(int32_t index, char16_t value);
    Ref<StringBuilder> Append(Ref<String> value);
    Ref<StringBuilder> Append(char16_t value);
    Ref<StringBuilder> Append(char16_t value, int32_t repeatCount);
    Ref<StringBuilder> Append(int32_t value);
    Ref<StringBuilder> Append(int64_t value);
    Ref<StringBuilder> Append(float value);
    Ref<StringBuilder> Append(double value);
    Ref<StringBuilder> Append(bool value);
    Ref<StringBuilder> Append(Ref<Object> value);
    Ref<StringBuilder> AppendLine();
    Ref<StringBuilder> AppendLine(Ref<String> value);
    Ref<StringBuilder> AppendFormat(Ref<String> format, Ref<Array<Object>> args);
    Ref<StringBuilder> Insert(int32_t index, Ref<String> value);
    Ref<StringBuilder> Remove(int32_t startIndex, int32_t length);
    Ref<StringBuilder> Replace(Ref<String> oldValue, Ref<String> newValue);
    Ref<StringBuilder> Clear();
    Ref<String> ToString() override;
    Ref<String> ToString(int32_t startIndex, int32_t length);

    void AppendUnits(const char16_t* units, int32_t count);

    Ref<Array<char16_t>> m_chars;
    int32_t m_length;

private:
    void Reserve(int32_t length);
};
} // namespace Text

// The general conversion of a boxed value, for the integral kinds (enums by their underlying type) and
// flags: null gives 0, a value outside the target's range OverflowException, any other kind of value
// InvalidCastException.
class Convert : public Object
{
    MR_CLASS(Convert, Object)
    static uint32_t ToUInt32(Ref<Object> value);
};

enum class MidpointRounding : int32_t
{
    ToEven = 0,
    AwayFromZero = 1,
};

class Math : public Object
{
    MR_CLASS(Math, Object)
    static constexpr double PI = 3.14159265358979323846;
    static constexpr double E = 2.7182818284590452354;
    // Abs of the smallest integer has no positive counterpart: OverflowException.
    static int32_t Abs(int32_t value);
    static int64_t Abs(int64_t value);
    static float Abs(float value);
    static double Abs(double value);
    static int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
    static int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
    static int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }
    static int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
    // NaN wins, as it does on the platform.
    static float Min(float a, float b);
    static float Max(float a, float b);
    static double Min(double a, double b);
    static double Max(double a, double b);
    // NaN has no sign: ArithmeticException.
    static int32_t Sign(int32_t value) { return (value > 0) - (value < 0); }
    static int32_t Sign(float value);
    static int32_t Sign(double value);
    static int32_t Clamp(int32_t value, int32_t min, int32_t max);
    static double Clamp(double value, double min, double max);
    static double Sqrt(double d);
    static double Pow(double x, double y);
    static double Exp(double d);
    static double Log(double d);
    static double Log(double a, double newBase);
    static double Log10(double d);
    static double Sin(double a);
    static double Cos(double a);
    static double Tan(double a);
    static double Asin(double d);
    static double Acos(double d);
    static double Atan(double d);
    static double Atan2(double y, double x);
    static double Sinh(double value);
    static double Cosh(double value);
    static double Tanh(double value);
    static double Floor(double d);
    static double Ceiling(double a);
    static double Truncate(double d);
    // Halves go to the even neighbour unless told otherwise.
    static double Round(double a);
    static double Round(double value, int32_t digits);
    static double Round(double value, MidpointRounding mode);
    static double Round(double value, int32_t digits, MidpointRounding mode);
    static double IEEERemainder(double x, double y);
    static int64_t BigMul(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }
    static int32_t DivRem(int32_t a, int32_t b, int32_t& result);
};

// TimeSpan and DateTime are 64-bit tick counts (100 ns); DateTime keeps its kind in the top two bits.
struct TimeSpan
{
    static constexpr int64_t TicksPerMillisecond = 10000;
    static constexpr int64_t TicksPerSecond = TicksPerMillisecond * 1000;
    static constexpr int64_t TicksPerMinute = TicksPerSecond * 60;
    static constexpr int64_t TicksPerHour = TicksPerMinute * 60;
    static constexpr int64_t TicksPerDay = TicksPerHour * 24;

    int64_t _ticks;

    int64_t get_Ticks() const { return _ticks; }
    int32_t get_Days() const { return static_cast<int32_t>(_ticks / TicksPerDay); }
    int32_t get_Hours() const { return static_cast<int32_t>(_ticks / TicksPerHour % 24); }
    int32_t get_Minutes() const { return static_cast<int32_t>(_ticks / TicksPerMinute % 60); }
    int32_t get_Seconds() const { return static_cast<int32_t>(_ticks / TicksPerSecond % 60); }
    int32_t get_Milliseconds() const { return static_cast<int32_t>(_ticks / TicksPerMillisecond % 1000); }
    double get_TotalDays() const { return static_cast<double>(_ticks) / TicksPerDay; }
    double get_TotalHours() const { return static_cast<double>(_ticks) / TicksPerHour; }
    double get_TotalMinutes() const { return static_cast<double>(_ticks) / TicksPerMinute; }
    double get_TotalSeconds() const { return static_cast<double>(_ticks) / TicksPerSecond; }
    double get_TotalMilliseconds() const { return static_cast<double>(_ticks) / TicksPerMillisecond; }
    static TimeSpan FromTicks(int64_t ticks) { return TimeSpan{ticks}; }
    // Rounded to the millisecond, as the platform does; out of range raises OverflowException.
    static TimeSpan FromDays(double value) { return Interval(value, TicksPerDay); }
    static TimeSpan FromHours(double value) { return Interval(value, TicksPerHour); }
    static TimeSpan FromMinutes(double value) { return Interval(value, TicksPerMinute); }
    static TimeSpan FromSeconds(double value) { return Interval(value, TicksPerSecond); }
    static TimeSpan FromMilliseconds(double value) { return Interval(value, TicksPerMillisecond); }
    TimeSpan Add(TimeSpan ts) const;
    TimeSpan Subtract(TimeSpan ts) const;
    // [-][d.]hh:mm:ss[.fffffff]
    Ref<String> ToString() const;

    static TimeSpan Interval(double value, int64_t scale);
};

enum class DateTimeKind : int32_t
{
    Unspecified = 0,
    Utc = 1,
    Local = 2,
};

enum class DayOfWeek : int32_t
{
    Sunday,
    Monday,
    Tuesday,
    Wednesday,
    Thursday,
    Friday,
    Saturday,
};

struct DateTime
{
    static constexpr int64_t MaxTicks = 3155378975999999999; // 9999-12-31 23:59:59.9999999
    static constexpr int64_t UnixEpochTicks = 621355968000000000;

    uint64_t _dateData;

    static DateTime FromTicks(int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified);
    // Bad parts raise ArgumentOutOfRangeException.
    static DateTime Create(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0,
        int32_t second = 0, int32_t millisecond = 0, DateTimeKind kind = DateTimeKind::Unspecified);
    // The host's wall clock (see SetWallClock); Now converts to the local zone.
    static DateTime get_UtcNow();
    static DateTime get_Now();
    static DateTime get_Today();
    static bool IsLeapYear(int32_t year);
    static int32_t DaysInMonth(int32_t year, int32_t month);

    int64_t get_Ticks() const { return static_cast<int64_t>(_dateData & 0x3FFFFFFFFFFFFFFFull); }
    DateTimeKind get_Kind() const { return static_cast<DateTimeKind>(_dateData >> 62); }
    int32_t get_Year() const;
    int32_t get_Month() const;
    int32_t get_Day() const;
    int32_t get_DayOfYear() const;
    DayOfWeek get_DayOfWeek() const;
    int32_t get_Hour() const;
    int32_t get_Minute() const;
    int32_t get_Second() const;
    int32_t get_Millisecond() const;
    DateTime get_Date() const;
    TimeSpan get_TimeOfDay() const;
    // Results outside year 1..9999 raise ArgumentOutOfRangeException.
    DateTime AddTicks(int64_t value) const;
    DateTime Add(TimeSpan value) const { return AddTicks(value._ticks); }
    DateTime AddMilliseconds(double value) const;
    DateTime AddSeconds(double value) const;
    DateTime AddMinutes(double value) const;
    DateTime AddHours(double value) const;
    DateTime AddDays(double value) const;
    DateTime AddMonths(int32_t months) const;
    DateTime AddYears(int32_t years) const;
    TimeSpan Subtract(DateTime value) const { return TimeSpan{get_Ticks() - value.get_Ticks()}; }
    DateTime Subtract(TimeSpan value) const { return AddTicks(-value._ticks); }
    DateTime ToUniversalTime() const;
    DateTime ToLocalTime() const;
    static int32_t Compare(DateTime a, DateTime b);
    // Invariant culture: "MM/dd/yyyy HH:mm:ss" by default; standard formats d D t T s o u and custom
    // patterns of y M d H h m s f t and quoted literals.
    Ref<String> ToString() const;
    Ref<String> ToString(Ref<String> format) const;

    void GetDate(int32_t& year, int32_t& month, int32_t& day) const;
};

struct Guid
{
    uint32_t _a;
    uint16_t _b;
    uint16_t _c;
    uint8_t _d, _e, _f, _g, _h, _i, _j, _k;

    // Version 4, from the system's random source.
    static Guid NewGuid();
    static Guid get_Empty() { return Guid{}; }
    // Accepts the N, D, B and P forms; anything else raises FormatException.
    static Guid Parse(Ref<String> input);
    static bool TryParse(Ref<String> input, Guid& result);
    static bool TryParse(std::u16string_view text, Guid& result);
    Ref<String> ToString() const;
    // "N", "D", "B" or "P"; others raise FormatException.
    Ref<String> ToString(Ref<String> format) const;
    Ref<Array<uint8_t>> ToByteArray() const;
    bool operator==(const Guid& other) const { return memcmp(this, &other, sizeof(Guid)) == 0; }
};

// A 96-bit magnitude (hi:mid:lo) divided by a power of ten (the scale, 0..28), and a sign; the fields in
// the platform's order. Only the conversions managed code uses are here.
struct Decimal
{
    int32_t flags; // scale in bits 16..23, sign in bit 31
    int32_t hi;
    int32_t lo;
    int32_t mid;

    // By way of the float's invariant text (at most 7 significant digits), so 0.1f becomes exactly 0.1;
    // digits beyond the 28th decimal place round half away from zero. NaN, infinities and magnitudes
    // above 2^96 raise OverflowException.
    static Decimal op_Explicit(float value);
    // The nearest double to the magnitude divided by the scale's power of ten.
    static double op_Explicit(Decimal value) { return ToDouble(value); }
    static double ToDouble(Decimal d);
};
static_assert(sizeof(Decimal) == 16);

// The documented subtractive generator: one seed gives one sequence on every machine.
class Random : public Object
{
    MR_CLASS(Random, Object)
    void ctor();
    void ctor(int32_t seed);
    virtual int32_t Next();
    virtual int32_t Next(int32_t maxValue);
    virtual int32_t Next(int32_t minValue, int32_t maxValue);
    virtual double NextDouble();
    virtual void NextBytes(Ref<Array<uint8_t>> buffer);

    int32_t InternalSample();
    double Sample();

    int32_t inext;
    int32_t inextp;
    int32_t SeedArray[56];
};

class GC : public Object
{
    MR_CLASS(GC, Object)
    // An object whose Dispose released what it owned needs no finalizer run.
    static void SuppressFinalize(Ref<Object> obj);
};

// Refers to an object without keeping it alive: the target reads null once the collector has taken it.
class WeakReference : public Object
{
    MR_CLASS(WeakReference, Object)
    void ctor(Ref<Object> target);
    ~WeakReference();
    Ref<Object> get_Target();
    void set_Target(Ref<Object> target);
    bool get_IsAlive() { return static_cast<bool>(get_Target()); }

    uint32_t m_Handle; // a weak collector handle; 0 for no target
};

namespace Runtime::CompilerServices
{
class FixedBufferAttribute : public Attribute
{
    MR_CLASS(FixedBufferAttribute, Attribute)
    void ctor(Ref<Type> elementType, int32_t length);
    Ref<Type> get_ElementType() { return elementType; }
    int32_t get_Length() { return length; }

    Ref<Type> elementType;
    int32_t length;
};
} // namespace Runtime::CompilerServices

namespace Collections
{
class ICollection : public IEnumerable
{
    MR_INTERFACE(ICollection, IEnumerable)
    virtual int32_t get_Count() = 0;
};

class IList : public ICollection
{
    MR_INTERFACE(IList, ICollection)
    virtual Ref<Object> get_Item(int32_t index) = 0;
    virtual void set_Item(int32_t index, Ref<Object> value) = 0;
    virtual int32_t Add(Ref<Object> value) = 0;
    virtual bool Contains(Ref<Object> value) = 0;
    virtual void Clear() = 0;
    virtual int32_t IndexOf(Ref<Object> value) = 0;
    virtual void Insert(int32_t index, Ref<Object> value) = 0;
    virtual void Remove(Ref<Object> value) = 0;
    virtual void RemoveAt(int32_t index) = 0;
};

class IDictionary : public ICollection
{
    MR_INTERFACE(IDictionary, ICollection)
    // A missing key reads as null.
    virtual Ref<Object> get_Item(Ref<Object> key) = 0;
    virtual void set_Item(Ref<Object> key, Ref<Object> value) = 0;
    virtual void Add(Ref<Object> key, Ref<Object> value) = 0;
    virtual bool Contains(Ref<Object> key) = 0;
    virtual void Clear() = 0;
    virtual void Remove(Ref<Object> key) = 0;
};

class ArrayList : public Object, public IList
{
    MR_CLASS(ArrayList, Object)
    void ctor();
    void ctor(int32_t capacity);
    int32_t get_Count() override { return _list->get_Count(); }
    Ref<Object> get_Item(int32_t index) override { return _list->get_Item(index); }
    void set_Item(int32_t index, Ref<Object> value) override { _list->set_Item(index, value); }
    int32_t Add(Ref<Object> value) override;
    bool Contains(Ref<Object> value) override { return _list->Contains(value); }
    void Clear() override { _list->Clear(); }
    int32_t IndexOf(Ref<Object> value) override { return _list->IndexOf(value); }
    void Insert(int32_t index, Ref<Object> value) override { _list->Insert(index, value); }
    void Remove(Ref<Object> value) override { _list->Remove(value); }
    void RemoveAt(int32_t index) override { _list->RemoveAt(index); }
    Ref<Array<Object>> ToArray() { return _list->ToArray(); }
    Ref<IEnumerator> GetEnumerator() override { return _list->GetEnumerator(); }

    Ref<Generic::List<Object>> _list;
};

class Hashtable : public Object, public IDictionary
{
    MR_CLASS(Hashtable, Object)
    void ctor();
    int32_t get_Count() override { return _table->get_Count(); }
    Ref<Object> get_Item(Ref<Object> key) override;
    void set_Item(Ref<Object> key, Ref<Object> value) override { _table->set_Item(key, value); }
    // A key already present raises ArgumentException.
    void Add(Ref<Object> key, Ref<Object> value) override;
    bool Contains(Ref<Object> key) override { return _table->ContainsKey(key); }
    bool ContainsKey(Ref<Object> key) { return _table->ContainsKey(key); }
    bool ContainsValue(Ref<Object> value) { return _table->ContainsValue(value); }
    void Clear() override { _table->Clear(); }
    void Remove(Ref<Object> key) override { _table->Remove(key); }
    Ref<ArrayList> get_Keys();
    Ref<ArrayList> get_Values();
    // Enumerates the keys (in insertion order).
    Ref<IEnumerator> GetEnumerator() override { return get_Keys()->GetEnumerator(); }

    Ref<Generic::Dictionary<Object, Object>> _table;
};
} // namespace Collections
} // namespace System

MR_DECLARE_VALUE_TYPE(System::MidpointRounding)
MR_DECLARE_VALUE_TYPE(System::TimeSpan)
MR_DECLARE_VALUE_TYPE(System::DateTimeKind)
MR_DECLARE_VALUE_TYPE(System::DayOfWeek)
MR_DECLARE_VALUE_TYPE(System::DateTime)
MR_DECLARE_VALUE_TYPE(System::Guid)
MR_DECLARE_VALUE_TYPE(System::Decimal)

namespace System
{
// Char's static members, over the classification below.
struct Char
{
    static constexpr char16_t MaxValue = u'\uffff';
    static constexpr char16_t MinValue = u'\0';
    static bool IsDigit(char16_t c);
    static bool IsLetter(char16_t c);
    static bool IsLetterOrDigit(char16_t c);
    static bool IsWhiteSpace(char16_t c);
    static bool IsUpper(char16_t c);
    static bool IsLower(char16_t c);
    static bool IsPunctuation(char16_t c);
    static bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }
    static bool IsSurrogate(char16_t c) { return c >= 0xd800 && c <= 0xdfff; }
    static bool IsHighSurrogate(char16_t c) { return c >= 0xd800 && c <= 0xdbff; }
    static bool IsLowSurrogate(char16_t c) { return c >= 0xdc00 && c <= 0xdfff; }
    static char16_t ToUpper(char16_t c);
    static char16_t ToLower(char16_t c);
    static char16_t ToUpperInvariant(char16_t c) { return ToUpper(c); }
    static char16_t ToLowerInvariant(char16_t c) { return ToLower(c); }
};
} // namespace System

namespace mr
{
// Char's classification, for the Latin-1 range and the common letters beyond it.
bool CharIsDigit(char16_t c);
bool CharIsLetter(char16_t c);
bool CharIsLetterOrDigit(char16_t c);
bool CharIsWhiteSpace(char16_t c);
bool CharIsUpper(char16_t c);
bool CharIsLower(char16_t c);
bool CharIsPunctuation(char16_t c);
char16_t CharToUpper(char16_t c);
char16_t CharToLower(char16_t c);

// Where DateTime.UtcNow reads the time: a function returning ticks since 0001-01-01 UTC. The default reads
// the system clock; the engine points it at the host clock.
typedef int64_t (*WallClock)();
void SetWallClock(WallClock clock);
int64_t SystemWallClockTicks();
} // namespace mr

namespace System
{
inline bool Char::IsDigit(char16_t c) { return mr::CharIsDigit(c); }
inline bool Char::IsLetter(char16_t c) { return mr::CharIsLetter(c); }
inline bool Char::IsLetterOrDigit(char16_t c) { return mr::CharIsLetterOrDigit(c); }
inline bool Char::IsWhiteSpace(char16_t c) { return mr::CharIsWhiteSpace(c); }
inline bool Char::IsUpper(char16_t c) { return mr::CharIsUpper(c); }
inline bool Char::IsLower(char16_t c) { return mr::CharIsLower(c); }
inline bool Char::IsPunctuation(char16_t c) { return mr::CharIsPunctuation(c); }
inline char16_t Char::ToUpper(char16_t c) { return mr::CharToUpper(c); }
inline char16_t Char::ToLower(char16_t c) { return mr::CharToLower(c); }
} // namespace System
