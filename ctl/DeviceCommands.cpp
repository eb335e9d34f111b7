#include "ctl/Ctl.h"

namespace vxctl {

std::vector<Command> DeviceCommands()
{
    return {};
}

} // namespace vxctl
