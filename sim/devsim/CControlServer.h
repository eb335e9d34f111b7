// The control channel: a Unix stream socket on which tests and the demo send
// one request per line and read one answer line back.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "sim/devsim/CEventLoop.h"

namespace devsim {

class CControlServer {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    CControlServer(CEventLoop& loop, const std::string& path, Handler handler);
    ~CControlServer();
    CControlServer(const CControlServer&) = delete;
    CControlServer& operator=(const CControlServer&) = delete;

    bool Start(std::string& error);

private:
    struct TClient {
        std::string in;
        std::string out;
    };

    void OnAccept();
    void OnClient(int fd, short revents);
    void Flush(int fd);
    void Drop(int fd);

    CEventLoop& m_loop;
    std::string m_path;
    Handler m_handler;
    int m_listener;
    std::map<int, TClient> m_clients;
};

} // namespace devsim
