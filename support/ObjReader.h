// A reader for the Wavefront OBJ meshes that the reference host writes.
#pragma once

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tessora.h>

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
