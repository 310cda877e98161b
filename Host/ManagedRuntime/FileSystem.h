#pragma once
// The class library's file subset over the host's file system: file existence, whole-file writes and
// deletion, folder creation and recursive listing by a wildcard pattern, and the path helpers. Paths are
// UTF-8 on the host; failures raise IOException (ArgumentException for a null or empty path).
#include "Host/ManagedRuntime/Array.h"
#include "Host/ManagedRuntime/Exception.h"

namespace System::IO
{
MR_DECLARE_EXCEPTION(IOException, SystemException)

enum SearchOption : int32_t
{
    TopDirectoryOnly = 0,
    AllDirectories = 1
};

class File : public Object
{
    MR_CLASS(File, Object)
    // False for a null path, a folder or anything unreadable, never an error.
    static bool Exists(Ref<String> path);
    static void WriteAllBytes(Ref<String> path, Ref<Array<uint8_t>> bytes);
    static Ref<Array<uint8_t>> ReadAllBytes(Ref<String> path);
    // A missing file is no error.
    static void Delete(Ref<String> path);
};

class Directory : public Object
{
    MR_CLASS(Directory, Object)
    static bool Exists(Ref<String> path);
    // Creates the missing parents too; an existing folder is no error.
    static void CreateDirectory(Ref<String> path);
    // Full paths of the files whose names match the pattern ('*' any run, '?' one character), sorted.
    static Ref<Array<String>> GetFiles(Ref<String> path, Ref<String> searchPattern, int32_t searchOption);
};

class Path : public Object
{
    MR_CLASS(Path, Object)
    static constexpr char16_t DirectorySeparatorChar = u'/';
    // The second path alone when it is rooted.
    static Ref<String> Combine(Ref<String> path1, Ref<String> path2);
    // Null for null or a root; empty for a name without a folder.
    static Ref<String> GetDirectoryName(Ref<String> path);
    static Ref<String> GetFileName(Ref<String> path);
    static bool IsPathRooted(Ref<String> path);
};

// The pattern match of GetFiles, on UTF-8 names.
bool MatchesPattern(const char* name, const char* pattern);
} // namespace System::IO
