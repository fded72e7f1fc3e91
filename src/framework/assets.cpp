/*
 * Decodes Brotli-compressed page assets and recognises addresses of the asset scheme. A lookup
 * brings the path to the form of the table's keys, then hands the stored body to the streaming
 * decoder together with the size cap. A path that is not in the table and a body that does not
 * decode both come back as none.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace corvane::fw {

std::optional<std::string> decompress_asset(std::string_view compressed, std::size_t limit) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::string out;
    std::uint8_t chunk[16384];
    // The decoder advances next_in and lowers available_in itself, so each round resumes where the
    // last one stopped.
    std::size_t available_in = compressed.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    while (true) {
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        const std::size_t produced = sizeof chunk - available_out;
        // Checked before the append, so out never grows past limit: at 16 MiB, 1024 full chunks
        // pass and one more byte fails.
        if (out.size() + produced > limit) return std::nullopt;
        out.append(reinterpret_cast<const char*>(chunk), produced);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream was cut short
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

std::optional<std::string> load_asset(const AssetTable& table, std::string_view path) {
    std::string key;
    // Table keys start with a slash, so an empty path is looked up as "/".
    if (!path.starts_with('/')) key = "/";
    key += path;
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return decompress_asset(it->second.compressed, kMaxAssetSize);
}

bool is_asset_origin(const url::Url& address) { return address.scheme == kAssetScheme; }

}  // namespace corvane::fw
