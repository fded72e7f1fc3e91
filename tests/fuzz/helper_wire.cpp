// The login import helper's replies, handed over in pieces of any size: the
// reader finds the reply to request 7 among the others, or stops.
#include <algorithm>
#include <cstring>
#include <memory>

#include "browser/import/helper_wire.h"
#include "fuzz_check.h"

using namespace corvane;

namespace {

// The first byte sets the size of each read; the rest is the output.
class Pieces final : public browser::ReplySource {
public:
    Pieces(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    browser::WireIo read_some(std::span<char> buffer, std::size_t& got,
                              browser::Deadline) override {
        got = std::min({piece_, buffer.size(), bytes_.size()});
        std::memcpy(buffer.data(), bytes_.data(), got);
        bytes_.remove_prefix(got);
        return browser::WireIo::Done;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
};

}  // namespace

CORVANE_FUZZ_TARGET {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view output = fuzz::text_of(data + 1, size - 1);
    browser::ReplyLines lines(std::make_unique<Pieces>(output, piece), 4096);
    const auto deadline = browser::Deadline::max();
    while (true) {
        const auto reply = browser::read_helper_reply(lines, 7, deadline);
        if (!reply) break;
    }
    return 0;
}
