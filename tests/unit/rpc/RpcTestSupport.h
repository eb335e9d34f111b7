// What the RPC tests share: a job whose exchanges are scripted in the test
// (the relay then runs for real against the interface simulator), a progress
// handler that records every report, and message builders.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include "norvcode/CRPCFuture.h"
#include "norvcode/MProgressHandler.h"
#include "plkutil/Exception.h"
#include "plkutil/Util.h"
#include "rpc.pb.h"
#include "vx417_upgradesRPC.pb.h"

namespace rpctest {

using Bytes = std::vector<uint8_t>;
using norvcoderpc::pbRequest;
using norvcoderpc::pbResponse;

inline std::string Str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

inline Bytes ToBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline pbResponse Answer(pbResponse::ResponseType type)
{
    pbResponse r;
    r.set_type(type);
    return r;
}

inline void AddCommand(pbResponse& r, int channel, const Bytes& data)
{
    norv::pbIFCommand* c = r.add_ifcommands();
    c->set_channel(channel);
    c->set_data(Str(data));
}

inline std::string Serialized(const google::protobuf::MessageLite& m)
{
    std::string s;
    m.SerializeToString(&s);
    return s;
}

// The least gap between two throttled reports as the handler sees it. The
// handler reads the clock a moment after the code under test did, and that
// moment can be later for one report than for the next on a loaded machine.
constexpr uint32_t kMinReportGapMs = 2001 - 25;

struct Post {
    std::string text; // UTF-8
    int max;
    int pos;
    uint32_t at;     // progressClock() when it arrived
    long long probe; // what the test's probe read then
};

class RecordingHandler : public norvcode::MProgressHandler {
public:
    void PostProgressEvent(const wxString& text, int max, int pos) const override
    {
        m_posts.push_back({text.utf8_string(), max, pos, norvcode::progressClock(), m_probe ? m_probe() : 0});
    }
    std::vector<Post>& posts() const { return m_posts; }
    // Called at every report, e.g. to read a simulator counter.
    std::function<long long()> m_probe;

private:
    mutable std::vector<Post> m_posts;
};

// One exchange of a script: a message, or a file with its name.
struct Exchange {
    pbResponse message;
    bool file = false;
    std::string name;
    std::string bytes;

    static Exchange Message(const pbResponse& r)
    {
        Exchange e;
        e.message = r;
        return e;
    }
    static Exchange File(const std::string& name, const std::string& bytes)
    {
        Exchange e;
        e.file = true;
        e.name = name;
        e.bytes = bytes;
        return e;
    }
};

// The base job with the service replaced by a script: each exchange records
// the request as the service would decode it and hands out the next answer
// the way the transport does (a message to parse, or a file with its name).
class ScriptedJob : public norvcode::CRPCFuture {
public:
    std::string server() override { return "https://service.invalid/upgrades/rpwifi"; }
    std::string userAgent() override { return "VX-417wifi Config Utility test"; }
    std::string appVersion() override { return "2203.1"; }
    std::string appLanguage() override { return "de_DE"; }
    bool Exec() override { return true; }

    void SetupTransport() override {}

    bool SendReceiveData(plkutil::CBuffer& body, wxMemoryOutputStream& out) override
    {
        pbRequest request;
        EXPECT_TRUE(request.ParseFromArray(body.getData(), static_cast<int>(body.getDataLen())));
        m_requests.push_back(request);
        m_requestTimes.push_back(norvcode::progressClock());
        m_fileName.clear();
        if (m_script.empty())
            throw plkutil::IOException(wxString("the script has no answer left"), -1);
        const Exchange e = m_script.front();
        m_script.pop_front();
        if (e.file) {
            out.Write(e.bytes.data(), e.bytes.size());
            m_fileName = e.name;
            return false;
        }
        const std::string s = Serialized(e.message);
        out.Write(s.data(), s.size());
        return true;
    }

    const wxString& ProgressText() const { return m_progressText; }

    std::deque<Exchange> m_script;
    std::vector<pbRequest> m_requests;
    std::vector<uint32_t> m_requestTimes;
};

} // namespace rpctest
