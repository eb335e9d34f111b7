#include "norvcode/HidReportSize.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "norvcode/HidReportDescriptor.h"

namespace norv {

namespace {
// The kernel's HID_MAX_BUFFER_SIZE: it refuses to bind a device whose reports
// are larger, so a bigger figure means we misread the descriptor.
constexpr size_t kKernelReportLimit = 16384;
} // namespace

int HidReportSize::query(const char* devicePath)
{
    if (devicePath == nullptr || *devicePath == '\0')
        return ms_defaultSize;
    // O_NONBLOCK: the path comes from enumeration and might name a FIFO or a
    // tty, whose open() could otherwise block or take a controlling terminal.
    const int fd = ::open(devicePath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ms_defaultSize;

    int result = ms_defaultSize;
    struct stat info;
    int descriptorSize = 0;
    if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && ::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) == 0
        && descriptorSize > 0 && descriptorSize <= HID_MAX_DESCRIPTOR_SIZE) {
        struct hidraw_report_descriptor descriptor = {};
        descriptor.size = static_cast<__u32>(descriptorSize);
        if (::ioctl(fd, HIDIOCGRDESC, &descriptor) == 0) {
            const size_t length = descriptor.size < sizeof descriptor.value ? descriptor.size : sizeof descriptor.value;
            const size_t largest = HidReportDescriptor::maxInputReportSize(descriptor.value, length);
            if (largest > 0 && largest <= kKernelReportLimit)
                result = static_cast<int>(largest);
        }
    }
    ::close(fd);
    return result;
}

} // namespace norv
