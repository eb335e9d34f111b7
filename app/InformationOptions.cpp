/*
 * Answers the help and version options from the raw argument vector. The arguments are scanned
 * first, and the process locale is changed only once an option is found. Help then installs a
 * translation catalog before its text is built, since the texts are looked up as they are put
 * together, and removes it after printing. The version line is not translated and skips that step.
 */
#include "app/InformationOptions.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include <limits.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/translation.h>

#include "app/VX417WiFiApp.h"
#include "platform/DataPaths.h"

namespace {

enum class Asked { Nothing, Help, Version };

// Help wins over version in either order: "--version --help" only remembers Version at the first
// argument, goes on, and returns Help at the second.
Asked askedFor(int argc, char** argv)
{
    Asked asked = Asked::Nothing;
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return Asked::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            asked = Asked::Version;
    }
    return asked;
}

// The application object, and with it the toolkit's standard paths, does not
// exist yet: the catalogs are found from the executable's own path.
class BesideExecutableLoader : public wxTranslationsLoader {
public:
    explicit BesideExecutableLoader(const wxString& dir) : m_dir(dir) {}

    // With lang "de" this looks for de/LC_MESSAGES/<domain>.mo under the directory; a missing file
    // gives null, which means no catalog for that language.
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override
    {
        const wxString file = m_dir + "/" + lang + "/LC_MESSAGES/" + domain + ".mo";
        return wxFileExists(file) ? wxMsgCatalog::CreateFromFile(file, domain) : nullptr;
    }

    wxArrayString GetAvailableTranslations(const wxString& domain) const override
    {
        // Only subdirectories that really hold the domain's catalog count as languages; a
        // directory that cannot be opened gives an empty list.
        wxArrayString languages;
        wxDir dir(m_dir);
        wxString lang;
        if (!dir.IsOpened())
            return languages;
        for (bool more = dir.GetFirst(&lang, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&lang)) {
            if (wxFileExists(m_dir + "/" + lang + "/LC_MESSAGES/" + domain + ".mo"))
                languages.push_back(lang);
        }
        return languages;
    }

private:
    wxString m_dir;
};

wxString executablePath()
{
    char path[PATH_MAX];
    // readlink() does not terminate the string, so one byte is kept free for the zero; a failure
    // returns -1 and ends as an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return wxString();
    path[length] = '\0';
    return wxString::FromUTF8(path, static_cast<size_t>(length));
}

void loadCatalog()
{
    const wxString executable = executablePath();
    if (executable.empty())
        return; // the texts stay English
    wxTranslations* translations = new wxTranslations;
    // The toolkit takes ownership of the translations object here, and that object owns its
    // loader.
    wxTranslations::Set(translations);
    translations->SetLoader(new BesideExecutableLoader(vxCatalogDirOf(executable)));
    translations->SetLanguage(wxLANGUAGE_DEFAULT);
    translations->AddCatalog(VX_MESSAGES_CATALOG);
}

// An option and its description, the description's further lines indented
// to its first.
wxString optionLine(const char* option, const wxString& description)
{
    // 17 is the two leading spaces plus the 15-column option field of the format below.
    const wxString indent(' ', 17);
    wxString line = wxString::Format("  %-15s", option);
    wxString rest = description;
    line += rest.BeforeFirst('\n');
    while (rest.Find('\n') != wxNOT_FOUND) {
        rest = rest.AfterFirst('\n');
        line += "\n" + indent + rest.BeforeFirst('\n');
    }
    return line + "\n";
}

wxString helpText()
{
    wxString text;
    text << wxString::Format(_("Usage: %s [-s]"), "vx417wifi-utility") << "\n";
    text << _("Sets up VX-417wifi interfaces on USB and on the local network, updates their firmware "
              "and tests their WiFi, from an icon in the desktop's status area.")
         << "\n\n";
    text << optionLine("-s, --silent", _("start without showing the main window: the status area icon's\n"
                                         "menu opens it (on a desktop without a status area the window\n"
                                         "shows all the same)"));
    text << optionLine("-h, --help", _("show this help and exit"));
    text << optionLine("    --version", _("show the version and exit"));
    return text;
}

bool print(const wxString& text)
{
    // In the encoding of the user's terminal; UTF-8 where that cannot hold
    // the text.
    wxScopedCharBuffer bytes = text.mb_str();
    // A failed conversion yields an empty buffer, which counts as failure only when the text
    // itself was not empty.
    if (!bytes.data() || (bytes.length() == 0 && !text.empty()))
        bytes = text.utf8_str();
    // The flush is part of the check: a write error may show only when the buffered bytes leave
    // the process.
    return std::fwrite(bytes.data(), 1, bytes.length(), stdout) == bytes.length() && std::fflush(stdout) == 0;
}

} // namespace

bool vxAnswerInformationOptions(int argc, char** argv, int& status)
{
    const Asked asked = askedFor(argc, argv);
    if (asked == Asked::Nothing)
        return false;
    // A program starts in the "C" locale; the encoding print() converts to depends on this call.
    std::setlocale(LC_ALL, "");
    if (asked == Asked::Version) {
        status = print(VX_APP_NAME " " VX_APP_VERSION "\n") ? 0 : 1;
        return true;
    }
    loadCatalog();
    status = print(helpText()) ? 0 : 1;
    wxTranslations::Set(nullptr); // deletes the one set
    return true;
}
