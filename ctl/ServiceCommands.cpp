#include "ctl/Ctl.h"

namespace vxctl {

std::vector<Command> ServiceCommands()
{
    return {};
}

} // namespace vxctl
