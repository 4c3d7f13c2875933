// Settings files as the tests and the benchmarks make them: the example
// with some values changed or some height rows left out, the heights its
// lines describe, and text in UTF-16.
#pragma once

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

inline std::string ExamplePath() { return std::string(TESSORA_SOURCE_DIR) + "/examples/dome.ini"; }

// Settings text with the value of each named key line replaced.  Every key
// must have a line of its own ("Key=value") in the text.
inline std::string WithValues(const std::string& Text, const std::vector<std::pair<std::string, std::string>>& Values)
{
    std::string Out = Text;
    for (const auto& [Key, Value] : Values) {
        const std::string Head = Key + "=";
        size_t At = Out.compare(0, Head.size(), Head) == 0 ? 0 : Out.find("\n" + Head);
        if (At == std::string::npos) throw std::runtime_error("no line for key " + Key);
        if (At != 0 || Out[0] == '\n') ++At;
        const size_t End = Out.find('\n', At);
        Out.replace(At, (End == std::string::npos ? Out.size() : End) - At, Head + Value);
    }
    return Out;
}

// Settings text without the height lines whose row is at least FromRow.
inline std::string WithoutHeightRows(const std::string& Text, int FromRow)
{
    std::istringstream In(Text);
    std::string Line, Out;
    while (std::getline(In, Line)) {
        if (Line.compare(0, 6, "Height") == 0 && std::atoi(Line.c_str() + 6) >= FromRow) continue;
        Out += Line + "\n";
    }
    return Out;
}

// The heights that the example's lines describe: item v is (2v - 255) / 255,
// one double division of the exact numerator.  Rows without a line are NaN.
inline std::vector<double> HeightsOfSettings(const std::string& Text)
{
    std::vector<double> H(256 * 256, std::nan(""));
    std::istringstream In(Text);
    std::string Line;
    while (std::getline(In, Line)) {
        if (Line.compare(0, 6, "Height") != 0) continue;
        const int y = std::atoi(Line.c_str() + 6);
        std::istringstream Items(Line.substr(Line.find('=') + 1));
        std::string Item;
        for (int x = 0; std::getline(Items, Item, ','); ++x)
            if (x < 256 && y >= 0 && y < 256) H[size_t(x) * 256 + y] = double(2 * std::stol(Item) - 255) / 255.0;
    }
    return H;
}

// UTF-16 units as the bytes of a file in the given byte order, with the
// byte-order mark in front unless Mark is false.
inline std::string Utf16Bytes(const std::u16string& Units, bool BigEndian, bool Mark = true)
{
    std::string out;
    if (Mark) out = BigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : Units) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += BigEndian ? hi : lo;
        out += BigEndian ? lo : hi;
    }
    return out;
}
