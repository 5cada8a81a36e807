#ifndef VELUMO_ANALYSIS_IMAGEERROR_H
#define VELUMO_ANALYSIS_IMAGEERROR_H

#include <cstdint>
#include <exception>
#include <string>

// The one exception of the analysis library: a numeric cause code, the raising
// module's name and line, and an optional free-text detail. Every routine of
// the library reports failure by throwing it; none returns an error value.
// Plain value type, safe to copy between threads (it holds no shared state).
class imageError : public std::exception
{
public:
    // Cause codes the program raises; the catalogue holds texts for more.
    enum Cause : int32_t {
        UnknownCause = 0,
        AlreadyCreated = 1,
        BadParameter = 2,
        OutOfMemory = 3,
        NotCreated = 4,
        NotSameLayout = 9,
        BadColorspace = 20,
        BadRoi = 21,
        ImageTooBig = 24,
        TooManyImages = 26,
        RoiStackUnderflow = 29,
        BorderTooBig = 31,
        NotInitialized = 33,
        JpegFailed = 35
    };

    // Module "unknown", line -1.
    explicit imageError(int32_t code);
    imageError(int32_t code, const char *module, int32_t line, const std::string &detail = std::string());
    ~imageError() override;

    int32_t code() const noexcept { return m_code; }
    const std::string &module() const noexcept { return m_module; }
    int32_t line() const noexcept { return m_line; }

    // "<module> line <line>: <catalogue text>[ (<detail>)]" for diagnostics;
    // the line reads "unknown" when negative, the text "no error description
    // available" for a cause the catalogue does not know.
    const char *what() const noexcept override;

private:
    int32_t m_code;
    std::string m_module;
    int32_t m_line;
    std::string m_message;
};

#endif
