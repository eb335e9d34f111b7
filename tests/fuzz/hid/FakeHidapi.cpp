#include "FakeHidapi.h"

#include <algorithm>
#include <cstring>

#include <hidapi/hidapi.h>

struct hid_device_ {
    int unused;
};

namespace fakehid {
Script g_script;
} // namespace fakehid

namespace {
hid_device_ g_device;
char g_path[] = "fuzz:device";
wchar_t g_product[] = L"Fuzz";
hid_device_info g_info;
bool g_textless = false;
} // namespace

extern "C" {

int hid_init(void)
{
    return 0;
}

int hid_exit(void)
{
    return 0;
}

hid_device_info* hid_enumerate(unsigned short, unsigned short)
{
    g_info = hid_device_info();
    g_info.path = g_path;
    g_info.vendor_id = fakehid::g_script.vendorId;
    g_info.product_id = fakehid::g_script.productId;
    g_info.product_string = g_product;
    return &g_info;
}

void hid_free_enumeration(hid_device_info*) {}

hid_device* hid_open_path(const char*)
{
    return &g_device;
}

void hid_close(hid_device*) {}

int hid_write(hid_device*, const unsigned char*, size_t length)
{
    return static_cast<int>(length);
}

// Each report is an opcode, then for a report its claimed length and bytes.
int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int)
{
    fakehid::Script& s = fakehid::g_script;
    if (!s.More())
        return 0;
    const uint8_t op = s.Next();
    switch (op % 16) {
    case 0:
        g_textless = !g_textless;
        return -1;
    case 1:
        return 0;
    case 2:
        // A library claiming more than it was given room for; the port may
        // use at most the room.
        s.bytesRead += length;
        return static_cast<int>(length) + 5;
    default:
        break;
    }
    size_t count = std::min<size_t>(s.Next(), length);
    count = std::min(count, s.size - s.pos);
    std::memcpy(data, s.data + s.pos, count);
    s.pos += count;
    s.bytesRead += count;
    return static_cast<int>(count);
}

const wchar_t* hid_error(hid_device*)
{
    return g_textless ? nullptr : L"No such device";
}

} // extern "C"
