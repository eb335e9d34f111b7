/*
 * Opens the shared library behind the online service and keeps one pointer to its service for the
 * process. A request loads only while that pointer is null: the path is derived from the running
 * executable, two symbols are resolved, and the version is compared before the entry point runs.
 * Shutdown takes the same mutex and clears the pointer.
 */
#include "service/ServiceLibrary.h"

#include <climits>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "plkutil/Util.h"

// Defined when the library's code is linked into the program itself.
#pragma weak vx417_service
#pragma weak vx417_service_version

namespace {

std::mutex g_mutex;
// Guarded by g_mutex. A failed load leaves it null, which is what makes the next request try
// again.
const vxservice::Service* g_service = nullptr;

using VersionFunction = int (*)();
using EntryFunction = const vxservice::Service* (*)();

wxString executablePath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return wxString();
    // readlink() writes no terminating zero, so the returned length has to bound the text.
    return wxString::FromUTF8(path, static_cast<size_t>(length));
}

wxString failureText()
{
    return _("The part of the program that talks to the update service could not be loaded. Please install the "
             "program again.");
}

const vxservice::Service* load(wxString& message)
{
    // Weak symbols have a null address unless the code is linked in, so this tests for their
    // presence and calls nothing.
    if (vx417_service && vx417_service_version)
        return vx417_service_version() == vxservice::KInterfaceVersion ? vx417_service() : nullptr;

    const wxString path = vxServiceLibraryPathOf(executablePath());
    // Resolved in full now: a symbol missing would otherwise end the
    // program at its first use.
    void* handle = dlopen(path.fn_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        wxLogError("The service library could not be loaded: %s",
                   plkutil::Util::LogSafe(wxString(error ? error : "no reason given")));
        message = failureText();
        return nullptr;
    }
    const auto version = reinterpret_cast<VersionFunction>(dlsym(handle, vxservice::KVersionSymbol));
    const auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, vxservice::KEntrySymbol));
    if (!version || !entry) {
        wxLogError("The service library %s lacks its entry points", plkutil::Util::LogSafe(path));
        dlclose(handle);
        message = failureText();
        return nullptr;
    }
    // Asked before entry(), because a Service from another interface version could have a
    // different virtual table. Nothing has been set up yet, so the library can still be closed.
    const int found = version();
    if (found != vxservice::KInterfaceVersion) {
        wxLogError("The service library %s is of version %d, the program needs version %d",
                   plkutil::Util::LogSafe(path), found, vxservice::KInterfaceVersion);
        dlclose(handle);
        message = failureText();
        return nullptr;
    }
    // Kept open for the rest of the process: its objects live as long as
    // the jobs that made them.
    const vxservice::Service* service = entry();
    wxLogMessage("Service library loaded: %s", plkutil::Util::LogSafe(path));
    return service;
}

} // namespace

wxString vxServiceLibraryPathOf(const wxString& executable)
{
    wxFileName exe(executable);
    // Drops the executable's own directory: /usr/bin/app gives /usr, to which the library
    // directory is added.
    exe.RemoveLastDir();
    return exe.GetPath() + "/" VX_SERVICE_LIBRARY_DIR "/libvx417-service.so";
}

const vxservice::Service* vxServiceLibrary(wxString& message)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_service)
        g_service = load(message);
    return g_service;
}

void vxShutdownServiceLibrary()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_service)
        g_service->Shutdown();
    g_service = nullptr;
}
