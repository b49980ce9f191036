#pragma once
// Counts the reads of extended attributes of one file made by this test
// program: getxattr is interposed (AttributeReads.cpp) and passes every call
// on to the C library, so what the code under test sees is unchanged.
#include <QString>

#include <cstdint>

namespace vantelo::test {

class AttributeReads
{
public:
    // Counts the reads of the file at the path from now on, until the object
    // goes (one watched file at a time).
    explicit AttributeReads(const QString &path);
    ~AttributeReads();
    AttributeReads(const AttributeReads &) = delete;
    AttributeReads &operator=(const AttributeReads &) = delete;

    // Reads of the watched file since the last reset, from any thread.
    int64_t count() const;
    void reset();
};

} // namespace vantelo::test
