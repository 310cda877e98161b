#pragma once
// A script component that shows the shell's services from managed code: the automation script's messages
// make it sign in to the social platform, report a score and open the on-screen keyboard, and it logs
// what came back.
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/TouchScreenKeyboard.h"

namespace Diagnostics
{
using mr::Ref;
using System::String;

class ShellProbe : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ShellProbe, OrvixEngine::MonoBehaviour)
    Ref<OrvixEngine::TouchScreenKeyboard> m_Keyboard; // not stored

    void Update();
    void Authenticate(Ref<String> text);
    void ReportScore(Ref<String> text);
    void OpenKeyboard(Ref<String> text);
};
} // namespace Diagnostics
