// A pseudo-terminal pair for serial-port tests: the port under test opens the
// slave side by its path, the test speaks on the master side.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace vxtest {

class PtyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(0, grantpt(m_master));
        ASSERT_EQ(0, unlockpt(m_master));
        m_slavePath = ptsname(m_master);
    }
    void TearDown() override
    {
        if (m_master >= 0)
            close(m_master);
    }

    int m_master = -1;
    std::string m_slavePath;
};

} // namespace vxtest
