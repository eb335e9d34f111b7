// The report size the HID port learns from the device itself: the real
// hidapi (hidraw backend) and the port's own descriptor query against a
// hidraw node that umockdev emulates. The emulated node carries the udev
// tree the enumeration walks (USB device, interface, HID device, hidraw
// node) and answers the report-descriptor ioctls and the report writes from
// this process, so nothing here touches a real device or needs a kernel
// feature.
//
// umockdev works through its preload library; main() restarts the test
// under it when it is not there yet.
#include <gtest/gtest.h>

#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>
#include <wx/init.h>

#include "norvcode/CHIDPort.h"
#include "norvcode/HidReportSize.h"
#include "plkutil/Exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kNode[] = "/dev/hidraw0";

// A vendor-defined collection with one input and one output report of
// `count` bytes each, behind report id 1 when `numbered`.
Bytes Descriptor(uint8_t count, bool numbered)
{
    Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    if (numbered)
        d.insert(d.end(), {0x85, 0x01});
    d.insert(d.end(), {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});
    d.insert(d.end(), {0x95, count, 0x09, 0x01, 0x81, 0x02});
    d.insert(d.end(), {0x95, count, 0x09, 0x01, 0x91, 0x02});
    d.push_back(0xC0);
    return d;
}

std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// The interface as the kernel would show it, on an emulated hidraw node.
// The handlers run on the testbed's own thread, while this thread is inside
// an ioctl() or write() of the code under test.
class EmulatedInterface {
public:
    explicit EmulatedInterface(const Bytes& descriptor)
        : m_descriptor(descriptor), m_testbed(umockdev_testbed_new()), m_handler(umockdev_ioctl_base_new())
    {
        const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
        const std::string hid = usb + "/1-1:1.0/0003:0483:A00F.0001";
        const std::string tree = "P: " + usb +
                                 "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=0483\nA: idProduct=a00f"
                                 "\nA: bcdDevice=0100\nA: manufacturer=VX Diagnostics\nA: product=VX-417wifi"
                                 "\nA: serial=01-123456-A375\n\n"
                                 "P: " + usb + "/1-1:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface"
                                 "\nA: bInterfaceNumber=00\n\n"
                                 "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:00000483:0000A00F"
                                 "\nE: HID_NAME=VX Diagnostics VX-417wifi\nE: HID_UNIQ=01-123456-A375"
                                 "\nH: report_descriptor=" + Hex(descriptor) + "\n\n"
                                 "P: " + hid + "/hidraw/hidraw0\nN: hidraw0\nE: SUBSYSTEM=hidraw"
                                 "\nE: DEVNAME=/dev/hidraw0\nA: dev=240:0\nL: device=../../../0003:0483:A00F.0001\n";
        GError* error = nullptr;
        m_ready = umockdev_testbed_add_from_string(m_testbed, tree.c_str(), &error);
        if (m_ready) {
            g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(OnIoctl), this);
            g_signal_connect(m_handler, "handle-write", G_CALLBACK(OnWrite), this);
            m_ready = umockdev_testbed_attach_ioctl(m_testbed, kNode, m_handler, &error);
        }
        if (error) {
            m_error = error->message;
            g_error_free(error);
        }
    }

    ~EmulatedInterface()
    {
        umockdev_testbed_detach_ioctl(m_testbed, kNode, nullptr);
        g_object_unref(m_handler);
        g_object_unref(m_testbed);
    }

    EmulatedInterface(const EmulatedInterface&) = delete;
    EmulatedInterface& operator=(const EmulatedInterface&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }

    std::vector<Bytes> Reports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    int DescriptorReads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_descriptorReads;
    }

private:
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
    {
        auto* self = static_cast<EmulatedInterface*>(data);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        if (request == HIDIOCGRDESCSIZE) {
            UMockdevIoctlData* size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
            if (size == nullptr) {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            const int length = static_cast<int>(self->m_descriptor.size());
            std::memcpy(size->data, &length, sizeof length);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        if (request == HIDIOCGRDESC) {
            UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), nullptr);
            if (out == nullptr) {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            auto* descriptor = reinterpret_cast<hidraw_report_descriptor*>(out->data);
            // As the kernel does: the caller says how much it wants.
            if (descriptor->size > sizeof descriptor->value) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            const size_t length = std::min<size_t>(descriptor->size, self->m_descriptor.size());
            std::memcpy(descriptor->value, self->m_descriptor.data(), length);
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                ++self->m_descriptorReads;
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }

    // Every write to the node is one output report.
    static gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
    {
        auto* self = static_cast<EmulatedInterface*>(data);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        const Bytes report(arg->data, arg->data + arg->data_len);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_reports.push_back(report);
        }
        umockdev_ioctl_client_complete(client, arg->data_len, 0);
        return TRUE;
    }

    const Bytes m_descriptor;
    UMockdevTestbed* m_testbed;
    UMockdevIoctlBase* m_handler;
    bool m_ready = false;
    std::string m_error;

    mutable std::mutex m_mutex;
    std::vector<Bytes> m_reports;
    int m_descriptorReads = 0;
};

bool UnderUmockdev()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

struct SizeCase {
    const char* name;
    Bytes descriptor;
    int size; // bytes of each report the port reads and writes
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Report sizes other than the 64 a full-speed device usually has, so that a
// port that assumes 64 is told apart.
const SizeCase kSizes[] = {
    {"Numbered32", Descriptor(31, true), 32},
    {"Unnumbered128", Descriptor(128, false), 128},
};

class HidrawReportSize : public ::testing::TestWithParam<SizeCase> {
protected:
    void SetUp() override
    {
        if (!UnderUmockdev())
            GTEST_SKIP() << "umockdev's preload library is not loaded (" << VX_UMOCKDEV_PRELOAD << ")";
        m_interface.reset(new EmulatedInterface(GetParam().descriptor));
        ASSERT_TRUE(m_interface->Ready()) << m_interface->Error();
    }

    std::unique_ptr<EmulatedInterface> m_interface;
};

TEST_P(HidrawReportSize, IsTheLargestInputReportOfTheDescriptor)
{
    EXPECT_EQ(GetParam().size, norv::HidReportSize::query(kNode));
    EXPECT_GE(m_interface->DescriptorReads(), 1);
}

TEST_P(HidrawReportSize, CutsWritesIntoReportsOfThatSize)
{
    const int size = GetParam().size;
    const int room = size - 4;
    norv::CHIDPort port;
    port.m_vid = 0x0483;
    port.m_pid = 0xA00F;
    port.m_product = "VX-417wifi";
    ASSERT_NO_THROW(port.OpenL());

    // Two full pieces and one byte.
    Bytes data(static_cast<size_t>(2 * room + 1));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(static_cast<int>(data.size()),
              port.WriteL(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
    port.Close();

    const std::vector<Bytes> reports = m_interface->Reports();
    ASSERT_EQ(3u, reports.size());
    const int lengths[] = {room, room, 1};
    size_t offset = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i + 1));
        const Bytes& report = reports[i];
        ASSERT_EQ(static_cast<size_t>(size), report.size());
        EXPECT_EQ(0x01, report[0]);
        EXPECT_EQ(lengths[i], report[1]);
        EXPECT_EQ(i + 1, report[2]);
        EXPECT_EQ(3, report[3]);
        EXPECT_EQ(Bytes(data.begin() + offset, data.begin() + offset + lengths[i]),
                  Bytes(report.begin() + 4, report.begin() + 4 + lengths[i]));
        offset += lengths[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, HidrawReportSize, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// No hidraw node behind the path: the size the port assumes.
TEST(HidrawReportSizeFallback, PathsThatAreNoHidrawNode)
{
    EXPECT_EQ(64, norv::HidReportSize::query(nullptr));
    EXPECT_EQ(64, norv::HidReportSize::query(""));
    EXPECT_EQ(64, norv::HidReportSize::query("/dev/null"));
    EXPECT_EQ(64, norv::HidReportSize::query("/nonexistent/hidraw9"));
}

} // namespace

int main(int argc, char** argv)
{
    // umockdev redirects /sys and /dev only for code running under its
    // preload library, which has to be there from the start.
    if (!UnderUmockdev() && ::access(VX_UMOCKDEV_PRELOAD, R_OK) == 0) {
        const char* preload = std::getenv("LD_PRELOAD");
        const std::string preloads = std::string(VX_UMOCKDEV_PRELOAD) + (preload && *preload ? ":" : "") +
                                     (preload ? preload : "");
        ::setenv("LD_PRELOAD", preloads.c_str(), 1);
        // A sanitizer runtime would refuse to start behind another preload.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string("verify_asan_link_order=0:") + (asan ? asan : "")).c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("execv");
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "toolkit initialisation failed\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
