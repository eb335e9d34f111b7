// The schema as the service knows it, transcribed field by field, checked
// against the descriptors compiled into the program: every message of both
// files, every field's number, label and type, every enumeration value and
// the nanopb size limits. A field added, dropped, renumbered or retyped in
// the .proto files fails here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "nanopb.pb.h"
#include "rpc.pb.h"
#include "vx417_upgradesRPC.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Two hand-written tables are compared with the descriptors in both directions. Each row is looked
// up by name or number in the descriptor pool, and then the messages, fields and enumerations
// declared in the two files are counted or collected, so that additions outside the tables show up
// as well. A third test collects the nanopb limits found on fields and compares them with a fixed
// map. All three start from Files(), and AllMessages() flattens its result. A deliberate change to
// the schema needs the same change in the tables.
std::vector<const FileDescriptor*> Files()
{
    // Naming the generated classes links their descriptors in.
    return {norvcoderpc::pbRequest::descriptor()->file(), norv::pbIFCommand::descriptor()->file()};
}

// Walks only the messages at the top level of each file. That is enough as long as none is
// declared inside another, which the field test checks. The descriptors belong to the pool of the
// generated code and live as long as the program, so the plain pointers stay valid and are not
// freed.
std::vector<const Descriptor*> AllMessages()
{
    std::vector<const Descriptor*> out;
    for (const FileDescriptor* f : Files())
        for (int i = 0; i < f->message_type_count(); ++i)
            out.push_back(f->message_type(i));
    return out;
}

// One row per field. The message and the number together identify it; the other members are what
// the descriptor must then say. A row must not be listed twice, because the rows of a message are
// counted and compared with its number of fields.
struct FieldRow {
    // The full name with its package, since both packages declare a pbRequest and a pbResponse.
    const char* message;
    // The number is what goes on the wire with the value. Renaming a field leaves encoded messages
    // unchanged, while renumbering it makes older data unreadable for that field.
    int number;
    const char* name;
    // Spelled the way LabelName returns it, as the two are compared as text.
    const char* label;
    const char* type;  // scalar keyword, or the full name of a message or enum
};

// clang-format off
const FieldRow kFields[] = {
    {"norvcoderpc.pbAppInfo", 1, "version", "optional", "string"},
    {"norvcoderpc.pbAppInfo", 2, "os", "optional", "string"},
    {"norvcoderpc.pbAppInfo", 3, "osdescription", "optional", "string"},
    {"norvcoderpc.pbAppInfo", 4, "lang", "optional", "string"},

    {"norvcoderpc.pbUpdateRequest", 1, "appInfo", "optional", "norvcoderpc.pbAppInfo"},
    {"norvcoderpc.pbUpdateRequest", 2, "sn", "optional", "bytes"},
    {"norvcoderpc.pbUpdateRequest", 3, "old", "optional", "bool"},
    {"norvcoderpc.pbUpdateRequest", 4, "ip", "optional", "string"},
    {"norvcoderpc.pbUpdateRequest", 5, "cbcorrupt", "optional", "bool"},

    {"norvcoderpc.pbUpdateResponse", 1, "latestVersion", "optional", "string"},
    {"norvcoderpc.pbUpdateResponse", 2, "updateURL", "optional", "string"},
    {"norvcoderpc.pbUpdateResponse", 3, "updateAvailable", "optional", "bool"},
    {"norvcoderpc.pbUpdateResponse", 4, "updateHtml", "optional", "string"},
    {"norvcoderpc.pbUpdateResponse", 5, "fwUpdateAvailable", "optional", "bool"},

    {"norvcoderpc.pbRequest", 1, "type", "required", "norvcoderpc.pbRequest.RequestType"},
    {"norvcoderpc.pbRequest", 2, "updaterq", "optional", "norvcoderpc.pbUpdateRequest"},
    {"norvcoderpc.pbRequest", 3, "data", "optional", "bytes"},
    {"norvcoderpc.pbRequest", 4, "results", "optional", "norv.pbCommandResults"},
    {"norvcoderpc.pbRequest", 5, "appInfo", "optional", "norvcoderpc.pbAppInfo"},
    {"norvcoderpc.pbRequest", 6, "sn", "optional", "bytes"},

    {"norvcoderpc.pbResponse", 1, "type", "required", "norvcoderpc.pbResponse.ResponseType"},
    {"norvcoderpc.pbResponse", 2, "data", "optional", "bytes"},
    {"norvcoderpc.pbResponse", 3, "updateResponse", "optional", "norvcoderpc.pbUpdateResponse"},
    {"norvcoderpc.pbResponse", 4, "error", "optional", "string"},
    {"norvcoderpc.pbResponse", 5, "ifcommands", "repeated", "norv.pbIFCommand"},
    {"norvcoderpc.pbResponse", 6, "registerURL", "optional", "string"},
    {"norvcoderpc.pbResponse", 7, "displayHtml", "optional", "string"},
    {"norvcoderpc.pbResponse", 8, "sleeptime", "optional", "int32"},

    {"norv.pbIFCommand", 1, "channel", "optional", "int32"},
    {"norv.pbIFCommand", 2, "data", "optional", "bytes"},
    {"norv.pbDataResponse", 1, "data", "optional", "bytes"},
    {"norv.pbCommandResults", 1, "ifresponse", "repeated", "norv.pbDataResponse"},

    {"norv.pbVersionsRequest", 1, "cbversion", "optional", "int32"},
    {"norv.pbVersionsRequest", 2, "packVersion", "optional", "int32"},
    {"norv.pbVersionsRequest", 3, "maversion", "optional", "int32"},
    {"norv.pbVersionsRequest", 4, "pcAppVersion", "optional", "float"},
    {"norv.pbVersionsRequest", 5, "pcDpVersion", "optional", "int32"},
    {"norv.pbCommands", 1, "ifcommands", "repeated", "norv.pbIFCommand"},
    {"norv.pbError", 1, "msg", "optional", "string"},
    {"norv.pbPubKeyResponse", 1, "pubkey", "optional", "bytes"},
    {"norv.pbPubKeyResponse", 2, "sig", "optional", "bytes"},
    {"norv.pbRegReq", 1, "serialnum", "optional", "bytes"},
    {"norv.pbRegistrationData", 1, "username", "optional", "bytes"},
    {"norv.pbRegistrationData", 2, "email", "optional", "bytes"},
    {"norv.pbFileRequest", 1, "type", "required", "norv.FileType"},
    {"norv.pbFileRequest", 2, "key", "optional", "bytes"},
    {"norv.pbFileRequest", 3, "name", "optional", "string"},
    {"norv.pbUpdateFiles", 1, "files", "repeated", "norv.pbFileRequest"},

    {"norv.pbVersionsResponse", 1, "cbVersion", "required", "int32"},
    {"norv.pbVersionsResponse", 2, "cbUpdate", "required", "bool"},
    {"norv.pbVersionsResponse", 3, "packVersion", "required", "int32"},
    {"norv.pbVersionsResponse", 4, "packUpdate", "required", "bool"},
    {"norv.pbVersionsResponse", 5, "MAVersion", "required", "int32"},
    {"norv.pbVersionsResponse", 6, "maUpdate", "required", "bool"},
    {"norv.pbVersionsResponse", 7, "CFVersion", "required", "int32"},
    {"norv.pbVersionsResponse", 8, "cfUpdate", "required", "bool"},
    {"norv.pbVersionsResponse", 9, "BLVersion", "required", "int32"},
    {"norv.pbVersionsResponse", 10, "blUpdate", "required", "bool"},
    {"norv.pbVersionsResponse", 11, "PCAppVersion", "optional", "float"},
    {"norv.pbVersionsResponse", 12, "pcAppUpdate", "optional", "bool"},
    {"norv.pbVersionsResponse", 13, "PCDpVersion", "optional", "float"},
    {"norv.pbVersionsResponse", 14, "pcDpUpdate", "optional", "bool"},

    {"norv.pbServiceListRequest", 1, "series", "optional", "string"},
    {"norv.pbServiceListRequest", 2, "model", "optional", "int32"},
    {"norv.pbServiceListRequest", 3, "controller", "optional", "int32"},
    {"norv.pbServiceListRequest", 4, "UTCOffset", "optional", "int32"},
    {"norv.pbServiceListRequest", 5, "distanceUnit", "optional", "norv.pbDistanceUnit"},
    {"norv.pbServiceListRequest", 6, "temperatureUnit", "optional", "norv.pbTemperatureUnit"},
    {"norv.pbServiceListRequest", 7, "language", "optional", "int32"},
    {"norv.pbServiceResponse", 1, "requestid", "optional", "int32"},
    {"norv.pbServiceResponse", 2, "name", "optional", "string"},
    {"norv.pbServiceResponse", 3, "description", "optional", "string"},
    {"norv.pbServiceResponse", 4, "groupname", "optional", "string"},
    {"norv.pbServiceListResponse", 1, "serviceresponse", "repeated", "norv.pbServiceResponse"},
    {"norv.pbServiceRequest", 1, "requestid", "optional", "int32"},
    {"norv.pbServiceRequest", 2, "vin", "optional", "string"},
    {"norv.pbUIRespKeyVal", 1, "keyid", "required", "int32"},
    {"norv.pbUIRespKeyVal", 2, "val", "required", "string"},
    {"norv.pbUIResponse", 1, "id", "required", "int32"},
    {"norv.pbUIResponse", 2, "keyval", "repeated", "norv.pbUIRespKeyVal"},
    {"norv.pbUIAction", 1, "type", "required", "norv.pbUIAction.UIType"},
    {"norv.pbUIAction", 2, "modal", "required", "bool"},
    {"norv.pbUIAction", 3, "text", "optional", "string"},
    {"norv.pbKW2KData", 1, "data", "repeated", "bytes"},
    {"norv.pbRTVData", 1, "id", "repeated", "int32"},
    {"norv.pbRTVData", 2, "interval", "optional", "int32"},
    {"norv.pbRTVData", 3, "guiid", "repeated", "int32"},
    {"norv.pbStartExchange", 1, "info", "optional", "int32"},
    {"norv.pbWebSocketToken", 1, "token", "optional", "bytes"},

    {"norv.pbRequest", 1, "type", "required", "norv.pbRequest.Type"},
    {"norv.pbRequest", 2, "versions", "optional", "norv.pbVersionsRequest"},
    {"norv.pbRequest", 3, "commandResults", "optional", "norv.pbCommandResults"},
    {"norv.pbRequest", 4, "fileRequest", "optional", "norv.pbFileRequest"},
    {"norv.pbRequest", 5, "serial", "optional", "norv.pbRegReq"},
    {"norv.pbRequest", 6, "serviceListRequest", "optional", "norv.pbServiceListRequest"},
    {"norv.pbRequest", 7, "serviceRequest", "optional", "norv.pbServiceRequest"},
    {"norv.pbRequest", 8, "kw2kdata", "optional", "norv.pbKW2KData"},
    {"norv.pbRequest", 9, "uiresponse", "optional", "norv.pbUIResponse"},
    {"norv.pbRequest", 10, "startExchange", "optional", "norv.pbStartExchange"},

    {"norv.pbResponse", 1, "type", "required", "norv.pbResponse.Type"},
    {"norv.pbResponse", 2, "error", "optional", "norv.pbError"},
    {"norv.pbResponse", 3, "commands", "optional", "norv.pbCommands"},
    {"norv.pbResponse", 4, "pubkey", "optional", "norv.pbPubKeyResponse"},
    {"norv.pbResponse", 5, "versions", "optional", "norv.pbVersionsResponse"},
    {"norv.pbResponse", 6, "updateFiles", "optional", "norv.pbUpdateFiles"},
    {"norv.pbResponse", 7, "registration", "optional", "norv.pbRegistrationData"},
    {"norv.pbResponse", 8, "servicelistreponse", "optional", "norv.pbServiceListResponse"},
    {"norv.pbResponse", 9, "kw2kdata", "optional", "norv.pbKW2KData"},
    {"norv.pbResponse", 10, "uiaction", "optional", "norv.pbUIAction"},
    {"norv.pbResponse", 11, "sleeptime", "optional", "int32"},
    {"norv.pbResponse", 12, "hasnextstep", "optional", "bool"},
    {"norv.pbResponse", 13, "startcontroller", "optional", "int32"},
    {"norv.pbResponse", 14, "rtvdata", "optional", "norv.pbRTVData"},
    {"norv.pbResponse", 15, "websocketToken", "optional", "norv.pbWebSocketToken"},
};

// One row per enumeration with its complete list of values. Numbers must be unique within a row: a
// lookup by number returns the first value declared with it, so an alias would fail the comparison
// of names.
struct EnumRow {
    const char* name;
    std::vector<std::pair<int, const char*>> values;
};

const EnumRow kEnums[] = {
    {"norvcoderpc.pbRequest.RequestType",
     {{0, "EUpdate"}, {1, "EResponses"}, {2, "ERegister"}, {3, "EGetRegData"}, {4, "EFWUpdate"},
      {5, "EFWWritten"}, {6, "EPackWritten"}, {7, "EFileWritten"}}},
    {"norvcoderpc.pbResponse.ResponseType",
     {{0, "EAck"}, {1, "EError"}, {2, "EUpdateResponse"}, {3, "ECommands"}, {4, "ERegisterURL"},
      {5, "ERegData"}, {6, "EDisplayHtml"}}},
    {"norv.pbRequest.Type",
     {{1, "Versions"}, {2, "CommandResults"}, {3, "GetPubKey"}, {4, "GetFile"}, {5, "GetUpdateFiles"},
      {6, "PutFile"}, {7, "GetRegistrationData"}, {8, "GetServiceList"}, {9, "StartService"},
      {10, "KW2KData"}, {11, "UIResponse"}, {12, "StartExchange"}, {13, "GetWebSocketToken"}}},
    {"norv.pbResponse.Type",
     {{1, "Error"}, {2, "Ack"}, {3, "Commands"}, {4, "PubkeyResponse"}, {5, "VersionsResponse"},
      {6, "UpdateFiles"}, {7, "RegistrationData"}, {8, "ServiceList"}, {9, "KW2KData"},
      {10, "UIACtion"}, {11, "Sleep"}, {12, "ExchangeReady"}, {13, "WebSocketToken"}}},
    {"norv.pbUIAction.UIType", {{0, "Dialog"}, {1, "HTML"}, {2, "label"}}},
    {"norv.FileType",
     {{1, "Bootloader"}, {2, "MainFW"}, {3, "CryptoFAT"}, {4, "Codeblock"}, {5, "Datapack"},
      {6, "PCInstaller"}, {7, "PCDatapack"}, {8, "Other"}}},
    {"norv.pbDistanceUnit", {{0, "EDistMiles"}, {1, "EDistKm"}}},
    {"norv.pbTemperatureUnit", {{0, "ETemperatureCelsius"}, {1, "ETemperatureFahrenheit"}}},
};
// clang-format on

const char* LabelName(FieldDescriptor::Label l)
{
    // There is no default branch, so a compiler that checks switches over enumerations can point
    // out a label without a case.
    switch (l) {
    case FieldDescriptor::LABEL_OPTIONAL:
        return "optional";
    case FieldDescriptor::LABEL_REQUIRED:
        return "required";
    case FieldDescriptor::LABEL_REPEATED:
        return "repeated";
    }
    // Reached only for a value outside the three cases. No row has "?" as its label, so such a
    // field fails the comparison.
    return "?";
}

std::string TypeName(const FieldDescriptor* f)
{
    // message_type() and enum_type() have a meaning only for fields of their kind, so the kind is
    // tested first. For pbUpdateRequest.appInfo this gives "norvcoderpc.pbAppInfo".
    if (f->type() == FieldDescriptor::TYPE_MESSAGE)
        return f->message_type()->full_name();
    if (f->type() == FieldDescriptor::TYPE_ENUM)
        return f->enum_type()->full_name();
    // The keyword of the .proto file, such as "bytes", and not the C++ type. int32 and sint32
    // share a C++ type but encode negative numbers differently, so comparing C++ types would miss
    // a change between them.
    return f->type_name();
}

TEST(rpcschemaDescriptor, EveryFieldMatchesTheContract)
{
    // The generated classes of both files register in the same pool, so the pool of the first file
    // also finds the messages of the second.
    const DescriptorPool* pool = Files().front()->pool();
    std::map<std::string, int> rowsPerMessage;
    for (const FieldRow& row : kFields) {
        SCOPED_TRACE(std::string(row.message) + "." + row.name);
        // Counts the table's rows per message for the comparison with field_count() further down.
        ++rowsPerMessage[row.message];
        const Descriptor* m = pool->FindMessageTypeByName(row.message);
        // An assertion, because the pointer is used next. It ends the whole test, so the rows
        // after a missing message are not checked in that run.
        ASSERT_NE(m, nullptr);
        // Looked up by number and then compared by name, so two fields that swapped numbers fail
        // on both rows.
        const FieldDescriptor* f = m->FindFieldByNumber(row.number);
        ASSERT_NE(f, nullptr) << "no field " << row.number;
        EXPECT_EQ(f->name(), row.name);
        // Both sides are C strings, and EXPECT_EQ would compare their addresses. In the
        // comparisons of name and type one side is a string object, so those compare text.
        EXPECT_STREQ(LabelName(f->label()), row.label);
        EXPECT_EQ(TypeName(f), row.type);
        // The encodings differ: the values 1, 2, 3 in pbRTVData.id go as 08 01 08 02 08 03
        // unpacked, and as 0A 03 01 02 03 packed.
        EXPECT_FALSE(f->is_packed()) << "repeated scalars go unpacked in proto2";
    }

    // Nothing beyond the table: no extra message, no extra field.
    std::set<std::string> seen;
    for (const Descriptor* m : AllMessages()) {
        SCOPED_TRACE(m->full_name());
        seen.insert(m->full_name());
        // Every row has already matched a field, so equal counts leave no field without a row.
        // pbAppInfo has 4 rows; a fifth field in the schema would give 5 against 4. For a message
        // the table does not name, the map's operator[] yields 0.
        EXPECT_EQ(m->field_count(), rowsPerMessage[m->full_name()]);
        // Guards AllMessages(), which would pass over a nested message. A map field would fail
        // here too, because protobuf represents its entries as a nested message type.
        EXPECT_EQ(m->nested_type_count(), 0);
    }
    // Fails when a row names a message that the pool knows but neither of the two files declares
    // at its top level.
    EXPECT_EQ(seen.size(), rowsPerMessage.size());
}

TEST(rpcschemaDescriptor, EveryEnumerationMatchesTheContract)
{
    const DescriptorPool* pool = Files().front()->pool();
    std::set<std::string> listed;
    for (const EnumRow& row : kEnums) {
        SCOPED_TRACE(row.name);
        listed.insert(row.name);
        const EnumDescriptor* e = pool->FindEnumTypeByName(row.name);
        ASSERT_NE(e, nullptr);
        // The count and the lookups below work together: with as many values as the row has, and
        // each number of the row found, nothing is left over.
        EXPECT_EQ(e->value_count(), static_cast<int>(row.values.size()));
        for (const auto& [number, name] : row.values) {
            const auto* v = e->FindValueByNumber(number);
            ASSERT_NE(v, nullptr) << "no value " << number;
            EXPECT_EQ(v->name(), name);
        }
    }

    // Now from the schema's side. A descriptor lists only the enumerations of its own scope, so
    // the files give the three at top level, such as norv.FileType, and the messages give the five
    // declared inside them.
    std::set<std::string> declared;
    for (const FileDescriptor* f : Files())
        for (int i = 0; i < f->enum_type_count(); ++i)
            declared.insert(f->enum_type(i)->full_name());
    for (const Descriptor* m : AllMessages())
        for (int i = 0; i < m->enum_type_count(); ++i)
            declared.insert(m->enum_type(i)->full_name());
    // Comparing the sets catches both directions: an enumeration new in the schema is only in
    // declared, and a row for one from elsewhere in the pool is only in listed.
    EXPECT_EQ(declared, listed);
}

// The size limits are read by nanopb on the device side; a limit lost or put
// on the wrong field changes the device's buffers, not ours.
TEST(rpcschemaDescriptor, NanopbSizeLimitsSitOnTheirFields)
{
    // The expected max_size of each field, keyed by full name. A field that gets a limit in the
    // .proto file needs an entry here.
    const std::map<std::string, int> limits = {
        {"norv.pbRegReq.serialnum", 8},
        {"norv.pbRegistrationData.username", 64},
        {"norv.pbRegistrationData.email", 64},
        {"norv.pbWebSocketToken.token", 64},
    };
    std::map<std::string, int> found;
    for (const Descriptor* m : AllMessages())
        for (int i = 0; i < m->field_count(); ++i) {
            const FieldDescriptor* f = m->field(i);
            // Without this test every field would be entered, as GetExtension returns a default
            // object with max_size 0 when the option is absent. A field that has some other nanopb
            // option but no max_size is entered with 0 and fails the comparison. Only options on
            // the field itself are read, not those set for a whole message or file.
            if (f->options().HasExtension(nanopb))
                found[f->full_name()] = f->options().GetExtension(nanopb).max_size();
        }
    // Equality of the maps covers a lost, added, moved or changed limit. If the 64 moved from
    // token to another field, one key would be missing and another would be extra.
    EXPECT_EQ(found, limits);
}

}  // namespace
