#pragma once
// The legacy networking's wire conventions over the kit's bit stream: the compact view ID and the state
// packer, which reads or writes a view's values and, given the values last sent, turns unchanged ones
// into single bits.
#include <cstdint>
#include <vector>

#include "Host/Net/BitStream.h"
#include "Modules/Networking/Legacy/NetworkViewID.h"

// 16 or 32 bits; an ID no form holds writes nothing and answers false.
bool SerializeViewIDCompact(const NetworkViewID& viewID, host::net::BitStream& stream);
bool DeserializeViewIDCompact(host::net::BitStream& stream, NetworkViewID& viewID);

// An address inside an engine message carries its IPv4 bytes in network order with every bit inverted.
// The address keeps those bytes in memory in network order, so they are taken as bytes, not as a number.
uint32_t InvertedWireIPv4(uint32_t binaryAddress);
uint32_t BinaryAddressFromInvertedWire(uint32_t wire);

class StatePacker
{
public:
    // With a new-state buffer values are delta packed against the history; without, read and written plainly.
    StatePacker(host::net::BitStream& stream, std::vector<uint8_t>* newState, const uint8_t* history, int32_t historySize, bool reading);

    void Serialize(int32_t& value);
    void Serialize(float& value, float tolerance);
    void Serialize(uint8_t& value);
    void Serialize(bool& value);
    void Serialize(NetworkViewID& value);
    // length bytes of text; plain writing puts no length on the wire.
    void Serialize(char* text, int32_t length);
    void Serialize(float (&vector)[3], float tolerance);
    void SerializeQuaternion(float (&q)[4], float tolerance);

    bool HasChanged() const { return m_Changed; }
    bool ReadSucceeded() const { return m_ReadSucceeded; }
    bool IsReading() const { return m_Reading; }

private:
    template<class T>
    void SerializeScalar(T& value, float tolerance);
    template<class T>
    T Previous();
    template<class T>
    void Append(const T& value);
    bool Delta() const { return m_NewState != nullptr; }
    bool ReadChangedBit();

    host::net::BitStream& m_Stream;
    int32_t m_HistoryReadPosition = 0;
    const uint8_t* m_History;
    int32_t m_HistorySize;
    std::vector<uint8_t>* m_NewState;
    bool m_Changed = false;
    bool m_Reading;
    bool m_ReadSucceeded = true;
};

class Object;
// A legacy animation's states, each (enabled, weight, time), packed or applied through the legacy-animation
// module's interface; false, with nothing packed, when no such module is there.
bool SerializeAnimationStates(Object& animation, StatePacker& packer);
