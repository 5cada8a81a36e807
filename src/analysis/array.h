#ifndef VELUMO_ANALYSIS_ARRAY_H
#define VELUMO_ANALYSIS_ARRAY_H

#include "analysis/imageerror.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// Counted arrays of the analysis library. Not thread-safe: an array belongs to
// whoever holds it (in practice the worker thread); hand it over, never share.

namespace arraydetail {
// Throws code 3 when count elements of elementSize bytes exceed 32 bits.
void checkByteSize(uint32_t count, std::size_t elementSize);
} // namespace arraydetail

// Owned, counted one-dimensional storage. The constructor with a count leaves
// elements of trivial types uninitialised; types with default member
// initialisers (SortMapRecord) get them. Throws imageError 3 when the storage
// cannot be obtained, owning nothing afterwards. Movable, not copyable.
template <typename T>
class Array
{
public:
    Array() = default;
    explicit Array(uint32_t count) { allocate(count); }
    Array(uint32_t count, const T &value)
    {
        allocate(count);
        for (uint32_t i = 0; i < m_count; ++i)
            m_data[i] = value;
    }
    ~Array() { delete[] m_data; }

    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;
    Array(Array &&other) noexcept
        : m_count(std::exchange(other.m_count, 0u)), m_data(std::exchange(other.m_data, nullptr)) {}
    Array &operator=(Array &&other) noexcept
    {
        if (this != &other) {
            delete[] m_data;
            m_count = std::exchange(other.m_count, 0u);
            m_data = std::exchange(other.m_data, nullptr);
        }
        return *this;
    }

    uint32_t count() const noexcept { return m_count; }
    T *data() noexcept { return m_data; }
    const T *data() const noexcept { return m_data; }
    T &operator[](uint32_t i) noexcept { return m_data[i]; }
    const T &operator[](uint32_t i) const noexcept { return m_data[i]; }
    T *begin() noexcept { return m_data; }
    T *end() noexcept { return m_data + m_count; }
    const T *begin() const noexcept { return m_data; }
    const T *end() const noexcept { return m_data + m_count; }

private:
    void allocate(uint32_t count)
    {
        if (count == 0)
            return;
        arraydetail::checkByteSize(count, sizeof(T));
        m_data = new (std::nothrow) T[count];
        if (!m_data)
            throw imageError(imageError::OutOfMemory, "array", __LINE__);
        m_count = count;
    }

    uint32_t m_count = 0;
    T *m_data = nullptr;
};

// Rows x columns of signed 32-bit values, row-major: the value of (column c,
// row r) lies at index r x columns + c. Storage is uninitialised; a count of 0
// holds no storage. Throws imageError 3 when the storage cannot be obtained.
// Copyable (deep) and movable.
class Array2D
{
public:
    Array2D() = default;
    Array2D(uint32_t rows, uint32_t columns);
    Array2D(uint32_t rows, uint32_t columns, int32_t value);
    ~Array2D();

    Array2D(const Array2D &other);
    Array2D &operator=(const Array2D &other);
    Array2D(Array2D &&other) noexcept;
    Array2D &operator=(Array2D &&other) noexcept;

    uint32_t count() const noexcept { return m_count; }
    uint32_t rows() const noexcept { return m_rows; }
    uint32_t columns() const noexcept { return m_columns; }
    int32_t &at(uint32_t column, uint32_t row) noexcept { return m_data[std::size_t(row) * m_columns + column]; }
    int32_t at(uint32_t column, uint32_t row) const noexcept { return m_data[std::size_t(row) * m_columns + column]; }
    void fill(int32_t value) noexcept;

private:
    uint32_t m_count = 0;
    uint32_t m_rows = 0;
    uint32_t m_columns = 0;
    int32_t *m_data = nullptr;
};

#endif
