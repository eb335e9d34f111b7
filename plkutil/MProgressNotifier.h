// Receiver of progress reports: position, maximum, indeterminate mode, text.
#pragma once

#include <wx/string.h>

class MProgressNotifier {
public:
    virtual ~MProgressNotifier() = default;
    virtual void setMax(int max) = 0;
    virtual void setPos(int pos) = 0;
    virtual void setPulse(bool pulse) = 0;
    virtual void setMessage(const wxString& message) = 0;
};
