#pragma once
// The sinks of REST requests: the plain one records the outcome and tells its listener; the file one also
// writes the body into a file, opened (and its old content dropped) only when the first bytes arrive; the
// web file downloader joins one with a client of its own for the conditional downloads of the service.
#include <atomic>
#include <cstdint>

#include "Modules/Networking/CloudWebService/RestClient.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Files/FileSystem.h"

class RestDownloader;

class IRestDownloaderListener
{
public:
    virtual void OnRestDownloadFinished(RestDownloader* downloader) = 0;
    virtual ~IRestDownloaderListener() = default;
};

class RestDownloader
{
public:
    explicit RestDownloader(IRestDownloaderListener* listener = nullptr) : m_Listener(listener) {}
    virtual ~RestDownloader() = default;
    // Called on the thread that completes the request.
    virtual uint32_t OnData(const void*, uint32_t length) { return length; }
    virtual void OnContentLength(uint64_t) {}
    virtual void OnComplete() { Finish(false); }
    virtual void OnError() { Finish(true); }
    // Read by other threads: the outcome is published after everything else the sink did.
    virtual bool IsDone() const { return m_Done.load(std::memory_order_acquire); }
    virtual bool HasFailed() const { return m_Failed.load(std::memory_order_acquire); }
    virtual void Reset()
    {
        m_Failed.store(false, std::memory_order_relaxed);
        m_Done.store(false, std::memory_order_release);
    }

private:
    void Finish(bool failed)
    {
        // Once done is published the owner may destroy the sink: nothing of it is read after that.
        IRestDownloaderListener* listener = m_Listener;
        m_Failed.store(failed, std::memory_order_relaxed);
        m_Done.store(true, std::memory_order_release);
        if (listener)
            listener->OnRestDownloadFinished(this);
    }

    std::atomic<bool> m_Done{false};
    std::atomic<bool> m_Failed{false};
    IRestDownloaderListener* m_Listener;
};

class RestFileDownloader : public RestDownloader
{
public:
    explicit RestFileDownloader(IRestDownloaderListener* listener = nullptr) : RestDownloader(listener) {}
    ~RestFileDownloader() override { Close(); }
    uint32_t OnData(const void* data, uint32_t length) override;
    void OnContentLength(uint64_t length) override { m_ExpectedLength = length; }
    void OnComplete() override
    {
        Close();
        RestDownloader::OnComplete();
    }
    void OnError() override
    {
        Close();
        RestDownloader::OnError();
    }
    // Makes the parent folders and the file (empty when missing); false when either cannot be made.
    virtual bool Prepare(const char* path);

    uint64_t GetBytesWritten() const { return m_BytesWritten; }
    const CoreString& GetPath() const { return m_Path; }

private:
    void Close();

    bool m_Prepared = false;
    bool m_FileOpen = false;
    bool m_OpenFailed = false;
    CoreString m_Path{kMemCloudService};
    FileAccessor m_File;
    uint64_t m_BytesWritten = 0;
    uint64_t m_ExpectedLength = 0;
};

class WebFileDownloader : public RestFileDownloader
{
public:
    bool Prepare(const char* path) override;
    // The client fetches url into folder/fileName; false when the file cannot be prepared.
    bool Setup(const char* folder, const char* fileName, const char* url);
    // A POST of the body when one is set, else a GET.
    void Start();

    WebRequestRestClient& GetClient() { return m_Client; }
    CoreString etag{kMemCloudService};
    bool changed = false;
    const CoreString& GetFileName() const { return m_FileName; }
    CoreString body{kMemCloudService};

private:
    WebRequestRestClient m_Client;
    CoreString m_FileName{kMemCloudService};
};
