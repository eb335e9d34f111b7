// The bytes the utility and the online service exchange: each field of the
// conversation messages encoded by hand (tag = field number << 3 | wire
// type) and compared with what the generated classes write and read, so a
// renumbered or retyped field shows up as a byte difference.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc.pb.h"
#include "vx417_upgradesRPC.pb.h"

namespace {

using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;

// "0A 06" -> the two bytes 0x0A 0x06.
std::string H(const char* hex)
{
    std::string out;
    // The high digit waiting for its partner, or -1 when none waits. Skipped characters leave it
    // alone, so "4 1" and "41" both give 0x41, and a last digit without a partner yields no byte.
    int hi = -1;
    for (const char* p = hex; *p; ++p) {
        int v;
        if (*p >= '0' && *p <= '9')
            v = *p - '0';
        else if (*p >= 'A' && *p <= 'F')
            v = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f')
            v = *p - 'a' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            // The shift binds tighter than the or: for "4D" hi is 4 and v is 13, so 0x40 | 0x0D
            // gives 0x4D.
            out.push_back(static_cast<char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// The way back from H. Comparing dumps instead of raw strings makes a failed EXPECT_EQ show
// readable hex, even for NUL and high bytes.
std::string Dump(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Must be unsigned: where plain char is signed, 0xFF would be -1 and c >> 4 a negative index
    // into digits. Here both halves are 15, giving "FF".
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Serialized as the transport does it: into a buffer of ByteSize bytes.
template <class M>
std::string Wire(const M& m)
{
    EXPECT_TRUE(m.IsInitialized()) << m.InitializationErrorString();
    std::string buf(m.ByteSizeLong(), '\0');
    EXPECT_TRUE(m.SerializeToArray(buf.data(), static_cast<int>(buf.size())));
    return buf;
}

// H returns a std::string with its length, so the NUL in third place does not end the value; the
// length prefix 08 in the expected bytes counts all eight.
const std::string kSerial = H("41 42 00 01 02 03 FE FF");  // 8 raw bytes, with NUL and high bytes

// One message and the raw bytes it must encode to. build is a function rather than a ready string
// so that Wire runs inside the test, where SCOPED_TRACE adds the case's name to a failure in it.
struct WireCase {
    const char* what;
    std::function<std::string()> build;
    std::string expected;
};

// Reading an entry: tag 22 is 4 << 3 | 2, field 4 with a length-delimited value; tag 18 is 3 << 3
// | 0, field 3 as a varint. Varints go low seven bits first, with the high bit set on every byte
// but the last: 300 is AC 02, 0x2C + 2 * 128, and 1500 is DC 0B, 0x5C + 11 * 128.
const std::vector<WireCase>& WireCases()
{
    // A local static is built at the first call, from the test body, when the namespace-scope
    // kSerial used in the expected bytes is already initialized.
    static const std::vector<WireCase> cases = {
        // pbAppInfo
        {"pbAppInfo.version", [] { norvcoderpc::pbAppInfo m; m.set_version("2203.1"); return Wire(m); },
         H("0A 06") + "2203.1"},
        {"pbAppInfo.os", [] { norvcoderpc::pbAppInfo m; m.set_os("mac"); return Wire(m); },
         H("12 03") + "mac"},
        {"pbAppInfo.osdescription", [] { norvcoderpc::pbAppInfo m; m.set_osdescription("Linux 6.1"); return Wire(m); },
         H("1A 09") + "Linux 6.1"},
        {"pbAppInfo.lang", [] { norvcoderpc::pbAppInfo m; m.set_lang("de_DE"); return Wire(m); },
         H("22 05") + "de_DE"},

        // pbUpdateRequest
        {"pbUpdateRequest.appInfo", [] { norvcoderpc::pbUpdateRequest m; m.mutable_appinfo()->set_os("mac"); return Wire(m); },
         H("0A 05 12 03") + "mac"},
        {"pbUpdateRequest.sn", [] { norvcoderpc::pbUpdateRequest m; m.set_sn(kSerial); return Wire(m); },
         H("12 08") + kSerial},
        {"pbUpdateRequest.old (false is still sent)", [] { norvcoderpc::pbUpdateRequest m; m.set_old(false); return Wire(m); },
         H("18 00")},
        {"pbUpdateRequest.ip", [] { norvcoderpc::pbUpdateRequest m; m.set_ip("192.168.4.1"); return Wire(m); },
         H("22 0B") + "192.168.4.1"},
        {"pbUpdateRequest.cbcorrupt", [] { norvcoderpc::pbUpdateRequest m; m.set_cbcorrupt(true); return Wire(m); },
         H("28 01")},

        // pbUpdateResponse
        {"pbUpdateResponse.latestVersion", [] { norvcoderpc::pbUpdateResponse m; m.set_latestversion("2204"); return Wire(m); },
         H("0A 04") + "2204"},
        {"pbUpdateResponse.updateURL", [] { norvcoderpc::pbUpdateResponse m; m.set_updateurl("u"); return Wire(m); },
         H("12 01") + "u"},
        {"pbUpdateResponse.updateAvailable", [] { norvcoderpc::pbUpdateResponse m; m.set_updateavailable(true); return Wire(m); },
         H("18 01")},
        {"pbUpdateResponse.updateHtml", [] { norvcoderpc::pbUpdateResponse m; m.set_updatehtml("<p>"); return Wire(m); },
         H("22 03") + "<p>"},
        {"pbUpdateResponse.fwUpdateAvailable", [] { norvcoderpc::pbUpdateResponse m; m.set_fwupdateavailable(true); return Wire(m); },
         H("28 01")},

        // pbRequest: the required type comes first, also when it is 0.
        {"pbRequest.type EUpdate", [] { pbRequest m; m.set_type(pbRequest::EUpdate); return Wire(m); },
         H("08 00")},
        {"pbRequest.type EFileWritten", [] { pbRequest m; m.set_type(pbRequest::EFileWritten); return Wire(m); },
         H("08 07")},
        {"pbRequest.updaterq", [] { pbRequest m; m.set_type(pbRequest::EUpdate); m.mutable_updaterq()->set_cbcorrupt(false); return Wire(m); },
         H("08 00 12 02 28 00")},
        {"pbRequest.data", [] { pbRequest m; m.set_type(pbRequest::EResponses); m.set_data(H("00 FF")); return Wire(m); },
         H("08 01 1A 02 00 FF")},
        {"pbRequest.results", [] {
             pbRequest m;
             m.set_type(pbRequest::EResponses);
             // Two levels of nesting, so the lengths add up from inside: three data bytes make 0A
             // 03 4D 00 01, five bytes; with their own 0A 05 in front that is seven, the 07 after
             // tag 22.
             m.mutable_results()->add_ifresponse()->set_data(H("4D 00 01"));
             return Wire(m);
         },
         H("08 01 22 07 0A 05 0A 03 4D 00 01")},
        {"pbRequest.appInfo", [] { pbRequest m; m.set_type(pbRequest::ERegister); m.mutable_appinfo()->set_os("mac"); return Wire(m); },
         H("08 02 2A 05 12 03") + "mac"},
        {"pbRequest.sn", [] { pbRequest m; m.set_type(pbRequest::EGetRegData); m.set_sn(kSerial); return Wire(m); },
         H("08 03 32 08") + kSerial},

        // pbResponse
        {"pbResponse.type EDisplayHtml", [] { pbResponse m; m.set_type(pbResponse::EDisplayHtml); return Wire(m); },
         H("08 06")},
        {"pbResponse.data", [] { pbResponse m; m.set_type(pbResponse::EAck); m.set_data(H("01")); return Wire(m); },
         H("08 00 12 01 01")},
        {"pbResponse.updateResponse", [] {
             pbResponse m;
             m.set_type(pbResponse::EUpdateResponse);
             m.mutable_updateresponse()->set_fwupdateavailable(true);
             return Wire(m);
         },
         H("08 02 1A 02 28 01")},
        {"pbResponse.error", [] { pbResponse m; m.set_type(pbResponse::EError); m.set_error("nope"); return Wire(m); },
         H("08 01 22 04") + "nope"},
        {"pbResponse.ifcommands (one entry each)", [] {
             pbResponse m;
             m.set_type(pbResponse::ECommands);
             // A repeated message field writes its tag once per entry, in the order added: 2A 02
             // holds only the channel, 2A 03 only the data. An unset field takes no bytes.
             m.add_ifcommands()->set_channel(10);
             m.add_ifcommands()->set_data(H("54"));
             return Wire(m);
         },
         H("08 03 2A 02 08 0A 2A 03 12 01 54")},
        {"pbResponse.registerURL", [] { pbResponse m; m.set_type(pbResponse::ERegisterURL); m.set_registerurl("r"); return Wire(m); },
         H("08 04 32 01") + "r"},
        {"pbResponse.displayHtml", [] { pbResponse m; m.set_type(pbResponse::EDisplayHtml); m.set_displayhtml("d"); return Wire(m); },
         H("08 06 3A 01") + "d"},
        {"pbResponse.sleeptime", [] { pbResponse m; m.set_type(pbResponse::EAck); m.set_sleeptime(1500); return Wire(m); },
         H("08 00 40 DC 0B")},
        // int32, not sint32: a negative value takes ten bytes.
        {"pbResponse.sleeptime negative", [] { pbResponse m; m.set_type(pbResponse::EAck); m.set_sleeptime(-1); return Wire(m); },
         H("08 00 40 FF FF FF FF FF FF FF FF FF 01")},

        // norv messages inside the envelope
        {"pbIFCommand.channel", [] { norv::pbIFCommand m; m.set_channel(83); return Wire(m); },
         H("08 53")},
        {"pbIFCommand.channel multi-byte", [] { norv::pbIFCommand m; m.set_channel(300); return Wire(m); },
         H("08 AC 02")},
        {"pbIFCommand.data", [] { norv::pbIFCommand m; m.set_data(H("4D 01")); return Wire(m); },
         H("12 02 4D 01")},
        {"pbDataResponse.data", [] { norv::pbDataResponse m; m.set_data(H("00 00 01 4D")); return Wire(m); },
         H("0A 04 00 00 01 4D")},
        {"pbCommandResults.ifresponse", [] {
             norv::pbCommandResults m;
             m.add_ifresponse()->set_data(H("AA"));
             m.add_ifresponse()->set_data(H("BB"));
             return Wire(m);
         },
         H("0A 03 0A 01 AA 0A 03 0A 01 BB")},
    };
    return cases;
}

TEST(rpcschemaWire, EachFieldEncodesWithItsNumberAndType)
{
    for (const WireCase& c : WireCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Dump(c.build()), Dump(c.expected));
    }
}

// A service answer as another implementation may write it: fields out of
// number order, a field this schema does not know, a command without data.
TEST(rpcschemaWire, ServiceAnswerWrittenByHandParses)
{
    // The tag F8 06 decodes to 0x78 + 6 * 128 = 888, which is 111 << 3 with wire type 0, so the
    // parser can skip the value without knowing the field. The two 2A entries stand apart, yet
    // land in one list in the order met. The type may come last because required fields are
    // checked only when the whole body is read.
    const std::string body = H("40 E8 07")              // sleeptime 1000
                             + H("2A 06 08 0A 12 02 4D 07")  // channel 10, data 4D 07
                             + H("3A 02") + "hi"         // displayHtml
                             + H("F8 06 05")             // field 111, varint: skipped
                             + H("2A 02 08 53")          // channel 83, no data
                             + H("08 03");               // type ECommands, last
    pbResponse r;
    ASSERT_TRUE(r.ParseFromArray(body.data(), static_cast<int>(body.size())));
    EXPECT_EQ(r.type(), pbResponse::ECommands);
    EXPECT_EQ(r.sleeptime(), 1000);
    EXPECT_EQ(r.displayhtml(), "hi");
    // Fatal, because the indexed reads below need both entries.
    ASSERT_EQ(r.ifcommands_size(), 2);
    EXPECT_EQ(r.ifcommands(0).channel(), 10);
    EXPECT_EQ(Dump(r.ifcommands(0).data()), "4D 07");
    EXPECT_EQ(r.ifcommands(1).channel(), 83);
    // has_data tells a field never sent from one sent empty; data() alone would return an empty
    // string for both.
    EXPECT_FALSE(r.ifcommands(1).has_data());
    EXPECT_FALSE(r.has_error());
    EXPECT_FALSE(r.has_updateresponse());
}

struct ParseCase {
    const char* what;
    std::string body;
    bool parses;
};

// ParseFromArray fails for malformed bytes and also for well-formed ones that leave the required
// type unset. An enum value without a name, here 0x63 = 99, is kept as an unknown field under
// proto2 rules, and so is field 1 with another wire type; either way type stays unset and the
// parse fails. An unknown field next to a valid type does no harm.
TEST(rpcschemaRequired, ResponseParsesOnlyWithAKnownType)
{
    // Two cases break the framing itself: 80 has its continuation bit set and nothing after it,
    // and 2A 05 announces five bytes where two follow.
    const ParseCase cases[] = {
        {"type only", H("08 03"), true},
        {"type EAck (0) sent explicitly", H("08 00"), true},
        {"empty body", "", false},
        {"error text without type", H("22 03") + "bad", false},
        {"type value this schema does not know", H("08 63"), false},
        {"field 1 with the wrong wire type", H("0A 00"), false},
        {"type varint cut short", H("08 80"), false},
        {"command longer than the body", H("08 03 2A 05 08 0A"), false},
        {"unknown field besides the type", H("08 00 F8 06 01"), true},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        pbResponse r;
        EXPECT_EQ(r.ParseFromArray(c.body.data(), static_cast<int>(c.body.size())), c.parses);
    }
}

TEST(rpcschemaRequired, RequestWithoutTypeIsNotSerializable)
{
    pbRequest r;
    // Other fields are set, so the missing type is the sole reason that the message is not ready.
    r.mutable_appinfo()->set_version("2203.1");
    r.set_sn(kSerial);
    r.mutable_results()->add_ifresponse();
    // The transport has to test this before serializing: a libprotobuf built
    // with its debug checks (Debian's is) throws FatalException from
    // SerializeToArray on such a message instead of returning false.
    EXPECT_FALSE(r.IsInitialized());

    r.set_type(pbRequest::ERegister);
    ASSERT_TRUE(r.IsInitialized());
    // One byte too few: type 2, appInfo 10, serial 10 and results 4 bytes make 26, and the buffer
    // gets 25. SerializeToArray must refuse rather than write a cut message.
    std::string small(r.ByteSizeLong() - 1, '\0');
    EXPECT_FALSE(r.SerializeToArray(small.data(), static_cast<int>(small.size())));
}

// The results of the previous response's commands: absent when there were
// none, an empty message when asked for, and one entry per command even when
// the exchange failed and the entry has no data.
TEST(rpcschemaResults, PresenceOfResultsSurvivesTheWire)
{
    struct Case {
        const char* what;
        std::function<void(pbRequest&)> fill;
        std::string expected;
        bool hasResults;
        // The expected entries in order: the size is the expected count, each value whether that
        // entry carries data.
        std::vector<bool> entryHasData;
    };
    const Case cases[] = {
        {"no results built", [](pbRequest&) {}, H("08 01"), false, {}},
        {"empty results asked for", [](pbRequest& r) { r.mutable_results(); }, H("08 01 22 00"), true, {}},
        {"failed exchange keeps its slot", [](pbRequest& r) {
             // An entry added but not filled still encodes, as 0A 00, so the second result stays
             // at index 1 and matches its command by position. Two bytes plus five give the length
             // 07.
             r.mutable_results()->add_ifresponse();
             r.mutable_results()->add_ifresponse()->set_data(H("4D"));
         },
         H("08 01 22 07 0A 00 0A 03 0A 01 4D"), true, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pbRequest sent;
        sent.set_type(pbRequest::EResponses);
        c.fill(sent);
        const std::string wire = Wire(sent);
        EXPECT_EQ(Dump(wire), Dump(c.expected));

        pbRequest got;
        ASSERT_TRUE(got.ParseFromArray(wire.data(), static_cast<int>(wire.size())));
        EXPECT_EQ(got.has_results(), c.hasResults);
        // Without results the getter returns an empty default message, so the first case compares
        // 0 with 0. Fatal on a mismatch, as the loop indexes the entries by the expected count.
        ASSERT_EQ(got.results().ifresponse_size(), static_cast<int>(c.entryHasData.size()));
        for (size_t i = 0; i < c.entryHasData.size(); ++i)
            EXPECT_EQ(got.results().ifresponse(static_cast<int>(i)).has_data(), c.entryHasData[i]) << "entry " << i;
    }
}

}  // namespace
