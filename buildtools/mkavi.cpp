// Build-time generator of the six message animations (CnfMsg.avi ... WrnMsg.avi): small
// uncompressed 8-bit RIFF AVI files, written to a folder and embedded zlib-compressed in a .cpp.
//
// Usage: mkavi <output folder> <generated .cpp>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int W = 32, H = 32, Frames = 8, Colours = 16;

// Little-endian byte writer for the RIFF structures: u16 writes the low byte first and u32 the low
// half first, so u32(0x12345678) appends 78 56 34 12.
struct Bytes {
    std::string b;
    void u8(uint8_t v) { b.push_back(char(v)); }
    void u16(uint16_t v) { u8(v & 0xFF); u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
    // Copies exactly four characters, so every id or type code passed here must be four characters
    // long, with a trailing space where the name is shorter (as in "AVI " and "DIB ").
    void cc(const char* f) { b.append(f, 4); }
    void put(const std::string& s) { b += s; }
};

// A chunk: id, little-endian size, data, one pad byte when the size is odd.
std::string Chunk(const char* id, const std::string& data) {
    Bytes c;
    c.cc(id);
    c.u32(uint32_t(data.size()));
    c.put(data);
    if (data.size() % 2) c.u8(0);
    return c.b;
}

// A LIST chunk whose data is the four-character type followed by the body, so its size field
// counts 4 + body.size().
std::string List(const char* type, const std::string& body) {
    return Chunk("LIST", std::string(type, 4) + body);
}

struct Kind {
    const char* name;
    uint8_t r, g, b;  // colour of the disc
    int symbol;       // 0 check, 1 cross, 2 magnifier, 3 "i", 4 "?", 5 "!"
};

// Palette: 0 background, 1..8 the disc from dark to bright, 9 white symbol, 10..15 grey.
std::vector<uint8_t> Palette(const Kind& k) {
    std::vector<uint8_t> p;  // RGBQUAD: blue, green, red, reserved
    auto add = [&](int r, int g, int b) { p.push_back(uint8_t(b)); p.push_back(uint8_t(g)); p.push_back(uint8_t(r)); p.push_back(0); };
    add(236, 233, 216);
    // Disc shade i scales the kind's colour by (4 + i) / 12: i = 1 gives 5/12 and i = 8 the full
    // colour. For a red component of 210, shade 1 gets 210 * 5 / 12 = 87 with integer division.
    for (int i = 1; i <= 8; ++i) add(k.r * (4 + i) / 12, k.g * (4 + i) / 12, k.b * (4 + i) / 12);
    add(255, 255, 255);
    // Fills indices 10 to 15 with greys from 160 to 240, so the palette holds exactly Colours = 16
    // entries, the count written into the bitmap header.
    for (int i = 10; i < Colours; ++i) add(i * 16, i * 16, i * 16);
    return p;
}

// Whether pixel (x, y), counted from the top-left, belongs to the symbol. Coordinates are taken
// relative to the disc centre (16, 16), and most strokes are bands |expr| <= 1, which makes them
// three pixels wide. Any value above 4 draws the "!".
bool SymbolPixel(int symbol, int x, int y) {
    const int cx = x - 16, cy = y - 16;
    switch (symbol) {
        // The check's left arm follows cy = cx / 2 + 4 (integer division) for cx from -7 to 0, and
        // its right arm follows cy = 4 - cx up to cx = 8. Because y grows downwards, the right arm
        // rises.
        case 0: return (std::abs(cy - (cx / 2) - 4) <= 1 && cx >= -7 && cx <= 0) ||
                       (std::abs(cy + cx - 4) <= 1 && cx >= 0 && cx <= 8);
        case 1: return (std::abs(cx - cy) <= 1 || std::abs(cx + cy) <= 1) && std::abs(cx) <= 7 && std::abs(cy) <= 7;
        // A ring of squared radius 16 to 36 (radius 4 to 6) centred at (-2, 2), plus a handle
        // along cx + cy = 0 running from cx = 4 to 9, up and to the right.
        case 2: { const int d = (cx + 2) * (cx + 2) + (cy - 2) * (cy - 2);
                  return (d >= 16 && d <= 36) || (std::abs(cx - 4 + cy + 4) <= 1 && cx >= 4 && cx <= 9); }
        case 3: return (std::abs(cx) <= 1 && ((cy >= -9 && cy <= -7) || (cy >= -3 && cy <= 8))) ||
                       (cx >= -3 && cx <= 1 && cy >= -3 && cy <= -2) || (std::abs(cx) <= 3 && cy >= 7 && cy <= 8);
        // The hook is the upper part (cy <= -2) of a ring centred at (0, -4). Below it come a stem
        // at cy -2..3 and a dot at cy 6..8.
        case 4: { const int d = cx * cx + (cy + 4) * (cy + 4);
                  return (d >= 16 && d <= 36 && cy <= -2) || (std::abs(cx) <= 1 && cy >= -2 && cy <= 3) ||
                         (std::abs(cx) <= 1 && cy >= 6 && cy <= 8); }
        default: return std::abs(cx) <= 1 && ((cy >= -9 && cy <= 3) || (cy >= 6 && cy <= 8));
    }
}

// One frame (bottom-up rows): a disc whose brightness pulses, the kind's symbol on it.
std::string Frame(const Kind& k, int f) {
    // Starts with every pixel at palette index 0, the background; only pixels inside the disc are
    // changed.
    std::string px(size_t(W * H), '\0');
    // One full sine period over Frames frames: with 8 frames, frame 2 gives sin(pi/2) = 1
    // (brightest) and frame 6 gives -1 (darkest).
    const double phase = std::sin(f * 2 * std::numbers::pi / Frames);
    for (int yTop = 0; yTop < H; ++yTop) {
        for (int x = 0; x < W; ++x) {
            // Distances are measured from pixel centres, hence the + 0.5.
            const double dx = x + 0.5 - 16, dy = yTop + 0.5 - 16;
            const double r = std::sqrt(dx * dx + dy * dy);
            uint8_t c = 0;
            if (r <= 14.5) {
                // Brightness falls by one step every 6 pixels of radius and moves with the pulse.
                // For frame 2 at the centre: 4 + lround(3.5) - 0 = 8. For frame 6: 4 - 4 - int(r /
                // 6) is at most 0 and is clamped to 1.
                int shade = 4 + int(std::lround(3.5 * phase)) - int(r / 6);
                if (shade < 1) shade = 1;
                if (shade > 8) shade = 8;
                c = uint8_t(shade);
                if (SymbolPixel(k.symbol, x, yTop)) c = 9;
            }
            // The bitmap header gives a positive height, so rows are stored bottom-up: top row 0
            // goes to the last row of the buffer.
            px[size_t((H - 1 - yTop) * W + x)] = char(c);
        }
    }
    return px;
}

// Builds a RIFF "AVI " file holding a header list (avih plus one stream list with strh and strf),
// a movi list of one "00db" chunk per frame, and an idx1 index with one entry per frame.
std::string MakeAvi(const Kind& k) {
    const uint32_t frameSize = W * H;
    Bytes avih;
    // 100000 microseconds per frame matches the stream's rate/scale of 10/1 set below, that is 10
    // frames per second.
    avih.u32(100000);                 // microseconds per frame
    avih.u32(frameSize * 10);         // max bytes per second
    avih.u32(0);                      // padding granularity
    avih.u32(0x10);                   // AVIF_HASINDEX
    avih.u32(Frames);                 // total frames
    avih.u32(0);                      // initial frames
    avih.u32(1);                      // streams
    avih.u32(frameSize);              // suggested buffer size
    avih.u32(W);
    avih.u32(H);
    for (int i = 0; i < 4; ++i) avih.u32(0);

    Bytes strh;
    strh.cc("vids");
    strh.cc("DIB ");
    strh.u32(0);                      // flags
    strh.u16(0);                      // priority
    strh.u16(0);                      // language
    strh.u32(0);                      // initial frames
    strh.u32(1);                      // scale
    strh.u32(10);                     // rate: 10 frames per second
    strh.u32(0);                      // start
    strh.u32(Frames);                 // length
    strh.u32(frameSize);              // suggested buffer size
    strh.u32(0xFFFFFFFFu);            // quality
    strh.u32(0);                      // sample size
    strh.u16(0); strh.u16(0); strh.u16(W); strh.u16(H);  // frame rectangle

    Bytes strf;                       // BITMAPINFOHEADER + palette
    // BITMAPINFOHEADER fields in order: header size 40, width, height (positive, so bottom-up),
    // one plane, 8 bits per pixel, compression, image size, two resolution fields, colours used,
    // colours important.
    strf.u32(40);
    strf.u32(W);
    strf.u32(H);
    strf.u16(1);
    strf.u16(8);
    strf.u32(0);                      // BI_RGB
    strf.u32(frameSize);
    strf.u32(0);
    strf.u32(0);
    strf.u32(Colours);
    strf.u32(0);
    for (uint8_t v : Palette(k)) strf.u8(v);

    const std::string hdrl = List("hdrl", Chunk("avih", avih.b) +
                                              List("strl", Chunk("strh", strh.b) + Chunk("strf", strf.b)));
    std::string movi;
    Bytes idx;
    // Index offsets are counted from the "movi" type code, so the first chunk sits at 4. Each
    // frame chunk is 8 + 1024 = 1032 bytes, with no pad because the size is even, so frame 1 sits
    // at 1036.
    uint32_t offset = 4;              // from the "movi" type code
    for (int f = 0; f < Frames; ++f) {
        const std::string c = Chunk("00db", Frame(k, f));
        idx.cc("00db");
        idx.u32(0x10);                // AVIIF_KEYFRAME
        idx.u32(offset);
        // The index records the frame's data size, without the 8-byte chunk header.
        idx.u32(frameSize);
        offset += uint32_t(c.size());
        movi += c;
    }
    const std::string body = std::string("AVI ") + hdrl + List("movi", movi) + Chunk("idx1", idx.b);
    return Chunk("RIFF", body);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mkavi <output folder> <generated .cpp>\n";
        return 2;
    }
    const std::string outDir = argv[1];
    // The order of this array sets the index of each animation in the generated table and in the
    // accessor.
    const Kind kinds[] = {
        {"CnfMsg.avi", 40, 170, 60, 0},  {"ErrMsg.avi", 210, 30, 30, 1}, {"FndMsg.avi", 40, 120, 200, 2},
        {"InfMsg.avi", 30, 90, 220, 3},  {"QstMsg.avi", 60, 110, 200, 4}, {"WrnMsg.avi", 230, 180, 20, 5},
    };
    std::string cpp =
        "// Generated by buildtools/mkavi.cpp: the message animations, zlib-compressed.\n"
        "#include <cstddef>\n\n";
    std::string table = "static const struct { const char* name; const unsigned char* data; size_t comp; size_t size; } "
                        "kAnimations[] = {\n";
    int n = 0;
    for (const Kind& k : kinds) {
        const std::string avi = MakeAvi(k);
        // The plain AVI is written to the output folder; only its compressed copy goes into the
        // generated source.
        std::ofstream(outDir + "/" + k.name, std::ios::binary).write(avi.data(), std::streamsize(avi.size()));
        // compressBound gives the largest possible compressed size; compress2 then replaces
        // compLen with the real size, which is the only part of comp emitted below.
        uLongf compLen = compressBound(uLong(avi.size()));
        std::vector<unsigned char> comp(compLen);
        if (compress2(comp.data(), &compLen, reinterpret_cast<const Bytef*>(avi.data()), uLong(avi.size()), 9) != Z_OK) {
            std::cerr << "mkavi: compression failed\n";
            return 1;
        }
        cpp += "static const unsigned char kAvi" + std::to_string(n) + "[] = {";
        for (uLongf i = 0; i < compLen; ++i) {
            // Twenty byte values per output line.
            if (i % 20 == 0) cpp += "\n  ";
            cpp += std::to_string(comp[i]) + ",";
        }
        cpp += "\n};\n";
        // Each entry stores the compressed length and the unpacked size, so a reader can size its
        // output buffer before inflating.
        table += "  {\"" + std::string(k.name) + "\", kAvi" + std::to_string(n) + ", " + std::to_string(compLen) +
                 ", " + std::to_string(avi.size()) + "},\n";
        ++n;
    }
    table += "};\n\n";
    cpp += table +
           "// Entry `index` of the table: name, compressed bytes and their count, size unpacked; null past the end.\n"
           "const unsigned char* qel_MessageAnimationData(int index, const char** name, size_t* comp, size_t* size) {\n"
           "  if (index < 0 || index >= int(sizeof kAnimations / sizeof kAnimations[0])) return nullptr;\n"
           "  *name = kAnimations[index].name;\n"
           "  *comp = kAnimations[index].comp;\n"
           "  *size = kAnimations[index].size;\n"
           "  return kAnimations[index].data;\n"
           "}\n";
    const std::string cppPath = argv[2];
    // The source is written to a temporary file and renamed into place, so a failed write leaves
    // any earlier generated file as it was.
    const std::string tmpPath = cppPath + ".tmp";
    {
        // The block closes the stream before the rename.
        std::ofstream out(tmpPath, std::ios::binary);
        out << cpp;
        if (!out) {
            std::cerr << "mkavi: cannot write " << tmpPath << "\n";
            return 1;
        }
    }
    if (std::rename(tmpPath.c_str(), cppPath.c_str()) != 0) {
        std::cerr << "mkavi: cannot write " << cppPath << "\n";
        return 1;
    }
    return 0;
}
