#pragma once
// A web page shown inside the application over the key window, with a Close button under it. Closing
// takes both off the window, hides the status bar and lets the player run again. Whoever shows the
// controller keeps it while the page is on screen.
#include <memory>
#include <string>

#include "Host/Platform/ViewController.h"
#include "Host/Platform/WebView.h"

class WebViewController : public host::ViewController, public host::WebViewDelegate
{
public:
    WebViewController();
    ~WebViewController() override;
    void Load(const std::string& url);
    // The Close button's action.
    void Action();

    void WebViewDidFailLoadWithError(host::WebView& view, const host::URLError& error) override;

    const std::shared_ptr<host::WebView>& GetWebView() const { return m_webView; }
    const std::shared_ptr<host::Button>& GetCloseButton() const { return m_closeButton; }

private:
    std::shared_ptr<host::WebView> m_webView;
    std::shared_ptr<host::Button> m_closeButton;
};

// The error page for a load that failed; the text is escaped, so the page shows it as it is.
std::string WebViewErrorPage(const std::string& description);

