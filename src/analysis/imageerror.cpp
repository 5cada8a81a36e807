/*
 * Turns a numeric cause into the finished text an imageError carries. Both constructors pass
 * module, line, code and detail through the same composing helper, which looks the phrase up in a
 * fixed table, and they store the result in the object. Since the text is complete at
 * construction, what() has nothing left to build and cannot fail for lack of memory.
 */
#include "analysis/imageerror.h"

namespace {

// Indexed by cause code. Codes 28, 30, 32, 34 and 36 hold the texts of causes
// the program never raises; 36 closes the table.
const char *const catalogue[] = {
    "unknown cause",                  // 0
    "instance already created",       // 1
    "bad parameter",                  // 2
    "operator new failed",            // 3
    "image not created",              // 4
    "image not same dimension",       // 5
    "not implemented",                // 6
    "illegal base call",              // 7
    "self reference",                 // 8
    "images not same layout",         // 9
    "bad call",                       // 10
    "bad template type",              // 11
    "not allocated",                  // 12
    "image not as requested",         // 13
    "image bad channel layout",       // 14
    "tiff open failed",               // 15
    "bad tiff tags",                  // 16
    "tiff read failed",               // 17
    "tiff write failed",              // 18
    "bad tiff colorspace",            // 19
    "bad colorspace",                 // 20
    "bad roi",                        // 21
    "not implemented for roi",        // 22
    "maximum count exceeded",         // 23
    "image too big",                  // 24
    "image stats not created",        // 25
    "too many images (id exceed)",    // 26
    "bad image size",                 // 27
    "bad kernel size",                // 28
    "roi stack underflow",            // 29
    "bad template parameter",         // 30
    "image border too big",           // 31
    "channel layout stack underflow", // 32
    "instance not initialized",       // 33
    "internal error",                 // 34
    "jpeg decoding failed",           // 35
    "internal error: last cause",     // 36
};

// The table position is the code, so an entry may only be added at the end or replaced in place.
// The bound follows the array: 36 still finds a text, while 37 and -1 get the fallback instead of
// reading outside it.
const char *catalogueText(int32_t code)
{
    const int32_t count = int32_t(sizeof(catalogue) / sizeof(catalogue[0]));
    return (code >= 0 && code < count) ? catalogue[code] : "no error description available";
}

std::string message(const std::string &module, int32_t line, int32_t code, const std::string &detail)
{
    const std::string lineText = line < 0 ? std::string("unknown") : std::to_string(line);
    std::string text = module + " line " + lineText + ": " + catalogueText(code);
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

} // namespace

// The message is built from m_module and m_line, which works because the class declares m_message
// after them and members are initialised in declaration order.
imageError::imageError(int32_t code)
    : m_code(code), m_module("unknown"), m_line(-1), m_message(message(m_module, m_line, code, std::string()))
{
}

// A null module is replaced first, because a std::string must not be constructed from a null
// pointer.
imageError::imageError(int32_t code, const char *module, int32_t line, const std::string &detail)
    : m_code(code), m_module(module ? module : "unknown"), m_line(line),
      m_message(message(m_module, line, code, detail))
{
}

imageError::~imageError() = default;

// The pointer stays good only as long as this exception object lives unchanged.
const char *imageError::what() const noexcept
{
    return m_message.c_str();
}
