/*
 * Builds answers; a default one has code 0, neither ack nor error.
 */
#include "norvcode/Response.h"

namespace norvcode {

Response::Response() : m_code(0) {}

Response::Response(uint8_t code, const char* data, unsigned length) : m_code(code)
{
    m_data.copyData(data, length);
}

} // namespace norvcode
