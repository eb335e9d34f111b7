// One simulated VX-417wifi interface: its identity, firmware, WiFi, memory
// card and bootloader, answering the device protocol on every link it has
// (USB through the shim, UDP on the LAN), with faults injected on request.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/devsim/ByteUtil.h"
#include "sim/devsim/CEventLoop.h"
#include "sim/devsim/CFrameParser.h"
#include "sim/devsim/CMemoryCard.h"
#include "sim/devsim/CPingTable.h"
#include "sim/devsim/CUsbTransport.h"
#include "sim/devsim/CXModemReceiver.h"
#include "sim/devsim/MEndpoint.h"

namespace devsim {

class CControlLine;
class CControlAnswer;

// What the command line decides for one interface.
struct TInterfaceConfig {
    int index = 1;             // 1-based, as the control channel names it
    std::string usbPath;       // empty: not on USB
    uint32_t lanAddress = 0;   // 0: not on the LAN
    std::string cardDir;       // empty: card in memory
    unsigned linkUs = 1000;
    unsigned restartMs = 2000;
    unsigned joinMs = 2000;
    unsigned scanMs = 1500;
    std::string serial;        // PP-NNNNNN-CCCC; empty: the default for the index
    bool damaged = false;
    bool unplugged = false;
    bool verbose = false;
};

class CSimInterface {
public:
    enum class EMode { EApp, EBoot, EOff };

    // Device error numbers of error answers (code 0xFF).
    enum EError : uint8_t {
        EInvalidCommand = 1,
        EReceiveTimeout = 4,
        EInvalidSync = 9,
        EResolveFailed = 15,
        ENotAvailable = 19,
    };

    static constexpr uint8_t ms_codeError = 0xFF;
    static constexpr uint8_t ms_codeAck = 0xFE;
    static constexpr size_t ms_wifiConfigSize = 141;
    static constexpr size_t ms_sdRecordSize = 31;
    static constexpr size_t ms_maxFileWrite = 250;

    CSimInterface(CEventLoop& loop, const TInterfaceConfig& config);
    ~CSimInterface();
    CSimInterface(const CSimInterface&) = delete;
    CSimInterface& operator=(const CSimInterface&) = delete;

    // Brings up USB (when configured). The LAN is bound by the simulator.
    bool Start(std::string& error);

    int Index() const { return m_config.index; }
    uint32_t LanAddress() const { return m_config.lanAddress; }
    uint32_t LanNetmask() const { return m_netmask; }
    // Powered, running and on its WiFi network.
    bool AnswersLan() const;

    // Bytes from a host on one of the links.
    void OnBytes(const std::shared_ptr<MEndpoint>& endpoint, const uint8_t* data, size_t length);

    // Control commands addressed to this interface. False: not one of ours.
    bool Control(const CControlLine& line, CControlAnswer& answer);

    std::string SerialText() const;

private:
    struct TOutputFaults {
        unsigned slowMs = 0;
        unsigned slowCount = 0; // answers still to delay; 0 with slowMs set: all
        bool slowForever = false;
        Bytes stray;
        unsigned strayCount = 0;
        unsigned badChecksumCount = 0;
        Bytes oobFrame;         // empty: a default that suits the next answer
        unsigned oobCount = 0;
        unsigned pingReplyCount = 0; // ping replies still to send with pingReplyCode
        uint8_t pingReplyCode = 0xE2;
    };
    struct TCommandFault {
        uint8_t channel;
        uint8_t code;
        bool silent;      // no answer at all
        uint8_t number;   // error number otherwise
        unsigned count;   // 0: until cleared
    };
    struct TFileFault {
        std::string op; // open, write, close, read
        uint8_t status;
        unsigned count;
    };
    struct TScanEntry {
        std::string ssid;
        uint8_t encryption;
        uint8_t sortKey;
        std::string password; // phrase, or WEP key as hexadecimal digits
        bool hidden;
    };
    struct TImageRecord {
        bool present = false;
        std::string result;
        size_t rawSize = 0;
        Bytes image;
        CXModemReceiver::TStats stats;
        bool hasHeader = false;
    };

    // Receiving.
    void FeedParser(const std::shared_ptr<MEndpoint>& endpoint, const uint8_t* data, size_t length);
    void ArmPartialTimer(const std::shared_ptr<MEndpoint>& endpoint);
    void OnFrame(const std::shared_ptr<MEndpoint>& endpoint, const TFrame& frame);
    bool ApplyCommandFault(const std::shared_ptr<MEndpoint>& endpoint, uint8_t channel, uint8_t code);
    void OnMainCommand(const std::shared_ptr<MEndpoint>& endpoint, uint8_t code, const Bytes& params);
    void OnBootCommand(const std::shared_ptr<MEndpoint>& endpoint, uint8_t code, const Bytes& params);
    void OnDataRequest(const std::shared_ptr<MEndpoint>& endpoint, const Bytes& payload);
    void OnRelayRequest(const std::shared_ptr<MEndpoint>& endpoint, const Bytes& payload);
    void StartScan(const std::shared_ptr<MEndpoint>& endpoint);
    void StartPing(const std::shared_ptr<MEndpoint>& endpoint, const Bytes& params);
    bool ForcedFileStatus(const std::string& op, uint8_t& status);

    // Answering.
    void Answer(const std::shared_ptr<MEndpoint>& endpoint, uint8_t channel, uint8_t code, const Bytes& data,
                unsigned delayMs = 0);
    void AnswerError(const std::shared_ptr<MEndpoint>& endpoint, uint8_t channel, uint8_t code, uint8_t number);
    void SendFrame(const std::shared_ptr<MEndpoint>& endpoint, uint8_t channel, const Bytes& payload,
                   unsigned delayMs);
    // Runs `task` at `when` unless the interface restarted meanwhile.
    void Schedule(CEventLoop::Clock::time_point when, CEventLoop::Task task);

    // Records.
    Bytes SerialRecord() const;
    Bytes VersionsRecord() const;
    Bytes WifiDetailRecord() const;
    Bytes WifiConfigRecord() const;
    Bytes SDRecord() const;
    Bytes CBVersionRecord() const;
    uint8_t FirmwareStatus() const;

    // Life cycle.
    void Restart(const char* why, bool intoUpload, unsigned offMs);
    void RestartAfterAnswers(const std::shared_ptr<MEndpoint>& endpoint, const char* why, bool intoUpload);
    void Boot(bool intoUpload);
    void StartJoin(bool immediately);
    bool ConfigJoinable() const;
    void OnTransferEnd(CXModemReceiver::EEnd end, const Bytes& data);
    void SendToUsb(const Bytes& bytes);
    CUsbTransport::TIdentity UsbIdentity() const;
    void SetDefaults();
    void Log(const std::string& text) const;
    void Count(const std::string& name, uint64_t by = 1) { m_counters[name] += by; }

    // Control helpers (CSimInterfaceControl.cpp).
    bool Set(const std::string& key, const std::string& value, std::string& error);
    void Status(CControlAnswer& answer) const;
    bool AddFault(const CControlLine& line, std::string& error);
    void ListFiles(CControlAnswer& answer) const;

    CEventLoop& m_loop;
    TInterfaceConfig m_config;
    std::unique_ptr<CUsbTransport> m_usb;
    bool m_usbWanted; // plugged in by the user (unplug/plug)
    CMemoryCard m_card;
    CXModemReceiver m_receiver;
    CPingTable m_ping;

    // Identity.
    uint16_t m_usbVid, m_usbPid;
    std::string m_usbManufacturer, m_usbProduct;
    uint8_t m_snPrefix;
    uint8_t m_snRange;
    uint32_t m_snNumber;
    uint16_t m_snCheck;

    // Versions.
    uint8_t m_fwMajor;
    uint16_t m_fwMinor;
    uint8_t m_baseBuild, m_baseMajorA, m_baseMajorB;
    uint16_t m_baseMinorA, m_baseMinorB;
    uint8_t m_cbMajor;
    uint16_t m_cbMinor;
    uint16_t m_datapack;
    std::array<uint8_t, 3> m_blVersion;
    Bytes m_updateStatus; // 10 bytes
    bool m_registered;
    int m_nextFwMinor;    // what an image without header installs; -1: one up
    int m_fwStatusOverride;

    // Firmware and life cycle.
    EMode m_mode;
    bool m_fwValid;
    uint64_t m_epoch;
    bool m_neverBack;
    // Fault: file writes answered as sound with 0 bytes taken; count left
    // (ignored while forever).
    unsigned m_takeNothingCount;
    bool m_takeNothingForever;
    unsigned m_restartMs;
    unsigned m_resetDelayMs;
    unsigned m_frameTimeoutMs;
    unsigned m_cIntervalMs;
    bool m_damageNextImage;

    // WiFi.
    Bytes m_wifiConfig; // the 141-byte configuration in force
    bool m_joined;
    CEventLoop::TimerId m_joinTimer;
    uint32_t m_ip, m_netmask, m_gateway, m_dns1, m_dns2;
    std::array<uint8_t, 6> m_mac;
    uint8_t m_wifiByte26, m_moduleMajor, m_moduleMinor;
    unsigned m_joinMs, m_scanMs, m_scanGapMs;
    std::vector<TScanEntry> m_scan;
    Bytes m_lastWifiWritten;
    bool m_pingAvailable;

    // Memory card.
    Bytes m_sdRecord;
    unsigned m_writeLimit;

    // Faults.
    TOutputFaults m_out;
    std::vector<TCommandFault> m_commandFaults;
    std::vector<TFileFault> m_fileFaults;

    // Observations.
    std::map<std::string, uint64_t> m_counters;
    std::deque<std::string> m_seen;
    TImageRecord m_image;
};

} // namespace devsim
