// gtest entry point for tests that use the toolkit without a display: the
// initializer creates a console application object, so pending events,
// threads and logging work as in the program.
#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk()) {
        fprintf(stderr, "toolkit initialisation failed\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
