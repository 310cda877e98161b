#include "Game/Core/Localisation.h"

#include "Game/Core/GameKeys.h"
#include "Game/Core/GameLinks.h"

using System::Text::RegularExpressions::Regex;
using System::Text::RegularExpressions::RegexOptions;

const char Localisation::kResourcePath[] = "Localisation/Strings";
const char Localisation::kMissingText[] = "(missing text)";

namespace
{
// One quoted cell; only the named group captures.
const char kCellPattern[] = "\"(?<cell>(?:[^\"]|\"\")*)\"";
const char kPlaceholder1[] = "{0}";
const char kPlaceholder2[] = "{1}";

Ref<Regex> CellExpression()
{
    static Ref<Regex> s_Expression = mr::New<Regex>(mr::Str(kCellPattern), RegexOptions::ExplicitCapture);
    return s_Expression;
}

struct LanguageColumn
{
    int32_t language, column;
};
const LanguageColumn kColumns[] = {{15, 1}, {21, 2}, {34, 3}, {28, 4}, {22, 5}, {40, 6}, {14, 7}, {30, 8}};
} // namespace

int32_t Localisation::ColumnOf(int32_t systemLanguage)
{
    for (const LanguageColumn& c : kColumns)
        if (c.language == systemLanguage)
            return c.column;
    return 0;
}

void Localisation::Load()
{
    MR_FRAME();
    Ref<OrvixEngine::TextAsset> asset = OrvixEngine::Resources::LoadOf<OrvixEngine::TextAsset>(mr::Str(kResourcePath));
    Ref<String> text = asset->get_text();
    const int32_t column = ColumnOf(OrvixEngine::Application::get_systemLanguage());
    OrvixEngine::PlayerPrefs::TrySetInt(mr::Str(GameKeys::kLocalisationColumn), column);
    LoadText(text, column);
}

void Localisation::LoadText(Ref<String> text, int32_t column)
{
    MR_FRAME();
    Ref<System::Array<String>> lines = text->Split(u'\n');
    m_Table = mr::New<Table>();
    m_Column = column;
    Ref<Regex> cells = CellExpression();
    const Ref<String> quote = mr::Lit<"\"">();
    const Ref<String> doubled = mr::Lit<"\"\"">();
    for (int32_t i = 0; i < lines->get_Length(); ++i)
    {
        Ref<System::Text::RegularExpressions::MatchCollection> found = cells->Matches((*lines)[i]);
        const int32_t count = found->get_Count();
        if (count < 1)
            continue;
        // A bad line is skipped: the lines after it still count.
        if (column + 1 >= count)
        {
            OrvixEngine::Debug::LogWarning(String::Format(mr::Lit<"Line {0} of the text table has no text for column {1}; it is skipped.">(), i + 1, column));
            continue;
        }
        Ref<String> key = found->get_Item(0)->get_Groups()->get_Item(1)->get_Value()->Replace(doubled, quote);
        if (m_Table->ContainsKey(key))
        {
            OrvixEngine::Debug::LogWarning(String::Format(mr::Lit<"Line {0} of the text table repeats the key '{1}'; the first is kept.">(), i + 1, key));
            continue;
        }
        m_Table->Add(key, found->get_Item(column + 1)->get_Groups()->get_Item(1)->get_Value()->Replace(doubled, quote));
    }
}

Ref<String> Localisation::Entry(Ref<String> key)
{
    if (!m_Table)
        Load();
    Ref<String> value;
    return key && m_Table->TryGetValue(key, value) ? value : nullptr;
}

// Plain lookups turn the table's escapes into a line break and a tab.
Ref<String> Localisation::Get(Ref<String> key)
{
    Ref<String> value = Entry(key);
    if (!value)
        return mr::Str(kMissingText);
    return value->Replace(mr::Lit<"\\n">(), mr::Lit<"\n">())->Replace(mr::Lit<"\\t">(), mr::Lit<"\t">());
}

Ref<String> Localisation::Get(Ref<String> key, Ref<String> a)
{
    Ref<String> value = Entry(key);
    return value ? value->Replace(mr::Str(kPlaceholder1), a) : mr::Str(kMissingText);
}

Ref<String> Localisation::Get(Ref<String> key, Ref<String> a, Ref<String> b)
{
    Ref<String> value = Entry(key);
    return value ? value->Replace(mr::Str(kPlaceholder1), a)->Replace(mr::Str(kPlaceholder2), b) : mr::Str(kMissingText);
}

Ref<String> LocalisedLabel::TextFor(Ref<String> key, Ref<String> argument, bool upperCase)
{
    Ref<String> text = Localisation::get_Instance()->Get(key);
    if (!String::IsNullOrEmpty(argument))
        text = text->Replace(mr::Str(kPlaceholder1), argument);
    return upperCase ? text->ToUpper() : text;
}

void LocalisedLabel::Refresh()
{
    MR_FRAME();
    Links().setLabelText(get_gameObject(), TextFor(Key, Argument, UpperCase));
}

MR_DESCRIBE(Localisation, "Game.dll", "")
{
    MR_CTOR();
    MR_OVERLOAD(Get, Ref<String>(Ref<String>));
    MR_OVERLOAD(Get, Ref<String>(Ref<String>, Ref<String>));
    MR_OVERLOAD(Get, Ref<String>(Ref<String>, Ref<String>, Ref<String>));
    MR_METHOD(get_LanguageIndex);
}

MR_DESCRIBE(LocalisedLabel, "Game.dll", "")
{
    MR_FIELD(Key);
    MR_FIELD(Argument);
    MR_FIELD(UpperCase);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(Refresh);
}
