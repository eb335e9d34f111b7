/*
 * Turns scan records into a pick list, resolves a chosen name to one network and packs the record
 * that joins it. Decoded names are for showing and comparing, while the raw bytes are what goes
 * into the record. ChooseNetwork needs the scan results as well as the list made from them,
 * because a name that matches no listed entry is looked up there by its bytes.
 */
#include "norvcode/WifiNetworks.h"

#include <algorithm>
#include <cstring>

#include "norvcode/DeviceInformation.h"

namespace norvcode {

namespace {

// A WEP key is typed as hexadecimal digits, in either case.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Takes whatever is left for an uppercase digit, so callers must check with IsWepKeyCharacter
    // first.
    return c - 'A' + 10;
}

bool IsWepKeyCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A network's name as the interface reported it: up to the first zero, at
// most the 32 bytes a configuration holds.
std::string RecordName(const TScanResultTag& network)
{
    return std::string(network.ssid, strnlen(network.ssid, 32));
}

void CopyField(char* field, size_t size, const std::string& text)
{
    // Longer text is cut, and text that fills the field gets no terminating zero. Shorter text
    // leaves the tail untouched, so the record must be zeroed beforehand.
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

TScannedNetwork Typed(const std::vector<TScanResultTag>& results, const std::string& typed)
{
    for (const TScanResultTag& network : results)
        if (RecordName(network) == typed)
            return {wxString::FromUTF8(typed), typed, network.encryption, network.sortKey, true};
    return {wxString::FromUTF8(typed), typed, EEncWPAPhrase, 0, false};
}

} // namespace

std::vector<TScannedNetwork> ListNetworks(const std::vector<TScanResultTag>& results)
{
    std::vector<TScannedNetwork> listed;
    for (const TScanResultTag& network : results) {
        wxString name = RecordText(network.ssid, sizeof network.ssid);
        name.Trim(true);
        if (name.empty())
            continue;
        const bool known = std::any_of(listed.begin(), listed.end(),
                                       [&](const TScannedNetwork& n) { return n.shown.IsSameAs(name, false); });
        if (!known)
            listed.push_back({name, RecordName(network), network.encryption, network.sortKey, true});
    }
    return listed;
}

TScannedNetwork ChooseNetwork(const std::vector<TScannedNetwork>& listed, const std::vector<TScanResultTag>& results,
                              const wxString& name)
{
    for (const TScannedNetwork& network : listed)
        if (network.shown == name)
            return network;
    // If "Cafe" hid a weaker "cafe" in the list, typing "cafe" still finds that network's own
    // record here.
    return Typed(results, name.utf8_string());
}

TScannedNetwork ChooseNetwork(const std::vector<TScannedNetwork>& listed, const std::vector<TScanResultTag>& results,
                              const std::string& nameBytes)
{
    const wxString name = wxString::FromUTF8(nameBytes);
    // FromUTF8 yields an empty string for bytes that are not valid UTF-8; such names are matched
    // by their bytes alone.
    for (const TScannedNetwork& network : listed)
        if (!name.empty() && network.shown == name)
            return network;
    return Typed(results, nameBytes);
}

bool BuildWifiConfig(const std::string& ssid, const std::string& password, int securityType,
                     const std::string& serialNo, TWifiConfigTag& out)
{
    std::memset(&out, 0, sizeof out);
    if (securityType == EEncWEP) {
        // Checked before any digit is converted. "A5" becomes 16 * 10 + 5 = 165, and 26 digits
        // give a key length of 13.
        if ((password.size() != 10 && password.size() != 26) ||
            !std::all_of(password.begin(), password.end(), IsWepKeyCharacter))
            return false;
        // hex2bin: two digits a byte, the first one in the high half.
        for (size_t i = 0; i < password.size() / 2; ++i)
            out.wepKey[i] = static_cast<uint8_t>(16 * HexValue(password[2 * i]) + HexValue(password[2 * i + 1]));
        out.wepKeyLength = static_cast<uint8_t>(password.size() / 2);
    } else if (securityType == EEncWPAPhrase) {
        CopyField(out.passphrase, sizeof out.passphrase, password);
    }
    CopyField(out.ssid, sizeof out.ssid, ssid);
    out.ipAssignment = 1;
    out.encryption = static_cast<uint8_t>(securityType);
    // "VX417_" and the last four digits of the six-digit number of the
    // serial text PP-NNNNNN-CCCC.
    const std::string digits = serialNo.size() > 5 ? serialNo.substr(5, 4) : std::string();
    // For "12-345678-9012" the digits are "5678"; a serial of five characters or fewer leaves just
    // the prefix.
    CopyField(out.deviceName, sizeof out.deviceName, "VX417_" + digits);
    return true;
}

} // namespace norvcode
