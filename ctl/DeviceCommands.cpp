// The commands on the interface plugged into USB: what it tells about itself
// (the main window's details page), the WiFi networks it sees, and joining
// it to one ("Connect to network"). main.cpp has made sure that nobody else
// uses the interface before any of them runs.
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "ctl/Ctl.h"
#include "ctl/Output.h"
#include "norvcode/CHIDPort.h"
#include "norvcode/DeviceInformation.h"
#include "norvcode/REV3Interface.h"
#include "norvcode/WifiNetworks.h"
#include "plkutil/Exception.h"
#include "plkutil/Util.h"

namespace vxctl {

namespace {

// How long `wifi connect` waits by default for the interface to join the
// network it was given (joining and the address from DHCP take a few
// seconds), and the most --wait may ask for.
const long kJoinWaitSeconds = 20;
const long kMaxJoinWaitSeconds = 300;
// How often it asks meanwhile.
const unsigned kJoinPollMs = 250;
// A password line longer than this is no password (a WPA pass phrase is at
// most 63 characters, a WEP key 26).
const size_t kPasswordLineLimit = 4096;

// The form of an error's text for the terminal; the log calls in this file take the message as it
// is.
wxString Text(const plkutil::Throwable& e)
{
    return TerminalSafe(wxString(e.getMessageW()));
}

// Two lower-case digits for each byte, high half first: 0xAF becomes "af". The bytes are read as
// unsigned, since a negative char would index outside the digits. A size of 0 gives an empty
// string.
std::string Hex(const void* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// The interface on USB, opened as the window's jobs open it; closed when
// this goes.
class CUsbInterface {
public:
    // KExitOk, or the exit status after the message is out.
    int Open()
    {
        // The port is opened before the device gets it, so the device is never attached to a port
        // that failed to open.
        try {
            m_port.OpenL();
            m_port.setTimeouts(5000, 0);
            m_device.setPort(&m_port);
            m_device.setTrace(false);
            return KExitOk;
        } catch (const plkutil::Throwable& e) {
            // The port's own text for an interface that is not there at all;
            // one that is there but cannot be opened is an interface error.
            const wxString text(e.getMessageW());
            wxLogMessage("Opening the interface: %s", text);
            // The two failures are told apart by the translated message alone. If the wording here
            // and in the port drift apart, or only one side is translated, a missing interface
            // ends as KExitInterfaceError instead of KExitNoInterface.
            if (text == wxGetTranslation("Device not detected")) {
                Err(_("No device connected."));
                return KExitNoInterface;
            }
            Err(TerminalSafe(text));
            return KExitInterfaceError;
        }
    }

    // Usable once Open has returned KExitOk, because the port is attached there. The reference
    // lasts as long as this object.
    norvcode::REV3Interface& Device() { return m_device; }

private:
    // Declared before the device, which keeps a pointer to it: members are destroyed in reverse
    // order, so the device goes first.
    norv::CHIDPort m_port;
    norvcode::REV3Interface m_device;
};

// `what` names the failed step in the log only; the user gets the general sentence with the
// error's text. The status is returned so that a catch block can end the command in one statement.
int InterfaceError(const wxString& what, const plkutil::Throwable& e)
{
    wxLogError("%s: %s", what, wxString(e.getMessageW()));
    Err(wxString::Format(_("The interface did not answer properly: %s"), Text(e)));
    return KExitInterfaceError;
}

// ------------------------------------------------------------------ info

wxString RegistrationText(const norvcode::CDeviceInformation& info)
{
    // The version is tested first because m_registered means something only if the interface was
    // asked. Without this test an older code block would show as "Not registered".
    if (!norvcode::CDeviceInformation::AsksRegistration(info.m_cbVersion))
        return _("Not asked (the code block is older than registration)");
    return info.m_registered ? _("Registered") : _("Not registered");
}

// The same three cases as RegistrationText, in fixed words that are not translated, for the JSON
// output. A new case has to be added to both.
const char* RegistrationName(const norvcode::CDeviceInformation& info)
{
    if (!norvcode::CDeviceInformation::AsksRegistration(info.m_cbVersion))
        return "not_asked";
    return info.m_registered ? "registered" : "not_registered";
}

// "not_supported" follows from the versions, while "not_read" means that the interface can have a
// card but gave no valid record of one.
const char* MemoryCardState(const norvcode::CDeviceInformation& info)
{
    if (!norvcode::CDeviceInformation::HasMemoryCard(info.m_versions))
        return "not_supported";
    return info.m_sdValid ? "read" : "not_read";
}

void Line(const wxString& label, const wxString& value)
{
    Out(label + ": " + value);
}

void PrintInfo(const norvcode::CDeviceInformation& info, const norvcode::TDeviceTexts& t)
{
    Line(_("Serial No."), TerminalSafe(t.serial));
    Line(_("Checksum"), TerminalSafe(t.checksum));
    // A constant, because RunInfo deals with an interface in the damaged state before it gets
    // here.
    Line(_("Firmware state"), _("Working"));
    Line(_("Firmware version"), t.firmwareVersion);
    Line(_("Base System version"), t.baseSystemVersion);
    Line(_("Datapack version"), t.datapackVersion);
    Line(_("Registration"), RegistrationText(info));
    // There is no separate flag for being joined: a nonzero address stands for it, here as in
    // InfoJson and Joined.
    const bool joined = info.m_wifiDetail.ipAddress.get() != 0;
    // The window's label for a device without an address yet.
    Line(_("WiFi status"), joined ? _("Connected") : wxGetTranslation(wxString::FromUTF8("Connecting\u2026")));
    Line(_("Network"), TerminalSafe(t.network));
    // The mode, encryption and assignment texts arrive untranslated and are translated only for
    // this output. InfoJson writes the same texts as they are, so scripts see the same words in
    // every language.
    Line(_("WiFi Mode"), wxGetTranslation(t.wifiMode));
    Line(_("WiFi encryption"), wxGetTranslation(t.encryption));
    Line(_("IP assignment"), wxGetTranslation(t.ipAssignment));
    Line(_("IP Address"), t.ipAddress);
    Line(_("Primary DNS server"), t.dns1);
    Line(_("Secondary DNS server"), t.dns2);
    Line(_("Gateway address"), t.gateway);
    Line(_("Network mask"), t.netmask);
    Line(_("MAC address"), t.mac);
    Line(_("Module version"), t.moduleVersion);
    // The line is left out for an interface without card support; one that has it but gave no
    // valid record gets the "Not read" text.
    if (t.hasMemoryCard)
        Line(_("Memory Card"),
             info.m_sdValid ? TerminalSafe(t.memoryCard) : _("Not read (no card, or the card did not answer)"));
}

// Builds the document without the steps meant for a terminal: no TerminalSafe and no translation.
// Names go with their numeric codes and the network name with its bytes in hex, so that a script
// need not rely on the readable form.
Json InfoJson(const norvcode::CDeviceInformation& info, const norvcode::TDeviceTexts& t)
{
    const norvcode::TVersionsTag& v = info.m_versions;
    const norvcode::TCBVerResponseTag& c = info.m_cbVersion;
    const norvcode::TWifiDetailTag& d = info.m_wifiDetail;
    const norvcode::TCurrentWifiConfigTag& w = info.m_wifiConfig;
    const norvcode::TSDDetailTag& sd = info.m_sdDetail;

    Json doc = Json::Object();
    // As `list` names it, so that a script finds one in the other.
    doc.Set("serial", Json::String(t.serial));
    doc.Set("serial_record", Json::String(info.m_serialNo));
    doc.Set("checksum", Json::String(t.checksum));
    doc.Set("firmware_state", Json::String(std::string("running")));
    // Put together from the record's numbers and not from the display text: major 2 and minor 15
    // give "2.15".
    doc.Set("firmware_version", Json::String(wxString::Format("%d.%d", v.fwMajor, v.fwMinor.get())));
    doc.Set("code_block_version", Json::String(wxString::Format("%d.%d", c.cbMajor, c.cbMinor.get())));
    doc.Set("base_system_version", Json::String(t.baseSystemVersion));
    doc.Set("datapack_version", Json::Number(static_cast<int64_t>(c.datapackVersion.get())));
    doc.Set("registration", Json::String(std::string(RegistrationName(info))));
    // Null says that this code block is not asked for a status, which a script can tell from a
    // status made up of zeros.
    doc.Set("update_status", norvcode::CDeviceInformation::AsksUpdateStatus(c)
                                 ? Json::String(Hex(info.m_updateStatus.status, sizeof info.m_updateStatus.status))
                                 : Json::Null());

    Json wifi = Json::Object();
    wifi.Set("joined", Json::Bool(d.ipAddress.get() != 0));
    wifi.Set("network", Json::String(t.network));
    // The length is bounded by the field, as a name that fills it leaves no room for a terminator.
    wifi.Set("network_hex", Json::String(Hex(w.ssid, strnlen(w.ssid, sizeof w.ssid))));
    wifi.Set("mode", Json::String(std::string(t.wifiMode)));
    wifi.Set("mode_code", Json::Number(static_cast<int64_t>(w.mode)));
    wifi.Set("encryption", Json::String(std::string(t.encryption)));
    wifi.Set("encryption_code", Json::Number(static_cast<int64_t>(w.encryption)));
    wifi.Set("ip_assignment", Json::String(std::string(t.ipAssignment)));
    wifi.Set("ip_assignment_code", Json::Number(static_cast<int64_t>(w.ipAssignment)));
    wifi.Set("ip_address", Json::String(t.ipAddress));
    wifi.Set("netmask", Json::String(t.netmask));
    wifi.Set("gateway", Json::String(t.gateway));
    wifi.Set("dns1", Json::String(t.dns1));
    wifi.Set("dns2", Json::String(t.dns2));
    wifi.Set("mac", Json::String(t.mac));
    wifi.Set("module_version", Json::String(t.moduleVersion));
    doc.Set("wifi", wifi);

    doc.Set("memory_card_state", Json::String(std::string(MemoryCardState(info))));
    // The key "memory_card" is in the document either way. When it is null, "memory_card_state"
    // tells whether the card is unsupported or was not read.
    if (t.hasMemoryCard && info.m_sdValid) {
        Json card = Json::Object();
        card.Set("text", Json::String(t.memoryCard));
        card.Set("manufacturer_id", Json::Number(static_cast<int64_t>(sd.manufacturerId)));
        card.Set("oem_id", Json::String(norvcode::RecordText(sd.oemId, sizeof sd.oemId)));
        card.Set("product_name", Json::String(norvcode::RecordText(sd.productName, sizeof sd.productName)));
        card.Set("revision", Json::Number(static_cast<int64_t>(sd.productRevision)));
        card.Set("date", Json::String(wxString::Format("%d/%d", sd.dateFirst, sd.dateSecond)));
        card.Set("capacity_kib", Json::Number(static_cast<int64_t>(sd.capacity.get())));
        card.Set("size_gib", Json::Number(static_cast<int64_t>(norvcode::CardGigabytes(sd))));
        doc.Set("memory_card", card);
    } else {
        doc.Set("memory_card", Json::Null());
    }
    return doc;
}

int RunInfo(Context& context)
{
    CUsbInterface usb;
    // KExitOk is 0, so a nonzero status means that Open failed and has already told the user.
    if (const int status = usb.Open())
        return status;
    norvcode::CDeviceInformation info;
    try {
        // All reading is done before anything is printed, so an interface that fails halfway
        // leaves no partial report.
        norvcode::ReadDeviceInformation(usb.Device(), info);
    } catch (const plkutil::Throwable& e) {
        return InterfaceError("Reading the interface", e);
    }
    const wxString serial = wxString::FromUTF8(info.m_serialNo);
    // In this state only the serial number is used. The version, WiFi and card records are not
    // shown, so DeviceTexts is not called for them.
    if (info.m_infoIncomplete) {
        // The window's recovery state: the interface answers, but not with
        // its records.
        const wxString shown = norvcode::DisplayableSerialNo(serial);
        if (context.json) {
            Json doc = Json::Object();
            doc.Set("serial", Json::String(shown));
            doc.Set("serial_record", Json::String(info.m_serialNo));
            // The checksum is the last four characters of the serial number as read, not of its
            // displayable form. A shorter number is given whole.
            doc.Set("checksum", Json::String(serial.Right(4)));
            doc.Set("firmware_state", Json::String(std::string("damaged")));
            OutJson(doc);
        } else {
            Line(_("Serial No."), TerminalSafe(shown));
            Line(_("Checksum"), TerminalSafe(serial.Right(4)));
            Line(_("Firmware state"), _("Damaged"));
        }
        // The report above is out as well, so a script gets the JSON document together with a
        // failing exit status.
        Err(_("The interface firmware is corrupted: updating the firmware recovers it."));
        return KExitInterfaceError;
    }
    const norvcode::TDeviceTexts texts = norvcode::DeviceTexts(serial, info.m_versions, info.m_cbVersion,
                                                               info.m_sdDetail, info.m_wifiDetail, info.m_wifiConfig);
    if (context.json)
        OutJson(InfoJson(info, texts));
    else
        PrintInfo(info, texts);
    return KExitOk;
}

// ------------------------------------------------------------- wifi scan

bool Scan(norvcode::REV3Interface& device, std::vector<norvcode::TScanResultTag>& results, int& status)
{
    // On success `status` is left as it was. On failure the message is already out and `status` is
    // set, so the caller only has to return it.
    try {
        device.scanWiFi(results);
        wxLogMessage("The scan found %u networks", static_cast<unsigned>(results.size()));
        return true;
    } catch (const plkutil::Throwable& e) {
        wxLogError("Failed to scan for wifi networks: %s", wxString(e.getMessageW()));
        Err(wxString::Format(_("The interface could not scan for WiFi networks: %s"), Text(e)));
        status = KExitInterfaceError;
        return false;
    }
}

int RunScan(Context& context)
{
    CUsbInterface usb;
    if (const int status = usb.Open())
        return status;
    std::vector<norvcode::TScanResultTag> results;
    int status = KExitOk;
    if (!Scan(usb.Device(), results, status))
        return status;
    const std::vector<norvcode::TScannedNetwork> networks = norvcode::ListNetworks(results);

    if (context.json) {
        Json list = Json::Array();
        for (const norvcode::TScannedNetwork& n : networks) {
            Json entry = Json::Object();
            entry.Set("ssid", Json::String(n.shown));
            // Written from the stored length and not up to a terminator, so a zero byte inside a
            // name is kept.
            entry.Set("ssid_hex", Json::String(Hex(n.ssid.data(), n.ssid.size())));
            entry.Set("security", Json::String(std::string(norvcode::EncryptionName(static_cast<unsigned>(n.securityType)))));
            entry.Set("security_code", Json::Number(static_cast<int64_t>(n.securityType)));
            entry.Set("signal", Json::Number(static_cast<int64_t>(n.signal)));
            list.Add(entry);
        }
        // The list sits inside an object, and a scan that found nothing gives an empty "networks"
        // array with KExitOk. The text output prints a sentence in that case.
        Json doc = Json::Object();
        doc.Set("networks", list);
        OutJson(doc);
        return KExitOk;
    }
    if (networks.empty()) {
        Out(_("No networks found."));
        return KExitOk;
    }
    // The heading and the rows below use the same widths, 6 and 28, and must change together. The
    // network name comes last because its length would otherwise push the other columns out of
    // line.
    Out(wxString::Format("%6s  %-28s  %s", _("Signal"), _("Security"), _("Network")));
    for (const norvcode::TScannedNetwork& n : networks)
        Out(wxString::Format("%6u  %-28s  %s", n.signal,
                             wxGetTranslation(norvcode::EncryptionName(static_cast<unsigned>(n.securityType))),
                             TerminalSafe(n.shown)));
    return KExitOk;
}

// ---------------------------------------------------------- wifi connect

// One line from `fd`: up to its line end (LF, or CR LF), at most
// kPasswordLineLimit bytes. False when it is longer or cannot be read.
bool ReadLine(int fd, std::string& line)
{
    line.clear();
    char c;
    for (;;) {
        // Reads single bytes so that nothing after the line end is taken from the descriptor.
        const ssize_t got = read(fd, &c, 1);
        // A signal can interrupt the read before a byte arrives; that is no error, so it is tried
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        // The end of input is tested before `c`, which was not set by that read. A last line
        // without a line end is accepted, and empty input gives an empty line and true.
        if (got == 0 || c == '\n')
            break;
        // Tested before the byte is added: 4096 bytes followed by LF pass, and a 4097th byte is
        // refused. A CR before the LF counts towards the limit.
        if (line.size() == kPasswordLineLimit)
            return false;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// A password typed at a terminal is not echoed there: the terminal's echo
// is off while the line is read.
class CNoEcho {
public:
    explicit CNoEcho(int fd) : m_fd(fd)
    {
        // For a pipe or a file nothing is changed and no prompt is shown, and m_active stays false
        // so that the destructor does nothing either.
        if (!isatty(fd) || tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        // Only the echo is switched off; the terminal keeps its line editing, so the user can
        // still correct typing errors.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        m_active = tcsetattr(fd, TCSANOW, &quiet) == 0;
        if (m_active) {
            std::fputs(wxString(_("WiFi password: ")).utf8_str().data(), stderr);
            std::fflush(stderr);
        }
    }
    ~CNoEcho()
    {
        if (!m_active)
            return;
        // Puts the saved settings back whole instead of just switching the echo on, since it may
        // have been off before.
        tcsetattr(m_fd, TCSANOW, &m_saved);
        // The line end the user typed was not echoed either.
        std::fputc('\n', stderr);
    }
    // A copy would restore the terminal a second time and print another line end.
    CNoEcho(const CNoEcho&) = delete;
    CNoEcho& operator=(const CNoEcho&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

// The password of `wifi connect`: from a file's first line or from one line
// of standard input, never from an argument. `given` is false when neither
// option is there.
bool ReadPassword(const Arguments& args, std::string& password, bool& given, int& status)
{
    const bool fromFile = args.Has("password-file");
    const bool fromStdin = args.Has("password-stdin");
    given = fromFile || fromStdin;
    // Set ahead for the failures below, which all count as wrong usage. It keeps this value on
    // success too, so the caller may look at it only after false.
    status = KExitUsage;
    if (fromFile && fromStdin) {
        Err(_("Give the password either with --password-file or with --password-stdin, not both."));
        return false;
    }
    if (fromStdin) {
        bool read;
        {
            // The inner block ends the object's life before the result is looked at, so the echo
            // is back and the line is ended before an error message appears.
            CNoEcho quiet(STDIN_FILENO);
            read = ReadLine(STDIN_FILENO, password);
        }
        if (!read) {
            Err(_("The password could not be read from standard input (one line, at most 4096 bytes)."));
            return false;
        }
        return true;
    }
    if (fromFile) {
        const std::string path = args.Value("password-file");
        FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            Err(wxString::Format(_("The password file %s cannot be read: %s"), TerminalSafe(path),
                                 wxString(std::strerror(errno))));
            return false;
        }
        // ReadLine works on the descriptor below the stdio buffer. The descriptor belongs to
        // `file`, so it must be read before fclose.
        const bool ok = ReadLine(fileno(file), password);
        std::fclose(file);
        if (!ok) {
            Err(wxString::Format(_("The password file %s cannot be read (its first line, at most 4096 bytes)."),
                                 TerminalSafe(path)));
            return false;
        }
    }
    // Also reached with neither option: the password is then untouched and `given` is false.
    // Whether that is an error depends on the network's security, which RunConnect learns from the
    // scan.
    return true;
}

// The interface reports the network joined: an address on it, and the
// configuration it runs is the one written.
bool Joined(norvcode::REV3Interface& device, const std::string& ssid)
{
    // Neither call is guarded here, so an exception from the interface passes to the caller's wait
    // loop.
    norvcode::TWifiDetailTag detail;
    norvcode::TCurrentWifiConfigTag config;
    device.getWifiDetail(&detail);
    device.getWifiConfig(&config);
    // The address alone could still belong to the network used before, hence the name as well. The
    // wanted name is cut to the size of the field, because a longer one could never compare equal.
    return detail.ipAddress.get() != 0 && norvcode::FieldText(config.ssid) == ssid.substr(0, sizeof config.ssid);
}

// Checks the arguments and reads the password before it opens the interface, so mistakes in them
// leave the device alone. Then it reads the serial number, scans, chooses the network, writes the
// record and polls until the network is joined or the time is up.
int RunConnect(Context& context)
{
    std::string password;
    bool passwordGiven = false;
    int status = KExitOk;
    if (!ReadPassword(context.args, password, passwordGiven, status))
        return status;
    const bool wep = context.args.Has("wep");
    long waitSeconds = kJoinWaitSeconds;
    wxString error;
    if (!context.args.Number("wait", 1, kMaxJoinWaitSeconds, kJoinWaitSeconds, waitSeconds, error)) {
        Err(error);
        return KExitUsage;
    }
    // The largest wait, 300 seconds, is 300000 ms and fits easily.
    const uint32_t waitMs = static_cast<uint32_t>(waitSeconds) * 1000;
    // Relies on the command table's minimum of one operand being enforced before the command runs.
    // An empty word still counts as an operand, hence the test below.
    const std::string name = context.args.operands[0];
    if (name.empty()) {
        Err(_("The network's name is empty."));
        return KExitUsage;
    }

    CUsbInterface usb;
    if ((status = usb.Open()))
        return status;
    norvcode::REV3Interface& device = usb.Device();
    std::string serialNo;
    try {
        // Read ahead of the scan because BuildWifiConfig needs the serial number for the record.
        device.getSerialNo(serialNo);
    } catch (const plkutil::Throwable& e) {
        return InterfaceError("Reading the serial number", e);
    }
    // As in the window, the scan tells a network's name as the interface
    // knows it and its security type.
    std::vector<norvcode::TScanResultTag> results;
    if (!Scan(device, results, status))
        return status;
    norvcode::TScannedNetwork network = norvcode::ChooseNetwork(norvcode::ListNetworks(results), results, name);
    // Must come before --wep replaces the security type, or the two could no longer disagree. A
    // network the scan did not find has nothing to compare with, so there the option is taken at
    // its word.
    if (wep && network.found && network.securityType != norvcode::EEncWEP) {
        Err(wxString::Format(_("The interface sees %s as a network with the security %s, not WEP."),
                             TerminalSafe(network.shown),
                             wxGetTranslation(norvcode::EncryptionName(static_cast<unsigned>(network.securityType)))));
        return KExitUsage;
    }
    if (wep)
        network.securityType = norvcode::EEncWEP;
    // Worked out after --wep has had its effect, so a typed name with --wep asks for a secret too.
    // A password given for a network of another type is no error here.
    const bool needsSecret =
        network.securityType == norvcode::EEncWEP || network.securityType == norvcode::EEncWPAPhrase;
    if (needsSecret && !passwordGiven) {
        Err(_("The network needs a password: give it with --password-file FILE or --password-stdin."));
        return KExitUsage;
    }

    norvcode::TWifiConfigTag record;
    // Every refusal by BuildWifiConfig is reported as an invalid WEP key. Nothing has been written
    // to the interface at this point.
    if (!norvcode::BuildWifiConfig(network.ssid, password, network.securityType, serialNo, record)) {
        wxLogMessage("Invalid WEP key specified");
        Err(_("Invalid WEP key entered"));
        return KExitUsage;
    }
    // The name only: the record holds the password.
    wxLogMessage("Writing the WiFi configuration of network \"%s\" (security %d%s)",
                 wxString::FromUTF8(network.ssid.c_str(), network.ssid.size()), network.securityType,
                 network.found ? ", as scanned" : ", typed");
    try {
        device.setWifiConfig(&record);
    } catch (const plkutil::Throwable& e) {
        return InterfaceError("Failed to set wifi network", e);
    }
    std::memset(&record, 0, sizeof record);
    std::fill(password.begin(), password.end(), '\0');

    const wxString shown = TerminalSafe(network.shown);
    // Kept as 32-bit unsigned so that the difference survives a wrap of the counter: a start of
    // 4294967000 and a reading of 204 give 500 ms.
    const uint32_t start = static_cast<uint32_t>(plkutil::Util::getMillies());
    for (;;) {
        try {
            // Asked before the clock is looked at, so even a late round gets its answer counted.
            // With a wait of 1 second, a check that ends at 990 ms is followed by a pause of 250
            // ms and one more check, so the command can run a little over its limit.
            if (Joined(device, network.ssid)) {
                wxLogMessage("Joined");
                Out(wxString::Format(_("The interface joined the network %s."), shown));
                return KExitOk;
            }
        } catch (const plkutil::Throwable& e) {
            // A failed query ends the wait at once as an interface error and is not tried again;
            // KExitFailed is kept for an interface that answers but has not joined.
            return InterfaceError("Waiting for the network", e);
        }
        if (static_cast<uint32_t>(plkutil::Util::getMillies()) - start >= waitMs)
            break;
        usleep(kJoinPollMs * 1000);
    }
    wxLogMessage("Not joined within %u ms", waitMs);
    Err(wxString::Format(_("The interface did not join the network %s within %u seconds (wrong password, or the "
                           "network is out of reach)."),
                         shown, static_cast<unsigned>(waitSeconds)));
    // The new configuration stays in the interface, as nothing here takes it back, so it may still
    // join after the command has ended.
    return KExitFailed;
}

// The texts are functions and not stored strings so that each is translated when it is asked for,
// in the language set by then.
wxString InfoSummary()
{
    return _("Show what the interface on USB tells about itself");
}
wxString InfoHelp()
{
    return _("Reads the interface on USB as the main window's details page shows it: serial number, versions, "
             "firmware state, registration, WiFi status and configuration, memory card.\n"
             "  --json   one JSON document (fields in vx417ctl(1))");
}
wxString ScanSummary()
{
    return _("List the WiFi networks the interface on USB sees");
}
wxString ScanHelp()
{
    return _("Lets the interface on USB scan for WiFi networks and lists them as the main window does: strongest "
             "first, each name once, with its signal and security.\n"
             "  --json   one JSON document (fields in vx417ctl(1))");
}
wxString ConnectSummary()
{
    return _("Join the interface on USB to a WiFi network");
}
wxString ConnectHelp()
{
    // The two %ld take the longest wait and then the default, so a translation has to keep them in
    // this order. Both constants are of type long, as the format needs.
    return wxString::Format(
        _("Writes the WiFi configuration of the network SSID into the interface on USB, as \"Connect to network\" "
          "does, and waits until the interface has joined it (exit 0) or not (exit 1). A name as the scan shows "
          "it is written with the bytes and security the scan gave; another name is written as typed, with "
          "WPA/WPA2.\n"
          "  --password-file FILE   the password is the first line of FILE\n"
          "  --password-stdin       the password is one line of standard input\n"
          "  --wep                  the password is a WEP key of 10 or 26 hexadecimal digits\n"
          "  --wait SECONDS         how long to wait for the network, 1 to %ld seconds (default %ld)"),
        kMaxJoinWaitSeconds, kJoinWaitSeconds);
}

} // namespace

std::vector<Command> DeviceCommands()
{
    const Option json{"json", 0, false};
    // The option names must match the strings that the commands pass to Has, Value and Number: a
    // misspelt one still compiles and simply counts as not given. After the options come the least
    // and most operands, so "wifi connect" takes exactly one and the others none; `true` marks all
    // three as users of the USB interface.
    return {
        {"info", "[--json]", InfoSummary, InfoHelp, {json}, 0, 0, true, RunInfo},
        {"wifi scan", "[--json]", ScanSummary, ScanHelp, {json}, 0, 0, true, RunScan},
        {"wifi connect", "SSID [--password-file FILE | --password-stdin] [--wep] [--wait SECONDS]", ConnectSummary,
         ConnectHelp,
         {{"password-file", 0, true}, {"password-stdin", 0, false}, {"wep", 0, false}, {"wait", 0, true}}, 1, 1, true,
         RunConnect},
    };
}

} // namespace vxctl
