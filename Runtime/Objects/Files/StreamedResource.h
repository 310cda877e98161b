#pragma once
// A serialized reference to a byte range of an external resource file. The source path comes from data
// files, so file operations on it are confined to the folder it is relative to.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

struct StreamedResource
{
    ORVIX_DECLARE_SERIALIZE(StreamedResource)

    CoreString m_Source{kMemString};
    uint64_t m_Offset = 0;
    uint64_t m_Size = 0;

    // Meta flags of the three stored fields (a file format).
    enum : TransferMetaFlags { kFieldMetaFlags = 0x1 };

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Source, "m_Source", kFieldMetaFlags);
        transfer.Transfer(m_Offset, "m_Offset", kFieldMetaFlags);
        transfer.Transfer(m_Size, "m_Size", kFieldMetaFlags);
    }

    bool operator==(const StreamedResource& other) const
    {
        return m_Offset == other.m_Offset && m_Size == other.m_Size && m_Source == other.m_Source;
    }
    bool operator!=(const StreamedResource& other) const { return !(*this == other); }
};

// folder + "/" + source when the source is a relative path that stays inside the folder (no empty, "."
// or ".." component, no leading '/'), and no directory on the way is a link out of the folder. Else
// false with an error naming the path.
bool StreamedResourceResolvePath(const CoreString& folder, const CoreString& source, CoreString& out);
// Deletes the resource's file (never a directory) below the folder.
bool StreamedResourceDeleteFile(const StreamedResource& resource, const CoreString& folder);
// Moves the resource's file from below one folder to the same relative place below another, creating
// the missing folders on the way.
bool StreamedResourceMoveFile(const StreamedResource& resource, const CoreString& fromFolder, const CoreString& toFolder);
