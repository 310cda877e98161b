/*
 * Turns a resource's stored source path into a path below a given folder, then deletes or moves
 * the file found there. Both operations go through the same resolver, which first checks the text
 * of the path and then compares real locations on disk with links resolved. The resolver needs the
 * folder itself to exist, but not the file or the folders between.
 */
#include "Runtime/Objects/Files/StreamedResource.h"

#include <climits>
#include <cstdlib>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
bool IsConfinedRelativePath(const CoreString& source)
{
    if (source.empty() || source[0] == '/')
        return false;
    size_t start = 0;
    // The bound includes size() so that a trailing slash is caught: for "a/" the second pass
    // starts at 2, finds a zero length and rejects the path.
    while (start <= source.size())
    {
        size_t end = source.find('/', start);
        if (end == CoreString::npos)
            end = source.size();
        const size_t length = end - start;
        const char* component = source.c_str() + start;
        if (length == 0 || (length == 1 && component[0] == '.') || (length == 2 && component[0] == '.' && component[1] == '.'))
            return false;
        start = end + 1;
    }
    return true;
}

bool RealPath(const CoreString& path, CoreString& out)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr)
        return false;
    out = CoreString(buffer, kMemFile);
    return true;
}

// The deepest folder that exists on the way to path lies, with links resolved, inside root.
bool ExistingAncestorStaysInside(const CoreString& realRoot, const CoreString& path)
{
    // Starts at the parent because the file may not exist yet, and climbs until realpath can
    // resolve a folder.
    CoreString probe = DeleteLastPathNameComponent(path);
    CoreString real(kMemFile);
    while (!probe.empty() && !RealPath(probe, real))
        probe = DeleteLastPathNameComponent(probe);
    if (probe.empty())
        return false;
    if (real == realRoot)
        return true;
    // The character after the prefix must be a separator: with root "/data/app", the path
    // "/data/apple" matches all nine characters but has 'l' at index 9, so it is outside. Root "/"
    // already ends in its separator.
    return real.size() > realRoot.size() && memcmp(real.c_str(), realRoot.c_str(), realRoot.size()) == 0 &&
        (realRoot == "/" || real[realRoot.size()] == '/');
}
} // namespace

bool StreamedResourceResolvePath(const CoreString& folder, const CoreString& source, CoreString& out)
{
    const CoreString absoluteFolder = ToAbsolutePath(folder);
    CoreString realRoot(kMemFile);
    if (!IsConfinedRelativePath(source) || !RealPath(absoluteFolder, realRoot))
    {
        ErrorStringFormat("The resource path '%s' does not stay inside the folder '%s'.", source.c_str(), folder.c_str());
        return false;
    }
    CoreString joined = AppendPathName(absoluteFolder, source);
    if (!ExistingAncestorStaysInside(realRoot, joined))
    {
        ErrorStringFormat("The resource path '%s' does not stay inside the folder '%s'.", source.c_str(), folder.c_str());
        return false;
    }
    // Written only on success; a failed call leaves the caller's string as it was.
    out = joined;
    return true;
}

bool StreamedResourceDeleteFile(const StreamedResource& resource, const CoreString& folder)
{
    CoreString path(kMemFile);
    if (!StreamedResourceResolvePath(folder, resource.m_Source, path))
        return false;
    // Refused here so that DeletePath is not handed a folder.
    if (PathIsExistingDirectory(path))
    {
        ErrorStringFormat("The resource path '%s' names a folder, not a file.", resource.m_Source.c_str());
        return false;
    }
    return DeletePath(path);
}

bool StreamedResourceMoveFile(const StreamedResource& resource, const CoreString& fromFolder, const CoreString& toFolder)
{
    CoreString from(kMemFile), to(kMemFile);
    // Both ends are resolved before the disk is changed, so a bad destination creates no folders.
    // The destination root must already exist.
    if (!StreamedResourceResolvePath(fromFolder, resource.m_Source, from) || !StreamedResourceResolvePath(toFolder, resource.m_Source, to))
        return false;
    if (!PathIsExistingFile(from))
        return false;
    const CoreString parent = DeleteLastPathNameComponent(to);
    if (!parent.empty() && !PathIsExistingDirectory(parent))
    {
        if (!CreateDirectoryRecursive(parent))
            return false;
        // Made after the check: look again, so that a link raced in on the way is not followed.
        if (!StreamedResourceResolvePath(toFolder, resource.m_Source, to))
            return false;
    }
    FileEntry fromEntry(from.c_str());
    FileEntry toEntry(to.c_str());
    return FileEntryMoveWithBackup(fromEntry, toEntry, kFileCopyDeleteTarget);
}
