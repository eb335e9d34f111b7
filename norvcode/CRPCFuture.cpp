#include "norvcode/CRPCFuture.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include "norvcode/CHIDPort.h"
#include "plkutil/Exception.h"
#include "plkutil/StopRequest.h"
#include "plkutil/Util.h"

namespace norvcode {

namespace {

// Longer names do not fit the device's open request.
constexpr size_t KMaxDeviceName = sizeof(TOpenFileTag::path);

// Bounds that no real answer comes near, so that whatever the service
// sends, what it costs here stays small. Commands (at most
// CRPCFuture::KMaxCommandsPerAnswer): a firmware update relays a few dozen
// per answer; an empty one costs ~50 bytes of memory once built against 2
// on the wire, so they are counted before anything is built.
// The service's pages are a few hundred bytes of HTML; the toolkit's HTML
// window lays out a page on the GUI thread, at seconds per megabyte.
constexpr size_t KMaxPageBytes = 256u << 10;
// The toolkit lays out nested tables in time that grows several times over
// with each level (7 levels, 105 bytes, held the GUI thread for more than a
// minute; a 256 KiB page of them overflowed its stack), and any page in time
// that grows with its tags; the service's pages have a few dozen tags and
// at most one table in another.
constexpr size_t KMaxPageTags = 2000;
constexpr int KMaxPageTableDepth = 3;
// What the user is shown of the service's error text.
constexpr size_t KMaxShownErrorBytes = 2048;

// True when the page has no more tags and nests no more tables than the
// bounds allow; tables never closed count as nested, as the toolkit takes
// them.
bool pageWithinBounds(const std::string& html)
{
    size_t tags = 0;
    int depth = 0;
    for (size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
        if (++tags > KMaxPageTags)
            return false;
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        const size_t name = i + 1 + (closing ? 1 : 0);
        if (html.size() - std::min(html.size(), name) < 5 || strncasecmp(html.c_str() + name, "table", 5) != 0)
            continue;
        if (closing)
            depth = std::max(0, depth - 1);
        else if (++depth > KMaxPageTableDepth)
            return false;
    }
    return true;
}

// How often field `number` occurs at the top level of the serialized
// message, counted without building it and no further than `stopAt` + 1;
// -1 when the bytes are not a message (the parse then says so).
long countTopLevelField(const void* data, size_t length, int number, long stopAt)
{
    using google::protobuf::internal::WireFormatLite;
    google::protobuf::io::CodedInputStream in(static_cast<const uint8_t*>(data), static_cast<int>(length));
    long count = 0;
    for (;;) {
        const uint32_t tag = in.ReadTag();
        if (tag == 0)
            return in.CurrentPosition() == static_cast<int>(length) ? count : -1;
        if (WireFormatLite::GetTagFieldNumber(tag) == number && ++count > stopAt)
            return count;
        if (!WireFormatLite::SkipField(&in, tag))
            return -1;
    }
}

// The relay waits for restarts and sends images on USB only.
norv::CHIDPort& usbPort(REV3Interface& device)
{
    norv::CHIDPort* port = dynamic_cast<norv::CHIDPort*>(device.getPort());
    if (!port)
        throw plkutil::Exception(wxString("the interface is not on a USB port"), -1);
    return *port;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// A name from the service as the interface takes it: "/" and "\\" both
// separate its parts (the interface reads both so), and every part must name
// something below the card's top. Refused: an empty name, an empty part (a
// leading separator, two in a row, a trailing one), a ".." part, and any
// control character.
bool isUsableDeviceName(const std::string& name)
{
    if (name.empty())
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size()) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            if (c < 0x20 || c == 0x7F)
                return false;
            if (!isSeparator(name[i]))
                continue;
        }
        const size_t length = i - start;
        if (length == 0 || (length == 2 && name.compare(start, 2, "..") == 0))
            return false;
        start = i + 1;
    }
    return true;
}

// At most `limit` bytes, never ending inside a UTF-8 character: a name cut
// there would end in a byte that starts nothing.
std::string cutName(const std::string& name, size_t limit)
{
    if (name.size() <= limit)
        return name;
    size_t end = limit;
    // A character is at most four bytes: back over at most three that
    // continue one.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80; ++i)
        --end;
    return name.substr(0, end);
}

void openDeviceFile(REV3Interface& device, const std::string& name, size_t length, uint8_t mode)
{
    TOpenFileTag request;
    std::memset(&request, 0, sizeof request);
    request.mode = mode;
    std::memcpy(request.path, name.data(), std::min(length, sizeof request.path));
    device.openFile(&request);
}

// The program is ending: the conversation stops where it is.
void throwIfStopped()
{
    if (plkutil::StopRequest::IsRaised())
        throw plkutil::IOException(_("Stopped: the program is ending."), -1);
}

} // namespace

CRPCFuture::CRPCFuture() : m_eventSink(nullptr), m_failed(true)
{
}

CRPCFuture::~CRPCFuture() = default;

void CRPCFuture::SetAppInfo(norvcoderpc::pbAppInfo* info)
{
    if (!info)
        return;
    info->set_osdescription(static_cast<const char*>(wxGetOsDescription().mb_str(wxConvLibc)));
    info->set_os("mac");
    info->set_version(appVersion());
    info->set_lang(appLanguage());
}

void CRPCFuture::SetAppInfo(norvcoderpc::pbRequest& request)
{
    SetAppInfo(request.mutable_appinfo());
}

void CRPCFuture::ExecRPC(norvcoderpc::pbRequest& request, norvcoderpc::pbResponse& response)
{
    wxMemoryOutputStream out;
    ExecRPC(request, response, out, true);
}

void CRPCFuture::ExecRPC(norvcoderpc::pbRequest& request, norvcoderpc::pbResponse& response,
                         wxMemoryOutputStream& out, bool parse)
{
    // The library aborts instead of failing when a required field is
    // missing, so that case is caught before serializing.
    if (!request.IsInitialized())
        throw plkutil::IOException(wxString("Failed to serialize request"), -1);
    const size_t size = request.ByteSizeLong();
    plkutil::CBuffer body(size);
    if (size > static_cast<size_t>(INT32_MAX) || !request.SerializeToArray(body.getData(), static_cast<int>(size)))
        throw plkutil::IOException(wxString("Failed to serialize request"), -1);

    SetupTransport();
    const bool message = SendReceiveData(body, out);
    if (!parse || !message)
        return;
    const size_t length = out.GetLength();
    const void* data = out.GetOutputStreamBuffer()->GetBufferStart();
    if (length > static_cast<size_t>(INT32_MAX))
        throw plkutil::IOException(wxString("Failed to parse server response"), -1);
    const long commands = countTopLevelField(data, length, norvcoderpc::pbResponse::kIfcommandsFieldNumber,
                                             KMaxCommandsPerAnswer);
    if (commands > KMaxCommandsPerAnswer) {
        wxLogError("Answer of %lu bytes refused: more than %d commands", static_cast<unsigned long>(length),
                   KMaxCommandsPerAnswer);
        throw plkutil::IOException(
            wxString::Format(_("The server sent more than %d commands in one answer."), KMaxCommandsPerAnswer), -1);
    }
    // Parsed apart and taken only when sound: a refused answer must not
    // stay behind in the caller's message (a job keeps its last answer), nor
    // its strings' storage, which clearing a message keeps.
    norvcoderpc::pbResponse parsed;
    if (!parsed.ParseFromArray(data, static_cast<int>(length)))
        throw plkutil::IOException(wxString("Failed to parse server response"), -1);
    if (parsed.type() == norvcoderpc::pbResponse::EError) {
        wxLogError("Server error: %s", plkutil::Util::LogSafe(parsed.error()));
        throw plkutil::IOException(plkutil::Util::ShortText(parsed.error(), KMaxShownErrorBytes), -1);
    }
    const size_t page = std::max(parsed.displayhtml().size(), parsed.updateresponse().updatehtml().size());
    if (page > KMaxPageBytes) {
        wxLogError("Page of %lu bytes refused", static_cast<unsigned long>(page));
        throw plkutil::IOException(
            wxString::Format(_("The server sent a page larger than %lu KiB."),
                             static_cast<unsigned long>(KMaxPageBytes >> 10)), -1);
    }
    for (const std::string* html : {&parsed.displayhtml(), &parsed.updateresponse().updatehtml()}) {
        if (!pageWithinBounds(*html)) {
            wxLogError("Page refused: more than %lu tags or tables nested more than %d deep",
                       static_cast<unsigned long>(KMaxPageTags), KMaxPageTableDepth);
            throw plkutil::IOException(_("The server sent a page too complex to show."), -1);
        }
    }
    response.Swap(&parsed);
}

void CRPCFuture::PerformCommands(REV3Interface& device, norvcoderpc::pbRequest& request,
                                 norvcoderpc::pbResponse& response)
{
    m_progressText.clear();
    for (int round = 1;; ++round) {
        throwIfStopped();
        if (round > KMaxRounds) {
            wxLogError("Conversation ended after %d rounds", KMaxRounds);
            throw plkutil::IOException(
                wxString::Format(_("The service did not end the conversation within %d rounds."), KMaxRounds), -1);
        }
        response.Clear();
        wxMemoryOutputStream stream;
        ExecRPC(request, response, stream, true);

        request.Clear();
        request.set_type(norvcoderpc::pbRequest::EResponses);
        // An answer with more than KMaxCommandsPerAnswer commands was refused
        // by ExecRPC, before the first of them could reach the interface.
        for (int i = 0; i < response.ifcommands_size(); ++i) {
            throwIfStopped();
            PerformCommand(device, response.ifcommands(i), request);
        }

        if (response.has_displayhtml()) {
            m_progressText = wxString::FromUTF8(response.displayhtml());
            PostProgressEvent(m_progressText, 0, 0);
        }
        // A negative pause is none.
        if (response.has_sleeptime() && response.sleeptime() > 0) {
            int ms = response.sleeptime();
            if (ms > KMaxSleepMs) {
                wxLogMessage("The service asked for a pause of %d ms; pausing %d ms", ms, KMaxSleepMs);
                ms = KMaxSleepMs;
            }
            plkutil::StopRequest::Wait(static_cast<unsigned long>(ms));
            throwIfStopped();
        }

        if (m_fileName == "image.bin") {
            // Nothing to install: one filler block would go out and leave the
            // interface in its bootloader with a damaged image.
            if (stream.GetLength() == 0) {
                wxLogMessage("The firmware image is empty");
                throw plkutil::IOException(_("Failed to update firmware: the image is empty"), -1);
            }
            if (stream.GetLength() > static_cast<wxFileOffset>(KMaxFirmwareImage)) {
                wxLogError("Firmware image of %lu bytes refused: more than %lu",
                           static_cast<unsigned long>(stream.GetLength()), static_cast<unsigned long>(KMaxFirmwareImage));
                throw plkutil::IOException(
                    wxString::Format(_("The firmware image from the server is larger than the interface can hold "
                                       "(%lu KiB): it was not written."),
                                     static_cast<unsigned long>(KMaxFirmwareImage >> 10)), -1);
            }
            norv::CHIDPort& port = usbPort(device);
            if (!WriteImage(port, stream))
                throw plkutil::IOException(_("Failed to update firmware"), -1);
            request.set_type(norvcoderpc::pbRequest::EFWWritten);
            WaitReconnect(port);
            continue;
        }
        if (m_fileName == "pack.bin") {
            writeDeviceFile(device, stream, wxString::Format("/%u.bin", 5u).ToStdString(),
                            _("Writing Datapack...") + " ", false);
            request.set_type(norvcoderpc::pbRequest::EPackWritten);
            continue;
        }
        if (!m_fileName.empty()) {
            writeDeviceFile(device, stream, m_fileName, _("Writing Data...") + " ", true);
            request.set_type(norvcoderpc::pbRequest::EFileWritten);
            continue;
        }
        if (response.ifcommands_size() == 0)
            break;
    }
}

void CRPCFuture::writeDeviceFile(REV3Interface& device, wxMemoryOutputStream& stream, const std::string& fileName,
                                 const wxString& text, bool makeDirectories)
{
    const std::string name = cutName(fileName, KMaxDeviceName);
    // The whole name, and what is left of it after the cut (which may end
    // in a separator or in "..").
    if (makeDirectories && (!isUsableDeviceName(fileName) || !isUsableDeviceName(name)))
        throw plkutil::IOException(_("Failed to open file: invalid name"), -1);

    const size_t total = stream.GetLength();
    PostProgressEvent(text, static_cast<int>(total), 0);

    if (makeDirectories) {
        // Every parent from the top down; one that exists already is fine.
        for (size_t i = 0; i < name.size(); ++i)
            if (isSeparator(name[i]))
                openDeviceFile(device, name, i, TOpenFileTag::EModeCreateDirectory);
    }
    openDeviceFile(device, name, name.size(), TOpenFileTag::EModeWrite);

    const uint8_t* data = static_cast<const uint8_t*>(stream.GetOutputStreamBuffer()->GetBufferStart());
    size_t written = 0;
    uint32_t last = progressClock();
    int empty = 0;
    while (written < total) {
        throwIfStopped();
        const unsigned taken =
            device.writeFile(data + written, static_cast<unsigned>(std::min<size_t>(total - written, UINT32_MAX)));
        // An interface that keeps taking nothing would hold the loop for ever.
        empty = taken == 0 ? empty + 1 : 0;
        if (empty >= KMaxEmptyWrites) {
            wxLogError("The interface took nothing of %s in %d writes in a row", wxString::FromUTF8(name),
                       KMaxEmptyWrites);
            throw plkutil::IOException(wxString::Format(_("The interface took no data of the file %s."),
                                                        wxString::FromUTF8(name)),
                                       -1);
        }
        written += taken;
        const uint32_t now = progressClock();
        if (progressDue(last, now)) {
            PostProgressEvent(text, static_cast<int>(total), static_cast<int>(written));
            last = now;
        }
    }
    device.closeFile();
}

void CRPCFuture::PerformCommand(REV3Interface& device, const norv::pbIFCommand& command,
                                norvcoderpc::pbRequest& next)
{
    if (!command.has_data() || command.data().empty())
        return;
    const std::string& data = command.data();
    const uint8_t code = static_cast<uint8_t>(data[0]);
    const TChannelID channel = static_cast<TChannelID>(command.channel());
    if (channel == REV3Interface::EChannelData16)
        device.getPort()->setTimeouts(2500, 0);

    Response answer;
    try {
        plkutil::CBuffer bytes;
        bytes.copyData(data.data(), data.size());
        device.writeChannel(channel, bytes);
        answer = device.readChannelResponse(channel);
    } catch (const plkutil::IOException& e) {
        wxLogMessage("%s", e.getMessageW());
        next.mutable_results()->add_ifresponse();
        return;
    }

    if ((channel == REV3Interface::EChannelMain && (code == 1 || code == 6)) ||
        (channel == REV3Interface::EChannelData16 && code == 5))
        WaitReconnect(usbPort(device));

    std::string entry;
    entry.reserve(3 + answer.getDataLen());
    entry.push_back(static_cast<char>(channel));
    entry.push_back(static_cast<char>(answer.getDataLen() + 4));
    entry.push_back(static_cast<char>(answer.getCode()));
    entry.append(reinterpret_cast<const char*>(answer.getData().getData()), answer.getDataLen());
    next.mutable_results()->add_ifresponse()->set_data(entry);
}

} // namespace norvcode
