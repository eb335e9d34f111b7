// The shared table of device operations, run over the in-memory port with a
// responder that checks each request before it answers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "LinkTestUtil.h"

using vxtest::MemoryPort;
using vxtest::OperationCase;
using vxtest::OperationCases;
using vxtest::OperationScript;

namespace {

const std::vector<OperationCase>& Table()
{
    static const std::vector<OperationCase> cases = OperationCases();
    return cases;
}

class Operation : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(Operation, RequestAndAnswer)
{
    const OperationCase& c = Table()[GetParam()];
    MemoryPort port;
    OperationScript script(c);
    port.SetResponder([&](MemoryPort& p, const MemoryPort::Bytes& block) {
        p.Feed(script.OnWrite(block.data(), block.size()));
    });
    norvcode::REV3Interface dev;
    dev.setPort(&port);
    vxtest::LogCapture quiet;
    c.run(dev);
    EXPECT_TRUE(script.Complete()) << "not every request was made";
    EXPECT_EQ(0u, port.Pending()) << "answer bytes left unread";
    EXPECT_EQ(0, port.m_timeouts);
}

INSTANTIATE_TEST_SUITE_P(Table, Operation, ::testing::Range<size_t>(0, Table().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Table()[info.param].name; });

// The table's helpers build frames the way the device does; pin them to
// known frames so that a mistake there cannot hide one in the code.
TEST(OperationTableHelpers, KnownFrames)
{
    EXPECT_EQ((vxtest::OpBytes{0x53, 0x04, 0x14, 0x43}), vxtest::CommandFrame(0x53, 0x14));
    EXPECT_EQ((vxtest::OpBytes{0x4D, 0x05, 0xE2, 0xAA, 0x00}), vxtest::Frame(0x4D, {0xE2, 0xAA}));
    EXPECT_EQ((vxtest::OpBytes{0x04, 0x05, 0x0A, 0x01, 0x0A}), vxtest::Frame(4, {0x0A, 0x01}));
    EXPECT_EQ((vxtest::OpBytes{0x0A, 0x06, 0x00, 0x01, 0x02, 0x0F}), vxtest::Frame16({0x01, 0x02}));
}

TEST(OperationTableHelpers, NamesAreUnique)
{
    std::set<std::string> names;
    for (const OperationCase& c : Table())
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
}
