// The service library (libvx417-service.so): the conversations of the server
// jobs with the online service, and what they need that the rest of the
// program does not: libcurl, OpenSSL, protobuf and (for the command line's
// page text) libxml2. The interface on USB is the program's own (norvcode),
// reached through its symbols.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <google/protobuf/stubs/common.h>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "service/PageText.h"
#include "service/ServiceInterface.h"
#include "norvcode/CHIDPort.h"
#include "norvcode/CRPCFuture.h"
#include "norvcode/IPAddressToString.h"
#include "norvcode/REV3Interface.h"
#include "plkutil/Exception.h"
#include "plkutil/StopRequest.h"
#include "plkutil/Util.h"

namespace {

// The firmware status of a sound code block.
constexpr uint8_t KFirmwareSound = 4;

wxString ThrowableText(const plkutil::Throwable& e)
{
    const wchar_t* text = e.getMessageW();
    return text ? wxString(text) : wxString();
}

// The user's text for a check or update that found no interface on USB.
wxString NoDeviceText()
{
    return _("No VX-417wifi device is currently connected to a USB port.\nPlease connect a device to the USB port in "
             "order to check for updates.");
}

// Opens the interface on USB with tracing off and the given read time-out.
void OpenDevice(norv::CHIDPort& port, norvcode::REV3Interface& device, int readTimeoutMs)
{
    port.m_vid = norv::CHIDPort::ms_vid;
    port.m_pid = norv::CHIDPort::ms_pid;
    port.OpenL();
    device.setPort(&port);
    device.setTrace(false);
    port.setTimeouts(readTimeoutMs, 0);
}

class ServiceConversation final : public norvcode::CRPCFuture, public vxservice::Conversation {
public:
    explicit ServiceConversation(vxservice::JobIdentity& job) : m_job(job) { SetProgressHandler(&job); }

    const char* getClassName() const override { return "ServiceConversation"; }

    // Never queued on a runner itself: the program's job runs the calls
    // below from its own Exec().
    bool Exec() override { return false; }

    std::string server() override { return m_job.server(); }
    std::string userAgent() override { return m_job.userAgent(); }
    std::string appVersion() override { return m_job.appVersion(); }
    std::string appLanguage() override { return m_job.appLanguage(); }
    wxString trustedCertificates() override { return m_job.trustedCertificates(); }

    void Release() override { delete this; }
    bool CheckForUpdate(vxservice::UpdateCheck& check, wxString& message) override;
    bool UpdateFirmware(wxString& message) override;
    bool Register(bool fetchData, vxservice::RegistrationAnswer& answer, wxString& message) override;
    vxservice::EFailure LastFailure() const override { return m_failure; }
    wxString LastFailureText() const override { return m_failureText; }

    using CRPCFuture::ExecRPC;
    void ExecRPC(norvcoderpc::pbRequest& request, norvcoderpc::pbResponse& response, wxMemoryOutputStream& out,
                 bool parse) override;
    void PerformCommand(norvcode::REV3Interface& device, const norv::pbIFCommand& command,
                        norvcoderpc::pbRequest& next) override;

private:
    // Runs the conversation from `request` on, noting on the way which side
    // a failure came from.
    void Converse(norvcode::REV3Interface& device, norvcoderpc::pbRequest& request,
                  norvcoderpc::pbResponse& response);
    // Records a failure: its kind (the stop request wins over where it
    // struck) and what was thrown.
    void Failed(vxservice::EFailure kind, const plkutil::Throwable& e);
    void SetAtRisk(bool atRisk);

    vxservice::JobIdentity& m_job;
    vxservice::EFailure m_failure = vxservice::ENoFailure;
    wxString m_failureText;
    // Whose the step of the conversation that runs is: the service's (an
    // exchange, and what a bound of the relay refuses of its answer) or the
    // interface's (the relay, images and files written, restarts).
    vxservice::EFailure m_side = vxservice::EServiceFailed;
    int m_exchanges = 0;
    bool m_atRisk = false;
};

void ServiceConversation::Failed(vxservice::EFailure kind, const plkutil::Throwable& e)
{
    m_failure = plkutil::StopRequest::IsRaised() ? vxservice::EStopped : kind;
    m_failureText = ThrowableText(e);
}

void ServiceConversation::SetAtRisk(bool atRisk)
{
    if (atRisk == m_atRisk)
        return;
    m_atRisk = atRisk;
    m_job.FirmwareAtRisk(atRisk);
}

void ServiceConversation::ExecRPC(norvcoderpc::pbRequest& request, norvcoderpc::pbResponse& response,
                                  wxMemoryOutputStream& out, bool parse)
{
    // Telling the service that the image is written: the interface runs its
    // new firmware, or the restart wait has given up on it.
    if (request.type() == norvcoderpc::pbRequest::EFWWritten)
        SetAtRisk(false);
    m_side = vxservice::EServiceFailed;
    ++m_exchanges;
    CRPCFuture::ExecRPC(request, response, out, parse);
    // The relay refuses an image that cannot be firmware, and a conversation
    // past its rounds, before the interface is touched: the service's doing.
    const bool refusedImage =
        m_fileName == "image.bin" &&
        (out.GetLength() == 0 || out.GetLength() > static_cast<wxFileOffset>(KMaxFirmwareImage));
    if (!refusedImage && m_exchanges < KMaxRounds)
        m_side = vxservice::EInterfaceFailed;
}

void ServiceConversation::PerformCommand(norvcode::REV3Interface& device, const norv::pbIFCommand& command,
                                         norvcoderpc::pbRequest& next)
{
    // Code 6 on the main channel restarts the interface into its bootloader's
    // firmware-upload mode.
    if (command.channel() == norvcode::REV3Interface::EChannelMain && command.has_data() &&
        !command.data().empty() && static_cast<uint8_t>(command.data()[0]) == 6)
        SetAtRisk(true);
    CRPCFuture::PerformCommand(device, command, next);
}

void ServiceConversation::Converse(norvcode::REV3Interface& device, norvcoderpc::pbRequest& request,
                                   norvcoderpc::pbResponse& response)
{
    m_exchanges = 0;
    m_side = vxservice::EServiceFailed;
    try {
        PerformCommands(device, request, response);
    } catch (const plkutil::Throwable& e) {
        SetAtRisk(false);
        Failed(m_side, e);
        throw;
    }
    SetAtRisk(false);
}

bool ServiceConversation::CheckForUpdate(vxservice::UpdateCheck& check, wxString& message)
{
    // Whatever this run ends with, no answer of an earlier run may stand for
    // it.
    check.answer = vxservice::UpdateAnswer();
    m_failure = vxservice::ENoFailure;

    norv::CHIDPort port;
    norvcode::REV3Interface device;
    norvcoderpc::pbRequest request;
    // Up to the request, every failure means the interface could not be
    // opened or read; from there on the conversation's own text says more.
    vxservice::EFailure side = vxservice::ENoInterface;
    try {
        OpenDevice(port, device, 2500);
        side = vxservice::EInterfaceFailed;
        check.cbCorrupt = false;
        try {
            uint8_t blVersion[8];
            device.getBLVersion(blVersion);
            if (device.getFWStatus() == KFirmwareSound) {
                // Out of the bootloader into the main application; the
                // second reset finishes what the first began once the
                // interface is back.
                device.BLResetInterface();
                norvcode::CRPC::WaitReconnect(port);
                device.BLResetInterface();
            } else {
                check.cbCorrupt = true;
            }
        } catch (const plkutil::IOException&) {
            // A running application does not serve the bootloader's channel:
            // the interface is then taken as sound.
        }
        port.setTimeouts(5000, 0);

        std::string serial;
        norvcode::Response serialAnswer;
        if (!check.cbCorrupt) {
            serialAnswer = device.getSerialNo(serial);
            device.getWifiDetail(&check.wifiDetail);
        }

        request.set_type(norvcoderpc::pbRequest::EUpdate);
        norvcoderpc::pbUpdateRequest* update = request.mutable_updaterq();
        SetAppInfo(update->mutable_appinfo());
        if (check.cbCorrupt) {
            update->set_cbcorrupt(true);
        } else {
            const plkutil::CBuffer& data = serialAnswer.getData();
            const size_t snLength = std::min<size_t>(8, data.getDataLen());
            update->set_sn(reinterpret_cast<const char*>(data.getData()), snLength);
            update->set_ip(norvcode::IPAddressToString(check.wifiDetail.ipAddress));
            try {
                device.getCBVersion(&check.cbVersion);
                update->set_cbcorrupt(false);
            } catch (const plkutil::IOException&) {
                wxLogError("Failed to retrieve cb version");
                update->set_cbcorrupt(true);
            }
        }
        update->set_old(false);
    } catch (const plkutil::Throwable& e) {
        Failed(side, e);
        message = NoDeviceText();
        wxLogError("%s", plkutil::Util::LogSafe(ThrowableText(e)));
        return false;
    }

    norvcoderpc::pbResponse last;
    try {
        Converse(device, request, last);
    } catch (const plkutil::Throwable& e) {
        const wxString text = ThrowableText(e);
        wxLogError("%s", plkutil::Util::LogSafe(text));
        // A failure without a text of its own gives the user nothing to go
        // on; the check's general text at least says what to look at.
        message = text.empty() ? NoDeviceText() : text;
        return false;
    }
    if (last.has_updateresponse()) {
        const norvcoderpc::pbUpdateResponse& update = last.updateresponse();
        check.answer.updateResponse = true;
        check.answer.firmwareOffered = update.has_fwupdateavailable() && update.fwupdateavailable();
        check.answer.updateAvailable = update.has_updateavailable() && update.updateavailable();
        check.answer.latestVersion = update.latestversion();
        check.answer.updateHtml = update.updatehtml();
    }
    return true;
}

bool ServiceConversation::UpdateFirmware(wxString& message)
{
    m_failure = vxservice::ENoFailure;
    norv::CHIDPort port;
    norvcode::REV3Interface device;
    try {
        OpenDevice(port, device, 5000);
    } catch (const plkutil::Throwable& e) {
        Failed(vxservice::ENoInterface, e);
        message = NoDeviceText();
        wxLogError("%s", plkutil::Util::LogSafe(ThrowableText(e)));
        return false;
    }

    try {
        norvcoderpc::pbRequest request;
        request.set_type(norvcoderpc::pbRequest::EFWUpdate);
        SetAppInfo(request);
        norvcoderpc::pbResponse response;
        Converse(device, request, response);
    } catch (const plkutil::Throwable& e) {
        message = ThrowableText(e);
        wxLogError("%s", plkutil::Util::LogSafe(message));
        return false;
    }
    return true;
}

bool ServiceConversation::Register(bool fetchData, vxservice::RegistrationAnswer& answer, wxString& message)
{
    answer = vxservice::RegistrationAnswer();
    m_failure = vxservice::ENoFailure;

    norv::CHIDPort port;
    norvcode::REV3Interface device;
    norvcode::Response serialAnswer;
    vxservice::EFailure side = vxservice::ENoInterface;
    try {
        port.m_vid = norv::CHIDPort::ms_vid;
        port.m_pid = norv::CHIDPort::ms_pid;
        port.OpenL();
        side = vxservice::EInterfaceFailed;
        device.setPort(&port);
        device.setTrace(false);
        std::string serial;
        serialAnswer = device.getSerialNo(serial);
    } catch (const plkutil::Throwable& e) {
        Failed(side, e);
        const wxString text = ThrowableText(e);
        wxLogError("%s", plkutil::Util::LogSafe(text));
        message = wxString::Format(_("Unable to communicate with the VX-417wifi device: %s"), text);
        return false;
    }

    try {
        norvcoderpc::pbRequest request;
        norvcoderpc::pbResponse response;
        const plkutil::CBuffer& data = serialAnswer.getData();
        const size_t snLength = std::min<size_t>(8, data.getDataLen());
        request.set_type(fetchData ? norvcoderpc::pbRequest::EGetRegData : norvcoderpc::pbRequest::ERegister);
        SetAppInfo(request);
        request.set_sn(reinterpret_cast<const char*>(data.getData()), snLength);
        Converse(device, request, response);

        answer.type = static_cast<int>(response.type());
        answer.isRegisterUrl = response.type() == norvcoderpc::pbResponse::ERegisterURL;
        answer.isRegData = response.type() == norvcoderpc::pbResponse::ERegData;
        answer.hasUrl = response.has_registerurl();
        if (answer.hasUrl)
            answer.url = response.registerurl();
    } catch (const plkutil::Throwable& e) {
        message = ThrowableText(e);
        wxLogError("%s", plkutil::Util::LogSafe(message));
        return false;
    }
    return true;
}

class ServiceImpl final : public vxservice::Service {
public:
    vxservice::Conversation* NewConversation(vxservice::JobIdentity& job) const override
    {
        return new ServiceConversation(job);
    }

    std::string PageText(const std::string& html) const override { return vxservice::PageText(html); }

    void Shutdown() const override
    {
        curl_global_cleanup();
        google::protobuf::ShutdownProtobufLibrary();
    }
};

} // namespace

extern "C" int vx417_service_version()
{
    return vxservice::KInterfaceVersion;
}

extern "C" const vxservice::Service* vx417_service()
{
    static const ServiceImpl service;
    static std::once_flag once;
    std::call_once(once, [] {
        // Before the first transfer, once per process.
        if (curl_global_init(CURL_GLOBAL_ALL) != 0)
            wxLogError("Global init failed");
    });
    return &service;
}
