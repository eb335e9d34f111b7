// Base of the server jobs: the request/answer exchange and the relay loop in
// which the online service drives the interface (commands relayed on their
// channels, files and firmware images written, restarts waited for).
#pragma once

#include <string>

#include <wx/string.h>

#include "norvcode/CRPC.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/MFunctionPointer.h"
#include "rpc.pb.h"
#include "vx417_upgradesRPC.pb.h"

class wxEvtHandler;

namespace norvcode {

class CRPCFuture : public CRPC, public MFunctionPointer {
public:
    // The most a firmware image may hold: the interface's whole flash (see
    // docs/architecture.md); a larger one cannot be firmware for it.
    static constexpr size_t KMaxFirmwareImage = 4u << 20;

    CRPCFuture();
    ~CRPCFuture() override;

    const char* getClassName() const override { return "CRPCFuture"; }

    // Bounds of a conversation, far above what any update needs (a firmware
    // update is some ten rounds of a few commands each), so that a service
    // that never ends one, or floods one answer, cannot hold the interface
    // for hours.
    static constexpr int KMaxRounds = 10000;
    static constexpr int KMaxCommandsPerAnswer = 10000;
    // The longest pause the service may ask for, in milliseconds; longer
    // ones are cut to it.
    static constexpr int KMaxSleepMs = 60000;
    // Writes in a row that the interface answers with 0 bytes taken before
    // a file write is given up.
    static constexpr int KMaxEmptyWrites = 3;

    // Relays one command to the device and appends its result to `next`.
    virtual void PerformCommand(REV3Interface& device, const norv::pbIFCommand& command,
                                norvcoderpc::pbRequest& next);
    // The conversation from `request` on, until an answer without commands
    // and without a file; that answer is left in `response`.
    virtual void PerformCommands(REV3Interface& device, norvcoderpc::pbRequest& request,
                                 norvcoderpc::pbResponse& response);
    virtual void ExecRPC(norvcoderpc::pbRequest& request, norvcoderpc::pbResponse& response);
    // With `parse` false, when a file arrived, or when the answer is refused
    // (it throws then), `response` is left as it was.
    virtual void ExecRPC(norvcoderpc::pbRequest& request, norvcoderpc::pbResponse& response,
                         wxMemoryOutputStream& out, bool parse);

    void SetAppInfo(norvcoderpc::pbAppInfo* info);
    void SetAppInfo(norvcoderpc::pbRequest& request);

    void SetEventSink(wxEvtHandler* sink) { m_eventSink = sink; }
    wxEvtHandler* GetEventSink() const { return m_eventSink; }
    bool IsFailed() const { return m_failed; }
    const wxString& GetMessage() const { return m_message; }

protected:
    wxEvtHandler* m_eventSink;
    bool m_failed;
    // The job's result text for the user.
    wxString m_message;

private:
    void writeDeviceFile(REV3Interface& device, wxMemoryOutputStream& stream, const std::string& name,
                         const wxString& text, bool makeDirectories);
};

} // namespace norvcode
