#include "norvcode/HidReportDescriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace norv {

namespace {

// Item prefixes with their size bits masked off (HID 1.11, 6.2.2).
enum : uint8_t {
    EInput = 0x80,       // main
    EReportSize = 0x74,  // global
    EReportId = 0x84,    // global
    EReportCount = 0x94, // global
    EPush = 0xA4,        // global
    EPop = 0xB4,         // global
    ELongItem = 0xFE,
};

struct GlobalState {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Hostile descriptors may multiply two 32-bit values and add them up many
// times; the sum saturates far above any real report so it cannot wrap.
constexpr uint64_t kBitLimit = uint64_t(1) << 40;

} // namespace

size_t HidReportDescriptor::maxInputReportSize(const uint8_t* descriptor, size_t length)
{
    if (descriptor == nullptr)
        return 0;

    GlobalState state;
    std::vector<GlobalState> stack;
    std::map<uint32_t, uint64_t> inputBits; // per report id
    bool numbered = false;

    size_t pos = 0;
    while (pos < length) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == ELongItem) {
            // Long items carry vendor data only; skip them whole.
            if (length - pos < 3)
                return 0;
            const size_t dataSize = descriptor[pos + 1];
            if (length - pos - 3 < dataSize)
                return 0;
            pos += 3 + dataSize;
            continue;
        }
        static const size_t kDataSizes[4] = {0, 1, 2, 4};
        const size_t dataSize = kDataSizes[prefix & 0x03];
        if (length - pos - 1 < dataSize)
            return 0;
        uint32_t value = 0;
        for (size_t i = 0; i < dataSize; ++i)
            value |= uint32_t(descriptor[pos + 1 + i]) << (8 * i);
        pos += 1 + dataSize;

        switch (prefix & 0xFC) {
        case EReportSize:
            state.reportSize = value;
            break;
        case EReportCount:
            state.reportCount = value;
            break;
        case EReportId:
            state.reportId = value;
            numbered = true;
            break;
        case EPush:
            stack.push_back(state);
            break;
        case EPop:
            // An unbalanced Pop keeps the current state rather than failing:
            // the sizes already declared are still what the device sends.
            if (!stack.empty()) {
                state = stack.back();
                stack.pop_back();
            }
            break;
        case EInput: {
            // Both terms are capped first, so the sum cannot wrap.
            const uint64_t itemBits = std::min(kBitLimit, uint64_t(state.reportSize) * state.reportCount);
            uint64_t& bits = inputBits[state.reportId];
            bits = std::min(kBitLimit, bits + itemBits);
            break;
        }
        default:
            break;
        }
    }

    size_t largest = 0;
    for (const auto& report : inputBits) {
        if (report.second == 0)
            continue;
        size_t bytes = static_cast<size_t>((report.second + 7) / 8);
        if (numbered && report.first != 0)
            ++bytes;
        largest = std::max(largest, bytes);
    }
    return largest;
}

} // namespace norv
