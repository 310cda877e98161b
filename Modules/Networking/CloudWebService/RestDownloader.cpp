#include "Modules/Networking/CloudWebService/RestDownloader.h"

#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
// Excluded from device backups: these files are the service's cache.
constexpr uint32_t kCacheNoBackupFlags = 10;
} // namespace

void RestFileDownloader::Close()
{
    if (!m_Prepared)
        return;
    if (m_FileOpen)
        m_File.Close();
    m_FileOpen = false;
}

bool RestFileDownloader::Prepare(const char* path)
{
    Close();
    m_BytesWritten = 0;
    m_OpenFailed = false;
    m_Path.assign(path);
    const CoreString parent = DeleteLastPathNameComponent(m_Path);
    if (!parent.empty() && !CreateDirectoryRecursive(parent))
        return false;
    if (PathIsExistingDirectory(m_Path) || !CreateFileIfMissing(path))
        return false;
    m_Prepared = true;
    return true;
}

uint32_t RestFileDownloader::OnData(const void* data, uint32_t length)
{
    if (m_OpenFailed)
        return 0;
    if (!m_FileOpen)
    {
        PathSetFlags(m_Path, kCacheNoBackupFlags, kCacheNoBackupFlags);
        m_FileOpen = m_File.Open(m_Path.c_str(), kFileOpenWrite);
        if (!m_FileOpen)
        {
            m_OpenFailed = true;
            return 0;
        }
    }
    uint64_t written = 0;
    m_File.Write(length, data, &written);
    m_BytesWritten += written;
    return static_cast<uint32_t>(written);
}

bool WebFileDownloader::Prepare(const char* path)
{
    m_FileName.assign(path);
    return RestFileDownloader::Prepare(path);
}

bool WebFileDownloader::Setup(const char* folder, const char* fileName, const char* url)
{
    m_Client.SetUrl(url);
    m_Client.SetDownloadSink(this);
    m_FileName.assign(fileName);
    CoreString path(folder, kMemCloudService);
    path.append("/");
    path.append(fileName);
    return RestFileDownloader::Prepare(path.c_str());
}

void WebFileDownloader::Start()
{
    if (!body.empty())
    {
        m_Client.SetBody(body.c_str(), body.size());
        m_Client.Post();
    }
    else
        m_Client.Get();
}
