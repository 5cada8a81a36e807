/*
 * Provides the out-of-line parts of the counted arrays: a size check and the owning row-major
 * grid. Construction sizes and allocates in one helper that throws rather than returning a partial
 * result, and copying and filling build on that construction. Moves transfer the buffer and zero
 * the source, so one object owns each buffer.
 */
#include "analysis/array.h"

#include <cstring>

namespace arraydetail {

void checkByteSize(uint32_t count, std::size_t elementSize)
{
    if (uint64_t(count) * uint64_t(elementSize) > uint64_t(UINT32_MAX))
        throw imageError(imageError::OutOfMemory, "array", __LINE__);
}

} // namespace arraydetail

namespace {

int32_t *allocateGrid(uint32_t rows, uint32_t columns, uint32_t &count)
{
    // Multiplied in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and pass as an empty
    // grid.
    const uint64_t cells = uint64_t(rows) * uint64_t(columns);
    if (cells > UINT32_MAX)
        throw imageError(imageError::OutOfMemory, "array", __LINE__);
    count = uint32_t(cells);
    if (count == 0)
        return nullptr;
    // With 4-byte cells the limit is 1073741823 cells; one more makes 2^32 bytes and throws.
    arraydetail::checkByteSize(count, sizeof(int32_t));
    int32_t *data = new (std::nothrow) int32_t[count];
    if (!data)
        throw imageError(imageError::OutOfMemory, "array", __LINE__);
    return data;
}

} // namespace

Array2D::Array2D(uint32_t rows, uint32_t columns)
{
    uint32_t count = 0;
    m_data = allocateGrid(rows, columns, count);
    m_count = count;
    m_rows = rows;
    m_columns = columns;
}

Array2D::Array2D(uint32_t rows, uint32_t columns, int32_t value)
    : Array2D(rows, columns)
{
    fill(value);
}

Array2D::~Array2D()
{
    delete[] m_data;
}

Array2D::Array2D(const Array2D &other)
    : Array2D(other.m_rows, other.m_columns)
{
    if (m_count)
        std::memcpy(m_data, other.m_data, std::size_t(m_count) * sizeof(int32_t));
}

Array2D &Array2D::operator=(const Array2D &other)
{
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves the target unchanged.
        Array2D copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Array2D::Array2D(Array2D &&other) noexcept
    : m_count(std::exchange(other.m_count, 0u)),
      m_rows(std::exchange(other.m_rows, 0u)),
      m_columns(std::exchange(other.m_columns, 0u)),
      m_data(std::exchange(other.m_data, nullptr))
{
}

Array2D &Array2D::operator=(Array2D &&other) noexcept
{
    // Without this test a self-move would free the buffer and then keep the freed pointer.
    if (this != &other) {
        delete[] m_data;
        m_count = std::exchange(other.m_count, 0u);
        m_rows = std::exchange(other.m_rows, 0u);
        m_columns = std::exchange(other.m_columns, 0u);
        m_data = std::exchange(other.m_data, nullptr);
    }
    return *this;
}

void Array2D::fill(int32_t value) noexcept
{
    for (uint32_t i = 0; i < m_count; ++i)
        m_data[i] = value;
}
