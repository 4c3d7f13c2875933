// One cloth step written as a straight loop over plain arrays: the same
// long double formulas, rounded to double at the same points, as the
// library's step, but without the entry point, the stage-point functions
// and the host's record layout.  The step benchmark times it next to the
// library to show what the library's structure costs, and compares the two
// results bit for bit, which is what makes the ratio meaningful; the step
// tests hold the library to its bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vecmath/uDbl3D.h"

struct StraightSheet {
    int32_t N = 0;
    // Current state, then the new state that the integration writes.
    std::vector<double> px, py, pz, vx, vy, vz;
    std::vector<double> qx, qy, qz, wx, wy, wz;
    std::vector<uint8_t> lock;
    // Springs of particle i: First[i] .. First[i + 1] - 1.
    std::vector<int32_t> First, Nb;
    std::vector<double> Rest;
    // Relief, indexed [x * 256 + y].
    std::vector<double> Height;
    std::vector<TQuat> Quat;
    double K0 = 0, K1 = 0, C = 0;
    uint8_t TouchLock = 1;
    int32_t Method = 0;
    // Stage accelerations that the limit scaled, for the benchmark's count
    // of divisions.
    int64_t Limited = 0;
};

namespace straight {

constexpr ext Dt = 0.005L;
constexpr ext Mass = 0.001L;
constexpr ext Gravity = 0.4L;
constexpr double AccelMax = 0.48;
constexpr double DtD = 0.005;

// Cell of a coordinate: truncation toward zero of v * 128 + 127 to 64 bits,
// low word taken; NaN and magnitudes of 2^63 or more give 0.
inline int32_t Cell(double v)
{
    const ext t = ext(v) * 128 + 127;
    if (!(t > -9223372036854775808.0L && t < 9223372036854775808.0L)) return 0;
    return int32_t(uint32_t(uint64_t(int64_t(t))));
}

// Acceleration of particle i evaluated at (X0, X1, X2).
inline void Accel(StraightSheet& s, int32_t i, double X0, double X1, double X2, double& ax, double& ay,
                  double& az)
{
    double sx = 0.0, sy = 0.0, sz = 0.0;
    const int32_t end = s.First[i + 1];
    for (int32_t k = s.First[i]; k < end; ++k) {
        const int32_t n = s.Nb[k];
        const double dx = double(ext(s.px[n]) - X0);
        const double dy = double(ext(s.py[n]) - X1);
        const double dz = double(ext(s.pz[n]) - X2);
        const ext len = __builtin_sqrtl((ext(dx) * dx + ext(dy) * dy) + ext(dz) * dz);
        const double e = double(len - s.Rest[k]);
        const double f = e > 0 ? double(ext(e) * s.K0) : double(ext(e) * s.K1);
        const double L = double(len);
        double nx = 0.0, ny = 0.0, nz = 0.0;
        if (L > 0.0) {
            nx = double(ext(dx) / L);
            ny = double(ext(dy) / L);
            nz = double(ext(dz) / L);
        }
        sx = double(ext(sx) + double(ext(nx) * f));
        sy = double(ext(sy) + double(ext(ny) * f));
        sz = double(ext(sz) + double(ext(nz) * f));
    }
    double Ax = double(ext(sx) / Mass);
    double Ay = double(ext(sy) / Mass);
    double Az = double(ext(sz) / Mass - Gravity);
    Ax = double(ext(Ax) - double(ext(s.vx[i]) * s.C));
    Ay = double(ext(Ay) - double(ext(s.vy[i]) * s.C));
    Az = double(ext(Az) - double(ext(s.vz[i]) * s.C));
    const double L = double(__builtin_sqrtl((ext(Ax) * Ax + ext(Ay) * Ay) + ext(Az) * Az));
    if (L > AccelMax) {
        ++s.Limited;
        Ax = double(ext(double(ext(Ax) / L)) * AccelMax);
        Ay = double(ext(double(ext(Ay) / L)) * AccelMax);
        Az = double(ext(double(ext(Az) / L)) * AccelMax);
    }
    ax = Ax;
    ay = Ay;
    az = Az;
}

inline void Newton(StraightSheet& s, int32_t i)
{
    double ax, ay, az;
    Accel(s, i, s.px[i], s.py[i], s.pz[i], ax, ay, az);
    s.wx[i] = double(Dt * ax + s.vx[i]);
    s.wy[i] = double(Dt * ay + s.vy[i]);
    s.wz[i] = double(Dt * az + s.vz[i]);
    s.qx[i] = double(Dt * s.wx[i] + s.px[i]);
    s.qy[i] = double(Dt * s.wy[i] + s.py[i]);
    s.qz[i] = double(Dt * s.wz[i] + s.pz[i]);
}

// Two stages: Euler predictor, trapezoidal corrector.
inline void Heun(StraightSheet& s, int32_t i)
{
    const double Px = s.px[i], Py = s.py[i], Pz = s.pz[i];
    const double Vx = s.vx[i], Vy = s.vy[i], Vz = s.vz[i];
    double a1x, a1y, a1z, a2x, a2y, a2z;
    Accel(s, i, Px, Py, Pz, a1x, a1y, a1z);
    Accel(s, i, double(ext(Px) + double(ext(Vx) * DtD)), double(ext(Py) + double(ext(Vy) * DtD)),
          double(ext(Pz) + double(ext(Vz) * DtD)), a2x, a2y, a2z);
    const double ux = double(Dt * a1x + Vx), uy = double(Dt * a1y + Vy), uz = double(Dt * a1z + Vz);
    s.wx[i] = double(((ext(a1x) + a2x) * Dt) / 2 + Vx);
    s.wy[i] = double(((ext(a1y) + a2y) * Dt) / 2 + Vy);
    s.wz[i] = double(((ext(a1z) + a2z) * Dt) / 2 + Vz);
    s.qx[i] = double(((ext(Vx) + ux) * Dt) / 2 + Px);
    s.qy[i] = double(((ext(Vy) + uy) * Dt) / 2 + Py);
    s.qz[i] = double(((ext(Vz) + uz) * Dt) / 2 + Pz);
}

// Classical four stages on position and velocity together.
inline void RungeKutta(StraightSheet& s, int32_t i)
{
    const double Px = s.px[i], Py = s.py[i], Pz = s.pz[i];
    const double Vx = s.vx[i], Vy = s.vy[i], Vz = s.vz[i];
    double ax, ay, az;
    Accel(s, i, Px, Py, Pz, ax, ay, az);
    const double k1vx = double(Dt * ax), k1vy = double(Dt * ay), k1vz = double(Dt * az);
    const double k1xx = double(Dt * Vx), k1xy = double(Dt * Vy), k1xz = double(Dt * Vz);
    Accel(s, i, double(ext(Px) + double(ext(k1xx) * 0.5)), double(ext(Py) + double(ext(k1xy) * 0.5)),
          double(ext(Pz) + double(ext(k1xz) * 0.5)), ax, ay, az);
    const double k2vx = double(Dt * ax), k2vy = double(Dt * ay), k2vz = double(Dt * az);
    const double k2xx = double((ext(k1vx) / 2 + Vx) * Dt), k2xy = double((ext(k1vy) / 2 + Vy) * Dt),
                 k2xz = double((ext(k1vz) / 2 + Vz) * Dt);
    Accel(s, i, double(ext(Px) + double(ext(k2xx) * 0.5)), double(ext(Py) + double(ext(k2xy) * 0.5)),
          double(ext(Pz) + double(ext(k2xz) * 0.5)), ax, ay, az);
    const double k3vx = double(Dt * ax), k3vy = double(Dt * ay), k3vz = double(Dt * az);
    const double k3xx = double((ext(k2vx) / 2 + Vx) * Dt), k3xy = double((ext(k2vy) / 2 + Vy) * Dt),
                 k3xz = double((ext(k2vz) / 2 + Vz) * Dt);
    Accel(s, i, double(ext(Px) + k3xx), double(ext(Py) + k3xy), double(ext(Pz) + k3xz), ax, ay, az);
    const double k4vx = double(Dt * ax), k4vy = double(Dt * ay), k4vz = double(Dt * az);
    const double k4xx = double((ext(Vx) + k3vx) * Dt), k4xy = double((ext(Vy) + k3vy) * Dt),
                 k4xz = double((ext(Vz) + k3vz) * Dt);
    s.wx[i] = double((((ext(k2vx) + k3vx) * 2 + k1vx) + k4vx) / 6 + Vx);
    s.wy[i] = double((((ext(k2vy) + k3vy) * 2 + k1vy) + k4vy) / 6 + Vy);
    s.wz[i] = double((((ext(k2vz) + k3vz) * 2 + k1vz) + k4vz) / 6 + Vz);
    s.qx[i] = double((((ext(k2xx) + k3xx) * 2 + k1xx) + k4xx) / 6 + Px);
    s.qy[i] = double((((ext(k2xy) + k3xy) * 2 + k1xy) + k4xy) / 6 + Py);
    s.qz[i] = double((((ext(k2xz) + k3xz) * 2 + k1xz) + k4xz) / 6 + Pz);
}

}  // namespace straight

// Contact with the relief, integration of every particle, commit.  A locked
// particle keeps its position and ends the step at rest, which is what the
// library gives when the host starts every NewVel at zero.
inline void StraightStep(StraightSheet& s)
{
    using namespace straight;
    const int32_t N = s.N;
    for (int32_t i = 0; i < N; ++i) {
        const int32_t ix = Cell(s.px[i]), iy = Cell(s.py[i]);
        if (ix < 0 || ix > 255 || iy < 0 || iy > 255) continue;
        const double h = s.Height[size_t(ix) * 256 + iy];
        if (s.pz[i] >= h) continue;
        s.pz[i] = h;
        const TQuat& q = s.Quat[size_t(ix) * 256 + iy];
        TDbl3D v = {s.vx[i], s.vy[i], s.vz[i]}, t;
        QuatTransfer(v, q, t);
        t.z = 0.0;
        QuatTransferI(t, q, v);
        s.vx[i] = v.x;
        s.vy[i] = v.y;
        s.vz[i] = v.z;
        s.lock[i] = s.TouchLock;
    }
    for (int32_t i = 0; i < N; ++i) {
        if (s.lock[i]) {
            s.qx[i] = s.px[i];
            s.qy[i] = s.py[i];
            s.qz[i] = s.pz[i];
            s.wx[i] = s.wy[i] = s.wz[i] = 0.0;
        } else if (s.Method == 1) {
            Heun(s, i);
        } else if (s.Method == 2) {
            RungeKutta(s, i);
        } else {
            Newton(s, i);
        }
    }
    const size_t bytes = size_t(N) * sizeof(double);
    std::memcpy(s.px.data(), s.qx.data(), bytes);
    std::memcpy(s.py.data(), s.qy.data(), bytes);
    std::memcpy(s.pz.data(), s.qz.data(), bytes);
    std::memcpy(s.vx.data(), s.wx.data(), bytes);
    std::memcpy(s.vy.data(), s.wy.data(), bytes);
    std::memcpy(s.vz.data(), s.wz.data(), bytes);
}

// Copies a host particle array and the relief of a parameter block into
// plain arrays.
inline void StraightFromHost(StraightSheet& s, const TPDRec* Ar, int32_t N, const TParamRec& P)
{
    s.N = N;
    for (auto* v : {&s.px, &s.py, &s.pz, &s.vx, &s.vy, &s.vz, &s.qx, &s.qy, &s.qz, &s.wx, &s.wy, &s.wz})
        v->assign(size_t(N), 0.0);
    s.lock.assign(size_t(N), 0);
    s.First.assign(size_t(N) + 1, 0);
    s.Nb.clear();
    s.Rest.clear();
    for (int32_t i = 0; i < N; ++i) {
        const TPDRec& r = Ar[i];
        s.px[i] = r.Pos.x, s.py[i] = r.Pos.y, s.pz[i] = r.Pos.z;
        s.vx[i] = r.Vel.x, s.vy[i] = r.Vel.y, s.vz[i] = r.Vel.z;
        s.lock[i] = r.Lock;
        s.First[i] = int32_t(s.Nb.size());
        for (int32_t k = 0; k < r.LinkCount; ++k) {
            s.Nb.push_back(r.Links[k].Index);
            s.Rest.push_back(r.Links[k].RestLen);
        }
    }
    s.First[N] = int32_t(s.Nb.size());
    s.Height.resize(256 * 256);
    s.Quat.resize(256 * 256);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
            s.Height[size_t(x) * 256 + y] = P.SheetHeight[x][y];
            s.Quat[size_t(x) * 256 + y] = P.SheetQuat[x][y];
        }
    s.K0 = P.ClothK0;
    s.K1 = P.ClothK1;
    s.C = P.ClothC;
    s.TouchLock = P.SheetTouchLock;
    s.Method = P.ClothMethod;
}
