// The rules of a registration, the same for the window and the command line.
// A registration takes two conversations with the service and one step by
// the user between them: kind 0 sends the interface's serial number and
// receives the address of the registration page; once the user has been
// there, kind 1 fetches the registration data while the service drives the
// interface through the relay.
//
// A run that did not end the way its kind needs is a failure the user is
// told about:
//   - kind 0 must end with an ERegisterURL answer that carries a non-empty
//     address ("The service did not send a registration page."), and that
//     address must be an http or https URL with a host; anything else is
//     logged and refused ("The service sent a registration page address that
//     cannot be opened."), so that no browser and no user ever gets an empty,
//     stale or foreign address;
//   - kind 1 must end with an ERegData answer ("The service did not confirm
//     the registration.").
#pragma once

#include <string>

#include <wx/string.h>

#include "service/ServiceInterface.h"

namespace vxservice {

// Whether `url` may be handed to a browser (or shown as the page to open):
// http or https (in any case) followed by "//" and a non-empty host, and no
// blank or control character anywhere.
bool IsWebAddress(const wxString& url);

// The address as a browser gets it: its bytes in the C library's multibyte
// encoding.
wxString RegistrationAddress(const std::string& bytes);

// `bytes` in double quotes, with quotes, backslashes, control characters and
// bytes outside ASCII escaped: an address from outside, fit for one log line.
wxString QuotedForLog(const std::string& bytes);

// What one run's answer was found to carry.
struct RegistrationOutcome {
    // Kind 0: an address arrived (kept in the caller's address even when it
    // is then refused). Kind 1: the data arrived.
    bool urlReceived = false;
    bool regDataReceived = false;
};

// Applies the rules above to the answer of a run that the conversation
// completed. True when the run did what its kind needs; otherwise false, with
// `message` set for the user and the reason logged. A received address is
// stored in `address`, which is otherwise left as it was.
bool AcceptRegistration(bool fetchData, const RegistrationAnswer& answer, std::string& address,
                        RegistrationOutcome& outcome, wxString& message);

} // namespace vxservice
