/*
 * Shows a web view and a Close button on the application's key window and turns a failed load into
 * an error page in that same view. The constructor builds both views and ties them to the
 * controller, as delegate and as touch target. Load attaches them and starts the request; Action,
 * run by the button or called directly, detaches them and resumes the player.
 */
#include "Classes/UI/WebViewController.h"

#include "Host/Platform/Application.h"
#include "Host/Platform/View.h"
#include "Runtime/Player/PlayerStartup.h"

namespace
{
// Works in one pass over the input, so the ampersands it adds are not escaped again: "<" gives
// "&lt;", not "&amp;lt;".
std::string EscapeForHTML(const std::string& text)
{
    std::string escaped;
    for (char c : text)
        switch (c)
        {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    return escaped;
}

void SetStatusBarHidden(bool hidden)
{
    if (host::Application* app = host::Application::Shared())
        app->SetStatusBarHidden(hidden);
}
} // namespace

std::string WebViewErrorPage(const std::string& description)
{
    // The description comes from the network or the address itself: as markup it could run script in
    // the page, so it goes in as text.
    return "<html><center><font size=+5 color='red'>An error occurred:<br>" + EscapeForHTML(description) + "</font></center></html>";
}

WebViewController::WebViewController()
{
    // The page spans y 16 to 448 (16 + 432), exactly where the button's 32-high strip begins.
    m_webView = std::make_shared<host::WebView>(host::Rect(0, 16, 320, 432));
    m_webView->SetWhiteBackground(true);
    m_webView->SetScalesPageToFit(true);
    m_webView->SetDelegate(this);
    m_closeButton = host::Button::WithType(1);
    m_closeButton->SetFrame(host::Rect(0, 448, 320, 32));
    m_closeButton->SetTitle("Close");
    m_closeButton->SetClearBackground(true);
    m_closeButton->AddTarget([this](host::Button&) { Action(); }, host::kControlEventTouchUpInside);
}

WebViewController::~WebViewController()
{
    // GetWebView shares ownership, so the view can outlive this object; clearing the delegate
    // keeps it from calling a destroyed controller.
    m_webView->SetDelegate(nullptr);
    m_webView->RemoveFromSuperview();
    m_closeButton->RemoveFromSuperview();
}

void WebViewController::Load(const std::string& url)
{
    // Without an application or key window the views stay unattached, yet the request below still
    // starts.
    if (host::Application* app = host::Application::Shared())
        if (host::Window* window = app->KeyWindow())
        {
            window->AddSubview(m_webView);
            window->AddSubview(m_closeButton);
        }
    SetStatusBarHidden(false);
    host::URLRequest request;
    request.url = url;
    m_webView->LoadRequest(request);
}

void WebViewController::Action()
{
    // This only detaches the views: the members keep them alive, so a later Load can attach them
    // again.
    m_webView->RemoveFromSuperview();
    m_closeButton->RemoveFromSuperview();
    SetStatusBarHidden(true);
    SetPlayerPause(kPlayerRunning, true);
}

void WebViewController::WebViewDidFailLoadWithError(host::WebView& view, const host::URLError& error)
{
    view.LoadHTMLString(WebViewErrorPage(error.description), std::string());
}
