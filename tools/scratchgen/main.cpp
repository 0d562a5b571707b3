// scratchgen: writes the scratcher's built-in scratches as a C++ source.
//
// Three scratches, on keys 60, 62 and 64, each a name and two curve texts
// (position and fade) in the scratcher's written form: the count, then per
// point "time, value, bend" with four decimals at most. The given points
// are kept; the points between them and the end point are filled in:
// position curves as strokes forward and back (at most 4 sample beats per
// beat), fade curves as cuts between the listed gains, spread evenly up to
// the end time. Key 64's fade declares 52 points and gives 51, so its last
// point reads as (0, 0, 0).
//
// Deterministic: the same file on every run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ScratchGenPoint {
    double time, value, bend;
};

std::string scratchGenNumber(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", v);
    std::string s = text;
    const size_t dot = s.find('.');
    while (dot != std::string::npos && s.size() > dot + 2 && s.back() == '0') s.pop_back();
    return s;
}

// The curve text: declared count, the given head points, filled points up to the last.
std::string scratchGenCurve(int declared, int given, const std::vector<ScratchGenPoint>& head, ScratchGenPoint last,
                            const std::vector<double>& pattern) {
    std::vector<ScratchGenPoint> points(head);
    const double from = head.back().time;
    const int steps = given - static_cast<int>(head.size());
    for (int i = static_cast<int>(head.size()); i < given - 1; ++i) {
        const double t = from + (last.time - from) * (i - static_cast<int>(head.size()) + 1) / steps;
        points.push_back({std::round(t * 10000.0) / 10000.0, pattern[(static_cast<size_t>(i) - head.size()) % pattern.size()], 0.0});
    }
    points.push_back(last);
    std::string out = std::to_string(declared) + "\n";
    for (size_t i = 0; i < points.size(); ++i) {
        out += scratchGenNumber(points[i].time) + ", " + scratchGenNumber(points[i].value) + ", " +
               scratchGenNumber(points[i].bend);
        if (i + 1 < points.size()) out += "\r\n";
    }
    return out;
}

std::string scratchGenLiteral(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf("usage: scratchgen OUTPUT.cpp\n"
                    "Writes the scratcher's three built-in scratches (keys 60, 62 and 64: name, position\n"
                    "curve text, fade curve text) as a C++ source with their table. Given points are kept; the\n"
                    "others are strokes forward and back of at most 4 sample beats per beat, or fade cuts\n"
                    "between the listed gains, spread evenly up to each curve's end time.\n");
        return argc == 2 ? 0 : 1;
    }
    struct Scratch {
        int key;
        const char* name;
        std::string position, fade;
    };
    const Scratch scratches[] = {
        {60, "Scratch 1",
         scratchGenCurve(22, 22, {{0, 0.0011, 0}, {0.1575, 0.1383, 0.0074}, {0.3256, 0.2218, 0.0454}},
                         {1.9592, 0.0, -0.1683}, {0.2866, 0.1012, 0.3320, 0.0540, 0.2415, 0.0871}),
         scratchGenCurve(2, 2, {{0, 1.0, 0}}, {1.9592, 1.0, 0}, {1.0})},
        {62, "Scratch 2",
         scratchGenCurve(16, 16, {{0, 0.0003, 0}, {0.1596, 0.0609, -0.0270}}, {3.1466, 0.0, 0},
                         {0.1820, 0.0410, 0.2950, 0.1166, 0.3512, 0.0795, 0.2230}),
         scratchGenCurve(43, 43, {{0, 1.0, 0}, {0.0860, 1.0, 0}, {0.1153, 0.0, 0}}, {2.8925, 0.0, 0},
                         {0.0, 1.0, 1.0, 0.0})},
        {64, "Scratch 3",
         scratchGenCurve(19, 19, {{0, 0.0022, 0}, {0.0496, 0.0904, 0.0049}}, {1.8163, 0.0, 0},
                         {0.2460, 0.0715, 0.3105, 0.1388, 0.2042}),
         scratchGenCurve(52, 51, {{0, 0.0, 0}, {0.0043, 1.0, 0}, {0.0397, 1.0, 0}}, {1.8163, 0.0, 0},
                         {0.0, 0.8, 0.8, 0.0, 0.0, 0.9, 0.9, 0.0, 0.0, 1.0, 1.0, 0.0})},
    };
    std::string out = "// Written by scratchgen at build time; do not edit.\n"
                      "#include \"modules/synths/models/ScratcherBuiltIns.h\"\n\nnamespace Rux::Vy {\n\n"
                      "const ScratcherBuiltIn kScratcherBuiltIns[kScratcherBuiltInCount] = {\n";
    for (const Scratch& s : scratches)
        out += "    {" + std::to_string(s.key) + ", \"" + s.name + "\",\n     " + scratchGenLiteral(s.position) +
               ",\n     " + scratchGenLiteral(s.fade) + "},\n";
    out += "};\n\n} // namespace Rux::Vy\n";
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "scratchgen: cannot write %s\n", argv[1]);
        if (f) std::fclose(f);
        return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
