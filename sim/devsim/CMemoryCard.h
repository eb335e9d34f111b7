// The interface's memory card: a small FAT-like file system, kept in memory or
// in a directory of the host, with the file-status numbers the firmware's
// file operations answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/devsim/ByteUtil.h"

namespace devsim {

class CMemoryCard {
public:
    // File-status numbers, as the device reports them.
    enum EStatus : uint8_t {
        EOk = 0,
        EDiskError = 1,
        ENotReady = 3,
        ENoFile = 4,
        ENoPath = 5,
        EInvalidName = 6,
        EDenied = 7,
        EExist = 8,
        EInvalidObject = 9,
        EWriteProtected = 10,
    };
    // Modes of an open request.
    enum EMode : uint8_t { EModeRead = 0, EModeWrite = 1, EModeMakeDir = 3 };

    struct TEntry {
        std::string path; // without a leading '/'
        bool directory;
        uint64_t size;
    };
    // A file written through the file operations, once it was closed (or a
    // newer open ended it).
    struct TWritten {
        std::string path;
        uint64_t size;
    };

    // `directory` empty: in memory. Otherwise files live under it; it is
    // created when missing.
    explicit CMemoryCard(const std::string& directory);
    ~CMemoryCard();
    CMemoryCard(const CMemoryCard&) = delete;
    CMemoryCard& operator=(const CMemoryCard&) = delete;

    void SetPresent(bool present);
    bool IsPresent() const { return m_present; }
    void SetWriteProtected(bool on) { m_writeProtected = on; }
    bool IsWriteProtected() const { return m_writeProtected; }
    void SetCapacityKiB(uint32_t kib) { m_capacityKiB = kib; }
    uint32_t CapacityKiB() const { return m_capacityKiB; }

    // The device's file operations. `path` is the request's text ('/' or '\'
    // between names, a leading '/' optional).
    uint8_t Open(const std::string& path, uint8_t mode);
    // Takes as many of the `length` bytes as fit; `taken` tells how many.
    uint8_t Write(const uint8_t* data, size_t length, size_t& taken);
    uint8_t Read(size_t maximum, Bytes& out);
    uint8_t Close();
    bool HasOpenFile() const { return m_open; }

    // For the control channel.
    std::vector<TEntry> List() const;
    bool Get(const std::string& path, Bytes& out) const;
    bool Put(const std::string& path, const Bytes& data);
    void Clear();
    const std::vector<TWritten>& Written() const { return m_written; }

    // The card-relative name of `path`, or false when it names no valid
    // object (empty components are skipped; "." and ".." and the characters
    // FAT refuses are invalid).
    static bool Normalise(const std::string& path, std::string& key);

private:
    bool IsDirectory(const std::string& key) const;
    bool IsFile(const std::string& key) const;
    bool ParentExists(const std::string& key) const;
    uint64_t UsedBytes() const;
    std::string HostPath(const std::string& key) const;
    void FinishOpenFile();

    std::string m_root; // empty: in memory
    bool m_present;
    bool m_writeProtected;
    uint32_t m_capacityKiB;

    std::map<std::string, Bytes> m_files;
    std::set<std::string> m_dirs;

    bool m_open;
    bool m_openForWrite;
    std::string m_openKey;
    size_t m_readPos;
    uint64_t m_openSize;
    FILE* m_hostFile;

    std::vector<TWritten> m_written;
};

} // namespace devsim
