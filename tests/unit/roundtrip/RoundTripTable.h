// The shared operation table as test parameters, for the round trips over
// the real ports.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/OperationCases.h"

namespace vxtest {

inline const std::vector<OperationCase>& RoundTripTable()
{
    static const std::vector<OperationCase> cases = OperationCases();
    return cases;
}

inline std::string RoundTripCaseName(const ::testing::TestParamInfo<size_t>& info)
{
    return RoundTripTable()[info.param].name;
}

// The case's requests, one per step. Each is one frame, and the program hands
// a frame to its port in a single write: one chunked transfer on USB, one
// datagram on the LAN. A frame split over two would reach the device in two
// pieces.
inline std::vector<OpBytes> StepRequests(const OperationCase& c)
{
    std::vector<OpBytes> requests;
    for (const OperationExchange& step : c.exchanges)
        requests.push_back(step.request);
    return requests;
}

} // namespace vxtest
