// What the program and its service library share. Everything that talks to
// the online service (HTTPS through libcurl, TLS through OpenSSL, the
// messages through protobuf) lives in libvx417-service.so, which the
// program opens when a job first needs it (service/ServiceLibrary.h): those
// libraries cost a start-up that shows nothing of them, and most runs never
// talk to the service. No type of theirs appears here.
//
// The library uses the program's own device layer (norvcode, plkutil) and
// toolkit; it is built from the same sources and refused when its version
// is not the program's.
#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

#include "norvcode/DeviceRecords.h"
#include "norvcode/MProgressHandler.h"

namespace vxservice {

// Raised with every change of a type or function below.
constexpr int KInterfaceVersion = 2;

// The most of a page PageText() reads: the conversation refuses larger
// pages anyway (256 KiB).
constexpr size_t KMaxPageTextInput = 256u << 10;

// The entry points the library exports, by these names.
constexpr const char* KVersionSymbol = "vx417_service_version";
constexpr const char* KEntrySymbol = "vx417_service";

// What a job supplies to its conversations: the service's endpoint, the
// application's identity towards it, and where progress goes (read on the
// worker thread).
class JobIdentity : public norvcode::MProgressHandler {
public:
    virtual std::string server() = 0;
    virtual std::string userAgent() = 0;
    virtual std::string appVersion() = 0;
    virtual std::string appLanguage() = 0;
    // A PEM file of further certificates to trust, beside the system's;
    // empty for none.
    virtual wxString trustedCertificates() = 0;
    // The interface is out of its application for a new firmware: from its
    // restart into the firmware-upload mode until the service has been told
    // that the image is written (or the conversation has ended). Cut off in
    // between, the update leaves it in its bootloader. Worker thread.
    virtual void FirmwareAtRisk(bool /*atRisk*/) {}
};

// What made a conversation's call fail, for a caller that tells its user
// the kind (the command line's exit codes).
enum EFailure {
    ENoFailure,
    // No interface on USB, or it could not be opened.
    ENoInterface,
    // The interface did not answer properly, or went away.
    EInterfaceFailed,
    // The service could not be reached, answered with an HTTP error, its own
    // error text or something that is not an answer, or sent what a bound
    // refuses.
    EServiceFailed,
    // The process's stop request (plkutil::StopRequest) ended it.
    EStopped,
};

// The last answer of an update check, as much of it as the program shows.
struct UpdateAnswer {
    // The answer carried an update part at all.
    bool updateResponse = false;
    bool firmwareOffered = false;
    // updateAvailable and latestVersion of the update part, as they came.
    bool updateAvailable = false;
    std::string latestVersion;
    // The page of the update part, its bytes as they came (UTF-8).
    std::string updateHtml;
};

// What an update check read from the interface and got from the service.
struct UpdateCheck {
    // Only the IP address is used.
    norvcode::TWifiDetailTag wifiDetail;
    // Only whether it came is used.
    norvcode::TCBVerResponseTag cbVersion;
    // The firmware status read during the check was not "sound".
    bool cbCorrupt = false;
    UpdateAnswer answer;
};

// How a registration conversation ended.
struct RegistrationAnswer {
    // The last answer's type, as the service sent it.
    int type = 0;
    // The last answer was an ERegisterURL answer / an ERegData answer.
    bool isRegisterUrl = false;
    bool isRegData = false;
    // The address the last answer carried, if any, its bytes as they came.
    bool hasUrl = false;
    std::string url;
};

// The conversations of one job, made by the library for it and kept from
// run to run (its connection, and with it the TLS session, is reused). A
// call that fails leaves the user's text in `message` and has logged why.
class Conversation {
public:
    // Deletes it, inside the library that made it.
    virtual void Release() = 0;
    // The interface on USB is opened and read, then the service asked.
    virtual bool CheckForUpdate(UpdateCheck& check, wxString& message) = 0;
    virtual bool UpdateFirmware(wxString& message) = 0;
    // Kind 0 (`fetchData` false) asks for the registration page, kind 1
    // for the registration data.
    virtual bool Register(bool fetchData, RegistrationAnswer& answer, wxString& message) = 0;
    // What the last call that failed ran into, and the text of what was
    // thrown then (the cause, which `message` may not name).
    virtual EFailure LastFailure() const = 0;
    virtual wxString LastFailureText() const = 0;

protected:
    ~Conversation() = default;
};

class Service {
public:
    virtual Conversation* NewConversation(JobIdentity& job) const = 0;
    // At the end of the program: what the libraries set up at first use.
    virtual void Shutdown() const = 0;
    // The text a service page shows, for a terminal: libxml2's HTML parser
    // reads it (nothing fetched), block elements end lines, scripts and
    // styles are left out, entities decoded. UTF-8 in and out, at most
    // KMaxPageTextInput bytes of `html` read. Control characters stay as
    // they came: the caller escapes them for where the text goes.
    virtual std::string PageText(const std::string& html) const = 0;

protected:
    ~Service() = default;
};

} // namespace vxservice

extern "C" {
// KInterfaceVersion of the library.
int vx417_service_version();
// The library's service, set up on the first call (libcurl's global
// initialisation among it).
const vxservice::Service* vx417_service();
}
