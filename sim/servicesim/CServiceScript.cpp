/*
 * Plays the service's side of a few scripted conversations, turning each request into the next
 * answer. Answer sends a first request through Begin, which checks the selected script and resets
 * the state, and other requests straight to Continue. Continue compares the request's type with
 * Expected, advances m_step and calls the step function of the current conversation; the last step
 * goes through End, which clears the state. One conversation runs at a time, held in m_current and
 * m_step. Requests that do not fit get an error answer and are counted in m_unexpected.
 */
#include "sim/servicesim/CServiceScript.h"

#include "rpc.pb.h"
#include "sim/devsim/ByteUtil.h"
#include "sim/devsim/CFirmwareImage.h"

namespace servicesim {

using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;

namespace {

// Channels as the interface numbers them.
constexpr int ms_chCommand = 0x53;
constexpr int ms_chData = 4;
constexpr int ms_chService = 10;

// The bytes are copied by range, not as a C string, so a zero byte such as the second one of
// {0x0A, 0x00} survives.
void AddCommand(pbResponse& response, int channel, std::initializer_list<uint8_t> data)
{
    norv::pbIFCommand* command = response.add_ifcommands();
    command->set_channel(channel);
    command->set_data(std::string(data.begin(), data.end()));
}

// Bytes that look like nothing in particular but are the same in every run,
// so that a test can compare what reached the interface.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    // A linear congruential generator that wraps modulo 2^32. The top byte is used because the low
    // bits of such a generator repeat after short periods. Seed 0, for instance, gives x =
    // 0x3C6EF35F and a first byte of 0x3C.
    std::vector<uint8_t> out(size);
    uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

const char* ms_upToDatePage =
    "<html><body><h3>Your VX-417wifi is up to date</h3>"
    "<p>No newer firmware is available for this interface.</p></body></html>";

const char* ms_offerPage =
    "<html><body><h3>A firmware update is available</h3>"
    "<p>Firmware 0.252 is ready for your VX-417wifi. Keep the interface on USB while it is written.</p>"
    "<p><MYBUTTON ID=2000 NAME=Update></p>"
    "<p><a href=\"appevt:fwupdate\">Update the firmware now</a></p></body></html>";

} // namespace

CServiceScript::CServiceScript()
    : m_name("all"), m_current(ENone), m_step(0), m_answeredBy(ENone), m_answeredStep(0), m_started(0), m_ended(0), m_unexpected(0), m_filesSent(0)
{
}

const char* CServiceScript::ConversationName(EConversation c)
{
    switch (c) {
    case ECheck: return "check";
    case EFirmware: return "firmware";
    case ERegister: return "register";
    case ERegData: return "regdata";
    case ERounds: return "rounds";
    case ENone: break;
    }
    return "none";
}

// Sets which first requests Begin will accept and drops a conversation in progress, while the
// counters run on. The update check has no flag of its own: it is open in every script, but under
// "rounds" the same request starts the rounds conversation instead. Sizes, sleep time and the
// other settings stay as they were.
bool CServiceScript::Select(const std::string& name, std::string& error)
{
    TSettings& s = m_settings;
    s.rounds = false;
    if (name == "check") {
        s.offerFirmware = false;
        s.firmware = false;
        s.registration = false;
    } else if (name == "firmware") {
        s.offerFirmware = true;
        s.firmware = true;
        s.registration = false;
    } else if (name == "register") {
        s.offerFirmware = false;
        s.firmware = false;
        s.registration = true;
    } else if (name == "all") {
        s.offerFirmware = true;
        s.firmware = true;
        s.registration = true;
    } else if (name == "rounds") {
        s.offerFirmware = false;
        s.firmware = false;
        s.registration = false;
        s.rounds = true;
    } else {
        error = "unknown script " + name + " (scripts: " + Names() + ")";
        return false;
    }
    m_name = name;
    m_current = ENone;
    m_step = 0;
    return true;
}

// The summary holds the response type, then the number of commands if there are some and the sleep
// time if it was set, as in "ECommands commands=1 sleeptime=500".
TAnswer CServiceScript::Message(const pbResponse& response)
{
    TAnswer a;
    a.kind = TAnswer::EMessage;
    a.contentType = "application/x-protobuf";
    response.SerializeToString(&a.body);
    a.summary = pbResponse::ResponseType_Name(response.type());
    if (response.ifcommands_size() > 0)
        a.summary += " commands=" + std::to_string(response.ifcommands_size());
    if (response.has_sleeptime())
        a.summary += " sleeptime=" + std::to_string(response.sleeptime());
    return a;
}

// A null `name` means that the answer carries no file name at all, which hasFileName keeps apart
// from an empty one.
TAnswer CServiceScript::File(const std::string* name, const std::vector<uint8_t>& data)
{
    TAnswer a;
    a.kind = TAnswer::EFile;
    a.contentType = "application/octet-stream";
    a.body.assign(data.begin(), data.end());
    a.hasFileName = name != nullptr;
    if (name)
        a.fileName = *name;
    a.summary = "file " + (name ? *name : std::string("(no fn)")) + " " + std::to_string(data.size()) + " bytes";
    return a;
}

// An error travels as an ordinary protobuf message of type EError, so its kind and content type
// are those of other messages.
TAnswer CServiceScript::Error(const std::string& text)
{
    pbResponse response;
    response.set_type(pbResponse::EError);
    response.set_error(text);
    return Message(response);
}

std::vector<uint8_t> CServiceScript::Image() const
{
    return devsim::CFirmwareImage::MakeImage(ms_imageFwMajor, ms_imageFwMinor, ms_imageCbMajor, ms_imageCbMinor,
                                             Pattern(m_settings.imageBodySize, 0x56584657));
}

// The header is six bytes: four letters, then the version in the two bytes that start as zero. The
// pack is therefore packBodySize + 6 bytes long.
std::vector<uint8_t> CServiceScript::Pack() const
{
    std::vector<uint8_t> pack = {'V', 'X', 'D', 'P', 0, 0};
    devsim::PutLE16(&pack[4], ms_packVersion);
    const std::vector<uint8_t> body = Pattern(m_settings.packBodySize, 0x56584450);
    pack.insert(pack.end(), body.begin(), body.end());
    return pack;
}

std::vector<uint8_t> CServiceScript::NestedFile()
{
    // Longer than one write of the interface (250 bytes), so the writer loops.
    return Pattern(300, 0x00ABC000);
}

TAnswer CServiceScript::Answer(const pbRequest& request)
{
    // Cleared before anything is decided, so that after a refused request these two do not still
    // name the step that answered the previous one. Continue sets them once a request is accepted.
    m_answeredBy = ENone;
    m_answeredStep = 0;
    switch (request.type()) {
    case pbRequest::EUpdate: return Begin(m_settings.rounds ? ERounds : ECheck, request);
    case pbRequest::EFWUpdate: return Begin(EFirmware, request);
    case pbRequest::ERegister: return Begin(ERegister, request);
    case pbRequest::EGetRegData: return Begin(ERegData, request);
    default: return Continue(request);
    }
}

TAnswer CServiceScript::Begin(EConversation c, const pbRequest& request)
{
    // ECheck and ERounds need no flag here because Answer has already chosen between them by
    // m_settings.rounds.
    const bool offered = c == ECheck || c == ERounds || (c == EFirmware && m_settings.firmware)
                         || ((c == ERegister || c == ERegData) && m_settings.registration);
    // A refusal also ends whatever conversation was running, so a following EResponses request is
    // refused as well. It does not count as started.
    if (!offered) {
        ++m_unexpected;
        m_current = ENone;
        m_step = 0;
        return Error(std::string("this service has no ") + ConversationName(c) + " conversation (script " + m_name
                     + ")");
    }
    // A first request always starts afresh, also in the middle of another
    // conversation: the program may have given up on that one.
    ++m_started;
    m_current = c;
    m_step = 0;
    // Kept from the first request because RegisterStep builds its URL one request later and does
    // not look at the request it gets then.
    m_serialHex = devsim::ToHex(reinterpret_cast<const uint8_t*>(request.sn().data()), request.sn().size());
    return Continue(request);
}

// Gives the request type that the current step must see. In the firmware table each entry after
// the first is the program's report on the answer before it: step index 2 sends the image, so
// index 3 expects EFWWritten; index 4 sends the pack, so index 5 expects EPackWritten. m_step
// stays within the eight entries because FirmwareStep ends the conversation at index 7. A step
// added there needs its entry here at the same position.
pbRequest::RequestType CServiceScript::Expected() const
{
    static const pbRequest::RequestType firmware[] = {
        pbRequest::EFWUpdate,  pbRequest::EResponses,   pbRequest::EResponses,    pbRequest::EFWWritten,
        pbRequest::EResponses, pbRequest::EPackWritten, pbRequest::EFileWritten, pbRequest::EResponses};
    switch (m_current) {
    case ECheck:
    case ERounds: return m_step == 0 ? pbRequest::EUpdate : pbRequest::EResponses;
    case ERegister: return m_step == 0 ? pbRequest::ERegister : pbRequest::EResponses;
    case ERegData: return m_step == 0 ? pbRequest::EGetRegData : pbRequest::EResponses;
    case EFirmware: return firmware[m_step];
    case ENone: break;
    }
    return pbRequest::EResponses;
}

TAnswer CServiceScript::Continue(const pbRequest& request)
{
    // A request that arrives after the last step of a conversation also ends up here, since End
    // has set m_current to ENone.
    if (m_current == ENone) {
        ++m_unexpected;
        return Error("no conversation in progress for a " + pbRequest::RequestType_Name(request.type())
                     + " request");
    }
    const pbRequest::RequestType expected = Expected();
    // A wrong type leaves m_current and m_step alone, so the conversation can still go on when the
    // expected request arrives.
    if (request.type() != expected) {
        ++m_unexpected;
        return Error("unexpected " + pbRequest::RequestType_Name(request.type()) + " request in step "
                     + std::to_string(m_step + 1) + " of the " + ConversationName(m_current)
                     + " conversation (expected " + pbRequest::RequestType_Name(expected) + ")");
    }
    // Advanced before the step function runs, because End sets m_step back to 0 on the last step;
    // advancing afterwards would leave it at 1. The step functions count from 0, while
    // m_answeredStep and the error texts count from 1.
    const int step = m_step++;
    m_answeredBy = m_current;
    m_answeredStep = step + 1;
    switch (m_current) {
    case ECheck: return CheckStep(step);
    case EFirmware: return FirmwareStep(step);
    case ERegister: return RegisterStep(step, request);
    case ERegData: return RegDataStep(step);
    case ERounds: return RoundsStep(step);
    case ENone: break;
    }
    return Error("no conversation");
}

// Clears the running state but leaves m_answeredBy and m_answeredStep, so the final answer can
// still be attributed to its conversation. m_started exceeds m_ended by the conversations that
// were abandoned or are still running.
TAnswer CServiceScript::End(TAnswer answer)
{
    ++m_ended;
    m_current = ENone;
    m_step = 0;
    return answer;
}

TAnswer CServiceScript::CheckStep(int step)
{
    pbResponse r;
    if (step == 0) {
        r.set_type(pbResponse::ECommands);
        AddCommand(r, ms_chService, {0x01});
        r.set_displayhtml("<p>Checking for updates&hellip;</p>");
        r.set_sleeptime(m_settings.sleepMs);
        return Message(r);
    }
    r.set_type(pbResponse::EUpdateResponse);
    norvcoderpc::pbUpdateResponse* u = r.mutable_updateresponse();
    // This flag decides only what the page and the fields offer. Whether a following EFWUpdate
    // request is accepted depends on m_settings.firmware, so Select sets the two together.
    if (m_settings.offerFirmware) {
        u->set_latestversion("0.252");
        u->set_updateavailable(true);
        u->set_fwupdateavailable(true);
        u->set_updatehtml(ms_offerPage);
    } else {
        u->set_latestversion("0.251");
        u->set_updateavailable(false);
        u->set_fwupdateavailable(false);
        u->set_updatehtml(ms_upToDatePage);
    }
    return End(Message(r));
}

TAnswer CServiceScript::FirmwareStep(int step)
{
    pbResponse r;
    switch (step) {
    case 0:
        r.set_type(pbResponse::ECommands);
        AddCommand(r, ms_chService, {0x01});
        r.set_displayhtml("<p>Preparing the firmware update&hellip;</p>");
        return Message(r);
    case 1:
        // 0x53 code 6: the interface restarts into its bootloader's upload
        // mode; the program waits for it to come back before it answers.
        r.set_type(pbResponse::ECommands);
        AddCommand(r, ms_chCommand, {0x06});
        r.set_displayhtml("Writing the firmware...");
        return Message(r);
    case 2: {
        // Counts files handed out, not files the program reports as written; a complete firmware
        // conversation adds three.
        ++m_filesSent;
        const std::string name = "image.bin";
        return File(&name, Image());
    }
    case 3:
        r.set_type(pbResponse::ECommands);
        AddCommand(r, ms_chService, {0x01});
        r.set_displayhtml("<p>Firmware written. Writing the data pack&hellip;</p>");
        return Message(r);
    case 4: {
        ++m_filesSent;
        const std::string name = "pack.bin";
        return File(&name, Pack());
    }
    case 5: {
        ++m_filesSent;
        const std::string name = NestedFileName();
        return File(&name, NestedFile());
    }
    case 6:
        r.set_type(pbResponse::ECommands);
        AddCommand(r, ms_chData, {0x05});
        r.set_displayhtml("<p>Checking the data pack&hellip;</p>");
        r.set_sleeptime(m_settings.sleepMs);
        return Message(r);
    // Index 7, the answer to the responses of the data pack check. It must go through End, or
    // m_step would run past the table in Expected.
    default:
        r.set_type(pbResponse::EAck);
        r.set_displayhtml("<p>The update is complete.</p>");
        return End(Message(r));
    }
}

TAnswer CServiceScript::RegisterStep(int step, const pbRequest&)
{
    pbResponse r;
    if (step == 0) {
        r.set_type(pbResponse::ECommands);
        AddCommand(r, ms_chData, {0x0A, 0x00});
        r.set_displayhtml("<p>Registering&hellip;</p>");
        return Message(r);
    }
    r.set_type(pbResponse::ERegisterURL);
    // A configured registerUrl is sent as it stands, without the serial number. Otherwise the URL
    // is the page base, the fixed path and the serial in hex from Begin.
    r.set_registerurl(m_settings.registerUrl.empty()
                          ? m_settings.registerPageBase + "/upgrades/register?sn=" + m_serialHex
                          : m_settings.registerUrl);
    return End(Message(r));
}

TAnswer CServiceScript::RegDataStep(int step)
{
    pbResponse r;
    if (step == 0) {
        r.set_type(pbResponse::ECommands);
        AddCommand(r, ms_chService, {0x02, 0x01});
        r.set_displayhtml("<p>Fetching the registration data&hellip;</p>");
        r.set_sleeptime(m_settings.sleepMs);
        return Message(r);
    }
    r.set_type(pbResponse::ERegData);
    norv::pbRegistrationData data;
    data.set_username("Demo Rider");
    data.set_email("rider@example.com");
    // The registration data is serialized on its own and put into the response as bytes, so the
    // receiver has to parse twice: first the response, then its data field.
    data.SerializeToString(r.mutable_data());
    r.set_displayhtml("<p>Registration complete.</p>");
    return End(Message(r));
}

// Sends roundCount answers with commands and then a closing one. With roundCount 3, steps 0 to 2
// carry commands and step 3 ends the conversation, so the program sends one EUpdate and three
// EResponses requests. With 0 the first request gets the closing answer at once. When `endless` is
// set the count is ignored, and only a new first request or Select stops the rounds.
TAnswer CServiceScript::RoundsStep(int step)
{
    pbResponse r;
    if (m_settings.endless || static_cast<unsigned>(step) < m_settings.roundCount) {
        // By default the serial number: answered at once, and no restart
        // follows it.
        r.set_type(pbResponse::ECommands);
        // With roundCommands at 0 the message is still of type ECommands but has an empty list. An
        // empty roundCommand leaves the data field unset instead of setting it to an empty string.
        for (unsigned i = 0; i < m_settings.roundCommands; ++i) {
            norv::pbIFCommand* c = r.add_ifcommands();
            c->set_channel(ms_chCommand);
            if (!m_settings.roundCommand.empty())
                c->set_data(m_settings.roundCommand);
        }
        return Message(r);
    }
    // The closing answer has the same content as a check that finds nothing new, whatever
    // offerFirmware says.
    r.set_type(pbResponse::EUpdateResponse);
    norvcoderpc::pbUpdateResponse* u = r.mutable_updateresponse();
    u->set_latestversion("0.251");
    u->set_updateavailable(false);
    u->set_fwupdateavailable(false);
    u->set_updatehtml(ms_upToDatePage);
    return End(Message(r));
}

} // namespace servicesim
