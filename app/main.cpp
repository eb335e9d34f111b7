/*
 * Answers information options before wxEntry() can start the application.
 */
#include <wx/app.h>

#include "app/InformationOptions.h"

int main(int argc, char** argv)
{
    int status = 0;
    // Once answered, status becomes the exit code.
    if (vxAnswerInformationOptions(argc, argv, status))
        return status;
    return wxEntry(argc, argv);
}
