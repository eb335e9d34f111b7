// An ordered list of objects to delete together.
#pragma once

#include <cstddef>
#include <vector>

#include "plkutil/CPLKObject.h"

namespace plkutil {

class CleanupStack : public CPLKObject {
public:
    CleanupStack() = default;
    CleanupStack(const CleanupStack&) = delete;
    CleanupStack& operator=(const CleanupStack&) = delete;
    ~CleanupStack() override;

    void Push(CPLKObject* object);
    // Removes the last entry without deleting it.
    void Pop();
    // Forgets every entry without deleting any.
    void DetachAll();
    // Deletes every entry, first pushed first, then empties the list.
    void DeleteAll();

    size_t Count() const { return m_objects.size(); }

private:
    std::vector<CPLKObject*> m_objects;
};

} // namespace plkutil
