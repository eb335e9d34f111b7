/*
 * Stores a command's code and channel, with constructor and setter filling the parameter buffer
 * through one path.
 */
#include "norvcode/Command.h"

namespace norvcode {

Command::Command(uint8_t code, const void* params, size_t length, uint8_t channel) : m_code(code), m_channel(channel)
{
    setParams(params, length);
}

void Command::setParams(const void* params, size_t length)
{
    m_params.copyData(params, length);
}

} // namespace norvcode
