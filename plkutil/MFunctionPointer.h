// The job interface of the background runner.
//
// Exec() runs on the worker thread and keeps its results in the job's own
// members; Success() or Fail() then read them on the GUI thread. The thread
// hooks run on the worker right after Exec(), before the result is posted.
// Jobs are owned by the window that declares them; the runner never deletes one.
#pragma once

#include "plkutil/CPLKObject.h"

class MFunctionPointer : public plkutil::CPLKObject {
public:
    ~MFunctionPointer() override = default;
    virtual bool Exec() = 0;
    virtual void Success() {}
    virtual void ThreadSuccess() {}
    virtual void Fail() {}
    virtual void ThreadFail() {}
};
