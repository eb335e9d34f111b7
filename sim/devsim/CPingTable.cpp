/*
 * Holds the ping targets in insertion order and plays back their scripted replies. Resolve hands
 * out a pointer into the target list, and Next advances the counter behind it, so no Add or Clear
 * may come between the two calls.
 */
#include "sim/devsim/CPingTable.h"

#include <strings.h>

#include <algorithm>

#include "sim/devsim/ByteUtil.h"

namespace devsim {

void CPingTable::Add(const TTarget& target)
{
    for (TTarget& t : m_targets) {
        const bool same = target.name.empty() ? (t.name.empty() && t.address == target.address)
                                              : strcasecmp(t.name.c_str(), target.name.c_str()) == 0;
        if (same) {
            t = target;
            return;
        }
    }
    m_targets.push_back(target);
}

bool CPingTable::Resolve(uint32_t address, const std::string& host, TTarget*& target, uint32_t& resolved)
{
    target = nullptr;
    // ParseIPv4 fills in the address when the text is a dotted one, so both forms share the search
    // below and only real names are compared as names.
    if (address == 0 && !ParseIPv4(host, address)) {
        for (TTarget& t : m_targets) {
            if (!t.name.empty() && strcasecmp(t.name.c_str(), host.c_str()) == 0) {
                target = &t;
                resolved = t.address;
                return true;
            }
        }
        return false;
    }
    resolved = address;
    for (TTarget& t : m_targets) {
        if (t.address == address) {
            target = &t;
            break;
        }
    }
    return true;
}

CPingTable::TReply CPingTable::Next(TTarget* target, uint32_t resolved, unsigned timeoutMs)
{
    TReply reply;
    reply.address = resolved;
    if (!target)
        return reply;
    // Lost pings advance the counter too. With times {24, 26, 25} the fourth ping takes 24 again,
    // whatever the loss pattern did.
    const size_t n = target->sent++;
    const bool lost = !target->pattern.empty() && target->pattern[n % target->pattern.size()] == 'x';
    const unsigned time = target->times.empty() ? 1 : target->times[n % target->times.size()];
    reply.answered = !lost && time <= timeoutMs;
    reply.time = time;
    reply.timeMax = target->maxTimes.empty() ? std::min(time + 5, 65534u)
                                             : target->maxTimes[n % target->maxTimes.size()];
    return reply;
}

} // namespace devsim
