// A program linked against the real libhidapi-hidraw, as the utility is; run
// with the shim in LD_PRELOAD by HidShimTest. Opens the first interface,
// writes one chunked report and prints "<path> <bytes read> <payload byte>".
#include <cstdio>

#include <hidapi/hidapi.h>

int main()
{
    hid_device_info* devices = hid_enumerate(0x0483, 0xA00F);
    if (devices == nullptr) {
        std::printf("no device: %ls\n", hid_error(nullptr));
        return 1;
    }
    hid_device* device = hid_open_path(devices->path);
    if (device == nullptr) {
        std::printf("no session\n");
        return 1;
    }
    unsigned char report[64] = {0x01, 1, 1, 1, 0x42};
    if (hid_write(device, report, sizeof report) != sizeof report)
        return 1;
    unsigned char answer[64] = {};
    const int got = hid_read_timeout(device, answer, sizeof answer, 30000);
    std::printf("%s %d %02x\n", devices->path, got, answer[4]);
    hid_close(device);
    hid_free_enumeration(devices);
    hid_exit();
    return 0;
}
