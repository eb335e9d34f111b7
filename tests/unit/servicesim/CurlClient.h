// A libcurl easy handle that posts the way the utility does: a multipart
// form with one binary part "call", an empty "Expect", the simulator's
// certificate as the only extra trust. The handle is kept between posts, so
// its connection is reused as long as the server keeps it open.
#pragma once

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace vxtest {

struct CurlResult {
    CURLcode code = CURLE_OK;
    // Filled after a successful Post too, with libcurl's text for CURLE_OK, so failure is told by
    // code and not by this string. Get leaves it empty.
    std::string error;
    long status = 0;
    // Exactly as they arrived: name case kept, repeats kept apart.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The name has to match in case, and the first of repeated headers wins. A missing header and
    // one with an empty value both give "", which HeaderCount can tell apart.
    std::string Header(const std::string& name) const
    {
        for (const auto& h : headers)
            if (h.first == name)
                return h.second;
        return std::string();
    }
    size_t HeaderCount(const std::string& name) const
    {
        size_t n = 0;
        for (const auto& h : headers)
            n += h.first == name;
        return n;
    }
};

class CurlClient {
public:
    CurlClient() : m_curl(curl_easy_init()) {}
    ~CurlClient() { curl_easy_cleanup(m_curl); }
    // A copy would hold the same handle, and both destructors would clean it up.
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // Empty: the system's store alone.
    std::string caFile;
    // "name:port:127.0.0.1" entries for host names the certificate carries.
    std::vector<std::string> resolve;
    std::string cookie;
    bool freshConnection = false;
    std::string partName = "call";
    bool multipart = true;

    CurlResult Post(const std::string& url, const std::string& call)
    {
        CurlResult r;
        char error[CURL_ERROR_SIZE] = "";
        // Drops the options of the previous call but keeps the handle's open connections, so a
        // form or a cookie does not leak into the next post while the connection can still be
        // reused.
        curl_easy_reset(m_curl);
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(m_curl, CURLOPT_USERAGENT, "VX417 WiFi");
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 60L);
        // An empty string turns proxies off, including those named in environment variables, which
        // could otherwise catch requests meant for 127.0.0.1.
        curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
        if (!caFile.empty())
            curl_easy_setopt(m_curl, CURLOPT_CAINFO, caFile.c_str());
        curl_slist* resolveList = nullptr;
        for (const auto& entry : resolve)
            resolveList = curl_slist_append(resolveList, entry.c_str());
        if (resolveList)
            curl_easy_setopt(m_curl, CURLOPT_RESOLVE, resolveList);
        if (freshConnection)
            curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
        // A name with nothing after the colon removes the header libcurl may add by itself, such
        // as "Expect: 100-continue" for larger posts.
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        if (!cookie.empty())
            headers = curl_slist_append(headers, ("Cookie: " + cookie).c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
        curl_mime* mime = nullptr;
        if (multipart) {
            mime = curl_mime_init(m_curl);
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, partName.c_str());
            curl_mime_data(part, call.data(), call.size());
            curl_mime_type(part, "application/octet-stream");
            curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, mime);
        } else {
            // libcurl keeps a pointer here and copies nothing, so call has to live until the
            // transfer is over. The size is given because the bytes may include zeros.
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, call.data());
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.size()));
        }
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CurlClient::OnBody);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &CurlClient::OnHeader);
        curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &r);
        r.code = curl_easy_perform(m_curl);
        r.error = error[0] ? error : curl_easy_strerror(r.code);
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &r.status);
        // The form and the lists are used during the transfer, so they are freed after it. Those
        // that were not built are null, which these functions accept.
        curl_mime_free(mime);
        curl_slist_free_all(headers);
        curl_slist_free_all(resolveList);
        return r;
    }

    // Installs no header callback or error buffer, so only code, status and body of the result are
    // filled.
    CurlResult Get(const std::string& url)
    {
        CurlResult r;
        curl_easy_reset(m_curl);
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
        if (!caFile.empty())
            curl_easy_setopt(m_curl, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CurlClient::OnBody);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &r);
        r.code = curl_easy_perform(m_curl);
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &r.status);
        return r;
    }

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* user)
    {
        // libcurl may deliver a body in several pieces, hence the append. Returning any other
        // number than was delivered would abort the transfer.
        static_cast<CurlResult*>(user)->body.append(data, size * count);
        return size * count;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.compare(0, 5, "HTTP/") != 0) {
            size_t start = colon + 1;
            while (start < line.size() && line[start] == ' ')
                ++start;
            static_cast<CurlResult*>(user)->headers.emplace_back(line.substr(0, colon), line.substr(start));
        }
        return size * count;
    }

    CURL* m_curl;
};

} // namespace vxtest
