#pragma once
// The five enumerations of the HART data-link layer with their name and code tables.
// Every code equals its value; the code tables are there to refuse a number they do not hold.

#include "communication/hart/EnumTable.h"

namespace tarvel::communication_server::hart_protocol {

/// Delimiter bits 0 to 2.
enum class FrameType : int {
    BACK = 1,  ///< burst frame from a field device
    STX = 2,   ///< request from a master
    ACK = 6,   ///< a field device's answer
};

/// Delimiter bit 7.
enum class AddressType : int {
    POLLING = 0,  ///< 1-byte polling address
    UNIQUE = 1,   ///< 5-byte unique address
};

/// Delimiter bits 3 and 4.
enum class PhysicalLayerType : int {
    ASYNCHRONOUS = 0,
    SYNCHRONOUS = 1,
};

/// Bit 7 of the first address byte.
enum class MasterAddress : int {
    SECONDARY = 0,
    PRIMARY = 1,
};

/// Bit 6 of the first address byte: the field device is in burst mode.
enum class BurstMode : int {
    OFF = 0,
    ON = 1,
};

// clang-format off
inline constexpr EnumName<FrameType> frameTypeNames[] = {
    {"BACK", FrameType::BACK},
    {"STX",  FrameType::STX},
    {"ACK",  FrameType::ACK},
};
inline constexpr EnumName<AddressType> addressTypeNames[] = {
    {"POLLING", AddressType::POLLING},
    {"UNIQUE",  AddressType::UNIQUE},
};
inline constexpr EnumName<PhysicalLayerType> physicalLayerTypeNames[] = {
    {"ASYNCHRONOUS", PhysicalLayerType::ASYNCHRONOUS},
    {"SYNCHRONOUS",  PhysicalLayerType::SYNCHRONOUS},
};
inline constexpr EnumName<MasterAddress> masterAddressNames[] = {
    {"PRIMARY",   MasterAddress::PRIMARY},
    {"SECONDARY", MasterAddress::SECONDARY},
};
inline constexpr EnumName<BurstMode> burstModeNames[] = {
    {"OFF", BurstMode::OFF},
    {"ON",  BurstMode::ON},
};

inline constexpr EnumCode<FrameType> frameTypeCodes[] = {
    {FrameType::BACK, 1},
    {FrameType::STX,  2},
    {FrameType::ACK,  6},
};
inline constexpr EnumCode<AddressType> addressTypeCodes[] = {
    {AddressType::POLLING, 0},
    {AddressType::UNIQUE,  1},
};
inline constexpr EnumCode<PhysicalLayerType> physicalLayerTypeCodes[] = {
    {PhysicalLayerType::ASYNCHRONOUS, 0},
    {PhysicalLayerType::SYNCHRONOUS,  1},
};
inline constexpr EnumCode<MasterAddress> masterAddressCodes[] = {
    {MasterAddress::SECONDARY, 0},
    {MasterAddress::PRIMARY,   1},
};
inline constexpr EnumCode<BurstMode> burstModeCodes[] = {
    {BurstMode::OFF, 0},
    {BurstMode::ON,  1},
};
// clang-format on

}  // namespace tarvel::communication_server::hart_protocol
