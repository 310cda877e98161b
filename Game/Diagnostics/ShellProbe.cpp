/*
 * Drives three shell services on request and logs their outcome. Authenticate and ReportScore get
 * their answer through a callback handed to the social platform, while OpenKeyboard keeps the
 * keyboard in m_Keyboard for Update to poll until it is done.
 */
#include "Game/Diagnostics/ShellProbe.h"

#include "Host/ManagedRuntime/Number.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/GameCenter/SocialPlatform.h"

namespace Diagnostics
{
using OrvixEngine::Debug;
using OrvixEngine::SocialPlatforms::SocialApi;

namespace
{
const char kBoard[] = "probe.board";

Ref<String> YesNo(bool value) { return mr::Str(value ? "yes" : "no"); }
} // namespace

void ShellProbe::Authenticate(Ref<String>)
{
    MR_FRAME();
    SocialApi::get_localUser()->Authenticate(System::Action<bool, Ref<String>>::Create([](bool success, Ref<String> error) {
        // The error may be null, so a literal takes its place before it reaches Format.
        Debug::Log(String::Format(mr::Str("ShellProbe authenticated={0} user={1} error={2}"), YesNo(success), SocialApi::get_localUser()->get_userName(),
            error ? error : mr::Str("")));
    }));
}

void ShellProbe::ReportScore(Ref<String> text)
{
    MR_FRAME();
    int64_t score = 0;
    // Text that does not parse, such as "12x", is logged and nothing is reported.
    if (!System::Int64::TryParse(text, score))
    {
        Debug::Log(String::Concat(mr::Str("ShellProbe score needs a number, not "), text));
        return;
    }
    // The score is captured by value because the callback may run after this method has returned.
    SocialApi::ReportScore(score, mr::Str(kBoard), System::Action<bool>::Create([score](bool reported) {
        Debug::Log(String::Format(mr::Str("ShellProbe score {0} reported={1}"), score, YesNo(reported)));
    }));
}

void ShellProbe::OpenKeyboard(Ref<String> text)
{
    MR_FRAME();
    m_Keyboard = OrvixEngine::TouchScreenKeyboard::Open(text);
}

// The entry ends when the keyboard says so; the probe looks once a frame, as an input field does.
void ShellProbe::Update()
{
    if (!m_Keyboard || !m_Keyboard->get_done())
        return;
    // The local keeps the keyboard usable for the log and Destroy, while the cleared field makes
    // later frames return early, so one entry is logged once.
    Ref<OrvixEngine::TouchScreenKeyboard> keyboard = m_Keyboard;
    m_Keyboard = nullptr;
    Debug::Log(String::Format(mr::Str("ShellProbe keyboard done={0} canceled={1} text={2}"), YesNo(keyboard->get_done()), YesNo(keyboard->get_wasCanceled()),
        keyboard->get_text()));
    keyboard->Destroy();
}

MR_DESCRIBE(ShellProbe, "Game.dll", "Diagnostics")
{
    MR_FIELD(m_Keyboard, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(Authenticate);
    MR_METHOD(ReportScore);
    MR_METHOD(OpenKeyboard);
}
} // namespace Diagnostics
