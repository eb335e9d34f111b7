// The scan list as the user picks from it and the network a name stands for.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvcode/WifiNetworks.h"

using namespace norvcode;

namespace {

// Checks how scan records become the list of networks a user sees, and how a chosen or typed name
// is turned back into the bytes and security type to use. Record builds the raw scan entries,
// ListNetworks reduces them to one entry for each shown name, and ChooseNetwork looks a name up in
// both the list and the raw scan. Both are needed, because the list drops records whose names fold
// into an earlier one.
TScanResultTag Record(const std::string& name, int encryption, int signal)
{
    TScanResultTag r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.ssid, name.data(), std::min(name.size(), sizeof r.ssid));
    r.encryption = static_cast<uint8_t>(encryption);
    r.sortKey = static_cast<uint8_t>(signal);
    return r;
}

// One expected or actual list entry in comparable form. The shown text and the raw bytes are kept
// apart because they differ for trailing blanks and Latin-1 names.
struct Listed {
    std::string shown; // UTF-8
    std::string bytes;
    int security;
    unsigned signal;
};

// Turns the list into Listed values so that whole vectors can be compared, and checks on the way
// that entries taken from a scan are marked as found.
std::vector<Listed> Flatten(const std::vector<TScannedNetwork>& networks)
{
    std::vector<Listed> out;
    for (const TScannedNetwork& n : networks) {
        EXPECT_TRUE(n.found);
        out.push_back({n.shown.utf8_string(), n.ssid, n.securityType, n.signal});
    }
    return out;
}

// Lets the vectors in EXPECT_EQ be compared. It stands in the same namespace as Listed, where
// argument-dependent lookup finds it, as it does the stream operator below.
bool operator==(const Listed& a, const Listed& b)
{
    return a.shown == b.shown && a.bytes == b.bytes && a.security == b.security && a.signal == b.signal;
}

std::ostream& operator<<(std::ostream& os, const Listed& l)
{
    return os << "{" << l.shown << ", " << l.bytes.size() << " bytes, " << l.security << ", " << l.signal << "}";
}

} // namespace

TEST(NetworkList, EachShownNameOnceInTheScansOrder)
{
    const std::string full32(32, 'N');
    struct Case {
        const char* what;
        std::vector<TScanResultTag> scan;
        std::vector<Listed> listed;
    };
    // Names are compared as shown, so the byte E9 and the UTF-8 pair C3 A9 both read as the same
    // letter, and the second of those records is dropped in favour of the first.
    const Case cases[] = {
        {"the same name in other cases and with trailing blanks: the first stays",
         {Record("home", 2, 50), Record("Home ", 1, 40), Record("HOME", 0, 30), Record("Beta", 1, 10)},
         {{"home", "home", 2, 50}, {"Beta", "Beta", 1, 10}}},
        {"a name of blanks only and an empty one are left out",
         {Record("  ", 2, 90), Record("", 2, 80), Record("Cafe", 0, 5)},
         {{"Cafe", "Cafe", 0, 5}}},
        {"not UTF-8: each byte one Latin-1 character, the bytes kept",
         {Record("Caf\xE9", 3, 60), Record("Caf\xC3\xA9", 2, 55)},
         {{"Caf\xC3\xA9", "Caf\xE9", 3, 60}}},
        {"leading blanks are part of the name",
         {Record(" Lab", 2, 9), Record("Lab", 2, 8)},
         {{" Lab", " Lab", 2, 9}, {"Lab", "Lab", 2, 8}}},
        {"a name filling the record's 32 bytes without its zero",
         {Record(full32, 2, 7)},
         {{full32, full32, 2, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.listed, Flatten(ListNetworks(c.scan)));
    }
}

TEST(NetworkChoice, ShownNamesGiveTheScannedBytesTypedOnesAreWrittenAsTyped)
{
    // The third record folds into "Home " in the list and can be reached only through the raw
    // scan. Its security 0 differs from the first record's 1, which tells the two apart.
    const std::vector<TScanResultTag> scan = {Record("Home ", 1, 50), Record("Caf\xE9", 0, 40),
                                              Record("home", 0, 30), Record("Garage", 0, 20)};
    const std::vector<TScannedNetwork> listed = ListNetworks(scan);
    struct Case {
        const char* what;
        std::string name; // UTF-8
        std::string bytes;
        int security;
        bool found;
    };
    // A name that equals neither a shown text nor a record's bytes, case included, keeps its own
    // bytes and gets security 2 with found false.
    const Case cases[] = {
        {"a shown name: the record's bytes with its blank", "Home", "Home ", 1, true},
        {"a shown Latin-1 name: its single byte back", "Caf\xC3\xA9", "Caf\xE9", 0, true},
        {"the record's own bytes typed", "Home ", "Home ", 1, true},
        {"a name the list folded into another, typed", "home", "home", 0, true},
        {"another case of a shown name is typed, not chosen", "GARAGE", "GARAGE", 2, false},
        {"not scanned: WPA", "Backoffice", "Backoffice", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both overloads, for text and for raw bytes, must give the same result for the same name.
        for (const TScannedNetwork& n : {ChooseNetwork(listed, scan, wxString::FromUTF8(c.name)),
                                         ChooseNetwork(listed, scan, c.name)}) {
            EXPECT_EQ(c.bytes, n.ssid);
            EXPECT_EQ(c.security, n.securityType);
            EXPECT_EQ(c.found, n.found);
        }
    }
    // Bytes that are no UTF-8, given on a command line, are a typed name.
    const TScannedNetwork raw = ChooseNetwork(listed, scan, std::string("Caf\xE9"));
    EXPECT_EQ("Caf\xE9", raw.ssid);
    // The bytes equal those of the second record, so its security 0 is taken and not the 2 of a
    // name that was not scanned.
    EXPECT_EQ(0, raw.securityType);
}
