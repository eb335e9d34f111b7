// The relay's handling of one answer from the service: the commands it
// relays, the file it writes and the name it writes it under, against an
// in-memory interface that answers every request. The conversation is the
// input's answer, then one without commands, which must end it. Checked:
// no name that leaves the card, names a nothing or carries a control
// character reaches the interface; a name cut to the open request's size is
// still UTF-8 when it was before; no loop goes on past the second answer.
//
// Input: byte 0 flags (bit 0: a file; bits 1-2: its name from the input,
// "pack.bin" or "image.bin"; bit 3: the card refuses writes; bit 6: log
// lines formatted), then for a file one byte of name length, the name and
// the file's bytes; else the answer's serialized bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "norvcode/CRPCFuture.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"
#include "tests/support/MemoryPort.h"

namespace {

using Bytes = vxtest::MemoryPort::Bytes;

constexpr uint8_t KFile = 0x01;
constexpr uint8_t KCardRefusesWrites = 0x08;
constexpr uint8_t KLogFormatted = 0x40;

class DiscardLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override { (void)msg.length(); }
};

bool isValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        if (n == 4 || (n > 0 && i + n >= s.size()))
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// What the card may be asked to open for a name from the service.
void checkOpenedName(const std::string& path, const std::string& given, uint8_t mode)
{
    if (path.size() > 55 || path.empty())
        std::abort();
    if (given.compare(0, path.size(), path) != 0)
        std::abort(); // not the service's name, or not its start
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size()) {
            const unsigned char c = static_cast<unsigned char>(path[i]);
            if (c < 0x20 || c == 0x7F)
                std::abort();
            if (c != '/' && c != '\\')
                continue;
        }
        const std::string part = path.substr(start, i - start);
        // A directory is asked for by the part before a separator, so its
        // own last part ends the path.
        if (part.empty() || part == "..")
            std::abort();
        start = i + 1;
    }
    if (mode == 1 && isValidUtf8(given) && !isValidUtf8(path))
        std::abort(); // the cut split a character
}

Bytes frame(uint8_t channel, const Bytes& body)
{
    const bool wide = channel == 10;
    const size_t length = body.size() + (wide ? 4 : 3);
    Bytes f{channel, static_cast<uint8_t>(length)};
    if (wide)
        f.push_back(static_cast<uint8_t>(length >> 8));
    f.insert(f.end(), body.begin(), body.end());
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

// The service: the input's answer first, then one that ends the
// conversation; a third request means the relay did not stop.
class OneAnswerJob : public norvcode::CRPCFuture {
public:
    std::string server() override { return "https://service.invalid/upgrades/rpwifi"; }
    std::string userAgent() override { return "fuzz"; }
    std::string appVersion() override { return "2203.1"; }
    std::string appLanguage() override { return "en_GB"; }
    bool Exec() override { return true; }
    void SetupTransport() override {}

    bool SendReceiveData(plkutil::CBuffer&, wxMemoryOutputStream& out) override
    {
        m_fileName.clear();
        ++m_requests;
        if (m_requests == 1) {
            out.Write(m_first.data(), m_first.size());
            if (m_file)
                m_fileName = m_name;
            return !m_file;
        }
        if (m_requests > 2)
            std::abort();
        norvcoderpc::pbResponse end;
        end.set_type(norvcoderpc::pbResponse::EAck);
        const std::string bytes = end.SerializeAsString();
        out.Write(bytes.data(), bytes.size());
        return true;
    }

    bool m_file = false;
    std::string m_name;
    std::string m_first;
    int m_requests = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wxInitialize();
    delete wxLog::SetActiveTarget(new DiscardLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    wxLog::SetLogLevel((flags & KLogFormatted) ? wxLOG_Max : wxLOG_FatalError);
    OneAnswerJob job;
    const uint8_t* rest = data + 1;
    size_t restSize = size - 1;
    bool nameFromInput = false;
    if (flags & KFile) {
        job.m_file = true;
        switch ((flags >> 1) & 3) {
        case 1:
            job.m_name = "pack.bin";
            break;
        case 2:
            job.m_name = "image.bin";
            break;
        default: {
            if (restSize < 1)
                return 0;
            const size_t length = std::min<size_t>(rest[0], restSize - 1);
            job.m_name.assign(reinterpret_cast<const char*>(rest + 1), length);
            rest += 1 + length;
            restSize -= 1 + length;
            // The data pack goes under a name of the relay's own.
            nameFromInput = job.m_name != "pack.bin";
            // The transport refuses a file without a name before the relay.
            if (job.m_name.empty())
                return 0;
            break;
        }
        }
        job.m_first.assign(reinterpret_cast<const char*>(rest), restSize);
    } else {
        norvcoderpc::pbResponse answer;
        if (!answer.ParseFromArray(rest, static_cast<int>(restSize)))
            return 0;
        // The pause is waited for in full: what bounds it is not this
        // target's to find.
        answer.clear_sleeptime();
        job.m_first = answer.SerializeAsString();
    }

    vxtest::MemoryPort port;
    const std::string given = job.m_name;
    port.SetResponder([&](vxtest::MemoryPort& p, const Bytes& block) {
        if (block.size() < 3)
            std::abort(); // the link never writes less than a whole frame
        const uint8_t channel = block[0];
        const size_t header = channel == 10 ? 3 : 2;
        if (block.size() < header + 2)
            return;
        const Bytes body(block.begin() + header, block.end() - 1);
        const uint8_t code = body[0];
        if (channel == 4 && code == 0x02 && body.size() >= 2 + 55) {
            const char* path = reinterpret_cast<const char*>(body.data() + 2);
            if (nameFromInput)
                checkOpenedName(std::string(path, strnlen(path, 55)), given, body[1]);
            p.Feed(frame(4, {0x02, 0x00}));
        } else if (channel == 4 && code == 0x04) {
            const uint8_t taken = static_cast<uint8_t>(body.size() - 1);
            p.Feed((flags & KCardRefusesWrites) ? frame(4, {0x04, 0x07, 0x00}) : frame(4, {0x04, 0x00, taken}));
        } else if (channel == 4 && code == 0x03) {
            p.Feed(frame(4, {0x03, 0x00}));
        } else {
            p.Feed(frame(channel == 0x53 ? 0x4D : channel, {code, 0x00}));
        }
    });
    norvcode::REV3Interface device;
    device.setPort(&port);

    norvcoderpc::pbRequest request;
    request.set_type(norvcoderpc::pbRequest::EFWUpdate);
    norvcoderpc::pbResponse last;
    try {
        job.PerformCommands(device, request, last);
    } catch (const plkutil::Throwable&) {
    }
    return 0;
}
