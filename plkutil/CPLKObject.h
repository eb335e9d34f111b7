// Root of the utility library's object hierarchy.
#pragma once

namespace plkutil {

class CPLKObject {
public:
    CPLKObject() = default;
    CPLKObject(const CPLKObject&) = default;
    CPLKObject& operator=(const CPLKObject&) = default;
    virtual ~CPLKObject() = default;

    virtual const char* getClassName() const { return "CPLKObject"; }
};

} // namespace plkutil
