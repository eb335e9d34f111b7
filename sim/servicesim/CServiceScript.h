// The service's side of the conversations: which answer each request gets.
// A script is a set of conversations, each opened by its first request type
// (EUpdate, EFWUpdate, ERegister, EGetRegData) and continued by follow-up
// requests (EResponses, EFWWritten, EPackWritten, EFileWritten) whose type
// every step checks. Behaviour and contents: sim/servicesim/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vx417_upgradesRPC.pb.h"

namespace servicesim {

// One answer as it goes on the wire; the server adds the cookie.
struct TAnswer {
    enum EKind { EMessage, EFile, EStatus, EDrop };
    EKind kind = EMessage;
    int status = 200;
    std::string contentType;
    std::string body;
    bool hasFileName = false;
    std::string fileName;
    std::string location;
    // One line for the request log: "ECommands 1 command", "file image.bin 4116 bytes", ...
    std::string summary;
};

class CServiceScript {
public:
    enum EConversation { ENone, ECheck, EFirmware, ERegister, ERegData, ERounds };

    struct TSettings {
        bool offerFirmware = true;
        bool firmware = true;
        bool registration = true;
        // The update check replaced by `roundCount` rounds of one cheap
        // relayed command each, for measuring the relay's own cost.
        bool rounds = false;
        unsigned roundCount = 200;
        // Rounds for ever instead of roundCount.
        bool endless = false;
        // Commands per round and the data of each (channel 0x53); empty data
        // makes commands that the utility skips.
        unsigned roundCommands = 1;
        std::string roundCommand = std::string(1, '\x04');
        size_t imageBodySize = 4096;
        size_t packBodySize = 1000;
        int sleepMs = 100;
        std::string registerPageBase;  // "https://host:port"
        // Sent as the registration address instead of the page's when not
        // empty.
        std::string registerUrl;
    };

    CServiceScript();

    static const char* Names() { return "check, firmware, register, all, rounds"; }
    bool Select(const std::string& name, std::string& error);
    const std::string& Name() const { return m_name; }

    TSettings& Settings() { return m_settings; }

    // The answer to a request that parsed; `conversation` and `step` say
    // where in the script it landed (for the request log).
    TAnswer Answer(const norvcoderpc::pbRequest& request);

    EConversation Current() const { return m_current; }
    int Step() const { return m_step; }
    // Which conversation and step (1, 2, ...) gave the last answer; 0 when
    // the request was refused.
    EConversation AnsweredBy() const { return m_answeredBy; }
    int AnsweredStep() const { return m_answeredStep; }
    static const char* ConversationName(EConversation c);

    unsigned Started() const { return m_started; }
    unsigned Ended() const { return m_ended; }
    unsigned Unexpected() const { return m_unexpected; }
    unsigned FilesSent() const { return m_filesSent; }
    void ResetCounters() { m_started = m_ended = m_unexpected = m_filesSent = 0; }

    // The files of the firmware conversation, for tests that compare what
    // reached the interface.
    std::vector<uint8_t> Image() const;
    std::vector<uint8_t> Pack() const;
    static std::vector<uint8_t> NestedFile();
    static const char* NestedFileName() { return "a/b/c.bin"; }
    static constexpr unsigned ms_imageFwMajor = 0, ms_imageFwMinor = 252, ms_imageCbMajor = 0, ms_imageCbMinor = 64;
    static constexpr unsigned ms_packVersion = 13;

    static TAnswer Message(const norvcoderpc::pbResponse& response);
    static TAnswer File(const std::string* name, const std::vector<uint8_t>& data);
    static TAnswer Error(const std::string& text);

private:
    TAnswer Begin(EConversation c, const norvcoderpc::pbRequest& request);
    TAnswer Continue(const norvcoderpc::pbRequest& request);
    TAnswer CheckStep(int step);
    TAnswer FirmwareStep(int step);
    TAnswer RegisterStep(int step, const norvcoderpc::pbRequest& request);
    TAnswer RegDataStep(int step);
    TAnswer RoundsStep(int step);
    // The request type the current step waits for.
    norvcoderpc::pbRequest::RequestType Expected() const;
    TAnswer End(TAnswer answer);

    std::string m_name;
    TSettings m_settings;
    EConversation m_current;
    int m_step;
    EConversation m_answeredBy;
    int m_answeredStep;
    std::string m_serialHex;
    unsigned m_started, m_ended, m_unexpected, m_filesSent;
};

} // namespace servicesim
