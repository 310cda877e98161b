#pragma once
// The regular-expression subset managed code uses: a compiled pattern, its matches over a string, each
// match's numbered groups, and the explicit-capture option. Patterns and subjects stay UTF-16 throughout.
#include "Host/ManagedRuntime/Collections.h"
#include "Host/ManagedRuntime/String.h"

namespace System::Text::RegularExpressions
{
using mr::Ref;

enum class RegexOptions : int32_t
{
    None = 0,
    IgnoreCase = 1,
    Multiline = 2,
    ExplicitCapture = 4,
    Singleline = 16,
};

class Group : public Object
{
    MR_CLASS(Group, Object)
    bool get_Success() { return m_Success; }
    int32_t get_Index() { return m_Index; }
    int32_t get_Length() { return m_Length; }
    Ref<String> get_Value();

    Ref<String> m_Text;
    int32_t m_Index;
    int32_t m_Length;
    bool m_Success;
};

class GroupCollection : public Object
{
    MR_CLASS(GroupCollection, Object)
    int32_t get_Count() { return m_Groups->get_Length(); }
    // A number past the pattern's groups answers an unsuccessful group, as an absent group does.
    Ref<Group> get_Item(int32_t groupnum);

    Ref<Array<Group>> m_Groups;
};

class Match : public Group
{
    MR_CLASS(Match, Group)
    Ref<GroupCollection> get_Groups() { return m_Groups; }

    Ref<GroupCollection> m_Groups;
};

class MatchCollection : public Object
{
    MR_CLASS(MatchCollection, Object)
    int32_t get_Count() { return m_Matches->get_Count(); }
    Ref<Match> get_Item(int32_t i) { return m_Matches->get_Item(i); }

    Ref<Collections::Generic::List<Match>> m_Matches;
};

class Regex : public Object
{
    MR_CLASS(Regex, Object)
    // ArgumentException naming the fault for a pattern that does not compile.
    void ctor(Ref<String> pattern);
    void ctor(Ref<String> pattern, RegexOptions options);
    ~Regex();
    bool IsMatch(Ref<String> input);
    Ref<class Match> Match(Ref<String> input);
    Ref<MatchCollection> Matches(Ref<String> input);

private:
    // The match at or after start, or null when there is none.
    Ref<class Match> MatchAt(Ref<String> input, int32_t start, void* data);

    void* m_Code; // the compiled pattern, freed with the object
    int32_t m_GroupCount;
};
} // namespace System::Text::RegularExpressions

MR_DECLARE_VALUE_TYPE(System::Text::RegularExpressions::RegexOptions)
