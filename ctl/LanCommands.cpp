#include "ctl/Ctl.h"

namespace vxctl {

std::vector<Command> LanCommands()
{
    return {};
}

} // namespace vxctl
