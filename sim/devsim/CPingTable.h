// The hosts an interface can ping over its WiFi, each with the reply times it
// answers with and a pattern of lost replies, both repeated in turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

class CPingTable {
public:
    struct TTarget {
        std::string name;            // host name; may be empty for an address only
        uint32_t address = 0;        // first octet in the lowest byte
        std::vector<unsigned> times; // milliseconds, used in turn
        std::string pattern;         // '.' a reply, 'x' a loss, used in turn
        size_t sent = 0;
        // The maximum each reply reports beside its time, used in turn;
        // empty: the time plus 5, so that the two fields differ.
        std::vector<unsigned> maxTimes = {};
    };

    struct TReply {
        uint32_t address = 0;
        bool answered = false;
        unsigned time = 0;    // meaningful when answered
        unsigned timeMax = 0; // meaningful when answered
    };

    // Replaces a target of the same name (or, unnamed, the same address).
    void Add(const TTarget& target);
    void Clear() { m_targets.clear(); }
    const std::vector<TTarget>& Targets() const { return m_targets; }

    // The target of a request: `address` when not 0, else `host` as a dotted
    // address or a name (case-insensitive). False when `host` is a name
    // nobody knows: the resolver fails. A known address without an entry
    // resolves but never answers (target null).
    bool Resolve(uint32_t address, const std::string& host, TTarget*& target, uint32_t& resolved);

    // The next ping to `target` (null: no answer) with reply time-out
    // `timeoutMs`: a reply slower than that is a loss.
    static TReply Next(TTarget* target, uint32_t resolved, unsigned timeoutMs);

private:
    std::vector<TTarget> m_targets;
};

} // namespace devsim
