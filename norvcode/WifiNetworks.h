// The networks of a WiFi scan as the user picks from them, and the
// configuration record that joins the interface to one: one form for the
// main window's "Connect to network" and for `vx417ctl wifi connect`.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

#include "norvcode/DeviceRecords.h"

namespace norvcode {

struct TScannedNetwork {
    // The name as shown: decoded (UTF-8, else Latin-1), trailing white
    // space dropped.
    wxString shown;
    // The name's bytes as the interface sent them: what it must be sent
    // back to join that network.
    std::string ssid;
    int securityType;
    unsigned signal;
    // The name is one the scan reported (not merely typed).
    bool found;
};

// The networks of a scan as listed: in the scan's order (scanWiFi leaves it
// strongest first), each shown name once, compared without regard to case
// (the first, strongest one stays), nameless ones left out.
std::vector<TScannedNetwork> ListNetworks(const std::vector<TScanResultTag>& results);

// The network `name` stands for: a listed network whose shown name it is
// exactly; else a name typed by hand, whose UTF-8 bytes are written as they
// are, with the security type of a scanned record of exactly those bytes (a
// name with trailing blanks, say) or WPA pass phrase.
TScannedNetwork ChooseNetwork(const std::vector<TScannedNetwork>& listed, const std::vector<TScanResultTag>& results,
                              const wxString& name);
// The same for a name given as bytes (a command line's argument).
TScannedNetwork ChooseNetwork(const std::vector<TScannedNetwork>& listed, const std::vector<TScanResultTag>& results,
                              const std::string& nameBytes);

// The record that joins `ssid` (bytes) with `password` under `securityType`,
// the device name taken from the serial text PP-NNNNNN-CCCC. False, with
// nothing filled, for a WEP key that is not 10 or 26 hexadecimal digits.
bool BuildWifiConfig(const std::string& ssid, const std::string& password, int securityType,
                     const std::string& serialNo, TWifiConfigTag& out);

} // namespace norvcode
