// --help and --version: answered before the toolkit starts, so that they
// work where it cannot (no display, no session), and print what the program
// would do rather than doing it.
#pragma once

// When the command line asks for the help text (-h, --help) or the version
// (--version) before any "--", prints it on standard output in the user's
// language, sets `status` (0, or 1 when the text could not be written) and
// returns true; otherwise touches nothing and returns false, and the
// toolkit's command line handling takes over.
bool vxAnswerInformationOptions(int argc, char** argv, int& status);
