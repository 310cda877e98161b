#pragma once
// Reads field values back in declaration order from a cached block stream. Counts read from the data are
// bounded by the bytes that remain over the least stored size of one element, so damaged or hostile input
// never drives an allocation beyond what its bytes can hold.
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Serialization/Transfer/StoredSizeCounter.h"

class BinaryStreamReader : public TransferBase
{
public:
    explicit BinaryStreamReader(TransferInstructionFlags flags, MemoryLabel label = kMemDefault)
        : TransferBase(flags), m_MemLabel(label) {}

    static constexpr bool IsReading() { return true; }
    MemoryLabel GetMemoryLabel() const { return m_MemLabel; }
    CacheBlockReader& GetCachedReader() { return m_Cache; }

    void SetCachedReader(CacheReaderBase& cache, uint64_t position, uint64_t size) { m_Cache.Start(cache, position, size); }
    // Position reached; the caller compares it with the stored size.
    uint64_t EndReading() { return m_Cache.End(); }

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }
    template<class T>
    void TransferWithTypeString(T& data, const char*, const char*, TransferMetaFlags = kNoTransferMetaFlags) { SerializeTraits<T>::Transfer(data, *this); }

    template<class T>
    void TransferBasicData(T& data)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            // Any stored byte other than 0 is true; never put a non-0/1 byte into a bool.
            uint8_t byte;
            m_Cache.Read(byte);
            data = byte != 0;
        }
        else
            m_Cache.Read(data);
    }

    void TransferStringData(CoreString& data)
    {
        int32_t length = 0;
        m_Cache.Read(length);
        if (!CheckCount(length, 1))
        {
            data.clear();
            return;
        }
        data.resize(static_cast<size_t>(length));
        if (length)
            m_Cache.ReadBytes(data.mutable_data(), static_cast<uint64_t>(length));
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        typedef typename Container::value_type Element;
        int32_t count = 0;
        m_Cache.Read(count);
        // Most stored vectors are empty: their count needs no check against the bytes left.
        if (count != 0 && !CheckCount(count, LeastStoredSize<Element>(m_Flags)))
        {
            data.resize(0);
            return;
        }
        if constexpr (kIsStreamBlockReadable<Element>)
        {
            if constexpr (requires { data.resize_uninitialized(size_t(0)); })
                data.resize_uninitialized(static_cast<size_t>(count));
            else
                data.resize(static_cast<size_t>(count));
            if (count)
                m_Cache.ReadBytes(data.data(), sizeof(Element) * static_cast<uint64_t>(count));
        }
        else
        {
            data.resize(static_cast<size_t>(count));
            for (Element& element : data)
                Transfer(element, "data");
        }
    }

    void Align() { m_Cache.Align(); }

    void TransferTypeless(uint32_t* byteSize, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        int32_t count = 0;
        m_Cache.Read(count);
        *byteSize = CheckCount(count, 1) ? static_cast<uint32_t>(count) : 0;
    }
    // Copies the bytes to copyData, or skips them when it is null.
    void TransferTypelessData(uint32_t byteSize, void* copyData, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if (byteSize != 0)
        {
            if (copyData)
                m_Cache.ReadBytes(copyData, byteSize);
            else
                m_Cache.Skip(byteSize);
        }
        m_Cache.Align();
    }

    // False (with the cursor's corruption report) for a negative count or one the remaining bytes cannot hold.
    bool CheckCount(int32_t count, uint32_t minElementSize)
    {
        if (count >= 0 && static_cast<uint64_t>(count) * minElementSize <= m_Cache.GetBytesRemaining())
            return true;
        m_Cache.ReportCorruption();
        return false;
    }

private:
    CacheBlockReader m_Cache;
    MemoryLabel m_MemLabel;
};

