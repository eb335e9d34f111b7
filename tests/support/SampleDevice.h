// The records of one complete device read, for window tests and screenshots:
// serial 01-123456-ABCD, firmware 0.247, code block 1.63, data pack 12, an
// 8 GB card, WiFi "Garage" (WPA, DHCP) at 192.168.1.20.
#pragma once

#include <cstdint>
#include <cstring>

#include "ui/MainFrame.h"

namespace vxtest {

// Fills the frame's record members with one fixed set of device values, so that a window has data
// to show without a device being read. It assigns only the listed fields, straight into the
// members, and calls nothing on the frame, so fields not named here keep what they held before.
// The gateway address also serves as the first DNS server.
inline void FillSampleRecords(MainFrame& f)
{
    f.m_serialNo = "01-123456-ABCD";
    f.m_versions.fwMajor = 0;
    f.m_versions.fwMinor = 247;
    f.m_versions.baseBuild = 9;
    f.m_versions.baseMajorA = 2;
    f.m_versions.baseMinorA = 300;
    f.m_versions.baseMajorB = 3;
    f.m_versions.baseMinorB = 4;
    f.m_cbVersion.cbMajor = 1;
    f.m_cbVersion.cbMinor = 63;
    f.m_cbVersion.datapackVersion = 12;
    f.m_sdDetail.manufacturerId = 3;
    std::memcpy(f.m_sdDetail.oemId, "SD", 2);
    // Six bytes take the five letters and the written-out zero; the OEM id above is two bare
    // letters without a terminator.
    std::memcpy(f.m_sdDetail.productName, "SC08G\0", 6);
    f.m_sdDetail.productRevision = 0x80;
    f.m_sdDetail.dateFirst = 1;
    f.m_sdDetail.dateSecond = 22;
    f.m_sdDetail.lastValue = 7;
    f.m_sdDetail.capacity = 7782400; // KiB, 7.42 -> 7
    // Cleared first because only the six letters are copied, without a terminator; the rest of a
    // longer earlier name would otherwise follow them.
    std::memset(f.m_wifiConfig.ssid, 0, sizeof f.m_wifiConfig.ssid);
    std::memcpy(f.m_wifiConfig.ssid, "Garage", 6);
    f.m_wifiConfig.mode = 0;
    f.m_wifiConfig.encryption = 2;
    f.m_wifiConfig.ipAssignment = 1;
    const uint8_t ip[] = {192, 168, 1, 20}, mask[] = {255, 255, 255, 0}, gw[] = {192, 168, 1, 1};
    std::memcpy(f.m_wifiDetail.ipAddress.bytes, ip, 4);
    std::memcpy(f.m_wifiDetail.netmask.bytes, mask, 4);
    std::memcpy(f.m_wifiDetail.gateway.bytes, gw, 4);
    std::memcpy(f.m_wifiDetail.dns1.bytes, gw, 4);
    const uint8_t dns2[] = {9, 9, 9, 9};
    std::memcpy(f.m_wifiDetail.dns2.bytes, dns2, 4);
    const uint8_t mac[] = {0x00, 0x1e, 0xc0, 0x0a, 0xb1, 0xff};
    std::memcpy(f.m_wifiDetail.mac, mac, 6);
    f.m_wifiDetail.moduleMajor = 0x01;
    f.m_wifiDetail.moduleMinor = 0x0A;
}

} // namespace vxtest
