/*
 * Calls the native implementations of the managed class library directly from C++ and compares
 * their results with fixed values, mostly through tables of cases that one loop walks. Text turns
 * a managed string into UTF-8 so that it compares as a std::string, and RaisedClass turns a
 * managed exception into its class, so that a failure compares like any other value. The wall
 * clock is process-wide state: the test that replaces it has to put the system clock back before
 * it ends. The last tests look at class descriptors (value sizes, field offsets, lookup by name)
 * rather than at behaviour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using System::DateTime;
using System::DateTimeKind;
using System::Guid;
using System::Math;
using System::MidpointRounding;
using System::TimeSpan;
using System::Collections::ArrayList;
using System::Collections::Hashtable;
using System::Collections::IDictionary;
using System::Collections::IList;
using System::Text::StringBuilder;

namespace
{
// The class of the managed exception fn raises, or null.
template<class Fn>
Class* RaisedClass(Fn fn)
{
    // ManagedException is the one type caught, so another C++ exception leaves this helper and
    // fails the test by itself instead of reading as null.
    try
    {
        fn();
    }
    catch (const ManagedException& e)
    {
        // Callers compare this pointer for equality, so the class must match exactly: a class
        // derived from ArgumentException does not pass where ArgumentException is expected.
        return e.GetClass();
    }
    // Null means that fn returned normally, which makes a comparison with an expected class fail
    // when nothing was raised.
    return nullptr;
}

// Typed as float so that calls such as Math::Min(1.0f, NAN_F) pick the float overload; mixed float
// and double arguments would not.
const float NAN_F = std::nanf("");
// A null reference gives a visible marker, so a missing string shows up as a failed comparison and
// is not dereferenced.
std::string Text(Ref<String> s) { return s ? s->ToUtf8() : "<null>"; }
} // namespace

TEST(ManagedStringBuilderTest, EditsGrowAndReportBadRanges)
{
    // The capacity of 2 is smaller than the first appended text, so the buffer has to grow at
    // once.
    Ref<StringBuilder> sb = New<StringBuilder>(2);
    // The argument's type picks the overload: u' ' goes in as a character and not as the number
    // 32, true becomes "True", and a null object adds nothing.
    sb->Append(Str("score "))->Append(int32_t(-42))->Append(u' ')->Append(1.5f)->Append(true)->Append(Ref<Object>());
    EXPECT_EQ(Text(sb->ToString()), "score -42 1.5True");
    // Insert gives ">> score -42 1.5True", Remove(3, 6) takes out the six characters of "score ",
    // and Replace turns "True" into "!".
    sb->Insert(0, Str(">> "))->Remove(3, 6)->Replace(Str("True"), Str("!"));
    EXPECT_EQ(Text(sb->ToString()), ">> -42 1.5!");
    sb->set_Length(3);
    EXPECT_EQ(Text(sb->ToString()), ">> ");
    sb->set_Length(5);
    EXPECT_EQ(sb->get_Chars(4), u'\0') << "lengthening pads with NUL";
    // AppendLine ends the line with a single "\n" on every platform, which puts the first x at
    // index 2, where the ToString(2, 2) below starts.
    sb->Clear()->AppendLine(Str("a"))->Append(u'x', 3);
    EXPECT_EQ(Text(sb->ToString()), "a\nxxx");
    EXPECT_EQ(Text(sb->ToString(2, 2)), "xx");

    sb->Clear();
    std::string expected;
    // 500 rounds of two characters make 1000, the length that the capacity check and the range
    // checks below count on.
    for (int i = 0; i < 500; ++i)
    {
        sb->Append(Str("ab"));
        expected += "ab";
    }
    EXPECT_EQ(Text(sb->ToString()), expected);
    EXPECT_GE(sb->get_Capacity(), 1000);

    Class* range = ClassOf<System::ArgumentOutOfRangeException>::Get();
    // The builder holds 1000 characters here: removing two from index 999 would reach past the
    // end, and 1001 lies one beyond the last place where text can be inserted.
    EXPECT_EQ(RaisedClass([&] { sb->Remove(999, 2); }), range);
    EXPECT_EQ(RaisedClass([&] { sb->Insert(1001, Str("x")); }), range);
    EXPECT_EQ(RaisedClass([&] { sb->ToString(-1, 1); }), range);
    EXPECT_EQ(RaisedClass([&] { sb->set_Length(-1); }), range);
    // Reading a character out of range raises IndexOutOfRangeException, unlike the editing methods
    // above. Index 1000 is the first one past the end.
    EXPECT_EQ(RaisedClass([&] { sb->get_Chars(1000); }), ClassOf<System::IndexOutOfRangeException>::Get());
}

TEST(ManagedMathTest, RoundingTable)
{
    // 2.5, 3.5 and 1.25 are exact in binary, so they are true midpoints and the mode alone
    // decides: 2.5 gives 2 to even and 3 away from zero. 2.4 is no midpoint, so AwayFromZero still
    // gives 2. A double as large as 1e17 has no fraction bits left and must come back unchanged.
    struct Case
    {
        double value;
        int32_t digits;
        MidpointRounding mode;
        double expected;
    } cases[] = {
        {2.5, 0, MidpointRounding::ToEven, 2},
        {3.5, 0, MidpointRounding::ToEven, 4},
        {-2.5, 0, MidpointRounding::ToEven, -2},
        {2.5, 0, MidpointRounding::AwayFromZero, 3},
        {-2.5, 0, MidpointRounding::AwayFromZero, -3},
        {2.4, 0, MidpointRounding::AwayFromZero, 2},
        {1.25, 1, MidpointRounding::ToEven, 1.2},
        {1.25, 1, MidpointRounding::AwayFromZero, 1.3},
        {123.456, 2, MidpointRounding::ToEven, 123.46},
        {1e17, 3, MidpointRounding::ToEven, 1e17},
    };
    // Results such as 1.2 and 123.46 have no exact double, so the comparison allows a few units in
    // the last place.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Math::Round(c.value, c.digits, c.mode), c.expected) << c.value << " to " << c.digits;
    // Without a mode, midpoints go to the even neighbour: 0.5 to 0 and 1.5 to 2.
    EXPECT_EQ(Math::Round(0.5), 0);
    EXPECT_EQ(Math::Round(1.5), 2);
    // Negative input tells the three apart: Floor goes down to -2, while Ceiling and Truncate go
    // up towards zero.
    EXPECT_EQ(Math::Floor(-1.5), -2);
    EXPECT_EQ(Math::Ceiling(-1.5), -1);
    EXPECT_EQ(Math::Truncate(-1.7), -1);
    // 15 is the largest number of digits Round takes, so 16 is the first that raises.
    EXPECT_EQ(RaisedClass([] { Math::Round(1.0, 16); }), ClassOf<System::ArgumentOutOfRangeException>::Get());
}

TEST(ManagedMathTest, EdgesAndErrors)
{
    EXPECT_EQ(Math::Abs(int32_t(-7)), 7);
    EXPECT_EQ(Math::Abs(-2.5f), 2.5f);
    // The smallest integer has no positive counterpart: 2147483648 is one more than INT32_MAX, so
    // Abs has to raise instead of negating.
    EXPECT_EQ(RaisedClass([] { Math::Abs(INT32_MIN); }), ClassOf<System::OverflowException>::Get());
    EXPECT_EQ(RaisedClass([] { Math::Abs(INT64_MIN); }), ClassOf<System::OverflowException>::Get());
    // Negative zero is neither below nor above zero, so its sign is 0 although its sign bit is
    // set.
    EXPECT_EQ(Math::Sign(-0.0), 0);
    EXPECT_EQ(Math::Sign(-3.0f), -1);
    EXPECT_EQ(RaisedClass([] { Math::Sign(NAN); }), ClassOf<System::ArithmeticException>::Get());
    // Comparisons with NaN are false, so a bare "a < b ? a : b" would return NaN or the number
    // depending on the argument order. That is why Min is tried with NaN on both sides.
    EXPECT_TRUE(std::isnan(Math::Max(double(NAN), 1.0)));
    EXPECT_TRUE(std::isnan(Math::Min(1.0f, NAN_F)));
    EXPECT_TRUE(std::isnan(Math::Min(NAN_F, 1.0f)));
    // The second argument is the base: 2 to the third power is 8. Base 1 has no logarithm and
    // gives NaN, not an infinity from dividing by log(1) = 0.
    EXPECT_DOUBLE_EQ(Math::Log(8, 2), 3);
    EXPECT_TRUE(std::isnan(Math::Log(8, 1)));
    EXPECT_EQ(Math::Clamp(12, 0, 10), 10);
    // Limits in the wrong order raise, even though the value 1 lies between them.
    EXPECT_EQ(RaisedClass([] { Math::Clamp(1, 5, 0); }), ClassOf<System::ArgumentException>::Get());
    int32_t rest = 0;
    // Division truncates towards zero and the rest takes the dividend's sign: -3 * 2 + -1 = -7.
    EXPECT_EQ(Math::DivRem(-7, 2, rest), -3);
    EXPECT_EQ(rest, -1);
    // Integer division by zero is undefined in C++, so the divisor must be checked before the
    // division is done.
    EXPECT_EQ(RaisedClass([&] { Math::DivRem(1, 0, rest); }), ClassOf<System::DivideByZeroException>::Get());
    EXPECT_DOUBLE_EQ(Math::Atan2(1, 1), Math::PI / 4);
}

TEST(ManagedCharTest, ClassificationAndCase)
{
    // One row holds a character, the classes it belongs to and its two case mappings. '_' counts
    // as punctuation while '+' is a symbol and does not, and 0xFEFF is not white space.
    struct Case
    {
        char16_t c;
        // A letter need not be upper or lower: the rows for 0x65E5 and 0x628 set letter alone.
        bool digit, letter, space, upper, lower, punctuation;
        // A character without a counterpart repeats itself here. The mapping is from one char16_t
        // to one char16_t, so a letter whose upper case needs two characters stays as it is.
        char16_t upperCase, lowerCase;
    } cases[] = {
        {u'7', true, false, false, false, false, false, u'7', u'7'},
        {u'a', false, true, false, false, true, false, u'A', u'a'},
        {u'Q', false, true, false, true, false, false, u'Q', u'q'},
        {u' ', false, false, true, false, false, false, u' ', u' '},
        {u'\t', false, false, true, false, false, false, u'\t', u'\t'},
        {0x3000, false, false, true, false, false, false, 0x3000, 0x3000},
        {u'!', false, false, false, false, false, true, u'!', u'!'},
        {u'_', false, false, false, false, false, true, u'_', u'_'},
        {u'+', false, false, false, false, false, false, u'+', u'+'},
        {0xE9, false, true, false, false, true, false, 0xC9, 0xE9},  // e acute
        {0x3A9, false, true, false, true, false, false, 0x3A9, 0x3C9}, // capital omega
        {0x44F, false, true, false, false, true, false, 0x42F, 0x44F}, // cyrillic ya
        {0xDF, false, true, false, false, true, false, 0xDF, 0xDF},  // sharp s has no single upper case
        {0x65E5, false, true, false, false, false, false, 0x65E5, 0x65E5},
        {0xFEFF, false, false, false, false, false, false, 0xFEFF, 0xFEFF},
        {0x628, false, true, false, false, false, false, 0x628, 0x628},    // arabic beh: a letter without case
        {0x663, true, false, false, false, false, false, 0x663, 0x663},    // arabic-indic three
        {0x915, false, true, false, false, false, false, 0x915, 0x915},    // devanagari ka
        {0x2B0, false, true, false, false, false, false, 0x2B0, 0x2B0},    // modifier letter h
        {0x93F, false, false, false, false, false, false, 0x93F, 0x93F},   // a combining vowel sign is no letter
        {0xFF13, true, false, false, false, false, false, 0xFF13, 0xFF13}, // fullwidth three
    };
    for (const Case& c : cases)
    {
        // Adds the character's code to the messages of the checks below, which otherwise would not
        // tell which row failed.
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(CharIsDigit(c.c), c.digit);
        EXPECT_EQ(CharIsLetter(c.c), c.letter);
        // Derived from the two columns above, so the table needs no column that could disagree
        // with them.
        EXPECT_EQ(CharIsLetterOrDigit(c.c), c.letter || c.digit);
        EXPECT_EQ(CharIsWhiteSpace(c.c), c.space);
        EXPECT_EQ(CharIsUpper(c.c), c.upper);
        EXPECT_EQ(CharIsLower(c.c), c.lower);
        EXPECT_EQ(CharIsPunctuation(c.c), c.punctuation);
        EXPECT_EQ(CharToUpper(c.c), c.upperCase);
        EXPECT_EQ(CharToLower(c.c), c.lowerCase);
    }
    Class* charClass = ClassOf<char16_t>::Get();
    const Method* isDigit = charClass->FindMethod("IsDigit");
    ASSERT_NE(isDigit, nullptr) << "managed code reaches the helpers as Char's static methods";
    char16_t five = u'5';
    // Invoke takes a value-type argument as a pointer to the value, so five has to live until the
    // call returns.
    void* args[] = {&five};
    System::Exception* exception = nullptr;
    // The target is null because IsDigit is static, and its bool result comes back boxed.
    EXPECT_TRUE(Unbox<bool>(Invoke(isDigit, nullptr, args, &exception)));
}

TEST(ManagedRandomTest, SeededSequencesFollowTheSubtractiveGenerator)
{
    // Fixed numbers pin the algorithm itself. A generator that merely repeats its own sequence
    // would pass the loop below but fail here.
    Ref<System::Random> a = New<System::Random>(0);
    EXPECT_EQ(a->Next(), 1559595546);
    EXPECT_EQ(a->Next(), 1755192844);
    EXPECT_EQ(a->Next(), 1649316166);

    // INT32_MIN is the delicate seed, since its absolute value does not fit an int32_t.
    for (int32_t seed : {1, -1, 42, INT32_MIN, INT32_MAX})
    {
        Ref<System::Random> x = New<System::Random>(seed), y = New<System::Random>(seed);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(x->Next(), y->Next()) << "seed " << seed;
    }
    EXPECT_EQ(New<System::Random>(-5)->Next(), New<System::Random>(5)->Next()) << "a seed's sign is dropped";

    Ref<System::Random> r = New<System::Random>(7);
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i)
    {
        // The upper bound is exclusive, so the possible values are the seven from -3 to 3. With
        // 2000 draws all of them turn up, which the size of seen confirms after the loop.
        int32_t v = r->Next(-3, 4);
        ASSERT_GE(v, -3);
        ASSERT_LT(v, 4);
        seen.insert(v);
        // The width of this range is 4294967295, more than an int32_t holds, so Next has to
        // compute it in a wider type.
        int64_t wide = r->Next(INT32_MIN, INT32_MAX);
        ASSERT_LT(wide, INT32_MAX);
        double d = r->NextDouble();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    EXPECT_EQ(seen.size(), 7u);
    // An empty range is no error: equal bounds give the bound itself, and Next(0) gives 0.
    // Reversed or negative bounds raise, as checked below.
    EXPECT_EQ(r->Next(5, 5), 5);
    EXPECT_EQ(r->Next(0), 0);
    EXPECT_EQ(RaisedClass([&] { r->Next(-1); }), ClassOf<System::ArgumentOutOfRangeException>::Get());
    EXPECT_EQ(RaisedClass([&] { r->Next(2, 1); }), ClassOf<System::ArgumentOutOfRangeException>::Get());
    Ref<System::Array<uint8_t>> bytes = NewArray<uint8_t>(64);
    r->NextBytes(bytes);
    std::set<uint8_t> distinct(bytes->Data(), bytes->Data() + 64);
    // 64 random bytes hold about 57 different values on average, so this loose limit passes easily
    // yet catches a buffer that was left unfilled or mostly constant.
    EXPECT_GT(distinct.size(), 16u);
}

TEST(ManagedDateTimeTest, CalendarArithmeticTable)
{
    // March 1 of 2100 is day 31 + 28 + 1 = 60, because a century year is a leap year only when 400
    // divides it. February 29 of 2000 is also day 60. The first and last rows are the ends of the
    // range DateTime can hold.
    struct Case
    {
        int32_t year, month, day;
        int32_t dayOfYear;
        System::DayOfWeek dayOfWeek;
    } cases[] = {
        {1, 1, 1, 1, System::DayOfWeek::Monday},
        {1970, 1, 1, 1, System::DayOfWeek::Thursday},
        {2000, 2, 29, 60, System::DayOfWeek::Tuesday},
        {2024, 12, 31, 366, System::DayOfWeek::Tuesday},
        {2026, 12, 15, 349, System::DayOfWeek::Tuesday},
        {2100, 3, 1, 60, System::DayOfWeek::Monday},
        {9999, 12, 31, 365, System::DayOfWeek::Friday},
    };
    for (const Case& c : cases)
    {
        // Every date carries a time of day as well, so a date part that let the time leak in would
        // show.
        DateTime d = DateTime::Create(c.year, c.month, c.day, 13, 14, 15, 16);
        SCOPED_TRACE(c.year);
        EXPECT_EQ(d.get_Year(), c.year);
        EXPECT_EQ(d.get_Month(), c.month);
        EXPECT_EQ(d.get_Day(), c.day);
        EXPECT_EQ(d.get_DayOfYear(), c.dayOfYear);
        EXPECT_EQ(d.get_DayOfWeek(), c.dayOfWeek);
        // Packs hour, minute and second into one number: 13:14:15 becomes 131415.
        EXPECT_EQ(d.get_Hour() * 10000 + d.get_Minute() * 100 + d.get_Second(), 131415);
        EXPECT_EQ(d.get_Millisecond(), 16);
    }
    EXPECT_EQ(DateTime::Create(1970, 1, 1).get_Ticks(), DateTime::UnixEpochTicks);
    // AddMonths keeps the day where it can and otherwise takes the last day of the target month:
    // January 31 becomes February 29 in 2024 and 28 in 2023.
    EXPECT_EQ(DateTime::Create(2024, 1, 31).AddMonths(1).get_Day(), 29);
    EXPECT_EQ(DateTime::Create(2023, 1, 31).AddMonths(1).get_Day(), 28);
    EXPECT_EQ(DateTime::Create(2024, 2, 29).AddYears(1).get_Day(), 28);
    // 23:00 plus an hour and a half crosses midnight, the month and the year in one step.
    DateTime late = DateTime::Create(2024, 12, 31, 23, 0, 0).AddHours(1.5);
    EXPECT_EQ(Text(late.ToString()), "01/01/2025 00:30:00");
    // Thirteen months before January 2025 is December 2023, so the month arithmetic has to borrow
    // from the year twice.
    EXPECT_EQ(late.AddMonths(-13).get_Year(), 2023);
    EXPECT_DOUBLE_EQ(late.Subtract(DateTime::Create(2024, 12, 31)).get_TotalHours(), 24.5);

    Class* range = ClassOf<System::ArgumentOutOfRangeException>::Get();
    EXPECT_EQ(RaisedClass([] { DateTime::Create(1900, 2, 29); }), range) << "1900 is no leap year";
    EXPECT_EQ(RaisedClass([] { DateTime::Create(2000, 13, 1); }), range);
    // One step beyond either end of the range raises instead of wrapping round.
    EXPECT_EQ(RaisedClass([] { DateTime::Create(9999, 12, 31).AddDays(1); }), range);
    EXPECT_EQ(RaisedClass([] { DateTime::Create(1, 1, 1).AddTicks(-1); }), range);
}

TEST(ManagedDateTimeTest, FormatsAndTimeSpans)
{
    // Create goes down to milliseconds, so the finer part is added as ticks of 100 ns: 120 ms and
    // 3456 ticks print as .1203456 in the "o" row. The Utc kind gives that row its Z.
    DateTime d = DateTime::FromTicks(DateTime::Create(2026, 3, 7, 9, 5, 3, 120).get_Ticks() + 3456, DateTimeKind::Utc);
    // A single letter is a standard format, a longer string a custom one. Quotes and backslashes
    // make text literal: "\\a\\t" prints "at", but in "d \\at" only the a is escaped, so the t
    // becomes the A of AM and the result is "7 aA". FFF drops trailing zeros, so 120 ms prints as
    // .12.
    struct Case
    {
        const char* format;
        const char* expected;
    } cases[] = {
        {"", "03/07/2026 09:05:03"},
        {"d", "03/07/2026"},
        {"D", "Saturday, 07 March 2026"},
        {"T", "09:05:03"},
        {"s", "2026-03-07T09:05:03"},
        {"u", "2026-03-07 09:05:03Z"},
        {"o", "2026-03-07T09:05:03.1203456Z"},
        {"r", "Sat, 07 Mar 2026 09:05:03 GMT"},
        {"yyyy-MM-dd HH:mm:ss.fff", "2026-03-07 09:05:03.120"},
        {"ddd d MMM yy, h:mm tt", "Sat 7 Mar 26, 9:05 AM"},
        {"HH:mm:ss.FFF", "09:05:03.12"},
        {"ss.FFF", "03.12"},
        {"'day' d \\a\\t H", "day 7 at 9"},
        {"d \\at", "7 aA"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(d.ToString(Str(c.format))), c.expected) << '"' << c.format << '"';
    // With no fraction at all, FFF also drops the point before it, hence "00". 21:00 is 09 on the
    // twelve-hour clock and t gives P.
    EXPECT_EQ(Text(DateTime::Create(2026, 3, 7, 21, 0, 0).ToString(Str("ss.FFF hh t"))), "00 09 P");
    // An unknown single letter and a quote left open both raise.
    EXPECT_EQ(RaisedClass([&] { d.ToString(Str("Q")); }), ClassOf<System::FormatException>::Get());
    EXPECT_EQ(RaisedClass([&] { d.ToString(Str("'open")); }), ClassOf<System::FormatException>::Get());

    // A fraction prints with all seven digits; the next case has none and shows no point.
    EXPECT_EQ(Text(TimeSpan::FromSeconds(1.5).ToString()), "00:00:01.5000000");
    // The sign stands once, in front of the whole value, and the days are set off by a point.
    EXPECT_EQ(Text(TimeSpan::FromTicks(-(TimeSpan::TicksPerDay + 2 * TimeSpan::TicksPerHour + 3 * TimeSpan::TicksPerMinute + 4 * TimeSpan::TicksPerSecond)).ToString()), "-1.02:03:04");
    EXPECT_EQ(TimeSpan::FromMilliseconds(0.4).get_Ticks(), 0) << "rounded to the millisecond";
    // get_Hours is the hour part of 1:30, not the total of 1.5.
    EXPECT_EQ(TimeSpan::FromMinutes(90).get_Hours(), 1);
    EXPECT_EQ(RaisedClass([] { TimeSpan::FromDays(1e20); }), ClassOf<System::OverflowException>::Get());
    // Signed overflow is undefined in C++, so Add has to detect it rather than inspect a wrapped
    // sum.
    EXPECT_EQ(RaisedClass([] { TimeSpan::FromTicks(INT64_MAX).Add(TimeSpan::FromTicks(1)); }), ClassOf<System::OverflowException>::Get());
}

TEST(ManagedDateTimeTest, NowReadsTheInstalledWallClock)
{
    // The installed clock stands still, so separate readings can be compared for exact equality.
    SetWallClock([] { return DateTime::Create(2030, 6, 1, 12, 0, 0).get_Ticks(); });
    DateTime utc = DateTime::get_UtcNow();
    EXPECT_EQ(utc.get_Kind(), DateTimeKind::Utc);
    EXPECT_EQ(Text(utc.ToString()), "06/01/2030 12:00:00");
    DateTime local = DateTime::get_Now();
    EXPECT_EQ(local.get_Kind(), DateTimeKind::Local);
    // Converting back must give the same instant whatever time zone the machine is set to, so the
    // test does not depend on that zone.
    EXPECT_EQ(local.ToUniversalTime().get_Ticks(), utc.get_Ticks());
    EXPECT_EQ(DateTime::get_Today().get_TimeOfDay().get_Ticks(), 0);
    // Null brings the system clock back. Without this, later code in the process would go on
    // reading the year 2030.
    SetWallClock(nullptr);
    int64_t system = SystemWallClockTicks();
    // The two readings happen at different moments, so they are allowed to lie up to a minute
    // apart.
    EXPECT_LE(std::llabs(DateTime::get_UtcNow().get_Ticks() - system), 60 * TimeSpan::TicksPerSecond);
}

TEST(ManagedGuidTest, ParseFormatsAndNewGuids)
{
    Guid g = Guid::Parse(Str("00112233-4455-6677-8899-AABBCCDDEEFF"));
    EXPECT_EQ(Text(g.ToString()), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(Text(g.ToString(Str("N"))), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(Text(g.ToString(Str("b"))), "{00112233-4455-6677-8899-aabbccddeeff}");
    EXPECT_EQ(Text(g.ToString(Str("P"))), "(00112233-4455-6677-8899-aabbccddeeff)");
    for (const char* form : {"N", "D", "B", "P"})
        EXPECT_TRUE(Guid::Parse(g.ToString(Str(form))) == g) << form;
    // Spaces around the digits are ignored.
    EXPECT_TRUE(Guid::Parse(Str("  00112233445566778899aabbccddeeff ")) == g);
    Ref<System::Array<uint8_t>> bytes = g.ToByteArray();
    const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(memcmp(bytes->Data(), expected, 16), 0) << "the first three groups are little-endian";

    // Each text breaks one rule: empty, too short, a digit that is not hexadecimal, brackets that
    // do not match, dashes in the wrong places (at the right total length of 36), and underscores
    // for dashes.
    for (const char* bad : {"", "0011223344556677", "00112233-4455-6677-8899-aabbccddeefg", "{00112233-4455-6677-8899-aabbccddeeff)",
             "001122334455-6677-8899-aabbccddeeff-", "00112233_4455_6677_8899_aabbccddeeff"})
    {
        // Starts from a non-empty value, so the check below proves that a failed TryParse resets
        // its output.
        Guid out = g;
        EXPECT_FALSE(Guid::TryParse(Str(bad), out)) << bad;
        EXPECT_TRUE(out == Guid::get_Empty());
        EXPECT_EQ(RaisedClass([&] { Guid::Parse(Str(bad)); }), ClassOf<System::FormatException>::Get()) << bad;
    }
    EXPECT_EQ(RaisedClass([&] { g.ToString(Str("X")); }), ClassOf<System::FormatException>::Get());

    std::set<std::string> made;
    for (int i = 0; i < 32; ++i)
    {
        Guid n = Guid::NewGuid();
        std::string s = Text(n.ToString());
        // The groups start at 0, 9, 14, 19 and 24. The third one opens with the version digit, and
        // the fourth with the variant bits 10xx, which make 8, 9, a or b.
        EXPECT_EQ(s[14], '4') << "version 4";
        EXPECT_NE(strchr("89ab", s[19]), nullptr) << "the variant bits";
        made.insert(s);
    }
    EXPECT_EQ(made.size(), 32u);
}

TEST(ManagedNonGenericCollectionsTest, ArrayListAndHashtable)
{
    Ref<ArrayList> list = New<ArrayList>();
    EXPECT_EQ(list->Add(Str("a")), 0);
    EXPECT_EQ(list->Add(Box(5)), 1);
    // The list is now null, "a", 5, so the searches below have to get past a null element.
    list->Insert(0, nullptr);
    // As looks for the interface at run time and gives null when the class lacks it, which the
    // assertion catches before the first use.
    Ref<IList> asList = As<IList>(Ref<Object>(list.Get()));
    ASSERT_TRUE(asList);
    EXPECT_EQ(asList->get_Count(), 3);
    EXPECT_EQ(asList->IndexOf(Box(5)), 2) << "boxed values compare by value";
    asList->Remove(Str("a"));
    EXPECT_EQ(list->ToArray()->get_Length(), 2);
    // Two elements are left after the removal, so index 2 is the first one past the end.
    EXPECT_EQ(RaisedClass([&] { list->get_Item(2); }), ClassOf<System::ArgumentOutOfRangeException>::Get());

    Ref<Hashtable> table = New<Hashtable>();
    table->Add(Str("one"), Box(1));
    // set_Item adds a key that is not there yet, whereas Add refuses one that is. Keys of
    // different types may share a table.
    table->set_Item(Str("two"), Box(2));
    table->set_Item(Box(3), Str("three"));
    Ref<IDictionary> asDictionary = As<IDictionary>(Ref<Object>(table.Get()));
    ASSERT_TRUE(asDictionary);
    EXPECT_EQ(Unbox<int32_t>(asDictionary->get_Item(Str("two"))), 2);
    EXPECT_EQ(asDictionary->get_Item(Str("none")).Get(), nullptr) << "a missing key reads as null";
    EXPECT_EQ(RaisedClass([&] { table->Add(Str("one"), nullptr); }), ClassOf<System::ArgumentException>::Get());
    EXPECT_EQ(RaisedClass([&] { table->set_Item(nullptr, nullptr); }), ClassOf<System::ArgumentNullException>::Get());
    EXPECT_TRUE(table->ContainsValue(Str("three")));
    table->Remove(Str("one"));
    // The current item prints as the entry's key. "two" and the boxed 3 come in the order they
    // were added, with "one" gone.
    std::string keys;
    Ref<IEnumerator> e = table->GetEnumerator();
    while (e->MoveNext())
        keys += Text(e->get_Current()->ToString()) + ",";
    EXPECT_EQ(keys, "two,3,");
    EXPECT_EQ(table->get_Values()->get_Count(), 2);
    EXPECT_EQ(table->get_Count(), 2);
}

// A float becomes a decimal through its 7-digit text: the decimal holds what the text says, rounded to 28
// places, and turns into the double nearest to that.
TEST(ManagedDecimalTest, FromFloatThroughItsTextAndToDouble)
{
    // The value is magnitude / 10^scale with a separate sign: 1234567 with scale 3 is 1234.567.
    // The magnitude column covers the low 64 of the 96 bits.
    const struct
    {
        float value;
        uint64_t magnitude;
        int32_t scale;
        bool negative;
        double asDouble;
    } cases[] = {
        {0.1f, 1, 1, false, 0.1},
        {-1234.567f, 1234567, 3, true, -1234.567},
        {16777216.0f, 16777220, 0, false, 16777220.0}, // the text keeps 7 digits: "1.677722E+07"
        {3.0e-28f, 3, 28, false, 3e-28},
        {2.5e-28f, 3, 28, false, 3e-28},  // a dropped half rounds away from zero
        {1.0e-30f, 0, 28, false, 0.0},    // below the smallest step
        {-1.0e-30f, 0, 28, false, 0.0},   // zero carries no sign
        {0.0f, 0, 0, false, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        System::Decimal d = System::Decimal::op_Explicit(c.value);
        // The words are signed, so each passes through uint32_t first. Widening a negative lo
        // directly would fill the upper half with ones.
        EXPECT_EQ(static_cast<uint32_t>(d.lo) | static_cast<uint64_t>(static_cast<uint32_t>(d.mid)) << 32, c.magnitude);
        EXPECT_EQ(d.hi, 0);
        // Bits 16 to 23 of flags hold the scale and the top bit holds the sign, which is why a
        // negative decimal has negative flags.
        EXPECT_EQ((d.flags >> 16) & 0xFF, c.scale);
        EXPECT_EQ(d.flags < 0, c.negative);
        // Exact equality is meant: the conversion has to give the very double that the literal in
        // the table denotes.
        EXPECT_EQ(System::Decimal::ToDouble(d), c.asDouble);
    }
    // 2^96 is in range (its text rounds down), the 96 bits filled high.
    System::Decimal big = System::Decimal::op_Explicit(79228162514264337593543950336.0f);
    // The text 7.922816E+28 lies about 2.5e21 below 2^96, which is a little more than 136 units of
    // the high word, so that word ends 137 short of 2^32.
    EXPECT_EQ(static_cast<uint32_t>(big.hi), 0xFFFFFF77u);
    EXPECT_EQ(System::Decimal::ToDouble(big), 7.922816e28);
    // The largest decimal is about 7.9e28, so 1.0e29 already overflows. NaN and the infinities
    // raise the same exception.
    for (float bad : {NAN_F, INFINITY, -INFINITY, 1.0e29f, -3.4e38f})
        EXPECT_EQ(RaisedClass([&] { System::Decimal::op_Explicit(bad); }), ClassOf<System::OverflowException>::Get()) << bad;
    // The layout managed code and boxes see: four 32-bit words, flags first.
    EXPECT_EQ(ClassOf<System::Decimal>::Get()->valueSize, 16);
    const Field* flags = ClassOf<System::Decimal>::Get()->FindField("flags");
    const Field* mid = ClassOf<System::Decimal>::Get()->FindField("mid");
    ASSERT_TRUE(flags && mid);
    // mid lies 12 bytes after flags, which in a 16-byte value makes it the last word.
    EXPECT_EQ(mid->offset - flags->offset, 12);
}

TEST(ManagedClassLibraryTest, DescriptorsNativeCodeLooksUp)
{
    Image* corlib = GetCorlibImage();
    // The first entry spells out std::pair because it fixes the element type for the bare braces
    // that follow.
    for (auto [ns, name] : {std::pair{"System.Runtime.CompilerServices", "FixedBufferAttribute"}, {"System.Collections", "Hashtable"},
             {"System.Collections", "ArrayList"}, {"System", "DateTime"}, {"System.Collections", "IDictionary"},
             {"System.Collections", "IList"}, {"System.Text", "StringBuilder"}, {"System", "Math"}, {"System", "Random"},
             {"System", "Guid"}, {"System", "TimeSpan"}, {"System", "Decimal"}})
        EXPECT_NE(corlib->FindClass(ns, name), nullptr) << ns << "." << name;
    EXPECT_EQ(ClassOf<DateTime>::Get()->valueSize, 8);
    EXPECT_EQ(ClassOf<Guid>::Get()->valueSize, 16);
    // IsSubclassOf answers for interfaces as well as for base classes.
    EXPECT_TRUE(ClassOf<ArrayList>::Get()->IsSubclassOf(ClassOf<System::Collections::ICollection>::Get()));
    EXPECT_TRUE(ClassOf<Hashtable>::Get()->IsSubclassOf(ClassOf<System::Collections::IEnumerable>::Get()));
}
