#pragma once
// The in-app web page and the plain button under it. A web view loads http, https and file addresses
// through the host URL loading, keeps the page it shows as text, and tells its delegate how the load
// went; a button calls its target when a touch ends inside it.
#include <functional>
#include <memory>
#include <string>

#include "Host/Platform/URLConnection.h"
#include "Host/Platform/View.h"

namespace host
{
class WebView;

class WebViewDelegate
{
public:
    virtual ~WebViewDelegate() = default;
    virtual void WebViewDidStartLoad(WebView&) {}
    virtual void WebViewDidFinishLoad(WebView&) {}
    virtual void WebViewDidFailLoadWithError(WebView&, const URLError&) {}
};

class WebView : public View
{
public:
    explicit WebView(const Rect& frame) : View(frame) {}
    ~WebView() override;
    void SetDelegate(WebViewDelegate* delegate) { m_Delegate = delegate; }
    void SetScalesPageToFit(bool scales) { m_ScalesPageToFit = scales; }
    bool ScalesPageToFit() const { return m_ScalesPageToFit; }
    // White when true; the page shows on it.
    void SetWhiteBackground(bool white) { m_WhiteBackground = white; }
    bool HasWhiteBackground() const { return m_WhiteBackground; }

    // Answers on the main run loop. Addresses the host cannot load fail with an unsupported-URL error.
    void LoadRequest(const URLRequest& request);
    void LoadHTMLString(const std::string& html, const std::string& baseURL);
    bool IsLoading() const { return m_Connection != nullptr; }
    // The text of the page on screen.
    const std::string& Content() const { return m_Content; }

private:
    void Finish(const std::string& content, const URLError* error);
    WebViewDelegate* m_Delegate = nullptr;
    bool m_ScalesPageToFit = false;
    bool m_WhiteBackground = false;
    std::string m_Content;
    std::shared_ptr<URLConnection> m_Connection;
};

enum ControlEvent : unsigned
{
    kControlEventTouchUpInside = 64,
};

class Button : public View
{
public:
    // Type 1 is the system's rounded-rectangle button.
    static std::shared_ptr<Button> WithType(int type);
    int Type() const { return m_Type; }
    void SetTitle(const std::string& title) { m_Title = title; }
    const std::string& Title() const { return m_Title; }
    void SetClearBackground(bool clear) { m_ClearBackground = clear; }
    void AddTarget(std::function<void(Button&)> action, unsigned events);
    // A touch that began in the button ends inside it.
    void SimulateTouchUpInside();

private:
    int m_Type = 0;
    std::string m_Title;
    bool m_ClearBackground = false;
    std::function<void(Button&)> m_Action;
    unsigned m_Events = 0;
};
} // namespace host
