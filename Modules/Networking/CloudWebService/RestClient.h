#pragma once
// The cloud service's HTTP through a small REST interface, so that the dispatcher and the file downloads
// need not know the web request object. The one client builds a web request per GET or POST, feeds it the
// body without copying it, and passes every received byte and the outcome to a download sink. Request
// headers stay with the client across requests.
#include <cstdint>

#include "Modules/Networking/WebRequest/HeaderHelper.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class OrvixWebRequest;
class RestDownloader;
class WebRequestDownloadHandler;
class WebRequestUploadHandler;

// The web request's own header list: names compare without regard to case, a second value replaces.
typedef HeaderHelper WebRequestRestHeaderMap;

class IRestClient
{
public:
    virtual void SetUrl(const char* url) = 0;
    // Not copied: the caller keeps the bytes alive until the request is finished.
    virtual void SetBody(const void* data, uint64_t length) = 0;
    virtual void ResetRequest() = 0;
    virtual void Get() = 0;
    virtual void Post() = 0;
    virtual bool IsDone() = 0;
    virtual void Abort() = 0;
    virtual bool NeedsUpdate() = 0;
    virtual void Update() = 0;
    virtual int32_t GetResponseCode() = 0;
    virtual void SetDownloadSink(RestDownloader* sink) = 0;
    virtual void SetRequestHeader(const char* name, const char* value) = 0;
    virtual const CoreString* GetRequestHeader(const char* name) = 0;
    virtual const CoreString* GetResponseHeader(const char* name) = 0;
    virtual ~IRestClient() = default;
    virtual WebRequestRestHeaderMap& RequestHeaders() = 0;
    virtual WebRequestRestHeaderMap& ResponseHeaders() = 0;
};

class RestClient : public IRestClient
{
public:
    void SetUrl(const char* url) override { m_Url.assign(url); }
    void SetBody(const void* data, uint64_t length) override
    {
        m_Body = data;
        m_BodyLength = length;
    }
    void SetDownloadSink(RestDownloader* sink) override { m_Sink = sink; }
    bool NeedsUpdate() override { return false; }
    void Update() override {}
    void SetRequestHeader(const char* name, const char* value) override { RequestHeaders().SetHeader(name, value, true); }
    const CoreString* GetRequestHeader(const char* name) override { return RequestHeaders().GetValue(name); }
    // A name not found is looked up once more in upper case.
    const CoreString* GetResponseHeader(const char* name) override;

protected:
    CoreString m_Url{kMemWebRequest};
    const void* m_Body = nullptr;
    uint64_t m_BodyLength = 0;
    RestDownloader* m_Sink = nullptr;
};

class WebRequestRestClient : public RestClient
{
public:
    ~WebRequestRestClient() override;
    void ResetRequest() override;
    void Get() override;
    void Post() override;
    bool IsDone() override;
    void Abort() override;
    // Aborts a request under way and waits, at most seconds, until it has stopped reading the body.
    void AbortAndWait(double seconds);
    int32_t GetResponseCode() override;
    void SetRequestHeader(const char* name, const char* value) override;
    WebRequestRestHeaderMap& RequestHeaders() override { return m_RequestHeaders; }
    WebRequestRestHeaderMap& ResponseHeaders() override;
    // Applies the request headers and begins the request.
    virtual void Send();

private:
    bool CreateRequest(uint32_t method);

    OrvixWebRequest* m_Request = nullptr;
    WebRequestUploadHandler* m_UploadHandler = nullptr;
    WebRequestDownloadHandler* m_DownloadHandler = nullptr;
    int32_t m_ResponseCode = 0;
    WebRequestRestHeaderMap m_RequestHeaders;
    WebRequestRestHeaderMap m_ResponseHeaders;
    CoreString m_ContentType{kMemWebRequest};
};
