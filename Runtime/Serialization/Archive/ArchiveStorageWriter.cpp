#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

void ArchiveStorageWriter::AddFile(const char* path, const void* data, uint64_t size, uint32_t flags)
{
    m_Paths.push_back(CoreString(path ? path : "", kMemFile));
    m_Files.push_back(ArchiveInputFile{nullptr, data, size, flags});
}

bool ArchiveStorageWriter::Finish(dynamic_array<uint8_t>& out)
{
    for (size_t i = 0; i < m_Files.size(); ++i)
        m_Files[i].path = m_Paths[i].c_str();
    return ArchiveBuild(m_Files.data(), m_Files.size(), m_Settings, out);
}

bool ArchiveStorageWriter::WriteToFile(const char* path)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    if (!Finish(bytes))
        return false;
    CoreString temporary(path);
    temporary += ".tmp";
    FileAccessor file;
    uint64_t written = 0;
    bool ok = file.Open(temporary.c_str(), kFileOpenWrite) && file.Write(bytes.size(), bytes.data(), &written) && written == bytes.size();
    ok = file.Close() && ok;
    if (ok)
    {
        const CoreString from = ToAbsolutePath(temporary), to = ToAbsolutePath(CoreString(path));
        ok = rename(from.c_str(), to.c_str()) == 0;
    }
    if (!ok)
    {
        DeleteIfExists(temporary, false);
        ErrorStringFormat("Could not write the archive '%s'.", path);
    }
    return ok;
}
