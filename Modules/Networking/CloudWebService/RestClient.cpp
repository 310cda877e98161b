#include "Modules/Networking/CloudWebService/RestClient.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Modules/Networking/CloudWebService/RestDownloader.h"
#include "Modules/Networking/WebRequest/DownloadHandler.h"
#include "Modules/Networking/WebRequest/OrvixWebRequest.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Modules/Networking/WebRequest/UploadHandler.h"
#include "Runtime/Foundation/Threads/Thread.h"

// The client's body, read in place.
class WebRequestUploadHandler : public UploadHandler
{
public:
    WebRequestUploadHandler(const void* data, uint64_t length) : m_Data(static_cast<const uint8_t*>(data)), m_Length(length) {}
    void Rewind() override { m_Position.store(0, std::memory_order_relaxed); }
    uint64_t Read(void* destination, uint64_t elementSize, uint64_t elementCount) override
    {
        if (m_Data == nullptr || m_Length == 0)
            return kNoData;
        const uint64_t position = m_Position.load(std::memory_order_relaxed);
        if (position >= m_Length)
            return 0;
        const uint64_t n = std::min(elementSize * elementCount, m_Length - position);
        memcpy(destination, m_Data + position, n);
        m_Position.store(position + n, std::memory_order_relaxed);
        return n;
    }
    uint64_t GetRemainingBytes() const override
    {
        const uint64_t position = m_Position.load(std::memory_order_relaxed);
        return position >= m_Length ? 0 : m_Length - position;
    }
    const void* GetData() const override { return m_Data; }
    uint64_t GetBytesSent() const override { return m_Position.load(std::memory_order_relaxed); }
    float GetProgress() const override
    {
        return m_Length == 0 ? 1.0f : static_cast<float>(m_Position.load(std::memory_order_relaxed)) / static_cast<float>(m_Length);
    }

private:
    const uint8_t* m_Data;
    uint64_t m_Length;
    std::atomic<uint64_t> m_Position{0};
};

// Forwards to the client's sink until the client lets go of it.
class WebRequestDownloadHandler : public DownloadHandler
{
public:
    explicit WebRequestDownloadHandler(RestDownloader* sink) : m_Sink(sink) {}
    void Detach() { m_Released.store(true, std::memory_order_release); }

    uint32_t ReceiveData(const void* bytes, uint32_t length) override
    {
        if (Released())
            return 0;
        AddReceivedBytes(length);
        m_Sink->OnData(bytes, length);
        return length;
    }
    void ReceiveContentLength(uint32_t length) override
    {
        if (Released())
            return;
        m_ExpectedLength.store(length, std::memory_order_relaxed);
        m_Sink->OnContentLength(length);
    }
    void CompleteContent() override
    {
        if (Released())
            return;
        SetDone();
        m_Sink->OnComplete();
    }
    const void* GetData() const override { return nullptr; }
    uint64_t GetMemorySize() const override { return GetReceivedBytes(); }
    uint64_t GetDataSize() const override { return GetReceivedBytes(); }
    float GetProgress() const override
    {
        if (IsDone())
            return 1.0f;
        const uint64_t expected = m_ExpectedLength.load(std::memory_order_relaxed);
        return expected ? static_cast<float>(GetReceivedBytes()) / static_cast<float>(expected) : 0.5f;
    }
    void OnAbort() override
    {
        if (!Released())
            m_Sink->OnError();
    }

private:
    bool Released() const { return m_Released.load(std::memory_order_acquire); }

    RestDownloader* m_Sink;
    std::atomic<uint64_t> m_ExpectedLength{0};
    std::atomic<bool> m_Released{false};
};

const CoreString* RestClient::GetResponseHeader(const char* name)
{
    if (const CoreString* value = ResponseHeaders().GetValue(name))
        return value;
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ResponseHeaders().GetValue(upper.c_str());
}

WebRequestRestClient::~WebRequestRestClient()
{
    ResetRequest();
}

void WebRequestRestClient::ResetRequest()
{
    // The handler lets go first: the request's last release aborts it, which must not reach the sink
    // as an error after its outcome.
    if (m_DownloadHandler)
    {
        m_DownloadHandler->Detach();
        m_DownloadHandler->Release();
    }
    if (m_Request)
        m_Request->Release();
    if (m_UploadHandler)
        m_UploadHandler->Release();
    m_Request = nullptr;
    m_UploadHandler = nullptr;
    m_DownloadHandler = nullptr;
    m_ResponseHeaders.Clear();
}

bool WebRequestRestClient::CreateRequest(uint32_t method)
{
    ResetRequest();
    m_ResponseCode = 0;
    OrvixWebRequestManager* manager = GetOrvixWebRequestManager();
    m_Request = manager ? manager->CreateRequest() : nullptr;
    if (m_Request == nullptr)
        return false;
    if (m_Request->GetState() == kWebRequestCreated)
    {
        m_Request->SetUrl(m_Url.c_str());
        m_Request->SetMethod(method);
    }
    if (m_Body != nullptr && m_BodyLength != 0)
    {
        m_UploadHandler = OrvixNew<WebRequestUploadHandler>(kMemWebRequest, m_Body, m_BodyLength);
        m_UploadHandler->SetContentType(m_ContentType.c_str());
    }
    if (m_Sink != nullptr)
        m_DownloadHandler = OrvixNew<WebRequestDownloadHandler>(kMemWebRequest, m_Sink);
    m_Request->SetUploadHandler(m_UploadHandler);
    m_Request->SetDownloadHandler(m_DownloadHandler);
    return true;
}

void WebRequestRestClient::Get()
{
    if (CreateRequest(kWebRequestGET))
        Send();
}

void WebRequestRestClient::Post()
{
    if (CreateRequest(kWebRequestPOST))
        Send();
}

void WebRequestRestClient::Send()
{
    // Refused names and values are simply not sent.
    for (size_t i = 0; i < m_RequestHeaders.Count() && m_Request->GetState() == kWebRequestCreated; ++i)
        m_Request->GetRequestHeaders().AddRequestHeader(m_RequestHeaders.At(i).name.c_str(), m_RequestHeaders.At(i).value.c_str(), true);
    m_Request->Begin();
}

bool WebRequestRestClient::IsDone()
{
    return m_Request != nullptr && m_Request->IsFinished();
}

void WebRequestRestClient::AbortAndWait(double seconds)
{
    // The body is read in place on the request's job thread: its owner may free it only once the request
    // has stopped. The handler is detached first, so the abort reaches no sink. A begun request is waited
    // for before it is in progress as well: its job may not have reached the send yet, which reads the body.
    if (m_Request != nullptr && m_Request->IsSent() && !m_Request->IsFinished())
    {
        if (m_DownloadHandler)
            m_DownloadHandler->Detach();
        m_Request->Abort();
        // Asked again while it runs: an abort reaches only a transport that exists, and one made meanwhile
        // would otherwise send in full while this waits.
        for (double waited = 0.0; waited < seconds && !m_Request->IsFinished(); waited += 0.001)
        {
            ThreadSleep(0.001);
            if (!m_Request->IsFinished())
                m_Request->Abort();
        }
    }
    ResetRequest();
}

void WebRequestRestClient::Abort()
{
    if (m_Request == nullptr)
        return;
    if (m_Request->GetState() == kWebRequestInProgress)
        m_Request->Abort();
    ResetRequest();
}

int32_t WebRequestRestClient::GetResponseCode()
{
    if (m_ResponseCode == 0 && m_Request != nullptr)
        m_ResponseCode = static_cast<int32_t>(m_Request->GetResponseCode());
    return m_ResponseCode;
}

void WebRequestRestClient::SetRequestHeader(const char* name, const char* value)
{
    if (strcmp(name, "Content-Type") == 0)
        m_ContentType.assign(value);
    m_RequestHeaders.SetHeader(name, value, true);
}

WebRequestRestHeaderMap& WebRequestRestClient::ResponseHeaders()
{
    if (m_Request != nullptr && m_Request->IsFinished() && m_ResponseHeaders.Count() == 0)
        m_ResponseHeaders = m_Request->GetResponseHeaders();
    return m_ResponseHeaders;
}
