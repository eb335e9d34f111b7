// Records every progress call in order, as "max 1024", "pos 10", "msg ...".
#pragma once

#include <string>
#include <vector>

#include "plkutil/MProgressNotifier.h"

namespace vxtest {

class RecordingNotifier : public MProgressNotifier {
public:
    void setMax(int max) override { calls.push_back("max " + std::to_string(max)); }
    void setPos(int pos) override { calls.push_back("pos " + std::to_string(pos)); }
    void setPulse(bool pulse) override { calls.push_back(pulse ? "pulse on" : "pulse off"); }
    void setMessage(const wxString& message) override { calls.push_back("msg " + message.ToStdString()); }

    std::vector<std::string> calls;
};

} // namespace vxtest
