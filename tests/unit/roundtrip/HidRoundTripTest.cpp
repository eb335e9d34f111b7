// Every operation of the table through the real HID port: hidapi calls into
// the shim, 64-byte chunked reports over its socket, and a scripted device
// that sees the reassembled bytes of each write and answers with the case's
// bytes cut into reports again.
#include <gtest/gtest.h>

#include <wx/log.h>

#include "norvcode/CHIDPort.h"
#include "norvcode/REV3Interface.h"
#include "tests/support/HidScriptedPeer.h"
#include "tests/unit/roundtrip/RoundTripTable.h"

using vxtest::HidScriptedPeer;
using vxtest::OperationCase;
using vxtest::OperationScript;
using vxtest::RoundTripTable;

namespace {

// No case needs a read to time out: the patient limit is only there so that
// a lost answer fails the case instead of hanging it. The short one is for
// the final check that nothing further is on its way.
constexpr int kPatientMs = 30000;
constexpr int kShortMs = 100;

class HidOperation : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { m_peer.Export(); }

    HidScriptedPeer m_peer;
};

} // namespace

TEST_P(HidOperation, RoundTrip)
{
    const OperationCase& c = RoundTripTable()[GetParam()];
    // Driven on the peer's thread; read here only after the session has
    // ended, when the peer has handled every report.
    OperationScript script(c);
    m_peer.SetResponder(
        [&script](const HidScriptedPeer::Bytes& written) { return script.OnWrite(written.data(), written.size()); });

    norv::CHIDPort port;
    ASSERT_NO_THROW(port.OpenL());
    port.setTimeouts(kPatientMs, 0);
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    {
        wxLogNull quiet;
        c.run(dev);
    }

    port.setTimeouts(kShortMs, 0);
    char extra = 0;
    EXPECT_EQ(0, port.ReadL(&extra, 1)) << "answer bytes left unread";
    port.Close();
    ASSERT_TRUE(m_peer.WaitForSessionsEnded(1));

    EXPECT_TRUE(script.Complete()) << "not every request was made";
    EXPECT_EQ(vxtest::StepRequests(c), m_peer.Writes()) << "a request not sent as one chunked transfer";
}

// "roundtrip" leads the names so that `ctest -R roundtrip` selects them.
INSTANTIATE_TEST_SUITE_P(roundtrip, HidOperation, ::testing::Range<size_t>(0, RoundTripTable().size()),
                         vxtest::RoundTripCaseName);
