// Build-time helper: compresses page assets with Brotli and writes a C++
// source file that holds them as the program's embedded asset table, with
// the Content-Security-Policy digests of its scripts.
//
//   embed_assets <output.cpp> <folder> <file>...
//
// Each file is named by its path relative to <folder>; its key in the table
// is "/" followed by that path.
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- SHA-256 (FIPS 180-4) ----

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::array<std::uint8_t, 32> sha256(const std::string& data) {
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<std::uint8_t> message(data.begin(), data.end());
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    for (int i = 7; i >= 0; --i) message.push_back(static_cast<std::uint8_t>(bits >> (i * 8)));

    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint8_t* p = &message[block + i * 4];
            w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        }
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto [a, b, c, d, e, f, g, k] = h;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                                     ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, k};
        for (std::size_t i = 0; i < 8; ++i) h[i] += add[i];
    }
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) {
        out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return out;
}

std::string base64(const std::array<std::uint8_t, 32>& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
    }
    // 32 bytes leave two: three characters and one pad.
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
    return out;
}

// ---- the table ----

std::string mime_type(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".html") return "text/html";
    if (ext == ".js" || ext == ".mjs") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/vnd.microsoft.icon";
    return "application/octet-stream";
}

bool compress(const std::string& input, std::string& output) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) size = input.size() + 1024;
    output.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               input.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                               &size, reinterpret_cast<std::uint8_t*>(output.data()))) {
        return false;
    }
    output.resize(size);
    return true;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: embed_assets <output.cpp> <folder> <file>...\n");
        return 2;
    }
    const std::filesystem::path output = argv[1];
    const std::filesystem::path folder = argv[2];
    std::vector<std::filesystem::path> files(argv + 3, argv + argc);
    std::sort(files.begin(), files.end());

    std::ostringstream arrays, entries, hashes;
    for (std::size_t n = 0; n < files.size(); ++n) {
        std::ifstream in(files[n], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "embed_assets: cannot read %s\n", files[n].c_str());
            return 1;
        }
        const std::string body((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::string packed;
        if (!compress(body, packed)) {
            std::fprintf(stderr, "embed_assets: cannot compress %s\n", files[n].c_str());
            return 1;
        }
        arrays << "constexpr unsigned char kAsset" << n << "[] = {";
        for (std::size_t i = 0; i < packed.size(); ++i) {
            arrays << (i % 16 == 0 ? "\n    " : " ")
                   << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
        }
        arrays << "\n};\n";
        const std::string key = "/" + files[n].lexically_relative(folder).generic_string();
        entries << "    table->emplace(" << quoted(key) << ", Asset{bytes(kAsset" << n
                << ", sizeof kAsset" << n << "), " << quoted(mime_type(files[n])) << "});\n";
        if (mime_type(files[n]) == "text/javascript") {
            hashes << "        \"'sha256-" << base64(sha256(body)) << "'\",\n";
        }
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << "// Generated by tools/embed_assets from splash/; do not edit.\n"
        << "#include \"framework/assets.h\"\n\n"
        << "namespace corvane::fw {\n\nnamespace {\n\n"
        << arrays.str()
        << "\nstd::string_view bytes(const unsigned char* data, std::size_t size) {\n"
        << "    return {reinterpret_cast<const char*>(data), size};\n}\n\n"
        << "}  // namespace\n\n"
        << "std::shared_ptr<const AssetTable> embedded_assets() {\n"
        << "    auto table = std::make_shared<AssetTable>();\n"
        << entries.str() << "    return table;\n}\n\n"
        << "std::vector<std::string> embedded_csp_hashes() {\n    return {\n"
        << hashes.str() << "    };\n}\n\n}  // namespace corvane::fw\n";
    if (!out) {
        std::fprintf(stderr, "embed_assets: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
