// Helpers of the end-to-end tests: reading and writing files, settings files
// derived from the example and an OBJ reader.  The relief cell of a
// coordinate is the host layer's HostReliefCell.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/TessoraHost.h"
#include "tests/test_settings_util.h"

namespace e2e {

inline std::string ExamplePath() { return std::string(TESSORA_SOURCE_DIR) + "/examples/dome.ini"; }

inline std::string ReadFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error("cannot read " + Path);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

inline void WriteFile(const std::string& Path, const std::string& Text)
{
    std::ofstream Out(Path, std::ios::binary);
    Out << Text;
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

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

struct ObjMesh {
    std::vector<TDbl3D> V;
    std::vector<std::array<long, 3>> F;
    std::string Error;  // empty when the file parsed
};

// Reads "v x y z" and triangular "f a b c" lines; comments and object names
// are skipped, anything else is an error.
inline ObjMesh ReadObj(const std::string& Path)
{
    ObjMesh M;
    std::ifstream In(Path);
    if (!In) {
        M.Error = "cannot open " + Path;
        return M;
    }
    std::string Line;
    for (long N = 1; std::getline(In, Line); ++N) {
        if (Line.empty() || Line[0] == '#' || Line.compare(0, 2, "o ") == 0) continue;
        std::istringstream S(Line.substr(2));
        std::string Tail;
        if (Line.compare(0, 2, "v ") == 0) {
            std::string X, Y, Z;
            S >> X >> Y >> Z;
            char *EX, *EY, *EZ;
            const TDbl3D P = {std::strtod(X.c_str(), &EX), std::strtod(Y.c_str(), &EY),
                              std::strtod(Z.c_str(), &EZ)};
            if (X.empty() || Y.empty() || Z.empty() || *EX || *EY || *EZ || (S >> Tail)) {
                M.Error = "bad vertex on line " + std::to_string(N);
                return M;
            }
            M.V.push_back(P);
        } else if (Line.compare(0, 2, "f ") == 0) {
            std::array<long, 3> Face{};
            if (!(S >> Face[0] >> Face[1] >> Face[2]) || (S >> Tail)) {
                M.Error = "bad face on line " + std::to_string(N);
                return M;
            }
            M.F.push_back(Face);
        } else {
            M.Error = "unexpected line " + std::to_string(N) + ": " + Line;
            return M;
        }
    }
    return M;
}

}  // namespace e2e
