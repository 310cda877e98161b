// Gives managed code regular expressions by running PCRE2's 16-bit library directly over UTF-16
// strings. The constructor compiles the pattern and keeps the handle and the group count. Match
// and Matches create a match-data block and pass it to MatchAt, which copies the offsets PCRE2
// found into new Match and Group objects. Those objects hold the input string and cut their text
// from it only when asked. The width macro has to be defined before pcre2.h, which chooses its
// function and type names by it.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "Host/ManagedRuntime/Regex.h"

#include "Host/ManagedRuntime/Exception.h"

namespace System::Text::RegularExpressions
{
namespace
{
static_assert(sizeof(PCRE2_UCHAR) == sizeof(char16_t), "PCRE2's 16-bit units are UTF-16 units");

const PCRE2_UCHAR* Units(const Ref<String>& s) { return reinterpret_cast<const PCRE2_UCHAR*>(s->MutableChars()); }

// Owns one match-data block for the length of a call.
struct MatchData
{
    pcre2_match_data* data;
    // Sizing the block from the pattern gives the offset vector one pair for the whole match and
    // one for each group, so MatchAt can index it by group number.
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
};

// Fills in a group that the caller has created, which lets a Match, itself a Group, take the same
// path. An unset begin yields an unsuccessful group with index and length 0.
Ref<Group> MakeGroup(Ref<Group> group, const Ref<String>& text, PCRE2_SIZE begin, PCRE2_SIZE end)
{
    group->m_Text = text;
    group->m_Success = begin != PCRE2_UNSET;
    group->m_Index = group->m_Success ? static_cast<int32_t>(begin) : 0;
    group->m_Length = group->m_Success ? static_cast<int32_t>(end - begin) : 0;
    return group;
}
} // namespace

// A group that took no part gives the empty string, not null.
Ref<String> Group::get_Value() { return m_Success ? m_Text->Substring(m_Index, m_Length) : String::GetEmpty(); }

Ref<Group> GroupCollection::get_Item(int32_t groupnum)
{
    // Negative numbers take the same way out as numbers that are too large, so a lookup by number
    // does not throw.
    if (groupnum >= 0 && groupnum < m_Groups->get_Length())
        return (*m_Groups)[groupnum];
    Ref<Group> absent = mr::New<Group>();
    absent->m_Text = String::GetEmpty();
    return absent;
}

void Regex::ctor(Ref<String> pattern) { ctor(pattern, RegexOptions::None); }

void Regex::ctor(Ref<String> pattern, RegexOptions options)
{
    Super::ctor();
    if (!pattern)
        mr::Throw<ArgumentNullException>("Value cannot be null.\nParameter name: pattern");
    const int32_t bits = static_cast<int32_t>(options);
    // PCRE2_MATCH_INVALID_UTF lets a subject with unpaired surrogates be searched, where PCRE2
    // would otherwise stop with a UTF error.
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    // Each option is tested as a bit, so they combine: IgnoreCase with Singleline is 17 and sets
    // both PCRE2_CASELESS and PCRE2_DOTALL. Bits not tested here have no effect.
    flags |= (bits & static_cast<int32_t>(RegexOptions::IgnoreCase)) ? PCRE2_CASELESS : 0;
    flags |= (bits & static_cast<int32_t>(RegexOptions::Multiline)) ? PCRE2_MULTILINE : 0;
    flags |= (bits & static_cast<int32_t>(RegexOptions::ExplicitCapture)) ? PCRE2_NO_AUTO_CAPTURE : 0;
    flags |= (bits & static_cast<int32_t>(RegexOptions::Singleline)) ? PCRE2_DOTALL : 0;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(Units(pattern), static_cast<PCRE2_SIZE>(pattern->get_Length()), flags, &error, &offset, nullptr);
    if (code == nullptr)
    {
        PCRE2_UCHAR message[256];
        const int length = pcre2_get_error_message(error, message, 256);
        // A negative length means PCRE2 could not supply the full message, and the exception then
        // carries an empty detail text.
        Ref<String> text = String::FromUtf16(reinterpret_cast<const char16_t*>(message), length > 0 ? length : 0);
        mr::Throw<ArgumentException>(String::Format(mr::Str("Invalid pattern '{0}' at offset {1}. {2}"), pattern, static_cast<int32_t>(offset), text)->ToUtf8().c_str());
    }
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    m_Code = code;
    m_GroupCount = static_cast<int32_t>(groups);
}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(m_Code)); }

Ref<Match> Regex::MatchAt(Ref<String> input, int32_t start, void* data)
{
    pcre2_match_data* matchData = static_cast<pcre2_match_data*>(data);
    // The whole input is passed with a start offset instead of a substring, so lookbehinds and
    // anchors still see the text before start, and the offsets returned count from the beginning
    // of the input.
    const int rc = pcre2_match(static_cast<pcre2_code*>(m_Code), Units(input), static_cast<PCRE2_SIZE>(input->get_Length()),
        static_cast<PCRE2_SIZE>(start), 0, matchData, nullptr);
    // No match and a matching error both come back as negative codes, and both end as null.
    if (rc < 0)
        return nullptr;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData);
    // The class keyword is needed because the member function Match hides the type of that name
    // inside Regex.
    Ref<class Match> match = mr::New<class Match>();
    MakeGroup(match, input, ovector[0], ovector[1]);
    match->m_Groups = mr::New<GroupCollection>();
    // Slot 0 is the match itself and slots 1 to m_GroupCount are the pattern's groups.
    match->m_Groups->m_Groups = mr::NewArray<Group>(m_GroupCount + 1);
    (*match->m_Groups->m_Groups)[0] = match;
    // PCRE2 returns the highest group set plus one. For (a)|(b) on "a" rc is 2, so group 2 is
    // filled as unset; on "b" rc is 3 and group 1 already holds PCRE2_UNSET in the vector.
    for (int32_t g = 1; g <= m_GroupCount; ++g)
    {
        // Groups past rc did not take part in this match.
        const bool set = g < rc;
        (*match->m_Groups->m_Groups)[g] = MakeGroup(mr::New<Group>(), input, set ? ovector[2 * g] : PCRE2_UNSET, set ? ovector[2 * g + 1] : PCRE2_UNSET);
    }
    return match;
}

// Does the full work of Match, including its null check, and drops the result.
bool Regex::IsMatch(Ref<String> input) { return Match(input) != nullptr; }

Ref<Match> Regex::Match(Ref<String> input)
{
    if (!input)
        mr::Throw<ArgumentNullException>("Value cannot be null.\nParameter name: input");
    MatchData data(static_cast<pcre2_code*>(m_Code));
    return MatchAt(input, 0, data.data);
}

Ref<MatchCollection> Regex::Matches(Ref<String> input)
{
    if (!input)
        mr::Throw<ArgumentNullException>("Value cannot be null.\nParameter name: input");
    Ref<MatchCollection> all = mr::New<MatchCollection>();
    all->m_Matches = mr::New<Collections::Generic::List<class Match>>();
    // One block serves the whole scan, since MatchAt copies the offsets out before the next search
    // overwrites them.
    MatchData data(static_cast<pcre2_code*>(m_Code));
    int32_t start = 0;
    // The end position itself is searched too, as an empty match can stand there. With a* on
    // "baac" the matches are (0,0), (1,2), (3,0) and (4,0) as index and length; start then becomes
    // 5 and the loop ends.
    while (start <= input->get_Length())
    {
        Ref<class Match> found = MatchAt(input, start, data.data);
        if (!found)
            break;
        all->m_Matches->Add(found);
        // An empty match moves on by one unit (a whole surrogate pair), so the scan always advances.
        int32_t next = found->m_Index + found->m_Length;
        if (found->m_Length == 0)
        {
            // The test of next + 1 comes first because get_Chars throws on an index past the end.
            const bool pair = next + 1 < input->get_Length() && (input->get_Chars(next) & 0xFC00) == 0xD800 && (input->get_Chars(next + 1) & 0xFC00) == 0xDC00;
            next += pair ? 2 : 1;
        }
        start = next;
    }
    return all;
}

MR_DESCRIBE(Group, "System.dll", "System.Text.RegularExpressions")
{
    MR_METHOD(get_Success);
    MR_METHOD(get_Index);
    MR_METHOD(get_Length);
    MR_METHOD(get_Value);
}
MR_DESCRIBE(GroupCollection, "System.dll", "System.Text.RegularExpressions")
{
    MR_METHOD(get_Count);
    MR_METHOD(get_Item);
}
MR_DESCRIBE(Match, "System.dll", "System.Text.RegularExpressions") { MR_METHOD(get_Groups); }
MR_DESCRIBE(MatchCollection, "System.dll", "System.Text.RegularExpressions")
{
    MR_METHOD(get_Count);
    MR_METHOD(get_Item);
}
MR_DESCRIBE(Regex, "System.dll", "System.Text.RegularExpressions")
{
    // The constructor has two forms, so each is registered by its parameter types.
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, RegexOptions);
    MR_METHOD(IsMatch);
    MR_METHOD(Match);
    MR_METHOD(Matches);
}
} // namespace System::Text::RegularExpressions

MR_DESCRIBE_VALUE_TYPE(System::Text::RegularExpressions::RegexOptions, "System.dll", "System.Text.RegularExpressions") {}
