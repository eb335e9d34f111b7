/*
 * Simulates a memory card with one open file at a time, kept either in memory or, when a root
 * directory is given, as real files below it. Paths pass through Normalise, and the resulting key,
 * with '/' between components and an empty string for the root, is what the other methods work
 * with. Open sets the state that Write, Read and Close check before they act; all four return a
 * status code and test for a missing card first. Get, Put and Clear reach the contents directly,
 * without regard to presence or write protection.
 */
#include "sim/devsim/CMemoryCard.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace devsim {

namespace {

// What FAT refuses in a long file name.
bool ValidNameChar(unsigned char c)
{
    // Bytes from 0x80 up pass, so UTF-8 names are accepted; slashes never get here because
    // Normalise splits at them first.
    if (c < 0x20 || c == 0x7F)
        return false;
    switch (c) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '|':
        return false;
    default:
        return true;
    }
}

std::string ParentOf(const std::string& key)
{
    // The key a/b/c gives a/b, and a gives the empty key, which is the root directory.
    const size_t slash = key.rfind('/');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

} // namespace

CMemoryCard::CMemoryCard(const std::string& directory)
    : m_root(directory), m_present(true), m_writeProtected(false), m_capacityKiB(15558144), m_open(false),
      m_openForWrite(false), m_readPos(0), m_openSize(0), m_hostFile(nullptr)
{
    if (!m_root.empty()) {
        std::error_code ec;
        fs::create_directories(m_root, ec);
    }
}

CMemoryCard::~CMemoryCard()
{
    FinishOpenFile();
}

void CMemoryCard::SetPresent(bool present)
{
    // Pulling the card out loses the open file's handle, not what was
    // written so far.
    if (!present)
        FinishOpenFile();
    // A card put back has no open file: Read and Write then return EInvalidObject until the next
    // Open.
    m_present = present;
}

// Brings a path to the one form used as key: \a//b/ becomes a/b, since empty components are
// skipped. An empty path or a lone slash gives the empty key and still succeeds, so callers that
// need a name must test for it.
bool CMemoryCard::Normalise(const std::string& path, std::string& key)
{
    key.clear();
    std::string component;
    auto flush = [&]() {
        if (component.empty())
            return true;
        // Without this a key could climb out of the card's root directory.
        if (component == "." || component == "..")
            return false;
        if (!key.empty())
            key.push_back('/');
        key += component;
        component.clear();
        return true;
    };
    for (char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\') {
            if (!flush())
                return false;
            continue;
        }
        if (!ValidNameChar(c))
            return false;
        component.push_back(ch);
    }
    return flush();
}

std::string CMemoryCard::HostPath(const std::string& key) const
{
    return (fs::path(m_root) / key).string();
}

bool CMemoryCard::IsDirectory(const std::string& key) const
{
    if (key.empty())
        return true;
    if (m_root.empty())
        return m_dirs.count(key) != 0;
    std::error_code ec;
    return fs::is_directory(HostPath(key), ec);
}

bool CMemoryCard::IsFile(const std::string& key) const
{
    if (key.empty())
        return false;
    if (m_root.empty())
        return m_files.count(key) != 0;
    std::error_code ec;
    return fs::is_regular_file(HostPath(key), ec);
}

bool CMemoryCard::ParentExists(const std::string& key) const
{
    return IsDirectory(ParentOf(key));
}

uint64_t CMemoryCard::UsedBytes() const
{
    uint64_t used = 0;
    for (const TEntry& e : List())
        used += e.size;
    return used;
}

void CMemoryCard::FinishOpenFile()
{
    // Called from several places, so it must do nothing when no file is open.
    if (!m_open)
        return;
    if (m_hostFile) {
        std::fclose(m_hostFile);
        m_hostFile = nullptr;
    }
    // Only files opened for writing are logged, with the size reached by then; one closed without
    // any Write is logged with size 0.
    if (m_openForWrite)
        m_written.push_back(TWritten{m_openKey, m_openSize});
    m_open = false;
}

uint8_t CMemoryCard::Open(const std::string& path, uint8_t mode)
{
    if (!m_present)
        return ENotReady;
    // One file at a time, as in the firmware: a new open ends the old one.
    FinishOpenFile();

    std::string key;
    // By now the old file is closed, even if this open fails.
    if (!Normalise(path, key))
        return EInvalidName;

    if (mode == EModeMakeDir) {
        // The root and anything that already has this name, file or directory, count as existing.
        if (key.empty() || IsDirectory(key) || IsFile(key))
            return EExist;
        if (!ParentExists(key))
            return ENoPath;
        if (m_writeProtected)
            return EWriteProtected;
        if (m_root.empty()) {
            m_dirs.insert(key);
        } else {
            std::error_code ec;
            if (!fs::create_directory(HostPath(key), ec))
                return EDiskError;
        }
        return EOk;
    }

    if (mode != EModeRead && mode != EModeWrite)
        return EInvalidObject;
    if (key.empty())
        return EInvalidName;
    if (!ParentExists(key))
        return ENoPath;

    if (mode == EModeRead) {
        if (!IsFile(key))
            return ENoFile;
        if (!m_root.empty()) {
            m_hostFile = std::fopen(HostPath(key).c_str(), "rb");
            if (!m_hostFile)
                return EDiskError;
        }
        m_open = true;
        m_openForWrite = false;
        m_openKey = key;
        m_readPos = 0;
        return EOk;
    }

    if (IsDirectory(key))
        return EDenied;
    if (m_writeProtected)
        return EWriteProtected;
    if (m_root.empty()) {
        // Creates the file or empties an existing one, so its old contents are gone before the
        // first Write.
        m_files[key].clear();
    } else {
        m_hostFile = std::fopen(HostPath(key).c_str(), "wb");
        if (!m_hostFile)
            return EDiskError;
    }
    m_open = true;
    m_openForWrite = true;
    m_openKey = key;
    m_openSize = 0;
    return EOk;
}

uint8_t CMemoryCard::Write(const uint8_t* data, size_t length, size_t& taken)
{
    taken = 0;
    if (!m_present)
        return ENotReady;
    if (!m_open)
        return EInvalidObject;
    if (!m_openForWrite)
        return EDenied;
    const uint64_t capacity = static_cast<uint64_t>(m_capacityKiB) * 1024;
    // The open file is part of this sum. With a capacity of 1 KiB and 1000 bytes used, a write of
    // 100 takes 24 and succeeds, so the caller must go by taken; the next write finds no room.
    const uint64_t used = UsedBytes();
    const uint64_t room = capacity > used ? capacity - used : 0;
    const size_t n = room < length ? static_cast<size_t>(room) : length;
    // A full card refuses outright: a write that takes nothing and says
    // "fine" would leave the writer retrying for ever.
    if (n == 0 && length > 0)
        return EDenied;
    if (m_hostFile) {
        // Flushed each time so that the file size which UsedBytes reads from the directory
        // includes these bytes at the next Write.
        if (std::fwrite(data, 1, n, m_hostFile) != n || std::fflush(m_hostFile) != 0)
            return EDiskError;
    } else {
        Bytes& file = m_files[m_openKey];
        file.insert(file.end(), data, data + n);
    }
    m_openSize += n;
    taken = n;
    return EOk;
}

uint8_t CMemoryCard::Read(size_t maximum, Bytes& out)
{
    out.clear();
    if (!m_present)
        return ENotReady;
    if (!m_open)
        return EInvalidObject;
    if (m_openForWrite)
        return EDenied;
    if (m_hostFile) {
        out.resize(maximum);
        const size_t got = std::fread(out.data(), 1, maximum, m_hostFile);
        out.resize(got);
        return EOk;
    }
    const Bytes& file = m_files[m_openKey];
    const size_t n = m_readPos < file.size() ? std::min(maximum, file.size() - m_readPos) : 0;
    out.assign(file.begin() + static_cast<long>(m_readPos), file.begin() + static_cast<long>(m_readPos + n));
    // A file of 10 bytes read 4 at a time gives 4, 4, 2 and then 0 bytes; the end of the file is
    // reported as EOk with an empty out.
    m_readPos += n;
    return EOk;
}

uint8_t CMemoryCard::Close()
{
    if (!m_present)
        return ENotReady;
    if (!m_open)
        return EInvalidObject;
    FinishOpenFile();
    return EOk;
}

std::vector<CMemoryCard::TEntry> CMemoryCard::List() const
{
    std::vector<TEntry> entries;
    if (m_root.empty()) {
        for (const std::string& d : m_dirs)
            entries.push_back(TEntry{d, true, 0});
        for (const auto& f : m_files)
            entries.push_back(TEntry{f.first, false, f.second.size()});
        return entries;
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(m_root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Written with '/' on every platform, so the names look like the keys that Normalise
        // makes.
        const std::string rel = fs::relative(it->path(), m_root, ec).generic_string();
        if (it->is_directory(ec))
            entries.push_back(TEntry{rel, true, 0});
        else if (it->is_regular_file(ec))
            entries.push_back(TEntry{rel, false, static_cast<uint64_t>(it->file_size(ec))});
    }
    return entries;
}

bool CMemoryCard::Get(const std::string& path, Bytes& out) const
{
    std::string key;
    if (!Normalise(path, key) || !IsFile(key))
        return false;
    if (m_root.empty()) {
        out = m_files.at(key);
        return true;
    }
    std::ifstream in(HostPath(key), std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool CMemoryCard::Put(const std::string& path, const Bytes& data)
{
    std::string key;
    if (!Normalise(path, key) || key.empty() || IsDirectory(key))
        return false;
    // Parents are made as needed: this is the test's hand, not the firmware.
    std::string parent = ParentOf(key);
    // For a/b/c.txt on an empty card this collects a/b and then a; the loop after it goes
    // backwards, since a must exist before a/b.
    std::vector<std::string> missing;
    while (!parent.empty() && !IsDirectory(parent)) {
        // A file where a directory is needed ends the call before anything has been created.
        if (IsFile(parent))
            return false;
        missing.push_back(parent);
        parent = ParentOf(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (m_root.empty()) {
            m_dirs.insert(*it);
        } else {
            std::error_code ec;
            fs::create_directory(HostPath(*it), ec);
        }
    }
    if (m_root.empty()) {
        m_files[key] = data;
        return true;
    }
    std::ofstream out(HostPath(key), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

void CMemoryCard::Clear()
{
    // A file open for writing adds itself to m_written here, which is why the log is emptied only
    // afterwards.
    FinishOpenFile();
    m_written.clear();
    if (m_root.empty()) {
        m_files.clear();
        m_dirs.clear();
        return;
    }
    std::error_code ec;
    // Removes what is in the root directory and leaves the directory itself.
    for (const auto& entry : fs::directory_iterator(m_root, ec))
        fs::remove_all(entry.path(), ec);
}

} // namespace devsim
