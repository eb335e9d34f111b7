// The record parsers of the device operations fed with hostile answers:
// the answer checks on an answer made from the input, and the operations
// that read without a command pause (channel 4 requests, the scan run, ping
// replies) over the input as the device's stream. Every record lives on the
// heap at its exact size, so a copy past it shows.
#include <memory>
#include <string>
#include <vector>

#include "FuzzPort.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"

using namespace norvcode;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vxfuzz::InitOnce();
    return 0;
}

namespace {

void checkAnswer(REV3Interface& dev, uint8_t which, const Response& answer)
{
    switch (which % 12) {
    case 0: {
        std::string serial;
        dev.checkSerialNo(answer, serial);
        break;
    }
    case 1:
        dev.checkVersions(answer, std::make_unique<TVersionsTag>().get());
        break;
    case 2:
        dev.checkAck(answer, "Failed to reset interface");
        break;
    case 3:
        dev.checkIdentify(answer);
        break;
    case 4:
        dev.checkSDDetail(answer, std::make_unique<TSDDetailTag>().get());
        break;
    case 5:
        dev.checkWifiConfig(answer, std::make_unique<TCurrentWifiConfigTag>().get());
        break;
    case 6:
        dev.checkWifiDetail(answer, std::make_unique<TWifiDetailTag>().get());
        break;
    case 7: {
        auto req = std::make_unique<TPingReqTag>();
        req->count = 2;
        req->counted = 1;
        dev.checkPingStart(answer, req.get());
        break;
    }
    case 8:
        dev.checkPingReply(answer, std::make_unique<TPingRspTag>().get());
        break;
    case 9: {
        auto out = std::make_unique<uint8_t[]>(3);
        dev.checkBLVersion(answer, out.get());
        break;
    }
    case 10:
        dev.checkFWStatus(answer);
        break;
    default: {
        std::vector<TScanResultTag> networks;
        dev.collectScanResults(answer, networks);
        break;
    }
    }
}

void readOperation(REV3Interface& dev, uint8_t which)
{
    switch (which % 9) {
    case 0:
        dev.getCBVersion(std::make_unique<TCBVerResponseTag>().get());
        break;
    case 1:
        dev.getUpdateStatus(std::make_unique<TUpdateStatusResponseTag>().get());
        break;
    case 2:
        dev.isRegistered();
        break;
    case 3: {
        auto req = std::make_unique<TOpenFileTag>();
        req->mode = which & 0x10 ? 3 : 1;
        dev.openFile(req.get());
        break;
    }
    case 4: {
        std::vector<uint8_t> block(300, 0x5A);
        dev.writeFile(block.data(), static_cast<unsigned>(block.size()));
        break;
    }
    case 5:
        dev.closeFile();
        break;
    case 6: {
        std::vector<uint8_t> out(1 + (which >> 4) * 17);
        dev.readCBData(out.data(), static_cast<unsigned>(out.size()));
        break;
    }
    case 7:
        dev.readPing(std::make_unique<TPingRspTag>().get());
        break;
    default: {
        std::vector<TScanResultTag> networks;
        dev.collectScanResults(dev.readResponse(0x4D), networks);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    vxfuzz::FuzzPort port(data + 2, size - 2);
    vxfuzz::ChooseLogLevel(data[0] & 0x40);
    REV3Interface dev;
    dev.setPort(&port);
    dev.setTrace(data[0] & 0x80);
    if (data[0] & 1) {
        // The first stream byte is the answer code, the rest its data; the
        // scan run reads its further answers from what follows.
        const uint8_t code = size > 2 ? data[2] : 0;
        const size_t dataLength = size > 3 ? std::min<size_t>(size - 3, 251) : 0;
        const Response answer(code, reinterpret_cast<const char*>(data + 3), static_cast<unsigned>(dataLength));
        try {
            checkAnswer(dev, data[1], answer);
        } catch (const plkutil::Throwable&) {
        }
        return 0;
    }
    while (port.Remaining()) {
        const size_t before = port.Remaining();
        try {
            readOperation(dev, data[1]);
        } catch (const plkutil::Throwable&) {
        }
        if (port.Remaining() == before)
            break;
    }
    return 0;
}
