// The two simulators agree: the firmware conversation of vx417-servicesim,
// carried out on vx417-devsim in raw frames over the shim's socket, installs
// the image, the data pack and the nested file it sends. The relay here is
// the test's own, as plain as the wire allows, so that a disagreement shows
// up as the simulators' and not as the utility's.
#include <gtest/gtest.h>

#include "norvcode/CXModem.h"
#include "tests/unit/devsim/ShimClient.h"
#include "tests/unit/servicesim/CurlClient.h"
#include "tests/support/ServiceSim.h"
#include "rpc.pb.h"
#include "vx417_upgradesRPC.pb.h"

namespace {

using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;
using vxtest::Bytes;
using vxtest::DeviceFrame;
using vxtest::DevSim;

// The answer code that Ask counts as a failure, so a refused frame is reported at the exchange
// that caused it.
constexpr uint8_t kError = 0xFF;

class TwoSimulators : public ::testing::Test {
protected:
    // Reconnect waits out real restarts, so the simulated restart and network join are cut to 200
    // ms and 100 ms.
    static DevSim::Options Fast()
    {
        DevSim::Options o;
        o.restartMs = 200;
        o.joinMs = 100;
        return o;
    }

    TwoSimulators() : m_dev(Fast()), m_service({"--script", "firmware"}) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_dev.Started()) << m_dev.StartError();
        ASSERT_TRUE(m_service.Started()) << m_service.StartError();
        ASSERT_TRUE(m_usb.Open(m_dev.UsbSocket()));
        m_client.caFile = m_service.CertFile();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "devsim log:\n" << m_dev.Log() << "servicesim log:\n" << m_service.Log();
    }

    // Follows the device through a restart. The old connection must be seen to close first,
    // otherwise the status could still describe the device before it went down. Only once the
    // wanted mode is reported and the device is plugged in again is the socket reopened.
    void Reconnect(const std::string& mode)
    {
        ASSERT_TRUE(m_usb.WaitClosed());
        ASSERT_TRUE(DevSim::WaitFor([&] { return m_dev.Control("status").Get("mode") == mode; }));
        ASSERT_TRUE(DevSim::WaitFor([&] { return m_dev.Control("status").Get("plugged") == "1"; }));
        ASSERT_TRUE(m_usb.Open(m_dev.UsbSocket()));
    }

    // One request and its answer. The checks are EXPECTs because a function that returns a value
    // cannot use ASSERT; without an answer the caller gets a default frame and must check its
    // data. The payload needs at least its command byte, which the failure message reads.
    DeviceFrame Ask(uint8_t channel, const Bytes& payload)
    {
        DeviceFrame f;
        EXPECT_TRUE(m_usb.Exchange(channel, payload, f)) << "no answer on " << int(channel);
        EXPECT_NE(kError, f.code()) << "error answer to " << int(channel) << ":" << int(payload[0]);
        return f;
    }

    // The card's file operations on channel 4 (sim/README.md).
    void WriteFile(const std::string& name, const std::string& data, bool directories)
    {
        // The path travels in a fixed field of 55 bytes filled up with zeros, so each open request
        // is 57 bytes long and a path must fit the field.
        auto open = [&](uint8_t mode, const std::string& path) {
            Bytes req{0x02, mode};
            Bytes padded(55, 0);
            std::copy(path.begin(), path.end(), padded.begin());
            req.insert(req.end(), padded.begin(), padded.end());
            return Ask(4, req).data();
        };
        // Opens each parent in mode 3, outermost first: "a/b/c.bin" gives "a", then "a/b". Status
        // 8 is accepted as well as 0. A leading slash would yield an empty first path.
        for (size_t i = 0; directories && i < name.size(); ++i)
            if (name[i] == '/') {
                const Bytes status = open(3, name.substr(0, i));
                ASSERT_FALSE(status.empty());
                EXPECT_TRUE(status[0] == 0 || status[0] == 8) << name.substr(0, i);
            }
        ASSERT_EQ((Bytes{0}), open(1, name));
        size_t written = 0;
        while (written < data.size()) {
            // At most 250 data bytes follow the command byte. The answer's second byte is the
            // number taken, and the next chunk starts there, so a short write is continued and not
            // lost. With full writes, 600 bytes go as 250, 250 and 100.
            const size_t n = std::min<size_t>(data.size() - written, 250);
            Bytes req{0x04};
            req.insert(req.end(), data.begin() + written, data.begin() + written + n);
            const Bytes answer = Ask(4, req).data();
            ASSERT_EQ(2u, answer.size());
            ASSERT_EQ(0, answer[0]);
            // An accepted count of zero would repeat the same chunk for ever.
            ASSERT_GT(answer[1], 0);
            written += answer[1];
        }
        ASSERT_EQ((Bytes{0}), Ask(4, {0x03}).data());
    }

    DevSim m_dev;
    vxtest::ServiceSim m_service;
    vxtest::ShimClient m_usb;
    vxtest::CurlClient m_client;
};

TEST_F(TwoSimulators, FirmwareConversationIsCarriedOutByTheInterface)
{
    pbRequest request;
    request.set_type(pbRequest::EFWUpdate);
    // Each round posts what the previous one produced. Twenty rounds are a bound against a
    // conversation that never finishes; the normal way out is a response without commands.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        std::string call;
        request.SerializeToString(&call);
        const vxtest::CurlResult r = m_client.Post(m_service.Url(), call);
        ASSERT_EQ(200, r.status) << r.error;
        // Cleared only after the call was serialized and sent, so results already reported are not
        // sent twice. A downloaded file replaces this default type below.
        request.Clear();
        request.set_type(pbRequest::EResponses);
        if (r.Header("Content-Type") == "application/octet-stream") {
            const std::string name = r.Header("fn");
            if (name == "image.bin") {
                // What the bootloader has already sent is read away with a 10 ms time-out; then
                // the sender gets 3 seconds to wait for a fresh request.
                vxtest::ShimPort port(m_usb);
                port.setTimeouts(10, 0);
                char c;
                while (port.ReadL(&c, 1) == 1) {
                }
                port.setTimeouts(3000, 0);
                norvcode::CXModem xmodem;
                xmodem.m_abortOnGarbage = true;
                // The transfer is counted in whole blocks, so the result may exceed the size of
                // the body.
                EXPECT_GE(xmodem.Send(port, reinterpret_cast<const uint8_t*>(r.body.data()), static_cast<int>(r.body.size()), false),
                          static_cast<int>(r.body.size()));
                Reconnect("app");
                request.set_type(pbRequest::EFWWritten);
            } else if (name == "pack.bin") {
                WriteFile("/5.bin", r.body, false);
                request.set_type(pbRequest::EPackWritten);
            } else {
                WriteFile(name, r.body, true);
                request.set_type(pbRequest::EFileWritten);
            }
            continue;
        }
        pbResponse response;
        ASSERT_TRUE(response.ParseFromString(r.body));
        ASSERT_NE(pbResponse::EError, response.type()) << response.error();
        for (const auto& command : response.ifcommands()) {
            const std::string& d = command.data();
            const DeviceFrame answer = Ask(static_cast<uint8_t>(command.channel()), Bytes(d.begin(), d.end()));
            // Channel, length, code, then the data. The length is the data size plus 4, although
            // the entry holds only three bytes besides the data: 3 data bytes give a length of 7.
            Bytes entry{static_cast<uint8_t>(command.channel()), static_cast<uint8_t>(answer.data().size() + 4),
                        answer.code()};
            const Bytes data = answer.data();
            entry.insert(entry.end(), data.begin(), data.end());
            request.mutable_results()->add_ifresponse()->set_data(std::string(entry.begin(), entry.end()));
            // This command restarts the interface into upload mode, so the old connection is gone
            // before the next command or the image can be sent.
            if (command.channel() == 0x53 && d[0] == 0x06)
                Reconnect("upload");
        }
        if (response.ifcommands_size() == 0)
            break;
    }
    EXPECT_EQ(1, m_service.Counter("conversations-ended"));
    EXPECT_EQ(0, m_service.Counter("unexpected"));

    const auto image = m_dev.Control("image");
    EXPECT_EQ("installed", image.Get("result"));
    // Judged by its header (firmware 0.252, length, CRC), not taken on trust
    // as a header-less image would be.
    EXPECT_EQ("1", image.Get("header"));
    // The checksum is compared across both simulators, so it covers the whole way from the service
    // to the device.
    EXPECT_EQ(m_service.Control("file name=image.bin").Get("crc32"), image.Get("crc32"));
    const auto status = m_dev.Control("status");
    EXPECT_EQ("0.252", status.Get("fw"));
    EXPECT_EQ("13", status.Get("datapack"));
    EXPECT_EQ(m_service.Control("file name=a/b/c.bin").Get("data"), m_dev.Control("file path=a/b/c.bin").Get("data"));
}

} // namespace
