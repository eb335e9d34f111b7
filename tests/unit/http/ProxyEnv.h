// Sets the proxy variables of the environment for one test and restores
// them afterwards; every one not named is unset, so the machine's own
// settings never leak into a test.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

namespace vxtest {

using ProxyVars = std::map<std::string, std::string>;

class ScopedProxyEnv {
public:
    explicit ScopedProxyEnv(const ProxyVars& values = ProxyVars())
    {
        for (const char* name : kNames) {
            if (const char* old = std::getenv(name))
                m_saved[name] = old;
            ::unsetenv(name);
        }
        for (const auto& v : values)
            ::setenv(v.first.c_str(), v.second.c_str(), 1);
    }
    ~ScopedProxyEnv()
    {
        for (const char* name : kNames)
            ::unsetenv(name);
        for (const auto& v : m_saved)
            ::setenv(v.first.c_str(), v.second.c_str(), 1);
    }
    ScopedProxyEnv(const ScopedProxyEnv&) = delete;
    ScopedProxyEnv& operator=(const ScopedProxyEnv&) = delete;

private:
    static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                             "no_proxy",    "NO_PROXY",    "all_proxy",  "ALL_PROXY"};
    std::map<std::string, std::string> m_saved;
};

} // namespace vxtest
