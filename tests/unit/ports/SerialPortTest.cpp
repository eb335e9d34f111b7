// CSerialPort on the slave side of a pseudo-terminal; the test holds the
// master and plays the other end of the line.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "plkutil/CBuffer.h"
#include "plkutil/CSerialPort.h"
#include "plkutil/Exception.h"
#include "tests/support/PtyFixture.h"

namespace {

using plkutil::CSerialPort;
using plkutil::IOException;

// The message of what `action` throws, or "<no exception>".
template <typename Action>
std::string ThrownText(Action action)
{
    // Only IOException is turned into text. Any other exception leaves this helper and fails the
    // test that called it.
    try {
        action();
    } catch (const IOException& e) {
        // The message is returned only when the code is -1; a code of 5 would give "<code 5>".
        // Comparing the text for equality therefore checks the error code as well.
        return e.getErrorCode() == -1 ? e.getMessage() : "<code " + std::to_string(e.getErrorCode()) + ">";
    }
    return "<no exception>";
}

std::string Read(CSerialPort& port, unsigned length)
{
    std::string bytes(length, '\0');
    const int got = port.ReadL(&bytes[0], length);
    // A count other than the requested one comes back as text such as "<0>", so a failed
    // comparison shows what ReadL returned.
    return got == static_cast<int>(length) ? bytes : "<" + std::to_string(got) + ">";
}

std::string AllByteValues()
{
    // The set includes the bytes a terminal in its normal mode would act on, such as 0x03
    // (interrupt), 0x0D (carriage return) and 0x11 and 0x13 (flow control).
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    return bytes;
}

class PtyTest : public vxtest::PtyFixture {
protected:
    void FromLine(const std::string& bytes)
    {
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(m_master, bytes.data(), bytes.size()));
    }

    // What the port sent, once `length` bytes are there (or a generous limit
    // passed).
    std::string ToLine(size_t length)
    {
        std::string bytes;
        while (bytes.size() < length) {
            pollfd ready = {m_master, POLLIN, 0};
            // The ten seconds apply to each piece, not to the whole call. After a time-out or a
            // read error the bytes gathered so far are returned, so the caller's comparison fails
            // and shows them.
            if (poll(&ready, 1, 10000) != 1)
                break;
            char chunk[512];
            // Asking for no more than is still missing leaves later bytes on the line for the next
            // call.
            const ssize_t got = read(m_master, chunk, std::min(sizeof chunk, length - bytes.size()));
            if (got <= 0)
                break;
            bytes.append(chunk, static_cast<size_t>(got));
        }
        return bytes;
    }

};

struct LineCase {
    const char* name;
    unsigned baud;  // 0: leave the default
    // The termios constant for the rate, in the form cfgetospeed and cfgetispeed return it, not
    // the number in baud.
    speed_t expected;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialLineSettingsTest : public PtyTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SerialLineSettingsTest, OpenSetsRawEightNOneWithoutFlowControl)
{
    CSerialPort port(m_slavePath.c_str());
    if (GetParam().baud)
        port.setBaudRate(GetParam().baud);
    port.OpenL();

    // Line settings belong to the terminal and not to a descriptor, so a second descriptor on the
    // same slave shows what OpenL set. O_NOCTTY keeps the terminal from becoming the controlling
    // terminal of the test process.
    const int slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios tio = {};
    ASSERT_EQ(0, tcgetattr(slave, &tio));
    close(slave);
    // Each of these flags would make the terminal act on or change bytes: line editing, echo and
    // signals here, then CR/LF translation, stripping and XON/XOFF on input, and processing on
    // output.
    EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(0u, tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY | PARMRK));
    EXPECT_EQ(0u, tio.c_oflag & OPOST);
    // CS8 is one value of the CSIZE field and not a separate flag, so the field is masked and
    // compared as a whole.
    EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(GetParam().expected, cfgetospeed(&tio));
    EXPECT_EQ(GetParam().expected, cfgetispeed(&tio));
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialLineSettingsTest,
                         ::testing::Values(LineCase{"Default115200", 0, B115200}, LineCase{"B9600", 9600, B9600},
                                           LineCase{"B921600", 921600, B921600}),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST_F(PtyTest, EveryByteValuePassesBothWays)
{
    CSerialPort port(m_slavePath.c_str());
    port.OpenL();
    const std::string bytes = AllByteValues();

    // The port must be open by now: until OpenL has made the line raw, the terminal would
    // translate or swallow some of these bytes.
    FromLine(bytes);
    EXPECT_EQ(bytes, Read(port, 256));

    plkutil::CBuffer buffer(bytes.size());
    buffer.copyData(bytes.data(), bytes.size());
    EXPECT_EQ(256, port.WriteL(buffer));
    EXPECT_EQ(bytes, ToLine(256));
}

TEST_F(PtyTest, ReadsAreAllOrNothingAndShortDataStaysQueued)
{
    CSerialPort port(m_slavePath.c_str());
    port.setTimeouts(10, 0);  // raised to the 1000 ms floor
    port.OpenL();

    FromLine("12345");
    EXPECT_EQ("12", Read(port, 2));
    EXPECT_EQ("345", Read(port, 3));

    FromLine("xyz");
    // Three of the four bytes are there. The read times out with 0 and must take none of them,
    // which the next two reads show by getting "x" and then "yz".
    EXPECT_EQ("<0>", Read(port, 4));
    EXPECT_EQ("x", Read(port, 1));
    EXPECT_EQ("yz", Read(port, 2));

    char unused = 0;
    EXPECT_EQ(0, port.ReadL(&unused, 0));
}

TEST_F(PtyTest, ReadLineStopsAfterTheTerminatorOrWhenFull)
{
    CSerialPort port(m_slavePath.c_str());
    port.OpenL();
    FromLine("AT\r\nOK\nLONGER");

    // The terminator counts as part of the line: "AT\r\n" gives 4 and "OK\n" gives 3. The buffer
    // of 4 below is full after "LONG", before any terminator has been seen.
    plkutil::CBuffer line(16);
    ASSERT_EQ(4u, port.ReadLine(line, '\n'));
    EXPECT_EQ(0, std::memcmp("AT\r\n", line.getData(), 4));
    ASSERT_EQ(3u, port.ReadLine(line, '\n'));
    EXPECT_EQ(0, std::memcmp("OK\n", line.getData(), 3));

    plkutil::CBuffer small(4);
    ASSERT_EQ(4u, port.ReadLine(small, '\n'));
    EXPECT_EQ(0, std::memcmp("LONG", small.getData(), 4));
}

TEST_F(PtyTest, OpeningTwiceIsRefusedAndClosedPortsRefuseIO)
{
    CSerialPort port(m_slavePath.c_str());
    CSerialPort neverOpened(m_slavePath.c_str());
    char byte = 0;
    EXPECT_EQ("Port closed", ThrownText([&] { neverOpened.ReadL(&byte, 1); }));
    EXPECT_EQ("Port closed", ThrownText([&] { neverOpened.WriteL("x", 1); }));

    port.OpenL();
    EXPECT_EQ("Port already open", ThrownText([&] { port.OpenL(); }));
    // The refused open left the first one working.
    EXPECT_EQ(2, port.WriteL("ok", 2));
    EXPECT_EQ("ok", ToLine(2));

    port.Close();
    EXPECT_EQ("Port closed", ThrownText([&] { port.ReadL(&byte, 1); }));
    EXPECT_EQ("Port closed", ThrownText([&] { port.WriteL("x", 1); }));

    // A closed port can be opened again on the same object, and its path need not be set anew.
    port.OpenL();
    FromLine("again");
    EXPECT_EQ("again", Read(port, 5));
}

TEST_F(PtyTest, OpenFailuresLeaveThePortClosed)
{
    struct Case {
        const char* name;
        std::string path;
        unsigned baud;
        const char* expected;
    };
    // Each case fails for a different reason: a path that does not exist, a device that opens but
    // has no terminal settings, and a working terminal with a rate the port refuses.
    const Case cases[] = {
        {"missing device", "/nonexistent/ttyX", CSerialPort::ms_defaultBaudRate, "No such file or directory"},
        {"not a terminal", "/dev/null", CSerialPort::ms_defaultBaudRate, "not a serial device"},
        {"unknown rate", m_slavePath, 12345, "12345 baud is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSerialPort port(c.path.c_str());
        // The rate is set outside ThrownText, so the refusal of 12345 is expected from OpenL and
        // not from this call.
        port.setBaudRate(c.baud);
        // Only a part of the message is looked for, as the text may hold more than the reason.
        EXPECT_NE(std::string::npos, ThrownText([&] { port.OpenL(); }).find(c.expected));
        char byte = 0;
        EXPECT_EQ("Port closed", ThrownText([&] { port.ReadL(&byte, 1); }));
    }
}

TEST_F(PtyTest, HangUpIsAnErrorNotATimeout)
{
    CSerialPort port(m_slavePath.c_str());
    // With limits of 60 s, a hang-up treated as silence would hold the test for a long time and
    // then end without an exception, which the checks below reject.
    port.setTimeouts(60000, 60000);
    port.OpenL();
    // Closing the master hangs up the slave. The member is set to -1 so that the closed descriptor
    // number is not used again.
    close(m_master);
    m_master = -1;
    char byte = 0;
    EXPECT_NE("<no exception>", ThrownText([&] { port.ReadL(&byte, 1); }));
    EXPECT_NE("<no exception>", ThrownText([&] { port.WriteL("x", 1); }));
}

TEST(SerialPortTest, DescriptionNamesTheKindOfLine)
{
    EXPECT_STREQ("USB", CSerialPort("USB0").getPortDescription());
    EXPECT_STREQ("serial port", CSerialPort("/dev/ttyS0").getPortDescription());
    EXPECT_EQ(CSerialPort::ms_defaultBaudRate, CSerialPort("/dev/ttyS0").getBaudRate());
}

// No adapter is attached to the machines the tests run on.
TEST(SerialPortTest, USB0WithoutAnAdapterSaysWhatIsMissing)
{
    // The expected text depends on the machine: with the library installed the search for an
    // adapter fails, without it the loading does.
    void* library = dlopen("libftdi1.so.2", RTLD_NOW | RTLD_LOCAL);
    const std::string expected =
        library ? "USB-serial adapter not found" : "USB-serial adapter library libftdi1.so.2 could not be loaded";
    // Gives back the probe's reference before the port is opened, so the port has to load the
    // library for itself.
    if (library)
        dlclose(library);

    CSerialPort port("USB0");
    EXPECT_NE(std::string::npos, ThrownText([&] { port.OpenL(); }).find(expected));
    char byte = 0;
    EXPECT_EQ("Port closed", ThrownText([&] { port.ReadL(&byte, 1); }));
}

// Hides the library under an empty file in a private mount namespace, opens
// "USB0" and exits 0 when the text names the missing library.
[[noreturn]] void OpenUSB0WithTheLibraryHidden()
{
    // Making the whole mount tree private keeps the mounts below from spreading to the rest of the
    // system. Exit codes 3 and 4 mark a failed setup, apart from 1 for a wrong message.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        _exit(3);
    const char* patterns[] = {"/usr/lib/*/libftdi1.so.2*", "/lib/*/libftdi1.so.2*", "/usr/local/lib/libftdi1.so.2*",
                              "/usr/lib/libftdi1.so.2*"};
    for (const char* pattern : patterns) {
        glob_t found = {};
        if (glob(pattern, 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) {
                char real[PATH_MAX];
                // The mount goes over the real file behind any symbolic links, so each name
                // leading to it finds the empty file. A path that does not resolve is passed over.
                if (realpath(found.gl_pathv[i], real) && mount("/dev/null", real, nullptr, MS_BIND, nullptr) != 0)
                    _exit(4);
            }
        }
        globfree(&found);
    }
    CSerialPort port("USB0");
    const std::string text = ThrownText([&] { port.OpenL(); });
    // The parent matches its pattern against the child's standard error, so the text has to be
    // printed as well as checked here.
    fprintf(stderr, "%s\n", text.c_str());
    // Comparing with 0 requires the message to begin with this text, where the test above accepts
    // it at any position.
    _exit(text.find("USB-serial adapter library libftdi1.so.2 could not be loaded") == 0 ? 0 : 1);
}

// In a fresh process, so that nothing has loaded the library yet.
TEST(SerialPortDeathTest, USB0WithoutTheLibrarySaysSo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    // This style runs the test binary anew for the child. A plain fork would inherit any library
    // that an earlier test had left loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OpenUSB0WithTheLibraryHidden(), ::testing::ExitedWithCode(0), "could not be loaded");
}

} // namespace
