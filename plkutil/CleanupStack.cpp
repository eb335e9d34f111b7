#include "plkutil/CleanupStack.h"

namespace plkutil {

CleanupStack::~CleanupStack()
{
    DeleteAll();
}

void CleanupStack::Push(CPLKObject* object)
{
    m_objects.push_back(object);
}

void CleanupStack::Pop()
{
    if (!m_objects.empty())
        m_objects.pop_back();
}

void CleanupStack::DetachAll()
{
    m_objects.clear();
}

void CleanupStack::DeleteAll()
{
    // Take the list first: a destructor that pushes or pops must not see it.
    std::vector<CPLKObject*> objects;
    objects.swap(m_objects);
    for (CPLKObject* object : objects)
        delete object;
}

} // namespace plkutil
