/*
 * Loads a page through one URLConnection at a time and keeps its text, and fires a button's action
 * on a simulated touch. Starting a load cancels the one before; the connection's handlers gather
 * the body and end in Finish, which stores the text and then tells the delegate.
 */
#include "Host/Platform/WebView.h"

#include <cstring>
#include <strings.h>

namespace host
{
namespace
{
bool Loadable(const std::string& url)
{
    for (const char* scheme : {"http://", "https://", "file://"})
        if (strncasecmp(url.c_str(), scheme, strlen(scheme)) == 0)
            return true;
    return false;
}
} // namespace

WebView::~WebView()
{
    // The connection's handlers hold a raw pointer to this view, so the connection is cancelled
    // before the view goes.
    if (m_Connection)
        m_Connection->Cancel();
}

void WebView::LoadRequest(const URLRequest& request)
{
    if (m_Connection)
        m_Connection->Cancel();
    m_Connection = nullptr;
    if (m_Delegate)
        m_Delegate->WebViewDidStartLoad(*this);
    if (!Loadable(request.url))
    {
        // This failure reaches the delegate before LoadRequest returns, with no connection made.
        const URLError error{kURLErrorUnsupportedURL, "unsupported URL"};
        Finish(std::string(), &error);
        return;
    }
    // The page arrives in pieces on the main run loop; the view answers when it is whole.
    auto body = std::make_shared<std::string>();
    auto delegate = std::make_shared<URLConnectionDelegate>();
    delegate->didReceiveData = [body](URLConnection&, const uint8_t* data, size_t length) { body->append(reinterpret_cast<const char*>(data), length); };
    delegate->didFinishLoading = [this, body](URLConnection&) {
        // Cleared before Finish, so the delegate sees IsLoading false and a load it starts in its
        // callback is not wiped out.
        m_Connection = nullptr;
        Finish(*body, nullptr);
    };
    delegate->didFailWithError = [this](URLConnection&, const URLError& error) {
        m_Connection = nullptr;
        Finish(std::string(), &error);
    };
    m_Connection = URLConnection::Create(request, delegate);
}

// The text is in place on return; the delegate is not called and the base address is not used.
void WebView::LoadHTMLString(const std::string& html, const std::string&)
{
    if (m_Connection)
        m_Connection->Cancel();
    m_Connection = nullptr;
    m_Content = html;
}

void WebView::Finish(const std::string& content, const URLError* error)
{
    // A failed load keeps the previous page's text.
    if (!error)
        m_Content = content;
    if (!m_Delegate)
        return;
    if (error)
        m_Delegate->WebViewDidFailLoadWithError(*this, *error);
    else
        m_Delegate->WebViewDidFinishLoad(*this);
}

std::shared_ptr<Button> Button::WithType(int type)
{
    auto button = std::make_shared<Button>();
    button->m_Type = type;
    return button;
}

void Button::AddTarget(std::function<void(Button&)> action, unsigned events)
{
    // A button holds one action: a second call replaces the first along with its event mask.
    m_Action = std::move(action);
    m_Events = events;
}

void Button::SimulateTouchUpInside()
{
    if (m_Action && (m_Events & kControlEventTouchUpInside))
        m_Action(*this);
}
} // namespace host
