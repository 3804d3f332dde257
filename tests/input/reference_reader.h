// A plain model of how the reader cuts and parses a kxa file, kept simple on
// purpose so that the fast scanner can be checked against it: characters are
// taken one at a time exactly as fgets(buf, 80, f) takes them from a
// text-mode stream, and numbers are matched character by character and
// converted by strtof in the C locale.
#pragma once

#include <locale.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "input/point_scanner.h"
#include "platform/files.h"

namespace kx::input::reference {

class ReferenceScanner {
  public:
    explicit ReferenceScanner(kx::InputFile& file)
        : file_(file), c_locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
    ~ReferenceScanner() { freelocale(c_locale_); }
    ReferenceScanner(const ReferenceScanner&) = delete;
    ReferenceScanner& operator=(const ReferenceScanner&) = delete;

    // Same contract as PointScanner::next.
    PointScanner::Status next(PointLine& out) {
        for (;;) {
            std::string line;
            const Got got = read_line(line);
            if (got == Got::end) return PointScanner::END;
            if (got == Got::error) return PointScanner::READ_FAILED;
            ++lines_;
            float values[2];
            // sscanf sees the text up to the first NUL.
            if (scan_two(line.c_str(), values)) {
                out = PointLine{values[0], values[1], line_number(), after_break_};
                after_break_ = false;
                return PointScanner::POINT;
            }
            after_break_ = true;
        }
    }
    std::int32_t line_number() const { return static_cast<std::int32_t>(lines_); }
    bool break_seen() const { return after_break_; }

  private:
    static constexpr int kEof = -1;
    static constexpr int kError = -2;
    enum class Got { line, end, error };

    // One byte of the file, or kEof / kError (both final).
    int raw_byte() {
        if (pushed_back_ >= 0) {
            const int c = pushed_back_;
            pushed_back_ = -1;
            return c;
        }
        if (next_ == size_) {
            if (state_ != 0) return state_;
            const long n = file_.read(buffer_, sizeof buffer_);
            if (n <= 0) {
                state_ = n < 0 ? kError : kEof;
                return state_;
            }
            next_ = 0;
            size_ = static_cast<std::size_t>(n);
        }
        return static_cast<unsigned char>(buffer_[next_++]);
    }

    // getc on a text-mode stream: CR LF reads as '\n', any other CR as itself.
    int text_char() {
        const int c = raw_byte();
        if (c != '\r') return c;
        const int d = raw_byte();
        if (d == '\n') return '\n';
        if (d == kError) return kError;
        if (d != kEof) pushed_back_ = d;
        return '\r';
    }

    // fgets(buf, 80, f): up to 79 characters, stopping after a newline.
    Got read_line(std::string& line) {
        while (line.size() < 79) {
            const int c = text_char();
            if (c == kError) return Got::error;
            if (c == kEof) break;
            line.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        return line.empty() ? Got::end : Got::line;
    }

    static bool is_space(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }
    static bool is_digit(char c) { return c != '\0' && std::strchr("0123456789", c) != nullptr; }

    // "%f %f" with the accepted number form; true when both numbers matched.
    bool scan_two(const char* p, float values[2]) {
        for (int i = 0; i < 2; ++i) {
            while (is_space(*p)) ++p;
            if (!match_number(p, values[i])) return false;
        }
        return true;
    }

    bool match_number(const char*& p, float& value) {
        std::string text;
        const char* q = p;
        if (*q == '+' || *q == '-') text += *q++;
        int digits = 0;
        while (is_digit(*q)) {
            text += *q++;
            ++digits;
        }
        if (*q == '.') {
            text += *q++;
            while (is_digit(*q)) {
                text += *q++;
                ++digits;
            }
        }
        if (digits == 0) return false;
        if (*q == 'e' || *q == 'E') {
            std::string exponent(1, *q);
            const char* r = q + 1;
            if (*r == '+' || *r == '-') exponent += *r++;
            if (is_digit(*r)) {
                while (is_digit(*r)) exponent += *r++;
                text += exponent;
                q = r;
            }
        }
        value = strtof_l(text.c_str(), nullptr, c_locale_);
        p = q;
        return true;
    }

    kx::InputFile& file_;
    locale_t c_locale_;
    char buffer_[4096];
    std::size_t next_ = 0;
    std::size_t size_ = 0;
    int state_ = 0;  // 0 while reading, then kEof or kError
    int pushed_back_ = -1;
    std::uint32_t lines_ = 0;
    bool after_break_ = true;
};

}  // namespace kx::input::reference
