/*
 * Produces the host's report: results go to stdout, while failures, warnings and the progress bar
 * go to stderr and stay out of redirected results. Summarise reduces the particles to a Summary,
 * which PrintSummary and PrintWritten then read. A Progress record carries the bar from
 * ProgressBegin, which must come first, through ProgressUpdate to ProgressEnd. The print functions
 * do not check their own writes, so StdoutWritten has to be called after them to learn whether the
 * output arrived.
 */
#include "HostReport.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace refhost {

namespace {

// One of the library's UTF-16 texts as UTF-8, for printing.
std::string Utf8(const char16_t* S)
{
    std::string Out;
    if (!S) return "(null)";
    for (; *S; ++S) {
        uint32_t c = *S;
        // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. Reading S[1] stays inside the text, because S[0] is not the terminator.
        if (c >= 0xD800 && c < 0xDC00 && S[1] >= 0xDC00 && S[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(S[1]) - 0xDC00);
            ++S;
        }
        if (c < 0x80) {
            Out += char(c);
        } else if (c < 0x800) {
            Out += char(0xC0 | (c >> 6));
            Out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            Out += char(0xE0 | (c >> 12));
            Out += char(0x80 | ((c >> 6) & 0x3F));
            Out += char(0x80 | (c & 0x3F));
        } else {
            Out += char(0xF0 | (c >> 18));
            Out += char(0x80 | ((c >> 12) & 0x3F));
            Out += char(0x80 | ((c >> 6) & 0x3F));
            Out += char(0x80 | (c & 0x3F));
        }
    }
    return Out;
}

// Days since 1899-12-30, the time of day as the fraction, as a calendar
// date and time to the millisecond.
std::string CalendarText(double Date)
{
    // NaN, infinities and far-off dates must stop here, before the cast of Whole to an integer.
    // The limit lies roughly 8,200 years either side of day 0.
    if (!std::isfinite(Date) || std::fabs(Date) > 3.0e6) return "(out of range)";
    // Rounding down, not towards zero, keeps the time of day from going negative: -1.25 becomes
    // day -2 and 0.75 of a day, 18:00.
    double Whole = std::floor(Date);
    long long Ms = std::llround((Date - Whole) * 86400000.0);
    // A fraction within half a millisecond of 1 rounds up to a whole day; carrying it over avoids
    // printing 24:00:00.000.
    if (Ms >= 86400000LL) {
        Whole += 1;
        Ms -= 86400000LL;
    }
    // Civil date from a day count relative to 1970-01-01 (1899-12-30 is -25569).
    long long z = (long long)Whole - 25569 + 719468;
    // An era is 400 years or 146097 days, and years start in March so that the leap day comes
    // last. Taking off 146096 makes the division round down for negative z. Date 0 gives z 693899,
    // era 4, doe 109511, yoe 299, doy 304 and mp 9, hence 1899-12-30.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, and 153 is the length of the five months March to July. January
    // and February are mp 10 and 11, at the end of the shifted year, so y gains 1 for them.
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char Buf[160];
    std::snprintf(Buf, sizeof Buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", y, m, d, Ms / 3600000,
                  Ms / 60000 % 60, Ms / 1000 % 60, Ms % 1000);
    return Buf;
}

const char* MethodName(int32_t Method)
{
    // Any value but 1 and 2, negative ones included, is reported as semi-implicit Euler.
    switch (Method) {
    case 1: return "Heun two-stage";
    case 2: return "Runge-Kutta four-stage";
    default: return "semi-implicit Euler";
    }
}

}  // namespace

int Failure(const std::string& Message)
{
    std::fprintf(stderr, "tessora-host: %s\n", Message.c_str());
    return 1;
}

void Warning(const std::string& Message) { std::fprintf(stderr, "tessora-host: warning: %s\n", Message.c_str()); }

bool StdoutWritten(std::string& Error)
{
    // Cleared so that a stale code is not reported. ferror also catches a write that failed
    // earlier in the run; errno may then be 0, and the text falls back to "write error".
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    Error = std::string("cannot write standard output: ") + (errno ? std::strerror(errno) : "write error");
    return false;
}

void PrintRegistration(const std::string& LibPath, const TessoraLib& Lib)
{
    std::printf("Library:       %s\n", LibPath.c_str());
    std::printf("Display name:  %s\n", Utf8(Lib.PluginNameQV7()).c_str());
    const char16_t *Kind = nullptr, *Ident = nullptr, *Token = nullptr, *Name = nullptr;
    // The starting values show in the report if the call leaves an output unset: -1 here, "(null)"
    // for the texts.
    int32_t Zero = -1;
    double Date = 0.0;
    const uint32_t Registered = Lib.PluginRgstQV7(&Kind, &Ident, &Token, &Name, &Zero, &Date);
    std::printf("Registration:  kind %s, identifier %s, name %s, zero %" PRId32 "\n", Utf8(Kind).c_str(),
                Utf8(Ident).c_str(), Utf8(Name).c_str(), Zero);
    std::printf("               token %s\n", Utf8(Token).c_str());
    std::printf("               date %.17g (%s); returns %s\n", Date, CalendarText(Date).c_str(),
                Registered ? "true" : "false");
}

void PrintSettings(const Options& O, const TParamRec& P, const HostFill& Fill)
{
    std::printf("Settings:      %s\n",
                O.HaveSettings ? O.Settings.c_str() : "none given: the library's defaults, a flat relief");
    std::printf("               ClothK0 %g, ClothK1 %g, ClothC %g, ClothT0 %" PRId32 ", ClothMethod %" PRId32 "\n",
                P.ClothK0, P.ClothK1, P.ClothC, P.ClothT0, P.ClothMethod);
    std::printf("               SheetType %" PRId32 ", SheetScaleW %g, SheetScaleH %g, SheetOffsetX %g, "
                "SheetOffsetY %g, SheetTouchLock %d\n",
                P.SheetType, P.SheetScaleW, P.SheetScaleH, P.SheetOffsetX, P.SheetOffsetY,
                P.SheetTouchLock ? 1 : 0);
    std::printf("Host fill:     SheetZ %g; height %g in rows the file does not supply\n", P.SheetZ, Fill.Height);
}

void PrintSheet(const TCSRec& CS, const HostParticles& H)
{
    std::printf("Sheet:         plane of %d x %d points, %" PRId32 " particles, %zu springs\n", CS.CountI,
                CS.CountJ, H.Count, H.Links.size());
}

void ProgressBegin(Progress& B, long N)
{
    // With no steps the bar stays off, which also keeps ProgressUpdate from dividing by a Total of
    // 0.
    B.Enabled = N > 0 && isatty(STDERR_FILENO);
    B.Total = N;
    B.Start = B.Last = std::chrono::steady_clock::now();
}

void ProgressUpdate(Progress& B, long Done)
{
    if (!B.Enabled) return;
    const auto Now = std::chrono::steady_clock::now();
    // Nothing for the first quarter second, then ten updates a second.
    if (Now - B.Start < std::chrono::milliseconds(250) || Now - B.Last < std::chrono::milliseconds(100)) return;
    B.Last = Now;
    const int Width = 40;
    // Widened first, since 1000000000 steps times 40 overflows a 32-bit long. At 150 of 600 steps,
    // 10 of the 40 places are filled.
    const int Filled = int((long long)Done * Width / B.Total);
    char Bar[Width + 1];
    for (int k = 0; k < Width; ++k) Bar[k] = k < Filled ? '#' : '-';
    Bar[Width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  step %ld of %ld", Bar, int((long long)Done * 100 / B.Total), Done, B.Total);
    std::fflush(stderr);
    B.Shown = true;
}

void ProgressEnd(const Progress& B)
{
    // The erasing sequence is sent only after a bar was drawn, so it does not end up in a
    // redirected stderr.
    if (B.Shown) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

Summary Summarise(const HostParticles& H, const TParamRec& P)
{
    Summary S;
    for (int32_t k = 0; k < H.Count; ++k) {
        const TPDRec& Q = H.Ar[k];
        const double C[3] = {Q.Pos.x, Q.Pos.y, Q.Pos.z};
        // One bad coordinate keeps the whole particle out of the box, but it is still counted as
        // locked or resting below.
        if (std::isfinite(C[0]) && std::isfinite(C[1]) && std::isfinite(C[2])) {
            for (int d = 0; d < 3; ++d) {
                S.Lo[d] = std::fmin(S.Lo[d], C[d]);
                S.Hi[d] = std::fmax(S.Hi[d], C[d]);
            }
        } else {
            ++S.NonFinite;
        }
        if (Q.Lock) ++S.Locked;
        const int32_t ix = HostReliefCell(Q.Pos.x), iy = HostReliefCell(Q.Pos.y);
        // A negative cell index must be ruled out before SheetHeight is indexed. A particle
        // exactly at the sample's height rests, and the negated test also counts a z that is NaN,
        // which "<=" would not.
        if (ix >= 0 && iy >= 0 && !(Q.Pos.z > P.SheetHeight[ix][iy])) ++S.Resting;
    }
    return S;
}

void PrintSummary(const Summary& S, const TParamRec& P, const HostParticles& H, long Steps, double Seconds)
{
    std::printf("Steps:         %ld, %s (ClothMethod %" PRId32 ")\n", Steps, MethodName(P.ClothMethod),
                P.ClothMethod);
    std::printf("Resting:       %d of %" PRId32 " particles on the relief (%d locked)\n", S.Resting, H.Count,
                S.Locked);
    if (S.NonFinite > 0)
        std::printf("Non-finite:    %d of %" PRId32 " particles have a coordinate that is infinite or NaN\n",
                    S.NonFinite, H.Count);
    // This also holds when there are no particles, so Lo and Hi are printed only once a finite
    // particle has set them.
    if (S.NonFinite == H.Count)
        std::printf("Bounding box:  none, no particle has finite coordinates\n");
    else
        std::printf("Bounding box:  x %.6f .. %.6f, y %.6f .. %.6f, z %.6f .. %.6f%s\n", S.Lo[0], S.Hi[0], S.Lo[1],
                    S.Hi[1], S.Lo[2], S.Hi[2], S.NonFinite ? " (of the finite particles)" : "");
    if (Steps > 0)
        std::printf("Time:          %.3f ms for the steps, %.2f us per step, %.1f ns per particle-step\n",
                    Seconds * 1e3, Seconds * 1e6 / Steps, H.Count ? Seconds * 1e9 / Steps / H.Count : 0.0);
}

void PrintWritten(const Options& O, const TCSRec& CS, const Summary& S)
{
    if (!O.Obj.empty()) {
        // Each grid cell makes two triangles: 33 x 33 points give 1089 vertices and 2 * 32 * 32 =
        // 2048 triangles.
        std::printf("Wrote:         %s (%d vertices, %d triangles)\n", O.Obj.c_str(), CS.CountI * CS.CountJ,
                    2 * (CS.CountI - 1) * (CS.CountJ - 1));
        if (S.NonFinite > 0)
            Warning("the sheet mesh " + O.Obj + " holds " + std::to_string(S.NonFinite) +
                    " vertices with coordinates that are infinite or NaN, which many programs cannot read");
    }
    // The relief's size is fixed, so its figures are too: 256 * 256 vertices and 2 * 255 * 255
    // triangles.
    if (!O.ReliefObj.empty())
        std::printf("Wrote:         %s (65536 vertices, 130050 triangles)\n", O.ReliefObj.c_str());
}

}  // namespace refhost
