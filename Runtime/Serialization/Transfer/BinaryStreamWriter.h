/*
 * Flattens objects into a byte stream by handing each value to its SerializeTraits together with
 * the writer itself, while leaves, counts and raw bytes go straight to the block cache.
 * SetCachedWriter must come before the first value and CompleteWriting after the last. Field names
 * are ignored, so a reader can only match values by visiting the same fields in the same order.
 */
#pragma once
// Writes field values in declaration order, without names, into a cached block stream.
#include "Runtime/Serialization/Transfer/CachedWriter.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class BinaryStreamWriter : public TransferBase
{
public:
    explicit BinaryStreamWriter(TransferInstructionFlags flags, int32_t targetPlatform = kBuildTargetRunningPlatform)
        : TransferBase(flags), m_TargetPlatform(targetPlatform) {}

    static constexpr bool IsWriting() { return true; }
    CacheBlockWriter& GetCachedWriter() { return m_Cache; }
    int32_t GetTargetPlatform() const { return m_TargetPlatform; }

    void SetCachedWriter(CacheWriterBase& cache) { m_Cache.Start(cache); }
    bool CompleteWriting() { return m_Cache.Complete(); }

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void TransferWithTypeString(T& data, const char*, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }

    template<class T>
    void TransferBasicData(T& data) { m_Cache.Write(data); }

    // Stores a 4-byte length and then the characters without a terminator: "abc" becomes the count
    // 3 and three bytes, an empty string just the count 0. No padding is added here.
    void TransferStringData(CoreString& data)
    {
        int32_t length = static_cast<int32_t>(data.size());
        m_Cache.Write(length);
        if (length)
            m_Cache.WriteBytes(data.c_str(), data.size());
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        typedef typename Container::value_type Element;
        int32_t count = static_cast<int32_t>(data.size());
        m_Cache.Write(count);
        // Elements that can be copied as memory go out as one block, so three 4-byte elements give
        // the count 3 and then 12 bytes. Others pass through Transfer one by one, in container
        // order.
        if constexpr (kIsMemcpyTransferable<Element>)
        {
            if (count)
                m_Cache.WriteBytes(data.data(), sizeof(Element) * data.size());
        }
        else
            for (Element& element : data)
                Transfer(element, "data");
    }

    void Align() { m_Cache.Align(); }

    // Raw blob in two steps: the count, then the bytes.
    void TransferTypeless(uint32_t* byteSize, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        // The size is only read here. The same value must be passed to TransferTypelessData, since
        // the reader learns the blob's length from this count alone.
        int32_t count = static_cast<int32_t>(*byteSize);
        m_Cache.Write(count);
    }
    void TransferTypelessData(uint32_t byteSize, const void* copyData, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if (byteSize != 0 && copyData != nullptr)
            m_Cache.WriteBytes(copyData, byteSize);
        // Runs for an empty blob too, because the reader also aligns after zero bytes.
        m_Cache.Align();
    }

private:
    CacheBlockWriter m_Cache;
    int32_t m_TargetPlatform;
};
