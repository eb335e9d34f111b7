#include "ctl/Ctl.h"

namespace vxctl {

std::vector<Command> PingCommands()
{
    return {};
}

} // namespace vxctl
