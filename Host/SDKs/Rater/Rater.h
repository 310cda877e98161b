#pragma once
// The rating-prompt package's stand-in: initialised with the store URL, the conditions, texts and options;
// a regular show applies its own conditions (delay after launch and between displays, both in seconds of
// the host clock), a forced show does not; a display asks the system for its review when the package was
// told to use it, else opens its own dialog.
#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
class Rater : public SdkFake
{
public:
    static Rater& Get();
    Rater() : SdkFake("rater") {}
    void Init(const std::string& storeUrl, const std::vector<int32_t>& conditions, const std::vector<std::string>& texts, bool useSystemReview);
    void Show();
    void ForceShow();
    void SetCustomDialog(bool value);
    int32_t Displays() const { return m_Displays; }
    // What a display does when the system review is used (the platform's review request).
    std::function<void()> systemReview;
    void Reset() override;

private:
    void Display();
    std::vector<int32_t> m_Conditions;
    bool m_UseSystemReview = false, m_CustomDialog = false, m_Inited = false;
    int32_t m_Displays = 0;
    double m_LastDisplay = -1.0;
};
} // namespace sdk
} // namespace host
