/*
 * Loads the text table at the first lookup, keeps the one column chosen for the system language,
 * and answers lookups from it with placeholders filled in. Each line is split into cells as spans
 * over the original text, and only the key and the wanted cell become strings. Labels fetch their
 * text here on start and at each refresh, then fill in their argument and set the case. A key with
 * no entry gives a fixed notice instead of null, so a caller can show the result untested.
 */
#include "Game/Core/Localisation.h"

#include "Game/Core/GameKeys.h"
#include "Managed/UI/Graphics/UIText.h"

const char Localisation::kResourcePath[] = "Localisation/Strings";
const char Localisation::kMissingText[] = "(missing text)";

namespace
{
const char kPlaceholder1[] = "{0}";
const char kPlaceholder2[] = "{1}";

bool IsHighSurrogate(char16_t c) { return (c & 0xFC00) == 0xD800; }
bool IsLowSurrogate(char16_t c) { return (c & 0xFC00) == 0xDC00; }

struct CellSpan
{
    int32_t start = 0, length = 0;
};

// The cells of one line: a quote, any characters but a quote ("" stands for one), a quote. A cell cut
// short by the line's end or by broken UTF-16 (a lone surrogate, which no cell holds) closes at the first
// half of its last doubled quote, the second half opening the next try; without one it is no cell.
// Fills the key's span and the span of cell `wanted`, and returns the cells found, stopping past `wanted`.
int32_t FindCells(const char16_t* line, int32_t length, int32_t wanted, CellSpan& key, CellSpan& value)
{
    // For the line "k","a""b" and wanted 1, the key's span is {1, 1} and the value's is {5, 4},
    // still with its doubled quote; the count returned is 2.
    int32_t count = 0;
    int32_t i = 0;
    while (i < length)
    {
        if (line[i] != u'"')
        {
            ++i;
            continue;
        }
        int32_t j = i + 1, lastDoubled = -1, close = -1;
        while (j < length)
        {
            const char16_t c = line[j];
            if (c == u'"')
            {
                if (j + 1 < length && line[j + 1] == u'"')
                {
                    lastDoubled = j;
                    j += 2;
                    continue;
                }
                close = j;
                break;
            }
            // A surrogate pair is stepped over as one character; half a pair alone ends the cell.
            if (IsHighSurrogate(c) && j + 1 < length && IsLowSurrogate(line[j + 1]))
                j += 2;
            else if (IsHighSurrogate(c) || IsLowSurrogate(c))
                break;
            else
                ++j;
        }
        // With "ab""cd and no closing quote, lastDoubled is 3, so the cell is ab and the next try
        // opens at the quote at 4.
        if (close < 0)
            close = lastDoubled;
        if (close < 0)
        {
            // No quote lies between the opening one and j.
            i = j;
            continue;
        }
        const CellSpan cell{i + 1, close - i - 1};
        if (count == 0)
            key = cell;
        if (count == wanted)
            value = cell;
        // Later cells are not looked at, so the count tells whether the wanted cell was reached,
        // not how many the line has.
        if (++count > wanted)
            break;
        i = close + 1;
    }
    return count;
}

// A cell's text, each doubled quote made one.
Ref<String> CellText(const char16_t* line, CellSpan cell)
{
    const char16_t* from = line + cell.start;
    // Quotes inside a span come in pairs, so the text loses half of them: a""b has 4 units and 2
    // quotes and gives 3 units.
    int32_t doubled = 0;
    for (int32_t k = 0; k < cell.length; ++k)
        doubled += from[k] == u'"';
    doubled /= 2;
    Ref<String> text = String::Allocate(cell.length - doubled);
    char16_t* to = text->MutableChars();
    for (int32_t k = 0; k < cell.length; ++k)
    {
        *to++ = from[k];
        // Steps over the second quote of a pair, which keeps the copy within the length allocated
        // above.
        k += from[k] == u'"';
    }
    return text;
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
    // A language not listed takes column 0, the first cell after the key.
    return 0;
}

void Localisation::Load()
{
    MR_FRAME();
    Ref<OrvixEngine::TextAsset> asset = OrvixEngine::Resources::LoadOf<OrvixEngine::TextAsset>(mr::Str(kResourcePath));
    Ref<String> text = asset->get_text();
    const int32_t column = ColumnOf(OrvixEngine::Application::get_systemLanguage());
    // Only written here: each load works the column out anew from the system language.
    OrvixEngine::PlayerPrefs::TrySetInt(mr::Str(GameKeys::kLocalisationColumn), column);
    LoadText(text, column);
}

void Localisation::LoadText(Ref<String> text, int32_t column)
{
    MR_FRAME();
    const char16_t* units = text->Chars();
    // A new load replaces the whole table, so no entry of an earlier column stays behind.
    m_Table = mr::New<Table>();
    m_Column = column;
    const int32_t length = text->get_Length();
    int32_t lineNumber = 0;
    // The last line needs no line break: end then equals length, start becomes length + 1 and the
    // loop stops. An empty text makes one pass that finds no cells.
    for (int32_t start = 0; start <= length;)
    {
        int32_t end = start;
        while (end < length && units[end] != u'\n')
            ++end;
        const char16_t* line = units + start;
        const int32_t lineLength = end - start;
        start = end + 1;
        ++lineNumber;
        CellSpan keyCell, valueCell;
        // Cell 0 is the key, so column 0 is cell 1; column -1 makes the key its own text.
        const int32_t count = FindCells(line, lineLength, column + 1, keyCell, valueCell);
        // A blank line passes without a warning, but it has been counted, so the numbers in
        // warnings match the file's lines.
        if (count < 1)
            continue;
        // A bad line is skipped: the lines after it still count. The logger makes the warning's text, and only
        // when warnings pass its filter.
        if (column + 1 >= count || column < -1)
        {
            OrvixEngine::Debug::LogWarningFormat(mr::Lit<"Line {0} of the text table has no text for column {1}; it is skipped.">(),
                mr::NewArray<System::Object>({mr::Box(lineNumber), mr::Box(column)}));
            continue;
        }
        Ref<String> key = CellText(line, keyCell);
        if (m_Table->ContainsKey(key))
        {
            OrvixEngine::Debug::LogWarningFormat(mr::Lit<"Line {0} of the text table repeats the key '{1}'; the first is kept.">(),
                mr::NewArray<System::Object>({mr::Box(lineNumber), mr::ToObjectArgument(key)}));
            continue;
        }
        m_Table->Add(key, CellText(line, valueCell));
    }
}

Ref<String> Localisation::Entry(Ref<String> key)
{
    if (!m_Table)
        Load();
    Ref<String> value;
    // A null key is turned away before the lookup and ends, like an unknown one, as the
    // missing-text notice in Get.
    return key && m_Table->TryGetValue(key, value) ? value : nullptr;
}

// Plain lookups turn the table's escapes into a line break and a tab.
Ref<String> Localisation::Get(Ref<String> key)
{
    Ref<String> value = Entry(key);
    if (!value)
        return mr::Str(kMissingText);
    // The table has to use escapes because LoadText ends a line at the first real line break, even
    // between quotes.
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
    // "{0} of {1}" with 3 and 10 gives "3 of 10"; escapes are left as they stand.
    return value ? value->Replace(mr::Str(kPlaceholder1), a)->Replace(mr::Str(kPlaceholder2), b) : mr::Str(kMissingText);
}

Ref<String> LocalisedLabel::Finish(Ref<String> text, Ref<String> argument, bool upperCase)
{
    // Without an argument the placeholder stays in the text.
    if (!String::IsNullOrEmpty(argument))
        text = text->Replace(mr::Str(kPlaceholder1), argument);
    // Done last, so the argument is put in upper case too.
    return upperCase ? text->ToUpper() : text;
}

void SetLabelText(Ref<OrvixEngine::GameObject> label, Ref<String> text)
{
    if (!OrvixEngine::Object::op_Implicit(label))
        return;
    if (Ref<OrvixEngine::UI::Text> shown = label->GetComponentOf<OrvixEngine::UI::Text>())
        shown->set_text(text);
}

void LocalisedLabel::Refresh()
{
    MR_FRAME();
    Ref<String> text = Localisation::get_Instance()->Get(Key);
    // ColourGradient is read only when RandomColour is set and the object has a Text component, so
    // other labels can leave it null.
    if (RandomColour)
        if (Ref<OrvixEngine::UI::Text> shown = get_gameObject()->GetComponentOf<OrvixEngine::UI::Text>())
            shown->set_tintColor(ColourGradient->Evaluate(OrvixEngine::Random::Range(0.0f, 1.0f)));
    SetLabelText(get_gameObject(), Finish(text, Argument, UpperCase));
}

MR_DESCRIBE(Localisation, "Game.dll", "")
{
    MR_CTOR();
    // The signature picks the overload, since the name alone fits three methods.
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
    MR_FIELD(RandomColour);
    MR_FIELD(ColourGradient);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(Refresh);
}
