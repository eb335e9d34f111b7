// The device list of the main window against datagrams on the loopback
// address: the test plays the interfaces on the LAN (answers to port 2777)
// and, bound to port 777, the interface whose address the USB section shows.
// Runs inside the namespaces of scripts/netns, like every GUI test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <wx/ffile.h>

#include "norvcode/Discovery.h"
#include "tests/gui/ShellFixture.h"
#include "tests/unit/ports/LogCapture.h"

using namespace vxtest;

namespace {

// A UDP socket on 127.0.0.1 that sends to the discovery port and receives
// whatever reaches its own port.
class Peer {
public:
    explicit Peer(unsigned short port = 0)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~Peer() { close(m_fd); }
    bool Bound() const { return m_bound; }

    void Send(const std::vector<unsigned char>& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(norvcode::kDiscoveryLocalPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // One datagram if one is waiting (no wait).
    bool Receive(std::vector<unsigned char>& out) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
        unsigned char buffer[600];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0)
            return false;
        out.assign(buffer, buffer + n);
        return true;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

std::vector<unsigned char> answer(unsigned prefix, uint32_t serial, unsigned char command = 0x04,
                                  unsigned char range = 0)
{
    std::vector<unsigned char> b = {0x4D,  12, command, static_cast<unsigned char>(prefix), range,
                                    static_cast<unsigned char>(serial >> 24), static_cast<unsigned char>(serial >> 16),
                                    static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial),
                                    0x12, 0x34, 0};
    b[11] = norvcode::calcChk(b.data());
    return b;
}

class DiscoveryTest : public ShellTest {
protected:
    wxListBox* List() { return Frame()->m_deviceList; }

    // Sends `bytes` and then a valid answer of its own, and waits until the
    // window lists that one: everything sent before has been handled then.
    // The answer is sent again now and then, as a full receive buffer may
    // have dropped it.
    void SendAndSettle(const Peer& peer, const std::vector<unsigned char>& bytes, uint32_t sentinel)
    {
        peer.Send(bytes);
        const wxString entry = wxString::Format("VX9 %03u %03u : 127.0.0.1", sentinel / 1000, sentinel % 1000);
        int round = 0;
        ASSERT_TRUE(PumpUntil([&] {
            if (round++ % 20 == 0)
                peer.Send(answer(9, sentinel));
            return List()->FindString(entry) != wxNOT_FOUND;
        })) << entry;
    }
};

} // namespace

TEST_F(DiscoveryTest, AnswersAreListedOnceEachAndTheFirstIsSelected)
{
    Peer lan;
    ASSERT_TRUE(lan.Bound());
    EXPECT_FALSE(Frame()->m_identifyButton->IsEnabled());
    EXPECT_FALSE(Frame()->m_openWebButton->IsEnabled());

    lan.Send(answer(1, 123456));
    lan.Send(answer(1, 123456));
    lan.Send(answer(0x0A, 42));
    lan.Send(answer(1, 123456));
    lan.Send(answer(2, 1234567));
    ASSERT_TRUE(PumpUntil([&] { return List()->GetCount() == 3; }));
    Pump();
    ASSERT_EQ(3u, List()->GetCount());
    EXPECT_EQ("VX1 123 456 : 127.0.0.1", List()->GetString(0));
    EXPECT_EQ("VXA 000 042 : 127.0.0.1", List()->GetString(1));
    EXPECT_EQ("VX2 123 567 : 127.0.0.1", List()->GetString(2));
    EXPECT_EQ(0, List()->GetSelection());
    EXPECT_TRUE(Frame()->m_identifyButton->IsEnabled());
    EXPECT_TRUE(Frame()->m_openWebButton->IsEnabled());

    // The selection follows the user; the first entry is selected again by
    // the next accepted answer.
    List()->SetSelection(2);
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(lan, answer(1, 123456), 1));
    EXPECT_EQ(0, List()->GetSelection());

    // The next discovery starts afresh: the same interfaces are listed again.
    Frame()->discover();
    lan.Send(answer(2, 1234567));
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(lan, answer(1, 123456), 2));
    EXPECT_NE(wxNOT_FOUND, List()->FindString("VX2 123 567 : 127.0.0.1"));
    EXPECT_NE(wxNOT_FOUND, List()->FindString("VX1 123 456 : 127.0.0.1"));
    EXPECT_EQ(0, List()->GetSelection());
}

// Anyone on the LAN can answer under as many serial numbers as they like:
// the list stops at its limit, and says so once per discovery.
TEST_F(DiscoveryTest, TheListStopsAtItsLimitAndSaysSoOncePerDiscovery)
{
    Peer lan;
    ASSERT_TRUE(lan.Bound());
    LogCapture log;
    const size_t limit = norvcode::kDiscoveryMaxEntries;
    const wxString full =
        wxString::Format("The device list holds %u entries: further answers are not listed.", unsigned(limit));
    for (int discovery = 1; discovery <= 2; ++discovery) {
        SCOPED_TRACE(discovery);
        Frame()->discover();
        // In batches that the socket's receive buffer holds, a batch sent
        // again only when the window has stopped taking its answers (the
        // buffer may have dropped some).
        for (uint32_t first = 0; first < limit; first += 100) {
            const uint32_t end = std::min<uint32_t>(first + 100, static_cast<uint32_t>(limit));
            auto sendBatch = [&] {
                for (uint32_t s = first; s < end; ++s)
                    lan.Send(answer(1, 100000 * discovery + s));
            };
            sendBatch();
            size_t seen = List()->GetCount();
            int idle = 0;
            ASSERT_TRUE(PumpUntil([&] {
                if (List()->GetCount() != seen) {
                    seen = List()->GetCount();
                    idle = 0;
                } else if (++idle % 100 == 0) {
                    sendBatch();
                }
                return List()->GetCount() >= end;
            })) << "listed " << List()->GetCount() << " of " << end;
        }
        ASSERT_EQ(limit, List()->GetCount());
        // More new ones, then one already listed: once the selection is back
        // on the first entry, everything sent before it has been handled.
        // Sent again while that has not happened.
        auto sendMore = [&] {
            List()->SetSelection(5);
            for (uint32_t s = 0; s < 20; ++s)
                lan.Send(answer(2, s));
            lan.Send(answer(1, 100000 * discovery + 7));
        };
        sendMore();
        int round = 0;
        ASSERT_TRUE(PumpUntil([&] {
            if (List()->GetSelection() == 0 && log.Count(wxLOG_Message, full) >= static_cast<size_t>(discovery))
                return true;
            if (++round % 100 == 0)
                sendMore();
            return false;
        }));
        EXPECT_EQ(limit, List()->GetCount());
        EXPECT_EQ(wxNOT_FOUND, List()->FindString("VX2 000 003 : 127.0.0.1"));
        EXPECT_EQ(static_cast<size_t>(discovery), log.Count(wxLOG_Message, full));
    }
}

TEST_F(DiscoveryTest, AnswersThatFailACheckAreDroppedWithTheirLogLine)
{
    Peer lan;
    ASSERT_TRUE(lan.Bound());
    LogCapture log;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* error; // the error logged, or null for none
    };
    std::vector<unsigned char> badChecksum = answer(1, 111111);
    badChecksum[11] ^= 0x40;
    std::vector<unsigned char> lengthPastData = answer(1, 222222);
    lengthPastData[1] = 200;
    std::vector<unsigned char> tooShort = answer(1, 333333);
    tooShort.resize(6);
    std::vector<unsigned char> oversized = answer(1, 444444);
    oversized.resize(700, 0xEE); // the frame is whole within the first 512 bytes
    const Case cases[] = {
        {"wrong checksum", badChecksum, "Checksum failed"},
        {"wrong command", answer(1, 555555, 0x05), "Invalid response"},
        {"range 1", answer(1, 666666, 0x04, 1), nullptr},
        {"length byte past the datagram", lengthPastData, "Malformed response"},
        {"six bytes", tooShort, "Malformed response"},
        // The toolkit reports a datagram without bytes as a failed read.
        {"empty datagram", {}, "Socket rcv error."},
    };
    uint32_t sentinel = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame()->discover();
        ASSERT_NO_FATAL_FAILURE(SendAndSettle(lan, c.bytes, ++sentinel));
        EXPECT_EQ(1u, List()->GetCount());
        if (c.error) {
            EXPECT_TRUE(log.Has(wxLOG_Error, c.error));
        }
    }
    // Range answers are dropped without a word: only the listed lines appear.
    Frame()->discover();
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(lan, oversized, ++sentinel));
    EXPECT_NE(wxNOT_FOUND, List()->FindString("VX1 444 444 : 127.0.0.1"));
}

TEST_F(DiscoveryTest, AFloodOfBadAnswersKeepsTheWindowWorkingAndTheLogShort)
{
    Peer lan;
    ASSERT_TRUE(lan.Bound());
    LogCapture log;
    std::vector<unsigned char> bad = answer(1, 123456);
    bad[11] ^= 1;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000; ++i)
        lan.Send(bad);
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(lan, answer(1, 123456), 7));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A timer still fires while the answers are worked off.
    bool fired = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { fired = true; });
    timer.StartOnce(10);
    EXPECT_TRUE(PumpUntil([&] { return fired; }));

    const int logged = static_cast<int>(log.Count(wxLOG_Error, "Checksum failed"));
    EXPECT_GE(logged, 1);
    // At most 20 a second, whatever arrives.
    EXPECT_LE(logged, 20 * (static_cast<int>(seconds) + 2));
    EXPECT_LT(logged, 3000);
}

TEST_F(DiscoveryTest, EachDiscoveryEmptiesTheListAndSendsTwoPasses)
{
    Peer usb(norvcode::kDiscoveryDevicePort);
    ASSERT_TRUE(usb.Bound());
    Peer lan;
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(lan, {}, 1));

    Frame()->m_ipText->SetLabel("127.0.0.1");
    const auto start = std::chrono::steady_clock::now();
    Frame()->discover();
    EXPECT_EQ(0u, List()->GetCount());
    std::vector<unsigned char> request;
    ASSERT_TRUE(usb.Receive(request));
    EXPECT_EQ(std::vector<unsigned char>(norvcode::kDiscoveryRequest, norvcode::kDiscoveryRequest + 4), request);
    EXPECT_FALSE(usb.Receive(request));
    ASSERT_TRUE(PumpUntil([&] { return !Frame()->m_socketTimer->IsRunning(); }));
    ASSERT_TRUE(usb.Receive(request));
    const auto gap = std::chrono::steady_clock::now() - start;
    EXPECT_GE(gap, std::chrono::milliseconds(450));
    EXPECT_EQ(4u, request.size());
    // Two passes and no more.
    Pump();
    EXPECT_FALSE(usb.Receive(request));

    // Without an address of the device on USB, only the broadcast goes out.
    for (const wxString& label : {wxString(), wxString::FromUTF8("Connecting\u2026")}) {
        Frame()->m_ipText->SetLabel(label);
        Frame()->discover();
        ASSERT_TRUE(PumpUntil([&] { return !Frame()->m_socketTimer->IsRunning(); }));
        EXPECT_FALSE(usb.Receive(request)) << label;
    }
}

TEST_F(DiscoveryTest, WebAppOpensTheSelectedAddressAndNothingWithoutOne)
{
    const wxString browserLog = m_home + "/browser.log";
    wxSetEnv("VX_BROWSER_LOG", browserLog);
    wxCommandEvent open(wxEVT_BUTTON, ID_OPENWEB_BUTTON);
    wxCommandEvent identify(wxEVT_BUTTON, ID_IDENTIFY_BUTTON);
    {
        // An empty list: neither button does anything.
        ModalRecorder boxes;
        Frame()->GetEventHandler()->ProcessEvent(open);
        Frame()->GetEventHandler()->ProcessEvent(identify);
        Pump();
        EXPECT_TRUE(boxes.messages.empty());
        EXPECT_FALSE(wxFileExists(browserLog));
    }

    Peer lan;
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(lan, answer(1, 123456), 5));
    List()->SetSelection(List()->FindString("VX1 123 456 : 127.0.0.1"));
    Frame()->GetEventHandler()->ProcessEvent(open);
    wxCommandEvent dclick(wxEVT_LISTBOX_DCLICK, ID_DEVICE_LIST);
    dclick.SetInt(List()->GetSelection());
    Frame()->GetEventHandler()->ProcessEvent(dclick);
    ASSERT_TRUE(PumpUntil([&] {
        wxString text;
        return wxFileExists(browserLog) && wxFFile(browserLog).ReadAll(&text) && text.Freq('\n') == 2;
    }));
    wxString text;
    wxFFile(browserLog).ReadAll(&text);
    EXPECT_EQ("http://127.0.0.1\nhttp://127.0.0.1\n", text);
}

TEST_F(DiscoveryTest, IdentifyWithoutAnAnswerShowsTheErrorBox)
{
    // Nobody listens on port 777 of the loopback address: the command goes
    // unanswered.
    Peer lan;
    ASSERT_NO_FATAL_FAILURE(SendAndSettle(lan, answer(1, 123456), 3));
    List()->SetSelection(0);
    LogCapture log;
    ModalRecorder boxes;
    wxCommandEvent identify(wxEVT_BUTTON, ID_IDENTIFY_BUTTON);
    Frame()->GetEventHandler()->ProcessEvent(identify);
    ASSERT_EQ(1u, boxes.messages.size());
    EXPECT_EQ("Failed to send identify command", boxes.messages[0]);
    EXPECT_EQ("Error", boxes.captions[0]);
}
