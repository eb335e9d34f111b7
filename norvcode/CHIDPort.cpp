#include "norvcode/CHIDPort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include <hidapi/hidapi.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "norvcode/HidReportSize.h"
#include "plkutil/StopRequest.h"
#include "plkutil/Exception.h"
#include "plkutil/Util.h"

namespace norv {

namespace {

constexpr int kChunkHeader = 4; // report id, length, piece, pieces
// The length byte of a piece cannot count more than this, however large the
// reports are.
constexpr int kMaxChunkPayload = 255;

[[noreturn]] void throwIO(const char* text)
{
    throw plkutil::IOException(wxString::FromUTF8(text), -1);
}

// Texts by which Linux hidapi 0.13 tells that the device has gone: the
// errno text of a write to a removed hidraw node, and the poll failure of a
// read. Matched as substrings, since they may come with a prefix.
const wchar_t* const kVanishedTexts[] = {
    L"No such device",
    L"device disconnected",
};

} // namespace

CHIDPort::CHIDPort()
    : m_vid(0), m_pid(0), m_handle(nullptr), m_outReportSize(HidReportSize::ms_defaultSize),
      m_inReportSize(HidReportSize::ms_defaultSize), m_timeout(4000)
{
    hid_init();
}

CHIDPort::~CHIDPort()
{
    Close();
}

void CHIDPort::setTimeouts(int readTimeoutMs, int)
{
    m_timeout = readTimeoutMs;
}

void CHIDPort::OpenL()
{
    Close();
    if (m_vid == 0) {
        m_vid = ms_vid;
        m_pid = ms_pid;
    }
    const unsigned short vid = static_cast<unsigned short>(m_vid);
    const unsigned short pid = static_cast<unsigned short>(m_pid);

    hid_device_info* devices = hid_enumerate(vid, pid);
    if (devices == nullptr)
        throw plkutil::IOException(_("Device not detected"), -1);

    std::vector<Candidate> candidates;
    const wxString wanted = wxString::FromUTF8(m_product.c_str());
    for (const hid_device_info* d = devices; d != nullptr; d = d->next) {
        if (d->vendor_id != vid || d->product_id != pid)
            continue;
        if (!m_product.empty() && (d->product_string == nullptr || wxString(d->product_string) != wanted))
            continue;
        if (d->path == nullptr || *d->path == '\0')
            continue;
        candidates.push_back({d->path, d->serial_number ? wxString(d->serial_number).utf8_str().data() : ""});
    }
    hid_free_enumeration(devices);
    if (candidates.empty())
        throw plkutil::IOException(_("Device not detected"), -1);
    const std::string path = candidates[chooseDevice(candidates)].path;

    m_handle = hid_open_path(path.c_str());
    if (m_handle == nullptr)
        throw plkutil::IOException(_("Unable to connect to device"), -1);

    m_outReportSize = m_inReportSize = HidReportSize::query(path.c_str());
}

size_t CHIDPort::chooseDevice(const std::vector<Candidate>& candidates)
{
    // Of the jobs' ports only one is open at a time, all on the worker.
    static std::string chosenPath;
    static std::string chosenSerial;
    static std::string reported;

    size_t pick = candidates.size();
    for (size_t i = 0; i < candidates.size() && pick == candidates.size(); ++i)
        if (!chosenPath.empty() && candidates[i].path == chosenPath)
            pick = i;
    for (size_t i = 0; i < candidates.size() && pick == candidates.size(); ++i)
        if (!chosenSerial.empty() && candidates[i].serial == chosenSerial)
            pick = i;
    if (pick == candidates.size()) {
        pick = 0;
        for (size_t i = 1; i < candidates.size(); ++i)
            if (candidates[i].path < candidates[pick].path)
                pick = i;
    }
    chosenPath = candidates[pick].path;
    chosenSerial = candidates[pick].serial;

    if (candidates.size() < 2) {
        reported.clear();
        return pick;
    }
    // The others, in path order, so that a change of the enumeration's
    // order alone is no change worth a line.
    std::vector<const Candidate*> others;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (i != pick)
            others.push_back(&candidates[i]);
    std::sort(others.begin(), others.end(), [](const Candidate* a, const Candidate* b) { return a->path < b->path; });
    std::string line = "Several interfaces on USB; using " + describe(candidates[pick]) + ", not";
    for (const Candidate* other : others)
        line += " " + describe(*other);
    if (line != reported) {
        reported = line;
        wxLogMessage("%s", wxString::FromUTF8(line.c_str()));
    }
    return pick;
}

std::string CHIDPort::describe(const Candidate& candidate)
{
    // Both come from the device's descriptors: escaped, and cut short.
    std::string text;
    const auto add = [&text](const std::string& value) {
        for (size_t i = 0; i < value.size() && i < 128; ++i) {
            const unsigned char c = static_cast<unsigned char>(value[i]);
            if (c < 0x20 || c >= 0x7F || c == '\\') {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                text += escaped;
            } else {
                text += static_cast<char>(c);
            }
        }
    };
    add(candidate.path);
    text += " (serial ";
    add(candidate.serial);
    text += ")";
    return text;
}

void CHIDPort::Close()
{
    if (m_handle != nullptr) {
        hid_close(m_handle);
        m_handle = nullptr;
    }
    hid_exit();
}

int CHIDPort::WriteL(const char* data, int length) const
{
    if (m_notifier)
        m_notifier->onWrite(data, length);
    if (m_handle == nullptr)
        throwIO("Null handle");
    if (length <= 0)
        return 0;

    const int size = m_outReportSize;
    std::vector<unsigned char> report(static_cast<size_t>(std::max(size, 1)));

    if (isRawFraming()) {
        const int room = size - 1;
        if (room <= 0)
            throwIO("Report size too small for the device's framing");
        int accepted = 0;
        while (accepted < length) {
            const int count = std::min(length - accepted, room);
            std::fill(report.begin(), report.end(), 0);
            std::memcpy(&report[1], data + accepted, static_cast<size_t>(count));
            const int written = hid_write(m_handle, report.data(), report.size());
            // A write that takes no payload byte would be repeated forever.
            if (written <= 1)
                throwFailure();
            accepted += written - 1;
        }
        return std::min(length, accepted);
    }

    const int room = std::min(size - kChunkHeader, kMaxChunkPayload);
    if (room <= 0)
        throwIO("Report size too small for the device's framing");
    const long long pieces = (static_cast<long long>(length) + room - 1) / room;
    // Checked before the first report: the device must not be left holding
    // part of a transfer whose piece count has wrapped around.
    if (pieces > ms_maxPieces)
        throwIO("Write too long for one transfer");

    int sent = 0;
    for (int piece = 1; piece <= pieces; ++piece) {
        const int count = std::min(length - sent, room);
        std::fill(report.begin(), report.end(), 0);
        report[0] = 0x01;
        report[1] = static_cast<unsigned char>(count);
        report[2] = static_cast<unsigned char>(piece);
        report[3] = static_cast<unsigned char>(pieces);
        std::memcpy(&report[kChunkHeader], data + sent, static_cast<size_t>(count));
        if (hid_write(m_handle, report.data(), report.size()) != size)
            throwFailure();
        sent += count;
    }
    return sent;
}

int CHIDPort::ReadL(char* destination, unsigned length)
{
    if (m_notifier)
        m_notifier->onRead(destination, length);
    if (m_handle == nullptr)
        throwIO("Null handle");

    if (m_rxQueue.size() < length) {
        std::vector<unsigned char> report(static_cast<size_t>(std::max(m_inReportSize, 1)));
        // The time-out counts from the last report that brought bytes:
        // reports without payload would otherwise keep a read alive for as
        // long as the device sends them. The wait goes in short slices, so
        // that a requested end of the program is never held by the device.
        long lastBytes = plkutil::Util::getMillies();
        for (bool first = true; m_rxQueue.size() < length; first = false) {
            if (plkutil::StopRequest::IsRaised())
                break;
            const long left = m_timeout - (plkutil::Util::getMillies() - lastBytes);
            if (left <= 0 && !first)
                break;
            const int slice = static_cast<int>(std::max(0L, std::min<long>(left, plkutil::StopRequest::KSliceMs)));
            const int result = hid_read_timeout(m_handle, report.data(), report.size(), slice);
            if (result < 0)
                throwFailure();
            if (result == 0)
                continue;
            const size_t before = m_rxQueue.size();
            // Only the bytes that actually arrived count, whatever the
            // report's own length byte claims.
            const size_t received = std::min(static_cast<size_t>(result), report.size());
            if (isRawFraming()) {
                const size_t limit = std::min(received, report.size() - 1);
                const unsigned char* begin = report.data();
                const unsigned char* lineFeed = std::find(begin, begin + limit, 0x0A);
                const unsigned char* end = lineFeed == begin + limit ? lineFeed : lineFeed + 1;
                m_rxQueue.insert(m_rxQueue.end(), begin, end);
            } else if (received > kChunkHeader) {
                const size_t count = std::min<size_t>(report[1], received - kChunkHeader);
                m_rxQueue.insert(m_rxQueue.end(), report.begin() + kChunkHeader,
                                 report.begin() + kChunkHeader + count);
            }
            if (m_rxQueue.size() > before)
                lastBytes = plkutil::Util::getMillies();
        }
        if (m_rxQueue.size() < length)
            return 0;
    }
    std::copy_n(m_rxQueue.begin(), length, destination);
    m_rxQueue.erase(m_rxQueue.begin(), m_rxQueue.begin() + length);
    return static_cast<int>(length);
}

wxString CHIDPort::describeFailure(const wchar_t* libraryText)
{
    static const wchar_t kNotConnected[] = L"Device not connected";
    // hidapi 0.13 says "Success" when the failed call left no error behind.
    if (libraryText == nullptr || *libraryText == L'\0' || std::wcscmp(libraryText, L"Success") == 0)
        return kNotConnected;
    for (const wchar_t* vanished : kVanishedTexts) {
        if (std::wcsstr(libraryText, vanished) != nullptr)
            return kNotConnected;
    }
    return wxString(libraryText);
}

void CHIDPort::throwFailure() const
{
    throw plkutil::IOException(describeFailure(hid_error(m_handle)), -1);
}

} // namespace norv
