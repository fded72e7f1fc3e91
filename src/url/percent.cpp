/*
 * Copies stretches of bytes outside the set whole and escapes the rest one by one, so text that
 * needs no encoding costs a single append.
 */
#include "url/percent.h"

namespace corvane::url::percent {

void append_encoded(std::string& out, std::string_view bytes, Set set) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!in_set(set, c)) continue;
        out.append(bytes.data() + run_start, i - run_start);
        append_byte(out, c, set);
        run_start = i + 1;
    }
    out.append(bytes.data() + run_start, bytes.size() - run_start);
}

}  // namespace corvane::url::percent
